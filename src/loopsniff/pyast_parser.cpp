// Recursive-descent parser for Python 3.12, following the rules of CPython's
// grammar (binary operators by precedence climbing). It builds the syntax
// tree directly into the file's arena.
//
// Errors follow CPython: a first pass parses; when it fails, a second pass
// with the extra checks of CPython's "invalid_" rules looks for a specific
// message, and otherwise the error is "invalid syntax" at the furthest token
// the first pass looked at. Tokenizer errors win when the parser reaches
// them, and a later one replaces a parser error (tokenize-to-the-end rule).
//
// Recursion is bounded: brackets nest at most 200 deep (tokenizer), blocks at
// most 100 (indentation), chains that need no brackets (unary operators,
// `**`, `not`, conditional expressions, lambdas) are built with loops, and
// the second pass's nested reads of names in a row stop where CPython's
// parser stack does.
#include "loopsniff/pyast_parser.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "loopsniff/pyast_internal.hpp"
#include "loopsniff/pyast_lexer.hpp"

namespace tv::loopsniff::pyast {

namespace {

// Turns the lexer's token vector into Python syntax-tree nodes allocated in the tree's arena, and
// turns a failed parse into a single SyntaxError. Parser methods mirror grammar rules: each reads
// from the current position p_ and returns a node, or throws Fail so a caller can back up and try
// another form, or Raise to stop with a message. Lists of children are pushed on the shared
// scratch stack stk_ and moved into arena arrays by set_list, and callers that back up restore p_
// and the stack height together. The second pass switches on checks(), the memo tables and the
// target and argument failure marks, and parse_into runs the passes and decides which error wins.
struct Fail {};  // no alternative matched at this point
// Carries the error out of any depth of recursion. tokenizer marks an error taken from the lexer
// at an ERRORTOKEN; parse_into returns that one as it is, while a parser error may still give way
// to a later tokenizer error.
struct Raise {   // a syntax error with its message
  SyntaxError err;
  bool tokenizer = false;
};

// Field indexes (order of the abstract grammar, as in pyast.hpp).
namespace F {
// The Module's statement list; the other field numbers are written as plain indexes at each call
// of set, set_list and set_ident.
constexpr size_t body = 0;
}

// Slot count per node kind, built once from fields_of and indexed by the Kind's integer value; raw
// uses it to size each node's slot array.
const std::array<uint8_t, kKindCount>& field_counts() {
  static const auto t = [] {
    std::array<uint8_t, kKindCount> a{};
    for (size_t i = 0; i < kKindCount; ++i) a[i] = static_cast<uint8_t>(fields_of(static_cast<Kind>(i)).size());
    return a;
  }();
  return t;
}

// Whether a kind carries a source position, cached the same way; mk consults it so kinds without
// one keep zero positions.
const std::array<bool, kKindCount>& pos_kinds() {
  static const auto t = [] {
    std::array<bool, kKindCount> a{};
    for (size_t i = 0; i < kKindCount; ++i) a[i] = has_position(static_cast<Kind>(i));
    return a;
  }();
  return t;
}

// The two names for which the legacy check produces "Missing parentheses in call to ...", and
// which the forgot-a-comma check leaves alone.
bool is_legacy(std::string_view name) { return name == "print" || name == "exec"; }

// CPython's SOFT_KEYWORD token check compares only the name's length of
// each soft keyword, so every prefix of one counts too ("c", "ma", "t").
bool soft_keyword_prefix(std::string_view name) {
  // For example "ma" and "typ" count, while "matches" is longer than every keyword and does not;
  // the empty name never counts.
  for (std::string_view kw : {"_", "case", "match", "type"})
    if (!name.empty() && name.size() <= kw.size() && kw.compare(0, name.size(), name) == 0) return true;
  return false;
}

// The word for an expression's kind as used in messages such as "cannot assign to ..."; kinds
// without a case of their own fall back to "expression".
const char* expr_name(const Node* e) {
  switch (e->kind) {
    case Kind::Attribute: return "attribute";
    case Kind::Subscript: return "subscript";
    case Kind::Starred: return "starred";
    case Kind::Name: return "name";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Lambda: return "lambda";
    case Kind::Call: return "function call";
    case Kind::BoolOp:
    case Kind::BinOp:
    case Kind::UnaryOp: return "expression";
    case Kind::GeneratorExp: return "generator expression";
    case Kind::Yield:
    case Kind::YieldFrom: return "yield expression";
    case Kind::Await: return "await expression";
    case Kind::ListComp: return "list comprehension";
    case Kind::SetComp: return "set comprehension";
    case Kind::DictComp: return "dict comprehension";
    case Kind::Dict: return "dict literal";
    case Kind::Set: return "set display";
    case Kind::JoinedStr:
    case Kind::FormattedValue: return "f-string expression";
    // Constants are told apart by value: None, True, False and the ellipsis get their own words,
    // while numbers, strings and bytes are all "literal".
    case Kind::Constant: {
      const Const& c = e->constant(0);
      if (c.type == Const::Type::None) return "None";
      if (c.type == Const::Type::Bool) return c.boolean ? "True" : "False";
      if (c.type == Const::Type::Ellipsis) return "ellipsis";
      return "literal";
    }
    case Kind::Compare: return "comparison";
    case Kind::IfExp: return "conditional expression";
    case Kind::NamedExpr: return "named expression";
    default: return "expression";
  }
}

// Which target rule an expression is judged against: Star for assignments and with-items, Del for
// del, For for loop and comprehension targets. Only Del rejects starred items, and only For looks
// through a leading `in` comparison.
enum class Targets { Star, Del, For };

// Memo of the second pass: a rule's result at a token position.
struct MemoEntry {
  // node is the rule's result and end the position just after it; both mean something only when
  // state is 1.
  const Node* node = nullptr;
  uint32_t end = 0;
  uint8_t state = 0;  // 0 unknown, 1 parsed, 2 failed
};

// One instance per parse_into call. run is called once per pass and resets position and per-pass
// tables, while fill_ carries over, so the furthest token fetched only ever grows.
class Parser {
 public:
  Parser(std::string_view src, const std::vector<Token>& toks, const LexError& lex, Tree::Arena& arena,
         std::vector<const Node*>& stk)
      : src_(src), toks_(toks), lex_(lex), A_(arena), stk_(stk) {}

  // Every pass starts from token 0 with an empty scratch stack and cleared failure marks; the memo
  // tables exist only when the checks are on.
  const Node* run(bool invalid_rules) {
    inv_ = invalid_rules;
    p_ = 0;
    legacy_depth_ = 0;
    stk_.clear();
    // Sized one past the last token so that any position p_ can hold is a valid index.
    target_failed_.assign(toks_.size() + 1, 0);
    if (inv_) {
      // Two entries per position: index 2p holds results read with the checks on (or from shared
      // tables), 2p+1 those read inside an expression_without_invalid, as memo computes them.
      for (auto* m : {&memo_expr_, &memo_disj_, &memo_bor_, &memo_atom_}) m->assign(2 * toks_.size() + 2, MemoEntry{});
      args_failed_.assign(toks_.size() + 1, 0);
    }
    return file();
  }

  // One past the furthest token index fetched through at; parse_into reads fill()-1 as the token
  // an "invalid syntax" error is placed on.
  size_t fill() const { return fill_; }
  const Token& token(size_t i) const { return toks_[i]; }
  SyntaxError lex_error();

 private:
  std::string_view src_;
  // at clamps reads past the end of this vector to its last token.
  const std::vector<Token>& toks_;
  // The lexer's error state; lex_error turns it into the message reported when the parser reaches
  // an ERRORTOKEN.
  const LexError& lex_;
  Tree::Arena& A_;
  // Scratch stack shared with parse_into: rules push children here and set_list moves the run
  // above a base into an arena array, popping it.
  std::vector<const Node*>& stk_;
  // Index of the current token.
  size_t p_ = 0;
  size_t fill_ = 0;
  bool inv_ = false;       // second pass: the invalid_ checks are on
  // A counter, not a flag, so nested reads with the checks off unwind correctly; while it is above
  // zero checks() is false and memo uses the odd entries.
  int no_invalid_ = 0;     // inside an expression_without_invalid
  int legacy_depth_ = 0;   // nested invalid_legacy_expression reads
  // Per-position results of expression, disjunction, bitwise_or and atom, used only in the second
  // pass.
  std::vector<MemoEntry> memo_expr_, memo_disj_, memo_bor_, memo_atom_;
  // Second pass only: 1 at the position of a '(' whose call arguments failed to parse.
  std::vector<uint8_t> args_failed_;
  std::vector<uint8_t> target_failed_;  // bracketed target lists that did not parse, by position

  // The second-pass checks run only in that pass and only where no enclosing read has turned them
  // off.
  bool checks() const { return inv_ && no_invalid_ == 0; }

  // A repetition's next item, PEG style in the second pass: when it fails,
  // the loop ends before its operator (at `op_at`), as in CPython's parser.
  // The first pass only needs to know that the file fails.
  template <class Fn>
  Node* item_or_stop(size_t op_at, Fn&& fn) {
    if (!inv_) return fn();
    const size_t sbase = stk_.size();
    try {
      return fn();
    } catch (const Fail&) {
      // Back to the operator, so the caller sees the repetition end there and leaves the operator
      // for what follows; items pushed by the failed try are dropped.
      p_ = op_at;
      stk_.resize(sbase);
      return nullptr;
    }
  }
  // Cleared by assignment_or_expr while it tries the valid forms, so invalid_assignment's messages
  // are raised only on the reread that follows.
  bool assign_checks_ = true;  // invalid_assignment's own checks
  bool assign_checks() const { return checks() && assign_checks_; }

  // A rule's result at each token position, kept in the second pass, whose
  // checks parse the same text again and again.
  // Results found with the checks off are kept apart: a later parse with
  // the checks on must still run them (as CPython's second pass does).
  Node* memo(std::vector<MemoEntry>& table, Node* (Parser::*body)(), bool shared = false) {
    // Example: with shared off, a read at token 7 inside expression_without_invalid uses entry 15
    // and a checked read entry 14; shared tables always use entry 14.
    const size_t start = p_ * 2 + (!shared && no_invalid_ > 0);
    MemoEntry m = table[start];
    // A replay jumps to the stored end and returns the same node object, so one subtree may hang
    // under several parents; the second pass's tree is never kept.
    if (m.state == 1) {
      p_ = m.end;
      return const_cast<Node*>(m.node);
    }
    // A failure is remembered too: the rule fails again at once without reading.
    if (m.state == 2) throw Fail{};
    try {
      Node* e = (this->*body)();
      table[start] = MemoEntry{e, static_cast<uint32_t>(p_), 1};
      return e;
    } catch (const Fail&) {
      // Only Fail is caught, so an entry whose body raised a syntax error stays unknown; that
      // error ends the pass anyway.
      table[start].state = 2;
      throw;
    }
  }

  // ---- tokens
  const Token& at(size_t i) {
    // Tokens below fill_ were already checked for ERRORTOKEN when first fetched.
    if (i < fill_) return toks_[i];
    // Reads past the end land on the last token, so lookahead near the end needs no bounds checks.
    if (i >= toks_.size()) i = toks_.size() - 1;
    if (i >= fill_) {
      fill_ = i + 1;
      // Reaching an error token for the first time ends the parse with the lexer's error;
      // tokenizer is set so parse_into reports it unchanged.
      if (toks_[i].type == T::ERRORTOKEN) throw Raise{lex_error(), true};
    }
    return toks_[i];
  }
  T cur() { return at(p_).type; }
  T ahead(size_t k) { return at(p_ + k).type; }
  bool accept(T t) {
    if (cur() != t) return false;
    ++p_;
    return true;
  }
  void expect(T t) {
    // Fail, not an error: a caller may back up and try another form.
    if (cur() != t) throw Fail{};
    ++p_;
  }
  // A forced token (`&&'x'` in CPython's grammar): "expected 'x'" at once.
  void expect_forced(T t, const char* what) {
    // Raised in both passes, on the line of the token found instead.
    if (cur() == t) {
      ++p_;
      return;
    }
    raise_next(std::string("expected '") + what + "'");
  }
  // Raw source text of a token, a view into src_ with no copy.
  std::string_view text(const Token& t) const { return src_.substr(t.start, t.end - t.start); }
  // Soft keywords are NAME tokens matched by their text, since the lexer does not reserve them.
  bool soft(std::string_view kw) {
    const Token& t = at(p_);
    return t.type == T::NAME && text(t) == kw;
  }
  bool soft_at(size_t i, std::string_view kw) {
    const Token& t = at(i);
    return t.type == T::NAME && text(t) == kw;
  }

  // ---- errors
  [[noreturn]] void raise_line(int line, std::string msg) { throw Raise{SyntaxError{line, std::move(msg)}}; }
  // RAISE_SYNTAX_ERROR: at the last token fetched.
  [[noreturn]] void raise_last(std::string msg) { raise_line(toks_[fill_ - 1].lineno, std::move(msg)); }
  // RAISE_SYNTAX_ERROR_ON_NEXT_TOKEN: at the token at the current position.
  [[noreturn]] void raise_next(std::string msg) { raise_line(at(p_).lineno, std::move(msg)); }
  // Only the node's start line is reported; a SyntaxError here carries a line and a message.
  [[noreturn]] void raise_at(const Node* n, std::string msg) { raise_line(n->lineno, std::move(msg)); }
  [[noreturn]] void raise_tok(size_t i, std::string msg) { raise_line(toks_[i].lineno, std::move(msg)); }

  // ---- nodes
  Node* raw(Kind k) {
    // Node and slot array come from the arena. The parser never frees a node: one built by an
    // alternative that later fails stays in the arena unused.
    Node* n = static_cast<Node*>(A_.alloc(sizeof(Node), alignof(Node)));
    n->kind = k;
    // Positions start at zero; mk, span or the caller fills them in.
    n->lineno = n->col_offset = n->end_lineno = n->end_col_offset = 0;
    size_t nf = field_counts()[static_cast<size_t>(k)];
    Slot* s = nf ? static_cast<Slot*>(A_.alloc(sizeof(Slot) * nf, alignof(Slot))) : nullptr;
    if (nf) std::memset(static_cast<void*>(s), 0, sizeof(Slot) * nf);  // Slot's defaults are all zero
    n->slots = s;
    return n;
  }
  // A node spanning the tokens from `start` to the last one consumed.
  Node* mk(Kind k, size_t start) {
    Node* n = raw(k);
    // Kinds without a position keep the zeros raw wrote.
    if (pos_kinds()[static_cast<size_t>(k)]) span(n, start);
    return n;
  }
  void span(Node* n, size_t start) {
    const Token& a = toks_[start];
    // Starts from the last consumed token and skips layout tokens, so a compound statement ends at
    // the last token of its last statement. Example: for `if x:` NEWLINE INDENT `pass` NEWLINE
    // DEDENT, the If ends at the end of `pass`.
    size_t e = p_ - 1;
    while (e > 0 && (toks_[e].type == T::NEWLINE || toks_[e].type == T::INDENT || toks_[e].type == T::DEDENT ||
                     toks_[e].type == T::ENDMARKER))
      --e;
    const Token& b = toks_[e];
    n->lineno = a.lineno;
    n->col_offset = a.col;
    n->end_lineno = b.end_lineno;
    n->end_col_offset = b.end_col;
  }
  // Nodes are const elsewhere; the parser only writes slots of nodes it allocated itself.
  static Slot& sl(Node* n, size_t f) { return const_cast<Slot&>(n->slots[f]); }
  static void set(Node* n, size_t f, const Node* c) { sl(n, f).ptr = c; }
  // Takes everything pushed since base, in push order, and pops it; an empty run leaves the
  // pointer null with a count of 0.
  void set_list(Node* n, size_t f, size_t base) {
    size_t count = stk_.size() - base;
    Slot& s = sl(n, f);
    if (count) {
      const Node** arr = static_cast<const Node**>(A_.alloc(sizeof(Node*) * count, alignof(Node*)));
      for (size_t i = 0; i < count; ++i) arr[i] = stk_[base + i];
      s.ptr = arr;
    }
    s.count = static_cast<uint32_t>(count);
    stk_.resize(base);
  }
  // A one-item list, used to hang an elif's If in the orelse of the link before it.
  void set_list1(Node* n, size_t f, const Node* item) {
    size_t base = stk_.size();
    stk_.push_back(item);
    set_list(n, f, base);
  }
  // Stores the view's pointer and length, so the text must outlive the tree; callers pass views
  // into the source or copies in the arena.
  void set_ident(Node* n, size_t f, std::string_view s) {
    Slot& x = sl(n, f);
    x.ptr = s.data();
    x.count = static_cast<uint32_t>(s.size());
  }
  // Used for integer fields such as AnnAssign's simple flag, ImportFrom's level, a comprehension's
  // async flag and FormattedValue's conversion.
  static void set_int(Node* n, size_t f, int v) {
    sl(n, f).value = v;
    sl(n, f).count = 1;
  }
  // The operator is stored as its integer value.
  static void set_op(Node* n, size_t f, Op op) { sl(n, f).value = static_cast<int32_t>(op); }
  static void set_ctx_slot(Node* n, size_t f, Ctx c) { sl(n, f).value = static_cast<int32_t>(c); }
  // The Const is copied into the arena and hung on slot 0, where constant(0) reads it.
  void set_const(Node* n, Const c) {
    Const* p = static_cast<Const*>(A_.alloc(sizeof(Const), alignof(Const)));
    *p = c;
    sl(n, 0).ptr = p;
  }
  // Identifier of a NAME token, NFKC-normalised.
  std::string_view ident(const Token& t) {
    // Pure-ASCII names stay views into the source. Any byte at or above 0x80 sends the whole name
    // through NFKC and stores the result in the arena, so two spellings with the same normal form
    // give the same identifier.
    std::string_view w = text(t);
    for (unsigned char c : w)
      if (c >= 0x80) return A_.copy(nfkc(w));
    return w;
  }
  std::string_view copy(std::string_view s) { return A_.copy(s); }

  // A Name for token i, positioned on that one token; it does not move p_.
  Node* name_node(size_t i, Ctx ctx) {
    Node* n = raw(Kind::Name);
    const Token& t = toks_[i];
    n->lineno = t.lineno;
    n->col_offset = t.col;
    n->end_lineno = t.end_lineno;
    n->end_col_offset = t.end_col;
    set_ident(n, 0, ident(t));
    set_ctx_slot(n, 1, ctx);
    return n;
  }
  // Reads one NAME or fails.
  Node* name(Ctx ctx = Ctx::Load) {
    if (cur() != T::NAME) throw Fail{};
    return name_node(p_++, ctx);
  }

