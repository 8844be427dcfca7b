// GCP: the live walk over the public price list, the static fallback and the seed rates.
#include <gtest/gtest.h>

#include "core/console.hpp"
#include "core/json.hpp"
#include "https_fixture.hpp"
#include "ratevault/ratevault.hpp"
#include "store_fixture.hpp"
#include "sync/endpoints.hpp"
#include "sync/sync.hpp"

namespace {

using namespace sync_test;
using tv::Map;
using tv::Value;
using tv::ratevault::PricingDBSqlite;
using tv::sync::SyncedItems;

// The first line every sync_gcp_live_prices run prints, before any success or warning line; tests
// compare the whole captured output with this joined to the rest.
const std::string kFirstLine = "[Sync] Fetching GCP pricing data...\n";
// The one target the GCP sync requests; serve() answers only this path, and the first test checks
// that it is the only target the server logged.
const std::string kPath = "/static/data/pricelist.json";

// Each test gets its own server and store directory; SetUp points the GCP base at this server and
// trusts the test certificate authority, and TearDown restores the default endpoints so later
// suites are not sent here.
class Gcp : public ::testing::Test {
 protected:
  void SetUp() override {
    tv::sync::Endpoints e;
    e.gcp_base = server.base();
    e.ca_file = Certificates::get().ca().string();
    tv::sync::testing::set_endpoints(e);
  }
  void TearDown() override { tv::sync::testing::reset_endpoints(); }

  // Replaces all routes, so any earlier reply for kPath is gone; tests call this between runs to
  // change what the next request sees.
  void serve(const std::string& body, int status = 200, const std::string& reason = "OK") {
    Map routes;
    routes.set(kPath, reply(body, status, reason));
    server.set_routes(Value(std::move(routes)));
  }

  struct Run {
    SyncedItems items;
    std::string out;
  };
  // Console output is captured only while the call runs, so each Run holds just its own lines; the
  // database path stays the same across runs in one test, so rows accumulate.
  Run run() {
    tv::console::Capture capture;
    Run r;
    r.items = tv::sync::sync_gcp_live_prices(dir.db_path());
    r.out = capture.text();
    return r;
  }
  // The items of the live walk (before the fallback and seed items).
  static std::vector<std::string> live(const SyncedItems& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
      if (i.label.starts_with("google_compute_instance/")) out.push_back(i.label + " " + i.price);
    return out;
  }
  // The regionless e2-micro label is the first static fallback item, so its presence means the
  // live walk was given up.
  static bool has_fallback(const SyncedItems& items) {
    for (const auto& i : items)
      if (i.label == "google_compute_instance (e2-micro)") return true;
    return false;
  }

