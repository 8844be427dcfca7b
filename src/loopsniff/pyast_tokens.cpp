// Tokenizer-level check of Python source, following CPython 3.12's tokenizer:
// indentation (tabs at 8 columns, checked against tabs at 1 column), brackets,
// string and f-string ends, number forms, characters outside identifiers, line
// continuations; plus the block rules the grammar enforces on INDENT tokens.
// Tree-sitter's Python grammar checks none of these. Iterative throughout.
#include <utf8proc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "loopsniff/pyast.hpp"
#include "loopsniff/pyast_internal.hpp"

namespace tv::loopsniff::pyast {

namespace {

// Primary indentation width, with tab stops every 8 columns. The alternate width in begin_line
// counts each tab as one column, so mixes of tabs and spaces are caught. Example: "\t" gives col 8
// and alt 1, while eight spaces give col 8 and alt 8; the columns match but the alternates differ.
constexpr int kTabSize = 8;
// Caps the indentation stack, counting the base level 0. begin_line checks the size before
// pushing, so at most 100 entries can exist.
constexpr int kMaxIndent = 100;
// Caps open brackets. An f-string replacement field also counts, because it pushes a '{' through
// open_paren.
constexpr size_t kMaxLevel = 200;

// ASCII takes a fast path: letters and underscore. Other code points pass if their Unicode
// category is a letter or a letter number, or if they are one of the fixed extra code points.
bool is_id_start_cp(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return c == 0x1885 || c == 0x1886 || c == 0x2118 || c == 0x212E || c == 0x309B || c == 0x309C;
  }
}

// Extends the start rule with ASCII digits, combining marks, decimal digits, connector punctuation
// and a fixed set of extra code points.
bool is_id_continue_cp(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
  if (is_id_start_cp(c)) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return c == 0x00B7 || c == 0x0387 || (c >= 0x1369 && c <= 0x1371) || c == 0x19DA;
  }
}

