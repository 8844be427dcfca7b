/*
 * Shared helpers for the sync sections: they format price labels, write fixed rate rows to the
 * pricing database while recording one SyncedItems entry per row, wrap a response body as a lazily
 * read JSON document, and give Python-style lookups and attribute errors over its nodes. Every
 * write goes through update_pricing_rate with a rate map that ends with "unit" set to "USD".
 * Labels have the form "resource_type (item_key)".
 */
#include <simdjson.h>

#include <cstring>

#include "core/console.hpp"
#include "core/pytext.hpp"
#include "ratevault/ratevault.hpp"
#include "sync/internal.hpp"

namespace tv::sync {

// Four fixed decimals between "$" and "/hr", so a price of 0.0084 reads "$0.0084/hr".
std::string hourly_price_text(double price) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "$" + text.
  std::string text("$");
  text.append(py::format_fixed(price, 4)).append("/hr");
  return text;
}

namespace detail {

// Rates with an empty key are left out of the text, just as write_seed_rows leaves them out of the
// stored map; rates a=1.5 and b=0.25 give "a: 1.5 | b: 0.25".
std::string seed_price_text(const ServiceSeedRow& row) {
  std::string text;
  for (const SeedRate& rate : row.rates) {
    if (rate.key.empty()) continue;
    if (!text.empty()) text += " | ";
    text.append(rate.key).append(": ").append(py::float_repr(rate.value));
  }
  return text;
}

void write_seed_rows(const ratevault::PricingDBSqlite& db, std::span<const ServiceSeedRow> rows,
                     std::string_view display_provider, SyncedItems& synced_items) {
  for (const ServiceSeedRow& row : rows) {
    Map rates;
    for (const SeedRate& rate : row.rates)
      if (!rate.key.empty()) rates.set(rate.key, Value(rate.value));
    rates.set("unit", Value("USD"));
    // Each seed row carries its own provider and region, unlike write_hourly_rows, which stores
    // every row under "global".
    db.update_pricing_rate(row.provider, row.resource_type, row.item_key, rates, row.region);
    synced_items.push_back({std::string(display_provider),
                            std::string(row.resource_type) + " (" + std::string(row.item_key) + ")",
                            seed_price_text(row)});
  }
}

void write_hourly_rows(const ratevault::PricingDBSqlite& db, std::string_view provider,
                       std::span<const FallbackRate> rows, std::string_view display_provider,
                       SyncedItems& synced_items) {
  for (const FallbackRate& row : rows) {
    db.update_pricing_rate(provider, row.resource_type, row.item_key, hourly_rates(row.price_per_hour), "global");
    synced_items.push_back({std::string(display_provider),
                            std::string(row.resource_type) + " (" + std::string(row.item_key) + ")",
                            hourly_price_text(row.price_per_hour)});
  }
}

Map hourly_rates(double price) {
  Map rates;
  rates.set("price_per_hour", Value(price));
  rates.set("unit", Value("USD"));
  return rates;
}

// A UTF-8 byte-order mark is dropped before parsing. The body's buffer is parsed in place only
// when it has at least SIMDJSON_PADDING spare bytes after the text; otherwise the text is copied.
JsonAnswer::JsonAnswer(Body body) : body_(std::move(body)) {
  std::string_view text = body_.view();
  size_t padding = body_.padding();
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  // An empty body has no buffer, so no padding either.
  doc_ = padding >= simdjson::SIMDJSON_PADDING ? std::make_unique<json::lazy::Document>(text, padding)
                                               : json::lazy::Document::copy_of(text);
}

// Works like Python's dict.get: a node that is not a map throws the "'<type>' object has no
// attribute 'get'" text, and a missing key yields the fallback wrapped as a node.
Node get_or(const Node& d, std::string_view key, const Value& fallback) {
  if (!d.is_map()) throw std::runtime_error(no_attribute(d, "get"));
  const std::optional<Node> v = d.get(key);
  return v ? *v : Node(fallback);
}

// Function-local statics, so callers can hand out references to these fallbacks.
const Value& empty_map() {
  static const Value v{Map{}};
  return v;
}

const Value& empty_text() {
  static const Value v{std::string()};
  return v;
}

std::string no_attribute(const Node& v, std::string_view attribute) {
  return std::string("'") + v.type_name() + "' object has no attribute '" + std::string(attribute) + "'";
}

// Sync lines carry prices, names and error texts from the services.
void print_line(std::string_view text) { console::out_line(console::visible(text)); }

}  // namespace detail
}  // namespace tv::sync