  HttpsServer server;
  StoreDir dir;
};

TEST_F(Gcp, EveryPriceUnderEveryRegionGivesEightyEightLiveItems) {
  std::string entries;
  const char* keys[] = {"CP-COMPUTEENGINE-VMIMAGE-E2-MICRO",    "CP-COMPUTEENGINE-VMIMAGE-E2-SMALL",
                        "CP-COMPUTEENGINE-VMIMAGE-E2-MEDIUM",   "CP-COMPUTEENGINE-VMIMAGE-E2-STANDARD",
                        "CP-COMPUTEENGINE-VMIMAGE-N1-STANDARD", "CP-COMPUTEENGINE-VMIMAGE-N2-STANDARD"};
  // The n-th key's price text is "0." + (10+n) + "5", so e2-micro (n=0) gets 0.105, e2-standard
  // (n=3) 0.135 and n2-standard (n=5) 0.155, printed as $0.1050/hr and so on.
  int n = 0;
  for (const char* key : keys) {
    std::string regions;
    for (const auto r : tv::sync::GCP_REGIONS)
      regions += (regions.empty() ? "" : ", ") + std::string("\"") + std::string(r) + "\": 0." +
                 std::to_string(10 + n) + "5";
    entries += (entries.empty() ? "" : ", ") + std::string("\"") + key + "\": {" + regions + "}";
    ++n;
  }
  serve("{\"gcp_price_list\": {" + entries + "}}");
  const Run r = run();
  // 88 is eleven machine sizes times eight regions; the indexes below show eight regions per size,
  // e2-micro at 0 to 7 and e2-small from 8.
  EXPECT_EQ(r.out, kFirstLine + "[Sync] Successfully synced 88 GCP compute price points across regions.\n");
  // The live items are followed directly by the 58 seed items of the other services, with no
  // fallback between them.
  ASSERT_EQ(r.items.size(), 88u + 58u);
  EXPECT_EQ(item_text(r.items[0]), "GCP | google_compute_instance/us-central1 (e2-micro) | $0.1050/hr");
  EXPECT_EQ(item_text(r.items[7]), "GCP | google_compute_instance/asia-northeast1 (e2-micro) | $0.1050/hr");
  EXPECT_EQ(item_text(r.items[8]), "GCP | google_compute_instance/us-central1 (e2-small) | $0.1150/hr");
  // One family key serves every size of the family.
  EXPECT_EQ(item_text(r.items[24]), "GCP | google_compute_instance/us-central1 (e2-standard-2) | $0.1350/hr");
  EXPECT_EQ(item_text(r.items[40]), "GCP | google_compute_instance/us-central1 (e2-standard-8) | $0.1350/hr");
  EXPECT_EQ(item_text(r.items[87]), "GCP | google_compute_instance/asia-northeast1 (n2-standard-4) | $0.1550/hr");
  EXPECT_FALSE(has_fallback(r.items));
  EXPECT_EQ(item_text(r.items[88]), "GCP | google_sql_database_instance (db-f1-micro) | price_per_hour: 0.0105");
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'google_compute_instance'").size(), 88u);
  // A successful walk writes only regional rows; "global" rows come from the fallback alone.
  EXPECT_TRUE(rows(dir.db_path(), "region = 'global' AND resource_type = 'google_compute_instance'").empty());
  EXPECT_EQ(server.targets(), std::vector<std::string>{kPath});
}

// An explicit region code wins over its area word: us-east1 keeps 0.25 although "us" says 0.5,
// while us-central1 and us-west1 take the area price. Strings, zero, negatives, null and lists are
// skipped, so europe-west1 and europe give nothing and asia-east1 falls back to "asia": true, read
// as 1. The SPOT key is ignored. That leaves nine items: six for e2-micro and three n1-standard
// sizes in europe-west4.
TEST_F(Gcp, RegionCodeBeforeAreaWordAndOnlyNumbersAboveZero) {
  serve(R"({"gcp_price_list": {
      "CP-COMPUTEENGINE-VMIMAGE-E2-MICRO": {"us": 0.5, "us-east1": 0.25, "europe-west1": "0.7", "europe": 0,
                                            "asia-east1": -1, "asia": true},
      "CP-COMPUTEENGINE-VMIMAGE-E2-SMALL-SPOT": {"us": 9},
      "CP-COMPUTEENGINE-VMIMAGE-N1-STANDARD": {"europe-west4": 2, "us-central1": null, "us": [1]}
  }})");
  const Run r = run();
  EXPECT_EQ(r.out, kFirstLine + "[Sync] Successfully synced 9 GCP compute price points across regions.\n");
  EXPECT_EQ(live(r.items), (std::vector<std::string>{
                               "google_compute_instance/us-central1 (e2-micro) $0.5000/hr",
                               "google_compute_instance/us-east1 (e2-micro) $0.2500/hr",
                               "google_compute_instance/us-west1 (e2-micro) $0.5000/hr",
                               "google_compute_instance/asia-east1 (e2-micro) $1.0000/hr",
                               "google_compute_instance/asia-southeast1 (e2-micro) $1.0000/hr",
                               "google_compute_instance/asia-northeast1 (e2-micro) $1.0000/hr",
                               "google_compute_instance/europe-west4 (n1-standard-1) $2.0000/hr",
                               "google_compute_instance/europe-west4 (n1-standard-2) $2.0000/hr",
                               "google_compute_instance/europe-west4 (n1-standard-4) $2.0000/hr",
                           }));
  EXPECT_EQ(r.items.size(), 9u + 58u) << "plus the seed rows, no fallback";
  // The number is stored as read: true is 1, 2 stays 2.
  EXPECT_EQ(rows(dir.db_path(), "item_key = 'e2-micro' AND region = 'asia-east1'"),
            std::vector<std::string>{"google|google_compute_instance|e2-micro|asia-east1|1.0|0.0|0.0|0.0|0.0|0.0|USD"});
}

