/*
 * Tests that Pulumi stack exports become records through parse_pulumi_json_data and
 * parse_pulumi_json, read from deployment.resources. Type tokens are mapped to resource-style type
 * names and providers, and stack and provider resources are dropped. Properties are built from
 * inputs and outputs under renamed keys. The data form throws ParseError on bad shapes, and the
 * file form prints one line and returns nothing on any failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/console.hpp"
#include "planscribe/planscribe.hpp"
#include "test_util.hpp"

using tv::planscribe::IaCParser;
using tv::planscribe::ParseError;

namespace {

// Wraps a resources JSON fragment into a full deployment document, so each test states only the
// resource list.
std::vector<tv::Value> read(const std::string& resources_json) {
  return IaCParser::parse_pulumi_json_data(
      pstest::parse(R"({"deployment": {"resources": )" + resources_json + "}}"));
}

struct TypeCase {
  const char* token;
  const char* type;
  const char* provider;
};

class PulumiTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(PulumiTypes, MapsTypeAndProvider) {
  auto records = read(std::string(R"([{"type": ")") + GetParam().token + R"(", "name": "r"}])");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(pstest::dump(records[0]),
            pstest::canon(std::string(R"({"provider": ")") + GetParam().provider +
                          R"(", "type": ")" + GetParam().type +
                          R"(", "name": "r", "properties": {}})"));
}

// Some tokens have fixed names (BucketV2 becomes aws_s3_bucket, google-native maps to gcp).
// Otherwise the type is the provider prefix (gcp gives google, azure gives azurerm) plus the
// snake-cased third segment, or the second when there are only two. Capitals split singly, so
// ABCThing gives a_b_c_thing, and slashes become underscores. azure-native outside the fixed names
// keeps its own prefix and provider. A token with no colon gets provider unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, PulumiTypes,
    ::testing::Values(
        TypeCase{"aws:ec2/instance:Instance", "aws_instance", "aws"},
        TypeCase{"aws:s3/bucketV2:BucketV2", "aws_s3_bucket", "aws"},
        TypeCase{"google-native:compute/v1:Instance", "google_compute_instance", "gcp"},
        TypeCase{"gcp:cloudfunctions/function:Function", "google_cloudfunctions_function", "gcp"},
        TypeCase{"azure-native:compute:VirtualMachine", "azurerm_virtual_machine", "azure"},
        TypeCase{"azure:storage/account:Account", "azurerm_storage_account", "azure"},
        TypeCase{"aws:sns/topic:Topic", "aws_topic", "aws"},
        TypeCase{"aws:ec2/natGateway:NatGateway", "aws_nat_gateway", "aws"},
        TypeCase{"gcp:storage/bucket:Bucket", "google_bucket", "gcp"},
        TypeCase{"azure:network/virtualNetwork:VirtualNetwork", "azurerm_virtual_network", "azure"},
        TypeCase{"azure-native:network:NatGateway", "azure-native_nat_gateway", "azure-native"},
        TypeCase{"random:index/randomPassword:RandomPassword", "random_random_password", "random"},
        TypeCase{"X:m:ABCThing:extra", "x_a_b_c_thing", "x"},
        TypeCase{"custom:Thing", "custom_thing", "custom"},
        TypeCase{"a/b:C/D", "a_b_c_d", "a"},
        TypeCase{"Widget", "widget", "unknown"}));

// The stack, the aws provider and also the x-prefixed provider token are all dropped. A resource
// with no type gets type "" and provider unknown.
TEST(PulumiData, SkipsStackAndProviders) {
  auto records = read(R"([{"type": "pulumi:pulumi:Stack"}, {"type": "pulumi:providers:aws"},
      {"type": "xpulumi:providers:aws"}, {"name": "n"}])");
  EXPECT_EQ(pstest::dump(records),
            pstest::canon(R"([{"provider": "unknown", "type": "", "name": "n", "properties": {}}])"));
}

// size, vmSize and machineType all become instance_type, and the later of them in inputs wins. The
// instanceType in outputs (t3.large) does not replace it, while outputs add id, allocated_storage
// and instance_class and set talmox_storage_gb to 7. A missing name gives "unnamed", while a null
// name stays null. Null inputs and list outputs give {}, and a top-level properties member is
// ignored. A tags list is kept as is.
TEST(PulumiData, PropertiesTagsAndNames) {
  auto records = read(R"([
      {"type": "aws:ec2/instance:Instance",
       "inputs": {"instanceType": "t3.micro", "size": "x", "tags": {"Name": "web",
                  "talmox_storage_gb": 50, "Talmox_storage_gb": 1}, "memorySize": 128},
       "outputs": {"instanceType": "t3.large", "id": "i-1", "allocatedStorage": 20,
                   "instanceClass": "c", "talmox_storage_gb": 7}},
      {"type": "aws:ebs/volume:Volume", "name": null, "inputs": null, "outputs": [1],
       "properties": {"ignored": 1}},
      {"type": "aws:s3/bucket:Bucket", "name": "b", "inputs": {"tags": ["a"], "vmSize": "v",
       "machineType": "m"}}])");
  EXPECT_EQ(pstest::dump(records), pstest::canon(R"([
      {"provider": "aws", "type": "aws_instance", "name": "unnamed", "properties": {
        "instance_type": "x",
        "tags": {"Name": "web", "talmox_storage_gb": 50, "Talmox_storage_gb": 1},
        "talmox_storage_gb": 7, "memory_size": 128, "id": "i-1", "allocated_storage": 20,
        "instance_class": "c"}},
      {"provider": "aws", "type": "aws_volume", "name": null, "properties": {}},
      {"provider": "aws", "type": "aws_s3_bucket", "name": "b", "properties": {
        "tags": ["a"], "instance_type": "m"}}])"));
}

// A missing deployment, a missing resources, an empty list, an empty map or an empty string all
// give no records.
TEST(PulumiData, NoResources) {
  for (const char* doc : {R"({})", R"({"deployment": {}})", R"({"deployment": {"resources": []}})",
                          R"({"deployment": {"resources": {}}})",
                          R"({"deployment": {"resources": ""}})"}) {
    EXPECT_TRUE(IaCParser::parse_pulumi_json_data(pstest::parse(doc)).empty()) << doc;
  }
}

// Unlike an empty one, a null resources or a non-empty map throws. So do a null or list
// deployment, a text element, a numeric type and a top-level list.
TEST(PulumiData, BadShapesFail) {
  for (const char* doc :
       {R"({"deployment": null})", R"({"deployment": []})", R"({"deployment": {"resources": null}})",
        R"({"deployment": {"resources": {"a": 1}}})", R"({"deployment": {"resources": ["x"]}})",
        R"({"deployment": {"resources": [{"type": 5}]}})", R"([])"}) {
    EXPECT_THROW(IaCParser::parse_pulumi_json_data(pstest::parse(doc)), ParseError) << doc;
  }
}

// A shape error raised by the data form (text_resource) is printed with the same prefix as read
// and decode failures.
TEST(PulumiFile, FailuresPrintOneLine) {
  pstest::TempDir dir;
  const std::vector<std::string> paths = {
      dir.path() + "/missing.json", dir.write("bad.json", "{"),
      dir.write("bom.json", "\xef\xbb\xbf{}"), dir.write("list.json", "[]"),
      dir.write("text_resource.json", R"({"deployment": {"resources": ["x"]}})")};
  for (const std::string& path : paths) {
    tv::console::Capture cap;
    EXPECT_TRUE(IaCParser::parse_pulumi_json(path).empty());
    std::string text = cap.text();
    EXPECT_EQ(text.rfind("Error reading Pulumi JSON " + path + ": ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

// machineType becomes instance_type and zone is kept. urn and the top-level version do not appear
// in the record.
TEST(PulumiFile, ReadsStackExport) {
  pstest::TempDir dir;
  std::string path = dir.write("stack.json", R"({"version": 3, "deployment": {"resources": [
      {"urn": "u", "type": "gcp:compute/instance:Instance", "name": "vm",
       "inputs": {"machineType": "e2-medium", "zone": "us-central1-a"}}]}})");
  tv::console::Capture cap;
  EXPECT_EQ(pstest::dump(IaCParser::parse_pulumi_json(path)), pstest::canon(R"([
      {"provider": "gcp", "type": "google_compute_instance", "name": "vm",
       "properties": {"instance_type": "e2-medium", "zone": "us-central1-a"}}])"));
  EXPECT_EQ(cap.text(), "");
}

}  // namespace
