// The `trace` subcommand: runs the code tracer over a directory or file and
// prints its findings grouped by file.
#pragma once

#include "cli/args.hpp"

namespace tv::loopsniff {
class CodeTracer;
}

namespace tv::cli {

// Prints the banner, the findings (or the no-findings line) and returns 0:
// findings never change how the command ends.
int handle_trace(const tv::cli::Args& args);
// The same with the tracer whose (overridable) scanners do the work.
int handle_trace(const tv::cli::Args& args, const tv::loopsniff::CodeTracer& tracer);

}  // namespace tv::cli
