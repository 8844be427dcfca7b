// AWS: tables, seed rates, the EC2 price-list fetch against a local server and
// the live sync around it.
#include <gtest/gtest.h>

#include <set>

#include "core/console.hpp"
#include "https_fixture.hpp"
#include "ratevault/ratevault.hpp"
#include "store_fixture.hpp"
#include "sync/endpoints.hpp"
#include "sync/sync.hpp"
#include "sync/sync_detail.hpp"

namespace {

using namespace sync_test;
using tv::Map;
using tv::Value;
using tv::ratevault::PricingDBSqlite;
using tv::sync::SyncedItems;

// Pins the static tables the sync code walks in order. The live sync asks only the first three AWS
// regions (see AwsLive), so their order is checked as well as the counts.
TEST(SyncTables, RegionsFallbackRatesAndGcpKeys) {
  using namespace tv::sync;
  ASSERT_EQ(AWS_REGIONS.size(), 13u);
  EXPECT_EQ(AWS_REGIONS[0], "us-east-1");
  EXPECT_EQ(AWS_REGIONS[1], "us-east-2");
  EXPECT_EQ(AWS_REGIONS[2], "us-west-1");
  EXPECT_EQ(AWS_REGIONS[12], "ca-central-1");
  ASSERT_EQ(AZURE_REGIONS.size(), 14u);
  EXPECT_EQ((std::vector<std::string_view>(AZURE_REGIONS.begin(), AZURE_REGIONS.begin() + 5)),
            (std::vector<std::string_view>{"eastus", "eastus2", "westus", "westus2", "westus3"}));

  ASSERT_EQ(AWS_EC2_FALLBACK.size(), 36u);
  // A set of (resource_type, item_key) pairs catches duplicates. If two fallback rows shared a
  // key, its size would fall below 36 and one store write would replace the other.
  std::set<std::pair<std::string_view, std::string_view>> keys;
  for (size_t i = 0; i < AWS_EC2_FALLBACK.size(); ++i) {
    // The first 28 fallback rows must be aws_instance and the last 8 aws_db_instance; streaming
    // `i` names the row that broke this split.
    EXPECT_EQ(AWS_EC2_FALLBACK[i].resource_type, i < 28 ? "aws_instance" : "aws_db_instance") << i;
    keys.emplace(AWS_EC2_FALLBACK[i].resource_type, AWS_EC2_FALLBACK[i].item_key);
  }
  EXPECT_EQ(keys.size(), 36u);
  EXPECT_EQ(AWS_EC2_FALLBACK.front().item_key, "t3.nano");
  // An exact double comparison is sound here because the table literal and this literal parse to
  // the same double.
  EXPECT_EQ(AWS_EC2_FALLBACK.front().price_per_hour, 0.0052);
  EXPECT_EQ(AWS_EC2_FALLBACK.back().item_key, "db.r5.xlarge");
  EXPECT_EQ(AWS_EC2_FALLBACK.back().price_per_hour, 0.48);

  // Eleven machine types map to only six distinct SKU keys, so several types share one key. For
  // example, every e2-standard-* type must map to the same key, and c2-standard-4 must be absent.
  ASSERT_EQ(GCP_INSTANCE_SKU_MAP.size(), 11u);
  std::set<std::string_view> distinct;
  for (const auto& [type, key] : GCP_INSTANCE_SKU_MAP) {
    distinct.insert(key);
    EXPECT_NE(type, "c2-standard-4");
    if (type.starts_with("e2-standard-")) {
      EXPECT_EQ(key, "CP-COMPUTEENGINE-VMIMAGE-E2-STANDARD");
    }
  }
  EXPECT_EQ(distinct.size(), 6u);
  // Region keys line up with GCP_REGIONS by index. keys[0] is the full region name and keys[1] is
  // the text before its first hyphen, or the whole name if it has none, since find returns npos
  // and substr(0, npos) keeps everything.
  ASSERT_EQ(GCP_REGION_KEYS.size(), GCP_REGIONS.size());
  for (size_t i = 0; i < GCP_REGIONS.size(); ++i) {
    EXPECT_EQ(GCP_REGION_KEYS[i].region, GCP_REGIONS[i]);
    EXPECT_EQ(GCP_REGION_KEYS[i].keys[0], GCP_REGIONS[i]);
    EXPECT_EQ(GCP_REGION_KEYS[i].keys[1], GCP_REGIONS[i].substr(0, GCP_REGIONS[i].find('-')));
  }
}

// Prices are shown with exactly four decimals and no thousands separators. 0.03125 must come out
// as $0.0312, 0.00005 as $0.0001, and 2.0 as $2.0000.
TEST(SyncTables, HourlyPriceText) {
  const std::pair<double, const char*> cases[] = {
      {0.0052, "$0.0052/hr"}, {0.017, "$0.0170/hr"}, {0.752, "$0.7520/hr"}, {1.25, "$1.2500/hr"},
      {0.03125, "$0.0312/hr"}, {2.0, "$2.0000/hr"},   {0.00005, "$0.0001/hr"}, {123456.789, "$123456.7890/hr"},
  };
  for (const auto& [price, text] : cases) EXPECT_EQ(tv::sync::hourly_price_text(price), text) << price;
}

// gtest builds a new fixture for each test, so each test gets its own StoreDir member.
class AwsSeed : public ::testing::Test {
 protected:
  StoreDir dir;
};

// The seed appends to the caller's vector rather than replacing it. The pre-existing item stays at
// index 0, so seeded rows are numbered from 1.
TEST_F(AwsSeed, WritesEveryRowAtGlobalAndReportsItInOrder) {
  const PricingDBSqlite db(dir.db_path());
  SyncedItems items{{"X", "already", "there"}};
  tv::sync::_aws_seed_extra_services(db, items);
  // 1 existing item plus 105 seeded rows gives 106.
  ASSERT_EQ(items.size(), 106u);
  EXPECT_EQ(item_text(items[0]), "X | already | there");
  // items.at throws on a bad row number instead of reading past the end.
  const auto at = [&](size_t row) { return item_text(items.at(row)); };  // row numbers from 1
  EXPECT_EQ(at(1), "AWS | aws_lambda_function (base) | price_per_million_requests: 0.2 | price_per_gb_second: 1.66667e-05");
  EXPECT_EQ(at(18), "AWS | aws_cloudfront_distribution (base) | price_per_gb_transfer: 0.0085 | price_per_million_requests: 0.0075");
  EXPECT_EQ(at(20), "AWS | aws_api_gateway_v2_api (base) | price_per_million_requests: 1.0");
  EXPECT_EQ(at(37), "AWS | aws_route53_zone (public) | price_per_hour: 0.000685");
  EXPECT_EQ(at(42), "AWS | aws_secretsmanager_secret (base) | price_per_hour: 0.000548 | price_per_million_requests: 0.05");
  EXPECT_EQ(at(63), "AWS | aws_efs_file_system (One Zone) | price_per_gb_month: 0.16");
  EXPECT_EQ(at(75), "AWS | aws_athena_workgroup (base) | price_per_tb_scanned: 5.0");
  EXPECT_EQ(at(85), "AWS | aws_transfer_server (SFTP) | price_per_hour: 0.3 | price_per_gb_transfer: 0.04");
  EXPECT_EQ(at(86), "AWS | aws_transfer_server (base) | price_per_hour: 0.3");
  EXPECT_EQ(at(103), "AWS | aws_guardduty_detector (base) | price_per_million_requests: 4.0");
  EXPECT_EQ(at(105), "AWS | aws_kinesis_firehose_delivery_stream (base) | price_per_gb_transfer: 0.029");

  const auto stored = rows(dir.db_path());
  ASSERT_EQ(stored.size(), 105u);
  // A stored row is provider|type|key|region, then six rate columns, then currency. Lambda's two
  // rates land in the second and third rate columns, and every seeded row uses region "global".
  EXPECT_EQ(stored[0], "aws|aws_lambda_function|base|global|0.0|0.2|1.66667e-05|0.0|0.0|0.0|USD");
  // A rate the store has no column for is dropped; the row stays with zeros.
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'aws_athena_workgroup'"),
            std::vector<std::string>{"aws|aws_athena_workgroup|base|global|0.0|0.0|0.0|0.0|0.0|0.0|USD"});
  // The seed also writes 15 aws_instance rows at global, alongside the service rows.
  EXPECT_EQ(rows(dir.db_path(), "resource_type = 'aws_instance'").size(), 15u);
  std::set<std::string> type_key;
  // Cutting each row at "|global" leaves provider|type|key. 105 distinct prefixes means no seeded
  // row overwrote another.
  for (const auto& r : stored) type_key.insert(r.substr(0, r.find("|global")));
  EXPECT_EQ(type_key.size(), 105u);

