// Azure: the query encoding, the seed rates, and the live sync against a local
// HTTPS server standing in for the retail price service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "core/console.hpp"
#include "core/json.hpp"
#include "https_fixture.hpp"
#include "ratevault/ratevault.hpp"
#include "store_fixture.hpp"
#include "sync/azure_detail.hpp"
#include "sync/endpoints.hpp"
#include "sync/sync.hpp"

namespace {

using namespace sync_test;
using tv::Map;
using tv::Value;
using tv::ratevault::PricingDBSqlite;
using tv::sync::SyncedItems;

// Every route on the test server is keyed by this path and '?' followed by a form-encoded query,
// so each target below is built as kPath plus a query string.
const std::string kPath = "/api/retail/prices?";
// The eastus VM filter as the sync sends it: spaces become '+', '$' becomes %24 and quotes become
// %27, the same rules the FormEncoding cases check. The URL test compares against it byte for
// byte.
const std::string kVmQueryEastus =
    "api-version=2021-10-01-preview&%24filter=serviceName+eq+%27Virtual+Machines%27+and+priceType+eq+%27"
    "Consumption%27+and+armRegionName+eq+%27eastus%27";
// Same shape as the VM query, with only the serviceName changed; SQL, Redis and AKS are each
// queried for eastus alone.
const std::string kSqlQuery =
    "api-version=2021-10-01-preview&%24filter=serviceName+eq+%27SQL+Database%27+and+priceType+eq+%27Consumption%27"
    "+and+armRegionName+eq+%27eastus%27";
const std::string kRedisQuery =
    "api-version=2021-10-01-preview&%24filter=serviceName+eq+%27Azure+Cache+for+Redis%27+and+priceType+eq+%27"
    "Consumption%27+and+armRegionName+eq+%27eastus%27";
const std::string kAksQuery =
    "api-version=2021-10-01-preview&%24filter=serviceName+eq+%27Azure+Kubernetes+Service%27+and+priceType+eq+%27"
    "Consumption%27+and+armRegionName+eq+%27eastus%27";

// Builds the route key for one region's VM query. The region is spliced in unencoded, so it
// matches what the sync sends only for names made of characters form_encode leaves alone, such as
// the lower-case letters and digits in kVmRegions. vm_target("eastus") equals kPath +
// kVmQueryEastus.
std::string vm_target(const std::string& region) {
  return kPath +
         "api-version=2021-10-01-preview&%24filter=serviceName+eq+%27Virtual+Machines%27+and+priceType+eq+%27"
         "Consumption%27+and+armRegionName+eq+%27" +
         region + "%27";
}
// Request targets for the three single-region sections, used both as server routes and as the
// expected order of served targets.
const std::string kSqlTarget = kPath + kSqlQuery;
const std::string kRedisTarget = kPath + kRedisQuery;
const std::string kAksTarget = kPath + kAksQuery;
// The live sync fetches VM prices for these five regions in this order. The tests index into the
// list to match each region's pair of output lines.
const std::vector<std::string> kVmRegions = {"eastus", "eastus2", "westus", "westus2", "westus3"};

// Splits captured console output into lines without their '\n'. Only text ended by a newline is
// kept, so "a\nb" yields {"a"} and empty output yields no lines.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  // Each pass finds the next newline from `at`, then moves `at` just past it. The loop ends when
  // no newline is left.
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(out.substr(at, nl - at));
  return lines;
}

// The encoder keeps letters, digits and _ . - ~ as they are, turns each space into '+' (two spaces
// give "++"), and writes every other byte as %XX in upper-case hex. That includes '+', '%', bytes
// above 0x7F and the NUL byte.
TEST(AzureQuery, FormEncoding) {
  // The last case builds its string_view with an explicit length of 7, so the embedded NUL stays
  // part of the input instead of ending the literal.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"abcXYZ019_.-~", "abcXYZ019_.-~"},
      {"a b  c", "a+b++c"},
      {"$filter", "%24filter"},
      {"'eastus'", "%27eastus%27"},
      {"Dev/Test", "Dev%2FTest"},
      {"a&b=c+d%", "a%26b%3Dc%2Bd%25"},
      {"\xC3\xA9\xE2\x82\xAC", "%C3%A9%E2%82%AC"},
      {std::string_view("\0\x7f*!()\xff", 7), "%00%7F%2A%21%28%29%FF"},
  };
  // Streaming the input into the failure message shows which case broke.
  for (const auto& [text, encoded] : cases) EXPECT_EQ(tv::sync::detail::form_encode(text), encoded) << text;
}

// The URL is the configured base, then the fixed path, then api-version, then the form-encoded
// $filter, in that order.
TEST(AzureQuery, UrlIsBasePathAndTheTwoParametersInOrder) {
  tv::sync::Endpoints e;
  e.azure_base = "https://prices.example:8443";
  // set_endpoints overrides the base for the calls below until reset_endpoints restores the
  // default one.
  tv::sync::testing::set_endpoints(e);
  using tv::sync::detail::azure_retail_price_url;
  // The raw filter contains spaces and quotes; the expected URL holds their encoded forms, so this
  // checks the encoding and the parameter order together.
  EXPECT_EQ(azure_retail_price_url(
                "serviceName eq 'Virtual Machines' and priceType eq 'Consumption' and armRegionName eq 'eastus'"),
            "https://prices.example:8443" + kPath + kVmQueryEastus);
  EXPECT_EQ(azure_retail_price_url(
                "serviceName eq 'SQL Database' and priceType eq 'Consumption' and armRegionName eq 'eastus'"),
            "https://prices.example:8443" + kPath + kSqlQuery);
  // After the reset the default base applies. Only the prefix is checked because "x" is appended
  // as the encoded filter value.
  tv::sync::testing::reset_endpoints();
  EXPECT_TRUE(azure_retail_price_url("x").starts_with("https://prices.azure.com/api/retail/prices?"));
}

// --- seed rates ---

class AzureSeed : public ::testing::Test {
 protected:
  // A fresh directory per test, so each test's store starts empty.
  StoreDir dir;
};

