import AWS from "aws-sdk";
const s3 = new AWS.S3();
for (const key of keys) {
  await s3.putObject({ Bucket: "b", Key: key }).promise();
  fetch(`https://api/${key}`);
}
items.forEach(async (i) => { await lambda.invoke({ FunctionName: "f" }); });
while (true) { setTimeout(() => axios.get(url), 1000); break; }
// for (x of y) fetch()
