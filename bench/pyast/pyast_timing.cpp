// Times, over the Python files named on the command line (or one per line on
// standard input): tree-sitter parse alone, and our parse (token check,
// tree-sitter parse, lowering to the syntax tree) plus a full walk.
// Files are read into memory first; each figure is the best of three rounds.
// Build it in a Release build without sanitizers for meaningful figures.
#include <tree_sitter/api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "loopsniff/pyast.hpp"

extern "C" const TSLanguage* tree_sitter_python(void);

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Counter : tv::loopsniff::pyast::Visitor {
  size_t nodes = 0;
  bool enter(const tv::loopsniff::pyast::Node&) override {
    ++nodes;
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) paths.emplace_back(argv[i]);
  if (paths.empty()) {
    std::string line;
    while (std::getline(std::cin, line))
      if (!line.empty()) paths.push_back(line);
  }
  std::vector<std::string> texts;
  size_t bytes = 0;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    texts.push_back(tv::utf8::universal_newlines(tv::utf8::decode_replace(raw)));
    bytes += texts.back().size();
  }

  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_python());
  double ts_best = 1e300, ours_best = 1e300;
  size_t refused = 0, nodes = 0;
  // Both are timed file by file, interleaved, so that load changes on the
  // machine hit both figures alike.
  for (int round = 0; round < 3; ++round) {
    double ts_total = 0, ours_total = 0;
    refused = nodes = 0;
    for (const auto& t : texts) {
      auto t0 = Clock::now();
      TSTree* tree = ts_parser_parse_string(parser, nullptr, t.data(), static_cast<uint32_t>(t.size()));
      ts_tree_delete(tree);
      ts_total += seconds_since(t0);

      t0 = Clock::now();
      auto r = tv::loopsniff::pyast::parse(t);
      if (r.ok()) {
        Counter c;
        c.walk(r.tree->root());
        nodes += c.nodes;
      } else {
        ++refused;
      }
      r.tree.reset();
      ours_total += seconds_since(t0);
    }
    ts_best = std::min(ts_best, ts_total);
    ours_best = std::min(ours_best, ours_total);
  }
  ts_parser_delete(parser);

  std::printf("files: %zu (%.1f MB), refused as syntax errors: %zu, tree nodes: %zu\n", texts.size(),
              static_cast<double>(bytes) / 1e6, refused, nodes);
  std::printf("tree-sitter parse only:          %.3f s\n", ts_best);
  std::printf("our parse + check + lower + walk: %.3f s (%.2fx of parse-only)\n", ours_best, ours_best / ts_best);
  return 0;
}
