// The lazy JSON reader against tv::json::parse: the same documents accepted,
// the same error texts, the same values found by navigation.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "core/json.hpp"
#include "core/json_lazy.hpp"
#include "core/pytext.hpp"

namespace {

using tv::Value;
using tv::json::lazy::Document;
using tv::json::lazy::Node;

// The lazy reader's verdict: "" when accepted, else its error text.
std::string lazy_error(const std::string& text) {
  // copy_of is used only for its throw: a std::runtime_error becomes the verdict text, and any
  // other exception type escapes and fails the test.
  try {
    (void)Document::copy_of(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Checks the node against the tree the core reader built, through navigation only.
void expect_same(const Node& node, const Value& expected, const std::string& where) {
  // Asserted first because the branches below read expected through as_map or as_list, which only
  // fit the kind checked here; a failed ASSERT leaves only this call, not the whole test.
  ASSERT_EQ(node.kind(), expected.kind()) << where;
  EXPECT_STREQ(node.type_name(), tv::py::type_name(expected)) << where;
  EXPECT_EQ(node.truthy(), tv::py::truthy(expected)) << where;
  if (expected.is_map()) {
    // With repeated keys in the text, get must reach the member the core map holds under that key,
    // so both readers must settle duplicates the same way.
    for (const auto& [key, member] : expected.as_map()) {
      const std::optional<Node> found = node.get(key);
      ASSERT_TRUE(found.has_value()) << where << "." << key;
      expect_same(*found, member, where + "." + key);
    }
    // A probe for a key no case uses, so a lookup miss must come back empty.
    EXPECT_FALSE(node.get("\x01 absent").has_value()) << where;
  } else if (expected.is_list()) {
    size_t i = 0;
    // ASSERT_LT runs before indexing, so a lazy list longer than the core one stops here instead
    // of reading past as_list().
    for (const Node element : node.elements()) {
      ASSERT_LT(i, expected.as_list().size()) << where;
      expect_same(element, expected.as_list()[i], where + "[" + std::to_string(i) + "]");
      ++i;
    }
    // Catches the opposite fault: the lazy list ending early.
    EXPECT_EQ(i, expected.as_list().size()) << where;
  } else {
    // Scalars compare by repr, so an integer and a float of equal value, or 0 and -0.0, still
    // differ.
    EXPECT_EQ(tv::py::repr(node.value()), tv::py::repr(expected)) << where;
  }
  // Non-lists must yield an empty elements range and non-maps must miss every lookup, so a wrong
  // kind cannot hide behind matching scalars.
  if (!expected.is_list()) {
    EXPECT_EQ(node.elements().begin(), node.elements().end()) << where;
  }
  if (!expected.is_map()) {
    EXPECT_FALSE(node.get("a").has_value()) << where;
  }
}

// The error texts must match exactly, empty on both sides for an accepted document; only then is
// the text read a second time by the lazy reader and walked from the root, named $ in failure
// paths.
void expect_as_core_reader(const std::string& text) {
  const tv::json::Result core = tv::json::parse(text);
  // Failure output shows at most the first 80 bytes, in repr form, so control and invalid bytes in
  // a case stay visible.
  SCOPED_TRACE(tv::py::repr_str(text.substr(0, 80)));
  EXPECT_EQ(lazy_error(text), core.error);
  if (!core.ok) return;
  const auto doc = Document::copy_of(text);
  expect_same(doc->root(), core.value, "$");
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(JsonLazy, AcceptsAndRefusesAsTheCoreReader) {
  const std::string cases[] = {
      // accepted, with values to find
      "{}", "[]", " [ ] ", "0", " -0 ", "12", "1.5", "-1e-3", "1E+2", "true", "false", "null", "\"\"", "\"a\\\"b\"",
      R"({"a": 1, "b": [true, false, null], "a": {"c": "d"}})", R"({"\u0061": 1, "a": 2})", R"({"a": 1, "\u0061": 2})",
      R"(["\u00e9\ud83d\udcb2", "\\", "\/", "\b\f\n\r\t", "\u0000"])", "[18446744073709551615, 9223372036854775807, -9223372036854775808]",
      "[9223372036854775808, 1.7976931348623157e308, 5e-324, 3.1415926535897932384626433832795028841971693993751]",
      "[10000000000000000000000000000000000000000000e-30]", "[[[]], [{}], {\"\": []}]", "{\"k\":{\"k\":{\"k\":0}}}",
      "\t\n\r [1,\n2 ]\r\n", "\"\u00e9\"", "[\"\xF0\x9F\x92\xB2\"]",
      // refused: bytes
      "", "   ", "\"abc", "[\"\x01\"]", "[\"\\\x01\"]", "\"\x01", "\"\xff", "[\"\x01\xff\"]", "[\"a\"\xff", "\xff",
      "[\"\xed\xa0\x80\"]", "\xEF\xBB\xBF{}", "[1,\"\x01", "\"\\\"",
      // refused: structure
      "[1,]", "{\"a\" 1}", "[1 2]", "[1]]", "[", "{", "{\"a\":1", "1 2", "[]]", "[1}", "{\"a\":1]", "{\"a\":1,}", "{,}",
      "{:}", "[1:2]", "{\"a\"}", "\"a\"x", "\"a\"\"b\"", "[\"a\"1]", "[\\\"]", "[1,\\\"]", "\x01", " \x7f", "[.5]", "[\x0b]",
      "{1:2}", "[,1]", "]", "}", ",", ":", "[}", "{]", "[1]x", "{\"a\":1}]", "[{]", "[{}", "{\"a\":[}", "[1]\t\n ,",
      // refused: values
      "[1\"a\"]", "[true\"a\"]", "[tru]", "truex", "tr", "nul", "nulll", "[nul]", "[falsey]", "[\"\\x\"]", "[\"\\ud800\"]",
      "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]", "[\"\\u12\"]", "{\"\\x\":1}", "[01]", "[1e400]", "[18446744073709551616]",
      "[-9223372036854775809]", "[1.5x]", "[-]", "-", "[1.]", "[1e]", "01", "1.", "1x", "- 1", "[+1]", "[NaN]",
      "[Infinity]", "[1,2", std::string("[1\0]", 4), std::string("1\0", 2), std::string("[1]\0", 4),
      std::string("\"a\0\"", 4),
      // depth: the 1024th level of a container with content is refused, an empty one is not
      repeat("[", 1023) + "1" + repeat("]", 1023), repeat("[", 1024) + "1" + repeat("]", 1024),
      repeat("[", 1024) + repeat("]", 1024), repeat("[", 1025) + repeat("]", 1025),
      "{\"a\":" + repeat("[", 1023) + "1" + repeat("]", 1023) + "}", repeat("{\"a\":", 1100) + "1" + repeat("}", 1100),
      repeat("[", 100000),
  };
  for (const std::string& text : cases) expect_as_core_reader(text);
}

// Random documents, then random damage to them: both readers must agree on
// every one (which fault is reported first too).
TEST(JsonLazy, AgreesWithTheCoreReaderOnDamagedDocuments) {
  // A fixed seed keeps every round repeatable, so a failing document can be rebuilt.
  std::mt19937 rng(20240611);
  const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const char* const scalars[] = {"0", "-1", "12.5e3", "1E-2", "true", "false", "null", "\"\"", "\"ab\"",
                                 "\"\\u00e9\\n\"", "\"\\ud83d\\udcb2\"", "18446744073709551615", "-0.0", "\"\xc3\xa9\""};
  const std::function<std::string(int)> generate = [&](int depth) -> std::string {
    // From depth 4 on only scalars are chosen, so at most four container levels nest and each
    // holds 0 to 3 members, keeping documents short enough for 20000 rounds.
    const size_t kind = depth > 3 ? 2 : pick(3);
    if (kind == 2) return scalars[pick(std::size(scalars))];
    std::string out(1, kind == 0 ? '[' : '{');
    const size_t n = pick(4);
    for (size_t i = 0; i < n; ++i) {
      // The separator takes a space one time in three, varying the blanks between members.
      if (i) out += pick(3) ? "," : ", ";
      // Keys come from three one-letter names, so a map of three members often repeats a key.
      if (kind == 1) out += std::string("\"") + "kab"[pick(3)] + "\":";
      out += generate(depth + 1);
    }
    return out + (kind == 0 ? ']' : '}');
  };
  // The NUL is appended separately because a const char* literal would end at it; the set mixes
  // JSON punctuation, literal letters, digits, control bytes and non-ASCII bytes so edits reach
  // many paths of both readers.
  const std::string alphabet = std::string("{}[]:,\"\\ \t\nrtuefalsn0123456789-+.eE\x01\x7f\xc3\xa9\xff") + '\0';
  for (int round = 0; round < 20000; ++round) {
    std::string text = generate(0);
    // 0 to 3 edits; a zero draw leaves the generated document whole, so valid input is tested too.
    const size_t damage = pick(4);
    for (size_t d = 0; d < damage && !text.empty(); ++d) {
      // at may equal the size, which only insertion can use; erase and overwrite skip that
      // position.
      const size_t at = pick(text.size() + 1);
      const char byte = alphabet[pick(alphabet.size())];
      switch (pick(3)) {
        case 0: text.insert(at, 1, byte); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = byte; break;
      }
    }
    expect_as_core_reader(text);
    // After the first disagreement the loop stops instead of repeating failures for the remaining
    // rounds.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(JsonLazy, StandInsAndScalarsThatAreTheWholeDocument) {
  const Value map{tv::Map{{"a", Value(1)}}};
  // A Node over an already built Value must answer the same navigation calls as one over parsed
  // text.
  const Node stand_in(map);
  EXPECT_TRUE(stand_in.is_map());
  ASSERT_TRUE(stand_in.get("a").has_value());
  EXPECT_EQ(stand_in.get("a")->value(), Value(1));
  EXPECT_FALSE(stand_in.get("b").has_value());
  const Value list{tv::List{Value("x"), Value()}};
  size_t n = 0;
  for (const Node e : Node(list).elements()) EXPECT_EQ(e.value(), list.as_list()[n++]);
  EXPECT_EQ(n, 2u);
  // An empty list is falsy through the node as well.
  EXPECT_FALSE(Node(Value(tv::List{})).truthy());

  // A number that is the whole document reads as one followed by blanks.
  const auto doc = Document::copy_of("  42  ");
  EXPECT_EQ(tv::py::repr(doc->root().value()), "42");
  // Not the bytes after it in memory.
  const std::string padded = "7" + std::string(64, 'x');
  // The view holds only the 7; the x bytes after it in padded must not be read into the number.
  const Document in_place(std::string_view(padded.data(), 1), 64);
  EXPECT_EQ(tv::py::repr(in_place.root().value()), "7");
  // A second argument of zero is refused with std::invalid_argument.
  EXPECT_THROW(Document(std::string_view("{}"), 0), std::invalid_argument);
}

}  // namespace