TEST_F(AzureSeed, WritesEveryRowAtGlobalAndReportsItInOrder) {
  // Opening the store at db_path creates the file; the seed writes through this handle.
  const PricingDBSqlite db(dir.db_path());
  // A pre-existing item shows the seed appends to the list rather than replacing it.
  SyncedItems items{{"X", "already", "there"}};
  tv::sync::_azure_seed_extra_services(db, items);
  // 1 pre-existing item plus 116 seed items.
  ASSERT_EQ(items.size(), 117u);
  EXPECT_EQ(item_text(items[0]), "X | already | there");
  // Because items[0] is the pre-existing entry, at(1) is the first seed row and at(116) the last.
  const auto at = [&](size_t row) { return item_text(items.at(row)); };  // row numbers from 1
  EXPECT_EQ(at(1), "Azure | azurerm_linux_virtual_machine (Standard_B1s) | price_per_hour: 0.0104");
  EXPECT_EQ(at(8), "Azure | azurerm_kubernetes_cluster (base) | price_per_hour: 0.1");
  EXPECT_EQ(at(16), "Azure | azurerm_cosmosdb_account (base) | price_per_hour: 0.008 | price_per_million_requests: 0.25");
  EXPECT_EQ(at(20), "Azure | azurerm_redis_cache (base) | price_per_hour: 0.054");
  EXPECT_EQ(at(30), "Azure | azurerm_linux_function_app (base) | price_per_million_requests: 0.2 | price_per_gb_second: 1.6e-05");
  EXPECT_EQ(at(31), "Azure | azurerm_function_app (base) | price_per_million_requests: 0.2 | price_per_gb_second: 1.6e-05");
  EXPECT_EQ(at(32), "Azure | azurerm_service_bus_namespace (Standard) | price_per_hour: 0.0137 | price_per_million_requests: 0.1");
  // Rows 32 to 34 belong to the service bus type; its "base" entry comes last and keeps only the
  // hourly rate of the Standard entry.
  EXPECT_EQ(at(34), "Azure | azurerm_service_bus_namespace (base) | price_per_hour: 0.0137");
  EXPECT_EQ(at(38), "Azure | azurerm_api_management (Standard) | price_per_hour: 0.741");
  EXPECT_EQ(at(39), "Azure | azurerm_api_management (Consumption) | price_per_million_requests: 3.5");
  EXPECT_EQ(at(55), "Azure | azurerm_cognitive_account (S0) | price_per_million_requests: 1.0");
  EXPECT_EQ(at(57), "Azure | azurerm_search_service (standard) | price_per_hour: 1.006");
  EXPECT_EQ(at(84), "Azure | azurerm_nat_gateway (base) | price_per_hour: 0.045 | price_per_gb_transfer: 0.045");
  // A rate of 0.0 still appears in the item text, so zero-priced tiers are written and reported
  // like any other.
  EXPECT_EQ(at(100), "Azure | azurerm_machine_learning_workspace (Basic) | price_per_hour: 0.0");
  EXPECT_EQ(at(104), "Azure | azurerm_signalr_service (Free_F1) | price_per_hour: 0.0");
  EXPECT_EQ(at(110), "Azure | azurerm_storage_share (Transaction Optimized) | price_per_gb_month: 0.06");
  EXPECT_EQ(at(114), "Azure | azurerm_relay_namespace (Standard) | price_per_hour: 0.014 | price_per_million_requests: 0.1");
  EXPECT_EQ(at(116), "Azure | azurerm_digital_twins_instance (base) | price_per_million_requests: 0.225");

  // Table shape: 51 types, their rows together, each but the three VM types ending in "base".
  std::vector<std::string> types;
  // Maps each resource type to its item keys in seed order; `types` records the order in which
  // types first appear.
  std::map<std::string, std::vector<std::string>> keys;
  for (size_t i = 1; i < items.size(); ++i) {
    const std::string& label = items[i].label;
    // A label reads "type (key)", so the type is everything before " (".
    const std::string type = label.substr(0, label.find(" ("));
    // A type is pushed only when it differs from the previous row's type. types.size() can
    // therefore equal keys.size() only if each type's rows are contiguous; a type reappearing
    // later would add a second entry.
    if (types.empty() || types.back() != type) types.push_back(type);
    // The key is the text between " (" and the final ")". For "azurerm_redis_cache (base)", with a
    // 19-character type and a 26-character label, this is substr(21, 4) == "base".
    keys[type].push_back(label.substr(type.size() + 2, label.size() - type.size() - 3));
  }
  EXPECT_EQ(types.size(), 51u);
  EXPECT_EQ(keys.size(), 51u);
  for (const auto& [type, ks] : keys) {
    // A set of the keys as large as the list means no key repeats within a type.
    EXPECT_EQ(std::set<std::string>(ks.begin(), ks.end()).size(), ks.size()) << type;
    // VM types, found by their suffix, must have no "base" key. Every other type must have exactly
    // one, and it must be last.
    const bool vm = type.ends_with("virtual_machine");
    EXPECT_EQ(std::count(ks.begin(), ks.end(), "base"), vm ? 0 : 1) << type;
    if (!vm) {
      EXPECT_EQ(ks.back(), "base") << type;
    }
  }

  // rows() returns one string per stored row with its fields joined by '|': provider, type, key,
  // region, the rates in a fixed column order, then the unit.
  const auto stored = rows(dir.db_path());
  // 116 rows against 117 items: the pre-existing item was only in the list and was never written
  // to the store.
  ASSERT_EQ(stored.size(), 116u);
  EXPECT_EQ(stored[0], "azure|azurerm_linux_virtual_machine|Standard_B1s|global|0.0104|0.0|0.0|0.0|0.0|0.0|USD");
  // The second argument is a SQL condition on the stored rows; later tests pass "1 ORDER BY ..."
  // to take every row in a chosen order.
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'azurerm_cosmosdb_account'"),
            std::vector<std::string>{"azure|azurerm_cosmosdb_account|base|global|0.008|0.25|0.0|0.0|0.0|0.0|USD"});
  // Three distinct keys for one type; the "base" row repeats the Standard hourly rate.
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'azurerm_api_management'"),
            (std::vector<std::string>{
                "azure|azurerm_api_management|Standard|global|0.741|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_api_management|Consumption|global|0.0|3.5|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_api_management|base|global|0.741|0.0|0.0|0.0|0.0|0.0|USD",
            }));
  EXPECT_EQ(rows(dir.db_path(), "item_key = 'Transaction Optimized'"),
            std::vector<std::string>{
                "azure|azurerm_storage_share|Transaction Optimized|global|0.0|0.0|0.0|0.06|0.0|0.0|USD"});
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'azurerm_function_app'"),
            std::vector<std::string>{"azure|azurerm_function_app|base|global|0.0|0.2|1.6e-05|0.0|0.0|0.0|USD"});
  // Every seed row is Azure, global and in USD.
  EXPECT_EQ(rows(dir.db_path(), "provider != 'azure' OR region != 'global' OR unit != 'USD'").size(), 0u);

  // Again: the same rows, 116 more items equal to the first.
  tv::sync::_azure_seed_extra_services(db, items);
  ASSERT_EQ(items.size(), 233u);
  // Compares seed items 1..116 with the second batch at 117..232, element by element.
  EXPECT_TRUE(std::equal(items.begin() + 1, items.begin() + 117, items.begin() + 117));
  EXPECT_EQ(rows(dir.db_path()), stored);
}

TEST_F(AzureSeed, AFailedWriteKeepsTheRowsBeforeIt) {
  const PricingDBSqlite db(dir.db_path());
  // fail_writes_where makes the store refuse writes matching the condition, where NEW names the
  // row being written.
  fail_writes_where(dir.db_path(), "NEW.resource_type = 'azurerm_cosmosdb_account'");  // row 16
  SyncedItems items;
  // The seed does not catch a store error; the StoreError reaches the caller.
  EXPECT_THROW(tv::sync::_azure_seed_extra_services(db, items), tv::ratevault::StoreError);
  // Rows 1 to 15 were written and reported. Row 16's write threw before its item was added, so
  // each item is appended only after its row is stored.
  EXPECT_EQ(items.size(), 15u);
  EXPECT_EQ(rows(dir.db_path()).size(), 15u);
}

// dir.dir() is the directory itself, which cannot be opened as a store.
TEST_F(AzureSeed, AStoreThatCannotBeOpenedEndsTheSyncBeforeAnyRequest) {
  std::vector<std::string> urls;
  tv::console::Capture capture;
  // The sync opens the store before its first request, so the failure leaves `urls` empty and
  // prints nothing, not even the first "Fetching" line.
  EXPECT_THROW(tv::sync::detail::sync_azure_live_prices_using(dir.dir().string(),  // a directory
                                                              [&](const std::string& url, int timeout) {
                                                                urls.push_back(url);
                                                                // The recorder passes each call through to the real
                                                                // request function, so the only difference from a
                                                                // normal run is the log.
                                                                return tv::sync::_make_request(url, timeout);
                                                              }),
               tv::ratevault::StoreError);
  EXPECT_TRUE(urls.empty());
  EXPECT_EQ(capture.text(), "");
}