// Space is the only separator treated as printable. Control, format, surrogate, private-use,
// unassigned, line and paragraph separator categories are not. bad_char_msg uses this to choose
// its message form.
bool is_printable_cp(char32_t c) {
  if (c == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

// Pads to at least four upper-case hex digits: 0xA0 gives "00A0" and 0x1F600 gives "1F600".
std::string hex_cp(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
  return buf;
}

// A non-printable character is named only by its code point. A printable one is also echoed as
// UTF-8, e.g. "invalid character '€' (U+20AC)".
std::string bad_char_msg(char32_t c) {
  if (!is_printable_cp(c)) return "invalid non-printable character U+" + hex_cp(c);
  std::string ch;
  utf8::append(ch, c);
  return "invalid character '" + ch + "' (U+" + hex_cp(c) + ")";
}

// Thrown only by fail and caught in run, which stores it as the tokenizer error. The first such
// error ends the scan.
struct Stop {
  SyntaxError err;
};

// One entry of the mode stack: an f-string body, or a replacement field in one.
struct FMode {
  bool field;       // true: inside {...}; false: literal part of an f-string
  char quote;       // f-string's quote
  bool triple;
  bool raw;
  bool spec;        // literal part that is a format spec (ends at '}')
  // Field syntax ('}', '!' and ':') is recognised only while parens_.size() equals this value. For
  // a field, it is the depth after the field's own '{' has been pushed.
  size_t level;     // bracket depth when the field opened
  int start_line;   // where the f-string started
};

// Scans the source in a single pass. run drives a loop that hands each character to the scanner
// chosen by the top of fmodes_ and by atbol_.
class Checker {
 public:
  explicit Checker(std::string_view s) : s_(s) {}

  TokenReport run();

 private:
  std::string_view s_;
  // Byte offset of the next unread character in s_.
  size_t i_ = 0;
  // 1-based physical line; it advances only through eat_newline.
  int line_ = 1;
  // Parallel stacks of indentation levels under the two measures. Both start at level 0 and are
  // pushed and popped together.
  std::vector<int> ind_{0}, alt_{0};
  struct Open {
    char c;
    int line;
  };
  // Open brackets, each with the line of its opener. They feed mismatch messages and the "was
  // never closed" error.
  std::vector<Open> parens_;
  // Stack of f-string states. In run, a non-field top sends scanning to fstring_literal, and a
  // field top sends it through field_code_step.
  std::vector<FMode> fmodes_;
  // Set by logical_newline and cleared by begin_line. Indentation is measured only while this is
  // set and no bracket or f-string is open.
  bool atbol_ = true;
  // Armed when a logical line ends in ':' at depth 0. An indent in begin_line clears it; the first
  // token of a non-indented next line turns it into a block error.
  bool expect_block_ = false;
  // Stays empty when the header's first word is not a recognised compound-statement keyword; the
  // message then omits the "after ..." part.
  std::string header_;
  int header_line_ = 0;
  int prev_line_ = 1;  // first line of the previous logical line
  int last_line_ = 1;  // line of the last character of the text
  // Logical line state.
  bool line_started_ = false;
  // These are views into s_ or into op_text's static table, so they stay valid for the checker's
  // lifetime.
  std::string_view first_word_, second_word_;
  int first_line_ = 0;
  char last_sig_ = 0;  // last significant operator char at bracket depth 0 (':' matters)
  // Only the first block error is kept. Unlike fail, it does not stop the scan.
  std::optional<SyntaxError> block_err_;
  size_t line_begin_ = 0;  // start of the first physical line of the current statement
  // One entry per line break inside brackets and outside f-strings: the offset where the next line
  // starts, paired with line_begin_.
  std::vector<TokenReport::BracketLine> bracket_lines_;

  // The line argument is the one reported, which is not always line_, e.g. the start line of an
  // unterminated string.
  [[noreturn]] void fail(int line, std::string msg) { throw Stop{SyntaxError{line, std::move(msg)}}; }
  int block_anchor_ = 0;
  // The first call wins. The anchor defaults to the error line; callers pass the header line for a
  // missing block and the previous logical line for an unexpected indent.
  void block_error(int line, std::string msg, int anchor = 0) {
    if (!block_err_) {
      block_err_ = SyntaxError{line, std::move(msg)};
      block_anchor_ = anchor ? anchor : line;
    }
  }

  // Returns -1 past the end. Bytes come back as 0..255, so any non-ASCII byte compares >= 0x80.
  int peek(size_t k = 0) const { return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : -1; }
  bool at_newline() const { return peek() == '\n' || peek() == '\r'; }
  // Counts "\r\n", a lone "\r" and a lone "\n" each as one line break, so line numbers agree
  // across all three conventions. Callers make sure a break is at i_.
  void eat_newline() {
    if (peek() == '\r') {
      ++i_;
      if (peek() == '\n') ++i_;
    } else {
      ++i_;
    }
    ++line_;
  }
  // Decodes one UTF-8 code point starting at pos and reports in next the offset just after it,
  // without moving i_.
  char32_t cp_at(size_t pos, size_t& next) const {
    size_t j = pos;
    char32_t c = utf8::next(s_, j);
    next = j;
    return c;
  }

  void begin_line();
  void logical_newline();
  void token_seen(int line, std::string_view word, char op);
  void scan_name();
  void scan_number();
  void scan_string(size_t prefix_start, bool raw, bool bytes, bool f);
  void scan_plain_string(char q, bool triple, bool raw, int start_line, bool f);
  void fstring_literal();
  bool field_code_step();
  void code_step();
  void open_paren(char c);
  void close_paren(char c);
  std::string header_text() const;
};

// Holds all 256 one-byte strings in static storage, so the returned view outlives the call;
// first_word_ and second_word_ keep such views.
std::string_view op_text(char op) {
  static const std::string table = [] {
    std::string t(256, ' ');
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<char>(i);
    return t;
  }();
  return std::string_view(table).substr(static_cast<unsigned char>(op), 1);
}

std::string Checker::header_text() const {
  std::string_view w = first_word_ == "async" ? second_word_ : first_word_;
  if (w == "def") return "function definition on line " + std::to_string(first_line_);
  if (w == "class") return "class definition on line " + std::to_string(first_line_);
  static const char* stmts[] = {"if", "elif", "else", "while", "for", "with", "try",
                                "except", "finally", "match", "case"};
  for (const char* k : stmts)
    if (w == k) {
      std::string name(w);
      if (w == "except" && second_word_ == "*") name = "except*";
      return "'" + name + "' statement on line " + std::to_string(first_line_);
    }
  return {};
}

// Called once per token before it is scanned. Names pass their text; other tokens pass a marker
// char ('s' string, '0' number, or the operator itself). The first token of a logical line fixes
// first_line_ and settles a pending expect_block_.
void Checker::token_seen(int line, std::string_view word, char op) {
  if (!line_started_) {
    line_started_ = true;
    first_line_ = line;
    first_word_ = word.empty() ? op_text(op) : word;
    second_word_ = {};
    if (expect_block_) {
      // The block after a header must be indented; begin_line() handled INDENT.
      std::string h = header_;
      expect_block_ = false;
      block_error(line, h.empty() ? "expected an indented block" : "expected an indented block after " + h,
                  header_line_);
    }
  } else if (second_word_.empty()) {
    second_word_ = word.empty() ? op_text(op) : word;
  }
  // Names set 'w', so a line ending in a name never reads as a header. Only depth-0 tokens outside
  // f-strings count, so a ':' inside a dict, slice or f-string field leaves last_sig_ alone.
  if (parens_.empty() && fmodes_.empty()) last_sig_ = word.empty() ? op : 'w';
}

// Runs at each line break outside brackets and f-strings, and once at the end of input. Blank or
// comment-only lines leave line_started_ false, so they neither move prev_line_ nor disarm a
// pending block.
void Checker::logical_newline() {
  if (line_started_) prev_line_ = first_line_;
  if (line_started_ && last_sig_ == ':') {
    expect_block_ = true;
    header_ = header_text();
    header_line_ = first_line_;
  }
  line_started_ = false;
  last_sig_ = 0;
  atbol_ = true;
}

// Indentation of a new logical line; blank and comment-only lines don't count.
void Checker::begin_line() {
  atbol_ = false;
  line_begin_ = i_;
  int col = 0, alt = 0;
  size_t cont_col_set = 0;
  int cont_col = 0;
  for (;;) {
    int c = peek();
    if (c == ' ') {
      ++col;
      ++alt;
      ++i_;
    } else if (c == '\t') {
      col = (col / kTabSize + 1) * kTabSize;
      alt = alt + 1;
      ++i_;
    } else if (c == '\f') {
      col = alt = 0;
      ++i_;
    } else if (c == '\\' && (peek(1) == '\n' || peek(1) == '\r')) {
      if (!cont_col_set) {
        cont_col = col;
        cont_col_set = 1;
      }
      ++i_;
      eat_newline();
    } else {
      break;
    }
  }
  if (cont_col_set) col = alt = cont_col;
  int c = peek();
  // Blank and comment-only lines leave the stacks untouched. Their line break later reaches
  // logical_newline, which only sets atbol_ again.
  if (c == '#' || c == '\n' || c == '\r' || c == -1) return;  // blank line
  int line = line_;
  // Equal columns must also mean equal alternate widths, otherwise a tab and eight spaces would
  // silently match.
  if (col == ind_.back()) {
    if (alt != alt_.back()) fail(line, "inconsistent use of tabs and spaces in indentation");
  } else if (col > ind_.back()) {
    if (static_cast<int>(ind_.size()) >= kMaxIndent) fail(line, "too many levels of indentation");
    // A deeper column must also be deeper by the alternate width. Example: the top level is eight
    // spaces (col 8, alt 8) and the new line is "\t " (col 9, alt 2); the column grows but the
    // alternate does not, so this fails.
    if (alt <= alt_.back()) fail(line, "inconsistent use of tabs and spaces in indentation");
    ind_.push_back(col);
    alt_.push_back(alt);
    if (expect_block_) {
      expect_block_ = false;
    } else {
      // An indent that does not follow a header is only a block error, anchored to the previous
      // logical line. The level stays pushed so later dedents still match.
      block_error(line, "unexpected indent", prev_line_);
    }
  } else {
    // Pops until the column is no longer below the top; the base level 0 is never popped. Example:
    // stack [0,4] and col 2 pops 4, then 2 != 0 fails.
    while (ind_.size() > 1 && col < ind_.back()) {
      ind_.pop_back();
      alt_.pop_back();
    }
    if (col != ind_.back()) fail(line, "unindent does not match any outer indentation level");
    if (alt != alt_.back()) fail(line, "inconsistent use of tabs and spaces in indentation");
  }
}

// Records the line of the opener for later messages; the depth check runs before the push.
void Checker::open_paren(char c) {
  if (parens_.size() >= kMaxLevel) fail(line_, "too many nested parentheses");
  parens_.push_back({c, line_});
}

// Only the innermost opener may be closed. The mismatch message adds the opener's line only when
// it differs from the current line.
void Checker::close_paren(char c) {
  if (parens_.empty()) fail(line_, std::string("unmatched '") + c + "'");
  Open o = parens_.back();
  char want = o.c == '(' ? ')' : o.c == '[' ? ']' : '}';
  if (c != want) {
    std::string msg = std::string("closing parenthesis '") + c + "' does not match opening parenthesis '" + o.c + "'";
    if (o.line != line_) msg += " on line " + std::to_string(o.line);
    fail(line_, msg);
  }
  parens_.pop_back();
}

// Consumes ASCII identifier bytes, and any non-ASCII byte as a whole code point. Non-ASCII names
// are validated only afterwards, through NFKC.
void Checker::scan_name() {
  size_t start = i_;
  int line = line_;
  bool ascii = true;
  while (i_ < s_.size()) {
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9')) {
        ++i_;
        continue;
      }
      break;
    }
    ascii = false;
    size_t next;
    cp_at(i_, next);
    i_ = next;
  }
  std::string_view word = s_.substr(start, i_ - start);
  // String prefix?
  int q = peek();
  // One or two ASCII letters directly before a quote may form a string prefix. Each of r, b, u and
  // f may appear at most once; u combines with nothing, and b does not combine with f. "rb'x'" is
  // a prefix, "ub'x'" is not.
  if (ascii && (q == '\'' || q == '"') && word.size() <= 2) {
    bool r = false, b = false, u = false, f = false, ok = true;
    for (char ch : word) {
      // OR-ing with 0x20 lowercases ASCII letters; digits and underscore then match no prefix
      // letter, so ok becomes false.
      char l = static_cast<char>(ch | 0x20);
      if (l == 'r' && !r && !u) r = true;
      else if (l == 'b' && !b && !u && !f) b = true;
      else if (l == 'u' && !u && !b && !r && !f) u = true;
      else if (l == 'f' && !f && !b && !u) f = true;
      else ok = false;
    }
    if (ok) {
      token_seen(line, "", 's');
      scan_string(start, r, b, f);
      return;
    }
  }
  if (!ascii) {
    // Checks the NFKC form: its first code point must pass the start rule and each later one the
    // continue rule.
    std::string norm = nfkc(word);
    size_t j = 0;
    bool first = true;
    while (j < norm.size()) {
      char32_t c = utf8::next(norm, j);
      if (!(first ? is_id_start_cp(c) : is_id_continue_cp(c))) {
        // Report the character as written in the source when we can find it.
        size_t k = 0;
        char32_t shown = c;
        bool first2 = true;
        while (k < word.size()) {
          char32_t o = utf8::next(word, k);
          if (!(first2 ? is_id_start_cp(o) : is_id_continue_cp(o))) {
            shown = o;
            break;
          }
          first2 = false;
        }
        fail(line, bad_char_msg(shown));
      }
      first = false;
    }
  }
  token_seen(line, word, 0);
  // q was peeked right after the name. A failed prefix such as "ub" also reaches here and records
  // a block error.
  if (q == '\'' || q == '"') {
    // A name directly followed by a string is never valid.
    block_error(line, "invalid syntax");
  }
}

