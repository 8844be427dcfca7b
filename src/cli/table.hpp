// Box-drawn tables sized to their longest cell (in code points).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace tv::cli {

using Row = std::vector<tv::Value>;

// Prints top rule, header line, divider, one line per row, bottom rule, each
// through print_safe; nothing at all when rows is empty. alignments: "L", "R"
// or "C" per column (absent or anything else: left). A row may be shorter
// than the headers; a longer one throws std::invalid_argument before anything
// is printed.
void draw_table(const std::vector<std::string>& headers, const std::vector<Row>& rows,
                const std::optional<std::vector<std::string>>& alignments = std::nullopt);

}  // namespace tv::cli
