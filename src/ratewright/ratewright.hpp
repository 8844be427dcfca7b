// Cost estimation: prices resource records against the local price store and
// sums them into a monthly report with a per-type breakdown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace tv::ratevault {
class PricingDBSqlite;
}

namespace tv::ratewright {

// Hours in a month; every hourly rate is multiplied by it.
constexpr double DEFAULT_MONTHLY_HOURS = 730;

struct CostEstimate {
  tv::Value name;             // the record's name, unchanged ("" when absent)
  std::string type;           // the record's type as text ("" when absent or null)
  std::string region;         // canonical region, or "global"
  double monthly_cost = 0.0;  // rounded to cents
  std::string unit = "USD";
  std::string basis = "No price mapped";
  tv::Value details = tv::Map{};  // always a map; keys per rule
};

struct CostReport {
  double total_monthly_cost = 0.0;
  std::string unit = "USD";
  std::vector<CostEstimate> resources;  // input order
  // Resource type -> monthly cost, in order of first appearance.
  std::vector<std::pair<std::string, double>> breakdown_by_service;
};

// Canonical region for the provider, or "global" (Azure keeps unknown locations).
std::string normalise_region(std::string_view provider, std::string_view region);
// Region named by a record's properties; anything but a map reads as no properties.
std::string extract_region(std::string_view provider, const tv::Value& props);

// Estimates costs of parsed infrastructure resources using a local pricing database.
class CostEstimator {
 public:
  // nullopt opens the store's default database file. A path ending in
  // "pricing_db.json" is pointed at the database next to it. Throws the
  // store's error when the database cannot be created or opened.
  explicit CostEstimator(std::optional<std::string> db_path = std::nullopt);
  virtual ~CostEstimator();
  CostEstimator(const CostEstimator&) = delete;
  CostEstimator& operator=(const CostEstimator&) = delete;

  // Prices every record in order; per-type sums keep first-appearance order.
  CostReport estimate_total_costs(const std::vector<tv::Value>& records);
  // Prices one record (a map; other shapes read as an empty record).
  virtual CostEstimate estimate_resource_cost(const tv::Value& record);

  // One price row (the store's seven keys) or an empty map. "gcp" asks as
  // "google"; the store cascades region -> "global" -> provider default.
  virtual tv::Map rate(std::string_view provider, std::string_view resource_type,
                       std::string_view item_key, std::string_view region = "global");
  // Older lookup without a region.
  tv::Map get_pricing_rate(std::string_view provider, std::string_view resource_type,
                           std::string_view item_key);

  // Path of the database file the store uses.
  const std::string& db_path() const;

 private:
  std::unique_ptr<tv::ratevault::PricingDBSqlite> db_;
};

}  // namespace tv::ratewright