// Checks only the form of a number literal, not its value. Examples: "0x_1f" passes, "0o8" gives
// "invalid digit '8' in octal literal", "0b102" stops after "10" and reports '2', "007" hits the
// leading-zeros error, "007.5" passes.
void Checker::scan_number() {
  int line = line_;
  auto isdig = [](int c) { return c >= '0' && c <= '9'; };
  auto ishex = [](int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto id_char_follows = [&]() {
    int c = peek();
    if (c < 0) return false;
    if (c >= 0x80) return true;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || isdig(c);
  };
  // verify_end_of_number: a keyword may follow directly; any other name may not.
  auto verify_end = [&](const char* kind) {
    int c = peek();
    if (c < 0) return;
    static const char* allowed[] = {"and", "else", "for", "if", "in", "is", "not", "or"};
    if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || isdig(c))) return;
    std::string_view rest = s_.substr(i_);
    for (const char* kw : allowed) {
      std::string_view k(kw);
      if (rest.substr(0, k.size()) == k) return;
    }
    fail(line, std::string("invalid ") + kind + " literal");
  };
  // Digits may be separated by single underscores between digits: "1_000" passes, while "1__0" and
  // "1_" fail at the character after the underscore.
  auto digits = [&](auto pred, const char* kind) {
    // digits with single underscores between them; at least one digit
    if (!pred(peek())) fail(line, std::string("invalid ") + kind + " literal");
    while (true) {
      while (pred(peek())) ++i_;
      if (peek() == '_') {
        ++i_;
        if (!pred(peek())) fail(line, std::string("invalid ") + kind + " literal");
        continue;
      }
      break;
    }
  };
  int c = peek();
  if (c == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
    i_ += 2;
    if (peek() == '_') ++i_;
    digits(ishex, "hexadecimal");
    verify_end("hexadecimal");
    return;
  }
  if (c == '0' && (peek(1) == 'o' || peek(1) == 'O' || peek(1) == 'b' || peek(1) == 'B')) {
    bool octal = peek(1) == 'o' || peek(1) == 'O';
    const char* kind = octal ? "octal" : "binary";
    i_ += 2;
    if (peek() == '_') ++i_;
    auto ok = [octal](int d) { return octal ? (d >= '0' && d <= '7') : (d == '0' || d == '1'); };
    if (!ok(peek())) {
      if (isdig(peek())) fail(line, std::string("invalid digit '") + static_cast<char>(peek()) + "' in " + kind + " literal");
      fail(line, std::string("invalid ") + kind + " literal");
    }
    digits(ok, kind);
    if (isdig(peek())) fail(line, std::string("invalid digit '") + static_cast<char>(peek()) + "' in " + kind + " literal");
    verify_end(kind);
    return;
  }
  bool is_float = false;
  bool leading_zero_problem = false;
  if (c == '.') {
    // ".5"
  } else {
    // Any nonzero digit in an integer part that starts with '0' flags a problem. It is reported
    // only if the literal stays an integer, so "0123.0" and "0123j" are accepted.
    bool zero = c == '0';
    size_t start = i_;
    digits(isdig, "decimal");
    if (zero) {
      std::string_view d = s_.substr(start, i_ - start);
      for (char ch : d)
        if (ch != '0' && ch != '_') leading_zero_problem = true;
    }
  }
  // A point makes the literal a float even with no digits after it, as in "1.". A literal that
  // starts with '.', such as ".5", lands here directly.
  if (peek() == '.') {
    ++i_;
    is_float = true;
    if (isdig(peek())) digits(isdig, "decimal");
  }
  // An exponent needs a digit after its optional sign. Otherwise i_ goes back so the 'e' begins
  // the next token: "1else" passes verify_end, "1ex" does not.
  if (peek() == 'e' || peek() == 'E') {
    size_t save = i_;
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    if (!isdig(peek())) {
      // `1else`: the e starts the next token.
      i_ = save;
      if (leading_zero_problem && !is_float)
        fail(line, "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers");
      verify_end("decimal");
      return;
    }
    digits(isdig, "decimal");
    is_float = true;
  }
  if (peek() == 'j' || peek() == 'J') {
    ++i_;
    is_float = true;
    // verify_end runs only when a name character directly follows the 'j'.
    if (id_char_follows()) verify_end("imaginary");
    return;
  }
  if (leading_zero_problem && !is_float)
    fail(line, "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers");
  verify_end("decimal");
}

