/*
 * Fetches live EC2 hourly prices for the first regions from the AWS price-list service and stores
 * them in the pricing database, then writes fallback and seed rows. For each region,
 * `_aws_fetch_region_ec2` follows two index documents: the service index gives the region index,
 * and that gives the region's price list, which is planned into writes and applied.
 * `sync_aws_live_prices_using` takes the per-region fetch as a parameter, and
 * `sync_aws_live_prices` passes the real one. Errors are caught per region, so one failing region
 * costs only its own prices.
 */
#include <functional>

#include "core/pytext.hpp"
#include "ratevault/ratevault.hpp"
#include "sync/ec2_price_list.hpp"
#include "sync/endpoints.hpp"
#include "sync/internal.hpp"
#include "sync/sync_detail.hpp"

namespace tv::sync {

namespace {

using detail::get_or;
using detail::JsonAnswer;
using detail::Node;
using detail::print_line;

// Appended to `endpoints().aws_base`; the later locations are appended to the same base by
// `service_url`.
constexpr std::string_view kIndexPath = "/offers/v1.0/aws/index.json";
constexpr int kIndexTimeout = 15;
constexpr int kRegionIndexTimeout = 20;
// The price list is by far the largest answer, so it gets the longest timeout.
constexpr int kPriceListTimeout = 90;

// The service returns locations on its own host; one that does not begin with
// "/" could move the request to another host or port, so it is refused.
std::string service_url(const std::string& base, const Node& location) {
  // A non-text location fails with a Python-style message, which the caller catches and prints.
  if (!location.is_str())
    throw std::runtime_error(std::string("can only concatenate str (not \"") + location.type_name() + "\") to str");
  const std::string path = location.value().as_str();
  if (!path.starts_with("/"))
    throw std::runtime_error("refusing location " + py::repr_str(path) + ": it does not begin with \"/\"");
  return base + path;
}

#include "sync/aws_seed_rows.inc"

}  // namespace

// Returns no items without any error when either index lacks a location. An error raised after
// some writes still returns the items already written.
SyncedItems _aws_fetch_region_ec2(std::string_view region, const ratevault::PricingDBSqlite& db) {
  SyncedItems synced;
  const std::string region_text(region);
  try {
    const std::string& base = endpoints().aws_base;
    // Each index is dropped once the next address is taken from it.
    std::string region_index_url;
    {
      const JsonAnswer index(_make_request(base + std::string(kIndexPath), kIndexTimeout));
      const Node offers = get_or(index.root(), "offers", detail::empty_map());
      const Node ec2 = get_or(offers, "AmazonEC2", detail::empty_map());
      const Node region_index_location = get_or(ec2, "currentRegionIndexUrl", detail::empty_text());
      // A missing or empty location ends the region quietly.
      if (!region_index_location.truthy()) return synced;
      region_index_url = service_url(base, region_index_location);
    }
    std::string price_list_url;
    {
      const JsonAnswer region_index(_make_request(region_index_url, kRegionIndexTimeout));
      const Node regions = get_or(region_index.root(), "regions", detail::empty_map());
      const Node offer = get_or(regions, region, detail::empty_map());
      const Node version_location = get_or(offer, "currentVersionUrl", detail::empty_text());
      if (!version_location.truthy()) return synced;
      price_list_url = service_url(base, version_location);
    }

    print_line("  [Sync] Fetching EC2 price list for " + region_text + "...");
    detail::Ec2PricePlan plan;
    {
      // The body is dropped before the writes: it is by far the largest thing held.
      const Body body = _make_request(price_list_url, kPriceListTimeout, kLargestJsonDocument);
      plan = detail::plan_ec2_prices(body);
    }
    // Writes go ahead even when the plan also carries an error, so rows planned before it are
    // stored and reported.
    for (const detail::Ec2PriceWrite& w : plan.writes) {
      db.update_pricing_rate("aws", "aws_instance", w.item_key, detail::hourly_rates(w.price), region);
      synced.push_back({"AWS", "aws_instance/" + region_text + " (" + w.instance_type + ")",
                        hourly_price_text(w.price)});
    }
    // Raised only after the writes, so the warning is printed and the partial list is returned.
    if (!plan.error.empty()) throw std::runtime_error(plan.error);
  } catch (const std::exception& e) {
    print_line("  [Sync Warning] Could not fetch EC2 prices for " + region_text + ": " + e.what());
  }
  return synced;
}

namespace detail {

SyncedItems sync_aws_live_prices_using(const std::optional<std::string>& db_path, const RegionFetch& fetch) {
  const ratevault::PricingDBSqlite db(db_path);
  // Nothing is fetched for a database that cannot take the prices.
  db.require_writable();
  SyncedItems synced_items;
  bool live_succeeded = false;
  // At most the first three regions are fetched live.
  const size_t synced_regions = AWS_REGIONS.size() < 3 ? AWS_REGIONS.size() : 3;
  for (size_t i = 0; i < synced_regions; ++i) {
    const std::string region(AWS_REGIONS[i]);
    try {
      // A throwing fetch skips only this region. An empty result does not count as success.
      SyncedItems region_items = fetch(region, db);
      if (!region_items.empty()) {
        const size_t n = region_items.size();
        for (SyncedItem& item : region_items) synced_items.push_back(std::move(item));
        live_succeeded = true;
        print_line("  [Sync] " + std::to_string(n) + " EC2 items synced for " + region + ".");
      }
    } catch (const std::exception& e) {
      print_line("  [Sync Warning] EC2 live sync skipped for " + region + ": " + e.what());
    }
  }
  // The warning depends only on whether any region returned items.
  if (!live_succeeded) print_line("[Sync Warning] Live AWS EC2 fetch failed. Using static fallback rates.");

  // Fallback and seed rows are written in every case, after the live rows.
  write_hourly_rows(db, "aws", AWS_EC2_FALLBACK, "AWS", synced_items);
  _aws_seed_extra_services(db, synced_items);
  return synced_items;
}

}  // namespace detail

SyncedItems sync_aws_live_prices(const std::optional<std::string>& db_path) {
  return detail::sync_aws_live_prices_using(db_path, _aws_fetch_region_ec2);
}

void _aws_seed_extra_services(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items) {
  detail::write_seed_rows(db, kAwsSeedRows, "AWS", synced_items);
}

}  // namespace tv::sync
