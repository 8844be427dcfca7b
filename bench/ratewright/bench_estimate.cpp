// Prices 10,000 generated records spread over every rule family and the
// keyword fallback against the shipped seed file, and reports records per
// second and how much of the time the store lookups take.
//
// Usage: ratewright_bench [records]   (run from <build>/bin so the data
// directory next to it supplies pricing_db.json; a temporary database is used)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/console.hpp"
#include "core/pytext.hpp"
#include "core/value.hpp"
#include "ratewright/ratewright.hpp"
#include "ratewright/rules.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tv::List;
using tv::Map;
using tv::Value;

// Counts the time spent inside the store, per lookup.
class TimedEstimator : public tv::ratewright::CostEstimator {
 public:
  using CostEstimator::CostEstimator;
  // Overrides rate, so every lookup that estimate_total_costs makes through it passes here. Only
  // the base call is timed and added to lookup_time.
  tv::Map rate(std::string_view provider, std::string_view resource_type, std::string_view item_key,
               std::string_view region) override {
    const auto start = Clock::now();
    tv::Map row = CostEstimator::rate(provider, resource_type, item_key, region);
    lookup_time += Clock::now() - start;
    ++lookups;
    return row;
  }
  // These accumulate over the estimator's whole lifetime; main reads them once, after
  // estimate_total_costs.
  Clock::duration lookup_time{};
  long lookups = 0;
};

// rfind(prefix, 0) == 0 is a prefix test. Any other type, including the empty one, counts as aws.
std::string provider_of(std::string_view type) {
  if (type.rfind("azurerm_", 0) == 0) return "azure";
  if (type.rfind("google_", 0) == 0) return "google";
  return "aws";
}

// Every value is picked by i modulo a table size, so records cycle through combinations. For aws
// with i = 7 this gives region mars-1, instance_type Standard_D2s_v3, sku Standard, size 17,
// talmox_million_requests 0.5, storage tag "7" and requests 700000.
Map properties_for(std::string_view provider, size_t i) {
  static const char* aws_regions[] = {"us-east-1", "eu-west-1a", "ap-south-1", "mars-1"};
  static const char* gcp_zones[] = {"us-central1-a", "europe-west1", "asia-east1-b"};
  static const char* azure_locations[] = {"East US", "westeurope", "UK South", "Mars"};
  static const char* sizes[] = {"t3.micro", "m5.xlarge", "Standard_D2s_v3", "e2-medium", "db.t3.micro"};
  Map props;
  // Only one location key is set, chosen by provider: region, zone or location.
  if (provider == "aws") props.set("region", Value(aws_regions[i % 4]));
  else if (provider == "google") props.set("zone", Value(gcp_zones[i % 3]));
  else props.set("location", Value(azure_locations[i % 4]));
  props.set("instance_type", Value(sizes[i % 5]));
  props.set("sku", Value(i % 2 ? "Standard" : "Basic"));
  props.set("size", Value(static_cast<int64_t>(10 + i % 200)));
  props.set("talmox_million_requests", Value(static_cast<double>(i % 7) + 0.5));
  // The storage tag is a string while the request count is an integer, so the tags mix value
  // kinds.
  props.set("tags", Value(Map{{"talmox_storage_gb", Value(std::to_string(i % 500))},
                              {"talmox_requests_per_month", Value(static_cast<int64_t>(100000 * (i % 30)))}}));
  return props;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::stoul(argv[1]) : 10000;

  std::vector<std::string> types;
  // Takes the rule family types first, then a fixed list of further types.
  for (std::string_view t : tv::ratewright::detail::rule_types()) types.emplace_back(t);
  for (const char* t : {"aws_route53_record", "aws_docdb_cluster", "aws_kms_key", "azurerm_cdn_endpoint",
                        "google_compute_router_nat", "aws_apprunner_service", "aws_sns_topic_subscription",
                        "aws_cloudwatch_log_destination", ""})
    types.emplace_back(t);

  std::vector<Value> records;
  records.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Types are dealt out round-robin, so each type gets about count / types.size() records.
    const std::string& type = types[i % types.size()];
    const std::string provider = provider_of(type);
    std::string name = "r";
    name += std::to_string(i);
    records.emplace_back(Map{{"provider", Value(provider)},
                             {"type", Value(type)},
                             {"name", Value(std::move(name))},
                             {"properties", Value(properties_for(provider, i))}});
  }

  // The process id in the directory name keeps concurrent runs from sharing a database.
  const auto dir = std::filesystem::temp_directory_path() / ("ratewright_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  double seconds = 0.0;
  double lookup_seconds = 0.0;
  long lookups = 0;
  double total = 0.0;
  {
    // The block ends the estimator's life before remove_all deletes the directory.
    TimedEstimator est((dir / "pricing.db").string());
    const auto start = Clock::now();
    // Only this call is timed; building the records is left out.
    const tv::ratewright::CostReport report = est.estimate_total_costs(records);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    lookup_seconds = std::chrono::duration<double>(est.lookup_time).count();
    lookups = est.lookups;
    total = report.total_monthly_cost;
  }
  std::filesystem::remove_all(dir);

  using tv::py::format_fixed;
  // Everything that is not store lookups: total time minus lookup time.
  const double other = seconds - lookup_seconds;
  tv::console::out_line("records:               " + std::to_string(count) + " over " +
                        std::to_string(types.size()) + " types");
  tv::console::out_line("total time:            " + format_fixed(seconds, 3) + " s");
  tv::console::out_line("records per second:    " + format_fixed(count / seconds, 0));
  // Divides by one when there were no lookups, to avoid dividing by zero.
  tv::console::out_line("store lookups:         " + std::to_string(lookups) + " (" +
                        format_fixed(lookup_seconds * 1e6 / static_cast<double>(lookups ? lookups : 1), 1) +
                        " us each)");
  // These two percentages add up to 100, since other is seconds minus lookup_seconds.
  tv::console::out_line("time in store lookups: " + format_fixed(100.0 * lookup_seconds / seconds, 1) + " %");
  tv::console::out_line("time in everything else: " + format_fixed(100.0 * other / seconds, 1) + " % (" +
                        format_fixed(other * 1e6 / static_cast<double>(count), 2) + " us per record)");
  tv::console::out_line("monthly total:         " + tv::py::format_fixed_grouped(total, 2) + " USD");
  return 0;
}
