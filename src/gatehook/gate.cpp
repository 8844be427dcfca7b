/*
 * Decides whether a commit proceeds from the priced total of a directory. run_hook parses through
 * deps.parse and prices through deps.total. Only when the total exceeds the threshold does it ask
 * through ask. Ctrl-C aborts, and other failures while asking go to no_answer, where strict alone
 * decides the outcome.
 */
#include <cmath>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/fs.hpp"
#include "core/pytext.hpp"
#include "gatehook/gatehook.hpp"
#include "gatehook/sigint.hpp"

namespace tv::gatehook {

namespace {

constexpr std::string_view kSeparator =
    "----------------------------------------------------------------------";
constexpr std::string_view kPrompt =
    "[Talmox-Vigil] High-cost change detected. Type 'confirm' to proceed: ";

std::string money(double x) { return py::format_fixed(x, 2); }

// Reached when no answer could be read or written. strict returns 1 (abort); otherwise 0 lets the
// commit through.
int no_answer(bool strict) {
  console::out_line("[Talmox-Vigil] Input stream is not available or closed.");
  console::out_line("[Talmox-Vigil] Running in non-interactive environment.");
  if (strict) {
    console::out_line("[Talmox-Vigil] Strict mode enabled. Cost threshold exceeded, aborting commit.");
    return 1;
  }
  console::out_line(
      "[Talmox-Vigil] Cost threshold exceeded. Proceeding anyway (non-strict, non-interactive).");
  return 0;
}

// The question and its answer; Ctrl-C anywhere in it counts as an interruption.
int ask(const GateDeps& deps) {
  // The guard is held for the whole exchange. Each throw_if_interrupted turns a Ctrl-C seen since
  // the last step into KeyboardInterrupt, so an interruption while printing or reading aborts
  // instead of being taken as an answer.
  detail::SigintGuard guard;
  console::out_line(kSeparator);
  detail::throw_if_interrupted();
  // The answer is lowercased, so 'Confirm' or 'CONFIRM' also approve; any other text aborts.
  const std::string user_input = py::lower(deps.prompt(kPrompt));
  detail::throw_if_interrupted();
  console::out_line(kSeparator);
  detail::throw_if_interrupted();
  if (user_input == "confirm") {
    console::out_line("[Talmox-Vigil] Commit approved by developer. Proceeding...");
    return 0;
  }
  console::out_line("[Talmox-Vigil] Commit aborted. (You did not type 'confirm')");
  return 1;
}

}  // namespace

int run_hook(const std::string& directory, double threshold, bool strict, const Excludes& exclude,
             const GateDeps& deps) {
  console::out_line("[Talmox-Vigil] Scanning '" + console::visible(directory) + "' for cost changes...");
  // parse and total are called outside the try below, so their exceptions leave run_hook
  // unhandled.
  const std::vector<tv::Value> resources = deps.parse(directory, exclude);
  if (resources.empty()) {
    console::out_line("[Talmox-Vigil] No Terraform/plan resources found. Hook passed.");
    return 0;
  }
  const double total_cost = deps.total(resources);
  console::out_line("[Talmox-Vigil] Total projected cost of scanned configurations: $" +
                    money(total_cost) + "/month.");
  // Strictly above only; a NaN threshold compares false and passes. A total that is
  // not a number (usage so large that costs overflowed) cannot be shown to be within
  // the threshold, so it asks like a total above it.
  const bool exceeds = total_cost > threshold || (std::isnan(total_cost) && !std::isnan(threshold));
  // For example, a total of 100.00 against the default threshold of 100 passes, while 100.01 goes
  // on to the question.
  if (!exceeds) {
    console::out_line("[Talmox-Vigil] Cost changes are within safety limits. Proceeding...");
    return 0;
  }
  console::out_line("\n[Talmox-Vigil WARNING] Projected cost ($" + money(total_cost) +
                    ") exceeds the safety threshold of $" + money(threshold) + "!");
  try {
    return ask(deps);
  } catch (const KeyboardInterrupt&) {
    console::out_line("\n[Talmox-Vigil] Commit aborted by user interruption.");
    return 1;
  } catch (const EndOfInput&) {
    // End of input, operating-system errors, write failures on standard output and fs errors all
    // count as having no answer.
    return no_answer(strict);
  } catch (const std::system_error&) {
    return no_answer(strict);
  } catch (const console::WriteError&) {
    return no_answer(strict);
  } catch (const fs::Error&) {
    return no_answer(strict);
  }
}

}  // namespace tv::gatehook
