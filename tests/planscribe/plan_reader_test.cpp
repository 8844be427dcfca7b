/*
 * Tests that plan JSON becomes provider, type, name and properties records through
 * parse_plan_json_data and through its file wrapper parse_plan_json. Records come from
 * planned_values.root_module, walked through child_modules in depth-first pre-order. Only when
 * that walk yields nothing are the change.after values of resource_changes used. The provider
 * comes from the last path segment of provider_name, or otherwise from the prefix of the type. The
 * data form throws ParseError on bad shapes, and the file form turns every failure into one
 * printed line and an empty result.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/console.hpp"
#include "planscribe/planscribe.hpp"
#include "test_util.hpp"

using tv::planscribe::IaCParser;
using tv::planscribe::ParseError;

namespace {

// Resource element with only a name and a type, for order tests.
std::string res(const char* name) {
  return std::string(R"({"type": "aws_instance", "name": ")") + name + R"(", "values": {}})";
}

// Joins the record names, each followed by a space, so the expected strings end in a space. as_str
// assumes every record has a string name.
std::string names(const std::vector<tv::Value>& records) {
  std::string out;
  for (const tv::Value& r : records) out += r.get("name")->as_str() + " ";
  return out;
}

// A and B come before the children. In the second document, P1's child P2 comes before P1's
// sibling Q1, which shows depth-first pre-order. A root with only child modules still yields their
// resources.
TEST(PlanReader, ModulesDepthFirstPreOrder) {
  std::string doc = R"({"planned_values": {"root_module": {"resources": [)" + res("A") + "," +
                    res("B") + R"(], "child_modules": [{"resources": [)" + res("C") +
                    R"(], "child_modules": [{"resources": [)" + res("D") + R"(]}]}]}}})";
  EXPECT_EQ(names(IaCParser::parse_plan_json_data(pstest::parse(doc))), "A B C D ");

  std::string two = R"({"planned_values": {"root_module": {"resources": [)" + res("R") +
                    R"(], "child_modules": [{"resources": [)" + res("P1") +
                    R"(], "child_modules": [{"resources": [)" + res("P2") +
                    R"(]}]}, {"resources": [)" + res("Q1") + "]}]}}}";
  EXPECT_EQ(names(IaCParser::parse_plan_json_data(pstest::parse(two))), "R P1 P2 Q1 ");

  std::string children_only = R"({"planned_values": {"root_module": {"child_modules": [{"resources": [)" +
                              res("X") + "]}]}}}";
  EXPECT_EQ(names(IaCParser::parse_plan_json_data(pstest::parse(children_only))), "X ");
}

// Each of the 500 levels holds only child_modules, so the single resource sits at the innermost
// module and must still be found.
TEST(PlanReader, DeeplyNestedModulesDoNotRecurse) {
  std::string doc = R"({"planned_values": {"root_module": )";
  const int depth = 500;  // JSON nesting 1003 stays under the decoder's limit
  for (int i = 0; i < depth; ++i) doc += R"({"child_modules": [)";
  doc += R"({"resources": [)" + res("deep") + "]}";
  for (int i = 0; i < depth; ++i) doc += "]}";
  doc += "}}";
  EXPECT_EQ(names(IaCParser::parse_plan_json_data(pstest::parse(doc))), "deep ");
}

// name becomes the gtest parameter name. records is the expected JSON text, which is compared
// after canonical dumping.
struct DocCase {
  const char* name;
  const char* doc;
  const char* records;
};

class PlanDocs : public ::testing::TestWithParam<DocCase> {};

TEST_P(PlanDocs, Records) {
  EXPECT_EQ(pstest::dump(IaCParser::parse_plan_json_data(pstest::parse(GetParam().doc))),
            pstest::canon(GetParam().records));
}

// When planned records exist, resource_changes is ignored. When falling back, entries with no
// change, a null after or no after are dropped, while {} and 0 both give {}. A non-map after such
// as [1] is kept. values wins when present, and properties is used when values is missing or
// false. A missing type or name becomes null. Counted instances stay separate records, and the
// index is not copied.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanDocs,
    ::testing::Values(
        DocCase{"planned_state_wins",
                R"({"planned_values": {"root_module": {"resources": [
                     {"type": "aws_instance", "name": "a", "values": {"ami": "x", "n": 1.0}}]}},
                   "resource_changes": [{"type": "aws_s3_bucket", "name": "b",
                     "change": {"after": {"bucket": "y"}}}]})",
                R"([{"provider": "aws", "type": "aws_instance", "name": "a",
                     "properties": {"ami": "x", "n": 1.0}}])"},
        DocCase{"fallback_to_changes",
                R"({"resource_changes": [
                     {"type": "aws_instance", "name": "nochange"},
                     {"type": "aws_instance", "name": "deleted", "change": {"after": null}},
                     {"type": "aws_instance", "name": "noafter", "change": {"before": {}}},
                     {"type": "aws_instance", "name": "empty", "change": {"after": {}}},
                     {"type": "aws_instance", "name": "full", "change": {"after": {"ami": "z"}}},
                     {"type": "aws_instance", "name": "falsy", "change": {"after": 0}}]})",
                R"([{"provider": "aws", "type": "aws_instance", "name": "empty", "properties": {}},
                    {"provider": "aws", "type": "aws_instance", "name": "full", "properties": {"ami": "z"}},
                    {"provider": "aws", "type": "aws_instance", "name": "falsy", "properties": {}}])"},
        DocCase{"empty_modules_fall_back",
                R"({"planned_values": {"root_module": {"resources": []}},
                   "resource_changes": [{"type": "x_y", "name": "c", "change": {"after": [1]}}]})",
                R"([{"provider": "x", "type": "x_y", "name": "c", "properties": [1]}])"},
        DocCase{"neither_source", R"({"format_version": "1.2"})", "[]"},
        DocCase{"values_and_properties",
                R"({"planned_values": {"root_module": {"resources": [
                     {"type": "aws_instance", "name": "e", "values": {}},
                     {"type": "aws_instance", "name": "n", "properties": null},
                     {"type": "aws_instance", "name": "p", "values": false, "properties": {"k": 1}},
                     {"type": "aws_instance", "name": "l", "values": ["x"]}]}}})",
                R"([{"provider": "aws", "type": "aws_instance", "name": "e", "properties": {}},
                    {"provider": "aws", "type": "aws_instance", "name": "n", "properties": null},
                    {"provider": "aws", "type": "aws_instance", "name": "p", "properties": {"k": 1}},
                    {"provider": "aws", "type": "aws_instance", "name": "l", "properties": ["x"]}])"},
        DocCase{"missing_type_and_name",
                R"({"planned_values": {"root_module": {"resources": [
                     {"provider_name": "registry.terraform.io/hashicorp/aws"}, {}]}}})",
                R"([{"provider": "aws", "type": null, "name": null, "properties": {}},
                    {"provider": "unknown", "type": null, "name": null, "properties": {}}])"},
        DocCase{"counted_instances",
                R"({"planned_values": {"root_module": {"resources": [
                     {"type": "aws_instance", "name": "w", "index": 0, "values": {"i": 0}},
                     {"type": "aws_instance", "name": "w", "index": 1, "values": {"i": 1}}]}}})",
                R"([{"provider": "aws", "type": "aws_instance", "name": "w", "properties": {"i": 0}},
                    {"provider": "aws", "type": "aws_instance", "name": "w", "properties": {"i": 1}}])"}),
    [](const ::testing::TestParamInfo<DocCase>& info) { return std::string(info.param.name); });

// element holds raw JSON members without braces. The test wraps them into a single resource.
struct ProviderCase {
  const char* element;  // JSON members of one resource element
  const char* provider;
};

class PlanProvider : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(PlanProvider, Rule) {
  std::string doc = std::string(R"({"planned_values": {"root_module": {"resources": [{)") +
                    GetParam().element + "}]}}}";
  auto records = IaCParser::parse_plan_json_data(pstest::parse(doc));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].get("provider")->as_str(), GetParam().provider) << GetParam().element;
}

// The last segment of provider_name wins over the type's prefix, and azurerm maps to azure. A
// missing or empty provider_name, or a trailing "/" with an empty last segment, falls back to the
// text before the type's first underscore. "_x" therefore gives "", and a type with no underscore,
// no type, or a non-string type gives unknown. Spaces in the segment are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanProvider,
    ::testing::Values(
        ProviderCase{R"("provider_name": "registry.terraform.io/hashicorp/aws", "type": "aws_instance")", "aws"},
        ProviderCase{R"("provider_name": "aws", "type": "google_x")", "aws"},
        ProviderCase{R"("provider_name": "registry.terraform.io/hashicorp/azurerm", "type": "azurerm_virtual_machine")", "azure"},
        ProviderCase{R"("type": "google_compute_instance")", "google"},
        ProviderCase{R"("provider_name": "", "type": "google_compute_instance")", "google"},
        ProviderCase{R"("type": "azurerm_virtual_machine")", "azure"},
        ProviderCase{R"("provider_name": "registry/", "type": "aws_instance")", "aws"},
        ProviderCase{R"("type": "widget")", "unknown"},
        ProviderCase{R"("name": "x")", "unknown"},
        ProviderCase{R"("type": "_x")", ""},
        ProviderCase{R"("type": 5)", "unknown"},
        ProviderCase{R"("provider_name": "a/Custom Name", "type": "aws_instance")", "Custom Name"}));

// Each document throws: a null planned_values, a list root_module, a text resource, a null
// provider_name, a numeric child module, and a top-level list.
TEST(PlanReaderShape, BadShapesFail) {
  for (const char* doc :
       {R"({"planned_values": null})", R"({"planned_values": {"root_module": []}})",
        R"({"planned_values": {"root_module": {"resources": ["x"]}}})",
        R"({"planned_values": {"root_module": {"resources": [{"provider_name": null}]}}})",
        R"({"planned_values": {"root_module": {"child_modules": [5]}}})", R"([1])"}) {
    EXPECT_THROW(IaCParser::parse_plan_json_data(pstest::parse(doc)), ParseError) << doc;
  }
}

// A missing file, a top-level list, leading BOM bytes, a null planned_values, truncated JSON and a
// non-UTF-8 byte all share the single "Error reading plan JSON" prefix. The CloudFormation reader
// uses labels per stage instead.
TEST(PlanReaderFile, FailuresPrintOneLineAndGiveNothing) {
  pstest::TempDir dir;
  const std::vector<std::string> paths = {
      dir.path() + "/missing.json", dir.write("list.json", "[1, 2]"),
      dir.write("bom.json", "\xef\xbb\xbf{\"planned_values\": {}}"),
      dir.write("null.json", "{\"planned_values\": null}"), dir.write("bad.json", "{\"a\": "),
      dir.write("latin1.json", "{\"a\": \"\xe9\"}")};
  for (const std::string& path : paths) {
    tv::console::Capture cap;
    EXPECT_TRUE(IaCParser::parse_plan_json(path).empty()) << path;
    std::string text = cap.text();
    EXPECT_EQ(text.rfind("Error reading plan JSON " + path + ": ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

// The file form must give exactly the data form's records and print nothing when it succeeds.
TEST(PlanReaderFile, SameRecordsAsDataForm) {
  const char* doc = R"({"planned_values": {"root_module": {"resources": [
      {"provider_name": "registry.terraform.io/hashicorp/aws", "type": "aws_db_instance",
       "name": "db", "values": {"instance_class": "db.t3.micro", "allocated_storage": 20,
       "tags": {"talmox_storage_gb": 5}, "multi_az": false}}]}}})";
  pstest::TempDir dir;
  tv::console::Capture cap;
  EXPECT_EQ(pstest::dump(IaCParser::parse_plan_json(dir.write("plan.json", doc))),
            pstest::dump(IaCParser::parse_plan_json_data(pstest::parse(doc))));
  EXPECT_EQ(cap.text(), "");
}

}  // namespace