// scan_name has already consumed the prefix, so i_ is at the quote; three identical quotes make a
// triple-quoted string. An f-string only pushes a literal mode at the current bracket depth, and
// the run loop scans its body later.
void Checker::scan_string(size_t prefix_start, bool raw, bool bytes, bool f) {
  (void)prefix_start;
  (void)bytes;
  char q = static_cast<char>(peek());
  int start_line = line_;
  bool triple = peek(1) == q && peek(2) == q;
  i_ += triple ? 3 : 1;
  if (f) {
    fmodes_.push_back(FMode{false, q, triple, raw, false, parens_.size(), start_line});
    return;  // the main loop scans the body
  }
  scan_plain_string(q, triple, raw, start_line, false);
}

// A backslash skips the next character, line breaks included, so an escaped quote or newline never
// ends the string. At end of input the error names the start line and last_line_; at a newline in
// a single-quoted string it names the current line.
void Checker::scan_plain_string(char q, bool triple, bool raw, int start_line, bool f) {
  (void)raw;
  for (;;) {
    int c = peek();
    if (c < 0) {
      if (triple)
        fail(start_line, std::string("unterminated triple-quoted ") + (f ? "f-string" : "string") +
                             " literal (detected at line " + std::to_string(last_line_) + ")");
      fail(start_line, std::string("unterminated ") + (f ? "f-string" : "string") + " literal (detected at line " +
                           std::to_string(last_line_) + ")");
    }
    if (c == '\\') {
      ++i_;
      if (at_newline()) eat_newline();
      else if (peek() >= 0) ++i_;
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (!triple)
        fail(start_line, std::string("unterminated ") + (f ? "f-string" : "string") + " literal (detected at line " +
                             std::to_string(line_) + ")");
      eat_newline();
      continue;
    }
    if (c == q) {
      if (!triple) {
        ++i_;
        return;
      }
      // Inside a triple-quoted string, a quote not followed by two more is ordinary content.
      if (peek(1) == q && peek(2) == q) {
        i_ += 3;
        return;
      }
    }
    ++i_;
  }
}

