// Times the Python tracer over a tree of .py files, and our parser alone over
// the same texts (read into memory first), and prints resident memory as it
// goes.
//
// Usage: trace_bench ROOT [--skip SUBSTRING]... [--rounds N]
// The two runs alternate for N rounds (default 3) and the fastest round of
// each counts, which keeps a busy machine from skewing the ratio.
// Prints one "name: value" line per figure.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "loopsniff/loopsniff.hpp"
#include "loopsniff/pyast.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4;  // 4 KiB pages
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [--skip SUBSTRING]...\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  std::vector<std::string> skips;
  int rounds = 3;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--skip") skips.push_back(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }

  std::vector<std::string> files;
  size_t bytes = 0;
  for (std::string& p : tv::fs::rglob(root, "*.py")) {
    bool skip = !tv::fs::is_file(p);
    for (const std::string& s : skips) skip = skip || p.find(s) != std::string::npos;
    if (skip) continue;
    bytes += std::filesystem::file_size(p);
    files.push_back(std::move(p));
  }
  tv::fs::sort_by_components(files);

  // Warm the page cache so neither run pays for the first read; keep the
  // texts for the parse-only run.
  std::vector<std::string> texts;
  size_t text_bytes = 0;
  for (const std::string& p : files) {
    std::string text, err;
    tv::fs::read_text_replace(p, text, err);
    text_bytes += text.size();
    texts.push_back(std::move(text));
  }

  const tv::loopsniff::CodeTracer tracer;
  double parse_only = 1e300, ours = 1e300;
  size_t refused = 0, warnings = 0, syntax_errors = 0;
  long rss_first = 0, rss_max = 0;
  for (int round = 0; round < rounds; ++round) {
    // Parse only: our parser over the texts in memory, trees dropped.
    auto t0 = Clock::now();
    refused = 0;
    for (const std::string& text : texts) refused += !tv::loopsniff::pyast::parse(text).ok();
    parse_only = std::min(parse_only, seconds_since(t0));

    // The tracer, file by file as the walk would call it: read, parse, walk.
    warnings = syntax_errors = 0;
    t0 = Clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
      const tv::loopsniff::Warnings ws = tracer.trace_python_file(files[i]);
      warnings += ws.size();
      if (ws.size() == 1 && ws[0].type == "SYNTAX_ERROR") ++syntax_errors;
      if (i % 64 == 0) {
        const long rss = rss_kib();
        if (round == 0 && i == 0) rss_first = rss;
        rss_max = std::max(rss_max, rss);
      }
    }
    ours = std::min(ours, seconds_since(t0));
  }

  std::printf("files: %zu\n", files.size());
  std::printf("rounds: %d (fastest counts)\n", rounds);
  std::printf("bytes: %zu\n", bytes);
  std::printf("parse_only_s: %.3f\n", parse_only);
  std::printf("parse_only_mb_per_s: %.1f\n", static_cast<double>(text_bytes) / 1e6 / parse_only);
  std::printf("parse_refused_files: %zu\n", refused);
  std::printf("tracer_s: %.3f\n", ours);
  std::printf("tracer_mb_per_s: %.1f\n", static_cast<double>(bytes) / 1e6 / ours);
  std::printf("tracer_warnings: %zu\n", warnings);
  std::printf("tracer_syntax_error_files: %zu\n", syntax_errors);
  std::printf("rss_after_first_file_kib: %ld\n", rss_first);
  std::printf("rss_max_kib: %ld\n", rss_max);
  return 0;
}
