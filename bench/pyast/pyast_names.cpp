// Reads one character name per line and prints what our parser makes of
// '\N{name}': the code point in hex, or -1 when the name is refused.
// Compared with CPython 3.12 by char_names.py.
#include <iostream>
#include <string>

#include "core/utf8.hpp"
#include "loopsniff/pyast.hpp"

namespace pyast = tv::loopsniff::pyast;

int main() {
  std::ios::sync_with_stdio(false);
  std::string name;
  while (std::getline(std::cin, name)) {
    auto r = pyast::parse("x = '\\N{" + name + "}'\n");
    if (!r.ok()) {
      std::cout << "-1\n";
      continue;
    }
    std::string_view text = r.tree->root().list("body")[0]->child("value")->constant(0).text;
    size_t i = 0;
    char32_t c = tv::utf8::next(text, i);
    std::cout << std::hex << static_cast<uint32_t>(c) << std::dec << (i == text.size() ? "\n" : "+\n");
  }
  return 0;
}
