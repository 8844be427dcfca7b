#include "ratevault/ratevault.hpp"
#include "sync/internal.hpp"

namespace tv::sync {
SyncedItems sync_azure_live_prices(const std::optional<std::string>& db_path) {
  const ratevault::PricingDBSqlite db(db_path);
  SyncedItems items;
  _azure_seed_extra_services(db, items);
  return items;
}
void _azure_seed_extra_services(const ratevault::PricingDBSqlite&, SyncedItems&) {}
}  // namespace tv::sync