  // Again: the same rows, 105 more items equal to the first.
  tv::sync::_aws_seed_extra_services(db, items);
  // A second run appends 105 more items, giving 211, and each equals its counterpart from the
  // first run. The store's rows stay identical because each write replaces the row with the same
  // key.
  ASSERT_EQ(items.size(), 211u);
  EXPECT_TRUE(std::equal(items.begin() + 1, items.begin() + 106, items.begin() + 106));
  EXPECT_EQ(rows(dir.db_path()), stored);
}

// The seed is not atomic. The trigger rejects the eighth row, so the seven earlier rows remain
// both in the store and in `items`, and the StoreError reaches the caller.
TEST_F(AwsSeed, AFailedWriteKeepsTheRowsBeforeIt) {
  const PricingDBSqlite db(dir.db_path());
  fail_writes_where(dir.db_path(), "NEW.resource_type = 'aws_eks_cluster'");  // row 8
  SyncedItems items;
  EXPECT_THROW(tv::sync::_aws_seed_extra_services(db, items), tv::ratevault::StoreError);
  EXPECT_EQ(items.size(), 7u);
  EXPECT_EQ(rows(dir.db_path()).size(), 7u);
}

// --- the EC2 price-list fetch against a local server ---

constexpr const char* kIndex = R"({"offers": {"AmazonEC2": {"currentRegionIndexUrl": "/ec2/region_index.json"}}})";
// Both locations start with "/" and are resolved against the configured aws_base; the refusal test
// below shows what happens otherwise.
constexpr const char* kRegionIndex = R"({"regions": {"us-east-1": {"currentVersionUrl": "/ec2/us-east-1.json"}}})";