// --- the live sync against a local server ---

std::string items_body(const std::vector<std::string>& items) {
  // Each page names a NextPageLink on an unreachable port and claims Count 1 whatever the item
  // count. The full run still makes exactly 8 calls, so the link is never followed.
  std::string body = "{\"NextPageLink\": \"https://127.0.0.1:1/next\", \"Count\": 1, \"Items\": [";
  // Joins the raw item texts with ", ", with no separator before the first.
  for (size_t i = 0; i < items.size(); ++i) body += (i ? ", " : "") + items[i];
  return body + "]}";
}

class AzureLive : public ::testing::Test {
 protected:
  // One server for the suite: its start-up is most of a test's time.
  static void SetUpTestSuite() { shared_server = new HttpsServer(); }
  // Runs once after the suite's last test; the fixture's `server` reference must not be used after
  // this.
  static void TearDownTestSuite() {
    delete shared_server;
    shared_server = nullptr;
  }
  // The server is shared across tests, so the routes are cleared first to keep one test's answers
  // from reaching another. The endpoints are then pointed at it.
  void SetUp() override {
    serve({});
    point_at(server.base());
  }
  // Puts the default endpoints back so tests outside this fixture see the real service settings.
  void TearDown() override { tv::sync::testing::reset_endpoints(); }

  // Sends Azure requests to `base` and sets ca_file to the test certificates' CA file, which the
  // client is given for checking the local HTTPS server.
  static void point_at(const std::string& base) {
    tv::sync::Endpoints e;
    e.azure_base = base;
    e.ca_file = Certificates::get().ca().string();
    tv::sync::testing::set_endpoints(e);
  }

  // Target -> body; every other target gets 404.
  void serve(const std::map<std::string, std::string>& bodies) {
    // Builds a table from target to a reply carrying the body. Any target not in the table gets a
    // 404, which serve({}) in SetUp relies on.
    Map routes;
    for (const auto& [target, body] : bodies) routes.set(target, reply(body));
    server.set_routes(Value(std::move(routes)));
  }

  // One request the sync made: the full URL and the timeout it passed.
  struct Call {
    std::string url;
    int timeout;
  };
  // What one run left behind: the returned or appended items, the console text, and the requests
  // in order.
  struct Run {
    SyncedItems items;
    std::string out;
    std::vector<Call> calls;
  };
  using Request = tv::sync::detail::AzureRequest;
  // Returns a request function that logs each call into r and then makes the real request. It
  // captures r by reference, so r must outlive it; run() and sections() keep r alive until they
  // return.
  Request recording(Run& r) {
    return [&r](const std::string& url, int timeout) {
      r.calls.push_back({url, timeout});
      return tv::sync::_make_request(url, timeout);
    };
  }

  // The whole sync.
  Run run() {
    // Runs the whole sync, with its own store opening, against dir's database while capturing
    // console output.
    Run r;
    tv::console::Capture capture;
    r.items = tv::sync::detail::sync_azure_live_prices_using(dir.db_path(), recording(r));
    r.out = capture.text();
    return r;
  }

  // Some of its sections, on a store of their own.
  using Sections = std::function<void(const PricingDBSqlite&, SyncedItems&, const Request&)>;
  // Opens the store here and hands it to `body`, so a test can call single sections, in any order,
  // without the seed that the full sync runs.
  Run sections(const Sections& body) {
    Run r;
    const PricingDBSqlite db(dir.db_path());
    tv::console::Capture capture;
    body(db, r.items, recording(r));
    r.out = capture.text();
    return r;
  }
  // Binds one region into a Sections callable for azure_vm_prices.
  static Sections vm(const std::string& region) {
    return [region](const PricingDBSqlite& db, SyncedItems& items, const Request& request) {
      tv::sync::detail::azure_vm_prices(db, items, request, region);
    };
  }
  // These section functions already take (db, items, request), so their pointers can be passed to
  // sections() directly.
  static constexpr auto sql = &tv::sync::detail::azure_sql_prices;
  static constexpr auto redis = &tv::sync::detail::azure_redis_prices;
  static constexpr auto aks = &tv::sync::detail::azure_aks_prices;

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; shared because starting it takes
  // most of a test's time.
  static inline HttpsServer* shared_server = nullptr;
  // Bound when each fixture object is built, which happens after SetUpTestSuite has set the
  // pointer.
  const HttpsServer& server = *shared_server;
  // Each test gets its own store directory, even though the server is shared.
  StoreDir dir;
};

