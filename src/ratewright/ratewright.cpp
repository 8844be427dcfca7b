/*
 * Turns resource records into monthly cost estimates. A record's region is read from its
 * properties, stripped of any zone suffix and mapped to a region name the price store uses,
 * falling back to "global". detail::price_record then prices the record from a context that holds
 * this estimator, the provider, the type, the properties and the region. Store lookups go through
 * one PricingDBSqlite owned by the estimator, with "gcp" passed to it as "google".
 * estimate_total_costs prices each record in turn, adds up the total and keeps a per-type
 * breakdown in the order each type first appears.
 */
#include "ratewright/ratewright.hpp"

#include <unordered_map>
#include <utf8proc.h>

#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "ratevault/ratevault.hpp"
#include "ratewright/rules.hpp"

namespace tv::ratewright {

namespace {

// AWS regions that normalise_region keeps as given; any other AWS region text becomes "global".
constexpr std::string_view kAwsRegions[] = {
    "us-east-1",      "us-east-2",      "us-west-1",      "us-west-2",      "eu-west-1",
    "eu-west-2",      "eu-west-3",      "eu-central-1",   "eu-north-1",     "eu-south-1",
    "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "ap-northeast-2", "ap-northeast-3",
    "ap-south-1",     "ap-east-1",      "sa-east-1",      "ca-central-1",   "me-south-1",
    "af-south-1",     "us-gov-east-1",  "us-gov-west-1",
};

// Regions shared by providers "google" and "gcp"; any other region text becomes "global".
constexpr std::string_view kGcpRegions[] = {
    "us-central1",          "us-east1",        "us-east4",        "us-west1",
    "us-west2",             "us-west3",        "us-west4",        "europe-west1",
    "europe-west2",         "europe-west3",    "europe-west4",    "europe-west6",
    "europe-north1",        "europe-central2", "asia-east1",      "asia-east2",
    "asia-northeast1",      "asia-northeast2", "asia-northeast3", "asia-southeast1",
    "asia-southeast2",      "asia-south1",     "asia-south2",     "southamerica-east1",
    "australia-southeast1", "northamerica-northeast1", "me-west1",
};

// Keys are compared after trimming and lower-casing, so "East US 2" matches "east us 2" and gives
// "eastus2". Both display and short forms are listed. An Azure region not found here is returned
// lower-cased rather than as "global".
constexpr std::pair<std::string_view, std::string_view> kAzureLocations[] = {
    {"east us", "eastus"},
    {"eastus", "eastus"},
    {"east us 2", "eastus2"},
    {"eastus2", "eastus2"},
    {"west us", "westus"},
    {"westus", "westus"},
    {"west us 2", "westus2"},
    {"westus2", "westus2"},
    {"west us 3", "westus3"},
    {"westus3", "westus3"},
    {"central us", "centralus"},
    {"centralus", "centralus"},
    {"north central us", "northcentralus"},
    {"south central us", "southcentralus"},
    {"west europe", "westeurope"},
    {"westeurope", "westeurope"},
    {"north europe", "northeurope"},
    {"northeurope", "northeurope"},
    {"uk south", "uksouth"},
    {"uksouth", "uksouth"},
    {"uk west", "ukwest"},
    {"southeast asia", "southeastasia"},
    {"southeastasia", "southeastasia"},
    {"east asia", "eastasia"},
    {"eastasia", "eastasia"},
    {"japan east", "japaneast"},
    {"japaneast", "japaneast"},
    {"japan west", "japanwest"},
    {"australia east", "australiaeast"},
    {"australiaeast", "australiaeast"},
    {"australia southeast", "australiasoutheast"},
    {"canada central", "canadacentral"},
    {"canadacentral", "canadacentral"},
    {"canada east", "canadaeast"},
    {"brazil south", "brazilsouth"},
    {"brazilsouth", "brazilsouth"},
    {"south africa north", "southafricanorth"},
    {"uae north", "uaenorth"},
    {"korea central", "koreacentral"},
};

template <size_t N>
bool member(const std::string_view (&table)[N], std::string_view s) {
  for (std::string_view t : table)
    if (t == s) return true;
  return false;
}

// Uses Unicode general categories, so the AWS zone letter is recognised in any script, not only
// ASCII a to z.
bool is_letter(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Text of a record field: absent or null gives `fallback`, other values their text form.
std::string field_text(const Map& record, std::string_view key, std::string_view fallback) {
  const Value* v = record.find(key);
  if (v == nullptr || v->is_null()) return std::string(fallback);
  if (v->is_str()) return v->as_str();
  // Non-string values such as numbers are turned into their text form rather than replaced by the
  // fallback.
  return py::str(*v);
}

// A function-local static, so the returned reference stays valid after the call; it stands in when
// a record or its properties is not a map.
const Map& empty_map() {
  static const Map m;
  return m;
}

}  // namespace

// Providers other than azure, aws, google and gcp always get "global", even for a known region
// name.
std::string normalise_region(std::string_view provider, std::string_view region) {
  if (region.empty()) return "global";
  const std::string clean = py::lower(py::strip(region));
  if (provider == "azure") {
    for (const auto& [key, canonical] : kAzureLocations)
      if (key == clean) return std::string(canonical);
    return clean;
  }
  if (provider == "google" || provider == "gcp") return member(kGcpRegions, clean) ? clean : "global";
  if (provider == "aws") return member(kAwsRegions, clean) ? clean : "global";
  return "global";
}

std::string extract_region(std::string_view provider, const Value& props) {
  if (!props.is_map()) return "global";
  const Map& m = props.as_map();
  const std::string* val = nullptr;
  // Keys are tried in this order and the first non-empty string wins, so "region" beats "zone";
  // values that are not strings are skipped.
  for (std::string_view name : {"region", "location", "provider_region", "availability_zone", "zone"}) {
    const Value* v = m.find(name);
    if (v != nullptr && v->is_str() && !v->as_str().empty()) {
      val = &v->as_str();
      break;
    }
  }
  if (val == nullptr) return "global";
  // Works on code points, so removing a suffix drops whole characters and never splits a UTF-8
  // sequence.
  const std::u32string cps = utf8::to_u32(*val);
  std::u32string_view cut(cps);
  if (provider == "aws") {
    // An availability zone "us-east-1a" loses its final letter and becomes "us-east-1";
    // "us-east-1" ends in a digit and stays as it is.
    if (cut.size() >= 3 && is_letter(cut.back())) cut.remove_suffix(1);
  } else if (provider == "google" || provider == "gcp") {
    // A zone "us-central1-a" has '-' as its second-to-last character, so two characters are
    // dropped, giving "us-central1".
    if (cut.size() >= 3 && cut[cut.size() - 2] == U'-') cut.remove_suffix(2);
  }
  return normalise_region(provider, utf8::from_u32(cut));
}

CostEstimator::CostEstimator(std::optional<std::string> db_path) {
  // A path to the JSON seed file is sent to the database file, e.g. "/d/pricing_db.json" becomes
  // "/d/pricing.db".
  if (db_path && !db_path->empty() && py::endswith(*db_path, "pricing_db.json"))
    db_path = py::replace(*db_path, "pricing_db.json", "pricing.db");
  db_ = std::make_unique<ratevault::PricingDBSqlite>(std::move(db_path));
}

CostEstimator::~CostEstimator() = default;

const std::string& CostEstimator::db_path() const { return db_->db_path(); }

Map CostEstimator::rate(std::string_view provider, std::string_view resource_type,
                        std::string_view item_key, std::string_view region) {
  // Rows for Google are looked up under "google", so "gcp" is renamed before the lookup.
  if (provider == "gcp") provider = "google";
  return db_->get_pricing_rate(provider, resource_type, item_key, region);
}

Map CostEstimator::get_pricing_rate(std::string_view provider, std::string_view resource_type,
                                    std::string_view item_key) {
  if (provider == "gcp") provider = "google";
  // No region is passed, so the store's default "global" applies.
  return db_->get_pricing_rate(provider, resource_type, item_key);
}

CostEstimate CostEstimator::estimate_resource_cost(const Value& record) {
  // A record that is not a map is priced as an empty one: provider "aws" and type "".
  const Map& rec = record.is_map() ? record.as_map() : empty_map();
  const std::string provider = field_text(rec, "provider", "aws");
  const std::string res_type = field_text(rec, "type", "");
  const Value* name = rec.find("name");
  const Value* props_v = rec.find("properties");
  const Map& props = props_v != nullptr && props_v->is_map() ? props_v->as_map() : empty_map();

  CostEstimate est;
  // The region comes only from the properties; a record without them is priced as "global".
  est.region = props_v != nullptr ? extract_region(provider, *props_v) : "global";
  detail::Outputs out;
  detail::Ctx ctx{*this, provider, res_type, props, est.region};
  detail::price_record(ctx, out);

  est.name = name != nullptr ? *name : Value(std::string());
  est.type = res_type;
  // The pricing rules leave an unrounded figure in out; it is rounded to cents here.
  est.monthly_cost = py::round_to(out.monthly_cost, 2);
  est.basis = std::move(out.basis);
  est.details = std::move(out.details);
  return est;
}

CostReport CostEstimator::estimate_total_costs(const std::vector<Value>& records) {
  CostReport report;
  report.resources.reserve(records.size());
  // Maps each type to its index in breakdown_by_service, so entries keep first-seen order and a
  // repeated type adds to its existing entry.
  std::unordered_map<std::string, size_t> slot;
  double total = 0.0;
  for (const Value& record : records) {
    CostEstimate est = estimate_resource_cost(record);
    // The total adds the already rounded per-record costs and is rounded once at the end, while
    // each per-type sum is rounded after every addition, so costs 0.10 and 0.20 give 0.3 in both.
    total = total + est.monthly_cost;
    auto [it, fresh] = slot.try_emplace(est.type, report.breakdown_by_service.size());
    if (fresh) report.breakdown_by_service.emplace_back(est.type, 0.0);
    double& sum = report.breakdown_by_service[it->second].second;
    sum = py::round_to(sum + est.monthly_cost, 2);
    report.resources.push_back(std::move(est));
  }
  report.total_monthly_cost = py::round_to(total, 2);
  return report;
}

}  // namespace tv::ratewright
