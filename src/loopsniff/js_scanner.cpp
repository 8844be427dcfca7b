// JavaScript/TypeScript line scanner: a loop region opens on a line that looks
// like a loop header and lasts until its curly braces balance; the lines inside
// are tested for API calls and synchronous blocking operations.
#include <algorithm>
#include <string>
#include <string_view>

#include "core/fs.hpp"
#include "core/pytext.hpp"
#include "core/regex.hpp"
#include "loopsniff/loopsniff.hpp"

namespace tv::loopsniff {

namespace {

const re::Regex& js_loop_pattern() {
  static const re::Regex p(R"(\b(for\s*\(|while\s*\(|\.forEach\(|\.map\(|\.filter\(|\.reduce\())");
  return p;
}
const re::Regex& js_api_pattern() {
  static const re::Regex p(
      R"(\b(fetch\(|axios\b|aws-sdk|\$\.ajax|\.invoke\(|\.send\(|superagent|got\(|needle\(|request\())");
  return p;
}
const re::Regex& js_sync_pattern() {
  static const re::Regex p(R"(\b(readFileSync|execSync|spawnSync|writeFileSync))");
  return p;
}

int64_t brace_balance(std::string_view s) {
  return static_cast<int64_t>(std::count(s.begin(), s.end(), '{')) -
         static_cast<int64_t>(std::count(s.begin(), s.end(), '}'));
}

}  // namespace

Warnings _trace_js_file(const std::string& filepath) {
  std::string text, error;
  if (!fs::read_text_replace(filepath, text, error)) return {};

  Warnings result;
  bool in_loop = false;
  int64_t loop_line = 0;
  int64_t brace_depth = 0;
  int64_t lnum = 0;

  // Text mode reading ends lines only at LF (CR LF and CR are already LF);
  // VT, FF and the other separators stay inside a line and are stripped as
  // white space.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    ++lnum;

    const std::string stripped = py::strip(line);
    if (stripped.empty() || stripped.starts_with("//") || stripped.starts_with("*")) continue;

    if (!in_loop) {
      if (js_loop_pattern().search(stripped)) {
        in_loop = true;
        loop_line = lnum;
        brace_depth = brace_balance(stripped);
      }
      continue;
    }

    brace_depth += brace_balance(stripped);
    if (js_api_pattern().search(stripped)) {
      result.push_back({filepath, lnum, "API_CALL_IN_LOOP", "MEDIUM",
                        "API/HTTP call inside loop starting at line " + std::to_string(loop_line) +
                            ". Batch requests or use Promise.all() to avoid sequential billing.",
                        stripped});
    }
    if (js_sync_pattern().search(stripped)) {
      result.push_back({filepath, lnum, "BLOCKING_SYNC_OP", "HIGH",
                        "Synchronous blocking operation '" + py::slice(stripped, 0, 60) +
                            "' in JS/TS. In Lambda or cloud run containers this stalls the event loop.",
                        stripped});
    }
    if (brace_depth <= 0) in_loop = false;
  }
  return result;
}

}  // namespace tv::loopsniff
