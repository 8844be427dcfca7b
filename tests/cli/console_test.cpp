/*
 * Tests for the console printing layer. print_safe joins values with a separator and an end, then
 * writes the line through an OutputStream; when the stream refuses characters it falls back from
 * the text as is, to substitutes, and then to "?". LimitedStream acts as a console with a narrower
 * encoding, BrokenStream fails every write, and console::Capture collects what print sends to
 * standard output. The banner, the usage guide and the style constants are checked against their
 * exact lengths and sequences.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "cli/console_out.hpp"
#include "core/console.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace tv::cli {
namespace {

// A console that can represent code points up to `limit` only (0x7F: ASCII,
// 0xFF: Latin-1). Refusing writes nothing, as a real encoder does.
class LimitedStream : public OutputStream {
 public:
  explicit LimitedStream(char32_t limit) : limit_(limit) {}
  // Every code point is checked before anything is appended, so a refused text leaves written and
  // writes untouched and the test sees only the stage that succeeded.
  void write(std::string_view text) override {
    for (char32_t c : utf8::to_u32(text))
      if (c > limit_) throw EncodingError("cannot encode");
    written += text;
    ++writes;
  }
  std::string written;
  int writes = 0;

 private:
  char32_t limit_;
};

class BrokenStream : public OutputStream {
 public:
  void write(std::string_view) override { throw std::runtime_error("broken pipe"); }
};

TEST(PrintSafe, FallsBackStageByStage) {
  struct Case {
    char32_t limit;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      // UTF-8 console: written as is.
      {0x10FFFF, "┌─┐ 💰 café │", "┌─┐ 💰 café │\n"},
      // Latin-1 console: box characters and pictographs substituted, é kept.
      {0xFF, "┌─┬─┐ │x│ 💲💰💡✨🚨👉 café", "+-+-+ |x| $$i*!> café\n"},
      // ASCII console: substitutes first, then "?" per remaining character.
      {0x7F, "│ café │", "| caf? |\n"},
      {0x7F, "  • AWS:   3", "  ? AWS:   3\n"},
      {0x7F, "💰 Total", "$ Total\n"},
      {0x7F, "📌 日本", "? ??\n"},
  };
  for (const auto& c : cases) {
    LimitedStream s(c.limit);
    print_safe({tv::Value(c.text)}, " ", "\n", &s);
    EXPECT_EQ(s.written, c.expected) << c.text;
    // writes counts only accepted writes, so a value of 1 means a single accepted write carried
    // the whole line after any refused stages.
    EXPECT_EQ(s.writes, 1) << "one write per call";
  }
}

// Bytes that are not UTF-8 (an argument or a file name) cannot be written in
// the first two stages; the ASCII stage shows one "?" per such byte.
TEST(PrintSafe, UndecodableBytesOnStandardOutput) {
  const std::pair<std::string, std::string> cases[] = {
      {"dir \xff", "dir ?\n"},
      {"\xe2\x94\x82 caf\xc3\xa9 \xe2\x82x \xf0\x9f\x92\xb0", "| caf? ??x $\n"},
      {"\xed\xa0\x80|\xc0\xaf|\xf8", "???|??|?\n"},
      {"\xe2\x94\x82 caf\xc3\xa9 \xf0\x9f\x92\xb0", "\xe2\x94\x82 caf\xc3\xa9 \xf0\x9f\x92\xb0\n"},
  };
  for (const auto& [text, expected] : cases) {
    // Capture collects what print sends to standard output for the lifetime of cap, so each case
    // starts with a fresh capture.
    tv::console::Capture cap;
    print(text);
    EXPECT_EQ(cap.text(), expected) << text;
  }
}

TEST(PrintSafe, JoinsValuesWithSepAndEnd) {
  LimitedStream s(0x10FFFF);
  print_safe({}, " ", "\n", &s);
  print_safe({tv::Value("a"), tv::Value("b")}, " ", "\n", &s);
  // Non-text values are rendered the way Python prints them, so the output shows True and None
  // rather than true or null.
  print_safe({tv::Value(5), tv::Value(2.5), tv::Value(true), tv::Value(nullptr)}, " ", "\n", &s);
  print_safe({tv::Value("x"), tv::Value("y")}, "-", "!", &s);
  EXPECT_EQ(s.written, "\na b\n5 2.5 True None\nx-y!");

  // The separator is subject to the substitutes too.
  LimitedStream ascii(0x7F);
  print_safe({tv::Value("a"), tv::Value("b")}, "│", "\n", &ascii);
  EXPECT_EQ(ascii.written, "a|b\n");
}

TEST(PrintSafe, OtherWriteFailuresPropagate) {
  BrokenStream s;
  EXPECT_THROW(print_safe({tv::Value("x")}, " ", "\n", &s), std::runtime_error);
}

TEST(PrintSafe, DefaultsToStandardOutputAtCallTime) {
  tv::console::Capture cap;
  print("one");
  print();
  print_safe({tv::Value("a"), tv::Value("b")});
  EXPECT_EQ(cap.text(), "one\n\na b\n");
}

TEST(Banner, HasExactShape) {
  // The banner is 258 code points: an empty first line, rows of 64, 62, 64 and 64, and four
  // newlines (0+64+62+64+64+4).
  EXPECT_EQ(py::len(kBanner), 258u);
  auto lines = py::split(kBanner, "\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(py::len(lines[1]), 64u);
  EXPECT_EQ(py::len(lines[2]), 62u);
  EXPECT_EQ(py::len(lines[3]), 64u);
  EXPECT_EQ(py::len(lines[4]), 64u);
  // This row is 62 code points: 1 border, 18 spaces, 29 for the title with its two symbols, 13
  // spaces and 1 border.
  EXPECT_EQ(lines[2], "│" + std::string(18, ' ') + "💲  T A L M O X - V I G I L  💲" + std::string(13, ' ') + "│");
  EXPECT_EQ(lines[3], "│" + std::string(7, ' ') + "Developer-First Local Cloud Cost Tracing & Linting" +
                          std::string(5, ' ') + "│");

  tv::console::Capture cap;
  print_banner();
  // print_banner wraps the banner in bright blue and bold, then resets the style before the
  // newline.
  EXPECT_EQ(cap.text(), "\x1b[94m\x1b[1m" + std::string(kBanner) + "\x1b[0m\n");
}

TEST(Banner, PlainFormOnBoxlessConsole) {
  LimitedStream s(0xFF);
  print_safe({tv::Value(std::string(kBanner))}, " ", "\n", &s);
  const std::string plain = s.written;
  EXPECT_EQ(plain, "\n+" + std::string(62, '-') + "+\n|" + std::string(18, ' ') + "$  T A L M O X - V I G I L  $" +
                       std::string(13, ' ') + "|\n|       Developer-First Local Cloud Cost Tracing & Linting     |\n+" +
                       std::string(62, '-') + "+\n");
}

TEST(UsageGuide, HoldsItsLiteralTextAndStyleSwitches) {
  // 2,071 characters of text between 41 style sequences.
  const std::string guide = usage_guide();
  std::string plain;
  size_t styles = 0;
  // Each escape sequence runs from ESC up to and including the next m and counts as one style;
  // every other byte goes to plain, whose length py::len measures in characters.
  for (size_t i = 0; i < guide.size();) {
    if (guide[i] == '\x1b') {
      i = guide.find('m', i) + 1;
      ++styles;
    } else {
      plain += guide[i++];
    }
  }
  EXPECT_EQ(styles, 41u);
  EXPECT_EQ(py::len(plain), 2071u);
  EXPECT_EQ(guide.front(), '\n');
  EXPECT_EQ(guide.back(), '\n');
}

TEST(StyleConstants, AreTheAnsiSequences) {
  EXPECT_EQ(GREEN, "\x1b[92m");
  EXPECT_EQ(YELLOW, "\x1b[93m");
  EXPECT_EQ(RED, "\x1b[91m");
  EXPECT_EQ(BLUE, "\x1b[94m");
  EXPECT_EQ(CYAN, "\x1b[96m");
  EXPECT_EQ(BOLD, "\x1b[1m");
  EXPECT_EQ(UNDERLINE, "\x1b[4m");
  EXPECT_EQ(RESET, "\x1b[0m");
}

}  // namespace
}  // namespace tv::cli
