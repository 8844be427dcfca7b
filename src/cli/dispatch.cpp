/*
 * Defines the command's option tree, turns parsed values into Args, and routes to one handler.
 * build_parser registers the lint, trace, hook, sync and help subcommands. run parses, converts
 * with to_args, then picks the handler by command name. A missing or unrecognised command falls
 * through to help. Only the hook handler's status reaches the exit code; the others return 0 and
 * report failure by throwing.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/console_out.hpp"
#include "gatehook/gatehook.hpp"
#ifdef TV_HAVE_TRACE
#include "cli/trace_command.hpp"
#endif

namespace tv::cli {

namespace ap = tv::argparse;

namespace {

#ifndef TV_HAVE_TRACE
// In builds without the trace command, choosing trace throws at dispatch instead of failing at
// link time.
int handle_trace(const Args& /*args*/) { throw std::runtime_error("trace is not part of this build"); }
#endif

// Every list item is read with as_str, so a list must hold only strings.
std::vector<std::string> text_list(const tv::Value& v) {
  std::vector<std::string> out;
  for (const auto& item : v.as_list()) out.push_back(item.as_str());
  return out;
}

}  // namespace

ap::Parser build_parser(const std::string& prog) {
  ap::Parser p(prog, "Talmox-Vigil CLI: Automated, Developer-First Local Cloud Cost Tracing & Linting");
  p.add_subcommands("command", "Available subcommands");

  const std::string exclude_help = "Directories/paths to exclude from scanning";
  ap::Parser& lint = p.add_subcommand("lint", "Lint Terraform configs to estimate cloud cost");
  lint.add_argument({.name = "directory", .nargs = ap::Nargs::Optional, .default_value = ".",
                     .help = "Terraform directory to parse"});
  // "--exclude" with no names yields an empty list, the same as leaving the option out.
  lint.add_argument({.flags = {"--exclude"}, .nargs = ap::Nargs::ZeroOrMore, .default_value = tv::List{},
                     .help = exclude_help});

  ap::Parser& trace = p.add_subcommand("trace", "Trace application code for high-cost patterns");
  trace.add_argument({.name = "directory", .nargs = ap::Nargs::Optional, .default_value = ".",
                      .help = "Application source directory to scan"});

  ap::Parser& hook = p.add_subcommand("hook", "Pre-commit hook cost validator");
  hook.add_argument({.name = "directory", .nargs = ap::Nargs::Optional, .default_value = ".",
                     .help = "Directory to scan"});
  // Declared as Float, so to_args reads it through is_number.
  hook.add_argument({.flags = {"-t", "--threshold"}, .type = ap::Type::Float, .default_value = 100.0,
                     .help = "Monthly cost warning threshold in USD"});
  hook.add_argument({.flags = {"--strict"}, .action = ap::Action::StoreTrue,
                     .help = "Abort commit in non-interactive environment if threshold exceeded"});
  hook.add_argument({.flags = {"--exclude"}, .nargs = ap::Nargs::ZeroOrMore, .default_value = tv::List{},
                     .help = exclude_help});

  // sync and help take no arguments. Their parsed values lack directory, exclude and the rest, so
  // Args keeps its defaults for them.
  p.add_subcommand("sync", "Sync local pricing database with cloud provider pricing APIs");
  p.add_subcommand("help", "Show detailed usage instructions, tutorials, and examples");
  return p;
}

Args to_args(const tv::Map& values) {
  Args a;
  // Each field is copied only when its key is present with the expected type. exclude therefore
  // stays unset for trace, sync and help.
  if (const auto* v = values.find("command"); v && v->is_str()) a.command = v->as_str();
  if (const auto* v = values.find("directory"); v && v->is_str()) a.directory = v->as_str();
  if (const auto* v = values.find("exclude"); v && v->is_list()) a.exclude = text_list(*v);
  if (const auto* v = values.find("threshold"); v && v->is_number()) a.threshold = v->as_number();
  if (const auto* v = values.find("strict"); v && v->is_bool()) a.strict = v->as_bool();
  return a;
}

int handle_hook(const Args& args) {
  // An unset exclude is passed as an empty list.
  const std::vector<std::string> exclude_patterns = args.exclude ? *args.exclude : std::vector<std::string>{};
  return tv::gatehook::run_hook(args.directory, args.threshold, args.strict, exclude_patterns);
}

int run(const std::string& prog, const std::vector<std::string>& args) {
  const ap::Parser parser = build_parser(prog);
  // parse_or_exit ends the process itself on a usage error or -h, so no error path follows.
  const Args parsed = to_args(parser.parse_or_exit(args));
  const std::string command = parsed.command.value_or("");
  if (command == "lint") {
    handle_lint(parsed);
  } else if (command == "trace") {
    handle_trace(parsed);
  } else if (command == "hook") {
    return handle_hook(parsed);
  } else if (command == "sync") {
    handle_sync(parsed);
  } else {
    // An empty command (none given) lands here, as does "help".
    handle_help(parsed);
  }
  return 0;
}

}  // namespace tv::cli