// A product in the shape of the price list, selected unless changed.
std::string product(const std::string& sku, const std::string& type, const std::string& attrs_extra = "",
                    const std::string& os = "Linux") {
  // The default attributes pass every filter: operatingSystem Linux, tenancy Shared,
  // preInstalledSw NA, and a usagetype starting "BoxUsage:". attrs_extra is appended after them,
  // so it repeats a key, and the tests rely on the later duplicate winning; for example, SKU3 ends
  // up Dedicated.
  return "\"" + sku + "\": {\"sku\": \"" + sku + "\", \"productFamily\": \"Compute Instance\", \"attributes\": {" +
         "\"operatingSystem\": \"" + os + "\", \"tenancy\": \"Shared\", \"preInstalledSw\": \"NA\", " +
         "\"usagetype\": \"BoxUsage:" + type + "\", \"instanceType\": \"" + type + "\"" + attrs_extra + "}}";
}

// An on-demand offer term with the given USD prices (JSON values) as its dimensions.
std::string offer(const std::string& code, const std::vector<std::string>& usd) {
  // Dimensions are named code.D0, code.D1 and so on. Each USD price is pasted as raw JSON, so
  // callers pass "\"0.1\"" for a string or 1.25 for a bare number.
  std::string dims;
  for (size_t i = 0; i < usd.size(); ++i) {
    if (i) dims += ", ";
    dims += "\"" + code + ".D" + std::to_string(i) + "\": {\"unit\": \"Hrs\", \"pricePerUnit\": {\"USD\": " +
            usd[i] + "}}";
  }
  // Every offer uses the same offerTermCode; the fetch is expected to ignore it, since several
  // offers with this code still each yield a price.
  return "\"" + code + "\": {\"offerTermCode\": \"JRTCKXETXF\", \"priceDimensions\": {" + dims + "}}";
}

// The assembled list has products, an OnDemand map keyed by SKU, and an empty Reserved map that
// must not contribute prices.
std::string price_list(const std::vector<std::string>& products, const std::vector<std::string>& on_demand) {
  const auto join = [](const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? ", " : "") + parts[i];
    return s;
  };
  return "{\"formatVersion\": \"v1.0\", \"products\": {" + join(products) + "}, \"terms\": {\"OnDemand\": {" +
         join(on_demand) + "}, \"Reserved\": {}}}";
}

class AwsFetch : public ::testing::Test {
 protected:
  // Points the sync at the local HTTPS server and makes it trust the fixture's CA. TearDown resets
  // the endpoints so later tests do not inherit this server.
  void SetUp() override {
    tv::sync::Endpoints e;
    e.aws_base = server.base();
    e.ca_file = Certificates::get().ca().string();
    tv::sync::testing::set_endpoints(e);
  }
  void TearDown() override { tv::sync::testing::reset_endpoints(); }

  // Serves the three documents the fetch requests in turn. With a non-200 status the list route
  // answers "gone" with that status instead of the list.
  void serve(const std::string& index, const std::string& region_index, const std::string& list,
             int list_status = 200) {
    Map routes;
    routes.set("/offers/v1.0/aws/index.json", reply(index));
    routes.set("/ec2/region_index.json", reply(region_index));
    routes.set("/ec2/us-east-1.json", list_status == 200 ? reply(list) : reply("gone", list_status, "Not Found"));
    server.set_routes(Value(std::move(routes)));
  }

