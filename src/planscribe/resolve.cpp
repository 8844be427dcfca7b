#include <string>
#include <string_view>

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
// hand so that text full of unclosed "${" stays linear.
std::string interpolate(const std::string& s, const tv::Map& variables, const tv::Map& locals_dict,
                        size_t& budget) {
  std::string out;
  size_t copied = 0;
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
    std::string expr = tv::py::strip(std::string_view(s).substr(open + 2, close - open - 2));
    if (const tv::Value* v = lookup_reference(expr, variables, locals_dict)) {
      std::string text = v->is_str() ? v->as_str() : tv::py::str(*v);
      size_t match_len = close + 1 - open;
      size_t growth = text.size() > match_len ? text.size() - match_len : 0;
      if (growth <= budget) {
        budget -= growth;
        out.append(s, copied, open - copied);
        out += text;
        copied = close + 1;
      }
    }
    from = close + 1;
  }
  if (copied == 0) return s;
  out.append(s, copied, std::string::npos);
  return out;
}

}  // namespace

namespace detail {

tv::Value resolve_value(const tv::Value& val, const tv::Map& variables, const tv::Map& locals_dict,
                        size_t& budget) {
  if (!val.is_str()) return val;
  const std::string& raw = val.as_str();

  std::string work = tv::py::strip(raw);
  if (unquote_once(work)) work = tv::py::strip(work);
  if (starts_with(work, "var.")) {
    const tv::Value* v = variables.find(std::string_view(work).substr(4));
    return v ? *v : val;
  }
  if (starts_with(work, "local.")) {
    const tv::Value* v = locals_dict.find(std::string_view(work).substr(6));
    return v ? *v : val;
  }

  std::string text = interpolate(raw, variables, locals_dict, budget);
  if (unquote_once(text)) text = tv::py::strip(text);
  return number_or_text(std::move(text));
}

}  // namespace detail

tv::Value IaCParser::resolve_value(const tv::Value& val, const tv::Map& variables,
                                   const tv::Map& locals_dict) {
  size_t budget = detail::kInterpolationBudget;
  return detail::resolve_value(val, variables, locals_dict, budget);
}

}  // namespace tv::planscribe
