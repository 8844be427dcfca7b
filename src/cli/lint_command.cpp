/*
 * Runs the lint command. It prints the banner and the scanned directory, then collects resources
 * from the directory through planscribe. It estimates their costs with ratewright's CostEstimator
 * and prints two tables, one per resource and one per type, then monthly and annual totals. If no
 * resources are found, it prints a single warning and stops before any estimate.
 */
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/console_out.hpp"
#include "cli/table.hpp"
#include "core/console.hpp"
#include "core/pytext.hpp"
#include "planscribe/planscribe.hpp"
#include "ratewright/ratewright.hpp"

namespace tv::cli {

namespace {

// "$" + two decimals, no grouping ("-0.00" and "nan" as Python's ".2f").
std::string money(double amount) { return std::string("$").append(py::format_fixed(amount, 2)); }

}  // namespace

void handle_lint(const Args& args) {
  const std::string B(BOLD), R(RESET);
  print_banner();
  print("Scanning directory: " + B + console::visible(args.directory) + R + "\n");
  const std::vector<std::string> exclude_patterns = args.exclude ? *args.exclude : std::vector<std::string>{};
  const std::vector<tv::Value> resources = planscribe::IaCParser::parse_tf_dir(args.directory, exclude_patterns);
  // No tables or totals are printed in this case.
  if (resources.empty()) {
    print(std::string(YELLOW) + "No Terraform configuration files (.tf) or plan.json files found." + R);
    return;
  }

  ratewright::CostEstimator estimator;
  const ratewright::CostReport results = estimator.estimate_total_costs(resources);

  const std::vector<std::string> headers = {"Resource Name", "Resource Type", "Cost",
                                            "Pricing Basis / Sizing Params"};
  std::vector<Row> rows;
  rows.reserve(results.resources.size());
  for (const auto& res : results.resources) {
    rows.push_back({res.name, tv::Value(res.type), tv::Value(money(res.monthly_cost)), tv::Value(res.basis)});
  }
  print(B + "Architectural Resource Costs:" + R);
  // Cost is right-aligned; the other columns are left-aligned.
  draw_table(headers, rows, std::vector<std::string>{"L", "L", "R", "L"});
  print();

  const std::vector<std::string> breakdown_headers = {"Service/Resource Type", "Aggregated Monthly Cost"};
  std::vector<Row> breakdown_rows;
  for (const auto& [svc, cost] : results.breakdown_by_service)
    breakdown_rows.push_back({tv::Value(svc), tv::Value(money(cost))});
  print(B + "Cost Breakdown by Resource Type:" + R);
  draw_table(breakdown_headers, breakdown_rows, std::vector<std::string>{"L", "R"});
  print();

  const double total_monthly = results.total_monthly_cost;
  const std::string G(GREEN);
  print("💰 " + B + "Total Projected Cloud Architecture Cost: " + G + money(total_monthly) + "/month" + R +
        " (assuming 24/7 run-time)");
  // The annual figure is monthly times twelve; for example, $100.00/month prints as $1200.00/year.
  print("💡 " + B + "Annual Projections: " + G + money(total_monthly * 12) + "/year" + R);
  print();
}

}  // namespace tv::cli
