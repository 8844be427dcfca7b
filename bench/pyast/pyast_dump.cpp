// Prints our syntax tree of each Python file named on the command line (or
// one per line on standard input) the way CPython's ast.dump(tree) prints it,
// followed by the line number of every positioned node in walk order:
//   FILE <path>
//   DUMP <ast.dump text>
//   LINES <kind>@<lineno> ...
// or, for a refused file:
//   FILE <path>
//   ERR <line> <message>
// Files are read as the tracer reads them (UTF-8 with replacement, universal
// newlines). Compared with CPython by compare_dumps.py.
#include <iostream>
#include <string>

#include "core/fs.hpp"
#include "loopsniff/pyast.hpp"

namespace pyast = tv::loopsniff::pyast;

namespace {

void dump_one(const std::string& path) {
  std::string text, err;
  std::cout << "FILE " << path << '\n';
  if (!tv::fs::read_text_replace(path, text, err)) {
    std::cout << "UNREADABLE\n";
    return;
  }
  pyast::ParseResult r = pyast::parse(text);
  if (!r.ok()) {
    std::cout << "ERR " << r.error->line << ' ' << r.error->msg << '\n';
    return;
  }
  std::cout << "DUMP " << pyast::dump(r.tree->root()) << '\n';
  std::string lines = "LINES";
  pyast::walk(r.tree->root(), [&](const pyast::Node& n) {
    if (pyast::has_position(n.kind)) {
      lines += ' ';
      lines += n.name();
      lines += '@';
      lines += std::to_string(n.lineno);
    }
    return true;
  });
  std::cout << lines << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) dump_one(argv[i]);
  } else {
    std::string line;
    while (std::getline(std::cin, line))
      if (!line.empty()) dump_one(line);
  }
  return 0;
}
