// Internal entry points the tests drive directly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync.hpp"

namespace tv::sync::detail {

using RegionFetch = std::function<SyncedItems(std::string_view region, const ratevault::PricingDBSqlite& db)>;

// sync_aws_live_prices with another fetch of one region's EC2 prices.
SyncedItems sync_aws_live_prices_using(const std::optional<std::string>& db_path, const RegionFetch& fetch);

}  // namespace tv::sync::detail