// Literal part of an f-string (or of a format spec).
void Checker::fstring_literal() {
  FMode& m = fmodes_.back();
  for (;;) {
    int c = peek();
    if (c < 0) {
      if (m.triple)
        fail(m.start_line, "unterminated triple-quoted f-string literal (detected at line " + std::to_string(last_line_) + ")");
      fail(m.start_line, "unterminated f-string literal (detected at line " + std::to_string(last_line_) + ")");
    }
    // A format spec has no backslash handling. In the body, "\{" consumes only the backslash, and
    // the brace is handled on the next round.
    if (c == '\\' && !m.spec) {
      ++i_;
      if (at_newline()) eat_newline();
      else if (peek() == '{' || peek() == '}') {
        // `\{` is a backslash then a brace: handled on the next round
      } else if (peek() >= 0) {
        ++i_;
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (!m.triple)
        fail(m.start_line, "unterminated f-string literal (detected at line " + std::to_string(line_) + ")");
      eat_newline();
      continue;
    }
    // Only body mode closes on its quote; inside a spec the quote falls through and is consumed as
    // text.
    if (!m.spec && c == m.quote) {
      if (!m.triple) {
        ++i_;
        fmodes_.pop_back();
        return;
      }
      if (peek(1) == m.quote && peek(2) == m.quote) {
        i_ += 3;
        fmodes_.pop_back();
        return;
      }
    }
    // In the body, "{{" is an escaped brace. Otherwise, and always inside a spec, '{' opens a
    // nested field whose level is the depth after its '{' is pushed.
    if (c == '{') {
      if (!m.spec && peek(1) == '{') {
        i_ += 2;
        continue;
      }
      ++i_;
      FMode field{true, m.quote, m.triple, m.raw, false, parens_.size(), m.start_line};
      open_paren('{');
      field.level = parens_.size();
      fmodes_.push_back(field);
      // an empty field
      size_t j = i_;
      while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) ++j;
      if (j < s_.size() && (s_[j] == '}' || s_[j] == '!' || s_[j] == ':' || s_[j] == '='))
        fail(line_, std::string("f-string: valid expression required before '") + s_[j] + "'");
      return;
    }
    if (c == '}') {
      // A '}' in a spec ends the spec and its field together: the spec mode is popped, then the
      // field's '{' bracket, then the field mode.
      if (m.spec) {
        // end of the format spec closes the field
        fmodes_.pop_back();
        ++i_;
        if (parens_.empty() || parens_.back().c != '{') fail(line_, "f-string: single '}' is not allowed");
        parens_.pop_back();
        fmodes_.pop_back();
        return;
      }
      // In the body, "}}" is an escaped brace and a lone '}' is an error.
      if (peek(1) == '}') {
        i_ += 2;
        continue;
      }
      fail(line_, "f-string: single '}' is not allowed");
    }
    ++i_;
  }
}

