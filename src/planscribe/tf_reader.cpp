/*
 * Extracts Terraform resource blocks line by line, without a full HCL parser. A line matching the
 * resource header opens a record, and a running brace count tracks when that block closes. Each
 * "key = value" line inside the block has any trailing comment cut, is unquoted, and is resolved
 * against variables and locals before it is stored. A record is emitted when its block closes; a
 * block still open at the end of the text is dropped.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pytext.hpp"
#include "core/regex.hpp"
#include "planscribe/common.hpp"
#include "planscribe/planscribe.hpp"

namespace tv::planscribe {

namespace {

// Compiled once for the module's lifetime.
const tv::re::Regex& resource_pattern() {
  // The header's "{" must be on the same line, e.g. resource "aws_instance" "web" {.
  static const tv::re::Regex re(R"re(resource\s+"([^"]+)"\s+"([^"]+)"\s*\{)re");
  return re;
}
const tv::re::Regex& assignment_pattern() {
  static const tv::re::Regex re(R"re(^\s*([a-zA-Z0-9_\-]+)\s*=\s*(.+)$)re");
  return re;
}

// Every brace counts, including braces inside quoted text.
long brace_delta(std::string_view s) {
  return static_cast<long>(std::count(s.begin(), s.end(), '{')) -
         static_cast<long>(std::count(s.begin(), s.end(), '}'));
}

// "azurerm_vm" -> "azure"; other prefixes are kept, so "google_x" gives "google"; a type with no
// "_" gives "unknown".
std::string tf_provider(const std::string& type) {
  size_t us = type.find('_');
  if (us == std::string::npos) return "unknown";
  std::string prefix = type.substr(0, us);
  return prefix == "azurerm" ? "azure" : prefix;
}

std::vector<tv::Value> read_resources(std::string_view text, const tv::Map& variables,
                                      const tv::Map& locals_dict) {
  std::vector<tv::Value> resources;
  tv::Map current_props;
  tv::Value current_type, current_name;
  std::string current_provider;
  bool in_resource = false;
  long brace_count = 0;
  // One interpolation budget is shared by every property of the file.
  size_t budget = detail::kInterpolationBudget;

  // Moves the current values into a record; type, name and provider are set again before their
  // next use.
  auto finish = [&]() {
    resources.push_back(detail::make_record(std::move(current_provider), std::move(current_type),
                                            std::move(current_name),
                                            tv::Value(std::move(current_props))));
    current_props = tv::Map();
  };

  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;

    std::string_view stripped = tv::py::strip_view(line);
    // Comment lines are skipped before counting, so their braces do not count.
    if (stripped.starts_with("#") || stripped.starts_with("//")) continue;

    if (!in_resource) {
      if (stripped.find("resource") == std::string_view::npos) continue;
      auto m = resource_pattern().search(stripped);
      if (!m) continue;
      current_type = tv::Value(m->str(1));
      current_name = tv::Value(m->str(2));
      current_provider = tf_provider(m->str(1));
      current_props = tv::Map();
      // A one-line block such as resource "a_b" "c" {} nets zero braces and is recorded at once
      // with no properties.
      brace_count = brace_delta(stripped);
      if (brace_count == 0) {
        finish();
      } else {
        in_resource = true;
      }
      continue;
    }

    // Assignments in nested blocks are stored flat under the resource; a closing line's braces are
    // counted before it could be read as an assignment.
    brace_count += brace_delta(stripped);
    // At or below zero, so a line that closes more braces than it opens also ends the record.
    if (brace_count <= 0) {
      finish();
      in_resource = false;
      continue;
    }
    if (stripped.find('=') == std::string_view::npos) continue;
    auto m = assignment_pattern().match(stripped);
    if (!m) continue;
    // The comment is cut and the value stripped and unquoted once before it is resolved.
    std::string val(tv::py::strip_view(detail::cut_comment(m->group(2))));
    detail::unquote_once(val);
    current_props.set(m->group(1),
                      detail::resolve_value(tv::Value(std::move(val)), variables, locals_dict, budget));
  }
  return resources;
}

}  // namespace

// Without variables or locals, var. and local. references stay as written.
std::vector<tv::Value> IaCParser::parse_tf_file(const std::string& filepath) {
  return parse_tf_file(filepath, tv::Map(), tv::Map());
}

std::vector<tv::Value> IaCParser::parse_tf_file(const std::string& filepath,
                                                const tv::Map& variables,
                                                const tv::Map& locals_dict) {
  std::string text;
  std::string error;
  if (!detail::read_text_file(filepath, text, error)) {
    detail::report_file_error("Error reading file", filepath, error);
    return {};
  }
  return read_resources(text, variables, locals_dict);
}

}  // namespace tv::planscribe