// Each body parses but yields no price: there is no list, the list is empty, or it holds only an
// unknown key. The error text ends with its own period, and the warning template adds a second
// one.
TEST_F(Gcp, NothingUsableFallsBackWithTheDoublePeriod) {
  const std::string warning =
      "[Sync Warning] Failed to fetch live GCP prices: No valid GCP pricing data found.. Using static fallback rates.\n";
  for (const char* body : {R"({})", R"({"gcp_price_list": {}})", R"({"other": 1, "gcp_price_list": {"X": {}}})"}) {
    serve(body);
    const Run s = run();
    EXPECT_EQ(s.out, kFirstLine + warning) << body;
    // Eleven fallback items and then the 58 seed items, the same on each of the three runs.
    ASSERT_EQ(s.items.size(), 11u + 58u) << body;
    EXPECT_EQ(item_text(s.items[0]), "GCP | google_compute_instance (e2-micro) | $0.0084/hr");
    EXPECT_EQ(item_text(s.items[6]), "GCP | google_compute_instance (n1-standard-2) | $0.0950/hr");
    EXPECT_EQ(item_text(s.items[7]), "GCP | google_compute_instance (n1-standard-4) | $0.1900/hr");
    EXPECT_EQ(item_text(s.items[10]), "GCP | google_compute_instance (c2-standard-4) | $0.2088/hr");
    EXPECT_EQ(item_text(s.items[11]), "GCP | google_sql_database_instance (db-f1-micro) | price_per_hour: 0.0105");
  }
  // Fallback rows are global and cover only the eleven listed sizes, so e2-standard-8, which a
  // live walk would price, has no row.
  EXPECT_EQ(rows(dir.db_path(), "item_key = 'e2-standard-8'").size(), 0u);
  EXPECT_EQ(rows(dir.db_path(), "item_key = 'c2-standard-4'"),
            std::vector<std::string>{"google|google_compute_instance|c2-standard-4|global|0.2088|0.0|0.0|0.0|0.0|0.0|USD"});
}

// Items and rows written before the walk fails are kept: e2-micro's three us regions come first
// and the fallback follows, so e2-micro ends with four rows.
TEST_F(Gcp, FailuresKeepEarlierLiveItemsThenFallBack) {
  const std::string warn = "[Sync Warning] Failed to fetch live GCP prices: ";
  const std::string tail = ". Using static fallback rates.\n";

  serve("{\"gcp_price_list\": {\"CP-COMPUTEENGINE-VMIMAGE-E2-MICRO\": {\"us\": 0.01}, "
        "\"CP-COMPUTEENGINE-VMIMAGE-E2-MEDIUM\": \"not an entry\"}}");
  Run r = run();
  // The E2-MEDIUM entry is a string, not an object, and the error names the type of the value the
  // walk met.
  EXPECT_EQ(r.out, kFirstLine + warn + "'str' object has no attribute 'get'" + tail);
  ASSERT_EQ(r.items.size(), 3u + 11u + 58u);
  EXPECT_EQ(r.items[2].label, "google_compute_instance/us-west1 (e2-micro)");
  EXPECT_EQ(r.items[3].label, "google_compute_instance (e2-micro)");
  EXPECT_EQ(rows(dir.db_path(), "item_key = 'e2-micro'").size(), 4u);  // three regions and "global"

  // A top-level list, a null list and a number as a family entry each fail before any live item,
  // leaving only fallback and seed items.
  const std::pair<std::string, std::string> failing[] = {
      {"[1, 2]", "'list' object has no attribute 'get'"},
      {R"({"gcp_price_list": null})", "'NoneType' object has no attribute 'get'"},
      {R"({"gcp_price_list": {"CP-COMPUTEENGINE-VMIMAGE-E2-MICRO": 5}})", "'int' object has no attribute 'get'"},
  };
  for (const auto& [body, text] : failing) {
    serve(body);
    r = run();
    EXPECT_EQ(r.out, kFirstLine + warn + text + tail) << body;
    EXPECT_EQ(r.items.size(), 11u + 58u);
  }
  // A body cut off mid-document fails to parse; only the frame of the warning is checked, not the
  // parser's wording.
  serve("{\"gcp_price_list\": ");
  r = run();
  EXPECT_TRUE(r.out.starts_with(kFirstLine + warn)) << r.out;
  EXPECT_TRUE(r.out.ends_with(tail));

  // A status outside the 200s fails the request itself, and its code and reason become the warning
  // text.
  serve("gone", 503, "Service Unavailable");
  r = run();
  EXPECT_EQ(r.out, kFirstLine + warn + "HTTP Error 503: Service Unavailable" + tail);
}

