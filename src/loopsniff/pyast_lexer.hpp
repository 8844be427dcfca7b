// Tokens of Python 3.12 source, as CPython's tokenizer cuts them; not a public
// header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv::loopsniff::pyast {

// Token codes. Keywords get codes of their own; soft keywords stay NAME.
enum class T : uint8_t {
  ENDMARKER, NAME, NUMBER, STRING, NEWLINE, INDENT, DEDENT,
  FSTRING_START, FSTRING_MIDDLE, FSTRING_END, ERRORTOKEN,
  // operators
  LPAR, RPAR, LSQB, RSQB, COLON, COMMA, SEMI, PLUS, MINUS, STAR, SLASH, VBAR, AMPER, LESS, GREATER,
  EQUAL, DOT, PERCENT, LBRACE, RBRACE, EQEQUAL, NOTEQUAL, LTGT, LESSEQUAL, GREATEREQUAL, TILDE,
  CIRCUMFLEX, LEFTSHIFT, RIGHTSHIFT, DOUBLESTAR, PLUSEQUAL, MINEQUAL, STAREQUAL, SLASHEQUAL,
  PERCENTEQUAL, AMPEREQUAL, VBAREQUAL, CIRCUMFLEXEQUAL, LEFTSHIFTEQUAL, RIGHTSHIFTEQUAL,
  DOUBLESTAREQUAL, DOUBLESLASH, DOUBLESLASHEQUAL, AT, ATEQUAL, RARROW, ELLIPSIS, COLONEQUAL,
  EXCLAMATION,
  OP,  // any other character ($, ?, `)
  // keywords
  KW_False, KW_None, KW_True, KW_and, KW_as, KW_assert, KW_async, KW_await, KW_break, KW_class,
  KW_continue, KW_def, KW_del, KW_elif, KW_else, KW_except, KW_finally, KW_for, KW_from, KW_global,
  KW_if, KW_import, KW_in, KW_is, KW_lambda, KW_nonlocal, KW_not, KW_or, KW_pass, KW_raise,
  KW_return, KW_try, KW_while, KW_with, KW_yield,
};

inline bool is_keyword(T t) { return t >= T::KW_False; }

struct Token {
  T type;
  uint8_t level;   // bracket depth after the token
  uint32_t start;  // byte offsets into the source
  uint32_t end;
  int32_t lineno;
  int32_t col;      // bytes from the start of its first line
  int32_t end_lineno;
  int32_t end_col;
};

// Why tokenizing stopped early. `Raised` errors carry their message and line;
// the others are worded by the parser, as CPython's parser words them.
struct LexError {
  enum Kind : uint8_t { None, Raised, Dedent, TabSpace, TooDeep, LineCont, Eof };
  Kind kind = None;
  int line = 0;
  std::string msg;
  bool in_fstring = false;  // raised inside an f-string
  // Innermost bracket still open at the error (0: none).
  char open_char = 0;
  int open_line = 0;
};

// Cuts `src` (LF line ends, ending in '\n', no NUL) into `out`, up to and
// including ENDMARKER, or up to an ERRORTOKEN and `err`.
void tokenize(std::string_view src, std::vector<Token>& out, LexError& err);

// Identifier characters as Python's tokenizer checks them (XID_Start plus
// '_', XID_Continue).
bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);
bool is_printable(char32_t c);

}  // namespace tv::loopsniff::pyast
