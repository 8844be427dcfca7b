import boto3, requests
import pandas as pd
from time import sleep

s3 = boto3.client("s3")
BIG = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]


def handler(event, context):
    for key in event["keys"]:
        s3.put_object(Bucket="b", Key=key)
        while True:
            requests.get(f"https://x/{key}").json()
            time.sleep(1)
            break
    rows = [db.cursor().execute(q) for q in queries]
    df = pd.read_csv("big.csv")
    return {k: v for k, v in rows}


async def run():
    async for item in stream():
        await client.invoke(FunctionName="f")
    with open("x") as fh, lock:
        x = lambda: boto3.resource("dynamodb").Table("t").query()