TEST_F(AzureLive, RequestsInOrderWithTheirTimeoutsLinesItemsAndRows) {
  // Covers in one run: two items for eastus, an empty list for eastus2, a body without Items for
  // westus, a 404 for westus2, one item for westus3, and one good answer each for SQL, Redis and
  // AKS.
  serve({
      {vm_target("eastus"),
       items_body({R"({"armSkuName": "Standard_D2s_v3", "retailPrice": 0.096, "productName": "Virtual Machines Dsv3 Series"})",
                   R"({"armSkuName": "Standard_D2s_v3", "retailPrice": 0.188, "productName": "Virtual Machines Dsv3 Series Windows"})"})},
      {vm_target("eastus2"), items_body({})},
      {vm_target("westus"), "{\"Count\": 0}"},
      // westus2 is not served: 404
      {vm_target("westus3"),
       items_body({R"({"armSkuName": "Standard_B1s", "retailPrice": 0.0104, "productName": "Virtual Machines BS Series"})"})},
      {kSqlTarget, items_body({R"({"armSkuName": "", "skuName": "S0", "retailPrice": 0.0202})"})},
      {kRedisTarget, items_body({R"({"skuName": "C1 Cache", "retailPrice": 0.05})", R"({"skuName": "P6", "retailPrice": 3.2})"})},
      {kAksTarget, items_body({R"({"retailPrice": 0.6})"})},
  });
  // The server keeps a log of every target served across the suite, so only the entries added
  // after this point belong to this run.
  const size_t served_before = server.targets().size();
  const Run r = run();

  const std::string base = server.base();
  std::vector<std::string> targets;
  for (const std::string& region : kVmRegions) targets.push_back(vm_target(region));
  targets.insert(targets.end(), {kSqlTarget, kRedisTarget, kAksTarget});
  const std::vector<std::string> served = server.targets();
  ASSERT_GE(served.size(), served_before);
  // The new log tail is the five VM regions in kVmRegions order, then SQL, Redis and AKS: 8
  // requests, each made once.
  EXPECT_EQ(std::vector<std::string>(served.begin() + static_cast<std::ptrdiff_t>(served_before), served.end()), targets);
  ASSERT_EQ(r.calls.size(), 8u);
  // Timeouts passed per request: 20 s for each VM region, 15 s for SQL and Redis, and 10 s for
  // AKS.
  const int timeouts[] = {20, 20, 20, 20, 20, 15, 15, 10};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(r.calls[i].url, base + targets[i]);
    EXPECT_EQ(r.calls[i].timeout, timeouts[i]) << targets[i];
  }

  // Each VM region prints a "Fetching" line and then either a count or a warning, and the 404 in
  // westus2 does not stop westus3. SQL prints only its "Fetching" line, and Redis and AKS print
  // nothing when they succeed.
  EXPECT_EQ(r.out,
            "  [Sync] Fetching Azure VM prices for eastus...\n"
            "  [Sync] 2 Azure VM SKUs synced for eastus.\n"
            "  [Sync] Fetching Azure VM prices for eastus2...\n"
            "  [Sync] 0 Azure VM SKUs synced for eastus2.\n"
            "  [Sync] Fetching Azure VM prices for westus...\n"
            "  [Sync] 0 Azure VM SKUs synced for westus.\n"
            "  [Sync] Fetching Azure VM prices for westus2...\n"
            "  [Sync Warning] Azure VM sync failed for westus2: HTTP Error 404: Not Found\n"
            "  [Sync] Fetching Azure VM prices for westus3...\n"
            "  [Sync] 1 Azure VM SKUs synced for westus3.\n"
            "  [Sync] Fetching Azure SQL Database prices...\n");

  // 7 live items (2 + 1 VM, 1 SQL, 2 Redis, 1 AKS) followed by the 116 seed items.
  ASSERT_EQ(r.items.size(), 7u + 116u);
  // "Windows" in the product name selects the Windows VM type. The SQL item's empty armSkuName
  // falls back to skuName. The Redis key is the skuName's first word ("C1 Cache" becomes C1). The
  // AKS item is labelled AKS. Prices are shown with four decimals.
  EXPECT_EQ(item_texts(SyncedItems(r.items.begin(), r.items.begin() + 7)), (std::vector<std::string>{
                                      "Azure | azurerm_linux_virtual_machine/eastus (Standard_D2s_v3) | $0.0960/hr",
                                      "Azure | azurerm_windows_virtual_machine/eastus (Standard_D2s_v3) | $0.1880/hr",
                                      "Azure | azurerm_linux_virtual_machine/westus3 (Standard_B1s) | $0.0104/hr",
                                      "Azure | azurerm_mssql_database (S0) | $0.0202/hr",
                                      "Azure | azurerm_redis_cache (C1) | $0.0500/hr",
                                      "Azure | azurerm_redis_cache (P6) | $3.2000/hr",
                                      "Azure | azurerm_kubernetes_cluster (AKS) | $0.6000/hr",
                                  }));
  EXPECT_EQ(item_text(r.items[7]), "Azure | azurerm_linux_virtual_machine (Standard_B1s) | price_per_hour: 0.0104");
  EXPECT_EQ(item_text(r.items.back()), "Azure | azurerm_digital_twins_instance (base) | price_per_million_requests: 0.225");

  // Both VM rows per item, the last item of a key winning the shared row.
  EXPECT_EQ(rows(dir.db_path(), "region != 'global' ORDER BY region, resource_type, item_key"),
            (std::vector<std::string>{
                "azure|azurerm_linux_virtual_machine|Standard_D2s_v3|eastus|0.096|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_mssql_database|S0|eastus|0.0202|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_virtual_machine|Standard_D2s_v3|eastus|0.188|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_windows_virtual_machine|Standard_D2s_v3|eastus|0.188|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_linux_virtual_machine|Standard_B1s|westus3|0.0104|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_virtual_machine|Standard_B1s|westus3|0.0104|0.0|0.0|0.0|0.0|0.0|USD",
            }));
  // The seed rows come last and replace the live AKS and Redis C1 rows; P6 stays live.
  EXPECT_EQ(rows(dir.db_path(),
                 "resource_type IN ('azurerm_kubernetes_cluster', 'azurerm_redis_cache') ORDER BY resource_type, item_key"),
            (std::vector<std::string>{
                "azure|azurerm_kubernetes_cluster|base|global|0.1|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|C0|global|0.0164|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|C1|global|0.054|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|P1|global|0.547|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|P6|global|3.2|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|base|global|0.054|0.0|0.0|0.0|0.0|0.0|USD",
            }));
  // 6 regional rows, 116 seed rows, and the live Redis P6 row, which is the only live global row
  // whose key the seed does not overwrite.
  EXPECT_EQ(rows(dir.db_path()).size(), 6u + 116u + 1u);
}

TEST_F(AzureLive, ServiceRefusedEverySectionWarnsAndTheSeedStillRunsIntoTheDefaultFile) {
  // refused_base() is an address that refuses connections, so every request fails before any HTTP
  // answer.
  point_at(refused_base());
  tv::console::Capture capture;
  // With no path argument the sync opens the default store file, not dir's, which is why dir's
  // database is never created.
  const SyncedItems items = tv::sync::sync_azure_live_prices();
  const std::vector<std::string> lines = lines_of(capture.text());
  // Two lines for each of the five regions, then SQL's "Fetching" line and one warning each for
  // SQL, Redis and AKS: 14 lines.
  ASSERT_EQ(lines.size(), 14u) << capture.text();
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[2 * i], "  [Sync] Fetching Azure VM prices for " + kVmRegions[i] + "...");
    EXPECT_TRUE(lines[2 * i + 1].starts_with("  [Sync Warning] Azure VM sync failed for " + kVmRegions[i] + ": "))
        << lines[2 * i + 1];
  }
  EXPECT_EQ(lines[10], "  [Sync] Fetching Azure SQL Database prices...");
  EXPECT_TRUE(lines[11].starts_with("  [Sync Warning] Azure SQL sync failed: ")) << lines[11];
  EXPECT_TRUE(lines[12].starts_with("  [Sync Warning] Azure Redis sync failed: ")) << lines[12];
  EXPECT_TRUE(lines[13].starts_with("  [Sync Warning] Azure AKS sync failed: ")) << lines[13];
  // The warning carries the request error's own text after the prefix, not an empty message.
  EXPECT_GT(lines[13].size(), std::string("  [Sync Warning] Azure AKS sync failed: ").size());
  EXPECT_EQ(items.size(), 116u);
  // Every request failed, so the default store holds only the 116 seed rows.
  EXPECT_EQ(rows(PricingDBSqlite::default_db_path()).size(), 116u);
  EXPECT_FALSE(std::filesystem::exists(dir.db_path()));
}

