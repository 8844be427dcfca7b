/*
 * Prints rows of values as a box-drawn table in two passes. The first pass turns every cell into
 * escaped text and widens each column to its longest header or cell, measured in code points. The
 * second prints the rules, the left-justified header line and each row justified per column. Rules
 * and lines are built from the same widths, so the borders of full rows line up.
 */
#include "cli/table.hpp"

#include <stdexcept>

#include "cli/console_out.hpp"
#include "core/console.hpp"
#include "core/pytext.hpp"

namespace tv::cli {

namespace {

// Cells hold names and values from outside: shown with control characters escaped,
// and sized by what is shown.
std::string cell_text(const tv::Value& v) { return console::visible(v.is_str() ? v.as_str() : py::str(v)); }

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Each column spans its width plus two, for the single space of padding on each side of a cell,
// and mid joins the columns. Example: widths {3, 5} give "┌", 5 dashes, "┬", 7 dashes, "┐".
std::string rule(const std::vector<size_t>& widths, std::string_view left, std::string_view mid,
                 std::string_view right) {
  std::string line(left);
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i) line.append(mid);
    line += repeat("─", widths[i] + 2);
  }
  line.append(right);
  return line;
}

std::string justify(const std::string& text, size_t width, std::string_view alignment) {
  if (alignment == "R") return py::rjust(text, width);
  if (alignment == "C") return py::center(text, width);
  return py::ljust(text, width);
}

}  // namespace

void draw_table(const std::vector<std::string>& headers, const std::vector<Row>& rows,
                const std::optional<std::vector<std::string>>& alignments) {
  if (rows.empty()) return;
  std::vector<size_t> widths;
  for (const auto& h : headers) widths.push_back(py::len(h));
  std::vector<std::vector<std::string>> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) {
    // Without this check widths[i] would be indexed past the last column; because it runs while
    // measuring, the throw comes before the first line is printed.
    if (row.size() > headers.size())
      throw std::invalid_argument("table row has " + std::to_string(row.size()) + " cells for " +
                                  std::to_string(headers.size()) + " columns");
    std::vector<std::string> cells;
    for (size_t i = 0; i < row.size(); ++i) {
      cells.push_back(cell_text(row[i]));
      // Example: header "Provider" (8 code points) with cells "AWS" and "Azure" keeps the column
      // at 8.
      widths[i] = std::max(widths[i], py::len(cells.back()));
    }
    texts.push_back(std::move(cells));
  }
  // Missing or short alignments fall back to left for the columns they do not cover.
  auto align = [&](size_t i) -> std::string_view {
    if (alignments && i < alignments->size()) return (*alignments)[i];
    return "L";
  };

  print(rule(widths, "┌", "┬", "┐"));
  std::string header_line = "│";
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i) header_line += "│";
    header_line.append(" ").append(py::ljust(headers[i], widths[i])).append(" ");
  }
  print(header_line + "│");
  print(rule(widths, "├", "┼", "┤"));
  for (const auto& cells : texts) {
    std::string line = "│";
    // A short row stops after its own cells, so its closing border sits before the unfilled
    // columns and the line ends short of the rules.
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) line += "│";
      line.append(" ").append(justify(cells[i], widths[i], align(i))).append(" ");
    }
    print(line + "│");
  }
  print(rule(widths, "└", "┴", "┘"));
}

}  // namespace tv::cli