  struct Run {
    SyncedItems items;
    std::string out;
  };
  // Opens the store and captures console output only around the fetch, so `out` holds exactly what
  // the fetch printed.
  Run fetch(const std::string& region = "us-east-1") {
    const PricingDBSqlite db(dir.db_path());
    tv::console::Capture capture;
    Run r;
    r.items = tv::sync::_aws_fetch_region_ec2(region, db);
    r.out = capture.text();
    return r;
  }

  HttpsServer server;
  StoreDir dir;
};

// This progress line appears only once the region index has yielded the region's price list URL.
// Runs that end earlier print nothing.
const std::string kProgress = "  [Sync] Fetching EC2 price list for us-east-1...\n";

// Traces each product through the filter. SKU2 fails on Windows, SKU3 on Dedicated tenancy, SKU4
// on SQL Web, SKU5 because its usagetype does not start with "BoxUsage:", SKU6 on an empty type,
// and SKU7 because "linux" is compared case-sensitively. SKU1 skips its zero dimension and takes
// 0.0104, never reaching 9.0. SKU8 yields one item per offer term. SKU9 repeats t3.micro.
TEST_F(AwsFetch, SelectsLinuxSharedBoxUsageProductsAndStoresTheirFirstPositivePrice) {
  serve(kIndex, kRegionIndex,
        price_list({product("SKU1", "t3.micro"),
                    product("SKU2", "t3.small", "", "Windows"),
                    product("SKU3", "t3.large", ", \"tenancy\": \"Dedicated\""),
                    product("SKU4", "m5.large", ", \"preInstalledSw\": \"SQL Web\""),
                    product("SKU5", "c5.large", ", \"usagetype\": \"USE1-BoxUsage:c5.large\""),
                    product("SKU6", "", ""),
                    product("SKU7", "r5.large", "", "linux"),
                    product("SKU8", "m6i.large"),
                    product("SKU9", "t3.micro")},
                   {"\"SKU9\": {" + offer("A", {"\"0.0105\""}) + "}",
                    "\"SKU1\": {" + offer("A", {"\"0.0000000000\"", "\"0.0104\"", "\"9.0\""}) + "}",
                    "\"SKU2\": {" + offer("A", {"\"0.02\""}) + "}", "\"SKU3\": {" + offer("A", {"\"0.1\""}) + "}",
                    "\"SKU4\": {" + offer("A", {"\"0.1\""}) + "}", "\"SKU5\": {" + offer("A", {"\"0.1\""}) + "}",
                    "\"SKU6\": {" + offer("A", {"\"0.1\""}) + "}", "\"SKU7\": {" + offer("A", {"\"0.1\""}) + "}",
                    "\"SKU8\": {" + offer("A", {"\"0.096\""}) + ", " + offer("B", {"1.25"}) + "}"}));
  // SKU8 has two offer terms; the on-demand order does not matter, the products' does.
  const Run r = fetch();
  // Exactly the progress line is printed: a successful fetch writes no summary of its own.
  EXPECT_EQ(r.out, kProgress);
  // Items follow the products' order, not the OnDemand map's, even though SKU9's terms are listed
  // first.
  EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{
                                     "AWS | aws_instance/us-east-1 (t3.micro) | $0.0104/hr",
                                     "AWS | aws_instance/us-east-1 (m6i.large) | $0.0960/hr",
                                     "AWS | aws_instance/us-east-1 (m6i.large) | $1.2500/hr",
                                     "AWS | aws_instance/us-east-1 (t3.micro) | $0.0105/hr",
                                 }));
  // The last write of a key wins in the store.
  EXPECT_EQ(rows(dir.db_path(), "1 ORDER BY item_key"),
            (std::vector<std::string>{
                "aws|aws_instance|m6i.large|us-east-1|1.25|0.0|0.0|0.0|0.0|0.0|USD",
                "aws|aws_instance|t3.micro|us-east-1|0.0105|0.0|0.0|0.0|0.0|0.0|USD",
            }));
  // Exactly three requests, in order: the offer index, then the region index, then the region's
  // list.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/offers/v1.0/aws/index.json", "/ec2/region_index.json",
                                                        "/ec2/us-east-1.json"}));
}