// One step of code inside a replacement field; false when the field handled
// the character itself (end of field, conversion, spec).
bool Checker::field_code_step() {
  FMode& m = fmodes_.back();
  int c = peek();
  if (parens_.size() == m.level) {
    if (c == '}') {
      ++i_;
      parens_.pop_back();
      fmodes_.pop_back();
      return false;
    }
    if (c == '!' && peek(1) != '=') {
      // A conversion must be exactly r, s or a, followed by optional blanks and then ':' or '}'.
      // That next character is left for the following step, e.g. "{x!r:>10}".
      ++i_;
      // conversion: a name, then ':' or '}'
      size_t st = i_;
      while (peek() >= 0 && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z'))) ++i_;
      if (i_ == st) fail(line_, "f-string: missing conversion character");
      std::string_view conv = s_.substr(st, i_ - st);
      if (conv != "r" && conv != "s" && conv != "a")
        fail(line_, "f-string: invalid conversion character " + std::string("'") + std::string(conv) + "': expected 's', 'r', or 'a'");
      while (peek() == ' ' || peek() == '\t') ++i_;
      if (peek() != ':' && peek() != '}') fail(line_, "f-string: expecting '}'");
      return false;
    }
    if (c == ':') {
      ++i_;
      // The spec mode records the current depth. The '}' that ends it is handled in
      // fstring_literal, which also closes the field.
      fmodes_.push_back(FMode{false, m.quote, m.triple, m.raw, true, parens_.size(), m.start_line});
      return false;
    }
  }
  return true;
}

// Consumes one blank, comment, line break, continuation or token per call. Each token first goes
// through token_seen so logical-line state stays current.
void Checker::code_step() {
  int c = peek();
  if (c == ' ' || c == '\t' || c == '\f') {
    ++i_;
    return;
  }
  if (c == '#') {
    while (peek() >= 0 && !at_newline()) ++i_;
    return;
  }
  if (c == '\n' || c == '\r') {
    eat_newline();
    // Inside a triple-quoted f-string field, a line break neither ends the logical line nor is
    // recorded. A break at the very end of the text is not recorded either.
    if (parens_.empty() && fmodes_.empty())
      logical_newline();
    else if (fmodes_.empty() && i_ < s_.size())
      bracket_lines_.push_back({static_cast<uint32_t>(i_), static_cast<uint32_t>(line_begin_)});
    return;
  }
  // A backslash must be followed directly by a line break. If input ends right after that break,
  // the error names the backslash's line, which is line_ - 1 after eat_newline.
  if (c == '\\') {
    ++i_;
    if (peek() < 0) fail(line_, "unexpected EOF while parsing");
    if (!at_newline()) fail(line_, "unexpected character after line continuation character");
    eat_newline();
    if (peek() < 0) fail(line_ - 1, "unexpected EOF while parsing");
    return;
  }
  int line = line_;
  // Only the first code point is checked against the start rule here; scan_name checks the rest of
  // a non-ASCII name.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80) {
    if (c >= 0x80) {
      size_t next;
      char32_t cp = cp_at(i_, next);
      if (!is_id_start_cp(cp)) {
        // CPython reads it as part of a name and then refuses the name.
        fail(line, bad_char_msg(cp));
      }
    }
    scan_name();
    return;
  }
  // Numbers use the marker '0', so a line ending in a number never looks like a header.
  if ((c >= '0' && c <= '9') || (c == '.' && peek(1) >= '0' && peek(1) <= '9')) {
    token_seen(line, "", '0');
    scan_number();
    return;
  }
  if (c == '\'' || c == '"') {
    token_seen(line, "", 's');
    scan_string(i_, false, false, false);
    return;
  }
  if (c == '(' || c == '[' || c == '{') {
    token_seen(line, "", static_cast<char>(c));
    open_paren(static_cast<char>(c));
    ++i_;
    return;
  }
  if (c == ')' || c == ']' || c == '}') {
    token_seen(line, "", static_cast<char>(c));
    close_paren(static_cast<char>(c));
    ++i_;
    return;
  }
  // These characters are recorded only as a block error. Scanning goes on, so a later tokenizer
  // error is still reported.
  if (c == '$' || c == '?' || c == '`') {
    token_seen(line, "", static_cast<char>(c));
    block_error(line, "invalid syntax");
    ++i_;
    return;
  }
  // Control characters not handled above stop the scan. Any other ASCII punctuation is accepted as
  // a single operator character, and operator combinations are not checked.
  if (c < 0x20 || c == 0x7F) fail(line, bad_char_msg(static_cast<char32_t>(c)));
  token_seen(line, "", static_cast<char>(c));
  ++i_;
}

