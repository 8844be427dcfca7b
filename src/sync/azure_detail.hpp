// Internals of the Azure sync that the tests drive directly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync.hpp"

namespace tv::sync::detail {

// Form encoding of a query name or value: letters, digits and "_.-~" stay, a
// blank becomes "+", every other byte %XX (upper case).
std::string form_encode(std::string_view text);

// The retail price service's address for one filter: base, path, api-version and $filter.
std::string azure_retail_price_url(std::string_view filter);

using AzureRequest = std::function<Body(const std::string& url, int timeout)>;

// The four live sections, each catching its own failures with one warning line.
void azure_vm_prices(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items, const AzureRequest& request,
                     const std::string& region);
void azure_sql_prices(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items, const AzureRequest& request);
void azure_redis_prices(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items, const AzureRequest& request);
void azure_aks_prices(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items, const AzureRequest& request);

// sync_azure_live_prices with another way of making its requests.
SyncedItems sync_azure_live_prices_using(const std::optional<std::string>& db_path, const AzureRequest& request);

}  // namespace tv::sync::detail
