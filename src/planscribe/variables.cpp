#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/pytext.hpp"
#include "core/regex.hpp"
#include "planscribe/common.hpp"
#include "planscribe/planscribe.hpp"

namespace tv::planscribe {

namespace {

const tv::re::Regex& variable_pattern() {
  static const tv::re::Regex re(R"re(variable\s+"([^"]+)"\s*\{)re");
  return re;
}
const tv::re::Regex& default_pattern() {
  static const tv::re::Regex re(R"re(default\s*=\s*(.+))re");
  return re;
}
const tv::re::Regex& locals_pattern() {
  static const tv::re::Regex re(R"re(locals\s*\{)re");
  return re;
}
const tv::re::Regex& local_line_pattern() {
  static const tv::re::Regex re(R"re(^([a-zA-Z0-9_\-]+)\s*=\s*(.+)$)re");
  return re;
}

// Blocks are found by brace counting from each header, so headers nested in
// an unclosed block make the scans overlap. Legitimate files stay near one
// pass over the text; a file that needs far more is dropped like an
// unreadable one instead of running for hours.
size_t work_limit(size_t text_size) { return 8 * text_size + (size_t{64} << 20); }

// Index of the "}" that closes a block whose "{" ends just before `start`,
// or the end of the text when the block never closes.
size_t block_end(std::string_view text, size_t start) {
  size_t depth = 1;
  size_t i = start;
  while ((i = text.find_first_of("{}", i)) != std::string_view::npos) {
    if (text[i] == '{') {
      ++depth;
    } else if (--depth == 0) {
      return i;
    }
    ++i;
  }
  return text.size();
}

tv::Value clean_value(std::string text) {
  detail::unquote_once(text);
  return detail::number_or_text(std::move(text));
}

using Assignments = std::vector<std::pair<std::string, tv::Value>>;

// Variable defaults and raw locals of one file, in the order they are stored.
// False when the file needs more work than work_limit allows.
bool collect_file(std::string_view text, Assignments& vars, Assignments& locals) {
  const size_t limit = work_limit(text.size());
  size_t work = 0;
  bool over = false;

  variable_pattern().for_each(text, [&](const tv::re::Match& m) {
    size_t start = m.end(0);
    size_t end = block_end(text, start);
    work += end - start;
    std::string_view block = text.substr(start, end - start);
    auto d = default_pattern().search(block);
    if (d) {
      std::string raw = tv::py::strip(detail::cut_comment(d->group(1)));
      vars.emplace_back(m.str(1), clean_value(std::move(raw)));
    }
    over = work > limit;
    return !over;
  });
  if (over) return false;

  locals_pattern().for_each(text, [&](const tv::re::Match& m) {
    size_t start = m.end(0);
    size_t end = block_end(text, start);
    work += 2 * (end - start);
    if (work > limit) {
      over = true;
      return false;
    }
    for (const std::string& line : tv::py::splitlines(text.substr(start, end - start))) {
      std::string stripped = tv::py::strip(detail::cut_comment(line));
      auto lm = local_line_pattern().match(stripped);
      if (!lm) continue;
      locals.emplace_back(lm->str(1), clean_value(tv::py::strip(lm->group(2))));
    }
    return true;
  });
  return !over;
}

// Locals may refer to variables and to each other: at most three passes, each
// seeing the values replaced earlier in the same pass.
void resolve_locals(const tv::Map& variables, tv::Map& locals_dict) {
  size_t budget = detail::kInterpolationBudget;
  for (int pass = 0; pass < 3; ++pass) {
    bool resolved_any = false;
    std::vector<std::string> names;
    names.reserve(locals_dict.size());
    for (const auto& [name, value] : locals_dict) names.push_back(name);
    for (const std::string& name : names) {
      const tv::Value* current = locals_dict.find(name);
      if (!current->is_str()) continue;
      const tv::Value before = *current;
      tv::Value after = detail::resolve_value(before, variables, locals_dict, budget);
      if (!after.is_str() || std::as_const(after).as_str() != before.as_str()) {
        locals_dict.set(name, std::move(after));
        resolved_any = true;
      }
    }
    if (!resolved_any) break;
  }
}

}  // namespace

std::pair<tv::Map, tv::Map> IaCParser::parse_variables_and_locals(const std::string& directory) {
  tv::Map variables;
  tv::Map locals_dict;
  const std::string path = tv::fs::normalize(directory);

  std::vector<std::string> tf_files;
  switch (tv::fs::kind(path)) {
    case tv::fs::Kind::Missing:
      return {std::move(variables), std::move(locals_dict)};
    case tv::fs::Kind::File:
      if (tv::fs::suffix(path) == ".tf") tf_files.push_back(path);
      break;
    case tv::fs::Kind::Directory:
      tf_files = tv::fs::rglob(path, "*.tf");
      break;
    case tv::fs::Kind::Other:
      break;
  }

  for (const std::string& file : tf_files) {
    std::string text;
    std::string error;
    if (!detail::read_text_file(file, text, error)) continue;
    Assignments vars;
    Assignments locals;
    if (!collect_file(text, vars, locals)) continue;
    for (auto& [name, value] : vars) variables.set(name, std::move(value));
    for (auto& [name, value] : locals) locals_dict.set(name, std::move(value));
  }

  resolve_locals(variables, locals_dict);
  return {std::move(variables), std::move(locals_dict)};
}

}  // namespace tv::planscribe
