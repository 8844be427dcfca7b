#include <gtest/gtest.h>

#include <string>

#include "core/console.hpp"

namespace tv::console {
namespace {

struct Case {
  std::string in;
  std::string shown;
};

// The escapes are the ones Python's repr() writes for the same characters.
TEST(Visible, EscapesControlAndBidiCharacters) {
  const Case cases[] = {
      {"Web\x1b]0;pwned\x07X", "Web\\x1b]0;pwned\\x07X"},
      {"t3.micro\x1b[2J", "t3.micro\\x1b[2J"},
      {"a\nb\r\nc", "a\\nb\\r\\nc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x80 \xc2\x85 \xc2\x9b[2J \xc2\x9f", "\\x80 \\x85 \\x9b[2J \\x9f"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"x\xe2\x81\xa6y\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "x\\u2066y\\u2067\\u2068\\u2069"},
      // A truncated sequence at the end is not one of them.
      {"\xe2\x80", "\xe2\x80"},
      {"\xc2", "\xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(visible(c.in), c.shown) << c.shown;
}

TEST(Visible, LeavesEverythingElseAsItIs) {
  const std::string same[] = {
      "",
      "plain ascii ~!@#$%^&*()_+ with\ttab",
      "back\\slash \\x1b stays",
      "é ü ß 💲 ┌─┐ — \xc2\xa0 \xc2\xa0",            // printable non-ASCII, NBSP
      "\xe2\x80\x8f \xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa",  // RLM, U+2029, U+202F, U+2065, U+206A
      "\xef\xbb\xbf",                                // BOM
      "bad \xff\xfe bytes \x9b alone \xe2\x80",      // not UTF-8: kept
  };
  for (const std::string& s : same) EXPECT_EQ(visible(s), s) << s;
}

}  // namespace
}  // namespace tv::console
