/*
 * Checks draw_table by capturing everything it writes through tv::console and comparing the exact
 * box-drawing text. The cases cover column widths, alignment codes, centring, short, empty and
 * missing rows, cells that are not text, escaped control characters, and a row that is too long
 * being rejected before anything is printed. The helpers draw and row only wrap setup, so each
 * case reads as headers, rows, alignments and the expected text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/table.hpp"
#include "core/console.hpp"

namespace tv::cli {
namespace {

using Align = std::optional<std::vector<std::string>>;

// Returns only what this one draw_table call wrote, because the Capture is scoped to it.
std::string draw(const std::vector<std::string>& headers, const std::vector<Row>& rows, const Align& align) {
  tv::console::Capture cap;
  draw_table(headers, rows, align);
  return cap.text();
}

// Each C string becomes one text cell, in the order given.
Row row(std::initializer_list<const char*> cells) {
  Row r;
  for (const char* c : cells) r.emplace_back(c);
  return r;
}

struct Case {
  const char* what;
  std::vector<std::string> headers;
  std::vector<Row> rows;
  Align align;
  std::string expected;
};

TEST(DrawTable, LaysOutRulesAndRows) {
  const Case cases[] = {
      {"example with a short row",
       {"Name", "Cost"},
       {row({"db", "$5"}), row({"web-server", "$1.25"}), row({"x"})},
       std::vector<std::string>{"L", "R"},
       "┌────────────┬───────┐\n"
       "│ Name       │ Cost  │\n"
       "├────────────┼───────┤\n"
       "│ db         │    $5 │\n"
       "│ web-server │ $1.25 │\n"
       "│ x          │\n"
       "└────────────┴───────┘\n"},
      {"no rows prints nothing", {"A", "B"}, {}, std::nullopt, ""},
      {"absent alignments: left",
       {"H", "Long header"},
       {row({"abc", "z"})},
       std::nullopt,
       "┌─────┬─────────────┐\n│ H   │ Long header │\n├─────┼─────────────┤\n│ abc │ z           │\n"
       "└─────┴─────────────┘\n"},
      {"empty, short and lower-case alignments: left",
       {"A", "B", "C"},
       {row({"x", "y", "z"}), row({"xxx", "yyy", "zzz"})},
       std::vector<std::string>{"r"},
       "┌─────┬─────┬─────┐\n│ A   │ B   │ C   │\n├─────┼─────┼─────┤\n│ x   │ y   │ z   │\n"
       "│ xxx │ yyy │ zzz │\n└─────┴─────┴─────┘\n"},
      {"code points, not bytes",
       {"N"},
       {row({"éèê"}), row({"a"})},
       std::vector<std::string>{"R"},
       "┌─────┐\n│ N   │\n├─────┤\n│ éèê │\n│   a │\n└─────┘\n"},
      {"centring: odd padding goes left for even lengths, right for odd",
       {"12345", "123456"},
       {row({"ab", "abc"}), row({"a", "ab"})},
       std::vector<std::string>{"C", "C", "L"},
       "┌───────┬────────┐\n│ 12345 │ 123456 │\n├───────┼────────┤\n│   ab  │  abc   │\n│   a   │   ab   │\n"
       "└───────┴────────┘\n"},
      {"empty row", {"A"}, {Row{}}, std::nullopt, "┌───┐\n│ A │\n├───┤\n││\n└───┘\n"},
      {"no headers", {}, {Row{}, Row{}}, std::nullopt, "┌┐\n││\n├┤\n││\n││\n└┘\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(draw(c.headers, c.rows, c.align), c.expected) << c.what;
}

// Non-text values print as 5, 2.5, True and None. Column width uses that text, so "True" widens
// the first column past "Int".
TEST(DrawTable, ShowsNonTextCellsInTextForm) {
  std::vector<Row> rows = {{tv::Value(5), tv::Value(2.5)}, {tv::Value(true), tv::Value(nullptr)}};
  EXPECT_EQ(draw({"Int", "Float"}, rows, std::vector<std::string>{"R", "L"}),
            "┌──────┬───────┐\n│ Int  │ Float │\n├──────┼───────┤\n│    5 │ 2.5   │\n│ True │ None  │\n"
            "└──────┴───────┘\n");
}

// Names and prices from files and price services may hold terminal controls:
// they are shown escaped, and the columns are as wide as what is shown.
TEST(DrawTable, ShowsControlCharactersEscapedAndAligned) {
  // The first name escapes to 20 characters, giving a 22-wide rule. A list cell shows as
  // ['q\x1b'], with the ESC inside it escaped as well.
  std::vector<Row> rows = {row({"Web\x1b]0;pwned\x07X", "t3.micro\x1b[2J"}), row({"a\nb\xe2\x80\xae", "$1"}),
                           {tv::Value(tv::List{tv::Value("q\x1b")}), tv::Value("ok")}};
  EXPECT_EQ(draw({"Name", "Key"}, rows, std::vector<std::string>{"L", "R"}),
            "┌──────────────────────┬─────────────────┐\n"
            "│ Name                 │ Key             │\n"
            "├──────────────────────┼─────────────────┤\n"
            "│ Web\\x1b]0;pwned\\x07X │ t3.micro\\x1b[2J │\n"
            "│ a\\nb\\u202e           │              $1 │\n"
            "│ ['q\\x1b']            │              ok │\n"
            "└──────────────────────┴─────────────────┘\n");
}

// The second row has more cells than there are headers. The call throws before anything, even the
// valid first row, is printed.
TEST(DrawTable, RefusesLongRowBeforePrinting) {
  tv::console::Capture cap;
  EXPECT_THROW(draw_table({"A"}, {row({"ok"}), row({"x", "y"})}), std::invalid_argument);
  EXPECT_EQ(cap.text(), "");
}

}  // namespace
}  // namespace tv::cli
