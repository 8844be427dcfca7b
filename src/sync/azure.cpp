// Azure: virtual-machine prices for the first regions, SQL Database, Redis and
// Kubernetes prices from the retail price service, then the seed rates. Every
// live section catches its own failures, so one bad answer costs only its prices.
#include <exception>
#include <stdexcept>

#include "ratevault/ratevault.hpp"
#include "sync/azure_detail.hpp"
#include "sync/endpoints.hpp"
#include "sync/internal.hpp"

namespace tv::sync {

namespace {

using detail::AzureRequest;
using detail::get_or;
using detail::JsonAnswer;
using detail::Node;
using detail::print_line;

constexpr std::string_view kRetailPricePath = "/api/retail/prices";
constexpr std::string_view kApiVersion = "2021-10-01-preview";
constexpr size_t kVmRegions = 5;
constexpr int kVmTimeout = 20;
constexpr int kSqlTimeout = 15;
constexpr int kRedisTimeout = 15;
constexpr int kAksTimeout = 10;
constexpr size_t kSqlItems = 50;

#include "sync/azure_seed_rows.inc"

const Value& empty_list_value() {
  static const Value v{List{}};
  return v;
}

const Value& zero_price() {
  static const Value v{0.0};
  return v;
}

// The Items member of an answer (which must be a map): an empty list when absent.
Node items_of(const Node& data) { return get_or(data, "Items", empty_list_value()); }

// The retail price query: the first page of answers for one service in one region.
JsonAnswer query(const AzureRequest& request, std::string_view service, std::string_view region, int timeout) {
  const std::string filter = "serviceName eq '" + std::string(service) +
                             "' and priceType eq 'Consumption' and armRegionName eq '" + std::string(region) + "'";
  return JsonAnswer(request(detail::azure_retail_price_url(filter), timeout));
}

// `for item in items`, each item then read with item.get: a list gives its
// elements; an empty text or map gives nothing; a non-empty one gives texts,
// whose .get fails at once; anything else is not iterable.
Node::Elements iterate(const Node& items) {
  if (items.is_list()) return items.elements();
  if (items.is_str() || items.is_map()) {
    if (!items.truthy()) return Node(empty_list_value()).elements();
    throw std::runtime_error("'str' object has no attribute 'get'");
  }
  throw std::runtime_error(std::string("'") + items.type_name() + "' object is not iterable");
}

// A price compared with 0: numbers and booleans (integers to Python) compare, the rest is an error.
double comparable_price(const Node& price, std::string_view op) {
  if (detail::is_number_or_bool(price)) return price.value().as_number();
  throw std::runtime_error("'" + std::string(op) + "' not supported between instances of '" + price.type_name() +
                           "' and 'int'");
}

// `word in product_name`: a substring of a text, an element of a list, a key of a map.
bool contains(const Node& product_name, std::string_view word) {
  if (product_name.is_str()) return product_name.value().as_str().find(word) != std::string::npos;
  if (product_name.is_list()) {
    // Only a text equals a text.
    for (const Node v : product_name.elements())
      if (v.is_str() && v.value().as_str() == word) return true;
    return false;
  }
  if (product_name.is_map()) return product_name.get(word).has_value();
  throw std::runtime_error(std::string("argument of type '") + product_name.type_name() + "' is not iterable");
}

// A non-empty text member of an item; anything else counts as no text.
std::string nonempty_text(const Node& item, std::string_view key) {
  const Node v = get_or(item, key, detail::empty_text());
  return v.is_str() ? v.value().as_str() : std::string();
}

// items[:50] iterated: a text is sliced too, a map or anything else is an
// error; the caller stops after the first 50.
Node::Elements sql_items(const Node& items) {
  if (items.is_list()) return items.elements();
  if (items.is_str()) return iterate(items);
  if (items.is_map()) throw std::runtime_error("unhashable type: 'slice'");
  throw std::runtime_error(std::string("'") + items.type_name() + "' object is not subscriptable");
}

}  // namespace

namespace detail {

void azure_vm_prices(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items, const AzureRequest& request,
                     const std::string& region) {
  try {
    print_line("  [Sync] Fetching Azure VM prices for " + region + "...");
    const JsonAnswer data = query(request, "Virtual Machines", region, kVmTimeout);
    const Node items = items_of(data.root());
    int count = 0;
    for (const Node item : iterate(items)) {
      const Node sku = get_or(item, "armSkuName", empty_text());
      const Node price = get_or(item, "retailPrice", zero_price());
      const Node product_name = get_or(item, "productName", empty_text());
      if (!sku.truthy() || comparable_price(price, "<=") <= 0) continue;
      if (contains(product_name, "Spot") || contains(product_name, "Low Priority") ||
          contains(product_name, "Dev/Test"))
        continue;
      if (!sku.is_str())
        throw std::runtime_error(std::string("unsupported type for armSkuName: '") + sku.type_name() + "'");
      const std::string_view res_type =
          contains(product_name, "Windows") ? "azurerm_windows_virtual_machine" : "azurerm_linux_virtual_machine";
      const double p = price.value().as_number();
      const std::string sku_text = sku.value().as_str();
      db.update_pricing_rate("azure", res_type, sku_text, hourly_rates(p), region);
      db.update_pricing_rate("azure", "azurerm_virtual_machine", sku_text, hourly_rates(p), region);
      synced_items.push_back(
          {"Azure", std::string(res_type) + "/" + region + " (" + sku_text + ")", hourly_price_text(p)});
      ++count;
    }
    print_line("  [Sync] " + std::to_string(count) + " Azure VM SKUs synced for " + region + ".");
  } catch (const std::exception& e) {
    print_line("  [Sync Warning] Azure VM sync failed for " + region + ": " + e.what());
  }
}

void azure_sql_prices(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items, const AzureRequest& request) {
  try {
    print_line("  [Sync] Fetching Azure SQL Database prices...");
    const JsonAnswer data = query(request, "SQL Database", "eastus", kSqlTimeout);
    const Node items = items_of(data.root());
    size_t seen = 0;
    for (const Node item : sql_items(items)) {
      if (seen++ == kSqlItems) break;
      std::string sku = nonempty_text(item, "armSkuName");
      if (sku.empty()) sku = nonempty_text(item, "skuName");
      const Node price = get_or(item, "retailPrice", zero_price());
      if (sku.empty() || comparable_price(price, ">") <= 0) continue;
      const double p = price.value().as_number();
      db.update_pricing_rate("azure", "azurerm_mssql_database", sku, hourly_rates(p), "eastus");
      synced_items.push_back({"Azure", "azurerm_mssql_database (" + sku + ")", hourly_price_text(p)});
    }
  } catch (const std::exception& e) {
    print_line(std::string("  [Sync Warning] Azure SQL sync failed: ") + e.what());
  }
}

void azure_redis_prices(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items, const AzureRequest& request) {
  try {
    const JsonAnswer data = query(request, "Azure Cache for Redis", "eastus", kRedisTimeout);
    const Node items = items_of(data.root());
    for (const Node item : iterate(items)) {
      const Node sku_name = get_or(item, "skuName", empty_text());
      if (!sku_name.is_str()) throw std::runtime_error(no_attribute(sku_name, "split"));
      // The first word: only a blank separates words.
      const std::string name = sku_name.value().as_str();
      std::string sku = name.substr(0, name.find(' '));
      if (sku.empty()) sku = "base";
      const Node price = get_or(item, "retailPrice", zero_price());
      if (comparable_price(price, ">") <= 0) continue;
      const double p = price.value().as_number();
      db.update_pricing_rate("azure", "azurerm_redis_cache", sku, hourly_rates(p), "global");
      synced_items.push_back({"Azure", "azurerm_redis_cache (" + sku + ")", hourly_price_text(p)});
    }
  } catch (const std::exception& e) {
    print_line(std::string("  [Sync Warning] Azure Redis sync failed: ") + e.what());
  }
}

void azure_aks_prices(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items, const AzureRequest& request) {
  try {
    const JsonAnswer aks_data = query(request, "Azure Kubernetes Service", "eastus", kAksTimeout);
    const Node items = items_of(aks_data.root());
    // Only the first positive price counts; later elements are never read.
    for (const Node item : iterate(items)) {
      const Node price = get_or(item, "retailPrice", zero_price());
      if (comparable_price(price, ">") <= 0) continue;
      const double p = price.value().as_number();
      db.update_pricing_rate("azure", "azurerm_kubernetes_cluster", "base", hourly_rates(p), "global");
      synced_items.push_back({"Azure", "azurerm_kubernetes_cluster (AKS)", hourly_price_text(p)});
      break;
    }
  } catch (const std::exception& e) {
    print_line(std::string("  [Sync Warning] Azure AKS sync failed: ") + e.what());
  }
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string azure_retail_price_url(std::string_view filter) {
  return endpoints().azure_base + std::string(kRetailPricePath) + "?" + form_encode("api-version") + "=" +
         form_encode(kApiVersion) + "&" + form_encode("$filter") + "=" + form_encode(filter);
}

SyncedItems sync_azure_live_prices_using(const std::optional<std::string>& db_path, const AzureRequest& request) {
  const ratevault::PricingDBSqlite db(db_path);
  // Nothing is fetched for a database that cannot take the prices.
  db.require_writable();
  SyncedItems synced_items;
  const size_t regions = AZURE_REGIONS.size() < kVmRegions ? AZURE_REGIONS.size() : kVmRegions;
  for (size_t i = 0; i < regions; ++i) azure_vm_prices(db, synced_items, request, std::string(AZURE_REGIONS[i]));
  azure_sql_prices(db, synced_items, request);
  azure_redis_prices(db, synced_items, request);
  azure_aks_prices(db, synced_items, request);
  _azure_seed_extra_services(db, synced_items);
  return synced_items;
}

}  // namespace detail

SyncedItems sync_azure_live_prices(const std::optional<std::string>& db_path) {
  return detail::sync_azure_live_prices_using(
      db_path, [](const std::string& url, int timeout) { return _make_request(url, timeout); });
}

void _azure_seed_extra_services(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items) {
  detail::write_seed_rows(db, kAzureSeedRows, "Azure", synced_items);
}

}  // namespace tv::sync
