// Lowering of tree-sitter-python's concrete tree into the abstract grammar.
// Work goes through an explicit task stack (children pushed in reverse, so
// tasks run in source order and the first refused construct is the earliest).
#include <tree_sitter/api.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/utf8.hpp"
#include "loopsniff/pyast.hpp"
#include "loopsniff/pyast_children.hpp"
#include "loopsniff/pyast_internal.hpp"

// Entry point of the tree-sitter Python grammar. lang() calls it once, and ParserHandle gets the
// language it returns through lang().
extern "C" const TSLanguage* tree_sitter_python(void);

namespace tv::loopsniff::pyast {

namespace {

// One list of grammar node names, expanded twice: once into the members of T below and once into
// the name-to-member table in lang(). A name only takes effect if it matches the grammar's own
// spelling exactly; an unmatched entry simply never occurs, and its nodes stay T::Other.
#define TV_TS_TYPES(X)                                                                            \
  X(module) X(block) X(expression_statement) X(assignment) X(augmented_assignment)                \
  X(return_statement) X(delete_statement) X(pass_statement) X(break_statement)                    \
  X(continue_statement) X(raise_statement) X(global_statement) X(nonlocal_statement)              \
  X(import_statement) X(import_from_statement) X(future_import_statement) X(assert_statement)     \
  X(type_alias_statement) X(print_statement) X(exec_statement) X(if_statement) X(elif_clause)     \
  X(else_clause) X(for_statement) X(while_statement) X(try_statement) X(except_clause)            \
  X(except_group_clause) X(finally_clause) X(with_statement) X(with_clause) X(with_item)          \
  X(function_definition) X(class_definition) X(decorated_definition) X(decorator)                 \
  X(match_statement) X(case_clause) X(case_pattern) X(identifier) X(integer) X(float) X(string)   \
  X(concatenated_string) X(true) X(false) X(none) X(ellipsis) X(attribute) X(subscript) X(slice)  \
  X(call) X(argument_list) X(keyword_argument) X(list_splat) X(dictionary_splat)                  \
  X(binary_operator) X(boolean_operator) X(comparison_operator) X(not_operator)                   \
  X(unary_operator) X(conditional_expression) X(named_expression) X(lambda)                       \
  X(lambda_parameters) X(parameters) X(await) X(yield) X(list) X(set) X(tuple) X(dictionary)      \
  X(pair) X(list_comprehension) X(set_comprehension) X(dictionary_comprehension)                  \
  X(generator_expression) X(for_in_clause) X(if_clause) X(parenthesized_expression)               \
  X(parenthesized_list_splat) X(expression_list) X(pattern_list) X(tuple_pattern)                 \
  X(list_pattern) X(list_splat_pattern) X(dictionary_splat_pattern) X(as_pattern)                 \
  X(as_pattern_target) X(typed_parameter) X(default_parameter) X(typed_default_parameter)         \
  X(keyword_separator) X(positional_separator) X(type) X(generic_type) X(union_type)              \
  X(constrained_type) X(member_type) X(splat_type) X(type_parameter) X(dotted_name)               \
  X(aliased_import) X(relative_import) X(import_prefix) X(wildcard_import) X(chevron)             \
  X(interpolation) X(string_start) X(string_content) X(string_end) X(escape_interpolation)        \
  X(escape_sequence) X(format_specifier) X(format_expression) X(type_conversion)                  \
  X(union_pattern) X(class_pattern) X(keyword_pattern) X(dict_pattern) X(splat_pattern)           \
  X(complex_pattern) X(ERROR)

// Node kinds this lowering tells apart. Each member is the grammar name with a trailing
// underscore, so names such as float, true, lambda and await can be C++ identifiers. Other, which
// is zero, covers anonymous tokens and any grammar symbol not listed.
enum class T : uint8_t {
  Other,
#define TV_T_(n) n##_,
  TV_TS_TYPES(TV_T_)
#undef TV_T_
};


// Language data computed once per process and shared by every Lowerer: the symbol-to-T table and
// the field ids used to pick children out by role.
struct Lang {
  const TSLanguage* lang = nullptr;
  // Indexed by TSSymbol. type() and collect() treat a symbol at or past the end of the table as
  // Other.
  std::vector<T> sym;  // TSSymbol -> T (named symbols only)
  // Field ids looked up by name in lang(). Kid.field and field() compare against these rather than
  // against field-name strings, so each lookup is an integer compare.
  TSFieldId f_left = 0, f_right = 0, f_type = 0, f_operator = 0, f_name = 0, f_value = 0,
            f_body = 0, f_condition = 0, f_consequence = 0, f_alternative = 0, f_alias = 0,
            f_function = 0, f_arguments = 0, f_object = 0, f_attribute = 0, f_subscript = 0,
            f_parameters = 0, f_return_type = 0, f_type_parameters = 0, f_superclasses = 0,
            f_definition = 0, f_module_name = 0, f_key = 0, f_argument = 0, f_cause = 0,
            f_code = 0, f_guard = 0, f_subject = 0, f_expression = 0, f_format_specifier = 0,
            f_type_conversion = 0, f_operators = 0;
};

// Builds L inside a function-local static initialised by an immediately called lambda. C++ runs
// that initialisation once, even when several threads call lang() first at the same time, and
// every later call returns the same object.
const Lang& lang() {
  static const Lang L = [] {
    Lang l;
    l.lang = tree_sitter_python();
    std::unordered_map<std::string_view, T> names = {
#define TV_T_(n) {#n, T::n##_},
        TV_TS_TYPES(TV_T_)
#undef TV_T_
    };
    // Walks every symbol of the grammar and keeps T::Other for any name not in the list.
    uint32_t n = ts_language_symbol_count(l.lang);
    l.sym.assign(n, T::Other);
    for (uint32_t i = 0; i < n; ++i) {
      TSSymbol s = static_cast<TSSymbol>(i);
      // Only regular (named) symbols are mapped. An anonymous keyword token spelled like a listed
      // node, such as the `lambda` or `await` keyword, therefore never takes the named node's
      // kind. is_token() identifies such tokens by their text instead.
      if (ts_language_symbol_type(l.lang, s) != TSSymbolTypeRegular) continue;
      auto it = names.find(ts_language_symbol_name(l.lang, s));
      if (it != names.end()) l.sym[i] = it->second;
    }
    // Field ids are looked up by pointer and explicit length, so strlen supplies the length of
    // each literal.
    auto fid = [&](const char* name) {
      return ts_language_field_id_for_name(l.lang, name, static_cast<uint32_t>(std::strlen(name)));
    };
    l.f_left = fid("left");
    l.f_right = fid("right");
    l.f_type = fid("type");
    l.f_operator = fid("operator");
    l.f_name = fid("name");
    l.f_value = fid("value");
    l.f_body = fid("body");
    l.f_condition = fid("condition");
    l.f_consequence = fid("consequence");
    l.f_alternative = fid("alternative");
    l.f_alias = fid("alias");
    l.f_function = fid("function");
    l.f_arguments = fid("arguments");
    l.f_object = fid("object");
    l.f_attribute = fid("attribute");
    l.f_subscript = fid("subscript");
    l.f_parameters = fid("parameters");
    l.f_return_type = fid("return_type");
    l.f_type_parameters = fid("type_parameters");
    l.f_superclasses = fid("superclasses");
    l.f_definition = fid("definition");
    l.f_module_name = fid("module_name");
    l.f_key = fid("key");
    l.f_argument = fid("argument");
    l.f_cause = fid("cause");
    l.f_code = fid("code");
    l.f_guard = fid("guard");
    l.f_subject = fid("subject");
    l.f_expression = fid("expression");
    l.f_format_specifier = fid("format_specifier");
    l.f_type_conversion = fid("type_conversion");
    l.f_operators = fid("operators");
    return l;
  }();
  return L;
}

// Python's hard keywords; these may never be used as identifiers. Soft keywords such as match,
// case, type and _ are absent, so they pass as names.
bool is_hard_keyword(std::string_view s) {
  static constexpr std::string_view kw[] = {
      "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
      "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global",
      "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise",
      "return", "try", "while", "with", "yield"};
  // Cheap pre-filter before the linear scan. No keyword is longer than 8 bytes ("continue",
  // "nonlocal"), and every first letter lies between 'F' (False) and 'y' (yield) in ASCII order.
  // For example, "self" fails none of the tests and goes on to the scan, while "Zeta" is rejected
  // at once because 'Z' lies between 'T' and 'a'.
  if (s.empty() || s.size() > 8 || s[0] < 'F' || s[0] > 'y') return false;
  for (auto k : kw)
    if (k == s) return true;
  return false;
}

// One child of a tree-sitter node as collect() records it. t is filled only for named children, so
// for an anonymous token, test its text with is_token().
struct Kid {
  TSNode n;
  TSFieldId field;
  T t;
  bool named;
};

// Raised to abandon lowering at the first refused construct.
struct Refused {
  // Carries the message and the 1-based line number. It is thrown by fail() and caught only in
  // lower(), which returns it as the result.
  SyntaxError err;
};

// Asks has_position once for each of the kKindCount kinds and caches the answers in an array
// indexed by kind. mk() then needs only an array read per node.
bool has_pos_table(Kind k) {
  static const auto table = [] {
    std::array<bool, kKindCount> t{};
    for (size_t i = 0; i < kKindCount; ++i) t[i] = has_position(static_cast<Kind>(i));
    return t;
  }();
  return table[static_cast<size_t>(k)];
}

// Selects the lowering routine for a task. The same tree-sitter node can be read differently by
// mode; for example, a `type` node is turned into an expression in Type mode, and a list_pattern
// becomes a List in Expr mode but a MatchSequence in Pattern mode.
enum class Mode : uint8_t { Stmt, Expr, Type, Pattern, TypeParam };

// One pending unit of work: lower n and store the resulting node in *dest. dest points into an
// arena array or slot owned by the tree, not into the task vectors, so it stays valid however much
// those vectors reallocate. ctx is Load, Store or Del and is used by expr() only.
struct Task {
  TSNode n;
  const Node** dest;
  Mode mode;
  Ctx ctx;
};

// Work lists of the lowering, kept per thread from file to file: growing them
// afresh for every file cost more than the lowering itself on small files.
struct Scratch {
  // The stack that run() pops: last in, first out.
  std::vector<Task> tasks;
  // Tasks queued by the routine currently running. flush() in run() moves them onto tasks in
  // reverse order.
  std::vector<Task> pending;
  // Child vectors lent out by Kids, one per Kids object alive at the same time. Each vector is
  // held by a unique_ptr, so growing pool does not move a vector a live Kids object is using.
  std::vector<std::unique_ptr<std::vector<Kid>>> pool;

  // Empties the work lists but keeps their capacity. This also discards tasks left over when a
  // previous file was abandoned by fail().
  void start() {
    tasks.clear();
    pending.clear();
  }
  // After a pathological file, give the memory back rather than keep it.
  void trim() {
    // Limit of 1 MiB per buffer. Any list whose capacity times element size exceeds it is replaced
    // by an empty vector, which returns the buffer. For example, a list of 40-byte elements keeps
    // at most 26,214 slots.
    constexpr size_t kKeep = 1 << 20;  // bytes per list
    auto fit = [](auto& v) {
      if (v.capacity() * sizeof(v[0]) > kKeep) std::remove_reference_t<decltype(v)>().swap(v);
    };
    fit(tasks);
    fit(pending);
    for (auto& k : pool) fit(*k);
    // The pool holds one vector per level of simultaneously live Kids. Past 4096 vectors the pool
    // is dropped entirely and regrown on demand.
    if (pool.size() > 4096) pool.clear();
  }
};

class Lowerer {
 public:
  // Binds the thread's scratch lists by reference and clears them through start(). Column shifts,
  // the arena and the language tables are held by reference or view, so they must outlive the
  // Lowerer.
  Lowerer(std::string_view src, Tree::Arena& arena, Scratch& scratch, std::span<const int32_t> col_shift)
      : src_(src), col_shift_(col_shift), A_(arena), L_(lang()), tasks_(scratch.tasks), pool_(scratch.pool),
        pending_(scratch.pending) {
    scratch.start();
  }
  // The cursor is created lazily by the first collect() call, so it is only deleted if one was
  // made.
  ~Lowerer() {
    if (have_cursor_) ts_tree_cursor_delete(&cur_);
  }

  // Lowers the whole module from root and returns the Module node. It throws Refused at the first
  // construct it rejects.
  const Node* run(TSNode root);

 private:
  std::string_view src_;
  // For each row, the number of columns to subtract from tree-sitter's positions (see col()).
  std::span<const int32_t> col_shift_;
  Tree::Arena& A_;
  const Lang& L_;
  // One tree cursor, reused for every child listing. It is created in collect() and released in
  // the destructor.
  TSTreeCursor cur_{};
  bool have_cursor_ = false;
  std::vector<Task>& tasks_;
  std::vector<std::unique_ptr<std::vector<Kid>>>& pool_;
  // Number of pool vectors in use. It equals the number of live Kids objects, because each
  // constructor increments it and each destructor decrements it.
  size_t pool_used_ = 0;

  // ---- helpers over tree-sitter nodes
  T type(TSNode n) const {
    if (!ts_node_is_named(n)) return T::Other;
    TSSymbol s = ts_node_symbol(n);
    return s < L_.sym.size() ? L_.sym[s] : T::Other;
  }
  // Raw bytes of the node as a view into src_. Nothing is copied, so the view lives only as long
  // as the source.
  std::string_view text(TSNode n) const {
    uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
    return src_.substr(a, b - a);
  }
  // tree-sitter rows count from 0; SyntaxError lines count from 1.
  static int line(TSNode n) { return static_cast<int>(ts_node_start_point(n).row) + 1; }

  // Abandons the whole lowering. Because run() never returns normally, lower() skips set_root, and
  // the nodes built so far stay in the arena unreferenced.
  [[noreturn]] void fail(TSNode at, std::string msg) { throw Refused{SyntaxError{line(at), std::move(msg)}}; }

  // Children of a node, extras (comments, continuations) left out.
  class Kids {
   public:
    // Borrows the next free pool vector, adding one if every vector is in use, clears it and fills
    // it with n's children.
    Kids(Lowerer& l, TSNode n) : l_(l) {
      if (l_.pool_used_ == l_.pool_.size()) l_.pool_.push_back(std::make_unique<std::vector<Kid>>());
      v_ = l_.pool_[l_.pool_used_++].get();
      v_->clear();
      l_.collect(n, *v_);
    }
    // Returning the vector is a simple decrement. This is correct only because Kids objects are
    // block-scoped locals and are therefore destroyed in reverse order of construction. Copying is
    // deleted so that a single borrow is never released twice.
    ~Kids() { --l_.pool_used_; }
    Kids(const Kids&) = delete;
    Kids& operator=(const Kids&) = delete;
    const std::vector<Kid>& operator*() const { return *v_; }
    const std::vector<Kid>* operator->() const { return v_; }
    auto begin() const { return v_->begin(); }
    auto end() const { return v_->end(); }
    size_t size() const { return v_->size(); }
    const Kid& operator[](size_t i) const { return (*v_)[i]; }

   private:
    Lowerer& l_;
    std::vector<Kid>* v_;
  };

