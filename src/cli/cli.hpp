// The talmox-vigil command: option table, dispatch and the handlers.
#pragma once

#include <string>
#include <vector>

#include "cli/args.hpp"
#include "core/argparse.hpp"

namespace tv::cli {

// Option parser of the command; prog is the name shown in usage lines.
tv::argparse::Parser build_parser(const std::string& prog);
// Parsed values as the handlers' record.
Args to_args(const tv::Map& values);

void handle_lint(const Args& args);
void handle_help(const Args& args);
void handle_sync(const Args& args);
// Runs the commit hook and returns its status (0 proceed, 1 abort); the
// caller ends the process with it.
int handle_hook(const Args& args);

// The usage guide text (without the banner).
std::string usage_guide();

// Whole command: parses args (the words after the program name), runs one
// handler and returns the exit status. Usage errors and -h end the process
// inside the option parser.
int run(const std::string& prog, const std::vector<std::string>& args);

}  // namespace tv::cli
