// The estimator itself: store path, row lookup, regions, the frame and totals.
#include <filesystem>

#include "support.hpp"

namespace rwtest {
namespace {

using tv::ratewright::CostEstimate;
using tv::ratewright::CostEstimator;
using tv::ratewright::extract_region;

using EstimatorPath = Store;
// Each case gives a seed-file path and the database path the estimator is expected to open: the
// "pricing_db.json" file name and the "pricing_db.json.d" directory are both rewritten to their
// ".db" forms, while a name ending in ".bak" is kept as given. The file must exist after
// construction alone.
TEST_F(EstimatorPath, SeedFileNameIsPointedAtTheDatabase) {
  const std::string base = (root() / "paths").string();
  struct C {
    std::string given, opened;
  };
  const std::vector<C> cases = {
      {base + "/conf/pricing_db.json", base + "/conf/pricing.db"},
      {base + "/a/pricing_db.json.d/pricing_db.json", base + "/a/pricing.db.d/pricing.db"},
      {base + "/conf/pricing_db.json.bak", base + "/conf/pricing_db.json.bak"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.given);
    CostEstimator est(c.given);
    EXPECT_EQ(est.db_path(), c.opened);
    EXPECT_TRUE(std::filesystem::exists(c.opened));
  }
}

// The blocker is a regular file, so a database path beneath it cannot be created, and the
// constructor must throw.
TEST_F(EstimatorPath, UnopenableDatabaseIsRaised) {
  const std::filesystem::path blocker = root() / "not_a_dir";
  // The temporary stream is destroyed at the end of this statement, so the byte is written and the
  // file is closed before the estimator tries to use it as a directory.
  std::ofstream(blocker) << "x";
  EXPECT_ANY_THROW(CostEstimator((blocker / "pricing.db").string()));
}

using RowLookup = Store;
// The lowercase alias "gcp" finds rows stored under "google", but "GCP" finds nothing, so the
// alias match is case-sensitive. A miss gives an empty map rather than an exception.
TEST_F(RowLookup, GcpAsksAsGoogleAndCascades) {
  auto est = estimator({{"google", "google_compute_instance", "n1", hourly(0.05)},
                        {"aws", "aws_instance", "t3", hourly(0.01), "us-east-1"}});
  EXPECT_FALSE(est->rate("gcp", "google_compute_instance", "n1", "europe-west1").empty());
  EXPECT_TRUE(est->rate("GCP", "google_compute_instance", "n1", "europe-west1").empty());
  // Store cascade: eu-west-1 -> global -> us-east-1.
  EXPECT_EQ(est->rate("aws", "aws_instance", "t3", "eu-west-1").find("price_per_hour")->as_number(), 0.01);
  // get_pricing_rate takes no region argument and still reaches the google row.
  EXPECT_FALSE(est->get_pricing_rate("gcp", "google_compute_instance", "n1").empty());
  EXPECT_TRUE(est->get_pricing_rate("aws", "aws_instance", "missing").empty());
}

// Each row is stored only under the rule's default item key in the record's own
// region, which the store's cascade (region, "global", provider default) reaches
// only when the rule asks with exactly that key and region.
TEST_F(RowLookup, RulesAskWithTheirDefaultKeyInTheRecordRegion) {
  // AWS and GCP records carry their region under "region", while Azure uses "location" with a
  // display name.
  const Map aws_eu{{"region", Value("eu-west-1")}};
  const Map gcp_eu{{"region", Value("europe-west1")}};
  const Map az_eu{{"location", Value("West Europe")}};
  auto row = [](const std::string& provider, const std::string& type, const std::string& key, Map rates) {
    // The row region is the normalised form the extractor produces from each record above; for
    // example, "West Europe" becomes "westeurope". Without this match the store would never reach
    // the row.
    const std::string region = provider == "aws" ? "eu-west-1" : provider == "google" ? "europe-west1" : "westeurope";
    return Row{provider, type, key, std::move(rates), region};
  };
  const Map gb_month{{"price_per_gb_month", Value(0.1)}};
  // Each case is a label, a record, its rows, the expected monthly cost and the basis text. An
  // hourly rate is billed for 730 hours a month, so 0.02/hr gives 14.6. Kafka is 3 × 0.1 × 730 =
  // 219. EMR is a master plus 2 core nodes, also 219. Kusto is 2 × 0.5 × 730 = 730. DynamoDB is 5M
  // × 2.0 + 20 GB × 0.5 = 20. Log analytics is 5 × 3.0 = 15. Files is 100 × 0.1 = 10.
  run({
      {"vm aws", rec("aws", "aws_instance", aws_eu), {row("aws", "aws_instance", "t3.micro", hourly(0.02))}, 14.6,
       "t3.micro @ $0.0200/hr [eu-west-1]"},
      {"vm gcp", rec("gcp", "google_compute_instance", gcp_eu),
       {row("google", "google_compute_instance", "e2-medium", hourly(0.05))}, 36.5,
       "e2-medium @ $0.0500/hr [europe-west1]"},
      {"vm azure", rec("azure", "azurerm_linux_virtual_machine", az_eu),
       {row("azure", "azurerm_linux_virtual_machine", "Standard_B2s", hourly(0.05))}, 36.5,
       "Standard_B2s @ $0.0500/hr [westeurope]"},
      {"nat base row", rec("aws", "aws_nat_gateway", aws_eu), {row("aws", "aws_nat_gateway", "base", hourly(0.05))},
       36.5, "NAT Gateway @ $0.0500/hr"},
      {"dynamodb on_demand", rec("aws", "aws_dynamodb_table", aws_eu),
       {row("aws", "aws_dynamodb_table", "on_demand",
            Map{{"price_per_million_requests", Value(2.0)}, {"price_per_gb_month", Value(0.5)}})},
       20.0, "DynamoDB on_demand (5M reqs + 20GB)"},
      {"redis BASIC", rec("gcp", "google_redis_instance", gcp_eu),
       {row("google", "google_redis_instance", "BASIC", gb_month)}, 0.1, "1.0GB Redis (BASIC) @ $0.1000/GB-mo"},
      {"kafka", rec("aws", "aws_msk_cluster", aws_eu), {row("aws", "aws_msk_cluster", "kafka.m5.large", hourly(0.1))},
       219.0, "3x kafka.m5.large @ $0.1000/hr each"},
      {"redshift", rec("aws", "aws_redshift_cluster", aws_eu),
       {row("aws", "aws_redshift_cluster", "dc2.large", hourly(0.1))}, 73.0, "1.0x dc2.large @ $0.1000/hr"},
      {"spanner", rec("gcp", "google_spanner_instance", gcp_eu),
       {row("google", "google_spanner_instance", "regional", hourly(1.0))}, 730.0,
       "1.0x Spanner regional node @ $1.0000/hr"},
      {"emr", rec("aws", "aws_emr_cluster", aws_eu), {row("aws", "aws_emr_cluster", "m5.xlarge", hourly(0.1))}, 219.0,
       "EMR m5.xlarge master + 2 core @ $0.1000/hr"},
      {"app service", rec("azure", "azurerm_app_service_plan", az_eu),
       {row("azure", "azurerm_app_service_plan", "S1", hourly(0.2))}, 146.0, "App Service S1 @ $0.2000/hr"},
      {"search service", rec("azure", "azurerm_search_service", az_eu),
       {row("azure", "azurerm_search_service", "standard", hourly(0.2))}, 146.0,
       "Azure Search (standard) @ $0.2000/hr"},
      {"iothub", rec("azure", "azurerm_iothub", az_eu), {row("azure", "azurerm_iothub", "S1", hourly(0.5))}, 365.0,
       "IoT Hub S1 @ $0.5000/hr"},
      {"synapse", rec("azure", "azurerm_synapse_workspace", az_eu),
       {row("azure", "azurerm_synapse_workspace", "DW100c", hourly(2.0))}, 1460.0, "Synapse DW100c @ $2.0000/hr"},
      {"log analytics", rec("azure", "azurerm_log_analytics_workspace", az_eu),
       {row("azure", "azurerm_log_analytics_workspace", "PerGB2018", Map{{"price_per_gb_month", Value(3.0)}})}, 15.0,
       "5GB log data @ $3.0000/GB-mo"},
      {"vpn", rec("azure", "azurerm_vpn_gateway", az_eu), {row("azure", "azurerm_vpn_gateway", "VpnGw1", hourly(0.5))},
       365.0, "azurerm_vpn_gateway VpnGw1 @ $0.5000/hr"},
      {"spring", rec("azure", "azurerm_spring_cloud_service", az_eu),
       {row("azure", "azurerm_spring_cloud_service", "Standard", hourly(0.5))}, 365.0,
       "Spring Apps Standard @ $0.5000/hr"},
      {"kusto", rec("azure", "azurerm_kusto_cluster", az_eu),
       {row("azure", "azurerm_kusto_cluster", "Standard_D11_v2", hourly(0.5))}, 730.0,
       "2x Kusto Standard_D11_v2 @ $0.5000/hr"},
      {"ml workspace", rec("azure", "azurerm_machine_learning_workspace", az_eu),
       {row("azure", "azurerm_machine_learning_workspace", "Basic", hourly(0.14))}, 102.2,
       "Azure ML Workspace Basic (compute billed separately)"},
      {"file share", rec("azure", "azurerm_storage_share", az_eu),
       {row("azure", "azurerm_storage_share", "Transaction Optimized", gb_month)}, 10.0,
       "Azure Files 100GB (Transaction Optimized) @ $0.1000/GB-mo"},
  });
}

// AWS values are lowercased, a trailing zone letter is cut, and an unknown or blank name falls
// back to "global". Azure locations are lowercased with spaces removed and are kept even when
// unknown ("Mars" becomes "mars"), but a blank location gives "" rather than "global". An empty or
// non-string "region" falls through to "location". Provider names match exactly, so "azurerm" and
// "AWS" give "global".
TEST(RegionExtraction, ProviderTablesAndZoneCuts) {
  struct C {
    std::string provider;
    Map props;
    std::string region;
  };
  const std::vector<C> cases = {
      {"aws", {{"availability_zone", Value("us-east-1a")}}, "us-east-1"},
      {"aws", {{"region", Value("US-East-1")}}, "us-east-1"},
      {"aws", {{"region", Value("mars-1")}}, "global"},
      {"aws", {{"region", Value("us-east-1a ")}}, "global"},
      {"aws", {{"region", Value("us-gov-west-1")}}, "us-gov-west-1"},
      {"google", {{"zone", Value("us-central1-a")}}, "us-central1"},
      {"gcp", {{"zone", Value("us-central1-a")}}, "us-central1"},
      {"gcp", {{"region", Value("europe-west1")}}, "europe-west1"},
      {"google", {{"zone", Value("mars-central1-b")}}, "global"},
      {"azure", {{"location", Value("East US")}}, "eastus"},
      {"azure", {{"location", Value("North Central US")}}, "northcentralus"},
      {"azure", {{"location", Value("westeurope")}}, "westeurope"},
      {"azure", {{"location", Value("  Korea Central ")}}, "koreacentral"},
      {"azure", {{"location", Value("Mars")}}, "mars"},
      {"azure", {{"location", Value("   ")}}, ""},
      {"aws", {{"region", Value("   ")}}, "global"},
      {"gcp", {{"region", Value("   ")}}, "global"},
      {"azure", {{"region", Value("")}, {"location", Value("westus")}}, "westus"},
      {"azure", {{"region", Value(5)}, {"location", Value("westus")}}, "westus"},
      {"azure", {{"name", Value("x")}}, "global"},
      {"aws", {}, "global"},
      {"azurerm", {{"location", Value("eastus")}}, "global"},
      {"unknown", {{"region", Value("us-east-1")}}, "global"},
      {"AWS", {{"region", Value("us-east-1")}}, "global"},
      {"gcp", {{"region", Value("us-east1")}, {"zone", Value("us-central1-a")}}, "us-east1"},
      {"aws", {{"provider_region", Value("eu-west-2")}}, "eu-west-2"},
      {"aws", {{"zone", Value("ap-south-1b")}}, "ap-south-1"},
      {"aws", {{"region", Value("us-east-1\xc3\xa9")}}, "us-east-1"},  // a non-ASCII letter is cut too
  };
  for (const C& c : cases) {
    // Several cases share a provider, so the rendered properties are added to tell failures apart.
    SCOPED_TRACE(c.provider + " " + tv::py::repr(Value(c.props)));
    EXPECT_EQ(extract_region(c.provider, Value(c.props)), c.region);
  }
  // Properties that are not a map yield "global" even when the string is a known region.
  EXPECT_EQ(extract_region("aws", Value("us-east-1")), "global");
}

using Frame = Store;
// The record is read defensively. Missing, null or non-string fields become empty or stringified
// values, and anything that is not a map is read as an empty record.
TEST_F(Frame, ReadsAnyRecordShape) {
  auto est = estimator();
  const CostEstimate empty = est->estimate_resource_cost(Value(Map{}));
  EXPECT_EQ(empty.name, Value(""));
  EXPECT_EQ(empty.type, "");
  EXPECT_EQ(empty.region, "global");
  EXPECT_EQ(empty.unit, "USD");
  // An unmapped type with no store row costs the flat default of 10.0 per month.
  EXPECT_EQ(empty.monthly_cost, 10.0);
  EXPECT_EQ(empty.basis, "Unmapped paid resource '' (default)");

  const CostEstimate null_type =
      est->estimate_resource_cost(Value(Map{{"type", Value()}, {"name", Value(7)}, {"properties", Value("x")}}));
  EXPECT_EQ(null_type.type, "");
  // The name is passed through as the original value, so 7 stays a number.
  EXPECT_EQ(null_type.name, Value(7));
  EXPECT_EQ(null_type.region, "global");

  // A null provider reads as "aws": default size and AWS region rules.
  const CostEstimate null_provider = est->estimate_resource_cost(Value(Map{
      {"provider", Value()}, {"type", Value("aws_instance")}, {"properties", Value(Map{{"region", Value("eu-west-1")}})}}));
  EXPECT_EQ(null_provider.region, "eu-west-1");
  // No rows were given, so the built-in t3.micro fallback at $0.0104/hr is used and marked
  // "(estimated)".
  EXPECT_EQ(null_provider.basis, "t3.micro (estimated) @ $0.0104/hr");

  const CostEstimate numeric_type = est->estimate_resource_cost(Value(Map{{"type", Value(5)}}));
  EXPECT_EQ(numeric_type.type, "5");
  EXPECT_EQ(numeric_type.basis, "Unmapped paid resource '5' (default)");

  const CostEstimate not_a_map = est->estimate_resource_cost(Value(List{Value("aws_instance")}));
  EXPECT_EQ(not_a_map.type, "");
  EXPECT_EQ(not_a_map.monthly_cost, 10.0);
}

// The lambda record carries nested maps, so this checks that the nested values are not changed
// either.
TEST_F(Frame, RecordIsNotChanged) {
  auto est = estimator();
  const Value record = rec("aws", "aws_lambda_function",
                           {{"memory_size", Value(128)}, {"tags", Value(Map{{"talmox_execution_ms", Value(50)}})}});
  const Value before = record;
  const CostEstimate e = est->estimate_resource_cost(record);
  // A non-empty details map shows that the lambda pricing path actually ran on the record.
  EXPECT_FALSE(e.details.as_map().empty());
  EXPECT_EQ(record, before);
  // The printed form is compared as well as value equality.
  EXPECT_EQ(tv::py::repr(record), tv::py::repr(before));
}

TEST_F(Frame, MonthlyCostRoundsHalfEvenOnTheExactValue) {
  // Usage x rate where the rate is 1.0 hands the usage through as the cost.
  auto est = estimator({{"aws", "aws_s3_bucket", "base", Map{{"price_per_gb_month", Value(1.0)}}}});
  const std::vector<std::pair<double, double>> cases = {
      {30.368, 30.37}, {0.125, 0.12}, {0.375, 0.38}, {2.675, 2.67}, {8.125, 8.12}, {-0.001, -0.0}};
  for (const auto& [raw, rounded] : cases) {
    SCOPED_TRACE(raw);
    // With a rate of 1.0, the stored GB amount is the unrounded cost.
    const auto e = est->estimate_resource_cost(rec("aws", "aws_s3_bucket", {{"talmox_storage_gb", Value(raw)}}));
    EXPECT_EQ(e.monthly_cost, rounded);
  }
}

// A subclass's pricing is what the totals are built from.
class FlatEstimator : public CostEstimator {
 public:
  using CostEstimator::CostEstimator;
  // The totals use whatever this virtual method returns, so every resource here costs 0.1
  // regardless of type.
  CostEstimate estimate_resource_cost(const Value& record) override {
    CostEstimate e = CostEstimator::estimate_resource_cost(record);
    e.monthly_cost = 0.1;
    return e;
  }
};

using Totals = Store;
// Plain double addition of 0.1 three times gives 0.30000000000000004. Expecting exactly 0.3 for
// both the total and the single "x" breakdown entry requires the sums to come out rounded.
TEST_F(Totals, SumOnceBreakdownPerAddition) {
  FlatEstimator est(fresh_db());
  const auto report = est.estimate_total_costs({rec("aws", "x"), rec("aws", "x"), rec("aws", "x")});
  EXPECT_EQ(report.total_monthly_cost, 0.3);
  ASSERT_EQ(report.breakdown_by_service.size(), 1u);
  EXPECT_EQ(report.breakdown_by_service[0].second, 0.3);
}

// The breakdown lists types in order of first appearance: b, a, then "". The empty map and the
// null type both fall under "". Each unmapped record costs 10, so b = 20, a = 10 and "" = 20.
// Route53 costs 0 but still gets an entry, giving a total of 50.
TEST_F(Totals, OrderOfFirstAppearanceAndEmptyType) {
  auto est = estimator();
  const std::vector<Value> records = {
      rec("aws", "b"), rec("aws", "a"), rec("aws", "b"), Value(Map{}), Value(Map{{"type", Value()}}),
      rec("aws", "aws_route53_record"),
  };
  const auto report = est->estimate_total_costs(records);
  EXPECT_EQ(report.unit, "USD");
  EXPECT_EQ(report.total_monthly_cost, 50.0);
  const std::vector<std::pair<std::string, double>> expected = {
      {"b", 20.0}, {"a", 10.0}, {"", 20.0}, {"aws_route53_record", 0.0}};
  EXPECT_EQ(report.breakdown_by_service, expected);
  // The resources list has one estimate per input record, in input order, even when types repeat.
  ASSERT_EQ(report.resources.size(), records.size());
  EXPECT_EQ(report.resources[1].type, "a");
}

TEST_F(Totals, KeepsInputOrderWithRepeatedNames) {
  auto est = estimator();
  const auto report = est->estimate_total_costs(
      {rec("aws", "aws_nat_gateway"), rec("aws", "aws_instance"), rec("aws", "aws_nat_gateway")});
  ASSERT_EQ(report.resources.size(), 3u);
  EXPECT_EQ(report.resources[0].type, "aws_nat_gateway");
  EXPECT_EQ(report.resources[1].type, "aws_instance");
  EXPECT_EQ(report.resources[2].type, "aws_nat_gateway");
  // 7.59 is 730 × 0.0104 = 7.592 rounded, and 32.85 is 730 × 0.045.
  EXPECT_EQ(report.total_monthly_cost, 73.29);  // 32.85 + 7.59 + 32.85
  // Both NAT gateways fall under one entry (2 × 32.85), listed first because the type appears
  // first.
  EXPECT_EQ(report.breakdown_by_service.front(), (std::pair<std::string, double>{"aws_nat_gateway", 65.7}));
}

// An empty input gives a zero total and empty lists rather than an error.
TEST_F(Totals, EmptyList) {
  auto est = estimator();
  const auto report = est->estimate_total_costs({});
  EXPECT_EQ(report.total_monthly_cost, 0.0);
  EXPECT_TRUE(report.resources.empty());
  EXPECT_TRUE(report.breakdown_by_service.empty());
}

TEST_F(Totals, SeedRowsAreUsed) {
  // The store re-applies the data directory's seed file on every construction.
  const auto seed = root() / "data" / "pricing_db.json";
  // The stream closes at the end of the statement, so the seed is on disk before the estimator is
  // constructed.
  std::ofstream(seed) << R"({"aws": {"aws_nat_gateway": {"base": {"price_per_hour": 0.05}}}})";
  CostEstimator est(fresh_db());
  // Clearing the seed after construction shows the rows were copied into the database then, not
  // read again at estimate time.
  std::ofstream(seed) << "{}";
  const auto report = est.estimate_total_costs({rec("aws", "aws_nat_gateway")});
  // 0.05/hr × 730 hours = 36.5.
  EXPECT_EQ(report.total_monthly_cost, 36.5);
  EXPECT_EQ(report.resources[0].basis, "NAT Gateway @ $0.0500/hr");
}

}  // namespace
}  // namespace rwtest
