#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pytext.hpp"
#include "planscribe/common.hpp"
#include "planscribe/planscribe.hpp"

namespace tv::planscribe {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Replacement for the expression of one ${...}, or nullptr to keep the match.
const tv::Value* lookup_reference(std::string_view expr, const tv::Map& variables,
                                  const tv::Map& locals_dict) {
  if (starts_with(expr, "var.")) return variables.find(expr.substr(4));
  if (starts_with(expr, "local.")) return locals_dict.find(expr.substr(6));
  return nullptr;
}

// Left-to-right, non-overlapping ${...} (at least one character that is not
// "}" between the braces); replacements are inserted literally. Written by
// hand so that text full of unclosed "${" stays linear. False, with `out`
// untouched, when nothing was replaced.
bool interpolate(std::string_view s, const tv::Map& variables, const tv::Map& locals_dict,
                 size_t& budget, std::string& out) {
  // Replacements are gathered first so that the result is built in one
  // allocation of its final size: these texts can be tens of megabytes.
  struct Replacement {
    size_t open, close;
    const tv::Value* value;
    std::string formatted;  // text form of a value that is not text
    std::string_view text() const {
      return value->is_str() ? std::string_view(value->as_str()) : std::string_view(formatted);
    }
  };
  std::vector<Replacement> replacements;
  size_t size = s.size();
  size_t from = 0;
  while (true) {
    size_t open = s.find("${", from);
    if (open == std::string::npos) break;
    size_t close = s.find('}', open + 2);
    if (close == std::string::npos) break;  // no later match can close either
    if (close == open + 2) {                // "${}" holds no expression
      from = open + 1;
      continue;
    }
    std::string_view expr = tv::py::strip_view(s.substr(open + 2, close - open - 2));
    if (const tv::Value* v = lookup_reference(expr, variables, locals_dict)) {
      Replacement r{open, close, v, v->is_str() ? std::string() : tv::py::str(*v)};
      size_t match_len = close + 1 - open;
      size_t text_len = r.text().size();
      size_t growth = text_len > match_len ? text_len - match_len : 0;
      if (growth <= budget) {
        budget -= growth;
        size = size - match_len + text_len;
        replacements.push_back(std::move(r));
      }
    }
    from = close + 1;
  }
  if (replacements.empty()) return false;
  out.reserve(size);
  size_t copied = 0;
  for (const Replacement& r : replacements) {
    out.append(s.substr(copied, r.open - copied));
    out.append(r.text());
    copied = r.close + 1;
  }
  out.append(s.substr(copied));
  return true;
}

}  // namespace

namespace detail {

tv::Value resolve_value(const tv::Value& val, const tv::Map& variables, const tv::Map& locals_dict,
                        size_t& budget) {
  if (!val.is_str()) return val;
  const std::string& raw = val.as_str();

  std::string_view work = tv::py::strip_view(raw);
  if (unquote_once(work)) work = tv::py::strip_view(work);
  if (starts_with(work, "var.")) {
    const tv::Value* v = variables.find(work.substr(4));
    return v ? *v : val;
  }
  if (starts_with(work, "local.")) {
    const tv::Value* v = locals_dict.find(work.substr(6));
    return v ? *v : val;
  }

  // Texts are shared, not copied: an input that comes out as it went in is
  // returned itself.
  std::string interpolated;
  const bool replaced = interpolate(raw, variables, locals_dict, budget, interpolated);
  std::string_view text = replaced ? std::string_view(interpolated) : std::string_view(raw);
  const bool unquoted = unquote_once(text);
  if (unquoted) text = tv::py::strip_view(text);
  if (auto number = read_number(text)) return *std::move(number);
  if (!replaced && !unquoted) return val;
  if (replaced && text.size() == interpolated.size()) return tv::Value(std::move(interpolated));
  return tv::Value(std::string(text));
}

}  // namespace detail

tv::Value IaCParser::resolve_value(const tv::Value& val, const tv::Map& variables,
                                   const tv::Map& locals_dict) {
  size_t budget = detail::kInterpolationBudget;
  return detail::resolve_value(val, variables, locals_dict, budget);
}

}  // namespace tv::planscribe
