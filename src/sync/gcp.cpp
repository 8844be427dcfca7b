/*
 * Fetches the GCP price list and stores one hourly price per instance type and region, taking each
 * region's first usable price among its price-list keys. A failed fetch, a failed read of the
 * list, or a list with no usable price sends the sync to a fixed set of fallback rates. Extra
 * service seed rows are written in every case. The database must accept writes before anything is
 * fetched.
 */
#include "core/pytext.hpp"
#include "ratevault/ratevault.hpp"
#include "sync/endpoints.hpp"
#include "sync/internal.hpp"

namespace tv::sync {

namespace {

using detail::get_or;
using detail::JsonAnswer;
using detail::Node;
using detail::print_line;

constexpr std::string_view kPriceListPath = "/static/data/pricelist.json";
constexpr int kPriceListTimeout = 15;

// Written when no live GCP price could be had.
constexpr FallbackRate kGcpFallback[] = {
    {"google_compute_instance", "e2-micro", 0.0084},      {"google_compute_instance", "e2-small", 0.0168},
    {"google_compute_instance", "e2-medium", 0.0335},     {"google_compute_instance", "e2-standard-2", 0.0671},
    {"google_compute_instance", "e2-standard-4", 0.1342}, {"google_compute_instance", "n1-standard-1", 0.0475},
    {"google_compute_instance", "n1-standard-2", 0.095},  {"google_compute_instance", "n1-standard-4", 0.19},
    {"google_compute_instance", "n2-standard-2", 0.0971}, {"google_compute_instance", "n2-standard-4", 0.1942},
    {"google_compute_instance", "c2-standard-4", 0.2088},
};

#include "sync/gcp_seed_rows.inc"

// The region keys of the price list tried for a region, in order.
std::vector<std::string_view> region_keys(std::string_view region) {
  // A region that is not in GCP_REGION_KEYS is looked up under its own name only.
  for (const GcpRegionKeys& entry : GCP_REGION_KEYS)
    if (entry.region == region) return {entry.keys.begin(), entry.keys.end()};
  return {region};
}

// A JSON number (true counts as 1) above zero; a price written as text is not one.
bool usable(const Node& price) { return detail::is_number_or_bool(price) && price.value().as_number() > 0.0; }

// Stores the live prices of the price list; returns how many.
size_t store_live_prices(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items) {
  // Failures of the request or of the JSON read propagate to sync_gcp_live_prices, which falls
  // back to the fixed rates.
  const JsonAnswer data(_make_request(endpoints().gcp_base + std::string(kPriceListPath), kPriceListTimeout));
  // A list without "gcp_price_list" reads as empty, so no price is found and the count stays 0.
  const Node gcp_prices = get_or(data.root(), "gcp_price_list", detail::empty_map());
  static const Value zero(int64_t{0});
  size_t count = 0;
  for (const auto& [instance_type, sku_prefix] : GCP_INSTANCE_SKU_MAP) {
    // An entry that is present but not a map makes get_or throw below, ending the whole live sync.
    const Node entry = get_or(gcp_prices, sku_prefix, detail::empty_map());
    for (const std::string_view region : GCP_REGIONS) {
      Node price(zero);
      for (const std::string_view rk : region_keys(region)) {
        // With keys "a" then "b", a text "0.05" under "a" is passed over and a number 0.04 under
        // "b" is taken; keys after the first usable one are not read.
        price = get_or(entry, rk, zero);
        if (usable(price)) break;
      }
      if (!usable(price)) continue;
      // The price keeps its JSON kind, so a true is stored as a boolean while its label shows
      // $1.0000/hr.
      const Value price_value = price.value();
      Map rates;
      rates.set("price_per_hour", price_value);
      rates.set("unit", Value("USD"));
      // Live prices are stored per region, unlike the fallback rows, which go under "global".
      db.update_pricing_rate("google", "google_compute_instance", instance_type, rates, region);
      synced_items.push_back({"GCP",
                              "google_compute_instance/" + std::string(region) + " (" + std::string(instance_type) + ")",
                              hourly_price_text(price_value.as_number())});
      ++count;
    }
  }
  return count;
}

}  // namespace

SyncedItems sync_gcp_live_prices(const std::optional<std::string>& db_path) {
  const ratevault::PricingDBSqlite db(db_path);
  // Nothing is fetched for a database that cannot take the prices.
  db.require_writable();
  SyncedItems synced_items;
  print_line("[Sync] Fetching GCP pricing data...");
  bool failed = false;
  try {
    const size_t count = store_live_prices(db, synced_items);
    // Zero usable prices count as a failure, so the fallback rates are written.
    if (count == 0) throw std::runtime_error("No valid GCP pricing data found.");
    print_line("[Sync] Successfully synced " + std::to_string(count) + " GCP compute price points across regions.");
  } catch (const std::exception& e) {
    print_line(std::string("[Sync Warning] Failed to fetch live GCP prices: ") + e.what() +
               ". Using static fallback rates.");
    failed = true;
  }
  // Prices stored before a failure stay in the database and in synced_items; the fallback rows are
  // added after them.
  if (failed) _gcp_seed_fallback(db, synced_items);
  _gcp_seed_extra_services(db, synced_items);
  return synced_items;
}

void _gcp_seed_fallback(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items) {
  // Stored under provider "google" with region "global", labelled "GCP".
  detail::write_hourly_rows(db, "google", kGcpFallback, "GCP", synced_items);
}

void _gcp_seed_extra_services(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items) {
  detail::write_seed_rows(db, kGcpSeedRows, "GCP", synced_items);
}

}  // namespace tv::sync
