/*
 * Table tests for IaCParser::resolve_value, which takes a value plus maps of variables and locals
 * and returns the value with references replaced. A string that is wholly a var. or local.
 * reference, even quoted or padded with spaces, becomes the stored value unchanged. ${...} spans
 * holding a plain reference are replaced, and the result becomes a number when the whole text
 * reads as one. Other text has its quotes stripped and is then tried as a number. Non-string
 * values are returned as given, without descending into lists or maps.
 */
#include <gtest/gtest.h>

#include "planscribe/planscribe.hpp"
#include "test_util.hpp"

using tv::planscribe::IaCParser;

namespace {

struct Case {
  const char* input;     // JSON text of the value handed in
  const char* expected;  // JSON text of the result
};

// Holds a dotted key, an empty key, and inner, whose value is itself a reference, to show that
// results are not resolved again.
const tv::Map& variables() {
  static const tv::Map m = pstest::map_of(R"({
    "region": "us-west-2", "count": 3, "size": 10, "env": "prod", "ratio": 0.5,
    "two": 2.0, "tiny": 1e-05, "huge": 1e16, "neg": -4, "ten_text": "10",
    "a.b": "dotted", "": "empty-name", "inner": "${var.env}"})");
  return m;
}
const tv::Map& locals() {
  static const tv::Map m = pstest::map_of(R"({"b": "bee", "name": "n", "obj": {"k": 1}})");
  return m;
}

// In whole-value references, var.a.b looks up the key "a.b" and "var." looks up the empty key. The
// prefix is case-sensitive, so VAR.x stays text. A stored "10" stays text and a stored map stays a
// map. An unknown name keeps the input exactly, including its quotes and spaces.
class ResolveValue : public ::testing::TestWithParam<Case> {};

TEST_P(ResolveValue, Resolves) {
  const Case& c = GetParam();
  tv::Value got = IaCParser::resolve_value(pstest::parse(c.input), variables(), locals());
  EXPECT_EQ(pstest::dump(got), pstest::canon(c.expected)) << "input " << c.input;
}

// In interpolation, unknown names, resource addresses, function calls, "${}" and an unclosed "${"
// stay as text, and replaced text is not scanned again. $${ is not an escape, so it gives "$prod".
// 1e-05 and 1e16 come out as text, a map renders as {'k': 1}. In the number attempt, single
// underscores, leading zeros, ".5", "5." and 2.5e2 (250.0) are accepted, while 1e3, hex, commas,
// doubled underscores and twenty digits stay text.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveValue,
    ::testing::Values(
        // non-text values pass through
        Case{"5", "5"}, Case{"2.5", "2.5"}, Case{"[1, \"a\"]", "[1, \"a\"]"},
        Case{"{\"x\": \"var.env\"}", "{\"x\": \"var.env\"}"}, Case{"null", "null"},
        // whole-value references, returned as stored
        Case{"\"var.region\"", "\"us-west-2\""},
        Case{"\"\\\"var.region\\\"\"", "\"us-west-2\""},
        Case{"\"\\\"var.nope\\\"\"", "\"\\\"var.nope\\\"\""},
        Case{"\"  var.count  \"", "3"},
        Case{"\"  var.nope  \"", "\"  var.nope  \""},
        Case{"\"var.a.b\"", "\"dotted\""},
        Case{"\"var.\"", "\"empty-name\""},
        Case{"\"VAR.x\"", "\"VAR.x\""},
        Case{"\"var.ten_text\"", "\"10\""},
        Case{"\"var.inner\"", "\"${var.env}\""},
        Case{"\"local.name\"", "\"n\""},
        Case{"\"local.obj\"", "{\"k\": 1}"},
        Case{"\"local.nope\"", "\"local.nope\""},
        // interpolation
        Case{"\"${var.size}\"", "10"},
        Case{"\"web-${var.env}\"", "\"web-prod\""},
        Case{"\"${ var.env }\"", "\"prod\""},
        Case{"\"${var.missing}\"", "\"${var.missing}\""},
        Case{"\"${aws_vpc.main.id}\"", "\"${aws_vpc.main.id}\""},
        Case{"\"${upper(var.env)}\"", "\"${upper(var.env)}\""},
        Case{"\"${}\"", "\"${}\""},
        Case{"\"${}${var.env}\"", "\"${}prod\""},
        Case{"\"${var.env}-${local.b}\"", "\"prod-bee\""},
        Case{"\"x${var.inner}\"", "\"x${var.env}\""},
        Case{"\"$${var.env}\"", "\"$prod\""},
        Case{"\"${var.ratio}\"", "0.5"},
        Case{"\"${var.two}\"", "2.0"},
        Case{"\"${var.tiny}\"", "\"1e-05\""},
        Case{"\"${var.huge}\"", "\"1e+16\""},
        Case{"\"${var.neg}\"", "-4"},
        Case{"\"${local.obj}\"", "\"{'k': 1}\""},
        Case{"\"${var.env\"", "\"${var.env\""},
        // quotes and the number attempt
        Case{"\"\\\"10\\\"\"", "10"},
        Case{"\"'3.14'\"", "3.14"},
        Case{"\"\\\"t3.micro\\\"\"", "\"t3.micro\""},
        Case{"\"1e3\"", "\"1e3\""},
        Case{"\"2.5e2\"", "250.0"},
        Case{"\"-7\"", "-7"},
        Case{"\"+5\"", "5"},
        Case{"\"1_000\"", "1000"},
        Case{"\"1__000\"", "\"1__000\""},
        Case{"\" 42 \"", "42"},
        Case{"\"007\"", "7"},
        Case{"\".5\"", "0.5"},
        Case{"\"5.\"", "5.0"},
        Case{"\"0x10\"", "\"0x10\""},
        Case{"\"1,000\"", "\"1,000\""},
        Case{"\"1.2.3\"", "\"1.2.3\""},
        Case{"\"1.2a\"", "\"1.2a\""},
        Case{"\"true\"", "\"true\""},
        Case{"\"null\"", "\"null\""},
        Case{"\"\\u0663\"", "3"},  // ARABIC-INDIC DIGIT THREE
        Case{"\"99999999999999999999\"", "\"99999999999999999999\""},
        Case{"\"\\\"\"", "\"\""},
        Case{"\"\"", "\"\""},
        Case{"\"   \"", "\"   \""},
        Case{"\"' spaced '\"", "\"spaced\""},
        Case{"\" \\\"x\\\"\"", "\" \\\"x\\\"\""}));

// With no variables or locals, both the whole-value and the interpolated references come back
// unchanged.
TEST(ResolveValueMaps, EmptyMapsKeepReferences) {
  tv::Map none;
  EXPECT_EQ(pstest::dump(IaCParser::resolve_value(tv::Value("var.region"), none, none)),
            "\"var.region\"");
  EXPECT_EQ(pstest::dump(IaCParser::resolve_value(tv::Value("a-${local.b}"), none, none)),
            "\"a-${local.b}\"");
}

// Unclosed "${" everywhere must not make the scan quadratic.
TEST(ResolveValueMaps, ManyUnclosedInterpolationsStayText) {
  // 200000 unclosed openings, each of which must be left as literal text, so the result equals the
  // input.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "${var.env";
  tv::Value got = IaCParser::resolve_value(tv::Value(text), variables(), locals());
  ASSERT_TRUE(got.is_str());
  EXPECT_EQ(got.as_str(), text);
}

}  // namespace