// The unparsable second price stops the loop. The first product's write and item are kept, and the
// third product is never reached.
TEST_F(AwsFetch, BadPriceMidListKeepsTheWritesBeforeIt) {
  serve(kIndex, kRegionIndex,
        price_list({product("S1", "t3.micro"), product("S2", "t3.small"), product("S3", "t3.large")},
                   {"\"S1\": {" + offer("A", {"\"0.0104\""}) + "}", "\"S2\": {" + offer("A", {"\"n/a\""}) + "}",
                    "\"S3\": {" + offer("A", {"\"0.0832\""}) + "}"}));
  const Run r = fetch();
  // The warning text copies the Python float conversion message, including the quoted value.
  EXPECT_EQ(r.out, kProgress +
                       "  [Sync Warning] Could not fetch EC2 prices for us-east-1: could not convert string to "
                       "float: 'n/a'\n");
  EXPECT_EQ(item_texts(r.items), std::vector<std::string>{"AWS | aws_instance/us-east-1 (t3.micro) | $0.0104/hr"});
  EXPECT_EQ(rows(dir.db_path()).size(), 1u);
}

// S1's prices 0, -1 and " nan " are all not positive. S2 has only EUR, S3 lacks pricePerUnit, and
// S4 lacks priceDimensions. S5 takes " 2.5 ", so surrounding spaces are accepted and the boolean
// after it is never needed. S6 shows that a bare JSON number is accepted.
TEST_F(AwsFetch, PricesThatAreNotPositiveOrMissingAreSkipped) {
  serve(kIndex, kRegionIndex,
        price_list({product("S1", "a.1"), product("S2", "a.2"), product("S3", "a.3"), product("S4", "a.4"),
                    product("S5", "a.5"), product("S6", "a.6")},
                   {"\"S1\": {" + offer("A", {"0", "-1", "\" nan \""}) + "}",
                    "\"S2\": {\"A\": {\"priceDimensions\": {\"D\": {\"pricePerUnit\": {\"EUR\": \"1\"}}}}}",
                    "\"S3\": {\"A\": {\"priceDimensions\": {\"D\": {}}}}", "\"S4\": {\"A\": {}}",
                    "\"S5\": {" + offer("A", {"\" 2.5 \"", "true"}) + "}", "\"S6\": {" + offer("A", {"7"}) + "}"}));
  const Run r = fetch();
  EXPECT_EQ(r.out, kProgress);
  EXPECT_EQ(item_texts(r.items), (std::vector<std::string>{"AWS | aws_instance/us-east-1 (a.5) | $2.5000/hr",
                                                           "AWS | aws_instance/us-east-1 (a.6) | $7.0000/hr"}));
}

// Absent or empty members end the fetch with no output. A member that is present but null, or of
// the wrong type, produces a warning worded like a Python error.
TEST_F(AwsFetch, MissingMembersEndQuietlyPresentNullsAreErrors) {
  const auto run = [&](const std::string& index, const std::string& region_index, const std::string& list) {
    serve(index, region_index, list);
    return fetch();
  };
  const std::string warn = "  [Sync Warning] Could not fetch EC2 prices for us-east-1: ";
  const std::string good_list = price_list({product("S1", "t3.micro")}, {"\"S1\": {" + offer("A", {"\"1\""}) + "}"});

  // Without an AmazonEC2 offer the fetch stops after the first request.
  Run r = run(R"({"offers": {"AmazonS3": {}}})", kRegionIndex, good_list);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.items.empty());
  EXPECT_EQ(server.targets().size(), 1u);

  // An empty region index URL counts as absent.
  r = run(R"({"offers": {"AmazonEC2": {"currentRegionIndexUrl": ""}}})", kRegionIndex, good_list);
  EXPECT_EQ(r.out, "");

  r = run(R"({"offers": {"AmazonEC2": null}})", kRegionIndex, good_list);
  EXPECT_EQ(r.out, warn + "'NoneType' object has no attribute 'get'\n");
  EXPECT_TRUE(r.items.empty());

  // A region the index does not list: two requests, no line.
  const size_t before = server.targets().size();
  // An unlisted region costs the index and region index requests but prints no progress line and
  // fetches no list.
  r = run(kIndex, R"({"regions": {"eu-west-1": {"currentVersionUrl": "/ec2/eu.json"}}})", good_list);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(server.targets().size(), before + 2);

  // Missing products give the progress line and nothing else.
  r = run(kIndex, kRegionIndex, R"({"terms": {}})");
  EXPECT_EQ(r.out, kProgress);
  EXPECT_TRUE(r.items.empty());

  // A product with no OnDemand entry is skipped without error.
  r = run(kIndex, kRegionIndex, price_list({product("S1", "t3.micro")}, {}));  // no on-demand entry
  EXPECT_EQ(r.out, kProgress);

  r = run(kIndex, kRegionIndex, R"({"products": null})");
  EXPECT_EQ(r.out, kProgress + warn + "'NoneType' object has no attribute 'items'\n");

  // usagetype must be a string for the prefix test; an integer yields the Python-style attribute
  // error.
  r = run(kIndex, kRegionIndex, "{\"products\": {\"S1\": {\"attributes\": {\"operatingSystem\": \"Linux\", "
                                "\"tenancy\": \"Shared\", \"preInstalledSw\": \"NA\", \"usagetype\": 7}}}}");
  EXPECT_EQ(r.out, kProgress + warn + "'int' object has no attribute 'startswith'\n");

  // Dropping the final brace makes the list unparsable. Nothing is stored, because parsing
  // finishes before any write.
  r = run(kIndex, kRegionIndex, good_list.substr(0, good_list.size() - 1));
  EXPECT_TRUE(r.out.starts_with(kProgress + warn)) << r.out;
  EXPECT_TRUE(r.items.empty());
  EXPECT_EQ(rows(dir.db_path()).size(), 0u);
}