// last_line_ counts '\n' characters plus one, minus one if the text ends in a line break. Example:
// "a\nb\n" gives 3, then 2.
TokenReport Checker::run() {
  TokenReport rep;
  for (char ch : s_)
    if (ch == '\n') ++last_line_;
  if (!s_.empty() && (s_.back() == '\n' || s_.back() == '\r')) --last_line_;
  if (last_line_ < 1) last_line_ = 1;
  try {
    while (i_ < s_.size()) {
      // Order matters: f-string literal text first, then indentation at the start of a logical
      // line, then field syntax, then ordinary code.
      if (!fmodes_.empty() && !fmodes_.back().field) {
        fstring_literal();
        continue;
      }
      if (atbol_ && parens_.empty() && fmodes_.empty()) {
        begin_line();
        // Text that ends in blank lines or leading blanks leaves begin_line at the end, so the
        // loop stops here.
        if (i_ >= s_.size()) break;
      }
      if (!fmodes_.empty() && !field_code_step()) continue;
      code_step();
    }
    if (!fmodes_.empty()) {
      // The reported f-string is the outermost open one, using its start line.
      const FMode& m = fmodes_.front();
      fail(m.start_line, std::string("unterminated ") + (m.triple ? "triple-quoted " : "") +
                             "f-string literal (detected at line " + std::to_string(last_line_) + ")");
    }
    // Names the innermost bracket still open.
    if (!parens_.empty()) fail(parens_.back().line, std::string("'") + parens_.back().c + "' was never closed");
    // A last line without a trailing break still closes, so a final header still arms
    // expect_block_.
    if (line_started_) logical_newline();
    if (expect_block_) {
      block_error(last_line_,
                  header_.empty() ? "expected an indented block" : "expected an indented block after " + header_,
                  header_line_);
    }
  } catch (const Stop& s) {
    // A tokenizer error and a block error recorded before it can both appear in the report.
    rep.tokenizer = s.err;
  }
  rep.block = block_err_;
  rep.block_anchor = block_anchor_;
  rep.bracket_lines = std::move(bracket_lines_);
  return rep;
}

}  // namespace

// A fresh Checker per call, so no state carries over between sources.
TokenReport token_check(std::string_view source) { return Checker(source).run(); }

}  // namespace tv::loopsniff::pyast
