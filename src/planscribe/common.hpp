// Helpers shared by the readers of this module only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/value.hpp"
#include "planscribe/planscribe.hpp"

namespace tv::planscribe::detail {

// Drops one pair of matching surrounding quotes ("x" or 'x'); a lone quote
// character becomes empty. Returns false when the text is not quoted.
bool unquote_once(std::string& s);
bool unquote_once(std::string_view& s);

// Number attempt of Terraform and YAML values: text holding "." is read as a
// float, other text as an integer; text that reads as neither (or an integer
// beyond 64 bits) stays text.
tv::Value number_or_text(std::string text);
// The number of that attempt, or nullopt when the text stays text.
std::optional<tv::Value> read_number(std::string_view text);


// Cuts a Terraform value before its first "#" and before its first "//".
std::string_view cut_comment(std::string_view s);

// Record with the keys provider, type, name, properties in this order.
tv::Value make_record(std::string provider, tv::Value type, tv::Value name, tv::Value properties);

// Reads a whole file as strict UTF-8 with universal newlines; on failure sets
// `error` to the description printed in the error lines.
bool read_text_file(const std::string& path, std::string& out, std::string& error);

// The one line printed for a file that gives no records: "<what> <path>: <error>",
// with the path's and the error's control characters escaped.
void report_file_error(std::string_view what, std::string_view path, std::string_view error);

// Decodes JSON text and hands the document to `reader`. False, with `error` set, when
// the text is not JSON or the reader cannot handle the document's shape.
template <typename Reader>
bool decode_json_with(const std::string& text, Reader reader, std::vector<tv::Value>& out,
                      std::string& error) {
  tv::json::Result doc = tv::json::parse(text);
  if (!doc.ok) {
    error = doc.error;
    return false;
  }
  try {
    out = reader(doc.value);
    return true;
  } catch (const ParseError& e) {
    error = e.what();
    return false;
  }
}

// Kind name of a value, for error descriptions ("list", "str", ...).
const char* kind_name(const tv::Value& v);

}  // namespace tv::planscribe::detail

namespace tv::planscribe::detail {

// Growth that interpolation may add to texts within one reader call; once it
// is spent, further ${...} stay as written (self-referencing locals would
// otherwise double in size on every pass).
// The fuzz build lowers it: inputs that spend it then take milliseconds, not seconds.
#ifndef TV_INTERPOLATION_BUDGET_MB
#define TV_INTERPOLATION_BUDGET_MB 64
#endif
inline constexpr size_t kInterpolationBudget = size_t{TV_INTERPOLATION_BUDGET_MB} << 20;

// resolve_value drawing interpolation growth from `budget`.
tv::Value resolve_value(const tv::Value& val, const tv::Map& variables, const tv::Map& locals_dict,
                        size_t& budget);

}  // namespace tv::planscribe::detail