// HTTP failures become warnings worded like Python's urllib errors.
TEST_F(AwsFetch, FailedRequestsAndForeignLocations) {
  const std::string warn = "  [Sync Warning] Could not fetch EC2 prices for us-east-1: ";
  serve(kIndex, kRegionIndex, "", 404);
  Run r = fetch();
  EXPECT_EQ(r.out, kProgress + warn + "HTTP Error 404: Not Found\n");

  // A location must stay on the service's host.
  for (const char* location : {"ec2/region_index.json", "@127.0.0.2/x", ".evil.example/x", ":1/x"}) {
    serve(std::string(R"({"offers": {"AmazonEC2": {"currentRegionIndexUrl": ")") + location + "\"}}}",
          kRegionIndex, "");
    const size_t before = server.targets().size();
    r = fetch();
    EXPECT_EQ(r.out, warn + "refusing location '" + location + "': it does not begin with \"/\"\n");
    EXPECT_EQ(server.targets().size(), before + 1);  // the index only
  }
  // A non-string location yields the concatenation error instead of the prefix refusal.
  serve(R"({"offers": {"AmazonEC2": {"currentRegionIndexUrl": 5}}})", kRegionIndex, "");
  r = fetch();
  EXPECT_EQ(r.out, warn + "can only concatenate str (not \"int\") to str\n");

  // A base that refuses connections yields some warning, with wording left to the HTTP client, and
  // no items.
  tv::sync::Endpoints e = tv::sync::endpoints();
  e.aws_base = refused_base();
  tv::sync::testing::set_endpoints(e);
  r = fetch();
  EXPECT_TRUE(r.out.starts_with(warn)) << r.out;
  EXPECT_TRUE(r.items.empty());
}

// Each answer has a size limit, the price list the JSON reader's own; the
// announced length alone is enough to refuse.
TEST_F(AwsFetch, AnswersLargerThanTheirLimitAreRefused) {
  const std::string warn = "  [Sync Warning] Could not fetch EC2 prices for us-east-1: ";
  // short_by makes the server announce a length that many bytes beyond the real body. The reported
  // size is therefore the body length plus `extra`.
  const auto announcing = [](const std::string& body, int64_t extra) {
    Value r = reply(body);
    r.as_map().set("short_by", Value(extra));
    return r;
  };
  struct Case {
    Value index, region_index, list;
    std::string out;
  };
  // One byte over 64 MiB, so each of the first two replies is refused by the smallest possible
  // margin.
  const int64_t over_default = (int64_t{64} << 20) + 1;
  // The index and the region index are limited to 64 MiB. The list's limit is 4294967295 bytes,
  // and 4 GiB plus the two bytes of "{}" gives 4294967298.
  const Case cases[] = {
      {announcing(kIndex, over_default), reply(kRegionIndex), reply("{}"),
       warn + "reply of " + std::to_string(over_default + std::string(kIndex).size()) + " bytes is larger than 64 MiB\n"},
      {reply(kIndex), announcing(kRegionIndex, over_default), reply("{}"),
       warn + "reply of " + std::to_string(over_default + std::string(kRegionIndex).size()) +
           " bytes is larger than 64 MiB\n"},
      {reply(kIndex), reply(kRegionIndex), announcing("{}", int64_t{4} << 30),
       kProgress + warn + "reply of 4294967298 bytes is larger than 4294967295 bytes\n"},
  };
  for (const Case& c : cases) {
    Map routes;
    routes.set("/offers/v1.0/aws/index.json", c.index);
    routes.set("/ec2/region_index.json", c.region_index);
    routes.set("/ec2/us-east-1.json", c.list);
    server.set_routes(Value(std::move(routes)));
    EXPECT_EQ(fetch().out, c.out);
  }
  // Past 64 MiB the price list is still read: here it ends short of its length.
  Map routes;
  routes.set("/offers/v1.0/aws/index.json", reply(kIndex));
  routes.set("/ec2/region_index.json", reply(kRegionIndex));
  routes.set("/ec2/us-east-1.json", announcing("{}", over_default));
  server.set_routes(Value(std::move(routes)));
  const std::string out = fetch().out;
  EXPECT_TRUE(out.starts_with(kProgress + warn + "transfer closed with " + std::to_string(over_default) +
                              " bytes remaining to read"))
      << out;
}

