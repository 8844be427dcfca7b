// The estimator itself: store path, row lookup, regions, the frame and totals.
#include <filesystem>

#include "support.hpp"

namespace rwtest {
namespace {

using tv::ratewright::CostEstimate;
using tv::ratewright::CostEstimator;
using tv::ratewright::extract_region;

using EstimatorPath = Store;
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

TEST_F(EstimatorPath, UnopenableDatabaseIsRaised) {
  const std::filesystem::path blocker = root() / "not_a_dir";
  std::ofstream(blocker) << "x";
  EXPECT_ANY_THROW(CostEstimator((blocker / "pricing.db").string()));
}

using RowLookup = Store;
TEST_F(RowLookup, GcpAsksAsGoogleAndCascades) {
  auto est = estimator({{"google", "google_compute_instance", "n1", hourly(0.05)},
                        {"aws", "aws_instance", "t3", hourly(0.01), "us-east-1"}});
  EXPECT_FALSE(est->rate("gcp", "google_compute_instance", "n1", "europe-west1").empty());
  EXPECT_TRUE(est->rate("GCP", "google_compute_instance", "n1", "europe-west1").empty());
  // Store cascade: eu-west-1 -> global -> us-east-1.
  EXPECT_EQ(est->rate("aws", "aws_instance", "t3", "eu-west-1").find("price_per_hour")->as_number(), 0.01);
  EXPECT_FALSE(est->get_pricing_rate("gcp", "google_compute_instance", "n1").empty());
  EXPECT_TRUE(est->get_pricing_rate("aws", "aws_instance", "missing").empty());
}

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
    SCOPED_TRACE(c.provider + " " + tv::py::repr(Value(c.props)));
    EXPECT_EQ(extract_region(c.provider, Value(c.props)), c.region);
  }
  EXPECT_EQ(extract_region("aws", Value("us-east-1")), "global");
}

using Frame = Store;
TEST_F(Frame, ReadsAnyRecordShape) {
  auto est = estimator();
  const CostEstimate empty = est->estimate_resource_cost(Value(Map{}));
  EXPECT_EQ(empty.name, Value(""));
  EXPECT_EQ(empty.type, "");
  EXPECT_EQ(empty.region, "global");
  EXPECT_EQ(empty.unit, "USD");
  EXPECT_EQ(empty.monthly_cost, 10.0);
  EXPECT_EQ(empty.basis, "Unmapped paid resource '' (default)");

  const CostEstimate null_type =
      est->estimate_resource_cost(Value(Map{{"type", Value()}, {"name", Value(7)}, {"properties", Value("x")}}));
  EXPECT_EQ(null_type.type, "");
  EXPECT_EQ(null_type.name, Value(7));
  EXPECT_EQ(null_type.region, "global");

  // A null provider reads as "aws": default size and AWS region rules.
  const CostEstimate null_provider = est->estimate_resource_cost(Value(Map{
      {"provider", Value()}, {"type", Value("aws_instance")}, {"properties", Value(Map{{"region", Value("eu-west-1")}})}}));
  EXPECT_EQ(null_provider.region, "eu-west-1");
  EXPECT_EQ(null_provider.basis, "t3.micro (estimated) @ $0.0104/hr");

  const CostEstimate numeric_type = est->estimate_resource_cost(Value(Map{{"type", Value(5)}}));
  EXPECT_EQ(numeric_type.type, "5");
  EXPECT_EQ(numeric_type.basis, "Unmapped paid resource '5' (default)");

  const CostEstimate not_a_map = est->estimate_resource_cost(Value(List{Value("aws_instance")}));
  EXPECT_EQ(not_a_map.type, "");
  EXPECT_EQ(not_a_map.monthly_cost, 10.0);
}

TEST_F(Frame, RecordIsNotChanged) {
  auto est = estimator();
  const Value record = rec("aws", "aws_lambda_function",
                           {{"memory_size", Value(128)}, {"tags", Value(Map{{"talmox_execution_ms", Value(50)}})}});
  const Value before = record;
  const CostEstimate e = est->estimate_resource_cost(record);
  EXPECT_FALSE(e.details.as_map().empty());
  EXPECT_EQ(record, before);
  EXPECT_EQ(tv::py::repr(record), tv::py::repr(before));
}

TEST_F(Frame, MonthlyCostRoundsHalfEvenOnTheExactValue) {
  // Usage x rate where the rate is 1.0 hands the usage through as the cost.
  auto est = estimator({{"aws", "aws_s3_bucket", "base", Map{{"price_per_gb_month", Value(1.0)}}}});
  const std::vector<std::pair<double, double>> cases = {
      {30.368, 30.37}, {0.125, 0.12}, {0.375, 0.38}, {2.675, 2.67}, {8.125, 8.12}, {-0.001, -0.0}};
  for (const auto& [raw, rounded] : cases) {
    SCOPED_TRACE(raw);
    const auto e = est->estimate_resource_cost(rec("aws", "aws_s3_bucket", {{"talmox_storage_gb", Value(raw)}}));
    EXPECT_EQ(e.monthly_cost, rounded);
  }
}

// A subclass's pricing is what the totals are built from.
class FlatEstimator : public CostEstimator {
 public:
  using CostEstimator::CostEstimator;
  CostEstimate estimate_resource_cost(const Value& record) override {
    CostEstimate e = CostEstimator::estimate_resource_cost(record);
    e.monthly_cost = 0.1;
    return e;
  }
};

using Totals = Store;
TEST_F(Totals, SumOnceBreakdownPerAddition) {
  FlatEstimator est(fresh_db());
  const auto report = est.estimate_total_costs({rec("aws", "x"), rec("aws", "x"), rec("aws", "x")});
  EXPECT_EQ(report.total_monthly_cost, 0.3);
  ASSERT_EQ(report.breakdown_by_service.size(), 1u);
  EXPECT_EQ(report.breakdown_by_service[0].second, 0.3);
}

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
  EXPECT_EQ(report.total_monthly_cost, 73.29);  // 32.85 + 7.59 + 32.85
  EXPECT_EQ(report.breakdown_by_service.front(), (std::pair<std::string, double>{"aws_nat_gateway", 65.7}));
}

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
  std::ofstream(seed) << R"({"aws": {"aws_nat_gateway": {"base": {"price_per_hour": 0.05}}}})";
  CostEstimator est(fresh_db());
  std::ofstream(seed) << "{}";
  const auto report = est.estimate_total_costs({rec("aws", "aws_nat_gateway")});
  EXPECT_EQ(report.total_monthly_cost, 36.5);
  EXPECT_EQ(report.resources[0].basis, "NAT Gateway @ $0.0500/hr");
}

}  // namespace
}  // namespace rwtest