// The list is read with the JSON reader's rules, and checked whole first.
TEST_F(Gcp, TheListIsReadWithTheJsonReadersRules) {
  // Later duplicate keys replace earlier ones. The whole second gcp_price_list replaces the first,
  // so "us": 9 is never seen. The escaped letter reads as the same E2-MICRO key. Within it
  // us-central1 keeps 0.25, and the second E2-SMALL entry leaves only us-east1 at 2.
  serve(R"({"gcp_price_list": {"CP-COMPUTEENGINE-VMIMAGE-E2-MICRO": {"us": 9}},
            "gcp_price_list": {"CP-COMPUTEENGINE-VMIMAGE-E2-MICR\u004f": {"us-central1": 0.5, "us-central1": 0.25},
                               "CP-COMPUTEENGINE-VMIMAGE-E2-SMALL": {"europe-west4": 1},
                               "CP-COMPUTEENGINE-VMIMAGE-E2-SMALL": {"us-east1": 2}}})");
  Run r = run();
  EXPECT_EQ(live(r.items), (std::vector<std::string>{"google_compute_instance/us-central1 (e2-micro) $0.2500/hr",
                                                     "google_compute_instance/us-east1 (e2-small) $2.0000/hr"}));

  // The price list is valid, but the trailing comma later in the document fails the whole parse.
  // No live item is produced, and the warning quotes the parser's error for this same text.
  const std::string malformed = R"({"gcp_price_list": {"CP-COMPUTEENGINE-VMIMAGE-E2-MICRO": {"us": 0.5}}, "x": [1,]})";
  serve(malformed);
  r = run();
  EXPECT_EQ(r.out, kFirstLine + "[Sync Warning] Failed to fetch live GCP prices: " +
                       tv::json::parse(malformed).error + ". Using static fallback rates.\n");
  EXPECT_TRUE(live(r.items).empty());
  EXPECT_TRUE(has_fallback(r.items));
}

// A list sent in a transfer coding nobody asked for is refused, not decoded.
TEST_F(Gcp, AListInAnUnaskedTransferCodingFallsBack) {
  // A gzip body sent with a gzip Transfer-Encoding header and no length; the request layer rejects
  // the coding before any pricing is read, so the sync falls back.
  Value coded = reply(R"({"gcp_price_list": {"CP-COMPUTEENGINE-VMIMAGE-E2-MICRO": {"us": 0.5}}})");
  coded.as_map().set("gzip", Value(true));
  coded.as_map().set("no_length", Value(true));
  coded.as_map().set("headers", Value(Map{{"Transfer-Encoding", Value("gzip")}}));
  Map routes;
  routes.set(kPath, coded);
  server.set_routes(Value(std::move(routes)));
  const Run r = run();
  EXPECT_EQ(r.out, kFirstLine +
                       "[Sync Warning] Failed to fetch live GCP prices: refusing a reply in transfer coding 'gzip': "
                       "only chunked is accepted. Using static fallback rates.\n");
  EXPECT_TRUE(live(r.items).empty());
  EXPECT_TRUE(has_fallback(r.items));
}