  // Fills out with n's children as read_cursor reports them, keeping each child's field id, kind
  // and named flag. Extras such as comments and line continuations are dropped, so code that
  // counts or indexes children sees only syntax.
  void collect(TSNode n, std::vector<Kid>& out) {
    auto add = [&](TSNode c, TSFieldId field, TSSymbol sym, bool named, bool extra) {
      if (extra) return;
      T t = named && sym < L_.sym.size() ? L_.sym[sym] : T::Other;
      out.push_back(Kid{c, field, t, named});
    };
    // The first call creates the single cursor on whichever node it is given. Every later call
    // hands n to read_cursor along with that same cursor.
    if (!have_cursor_) {
      cur_ = ts_tree_cursor_new(n);
      have_cursor_ = true;
    }
    ts_children::read_cursor(cur_, n, add);
  }

  // Matches an anonymous token by its type string, which for punctuation and keywords is the token
  // text itself, for example ",", "(", "async" or "from".
  static bool is_token(const Kid& k, const char* tok) {
    return !k.named && std::strcmp(ts_node_type(k.n), tok) == 0;
  }
  // Returns the first child carrying field f, or nullopt. Callers turn a nullopt for a required
  // part into "invalid syntax".
  std::optional<TSNode> field(const Kids& ks, TSFieldId f) const {
    for (const Kid& k : ks)
      if (k.field == f) return k.n;
    return std::nullopt;
  }

  // ---- node construction
  Node* mk(Kind k, TSNode pos) {
    Node* n = A_.array<Node>(1);
    n->kind = k;
    n->slots = A_.array<Slot>(fields_of(k).size());
    if (has_pos_table(k)) setpos(n, pos);
    return n;
  }
  // Column in the text as given, before any spaces the re-parse inserted.
  int32_t col(TSPoint p) const {
    int32_t c = static_cast<int32_t>(p.column);
    if (p.row < col_shift_.size()) c -= col_shift_[p.row];
    return c;
  }
  void setpos(Node* n, TSNode pos) {
    TSPoint a = ts_node_start_point(pos), b = ts_node_end_point(pos);
    n->lineno = static_cast<int32_t>(a.row) + 1;
    n->col_offset = col(a);
    n->end_lineno = static_cast<int32_t>(b.row) + 1;
    n->end_col_offset = col(b);
  }
  // Sets only the end position. It is used where a node spans several children, for example a
  // Tuple running from its first subject to its last.
  void setend(Node* n, TSNode pos) {
    TSPoint b = ts_node_end_point(pos);
    n->end_lineno = static_cast<int32_t>(b.row) + 1;
    n->end_col_offset = col(b);
  }
  // Node exposes its slots as const. Writes happen only here, while the node is still being built.
  Slot& slot(Node* n, size_t f) { return const_cast<Slot&>(n->slots[f]); }
  // Allocates an array of count node pointers in the arena and records it in slot f. The caller,
  // or tasks given &arr[i] as their destination, fill in the entries later.
  const Node** list(Node* n, size_t f, size_t count) {
    const Node** arr = A_.array<const Node*>(count);
    Slot& s = slot(n, f);
    s.ptr = arr;
    s.count = static_cast<uint32_t>(count);
    return arr;
  }
  // Address of a single-node slot, used as a task's destination.
  const Node** one(Node* n, size_t f) { return &slot(n, f).node; }
  // Copies s into the arena first, because the text is often a temporary, such as a dotted name
  // built in a std::string, or a literal like "__future__" that is not part of the source.
  void set_ident(Node* n, size_t f, std::string_view s) {
    std::string_view c = A_.copy(s);
    Slot& sl = slot(n, f);
    sl.ptr = c.data();
    sl.count = static_cast<uint32_t>(c.size());
    sl.present = true;
  }
  // Also sets present. set_ctx and set_op below store only the value.
  void set_int(Node* n, size_t f, int v) {
    slot(n, f).value = v;
    slot(n, f).present = true;
  }
  void set_ctx(Node* n, size_t f, Ctx c) { slot(n, f).value = static_cast<int32_t>(c); }
  void set_op(Node* n, size_t f, Op op) { slot(n, f).value = static_cast<int32_t>(op); }
  // A Const is allocated in the arena, and the slot keeps a pointer to it.
  void set_const(Node* n, size_t f, Const c) {
    Const* p = A_.array<Const>(1);
    *p = c;
    slot(n, f).ptr = p;
  }

  // Identifier text, NFKC-normalised; keywords are refused.
  std::string_view ident_text(TSNode n) {
    std::string_view t = text(n);
    if (is_hard_keyword(t)) fail(n, "invalid syntax");
    for (unsigned char c : t)
      if (c >= 0x80) return A_.copy(nfkc(t));
    return t;
  }
  // Stores the checked and normalised name of node id in slot f.
  void ident(Node* n, size_t f, TSNode id) {
    std::string_view t = ident_text(id);
    Slot& sl = slot(n, f);
    sl.ptr = t.data();
    sl.count = static_cast<uint32_t>(t.size());
    sl.present = true;
  }

  // `type(...)` head of a target misread as a type alias (see stmt()).
  TSNode type_head_{};
  uint32_t type_head_start_ = 0;
  bool have_type_head_ = false;
  // Builds a signed, real or complex number from the tokens of a complex_pattern (see the
  // definition).
  const Node* complex_value(TSNode n);

  // Queues onto pending_, not onto the stack directly. This is why run() can reverse each
  // routine's batch and keep source order.
  void push(TSNode n, const Node** dest, Mode m, Ctx c = Ctx::Load) { pending_.push_back(Task{n, dest, m, c}); }
  // Tasks queued while one node is lowered; moved to the stack in reverse.
  std::vector<Task>& pending_;

  // ---- lowering of one task
  void stmt(const Task& t);
  void expr(const Task& t);
  void type_expr(const Task& t);
  void pattern(const Task& t);
  void type_param(const Task& t);

