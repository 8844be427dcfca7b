/*
 * Tests that CloudFormation templates become records of provider, type, name and properties, both
 * from a parsed value through parse_cloudformation_data and from a file through
 * parse_cloudformation. The data form throws ParseError on badly shaped input. The file form turns
 * each failure into one printed line, prefixed with the stage that failed and the path, and
 * returns no records. Table tests pin the mapping of Type to type and provider. Fixed documents
 * pin parameter substitution, property renaming, tag flattening and the copy of the storage tag.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/console.hpp"
#include "planscribe/planscribe.hpp"
#include "test_util.hpp"

using tv::planscribe::IaCParser;
using tv::planscribe::ParseError;

namespace {

// One row of the type table. cf_type is spliced raw into the JSON, so string values carry their
// own escaped quotes.
struct TypeCase {
  const char* cf_type;  // JSON value of "Type", or nullptr for no "Type"
  const char* type;
  const char* provider;
};

class CfTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CfTypes, MapsTypeAndProvider) {
  // A null cf_type gives a definition with no Type member, and that must still give one record,
  // with an empty type and provider unknown.
  std::string def = GetParam().cf_type ? std::string(R"({"Type": )") + GetParam().cf_type + "}"
                                       : std::string("{}");
  auto records =
      IaCParser::parse_cloudformation_data(pstest::parse(R"({"Resources": {"R": )" + def + "}}"));
  ASSERT_EQ(records.size(), 1u);
  // Every row expects empty properties, because the definition has no Properties member.
  EXPECT_EQ(pstest::dump(records[0]),
            pstest::canon(std::string(R"({"provider": ")") + GetParam().provider +
                          R"(", "type": ")" + GetParam().type +
                          R"(", "name": "R", "properties": {}})"));
}

// The rows show several rules. Segments are lowercased and joined with underscores. Some AWS types
// have fixed names (EC2 Instance becomes aws_instance, the V2 load balancer becomes aws_alb), and
// lowercase input misses those names. Only the first three segments are used, so A::B::C::D gives
// a_b_c. A Type with no "::" gets provider unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, CfTypes,
    ::testing::Values(TypeCase{"\"AWS::EC2::Instance\"", "aws_instance", "aws"},
                      TypeCase{"\"AWS::RDS::DBInstance\"", "aws_db_instance", "aws"},
                      TypeCase{"\"AWS::ElasticLoadBalancingV2::LoadBalancer\"", "aws_alb", "aws"},
                      TypeCase{"\"AWS::ElastiCache::CacheCluster\"", "aws_elasticache_cluster", "aws"},
                      TypeCase{"\"AWS::Redshift::Cluster\"", "aws_redshift_cluster", "aws"},
                      TypeCase{"\"aws::ec2::instance\"", "aws_ec2_instance", "aws"},
                      TypeCase{"\"AWS::SNS::Topic\"", "aws_sns_topic", "aws"},
                      TypeCase{"\"AWS::Serverless::Function\"", "aws_serverless_function", "aws"},
                      TypeCase{"\"Custom::Widget\"", "custom_widget", "custom"},
                      TypeCase{"\"A::B::C::D\"", "a_b_c", "a"},
                      TypeCase{"\"Widget\"", "widget", "unknown"},
                      TypeCase{nullptr, "", "unknown"}));

// Both "!Ref X" text and a {"Ref": X} map resolve to the parameter's Default, even when the map
// has extra keys. A Ref stays as written when it names a parameter with no Default or an unknown
// name, when it is malformed, when it sits in a list, and for Fn::GetAtt or AWS::Region. Known
// keys are renamed to snake case, while A to E keep their names.
TEST(CfData, ParametersTagsAndRenames) {
  const char* doc = R"({
    "Parameters": {"InstanceTypeParam": {"Type": "String", "Default": "t3.micro"},
                   "NoDefault": {"Type": "String"}, "Storage": {"Default": 500}},
    "Resources": {
      "Web": {"Type": "AWS::EC2::Instance", "Properties": {
        "InstanceType": "!Ref InstanceTypeParam",
        "InstanceClass": {"Ref": "InstanceTypeParam", "Other": 1},
        "AllocatedStorage": {"Ref": "NoDefault"},
        "MemorySize": "  !Ref   Size  ",
        "A": "!Ref", "B": "!RefStorage", "C": ["!Ref InstanceTypeParam"],
        "D": {"Fn::GetAtt": ["X", "Y"]}, "E": {"Ref": "AWS::Region"},
        "Tags": [{"Key": "talmox_storage_gb", "Value": "!Ref Storage"},
                 {"Key": "Name", "Value": "web"}, {"Key": "Talmox_x", "Value": 1},
                 {"Key": "only-key"}, "not-a-map", {"Key": "Name", "Value": "web2"}]}},
      "Text": "not a definition",
      "Db": {"Type": "AWS::RDS::DBInstance", "Properties": {
        "talmox_storage_gb": 1, "Tags": [{"Key": "talmox_storage_gb", "Value": 2}],
        "instance_class": "x", "InstanceClass": "db.t3.micro"}},
      "Map": {"Type": "AWS::S3::Bucket", "Properties": {"Tags": {"Key": "a"},
        "talmox_storage_gb": 3}},
      "Falsy": {"Type": "AWS::S3::Bucket", "Properties": 0},
      "After": {"Type": "AWS::S3::Bucket", "Properties": {
        "Tags": [{"Key": "talmox_storage_gb", "Value": 2}], "talmox_storage_gb": 9}}}})";
  // The Tags list becomes a map in which a later duplicate key wins (web2). Entries without a
  // Value, and entries that are not maps, are dropped. The talmox_storage_gb tag is resolved (500)
  // and copied to a top-level property. For that property, the later member wins: in Db the tag
  // (2) replaces the earlier 1, and in After the later 9 replaces the tag. A Tags map stays
  // unrenamed, a text definition is skipped, and Properties 0 gives {}.
  EXPECT_EQ(pstest::dump(IaCParser::parse_cloudformation_data(pstest::parse(doc))),
            pstest::canon(R"([
      {"provider": "aws", "type": "aws_instance", "name": "Web", "properties": {
        "instance_type": "t3.micro", "instance_class": "t3.micro",
        "allocated_storage": {"Ref": "NoDefault"}, "memory_size": "  !Ref   Size  ",
        "A": "!Ref", "B": "!RefStorage", "C": ["!Ref InstanceTypeParam"],
        "D": {"Fn::GetAtt": ["X", "Y"]}, "E": {"Ref": "AWS::Region"},
        "tags": {"talmox_storage_gb": 500, "Name": "web2", "Talmox_x": 1},
        "talmox_storage_gb": 500}},
      {"provider": "aws", "type": "aws_db_instance", "name": "Db", "properties": {
        "talmox_storage_gb": 2, "tags": {"talmox_storage_gb": 2},
        "instance_class": "db.t3.micro"}},
      {"provider": "aws", "type": "aws_s3_bucket", "name": "Map", "properties": {
        "Tags": {"Key": "a"}, "talmox_storage_gb": 3}},
      {"provider": "aws", "type": "aws_s3_bucket", "name": "Falsy", "properties": {}},
      {"provider": "aws", "type": "aws_s3_bucket", "name": "After", "properties": {
        "tags": {"talmox_storage_gb": 2}, "talmox_storage_gb": 9}}])"));
}

// A missing, list or null Resources gives no records, and so does a document that has only
// Parameters.
TEST(CfData, NoResources) {
  for (const char* doc : {R"({})", R"({"Resources": []})", R"({"Resources": null})",
                          R"({"Parameters": {"P": {"Default": 1}}})"}) {
    EXPECT_TRUE(IaCParser::parse_cloudformation_data(pstest::parse(doc)).empty()) << doc;
  }
}

// An empty Parameters list is treated as no parameters, so "!Ref P" stays text. The BadShapesFail
// test shows that a non-empty list throws instead.
TEST(CfData, ParametersAsEmptyListCountAsNone) {
  auto records = IaCParser::parse_cloudformation_data(pstest::parse(
      R"({"Parameters": [], "Resources": {"W": {"Type": "AWS::S3::Bucket",
          "Properties": {"BucketName": "!Ref P"}}}})"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(pstest::dump(*records[0].get("properties")), pstest::canon(R"({"BucketName": "!Ref P"})"));
}

// Each document throws: a list of Parameters once a Ref has to be resolved, a Ref holding a list,
// a Type of 5 or null, a list Properties, and a non-string tag Key.
TEST(CfData, BadShapesFail) {
  for (const char* doc :
       {R"({"Parameters": ["x"], "Resources": {"W": {"Properties": {"A": "!Ref P"}}}})",
        R"({"Resources": {"W": {"Properties": {"A": {"Ref": ["x"]}}}}})",
        R"({"Resources": {"W": {"Type": 5}}})", R"({"Resources": {"W": {"Type": null}}})",
        R"({"Resources": {"W": {"Properties": ["x"]}}})",
        R"({"Resources": {"W": {"Properties": {"Tags": [{"Key": 1, "Value": 2}]}}}})"}) {
    EXPECT_THROW(IaCParser::parse_cloudformation_data(pstest::parse(doc)), ParseError) << doc;
  }
  // Unresolved references to a non-map "Parameters" are harmless while nothing refers.
  EXPECT_EQ(IaCParser::parse_cloudformation_data(
                pstest::parse(R"({"Parameters": "x", "Resources": {"W": {"Properties": {"A": 1}}}})"))
                .size(),
            1u);
}

// The template uses the YAML !Ref tag, a trailing comment, a quoted scalar and a resource (Queue)
// with no Properties.
const char* kYamlTemplate =
    "AWSTemplateFormatVersion: '2010-09-09'\n"
    "Parameters:\n"
    "  InstanceTypeParam:\n"
    "    Type: String\n"
    "    Default: t3.micro\n"
    "Resources:\n"
    "  Web:\n"
    "    Type: AWS::EC2::Instance\n"
    "    Properties:\n"
    "      InstanceType: !Ref InstanceTypeParam  # size\n"
    "      Tags:\n"
    "        - Key: talmox_storage_gb\n"
    "          Value: 50\n"
    "        - Key: Name\n"
    "          Value: \"web\"\n"
    "  Queue:\n"
    "    Type: AWS::SQS::Queue\n";

// The empty captured text shows that a successful read prints nothing. The !Ref tag resolves to
// the parameter Default like the JSON text form does, and the YAML integer tag value 50 is copied
// to talmox_storage_gb.
TEST(CfFile, YamlTemplate) {
  pstest::TempDir dir;
  tv::console::Capture cap;
  auto records = IaCParser::parse_cloudformation(dir.write("stack.yaml", kYamlTemplate));
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(pstest::dump(records), pstest::canon(R"([
      {"provider": "aws", "type": "aws_instance", "name": "Web", "properties": {
        "instance_type": "t3.micro", "tags": {"talmox_storage_gb": 50, "Name": "web"},
        "talmox_storage_gb": 50}},
      {"provider": "aws", "type": "aws_sqs_queue", "name": "Queue", "properties": {}}])"));
}

// One dispatch case. name becomes the gtest parameter name through the lambda at the end of the
// instantiation.
struct FileCase {
  const char* name;
  const char* file;     // file name
  const char* content;  // nullptr: do not create
  const char* printed;  // expected line prefix before ": ", or "" for no output
  size_t records;
};

class CfFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(CfFiles, Dispatch) {
  const FileCase& c = GetParam();
  pstest::TempDir dir;
  // The path is built even when the file is not created, so the missing case points at a path that
  // does not exist.
  std::string path = dir.path() + "/" + c.file;
  if (c.content) dir.write(c.file, c.content);
  tv::console::Capture cap;
  EXPECT_EQ(IaCParser::parse_cloudformation(path).size(), c.records);
  std::string text = cap.text();
  if (*c.printed == '\0') {
    EXPECT_EQ(text, "");
  } else {
    // rfind with position 0 is a prefix check. Requiring exactly one newline means exactly one
    // line was printed.
    EXPECT_EQ(text.rfind(std::string(c.printed) + " " + path + ": ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

// Empty and blank files give nothing silently. A .yaml whose first non-blank character is '{' is
// read as JSON, and a shape error in JSON is reported under the decoding label. With the leading
// BOM bytes the JSON path is not taken, and nothing is printed. Bytes that are not UTF-8 are
// reported like a missing file. Properties 5 in YAML fails, and a text definition is skipped while
// A and C stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, CfFiles,
    ::testing::Values(
        FileCase{"empty", "e.yaml", "", "", 0}, FileCase{"blank", "b.yml", " \n\t\n", "", 0},
        FileCase{"json_in_yaml_suffix", "t.yaml",
                 "\n  {\"Resources\": {\"B\": {\"Type\": \"AWS::S3::Bucket\"}}}", "", 1},
        FileCase{"bad_json_in_yaml_suffix", "t.yaml", "{\"Resources\": ",
                 "Error decoding CloudFormation JSON", 0},
        FileCase{"json_bad_shape", "t.json", "{\"Resources\": {\"B\": {\"Type\": 5}}}",
                 "Error decoding CloudFormation JSON", 0},
        FileCase{"bom_takes_yaml_path", "t.yaml",
                 "\xef\xbb\xbf{\"Resources\": {\"B\": {\"Type\": \"AWS::S3::Bucket\"}}}", "", 0},
        FileCase{"not_utf8", "t.yaml", "Resources:\n  \xff: 1\n",
                 "Error reading CloudFormation file", 0},
        FileCase{"missing", "missing.yaml", nullptr, "Error reading CloudFormation file", 0},
        FileCase{"no_resources", "t.yaml", "Parameters:\n  P:\n    Default: 1\n", "", 0},
        FileCase{"resources_as_list", "t.yaml", "Resources:\n  - a\n", "", 0},
        FileCase{"yaml_bad_shape", "t.yaml", "Resources:\n  W:\n    Type: ''\n    X: 1\n"
                 "    Properties: 5\n", "Error parsing CloudFormation YAML", 0},
        FileCase{"second_definition_is_text", "t.yaml",
                 "Resources:\n  A:\n    Type: AWS::S3::Bucket\n  B: text\n  C:\n"
                 "    Type: AWS::S3::Bucket\n", "", 2}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Each line is indented one space deeper than the one before, so the nesting goes ten levels past
// kMaxYamlDepth. Exceeding the limit must be reported as a YAML parsing error and give no records.
TEST(CfFile, DeepYamlReportsParsingError) {
  pstest::TempDir dir;
  std::string text;
  for (size_t i = 0; i < tv::planscribe::kMaxYamlDepth + 10; ++i) text += std::string(i, ' ') + "k:\n";
  std::string path = dir.write("deep.yaml", text);
  tv::console::Capture cap;
  EXPECT_TRUE(IaCParser::parse_cloudformation(path).empty());
  EXPECT_EQ(cap.text().rfind("Error parsing CloudFormation YAML " + path + ": ", 0), 0u) << cap.text();
}

}  // namespace
