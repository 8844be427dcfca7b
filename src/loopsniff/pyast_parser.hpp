// The parser proper: tokens to the syntax tree, with CPython 3.12's verdict
// and error location. Not a public header.
#pragma once

#include <string_view>

#include "loopsniff/pyast.hpp"

namespace tv::loopsniff::pyast {

// Parses `src` (LF line ends, ending in '\n', no NUL) into `tree`; the syntax
// error otherwise.
std::optional<SyntaxError> parse_into(std::string_view src, Tree& tree);

// Decodes the body of a string literal (no prefix, no quotes): escapes as
// CPython reads them. False with CPython's message when an escape is refused.
bool decode_str_body(std::string_view body, bool bytes, std::string& out, std::string& msg);

}  // namespace tv::loopsniff::pyast