  void body(Node* n, size_t f, TSNode block);
  void stmt_list(Node* n, size_t f, const std::vector<TSNode>& items);
  void assignment(TSNode stmt_node, TSNode a, const Node** dest);
  void elts(Node* n, size_t f, const Kids& ks, Ctx ctx, size_t from = 0);
  void arguments(TSNode params, const Node** dest, bool lambda);
  void call_args(Node* call, TSNode args);
  void comprehension(Node* n, size_t gen_field, const Kids& ks);
  void string(TSNode n, const Node** dest);
  void target_check(TSNode n, Ctx ctx);
  void dotted_to_expr(TSNode dotted, const Node** dest);
  void handler(TSNode clause, const Node** dest, bool star);
  void type_params(Node* n, size_t f, std::optional<TSNode> tp);
};

// Allocates the statement array for field f, then queues one Stmt task per item, each writing into
// its own entry.
void Lowerer::stmt_list(Node* n, size_t f, const std::vector<TSNode>& items) {
  const Node** arr = list(n, f, items.size());
  for (size_t i = 0; i < items.size(); ++i) push(items[i], &arr[i], Mode::Stmt);
}

// Keeps the named children of a block for lowering. Any child carrying the alternative field is
// left out, because else and elif clauses are lowered by the statement that owns them. If nothing
// remains, the error is CPython's "expected an indented block".
void Lowerer::body(Node* n, size_t f, TSNode block) {
  Kids ks(*this, block);
  std::vector<TSNode> items;
  for (const Kid& k : ks)
    if (k.named && k.field != L_.f_alternative) items.push_back(k.n);
  if (items.empty()) fail(block, "expected an indented block");
  stmt_list(n, f, items);
}

// Seeds the stack with the module's statements, then drains it. Every routine writes its node into
// the task's destination and queues its children, so the tree fills in top-down.
const Node* Lowerer::run(TSNode root) {
  Node* mod = mk(Kind::Module, root);
  {
    Kids ks(*this, root);
    std::vector<TSNode> items;
    for (const Kid& k : ks)
      if (k.named) items.push_back(k.n);
    stmt_list(mod, 0, items);
  }
  // Moves the tasks queued by one routine onto the stack in reverse order. For example, pending
  // [a, b, c] is pushed as c, b, a, so a is popped first. Each node's children are fully lowered
  // before its next sibling, which makes the traversal depth-first in source order.
  auto flush = [&] {
    for (size_t i = pending_.size(); i-- > 0;) tasks_.push_back(pending_[i]);
    pending_.clear();
  };
  flush();
  while (!tasks_.empty()) {
    Task t = tasks_.back();
    tasks_.pop_back();
    switch (t.mode) {
      case Mode::Stmt: stmt(t); break;
      case Mode::Expr: expr(t); break;
      case Mode::Type: type_expr(t); break;
      case Mode::Pattern: pattern(t); break;
      case Mode::TypeParam: type_param(t); break;
    }
    flush();
  }
  return mod;
}

// Two passes over the named children from index `from` onward: the first counts them to size the
// array, the second queues an Expr task for each. Brackets and commas are anonymous and are
// skipped.
void Lowerer::elts(Node* n, size_t f, const Kids& ks, Ctx ctx, size_t from) {
  size_t count = 0;
  for (size_t i = from; i < ks.size(); ++i)
    if (ks[i].named) ++count;
  const Node** arr = list(n, f, count);
  size_t j = 0;
  for (size_t i = from; i < ks.size(); ++i)
    if (ks[i].named) push(ks[i].n, &arr[j++], Mode::Expr, ctx);
}

// Turns an operator's source text into an Op. It serves augmented assignment as well, because a
// trailing '=' is stripped first: "+=" maps to Add, "//=" to FloorDiv, and "**=" to Pow.
Op binop_of(std::string_view op) {
  static const std::pair<std::string_view, Op> table[] = {
      {"+", Op::Add},     {"-", Op::Sub},     {"*", Op::Mult},      {"@", Op::MatMult},
      {"/", Op::Div},     {"%", Op::Mod},     {"**", Op::Pow},      {"<<", Op::LShift},
      {">>", Op::RShift}, {"|", Op::BitOr},   {"^", Op::BitXor},    {"&", Op::BitAnd},
      {"//", Op::FloorDiv}};
  if (!op.empty() && op.back() == '=') op.remove_suffix(1);
  for (auto& [s, o] : table)
    if (s == op) return o;
  return Op::Add;
}

// Names the construct used in "cannot assign to …" and "cannot delete …" messages. Kinds not
// listed are called "expression".
const char* describe(T t, std::string_view txt) {
  switch (t) {
    case T::call_: return "function call";
    case T::integer_:
    case T::float_:
    case T::string_:
    case T::concatenated_string_: return "literal";
    case T::true_: return "True";
    case T::false_: return "False";
    case T::none_: return "None";
    case T::ellipsis_: return "ellipsis";
    case T::lambda_: return "lambda";
    case T::await_: return "await expression";
    case T::yield_: return "yield expression";
    case T::named_expression_: return "named expression";
    case T::conditional_expression_: return "conditional expression";
    case T::comparison_operator_: return "comparison";
    case T::list_comprehension_: return "list comprehension";
    case T::set_comprehension_: return "set comprehension";
    case T::dictionary_comprehension_: return "dict comprehension";
    case T::generator_expression_: return "generator expression";
    case T::dictionary_: return "dict literal";
    case T::set_: return "set display";
    default: break;
  }
  (void)txt;
  return "expression";
}

// Store/Del targets: what CPython accepts as an assignment or deletion target.
void Lowerer::target_check(TSNode n, Ctx ctx) {
  T t = type(n);
  switch (t) {
    case T::identifier_:
    case T::attribute_:
    case T::subscript_:
    case T::tuple_:
    case T::list_:
    case T::expression_list_:
    case T::pattern_list_:
    case T::tuple_pattern_:
    case T::list_pattern_:
    case T::parenthesized_expression_:
    case T::as_pattern_target_:
      return;
    case T::list_splat_:
    case T::list_splat_pattern_:
      if (ctx == Ctx::Del) fail(n, "cannot delete starred");
      return;
    default: break;
  }
  std::string what = describe(t, text(n));
  fail(n, (ctx == Ctx::Del ? "cannot delete " : "cannot assign to ") + what);
}

#define KIND_FIELD(k, f) static_cast<size_t>(field_index(Kind::k, #f))

// Lowers one statement node. Each case builds its node, stores it in *dest, and queues the parts,
// so checks made here run before any part of the statement is lowered.
void Lowerer::stmt(const Task& task) {
  TSNode n = task.n;
  const Node** dest = task.dest;
  T t = type(n);
  switch (t) {
    // An expression statement holds an assignment, an augmented assignment, or one or more
    // expressions; several expressions, as in `a, b`, become a Tuple.
    case T::expression_statement_: {
      Kids ks(*this, n);
      std::vector<TSNode> items;
      for (const Kid& k : ks)
        if (k.named) items.push_back(k.n);
      if (items.size() == 1 && type(items[0]) == T::assignment_) {
        assignment(n, items[0], dest);
        return;
      }
      // AugAssign slots: 0 target, 1 operator, 2 value.
      if (items.size() == 1 && type(items[0]) == T::augmented_assignment_) {
        TSNode a = items[0];
        Kids as(*this, a);
        Node* s = mk(Kind::AugAssign, n);
        *dest = s;
        auto left = field(as, L_.f_left), right = field(as, L_.f_right), op = field(as, L_.f_operator);
        if (!left || !right || !op) fail(a, "invalid syntax");
        T lt = type(*left);
        // `(x) += 1` is a parenthesised single target, not a tuple
        while (lt == T::tuple_pattern_ || lt == T::parenthesized_expression_) {
          Kids ps(*this, *left);
          size_t named = 0;
          bool comma = false;
          TSNode only = *left;
          for (const Kid& p : ps) {
            if (p.named) {
              ++named;
              only = p.n;
            }
            if (is_token(p, ",")) comma = true;
          }
          if (named != 1 || comma) break;
          left = only;
          lt = type(*left);
        }
        // Only a name, attribute or subscript can be augmented. For example, `a, b += 1` is
        // refused as "'tuple' is an illegal expression for augmented assignment".
        if (lt != T::identifier_ && lt != T::attribute_ && lt != T::subscript_) {
          const char* what = lt == T::pattern_list_ || lt == T::tuple_pattern_ ? "tuple"
                             : lt == T::list_pattern_                         ? "list"
                             : lt == T::list_splat_pattern_                   ? "starred"
                                                                             : "expression";
          fail(*left, std::string("'") + what + "' is an illegal expression for augmented assignment");
        }
        T rt = type(*right);
        // Refuses chains such as `x += y = 1` and `x += y += 1`.
        if (rt == T::assignment_ || rt == T::augmented_assignment_) fail(*right, "invalid syntax");
        push(*left, one(s, 0), Mode::Expr, Ctx::Store);
        set_op(s, 1, binop_of(text(*op)));
        push(*right, one(s, 2), Mode::Expr);
        return;
      }
      // A bare walrus used as a whole statement, `x := 1`, is refused. The parenthesised form
      // reaches the grammar as a parenthesized_expression and is accepted.
      if (items.size() == 1 && type(items[0]) == T::named_expression_) fail(items[0], "invalid syntax");
      Node* s = mk(Kind::Expr, n);
      *dest = s;
      if (items.size() == 1) {
        push(items[0], one(s, 0), Mode::Expr);
      } else {
        // Without brackets the tuple takes the statement's span, for example `a, b` as an
        // expression statement.
        Node* tup = mk(Kind::Tuple, n);
        slot(s, 0).node = tup;
        elts(tup, 0, ks, Ctx::Load);
      }
      return;
    }
    case T::return_statement_: {
      Node* s = mk(Kind::Return, n);
      *dest = s;
      Kids ks(*this, n);
      for (const Kid& k : ks)
        if (k.named) push(k.n, one(s, 0), Mode::Expr);
      return;
    }
    // `del a, b` arrives as one expression_list and gives one Delete with two targets. A single
    // target gets a one-element list. Every target is checked with Ctx::Del before it is queued.
    case T::delete_statement_: {
      Node* s = mk(Kind::Delete, n);
      *dest = s;
      Kids ks(*this, n);
      for (const Kid& k : ks) {
        if (!k.named) continue;
        if (k.t == T::expression_list_) {
          Kids es(*this, k.n);
          size_t count = 0;
          for (const Kid& e : es)
            if (e.named) ++count;
          const Node** arr = list(s, 0, count);
          size_t j = 0;
          for (const Kid& e : es)
            if (e.named) {
              target_check(e.n, Ctx::Del);
              push(e.n, &arr[j++], Mode::Expr, Ctx::Del);
            }
        } else {
          target_check(k.n, Ctx::Del);
          const Node** arr = list(s, 0, 1);
          push(k.n, &arr[0], Mode::Expr, Ctx::Del);
        }
      }
      return;
    }
    case T::pass_statement_: *dest = mk(Kind::Pass, n); return;
    case T::break_statement_: *dest = mk(Kind::Break, n); return;
    case T::continue_statement_: *dest = mk(Kind::Continue, n); return;
    // The child under the cause field is the `from` clause and goes to slot 1; the raised value
    // goes to slot 0. A bare tuple, as in `raise a, b`, is refused.
    case T::raise_statement_: {
      Node* s = mk(Kind::Raise, n);
      *dest = s;
      Kids ks(*this, n);
      for (const Kid& k : ks) {
        if (!k.named) continue;
        if (k.field == L_.f_cause) {
          push(k.n, one(s, 1), Mode::Expr);
        } else {
          if (k.t == T::expression_list_) fail(k.n, "invalid syntax");
          push(k.n, one(s, 0), Mode::Expr);
        }
      }
      return;
    }
    // Global and Nonlocal keep their names as a plain array of strings in slot 0, not as Name
    // nodes. Each name goes through ident_text, so keywords are refused there too.
    case T::global_statement_:
    case T::nonlocal_statement_: {
      Node* s = mk(t == T::global_statement_ ? Kind::Global : Kind::Nonlocal, n);
      *dest = s;
      Kids ks(*this, n);
      size_t count = 0;
      for (const Kid& k : ks)
        if (k.named) ++count;
      auto* arr = A_.array<std::string_view>(count);
      size_t j = 0;
      for (const Kid& k : ks)
        if (k.named) arr[j++] = ident_text(k.n);
      slot(s, 0).ptr = arr;
      slot(s, 0).count = static_cast<uint32_t>(count);
      return;
    }
    // The `from` form covers both import_from and __future__ statements. trailing_comma is
    // overwritten on every child, so it is true only when the last child is ",". For example,
    // `from m import a,` is refused, while `from m import (a,)` ends in ")" and passes.
    case T::import_statement_:
    case T::import_from_statement_:
    case T::future_import_statement_: {
      Kids ks(*this, n);
      bool from = t != T::import_statement_;
      Node* s = mk(from ? Kind::ImportFrom : Kind::Import, n);
      *dest = s;
      std::vector<TSNode> names;
      bool wildcard = false, paren = false, trailing_comma = false;
      std::optional<TSNode> wildnode;
      for (const Kid& k : ks) {
        if (k.field == L_.f_name) names.push_back(k.n);
        if (k.t == T::wildcard_import_) {
          wildcard = true;
          wildnode = k.n;
        }
        if (is_token(k, "(")) paren = true;
        trailing_comma = is_token(k, ",");
      }
      if (from && trailing_comma && !paren) fail(n, "trailing comma not allowed without surrounding parentheses");
      if (from) {
        int level = 0;
        // Relative imports: level counts the dots in the prefix. `from ..pkg import x` gives level
        // 2 and module "pkg"; `from . import x` gives level 1 and leaves the module slot unset.
        if (t == T::future_import_statement_) {
          set_ident(s, 0, "__future__");
        } else if (auto m = field(ks, L_.f_module_name)) {
          if (type(*m) == T::relative_import_) {
            Kids rs(*this, *m);
            for (const Kid& r : rs) {
              if (r.t == T::import_prefix_) {
                for (char c : text(r.n))
                  if (c == '.') ++level;
              } else if (r.t == T::dotted_name_) {
                std::string name;
                Kids ds(*this, r.n);
                for (const Kid& d : ds)
                  if (d.named) {
                    if (!name.empty()) name += '.';
                    name += ident_text(d.n);
                  }
                set_ident(s, 0, name);
              }
            }
          } else {
            std::string name;
            Kids ds(*this, *m);
            for (const Kid& d : ds)
              if (d.named) {
                if (!name.empty()) name += '.';
                name += ident_text(d.n);
              }
            set_ident(s, 0, name);
          }
        }
        // ImportFrom always gets an explicit level, 0 for absolute imports.
        set_int(s, 2, level);
      }
      // Import keeps its aliases in field 0. ImportFrom has the module in field 0, so its aliases
      // go to field 1.
      size_t nf = from ? 1 : 0;
      // `from m import *` becomes a single alias named "*", positioned at the wildcard token.
      if (wildcard) {
        const Node** arr = list(s, nf, 1);
        Node* al = mk(Kind::alias, *wildnode);
        set_ident(al, 0, "*");
        arr[0] = al;
        return;
      }
      const Node** arr = list(s, nf, names.size());
      for (size_t i = 0; i < names.size(); ++i) {
        TSNode nm = names[i];
        Node* al = mk(Kind::alias, nm);
        arr[i] = al;
        TSNode dotted = nm;
        // `import a.b as c` stores the alias name in slot 1 and the dotted module in slot 0,
        // joined with '.'.
        if (type(nm) == T::aliased_import_) {
          Kids as(*this, nm);
          auto d = field(as, L_.f_name);
          auto a = field(as, L_.f_alias);
          if (!d) fail(nm, "invalid syntax");
          dotted = *d;
          if (a) ident(al, 1, *a);
        }
        std::string name;
        Kids ds(*this, dotted);
        for (const Kid& d : ds)
          if (d.named) {
            if (!name.empty()) name += '.';
            name += ident_text(d.n);
          }
        // Names imported by `from` must be single identifiers. For example, `from m import a.b` is
        // refused.
        if (from && name.find('.') != std::string::npos) fail(dotted, "invalid syntax");
        set_ident(al, 0, name);
      }
      return;
    }
    // Only the first two named children are used: the test in slot 0 and the message in slot 1.
    case T::assert_statement_: {
      Node* s = mk(Kind::Assert, n);
      *dest = s;
      Kids ks(*this, n);
      size_t j = 0;
      for (const Kid& k : ks)
        if (k.named && j < 2) push(k.n, one(s, j++), Mode::Expr);
      return;
    }
    // TypeAlias slots: 0 name, 1 type parameters, 2 value. The value is lowered in Type mode
    // because the grammar parses it as a type.
    case T::type_alias_statement_: {
      Node* s = mk(Kind::TypeAlias, n);
      *dest = s;
      Kids ks(*this, n);
      auto left = field(ks, L_.f_left), right = field(ks, L_.f_right);
      if (!left || !right) fail(n, "invalid syntax");
      // left: a type holding a name or a generic (name[params]).
      Kids ls(*this, *left);
      // The left side is a `type` node. Its first child is either the alias name or a generic such
      // as `Alias[T]`, which contributes both the name and the type parameters.
      TSNode inner = ls.size() ? ls[0].n : *left;
      if (type(inner) == T::generic_type_) {
        Kids gs(*this, inner);
        bool named = false;
        for (const Kid& g : gs) {
          if (g.t == T::identifier_ && !named) {
            Node* nm = mk(Kind::Name, g.n);
            ident(nm, 0, g.n);
            set_ctx(nm, 1, Ctx::Store);
            slot(s, 0).node = nm;
            named = true;
          } else if (g.t == T::type_parameter_) {
            type_params(s, 1, g.n);
          }
        }
      } else if (type(inner) == T::identifier_) {
        Node* nm = mk(Kind::Name, inner);
        ident(nm, 0, inner);
        set_ctx(nm, 1, Ctx::Store);
        slot(s, 0).node = nm;
      } else {
        // `type(x).attr = v`: tree-sitter reads the soft keyword `type` as an
        // alias statement; it is an assignment whose target starts with a
        // call or subscript of the name `type`.
        TSNode head = inner;
        // Follows the object, value or function child down a chain of attributes, subscripts and
        // calls to its innermost head. For `type(x).a[0] = v`, the walk goes subscript, then
        // attribute, then the parenthesised `(x)`.
        for (;;) {
          Kids hs(*this, head);
          std::optional<TSNode> next;
          for (const Kid& h : hs)
            if (h.field == L_.f_object || h.field == L_.f_value || h.field == L_.f_function) next = h.n;
          T ht = type(head);
          if (!next || (ht != T::attribute_ && ht != T::subscript_ && ht != T::call_)) break;
          head = *next;
        }
        T ht = type(head);
        // The head must be the bracketed part that directly followed the word `type`:
        // parenthesised, a tuple, or a list. Anything else is refused.
        if (ht != T::parenthesized_expression_ && ht != T::tuple_ && ht != T::list_) fail(inner, "invalid syntax");
        // Remembered here and consumed in expr(), which puts the name `type` back in front of the
        // head as a Call or Subscript. The right side is also lowered in Type mode, because the
        // grammar parsed it as an alias value.
        type_head_ = head;
        type_head_start_ = ts_node_start_byte(n);
        have_type_head_ = true;
        Node* a = mk(Kind::Assign, n);
        *dest = a;
        const Node** arr = list(a, 0, 1);
        target_check(inner, Ctx::Store);
        push(inner, &arr[0], Mode::Expr, Ctx::Store);
        push(*right, one(a, 1), Mode::Type);
        return;
      }
      push(*right, one(s, 2), Mode::Type);
      return;
    }
    // Python 2 print statement. Without `>>` it is refused with CPython's hint. With `>>` it is
    // still valid Python 3: `print >>f, x` is the tuple expression `(print >> f), x`.
    case T::print_statement_: {
      Kids ks(*this, n);
      std::optional<TSNode> chevron;
      std::vector<TSNode> args;
      bool comma_last = false;
      for (const Kid& k : ks) {
        if (k.t == T::chevron_) chevron = k.n;
        else if (k.named) args.push_back(k.n);
        comma_last = is_token(k, ",");
      }
      if (!chevron) fail(n, "Missing parentheses in call to 'print'. Did you mean print(...)?");
      // `print >>f, x` is a valid expression statement: (print >> f), x
      Node* s = mk(Kind::Expr, n);
      *dest = s;
      Node* bin = mk(Kind::BinOp, n);
      Kids cs(*this, *chevron);
      // ks[0] is the `print` token, so the Name node takes that token's position.
      TSNode first = ks[0].n;
      Node* pn = mk(Kind::Name, first);
      set_ident(pn, 0, "print");
      slot(bin, 0).node = pn;
      set_op(bin, 1, Op::RShift);
      for (const Kid& c : cs)
        if (c.named) push(c.n, one(bin, 2), Mode::Expr);
      // The BinOp runs from `print` to the end of the chevron, not to the end of the statement.
      setend(bin, *chevron);
      // `print >>f` alone gives the BinOp itself. Any further argument, or a trailing comma, wraps
      // it as the first element of a Tuple.
      if (args.empty() && !comma_last) {
        slot(s, 0).node = bin;
        return;
      }
      Node* tup = mk(Kind::Tuple, n);
      slot(s, 0).node = tup;
      const Node** arr = list(tup, 0, args.size() + 1);
      arr[0] = bin;
      for (size_t i = 0; i < args.size(); ++i) push(args[i], &arr[i + 1], Mode::Expr);
      return;
    }
    case T::exec_statement_:
      fail(n, "Missing parentheses in call to 'exec'. Did you mean exec(...)?");
    // If slots: 0 test, 1 body, 2 orelse. An elif clause is also lowered standalone here when it
    // is reached directly as a task.
    case T::if_statement_:
    case T::elif_clause_: {
      Node* s = mk(Kind::If, n);
      *dest = s;
      Kids ks(*this, n);
      auto cond = field(ks, L_.f_condition);
      auto cons = field(ks, L_.f_consequence);
      if (!cond || !cons) fail(n, "invalid syntax");
      push(*cond, one(s, 0), Mode::Expr);
      body(s, 1, *cons);
      if (t == T::if_statement_) {
        // elif clauses chain as nested If nodes in orelse; else closes the chain.
        std::vector<TSNode> alts;
        for (const Kid& k : ks)
          if (k.field == L_.f_alternative) alts.push_back(k.n);
        Node* cur = s;
        for (TSNode a : alts) {
          if (type(a) == T::elif_clause_) {
            const Node** arr = list(cur, 2, 1);
            Node* e = mk(Kind::If, a);
            arr[0] = e;
            Kids es(*this, a);
            auto c2 = field(es, L_.f_condition);
            auto b2 = field(es, L_.f_consequence);
            if (!c2 || !b2) fail(a, "invalid syntax");
            push(*c2, one(e, 0), Mode::Expr);
            body(e, 1, *b2);
            cur = e;
          } else {
            Kids es(*this, a);
            auto b2 = field(es, L_.f_body);
            if (!b2) fail(a, "invalid syntax");
            body(cur, 2, *b2);
          }
        }
      }
      return;
    }
    // For and AsyncFor slots: 0 target, 1 iterable, 2 body, 3 orelse. The async form is recognised
    // by a leading `async` token.
    case T::for_statement_: {
      Kids ks(*this, n);
      bool async = !ks->empty() && is_token(ks[0], "async");
      Node* s = mk(async ? Kind::AsyncFor : Kind::For, n);
      *dest = s;
      auto left = field(ks, L_.f_left), right = field(ks, L_.f_right), b = field(ks, L_.f_body);
      if (!left || !right || !b) fail(n, "invalid syntax");
      target_check(*left, Ctx::Store);
      push(*left, one(s, 0), Mode::Expr, Ctx::Store);
      push(*right, one(s, 1), Mode::Expr);
      body(s, 2, *b);
      if (auto alt = field(ks, L_.f_alternative)) {
        Kids es(*this, *alt);
        if (auto b2 = field(es, L_.f_body)) body(s, 3, *b2);
      }
      return;
    }
    // While slots: 0 test, 1 body, 2 orelse.
    case T::while_statement_: {
      Kids ks(*this, n);
      Node* s = mk(Kind::While, n);
      *dest = s;
      auto cond = field(ks, L_.f_condition), b = field(ks, L_.f_body);
      if (!cond || !b) fail(n, "invalid syntax");
      push(*cond, one(s, 0), Mode::Expr);
      body(s, 1, *b);
      if (auto alt = field(ks, L_.f_alternative)) {
        Kids es(*this, *alt);
        if (auto b2 = field(es, L_.f_body)) body(s, 2, *b2);
      }
      return;
    }
    // `except` and `except*` clauses cannot be mixed in one try; whichever kind appears second is
    // refused. A single `except*` makes the whole statement TryStar.
    case T::try_statement_: {
      Kids ks(*this, n);
      bool star = false, plain = false;
      std::vector<TSNode> handlers;
      for (const Kid& k : ks) {
        if (k.t == T::except_clause_) {
          if (star) fail(k.n, "cannot have both 'except' and 'except*' on the same 'try'");
          plain = true;
          handlers.push_back(k.n);
        } else if (k.t == T::except_group_clause_) {
          if (plain) fail(k.n, "cannot have both 'except' and 'except*' on the same 'try'");
          star = true;
          handlers.push_back(k.n);
        }
      }
      // Try and TryStar slots: 0 body, 1 handlers, 2 orelse, 3 finalbody.
      Node* s = mk(star ? Kind::TryStar : Kind::Try, n);
      *dest = s;
      auto b = field(ks, L_.f_body);
      if (!b) fail(n, "invalid syntax");
      body(s, 0, *b);
      const Node** harr = list(s, 1, handlers.size());
      for (size_t i = 0; i < handlers.size(); ++i) handler(handlers[i], &harr[i], star);
      bool has_else = false, has_finally = false;
      for (const Kid& k : ks) {
        if (k.t == T::else_clause_) {
          Kids es(*this, k.n);
          if (auto b2 = field(es, L_.f_body)) body(s, 2, *b2);
          has_else = true;
        } else if (k.t == T::finally_clause_) {
          Kids fs(*this, k.n);
          for (const Kid& f : fs)
            if (f.t == T::block_) body(s, 3, f.n);
          has_finally = true;
        }
      }
      // A try with neither handlers nor finally gets CPython's wording. An else with no handlers,
      // as in try/else/finally, gets "invalid syntax".
      if (handlers.empty() && !has_finally) fail(n, "expected 'except' or 'finally' block");
      if (has_else && handlers.empty()) fail(n, "invalid syntax");
      return;
    }
    // With and AsyncWith slots: 0 items, 1 body. Each withitem holds the context expression in
    // slot 0 and the optional target in slot 1.
    case T::with_statement_: {
      Kids ks(*this, n);
      bool async = !ks->empty() && is_token(ks[0], "async");
      Node* s = mk(async ? Kind::AsyncWith : Kind::With, n);
      *dest = s;
      std::vector<TSNode> items;
      for (const Kid& k : ks) {
        if (k.t == T::with_clause_) {
          Kids cs(*this, k.n);
          for (const Kid& c : cs)
            if (c.t == T::with_item_) items.push_back(c.n);
        }
      }
      const Node** arr = list(s, 0, items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        Node* w = mk(Kind::withitem, items[i]);
        arr[i] = w;
        Kids is(*this, items[i]);
        auto v = field(is, L_.f_value);
        if (!v) fail(items[i], "invalid syntax");
        // `with (a as b):` and `with (a as b,):` are read as one parenthesised
        // expression or tuple; Python takes the parentheses as grouping the
        // items, as it does for several.
        if (items.size() == 1 && (type(*v) == T::parenthesized_expression_ || type(*v) == T::tuple_)) {
          Kids ps(*this, *v);
          std::optional<TSNode> only;
          size_t named = 0;
          for (const Kid& p : ps)
            if (p.named) {
              ++named;
              only = p.n;
            }
          if (named == 1 && type(*only) == T::as_pattern_) v = only;
        }
        // The first named child is the context expression. The alias field holds the target, which
        // is checked as an assignment target and lowered with Ctx::Store.
        if (type(*v) == T::as_pattern_) {
          Kids ps(*this, *v);
          bool first = true;
          for (const Kid& p : ps) {
            if (!p.named) continue;
            if (p.field == L_.f_alias) {
              Kids ts(*this, p.n);
              for (const Kid& tk : ts)
                if (tk.named) {
                  target_check(tk.n, Ctx::Store);
                  push(tk.n, one(w, 1), Mode::Expr, Ctx::Store);
                }
            } else if (first) {
              push(p.n, one(w, 0), Mode::Expr);
              first = false;
            }
          }
        } else {
          push(*v, one(w, 0), Mode::Expr);
        }
      }
      auto b = field(ks, L_.f_body);
      if (!b) fail(n, "invalid syntax");
      body(s, 1, *b);
      return;
    }
    // Decorators are collected in source order from each decorator node, then the wrapped
    // definition is lowered as if it stood alone.
    case T::decorated_definition_:
    case T::function_definition_:
    case T::class_definition_: {
      TSNode def = n;
      std::vector<TSNode> decorators;
      if (t == T::decorated_definition_) {
        Kids ks(*this, n);
        for (const Kid& k : ks) {
          if (k.t == T::decorator_) {
            Kids ds(*this, k.n);
            for (const Kid& d : ds)
              if (d.named) decorators.push_back(d.n);
          }
        }
        auto d = field(ks, L_.f_definition);
        if (!d) fail(n, "invalid syntax");
        def = *d;
      }
      Kids ks(*this, def);
      auto name = field(ks, L_.f_name);
      auto b = field(ks, L_.f_body);
      if (!name || !b) fail(def, "invalid syntax");
      // FunctionDef slots used here: 0 name, 1 arguments, 2 body, 3 decorators, 4 return
      // annotation, 6 type parameters. The return annotation is lowered in Type mode.
      if (type(def) == T::function_definition_) {
        bool async = !ks->empty() && is_token(ks[0], "async");
        Node* s = mk(async ? Kind::AsyncFunctionDef : Kind::FunctionDef, def);
        *dest = s;
        ident(s, 0, *name);
        auto params = field(ks, L_.f_parameters);
        if (!params) fail(def, "invalid syntax");
        arguments(*params, one(s, 1), false);
        body(s, 2, *b);
        const Node** darr = list(s, 3, decorators.size());
        for (size_t i = 0; i < decorators.size(); ++i) push(decorators[i], &darr[i], Mode::Expr);
        if (auto rt = field(ks, L_.f_return_type)) push(*rt, one(s, 4), Mode::Type);
        type_params(s, 6, field(ks, L_.f_type_parameters));
      } else {
        // ClassDef slots used here: 0 name, 1 bases, 2 keywords, 3 body, 4 decorators, 5 type
        // parameters. call_args fills the bases and keywords; with no superclasses, those two
        // slots stay empty.
        Node* s = mk(Kind::ClassDef, def);
        *dest = s;
        ident(s, 0, *name);
        if (auto sup = field(ks, L_.f_superclasses)) call_args(s, *sup);
        body(s, 3, *b);
        const Node** darr = list(s, 4, decorators.size());
        for (size_t i = 0; i < decorators.size(); ++i) push(decorators[i], &darr[i], Mode::Expr);
        type_params(s, 5, field(ks, L_.f_type_parameters));
      }
      return;
    }
    // Match slots: 0 subject, 1 cases. Several subjects, or one subject followed by a comma,
    // become a Tuple. For example, `match a, b:` and `match a,:` both give a Tuple subject.
    case T::match_statement_: {
      Kids ks(*this, n);
      Node* s = mk(Kind::Match, n);
      *dest = s;
      std::vector<TSNode> subjects;
      bool comma = false;
      std::optional<TSNode> b;
      for (const Kid& k : ks) {
        if (k.field == L_.f_subject) subjects.push_back(k.n);
        if (k.field == L_.f_body) b = k.n;
        if (is_token(k, ",")) comma = true;
      }
      if (subjects.empty() || !b) fail(n, "invalid syntax");
      if (subjects.size() == 1 && !comma) {
        push(subjects[0], one(s, 0), Mode::Expr);
      } else {
        Node* tup = mk(Kind::Tuple, subjects[0]);
        setend(tup, subjects.back());
        slot(s, 0).node = tup;
        const Node** arr = list(tup, 0, subjects.size());
        for (size_t i = 0; i < subjects.size(); ++i) push(subjects[i], &arr[i], Mode::Expr);
      }
      Kids bs(*this, *b);
      std::vector<TSNode> cases;
      for (const Kid& k : bs)
        if (k.t == T::case_clause_) cases.push_back(k.n);
        else if (k.named) fail(k.n, "invalid syntax");
      if (cases.empty()) fail(*b, "expected an indented block");
      const Node** arr = list(s, 1, cases.size());
      // match_case slots: 0 pattern, 1 guard, 2 body. Several top-level patterns, as in `case 1,
      // 2:`, are wrapped in a MatchSequence spanning from the first pattern to the last.
      for (size_t i = 0; i < cases.size(); ++i) {
        Node* mc = mk(Kind::match_case, cases[i]);
        arr[i] = mc;
        Kids cs(*this, cases[i]);
        std::vector<TSNode> pats;
        bool pcomma = false;
        for (const Kid& c : cs) {
          if (c.t == T::case_pattern_) pats.push_back(c.n);
          if (c.field == L_.f_guard) {
            Kids gs(*this, c.n);
            for (const Kid& g : gs)
              if (g.named) push(g.n, one(mc, 1), Mode::Expr);
          }
          if (c.field == L_.f_consequence) body(mc, 2, c.n);
          if (is_token(c, ",")) pcomma = true;
        }
        if (pats.size() == 1 && !pcomma) {
          push(pats[0], one(mc, 0), Mode::Pattern);
        } else if (!pats.empty()) {
          Node* seq = mk(Kind::MatchSequence, pats[0]);
          setend(seq, pats.back());
          slot(mc, 0).node = seq;
          const Node** parr = list(seq, 0, pats.size());
          for (size_t j = 0; j < pats.size(); ++j) push(pats[j], &parr[j], Mode::Pattern);
        } else {
          fail(cases[i], "invalid syntax");
        }
      }
      return;
    }
    default:
      fail(n, "invalid syntax");
  }
}

// ExceptHandler slots: 0 type, 1 name, 2 body. `except E as n` arrives as an as_pattern, whose
// first named child is the type and whose target must reduce to a single identifier.
void Lowerer::handler(TSNode clause, const Node** dest, bool star) {
  Node* h = mk(Kind::ExceptHandler, clause);
  *dest = h;
  Kids ks(*this, clause);
  std::optional<TSNode> b;
  bool after_as = false, after_comma = false, paren = false;
  std::vector<TSNode> exprs;
  for (const Kid& k : ks) {
    if (k.t == T::block_) {
      b = k.n;
      continue;
    }
    if (is_token(k, "as")) after_as = true;
    if (is_token(k, ",")) after_comma = true;
    if (is_token(k, "(")) paren = true;
    if (!k.named) continue;
    if (k.t == T::as_pattern_) {
      // `except E as name`
      Kids ps(*this, k.n);
      bool first = true;
      for (const Kid& p : ps) {
        if (!p.named) continue;
        if (first) {
          exprs.push_back(p.n);
          first = false;
        } else {
          TSNode id = p.n;
          if (type(id) == T::as_pattern_target_) {
            Kids ts(*this, id);
            for (const Kid& x : ts)
              if (x.named) id = x.n;
          }
          if (type(id) != T::identifier_) fail(id, "invalid syntax");
          ident(h, 1, id);
        }
      }
    } else if (after_as || k.field == L_.f_alias) {
      if (type(k.n) != T::identifier_) fail(k.n, "invalid syntax");
      ident(h, 1, k.n);
    } else {
      exprs.push_back(k.n);
    }
  }
  (void)paren;
  // The unparenthesised form `except A, B:` is refused with CPython's wording. So is any clause
  // that yields more than one type expression.
  if (after_comma && !after_as) fail(clause, "multiple exception types must be parenthesized");
  if (exprs.size() > 1) fail(clause, "multiple exception types must be parenthesized");
  if (!exprs.empty()) push(exprs[0], one(h, 0), Mode::Expr);
  else if (star) fail(clause, "expected one or more exception types");
  if (!b) fail(clause, "invalid syntax");
  body(h, 2, *b);
}

// With no type-parameter list, the slot is left untouched. Otherwise one TypeParam task is queued
// per named child.
void Lowerer::type_params(Node* n, size_t f, std::optional<TSNode> tp) {
  if (!tp) return;
  Kids ks(*this, *tp);
  size_t count = 0;
  for (const Kid& k : ks)
    if (k.named) ++count;
  const Node** arr = list(n, f, count);
  size_t j = 0;
  for (const Kid& k : ks)
    if (k.named) push(k.n, &arr[j++], Mode::TypeParam);
}

// `T` becomes a TypeVar, and `T: int` becomes a TypeVar whose bound sits in slot 1. `*Ts` becomes
// a TypeVarTuple and `**P` a ParamSpec; the two are told apart by the first two characters of the
// text.
void Lowerer::type_param(const Task& task) {
  // A `type` holding identifier, constrained_type (T: bound), or splat_type (*Ts / **P).
  TSNode n = task.n;
  Kids ks(*this, n);
  TSNode inner = n;
  if (type(n) == T::type_)
    for (const Kid& k : ks)
      if (k.named) inner = k.n;
  switch (type(inner)) {
    case T::identifier_: {
      Node* p = mk(Kind::TypeVar, inner);
      ident(p, 0, inner);
      *task.dest = p;
      return;
    }
    case T::constrained_type_: {
      Kids cs(*this, inner);
      std::vector<TSNode> parts;
      for (const Kid& c : cs)
        if (c.named) parts.push_back(c.n);
      if (parts.size() != 2) fail(inner, "invalid syntax");
      Kids ns(*this, parts[0]);
      TSNode id = parts[0];
      for (const Kid& k : ns)
        if (k.named) id = k.n;
      if (type(id) != T::identifier_) fail(id, "invalid syntax");
      Node* p = mk(Kind::TypeVar, inner);
      ident(p, 0, id);
      push(parts[1], one(p, 1), Mode::Type);
      *task.dest = p;
      return;
    }
    case T::splat_type_: {
      std::string_view txt = text(inner);
      Kids cs(*this, inner);
      TSNode id = inner;
      for (const Kid& c : cs)
        if (c.named) id = c.n;
      Node* p = mk(txt.substr(0, 2) == "**" ? Kind::ParamSpec : Kind::TypeVarTuple, inner);
      ident(p, 0, id);
      *task.dest = p;
      return;
    }
    default:
      fail(inner, "invalid syntax");
  }
}

// Follows a right-nested chain. For example, `a = b = 1` gives targets [a, b] and value 1. An
// annotation is allowed only on the first link, so `x: int = y = 1` is refused, and an augmented
// assignment inside the chain is refused as well.
void Lowerer::assignment(TSNode stmt_node, TSNode a, const Node** dest) {
  std::vector<TSNode> targets;
  std::optional<TSNode> ann;
  TSNode cur = a;
  std::optional<TSNode> value;
  bool first = true;
  for (;;) {
    Kids ks(*this, cur);
    auto left = field(ks, L_.f_left);
    auto right = field(ks, L_.f_right);
    auto ty = field(ks, L_.f_type);
    if (!left) fail(cur, "invalid syntax");
    if (ty) {
      if (!first) fail(*ty, "invalid syntax");
      ann = ty;
    }
    targets.push_back(*left);
    first = false;
    if (!right) break;
    T rt = type(*right);
    if (rt == T::assignment_) {
      if (ann) fail(*right, "invalid syntax");
      cur = *right;
      continue;
    }
    if (rt == T::augmented_assignment_) fail(*right, "invalid syntax");
    value = right;
    break;
  }
  // AnnAssign slots: 0 target, 1 annotation (Type mode), 2 optional value, 3 simple flag.
  if (ann) {
    Node* s = mk(Kind::AnnAssign, stmt_node);
    *dest = s;
    TSNode tg = targets[0];
    T tt = type(tg);
    bool parenthesised = false;
    // Strips grouping parentheses around the target, as in the augmented case, and records that
    // they were there.
    while (tt == T::tuple_pattern_ || tt == T::parenthesized_expression_) {
      // `(x): int` is a parenthesised single target, not a tuple
      Kids ps(*this, tg);
      size_t named = 0;
      bool comma = false;
      TSNode only = tg;
      for (const Kid& p : ps) {
        if (p.named) {
          ++named;
          only = p.n;
        }
        if (is_token(p, ",")) comma = true;
      }
      if (named != 1 || comma) break;
      tg = only;
      tt = type(tg);
      parenthesised = true;
    }
    // A tuple target is refused with "only single target (not tuple) can be annotated", a list
    // target with the matching "(not list)" message. Anything other than a name, attribute or
    // subscript is refused as an illegal target.
    if (tt == T::pattern_list_ || tt == T::tuple_pattern_ || tt == T::expression_list_ || tt == T::tuple_)
      fail(tg, "only single target (not tuple) can be annotated");
    if (tt == T::list_pattern_ || tt == T::list_) fail(tg, "only single target (not list) can be annotated");
    if (tt != T::identifier_ && tt != T::attribute_ && tt != T::subscript_) fail(tg, "illegal target for annotation");
    push(tg, one(s, 0), Mode::Expr, Ctx::Store);
    push(*ann, one(s, 1), Mode::Type);
    if (value) push(*value, one(s, 2), Mode::Expr);
    // simple is 1 only for a bare name. `x: int` gives 1, while `(x): int` and `a.b: int` give 0.
    set_int(s, 3, tt == T::identifier_ && !parenthesised ? 1 : 0);
    return;
  }
  // A chain ending in a target with neither a value nor an annotation is refused.
  if (!value) fail(a, "invalid syntax");
  Node* s = mk(Kind::Assign, stmt_node);
  *dest = s;
  const Node** arr = list(s, 0, targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    target_check(targets[i], Ctx::Store);
    push(targets[i], &arr[i], Mode::Expr, Ctx::Store);
  }
  push(*value, one(s, 1), Mode::Expr);
}

// Builds the arguments node. Slots: 0 positional-only, 1 positional, 2 vararg, 3 keyword-only, 4
// kw_defaults, 5 kwarg, 6 defaults. phase moves from 0 to 1 at `*` or `*args`, and to 2 at
// `**kwargs`, after which any further parameter is refused. The arrays are allocated only at the
// end, so each default's expression is remembered with its index and queued last.
void Lowerer::arguments(TSNode params, const Node** dest, bool lambda) {
  Node* a = mk(Kind::arguments, params);
  *dest = a;
  std::vector<const Node*> posonly, args, kwonly, kw_defaults, defaults;
  std::vector<std::pair<TSNode, const Node**>> later;  // default/annotation expressions
  const Node* vararg = nullptr;
  const Node* kwarg = nullptr;
  int phase = 0;  // 0 positional, 1 keyword-only, 2 after **
  bool star_seen = false, slash_seen = false, bare_star = false, seen_default = false;
  size_t kwonly_after_star = 0;
  struct Def {
    TSNode expr;
    bool kwonly;
    size_t index;
  };
  std::vector<Def> defs;
  std::vector<std::pair<TSNode, Node*>> anns;
  Kids ks(*this, params);
  for (const Kid& k : ks) {
    if (!k.named) continue;
    // Nothing may follow `**kwargs`. For example, `def f(**k, a)` is refused.
    if (phase == 2) fail(k.n, "arguments cannot follow var-keyword argument");
    switch (k.t) {
      // The slash rules in the order CPython checks them: at most once, before any star, and after
      // at least one parameter. When the slash is seen, the parameters so far move from the
      // positional list to the positional-only list.
      case T::positional_separator_:
        if (slash_seen) fail(k.n, "/ may appear only once");
        if (star_seen) fail(k.n, "/ must be ahead of *");
        if (args.empty()) fail(k.n, "at least one argument must precede /");
        slash_seen = true;
        posonly.insert(posonly.end(), args.begin(), args.end());
        args.clear();
        break;
      // A bare `*` opens the keyword-only section. kwonly_after_star counts the keyword-only
      // parameters that follow it, so `**kwargs` and the final check can tell whether any
      // appeared.
      case T::keyword_separator_:
        if (star_seen) fail(k.n, "* argument may appear only once");
        star_seen = bare_star = true;
        phase = 1;
        kwonly_after_star = 0;
        break;
      case T::identifier_:
      case T::typed_parameter_:
      case T::default_parameter_:
      case T::typed_default_parameter_:
      case T::list_splat_pattern_:
      case T::dictionary_splat_pattern_: {
        TSNode nameNode = k.n;
        std::optional<TSNode> ann, def;
        int splat = 0;  // 1 = *args, 2 = **kwargs
        if (k.t == T::identifier_) {
        } else {
          Kids ps(*this, k.n);
          for (const Kid& p : ps) {
            if (p.field == L_.f_type) ann = p.n;
            else if (p.field == L_.f_value) def = p.n;
            else if (p.field == L_.f_name) nameNode = p.n;
            else if (p.named && k.t == T::typed_parameter_) {
              nameNode = p.n;
            } else if (p.named && (k.t == T::list_splat_pattern_ || k.t == T::dictionary_splat_pattern_)) {
              nameNode = p.n;
            }
          }
          if (k.t == T::list_splat_pattern_) splat = 1;
          if (k.t == T::dictionary_splat_pattern_) splat = 2;
          // A typed parameter can wrap a splat, as in `*args: int`. The splat marker decides
          // vararg or kwarg, and the name is taken from inside the splat.
          if (k.t == T::typed_parameter_) {
            T nt = type(nameNode);
            if (nt == T::list_splat_pattern_ || nt == T::dictionary_splat_pattern_) {
              splat = nt == T::list_splat_pattern_ ? 1 : 2;
              Kids ss(*this, nameNode);
              for (const Kid& s2 : ss)
                if (s2.named) nameNode = s2.n;
            }
          }
        }
        // Lambda parameters cannot carry annotations.
        if (lambda && ann) fail(*ann, "invalid syntax");
        if (type(nameNode) != T::identifier_) fail(nameNode, "invalid syntax");
        Node* arg = mk(Kind::arg, nameNode);
        setend(arg, k.n);
        ident(arg, 0, nameNode);
        if (ann) push(*ann, one(arg, 1), lambda ? Mode::Expr : Mode::Type);
        // `*args` counts as the star, so kwonly_after_star starts at 1. That lets `def f(*a, **k)`
        // pass, while `def f(*, **k)` is refused as "named arguments must follow bare *".
        if (splat == 1) {
          if (star_seen) fail(k.n, "* argument may appear only once");
          if (def) fail(*def, "var-positional argument cannot have default value");
          star_seen = true;
          phase = 1;
          vararg = arg;
          kwonly_after_star = 1;
        } else if (splat == 2) {
          if (def) fail(*def, "var-keyword argument cannot have default value");
          if (bare_star && kwonly_after_star == 0) fail(k.n, "named arguments must follow bare *");
          kwarg = arg;
          phase = 2;
        } else if (phase == 0) {
          if (def) {
            seen_default = true;
            defs.push_back({*def, false, defaults.size()});
            defaults.push_back(nullptr);
          } else if (seen_default) {
            fail(k.n, "parameter without a default follows parameter with a default");
          }
          args.push_back(arg);
        } else {
          kwonly.push_back(arg);
          ++kwonly_after_star;
          if (def) defs.push_back({*def, true, kw_defaults.size()});
          kw_defaults.push_back(nullptr);
        }
        break;
      }
      case T::tuple_pattern_:
      default:
        fail(k.n, "invalid syntax");
    }
  }
  // `def f(*)` and `def f(a, *)` are refused, because the bare star has no keyword-only parameter
  // after it.
  if (bare_star && kwonly.empty()) fail(params, "named arguments must follow bare *");
  auto put = [&](size_t f, const std::vector<const Node*>& v) {
    const Node** arr = list(a, f, v.size());
    for (size_t i = 0; i < v.size(); ++i) arr[i] = v[i];
    return arr;
  };
  put(0, posonly);
  put(1, args);
  slot(a, 2).node = vararg;
  put(3, kwonly);
  const Node** kwd = put(4, kw_defaults);
  slot(a, 5).node = kwarg;
  const Node** dfl = put(6, defaults);
  // Defaults are queued only now, once both default arrays exist, each into the entry recorded for
  // it.
  for (const Def& d : defs) push(d.expr, d.kwonly ? &kwd[d.index] : &dfl[d.index], Mode::Expr);
}

// The first pass checks argument order and counts positional and keyword entries; the second
// builds them. For example, `f(k=1, *a)` is accepted, `f(**k, *a)` and `f(k=1, x)` are refused,
// and `f(x for x in y, 1)` is refused because its generator has no parentheses of its own.
void Lowerer::call_args(Node* call, TSNode args) {
  // Call: args field 1, keywords field 2; ClassDef: bases 1, keywords 2 as well.
  Kids ks(*this, args);
  size_t npos = 0, nkw = 0;
  bool seen_kw = false, seen_kwsplat = false;
  size_t named = 0;
  for (const Kid& k : ks)
    if (k.named) ++named;
  for (const Kid& k : ks) {
    if (!k.named) continue;
    switch (k.t) {
      case T::keyword_argument_:
        seen_kw = true;
        ++nkw;
        break;
      case T::dictionary_splat_:
        seen_kwsplat = true;
        ++nkw;
        break;
      case T::list_splat_:
        if (seen_kwsplat) fail(k.n, "iterable argument unpacking follows keyword argument unpacking");
        ++npos;
        break;
      case T::generator_expression_:
        // A generator is allowed without parentheses of its own only as the sole named child. In
        // that case it carries the call's own parentheses and the text begins with "(".
        if (named > 1 && text(k.n).substr(0, 1) != "(")
          fail(k.n, "Generator expression must be parenthesized");
        ++npos;
        break;
      default:
        if (seen_kwsplat) fail(k.n, "positional argument follows keyword argument unpacking");
        if (seen_kw) fail(k.n, "positional argument follows keyword argument");
        ++npos;
        break;
    }
  }
  const Node** parr = list(call, 1, npos);
  const Node** karr = list(call, 2, nkw);
  size_t pi = 0, ki = 0;
  for (const Kid& k : ks) {
    if (!k.named) continue;
    if (k.t == T::keyword_argument_) {
      Node* kw = mk(Kind::keyword, k.n);
      karr[ki++] = kw;
      Kids as(*this, k.n);
      auto nm = field(as, L_.f_name);
      auto v = field(as, L_.f_value);
      if (!nm || !v || type(*nm) != T::identifier_) fail(k.n, "invalid syntax");
      ident(kw, 0, *nm);
      push(*v, one(kw, 1), Mode::Expr);
    } else if (k.t == T::dictionary_splat_) {
      Node* kw = mk(Kind::keyword, k.n);
      karr[ki++] = kw;
      Kids as(*this, k.n);
      for (const Kid& x : as)
        if (x.named) push(x.n, one(kw, 1), Mode::Expr);
    } else {
      if (type(k.n) == T::parenthesized_expression_) {
        // `f((*a))` and similar are refused by the expression lowering.
      }
      push(k.n, &parr[pi++], Mode::Expr);
    }
  }
}

// Each `for` clause becomes a comprehension node with slots 0 target, 1 iterable, 2 conditions, 3
// is_async. Each `if` clause is attached to the most recent `for`. For example, `[x for a in b if
// c if d for x in a]` gives two comprehensions, the first with conditions [c, d].
void Lowerer::comprehension(Node* n, size_t gen_field, const Kids& ks) {
  size_t gens = 0;
  for (const Kid& k : ks)
    if (k.t == T::for_in_clause_) ++gens;
  const Node** arr = list(n, gen_field, gens);
  size_t gi = 0;
  Node* cur = nullptr;
  std::vector<TSNode> ifs;
  // Stores the conditions collected so far in the current comprehension. It runs when the next
  // `for` clause starts and once at the end.
  auto close = [&] {
    if (!cur) return;
    const Node** iarr = list(cur, 2, ifs.size());
    for (size_t i = 0; i < ifs.size(); ++i) push(ifs[i], &iarr[i], Mode::Expr);
    ifs.clear();
  };
  for (const Kid& k : ks) {
    if (k.t == T::for_in_clause_) {
      close();
      cur = mk(Kind::comprehension, k.n);
      arr[gi++] = cur;
      Kids fs(*this, k.n);
      bool async = !fs->empty() && is_token(fs[0], "async");
      set_int(cur, 3, async ? 1 : 0);
      std::vector<TSNode> rights;
      for (const Kid& f : fs) {
        if (f.field == L_.f_left) {
          target_check(f.n, Ctx::Store);
          push(f.n, one(cur, 0), Mode::Expr, Ctx::Store);
        } else if (f.field == L_.f_right && f.named) {
          rights.push_back(f.n);
        } else if (f.field == L_.f_right && is_token(f, ",")) {
          fail(f.n, n->kind == Kind::GeneratorExp ? "Generator expression must be parenthesized"
                                                   : "invalid syntax");
        }
      }
      if (rights.size() != 1) fail(k.n, "invalid syntax");
      push(rights[0], one(cur, 1), Mode::Expr);
    } else if (k.t == T::if_clause_) {
      Kids is(*this, k.n);
      for (const Kid& i : is)
        if (i.named) ifs.push_back(i.n);
    }
  }
  close();
}

// Classifies a numeric literal after removing underscores, and keeps the resulting text. A
// trailing j or J makes it complex; a 0x, 0o or 0b prefix makes it an int; otherwise '.', 'e' or
// 'E' makes it a float. The prefix test comes before the float test so that "0x1e" stays an int.
// For example, "1_000.5" gives the Float "1000.5".
Const number_const(std::string_view raw, Tree::Arena& A) {
  Const c;
  std::string s;
  s.reserve(raw.size());
  for (char ch : raw)
    if (ch != '_') s += ch;
  char last = s.empty() ? '\0' : s.back();
  if (last == 'j' || last == 'J') {
    c.type = Const::Type::Complex;
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X' || s[1] == 'o' || s[1] == 'O' ||
                                             s[1] == 'b' || s[1] == 'B')) {
    c.type = Const::Type::Int;
  } else if (s.find_first_of(".eE") != std::string::npos) {
    c.type = Const::Type::Float;
  } else {
    c.type = Const::Type::Int;
  }
  c.text = A.copy(s);
  return c;
}

// Turns a dotted name into nested attributes. For example, `a.b.c` gives Attribute(Attribute(Name
// a, b), c). Every Attribute starts where the dotted name starts and ends at the part it adds.
void Lowerer::dotted_to_expr(TSNode dotted, const Node** dest) {
  Kids ds(*this, dotted);
  Node* cur = nullptr;
  for (const Kid& d : ds) {
    if (!d.named) continue;
    if (!cur) {
      cur = mk(Kind::Name, d.n);
      ident(cur, 0, d.n);
    } else {
      Node* at = mk(Kind::Attribute, dotted);
      TSPoint a = ts_node_start_point(dotted);
      at->lineno = static_cast<int32_t>(a.row) + 1;
      at->col_offset = col(a);
      setend(at, d.n);
      slot(at, 0).node = cur;
      ident(at, 1, d.n);
      cur = at;
    }
  }
  if (!cur) fail(dotted, "invalid syntax");
  *dest = cur;
}

// -1, 1+2j, -1-2j in patterns: built from the tokens.
const Node* Lowerer::complex_value(TSNode n) {
  Kids ks(*this, n);
  const Node* acc = nullptr;
  bool neg = false;
  Op pending_op = Op::Add;
  bool have_op = false;
  for (const Kid& k : ks) {
    if (!k.named) {
      std::string_view tok = ts_node_type(k.n);
      if (!acc) {
        neg = tok == "-";
      } else {
        pending_op = tok == "-" ? Op::Sub : Op::Add;
        have_op = true;
      }
      continue;
    }
    Node* num = mk(Kind::Constant, k.n);
    set_const(num, 0, number_const(text(k.n), A_));
    const Node* val = num;
    if (!acc && neg) {
      Node* u = mk(Kind::UnaryOp, n);
      set_op(u, 0, Op::USub);
      slot(u, 1).node = num;
      setend(u, k.n);
      val = u;
    }
    if (!acc) {
      acc = val;
    } else if (have_op) {
      Node* b = mk(Kind::BinOp, n);
      slot(b, 0).node = acc;
      set_op(b, 1, pending_op);
      slot(b, 2).node = val;
      acc = b;
    }
  }
  if (!acc) fail(n, "invalid syntax");
  return acc;
}

// Lowers one match pattern. A case_pattern wrapper is unwrapped to its single named child. The
// bare `case _:` has no named child and becomes a MatchAs with neither a pattern nor a name, that
// is, a wildcard.
void Lowerer::pattern(const Task& task) {
  TSNode n = task.n;
  T t = type(n);
  if (t == T::case_pattern_) {
    Kids ks(*this, n);
    std::vector<TSNode> inner;
    for (const Kid& k : ks)
      if (k.named) inner.push_back(k.n);
    if (inner.size() != 1) {
      if (inner.empty()) {
        // `case _:` and similar bare forms
        std::string_view txt = text(n);
        if (txt == "_") {
          *task.dest = mk(Kind::MatchAs, n);
          return;
        }
      }
      fail(n, "invalid syntax");
    }
    push(inner[0], task.dest, Mode::Pattern);
    return;
  }
  switch (t) {
    // `case [x] as y` becomes MatchAs with the pattern in slot 0 and the name in slot 1. A target
    // that does not reduce to an identifier is refused, and so is `_` as a target.
    case T::as_pattern_: {
      Kids ks(*this, n);
      Node* p = mk(Kind::MatchAs, n);
      *task.dest = p;
      bool first = true;
      for (const Kid& k : ks) {
        if (!k.named) continue;
        if (first) {
          push(k.n, one(p, 0), Mode::Pattern);
          first = false;
        } else {
          TSNode id = k.n;
          if (type(id) != T::identifier_) {
            Kids is(*this, id);
            for (const Kid& i : is)
              if (i.named) id = i.n;
          }
          if (type(id) != T::identifier_) fail(id, "invalid pattern target");
          if (text(id) == "_") fail(id, "cannot use '_' as a target");
          ident(p, 1, id);
        }
      }
      return;
    }
    case T::union_pattern_: {
      Kids ks(*this, n);
      Node* p = mk(Kind::MatchOr, n);
      *task.dest = p;
      // elts() queues Expr tasks. pending_ is emptied after every task, so here it holds only this
      // node's alternatives, and every Expr task in it becomes a Pattern task.
      elts(p, 0, ks, Ctx::Load);
      // elts() queued Expr tasks; patterns need Pattern mode.
      for (auto& pt : pending_)
        if (pt.mode == Mode::Expr) pt.mode = Mode::Pattern;
      return;
    }
    case T::list_pattern_:
    case T::tuple_pattern_: {
      Kids ks(*this, n);
      Node* p = mk(Kind::MatchSequence, n);
      *task.dest = p;
      // Only the tasks elts() adds from index `before` onward are switched to Pattern mode.
      size_t before = pending_.size();
      elts(p, 0, ks, Ctx::Load);
      for (size_t i = before; i < pending_.size(); ++i) pending_[i].mode = Mode::Pattern;
      return;
    }
    // `*rest` stores the name in slot 0; `*_` leaves that slot unset.
    case T::splat_pattern_: {
      Node* p = mk(Kind::MatchStar, n);
      *task.dest = p;
      Kids ks(*this, n);
      for (const Kid& k : ks)
        if (k.named && text(k.n) != "_") ident(p, 0, k.n);
      return;
    }
    case T::dotted_name_: {
      Kids ks(*this, n);
      size_t parts = 0;
      TSNode last = n;
      for (const Kid& k : ks)
        if (k.named) {
          ++parts;
          last = k.n;
        }
      // A single name captures, so `case x:` gives MatchAs with name x, and `_` gives the
      // wildcard. A dotted name is a value pattern, so `case Color.RED:` gives
      // MatchValue(Color.RED).
      if (parts == 1) {
        Node* p = mk(Kind::MatchAs, n);
        *task.dest = p;
        if (text(last) != "_") ident(p, 1, last);
        return;
      }
      Node* p = mk(Kind::MatchValue, n);
      *task.dest = p;
      dotted_to_expr(n, one(p, 0));
      return;
    }
    case T::identifier_: {
      Node* p = mk(Kind::MatchAs, n);
      *task.dest = p;
      if (text(n) != "_") ident(p, 1, n);
      return;
    }
    case T::true_:
    case T::false_:
    case T::none_: {
      Node* p = mk(Kind::MatchSingleton, n);
      *task.dest = p;
      Const c;
      c.type = t == T::none_ ? Const::Type::None : Const::Type::Bool;
      c.boolean = t == T::true_;
      set_const(p, 0, c);
      return;
    }
    // Literal patterns wrap the expression lowering of the literal in a MatchValue.
    case T::integer_:
    case T::float_:
    case T::string_:
    case T::concatenated_string_: {
      Node* p = mk(Kind::MatchValue, n);
      *task.dest = p;
      push(n, one(p, 0), Mode::Expr);
      return;
    }
    case T::complex_pattern_: {
      Node* p = mk(Kind::MatchValue, n);
      *task.dest = p;
      slot(p, 0).node = complex_value(n);
      return;
    }
    // For example, `Point(1, y=2)` gives MatchClass with the class in slot 0, positional patterns
    // in slot 1, keyword names in slot 2 and keyword patterns in slot 3. A positional pattern
    // after a keyword pattern is refused.
    case T::class_pattern_: {
      Node* p = mk(Kind::MatchClass, n);
      *task.dest = p;
      Kids ks(*this, n);
      std::vector<TSNode> pos;
      std::vector<std::pair<TSNode, TSNode>> kw;
      for (const Kid& k : ks) {
        if (k.t == T::dotted_name_) {
          dotted_to_expr(k.n, one(p, 0));
        } else if (k.t == T::case_pattern_) {
          Kids cs(*this, k.n);
          std::optional<TSNode> kp;
          for (const Kid& c : cs)
            if (c.t == T::keyword_pattern_) kp = c.n;
          if (kp) {
            Kids kps(*this, *kp);
            std::vector<TSNode> parts;
            for (const Kid& x : kps)
              if (x.named) parts.push_back(x.n);
            if (parts.size() != 2) fail(*kp, "invalid syntax");
            kw.push_back({parts[0], parts[1]});
          } else {
            if (!kw.empty()) fail(k.n, "positional patterns follow keyword patterns");
            pos.push_back(k.n);
          }
        }
      }
      const Node** parr = list(p, 1, pos.size());
      for (size_t i = 0; i < pos.size(); ++i) push(pos[i], &parr[i], Mode::Pattern);
      auto* names = A_.array<std::string_view>(kw.size());
      for (size_t i = 0; i < kw.size(); ++i) names[i] = ident_text(kw[i].first);
      slot(p, 2).ptr = names;
      slot(p, 2).count = static_cast<uint32_t>(kw.size());
      const Node** karr = list(p, 3, kw.size());
      for (size_t i = 0; i < kw.size(); ++i) push(kw[i].second, &karr[i], Mode::Pattern);
      return;
    }
    // MatchMapping slots: 0 keys, 1 value patterns, 2 name of `**rest`. Keys are lowered as
    // expressions, and dotted keys as attribute chains. Unequal numbers of keys and values are
    // refused.
    case T::dict_pattern_: {
      Node* p = mk(Kind::MatchMapping, n);
      *task.dest = p;
      Kids ks(*this, n);
      std::vector<TSNode> keys, vals;
      for (const Kid& k : ks) {
        if (k.field == L_.f_key) keys.push_back(k.n);
        else if (k.field == L_.f_value) vals.push_back(k.n);
        else if (k.t == T::splat_pattern_) {
          Kids ss(*this, k.n);
          for (const Kid& s2 : ss)
            if (s2.named) ident(p, 2, s2.n);
        }
      }
      if (keys.size() != vals.size()) fail(n, "invalid syntax");
      const Node** karr = list(p, 0, keys.size());
      for (size_t i = 0; i < keys.size(); ++i) {
        T kt = type(keys[i]);
        if (kt == T::dotted_name_) dotted_to_expr(keys[i], &karr[i]);
        else if (kt == T::complex_pattern_ || kt == T::true_ || kt == T::false_ || kt == T::none_) {
          // Literal keys: lowered as values, then the MatchValue wrapper dropped.
          Node* tmp = mk(Kind::MatchValue, keys[i]);
          (void)tmp;
          push(keys[i], &karr[i], Mode::Expr);
        } else {
          push(keys[i], &karr[i], Mode::Expr);
        }
      }
      const Node** varr = list(p, 1, vals.size());
      for (size_t i = 0; i < vals.size(); ++i) push(vals[i], &varr[i], Mode::Pattern);
      return;
    }
    default:
      fail(n, "invalid syntax");
  }
}

// Turns the grammar's type nodes back into expressions. For example, `list[int]` gives
// Subscript(list, int), `dict[str, int]` gives a Subscript over a Tuple, `int | None` gives
// BinOp(BitOr), `a.B` gives Attribute, and `*Ts` gives Starred. Anything not listed falls through
// to expression lowering.
void Lowerer::type_expr(const Task& task) {
  TSNode n = task.n;
  T t = type(n);
  switch (t) {
    case T::type_: {
      Kids ks(*this, n);
      for (const Kid& k : ks)
        if (k.named) {
          // A lone identifier inside a `type` wrapper becomes a plain Name through Expr mode. Any
          // other inner node stays in Type mode.
          push(k.n, task.dest, type(k.n) == T::identifier_ ? Mode::Expr : Mode::Type);
          return;
        }
      fail(n, "invalid syntax");
    }
    case T::generic_type_: {
      Node* s = mk(Kind::Subscript, n);
      *task.dest = s;
      Kids ks(*this, n);
      for (const Kid& k : ks) {
        if (k.t == T::identifier_) {
          Node* nm = mk(Kind::Name, k.n);
          ident(nm, 0, k.n);
          slot(s, 0).node = nm;
        } else if (k.t == T::type_parameter_) {
          Kids ps(*this, k.n);
          std::vector<TSNode> items;
          bool comma = false;
          for (const Kid& p : ps) {
            if (p.named) items.push_back(p.n);
            if (is_token(p, ",")) comma = true;
          }
          // One argument without a comma is the subscript itself. Several, or a trailing comma,
          // become a Tuple spanning the parameter list.
          if (items.size() == 1 && !comma) {
            push(items[0], one(s, 1), Mode::Type);
          } else {
            Node* tup = mk(Kind::Tuple, k.n);
            slot(s, 1).node = tup;
            const Node** arr = list(tup, 0, items.size());
            for (size_t i = 0; i < items.size(); ++i) push(items[i], &arr[i], Mode::Type);
          }
        }
      }
      return;
    }
    case T::union_type_: {
      Kids ks(*this, n);
      std::vector<TSNode> items;
      for (const Kid& k : ks)
        if (k.named) items.push_back(k.n);
      if (items.size() != 2) fail(n, "invalid syntax");
      Node* b = mk(Kind::BinOp, n);
      *task.dest = b;
      push(items[0], one(b, 0), Mode::Type);
      set_op(b, 1, Op::BitOr);
      push(items[1], one(b, 2), Mode::Type);
      return;
    }
    case T::member_type_: {
      Kids ks(*this, n);
      std::vector<TSNode> items;
      for (const Kid& k : ks)
        if (k.named) items.push_back(k.n);
      if (items.size() != 2 || type(items[1]) != T::identifier_) fail(n, "invalid syntax");
      Node* a = mk(Kind::Attribute, n);
      *task.dest = a;
      push(items[0], one(a, 0), Mode::Type);
      ident(a, 1, items[1]);
      return;
    }
    case T::splat_type_: {
      Node* s = mk(Kind::Starred, n);
      *task.dest = s;
      Kids ks(*this, n);
      for (const Kid& k : ks)
        if (k.named) push(k.n, one(s, 0), Mode::Expr);
      return;
    }
    // Bounds such as `T: int` are valid only in type-parameter lists, which type_param() handles.
    case T::constrained_type_:
      fail(n, "invalid syntax");
    default:
      push(n, task.dest, Mode::Expr);
      return;
  }
}

// Lowers one expression node in context ctx. Before dispatching on the node's kind, it checks
// whether this is the bracketed node recorded for a misread `type` statement.
void Lowerer::expr(const Task& task) {
  TSNode n = task.n;
  const Node** dest = task.dest;
  Ctx ctx = task.ctx;
  T t = type(n);
  if (have_type_head_ && ts_node_eq(n, type_head_)) {
    // The name `type` applied to this bracketed part.
    have_type_head_ = false;
    // `type[...]` becomes a Subscript and `type(...)` a Call. The start column is pulled back by
    // the distance from the statement's start to the bracket. For example, in `type(x).a = 1` at
    // column 0, the bracket starts at byte 4 and column 4, so the Call and the Name both start at
    // column 0. The Name spans the four columns of `type`.
    bool sub = t == T::list_;
    Node* e = mk(sub ? Kind::Subscript : Kind::Call, n);
    e->col_offset -= static_cast<int32_t>(ts_node_start_byte(n) - type_head_start_);
    *dest = e;
    Node* nm = mk(Kind::Name, n);
    nm->col_offset = e->col_offset;
    nm->end_lineno = nm->lineno;
    nm->end_col_offset = nm->col_offset + 4;
    set_ident(nm, 0, "type");
    slot(e, 0).node = nm;
    Kids ks(*this, n);
    // The subscript form needs exactly one item. The call form takes the parenthesised expression
    // as its one argument, or each element of a tuple as an argument. Either way the keyword list
    // is empty.
    if (sub) {
      std::vector<TSNode> items;
      for (const Kid& k : ks)
        if (k.named) items.push_back(k.n);
      if (items.size() != 1) fail(n, "invalid syntax");
      push(items[0], one(e, 1), Mode::Expr);
      set_ctx(e, 2, ctx);
    } else if (t == T::parenthesized_expression_) {
      const Node** arr = list(e, 1, 1);
      for (const Kid& k : ks)
        if (k.named) push(k.n, &arr[0], Mode::Expr);
      list(e, 2, 0);
    } else {
      elts(e, 1, ks, Ctx::Load);
      list(e, 2, 0);
    }
    return;
  }
  switch (t) {
    // Reached through mapping-pattern keys, which queue complex literals as expressions.
    case T::complex_pattern_:
      *dest = complex_value(n);
      return;
    case T::identifier_: {
      Node* e = mk(Kind::Name, n);
      *dest = e;
      ident(e, 0, n);
      set_ctx(e, 1, ctx);
      return;
    }
    case T::integer_:
    case T::float_: {
      Node* e = mk(Kind::Constant, n);
      *dest = e;
      set_const(e, 0, number_const(text(n), A_));
      return;
    }
    case T::true_:
    case T::false_:
    case T::none_:
    case T::ellipsis_: {
      // A constant in a Store or Del context goes through target_check, which gives CPython's
      // wording, such as "cannot assign to True".
      if (ctx != Ctx::Load) target_check(n, ctx);
      Node* e = mk(Kind::Constant, n);
      *dest = e;
      Const c;
      c.type = t == T::none_ ? Const::Type::None : t == T::ellipsis_ ? Const::Type::Ellipsis : Const::Type::Bool;
      c.boolean = t == T::true_;
      set_const(e, 0, c);
      return;
    }
    case T::string_:
    case T::concatenated_string_:
      string(n, dest);
      return;
    case T::attribute_: {
      Kids ks(*this, n);
      auto obj = field(ks, L_.f_object), attr = field(ks, L_.f_attribute);
      if (!obj || !attr) fail(n, "invalid syntax");
      Node* e = mk(Kind::Attribute, n);
      *dest = e;
      push(*obj, one(e, 0), Mode::Expr);
      ident(e, 1, *attr);
      set_ctx(e, 2, ctx);
      return;
    }
    // A single index without a comma is used directly. Several indices, a trailing comma, or a
    // starred index as in `a[*b]` become a Tuple spanning the first index to the last. Commas
    // count only after the opening bracket.
    case T::subscript_: {
      Kids ks(*this, n);
      Node* e = mk(Kind::Subscript, n);
      *dest = e;
      std::vector<TSNode> subs;
      bool comma = false, in_brackets = false;
      for (const Kid& k : ks) {
        if (k.field == L_.f_value) push(k.n, one(e, 0), Mode::Expr);
        else if (k.field == L_.f_subscript) subs.push_back(k.n);
        if (is_token(k, "[")) in_brackets = true;
        if (in_brackets && is_token(k, ",")) comma = true;
      }
      bool starred = false;
      for (TSNode s : subs)
        if (type(s) == T::list_splat_) starred = true;
      if (subs.size() == 1 && !comma && !starred) {
        push(subs[0], one(e, 1), Mode::Expr);
      } else if (!subs.empty()) {
        Node* tup = mk(Kind::Tuple, subs[0]);
        setend(tup, subs.back());
        slot(e, 1).node = tup;
        const Node** arr = list(tup, 0, subs.size());
        for (size_t i = 0; i < subs.size(); ++i) push(subs[i], &arr[i], Mode::Expr);
      } else {
        fail(n, "invalid syntax");
      }
      set_ctx(e, 2, ctx);
      return;
    }
    // The colons seen so far choose the slot: lower is 0, upper is 1, step is 2. For example,
    // `a[:b]` puts b in the upper slot, and `a[::c]` puts c in the step slot.
    case T::slice_: {
      Node* e = mk(Kind::Slice, n);
      *dest = e;
      Kids ks(*this, n);
      size_t part = 0;
      for (const Kid& k : ks) {
        if (is_token(k, ":")) ++part;
        else if (k.named && part <= 2) push(k.n, one(e, part == 0 ? 0 : part), Mode::Expr);
      }
      return;
    }
    case T::call_: {
      Kids ks(*this, n);
      Node* e = mk(Kind::Call, n);
      *dest = e;
      auto fn = field(ks, L_.f_function), args = field(ks, L_.f_arguments);
      if (!fn || !args) fail(n, "invalid syntax");
      push(*fn, one(e, 0), Mode::Expr);
      // For `f(x for x in y)` the grammar gives the generator itself as the arguments. It becomes
      // the one positional argument, and the keyword slot stays empty.
      if (type(*args) == T::generator_expression_) {
        const Node** arr = list(e, 1, 1);
        push(*args, &arr[0], Mode::Expr);
      } else {
        call_args(e, *args);
      }
      return;
    }
    // The context reaches both the Starred node and its operand, so `*a, b = c` stores into a.
    case T::list_splat_:
    case T::list_splat_pattern_: {
      Node* e = mk(Kind::Starred, n);
      *dest = e;
      Kids ks(*this, n);
      for (const Kid& k : ks)
        if (k.named) push(k.n, one(e, 0), Mode::Expr, ctx);
      set_ctx(e, 1, ctx);
      return;
    }
    case T::parenthesized_list_splat_:
      fail(n, "cannot use starred expression here");
    case T::binary_operator_: {
      Kids ks(*this, n);
      auto l = field(ks, L_.f_left), r = field(ks, L_.f_right), op = field(ks, L_.f_operator);
      if (!l || !r || !op) fail(n, "invalid syntax");
      Node* e = mk(Kind::BinOp, n);
      *dest = e;
      push(*l, one(e, 0), Mode::Expr);
      set_op(e, 1, binop_of(text(*op)));
      push(*r, one(e, 2), Mode::Expr);
      return;
    }
    // `a and b and c` is left-nested in the tree. The walk goes down the left spine while the
    // operator is the same, collecting rights [c, b], and then emits [a, b, c]. A parenthesised
    // left operand is a parenthesized_expression, not a boolean_operator, so `(a and b) and c`
    // stays nested.
    case T::boolean_operator_: {
      // a and b and c is one BoolOp; collect the left spine of the same operator.
      Kids ks(*this, n);
      auto op = field(ks, L_.f_operator);
      if (!op) fail(n, "invalid syntax");
      std::string_view optext = text(*op);
      std::vector<TSNode> rights;
      TSNode cur = n;
      TSNode leftmost = n;
      for (;;) {
        Kids cs(*this, cur);
        auto l = field(cs, L_.f_left), r = field(cs, L_.f_right), o = field(cs, L_.f_operator);
        if (!l || !r || !o) fail(cur, "invalid syntax");
        rights.push_back(*r);
        if (type(*l) == T::boolean_operator_) {
          Kids ls(*this, *l);
          auto lo = field(ls, L_.f_operator);
          if (lo && text(*lo) == optext) {
            cur = *l;
            continue;
          }
        }
        leftmost = *l;
        break;
      }
      Node* e = mk(Kind::BoolOp, n);
      *dest = e;
      set_op(e, 0, optext == "and" ? Op::And : Op::Or);
      const Node** arr = list(e, 1, rights.size() + 1);
      push(leftmost, &arr[0], Mode::Expr);
      for (size_t i = 0; i < rights.size(); ++i) push(rights[rights.size() - 1 - i], &arr[i + 1], Mode::Expr);
      return;
    }
    // For example, `a < b <= c` gives Compare(a, [Lt, LtE], [b, c]). "not in" and "is not" are
    // matched by prefix, after the exact forms have been tested. `<>` is refused.
    case T::comparison_operator_: {
      Kids ks(*this, n);
      std::vector<TSNode> operands;
      std::vector<Op> ops;
      for (const Kid& k : ks) {
        if (k.field == L_.f_operators) {
          std::string_view o = text(k.n);
          Op op;
          if (o == "<") op = Op::Lt;
          else if (o == "<=") op = Op::LtE;
          else if (o == ">") op = Op::Gt;
          else if (o == ">=") op = Op::GtE;
          else if (o == "==") op = Op::Eq;
          else if (o == "!=") op = Op::NotEq;
          else if (o == "in") op = Op::In;
          else if (o == "is") op = Op::Is;
          else if (o.substr(0, 3) == "not") op = Op::NotIn;
          else if (o.substr(0, 2) == "is") op = Op::IsNot;
          else fail(k.n, "invalid syntax");  // <>
          ops.push_back(op);
        } else if (k.named) {
          operands.push_back(k.n);
        }
      }
      // The operands must number exactly one more than the operators, and there must be at least
      // one operator.
      if (operands.size() != ops.size() + 1 || ops.empty()) fail(n, "invalid syntax");
      Node* e = mk(Kind::Compare, n);
      *dest = e;
      push(operands[0], one(e, 0), Mode::Expr);
      Op* oarr = A_.array<Op>(ops.size());
      for (size_t i = 0; i < ops.size(); ++i) oarr[i] = ops[i];
      slot(e, 1).ptr = oarr;
      slot(e, 1).count = static_cast<uint32_t>(ops.size());
      const Node** arr = list(e, 2, operands.size() - 1);
      for (size_t i = 1; i < operands.size(); ++i) push(operands[i], &arr[i - 1], Mode::Expr);
      return;
    }
    case T::not_operator_:
    case T::unary_operator_: {
      Kids ks(*this, n);
      auto arg = field(ks, L_.f_argument);
      if (!arg) fail(n, "invalid syntax");
      Node* e = mk(Kind::UnaryOp, n);
      *dest = e;
      Op op = Op::Not;
      // A minus sign gives USub, a plus sign gives UAdd, and any other operator gives Invert (~).
      // A not_operator always gives Not.
      if (t == T::unary_operator_) {
        auto o = field(ks, L_.f_operator);
        std::string_view ot = o ? text(*o) : "";
        op = ot == "-" ? Op::USub : ot == "+" ? Op::UAdd : Op::Invert;
      }
      set_op(e, 0, op);
      push(*arg, one(e, 1), Mode::Expr);
      return;
    }
    // `a if b else c` lists its children in the order a, b, c. IfExp stores the test b in slot 0,
    // the body a in slot 1 and the orelse c in slot 2.
    case T::conditional_expression_: {
      Kids ks(*this, n);
      std::vector<TSNode> parts;
      for (const Kid& k : ks)
        if (k.named) parts.push_back(k.n);
      if (parts.size() != 3) fail(n, "invalid syntax");
      Node* e = mk(Kind::IfExp, n);
      *dest = e;
      push(parts[1], one(e, 0), Mode::Expr);
      push(parts[0], one(e, 1), Mode::Expr);
      push(parts[2], one(e, 2), Mode::Expr);
      return;
    }
    // The name bound by `:=` is always a Store target.
    case T::named_expression_: {
      Kids ks(*this, n);
      auto nm = field(ks, L_.f_name), v = field(ks, L_.f_value);
      if (!nm || !v) fail(n, "invalid syntax");
      Node* e = mk(Kind::NamedExpr, n);
      *dest = e;
      push(*nm, one(e, 0), Mode::Expr, Ctx::Store);
      push(*v, one(e, 1), Mode::Expr);
      return;
    }
    case T::lambda_: {
      Kids ks(*this, n);
      Node* e = mk(Kind::Lambda, n);
      *dest = e;
      auto params = field(ks, L_.f_parameters), b = field(ks, L_.f_body);
      if (!b) fail(n, "invalid syntax");
      // `lambda: x` has no parameters node, so it gets an empty arguments node whose list slots
      // are never set.
      if (params) {
        arguments(*params, one(e, 0), true);
      } else {
        Node* a = mk(Kind::arguments, n);
        slot(e, 0).node = a;
      }
      push(*b, one(e, 1), Mode::Expr);
      return;
    }
    case T::await_: {
      Node* e = mk(Kind::Await, n);
      *dest = e;
      Kids ks(*this, n);
      for (const Kid& k : ks)
        if (k.named) push(k.n, one(e, 0), Mode::Expr);
      return;
    }
    case T::yield_: {
      Kids ks(*this, n);
      bool from = false;
      for (const Kid& k : ks)
        if (is_token(k, "from")) from = true;
      Node* e = mk(from ? Kind::YieldFrom : Kind::Yield, n);
      *dest = e;
      for (const Kid& k : ks)
        if (k.named) push(k.n, one(e, 0), Mode::Expr);
      return;
    }
    case T::list_:
    case T::set_:
    case T::tuple_:
    case T::expression_list_:
    case T::pattern_list_:
    case T::tuple_pattern_:
    case T::list_pattern_: {
      // A tuple_pattern with one named child and no comma is only grouping. The child is lowered
      // in its place, with the same destination and context.
      if (t == T::tuple_pattern_) {
        // `(y) = 1`: a parenthesised single target, not a tuple
        Kids ps(*this, n);
        size_t named = 0;
        bool comma = false;
        TSNode only = n;
        for (const Kid& p : ps) {
          if (p.named) {
            ++named;
            only = p.n;
          }
          if (is_token(p, ",")) comma = true;
        }
        if (named == 1 && !comma) {
          push(only, dest, Mode::Expr, ctx);
          return;
        }
      }
      // Lists and list patterns become List; a set becomes Set; tuples and every other bracketless
      // sequence become Tuple. In Store or Del context each element's outer shape is checked
      // first. A Set has no context slot, and its elements are always loaded.
      Kind k = (t == T::list_ || t == T::list_pattern_) ? Kind::List : t == T::set_ ? Kind::Set : Kind::Tuple;
      Node* e = mk(k, n);
      *dest = e;
      Kids ks(*this, n);
      if (ctx != Ctx::Load)
        for (const Kid& c : ks)
          if (c.named) target_check(c.n, ctx);
      elts(e, 0, ks, k == Kind::Set ? Ctx::Load : ctx);
      if (k != Kind::Set) set_ctx(e, 1, ctx);
      return;
    }
    // Keys and values use parallel arrays of the same length. A `**d` entry leaves its key entry
    // null and puts d in the value entry.
    case T::dictionary_: {
      Node* e = mk(Kind::Dict, n);
      *dest = e;
      Kids ks(*this, n);
      size_t count = 0;
      for (const Kid& k : ks)
        if (k.named) ++count;
      const Node** karr = list(e, 0, count);
      const Node** varr = list(e, 1, count);
      size_t j = 0;
      for (const Kid& k : ks) {
        if (!k.named) continue;
        Kids ps(*this, k.n);
        if (k.t == T::pair_) {
          auto key = field(ps, L_.f_key), v = field(ps, L_.f_value);
          if (!key || !v) fail(k.n, "invalid syntax");
          push(*key, &karr[j], Mode::Expr);
          push(*v, &varr[j], Mode::Expr);
        } else if (k.t == T::dictionary_splat_) {
          for (const Kid& p : ps)
            if (p.named) push(p.n, &varr[j], Mode::Expr);
        } else {
          fail(k.n, "invalid syntax");
        }
        ++j;
      }
      return;
    }
    case T::list_comprehension_:
    case T::set_comprehension_:
    case T::generator_expression_: {
      Kind k = t == T::list_comprehension_ ? Kind::ListComp : t == T::set_comprehension_ ? Kind::SetComp
                                                                                      : Kind::GeneratorExp;
      Node* e = mk(k, n);
      *dest = e;
      Kids ks(*this, n);
      auto b = field(ks, L_.f_body);
      if (!b) fail(n, "invalid syntax");
      // `[*a for a in b]` is refused, as CPython refuses it.
      if (type(*b) == T::list_splat_) fail(*b, "iterable unpacking cannot be used in comprehension");
      push(*b, one(e, 0), Mode::Expr);
      comprehension(e, 1, ks);
      return;
    }
    // DictComp slots: 0 key, 1 value, 2 generators.
    case T::dictionary_comprehension_: {
      Node* e = mk(Kind::DictComp, n);
      *dest = e;
      Kids ks(*this, n);
      auto b = field(ks, L_.f_body);
      if (!b || type(*b) != T::pair_) fail(n, "invalid syntax");
      Kids ps(*this, *b);
      auto key = field(ps, L_.f_key), v = field(ps, L_.f_value);
      if (!key || !v) fail(*b, "invalid syntax");
      push(*key, one(e, 0), Mode::Expr);
      push(*v, one(e, 1), Mode::Expr);
      comprehension(e, 2, ks);
      return;
    }
    // Grouping parentheses produce no node of their own. The inner expression takes the same
    // destination and context, and `(*a)` is refused.
    case T::parenthesized_expression_: {
      Kids ks(*this, n);
      for (const Kid& k : ks) {
        if (!k.named) continue;
        if (k.t == T::list_splat_) fail(k.n, "cannot use starred expression here");
        push(k.n, dest, Mode::Expr, ctx);
        return;
      }
      fail(n, "invalid syntax");
    }
    case T::as_pattern_target_: {
      Kids ks(*this, n);
      for (const Kid& k : ks)
        if (k.named) {
          push(k.n, dest, Mode::Expr, ctx);
          return;
        }
      fail(n, "invalid syntax");
    }
    // A keyword argument reaching expression lowering, that is, one outside a call's argument
    // list, is refused.
    case T::keyword_argument_:
      fail(n, "invalid syntax");
    case T::type_:
      push(n, dest, Mode::Type);
      return;
    default:
      fail(n, "invalid syntax");
  }
}

// ---- strings

bool hexval(char c, int& v) {
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  else return false;
  return true;
}

// Decodes backslash escapes of a non-raw literal body. Returns false with a
// message for escapes CPython refuses.
bool decode_escapes(std::string_view s, bool bytes, std::string& out, std::string& msg) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    size_t start = i;
    char e = s[++i];
    switch (e) {
      case '\n': break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        int v = e - '0';
        for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
          v = v * 8 + (s[++i] - '0');
        if (bytes) out += static_cast<char>(v & 0xFF);
        else utf8::append(out, static_cast<char32_t>(v));
        break;
      }
      case 'x':
      case 'u':
      case 'U': {
        if (bytes && e != 'x') {
          out += '\\';
          out += e;
          break;
        }
        int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t v = 0;
        int got = 0;
        while (got < digits && i + 1 < s.size()) {
          int d;
          if (!hexval(s[i + 1], d)) break;
          v = v * 16 + static_cast<uint32_t>(d);
          ++i;
          ++got;
        }
        // Positions are indices in the literal's body: from the backslash to the last character
        // consumed. For example, a body `ab\x4` gives "position 2-4: truncated \xXX escape".
        if (got < digits) {
          std::string pos = std::to_string(start) + "-" + std::to_string(i);
          if (bytes) msg = "(value error) invalid \\x escape at position " + std::to_string(start);
          else
            msg = std::string("(unicode error) 'unicodeescape' codec can't decode bytes in position ") + pos +
                  ": truncated \\" + (e == 'x' ? "xXX" : e == 'u' ? "uXXXX" : "UXXXXXXXX") + " escape";
          return false;
        }
        if (bytes) {
          out += static_cast<char>(v);
        } else {
          // A `\U` value above U+10FFFF is refused as an illegal Unicode character.
          if (v > 0x10FFFF) {
            msg = "(unicode error) 'unicodeescape' codec can't decode bytes in position " +
                  std::to_string(start) + "-" + std::to_string(i) + ": illegal Unicode character";
            return false;
          }
          utf8::append(out, static_cast<char32_t>(v));
        }
        break;
      }
      case 'N':
        if (!bytes) {
          // Character names are kept as written; no name table is carried.
          size_t close = s.find('}', i);
          if (i + 1 >= s.size() || s[i + 1] != '{' || close == std::string_view::npos || close == i + 2) {
            msg = "(unicode error) 'unicodeescape' codec can't decode bytes in position " +
                  std::to_string(start) + "-" + std::to_string(i) + ": malformed \\N character escape";
            return false;
          }
          out.append(s.substr(start, close + 1 - start));
          i = close;
          break;
        }
        [[fallthrough]];
      default:
        out += '\\';
        out += e;
        break;
    }
  }
  return true;
}

