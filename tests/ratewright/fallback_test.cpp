// Types without a rule: free configuration, a category default, or paid.
#include <set>

#include "ratewright/rules.hpp"
#include "support.hpp"

namespace rwtest {
namespace {

// Builds the basis expected for a type classed as free configuration; the type is shown exactly as
// given, case and spaces kept.
std::string free_text(const std::string& t) { return "Metadata/Configuration resource '" + t + "' (free)"; }
std::string unmapped(const std::string& category, const std::string& t) {
  return "Unmapped " + category + " '" + t + "' (default)";
}

using KeywordFallback = Store;
// Each type without a rule is priced by words in its name. Configuration-like types are free at
// 0.0. Others get a flat category default: compute 20.0, load balancer 15.0, database 30.0,
// cluster 73.0, network security 35.0, CDN 10.0, storage, serverless and messaging 5.0, cache
// 20.0. A type matching no word falls to "paid resource" at 10.0. The upper-case cases show the
// words match regardless of case, while the basis keeps the type as given.
TEST_F(KeywordFallback, ClassifiesByWordsInTheType) {
  struct C {
    std::string type;
    double cost;
    std::string basis;
  };
  // The trailing space keeps "aws_instance " from its rule, so it lands in compute like any
  // unruled type; an empty type still gets the paid default.
  const std::vector<C> cases = {
      {"aws_route53_record", 0.0, free_text("aws_route53_record")},
      {"aws_db_subnet_group", 0.0, free_text("aws_db_subnet_group")},
      {"aws_volume_attachment", 0.0, free_text("aws_volume_attachment")},
      {"aws_s3_bucket_policy", 0.0, free_text("aws_s3_bucket_policy")},
      {"google_compute_router_nat", 0.0, free_text("google_compute_router_nat")},
      {"aws_docdb_cluster", 30.0, unmapped("database", "aws_docdb_cluster")},
      {"google_compute_firewall", 20.0, unmapped("compute", "google_compute_firewall")},
      {"google_compute_network", 20.0, unmapped("compute", "google_compute_network")},
      {"aws_vpn_gateway", 15.0, unmapped("load balancer", "aws_vpn_gateway")},
      {"aws_api_gateway_stage", 15.0, unmapped("load balancer", "aws_api_gateway_stage")},
      {"azurerm_lb", 15.0, unmapped("load balancer", "azurerm_lb")},
      {"aws_apprunner_service", 5.0, unmapped("serverless", "aws_apprunner_service")},
      {"google_cloud_run_v2_job", 5.0, unmapped("serverless", "google_cloud_run_v2_job")},
      {"aws_cloudwatch_log_destination", 35.0, unmapped("network security", "aws_cloudwatch_log_destination")},
      {"aws_neptune_cluster", 73.0, unmapped("cluster", "aws_neptune_cluster")},
      {"azurerm_storage_container", 5.0, unmapped("storage", "azurerm_storage_container")},
      {"aws_elasticache_parameter_group", 20.0, unmapped("cache", "aws_elasticache_parameter_group")},
      {"aws_sns_topic_subscription", 5.0, unmapped("messaging", "aws_sns_topic_subscription")},
      {"azurerm_cdn_endpoint", 10.0, unmapped("CDN", "azurerm_cdn_endpoint")},
      {"aws_kms_key", 10.0, unmapped("paid resource", "aws_kms_key")},
      {"aws_autoscaling_group", 10.0, unmapped("paid resource", "aws_autoscaling_group")},
      {"", 10.0, unmapped("paid resource", "")},
      {"AWS_ROUTE53_RECORD", 0.0, free_text("AWS_ROUTE53_RECORD")},
      {"AWS_LAMBDA_FUNCTION", 5.0, unmapped("serverless", "AWS_LAMBDA_FUNCTION")},
      {"AWS_INSTANCE", 20.0, unmapped("compute", "AWS_INSTANCE")},
      {"aws_instance ", 20.0, unmapped("compute", "aws_instance ")},
  };
  // The only stored row is for "AWS_INSTANCE" at 99.0/hr, yet that case expects the compute
  // default of 20.0, so the upper-cased type is not the rule's and the row goes unused.
  auto est = estimator({{"aws", "AWS_INSTANCE", "t3.micro", hourly(99.0)}});
  for (const C& c : cases) {
    SCOPED_TRACE(c.type);
    const auto e = est->estimate_resource_cost(rec("aws", c.type, {{"region", Value("eu-west-1")}}));
    EXPECT_EQ(e.monthly_cost, c.cost);
    EXPECT_EQ(e.basis, c.basis);
    // The fallback adds no details and keeps the record's region.
    EXPECT_TRUE(e.details.as_map().empty());
    EXPECT_EQ(e.region, "eu-west-1");
  }
}

// Comparing the list with its set catches a duplicate. Estimating each type with no stored rows
// then shows the rule table and the fallback never overlap, even though every record here says
// aws.
TEST_F(KeywordFallback, EveryRuleTypeIsTakenByItsRule) {
  // No known type reaches the fallback, and no type is listed twice.
  const auto views = tv::ratewright::detail::rule_types();
  const std::vector<std::string> types(views.begin(), views.end());
  // Pinned at 120, so adding or dropping a rule type must change this number.
  EXPECT_EQ(types.size(), 120u);
  const std::set<std::string> seen(types.begin(), types.end());
  EXPECT_EQ(seen.size(), types.size());
  auto est = estimator();
  for (const std::string& t : types) {
    SCOPED_TRACE(t);
    const auto e = est->estimate_resource_cost(rec("aws", t));
    EXPECT_EQ(e.basis.find("Unmapped"), std::string::npos);
    EXPECT_EQ(e.basis.find("Metadata/Configuration"), std::string::npos);
  }
}

}  // namespace
}  // namespace rwtest
