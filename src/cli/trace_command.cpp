/*
 * Implements the trace subcommand: the tracer scans args.directory, and its warnings are printed
 * under their file names, coloured by severity, each with its code snippet beneath. The
 * one-argument form builds a default CodeTracer and delegates to the second form, so a caller can
 * pass in a tracer with other scanners.
 */
#include "cli/trace_command.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/console_out.hpp"
#include "core/console.hpp"
#include "loopsniff/loopsniff.hpp"

namespace tv::cli {

int handle_trace(const Args& args) { return handle_trace(args, loopsniff::CodeTracer()); }

int handle_trace(const Args& args, const loopsniff::CodeTracer& tracer) {
  using loopsniff::TraceWarning;
  const std::string B(BOLD), R(RESET);

  print_banner();
  print("Analyzing source code in: " + B + console::visible(args.directory) + R + "\n");

  const loopsniff::Warnings warnings = tracer.trace_directory(args.directory);
  if (warnings.empty()) {
    print("✨ " + std::string(GREEN) + B + "No cost-inefficient API patterns detected in application code!" + R +
          "\n");
    return 0;
  }

  print("🚨 Found " + B + std::to_string(warnings.size()) + R + " potential cloud cost inefficiency warnings:\n");

  // Groups in order of each file's first finding; findings keep the tracer's order.
  std::vector<std::pair<std::string, std::vector<const TraceWarning*>>> by_file;
  // Maps a file name to its index in by_file, so a file met again after other files joins its
  // first group. Example: warnings in a, b, a give two groups: a with two findings, then b.
  std::unordered_map<std::string, size_t> group_of;
  for (const TraceWarning& w : warnings) {
    auto [it, added] = group_of.try_emplace(w.file, by_file.size());
    if (added) by_file.push_back({w.file, {}});
    by_file[it->second].second.push_back(&w);
  }

  for (const auto& [file, group] : by_file) {
    print(B + std::string(UNDERLINE) + console::visible(file) + R);
    for (const TraceWarning* w : group) {
      // Only the exact string HIGH is printed red; every other severity is yellow.
      const std::string colour(w->severity == "HIGH" ? RED : YELLOW);
      print("  " + colour + "Line " + std::to_string(w->line) + ": [" + w->severity + " SEVERITY]" + R + " " +
            console::visible(w->message));
      if (!w->code_snippet.empty()) print("    " + B + ">>> " + console::visible(w->code_snippet) + R);
    }
    print();
  }
  return 0;
}

}  // namespace tv::cli
