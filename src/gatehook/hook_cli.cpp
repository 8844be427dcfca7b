/*
 * Turns the hook's command line into a call of run_hook. hook_main builds the parser, parses argv
 * with parse_or_exit, converts the resulting value map into HookArgs and passes its four fields
 * on. run_hook's result becomes the exit status.
 */
#include <string>
#include <utility>
#include <vector>

#include "core/argparse.hpp"
#include "gatehook/gatehook.hpp"

namespace tv::gatehook {

argparse::Parser make_hook_parser(std::string prog) {
  using argparse::Argument;
  argparse::Parser parser(std::move(prog), "Talmox-Vigil pre-commit cost linter hook.");

  Argument directory;
  directory.name = "directory";
  // Optional positional, so a bare invocation falls back to the default "." and scans the working
  // directory.
  directory.nargs = argparse::Nargs::Optional;
  directory.default_value = ".";
  directory.help = "Directory to scan (default: current directory)";
  parser.add_argument(std::move(directory));

  Argument threshold;
  threshold.flags = {"-t", "--threshold"};
  threshold.type = argparse::Type::Float;
  threshold.default_value = 100.0;
  threshold.help = "Monthly cost warning threshold in USD (default: $100.00)";
  parser.add_argument(std::move(threshold));

  Argument strict;
  strict.flags = {"--strict"};
  strict.nargs = argparse::Nargs::Zero;
  strict.action = argparse::Action::StoreTrue;
  strict.help = "Fail in non-interactive mode if threshold is exceeded";
  parser.add_argument(std::move(strict));

  Argument exclude;
  exclude.flags = {"--exclude"};
  exclude.nargs = argparse::Nargs::ZeroOrMore;
  // An empty list default leaves HookArgs::exclude empty when --exclude is not given.
  exclude.default_value = tv::List{};
  exclude.help = "Directories/paths to exclude from scanning";
  parser.add_argument(std::move(exclude));
  return parser;
}

HookArgs hook_args_from(const tv::Map& values) {
  HookArgs a;
  // Each field is copied only when its key exists with the expected type; otherwise the HookArgs
  // default stays in place.
  if (const Value* v = values.find("directory"); v && v->is_str()) a.directory = v->as_str();
  if (const Value* v = values.find("threshold"); v && v->is_number()) a.threshold = v->as_number();
  if (const Value* v = values.find("strict"); v && v->is_bool()) a.strict = v->as_bool();
  if (const Value* v = values.find("exclude"); v && v->is_list()) {
    // List items that are not strings are dropped, not reported.
    for (const Value& item : v->as_list())
      if (item.is_str()) a.exclude.push_back(item.as_str());
  }
  return a;
}

int hook_main(int argc, char** argv) {
  // With argc of zero there is no argv[0], so a fixed program name is used.
  const argparse::Parser parser = make_hook_parser(argparse::prog_name(argc > 0 ? argv[0] : "talmox-vigil-hook"));
  const HookArgs a = hook_args_from(parser.parse_or_exit(argparse::args_from(argc, argv)));
  return run_hook(a.directory, a.threshold, a.strict, a.exclude);
}

}  // namespace tv::gatehook
