/*
 * Builds the long usage guide and prints it after the banner. usage_guide concatenates a boxed
 * heading, a short description, four numbered workflows taken from a static table, and a
 * per-subcommand reference. The text is wrapped in the ANSI style sequences from console_out.hpp,
 * with RESET closing each styled run. handle_help ignores its arguments.
 */
#include <string>

#include "cli/cli.hpp"
#include "cli/console_out.hpp"

namespace tv::cli {

std::string usage_guide() {
  // The style constants are string_views; copying them into strings lets them join with "+".
  const std::string B(BOLD), U(BLUE), C(CYAN), G(GREEN), R(RESET);
  std::string s;
  // The heading starts with a line break and closes its styling with RESET before the blank line.
  s += "\n" + B + U +
       "┌──────────────────────────────────────────────────────────────┐\n"
       "│                    💡  U S A G E   G U I D E                 │\n"
       "│              How to Use Talmox-Vigil Locally                 │\n"
       "└──────────────────────────────────────────────────────────────┘" +
       R + "\n\n";
  s += B + "Talmox-Vigil" + R +
       " is a developer-first local cloud cost validator. It parses your\n"
       "Infrastructure-as-Code files (Terraform, CloudFormation, Pulumi) and traces\n"
       "your code for expensive cloud APIs.\n\n";
  s += B + C + "🚀 QUICK START / COMMON WORKFLOWS:" + R;
  struct Workflow {
    const char* title;
    const char* description;
    const char* command;
  };
  // Each description ends with a line break and five spaces of indent. The command that follows
  // therefore lands on its own indented line, coloured green.
  static const Workflow kWorkflows[] = {
      {"1. Estimate Infrastructure Costs (IaC Linting)",
       "\n     Scan the current directory for Terraform (.tf, plan.json) or CloudFormation (YAML) files:\n     ",
       "$ talmox-vigil lint"},
      {"2. Trace Application Code for Expensive Patterns",
       "\n     Scan your codebase (Python, Go, JS, TS) for costly loop API calls or unindexed queries:\n     ",
       "$ talmox-vigil trace"},
      {"3. Synchronize Cloud Pricing Matrices",
       "\n     Update your local SQLite pricing database with the latest public rates:\n     ",
       "$ talmox-vigil sync"},
      {"4. Git Pre-Commit Hook Integration",
       "\n     Validate cost changes automatically before committing (e.g. abort if > $150):\n     ",
       "$ talmox-vigil hook --threshold 150.0 --strict"},
  };
  // Each workflow is preceded by a blank line and indented two spaces, and its title is bold.
  for (const auto& w : kWorkflows) s += "\n\n  " + B + w.title + R + w.description + G + w.command + R;
  s += "\n\n" + B + C + "🔧 SUBCOMMAND REFERENCE:" + R;
  // Each subcommand entry ends with a blank line and the next "📌 " marker, so the next append
  // continues the list.
  s += "\n\n  📌 " + B + "lint [directory]" + R +
       " (default directory: '.')\n"
       "     Estimates monthly on-demand costs for all matched resources. Supports:\n"
       "       • ";
  s += B + "Terraform" + R + ": Parses `.tf` blocks and variables.\n       • ";
  s += B + "CloudFormation" + R + ": Resolves parameter fallbacks and normalizes tags.\n       • ";
  s += B + "Pulumi" + R + ": Decodes json stack export objects.\n\n  📌 ";
  s += B + "trace [directory]" + R +
       " (default directory: '.')\n"
       "     Performs local static code analysis to alert developers of code paths that can\n"
       "     lead to unexpected bills (like API calls in loops or broad search queries).\n\n  📌 ";
  s += B + "sync" + R +
       "\n     Pulls live pricing indexes directly from the official APIs of AWS, GCP, and Azure,\n"
       "     updating your active local pricing cache (`talmox_vigil/data/pricing.db`).\n\n  📌 ";
  // The last entry ends with a single line break and no marker.
  s += B + "hook [--threshold <USD>] [--strict]" + R +
       "\n     Designed to run inside git hooks. Intercepts commits if resource modifications\n"
       "     exceed the budget limit. Set `--strict` to fail builds/commits automatically.\n";
  return s;
}

void handle_help(const Args& /*args*/) {
  print_banner();
  // print adds a further line break after the guide's trailing one.
  print(usage_guide());
}

}  // namespace tv::cli