TEST_F(AzureLive, VirtualMachineSelection) {
  // Each entry tests one rule. A missing, empty or null armSkuName skips the item without looking
  // at its price. Zero, negative or missing prices are skipped. Product names containing "Spot",
  // "Low Priority" or "Dev/Test" are skipped. "Windows" picks the Windows type. All of these
  // matches are case-sensitive.
  serve({{vm_target("eastus"),
          items_body({
              R"({"armSkuName": "", "retailPrice": 1, "productName": "Virtual Machines"})",
              R"({"retailPrice": 1})",
              R"({"armSkuName": null, "retailPrice": "not compared"})",
              R"({"armSkuName": "Zero", "retailPrice": 0})",
              R"({"armSkuName": "Negative", "retailPrice": -0.5})",
              R"({"armSkuName": "NoPrice", "productName": "Virtual Machines"})",
              R"({"armSkuName": "WinSpot", "retailPrice": 1, "productName": "Virtual Machines Windows Spot"})",
              R"({"armSkuName": "LowPri", "retailPrice": 1, "productName": "Virtual Machines Low Priority"})",
              R"({"armSkuName": "DevTest", "retailPrice": 1, "productName": "Dev/Test Virtual Machines"})",
              R"({"armSkuName": "spotty", "retailPrice": 0.5, "productName": "spot in lower case"})",
              R"({"armSkuName": "NoName", "retailPrice": 2})",
              R"({"armSkuName": "windows", "retailPrice": 0.25, "productName": "windows in lower case"})",
              R"({"armSkuName": "D2", "retailPrice": 0.196, "productName": "Virtual Machines D Series Windows"})",
              R"({"armSkuName": "D2", "retailPrice": 0.096, "productName": "Virtual Machines D Series"})",
              R"({"armSkuName": "Tiny", "retailPrice": 0.00001, "productName": "Virtual Machines"})",
          })}});
  const Run r = sections(vm("eastus"));
  // The summary counts appended items: spotty, NoName, windows, both D2 items and Tiny make 6.
  EXPECT_EQ(r.out,
            "  [Sync] Fetching Azure VM prices for eastus...\n"
            "  [Sync] 6 Azure VM SKUs synced for eastus.\n");
  // Lower-case "spot" and "windows" match nothing, so those SKUs stay Linux, and a missing
  // productName also means Linux. Tiny shows as $0.0000 because of the four-decimal format.
  EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{
                                     "Azure | azurerm_linux_virtual_machine/eastus (spotty) | $0.5000/hr",
                                     "Azure | azurerm_linux_virtual_machine/eastus (NoName) | $2.0000/hr",
                                     "Azure | azurerm_linux_virtual_machine/eastus (windows) | $0.2500/hr",
                                     "Azure | azurerm_windows_virtual_machine/eastus (D2) | $0.1960/hr",
                                     "Azure | azurerm_linux_virtual_machine/eastus (D2) | $0.0960/hr",
                                     "Azure | azurerm_linux_virtual_machine/eastus (Tiny) | $0.0000/hr",
                                 }));
  // 6 items write 12 rows, but the two D2 items share one azurerm_virtual_machine row, leaving 11.
  // It holds the later Linux price, 0.096. Tiny is stored at full precision (1e-05).
  EXPECT_EQ(rows(dir.db_path(), "1 ORDER BY item_key, resource_type"),
            (std::vector<std::string>{
                "azure|azurerm_linux_virtual_machine|D2|eastus|0.096|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_virtual_machine|D2|eastus|0.096|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_windows_virtual_machine|D2|eastus|0.196|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_linux_virtual_machine|NoName|eastus|2.0|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_virtual_machine|NoName|eastus|2.0|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_linux_virtual_machine|Tiny|eastus|1e-05|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_virtual_machine|Tiny|eastus|1e-05|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_linux_virtual_machine|spotty|eastus|0.5|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_virtual_machine|spotty|eastus|0.5|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_linux_virtual_machine|windows|eastus|0.25|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_virtual_machine|windows|eastus|0.25|0.0|0.0|0.0|0.0|0.0|USD",
            }));
}

TEST_F(AzureLive, VirtualMachineItemsOfTheWrongShapeEndOnlyTheirRegion) {
  const std::string good = R"({"armSkuName": "A1", "retailPrice": 0.1, "productName": "Virtual Machines"})";
  // eastus fails on a null productName, eastus2 on a string price, westus on a list element,
  // westus2 on a body that is a list, and westus3 on text that is not JSON.
  serve({
      {vm_target("eastus"), items_body({good, R"({"armSkuName": "B1", "retailPrice": 0.1, "productName": null})", good})},
      {vm_target("eastus2"), items_body({good, R"({"armSkuName": "B1", "retailPrice": "0.1"})"})},
      {vm_target("westus"), items_body({good, "[]"})},
      {vm_target("westus2"), "[{\"Items\": []}]"},
      {vm_target("westus3"), "not json"},
  });
  // Calls the VM section for every region on one store; a failure in one region is caught there
  // and the loop goes on.
  const Run r = sections([&](const PricingDBSqlite& db, SyncedItems& items, const Request& request) {
    for (const std::string& region : kVmRegions) tv::sync::detail::azure_vm_prices(db, items, request, region);
  });
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 10u) << r.out;
  // A good item before the bad one is kept, and the good item after it in eastus is never reached.
  EXPECT_EQ(lines[1], "  [Sync Warning] Azure VM sync failed for eastus: argument of type 'NoneType' is not iterable");
  EXPECT_EQ(lines[3], "  [Sync Warning] Azure VM sync failed for eastus2: '<=' not supported between instances of 'str' and 'int'");
  EXPECT_EQ(lines[5], "  [Sync Warning] Azure VM sync failed for westus: 'list' object has no attribute 'get'");
  EXPECT_EQ(lines[7], "  [Sync Warning] Azure VM sync failed for westus2: 'list' object has no attribute 'get'");
  EXPECT_TRUE(lines[9].starts_with("  [Sync Warning] Azure VM sync failed for westus3: ")) << lines[9];
  // What came before the failure in each region stays.
  EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{
                                     "Azure | azurerm_linux_virtual_machine/eastus (A1) | $0.1000/hr",
                                     "Azure | azurerm_linux_virtual_machine/eastus2 (A1) | $0.1000/hr",
                                     "Azure | azurerm_linux_virtual_machine/westus (A1) | $0.1000/hr",
                                 }));
  // Three kept A1 items, each with its own row and the shared row: 6 rows.
  EXPECT_EQ(rows(dir.db_path()).size(), 6u);
}

TEST_F(AzureLive, AStoreFailureMidRegionKeepsEarlierWritesAndTheNextRegionRuns) {
  std::vector<std::string> kept;
  for (const char* sku : {"K1", "K2", "K3", "K4", "K5"})
    kept.push_back(std::string(R"({"armSkuName": ")") + sku + R"(", "retailPrice": 0.1, "productName": "VM"})");
  serve({{vm_target("eastus"), items_body(kept)}, {vm_target("eastus2"), items_body({kept[0]})}});
  { const PricingDBSqlite create(dir.db_path()); }
  // Refuses only K4's azurerm_virtual_machine row, so K4's Linux row goes in and the write after
  // it fails.
  fail_writes_where(dir.db_path(), "NEW.item_key = 'K4' AND NEW.resource_type = 'azurerm_virtual_machine'");
  const Run r = sections([](const PricingDBSqlite& db, SyncedItems& items, const Request& request) {
    tv::sync::detail::azure_vm_prices(db, items, request, "eastus");
    tv::sync::detail::azure_vm_prices(db, items, request, "eastus2");
  });
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "  [Sync] Fetching Azure VM prices for eastus...");
  // The warning carries the store error's message; the region ends at K4 and K5 is never read.
  EXPECT_TRUE(lines[1].starts_with("  [Sync Warning] Azure VM sync failed for eastus: refused by test")) << lines[1];
  EXPECT_EQ(lines[2], "  [Sync] Fetching Azure VM prices for eastus2...");
  EXPECT_EQ(lines[3], "  [Sync] 1 Azure VM SKUs synced for eastus2.");
  // K4 has no item, so an item is appended only after both of its rows are written.
  EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{"Azure | azurerm_linux_virtual_machine/eastus (K1) | $0.1000/hr",
                                                           "Azure | azurerm_linux_virtual_machine/eastus (K2) | $0.1000/hr",
                                                           "Azure | azurerm_linux_virtual_machine/eastus (K3) | $0.1000/hr",
                                                           "Azure | azurerm_linux_virtual_machine/eastus2 (K1) | $0.1000/hr"}));
  // K4's own row was written before its shared row failed.
  EXPECT_EQ(rows(dir.db_path(), "region = 'eastus'").size(), 7u);
  EXPECT_EQ(rows(dir.db_path(), "region = 'eastus' AND item_key = 'K4'"),
            std::vector<std::string>{"azure|azurerm_linux_virtual_machine|K4|eastus|0.1|0.0|0.0|0.0|0.0|0.0|USD"});
  // eastus2 still runs after eastus failed and writes its one item's two rows.
  EXPECT_EQ(rows(dir.db_path(), "region = 'eastus2'").size(), 2u);
}

