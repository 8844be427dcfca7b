/*
 * Checks IaCParser::parse_yaml against a table of small YAML texts by dumping each returned map as
 * JSON and comparing it with an expected JSON string, then checks the nesting limit. The table
 * pins the line-based behaviour exactly as it stands, including cases where lists, block scalars,
 * tabs or flow syntax come out differently from full YAML. The two depth tests write one key per
 * line, each indented one space more than the line before, so every line opens a map inside the
 * previous one.
 */
#include <gtest/gtest.h>

#include <string>

#include "planscribe/planscribe.hpp"
#include "test_util.hpp"

using tv::planscribe::IaCParser;

namespace {

// One table row: name becomes the test's suffix through the generator lambda at the end of the
// instantiation, text is the parser input, and expected passes through pstest::canon before it is
// compared.
struct YamlCase {
  const char* name;
  const char* text;
  const char* expected;  // JSON of the resulting map
};

class YamlReader : public ::testing::TestWithParam<YamlCase> {};

// The parsed map is wrapped in a tv::Value so pstest::dump can render it, and the input text is
// streamed after a failed comparison so the report shows which YAML produced it.
TEST_P(YamlReader, Parses) {
  EXPECT_EQ(pstest::dump(tv::Value(IaCParser::parse_yaml(GetParam().text))),
            pstest::canon(GetParam().expected))
      << GetParam().text;
}

// In scalars, only plain decimal forms become numbers: 080 gives 80, +5 gives 5, 1_000 gives 1000
// and 1.5e1 gives 15.0. 1e5 without a dot, 0x1F, true, yes, null and ~ stay text, and so do
// 1e999.0 and the twenty-digit integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, YamlReader,
    ::testing::Values(
        YamlCase{"empty", "", "{}"},
        YamlCase{"nothing_usable", "\n# comment\n   \nplain words\n", "{}"},
        YamlCase{"scalars",
                 "a: 080\nb: +5\nc: 1_000\nd: 1.10\ne: .5\nf: 1.5e1\ng: t3.micro\nh: 10.0.0.1\n"
                 "i: 1.2.3\nj: 1e5\nk: 0x1F\nl: true\nm: yes\nn: null\no: ~\np: -5\nq: 1e999.0\n"
                 "r: 99999999999999999999\n",
                 R"({"a": 80, "b": 5, "c": 1000, "d": 1.1, "e": 0.5, "f": 15.0, "g": "t3.micro",
                     "h": "10.0.0.1", "i": "1.2.3", "j": "1e5", "k": "0x1F", "l": "true",
                     "m": "yes", "n": "null", "o": "~", "p": -5, "q": "1e999.0",
                     "r": "99999999999999999999"})"},
        YamlCase{"dash_line_is_item", "x:\n  -5\n", R"({"x": [5]})"},
        YamlCase{"tags_and_flow_stay_text", "a: !Ref AmiId\nb: [a, b]\nc: {x: 1}\n",
                 R"({"a": "!Ref AmiId", "b": "[a, b]", "c": "{x: 1}"})"},
        YamlCase{"comment_cut_is_blind", "a: 'a # b'\nurl: http://x/#frag\n",
                 R"({"a": "a", "url": "http://x/"})"},
        YamlCase{"empty_quotes_open_map", "a: \"\"\nb: ''\n  c: 1\n",
                 R"({"a": {}, "b": {"c": 1}})"},
        YamlCase{"nested_maps",
                 "Resources:\n  Web:\n    Type: AWS::EC2::Instance\n    Properties:\n"
                 "      InstanceType: t3.micro\n",
                 R"({"Resources": {"Web": {"Type": "AWS::EC2::Instance",
                     "Properties": {"InstanceType": "t3.micro"}}}})"},
        YamlCase{"list_of_maps", "Tags:\n  - Key: Name\n    Value: web\n",
                 R"({"Tags": [{"Key": "Name", "Value": "web"}]})"},
        YamlCase{"list_at_key_indent_is_lost", "Tags:\n- Key: Name\n  Value: web\n",
                 R"({"Tags": {}})"},
        YamlCase{"list_replaces_filled_map", "a:\n  b: 1\n  - x\n", R"({"a": ["x"]})"},
        YamlCase{"list_under_first_key_of_item_lost", "Items:\n  - Ports:\n      - 80\n",
                 R"({"Items": [{"Ports": ""}]})"},
        YamlCase{"list_under_later_key_of_item",
                 "Items:\n  - Name: a\n    Ports:\n      - 80\n      - 443\n",
                 R"({"Items": [{"Name": "a", "Ports": [80, 443]}]})"},
        YamlCase{"key_after_scalar_item", "items:\n  - a\n  b: 1\n",
                 R"({"items": ["a", {"b": 1}]})"},
        YamlCase{"quoted_item_with_colon", "l:\n  - \"a:b\"\n", R"({"l": [{"a": "b"}]})"},
        YamlCase{"item_key_without_value", "l:\n  - Name:\n    Sub: 1\n",
                 R"({"l": [{"Name": "", "Sub": 1}]})"},
        YamlCase{"top_level_list_dropped", "- a\n- b: 1\n---\n...\n", "{}"},
        YamlCase{"orphan_item_key_hangs_on_parent_map", "- Name: x\n  - y\n",
                 R"({"Name": ["y"]})"},
        YamlCase{"block_scalar_marker",
                 "Description: |\n  first line\n  second: part\nNext: 1\n",
                 R"({"Description": "|", "second": "part", "Next": 1})"},
        YamlCase{"tab_indent_is_zero", "a:\n\tb: 1\n", R"({"a": {}, "b": 1})"},
        YamlCase{"repeated_key", "a: 1\nb: 2\na: 3\n", R"({"a": 3, "b": 2})"},
        YamlCase{"crlf", "a:\r\n  b: 1\r\nc: 2\r\n", R"({"a": {"b": 1}, "c": 2})"},
        YamlCase{"other_line_breaks", "a: 1\x0b" "b: 2\x1c" "c: 3\xc2\x85" "d: 4\xe2\x80\xa9" "e: 5",
                 R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5})"},
        YamlCase{"bom_kept_in_key", "\xef\xbb\xbfResources:\n  X: 1\n",
                 "{\"\\ufeffResources\": {\"X\": 1}}"},
        YamlCase{"unquote_removes_any_mix", "'\"k\"': '\"v''\nq: \"a\" b'\n",
                 R"({"k": "v", "q": "a\" b"})"},
        YamlCase{"value_with_colons", "url: http://host:80/x\n", R"({"url": "http://host:80/x"})"},
        YamlCase{"unicode_strip", "a:\xe3\x80\x80" "1\xc2\xa0\n", R"({"a": 1})"}),
    [](const ::testing::TestParamInfo<YamlCase>& info) { return std::string(info.param.name); });

