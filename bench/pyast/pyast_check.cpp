// Prints, for every Python file named on the command line (or one per line on
// standard input), whether the tree builder refuses it:
//   OK <path>
//   ERR <line> <message> <path>      (tab-separated)
// Files are read as the tracer reads them: UTF-8 with replacement, universal
// newlines.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "loopsniff/pyast.hpp"

namespace {

void check_one(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cout << "UNREADABLE\t" << path << '\n';
    return;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text = tv::utf8::universal_newlines(tv::utf8::decode_replace(bytes));
  auto r = tv::loopsniff::pyast::parse(text);
  if (r.ok()) {
    std::cout << "OK\t" << path << '\n';
  } else {
    std::cout << "ERR\t" << r.error->line << '\t' << r.error->msg << '\t' << path << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) check_one(argv[i]);
  } else {
    std::string line;
    while (std::getline(std::cin, line))
      if (!line.empty()) check_one(line);
  }
  return 0;
}
