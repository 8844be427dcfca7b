// Python 3.12 tokenizer, cut the way CPython's cuts: indentation (tabs to 8
// columns, checked against tabs as 1), brackets, strings, f-strings in the
// token stream (FSTRING_START / MIDDLE / END with the expressions between),
// numbers and their malformations, identifiers checked as XID. Token
// positions, and the line of each error, are CPython's.
#include "loopsniff/pyast_lexer.hpp"

#include <unicode/uchar.h>

#include <cstdio>

#include "core/utf8.hpp"

namespace tv::loopsniff::pyast {

// ASCII takes a fast path of letters and underscore only, so a digit can never start a name; any
// other code point is judged by the ICU XID_Start property.
bool is_xid_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START);
}

// Same as is_xid_start, with ASCII digits added and ICU's XID_Continue property for non-ASCII.
bool is_xid_continue(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE);
}

// Decides between quoting the character and printing only its code point in error messages. U+0020
// is the only printable space: in ASCII just 0x21..0x7E qualify, so tab is not printable; beyond
// ASCII, a Zs character such as U+00A0 falls under U_SPACE_SEPARATOR and is not printable either.
bool is_printable(char32_t c) {
  if (c == ' ') return true;
  if (c < 0x80) return c > 0x20 && c < 0x7F;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

namespace {

// kEOF is what nextc returns past the end; kNone marks a token with no source span. The Max limits
// size the fixed indent and bracket stacks and cap f-string nesting.
constexpr int kEOF = -1;
constexpr int kTabSize = 8;
constexpr int kMaxIndent = 100;
constexpr int kMaxLevel = 200;
constexpr int kMaxFStringLevel = 150;
constexpr int kMaxExprNesting = 3;
constexpr size_t kNone = SIZE_MAX;

// Byte-level ASCII tests with no locale dependence. id_start_byte accepts every byte of 128 or
// more, so a UTF-8 name is gathered whole and checked later by verify_identifier.
bool isdigit_(int c) { return c >= '0' && c <= '9'; }
bool isxdigit_(int c) { return isdigit_(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool id_start_byte(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128; }
bool id_char_byte(int c) { return id_start_byte(c) || isdigit_(c); }
int lower_(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// One entry of the tokenizer's mode stack: the bottom one is plain code, each
// f-string pushes one.
struct Mode {
  // Chooses which reader get() calls: get_fstring for literal text, get_normal for the code inside
  // a replacement field.
  bool fstring = false;  // reading the literal part (else code)
  char quote = 0;
  // 1 or 3.
  int quote_size = 0;
  // When set, a backslash-N in the literal text is not treated as a named escape whose braces must
  // be skipped.
  bool raw = false;
  // Together with line_begin and start_line, this is the position restored when the f-string turns
  // out to be unterminated.
  size_t start = 0;       // the f-string's first character
  size_t line_begin = 0;  // start of its first line
  int start_line = 0;
  // Counts brackets of every kind opened by this f-string's expression code, because the ( [ {
  // case increments it for all three.
  int curly_depth = 0;
  // A new f-string starts at -1. Each replacement field entered adds one and its closing '}' takes
  // one away, so 0 or more means the lexer is inside a field.
  int expr_start_depth = 0;  // CPython leaves the bottom entry at 0
  bool expr_ended = false;   // a '!', ':' or '}' closed the current expression
  // Set by a single '=' in a field's code and cleared at the field's closing '}'.
  bool debug = false;
};

// Cuts s_ into out_, recording one error in err_. The position only moves through nextc and
// backup, which keep lineno_ and line_start_ in step with cur_.
class Lexer {
 public:
  // The bottom Mode has fstring false and is never popped, since only get_fstring pops, and that
  // runs only for modes pushed at FSTRING_START.
  Lexer(std::string_view s, std::vector<Token>& out, LexError& err) : s_(s), out_(out), err_(err) {
    modes_.push_back(Mode{});
  }

  // get() pushes its own tokens on success but returns ERRORTOKEN without pushing one, so exactly
  // one ERRORTOKEN ends the stream on failure.
  void run() {
    for (;;) {
      T t = get();
      if (t == T::ERRORTOKEN) {
        // The parser sees the error when it reaches this token.
        push(T::ERRORTOKEN, kNone, kNone);
        // EOF inside brackets returns an error without setting a kind; here that case becomes Eof.
        if (err_.kind == LexError::None) err_.kind = LexError::Eof;
        err_.in_fstring = modes_.size() > 1;
        // Reports the innermost bracket still open, with the line it was opened on.
        if (level_ > 0) {
          err_.open_char = paren_[level_ - 1];
          err_.open_line = paren_line_[level_ - 1];
        }
        return;
      }
      if (t == T::ENDMARKER) return;
    }
  }

 private:
  std::string_view s_;
  std::vector<Token>& out_;
  LexError& err_;

  size_t cur_ = 0;
  bool pending_nl_ = true;  // the next read starts a new line
  // 1-based line of the last byte read; it stays 0 until the first read.
  int lineno_ = 0;
  // Offset of the current line's first byte; every column is a byte offset from it.
  size_t line_start_ = 0;

  bool atbol_ = true;
  int indent_ = 0;
  // INDENT tokens still owed when positive, DEDENT tokens when negative; each get() call pays out
  // one.
  int pendin_ = 0;
  // indstack_ counts tabs to 8 columns and altstack_ counts them as 1. A line must compare the
  // same way in both stacks, or TabSpace is raised.
  int indstack_[kMaxIndent] = {0};
  int altstack_[kMaxIndent] = {0};
  // Depth of open brackets; paren_ and paren_line_ hold each opener and its line, which feed the
  // mismatch messages.
  int level_ = 0;
  char paren_[kMaxLevel] = {0};
  int paren_line_[kMaxLevel] = {0};
  std::vector<Mode> modes_;

  // Current token.
  size_t start_ = kNone;
  int start_col_ = -1;
  // Line where the current string began; STRING and FSTRING_MIDDLE tokens take their lineno from
  // it, so a multi-line string starts on its opening line.
  int first_lineno_ = 0;
  // line_start_ as it was when the string began, restored when an unterminated string is rewound.
  size_t multi_line_start_ = 0;

  int nextc() {
    if (pending_nl_) {
      // A trailing newline does not open a phantom extra line.
      if (cur_ >= s_.size()) return kEOF;
      ++lineno_;
      line_start_ = cur_;
      pending_nl_ = false;
    }
    if (cur_ >= s_.size()) return kEOF;
    unsigned char c = static_cast<unsigned char>(s_[cur_++]);
    if (c == '\n') pending_nl_ = true;
    return c;
  }
  // Steps back one byte. Over a newline it only clears pending_nl_; lineno_ and line_start_ are
  // untouched. Callers therefore step back only within the line last entered or over that newline
  // itself.
  void backup(int c) {
    if (c == kEOF) return;
    --cur_;
    if (c == '\n') pending_nl_ = false;
  }
  void set_start(size_t at) {
    start_ = at;
    start_col_ = static_cast<int>(at - line_start_);
  }
  int col_now() const { return static_cast<int>(cur_ - line_start_); }

  // With a kNone span the token has zero width at cur_ and columns of -1; INDENT, DEDENT,
  // ENDMARKER and ERRORTOKEN use this. level_ fits in uint8_t because kMaxLevel is 200.
  T push(T type, size_t a, size_t b) {
    Token t;
    t.type = type;
    t.level = static_cast<uint8_t>(level_);
    t.lineno = (type == T::STRING || type == T::FSTRING_MIDDLE) ? first_lineno_ : lineno_;
    t.end_lineno = lineno_;
    if (a != kNone) {
      t.start = static_cast<uint32_t>(a);
      t.end = static_cast<uint32_t>(b);
      t.col = start_col_;
      t.end_col = col_now();
    } else {
      t.start = t.end = static_cast<uint32_t>(cur_);
      t.col = t.end_col = -1;
    }
    out_.push_back(t);
    return type;
  }
  T tok(T type) { return push(type, start_, cur_); }

  // A line of 0 means the current line.
  T syntax_error(std::string msg, int line = 0) {
    err_.kind = LexError::Raised;
    err_.line = line ? line : lineno_;
    err_.msg = std::move(msg);
    return T::ERRORTOKEN;
  }
  T fail(LexError::Kind k) {
    err_.kind = k;
    err_.line = lineno_;
    return T::ERRORTOKEN;
  }

  bool inside_fstring() const { return modes_.size() > 1; }

  T get() {
    Mode& m = modes_.back();
    return m.fstring ? get_fstring() : get_normal();
  }

  // Runs just after a backslash. The next byte must be a newline, or LineCont is raised, and the
  // following line must not be EOF. On success it returns that line's first byte, already put
  // back.
  int continuation_line() {
    int c = nextc();
    if (c != '\n') {
      err_.kind = LexError::LineCont;
      err_.line = lineno_;
      return -1;
    }
    c = nextc();
    if (c == kEOF) {
      err_.kind = LexError::Eof;
      err_.line = lineno_;
      return -1;
    }
    backup(c);
    return c;
  }

  // True when the upcoming bytes spell test followed by a non-identifier byte. Every byte read is
  // backed out again, so the position is unchanged. After "1a", the input "nd x" gives true.
  bool lookahead(const char* test) {
    const char* s = test;
    int res = 0;
    int c;
    for (;;) {
      c = nextc();
      if (*s == 0) {
        res = !id_char_byte(c);
        break;
      }
      if (c != static_cast<unsigned char>(*s)) break;
      ++s;
    }
    backup(c);
    while (s != test) backup(static_cast<unsigned char>(*--s));
    return res != 0;
  }

  // c is the byte after the literal. If it begins a keyword ("1if x else y", "1or 2"), the literal
  // stands; for 'i' only f, n or s must follow. Any other ASCII identifier byte is put back and
  // raises "invalid <kind> literal".
  bool verify_end_of_number(int c, const char* kind) {
    bool r = false;
    if (c == 'a') r = lookahead("nd");
    else if (c == 'e') r = lookahead("lse");
    else if (c == 'f') r = lookahead("or");
    else if (c == 'i') {
      int c2 = nextc();
      if (c2 == 'f' || c2 == 'n' || c2 == 's') r = true;
      backup(c2);
    } else if (c == 'o') r = lookahead("r");
    else if (c == 'n') r = lookahead("ot");
    if (r) return true;  // a warning only
    if (c < 128 && c != kEOF && id_char_byte(c)) {
      backup(c);
      syntax_error(std::string("invalid ") + kind + " literal");
      return false;
    }
    return true;
  }

  // After the first digit: more digits with single underscores between.
  // 0 on error.
  int decimal_tail() {
    // Returns the first byte after the digits, still consumed. Each '_' must be followed by a
    // digit, so "1__0" fails at the second underscore.
    int c;
    for (;;) {
      do {
        c = nextc();
      } while (isdigit_(c));
      if (c != '_') break;
      c = nextc();
      if (!isdigit_(c)) {
        backup(c);
        syntax_error("invalid decimal literal");
        return 0;
      }
    }
    return c;
  }

  // Decodes the gathered UTF-8 and checks the first code point against XID_Start or '_' and the
  // rest against XID_Continue. On failure cur_ is set just past the offending character, so the
  // error points there.
  bool verify_identifier() {
    std::string_view word = s_.substr(start_, cur_ - start_);
    size_t i = 0;
    bool first = true;
    while (i < word.size()) {
      size_t at = i;
      char32_t ch = utf8::next(word, i);
      bool ok = first ? (is_xid_start(ch) || ch == '_') : is_xid_continue(ch);
      first = false;
      if (!ok) {
        (void)at;
        cur_ = start_ + i;
        char hex[16];
        // At least four uppercase hex digits. For U+20AC, a currency symbol and so printable, the
        // message is "invalid character '€' (U+20AC)".
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(ch));
        if (is_printable(ch)) {
          std::string c;
          utf8::append(c, ch);
          syntax_error("invalid character '" + c + "' (U+" + hex + ")");
        } else {
          syntax_error(std::string("invalid non-printable character U+") + hex);
        }
        return false;
      }
    }
    return true;
  }

  T indent_error() { return fail(LexError::TabSpace); }

  T number(int c);
  T get_normal();
  T get_fstring();
};

// Entered with a positive first digit, or with the negated digit that follows a leading '.'.
// Digits are positive byte values, so the sign alone selects the fraction path.
T Lexer::number(int c) {
  // c: the first digit, already read; or '.' handled by the caller via
  // the fraction entry (c is then the digit after the point).
  bool fraction_entry = c < 0;
  if (fraction_entry) c = -c;
  int e;
  if (fraction_entry) goto fraction;
  if (c == '0') {
    c = nextc();
    if (c == 'x' || c == 'X') {
      c = nextc();
      // Each '_' must be followed by a hex digit: "0x_1f" is accepted, while "0x" or "0x1_" raises
      // "invalid hexadecimal literal".
      do {
        if (c == '_') c = nextc();
        if (!isxdigit_(c)) {
          backup(c);
          return syntax_error("invalid hexadecimal literal");
        }
        do {
          c = nextc();
        } while (isxdigit_(c));
      } while (c == '_');
      if (!verify_end_of_number(c, "hexadecimal")) return T::ERRORTOKEN;
    } else if (c == 'o' || c == 'O') {
      c = nextc();
      do {
        if (c == '_') c = nextc();
        if (c < '0' || c >= '8') {
          // The digits 8 and 9 get their own message, as in "0o8", instead of the generic one.
          if (isdigit_(c)) return syntax_error(std::string("invalid digit '") + static_cast<char>(c) + "' in octal literal");
          backup(c);
          return syntax_error("invalid octal literal");
        }
        do {
          c = nextc();
        } while ('0' <= c && c < '8');
      } while (c == '_');
      if (isdigit_(c)) return syntax_error(std::string("invalid digit '") + static_cast<char>(c) + "' in octal literal");
      if (!verify_end_of_number(c, "octal")) return T::ERRORTOKEN;
    } else if (c == 'b' || c == 'B') {
      c = nextc();
      do {
        if (c == '_') c = nextc();
        if (c != '0' && c != '1') {
          if (isdigit_(c)) return syntax_error(std::string("invalid digit '") + static_cast<char>(c) + "' in binary literal");
          backup(c);
          return syntax_error("invalid binary literal");
        }
        do {
          c = nextc();
        } while (c == '0' || c == '1');
      } while (c == '_');
      if (isdigit_(c)) return syntax_error(std::string("invalid digit '") + static_cast<char>(c) + "' in binary literal");
      if (!verify_end_of_number(c, "binary")) return T::ERRORTOKEN;
    } else {
      // The loop eats zeros and underscores, so "0", "00" and "0_0" are fine. A nonzero digit
      // after them is allowed only if a '.', 'e' or 'j' follows. Tracing "012.5": the loop stops
      // at '1', decimal_tail returns '.', and the jump goes to the fraction.
      bool nonzero = false;
      for (;;) {
        if (c == '_') {
          c = nextc();
          if (!isdigit_(c)) {
            backup(c);
            return syntax_error("invalid decimal literal");
          }
        }
        if (c != '0') break;
        c = nextc();
      }
      if (isdigit_(c)) {
        nonzero = true;
        c = decimal_tail();
        if (c == 0) return T::ERRORTOKEN;
      }
      if (c == '.') {
        c = nextc();
        goto fraction;
      } else if (c == 'e' || c == 'E') {
        goto exponent;
      } else if (c == 'j' || c == 'J') {
        goto imaginary;
      } else if (nonzero) {
        backup(c);
        return syntax_error(
            "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers");
      }
      // Reached only when every digit was 0.
      if (!verify_end_of_number(c, "decimal")) return T::ERRORTOKEN;
    }
  } else {
    c = decimal_tail();
    if (c == 0) return T::ERRORTOKEN;
    if (c == '.') {
      c = nextc();
    // The digits after the point are optional, so "1." is a NUMBER; ".5" enters here with c as
    // '5'.
    fraction:
      if (isdigit_(c)) {
        c = decimal_tail();
        if (c == 0) return T::ERRORTOKEN;
      }
    }
    if (c == 'e' || c == 'E') {
    // The exponent needs a digit, after an optional sign. For "1else", 'l' is not a digit, so it
    // is put back and verify_end_of_number('e') finds "lse" and accepts. The 'e' is then backed
    // out, and the NUMBER is just "1".
    exponent:
      e = c;
      c = nextc();
      if (c == '+' || c == '-') {
        c = nextc();
        if (!isdigit_(c)) {
          backup(c);
          return syntax_error("invalid decimal literal");
        }
      } else if (!isdigit_(c)) {
        backup(c);
        if (!verify_end_of_number(e, "decimal")) return T::ERRORTOKEN;
        backup(e);
        return tok(T::NUMBER);
      }
      c = decimal_tail();
      if (c == 0) return T::ERRORTOKEN;
    }
    if (c == 'j' || c == 'J') {
    imaginary:
      c = nextc();
      if (!verify_end_of_number(c, "imaginary")) return T::ERRORTOKEN;
    } else if (!verify_end_of_number(c, "decimal")) {
      return T::ERRORTOKEN;
    }
  }
  // The byte after the literal is always returned to the input.
  backup(c);
  return tok(T::NUMBER);
}

// Any byte not listed, such as '$' or '?', becomes a generic OP.
T one_char(int c) {
  switch (c) {
    case '%': return T::PERCENT;
    case '&': return T::AMPER;
    case '(': return T::LPAR;
    case ')': return T::RPAR;
    case '*': return T::STAR;
    case '+': return T::PLUS;
    case ',': return T::COMMA;
    case '-': return T::MINUS;
    case '.': return T::DOT;
    case '/': return T::SLASH;
    case ':': return T::COLON;
    case ';': return T::SEMI;
    case '<': return T::LESS;
    case '=': return T::EQUAL;
    case '>': return T::GREATER;
    case '@': return T::AT;
    case '[': return T::LSQB;
    case ']': return T::RSQB;
    case '^': return T::CIRCUMFLEX;
    case '{': return T::LBRACE;
    case '|': return T::VBAR;
    case '}': return T::RBRACE;
    case '~': return T::TILDE;
    case '!': return T::EXCLAMATION;
    default: return T::OP;
  }
}

// OP means the pair is not an operator, and the caller puts c2 back; "<>" yields LTGT.
T two_chars(int c1, int c2) {
  switch (c1) {
    case '!': return c2 == '=' ? T::NOTEQUAL : T::OP;
    case '%': return c2 == '=' ? T::PERCENTEQUAL : T::OP;
    case '&': return c2 == '=' ? T::AMPEREQUAL : T::OP;
    case '*': return c2 == '*' ? T::DOUBLESTAR : c2 == '=' ? T::STAREQUAL : T::OP;
    case '+': return c2 == '=' ? T::PLUSEQUAL : T::OP;
    case '-': return c2 == '=' ? T::MINEQUAL : c2 == '>' ? T::RARROW : T::OP;
    case '/': return c2 == '/' ? T::DOUBLESLASH : c2 == '=' ? T::SLASHEQUAL : T::OP;
    case ':': return c2 == '=' ? T::COLONEQUAL : T::OP;
    case '<': return c2 == '<' ? T::LEFTSHIFT : c2 == '=' ? T::LESSEQUAL : c2 == '>' ? T::LTGT : T::OP;
    case '=': return c2 == '=' ? T::EQEQUAL : T::OP;
    case '>': return c2 == '=' ? T::GREATEREQUAL : c2 == '>' ? T::RIGHTSHIFT : T::OP;
    case '@': return c2 == '=' ? T::ATEQUAL : T::OP;
    case '^': return c2 == '=' ? T::CIRCUMFLEXEQUAL : T::OP;
    case '|': return c2 == '=' ? T::VBAREQUAL : T::OP;
    default: return T::OP;
  }
}

// Apart from "...", a three-byte operator must end in '='.
T three_chars(int c1, int c2, int c3) {
  if (c3 != '=') {
    if (c1 == '.' && c2 == '.' && c3 == '.') return T::ELLIPSIS;
    return T::OP;
  }
  if (c1 == '*' && c2 == '*') return T::DOUBLESTAREQUAL;
  if (c1 == '/' && c2 == '/') return T::DOUBLESLASHEQUAL;
  if (c1 == '<' && c2 == '<') return T::LEFTSHIFTEQUAL;
  if (c1 == '>' && c2 == '>') return T::RIGHTSHIFTEQUAL;
  return T::OP;
}

T keyword_of(std::string_view w) {
  struct KW {
    std::string_view s;
    T t;
  };
  static constexpr KW kws[] = {
      {"False", T::KW_False}, {"None", T::KW_None},       {"True", T::KW_True},         {"and", T::KW_and},
      {"as", T::KW_as},       {"assert", T::KW_assert},   {"async", T::KW_async},       {"await", T::KW_await},
      {"break", T::KW_break}, {"class", T::KW_class},     {"continue", T::KW_continue}, {"def", T::KW_def},
      {"del", T::KW_del},     {"elif", T::KW_elif},       {"else", T::KW_else},         {"except", T::KW_except},
      {"finally", T::KW_finally}, {"for", T::KW_for},     {"from", T::KW_from},         {"global", T::KW_global},
      {"if", T::KW_if},       {"import", T::KW_import},   {"in", T::KW_in},             {"is", T::KW_is},
      {"lambda", T::KW_lambda}, {"nonlocal", T::KW_nonlocal}, {"not", T::KW_not},       {"or", T::KW_or},
      {"pass", T::KW_pass},   {"raise", T::KW_raise},     {"return", T::KW_return},     {"try", T::KW_try},
      {"while", T::KW_while}, {"with", T::KW_with},       {"yield", T::KW_yield},
  };
  // Keywords are 2 to 8 bytes long and begin with a lowercase a..y or with F, N or T; anything
  // else skips the table scan.
  if (w.size() < 2 || w.size() > 8) return T::NAME;
  char c0 = w[0];
  if (!((c0 >= 'a' && c0 <= 'y') || c0 == 'F' || c0 == 'N' || c0 == 'T')) return T::NAME;
  for (const KW& k : kws)
    if (k.s.size() == w.size() && k.s[0] == c0 && k.s == w) return k.t;
  return T::NAME;
}

T Lexer::get_normal() {
  Mode* cm = &modes_.back();
  int c;
  bool blankline;
  bool nonascii;
// Blank lines, comment-only lines and newlines inside brackets come back here to measure the next
// line.
nextline:
  start_ = kNone;
  blankline = false;
  if (atbol_) {
    // For "\t  x", col goes 8 then 10 while altcol goes 1 then 3. A backslash at the line start
    // freezes the indentation at the column of the first backslash.
    int col = 0, altcol = 0, cont_line_col = 0;
    atbol_ = false;
    for (;;) {
      c = nextc();
      if (c == ' ') {
        ++col;
        ++altcol;
      } else if (c == '\t') {
        // Rounds up to the next multiple of 8: column 3 becomes 8, and 8 becomes 16.
        col = (col / kTabSize + 1) * kTabSize;
        altcol = altcol + 1;
      } else if (c == '\f') {
        col = altcol = 0;
      } else if (c == '\\') {
        cont_line_col = cont_line_col ? cont_line_col : col;
        if ((c = continuation_line()) == -1) return T::ERRORTOKEN;
      } else {
        break;
      }
    }
    backup(c);
    // Blank and comment lines leave indentation alone. EOF is not blank, so a final column of 0
    // yields the closing DEDENTs.
    if (c == '#' || c == '\n') blankline = true;
    if (!blankline && level_ == 0) {
      col = cont_line_col ? cont_line_col : col;
      altcol = cont_line_col ? cont_line_col : altcol;
      // An equal column must also match in altcol: 8 spaces under a line indented by one tab gives
      // col 8 in both stacks but altcol 8 against 1, which raises TabSpace.
      if (col == indstack_[indent_]) {
        if (altcol != altstack_[indent_]) return indent_error();
      } else if (col > indstack_[indent_]) {
        if (indent_ + 1 >= kMaxIndent) return fail(LexError::TooDeep);
        if (altcol <= altstack_[indent_]) return indent_error();
        ++pendin_;
        indstack_[++indent_] = col;
        altstack_[indent_] = altcol;
      } else {
        // Pops until the column fits. With a stack of 0, 4, 8 and column 6, one pop leaves 4, and
        // 6 differs from 4, so Dedent is raised.
        while (indent_ > 0 && col < indstack_[indent_]) {
          --pendin_;
          --indent_;
        }
        if (col != indstack_[indent_]) return fail(LexError::Dedent);
        if (altcol != altstack_[indent_]) return indent_error();
      }
    }
  }
  // One INDENT or DEDENT per call; atbol_ is already false, so later calls pay out the rest
  // without measuring again.
  if (pendin_ != 0) {
    if (pendin_ < 0) {
      ++pendin_;
      return push(T::DEDENT, kNone, kNone);
    }
    --pendin_;
    return push(T::INDENT, kNone, kNone);
  }

again:
  start_ = kNone;
  do {
    c = nextc();
  } while (c == ' ' || c == '\t' || c == '\f');
  set_start(c == kEOF ? cur_ : cur_ - 1);

  // The comment is consumed up to the newline, which is then handled below as a blank line or a
  // NEWLINE.
  if (c == '#') {
    while (c != kEOF && c != '\n') c = nextc();
  }
  if (c == kEOF) {
    // EOF with brackets still open is left for run() to report.
    if (level_) return T::ERRORTOKEN;
    return push(T::ENDMARKER, kNone, kNone);
  }

  nonascii = false;
  if (id_start_byte(c)) {
    bool saw_b = false, saw_r = false, saw_u = false, saw_f = false;
    // Accepts at most one each of b, u, r and f, in legal combinations such as rb, Br, fR and u. A
    // quote straight after the prefix makes it a string; "bu" leaves the loop at 'u' and is read
    // as a name.
    for (;;) {
      if (!(saw_b || saw_u || saw_f) && (c == 'b' || c == 'B')) saw_b = true;
      else if (!(saw_b || saw_u || saw_r || saw_f) && (c == 'u' || c == 'U')) saw_u = true;
      else if (!(saw_r || saw_u) && (c == 'r' || c == 'R')) saw_r = true;
      else if (!(saw_f || saw_b || saw_u) && (c == 'f' || c == 'F')) saw_f = true;
      else break;
      c = nextc();
      if (c == '"' || c == '\'') {
        if (saw_f) goto f_string_quote;
        goto letter_quote;
      }
    }
    while (c != kEOF && id_char_byte(c)) {
      if (c >= 128) nonascii = true;
      c = nextc();
    }
    backup(c);
    if (nonascii && !verify_identifier()) return T::ERRORTOKEN;
    // A name with non-ASCII bytes is never a keyword.
    T kw = nonascii ? T::NAME : keyword_of(s_.substr(start_, cur_ - start_));
    return tok(kw);
  }

  // Inside brackets or on a blank line the newline is dropped; otherwise the NEWLINE token begins
  // at the '\n' byte.
  if (c == '\n') {
    atbol_ = true;
    if (blankline || level_ > 0) goto nextline;
    return push(T::NEWLINE, start_, cur_ - 1);
  }

  // ".5" is a number. ".." is put back except for the first dot, so "..x" gives two DOT tokens and
  // "..." gives ELLIPSIS.
  if (c == '.') {
    c = nextc();
    if (isdigit_(c)) return number(-c);
    if (c == '.') {
      c = nextc();
      if (c == '.') return tok(T::ELLIPSIS);
      backup(c);
      backup('.');
    } else {
      backup(c);
    }
    return tok(T::DOT);
  }

  if (isdigit_(c)) return number(c);

f_string_quote:
  // Reached by the goto with an f in the prefix, so the first prefix byte is 'f' or, for "rf",
  // 'r'. It is also reached by falling through; a bare quote then fails the test because
  // s_[start_] is the quote itself.
  if ((lower_(s_[start_]) == 'f' || lower_(s_[start_]) == 'r') && (c == '\'' || c == '"')) {
    int quote = c;
    int quote_size = 1;
    first_lineno_ = lineno_;
    multi_line_start_ = line_start_;
    // For f"" the two quotes are both put back, so get_fstring meets the closing quote at once and
    // emits FSTRING_END.
    int after_quote = nextc();
    if (after_quote == quote) {
      int after_after = nextc();
      if (after_after == quote) {
        quote_size = 3;
      } else {
        backup(after_after);
        backup(after_quote);
      }
    }
    if (after_quote != quote) backup(after_quote);
    if (static_cast<int>(modes_.size()) >= kMaxFStringLevel) return syntax_error("too many nested f-strings");
    Mode nm;
    nm.fstring = true;
    nm.quote = static_cast<char>(quote);
    nm.quote_size = quote_size;
    nm.start = start_;
    nm.line_begin = line_start_;
    nm.start_line = lineno_;
    // "f" then 'r' means raw; a prefix starting with 'r' can only be "rf" here, which is raw too.
    nm.raw = lower_(s_[start_]) == 'f' ? lower_(s_[start_ + 1]) == 'r' : true;
    nm.curly_depth = 0;
    nm.expr_start_depth = -1;
    // The token covers the prefix and the opening quotes, and it is pushed before the new mode.
    T t = tok(T::FSTRING_START);
    modes_.push_back(nm);
    return t;
  }

letter_quote:
  if (c == '\'' || c == '"') {
    int quote = c;
    int quote_size = 1;
    int end_quote_size = 0;
    first_lineno_ = lineno_;
    multi_line_start_ = line_start_;
    c = nextc();
    // For '' the closing quote is already counted and the loop is skipped; ''' makes the string
    // triple-quoted.
    if (c == quote) {
      c = nextc();
      if (c == quote) quote_size = 3;
      else end_quote_size = 1;
    }
    if (c != quote) backup(c);
    while (end_quote_size != quote_size) {
      c = nextc();
      // Rewinds to just after the string's first byte, on its first line, so the error is placed
      // where the string began, while the message names the line where scanning stopped. Inside an
      // f-string whose quote style matches, as in f"{x", the report is "f-string: expecting '}'".
      if (c == kEOF || (quote_size == 1 && c == '\n')) {
        int start_line = lineno_;
        cur_ = start_ + 1;
        line_start_ = multi_line_start_;
        lineno_ = first_lineno_;
        if (inside_fstring()) {
          const Mode& fm = modes_.back();
          if (fm.quote == quote && fm.quote_size == quote_size)
            return syntax_error("f-string: expecting '}'");
        }
        if (quote_size == 3)
          return syntax_error("unterminated triple-quoted string literal (detected at line " +
                              std::to_string(start_line) + ")");
        return syntax_error("unterminated string literal (detected at line " + std::to_string(start_line) + ")");
      }
      // Only an unbroken run of quotes ends the string; a backslash consumes the next byte, so \"
      // does not close it.
      if (c == quote) {
        ++end_quote_size;
      } else {
        end_quote_size = 0;
        if (c == '\\') c = nextc();
      }
    }
    return tok(T::STRING);
  }

  // Outside a string a backslash joins lines, and scanning resumes on the same logical line.
  if (c == '\\') {
    if ((c = continuation_line()) == -1) return T::ERRORTOKEN;
    goto again;
  }

  {
    // Tracks, inside a replacement field, the bracket depth after this byte. In f"{x:>10}" the ':'
    // sees curly_depth 1 and expr_start_depth 0, so cursor is 0 and the lexer switches to
    // format-spec text. In f"{d[1:2]}" cursor is 1, so the ':' stays an ordinary COLON.
    bool is_punct = c == ':' || c == '}' || c == '!' || c == '{';
    if (is_punct && inside_fstring() && cm->expr_start_depth >= 0) {
      int cursor = cm->curly_depth - (c != '{');
      if (cursor == 0) {
        if (c == '{') cm->expr_ended = false;
        else cm->expr_ended = true;
      }
      // This comes before the two-byte check, so at the field's own depth ':=' splits into COLON
      // and a spec starting with '='.
      if (c == ':' && cursor == cm->expr_start_depth) {
        cm->fstring = true;
        return tok(T::COLON);
      }
    }
  }

  {
    // Tries the longest operator first: three bytes, then two, then one.
    int c2 = nextc();
    T t2 = two_chars(c, c2);
    if (t2 != T::OP) {
      int c3 = nextc();
      T t3 = three_chars(c, c2, c3);
      if (t3 != T::OP) t2 = t3;
      else backup(c3);
      return tok(t2);
    }
    backup(c2);
  }

  switch (c) {
    case '(':
    case '[':
    case '{':
      if (level_ >= kMaxLevel) return syntax_error("too many nested parentheses");
      paren_[level_] = static_cast<char>(c);
      paren_line_[level_] = lineno_;
      ++level_;
      if (inside_fstring()) ++cm->curly_depth;
      break;
    case ')':
    case ']':
    case '}': {
      // A lone '}' in literal text comes here with curly_depth 0. So f"a}b" gives FSTRING_MIDDLE
      // "a" and then this error.
      if (inside_fstring() && !cm->curly_depth && c == '}') return syntax_error("f-string: single '}' is not allowed");
      if (!level_) return syntax_error(std::string("unmatched '") + static_cast<char>(c) + "'");
      --level_;
      int opening = paren_[level_];
      if (!((opening == '(' && c == ')') || (opening == '[' && c == ']') || (opening == '{' && c == '}'))) {
        // A wrong closer right inside the field's '{', as in f"{x)}", gets the f-string message.
        if (inside_fstring() && opening == '{') {
          int previous = cm->curly_depth - 1;
          if (previous == cm->expr_start_depth)
            return syntax_error(std::string("f-string: unmatched '") + static_cast<char>(c) + "'");
        }
        std::string msg = std::string("closing parenthesis '") + static_cast<char>(c) +
                          "' does not match opening parenthesis '" + static_cast<char>(opening) + "'";
        // The opener's line is named only when it differs from the current line.
        if (paren_line_[level_] != lineno_) msg += " on line " + std::to_string(paren_line_[level_]);
        return syntax_error(msg);
      }
      if (inside_fstring()) {
        --cm->curly_depth;
        // The field's own closing '}' returns the mode to literal text.
        if (c == '}' && cm->curly_depth == cm->expr_start_depth) {
          --cm->expr_start_depth;
          cm->fstring = true;
          cm->debug = false;
        }
      }
      break;
    }
    default:
      break;
  }

  // ASCII control bytes that were not consumed as whitespace are rejected here.
  if (c < 0x80 && !is_printable(static_cast<char32_t>(c))) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
    return syntax_error(std::string("invalid non-printable character U+") + hex);
  }
  if (c == '=' && cm->expr_start_depth >= 0) cm->debug = true;
  return tok(one_char(c));
}

// Reads literal text up to a '{', a '}' or the closing quotes, and returns FSTRING_MIDDLE or
// FSTRING_END. When the text starts a field, it hands over directly to get_normal.
T Lexer::get_fstring() {
  Mode& cm = modes_.back();
  int end_quote_size = 0;
  bool unicode_escape = false;

  set_start(cur_);
  first_lineno_ = lineno_;
  // A read that starts a new line moves the start there.
  int start_char = nextc();
  if (start_ == cur_ - 1 || start_char == kEOF) {
    // (nothing)
  }
  if (start_char != kEOF) set_start(cur_ - 1), first_lineno_ = lineno_;
  // Text that opens directly with a field skips the empty FSTRING_MIDDLE. For f"{x}",
  // expr_start_depth goes from -1 to 0 and get_normal returns LBRACE.
  if (start_char == '{') {
    int peek1 = nextc();
    backup(peek1);
    backup(start_char);
    if (peek1 != '{') {
      ++cm.expr_start_depth;
      // kMaxExprNesting of 3 allows depths 0 to 2, enough for a field nested in a format spec such
      // as f"{x:{y}}".
      if (cm.expr_start_depth >= kMaxExprNesting) return syntax_error("f-string: expressions nested too deeply");
      cm.fstring = false;
      return get_normal();
    }
  } else {
    backup(start_char);
  }

  // Closing quotes at the very start end the f-string, and its mode is popped after the token is
  // pushed.
  for (int i = 0; i < cm.quote_size; ++i) {
    int q = nextc();
    if (q != cm.quote) {
      backup(q);
      goto f_string_middle;
    }
  }
  cm.expr_ended = false;
  {
    T t = tok(T::FSTRING_END);
    modes_.pop_back();
    return t;
  }

f_string_middle:
  multi_line_start_ = line_start_;
  while (end_quote_size != cm.quote_size) {
    int c = nextc();
    // Text after a ':' that ended a field's expression is format spec.
    bool in_format_spec = cm.expr_ended && cm.expr_start_depth >= 0;
    if (c == kEOF || (cm.quote_size == 1 && c == '\n')) {
      // A newline in a single-quoted format spec ends the spec text and goes back to code, which
      // meets the newline next.
      if (in_format_spec && c == '\n') {
        backup(c);
        cm.fstring = false;
        return tok(T::FSTRING_MIDDLE);
      }
      int start_line = lineno_;
      cur_ = cm.start + 1;
      line_start_ = cm.line_begin;
      lineno_ = cm.start_line;
      if (cm.quote_size == 3)
        return syntax_error("unterminated triple-quoted f-string literal (detected at line " +
                            std::to_string(start_line) + ")");
      return syntax_error("unterminated f-string literal (detected at line " + std::to_string(start_line) + ")");
    }
    if (c == cm.quote) {
      ++end_quote_size;
      continue;
    }
    end_quote_size = 0;
    // A single '{', or any '{' in a format spec, opens a field. A doubled "{{" ends the token
    // before the second brace, which stays consumed: f"a{{b" yields "a{" and resumes at 'b'.
    if (c == '{') {
      int peek = nextc();
      if (peek != '{' || in_format_spec) {
        backup(peek);
        backup(c);
        ++cm.expr_start_depth;
        if (cm.expr_start_depth >= kMaxExprNesting) return syntax_error("f-string: expressions nested too deeply");
        cm.fstring = false;
        return tok(T::FSTRING_MIDDLE);
      }
      return push(T::FSTRING_MIDDLE, start_, cur_ - 1);
    }
    if (c == '}') {
      // The '}' that closes a \N{...} name ends the token here, brace included.
      if (unicode_escape) return tok(T::FSTRING_MIDDLE);
      int peek = nextc();
      // "}}" outside a spec is kept as one literal '}'. Any other '}' is put back so that code
      // mode closes the field or reports it.
      if (peek == '}' && !in_format_spec) return push(T::FSTRING_MIDDLE, start_, cur_ - 1);
      backup(peek);
      backup(c);
      cm.fstring = false;
      return tok(T::FSTRING_MIDDLE);
    }
    if (c == '\\') {
      int peek = nextc();
      // The brace after the backslash is put back, so the next pass treats it as an ordinary '{'
      // or '}'.
      if (peek == '{' || peek == '}') {
        backup(peek);
        continue;
      }
      if (!cm.raw && peek == 'N') {
        peek = nextc();
        // The '{' of \N{ is consumed here, so it opens no field and the matching '}' is let
        // through above.
        if (peek == '{') unicode_escape = true;
        else backup(peek);
      }
    }
  }
  // The closing quotes are put back so that the next call begins with them and emits FSTRING_END.
  for (int i = 0; i < cm.quote_size; ++i) backup(cm.quote);
  return tok(T::FSTRING_MIDDLE);
}

}  // namespace

// Clears out and err first. On failure, out ends with one ERRORTOKEN and err holds its kind, line
// and any open bracket.
void tokenize(std::string_view src, std::vector<Token>& out, LexError& err) {
  out.clear();
  err = LexError{};
  Lexer(src, out, err).run();
}

}  // namespace tv::loopsniff::pyast
