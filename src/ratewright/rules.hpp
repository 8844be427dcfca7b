// Internal to ratewright: the per-record context handed to the pricing rules,
// and the shared reading and formatting steps they are built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"
#include "ratewright/ratewright.hpp"

namespace tv::ratewright::detail {

struct Ctx {
  CostEstimator& est;
  const std::string& provider;
  const std::string& res_type;
  const Map& props;
  const std::string& region;

  // Row for the key's plain text form.
  Map row(const Value& key) const;
  // Row for the key, then the "base" row when nothing matched.
  Map row_with_base_retry(const Value& key) const;
};

struct Outputs {
  double monthly_cost = 0.0;
  std::string basis = "No price mapped";
  Map details;
};

// Runs the one rule that the record's type selects, or the keyword fallback.
void price_record(const Ctx& ctx, Outputs& out);
// Every type that a pricing rule (not the fallback) takes, in chain order.
std::vector<std::string_view> rule_types();

// ---- shared steps ----

// float(): numbers, booleans, numeric text; non-finite results are unreadable.
std::optional<double> to_float(const Value& v);
// int(): integers, truncated floats, booleans, whole-number text within 64 bits.
std::optional<int64_t> to_int(const Value& v);

// The `tags` property when it is a non-empty map, else an empty map.
const Map& tags_map(const Map& props);
// First truthy of the listed properties, else `fallback`.
Value key_choice(const Map& props, std::initializer_list<std::string_view> names,
                 const Value& fallback, bool sku_list_absent = false);
// props[name] when present, whatever it holds, else `fallback`.
Value prop_or_default(const Map& props, std::string_view name, const Value& fallback,
                      bool list_absent = false);
// Row's numeric field; an empty row, an absent, null or non-numeric field gives `fallback`.
double rate_or_default(const Map& row, std::string_view field, double fallback);
// Row's numeric field or 0.0 (a NULL or missing field counts as 0.0).
double field_or_zero(const Map& row, std::string_view field);
// First truthy of props[tag] and tags[tag], converted; `fallback` when none or unreadable.
double usage_value(const Map& props, const Map& tags, std::string_view tag, double fallback);
// props[tag] when present (zero included), converted; `fallback` when absent or unreadable.
double props_only_usage(const Map& props, std::string_view tag, double fallback);

// Fills "{name}" / "{name:fmt}" placeholders. fmt: .0f .1f .2f .4f .6f ,.0f.
using Vars = std::initializer_list<std::pair<std::string_view, Value>>;
std::string render(std::string_view tpl, Vars vars);

}  // namespace tv::ratewright::detail