// Lowers a string or an implicit concatenation. Plain parts are decoded into the shared buffer
// lit, so `"a" "b"` gives "ab". f-string parts cut lit into pieces at each interpolation. For
// example, `"x" f"{a}y"` gives pieces "x", {a} and "y", and therefore a JoinedStr with three
// values.
void Lowerer::string(TSNode n, const Node** dest) {
  std::vector<TSNode> parts;
  if (type(n) == T::concatenated_string_) {
    Kids ks(*this, n);
    for (const Kid& k : ks)
      if (k.t == T::string_) parts.push_back(k.n);
  } else {
    parts.push_back(n);
  }
  bool any_bytes = false, any_str = false, any_f = false;
  struct Piece {
    bool literal;
    std::string text;
    TSNode node;
  };
  std::vector<Piece> pieces;
  std::string lit;
  auto flush_lit = [&](TSNode at) {
    if (!lit.empty()) pieces.push_back({true, lit, at});
    lit.clear();
  };
  for (TSNode p : parts) {
    Kids ks(*this, p);
    std::string_view prefix;
    uint32_t body_start = ts_node_start_byte(p), body_end = ts_node_end_byte(p);
    for (const Kid& k : ks) {
      // The prefix is the text of the opening token up to its first quote, for example "rb" in
      // `rb'…'`. The body lies between the ends of the start and end tokens.
      if (k.t == T::string_start_) {
        std::string_view st = text(k.n);
        size_t q = st.find_first_of("'\"");
        prefix = st.substr(0, q);
        body_start = ts_node_end_byte(k.n);
      } else if (k.t == T::string_end_) {
        body_end = ts_node_start_byte(k.n);
      }
    }
    bool raw = false, b = false, f = false;
    for (char c : prefix) {
      if (c == 'r' || c == 'R') raw = true;
      if (c == 'b' || c == 'B') b = true;
      if (c == 'f' || c == 'F') f = true;
    }
    (b ? any_bytes : any_str) = true;
    if (any_bytes && any_str) fail(p, "cannot mix bytes and nonbytes literals");
    if (b) {
      std::string_view body = src_.substr(body_start, body_end - body_start);
      for (unsigned char c : body)
        if (c >= 0x80) fail(p, "bytes can only contain ASCII literal characters");
    }
    if (!f) {
      std::string_view body = src_.substr(body_start, body_end - body_start);
      std::string msg;
      if (raw) lit.append(body);
      else if (!decode_escapes(body, b, lit, msg)) fail(p, msg);
      continue;
    }
    any_f = true;
    // f-string: literal runs between interpolations; {{ and }} stand for braces.
    uint32_t pos = body_start;
    // Copies the source from pos up to end, collapsing each `{{` to `{` and each `}}` to `}`, then
    // decodes escapes unless the part is raw.
    auto literal_until = [&](uint32_t end) {
      std::string_view seg = src_.substr(pos, end - pos);
      std::string unb;
      for (size_t i = 0; i < seg.size(); ++i) {
        unb += seg[i];
        if ((seg[i] == '{' || seg[i] == '}') && i + 1 < seg.size() && seg[i + 1] == seg[i]) ++i;
      }
      std::string msg;
      if (raw) lit += unb;
      else if (!decode_escapes(unb, false, lit, msg)) fail(p, msg);
    };
    for (const Kid& k : ks) {
      if (k.t != T::interpolation_) continue;
      literal_until(ts_node_start_byte(k.n));
      pos = ts_node_end_byte(k.n);
      flush_lit(k.n);
      pieces.push_back({false, {}, k.n});
    }
    literal_until(body_end);
  }
  // With no f-string part, the result is one Constant, Str or Bytes. Slot 1 holds "u" when the
  // first part's text begins with u or U.
  if (!any_f) {
    Node* e = mk(Kind::Constant, n);
    *dest = e;
    Const c;
    c.type = any_bytes ? Const::Type::Bytes : Const::Type::Str;
    c.text = A_.copy(lit);
    set_const(e, 0, c);
    if (!parts.empty()) {
      std::string_view first = text(parts[0]);
      if (!first.empty() && (first[0] == 'u' || first[0] == 'U')) set_ident(e, 1, "u");
    }
    return;
  }
  flush_lit(n);
  Node* js = mk(Kind::JoinedStr, n);
  *dest = js;
  const Node** arr = list(js, 0, pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].literal) {
      Node* c = mk(Kind::Constant, n);
      Const cv;
      cv.type = Const::Type::Str;
      cv.text = A_.copy(pieces[i].text);
      set_const(c, 0, cv);
      arr[i] = c;
      continue;
    }
    TSNode in = pieces[i].node;
    Node* fv = mk(Kind::FormattedValue, in);
    arr[i] = fv;
    Kids is(*this, in);
    // conv stays -1 without a conversion. With one, it holds the character code of r, s or a: `!r`
    // stores 'r'. Any other conversion letter is refused.
    int conv = -1;
    bool have_expr = false;
    for (const Kid& k : is) {
      if (k.field == L_.f_expression) {
        push(k.n, one(fv, 0), Mode::Expr);
        have_expr = true;
      } else if (k.t == T::type_conversion_) {
        std::string_view ct = text(k.n);
        char ch = ct.size() >= 2 ? ct[1] : '\0';
        if (ch != 'r' && ch != 's' && ch != 'a') fail(k.n, "f-string: invalid conversion character");
        conv = ch;
      } else if (k.t == T::format_specifier_) {
        // The format spec becomes its own JoinedStr of literal runs and nested replacement fields,
        // with the leading ':' skipped. For example, `{x:>{w}}` gives the spec [">",
        // FormattedValue(w)], and each nested field gets conversion -1.
        Node* spec = mk(Kind::JoinedStr, k.n);
        slot(fv, 2).node = spec;
        Kids ss(*this, k.n);
        std::vector<std::pair<bool, TSNode>> sp;
        uint32_t sp_pos = ts_node_start_byte(k.n);
        std::string_view all = text(k.n);
        if (!all.empty() && all[0] == ':') ++sp_pos;
        std::vector<std::string> lits;
        std::vector<TSNode> exprs;
        std::vector<int> order;  // 0 literal, 1 expression
        for (const Kid& s2 : ss) {
          if (s2.t != T::format_expression_) continue;
          uint32_t a = ts_node_start_byte(s2.n);
          if (a > sp_pos) {
            lits.emplace_back(src_.substr(sp_pos, a - sp_pos));
            order.push_back(0);
          }
          exprs.push_back(s2.n);
          order.push_back(1);
          sp_pos = ts_node_end_byte(s2.n);
        }
        uint32_t spec_end = ts_node_end_byte(k.n);
        if (spec_end > sp_pos) {
          lits.emplace_back(src_.substr(sp_pos, spec_end - sp_pos));
          order.push_back(0);
        }
        const Node** sarr = list(spec, 0, order.size());
        size_t li = 0, ei = 0;
        for (size_t j = 0; j < order.size(); ++j) {
          if (order[j] == 0) {
            Node* c = mk(Kind::Constant, k.n);
            Const cv;
            cv.type = Const::Type::Str;
            cv.text = A_.copy(lits[li++]);
            set_const(c, 0, cv);
            sarr[j] = c;
          } else {
            TSNode fe = exprs[ei++];
            Node* inner = mk(Kind::FormattedValue, fe);
            sarr[j] = inner;
            Kids fs(*this, fe);
            bool got = false;
            for (const Kid& f2 : fs) {
              if (f2.field == L_.f_expression) {
                push(f2.n, one(inner, 0), Mode::Expr);
                got = true;
              }
            }
            if (!got) fail(fe, "f-string: valid expression required before '}'");
            set_int(inner, 1, -1);
          }
        }
      }
    }
    // An empty replacement field, as in `f"{}"`, is refused.
    if (!have_expr) fail(in, "f-string: valid expression required before '}'");
    set_int(fv, 1, conv);
  }
}