// The same body for every section: each reads the shape of Items in its own way.
TEST_F(AzureLive, ShapesOfItemsPerSection) {
  // One body with the result expected from each section; an empty text means no warning.
  struct Case {
    const char* body;
    const char* vm;  // failure text, or "" for the summary line with 0
    const char* sql;
    const char* redis;
    const char* aks;
  };
  // Missing Items, an empty list or an empty string yield zero items everywhere. A map's names are
  // iterated by VM, Redis and AKS: {} passes and {"a": 1} fails on the string "a". SQL fails on
  // any map because it takes the first fifty items. A non-empty string is iterated by character.
  const Case cases[] = {
      {R"({})", "", "", "", ""},
      {R"({"Items": []})", "", "", "", ""},
      {R"({"Items": ""})", "", "", "", ""},
      {R"({"Items": {}})", "", "unhashable type: 'slice'", "", ""},
      {R"({"Items": null})", "'NoneType' object is not iterable", "'NoneType' object is not subscriptable",
       "'NoneType' object is not iterable", "'NoneType' object is not iterable"},
      {R"({"Items": true})", "'bool' object is not iterable", "'bool' object is not subscriptable",
       "'bool' object is not iterable", "'bool' object is not iterable"},
      {R"({"Items": 1.5})", "'float' object is not iterable", "'float' object is not subscriptable",
       "'float' object is not iterable", "'float' object is not iterable"},
      {R"({"Items": "abc"})", "'str' object has no attribute 'get'", "'str' object has no attribute 'get'",
       "'str' object has no attribute 'get'", "'str' object has no attribute 'get'"},
      {R"({"Items": {"a": 1}})", "'str' object has no attribute 'get'", "unhashable type: 'slice'",
       "'str' object has no attribute 'get'", "'str' object has no attribute 'get'"},
      {R"({"Items": [7]})", "'int' object has no attribute 'get'", "'int' object has no attribute 'get'",
       "'int' object has no attribute 'get'", "'int' object has no attribute 'get'"},
      {R"(["Items"])", "'list' object has no attribute 'get'", "'list' object has no attribute 'get'",
       "'list' object has no attribute 'get'", "'list' object has no attribute 'get'"},
  };
  // All cases share one store; the final zero-row check shows no case wrote anything.
  for (const Case& c : cases) {
    serve({{vm_target("eastus"), c.body}, {kSqlTarget, c.body}, {kRedisTarget, c.body}, {kAksTarget, c.body}});
    const Run r = sections([](const PricingDBSqlite& db, SyncedItems& items, const Request& request) {
      tv::sync::detail::azure_vm_prices(db, items, request, "eastus");
      sql(db, items, request);
      redis(db, items, request);
      aks(db, items, request);
    });
    // VM always prints "Fetching" and then either its warning or a count of 0. SQL always prints
    // "Fetching". Redis and AKS print only warnings.
    std::string expected = "  [Sync] Fetching Azure VM prices for eastus...\n";
    expected += *c.vm ? std::string("  [Sync Warning] Azure VM sync failed for eastus: ") + c.vm + "\n"
                      : "  [Sync] 0 Azure VM SKUs synced for eastus.\n";
    expected += "  [Sync] Fetching Azure SQL Database prices...\n";
    if (*c.sql) expected += std::string("  [Sync Warning] Azure SQL sync failed: ") + c.sql + "\n";
    if (*c.redis) expected += std::string("  [Sync Warning] Azure Redis sync failed: ") + c.redis + "\n";
    if (*c.aks) expected += std::string("  [Sync Warning] Azure AKS sync failed: ") + c.aks + "\n";
    EXPECT_EQ(r.out, expected) << c.body;
    EXPECT_TRUE(r.items.empty()) << c.body;
    // Every section makes its request even when the one before it failed.
    EXPECT_EQ(r.calls.size(), 4u) << c.body;
  }
  EXPECT_EQ(rows(dir.db_path()).size(), 0u);

  // Text that is not JSON and a truncated list fail in their sections with the JSON reader's
  // message, so only the prefix is checked.
  serve({{vm_target("eastus"), "not json"}, {kSqlTarget, "{\"Items\": ["}});
  const Run r = sections([](const PricingDBSqlite& db, SyncedItems& items, const Request& request) {
    tv::sync::detail::azure_vm_prices(db, items, request, "eastus");
    sql(db, items, request);
  });
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(lines[1].starts_with("  [Sync Warning] Azure VM sync failed for eastus: ")) << lines[1];
  EXPECT_TRUE(lines[3].starts_with("  [Sync Warning] Azure SQL sync failed: ")) << lines[3];
}

TEST_F(AzureLive, SqlExaminesTheFirstFiftyItemsWithTheSkuNameFallback) {
  // SQL uses armSkuName when it is a non-empty string and otherwise falls back to skuName. An item
  // with neither key is skipped before its price is compared. Zero, negative and missing prices
  // are skipped. Repeated keys each give an item.
  std::vector<std::string> items = {
      R"({"armSkuName": "", "skuName": "S0", "retailPrice": 0.0202})",
      R"({"armSkuName": null, "skuName": null, "retailPrice": 1})",
      R"({"retailPrice": 1})",
      R"({"armSkuName": 5, "skuName": "FromSkuName", "retailPrice": 0.5})",
      R"({"skuName": "NotUsed", "armSkuName": "GP_Gen5_2", "retailPrice": 0.5044})",
      R"({"skuName": "", "retailPrice": "not compared without a key"})",
      R"({"armSkuName": "Zero", "retailPrice": 0})",
      R"({"armSkuName": "Negative", "retailPrice": -1})",
      R"({"armSkuName": "NoPrice"})",
      R"({"armSkuName": "Tiny", "retailPrice": 0.00004})",
      R"({"armSkuName": "S0", "retailPrice": 3})",
  };
  while (items.size() < 50) items.push_back(R"({"armSkuName": "Zero", "retailPrice": 0})");
  // Index 50, the fifty-first item. Being absent from the results shows SQL reads only the first
  // fifty.
  items.push_back(R"({"armSkuName": "Fifty-first", "retailPrice": 9})");
  serve({{kSqlTarget, items_body(items)}});
  Run r = sections(sql);
  // SQL prints no count line when it succeeds.
  EXPECT_EQ(r.out, "  [Sync] Fetching Azure SQL Database prices...\n");
  EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{
                                     "Azure | azurerm_mssql_database (S0) | $0.0202/hr",
                                     "Azure | azurerm_mssql_database (FromSkuName) | $0.5000/hr",
                                     "Azure | azurerm_mssql_database (GP_Gen5_2) | $0.5044/hr",
                                     "Azure | azurerm_mssql_database (Tiny) | $0.0000/hr",
                                     "Azure | azurerm_mssql_database (S0) | $3.0000/hr",
                                 }));
  // Rows are stored at eastus, and the two S0 items share a row that keeps the later price, 3.0.
  EXPECT_EQ(rows(dir.db_path(), "1 ORDER BY item_key"),
            (std::vector<std::string>{
                "azure|azurerm_mssql_database|FromSkuName|eastus|0.5|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_mssql_database|GP_Gen5_2|eastus|0.5044|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_mssql_database|S0|eastus|3.0|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_mssql_database|Tiny|eastus|4e-05|0.0|0.0|0.0|0.0|0.0|USD",
            }));

  // A bad price on a keyed item ends the section; what came before stays.
  serve({{kSqlTarget, items_body({R"({"armSkuName": "A", "retailPrice": 0.1})", R"({"armSkuName": "B", "retailPrice": 0.2})",
                                  R"({"armSkuName": "C", "retailPrice": null})", R"({"armSkuName": "D", "retailPrice": 0.4})"})}});
  // C has a key and a null price, so the price comparison throws. A and B stay, and D is never
  // read.
  r = sections(sql);
  EXPECT_EQ(r.out,
            "  [Sync] Fetching Azure SQL Database prices...\n"
            "  [Sync Warning] Azure SQL sync failed: '>' not supported between instances of 'NoneType' and 'int'\n");
  EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{"Azure | azurerm_mssql_database (A) | $0.1000/hr",
                                                           "Azure | azurerm_mssql_database (B) | $0.2000/hr"}));
  // Only A's and B's rows exist among these keys; the first part's keys are filtered out.
  EXPECT_EQ(rows(dir.db_path(), "item_key IN ('A', 'B', 'C', 'D')").size(), 2u);
}

