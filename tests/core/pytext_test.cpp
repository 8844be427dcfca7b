// Expected values were produced by CPython 3.11 on this machine.
#include "core/pytext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace py = tv::py;
using tv::Value;

// Cases pin the switch between notations: 1e15 still prints in fixed form but 1e+16 uses an
// exponent, and 0.0001 is fixed while 1e-05 is not. NaN prints as nan whatever its sign bit.
TEST(PyText, FloatRepr) {
  const struct { double v; const char* want; } cases[] = {
      {2.0, "2.0"}, {0.0001, "0.0001"}, {1e-05, "1e-05"}, {1e+16, "1e+16"}, {1.5e+16, "1.5e+16"},
      {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0.0"}, {123456789012345.6, "123456789012345.6"},
      {1234567890123456.8, "1234567890123456.8"}, {0.001, "0.001"}, {1e+22, "1e+22"},
      {5e-324, "5e-324"}, {1.7976931348623157e+308, "1.7976931348623157e+308"}, {-2.5, "-2.5"},
      {100.0, "100.0"}, {1e15, "1000000000000000.0"}, {0.00012345, "0.00012345"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"}, {-std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(py::float_repr(c.v), c.want) << c.want;
}

// Rounding works on the stored binary value: 2.675 and 1.005 are stored just below the half and
// round down, 0.005 just above and rounds up, while 0.125, 0.375, 2.5 and 3.5 are exact halves
// that go to the even digit (0.12, 0.38, 2, 4). A negative value that rounds to zero keeps its
// minus sign.
TEST(PyText, FormatFixedRoundsFromTheBinaryValue) {
  const struct { double v; int p; const char* want; } cases[] = {
      {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.675, 2, "2.67"}, {0.03125, 4, "0.0312"},
      {8.125, 2, "8.12"}, {-0.001, 2, "-0.00"}, {1e+20, 2, "100000000000000000000.00"},
      {1234.5, 0, "1234"}, {2.5, 0, "2"}, {3.5, 0, "4"}, {-0.0, 2, "-0.00"}, {0.005, 2, "0.01"},
      {1.005, 2, "1.00"}, {123.456, 6, "123.456000"}, {99.995, 1, "100.0"},
      {std::nan(""), 2, "nan"}, {-std::nan(""), 2, "nan"}, {-HUGE_VAL, 2, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(py::format_fixed(c.v, c.p), c.want) << c.v;
}

// Grouping is applied after rounding, so 999.5, an exact half, rounds to the even 1000 and gains a
// comma, while 12.5 goes down to 12.
TEST(PyText, FormatGrouped) {
  const struct { double v; const char* want; } cases[] = {
      {0.0, "0"}, {999.5, "1,000"}, {1000.0, "1,000"}, {1234567.89, "1,234,568"},
      {-1234567.5, "-1,234,568"}, {12.5, "12"}, {1e9, "1,000,000,000"}, {-999.0, "-999"},
  };
  for (const auto& c : cases) EXPECT_EQ(py::format_fixed_grouped(c.v, 0), c.want) << c.v;
  EXPECT_EQ(py::format_fixed_grouped(1234.5678, 2), "1,234.57");
}

// round_to returns a double by the same rule as format_fixed: 123.455 and 0.285 sit just below
// their halves, while 0.125 and -0.125 are exact halves that go to the even digit.
TEST(PyText, RoundTwoDigits) {
  const struct { double v; double want; } cases[] = {
      {0.125, 0.12}, {2.675, 2.67}, {8.125, 8.12}, {1.005, 1.0}, {0.285, 0.28}, {-0.125, -0.12},
      {1e+16, 1e+16}, {0.5, 0.5}, {123.455, 123.45}, {1e-10, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(py::round_to(c.v, 2), c.want) << c.v;
  // A small negative value rounds to -0.0, not +0.0, and NaN passes through.
  EXPECT_TRUE(std::signbit(py::round_to(-0.001, 2)));
  EXPECT_TRUE(std::isnan(py::round_to(std::nan(""), 2)));
}

// A null want means the text must be refused. Underscores count only singly between digits,
// out-of-range exponents give inf or 0.0 instead of failing, and the \x1c and \x1f bytes are
// stripped as white space; that literal is split so the hex escape does not absorb the 7.
TEST(PyText, ParseFloat) {
  const struct { const char* in; const char* want; } cases[] = {
      {"1", "1.0"}, {"  2.5  ", "2.5"}, {"-1e3", "-1000.0"}, {"1_000.5", "1000.5"}, {"1__0", nullptr},
      {"_1", nullptr}, {"1_", nullptr}, {"inf", "inf"}, {"-Infinity", "-inf"}, {"nAn", "nan"},
      {"1e400", "inf"}, {"-1e400", "-inf"}, {"1e-400", "0.0"}, {".5", "0.5"}, {"5.", "5.0"},
      {".", nullptr}, {" \u00a0\u2003 3 \u3000", "3.0"}, {"\u180e3", nullptr}, {"0x10", nullptr},
      {"1e", nullptr}, {"e5", nullptr}, {"+.5e-3", "0.0005"}, {"1.5e+2_0", "1.5e+20"}, {"", nullptr},
      {"  ", nullptr}, {"1 2", nullptr}, {"\u00b2", nullptr}, {"\u0663", "3.0"}, {"\x1c" "7\x1f", "7.0"},
  };
  for (const auto& c : cases) {
    // Compared through float_repr so a wrong result shows in the same notation as the table.
    auto got = py::parse_float(c.in);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.in;
    } else {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(py::float_repr(*got), c.want) << c.in;
    }
  }
}

// Overflow is a status of its own, apart from Invalid: the int64 limits themselves parse, one past
// either limit overflows, and a float or hex spelling is Invalid. v is only compared when the
// status is Ok.
TEST(PyText, ParseInt) {
  const struct { const char* in; py::IntStatus st; int64_t want; } cases[] = {
      {"42", py::IntStatus::Ok, 42}, {" -7 ", py::IntStatus::Ok, -7}, {"1_000", py::IntStatus::Ok, 1000},
      {"3.0", py::IntStatus::Invalid, 0}, {"1e3", py::IntStatus::Invalid, 0},
      {"9223372036854775807", py::IntStatus::Ok, INT64_MAX},
      {"9223372036854775808", py::IntStatus::Overflow, 0},
      {"-9223372036854775808", py::IntStatus::Ok, INT64_MIN},
      {"-9223372036854775809", py::IntStatus::Overflow, 0}, {"+0", py::IntStatus::Ok, 0},
      {"0x1", py::IntStatus::Invalid, 0}, {"", py::IntStatus::Invalid, 0}, {"007", py::IntStatus::Ok, 7},
      {"1__0", py::IntStatus::Invalid, 0}, {"\u00a012\u2028", py::IntStatus::Ok, 12},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(py::parse_int(c.in, v), c.st) << c.in;
    if (c.st == py::IntStatus::Ok) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
}

TEST(PyText, StripAndSplitlines) {
  EXPECT_EQ(py::strip(" a\x1c\u180e\u200b\ufeff "), "a\x1c\u180e\u200b\ufeff");
  EXPECT_EQ(py::strip("\u3000\u2028 x y \x1d\x85"), "x y");
  // strip_chars removes any of the listed characters from both ends, in any order, not the string
  // as a whole.
  EXPECT_EQ(py::strip_chars("xxhixy", "xy"), "hi");
  using V = std::vector<std::string>;
  // Every separator shown ends a line, \r\n counts as one break, and a break at the very end adds
  // no empty piece; the split literals stop hex escapes from absorbing the next letter.
  EXPECT_EQ(py::splitlines("a\nb\r\nc\rd\x0b" "e\x0c" "f\x1cg\u0085h\u2028i\u2029j\n"),
            (V{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
  // Only the final break is dropped; the empty line before it stays.
  EXPECT_EQ(py::splitlines("x\n\n"), (V{"x", ""}));
  EXPECT_EQ(py::splitlines(""), V{});
  // With the second argument true the break stays on its line.
  EXPECT_EQ(py::splitlines("\n", true), V{"\n"});
  EXPECT_EQ(py::split_ws("  a \u2003b\n"), (V{"a", "b"}));
}

TEST(PyText, CaseAndLength) {
  EXPECT_EQ(py::lower("\u0391\u03a3 \u039f\u0394\u039f\u03a3.LOWER \u0130"),
            "\u03b1\u03c2 \u03bf\u03b4\u03bf\u03c3.lower i\u0307");
  EXPECT_EQ(py::upper("stra\u00dfe"), "STRASSE");
  // len counts code points, not bytes: three here for seven bytes.
  EXPECT_EQ(py::len("\u00e9\U0001f4b2a"), 3u);
  // slice takes code point indices, with a negative end counted from the back.
  EXPECT_EQ(py::slice("h\u00e9llo", 1, -1), "\u00e9ll");
  // When the padding is odd the extra space goes left only if the width is odd: ab in 5 pads 2
  // left and 1 right, abc in 6 pads 1 left and 2 right.
  const struct { const char* s; size_t w; const char* want; } centre[] = {
      {"ab", 5, "  ab "}, {"ab", 6, "  ab  "}, {"abc", 6, " abc  "}, {"abc", 5, " abc "},
      {"", 3, "   "}, {"\u00e9", 4, " \u00e9  "},
  };
  for (const auto& c : centre) EXPECT_EQ(py::center(c.s, c.w), c.want) << c.s << c.w;
}

TEST(PyText, StrReprTruthiness) {
  tv::Map m;
  m.set("k", Value("v\n"));
  Value list(tv::List{Value(1), Value(2.0), Value("a'b"), Value(), Value(true), Value(std::move(m))});
  // str of a list uses repr for its items, so the string in it gets quotes; with a ' and no "
  // inside, double quotes are chosen.
  EXPECT_EQ(py::str(list), "[1, 2.0, \"a'b\", None, True, {'k': 'v\\n'}]");
  EXPECT_EQ(py::repr(Value("a\"b'c")), "'a\"b\\'c'");
  EXPECT_EQ(py::repr(Value("\x01\u00e9\u200b\U0001f4b2")), "'\\x01\u00e9\\u200b\U0001f4b2'");
  EXPECT_EQ(py::str(Value("x")), "x");
  // Truthiness follows Python: zero, empty containers and None are false, NaN and a lone space are
  // true.
  EXPECT_FALSE(py::truthy(Value(0.0)));
  EXPECT_TRUE(py::truthy(Value(std::nan(""))));
  EXPECT_FALSE(py::truthy(Value(tv::List{})));
  EXPECT_TRUE(py::truthy(Value(" ")));
  EXPECT_FALSE(py::truthy(Value()));
}
