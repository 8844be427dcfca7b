// The parsed command line that main hands to exactly one handler.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tv::cli {

struct Args {
  // "lint", "trace", "hook", "sync" or "help"; empty when none was given.
  std::optional<std::string> command;
  // Directory or single file to scan (lint, trace, hook), as typed.
  std::string directory = ".";
  // Names the infrastructure scan leaves out (lint, hook); absent for the
  // other subcommands, which counts as an empty list.
  std::optional<std::vector<std::string>> exclude;
  // Monthly cost threshold in US dollars (hook).
  double threshold = 100.0;
  // Abort when the threshold is exceeded and nobody can be asked (hook).
  bool strict = false;
};

}  // namespace tv::cli