TEST_F(AzureLive, RedisKeysAreTheFirstWordOfTheSkuName) {
  // The key is the text before the first space: "C3  Cache" gives C3, but a tab does not split, so
  // "C4\tCache" stays whole. A leading space, an empty or a missing skuName gives the key "base".
  // Zero, negative and missing prices are skipped.
  serve({{kRedisTarget,
          items_body({
              R"({"skuName": "C1", "retailPrice": 0.05})",
              R"({"skuName": "C2 Cache", "retailPrice": 0.1})",
              R"({"skuName": "C3  Cache", "retailPrice": 0.2})",
              R"({"skuName": "C4\tCache", "retailPrice": 0.3})",
              R"({"skuName": " C5", "retailPrice": 0.4})",
              R"({"skuName": "", "retailPrice": 0.5})",
              R"({"retailPrice": 0.6})",
              R"({"skuName": "Zero", "retailPrice": 0})",
              R"({"skuName": "Negative", "retailPrice": -2})",
              R"({"skuName": "NoPrice"})",
              R"({"skuName": "C1 Cache", "retailPrice": 0.1})",
              R"({"skuName": "P6", "retailPrice": 2})",
          })}});
  Run r = sections(redis);
  // Redis prints nothing when it succeeds.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{
                                     "Azure | azurerm_redis_cache (C1) | $0.0500/hr",
                                     "Azure | azurerm_redis_cache (C2) | $0.1000/hr",
                                     "Azure | azurerm_redis_cache (C3) | $0.2000/hr",
                                     "Azure | azurerm_redis_cache (C4\tCache) | $0.3000/hr",
                                     "Azure | azurerm_redis_cache (base) | $0.4000/hr",
                                     "Azure | azurerm_redis_cache (base) | $0.5000/hr",
                                     "Azure | azurerm_redis_cache (base) | $0.6000/hr",
                                     "Azure | azurerm_redis_cache (C1) | $0.1000/hr",
                                     "Azure | azurerm_redis_cache (P6) | $2.0000/hr",
                                 }));
  // At "global", the last price of a key winning.
  EXPECT_EQ(rows(dir.db_path(), "1 ORDER BY item_key"),
            (std::vector<std::string>{
                "azure|azurerm_redis_cache|C1|global|0.1|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|C2|global|0.1|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|C3|global|0.2|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|C4\tCache|global|0.3|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|P6|global|2.0|0.0|0.0|0.0|0.0|0.0|USD",
                "azure|azurerm_redis_cache|base|global|0.6|0.0|0.0|0.0|0.0|0.0|USD",
            }));

  // A bad element ends the section after the writes before it.
  const std::pair<const char*, const char*> bad_elements[] = {
      {R"({"skuName": "C9", "retailPrice": null})", "'>' not supported between instances of 'NoneType' and 'int'"},
      {R"({"skuName": null, "retailPrice": 0})", "'NoneType' object has no attribute 'split'"},
  };
  for (const auto& [bad, message] : bad_elements) {
    serve({{kRedisTarget, items_body({R"({"skuName": "C7", "retailPrice": 0.7})", R"({"skuName": "C8", "retailPrice": 0.8})",
                                      bad, R"({"skuName": "C10", "retailPrice": 1})"})}});
    r = sections(redis);
    EXPECT_EQ(r.out, std::string("  [Sync Warning] Azure Redis sync failed: ") + message + "\n");
    EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{"Azure | azurerm_redis_cache (C7) | $0.7000/hr",
                                                             "Azure | azurerm_redis_cache (C8) | $0.8000/hr"}));
    // C7 and C8 are stored before the failure, and C10 after it is never reached.
    EXPECT_EQ(rows(dir.db_path(), "item_key IN ('C7', 'C8', 'C9', 'C10')").size(), 2u);
  }
}

TEST_F(AzureLive, AksTakesTheFirstPositivePriceOnly) {
  struct Case {
    std::vector<std::string> items;
    const char* price;    // the item's price text and the stored rate, "" for none
    const char* warning;  // "" for none
  };
  // Zero, negative and missing prices are passed over, and after the first positive price nothing
  // more is read, so "never read" causes no failure. A string price fails the comparison before
  // the valid price behind it is reached.
  const Case cases[] = {
      {{R"({"retailPrice": 0})", R"({"retailPrice": 0.1})", R"({"retailPrice": 0.2})"}, "$0.1000/hr|0.1", ""},
      {{R"({"retailPrice": -1})", R"({})", R"({"retailPrice": 2})", "\"never read\""}, "$2.0000/hr|2.0", ""},
      {{R"({"retailPrice": 0.00001})"}, "$0.0000/hr|1e-05", ""},
      {{R"({"retailPrice": 0})", R"({"retailPrice": -0.5})"}, "", ""},
      {{R"({"retailPrice": "0.1"})", R"({"retailPrice": 0.1})"}, "", "'>' not supported between instances of 'str' and 'int'"},
      {{R"({"retailPrice": null})"}, "", "'>' not supported between instances of 'NoneType' and 'int'"},
  };
  { const PricingDBSqlite create(dir.db_path()); }
  for (const Case& c : cases) {
    // Clears the rows between cases so each case's single row is checked alone; the store was
    // created just above so the table exists.
    exec_sql(dir.db_path(), "DELETE FROM pricing");
    serve({{kAksTarget, items_body(c.items)}});
    const Run r = sections(aks);
    EXPECT_EQ(r.out, *c.warning ? std::string("  [Sync Warning] Azure AKS sync failed: ") + c.warning + "\n" : "");
    // c.price holds the item's price text and the stored rate separated by '|', for example
    // "$0.1000/hr|0.1".
    if (*c.price) {
      const std::string price(c.price);
      const std::string text = price.substr(0, price.find('|'));
      const std::string rate = price.substr(price.find('|') + 1);
      EXPECT_EQ(item_texts(r.items), std::vector<std::string>{"Azure | azurerm_kubernetes_cluster (AKS) | " + text});
      // The item says AKS, but the row is stored under key "base" at global.
      EXPECT_EQ(rows(dir.db_path()),
                std::vector<std::string>{"azure|azurerm_kubernetes_cluster|base|global|" + rate + "|0.0|0.0|0.0|0.0|0.0|USD"});
    } else {
      EXPECT_TRUE(r.items.empty());
      EXPECT_TRUE(rows(dir.db_path()).empty());
    }
  }
}

