// The older combined entry points, kept for callers outside the program.
#include "sync/sync.hpp"

namespace tv::sync {

SyncedItems sync_aws_gcp_prices(const std::optional<std::string>& db_path) {
  SyncedItems items = sync_aws_live_prices(db_path);
  SyncedItems gcp = sync_gcp_live_prices(db_path);
  items.insert(items.end(), std::make_move_iterator(gcp.begin()), std::make_move_iterator(gcp.end()));
  return items;
}

SyncedItems sync_azure_prices(const std::optional<std::string>& db_path) { return sync_azure_live_prices(db_path); }

}  // namespace tv::sync