  // ---- statements
  const Node* file();
  void statements_until(T end, size_t base);
  void statement();
  void simple_stmts();
  Node* simple_stmt();
  Node* assignment_or_expr();
  Node* assignment_or_expr_body();
  Node* compound_stmt();
  void block(Node* n, size_t f, size_t header_tok, const char* what);
  bool block_follows_check(size_t header_tok, const char* what);
  Node* if_stmt(bool elif);
  void else_block(Node* n, size_t f);
  Node* while_stmt();
  Node* for_stmt();
  Node* with_stmt();
  Node* try_stmt();
  Node* except_block(bool& star, int want_star);
  Node* function_def(size_t deco_base, bool decorated);
  Node* class_def(size_t deco_base, bool decorated);
  Node* decorated();
  Node* return_stmt();
  Node* raise_stmt();
  Node* import_name();
  Node* import_from();
  Node* global_stmt(Kind k);
  Node* del_stmt();
  Node* assert_stmt();
  Node* type_alias();
  Node* match_stmt();
  void type_params(Node* n, size_t f);

  // ---- expressions
  Node* star_expressions();
  Node* star_expression();
  Node* starred(Node* (Parser::*operand)());
  Node* star_named_expression();
  Node* named_expression();
  Node* expression();
  Node* expression_body();
  Node* checked_expression();
  Node* disjunction();
  Node* disjunction_body();
  Node* conjunction();
  Node* bool_op(T keyword, Op op, Node* (Parser::*operand)());
  Node* inversion();
  Node* comparison();
  Node* binary(int min_prec);
  Node* bitwise_or();
  Node* bitwise_or_body();
  Node* factor();
  Node* await_primary();
  Node* primary();
  Node* atom();
  Node* atom_body();
  Node* paren_atom();
  Node* list_atom();
  Node* brace_atom();
  Node* display_rest(size_t start, Node* first, T close, Kind comp, Kind display);
  void invalid_comprehension(size_t open, const Node* first);
  T ahead_at(size_t i) { return at(i).type; }
  bool at_for() { return cur() == T::KW_for || (cur() == T::KW_async && ahead(1) == T::KW_for); }
  Node* slices();
  Node* slice();
  Node* lambdef_params(size_t start);
  Node* yield_expr();
  Node* strings();
  void call_args(Node* call, bool class_bases = false);
  void unpacking_assigned(size_t op, const char* msg);
  void skim_args();
  void comprehension_clauses(size_t base);
  Node* comprehension_clause();
  Node* expressions_list_tail(Node* first, size_t start, Kind kind, bool star);
  bool starts_expression(T t);
  Node* number(const Token& t);
  // An f-string being read: its prefix, and the first error met while
  // decoding the text of its `=` fields (raised at its end, as CPython does).
  struct FString {
    bool raw = false;
    std::string debug_err;
  };
  Node* fstring();
  Node* fstring_replacement_field(FString& fs, bool in_spec);
  Node* concatenate(size_t base, size_t start);
  const Node* join_constants(const std::vector<const Node*>& flat, size_t& i);

  // ---- targets
  Node* star_targets();
  Node* star_target();
  Node* target_with_star_atom();
  Node* del_target();
  Node* target_atom(Ctx ctx);
  bool is_target(const Node* e, Targets kind);
  void set_ctx(Node* e, Ctx ctx);
  [[noreturn]] void invalid_target(const Node* e, Targets kind);
  const Node* find_invalid_target(const Node* e, Targets kind);

  // ---- parameters
  Node* parameters(bool lambda, T close);
  Node* param(bool lambda, bool star_annotation);

  // ---- patterns
  Node* patterns();
  Node* pattern();
  Node* or_pattern();
  Node* closed_pattern();
  Node* maybe_star_pattern();
  Node* signed_number_pattern(size_t start, bool& ok);
  Node* name_or_attr();
  Node* pattern_capture_target_name();

