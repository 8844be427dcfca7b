// Times our parser on inputs that grow in one direction, to show that the
// time per line stays flat: comment lines after a syntax error (`cause c`
// then N lines `# c`), comment lines alone, and a long function body.
// Prints one line per input: name, lines, seconds, microseconds per line.
#include <chrono>
#include <cstdio>
#include <string>

#include "loopsniff/pyast.hpp"

namespace {

double time_parse(const std::string& src) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = tv::loopsniff::pyast::parse(src);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

std::string repeat(const std::string& line, size_t n) {
  std::string out;
  out.reserve(line.size() * n);
  for (size_t i = 0; i < n; ++i) out += line;
  return out;
}

}  // namespace

int main() {
  struct Input {
    const char* name;
    std::string head, line;
  };
  const Input inputs[] = {
      {"syntax error then comments", "cause c\n", "# c\n"},
      {"comment lines", "", "#\n"},
      {"function body", "def f():\n", "    x = g(x) + 1  # c\n"},
  };
  for (const Input& in : inputs) {
    for (size_t n : {5000, 10000, 20000, 40000, 65535, 200000}) {
      double s = time_parse(in.head + repeat(in.line, n));
      std::printf("%-28s lines: %7zu  seconds: %.4f  us_per_line: %.3f\n", in.name, n, s,
                  s * 1e6 / static_cast<double>(n));
    }
  }
  return 0;
}
