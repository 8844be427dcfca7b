// Pieces the three providers' syncs share.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_lazy.hpp"
#include "core/value.hpp"
#include "sync/sync.hpp"

namespace tv::sync::detail {

struct SeedRate {
  std::string_view key;
  double value = 0.0;
};

// One fixed rate of a provider: its rates in order (a second rate with an empty
// key is absent), "unit" "USD" after them.
struct ServiceSeedRow {
  std::string_view provider;
  std::string_view resource_type;
  std::string_view item_key;
  std::string_view region;
  std::array<SeedRate, 2> rates;
};

// "price_per_million_requests: 0.2 | price_per_gb_second: 1.66667e-05"
std::string seed_price_text(const ServiceSeedRow& row);

// Writes each row, then reports it as (display_provider, "type (key)", price text).
// Nothing is caught: a failed write ends the run with the rows before it stored.
void write_seed_rows(const ratevault::PricingDBSqlite& db, std::span<const ServiceSeedRow> rows,
                     std::string_view display_provider, SyncedItems& synced_items);

// Writes each static hourly rate at "global", then reports it as
// (display_provider, "type (key)", "$0.0104/hr"). Nothing is caught.
void write_hourly_rows(const ratevault::PricingDBSqlite& db, std::string_view provider,
                       std::span<const FallbackRate> rows, std::string_view display_provider,
                       SyncedItems& synced_items);

// {"price_per_hour": price, "unit": "USD"}
Map hourly_rates(double price);

using json::lazy::Node;

// A JSON answer: the body and the document in it (a leading byte-order mark is
// allowed, as for any JSON read from bytes). The whole document is checked
// first, as tv::json::parse checks it, then read in place: no tree is built,
// so memory stays near the body's size whatever its shape. Throws
// std::runtime_error with the JSON reader's text.
class JsonAnswer {
 public:
  explicit JsonAnswer(Body body);
  JsonAnswer(const JsonAnswer&) = delete;
  JsonAnswer& operator=(const JsonAnswer&) = delete;
  Node root() const { return doc_->root(); }

 private:
  Body body_;
  std::unique_ptr<json::lazy::Document> doc_;
};

// A JSON number or boolean: what Python compares with a number.
inline bool is_number_or_bool(const Node& v) {
  return v.kind() == Value::Kind::Int || v.kind() == Value::Kind::Float || v.kind() == Value::Kind::Bool;
}

// d.get(key, fallback) of the reading code: d must be a map.
Node get_or(const Node& d, std::string_view key, const Value& fallback);

// Shared fallbacks for get_or.
const Value& empty_map();
const Value& empty_text();

// "'NoneType' object has no attribute 'get'"
std::string no_attribute(const Node& v, std::string_view attribute);

// The line on standard output, through the process's one writer.
void print_line(std::string_view text);

}  // namespace tv::sync::detail