  // ---- second-pass checks
  void check_invalid_expression(size_t start);
  void check_invalid_named(size_t start);
  void check_invalid_assignment_start(size_t start);
};

SyntaxError Parser::lex_error() {
  // Maps the lexer's error kind to CPython's message and line. At the end of input an unclosed
  // bracket is named on the line it opened, e.g. "'(' was never closed"; with none open the end
  // itself is unexpected.
  switch (lex_.kind) {
    case LexError::Raised: return SyntaxError{lex_.line, lex_.msg};
    case LexError::Dedent: return SyntaxError{lex_.line, "unindent does not match any outer indentation level"};
    case LexError::TabSpace: return SyntaxError{lex_.line, "inconsistent use of tabs and spaces in indentation"};
    case LexError::TooDeep: return SyntaxError{lex_.line, "too many levels of indentation"};
    case LexError::LineCont:
      return SyntaxError{lex_.line, "unexpected character after line continuation character"};
    case LexError::Eof:
    case LexError::None:
      if (lex_.open_char)
        return SyntaxError{lex_.open_line, std::string("'") + lex_.open_char + "' was never closed"};
      return SyntaxError{lex_.line, "unexpected EOF while parsing"};
  }
  // Reached only for a kind value outside the cases above.
  return SyntaxError{lex_.line, "invalid syntax"};
}

// ===========================================================================
// Statements

const Node* Parser::file() {
  // The Module holds statements up to ENDMARKER, which must then be the current token.
  Node* mod = raw(Kind::Module);
  size_t base = stk_.size();
  statements_until(T::ENDMARKER, base);
  expect(T::ENDMARKER);
  set_list(mod, F::body, base);
  // Field 1 gets an explicit count of zero, the empty list.
  sl(mod, 1).count = 0;
  return mod;
}

// Stops at end without consuming it; each statement's node stays on stk_ for the caller's
// set_list.
void Parser::statements_until(T end, size_t base) {
  (void)base;
  while (cur() != end) statement();
}

void Parser::statement() {
  // compound_stmt returns null when the token starts no compound statement, including a `match`
  // line that does not parse as one; the line is then read as simple statements.
  if (Node* c = compound_stmt()) {
    stk_.push_back(c);
    return;
  }
  simple_stmts();
}

// A ';' right before NEWLINE ends the list, so `a = 1;` is one statement; any other token after
// ';' starts the next statement.
void Parser::simple_stmts() {
  for (;;) {
    stk_.push_back(simple_stmt());
    if (accept(T::SEMI)) {
      if (cur() == T::NEWLINE) break;
      continue;
    }
    break;
  }
  expect(T::NEWLINE);
}

// Keyword-led statements dispatch on their first token; everything else, names included, is an
// assignment or an expression statement.
Node* Parser::simple_stmt() {
  size_t start = p_;
  switch (cur()) {
    case T::KW_return: return return_stmt();
    case T::KW_import: return import_name();
    case T::KW_from: return import_from();
    case T::KW_raise: return raise_stmt();
    case T::KW_pass: ++p_; return mk(Kind::Pass, start);
    case T::KW_break: ++p_; return mk(Kind::Break, start);
    case T::KW_continue: ++p_; return mk(Kind::Continue, start);
    case T::KW_del: return del_stmt();
    case T::KW_assert: return assert_stmt();
    case T::KW_global: return global_stmt(Kind::Global);
    case T::KW_nonlocal: return global_stmt(Kind::Nonlocal);
    case T::KW_yield: {
      // `yield x = 1` is an assignment to a yield: let the assignment path refuse it.
      Node* y = yield_expr();
      if (cur() == T::EQUAL) {
        if (checks()) raise_at(y, "assignment to yield expression not possible");
        throw Fail{};
      }
      // A bare yield statement is wrapped in Expr starting at the keyword.
      Node* e = mk(Kind::Expr, start);
      set(e, 0, y);
      return e;
    }
    case T::NAME:
      // Only `type X = ...` and `type X[...] ...` are tried as aliases; with any other token after
      // the name, `type` is an ordinary name.
      if (soft("type") && ahead(1) == T::NAME && (ahead(2) == T::EQUAL || ahead(2) == T::LSQB)) {
        size_t save = p_;
        size_t base = stk_.size();
        try {
          // A failed alias rewinds and is read as an assignment or expression, whose second-pass
          // checks then name the error.
          return type_alias();
        } catch (const Fail&) {
          p_ = save;
          stk_.resize(base);
        }
      }
      break;
    default:
      break;
  }
  return assignment_or_expr();
}

// assignment | star_expressions, decided by what follows the first
// expression: '=', ':', an augmented operator, or the end of the statement.
Node* Parser::assignment_or_expr() {
  // First pass: a single read decides.
  if (!checks()) return assignment_or_expr_body();
  // Second pass: CPython tries the valid forms first; only when they fail
  // do its invalid_assignment checks run, in their order.
  const size_t save = p_, sbase = stk_.size();
  const bool was = assign_checks_;
  assign_checks_ = false;
  try {
    Node* n = assignment_or_expr_body();
    assign_checks_ = was;
    // Only an assignment keeps the unchecked read; an expression statement is read again below so
    // its checks run.
    if (n->kind == Kind::Assign || n->kind == Kind::AugAssign || n->kind == Kind::AnnAssign) return n;
    p_ = save;
    stk_.resize(sbase);
  } catch (const Fail&) {
    assign_checks_ = was;
    p_ = save;
    stk_.resize(sbase);
  } catch (...) {
    assign_checks_ = was;
    throw;
  }
  // Runs the start-of-statement checks, then reads once more with all checks on: an expression
  // statement reads through and is the result, anything else raises a message or fails.
  check_invalid_assignment_start(save);
  return assignment_or_expr_body();
}

Node* Parser::assignment_or_expr_body() {
  // Reads the first expression; the token after it picks the form: ':' an annotated assignment,
  // '=' a chain of assignments, an augmented operator, or anything else an expression statement.
  size_t start = p_;
  T first = cur();
  Node* e = star_expressions();
  T t = cur();
  if (t == T::COLON) {
    // Annotated assignment: a single target.
    bool simple = first == T::NAME && e->kind == Kind::Name && p_ == start + 1;
    // Only a name, attribute or subscript may be annotated.
    bool ok = e->kind == Kind::Name || e->kind == Kind::Attribute || e->kind == Kind::Subscript;
    if (!ok) {
      if (assign_checks()) {
        // Only when an annotation follows (invalid_assignment's ':' expression).
        const size_t save = p_, sbase = stk_.size();
        // The annotation is parsed only to learn whether one follows; position and stack are put
        // back either way.
        bool annotated = false;
        try {
          ++p_;
          expression();
          annotated = true;
        } catch (const Fail&) {
        }
        p_ = save;
        stk_.resize(sbase);
        if (annotated) {
          // Both `a, b: int` and `(a, b): int` report the tuple, and `[a]: int` reports "list";
          // any other expression is an illegal target.
          if (e->kind == Kind::Tuple && first != T::LPAR)
            raise_at(e, "only single target (not tuple) can be annotated");
          if (e->kind == Kind::List || e->kind == Kind::Tuple)
            raise_at(e, std::string("only single target (not ") + expr_name(e) + ") can be annotated");
          raise_at(e, "illegal target for annotation");
        }
      }
      throw Fail{};
    }
    // Past ':'. The annotation is any expression; the value, if given, may be a yield.
    ++p_;
    Node* ann = expression();
    Node* value = nullptr;
    if (accept(T::EQUAL)) value = cur() == T::KW_yield ? yield_expr() : star_expressions();
    // Targets were read in Load context by star_expressions, so their context is changed in place
    // once they are known to be targets.
    set_ctx(e, Ctx::Store);
    Node* n = mk(Kind::AnnAssign, start);
    set(n, 0, e);
    set(n, 1, ann);
    set(n, 2, value);
    set_int(n, 3, simple ? 1 : 0);
    return n;
  }
  if (t == T::EQUAL) {
    // Each expression before an '=' is pushed as a target and the last one read is the value.
    // Example: `a = b = 1` gives targets [a, b] and value 1.
    size_t base = stk_.size();
    for (;;) {
      // Every expression before an '=' must be a target; in the second pass invalid_target names
      // the first part that is not.
      if (!is_target(e, Targets::Star)) {
        if (assign_checks()) invalid_target(e, Targets::Star);
        throw Fail{};
      }
      set_ctx(e, Ctx::Store);
      stk_.push_back(e);
      ++p_;  // '='
      if (cur() == T::KW_yield) {
        e = yield_expr();
        // A yield can only be the final value: `x = yield = y` fails here.
        if (cur() == T::EQUAL) {
          if (assign_checks()) raise_at(e, "assignment to yield expression not possible");
          throw Fail{};
        }
      } else {
        e = star_expressions();
      }
      if (cur() != T::EQUAL) break;
    }
    Node* n = mk(Kind::Assign, start);
    set_list(n, 0, base);
    set(n, 1, e);
    return n;
  }
  // Each augmented operator maps onto one binary operator; any other token ends an expression
  // statement.
  Op op;
  switch (t) {
    case T::PLUSEQUAL: op = Op::Add; break;
    case T::MINEQUAL: op = Op::Sub; break;
    case T::STAREQUAL: op = Op::Mult; break;
    case T::ATEQUAL: op = Op::MatMult; break;
    case T::SLASHEQUAL: op = Op::Div; break;
    case T::PERCENTEQUAL: op = Op::Mod; break;
    case T::AMPEREQUAL: op = Op::BitAnd; break;
    case T::VBAREQUAL: op = Op::BitOr; break;
    case T::CIRCUMFLEXEQUAL: op = Op::BitXor; break;
    case T::LEFTSHIFTEQUAL: op = Op::LShift; break;
    case T::RIGHTSHIFTEQUAL: op = Op::RShift; break;
    case T::DOUBLESTAREQUAL: op = Op::Pow; break;
    case T::DOUBLESLASHEQUAL: op = Op::FloorDiv; break;
    default: {
      Node* n = mk(Kind::Expr, start);
      set(n, 0, e);
      return n;
    }
  }
  // Augmented targets are single: `a, b += 1` is refused with "'tuple' is an illegal expression
  // for augmented assignment".
  if (!(e->kind == Kind::Name || e->kind == Kind::Attribute || e->kind == Kind::Subscript)) {
    if (assign_checks())
      raise_at(e, std::string("'") + expr_name(e) + "' is an illegal expression for augmented assignment");
    throw Fail{};
  }
  ++p_;
  set_ctx(e, Ctx::Store);
  Node* value = cur() == T::KW_yield ? yield_expr() : star_expressions();
  Node* n = mk(Kind::AugAssign, start);
  set(n, 0, e);
  set_op(n, 1, op);
  set(n, 2, value);
  return n;
}

Node* Parser::return_stmt() {
  // A value is read only when the next token can start one, so `return` before NEWLINE or ';' has
  // none, and `return *a, b` is let in by the STAR test.
  size_t start = p_++;
  Node* v = nullptr;
  if (starts_expression(cur()) || cur() == T::STAR) v = star_expressions();
  Node* n = mk(Kind::Return, start);
  set(n, 0, v);
  return n;
}

Node* Parser::raise_stmt() {
  size_t start = p_++;
  Node* exc = nullptr;
  Node* cause = nullptr;
  // `from` is read only after an exception; with none, `raise from x` leaves `from` to the caller,
  // where the statement fails.
  if (starts_expression(cur())) {
    exc = expression();
    if (accept(T::KW_from)) cause = expression();
  }
  Node* n = mk(Kind::Raise, start);
  set(n, 0, exc);
  set(n, 1, cause);
  return n;
}

Node* Parser::global_stmt(Kind k) {
  // One or more names separated by commas; a trailing comma makes the next read fail.
  size_t start = p_++;
  std::vector<std::string_view> names;
  for (;;) {
    if (cur() != T::NAME) throw Fail{};
    names.push_back(ident(at(p_)));
    ++p_;
    if (!accept(T::COMMA)) break;
  }
  Node* n = mk(k, start);
  // The names are kept as string_view values in an arena array, built with placement new because
  // the arena hands out raw memory.
  auto* arr = static_cast<std::string_view*>(A_.alloc(sizeof(std::string_view) * names.size(), alignof(std::string_view)));
  for (size_t i = 0; i < names.size(); ++i) new (arr + i) std::string_view(names[i]);
  sl(n, 0).ptr = arr;
  sl(n, 0).count = static_cast<uint32_t>(names.size());
  return n;
}

Node* Parser::assert_stmt() {
  size_t start = p_++;
  Node* test = expression();
  Node* msg = nullptr;
  if (accept(T::COMMA)) msg = expression();
  Node* n = mk(Kind::Assert, start);
  set(n, 0, test);
  set(n, 1, msg);
  return n;
}

Node* Parser::del_stmt() {
  // Targets separated by commas, with one trailing comma allowed before ';' or NEWLINE; any other
  // token after them fails.
  size_t start = p_++;
  size_t save = p_;
  try {
    size_t base = stk_.size();
    for (;;) {
      stk_.push_back(del_target());
      if (!accept(T::COMMA)) break;
      if (cur() == T::SEMI || cur() == T::NEWLINE) break;
    }
    if (cur() != T::SEMI && cur() != T::NEWLINE) throw Fail{};
    Node* n = mk(Kind::Delete, start);
    set_list(n, 0, base);
    return n;
  } catch (const Fail&) {
    // Second pass: the same text is read as an expression so the first part that cannot be
    // deleted, such as a call or a starred item, is named.
    if (!checks()) throw;
    p_ = save;
    Node* e = star_expressions();
    if (const Node* bad = find_invalid_target(e, Targets::Del))
      raise_at(bad, std::string("cannot delete ") + expr_name(bad));
    // No invalid part found: the original failure stands.
    throw;
  }
}

Node* Parser::import_name() {
  // Each dotted name is rebuilt from its parts with single dots and copied into the arena, so
  // whitespace around the dots never reaches the alias.
  size_t start = p_++;
  size_t base = stk_.size();
  for (;;) {
    size_t a = p_;
    if (cur() != T::NAME) throw Fail{};
    std::string name(ident(at(p_)));
    ++p_;
    while (cur() == T::DOT) {
      ++p_;
      if (cur() != T::NAME) throw Fail{};
      name += '.';
      name += ident(at(p_));
      ++p_;
    }
    std::string_view asname;
    bool has_as = false;
    if (accept(T::KW_as)) {
      if (cur() != T::NAME) throw Fail{};
      asname = ident(at(p_++));
      has_as = true;
    }
    Node* al = mk(Kind::alias, a);
    set_ident(al, 0, copy(name));
    if (has_as) set_ident(al, 1, asname);
    stk_.push_back(al);
    if (!accept(T::COMMA)) break;
  }
  // `import x from y` gets a hint placed at `from`.
  if (checks() && cur() == T::KW_from) raise_next("Did you mean to use 'from ... import ...' instead?");
  Node* n = mk(Kind::Import, start);
  set_list(n, 0, base);
  return n;
}

Node* Parser::import_from() {
  // Leading dots set the level: each '.' adds 1 and each '...' token adds 3, so `from ...m import
  // x` has level 3.
  size_t start = p_++;
  int level = 0;
  for (;;) {
    if (cur() == T::DOT) level += 1;
    else if (cur() == T::ELLIPSIS) level += 3;
    else break;
    ++p_;
  }
  std::string module;
  bool has_module = false;
  if (cur() == T::NAME) {
    has_module = true;
    module = ident(at(p_));
    ++p_;
    while (cur() == T::DOT) {
      ++p_;
      if (cur() != T::NAME) throw Fail{};
      module += '.';
      module += ident(at(p_));
      ++p_;
    }
  } else if (level == 0) {
    throw Fail{};
  }
  expect(T::KW_import);
  size_t base = stk_.size();
  // `import *` becomes a single alias named "*".
  if (cur() == T::STAR) {
    size_t a = p_++;
    Node* al = mk(Kind::alias, a);
    set_ident(al, 0, "*");
    stk_.push_back(al);
  } else {
    bool paren = accept(T::LPAR);
    for (;;) {
      size_t a = p_;
      if (cur() != T::NAME) throw Fail{};
      std::string_view nm = ident(at(p_++));
      Node* al;
      if (accept(T::KW_as)) {
        if (cur() != T::NAME) throw Fail{};
        std::string_view as = ident(at(p_++));
        al = mk(Kind::alias, a);
        set_ident(al, 1, as);
      } else {
        al = mk(Kind::alias, a);
      }
      set_ident(al, 0, nm);
      stk_.push_back(al);
      // Inside parentheses a comma may end the list; without them a trailing comma before NEWLINE
      // is an error.
      if (!accept(T::COMMA)) break;
      if (paren && cur() == T::RPAR) break;
      if (!paren && cur() == T::NEWLINE) {
        if (checks()) raise_last("trailing comma not allowed without surrounding parentheses");
        throw Fail{};
      }
    }
    if (paren) expect(T::RPAR);
    else if (cur() == T::COMMA) throw Fail{};
  }
  Node* n = mk(Kind::ImportFrom, start);
  if (has_module) set_ident(n, 0, copy(module));
  set_list(n, 1, base);
  // Level 0 means an absolute import.
  set_int(n, 2, level);
  return n;
}

Node* Parser::type_alias() {
  // Slots: name 0, type parameters 1, value 2. The node is allocated before the parameters so
  // type_params can fill its list, and positioned once the value is read.
  size_t start = p_++;  // "type"
  size_t nt = p_;
  Node* nm = name(Ctx::Store);
  (void)nt;
  Node* n = raw(Kind::TypeAlias);
  if (cur() == T::LSQB) type_params(n, 1);
  expect(T::EQUAL);
  Node* v = expression();
  span(n, start);
  set(n, 0, nm);
  set(n, 2, v);
  return n;
}

void Parser::type_params(Node* n, size_t f) {
  // `*Ts` gives a TypeVarTuple, `**P` a ParamSpec, `T` or `T: bound` a TypeVar; a trailing comma
  // is allowed before ']'.
  expect(T::LSQB);
  size_t base = stk_.size();
  for (;;) {
    size_t a = p_;
    if (cur() == T::STAR) {
      ++p_;
      if (cur() != T::NAME) throw Fail{};
      std::string_view nm = ident(at(p_++));
      // A bound is allowed only on a plain TypeVar.
      if (cur() == T::COLON) {
        if (checks()) raise_next("cannot use bound with TypeVarTuple");
        throw Fail{};
      }
      Node* tp = mk(Kind::TypeVarTuple, a);
      set_ident(tp, 0, nm);
      stk_.push_back(tp);
    } else if (cur() == T::DOUBLESTAR) {
      ++p_;
      if (cur() != T::NAME) throw Fail{};
      std::string_view nm = ident(at(p_++));
      if (cur() == T::COLON) {
        if (checks()) raise_next("cannot use bound with ParamSpec");
        throw Fail{};
      }
      Node* tp = mk(Kind::ParamSpec, a);
      set_ident(tp, 0, nm);
      stk_.push_back(tp);
    } else {
      if (cur() != T::NAME) throw Fail{};
      std::string_view nm = ident(at(p_++));
      Node* bound = nullptr;
      if (accept(T::COLON)) bound = expression();
      Node* tp = mk(Kind::TypeVar, a);
      set_ident(tp, 0, nm);
      set(tp, 1, bound);
      stk_.push_back(tp);
    }
    if (!accept(T::COMMA)) break;
    if (cur() == T::RSQB) break;
  }
  expect(T::RSQB);
  set_list(n, f, base);
}

// ---- compound statements

Node* Parser::compound_stmt() {
  switch (cur()) {
    case T::KW_def: return function_def(stk_.size(), false);
    case T::AT: return decorated();
    case T::KW_class: return class_def(stk_.size(), false);
    case T::KW_if: return if_stmt(false);
    case T::KW_while: return while_stmt();
    case T::KW_for: return for_stmt();
    case T::KW_with: return with_stmt();
    case T::KW_try: return try_stmt();
    // `async` must be followed by def, for or with.
    case T::KW_async: {
      T n = ahead(1);
      if (n == T::KW_def) return function_def(stk_.size(), false);
      if (n == T::KW_for) return for_stmt();
      if (n == T::KW_with) return with_stmt();
      throw Fail{};
    }
    case T::NAME:
      // When the match statement does not parse, everything is rewound and null tells statement to
      // read the line as simple statements, so `match = 1` still works.
      if (soft("match")) {
        size_t save = p_;
        size_t base = stk_.size();
        try {
          return match_stmt();
        } catch (const Fail&) {
          p_ = save;
          stk_.resize(base);
        }
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// block: NEWLINE INDENT statements DEDENT | simple_stmts
void Parser::block(Node* n, size_t f, size_t header_tok, const char* what) {
  // The children go on stk_ above base and become field f.
  size_t base = stk_.size();
  if (cur() == T::NEWLINE) {
    if (ahead(1) != T::INDENT) {
      if (checks()) {
        ++p_;
        at(p_);  // the lookahead for INDENT
        if (what)
          raise_last(std::string("expected an indented block after ") + what + " on line " +
                     std::to_string(toks_[header_tok].lineno));
        raise_last("expected an indented block");
      }
      throw Fail{};
    }
    // Past NEWLINE and INDENT; the statements run up to the matching DEDENT.
    p_ += 2;
    statements_until(T::DEDENT, base);
    expect(T::DEDENT);
  } else {
    // Otherwise the body is simple statements on the header's own line, as in `if x: pass`.
    simple_stmts();
  }
  set_list(n, f, base);
}

// Slots: test 0, body 1, orelse 2. Each elif becomes an If held as the single orelse item of the
// link before it.
Node* Parser::if_stmt(bool elif) {
  // if ... elif ... elif ... else: the elif links are built in a loop.
  struct Link {
    Node* n;
    size_t start;
  };
  std::vector<Link> chain;
  for (;;) {
    size_t start = p_++;
    Node* test = named_expression();
    if (cur() != T::COLON) {
      if (checks() && cur() == T::NEWLINE) raise_last("expected ':'");
      throw Fail{};
    }
    ++p_;
    Node* n = raw(Kind::If);
    set(n, 0, test);
    // After the first link the header word changes, so a missing block under an elif names "'elif'
    // statement".
    block(n, 1, start, (elif || !chain.empty()) ? "'elif' statement" : "'if' statement");
    chain.push_back({n, start});
    if (cur() != T::KW_elif) break;
  }
  // A trailing else belongs to the last link.
  if (cur() == T::KW_else) else_block(chain.back().n, 2);
  // Every link is positioned to the end of the whole chain, since an elif's If includes everything
  // after it.
  for (size_t i = chain.size(); i-- > 0;) {
    if (i + 1 < chain.size()) set_list1(chain[i].n, 2, chain[i + 1].n);
    span(chain[i].n, chain[i].start);
  }
  return chain[0].n;
}

void Parser::else_block(Node* n, size_t f) {
  // The colon is forced: `else x` raises "expected ':'" at once, in either pass.
  size_t start = p_++;
  expect_forced(T::COLON, ":");
  block(n, f, start, "'else' statement");
}

Node* Parser::while_stmt() {
  // Slots: test 0, body 1, orelse 2.
  size_t start = p_++;
  Node* test = named_expression();
  if (cur() != T::COLON) {
    if (checks() && cur() == T::NEWLINE) raise_last("expected ':'");
    throw Fail{};
  }
  ++p_;
  Node* n = raw(Kind::While);
  set(n, 0, test);
  block(n, 1, start, "'while' statement");
  if (cur() == T::KW_else) else_block(n, 2);
  span(n, start);
  return n;
}

Node* Parser::for_stmt() {
  // Slots: target 0, iter 1, body 2, orelse 3; the node is For or AsyncFor by the leading keyword.
  size_t start = p_;
  bool async = accept(T::KW_async);
  size_t for_tok = p_;
  expect(T::KW_for);
  Node* target;
  {
    size_t save = p_;
    try {
      target = star_targets();
      // A target that reads but is not followed by `in` fails too.
      if (cur() != T::KW_in) throw Fail{};
    } catch (const Fail&) {
      if (!checks()) throw;
      p_ = save;
      // Second pass: reading the text as an expression shows what cannot be assigned. `for x + 1
      // in y:` reads as the comparison `x + 1 in y`, and the For rule looks through its `in` to
      // report "cannot assign to expression".
      Node* e = star_expressions();
      if (const Node* bad = find_invalid_target(e, Targets::For))
        raise_at(bad, std::string("cannot assign to ") + expr_name(bad));
      throw;
    }
  }
  ++p_;  // in
  // The iterable may be a tuple without parentheses: `for x in a, b:`.
  Node* iter = star_expressions();
  if (cur() != T::COLON) {
    if (checks() && cur() == T::NEWLINE) raise_last("expected ':'");
    throw Fail{};
  }
  ++p_;
  Node* n = raw(async ? Kind::AsyncFor : Kind::For);
  set(n, 0, target);
  set(n, 1, iter);
  block(n, 2, for_tok, "'for' statement");
  if (cur() == T::KW_else) else_block(n, 3);
  span(n, start);
  return n;
}

Node* Parser::with_stmt() {
  // Items are `expression [as target]`. A parenthesised list of items is tried first and kept only
  // when ':' follows its ')'; otherwise the parenthesis belongs to the first item's expression, as
  // in `with (a) as b:`.
  size_t start = p_;
  bool async = accept(T::KW_async);
  size_t with_tok = p_;
  expect(T::KW_with);
  size_t base = stk_.size();
  auto item = [&]() {
    Node* it = raw(Kind::withitem);
    Node* e = expression();
    set(it, 0, e);
    if (cur() == T::KW_as) {
      size_t save = p_;
      ++p_;
      Node* t = nullptr;
      try {
        t = star_target();
        T nx = cur();
        // A target must be followed by ',', ':' or ')'; at a NEWLINE the second pass reports the
        // missing ':'.
        if (!(nx == T::COMMA || nx == T::COLON || nx == T::RPAR)) {
          if (checks() && nx == T::NEWLINE) raise_last("expected ':'");
          throw Fail{};
        }
      } catch (const Fail&) {
        if (checks()) {
          // Second pass: what follows `as` is reread as an expression; if it ends where an item
          // can end, its invalid part is named, e.g. `with a as f():` reports "cannot assign to
          // function call".
          p_ = save + 1;
          Node* bad = expression();
          T nx = cur();
          if (nx == T::COMMA || nx == T::COLON || nx == T::RPAR) {
            if (const Node* b = find_invalid_target(bad, Targets::Star))
              raise_at(b, std::string("cannot assign to ") + expr_name(b));
          }
        }
        throw;
      }
      set(it, 1, t);
    }
    stk_.push_back(it);
  };
  bool done = false;
  if (cur() == T::LPAR) {
    size_t save = p_;
    try {
      ++p_;
      for (;;) {
        item();
        if (!accept(T::COMMA)) break;
        if (cur() == T::RPAR) break;
      }
      expect(T::RPAR);
      if (cur() != T::COLON) throw Fail{};
      done = true;
    } catch (const Fail&) {
      p_ = save;
      stk_.resize(base);
    }
  }
  if (!done) {
    for (;;) {
      item();
      if (!accept(T::COMMA)) break;
    }
    if (cur() != T::COLON) {
      if (checks() && cur() == T::NEWLINE) raise_last("expected ':'");
      throw Fail{};
    }
  }
  ++p_;  // ':'
  // Slots: items 0, body 1.
  Node* n = raw(async ? Kind::AsyncWith : Kind::With);
  set_list(n, 0, base);
  block(n, 1, with_tok, "'with' statement");
  span(n, start);
  return n;
}

Node* Parser::try_stmt() {
  // Slots: body 0, handlers 1, orelse 2, finalbody 3. else is read only after handlers, and
  // without handlers a finally block is required.
  size_t start = p_++;
  expect_forced(T::COLON, ":");
  Node* n = raw(Kind::Try);
  block(n, 0, start, "'try' statement");
  size_t base = stk_.size();
  int star = -1;  // -1 unknown, 0 except, 1 except*
  while (cur() == T::KW_except) {
    bool is_star = false;
    Node* h = except_block(is_star, star);
    // The first handler decides whether the try uses except or except*; except_block refuses later
    // handlers of the other form.
    if (star < 0) star = is_star ? 1 : 0;
    stk_.push_back(h);
  }
  bool any = stk_.size() > base;
  if (any) {
    // The node was allocated as Try; it becomes TryStar when its handlers were except*.
    n->kind = star == 1 ? Kind::TryStar : Kind::Try;
    set_list(n, 1, base);
    if (cur() == T::KW_else) else_block(n, 2);
  }
  if (cur() == T::KW_finally) {
    size_t ft = p_++;
    expect_forced(T::COLON, ":");
    block(n, 3, ft, "'finally' statement");
  } else if (!any) {
    if (checks()) raise_last("expected 'except' or 'finally' block");
    throw Fail{};
  }
  span(n, start);
  return n;
}

Node* Parser::except_block(bool& star, int want_star) {
  // Reads `except` or `except*`, an optional type with `as NAME`, then the block; star tells the
  // caller whether '*' was present.
  size_t start = p_++;
  if (cur() == T::STAR) {
    star = true;
    ++p_;
  }
  // Mixing the two forms on one try is reported at the except keyword in the second pass,
  // whichever form comes second.
  if (want_star >= 0 && (want_star == 1) != star) {
    if (checks()) {
      if (star) raise_line(toks_[start].lineno, "cannot have both 'except' and 'except*' on the same 'try'");
      raise_line(toks_[start].lineno, "cannot have both 'except' and 'except*' on the same 'try'");
    }
    throw Fail{};
  }
  Node* type = nullptr;
  std::string_view nm;
  bool has_name = false;
  // A bare `except:` has no type; `except*:` is refused below.
  if (cur() != T::COLON) {
    if (star && checks() && cur() == T::NEWLINE) raise_last("expected one or more exception types");
    if (checks() && cur() == T::NEWLINE) raise_last("expected ':'");
    type = expression();
    if (cur() == T::COMMA) {
      if (checks()) {
        // except A, B: ... (Python 2 form)
        size_t save = p_;
        try {
          ++p_;
          expression();
          while (accept(T::COMMA)) expression();
          if (accept(T::KW_as)) name();
          if (cur() == T::COLON) raise_at(type, "multiple exception types must be parenthesized");
        } catch (const Fail&) {
        }
        p_ = save;
      }
      // The comma form fails in both passes; the message is raised only when the rest reads
      // through to ':'.
      throw Fail{};
    }
    if (accept(T::KW_as)) {
      if (cur() != T::NAME) throw Fail{};
      nm = ident(at(p_++));
      has_name = true;
    }
  } else if (star) {
    if (checks()) raise_next("expected one or more exception types");
    throw Fail{};
  }
  if (cur() != T::COLON) {
    if (checks() && cur() == T::NEWLINE) raise_last("expected ':'");
    throw Fail{};
  }
  ++p_;
  Node* h = raw(Kind::ExceptHandler);
  set(h, 0, type);
  if (has_name) set_ident(h, 1, nm);
  // Slots: type 0, name 1, body 2.
  block(h, 2, start, star ? "'except*' statement" : "'except' statement");
  span(h, start);
  return h;
}

Node* Parser::decorated() {
  // Each `@expr` line pushes its expression onto stk_; the def or class that follows takes them
  // from base after building its body.
  size_t base = stk_.size();
  while (cur() == T::AT) {
    ++p_;
    stk_.push_back(named_expression());
    expect(T::NEWLINE);
  }
  if (cur() == T::KW_class) return class_def(base, true);
  if (cur() == T::KW_def || (cur() == T::KW_async && ahead(1) == T::KW_def)) return function_def(base, true);
  // Decorators must be followed by def, async def or class.
  throw Fail{};
}

Node* Parser::function_def(size_t deco_base, bool decorated) {
  // Decorators are on stk_ from deco_base; the body goes above them.
  size_t start = p_;
  // Slots used: name 0, arguments 1, body 2, decorators 3, returns 4, type parameters 6.
  bool async = accept(T::KW_async);
  size_t def_tok = p_;
  expect(T::KW_def);
  if (cur() != T::NAME) throw Fail{};
  std::string_view nm = ident(at(p_++));
  Node* n = raw(async ? Kind::AsyncFunctionDef : Kind::FunctionDef);
  set_ident(n, 0, nm);
  if (cur() == T::LSQB) {
    // Optional: when they do not parse, "expected '('" names the fault.
    const size_t save = p_, sbase = stk_.size();
    try {
      type_params(n, 6);
    } catch (const Fail&) {
      p_ = save;
      stk_.resize(sbase);
    }
  }
  // '(' and ':' are forced, so `def f:` raises "expected '('" already in the first pass.
  expect_forced(T::LPAR, "(");
  Node* args = parameters(false, T::RPAR);
  expect(T::RPAR);
  Node* returns = nullptr;
  if (accept(T::RARROW)) returns = expression();
  expect_forced(T::COLON, ":");
  set(n, 1, args);
  set(n, 4, returns);
  // The body first, then take the decorators from under it.
  size_t body_base = stk_.size();
  block(n, 2, def_tok, "function definition");
  (void)body_base;
  // Without decorators the base equals the current height, so the decorator list is empty.
  set_list(n, 3, decorated ? deco_base : stk_.size());
  span(n, start);
  return n;
}

Node* Parser::class_def(size_t deco_base, bool decorated) {
  // Slots: name 0, bases 1, keywords 2, body 3, decorators 4, type parameters 5.
  size_t start = p_++;
  if (cur() != T::NAME) throw Fail{};
  std::string_view nm = ident(at(p_++));
  Node* n = raw(Kind::ClassDef);
  set_ident(n, 0, nm);
  if (cur() == T::LSQB) type_params(n, 5);
  if (accept(T::LPAR)) {
    // Bases are read as call arguments into a scratch Call whose args and keywords slots are
    // copied over; the Call itself is not used further.
    Node* call = raw(Kind::Call);
    if (cur() != T::RPAR) call_args(call, true);
    expect(T::RPAR);
    sl(n, 1) = call->slots[1];
    sl(n, 2) = call->slots[2];
  }
  if (cur() != T::COLON) {
    if (checks() && cur() == T::NEWLINE) raise_last("expected ':'");
    throw Fail{};
  }
  ++p_;
  block(n, 3, start, "class definition");
  set_list(n, 4, decorated ? deco_base : stk_.size());
  span(n, start);
  return n;
}

// ===========================================================================
// Expressions

bool Parser::starts_expression(T t) {
  // Tokens that can begin an expression, used to decide whether an optional value follows; '*' and
  // yield are handled by the callers that allow them.
  switch (t) {
    case T::NAME: case T::NUMBER: case T::STRING: case T::FSTRING_START: case T::LPAR: case T::LSQB:
    case T::LBRACE: case T::MINUS: case T::PLUS: case T::TILDE: case T::ELLIPSIS: case T::KW_None:
    case T::KW_True: case T::KW_False: case T::KW_not: case T::KW_lambda: case T::KW_await:
      return true;
    default:
      return false;
  }
}

// star_expressions: star_expression (',' star_expression)* [','], a Tuple
// when there is a comma.
Node* Parser::star_expressions() {
  size_t start = p_;
  Node* first = star_expression();
  // A single item with no comma is returned as is, not as a one-item tuple.
  if (cur() != T::COMMA) return first;
  return expressions_list_tail(first, start, Kind::Tuple, true);
}

// Rest of `a, b, c[,]` after the first item: a Tuple.
Node* Parser::expressions_list_tail(Node* first, size_t start, Kind kind, bool star) {
  // Items may end with a comma: `a, b,` is a two-item Tuple and `a,` a one-item Tuple; the list
  // stops at the first token that cannot start an item.
  size_t base = stk_.size();
  stk_.push_back(first);
  while (accept(T::COMMA)) {
    T t = cur();
    if (!(starts_expression(t) || t == T::STAR)) break;
    stk_.push_back(star ? star_expression() : expression());
  }
  Node* n = mk(kind, start);
  set_list(n, 0, base);
  set_ctx_slot(n, 1, Ctx::Load);
  return n;
}

// '*' operand: a Starred in Load context.
Node* Parser::starred(Node* (Parser::*operand)()) {
  // The '*' token is at p_ on entry.
  size_t start = p_++;
  Node* v = (this->*operand)();
  Node* n = mk(Kind::Starred, start);
  set(n, 0, v);
  set_ctx_slot(n, 1, Ctx::Load);
  return n;
}

// The operand of '*' is a bitwise_or, so a following `or` or comparison is not read into the
// Starred.
Node* Parser::star_expression() { return cur() == T::STAR ? starred(&Parser::bitwise_or) : expression(); }

Node* Parser::star_named_expression() {
  return cur() == T::STAR ? starred(&Parser::bitwise_or) : named_expression();
}

Node* Parser::named_expression() {
  size_t start = p_;
  // NAME ':=' is the only valid walrus; two tokens of lookahead spot it before anything is read.
  if (cur() == T::NAME && ahead(1) == T::COLONEQUAL) {
    Node* target = name_node(p_, Ctx::Store);
    p_ += 2;
    Node* v = expression();
    Node* n = mk(Kind::NamedExpr, start);
    set(n, 0, target);
    set(n, 1, v);
    return n;
  }
  // Before the plain read, the second pass looks for misused '=' and ':=' forms.
  if (checks()) check_invalid_named(start);
  Node* e = expression();
  // A ':=' left after any expression but a name, as in `a.b := 1`, fails.
  if (cur() == T::COLONEQUAL) throw Fail{};
  return e;
}

// The second pass's invalid_assignment, as far as it looks at the start of
// a statement: a list or tuple annotated, then invalid_named_expression.
void Parser::check_invalid_assignment_start(size_t start) {
  const size_t save = p_, sbase = stk_.size();
  T t = cur();
  if (t == T::LSQB || t == T::LPAR) {
    try {
      // invalid_ann_assign_target: list | tuple | '(' invalid_ann_assign_target ')'
      size_t depth = 0;
      // Example: `((a, b)): int = 1` skips the outer '(' before reading the tuple, then each
      // skipped level needs its ')' before the ':' is checked.
      while (cur() == T::LPAR && (ahead(1) == T::LPAR || ahead(1) == T::LSQB)) {
        ++p_;
        ++depth;
      }
      Node* a = atom();
      bool target = a->kind == Kind::List || a->kind == Kind::Tuple;
      for (; target && depth > 0; --depth) target = accept(T::RPAR);
      if (target && cur() == T::COLON) {
        ++p_;
        expression();
        raise_at(a, std::string("only single target (not ") + expr_name(a) + ") can be annotated");
      }
    } catch (const Fail&) {
    }
    p_ = save;
    stk_.resize(sbase);
  }
  // named_expression tries NAME ':=' first; only when that is not there do
  // its invalid checks run.
  if (!(cur() == T::NAME && ahead(1) == T::COLONEQUAL)) check_invalid_named(start);
  // `star_named_expression ',' star_named_expressions*`: the items after the
  // comma are named expressions too, checked in turn (between two runs of
  // items the repetition needs no comma).
  try {
    star_named_expression();
    if (accept(T::COMMA)) {
      while (cur() == T::STAR || starts_expression(cur())) {
        star_named_expression();
        accept(T::COMMA);
      }
    }
  } catch (const Fail&) {
  }
  p_ = save;
  stk_.resize(sbase);
}

// The second pass's invalid_named_expression.
void Parser::check_invalid_named(size_t start) {
  // Three checks in CPython's order, each read from the same start and rewound afterwards.
  const size_t save = p_, sbase = stk_.size();
  auto restore = [&] {
    p_ = save;
    stk_.resize(sbase);
  };
  try {
    Node* a = expression();
    // Example: `(a.b := 1)` gives "cannot use assignment expressions with attribute".
    if (cur() == T::COLONEQUAL) {
      ++p_;
      expression();
      raise_at(a, std::string("cannot use assignment expressions with ") + expr_name(a));
    }
  } catch (const Fail&) {
  }
  restore();
  try {
    // `if x = 1:`, a name, '=' and a bitwise_or not followed by another '=' or ':=', gets the
    // "Maybe you meant '==' or ':='" message on the name's line.
    if (cur() == T::NAME && ahead(1) == T::EQUAL) {
      int line = at(p_).lineno;
      p_ += 2;
      bitwise_or();
      if (cur() != T::EQUAL && cur() != T::COLONEQUAL)
        raise_line(line, "invalid syntax. Maybe you meant '==' or ':=' instead of '='?");
    }
  } catch (const Fail&) {
  }
  restore();
  // !(list|tuple|genexp|'True'|'None'|'False') a=bitwise_or b='=' bitwise_or !('='|':=')
  T t = cur();
  bool excluded = t == T::KW_True || t == T::KW_None || t == T::KW_False;
  if (t == T::LSQB || t == T::LPAR) {
    try {
      Node* e = atom();
      excluded = (e->kind == Kind::List || e->kind == Kind::Tuple || e->kind == Kind::GeneratorExp) &&
                 (toks_[p_ - 1].type == T::RSQB || toks_[p_ - 1].type == T::RPAR);
    } catch (const Fail&) {
    }
    restore();
  }
  if (!excluded) {
    try {
      // Example: the statement `f() = 1` gives "cannot assign to function call here. Maybe you
      // meant '==' instead of '='?".
      Node* a = bitwise_or();
      if (cur() == T::EQUAL) {
        ++p_;
        bitwise_or();
        if (cur() != T::EQUAL && cur() != T::COLONEQUAL)
          raise_at(a, std::string("cannot assign to ") + expr_name(a) + " here. Maybe you meant '==' instead of '='?");
      }
    } catch (const Fail&) {
    }
  }
  restore();
  (void)start;
}

// expression: chains of conditional expressions and lambdas, built without
// recursion; each link ends where the whole expression ends.
Node* Parser::expression() { return inv_ ? memo(memo_expr_, &Parser::checked_expression, true) : expression_body(); }

// expression with the second pass's invalid_expression checks first.
Node* Parser::checked_expression() {
  if (checks()) check_invalid_expression(p_);
  return expression_body();
}

Node* Parser::expression_body() {
  // One frame per lambda or conditional expression whose last part is still to be read; after the
  // loop the frames wrap the final result from the innermost out.
  struct Frame {
    bool lambda;
    size_t start;
    Node* a;  // lambda: arguments; IfExp: body
    Node* b;  // IfExp: test
    size_t if_at;
    size_t link;  // where the next link (an `expression` of its own) starts
  };
  std::vector<Frame> frames;
  Node* result = nullptr;
  // Second pass: each link after the first is CPython's `expression` rule,
  // whose memo is shared by reads with and without the checks: a link read
  // before is taken as it was, its checks not run again.
  auto link_memo = [&]() -> MemoEntry& { return memo_expr_[p_ * 2]; };
  // Each round reads one link: a lambda header, or a disjunction that may open `if ... else`; the
  // loop ends with a link that opens nothing more.
  for (;;) {
    const size_t start = p_, sbase = stk_.size();
    try {
      if (inv_ && !frames.empty()) {
        const MemoEntry m = link_memo();
        if (m.state == 2) throw Fail{};
        if (m.state == 1) {
          p_ = m.end;
          result = const_cast<Node*>(m.node);
          break;
        }
      }
      // The parameters and ':' are read here; the lambda's body is the next link.
      if (cur() == T::KW_lambda) {
        ++p_;
        Node* args = lambdef_params(start);
        expect(T::COLON);
        frames.push_back({true, start, args, nullptr, 0, p_});
        // The next link is checked only when the memo has nothing for it, as a stored result means
        // CPython would not run its checks again.
        if (checks() && link_memo().state == 0) check_invalid_expression(p_);
        continue;
      }
      Node* d = disjunction();
      if (cur() == T::KW_if) {
        const size_t if_at = p_;
        // disjunction 'if' disjunction 'else': else the disjunction alone
        // (PEG fallback, second pass only).
        Node* test = item_or_stop(if_at, [&]() -> Node* {
          ++p_;
          Node* t = disjunction();
          if (cur() != T::KW_else) throw Fail{};
          ++p_;
          return t;
        });
        if (test) {
          // The body and test are held in the frame and the orelse is the next link. Example: `a
          // if b else c if d else e` pushes two frames and ends on `e`.
          frames.push_back({false, start, d, test, if_at, p_});
          if (checks() && link_memo().state == 0) check_invalid_expression(p_);
          continue;
        }
      }
      result = d;
      break;
    } catch (const Fail&) {
      // Second pass: an orelse that fails leaves its conditional expression
      // to the body alone; a lambda that fails fails its enclosing link.
      if (!inv_) throw;
      stk_.resize(sbase);
      while (!frames.empty() && frames.back().lambda) {
        // Each failed link is marked, so a later read at its start fails at once.
        memo_expr_[frames.back().link * 2].state = 2;
        frames.pop_back();
      }
      if (frames.empty()) throw;
      memo_expr_[frames.back().link * 2].state = 2;
      // Back to the `if`: the enclosing link ends after the body, as if no conditional followed.
      p_ = frames.back().if_at;
      result = frames.back().a;
      frames.pop_back();
      break;
    }
  }
  while (!frames.empty()) {
    Frame f = frames.back();
    frames.pop_back();
    // Each completed link's result is stored at its start, so a later read of that expression is a
    // replay.
    if (inv_) memo_expr_[f.link * 2] = MemoEntry{result, static_cast<uint32_t>(p_), 1};
    // Example: `lambda: x if c else y` leaves a lambda frame and an IfExp frame; the IfExp is
    // built first and becomes the lambda's body, both ending where the whole expression ends.
    if (f.lambda) {
      Node* n = mk(Kind::Lambda, f.start);
      set(n, 0, f.a);
      set(n, 1, result);
      result = n;
    } else {
      Node* n = mk(Kind::IfExp, f.start);
      set(n, 0, f.b);
      set(n, 1, f.a);
      set(n, 2, result);
      result = n;
    }
  }
  return result;
}

// The second pass's invalid_expression and invalid_legacy_expression.
void Parser::check_invalid_expression(size_t start) {
  const size_t save = p_, sbase = stk_.size();
  T t0 = cur();
  bool name_string = t0 == T::NAME && (ahead(1) == T::STRING || ahead(1) == T::FSTRING_START);
  bool soft_kw = t0 == T::NAME && soft_keyword_prefix(text(at(p_)));
  // The forgot-a-comma check is skipped when the line starts with a name directly before a string,
  // or with a soft keyword or any prefix of one.
  if (!name_string && !soft_kw) {
    try {
      size_t a_tok = p_;
      Node* a = disjunction();
      if (cur() == T::LBRACE) {
        // CPython's second pass reads a brace display right after an
        // expression with its checks on (seen from its messages).
        const size_t at_brace = p_, bbase = stk_.size();
        try {
          atom();
        } catch (const Fail&) {
        }
        p_ = at_brace;
        stk_.resize(bbase);
      }
      // Another expression right after the first is read with the checks off; if it ends on a
      // token whose level is not 0, as in `[a b]`, the error goes on the first expression's line,
      // unless that is a legacy name.
      if (starts_expression(cur())) {
        ++no_invalid_;
        try {
          expression_body();
        } catch (...) {
          --no_invalid_;
          throw;
        }
        --no_invalid_;
        bool legacy = a->kind == Kind::Name && is_legacy(a->ident(0));
        if (!legacy && toks_[p_ - 1].level != 0)
          raise_line(toks_[a_tok].lineno, "invalid syntax. Perhaps you forgot a comma?");
      }
    } catch (const Fail&) {
    }
    p_ = save;
    stk_.resize(sbase);
  }
  try {
    Node* a = disjunction();
    // `x if y` followed by anything but `else` or ':' reports "expected 'else' after 'if'
    // expression" at x.
    if (cur() == T::KW_if) {
      ++p_;
      disjunction();
      if (cur() != T::KW_else && cur() != T::COLON) raise_at(a, "expected 'else' after 'if' expression");
    }
  } catch (const Fail&) {
  }
  p_ = save;
  stk_.resize(sbase);
  if (cur() == T::KW_lambda) {
    // f-string: lambda without parentheses
  }
  // invalid_legacy_expression: a=NAME !'(' b=star_expressions, an error
  // only for print and exec (but b is read for any name).
  if (cur() == T::NAME && ahead(1) != T::LPAR) {
    const size_t a = p_;
    std::string_view nm = text(at(p_));
    // Names in a row nest these reads one in the other. CPython's parser
    // runs out of stack after about 1,492 of them (a MemoryError, no line);
    // so do we, before ours does.
    if (legacy_depth_ >= 1492)
      throw Raise{SyntaxError{0, "Parser stack overflowed - Python source too complex to parse"}, true};
    // Each name in a row nests one level deeper: for `a b c d`, the read from `a` reaches this
    // check at `b`, which reaches it at `c`, and so on.
    ++legacy_depth_;
    try {
      ++p_;
      star_expressions();
      // Example: `print "hi"` reports "Missing parentheses in call to 'print'. Did you mean
      // print(...)?" at the name.
      if (is_legacy(nm))
        raise_tok(a, std::string("Missing parentheses in call to '") + std::string(nm) + "'. Did you mean " +
                         std::string(nm) + "(...)?");
    } catch (const Fail&) {
    }
    --legacy_depth_;
  }
  p_ = save;
  stk_.resize(sbase);
  (void)start;
}

Node* Parser::lambdef_params(size_t start) {
  (void)start;
  // Lambda parameters end at ':' and take no annotations.
  return parameters(true, T::COLON);
}

// Memoised in the second pass, with checked and unchecked reads kept apart.
Node* Parser::disjunction() { return inv_ ? memo(memo_disj_, &Parser::disjunction_body) : disjunction_body(); }

Node* Parser::disjunction_body() { return bool_op(T::KW_or, Op::Or, &Parser::conjunction); }

Node* Parser::conjunction() { return bool_op(T::KW_and, Op::And, &Parser::inversion); }

// operand ('or'|'and' operand)*: a BoolOp when there are two or more.
Node* Parser::bool_op(T keyword, Op op, Node* (Parser::*operand)()) {
  // Example: `a or b or c` is one BoolOp with three values, not nested BoolOps.
  size_t start = p_;
  Node* first = (this->*operand)();
  if (cur() != keyword) return first;
  size_t base = stk_.size();
  stk_.push_back(first);
  const size_t first_end = p_;
  while (cur() == keyword) {
    const size_t op_at = p_++;
    Node* right = item_or_stop(op_at, [&] { return (this->*operand)(); });
    if (!right) break;
    stk_.push_back(right);
  }
  // Second pass: when the first right operand failed, p_ is back at the first operator and the
  // first operand alone is the result.
  if (p_ == first_end) {
    stk_.resize(base);
    return first;
  }
  Node* n = mk(Kind::BoolOp, start);
  set_op(n, 0, op);
  set_list(n, 1, base);
  return n;
}

Node* Parser::inversion() {
  // Each `not` wraps the result once, the outermost starting at the first `not`: `not not x` is
  // Not(Not(x)), the inner one starting at the second `not`.
  size_t first_not = p_;
  size_t count = 0;
  while (cur() == T::KW_not) {
    ++p_;
    ++count;
  }
  Node* e = comparison();
  for (size_t i = count; i-- > 0;) {
    Node* n = mk(Kind::UnaryOp, first_not + i);
    set_op(n, 0, Op::Not);
    set(n, 1, e);
    e = n;
  }
  return e;
}

Node* Parser::comparison() {
  // A chain `a < b <= c` is one Compare with ops [Lt, LtE] and comparators [b, c]; `not` counts
  // only when `in` follows, and `is not` is a single operator.
  size_t start = p_;
  Node* left = bitwise_or();
  std::vector<Op>* ops = nullptr;
  std::vector<Op> local;
  size_t base = stk_.size();
  for (;;) {
    Op op;
    const size_t op_at = p_;
    switch (cur()) {
      case T::EQEQUAL: op = Op::Eq; ++p_; break;
      case T::NOTEQUAL: op = Op::NotEq; ++p_; break;
      case T::LESS: op = Op::Lt; ++p_; break;
      case T::LESSEQUAL: op = Op::LtE; ++p_; break;
      case T::GREATER: op = Op::Gt; ++p_; break;
      case T::GREATEREQUAL: op = Op::GtE; ++p_; break;
      case T::KW_in: op = Op::In; ++p_; break;
      case T::KW_not:
        if (ahead(1) != T::KW_in) goto done;
        op = Op::NotIn;
        p_ += 2;
        break;
      case T::KW_is:
        if (ahead(1) == T::KW_not) {
          op = Op::IsNot;
          p_ += 2;
        } else {
          op = Op::Is;
          ++p_;
        }
        break;
      default: goto done;
    }
    Node* right = item_or_stop(op_at, [&] { return bitwise_or(); });
    if (!right) break;
    ops = &local;
    local.push_back(op);
    stk_.push_back(right);
  }
done:
  // No operator was read: the left operand alone.
  if (!ops) return left;
  Node* n = mk(Kind::Compare, start);
  set(n, 0, left);
  // The operators go into their own arena array; the comparators are on stk_ above base.
  Op* arr = static_cast<Op*>(A_.alloc(sizeof(Op) * local.size(), alignof(Op)));
  for (size_t i = 0; i < local.size(); ++i) arr[i] = local[i];
  sl(n, 1).ptr = arr;
  sl(n, 1).count = static_cast<uint32_t>(local.size());
  set_list(n, 2, base);
  return n;
}

int binop_prec(T t, Op& op) {
  // Precedence levels run from '|' at 0 to the multiplicative operators at 5, and -1 ends a binary
  // chain; powers and unary operators are left to factor.
  switch (t) {
    case T::VBAR: op = Op::BitOr; return 0;
    case T::CIRCUMFLEX: op = Op::BitXor; return 1;
    case T::AMPER: op = Op::BitAnd; return 2;
    case T::LEFTSHIFT: op = Op::LShift; return 3;
    case T::RIGHTSHIFT: op = Op::RShift; return 3;
    case T::PLUS: op = Op::Add; return 4;
    case T::MINUS: op = Op::Sub; return 4;
    case T::STAR: op = Op::Mult; return 5;
    case T::SLASH: op = Op::Div; return 5;
    case T::DOUBLESLASH: op = Op::FloorDiv; return 5;
    case T::PERCENT: op = Op::Mod; return 5;
    case T::AT: op = Op::MatMult; return 5;
    default: return -1;
  }
}

// bitwise_or, memoised in the second pass (its checks parse it repeatedly).
Node* Parser::bitwise_or() { return inv_ ? memo(memo_bor_, &Parser::bitwise_or_body) : binary(0); }
Node* Parser::bitwise_or_body() { return binary(0); }

// bitwise_or and everything above factor, by precedence climbing.
Node* Parser::binary(int min_prec) {
  // Left-associative: the right operand takes only operators of higher precedence. `a - b * c`
  // reads `b * c` as the right of '-', and `a - b - c` becomes (a - b) - c because the inner read
  // at level 5 stops at the second '-'.
  size_t start = p_;
  Node* left = factor();
  for (;;) {
    Op op = Op::Add;
    int prec = binop_prec(cur(), op);
    if (prec < min_prec) break;
    const size_t op_at = p_++;
    Node* right = item_or_stop(op_at, [&] { return binary(prec + 1); });
    if (!right) break;
    // The BinOp starts at the chain's first token, so each step spans everything read so far.
    Node* n = mk(Kind::BinOp, start);
    set(n, 0, left);
    set_op(n, 1, op);
    set(n, 2, right);
    left = n;
  }
  return left;
}

// factor: ('+' | '-' | '~')* power, where power is
// await_primary ['**' factor]: right-associative, folded after the loop.
Node* Parser::factor() {
  // Example: `-2 ** -3 ** 2` gives links (-, 2), (-, 3), (none, 2). Folding from the right builds
  // 3 ** 2, wraps it in -, makes 2 ** that and wraps the whole in -, giving -(2 ** -(3 ** 2)).
  struct Link {
    size_t unary_from, unary_to;  // prefix operators before the operand
    size_t operand_start;
    Node* operand;
  };
  auto wrap_unary = [&](const Link& l, Node* v) {
    for (size_t i = l.unary_to; i-- > l.unary_from;) {
      Node* n = mk(Kind::UnaryOp, i);
      T t = toks_[i].type;
      set_op(n, 0, t == T::PLUS ? Op::UAdd : t == T::MINUS ? Op::USub : Op::Invert);
      set(n, 1, v);
      v = n;
    }
    return v;
  };
  Link first;
  first.unary_from = p_;
  while (cur() == T::PLUS || cur() == T::MINUS || cur() == T::TILDE) ++p_;
  first.unary_to = first.operand_start = p_;
  first.operand = await_primary();
  if (cur() != T::DOUBLESTAR) return wrap_unary(first, first.operand);  // the common case
  std::vector<Link> links{first};
  for (;;) {
    const size_t pow_at = p_++;
    Link l;
    l.unary_from = p_;
    l.operand = item_or_stop(pow_at, [&] {
      while (cur() == T::PLUS || cur() == T::MINUS || cur() == T::TILDE) ++p_;
      l.unary_to = l.operand_start = p_;
      return await_primary();
    });
    if (!l.operand) break;
    links.push_back(l);
    if (cur() != T::DOUBLESTAR) break;
  }
  Node* value = nullptr;
  for (size_t k = links.size(); k-- > 0;) {
    const Link& l = links[k];
    Node* v = l.operand;
    if (value) {
      // The power starts at its left operand, after that link's unary operators, which then wrap
      // it.
      Node* n = mk(Kind::BinOp, l.operand_start);
      set(n, 0, v);
      set_op(n, 1, Op::Pow);
      set(n, 2, value);
      v = n;
    }
    value = wrap_unary(l, v);
  }
  return value;
}

Node* Parser::await_primary() {
  // `await` takes a primary, so `await a ** b` is a power whose base is the Await.
  if (cur() == T::KW_await) {
    size_t start = p_++;
    Node* v = primary();
    Node* n = mk(Kind::Await, start);
    set(n, 0, v);
    return n;
  }
  return primary();
}

// primary: atom followed by attribute, call and subscript trailers.
Node* Parser::primary() {
  // Trailers apply left to right, each new node starting at the atom: `a.b(c)[d]` is
  // Subscript(Call(Attribute(a, b), c), d).
  size_t start = p_;
  Node* e = atom();
  for (;;) {
    const size_t op_at = p_;
    Node* next = nullptr;
    switch (cur()) {
      case T::DOT:
        // In the second pass a trailer that fails is dropped with p_ left on its first token, and
        // the primary ends before it.
        next = item_or_stop(op_at, [&] {
          ++p_;
          if (cur() != T::NAME) throw Fail{};
          std::string_view attr = ident(at(p_++));
          Node* n = mk(Kind::Attribute, start);
          set(n, 0, e);
          set_ident(n, 1, attr);
          set_ctx_slot(n, 2, Ctx::Load);
          return n;
        });
        break;
      case T::LPAR:
        next = item_or_stop(op_at, [&] {
          // Second pass: arguments that failed once fail again at once, even
          // when the first try had the checks off (CPython's memo of its
          // `arguments` rule is shared that way).
          if (inv_ && args_failed_[op_at]) throw Fail{};
          ++p_;
          Node* n = raw(Kind::Call);
          set(n, 0, e);
          try {
            if (cur() != T::RPAR) call_args(n);
            expect(T::RPAR);
          } catch (const Fail&) {
            if (inv_) args_failed_[op_at] = 1;
            throw;
          }
          // The Call is positioned only once its ')' is read.
          span(n, start);
          return n;
        });
        break;
      case T::LSQB:
        next = item_or_stop(op_at, [&] {
          ++p_;
          Node* sl = slices();
          expect(T::RSQB);
          Node* n = mk(Kind::Subscript, start);
          set(n, 0, e);
          set(n, 1, sl);
          set_ctx_slot(n, 2, Ctx::Load);
          return n;
        });
        break;
      default:
        break;
    }
    if (!next) return e;
    e = next;
  }
}

Node* Parser::slices() {
  // One slice with no comma is returned as is; a comma or a leading '*' makes a Tuple, as in
  // `a[1:2, *b]` or `a[*b]`.
  size_t start = p_;
  Node* first = cur() == T::STAR ? nullptr : slice();
  if (first && cur() != T::COMMA) return first;
  size_t base = stk_.size();
  if (!first) first = starred(&Parser::expression);
  stk_.push_back(first);
  while (accept(T::COMMA)) {
    T t = cur();
    if (t == T::STAR) {
      stk_.push_back(starred(&Parser::expression));
    } else if (starts_expression(t) || t == T::COLON) {
      stk_.push_back(slice());
    } else {
      break;
    }
  }
  Node* n = mk(Kind::Tuple, start);
  set_list(n, 0, base);
  set_ctx_slot(n, 1, Ctx::Load);
  return n;
}

// slice: [expression] ':' [expression] [':' [expression]] | named_expression
Node* Parser::slice() {
  size_t start = p_;
  Node* lower = nullptr;
  if (cur() != T::COLON) {
    // A walrus index is read as a named expression, not as a slice bound.
    if (cur() == T::NAME && ahead(1) == T::COLONEQUAL) return named_expression();
    const size_t sbase = stk_.size();
    lower = expression();
    if (cur() != T::COLON) {
      // In the second pass the index is always reread as named_expression so its checks run.
      if (cur() == T::COLONEQUAL || checks()) {
        p_ = start;
        stk_.resize(sbase);
        return named_expression();
      }
      return lower;
    }
  }
  ++p_;  // ':'
  Node* upper = nullptr;
  Node* step = nullptr;
  // Missing bounds stay null: `a[:]` has no lower, upper or step.
  if (starts_expression(cur())) upper = expression();
  if (accept(T::COLON)) {
    if (starts_expression(cur())) step = expression();
  }
  Node* n = mk(Kind::Slice, start);
  set(n, 0, lower);
  set(n, 1, upper);
  set(n, 2, step);
  return n;
}

Node* Parser::number(const Token& t) {
  Node* n = raw(Kind::Constant);
  n->lineno = t.lineno;
  n->col_offset = t.col;
  n->end_lineno = t.end_lineno;
  n->end_col_offset = t.end_col;
  std::string_view w = text(t);
  Const c;
  char last = w.back();
  // The kind comes from the spelling: a final j makes a complex number; a '.' or an exponent
  // letter makes a float, except in hex, where e and E are digits, so `0xE` stays an int.
  bool is_hex = w.size() > 1 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
  if (last == 'j' || last == 'J') c.type = Const::Type::Complex;
  else if (!is_hex && (w.find('.') != std::string_view::npos || w.find_first_of("eE") != std::string_view::npos))
    c.type = Const::Type::Float;
  else c.type = Const::Type::Int;
  // Underscores are removed from the stored text: `1_000` is stored as "1000".
  if (w.find('_') != std::string_view::npos) {
    std::string s;
    for (char ch : w)
      if (ch != '_') s += ch;
    c.text = copy(s);
  } else {
    c.text = w;
  }
  bool prefixed = w.size() > 1 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X' || w[1] == 'o' || w[1] == 'O' ||
                                                   w[1] == 'b' || w[1] == 'B');
  // Only decimal integers are limited, and only the digits 0 to 9 are counted.
  if (c.type == Const::Type::Int && !prefixed) {
    size_t digits = 0;
    for (char ch : c.text)
      if (ch >= '0' && ch <= '9') ++digits;
    if (digits > 4300)
      raise_line(t.lineno, "Exceeds the limit (4300 digits) for integer string conversion: value has " +
                               std::to_string(digits) +
                               " digits; use sys.set_int_max_str_digits() to increase the limit - Consider "
                               "hexadecimal for huge integer literals to avoid decimal conversion limits.");
  }
  set_const(n, c);
  return n;
}

Node* Parser::atom() { return inv_ ? memo(memo_atom_, &Parser::atom_body) : atom_body(); }

Node* Parser::atom_body() {
  size_t start = p_;
  switch (cur()) {
    // Names read as atoms are in Load context; target rules change it later.
    case T::NAME: return name_node(p_++, Ctx::Load);
    case T::KW_True:
    case T::KW_False:
    case T::KW_None: {
      T t = cur();
      ++p_;
      Node* n = mk(Kind::Constant, start);
      Const c;
      if (t == T::KW_None) {
        c.type = Const::Type::None;
      } else {
        c.type = Const::Type::Bool;
        c.boolean = t == T::KW_True;
      }
      set_const(n, c);
      return n;
    }
    case T::ELLIPSIS: {
      ++p_;
      Node* n = mk(Kind::Constant, start);
      Const c;
      c.type = Const::Type::Ellipsis;
      set_const(n, c);
      return n;
    }
    case T::NUMBER: return number(at(p_++));
    case T::STRING:
    case T::FSTRING_START: return strings();
    case T::LPAR: return paren_atom();
    case T::LSQB: return list_atom();
    case T::LBRACE: return brace_atom();
    default: throw Fail{};
  }
}

Node* Parser::yield_expr() {
  // `yield from` needs an expression; a plain yield takes an optional list, so `yield a, b` yields
  // one Tuple.
  size_t start = p_++;
  if (accept(T::KW_from)) {
    Node* v = expression();
    Node* n = mk(Kind::YieldFrom, start);
    set(n, 0, v);
    return n;
  }
  Node* v = nullptr;
  if (starts_expression(cur()) || cur() == T::STAR) v = star_expressions();
  Node* n = mk(Kind::Yield, start);
  set(n, 0, v);
  return n;
}

// '(' ... ')': tuple, group, generator expression, or yield.
Node* Parser::paren_atom() {
  // `()` is an empty Tuple; a lone item with no comma is a group, and the inner node is returned
  // with its own position.
  size_t start = p_++;
  if (cur() == T::RPAR) {
    ++p_;
    Node* n = mk(Kind::Tuple, start);
    set_ctx_slot(n, 1, Ctx::Load);
    return n;
  }
  if (cur() == T::KW_yield) {
    Node* y = yield_expr();
    expect(T::RPAR);
    return y;
  }
  // `(**x)` can only be an error.
  if (cur() == T::DOUBLESTAR) {
    if (checks()) {
      size_t a = p_++;
      expression();
      if (cur() == T::RPAR) raise_tok(a, "cannot use double starred expression here");
    }
    throw Fail{};
  }
  size_t first_tok = p_;
  Node* first = star_named_expression();
  if (cur() == T::RPAR) {
    // `(*a)` is refused: a starred item needs a comma to form a tuple.
    if (first->kind == Kind::Starred) {
      if (checks()) raise_at(first, "cannot use starred expression here");
      throw Fail{};
    }
    ++p_;
    return first;
  }
  if (at_for()) {
    if (first->kind == Kind::Starred) {
      if (checks()) raise_at(first, "iterable unpacking cannot be used in comprehension");
      throw Fail{};
    }
    (void)first_tok;
    size_t base = stk_.size();
    comprehension_clauses(base);
    expect(T::RPAR);
    Node* n = mk(Kind::GeneratorExp, start);
    set(n, 0, first);
    set_list(n, 1, base);
    return n;
  }
  // After the first item only a comma can continue.
  if (cur() != T::COMMA) throw Fail{};
  size_t base = stk_.size();
  stk_.push_back(first);
  // A comma right before ')' is allowed: `(a,)` is a one-item Tuple.
  while (accept(T::COMMA)) {
    if (cur() == T::RPAR) break;
    stk_.push_back(star_named_expression());
  }
  expect(T::RPAR);
  Node* n = mk(Kind::Tuple, start);
  set_list(n, 0, base);
  set_ctx_slot(n, 1, Ctx::Load);
  return n;
}

Node* Parser::list_atom() {
  // `[]` is an empty List; otherwise display_rest decides between a comprehension and a display.
  size_t start = p_++;
  if (accept(T::RSQB)) {
    Node* n = mk(Kind::List, start);
    set_ctx_slot(n, 1, Ctx::Load);
    return n;
  }
  return display_rest(start, star_named_expression(), T::RSQB, Kind::ListComp, Kind::List);
}

// The second pass's invalid_comprehension for a display that did not parse,
// opened at `open` with `first` as its first element.
void Parser::invalid_comprehension(size_t open, const Node* first) {
  const size_t save = p_, sbase = stk_.size();
  // ('[' | '(' | '{') '*' expression for_if_clauses
  if (ahead_at(open + 1) == T::STAR) {
    try {
      p_ = open + 2;
      expression();
      if (at_for()) {
        comprehension_clauses(stk_.size());
        raise_tok(open + 1, "iterable unpacking cannot be used in comprehension");
      }
    } catch (const Fail&) {
    }
    p_ = save;
    stk_.resize(sbase);
  }
  // ('[' | '{') elements ',' for_if_clauses
  if (first && toks_[open].type != T::LPAR && at_for()) {
    try {
      comprehension_clauses(stk_.size());
      raise_at(first, "did you forget parentheses around the comprehension target?");
    } catch (const Fail&) {
    }
    p_ = save;
    stk_.resize(sbase);
  }
}

// After '[' or '{' and the first element: a comprehension, or the rest of a
// list or set display.
Node* Parser::display_rest(size_t start, Node* first, T close, Kind comp, Kind display) {
  // A comprehension's slots are element 0 and generators 1; a display's are elements 0 and, for a
  // list, context 1.
  size_t base = stk_.size();
  if (at_for()) {
    if (first->kind == Kind::Starred) {
      if (checks()) raise_at(first, "iterable unpacking cannot be used in comprehension");
      throw Fail{};
    }
    comprehension_clauses(base);
    expect(close);
    Node* n = mk(comp, start);
    set(n, 0, first);
    set_list(n, 1, base);
    return n;
  }
  stk_.push_back(first);
  while (accept(T::COMMA)) {
    // Second pass: in `[a, for x in y]` the list stops before `for`, so invalid_comprehension can
    // report it.
    if (cur() == close || (checks() && at_for())) break;
    stk_.push_back(star_named_expression());
  }
  if (cur() != close) {
    // A comma after the first element lets the parenthesis hint apply.
    bool comma = stk_.size() - base > 1 || toks_[p_ - 1].type == T::COMMA;
    if (checks()) invalid_comprehension(start, comma ? stk_[base] : nullptr);
    throw Fail{};
  }
  ++p_;
  Node* n = mk(display, start);
  set_list(n, 0, base);
  if (display == Kind::List) set_ctx_slot(n, 1, Ctx::Load);
  return n;
}

Node* Parser::brace_atom() {
  // `{}` is an empty Dict. The first item decides: `**x` or `key: value` make a dict, anything
  // else a set.
  size_t start = p_++;
  size_t base = stk_.size();
  if (accept(T::RBRACE)) {
    Node* n = mk(Kind::Dict, start);
    return n;
  }
  // Dict: '**' bitwise_or | expression ':' expression; set: star_named_expression.
  {
    size_t save = p_;
    bool is_dict = false;
    Node* key = nullptr;
    Node* value = nullptr;
    if (cur() == T::DOUBLESTAR) {
      ++p_;
      value = bitwise_or();
      is_dict = true;
      // `{**d for ...}` is refused.
      if (at_for()) {
        if (checks()) raise_tok(save, "dict unpacking cannot be used in dict comprehension");
        throw Fail{};
      }
    } else if (cur() != T::STAR) {
      // Try expression ':' (a dict); else a set.
      size_t s = p_;
      if (!(cur() == T::NAME && ahead(1) == T::COLONEQUAL)) {
        key = expression();
        if (cur() == T::COLON) {
          ++p_;
          // Second pass: `{a: *b}` and a missing value such as `{a:}` get their own messages.
          if (checks() && cur() == T::STAR) raise_next("cannot use a starred expression in a dictionary value");
          if (checks() && (cur() == T::RBRACE || cur() == T::COMMA))
            raise_tok(p_ - 1, "expression expected after dictionary key and ':'");
          value = expression();
          is_dict = true;
        } else if (!inv_ && cur() != T::COLONEQUAL) {
          // Not a dict: the expression is the set's first element (read
          // again, nested braces would cost twice per level). The second
          // pass reads it again for its checks, from its memo.
          return display_rest(start, key, T::RBRACE, Kind::SetComp, Kind::Set);
        } else {
          // A walrus such as `{x := 1}` lands here too and is read again below as a set element.
          p_ = s;
          key = nullptr;
        }
      }
    }
    if (is_dict) {
      // `{k: v for ...}` is a DictComp; only a key-value first item can start one.
      if (key && (at_for())) {
        comprehension_clauses(base);
        expect(T::RBRACE);
        Node* n = mk(Kind::DictComp, start);
        set(n, 0, key);
        set(n, 1, value);
        set_list(n, 2, base);
        return n;
      }
      // A `**` item gets a null key, keeping keys and values aligned: `{**a, 'k': 1}` gives keys
      // [null, 'k'].
      std::vector<const Node*> keys, values;
      keys.push_back(key);
      values.push_back(value);
      while (accept(T::COMMA)) {
        if (cur() == T::RBRACE) break;
        if (accept(T::DOUBLESTAR)) {
          keys.push_back(nullptr);
          values.push_back(bitwise_or());
        } else {
          // CPython's second pass reaches a later key through a rule that
          // skips invalid_expression at the key itself (nested ones still run).
          Node* k = checks() ? expression_body() : expression();
          if (cur() != T::COLON) {
            if (checks()) raise_at(k, "':' expected after dictionary key");
            throw Fail{};
          }
          ++p_;
          if (checks() && cur() == T::STAR) raise_next("cannot use a starred expression in a dictionary value");
          if (checks() && (cur() == T::RBRACE || cur() == T::COMMA))
            raise_tok(p_ - 1, "expression expected after dictionary key and ':'");
          keys.push_back(k);
          values.push_back(expression());
        }
      }
      expect(T::RBRACE);
      Node* n = mk(Kind::Dict, start);
      // Keys and then values go through stk_ so set_list can move each into its field.
      for (const Node* k : keys) stk_.push_back(k);
      set_list(n, 0, base);
      for (const Node* v : values) stk_.push_back(v);
      set_list(n, 1, base);
      return n;
    }
    // Not a dict: back to the first item, which is read as a set element.
    p_ = save;
  }
  return display_rest(start, star_named_expression(), T::RBRACE, Kind::SetComp, Kind::Set);
}

// In the second pass a clause that fails ends the clauses before it, and a
// failing `if` the clause before the `if`, as CPython's repetitions do.
void Parser::comprehension_clauses(size_t base) {
  (void)base;
  const size_t first = stk_.size();
  while (at_for()) {
    // The first clause is required, so its failure fails the whole display.
    if (stk_.size() == first) {
      stk_.push_back(comprehension_clause());
      continue;
    }
    Node* c = item_or_stop(p_, [&] { return comprehension_clause(); });
    if (!c) break;
    stk_.push_back(c);
  }
}

Node* Parser::comprehension_clause() {
  // Slots: target 0, iter 1, ifs 2, is_async 3. The iterable is a disjunction, so in `for x in a
  // if b` the `if` is a filter, not a conditional expression.
  bool async = accept(T::KW_async);
  expect(T::KW_for);
  Node* c = raw(Kind::comprehension);
  size_t save = p_;
  Node* target;
  try {
    target = star_targets();
    // A target that reads but is not followed by `in` fails like a bad target.
    if (cur() != T::KW_in) throw Fail{};
  } catch (const Fail&) {
    if (!checks()) throw;
    p_ = save;
    Node* e = star_expressions();
    if (const Node* bad = find_invalid_target(e, Targets::For))
      raise_at(bad, std::string("cannot assign to ") + expr_name(bad));
    throw;
  }
  ++p_;
  Node* iter = disjunction();
  size_t base = stk_.size();
  // Each filter is a disjunction, and several may follow one another.
  while (cur() == T::KW_if) {
    const size_t if_at = p_++;
    Node* d = item_or_stop(if_at, [&] { return disjunction(); });
    if (!d) break;
    stk_.push_back(d);
  }
  set(c, 0, target);
  set(c, 1, iter);
  set_list(c, 2, base);
  set_int(c, 3, async ? 1 : 0);
  return c;
}

// Second pass: reads over call arguments only to move the furthest token
// read, as CPython's rules that parse `args` there do; stops at the first
// that is not one.
void Parser::skim_args() {
  const size_t sbase = stk_.size();
  size_t good = p_;
  try {
    for (;;) {
      T t = cur();
      // `*x`, `**x` and `name=x` are stepped past their prefix; the expression itself is read
      // next.
      if (t == T::STAR || t == T::DOUBLESTAR) ++p_;
      else if (t == T::NAME && ahead(1) == T::EQUAL) p_ += 2;
      expression();
      good = p_;
      if (!accept(T::COMMA)) break;
      // Fetches the token after the comma, so the furthest token read includes it even when
      // nothing follows.
      cur();
    }
  } catch (const Fail&) {
    // Ends after the last argument read in full.
    p_ = good;
  }
  stk_.resize(sbase);
}

// Second pass: `*a = b` or `**a = b` as an argument, reported at the operator.
void Parser::unpacking_assigned(size_t op, const char* msg) {
  // p_ is on '='; when an expression follows it the error is raised at the operator, otherwise the
  // position is put back and nothing happens.
  const size_t save = p_;
  ++p_;
  try {
    expression();
  } catch (const Fail&) {
    p_ = save;
    return;
  }
  raise_tok(op, msg);
}

// Arguments of a call (after '('), into the Call node's args and keywords.
// Class bases take no bare generator expression.
void Parser::call_args(Node* call, bool class_bases) {
  // Positional arguments go to slot 1 through stk_ and keywords (`name=` and `**`) to slot 2
  // through kws, each in source order.
  size_t base_args = stk_.size();
  std::vector<const Node*> kws;
  bool seen_kw = false, seen_kwsplat = false;
  size_t n_items = 0;
  // Second pass: a positional argument after keywords is reported once the
  // rest of the arguments is read, at the furthest token looked at.
  const char* late_error = nullptr;
  for (;;) {
    size_t a = p_;
    T t = cur();
    if (t == T::RPAR) break;
    if (late_error) {
      skim_args();
      break;
    }
    if (t == T::STAR) {
      const char* after_kw = "iterable argument unpacking follows keyword argument unpacking";
      // `f(**a, *b)` is refused.
      if (seen_kwsplat) {
        if (checks()) raise_tok(a, after_kw);
        throw Fail{};
      }
      Node* st;
      // Second pass, after a keyword: a '*' item that does not parse is reported with the
      // unpacking-order message.
      if (checks() && seen_kw) {
        try {
          st = starred(&Parser::expression);
        } catch (const Fail&) {
          raise_tok(a, after_kw);
        }
      } else {
        st = starred(&Parser::expression);
      }
      if (checks() && cur() == T::EQUAL) unpacking_assigned(a, "cannot assign to iterable argument unpacking");
      stk_.push_back(st);  // after keywords too: still a positional argument
    } else if (t == T::DOUBLESTAR) {
      ++p_;
      Node* v = expression();
      if (checks() && cur() == T::EQUAL) unpacking_assigned(a, "cannot assign to keyword argument unpacking");
      // A `**` argument is a keyword with no name.
      Node* k = mk(Kind::keyword, a);
      set(k, 1, v);
      kws.push_back(k);
      seen_kwsplat = true;
    } else if (t == T::NAME && ahead(1) == T::EQUAL) {
      std::string_view nm = ident(at(p_));
      // `f(a=)` and `f(a=,)` report "expected argument value expression".
      if (checks() && (ahead(2) == T::COMMA || ahead(2) == T::RPAR)) raise_tok(a, "expected argument value expression");
      p_ += 2;
      Node* v = expression();
      // `f(a=x for x in y)` gets the '==' or ':=' hint.
      if (checks() && (at_for()))
        raise_tok(a, "invalid syntax. Maybe you meant '==' or ':=' instead of '='?");
      Node* k = mk(Kind::keyword, a);
      set_ident(k, 0, nm);
      set(k, 1, v);
      kws.push_back(k);
      seen_kw = true;
    } else {
      // After keywords CPython's first pass tries keyword items only, so
      // it reads no further here.
      if ((seen_kw || seen_kwsplat) && !checks()) throw Fail{};
      // `f(True=1)` reports "cannot assign to True".
      if (checks() && (t == T::KW_True || t == T::KW_False || t == T::KW_None) && ahead(1) == T::EQUAL)
        raise_tok(a, std::string("cannot assign to ") + std::string(text(at(p_))));
      Node* v;
      if (t == T::NAME && ahead(1) == T::COLONEQUAL) {
        v = named_expression();
      } else {
        v = expression();
        if (cur() == T::COLONEQUAL) throw Fail{};
      }
      // Only a bare name may be a keyword: `f(a.b=1)` fails, and the second pass suggests '=='.
      if (cur() == T::EQUAL) {
        if (checks()) raise_at(v, "expression cannot contain assignment, perhaps you meant \"==\"?");
        throw Fail{};
      }
      const char* late = seen_kwsplat ? "positional argument follows keyword argument unpacking"
                                      : "positional argument follows keyword argument";
      // First pass: class bases take no generator argument.
      if (class_bases && !checks() && (cur() == T::KW_for || cur() == T::KW_async)) throw Fail{};
      if (at_for()) {
        // A generator expression argument.
        size_t gbase = stk_.size();
        try {
          comprehension_clauses(gbase);
        } catch (const Fail&) {
          if (checks() && (seen_kw || seen_kwsplat)) raise_last(late);
          throw;
        }
        // Example: `f(x for x in y)`, the call's only argument, is accepted; `f(x for x in y, 1)`
        // and `f(1, x for x in y)` report "Generator expression must be parenthesized".
        bool alone = n_items == 0 && cur() == T::RPAR;
        if (!alone) {
          // A lone generator argument followed by anything but ',' is a
          // plain syntax error; after other arguments, or before a comma,
          // CPython names it. It reads on over the arguments after the
          // comma first (which moves the furthest token read).
          if (checks() && (n_items > 0 || cur() == T::COMMA)) {
            if (n_items == 0 && accept(T::COMMA)) skim_args();
            raise_at(v, "Generator expression must be parenthesized");
          }
          throw Fail{};
        }
        if (class_bases) throw Fail{};
        Node* g = raw(Kind::GeneratorExp);
        set(g, 0, v);
        set_list(g, 1, gbase);
        // Spans the call's parentheses.
        size_t lpar = a - 1;
        ++p_;
        span(g, lpar);
        --p_;
        v = g;
      }
      // A positional argument after keywords, reached only in the second pass, is not kept; its
      // error is raised once the rest has been skimmed.
      if (seen_kw || seen_kwsplat) {
        late_error = late;
        if (!accept(T::COMMA)) break;
        continue;
      }
      stk_.push_back(v);
    }
    ++n_items;
    if (!accept(T::COMMA)) break;
  }
  // The error goes on the furthest token fetched: `f(a=1, b)` is reported there.
  if (late_error) raise_last(late_error);
  set_list(call, 1, base_args);
  size_t base = stk_.size();
  for (const Node* k : kws) stk_.push_back(k);
  set_list(call, 2, base);
}

// Parameters of a def (up to ')') or a lambda (up to ':').
Node* Parser::parameters(bool lambda, T close) {
  // Slots of arguments: posonlyargs 0, args 1, vararg 2, kwonlyargs 3, kw_defaults 4, kwarg 5,
  // defaults 6.
  Node* a = raw(Kind::arguments);
  std::vector<const Node*> posonly, args, defaults, kwonly, kwdefaults;
  const Node* vararg = nullptr;
  const Node* kwarg = nullptr;
  bool seen_default = false, seen_slash = false, seen_star = false;
  // After an item: true when the list is over (a ',' followed by close, or close itself); any
  // other token after an item fails.
  auto end_item = [&]() -> bool {
    if (accept(T::COMMA)) return cur() == close;
    if (cur() != close) throw Fail{};
    return true;
  };
  while (cur() != close) {
    if (cur() == T::SLASH) {
      if (seen_slash || seen_star || args.empty()) {
        if (checks()) {
          if (args.empty() && !seen_slash && !seen_star) raise_next("at least one argument must precede /");
          if (seen_slash) raise_next("/ may appear only once");
          raise_next("/ must be ahead of *");
        }
        throw Fail{};
      }
      ++p_;
      seen_slash = true;
      // '/' turns every parameter read so far into a positional-only one.
      posonly = std::move(args);
      args.clear();
      if (end_item()) break;
      continue;
    }
    if (cur() == T::STAR) {
      size_t star_tok = p_++;
      if (seen_star) {
        if (checks() && (cur() == T::NAME || cur() == T::COMMA)) raise_tok(star_tok, "* argument may appear only once");
        throw Fail{};
      }
      seen_star = true;
      // A bare '*' must be followed by a named parameter: `(*)`, `(*,)` and `(*, **k)` are
      // refused.
      if (cur() == T::COMMA || cur() == close) {
        // bare '*': keyword-only parameters must follow
        if (cur() == close || ahead(1) == close || ahead(1) == T::DOUBLESTAR) {
          if (checks()) {
            if (lambda) raise_last("named arguments must follow bare *");
            raise_tok(star_tok, "named arguments must follow bare *");
          }
          throw Fail{};
        }
        ++p_;
        continue;
      }
      // `*args` may carry a starred annotation: `*args: *Ts`.
      Node* v = param(lambda, true);
      if (cur() == T::EQUAL) {
        if (checks()) raise_next("var-positional argument cannot have default value");
        throw Fail{};
      }
      vararg = v;
      if (end_item()) break;
      continue;
    }
    if (cur() == T::DOUBLESTAR) {
      ++p_;
      Node* k = param(lambda, false);
      if (cur() == T::EQUAL) {
        if (checks()) raise_next("var-keyword argument cannot have default value");
        throw Fail{};
      }
      kwarg = k;
      // `**kwargs` must be last, with an optional trailing comma.
      if (accept(T::COMMA)) {
        if (cur() != close) {
          if (checks()) raise_next("arguments cannot follow var-keyword argument");
          throw Fail{};
        }
      }
      if (cur() != close) throw Fail{};
      break;
    }
    if (cur() == T::LPAR && checks() && !seen_default && !seen_star) {
      // '(' NAME (',' NAME)* [','] ')' : parameters in parentheses.
      const size_t save = p_;
      // Scans `(a, b)` ahead without parsing it, to give the parenthesised-parameters message.
      size_t q = p_ + 1;
      bool names = false;
      while (ahead_at(q) == T::NAME) {
        names = true;
        ++q;
        if (ahead_at(q) != T::COMMA) break;
        ++q;
      }
      if (names && ahead_at(q) == T::RPAR)
        raise_tok(save, lambda ? "Lambda expression parameters cannot be parenthesized"
                               : "Function parameters cannot be parenthesized");
    }
    Node* pa = param(lambda, false);
    Node* def = nullptr;
    if (accept(T::EQUAL)) {
      // Lambdas too look for ')' here, not ':' (CPython's invalid_default).
      if (checks() && (cur() == T::RPAR || cur() == T::COMMA)) raise_tok(p_ - 1, "expected default value expression");
      def = expression();
    }
    // After '*', every keyword-only parameter gets a kw_defaults entry, null without a default,
    // while defaults holds only those given. Example: `(a, b=1, *, c, d=2)` gives defaults [1] and
    // kw_defaults [null, 2].
    if (seen_star) {
      kwonly.push_back(pa);
      kwdefaults.push_back(def);
    } else {
      if (def) {
        seen_default = true;
        defaults.push_back(def);
      } else if (seen_default) {
        if (checks() && (cur() == T::COMMA || cur() == close))
          raise_at(pa, "parameter without a default follows parameter with a default");
        throw Fail{};
      }
      args.push_back(pa);
    }
    if (end_item()) break;
  }
  // A bare '*' that ends up with no keyword-only parameter is refused.
  if (seen_star && !vararg && kwonly.empty()) {
    if (checks()) raise_last("named arguments must follow bare *");
    throw Fail{};
  }
  auto put = [&](size_t f, const std::vector<const Node*>& v) {
    size_t base = stk_.size();
    for (const Node* x : v) stk_.push_back(x);
    set_list(a, f, base);
  };
  put(0, posonly);
  put(1, args);
  set(a, 2, vararg);
  put(3, kwonly);
  put(4, kwdefaults);
  set(a, 5, kwarg);
  put(6, defaults);
  return a;
}

Node* Parser::param(bool lambda, bool star_annotation) {
  // Lambda parameters take no annotation; a def's annotation is an expression, or a starred
  // expression after '*'.
  size_t start = p_;
  if (cur() != T::NAME) throw Fail{};
  std::string_view nm = ident(at(p_++));
  Node* ann = nullptr;
  if (!lambda && accept(T::COLON)) ann = star_annotation ? star_expression() : expression();
  Node* n = mk(Kind::arg, start);
  set_ident(n, 0, nm);
  set(n, 1, ann);
  return n;
}

// ---- strings

Node* Parser::strings() {
  // Adjacent string and f-string tokens form one value; each part is built first, then joined.
  size_t start = p_;
  const size_t base = stk_.size();  // the parts, in order
  bool any_f = false, any_bytes = false, any_str = false;
  while (cur() == T::STRING || cur() == T::FSTRING_START) {
    if (cur() == T::STRING) {
      const Token& t = at(p_);
      std::string_view w = text(t);
      // The prefix is everything before the first quote.
      size_t q = w.find_first_of("'\"");
      std::string_view prefix = w.substr(0, q);
      bool raw_ = false, b = false, u = false;
      for (char c : prefix) {
        if (c == 'r' || c == 'R') raw_ = true;
        if (c == 'b' || c == 'B') b = true;
        if (c == 'u') u = true;  // CPython gives kind='u' for the lower-case prefix only
      }
      // Three quotes when at least six characters run from the first quote and the first three are
      // the same quote; `''`, two characters, is the empty single-quoted string.
      size_t qs = (w.size() - q >= 6 && w[q + 1] == w[q] && w[q + 2] == w[q]) ? 3 : 1;
      // The body drops the quotes at both ends: `'''ab'''`, 3 + 2 + 3 characters, has body "ab".
      std::string_view body = w.substr(q + qs, w.size() - q - 2 * qs);
      Node* n = raw(Kind::Constant);
      n->lineno = t.lineno;
      n->col_offset = t.col;
      n->end_lineno = t.end_lineno;
      n->end_col_offset = t.end_col;
      Const c;
      c.type = b ? Const::Type::Bytes : Const::Type::Str;
      // Bytes literals must be ASCII in the source.
      if (b) {
        for (unsigned char ch : body)
          if (ch >= 0x80) raise_line(t.lineno, "bytes can only contain ASCII literal characters");
      }
      // Raw literals and bodies with no backslash stay views into the source; others are decoded
      // into an arena copy.
      if (raw_ || body.find('\\') == std::string_view::npos) {
        c.text = body;
      } else {
        std::string out, msg;
        if (!decode_str_body(body, b, out, msg)) raise_line(t.lineno, msg);
        c.text = copy(out);
      }
      set_const(n, c);
      // Slot 1 holds "u" for a lower-case u prefix.
      if (u) set_ident(n, 1, "u");
      (b ? any_bytes : any_str) = true;
      stk_.push_back(n);
      ++p_;
    } else {
      any_f = true;
      stk_.push_back(fstring());
    }
  }
  (void)any_str;
  // `b'a' 'b'` is refused.
  if ((any_str || any_f) && any_bytes) raise_last("cannot mix bytes and nonbytes literals");
  // A lone plain literal keeps its own node and position.
  if (stk_.size() == base + 1 && !any_f) {
    Node* n = const_cast<Node*>(stk_.back());
    stk_.pop_back();
    return n;
  }
  return concatenate(base, start);
}

// The run of string constants that starts at flat[i] as one constant (the
// first's kind); `i` is left on the run's last.
const Node* Parser::join_constants(const std::vector<const Node*>& flat, size_t& i) {
  // Example: for flat [A, B, F, C] and i = 0, A and B become one node and i is left at 1; a
  // constant followed by a non-constant is returned unchanged.
  const Node* first = flat[i];
  if (i + 1 >= flat.size() || flat[i + 1]->kind != Kind::Constant) return first;
  const Node* last = first;
  std::string acc;
  size_t j = i;
  for (; j < flat.size() && flat[j]->kind == Kind::Constant; ++j) {
    acc.append(flat[j]->constant(0).text);
    last = flat[j];
  }
  i = j - 1;
  Node* n = raw(Kind::Constant);
  n->lineno = first->lineno;
  n->col_offset = first->col_offset;
  n->end_lineno = last->end_lineno;
  n->end_col_offset = last->end_col_offset;
  Const c;
  // The joined constant is a str; bytes runs are joined in concatenate instead.
  c.type = Const::Type::Str;
  c.text = copy(acc);
  set_const(n, c);
  // The first part's kind slot is kept.
  if (first->slots[1].ptr) sl(n, 1) = first->slots[1];
  return n;
}

// _PyPegen_concatenate_strings: joins literal parts, flattens f-strings.
Node* Parser::concatenate(size_t base, size_t start) {
  // The parts are taken off stk_; f-strings contribute their values, flattened into one list.
  std::vector<const Node*> items(stk_.begin() + static_cast<ptrdiff_t>(base), stk_.end());
  stk_.resize(base);
  bool f_found = false, bytes_found = false;
  std::vector<const Node*> flat;
  for (const Node* e : items) {
    if (e->kind == Kind::Constant) {
      if (e->constant(0).type == Const::Type::Bytes) bytes_found = true;
      flat.push_back(e);
    } else {
      f_found = true;
      for (const Node* v : e->list(0)) flat.push_back(v);
    }
  }
  auto is_empty_str = [](const Node* e) {
    return e->kind == Kind::Constant && e->constant(0).type == Const::Type::Str && e->constant(0).text.empty();
  };
  // With any bytes part, the texts of all parts are joined into one bytes constant spanning the
  // whole run; mixing was already refused in strings.
  if (bytes_found) {
    std::string acc;
    for (const Node* e : items) acc.append(e->constant(0).text);
    Node* n = mk(Kind::Constant, start);
    Const c;
    c.type = Const::Type::Bytes;
    c.text = copy(acc);
    set_const(n, c);
    if (items[0]->slots[1].ptr) sl(n, 1) = items[0]->slots[1];
    return n;
  }
  std::vector<const Node*> values;
  for (size_t i = 0; i < flat.size(); ++i) {
    const Node* e = flat[i];
    if (e->kind == Kind::Constant) {
      e = join_constants(flat, i);
      // Empty strings are dropped only when an f-string is present: `'' f'{x}'` becomes a
      // JoinedStr holding only the FormattedValue.
      if (f_found && is_empty_str(e)) continue;
    }
    values.push_back(e);
  }
  if (!f_found) {
    // Several plain literals: one constant spanning them all.
    Node* n = const_cast<Node*>(values[0]);
    // values[0] is the node join_constants just made, so moving it to span all the tokens leaves
    // the parts untouched.
    n->lineno = toks_[start].lineno;
    n->col_offset = toks_[start].col;
    n->end_lineno = toks_[p_ - 1].end_lineno;
    n->end_col_offset = toks_[p_ - 1].end_col;
    return n;
  }
  // Otherwise a JoinedStr from the first token to the last.
  Node* js = mk(Kind::JoinedStr, start);
  size_t b2 = stk_.size();
  for (const Node* v : values) stk_.push_back(v);
  set_list(js, 0, b2);
  return js;
}

// FSTRING_START (FSTRING_MIDDLE | replacement field)* FSTRING_END, as one
// JoinedStr appended to `parts`.
Node* Parser::fstring() {
  size_t start = p_;
  const Token& st = at(p_++);
  std::string_view prefix = text(st);
  FString fs;
  // Raw f-strings keep backslashes in their text parts.
  fs.raw = prefix.find_first_of("rR") != std::string_view::npos;
  std::vector<const Node*> items;
  for (;;) {
    T t = cur();
    if (t == T::FSTRING_END) break;
    if (t == T::FSTRING_MIDDLE) {
      const Token& m = at(p_++);
      std::string_view w = text(m);
      Node* c = raw(Kind::Constant);
      c->lineno = m.lineno;
      c->col_offset = m.col;
      c->end_lineno = m.end_lineno;
      c->end_col_offset = m.end_col;
      Const cv;
      cv.type = Const::Type::Str;
      // A middle that is exactly `{{` or `}}` stands for one brace.
      std::string_view body = (w == "{{" || w == "}}") ? w.substr(0, 1) : w;
      if (fs.raw || body.find('\\') == std::string_view::npos) {
        cv.text = body;
      } else {
        std::string out, msg;
        if (!decode_str_body(body, false, out, msg)) raise_line(m.lineno, msg);
        cv.text = copy(out);
      }
      set_const(c, cv);
      // Empty text parts are left out.
      if (!cv.text.empty()) items.push_back(c);
      continue;
    }
    if (t == T::LBRACE) {
      Node* fv = fstring_replacement_field(fs, false);
      // A field with `=` returns a JoinedStr of its text and value, whose two parts are spliced
      // in.
      if (fv->kind == Kind::JoinedStr) {
        for (const Node* v : fv->list(0)) items.push_back(v);
      } else {
        items.push_back(fv);
      }
      continue;
    }
    throw Fail{};
  }
  // An error met while decoding a debug text is raised here, on the FSTRING_END token.
  if (!fs.debug_err.empty()) raise_next(fs.debug_err);
  ++p_;  // FSTRING_END
  Node* js = mk(Kind::JoinedStr, start);
  size_t base = stk_.size();
  for (const Node* v : items) stk_.push_back(v);
  set_list(js, 0, base);
  return js;
}

Node* Parser::fstring_replacement_field(FString& fs, bool in_spec) {
  // Reads `{expr[=][!c][:spec]}`. Returns a FormattedValue, or for an `=` field a JoinedStr of the
  // expression's text followed by the FormattedValue.
  size_t start = p_++;  // '{'
  size_t expr_tok = p_;
  if (checks()) {
    T t = cur();
    // An empty field such as `f'{}'` or `f'{!r}'` is reported at the token after '{'.
    if (t == T::EQUAL || t == T::EXCLAMATION || t == T::COLON || t == T::RBRACE)
      raise_next(std::string("f-string: valid expression required before '") + std::string(text(at(p_))) + "'");
  }
  Node* e;
  if (cur() == T::KW_yield) {
    e = yield_expr();
  } else {
    if (checks() && !(starts_expression(cur()) || cur() == T::STAR)) raise_next("f-string: expecting a valid expression after '{'");
    e = star_expressions();
  }
  bool debug = false;
  size_t debug_end = 0;  // token that ends the debug text
  if (cur() == T::EQUAL) {
    ++p_;
    debug = true;
  }
  if (checks() && !(cur() == T::EXCLAMATION || cur() == T::COLON || cur() == T::RBRACE)) {
    if (debug) raise_next("f-string: expecting '!', or ':', or '}'");
    raise_next("f-string: expecting '=', or '!', or ':', or '}'");
  }
  int conversion = -1;
  size_t conv_tok = 0;
  // The conversion is '!' then s, r or a, stored as its character code; -1 means none.
  if (cur() == T::EXCLAMATION) {
    conv_tok = p_;
    debug_end = p_;
    ++p_;
    if (cur() != T::NAME) {
      if (checks()) {
        if (cur() == T::COLON || cur() == T::RBRACE) raise_next("f-string: missing conversion character");
        raise_next("f-string: invalid conversion character");
      }
      throw Fail{};
    }
    const Token& ct = at(p_);
    // The conversion letter must touch the '!': `f'{x! r}'` is refused in both passes.
    if (toks_[conv_tok].end != ct.start) {
      // CPython: "f-string: conversion type must come right after the exclamanation mark"
      raise_tok(p_, "f-string: conversion type must come right after the exclamanation mark");
    }
    std::string_view cv = ident(ct);
    ++p_;
    if (cv != "s" && cv != "r" && cv != "a")
      raise_tok(p_ - 1, "f-string: invalid conversion character '" + std::string(cv) + "': expected 's', 'r', or 'a'");
    conversion = cv[0];
    if (checks() && cur() != T::COLON && cur() != T::RBRACE) raise_next("f-string: expecting ':' or '}'");
  }
  Node* spec = nullptr;
  // A format spec is a JoinedStr of its own, of text and nested fields, starting at the ':'.
  if (cur() == T::COLON) {
    size_t colon = p_++;
    if (!debug_end) debug_end = colon;
    std::vector<const Node*> sp;
    bool spliced = false;
    for (;;) {
      T t = cur();
      if (t == T::FSTRING_MIDDLE) {
        const Token& m = at(p_++);
        Node* c = raw(Kind::Constant);
        c->lineno = m.lineno;
        c->col_offset = m.col;
        c->end_lineno = m.end_lineno;
        c->end_col_offset = m.end_col;
        Const cv;
        cv.type = Const::Type::Str;
        std::string_view w = text(m);
        if (w.find('\\') == std::string_view::npos) {
          cv.text = w;
        } else {
          std::string out, msg;
          if (!decode_str_body(w, false, out, msg)) raise_line(m.lineno, msg);
          cv.text = copy(out);
        }
        set_const(c, cv);
        sp.push_back(c);
      } else if (t == T::LBRACE) {
        // An `=` field's text and value join the spec's own parts (3.12.1
        // refuses this with a ValueError; 3.13 reads it so).
        const Node* f = fstring_replacement_field(fs, true);
        if (f->kind == Kind::JoinedStr) {
          spliced = true;
          for (const Node* v : f->list(0)) sp.push_back(v);
        } else {
          sp.push_back(f);
        }
      } else {
        break;
      }
    }
    // Two constants can be adjacent only after a nested `=` field was spliced in, so only then are
    // runs joined.
    if (spliced) {
      std::vector<const Node*> joined;
      for (size_t i = 0; i < sp.size(); ++i)
        joined.push_back(sp[i]->kind == Kind::Constant ? join_constants(sp, i) : sp[i]);
      sp = std::move(joined);
    }
    // A spec that is a single empty text becomes an empty spec.
    if (sp.size() == 1 && sp[0]->kind == Kind::Constant && sp[0]->constant(0).text.empty()) sp.clear();
    if (checks() && cur() != T::RBRACE) raise_next("f-string: expecting '}'");
    Node* js = mk(Kind::JoinedStr, colon);
    size_t base = stk_.size();
    for (const Node* v : sp) stk_.push_back(v);
    set_list(js, 0, base);
    spec = js;
  }
  if (cur() != T::RBRACE) {
    if (checks()) raise_next("f-string: expecting '}'");
    throw Fail{};
  }
  // With no '!' or ':', the debug text ends at the '}'.
  if (!debug_end) debug_end = p_;
  ++p_;
  // An `=` field defaults to repr conversion ('r') unless it has a conversion or a spec:
  // `f'{x=:>4}'` keeps -1.
  if (conversion == -1 && debug && !spec) conversion = 'r';
  Node* fv = mk(Kind::FormattedValue, start);
  set(fv, 0, e);
  set_int(fv, 1, conversion);
  set(fv, 2, spec);
  if (!debug) return fv;
  // f"{x=}": the expression's text, then its value.
  const Token& lb = toks_[start];
  const Token& endt = toks_[debug_end];
  // The debug text is the raw source between '{' and debug_end, spaces included: for `f'{x = }'`
  // it is "x = ".
  std::string_view dtext = src_.substr(lb.end, endt.start - lb.end);
  if (dtext.find('#') != std::string_view::npos) {
    // Comments are left out of the text, up to (not including) their line end.
    std::string kept;
    // Example: "a # c\n+ b" keeps "a \n+ b".
    for (size_t i = 0; i < dtext.size(); ++i) {
      if (dtext[i] == '#') {
        while (i < dtext.size() && dtext[i] != '\n') ++i;
        if (i < dtext.size()) kept += '\n';
      } else {
        kept += dtext[i];
      }
    }
    dtext = copy(kept);
  }
  // The text is decoded as the f-string's own text is (CPython 3.12 and
  // 3.13); inside a format spec 3.13 keeps it as written (3.12.1 fails
  // there with a ValueError).
  if (!fs.raw && !in_spec && dtext.find('\\') != std::string_view::npos) {
    std::string out, msg;
    if (decode_str_body(dtext, false, out, msg)) dtext = copy(out);
    else if (fs.debug_err.empty()) fs.debug_err = std::move(msg);
  }
  (void)expr_tok;
  Node* c = raw(Kind::Constant);
  c->lineno = fv->lineno;
  // The text starts one column after the '{' and ends where debug_end starts.
  c->col_offset = fv->col_offset + 1;
  c->end_lineno = endt.lineno;
  c->end_col_offset = endt.col;
  Const cv;
  cv.type = Const::Type::Str;
  cv.text = dtext;
  set_const(c, cv);
  // The returned JoinedStr has no position: callers splice its two values into their own lists.
  Node* js = raw(Kind::JoinedStr);
  size_t base = stk_.size();
  stk_.push_back(c);
  stk_.push_back(fv);
  set_list(js, 0, base);
  return js;
}

// ===========================================================================
// Targets

// star_targets: one target, or a Tuple of them.
Node* Parser::star_targets() {
  // One target with no comma is returned as is; with commas a Store Tuple, trailing comma allowed:
  // `for a, in x` has the one-item target (a,).
  size_t start = p_;
  Node* first = star_target();
  if (cur() != T::COMMA) return first;
  size_t base = stk_.size();
  stk_.push_back(first);
  while (accept(T::COMMA)) {
    T t = cur();
    if (!(t == T::NAME || t == T::LPAR || t == T::LSQB || t == T::STAR || starts_expression(t))) break;
    if (t == T::KW_in) break;
    stk_.push_back(star_target());
  }
  Node* n = mk(Kind::Tuple, start);
  set_list(n, 0, base);
  set_ctx_slot(n, 1, Ctx::Store);
  return n;
}

Node* Parser::star_target() {
  if (cur() == T::STAR) {
    size_t start = p_++;
    // `**x` is never a target.
    if (cur() == T::STAR) throw Fail{};
    Node* v = star_target();
    Node* n = mk(Kind::Starred, start);
    set(n, 0, v);
    set_ctx_slot(n, 1, Ctx::Store);
    return n;
  }
  return target_with_star_atom();
}

// t_primary '.' NAME | t_primary '[' slices ']' | star_atom
Node* Parser::target_with_star_atom() { return target_atom(Ctx::Store); }

// del_target: the same shapes without starred items, in Del context.
Node* Parser::del_target() { return target_atom(Ctx::Del); }

Node* Parser::target_atom(Ctx ctx) {
  // ctx picks the rule: Store reads star targets, Del reads del targets, with the same shapes.
  size_t start = p_;
  T t = cur();
  auto item = [&]() { return ctx == Ctx::Del ? del_target() : star_target(); };
  if ((t == T::LPAR || t == T::LSQB) && !target_failed_[start]) {
    // A bracketed target list, unless a trailer follows the bracket (then it
    // starts a t_primary, read again as an expression below). A position
    // whose target list failed once is read as an expression at once: nested
    // brackets would otherwise be read twice per level.
    const size_t save = p_, sbase = stk_.size();
    Node* res = nullptr;
    try {
      ++p_;
      T close = t == T::LPAR ? T::RPAR : T::RSQB;
      // `(a)` is the target a itself; `(a, b)` and `(a,)` make a Tuple; `(*a)` needs a comma and
      // fails.
      if (t == T::LPAR && cur() != T::RPAR) {
        Node* first = item();
        if (cur() == T::RPAR && first->kind != Kind::Starred) {
          ++p_;
          res = first;  // '(' target ')'
        } else {
          size_t base = stk_.size();
          stk_.push_back(first);
          if (cur() != T::COMMA) throw Fail{};
          while (accept(T::COMMA)) {
            if (cur() == T::RPAR) break;
            stk_.push_back(item());
          }
          expect(T::RPAR);
          res = mk(Kind::Tuple, start);
          set_list(res, 0, base);
          set_ctx_slot(res, 1, ctx);
        }
      } else {
        size_t base = stk_.size();
        // `[]`, `()` and `[a, b]` are lists of items with an optional trailing comma.
        while (cur() != close) {
          stk_.push_back(item());
          if (!accept(T::COMMA)) break;
        }
        expect(close);
        res = mk(t == T::LPAR ? Kind::Tuple : Kind::List, start);
        set_list(res, 0, base);
        set_ctx_slot(res, 1, ctx);
      }
      T nx = cur();
      // Followed by '(', '[' or '.', the bracket begins a t_primary, as in `(a)[0] = 1`, and is
      // reread below through primary.
      if (!(nx == T::LPAR || nx == T::LSQB || nx == T::DOT)) return res;
    } catch (const Fail&) {
      // This position is now known to fail as a target list.
      target_failed_[start] = 1;
    }
    p_ = save;
    stk_.resize(sbase);
  } else if (t == T::NAME) {
    T nx = ahead(1);
    // A name followed by a trailer is read as a primary, as in `a.b = 1` or `a[0] = 1`.
    if (!(nx == T::LPAR || nx == T::LSQB || nx == T::DOT)) return name_node(p_++, ctx);
  }
  // t_primary chain ending in an attribute or a subscript.
  Node* e = primary();
  // Only an attribute or subscript at the end of the chain is a target: `f() = 1` fails here.
  if (e->kind != Kind::Attribute && e->kind != Kind::Subscript) throw Fail{};
  set_ctx(e, ctx);
  return e;
}

// Whether an expression parsed as such is a valid assignment target.
bool Parser::is_target(const Node* e, Targets kind) {
  // Example: `[a, *b.c]` is a valid target; `*(*a)` and `a + 1` are not; for del any starred item
  // is invalid.
  switch (e->kind) {
    case Kind::Name:
    case Kind::Attribute:
    case Kind::Subscript:
      return true;
    case Kind::Starred:
      if (kind == Targets::Del) return false;
      {
        const Node* v = e->child(size_t{0});
        if (v->kind == Kind::Starred) return false;
        return is_target(v, kind);
      }
    case Kind::Tuple:
    case Kind::List:
      for (const Node* c : e->list(0))
        if (!is_target(c, kind)) return false;
      return true;
    default:
      return false;
  }
}

void Parser::set_ctx(Node* e, Ctx ctx) {
  // Starred, Tuple and List pass the context to their children; other kinds are left as they are.
  switch (e->kind) {
    case Kind::Name: set_ctx_slot(e, 1, ctx); break;
    case Kind::Attribute:
    case Kind::Subscript: set_ctx_slot(e, 2, ctx); break;
    case Kind::Starred:
      set_ctx_slot(e, 1, ctx);
      set_ctx(const_cast<Node*>(e->child(size_t{0})), ctx);
      break;
    case Kind::Tuple:
    case Kind::List:
      set_ctx_slot(e, 1, ctx);
      for (const Node* c : e->list(0)) set_ctx(const_cast<Node*>(c), ctx);
      break;
    default:
      break;
  }
}

const Node* Parser::find_invalid_target(const Node* e, Targets kind) {
  // Returns the first node, in source order, that cannot be a target of this kind, or null when
  // every part can.
  if (!e) return nullptr;
  switch (e->kind) {
    case Kind::List:
    case Kind::Tuple:
      for (const Node* c : e->list(0))
        if (const Node* bad = find_invalid_target(c, kind)) return bad;
      return nullptr;
    case Kind::Starred:
      if (kind == Targets::Del) return e;
      return find_invalid_target(e->child(size_t{0}), kind);
    case Kind::Compare:
      if (kind == Targets::For) {
        // For a for-target, `x in y` is how the loop header itself reads, so only the left side of
        // a first `in` is judged and other comparisons give no message.
        if (e->ops(1)[0] == Op::In) return find_invalid_target(e->child(size_t{0}), kind);
        return nullptr;
      }
      // Outside for-targets a comparison is itself the bad part: "cannot assign to comparison".
      return e;
    case Kind::Name:
    case Kind::Subscript:
    case Kind::Attribute:
      return nullptr;
    default:
      return e;
  }
}

void Parser::invalid_target(const Node* e, Targets kind) {
  // Raises the message for the first bad part; when every part is valid, the failure lies
  // elsewhere and a plain Fail is thrown.
  const Node* bad = find_invalid_target(e, kind);
  if (!bad) throw Fail{};
  raise_at(bad, std::string(kind == Targets::Del ? "cannot delete " : "cannot assign to ") + expr_name(bad));
}

// ===========================================================================
// Match statement

Node* Parser::match_stmt() {
  // Slots: subject 0, cases 1. The subject may be a tuple without parentheses: `match a, *b:`.
  size_t start = p_++;  // "match"
  // subject_expr: star_named_expression ',' star_named_expressions? | named_expression
  size_t s = p_;
  Node* subject;
  Node* first = star_named_expression();
  if (cur() == T::COMMA) {
    size_t base = stk_.size();
    stk_.push_back(first);
    while (accept(T::COMMA)) {
      if (cur() == T::COLON) break;
      stk_.push_back(star_named_expression());
    }
    subject = mk(Kind::Tuple, s);
    set_list(subject, 0, base);
    set_ctx_slot(subject, 1, Ctx::Load);
  } else {
    // A lone starred subject such as `match *a:` fails.
    if (first->kind == Kind::Starred) throw Fail{};
    subject = first;
  }
  if (cur() != T::COLON) {
    if (checks() && cur() == T::NEWLINE) raise_last("expected ':'");
    throw Fail{};
  }
  ++p_;
  // The cases must form an indented block; a case on the match line fails.
  if (cur() != T::NEWLINE) throw Fail{};
  if (ahead(1) != T::INDENT) {
    if (checks()) {
      ++p_;
      at(p_);
      raise_last("expected an indented block after 'match' statement on line " + std::to_string(toks_[start].lineno));
    }
    throw Fail{};
  }
  p_ += 2;
  size_t base = stk_.size();
  do {
    // Every statement in the block must start with `case`.
    if (!soft("case")) throw Fail{};
    size_t case_tok = p_++;
    Node* mc = raw(Kind::match_case);
    Node* pat = patterns();
    Node* guard = nullptr;
    if (accept(T::KW_if)) guard = named_expression();
    if (cur() != T::COLON) {
      if (checks() && cur() == T::NEWLINE) raise_last("expected ':'");
      throw Fail{};
    }
    ++p_;
    set(mc, 0, pat);
    set(mc, 1, guard);
    block(mc, 2, case_tok, "'case' statement");
    stk_.push_back(mc);
  } while (cur() != T::DEDENT);
  // Past the DEDENT that closes the cases.
  ++p_;
  Node* n = mk(Kind::Match, start);
  set(n, 0, subject);
  set_list(n, 1, base);
  return n;
}

// patterns: open_sequence_pattern | pattern
Node* Parser::patterns() {
  // `case a, b:` makes a MatchSequence; a lone `*a` needs a comma.
  size_t start = p_;
  Node* first = maybe_star_pattern();
  if (cur() != T::COMMA) {
    if (first->kind == Kind::MatchStar) throw Fail{};
    return first;
  }
  size_t base = stk_.size();
  stk_.push_back(first);
  while (accept(T::COMMA)) {
    if (cur() == T::COLON || cur() == T::KW_if) break;
    stk_.push_back(maybe_star_pattern());
  }
  Node* n = mk(Kind::MatchSequence, start);
  set_list(n, 0, base);
  return n;
}

Node* Parser::maybe_star_pattern() {
  if (cur() == T::STAR) {
    size_t start = p_++;
    if (cur() != T::NAME) throw Fail{};
    std::string_view nm = ident(at(p_));
    ++p_;
    Node* n = mk(Kind::MatchStar, start);
    // `*_` stores no name.
    if (nm != "_") set_ident(n, 0, nm);
    return n;
  }
  return pattern();
}

// pattern: or_pattern ['as' NAME]
Node* Parser::pattern() {
  // `p as name`: the name may not be `_` nor be followed by '.', '(' or '=', which would make it
  // the start of a larger expression.
  size_t start = p_;
  Node* p = or_pattern();
  if (cur() == T::KW_as) {
    ++p_;
    if (cur() != T::NAME) {
      if (checks()) {
        Node* e = expression();
        raise_at(e, "invalid pattern target");
      }
      throw Fail{};
    }
    std::string_view nm = ident(at(p_));
    if (nm == "_") {
      if (checks()) raise_next("cannot use '_' as a target");
      throw Fail{};
    }
    T nx = ahead(1);
    if (nx == T::DOT || nx == T::LPAR || nx == T::EQUAL) {
      if (checks()) {
        Node* e = expression();
        raise_at(e, "invalid pattern target");
      }
      throw Fail{};
    }
    ++p_;
    Node* n = mk(Kind::MatchAs, start);
    set(n, 0, p);
    set_ident(n, 1, nm);
    return n;
  }
  return p;
}

Node* Parser::or_pattern() {
  // `a | b | c` is one MatchOr.
  size_t start = p_;
  Node* first = closed_pattern();
  if (cur() != T::VBAR) return first;
  size_t base = stk_.size();
  stk_.push_back(first);
  while (accept(T::VBAR)) stk_.push_back(closed_pattern());
  Node* n = mk(Kind::MatchOr, start);
  set_list(n, 0, base);
  return n;
}

Node* Parser::name_or_attr() {
  // A dotted name as a chain of Attributes in Load context.
  size_t start = p_;
  Node* e = name(Ctx::Load);
  while (cur() == T::DOT) {
    ++p_;
    if (cur() != T::NAME) throw Fail{};
    std::string_view attr = ident(at(p_++));
    Node* n = mk(Kind::Attribute, start);
    set(n, 0, e);
    set_ident(n, 1, attr);
    set_ctx_slot(n, 2, Ctx::Load);
    e = n;
  }
  return e;
}

// signed_number, complex_number: a literal value of a pattern.
Node* Parser::signed_number_pattern(size_t start, bool& ok) {
  ok = false;
  bool neg = accept(T::MINUS);
  if (cur() != T::NUMBER) throw Fail{};
  Node* num = number(at(p_++));
  Node* v = num;
  if (neg) {
    Node* u = mk(Kind::UnaryOp, start);
    set_op(u, 0, Op::USub);
    set(u, 1, num);
    v = u;
  }
  // Example: `-1 + 2j` becomes BinOp(UnaryOp(-, 1), Add, 2j); the real part must not be complex
  // and the imaginary part must be.
  if (cur() == T::PLUS || cur() == T::MINUS) {
    // complex_number: real +/- imaginary
    if (num->constant(0).type == Const::Type::Complex) throw Fail{};
    bool plus = cur() == T::PLUS;
    ++p_;
    if (cur() != T::NUMBER) throw Fail{};
    Node* im = number(at(p_++));
    if (im->constant(0).type != Const::Type::Complex) throw Fail{};
    Node* b = mk(Kind::BinOp, start);
    set(b, 0, v);
    set_op(b, 1, plus ? Op::Add : Op::Sub);
    set(b, 2, im);
    v = b;
  }
  ok = true;
  return v;
}

Node* Parser::closed_pattern() {
  size_t start = p_;
  T t = cur();
  switch (t) {
    case T::NUMBER:
    case T::MINUS: {
      bool ok;
      Node* v = signed_number_pattern(start, ok);
      Node* n = mk(Kind::MatchValue, start);
      set(n, 0, v);
      return n;
    }
    case T::STRING:
    case T::FSTRING_START: {
      Node* v = strings();
      Node* n = mk(Kind::MatchValue, start);
      set(n, 0, v);
      return n;
    }
    case T::KW_None:
    case T::KW_True:
    case T::KW_False: {
      ++p_;
      Node* n = mk(Kind::MatchSingleton, start);
      Const c;
      if (t == T::KW_None) c.type = Const::Type::None;
      else {
        c.type = Const::Type::Bool;
        c.boolean = t == T::KW_True;
      }
      set_const(n, c);
      return n;
    }
    case T::NAME: {
      T nx = ahead(1);
      // A bare name captures; `_` is the wildcard, a MatchAs with no name.
      if (nx != T::DOT && nx != T::LPAR) {
        // capture or wildcard
        if (nx == T::EQUAL) throw Fail{};
        std::string_view nm = ident(at(p_++));
        Node* n = mk(Kind::MatchAs, start);
        if (nm != "_") set_ident(n, 1, nm);
        return n;
      }
      Node* cls = name_or_attr();
      if (cur() != T::LPAR) {
        // A dotted name without '(' is a value pattern; a bare name never reaches this point.
        if (cls->kind != Kind::Attribute) throw Fail{};
        if (cur() == T::EQUAL) throw Fail{};
        Node* n = mk(Kind::MatchValue, start);
        set(n, 0, cls);
        return n;
      }
      ++p_;
      size_t base = stk_.size();
      std::vector<std::string_view> kw_names;
      std::vector<const Node*> kw_pats;
      while (cur() != T::RPAR) {
        // Keyword patterns `attr=pattern` are collected apart; a positional pattern after them is
        // refused.
        if (cur() == T::NAME && ahead(1) == T::EQUAL) {
          kw_names.push_back(ident(at(p_)));
          p_ += 2;
          kw_pats.push_back(pattern());
        } else {
          Node* pat = pattern();
          if (!kw_names.empty()) {
            if (checks()) raise_at(pat, "positional patterns follow keyword patterns");
            throw Fail{};
          }
          stk_.push_back(pat);
        }
        if (!accept(T::COMMA)) break;
      }
      expect(T::RPAR);
      Node* n = mk(Kind::MatchClass, start);
      set(n, 0, cls);
      set_list(n, 1, base);
      // Keyword names go into an arena array of string views, counted by kw_names.size().
      auto* arr = static_cast<std::string_view*>(
          A_.alloc(sizeof(std::string_view) * (kw_names.size() + 1), alignof(std::string_view)));
      for (size_t i = 0; i < kw_names.size(); ++i) new (arr + i) std::string_view(kw_names[i]);
      sl(n, 2).ptr = arr;
      sl(n, 2).count = static_cast<uint32_t>(kw_names.size());
      size_t b2 = stk_.size();
      for (const Node* k : kw_pats) stk_.push_back(k);
      set_list(n, 3, b2);
      return n;
    }
    case T::LPAR:
    case T::LSQB: {
      ++p_;
      T close = t == T::LPAR ? T::RPAR : T::RSQB;
      // `()` and `[]` are empty sequence patterns.
      if (accept(close)) {
        Node* n = mk(Kind::MatchSequence, start);
        return n;
      }
      Node* first = maybe_star_pattern();
      // `(p)` is a group: the inner pattern itself.
      if (t == T::LPAR && cur() == T::RPAR && first->kind != Kind::MatchStar) {
        ++p_;
        return first;  // group
      }
      size_t base = stk_.size();
      stk_.push_back(first);
      if (t == T::LPAR && cur() != T::COMMA) throw Fail{};
      while (accept(T::COMMA)) {
        if (cur() == close) break;
        stk_.push_back(maybe_star_pattern());
      }
      expect(close);
      Node* n = mk(Kind::MatchSequence, start);
      set_list(n, 0, base);
      return n;
    }
    case T::LBRACE: {
      ++p_;
      size_t base = stk_.size();
      std::vector<const Node*> pats;
      std::string_view rest;
      bool has_rest = false;
      while (cur() != T::RBRACE) {
        // `**rest` ends the mapping, with an optional comma after it; `**_` is refused.
        if (cur() == T::DOUBLESTAR) {
          ++p_;
          if (cur() != T::NAME) throw Fail{};
          std::string_view nm = ident(at(p_));
          if (nm == "_") throw Fail{};
          T nx = ahead(1);
          if (nx == T::DOT || nx == T::LPAR || nx == T::EQUAL) throw Fail{};
          ++p_;
          rest = nm;
          has_rest = true;
          accept(T::COMMA);
          break;
        }
        if (has_rest) throw Fail{};
        // key: literal_expr | attr
        size_t ks = p_;
        Node* key;
        T kt = cur();
        if (kt == T::NUMBER || kt == T::MINUS) {
          bool ok;
          key = signed_number_pattern(ks, ok);
        } else if (kt == T::STRING || kt == T::FSTRING_START) {
          key = strings();
        } else if (kt == T::KW_None || kt == T::KW_True || kt == T::KW_False) {
          key = atom();
        } else if (kt == T::NAME) {
          key = name_or_attr();
          if (key->kind != Kind::Attribute) throw Fail{};
        } else {
          throw Fail{};
        }
        expect(T::COLON);
        stk_.push_back(key);
        pats.push_back(pattern());
        if (!accept(T::COMMA)) break;
      }
      expect(T::RBRACE);
      Node* n = mk(Kind::MatchMapping, start);
      set_list(n, 0, base);
      size_t b2 = stk_.size();
      for (const Node* p : pats) stk_.push_back(p);
      set_list(n, 1, b2);
      if (has_rest) set_ident(n, 2, rest);
      return n;
    }
    default:
      throw Fail{};
  }
}

}  // namespace

// ===========================================================================

std::optional<SyntaxError> parse_into(std::string_view src, Tree& tree) {
  // Token and stack buffers are thread_local and reused across calls; tokenize fills toks before
  // the parser reads it.
  thread_local std::vector<Token> toks;
  thread_local std::vector<const Node*> stk;
  LexError lex;
  tokenize(src, toks, lex);
  struct Trim {
    ~Trim() {
      // After each parse, buffers grown past 65,536 tokens or 16,384 pointers are released, so one
      // large file does not keep its memory.
      if (toks.capacity() > (1u << 16)) std::vector<Token>().swap(toks);
      if (stk.capacity() > (1u << 14)) std::vector<const Node*>().swap(stk);
    }
  } trim;
  // The parser borrows the tokens, lexer error, arena and stack for this call only.
  Parser p(src, toks, lex, tree.arena(), stk);
  // A parser error gives way to a tokenizer error further on (CPython reads
  // the rest of the file for one): a raised one always (unless inside an
  // f-string); any other only as the bracket still open there, when that
  // bracket opened on a line before the error's.
  auto later_tokenizer_error = [&](SyntaxError err) {
    if (lex.kind == LexError::Raised) return lex.in_fstring ? err : p.lex_error();
    if (lex.kind != LexError::None && lex.open_char && p.token(p.fill() - 1).lineno > lex.open_line)
      return SyntaxError{lex.open_line, std::string("'") + lex.open_char + "' was never closed"};
    return err;
  };
  try {
    // First pass: success sets the tree's root; a Raise is final; a Fail leads to the second pass.
    const Node* mod = p.run(false);
    tree.set_root(mod);
    return std::nullopt;
  } catch (const Raise& r) {
    return r.tokenizer ? r.err : later_tokenizer_error(r.err);
  } catch (const Fail&) {
  }
  // Second pass, with the checks for specific messages.
  const Token last = p.token(p.fill() - 1);
  try {
    // The second pass's tree is not kept; the pass only looks for a specific message.
    p.run(true);
  } catch (const Raise& r) {
    return r.tokenizer ? r.err : later_tokenizer_error(r.err);
  } catch (const Fail&) {
  }
  // When the first pass stopped on an INDENT or DEDENT, the message names that instead, on the
  // line of the furthest token after both passes.
  if (last.type == T::INDENT) return SyntaxError{p.token(p.fill() - 1).lineno, "unexpected indent"};
  if (last.type == T::DEDENT) return SyntaxError{p.token(p.fill() - 1).lineno, "unexpected unindent"};
  return later_tokenizer_error(SyntaxError{last.lineno, "invalid syntax"});
}

}  // namespace tv::loopsniff::pyast