TEST_F(Gcp, AStoreErrorInTheWalkFallsBackButOneInTheFallbackEndsTheCall) {
  serve(R"({"gcp_price_list": {"CP-COMPUTEENGINE-VMIMAGE-E2-MICRO": {"us-central1": 0.01, "us-east1": 0.02}}})");
  { const PricingDBSqlite create(dir.db_path()); }
  // The us-central1 write succeeds and the us-east1 write is refused, so one live item survives
  // ahead of the fallback and seed items.
  fail_writes_where(dir.db_path(), "NEW.region = 'us-east1'");
  Run r = run();
  EXPECT_TRUE(r.out.starts_with(kFirstLine + "[Sync Warning] Failed to fetch live GCP prices: refused by test"));
  EXPECT_EQ(r.items.size(), 1u + 11u + 58u);

  // The trigger is named refuse and is dropped before a new condition is installed.
  exec_sql(dir.db_path(), "DROP TRIGGER refuse");
  // The walk fails again, and then fallback row 4.
  fail_writes_where(dir.db_path(), "NEW.region = 'us-east1' OR (NEW.item_key = 'e2-standard-2' AND NEW.region = 'global')");
  tv::console::Capture capture;
  // The fallback's fourth row, e2-standard-2, is refused and the exception leaves the call, so
  // this run writes no seed rows.
  EXPECT_THROW(tv::sync::sync_gcp_live_prices(dir.db_path()), tv::ratevault::StoreError);
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'google_sql_database_instance'").size(), 6u)
      << "from the first run only";
}

TEST(GcpSeed, RowsAndTexts) {
  StoreDir dir;
  const PricingDBSqlite db(dir.db_path());
  SyncedItems items{{"GCP", "live", "$1.0000/hr"}};
  // Seeding appends to the given items rather than replacing them: one item goes in and 59 come
  // out.
  tv::sync::_gcp_seed_extra_services(db, items);
  ASSERT_EQ(items.size(), 59u);
  const auto at = [&](size_t row) { return item_text(items.at(row)); };
  EXPECT_EQ(at(1), "GCP | google_sql_database_instance (db-f1-micro) | price_per_hour: 0.0105");
  EXPECT_EQ(at(11), "GCP | google_cloudfunctions_function (base) | price_per_million_requests: 0.4 | "
                    "price_per_gb_second: 1.667e-05");
  EXPECT_EQ(at(13), "GCP | google_cloud_run_service (base) | price_per_million_requests: 0.4 | "
                    "price_per_gb_second: 2.4e-05");
  EXPECT_EQ(at(29), "GCP | google_spanner_instance (multi-regional) | price_per_hour: 3.0 | price_per_gb_month: 0.5");
  EXPECT_EQ(at(38), "GCP | google_dns_managed_zone (base) | price_per_hour: 0.000685");
  EXPECT_EQ(at(53), "GCP | google_kms_crypto_key (base) | price_per_hour: 0.000137");
  EXPECT_EQ(at(55), "GCP | google_tpu_node (v3-8) | price_per_hour: 8.0");
  EXPECT_EQ(at(58), "GCP | google_cloudbuild_trigger (base) | price_per_hour: 0.003");
  // Each row reads provider, resource type, item key, region, six numbers and currency; which
  // number column is set depends on the service.
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'google_redis_instance' AND item_key = 'base'"),
            std::vector<std::string>{"google|google_redis_instance|base|global|0.0|0.0|0.0|0.049|0.0|0.0|USD"});
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'google_kms_crypto_key' AND item_key = 'software'"),
            std::vector<std::string>{"google|google_kms_crypto_key|software|global|0.000137|0.03|0.0|0.0|0.0|0.0|USD"});
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'google_pubsub_topic'"),
            std::vector<std::string>{"google|google_pubsub_topic|base|global|0.0|0.0|0.0|0.0|0.04|0.0|USD"});
  EXPECT_TRUE(rows(dir.db_path(), "resource_type = 'google_compute_instance'").empty());
  EXPECT_EQ(rows(dir.db_path()).size(), 58u);
  std::set<std::string> keys;
  // Every seed row is global, and cutting at "|global" leaves provider, type and key; 58 distinct
  // keys show that no seed row overwrote another.
  for (const auto& r : rows(dir.db_path())) keys.insert(r.substr(0, r.find("|global")));
  EXPECT_EQ(keys.size(), 58u);
}