// The first syntax fault in document order: descend through the first child
// that holds an error down to an ERROR or MISSING node with no faulty child.
std::optional<TSNode> first_error(TSNode root) {
  if (!ts_node_has_error(root)) return std::nullopt;
  TSTreeCursor c = ts_tree_cursor_new(root);
  TSNode found = root;
  for (;;) {
    TSNode n = ts_tree_cursor_current_node(&c);
    if (ts_node_is_missing(n) || std::strcmp(ts_node_type(n), "ERROR") == 0) found = n;
    if (!ts_tree_cursor_goto_first_child(&c)) break;
    bool moved = false;
    do {
      TSNode k = ts_tree_cursor_current_node(&c);
      if (ts_node_has_error(k) || ts_node_is_missing(k)) {
        moved = true;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&c));
    if (!moved) break;
  }
  ts_tree_cursor_delete(&c);
  return found;
}

// Owns one tree-sitter parser set to the Python grammar. lower() keeps one per thread, so a parser
// is never used by two threads at once.
struct ParserHandle {
  TSParser* p;
  ParserHandle() : p(ts_parser_new()) { ts_parser_set_language(p, lang().lang); }
  ~ParserHandle() { ts_parser_delete(p); }
};

}  // namespace

// Parses source and, if the tree is free of parse errors, lowers it into tree. It returns the
// first SyntaxError met or nullopt on success. A parse error is reported as "invalid syntax" at
// the line of the first fault. A refused construct is reported with its own message, and the root
// is then left unset.
std::optional<SyntaxError> lower(std::string_view source, Tree& tree, std::span<const int32_t> col_shift) {
  thread_local ParserHandle parser;
  // Clears any state left from the previous parse on this thread's parser before it reads new
  // input.
  ts_parser_reset(parser.p);
  TSTree* ts = ts_parser_parse_string(parser.p, nullptr, source.data(), static_cast<uint32_t>(source.size()));
  if (ts == nullptr) return SyntaxError{0, "invalid syntax"};
  // TSNode values point into this tree, so it must outlive the whole lowering. The guard deletes
  // it on every return path.
  std::unique_ptr<TSTree, void (*)(TSTree*)> guard(ts, ts_tree_delete);
  TSNode root = ts_tree_root_node(ts);
  if (auto e = first_error(root)) {
    TSPoint p = ts_node_start_point(*e);
    return SyntaxError{static_cast<int>(p.row) + 1, "invalid syntax"};
  }
  // Scratch persists per thread so that its buffers are reused across files. Trim is declared
  // after the early returns, so it runs only when lowering started. Being destroyed last, it runs
  // after the Lowerer is gone, on both success and refusal.
  thread_local Scratch scratch;
  struct Trim {
    Scratch& s;
    ~Trim() { s.trim(); }
  } trim{scratch};
  try {
    Lowerer l(source, tree.arena(), scratch, col_shift);
    tree.set_root(l.run(root));
  } catch (const Refused& r) {
    return r.err;
  }
  return std::nullopt;
}

}  // namespace tv::loopsniff::pyast
