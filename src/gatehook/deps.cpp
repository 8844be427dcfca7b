/*
 * Binds the gate's three dependencies to the infrastructure parser, the cost estimator and the
 * terminal prompt. The short run_hook form uses these defaults.
 */
#include <string>
#include <string_view>
#include <vector>

#include "gatehook/gatehook.hpp"
#include "planscribe/planscribe.hpp"
#include "ratewright/ratewright.hpp"

namespace tv::gatehook {

GateDeps default_deps() {
  GateDeps d;
  d.parse = [](const std::string& directory, const Excludes& exclude) {
    return planscribe::IaCParser::parse_tf_dir(directory, exclude);
  };
  d.total = [](const std::vector<tv::Value>& resources) {
    // A new estimator is built on each call to total.
    ratewright::CostEstimator estimator;
    return estimator.estimate_total_costs(resources).total_monthly_cost;
  };
  d.prompt = [](std::string_view prompt_msg) { return get_controlling_terminal_input(prompt_msg); };
  return d;
}

int run_hook(const std::string& directory, double threshold, bool strict, const Excludes& exclude) {
  return run_hook(directory, threshold, strict, exclude, default_deps());
}

}  // namespace tv::gatehook
