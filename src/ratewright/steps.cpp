// Shared reading, conversion and formatting steps of the pricing rules.
#include <cmath>

#include "core/pytext.hpp"
#include "ratewright/rules.hpp"

namespace tv::ratewright::detail {

namespace {
// One shared empty map, so `tags_map` can return a reference that stays valid after the call.
const Map& no_tags() {
  static const Map m;
  return m;
}
}  // namespace

// Text keys go to the estimator as they are; any other kind is looked up by its text form, so an
// integer 2 looks up "2".
Map Ctx::row(const Value& key) const {
  if (key.is_str()) return est.rate(provider, res_type, key.as_str(), region);
  return est.rate(provider, res_type, py::str(key), region);
}

// The "base" retry happens only when the first row is empty; a row that exists but holds null
// fields is kept.
Map Ctx::row_with_base_retry(const Value& key) const {
  Map r = row(key);
  if (r.empty()) r = est.rate(provider, res_type, "base", region);
  return r;
}

// Lists, maps and null give no value; text that does not parse also gives none, not zero.
std::optional<double> to_float(const Value& v) {
  double d;
  switch (v.kind()) {
    case Value::Kind::Float: d = v.as_float(); break;
    case Value::Kind::Int: d = static_cast<double>(v.as_int()); break;
    case Value::Kind::Bool: d = v.as_bool() ? 1.0 : 0.0; break;
    case Value::Kind::Str: {
      auto parsed = py::parse_float(v.as_str());
      if (!parsed) return std::nullopt;
      d = *parsed;
      break;
    }
    default: return std::nullopt;
  }
  // inf and nan would poison every sum they reach (a NaN total passes any limit).
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Floats truncate toward zero: -2.7 gives -2, while 1e19 is outside 64 bits and gives no value.
std::optional<int64_t> to_int(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return v.as_int();
    case Value::Kind::Bool: return v.as_bool() ? 1 : 0;
    case Value::Kind::Float: {
      const double t = std::trunc(v.as_float());
      // [-2**63, 2**63): anything else is nan, inf or wider than 64 bits.
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
      return static_cast<int64_t>(t);
    }
    case Value::Kind::Str: return py::parse_int(v.as_str());
    default: return std::nullopt;
  }
}

// A missing `tags`, a non-map one and an empty map all give the shared empty map. Otherwise the
// reference points into `props`, which must outlive it.
const Map& tags_map(const Map& props) {
  const Value* t = props.find("tags");
  if (t != nullptr && t->is_map() && !t->as_map().empty()) return t->as_map();
  return no_tags();
}

// Names are tried in the order given, and present but falsy values (0, "", empty list) are
// skipped. With `sku_list_absent`, a list under "sku" is passed over and the search goes on to the
// next name.
Value key_choice(const Map& props, std::initializer_list<std::string_view> names,
                 const Value& fallback, bool sku_list_absent) {
  for (std::string_view name : names) {
    const Value* v = props.find(name);
    if (v == nullptr || !py::truthy(*v)) continue;
    if (sku_list_absent && name == "sku" && v->is_list()) continue;
    return *v;
  }
  return fallback;
}

// Unlike `key_choice`, a present falsy value such as 0 or "" is returned as it is.
Value prop_or_default(const Map& props, std::string_view name, const Value& fallback,
                      bool list_absent) {
  const Value* v = props.find(name);
  if (v == nullptr || (list_absent && v->is_list())) return fallback;
  return *v;
}

double rate_or_default(const Map& row, std::string_view field, double fallback) {
  if (row.empty()) return fallback;
  const Value* v = row.find(field);
  // A NULL (or non-numeric) stored rate counts as no rate.
  if (v == nullptr || !v->is_number()) return fallback;
  return v->as_number();
}

double field_or_zero(const Map& row, std::string_view field) {
  return rate_or_default(row, field, 0.0);
}

// A zero or empty props value falls through to the tag, and zero in both gives `fallback`, not
// 0.0. A truthy but unreadable props value gives `fallback` without consulting the tags.
double usage_value(const Map& props, const Map& tags, std::string_view tag, double fallback) {
  const Value* v = props.find(tag);
  if (v == nullptr || !py::truthy(*v)) v = tags.find(tag);
  if (v == nullptr || !py::truthy(*v)) return fallback;
  return to_float(*v).value_or(fallback);
}

// Here a props value of 0 gives 0.0 rather than `fallback`.
double props_only_usage(const Map& props, std::string_view tag, double fallback) {
  const Value* v = props.find(tag);
  if (v == nullptr) return fallback;
  return to_float(*v).value_or(fallback);
}

namespace {

// Called only after `append_formatted` has checked for a number or boolean; true formats as 1.0.
double as_double(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  return v.as_number();
}

// Without a format, or for a non-numeric value, the value is written as text even when a format is
// given: "{x:.2f}" with x = "n/a" writes "n/a".
void append_formatted(std::string& out, const Value& v, std::string_view fmt) {
  if (fmt.empty() || !(v.is_number() || v.is_bool())) {
    if (v.is_str())
      out += v.as_str();
    else
      out += py::str(v);
    return;
  }
  if (fmt == ",.0f") {
    out += py::format_fixed_grouped(as_double(v), 0);
    return;
  }
  // ".Nf"
  const int precision = fmt.size() == 3 ? fmt[1] - '0' : 0;
  out += py::format_fixed(as_double(v), precision);
}

}  // namespace

// Placeholders whose name is not in `vars` render as nothing. Braces have no escape, so every '{'
// opens a field.
std::string render(std::string_view tpl, Vars vars) {
  std::string out;
  out.reserve(tpl.size() + 32);
  size_t i = 0;
  while (i < tpl.size()) {
    const size_t open = tpl.find('{', i);
    if (open == std::string_view::npos) {
      out.append(tpl.substr(i));
      break;
    }
    out.append(tpl.substr(i, open - i));
    const size_t close = tpl.find('}', open);
    std::string_view field = tpl.substr(open + 1, close - open - 1);
    std::string_view fmt;
    if (const size_t colon = field.find(':'); colon != std::string_view::npos) {
      fmt = field.substr(colon + 1);
      field = field.substr(0, colon);
    }
    // With duplicate names, the first pair listed wins.
    for (const auto& [name, value] : vars) {
      if (name == field) {
        append_formatted(out, value, fmt);
        break;
      }
    }
    i = close + 1;
  }
  return out;
}

}  // namespace tv::ratewright::detail
