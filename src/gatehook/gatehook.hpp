// Commit hook: prices a directory's infrastructure declarations and turns the
// monthly total into a commit decision (0 proceed, 1 abort), asking the developer
// on the controlling terminal when the total is above the threshold.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/argparse.hpp"
#include "core/value.hpp"

namespace tv::gatehook {

// Ctrl-C while the developer was being asked.
struct KeyboardInterrupt : std::exception {
  const char* what() const noexcept override { return "keyboard interrupt"; }
};

// Standard input ended before the first character of the answer.
struct EndOfInput : std::runtime_error {
  EndOfInput() : std::runtime_error("EOF when reading a line") {}
};

// Answer bytes that are not UTF-8 (not an operating-system error).
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Operating-system errors while asking come out as std::system_error
// (or tv::console::WriteError for standard output).

// Asks prompt_msg on the controlling terminal (standard input when the terminal
// cannot be used) and returns the typed line stripped of surrounding white space.
// Throws KeyboardInterrupt, EndOfInput, std::system_error, console::WriteError,
// DecodeError.
std::string get_controlling_terminal_input(std::string_view prompt_msg);

// Terminal device for an operating-system family name ("nt" -> "CON").
std::string tty_path_for(std::string_view os_family);

using Excludes = std::optional<std::vector<std::string>>;

// What the gate calls; replaceable so the decision logic can be tested alone.
struct GateDeps {
  // Resource records of a directory (the infrastructure parser).
  std::function<std::vector<tv::Value>(const std::string& directory, const Excludes& exclude)> parse;
  // Monthly total of the records (a new estimator on the default price store).
  std::function<double(const std::vector<tv::Value>& resources)> total;
  // The confirmation prompt.
  std::function<std::string(std::string_view prompt_msg)> prompt;
};

// The real parser, estimator and terminal prompt.
GateDeps default_deps();

// Returns 0 (the commit may proceed) or 1 (abort). Failures of the parser, the
// estimator, the price store or of printing before the question leave unchanged.
int run_hook(const std::string& directory, double threshold, bool strict = false,
             const Excludes& exclude = std::nullopt);
int run_hook(const std::string& directory, double threshold, bool strict, const Excludes& exclude,
             const GateDeps& deps);

// The hook's own command line, parsed.
struct HookArgs {
  std::string directory = ".";
  double threshold = 100.0;
  bool strict = false;
  std::vector<std::string> exclude;
};

// The option parser of the hook's own command line.
argparse::Parser make_hook_parser(std::string prog);
// Reads the values of a successful parse.
HookArgs hook_args_from(const tv::Map& values);

// The hook's own entry (argv as given to main); returns the exit status, the
// gate's decision. Usage errors and --help end the process in the parser.
int hook_main(int argc, char** argv);

}  // namespace tv::gatehook
