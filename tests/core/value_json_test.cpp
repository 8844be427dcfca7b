// Expected values were produced by CPython 3.11 on this machine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "core/console.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "core/value.hpp"

using tv::List;
using tv::Map;
using tv::Value;

// Setting an existing key ("b" again) replaces its value but keeps its first position, so
// iteration gives b=3 before a=2. Erasing "b" then moves "a" to index 0.
TEST(ValueMap, KeepsInsertionOrderAndReplacesInPlace) {
  Map m;
  m.set("b", 1);
  m.set("a", 2);
  m.set("b", 3);
  std::string order;
  for (const auto& [k, v] : m) order += k + "=" + tv::py::str(v) + ";";
  EXPECT_EQ(order, "b=3;a=2;");
  EXPECT_TRUE(m.erase("b"));
  EXPECT_EQ(m.at_index(0).first, "a");
}

// 100000 keys make the map grow many times. Every 997th key is looked up, then an overwrite and an
// erase check that lookup still agrees with index order.
TEST(ValueMap, LargeMapLookupsStayCorrectAcrossGrowthAndErase) {
  Map m;
  const int n = 100000;
  for (int i = 0; i < n; ++i) m.set(std::string("k").append(std::to_string(i)), i);
  for (int i = 0; i < n; i += 997) {
    const Value* v = m.find(std::string("k").append(std::to_string(i)));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->as_int(), i);
  }
  // Overwriting "k5" must not add an entry: the size stays n, and index 5 (the sixth key inserted,
  // k5) now holds "x".
  m.set("k5", Value("x"));
  EXPECT_EQ(m.size(), static_cast<size_t>(n));
  EXPECT_EQ(m.at_index(5).second.as_str(), "x");
  m.erase("k0");
  EXPECT_EQ(m.find("k0"), nullptr);
  // After "k0" is erased, the last key inserted must still be found, so erase must not disturb
  // lookups of later keys.
  EXPECT_EQ(m.find("k99999")->as_int(), 99999);
}

// Equality follows Python: 1 == 1.0 and True == 1, but a number never equals its text and NaN
// never equals itself. Maps compare by content whatever their insertion order or int/float
// spelling.
TEST(ValueEq, PythonNumericEquality) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
  Map a{{"x", 1}, {"y", 2}}, b{{"y", 2}, {"x", 1.0}};
  EXPECT_EQ(Value(a), Value(b));
}

// v is assigned from an element that v itself owns. The test passes only if that child survives
// while v's old contents are dropped, leaving v as the inner list [7].
TEST(ValueCopy, SelfAssignmentFromChild) {
  Value v(List{Value(List{Value(7)})});
  v = v.as_list()[0];
  ASSERT_TRUE(v.is_list());
  EXPECT_EQ(v.as_list()[0].as_int(), 7);
}

