// The option parsers of talmox-vigil and talmox-vigil-hook. The first byte
// picks the parser and the help width; the rest, split at NUL bytes, is the
// argument list (argv words can hold any other byte). Parser::parse reports
// help and usage errors as an outcome instead of ending the process.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "core/argparse.hpp"
#include "fuzz_support.hpp"
#include "gatehook/gatehook.hpp"

namespace {

std::vector<std::string> split_words(std::string_view bytes) {
  std::vector<std::string> words;
  if (bytes.empty()) return words;
  size_t start = 0;
  while (true) {
    const size_t nul = bytes.find('\0', start);
    words.emplace_back(bytes.substr(start, nul == std::string_view::npos ? std::string_view::npos
                                                                        : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return words;
}

void check_outcome(const tv::argparse::Outcome& o) {
  if (o.values) return;
  tv::fuzz::check(o.status == 0 || o.status == 2, "unexpected exit status");
  if (o.status == 0) tv::fuzz::check(!o.out.empty() && o.err.empty(), "help without text");
  if (o.status == 2) tv::fuzz::check(o.out.empty() && !o.err.empty(), "usage error without text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tv::argparse::Parser main_parser = tv::cli::build_parser("talmox-vigil");
  static tv::argparse::Parser hook_parser = tv::gatehook::make_hook_parser("talmox-vigil-hook");
  if (size == 0) return -1;
  const bool hook = (data[0] & 1) != 0;
  const int columns = data[0] >> 1;  // 0..127; tiny widths stress the help layout
  const std::vector<std::string> words =
      split_words(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  tv::argparse::Parser& parser = hook ? hook_parser : main_parser;
  parser.set_columns(columns);
  const tv::argparse::Outcome o = parser.parse(words);
  check_outcome(o);
  if (!o.values) return 0;
  if (hook) {
    (void)tv::gatehook::hook_args_from(*o.values);
  } else {
    (void)tv::cli::to_args(*o.values);
  }
  return 0;
}