TEST(GcpFallback, WritesElevenGlobalRowsBesideRegionalOnes) {
  StoreDir dir;
  const PricingDBSqlite db(dir.db_path());
  // A regional row for e2-micro that the global fallback row must sit beside, not replace.
  db.update_pricing_rate("google", "google_compute_instance", "e2-micro", Map{{"price_per_hour", Value(0.5)}},
                         "us-central1");
  SyncedItems items;
  tv::sync::_gcp_seed_fallback(db, items);
  // The second run appends eleven more items but rewrites the same eleven global rows instead of
  // adding new ones.
  tv::sync::_gcp_seed_fallback(db, items);
  EXPECT_EQ(items.size(), 22u);
  EXPECT_EQ(rows(dir.db_path(), "region = 'global'").size(), 11u);
  EXPECT_EQ(rows(dir.db_path(), "region = 'us-central1'").size(), 1u);

  fail_writes_where(dir.db_path(), "NEW.item_key = 'e2-standard-2'");
  items.clear();
  // Each item is appended after its row is written, so refusing the fourth row leaves the first
  // three items.
  EXPECT_THROW(tv::sync::_gcp_seed_fallback(db, items), tv::ratevault::StoreError);
  EXPECT_EQ(items.size(), 3u);
}

}  // namespace

namespace {

// The older combined entry points.
TEST(CombinedEntryPoints, AwsThenGcpAndAzureAlone) {
  StoreDir dir;
  tv::sync::Endpoints e;
  // All three bases point at an address nothing listens on, so every provider falls back; the
  // sizes below are the fallback-plus-seed totals.
  e.aws_base = e.azure_base = e.gcp_base = refused_base();
  tv::sync::testing::set_endpoints(e);
  tv::console::Capture capture;

  const SyncedItems both = tv::sync::sync_aws_gcp_prices(dir.db_path());
  // AWS items come first, 141 of them, and then GCP's 69 (11 fallback and 58 seed).
  ASSERT_EQ(both.size(), 141u + 69u);
  EXPECT_EQ(both[140].provider, "AWS");
  EXPECT_EQ(item_text(both[141]), "GCP | google_compute_instance (e2-micro) | $0.0084/hr");
  EXPECT_EQ(rows(dir.db_path(), "provider = 'aws'").size(), 141u);
  EXPECT_EQ(rows(dir.db_path(), "provider = 'google'").size(), 69u);
  const std::string out = capture.text();
  EXPECT_LT(out.find("Live AWS EC2 fetch failed"), out.find("[Sync] Fetching GCP pricing data..."));

  const SyncedItems azure = tv::sync::sync_azure_prices(dir.db_path());
  // Azure runs on its own and gives its 116 items.
  EXPECT_EQ(azure.size(), 116u);
  EXPECT_EQ(azure.front().provider, "Azure");

  // A GCP error ends the call after the AWS rows were written.
  StoreDir other;
  { const PricingDBSqlite create(other.db_path()); }
  // The refused write is GCP's e2-small fallback row; the AWS rows written earlier in the same
  // call are kept.
  fail_writes_where(other.db_path(), "NEW.provider = 'google' AND NEW.item_key = 'e2-small'");
  EXPECT_THROW(tv::sync::sync_aws_gcp_prices(other.db_path()), tv::ratevault::StoreError);
  EXPECT_EQ(rows(other.db_path(), "provider = 'aws'").size(), 141u);
  tv::sync::testing::reset_endpoints();
}

}  // namespace