// Writes kMaxYamlDepth + 5 lines, line i indented by i spaces and holding a key with no value, so
// the nesting goes five levels past the limit and parse_yaml must throw ParseError.
TEST(YamlReaderDepth, DeepNestingIsAnErrorNotACrash) {
  std::string text;
  for (size_t i = 0; i < tv::planscribe::kMaxYamlDepth + 5; ++i) {
    text += std::string(i, ' ') + "k:\n";
  }
  EXPECT_THROW(IaCParser::parse_yaml(text), tv::planscribe::ParseError);
}

// With depth 200 the text has keys k at indents 0 to 199 and leaf at indent 200, so the innermost
// k should hold {leaf: 1}.
TEST(YamlReaderDepth, NestingBelowTheLimitParses) {
  std::string text;
  const size_t depth = 200;
  for (size_t i = 0; i < depth; ++i) text += std::string(i, ' ') + "k:\n";
  text += std::string(depth, ' ') + "leaf: 1\n";
  tv::Map m = IaCParser::parse_yaml(text);
  const tv::Value* v = m.find("k");
  // The first k comes from find and 199 more come from get, which reaches the 200th level. A
  // missing level makes v null and stops the loop, and the ASSERT then ends the test before *v is
  // read.
  for (size_t i = 1; i < depth && v; ++i) v = v->get("k");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(pstest::dump(*v), "{\"leaf\": 1}");
}

}  // namespace