// The trigger fails the t3.small write. The warning carries the trigger's message, and only the
// earlier t3.micro row and item survive.
TEST_F(AwsFetch, AFailedStoreWriteIsReportedAndEarlierRowsStay) {
  serve(kIndex, kRegionIndex,
        price_list({product("S1", "t3.micro"), product("S2", "t3.small"), product("S3", "t3.large")},
                   {"\"S1\": {" + offer("A", {"\"0.0104\""}) + "}", "\"S2\": {" + offer("A", {"\"0.0208\""}) + "}",
                    "\"S3\": {" + offer("A", {"\"0.0832\""}) + "}"}));
  { const PricingDBSqlite create(dir.db_path()); }
  fail_writes_where(dir.db_path(), "NEW.item_key = 't3.small'");
  const Run r = fetch();
  EXPECT_TRUE(r.out.starts_with(kProgress + "  [Sync Warning] Could not fetch EC2 prices for us-east-1: refused by test"))
      << r.out;
  EXPECT_EQ(item_texts(r.items), std::vector<std::string>{"AWS | aws_instance/us-east-1 (t3.micro) | $0.0104/hr"});
  EXPECT_EQ(rows(dir.db_path()).size(), 1u);
}

// --- the live sync around the fetch ---

class AwsLive : public ::testing::Test {
 protected:
  struct Run {
    SyncedItems items;
    std::string out;
  };
  // Runs the live sync with an injected per-region fetch and captures everything it prints.
  Run run(const tv::sync::detail::RegionFetch& fetch) {
    tv::console::Capture capture;
    Run r;
    r.items = tv::sync::detail::sync_aws_live_prices_using(dir.db_path(), fetch);
    r.out = capture.text();
    return r;
  }
  // Builds n items labeled t0 to t(n-1) for a region, each priced $1.0000/hr.
  static SyncedItems items_for(std::string_view region, int n) {
    SyncedItems out;
    for (int i = 0; i < n; ++i)
      out.push_back({"AWS", "aws_instance/" + std::string(region) + " (t" + std::to_string(i) + ")", "$1.0000/hr"});
    return out;
  }
  StoreDir dir;
};

// When no region returns items, one notice is printed. The result is the 36 fallback items
// followed by the 105 seed items.
TEST_F(AwsLive, NoRegionGivesItemsTheNoticeThenFallbackAndSeed) {
  std::vector<std::string> asked;
  const Run r = run([&](std::string_view region, const PricingDBSqlite&) {
    asked.emplace_back(region);
    return SyncedItems{};
  });
  // Regions are asked in table order, and only the first three.
  EXPECT_EQ(asked, (std::vector<std::string>{"us-east-1", "us-east-2", "us-west-1"}));
  EXPECT_EQ(r.out, "[Sync Warning] Live AWS EC2 fetch failed. Using static fallback rates.\n");
  ASSERT_EQ(r.items.size(), 36u + 105u);
  EXPECT_EQ(item_text(r.items[0]), "AWS | aws_instance (t3.nano) | $0.0052/hr");
  // Index 27 is the last aws_instance fallback item and index 28 the first aws_db_instance item.
  EXPECT_EQ(item_text(r.items[27]), "AWS | aws_instance (g4dn.2xlarge) | $0.7520/hr");
  EXPECT_EQ(item_text(r.items[28]), "AWS | aws_db_instance (db.t3.micro) | $0.0170/hr");
  EXPECT_EQ(item_text(r.items[36]), "AWS | aws_lambda_function (base) | price_per_million_requests: 0.2 | "
                                    "price_per_gb_second: 1.66667e-05");
  // Fallback rates are written at region "global".
  EXPECT_EQ(rows(dir.db_path(), "item_key = 't3.nano'"),
            std::vector<std::string>{"aws|aws_instance|t3.nano|global|0.0052|0.0|0.0|0.0|0.0|0.0|USD"});
  EXPECT_EQ(rows(dir.db_path()).size(), 36u + 105u);
}

