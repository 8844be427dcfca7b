// Values that would poison a total (inf, nan, integers beyond 64 bits) and
// NULL rates in the store fall back to the rule's defaults.
#include <cmath>
#include <limits>

#include "ratewright/rules.hpp"
#include "support.hpp"

namespace rwtest {
namespace {

using tv::ratewright::detail::to_float;
using tv::ratewright::detail::to_int;

// to_float gives a value only when it ends up a finite double. Numbers and booleans convert
// directly. Text is trimmed and may use exponents or underscores between digits. Empty,
// unreadable, null or list input gives nullopt. Text or floats that overflow (1e400) or spell nan
// or infinity are rejected as well, so none of them can reach a total.
TEST(Conversions, FloatAcceptsFiniteNumbersOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct C {
    Value in;
    std::optional<double> out;
  };
  const std::vector<C> cases = {
      {Value(2.5), 2.5},          {Value(3), 3.0},           {Value(true), 1.0},
      {Value(" 2.5 "), 2.5},      {Value("1e3"), 1000.0},    {Value("-4"), -4.0},
      {Value("1_000"), 1000.0},   {Value(""), std::nullopt}, {Value("abc"), std::nullopt},
      {Value(), std::nullopt},    {Value(List{}), std::nullopt},
      {Value("1e400"), std::nullopt}, {Value("nan"), std::nullopt}, {Value("-inf"), std::nullopt},
      {Value(inf), std::nullopt}, {Value(std::nan("")), std::nullopt},
  };
  for (const C& c : cases) {
    // repr labels a failing case by its input.
    SCOPED_TRACE(tv::py::repr(c.in));
    EXPECT_EQ(to_float(c.in), c.out);
  }
}

// to_int truncates floats toward zero (2.9 to 2, -2.9 to -2), but it takes text only as a plain
// integer, so "3.0" is rejected. Anything outside int64 gives nullopt: 2^63 as a float is one past
// the maximum, while -2^63 is exactly the minimum and is kept.
TEST(Conversions, IntTruncatesAndRejectsWhatDoesNotFit) {
  struct C {
    Value in;
    std::optional<int64_t> out;
  };
  const std::vector<C> cases = {
      {Value(7), 7},
      {Value(2.9), 2},
      {Value(-2.9), -2},
      {Value(false), 0},
      {Value(" 3 "), 3},
      {Value("3.0"), std::nullopt},
      {Value("2.5"), std::nullopt},
      {Value("99999999999999999999"), std::nullopt},
      {Value(1e300), std::nullopt},
      {Value(9223372036854775808.0), std::nullopt},
      {Value(-9223372036854775808.0), std::numeric_limits<int64_t>::min()},
      {Value(std::nan("")), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(tv::py::repr(c.in));
    EXPECT_EQ(to_int(c.in), c.out);
  }
}

using UnreadableValues = Store;
// Each unreadable input gives exactly the rule's default result. For example, CloudFront is 100GB
// × 0.0085 = 0.85; MSK is 3 brokers × 0.212/hr × 730 hours = 464.28; Redshift is 1.0 × 0.25 × 730
// = 182.5. A value inside tags (the SignalR -inf) falls back the same way, to 1.0M × 0.225 =
// 0.225, shown as 0.23.
TEST_F(UnreadableValues, TakeTheRuleDefault) {
  const double inf = std::numeric_limits<double>::infinity();
  // Both the text and the float spellings of inf and nan appear, so each kind of Value is
  // exercised.
  run({
      {"transfer 1e400", rec("aws", "aws_cloudfront_distribution", {{"talmox_transfer_gb", Value("1e400")}}), {},
       0.85, "100GB CDN transfer @ $0.0085/GB"},
      {"transfer nan", rec("aws", "aws_cloudfront_distribution", {{"talmox_transfer_gb", Value("nan")}}), {}, 0.85,
       "100GB CDN transfer @ $0.0085/GB"},
      {"transfer float inf", rec("aws", "aws_cloudfront_distribution", {{"talmox_transfer_gb", Value(inf)}}), {}, 0.85,
       "100GB CDN transfer @ $0.0085/GB"},
      {"disk size inf", rec("aws", "aws_ebs_volume", {{"size", Value("inf")}}), {}, 4.0,
       "50GB base disk @ $0.0800/GB-mo"},
      {"db storage nan", rec("aws", "aws_db_instance", {{"allocated_storage", Value("NaN")}}), {}, 27.12,
       "base @ $0.0340/hr + 20GB"},
      {"db storage_mb inf", rec("aws", "aws_db_instance", {{"storage_mb", Value("inf")}}), {}, 27.12,
       "base @ $0.0340/hr + 20GB"},
      {"function memory inf", rec("aws", "aws_lambda_function", {{"memory_size", Value("inf")}}), {}, 1.87,
       "1,000,000 reqs, 200ms, 512MB (@ $0.20/M, $16.67/M GB-s)"},
      {"brokers beyond 64 bits", rec("aws", "aws_msk_cluster", {{"number_of_broker_nodes", Value("99999999999999999999")}}),
       {}, 464.28, "3x kafka.m5.large @ $0.2120/hr each"},
      {"brokers 1e300", rec("aws", "aws_msk_cluster", {{"number_of_broker_nodes", Value(1e300)}}), {}, 464.28,
       "3x kafka.m5.large @ $0.2120/hr each"},
      {"redshift nodes inf", rec("aws", "aws_redshift_cluster", {{"number_of_nodes", Value(inf)}}), {}, 182.5,
       "1.0x dc2.large @ $0.2500/hr"},
      {"spanner nodes nan", rec("gcp", "google_spanner_instance", {{"num_nodes", Value("nan")}}), {}, 657.0,
       "1.0x Spanner regional node @ $0.9000/hr"},
      {"millions -inf tagged",
       rec("azure", "azurerm_signalr_service", {{"tags", Value(Map{{"talmox_million_requests", Value("-inf")}})}}), {},
       0.23, "azurerm_signalr_service 1.0M msgs @ $0.2250/M"},
  });
}

using NullRates = Store;
// A stored rate that is NULL counts as if the field were missing, and the rule's default applies.
// EKS gets 0.1/hr → 73.0. SQS with both rates NULL gets 5M × 0.40 = 2.0, while a non-null
// per-million 0.5 in the same row is still used (5M × 0.5 = 2.5).
TEST_F(NullRates, CountAsAbsent) {
  const Map null_hour{{"price_per_hour", Value()}};
  const Map null_both{{"price_per_hour", Value()}, {"price_per_million_requests", Value()}};
  const Map null_hour_rate_kept{{"price_per_hour", Value()}, {"price_per_million_requests", Value(0.5)}};
  // The firestore row changes nothing: that rule prices 0.0 with "No price mapped" even when a row
  // exists.
  run({
      {"hourly rule default", rec("aws", "aws_eks_cluster"), {{"aws", "aws_eks_cluster", "base", null_hour}}, 73.0,
       "Kubernetes Control Plane @ $0.1000/hr"},
      {"dual rule per-unit default", rec("aws", "aws_sqs_queue"), {{"aws", "aws_sqs_queue", "base", null_both}}, 2.0,
       "5M messages @ $0.40/M"},
      {"dual rule keeps a stored per-unit rate", rec("aws", "aws_sqs_queue"),
       {{"aws", "aws_sqs_queue", "base", null_hour_rate_kept}}, 2.5, "5M messages @ $0.50/M"},
      {"per-GB default", rec("aws", "aws_s3_bucket"),
       {{"aws", "aws_s3_bucket", "base", Map{{"price_per_gb_month", Value()}}}}, 2.3, "100GB base @ $0.0230/GB"},
      {"function defaults", rec("aws", "aws_lambda_function"),
       {{"aws", "aws_lambda_function", "base",
         Map{{"price_per_million_requests", Value()}, {"price_per_gb_second", Value()}}}},
       1.87, "1,000,000 reqs, 200ms, 512MB (@ $0.20/M, $16.67/M GB-s)"},
      {"document store stays unpriced", rec("gcp", "google_firestore_database"),
       {{"google", "google_firestore_database", "base", Map{{"price_per_gb_month", Value()}}}}, 0.0,
       "No price mapped"},
      // A found size row without an hourly rate prices at 0.0, as a row lacking the field does.
      {"vm found row", rec("aws", "aws_instance"), {{"aws", "aws_instance", "t3.micro", null_hour}}, 0.0,
       "t3.micro @ $0.0000/hr [global]"},
  });
}

using TotalsWithJunk = Store;
// Junk input must leave the total and every per-service figure finite. estimate_total_costs must
// also return normally for a record that is plain text, or whose provider, type and properties are
// the wrong kinds.
TEST_F(TotalsWithJunk, StayFinite) {
  // This SQS row has a NULL hourly rate, so the stored-row path with a NULL also feeds the total.
  auto est = estimator({{"aws", "aws_sqs_queue", "base", Map{{"price_per_hour", Value()}}}});
  const std::vector<Value> records = {
      rec("aws", "aws_cloudfront_distribution", {{"talmox_transfer_gb", Value("nan")}}),
      rec("aws", "aws_msk_cluster", {{"number_of_broker_nodes", Value("1e999")}}),
      rec("aws", "aws_sqs_queue", {{"talmox_million_requests", Value("inf")}}),
      rec("gcp", "google_spanner_instance", {{"num_nodes", Value("-inf")}}),
      Value("not a record"),
      Value(Map{{"provider", Value(List{})}, {"type", Value(Map{})}, {"properties", Value(List{})}}),
  };
  const auto report = est->estimate_total_costs(records);
  EXPECT_TRUE(std::isfinite(report.total_monthly_cost));
  // The service name is streamed into the failure message so a non-finite entry is named.
  for (const auto& [type, cost] : report.breakdown_by_service) EXPECT_TRUE(std::isfinite(cost)) << type;
}

}  // namespace
}  // namespace rwtest
