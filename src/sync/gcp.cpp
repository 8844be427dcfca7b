#include "ratevault/ratevault.hpp"
#include "sync/internal.hpp"

namespace tv::sync {
SyncedItems sync_gcp_live_prices(const std::optional<std::string>& db_path) {
  const ratevault::PricingDBSqlite db(db_path);
  SyncedItems items;
  _gcp_seed_extra_services(db, items);
  return items;
}
void _gcp_seed_fallback(const ratevault::PricingDBSqlite&, SyncedItems&) {}
void _gcp_seed_extra_services(const ratevault::PricingDBSqlite&, SyncedItems&) {}
}  // namespace tv::sync
