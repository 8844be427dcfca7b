/*
 * Tests IaCParser::parse_variables_and_locals, which gathers variable defaults and locals from a
 * file or tree into two maps. collect() runs it and returns both maps as canonical JSON text, so
 * expectations can be written as JSON. The default table pins how a single default line is cleaned
 * and typed. The tree table covers which files are read, how repeated names merge, and how locals
 * resolve var. and local. references. The last tests bound deep nesting and interpolation growth.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "planscribe/planscribe.hpp"
#include "test_util.hpp"

using tv::planscribe::IaCParser;

namespace {

// Moves each map into a Value so it can be dumped; key order is kept, which the merge cases check.
std::pair<std::string, std::string> collect(const std::string& dir) {
  auto [vars, locals] = IaCParser::parse_variables_and_locals(dir);
  return {pstest::dump(tv::Value(std::move(vars))), pstest::dump(tv::Value(std::move(locals)))};
}

struct DefaultCase {
  const char* after_default;  // text after the word default
  const char* expected;       // JSON of the stored value
};

class VariableDefault : public ::testing::TestWithParam<DefaultCase> {};

// Builds a file with one variable whose default line continues with the case text, then checks the
// stored value and that no locals were found.
TEST_P(VariableDefault, StoresCleanedValue) {
  pstest::TempDir dir;
  dir.write("main.tf", std::string("variable \"v\" {\n  default") + GetParam().after_default + "\n}\n");
  auto [vars, locals] = collect(dir.path());
  EXPECT_EQ(vars, pstest::canon(std::string("{\"v\": ") + GetParam().expected + "}"))
      << "default" << GetParam().after_default;
  EXPECT_EQ(locals, "{}");
}

// A value becomes a number only when it reads as a plain integer or decimal, quoted or not; 1e3
// and 1.2.3 stay text. Outer quotes and surrounding spaces are dropped, and # or // cut the text
// even inside quotes. A value that spans lines keeps only its first line, for example "{", while
// an = at the end of a line takes the next line instead.
INSTANTIATE_TEST_SUITE_P(
    Table, VariableDefault,
    ::testing::Values(DefaultCase{" = 3", "3"}, DefaultCase{" = \"10\"", "10"},
                      DefaultCase{" = \"0.5\"", "0.5"}, DefaultCase{" = \" 5 \"", "5"},
                      DefaultCase{" = 1.2.3", "\"1.2.3\""},
                      DefaultCase{" = \"t3.micro\"", "\"t3.micro\""},
                      DefaultCase{" = 1e3", "\"1e3\""}, DefaultCase{" = true", "\"true\""},
                      DefaultCase{" = \"\"", "\"\""}, DefaultCase{" = \"a#b\"", "\"\\\"a\""},
                      DefaultCase{" = \"x//y\" # note", "\"\\\"x\""},
                      DefaultCase{" = [\"a\", \"b\"]", "\"[\\\"a\\\", \\\"b\\\"]\""},
                      DefaultCase{" = {\n    a = 1\n  }", "\"{\""},
                      DefaultCase{" =\n  4", "4"},
                      DefaultCase{"= \"us-east-1\"   // region", "\"us-east-1\""},
                      DefaultCase{" = \"a\xe2\x80\xa8" "b\xc2\x85" "c\"", "\"a\\u2028b\\u0085c\""}));

// scan is appended to the temp root, so "." scans the whole tree and a file name scans only that
// file.
struct TreeCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // relative path, content
  const char* scan;                                         // relative path to scan
  const char* variables;
  const char* locals;
};

class VariablesAndLocals : public ::testing::TestWithParam<TreeCase> {};

TEST_P(VariablesAndLocals, Collects) {
  const TreeCase& c = GetParam();
  pstest::TempDir dir;
  for (const auto& [rel, content] : c.files) dir.write(rel, content);
  auto [vars, locals] = collect(dir.path() + "/" + c.scan);
  EXPECT_EQ(vars, pstest::canon(c.variables));
  EXPECT_EQ(locals, pstest::canon(c.locals));
}

// A single path is read only if it ends in lowercase .tf, while tree scans read .terraform and
// node_modules too. A repeated name takes the later file's value but keeps its first position.
// Headers count even inside comments, and the first "default =" text in a block wins. A brace in a
// string shifts later lines into the open block. Locals resolve forward references, while
// variables never resolve. A self-reference doubles on each of three passes: x, then xx, xxxx and
// xxxxxxxx before ${local.a}.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariablesAndLocals,
    ::testing::Values(
        TreeCase{"missing", {}, "nothing-here", "{}", "{}"},
        TreeCase{"single_tf_file_only",
                 {{"main.tf", "variable \"a\" { default = 1 }\n"},
                  {"other.tf", "variable \"b\" { default = 2 }\n"}},
                 "main.tf", R"({"a": 1})", "{}"},
        TreeCase{"single_upper_suffix", {{"main.TF", "variable \"a\" { default = 1 }\n"}},
                 "main.TF", "{}", "{}"},
        TreeCase{"single_txt", {{"vars.txt", "variable \"a\" { default = 1 }\n"}}, "vars.txt",
                 "{}", "{}"},
        TreeCase{"hidden_and_vendor_dirs_are_read",
                 {{".terraform/modules/m/v.tf", "variable \"a\" { default = 1 }\n"},
                  {".terraform/modules/m/node_modules/x/v.tf", "variable \"b\" { default = 2 }\n"}},
                 ".", R"({"a": 1, "b": 2})", "{}"},
        TreeCase{"later_file_wins_first_place_kept",
                 {{"a.tf", "variable \"x\" { default = 1 }\nvariable \"y\" { default = 2 }\n"},
                  {"sub/b.tf", "variable \"x\" { default = 9 }\n"}},
                 ".", R"({"x": 9, "y": 2})", "{}"},
        TreeCase{"no_default_no_entry",
                 {{"a.tf", "variable \"x\" {\n  type = string\n}\n"}}, ".", "{}", "{}"},
        TreeCase{"unquoted_name_not_a_header",
                 {{"a.tf", "variable size {\n  default = 3\n}\n"}}, ".", "{}", "{}"},
        TreeCase{"header_inside_comment_counts",
                 {{"a.tf", "# variable \"old\" { default = 1 }\n"}}, ".", R"({"old": 1})", "{}"},
        TreeCase{"description_default_decides",
                 {{"a.tf",
                   "variable \"x\" {\n  description = \"no default = here\"\n  default = 2\n}\n"}},
                 ".", R"({"x": "here\""})", "{}"},
        TreeCase{"brace_in_string_shifts_block",
                 {{"a.tf",
                   "variable \"a\" {\n  description = \"{\"\n}\nvariable \"b\" {\n  default = 5\n}\n"}},
                 ".", R"({"a": 5, "b": 5})", "{}"},
        TreeCase{"open_block_at_end_of_file",
                 {{"a.tf", "variable \"x\" {\n  default = 7"}}, ".", R"({"x": 7})", "{}"},
        TreeCase{"locals_block",
                 {{"a.tf",
                   "variable \"app\" { default = \"shop\" }\n"
                   "locals {\n  env = \"prod\" # comment\n  name = \"${var.app}-${local.env}\"\n"
                   "  tags = {\n    team = \"core\"\n  }\n}\n"}},
                 ".", R"({"app": "shop"})",
                 R"({"env": "prod", "name": "shop-prod", "tags": "{", "team": "core"})"},
        TreeCase{"local_refers_forward",
                 {{"a.tf",
                   "variable \"env\" { default = \"prod\" }\n"
                   "locals {\n  b = \"${local.a}-x\"\n  a = \"${var.env}\"\n}\n"}},
                 ".", R"({"env": "prod"})", R"({"b": "prod-x", "a": "prod"})"},
        TreeCase{"bare_references",
                 {{"a.tf",
                   "variable \"instances\" { default = 3 }\n"
                   "locals {\n  count = var.instances\n  other = var.missing\n}\n"}},
                 ".", R"({"instances": 3})", R"({"count": 3, "other": "var.missing"})"},
        TreeCase{"self_reference_stops_after_three_passes",
                 {{"a.tf", "locals {\n  a = \"x${local.a}\"\n}\n"}}, ".", "{}",
                 R"({"a": "xxxxxxxx${local.a}"})"},
        TreeCase{"quoted_number_local", {{"a.tf", "locals {\n  port = \"443\"\n}\n"}}, ".", "{}",
                 R"({"port": 443})"},
        TreeCase{"repeated_local_later_value_first_place",
                 {{"a.tf", "locals {\n  x = 1\n  y = 2\n}\nlocals {\n  x = 3\n}\n"},
                  {"sub/b.tf", "locals {\n  y = 4\n  z = 5\n}\n"}},
                 ".", "{}", R"({"x": 3, "y": 4, "z": 5})"},
        TreeCase{"variables_never_resolved",
                 {{"a.tf",
                   "variable \"a\" { default = \"x\" }\nvariable \"b\" { default = var.a }\n"}},
                 ".", R"({"a": "x", "b": "var.a"})", "{}"},
        TreeCase{"locals_in_later_line_break_kinds",
                 {{"a.tf", "locals {\n  a = 1\f  b = 2\xe2\x80\xa8  c = 3\n}\n"}}, ".", "{}",
                 R"({"a": 1, "b": 2, "c": 3})"},
        TreeCase{"invalid_utf8_file_skipped",
                 {{"bad.tf", "variable \"bad\" { default = 1 }\n\xff\n"},
                  {"sub/good.tf", "variable \"good\" { default = 2 }\n"}},
                 ".", R"({"good": 2})", "{}"},
        TreeCase{"crlf_line_ends",
                 {{"a.tf", "variable \"x\" {\r\n  default = \"a\"\r\n}\r\nlocals {\r\n  y = 4\r\n}\r\n"}},
                 ".", R"({"x": "a"})", R"({"y": 4})"}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// 50,000 nested headers that never close must still finish without error, and a valid file
// elsewhere in the tree must still be collected.
TEST(VariablesAndLocalsRobustness, NestedUnclosedHeadersFinishAndOtherFilesCount) {
  pstest::TempDir dir;
  std::string nested;
  for (int i = 0; i < 50000; ++i) nested += "variable \"v\" {\nlocals {\n";
  dir.write("nested.tf", nested);
  dir.write("sub/ok.tf", "variable \"ok\" { default = 1 }\n");
  auto [vars, locals] = collect(dir.path());
  EXPECT_EQ(vars, pstest::canon(R"({"ok": 1})"));
  EXPECT_EQ(locals, "{}");
}

// Each local doubles the next one; resolved leaf-first this would need 2^40 bytes.
TEST(VariablesAndLocalsRobustness, ExponentialInterpolationIsBounded) {
  pstest::TempDir dir;
  std::string tf = "locals {\n  l40 = \"x\"\n";
  // Writes l39 down to l0 after l40, so each local refers to the one defined just before it in the
  // block.
  for (int i = 39; i >= 0; --i) {
    std::string next = "${local.l" + std::to_string(i + 1) + "}";
    tf += "  l" + std::to_string(i) + " = \"" + next + next + "\"\n";
  }
  tf += "}\n";
  dir.write("a.tf", tf);
  auto [vars, locals] = IaCParser::parse_variables_and_locals(dir.path());
  ASSERT_TRUE(locals.find("l0") && locals.find("l0")->is_str());
  // 128 << 20 is 134,217,728 bytes; l0 must stay a string below that size however many passes run.
  EXPECT_LT(locals.find("l0")->as_str().size(), size_t{128} << 20);
  // l39 refers directly to l40, whose value is "x", so one substitution gives "xx".
  EXPECT_EQ(locals.find("l39")->as_str(), "xx");
}

}  // namespace