// The answer is read in place with the JSON reader's rules: a repeated name's
// last value, escapes in names and texts, membership in a list or a map.
TEST_F(AzureLive, ItemsAreReadWithTheJsonReadersRules) {
  // The first Items list is overridden by the repeated name, so "Lost" is dropped. A keeps its
  // later price 0.5, while B's later 0 skips it. The escaped name reads as armSkuName. List and
  // map product names are checked by membership: L2 contains "Dev/Test" and M1's map has the name
  // "Low Priority", so both are skipped.
  serve({{vm_target("eastus"),
          R"({"Items": [{"armSkuName": "Lost", "retailPrice": 1}], "Count": 1, "Items": [)"
          R"({"armSkuName": "A", "retailPrice": 0, "retailPrice": 0.5, "productName": "VM"},)"
          R"({"armSkuName": "B", "retailPrice": 0.5, "retailPrice": 0, "productName": "VM"},)"
          R"({"arm\u0053kuName": "E\u00e9", "retailPrice": 1.5, "productName": "VM"},)"
          R"({"armSkuName": "L1", "retailPrice": 1, "productName": ["Windows x", "Spot "]},)"
          R"({"armSkuName": "L2", "retailPrice": 1, "productName": ["Dev/Test"]},)"
          R"({"armSkuName": "L3", "retailPrice": 1, "productName": ["Windows", {"Spot": 1}]},)"
          R"({"armSkuName": "M1", "retailPrice": 1, "productName": {"Low Priority": null}},)"
          R"({"armSkuName": "M2", "retailPrice": 1, "productName": {"x": "Windows"}},)"
          R"({"armSkuName": "Big", "retailPrice": 18446744073709551615, "productName": "VM"}]})"}});
  const Run r = sections(vm("eastus"));
  EXPECT_EQ(r.out,
            "  [Sync] Fetching Azure VM prices for eastus...\n"
            "  [Sync] 6 Azure VM SKUs synced for eastus.\n");
  // The integer 18446744073709551615 is read as a double, which rounds it to 18446744073709551616.
  EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{
                                     "Azure | azurerm_linux_virtual_machine/eastus (A) | $0.5000/hr",
                                     "Azure | azurerm_linux_virtual_machine/eastus (E\u00e9) | $1.5000/hr",
                                     "Azure | azurerm_linux_virtual_machine/eastus (L1) | $1.0000/hr",
                                     "Azure | azurerm_windows_virtual_machine/eastus (L3) | $1.0000/hr",
                                     "Azure | azurerm_linux_virtual_machine/eastus (M2) | $1.0000/hr",
                                     "Azure | azurerm_linux_virtual_machine/eastus (Big) | $18446744073709551616.0000/hr",
                                 }));
}

// The whole answer is checked before anything of it is written, and a fault
// anywhere is reported in the JSON reader's words.
TEST_F(AzureLive, AMalformedAnswerWritesNothing) {
  // Each body has one fault after a good item: trailing text, a trailing comma, a leading zero, an
  // unknown escape, a raw control byte, or a doubled byte-order mark.
  const std::string good = R"({"armSkuName": "A1", "retailPrice": 0.1, "productName": "VM"})";
  const std::string bodies[] = {
      items_body({good, good}) + " x",
      items_body({good, "[1,]"}),
      items_body({good, R"({"retailPrice": 01})"}),
      items_body({good, R"("\x")"}),
      items_body({good, "\"\x01\""}),
      "\xEF\xBB\xBF\xEF\xBB\xBF" + items_body({good}),
  };
  for (const std::string& body : bodies) {
    serve({{kAksTarget, body}});
    const Run r = sections(aks);
    // The reader's error on the same body, with one leading byte-order mark removed because the
    // sync allows one. With two marks, the second still counts as an error.
    const tv::json::Result core = tv::json::parse(body.starts_with("\xEF\xBB\xBF") ? body.substr(3) : body);
    ASSERT_FALSE(core.ok) << body;
    // The warning quotes the reader's error exactly, and no item was added, even though the good
    // item came first.
    EXPECT_EQ(r.out, "  [Sync Warning] Azure AKS sync failed: " + core.error + "\n") << body;
    EXPECT_TRUE(r.items.empty());
  }
  // A byte-order mark before the document is allowed.
  serve({{kAksTarget, "\xEF\xBB\xBF" + items_body({R"({"retailPrice": 0.5})"})}});
  EXPECT_EQ(item_texts(sections(aks).items), std::vector<std::string>{"Azure | azurerm_kubernetes_cluster (AKS) | $0.5000/hr"});
  // Only this answer wrote a row, so the malformed ones stored nothing.
  EXPECT_EQ(rows(dir.db_path()).size(), 1u);
}

// A trickling answer costs its section a bounded time; the sections after it
// and the seed rates still run.
TEST_F(AzureLive, ATricklingAnswerEndsItsSectionOnly) {
  // Starts from the current endpoints so the server base and CA file stay. A transfer below 1000
  // bytes per second for 2 seconds is then aborted.
  tv::sync::Endpoints e = tv::sync::endpoints();
  e.low_speed_bytes = 1000;
  e.low_speed_seconds = 2;
  tv::sync::testing::set_endpoints(e);
  Value trickle = reply(items_body({R"({"retailPrice": 0.5})"}));
  // (A length past the limit would be refused at once.)
  trickle.as_map().set("short_by", Value(int64_t{10000000}));
  trickle.as_map().set("trickle_chunk", Value(int64_t{1}));
  trickle.as_map().set("trickle_seconds", Value(0.5));
  Map routes;
  routes.set(kAksTarget, trickle);
  server.set_routes(Value(std::move(routes)));
  const auto start = std::chrono::steady_clock::now();
  // The full sync runs. Every target except AKS is unrouted and gets a 404, so only AKS meets the
  // slow answer.
  const Run r = run();
  // Seconds with the floor's 2 s, where the trickle alone would take months.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  // The abort appears as AKS's warning, the last line of output, and the sync goes on to the seed.
  EXPECT_TRUE(lines.back().starts_with("  [Sync Warning] Azure AKS sync failed: Operation too slow. Less than 1000 "
                                       "bytes/sec transferred the last 2 seconds"))
      << lines.back();
  // No live section produced an item, so the 116 seed items are all that is returned.
  EXPECT_EQ(r.items.size(), 116u);
}

TEST_F(AzureLive, AFailingSeedWriteReachesTheCallerAndTheLiveRowsStay) {
  // One live AKS price (2) and one westus VM item, written before the seed runs.
  serve({{kAksTarget, items_body({R"({"retailPrice": 2})"})},
         {vm_target("westus"), items_body({R"({"armSkuName": "A1", "retailPrice": 0.1})"})}});
  { const PricingDBSqlite create(dir.db_path()); }
  // Refuses the seed's own AKS row (row 8), not the live one.
  fail_writes_where(dir.db_path(), "NEW.resource_type = 'azurerm_kubernetes_cluster' AND NEW.price_per_hour = 0.1");
  tv::console::Capture capture;
  // Section failures become warnings, but a seed write failure leaves the whole sync as a
  // StoreError.
  EXPECT_THROW(tv::sync::sync_azure_live_prices(dir.db_path()), tv::ratevault::StoreError);
  // The refused seed write leaves the live AKS row at 2.0 in place under the shared key.
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'azurerm_kubernetes_cluster'"),
            std::vector<std::string>{"azure|azurerm_kubernetes_cluster|base|global|2.0|0.0|0.0|0.0|0.0|0.0|USD"});
  // The westus item's Linux row and shared row, written before the seed started.
  EXPECT_EQ(rows(dir.db_path(), "region = 'westus'").size(), 2u);
  // The seed stops at its eighth row, so only rows 1 to 7 of it exist.
  EXPECT_EQ(rows(dir.db_path(), "region = 'global'").size(), 1u + 7u);  // the live AKS row and seed rows 1-7
}

}  // namespace