// Copies share lists, maps and long texts; a write through either holder
// never shows in the other, at any depth.
TEST(ValueCopy, CopiesShareUntilWrittenAndWritesStayPrivate) {
  // 200 characters keeps the text long enough to fall under the sharing rule for long texts.
  const std::string long_text(200, 'x');
  // Each case gives a builder, a probe that returns the address of the storage a copy would share,
  // and a write that changes the value in place.
  const struct {
    const char* kind;
    Value (*make)(const std::string&);
    const void* (*storage)(const Value&);
    void (*write)(Value&);
  } cases[] = {
      {"list", [](const std::string& t) { return Value(List{Value(t), Value(1)}); },
       [](const Value& v) -> const void* { return &v.as_list(); },
       [](Value& v) { v.as_list().push_back(Value(2)); }},
      {"map", [](const std::string& t) { return Value(Map{{"a", Value(t)}}); },
       [](const Value& v) -> const void* { return &v.as_map(); },
       [](Value& v) { v.as_map().set("a", Value("changed")); }},
      {"map through get", [](const std::string& t) { return Value(Map{{"a", Value(t)}}); },
       [](const Value& v) -> const void* { return &v.as_map(); },
       [](Value& v) { *v.get("a") = Value(3); }},
      {"long text", [](const std::string& t) { return Value(t); },
       [](const Value& v) -> const void* { return v.as_str().data(); },
       [](Value& v) { v.as_str() += "y"; }},
      {"nested list", [](const std::string& t) { return Value(Map{{"l", Value(List{Value(t)})}}); },
       [](const Value& v) -> const void* { return &v.get("l")->as_list(); },
       [](Value& v) { v.get("l")->as_list()[0].as_str().push_back('y'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // pristine is built separately, so it never shares storage with original and stays an
    // untouched reference.
    const Value pristine = c.make(long_text);
    Value original = c.make(long_text);
    Value copy = original;
    EXPECT_EQ(c.storage(copy), c.storage(std::as_const(original)));  // shared, not copied

    c.write(copy);
    EXPECT_EQ(original, pristine);
    EXPECT_NE(copy, pristine);

    // This round checks the other direction: again shares original, then original is written.
    // After the same write, original and copy must hold equal contents.
    Value again = original;
    c.write(original);
    EXPECT_EQ(again, pristine);
    EXPECT_EQ(original, copy);
  }
}

// Duplicate keys keep the last value at the first key's position. -0 reads as the integer 0, 1e2
// reads as a float, and a surrogate pair decodes to one code point.
TEST(Json, DocumentsAsPythonReadsThem) {
  const struct { const char* in; const char* repr; } cases[] = {
      {R"({"a":1,"b":2,"a":3})", "{'a': 3, 'b': 2}"},
      {"[1, 1.0, 1e2, -0]", "[1, 1.0, 100.0, 0]"},
      {R"("\u00e9\ud83d\udcb2")", "'\u00e9\U0001f4b2'"},
      {R"({"x": {"y": [true, false, null]}})", "{'x': {'y': [True, False, None]}}"},
  };
  for (const auto& c : cases) {
    auto r = tv::json::parse(c.in);
    ASSERT_TRUE(r.ok) << c.in << ": " << r.error;
    EXPECT_EQ(tv::py::repr(r.value), c.repr);
  }
}

// Inputs: empty text, an unclosed object, a leading BOM, a bad byte inside a string, a trailing
// comma, single quotes, 100000 open brackets, and 2000 balanced brackets nested past the depth
// limit.
TEST(Json, ErrorsNeverCrash) {
  const std::string bad[] = {"", "{", "\xEF\xBB\xBF{}", "{\"a\": \"\xff\"}", "[1,]", "{'a': 1}",
                             std::string(100000, '['), std::string(2000, '[') + std::string(2000, ']')};
  for (const auto& b : bad) {
    auto r = tv::json::parse(b);
    EXPECT_FALSE(r.ok) << b.substr(0, 20);
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_NE(tv::json::parse("\xEF\xBB\xBF{}").error.find("BOM"), std::string::npos);
  // Invalid UTF-8 outside strings too (a bare byte between tokens).
  EXPECT_EQ(tv::json::parse("{\"a\": 1 \xff}").error, "invalid UTF-8 in document");
  EXPECT_EQ(tv::json::parse("[\"\xed\xa0\x80\"]").error, "invalid UTF-8 in document");
  // Just under the depth limit still parses.
  EXPECT_TRUE(tv::json::parse(std::string(1000, '[') + std::string(1000, ']')).ok);
}

TEST(Json, DumpsLikePython) {
  Map m;
  m.set("a", List{Value(1), Value(2.5), Value(), Value(true)});
  m.set("\u00e9", "\U0001f4b2\n\x01");
  EXPECT_EQ(tv::json::dumps(Value(m)),
            R"({"a": [1, 2.5, null, true], "\u00e9": "\ud83d\udcb2\n\u0001"})");
}

// Each ill-formed piece becomes replacement characters: the surrogate bytes give three, the cut
// four-byte sequence one, C0 AF two and the cut three-byte sequence one.
TEST(Utf8, DecodeWithReplacementAndValidity) {
  const std::string raw = "\xed\xa0\x80" "a\xf0\x9f\x92" "b\xc0\xaf\xe2\x82";
  EXPECT_EQ(tv::utf8::decode_replace(raw),
            "\ufffd\ufffd\ufffd" "a\ufffd" "b\ufffd\ufffd\ufffd");
  EXPECT_FALSE(tv::utf8::valid(raw));
  EXPECT_TRUE(tv::utf8::valid("\u00e9\U0001f4b2"));
  // ASCII is skipped a word at a time: a bad byte or a cut sequence at every
  // offset of a long ASCII run is still seen.
  for (size_t at = 0; at <= 20; ++at) {
    // With at from 0 to 20 and 20 'a' in total around it, the piece lands at every offset inside
    // and across word boundaries.
    const auto ascii_around = [&](const char* piece) {
      std::string t(at, 'a');
      t += piece;
      return t.append(20 - at, 'a');
    };
    EXPECT_TRUE(tv::utf8::valid(ascii_around("\u00e9"))) << at;
    EXPECT_FALSE(tv::utf8::valid(ascii_around("\xff"))) << at;
    EXPECT_FALSE(tv::utf8::valid(ascii_around("\xe2\x82"))) << at;
  }
  // \r\n, a lone \r and \n each become one \n, so the trailing \n\r gives two.
  EXPECT_EQ(tv::utf8::universal_newlines("a\r\nb\rc\n\r"), "a\nb\nc\n\n");
}

// While cap is alive it collects what out and out_line write, and out_line adds the newline.
TEST(Console, CaptureCollectsLinesInOrder) {
  tv::console::Capture cap;
  tv::console::out("a");
  tv::console::out_line("b");
  EXPECT_EQ(cap.text(), "ab\n");
}