// Live items come first, then fallback and seed. The failure notice is absent as soon as any
// region returns items.
TEST_F(AwsLive, LiveItemsComeFirstAndFallbackIsAlwaysWritten) {
  Run r = run([&](std::string_view region, const PricingDBSqlite&) {
    return region == "us-east-2" ? items_for(region, 5) : SyncedItems{};
  });
  EXPECT_EQ(r.out, "  [Sync] 5 EC2 items synced for us-east-2.\n");
  ASSERT_EQ(r.items.size(), 5u + 36u + 105u);
  EXPECT_EQ(r.items[0].label, "aws_instance/us-east-2 (t0)");
  EXPECT_EQ(r.items[5].label, "aws_instance (t3.nano)");

  // Every region is asked even after an earlier one succeeds, with one summary line per region.
  r = run([&](std::string_view region, const PricingDBSqlite&) { return items_for(region, 2); });
  EXPECT_EQ(r.out,
            "  [Sync] 2 EC2 items synced for us-east-1.\n"
            "  [Sync] 2 EC2 items synced for us-east-2.\n"
            "  [Sync] 2 EC2 items synced for us-west-1.\n");
  ASSERT_EQ(r.items.size(), 6u + 36u + 105u);
  EXPECT_EQ(r.items[6].label, "aws_instance (t3.nano)");
}

// An exception from one region's fetch prints a warning for that region and the loop continues.
// us-west-1's single item is enough to suppress the notice.
TEST_F(AwsLive, AFetchThatThrowsSkipsOnlyItsRegion) {
  const Run r = run([&](std::string_view region, const PricingDBSqlite&) -> SyncedItems {
    if (region == "us-east-1") throw std::runtime_error("boom");
    return region == "us-west-1" ? items_for(region, 1) : SyncedItems{};
  });
  EXPECT_EQ(r.out,
            "  [Sync Warning] EC2 live sync skipped for us-east-1: boom\n"
            "  [Sync] 1 EC2 items synced for us-west-1.\n");
  EXPECT_EQ(r.items.size(), 1u + 36u + 105u);
}

// A StoreError in the fallback propagates out. There remain three live rows, one per region, and
// fallback rows 1 to 9, while the seed never runs.
TEST_F(AwsLive, AStoreErrorInTheFallbackEndsTheCall) {
  { const PricingDBSqlite create(dir.db_path()); }
  fail_writes_where(dir.db_path(), "NEW.item_key = 't4g.medium'");  // fallback row 10
  tv::console::Capture capture;
  EXPECT_THROW(tv::sync::detail::sync_aws_live_prices_using(
                   dir.db_path(), [](std::string_view region, const PricingDBSqlite& db) {
                     db.update_pricing_rate("aws", "aws_instance", "live", Map{{"price_per_hour", Value(1.0)}},
                                            region);
                     return SyncedItems{{"AWS", "x", "y"}};
                   }),
               tv::ratevault::StoreError);
  EXPECT_EQ(rows(dir.db_path(), "region != 'global'").size(), 3u);
  EXPECT_EQ(rows(dir.db_path(), "region = 'global'").size(), 9u);  // no seed rows
}

// Uses the real fetch against a refusing base. The endpoints are reset before any ASSERT, so a
// failing assertion cannot leave them set.
TEST_F(AwsLive, ServiceRefusedEveryRegionWarnsThenFallsBack) {
  tv::sync::Endpoints e;
  e.aws_base = refused_base();
  tv::sync::testing::set_endpoints(e);
  tv::console::Capture capture;
  const SyncedItems items = tv::sync::sync_aws_live_prices(dir.db_path());
  tv::sync::testing::reset_endpoints();
  const std::string out = capture.text();
  std::vector<std::string> lines;
  // Splits the output on newlines; any text after the last newline would not become a line.
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(out.substr(at, nl - at));
  // Three per-region warnings plus the notice, with the refusal text left to the HTTP client.
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_TRUE(lines[0].starts_with("  [Sync Warning] Could not fetch EC2 prices for us-east-1: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("  [Sync Warning] Could not fetch EC2 prices for us-east-2: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("  [Sync Warning] Could not fetch EC2 prices for us-west-1: ")) << lines[2];
  EXPECT_EQ(lines[3], "[Sync Warning] Live AWS EC2 fetch failed. Using static fallback rates.");
  EXPECT_EQ(items.size(), 36u + 105u);
  EXPECT_EQ(rows(dir.db_path()).size(), 36u + 105u);
}

}  // namespace
