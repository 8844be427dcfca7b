// Python syntax tree: the node kinds and field orders of Python's abstract
// grammar (as the `ast` module spells them), built by our own tokenizer and
// parser of Python 3.12, which refuse what CPython 3.12 refuses, with its
// error line and message.
//
// Recursion over the input is bounded: brackets nest at most 200 deep and
// blocks at most 100 (both refused past that, as CPython does); the walk and
// the dump use explicit stacks; a tree is freed in one go with its arena.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tv::loopsniff::pyast {

// ---------------------------------------------------------------------------
// Schema: node kinds with their fields in the abstract grammar's order.
// Operators and expression contexts (Add, Load, ...) are scalar fields here,
// not child nodes: the walk never descends into them.

enum class FieldType : uint8_t {
  None,       // terminator of a field list
  Node,       // one child node, or absent (nullptr)
  NodeList,   // list of child nodes; an entry may be absent (Dict keys for `**x`)
  Ident,      // identifier, possibly absent; NFKC-normalised
  IdentList,  // list of identifiers (Global, Nonlocal, MatchClass.kwd_attrs)
  Const,      // constant value (Constant.value, MatchSingleton.value)
  Str,        // plain text, possibly absent (type_comment, Constant.kind, TypeIgnore.tag)
  Int,        // whole number (AnnAssign.simple, ImportFrom.level, ...), possibly absent
  Op,         // operator (BoolOp/BinOp/UnaryOp.op, AugAssign.op)
  OpList,     // Compare.ops
  Ctx,        // expression context
};

struct FieldSpec {
  std::string_view name;
  FieldType type;
};

// X(kind, category, fields...) with F(name, type). Categories: mod, stmt, expr,
// excepthandler, arg, keyword, alias, withitem, match_case, pattern, type_param,
// type_ignore, comprehension, arguments.
#define TV_PYAST_NODE_KINDS(X, F)                                                                  \
  X(Module, mod, F(body, NodeList) F(type_ignores, NodeList))                                      \
  X(FunctionDef, stmt,                                                                             \
    F(name, Ident) F(args, Node) F(body, NodeList) F(decorator_list, NodeList) F(returns, Node)    \
        F(type_comment, Str) F(type_params, NodeList))                                             \
  X(AsyncFunctionDef, stmt,                                                                        \
    F(name, Ident) F(args, Node) F(body, NodeList) F(decorator_list, NodeList) F(returns, Node)    \
        F(type_comment, Str) F(type_params, NodeList))                                             \
  X(ClassDef, stmt,                                                                                \
    F(name, Ident) F(bases, NodeList) F(keywords, NodeList) F(body, NodeList)                      \
        F(decorator_list, NodeList) F(type_params, NodeList))                                      \
  X(Return, stmt, F(value, Node))                                                                  \
  X(Delete, stmt, F(targets, NodeList))                                                            \
  X(Assign, stmt, F(targets, NodeList) F(value, Node) F(type_comment, Str))                        \
  X(TypeAlias, stmt, F(name, Node) F(type_params, NodeList) F(value, Node))                        \
  X(AugAssign, stmt, F(target, Node) F(op, Op) F(value, Node))                                     \
  X(AnnAssign, stmt, F(target, Node) F(annotation, Node) F(value, Node) F(simple, Int))            \
  X(For, stmt,                                                                                     \
    F(target, Node) F(iter, Node) F(body, NodeList) F(orelse, NodeList) F(type_comment, Str))      \
  X(AsyncFor, stmt,                                                                                \
    F(target, Node) F(iter, Node) F(body, NodeList) F(orelse, NodeList) F(type_comment, Str))      \
  X(While, stmt, F(test, Node) F(body, NodeList) F(orelse, NodeList))                              \
  X(If, stmt, F(test, Node) F(body, NodeList) F(orelse, NodeList))                                 \
  X(With, stmt, F(items, NodeList) F(body, NodeList) F(type_comment, Str))                         \
  X(AsyncWith, stmt, F(items, NodeList) F(body, NodeList) F(type_comment, Str))                    \
  X(Match, stmt, F(subject, Node) F(cases, NodeList))                                              \
  X(Raise, stmt, F(exc, Node) F(cause, Node))                                                      \
  X(Try, stmt, F(body, NodeList) F(handlers, NodeList) F(orelse, NodeList) F(finalbody, NodeList)) \
  X(TryStar, stmt,                                                                                 \
    F(body, NodeList) F(handlers, NodeList) F(orelse, NodeList) F(finalbody, NodeList))            \
  X(Assert, stmt, F(test, Node) F(msg, Node))                                                      \
  X(Import, stmt, F(names, NodeList))                                                              \
  X(ImportFrom, stmt, F(module, Ident) F(names, NodeList) F(level, Int))                           \
  X(Global, stmt, F(names, IdentList))                                                             \
  X(Nonlocal, stmt, F(names, IdentList))                                                           \
  X(Expr, stmt, F(value, Node))                                                                    \
  X(Pass, stmt, )                                                                                  \
  X(Break, stmt, )                                                                                 \
  X(Continue, stmt, )                                                                              \
  X(BoolOp, expr, F(op, Op) F(values, NodeList))                                                   \
  X(NamedExpr, expr, F(target, Node) F(value, Node))                                               \
  X(BinOp, expr, F(left, Node) F(op, Op) F(right, Node))                                           \
  X(UnaryOp, expr, F(op, Op) F(operand, Node))                                                     \
  X(Lambda, expr, F(args, Node) F(body, Node))                                                     \
  X(IfExp, expr, F(test, Node) F(body, Node) F(orelse, Node))                                      \
  X(Dict, expr, F(keys, NodeList) F(values, NodeList))                                             \
  X(Set, expr, F(elts, NodeList))                                                                  \
  X(ListComp, expr, F(elt, Node) F(generators, NodeList))                                          \
  X(SetComp, expr, F(elt, Node) F(generators, NodeList))                                           \
  X(DictComp, expr, F(key, Node) F(value, Node) F(generators, NodeList))                           \
  X(GeneratorExp, expr, F(elt, Node) F(generators, NodeList))                                      \
  X(Await, expr, F(value, Node))                                                                   \
  X(Yield, expr, F(value, Node))                                                                   \
  X(YieldFrom, expr, F(value, Node))                                                               \
  X(Compare, expr, F(left, Node) F(ops, OpList) F(comparators, NodeList))                          \
  X(Call, expr, F(func, Node) F(args, NodeList) F(keywords, NodeList))                             \
  X(FormattedValue, expr, F(value, Node) F(conversion, Int) F(format_spec, Node))                  \
  X(JoinedStr, expr, F(values, NodeList))                                                          \
  X(Constant, expr, F(value, Const) F(kind, Str))                                                  \
  X(Attribute, expr, F(value, Node) F(attr, Ident) F(ctx, Ctx))                                    \
  X(Subscript, expr, F(value, Node) F(slice, Node) F(ctx, Ctx))                                    \
  X(Starred, expr, F(value, Node) F(ctx, Ctx))                                                     \
  X(Name, expr, F(id, Ident) F(ctx, Ctx))                                                          \
  X(List, expr, F(elts, NodeList) F(ctx, Ctx))                                                     \
  X(Tuple, expr, F(elts, NodeList) F(ctx, Ctx))                                                    \
  X(Slice, expr, F(lower, Node) F(upper, Node) F(step, Node))                                      \
  X(comprehension, comprehension, F(target, Node) F(iter, Node) F(ifs, NodeList) F(is_async, Int)) \
  X(ExceptHandler, excepthandler, F(type, Node) F(name, Ident) F(body, NodeList))                  \
  X(arguments, arguments,                                                                          \
    F(posonlyargs, NodeList) F(args, NodeList) F(vararg, Node) F(kwonlyargs, NodeList)             \
        F(kw_defaults, NodeList) F(kwarg, Node) F(defaults, NodeList))                             \
  X(arg, arg, F(arg, Ident) F(annotation, Node) F(type_comment, Str))                              \
  X(keyword, keyword, F(arg, Ident) F(value, Node))                                                \
  X(alias, alias, F(name, Ident) F(asname, Ident))                                                 \
  X(withitem, withitem, F(context_expr, Node) F(optional_vars, Node))                              \
  X(match_case, match_case, F(pattern, Node) F(guard, Node) F(body, NodeList))                     \
  X(MatchValue, pattern, F(value, Node))                                                           \
  X(MatchSingleton, pattern, F(value, Const))                                                      \
  X(MatchSequence, pattern, F(patterns, NodeList))                                                 \
  X(MatchMapping, pattern, F(keys, NodeList) F(patterns, NodeList) F(rest, Ident))                 \
  X(MatchClass, pattern,                                                                           \
    F(cls, Node) F(patterns, NodeList) F(kwd_attrs, IdentList) F(kwd_patterns, NodeList))          \
  X(MatchStar, pattern, F(name, Ident))                                                            \
  X(MatchAs, pattern, F(pattern, Node) F(name, Ident))                                             \
  X(MatchOr, pattern, F(patterns, NodeList))                                                       \
  X(TypeIgnore, type_ignore, F(lineno, Int) F(tag, Str))                                           \
  X(TypeVar, type_param, F(name, Ident) F(bound, Node))                                            \
  X(ParamSpec, type_param, F(name, Ident))                                                         \
  X(TypeVarTuple, type_param, F(name, Ident))

enum class Kind : uint8_t {
#define TV_PYAST_ENUM_(name, cat, ...) name,
#define TV_PYAST_NOF_(n, t)
  TV_PYAST_NODE_KINDS(TV_PYAST_ENUM_, TV_PYAST_NOF_)
#undef TV_PYAST_ENUM_
#undef TV_PYAST_NOF_
};

inline constexpr size_t kKindCount = static_cast<size_t>(Kind::TypeVarTuple) + 1;

// "For", "ListComp", "comprehension", ... exactly as CPython's `ast` names them.
std::string_view kind_name(Kind k);
// "stmt", "expr", "mod", "pattern", ...
std::string_view category(Kind k);
// Whether nodes of this kind carry lineno/col_offset in CPython (statements,
// expressions, handlers, arg, keyword, alias, patterns, type parameters).
bool has_position(Kind k);
// The kind's fields in the abstract grammar's order (CPython's `_fields`).
std::span<const FieldSpec> fields_of(Kind k);
// Index of a field by name, or -1.
int field_index(Kind k, std::string_view name);

enum class Op : uint8_t {
  // boolop
  And, Or,
  // operator
  Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv,
  // unaryop
  Invert, Not, UAdd, USub,
  // cmpop
  Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn,
};
std::string_view op_name(Op op);  // "Add", "NotIn", ...

enum class Ctx : uint8_t { Load, Store, Del };
std::string_view ctx_name(Ctx c);

// A constant as the parser evaluated it.
struct Const {
  enum class Type : uint8_t { None, Bool, Int, Float, Complex, Str, Bytes, Ellipsis };
  Type type = Type::None;
  bool boolean = false;
  // Int/Float/Complex: the literal as written, underscores removed ("0x1F", "1e3", "2j").
  // Str: the decoded text (UTF-8). Bytes: the decoded bytes.
  std::string_view text;
};

struct Node;

// One field's value; which member is meaningful follows FieldSpec::type.
// Absent (None) values: a null ptr (Node, Ident, Str, Const), count 0 (Int).
struct Slot {
  const void* ptr = nullptr;  // Node*, Node* const*, char*, std::string_view*, Const*, Op*
  uint32_t count = 0;         // list length / text length; 1 for a present Int
  int32_t value = 0;          // Int, Op, Ctx
};

struct Node {
  Kind kind;
  // 1-based lines; col offsets in UTF-8 bytes from the start of the line, as
  // CPython counts them. All 0 for kinds without a position.
  int32_t lineno = 0;
  int32_t col_offset = 0;
  int32_t end_lineno = 0;
  int32_t end_col_offset = 0;
  const Slot* slots = nullptr;  // fields_of(kind).size() entries

  std::string_view name() const { return kind_name(kind); }
  std::span<const FieldSpec> fields() const { return fields_of(kind); }

  // Access by field index (order of fields()).
  const Node* child(size_t f) const { return static_cast<const Node*>(slots[f].ptr); }
  std::span<const Node* const> list(size_t f) const {
    return {static_cast<const Node* const*>(slots[f].ptr), slots[f].count};
  }
  std::string_view ident(size_t f) const {
    return slots[f].ptr ? std::string_view(static_cast<const char*>(slots[f].ptr), slots[f].count)
                        : std::string_view();
  }
  bool present(size_t f) const { return slots[f].ptr != nullptr || slots[f].count != 0; }
  std::span<const std::string_view> idents(size_t f) const {
    return {static_cast<const std::string_view*>(slots[f].ptr), slots[f].count};
  }
  const Const& constant(size_t f) const { return *static_cast<const Const*>(slots[f].ptr); }
  int32_t integer(size_t f) const { return slots[f].value; }
  Op op(size_t f) const { return static_cast<Op>(slots[f].value); }
  std::span<const Op> ops(size_t f) const { return {static_cast<const Op*>(slots[f].ptr), slots[f].count}; }
  Ctx ctx(size_t f) const { return static_cast<Ctx>(slots[f].value); }

  // Access by field name ("func", "args", "id", ...); a name the kind lacks
  // gives nullptr / empty.
  const Node* child(std::string_view field) const;
  std::span<const Node* const> list(std::string_view field) const;
  std::string_view ident(std::string_view field) const;  // Ident and Str fields
};

// Owns every node of one parse (arena); dropped in one piece.
class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  const Node& root() const { return *root_; }  // a Module

  struct Arena;
  Arena& arena() { return *arena_; }
  void set_root(const Node* root) { root_ = root; }

 private:
  std::unique_ptr<Arena> arena_;
  const Node* root_ = nullptr;
};

struct SyntaxError {
  int line = 0;     // 1-based, 0 when unknown
  std::string msg;  // CPython's wording: "invalid syntax", "unexpected indent", ...
};

struct ParseResult {
  std::unique_ptr<Tree> tree;        // set on success
  std::optional<SyntaxError> error;  // set when the source is refused
  bool ok() const { return tree != nullptr; }
};

// Parses Python source text (UTF-8) as ast.parse(source) of CPython 3.12 would:
// a tree of the abstract grammar, or the syntax error that refuses the source.
ParseResult parse(std::string_view source);

// Only the syntax check: nullopt when CPython would accept the source.
std::optional<SyntaxError> check(std::string_view source);

// ---------------------------------------------------------------------------
// Walking, as ast.NodeVisitor does: a node is visited, then (unless the visitor
// says otherwise) its children field by field in the grammar's order, list
// fields element by element, absent entries skipped. Iterative.

class Visitor {
 public:
  virtual ~Visitor() = default;
  // Called when the walk reaches a node. Return true to walk its children
  // (generic_visit), false to skip them (leave() is then not called).
  virtual bool enter(const Node& node) {
    (void)node;
    return true;
  }
  // Called after the children of a node entered with true were walked.
  virtual void leave(const Node& node) { (void)node; }

  // Walks the tree below and including `root`.
  void walk(const Node& root);
};

// Function form of the same walk.
void walk(const Node& root, const std::function<bool(const Node&)>& enter,
          const std::function<void(const Node&)>& leave = {});

// Children of a node in walk order (direct children only), for callers that
// keep their own stack.
template <class Fn>
void for_each_child(const Node& n, Fn&& fn) {
  auto specs = n.fields();
  for (size_t f = 0; f < specs.size(); ++f) {
    if (specs[f].type == FieldType::Node) {
      if (const Node* c = n.child(f)) fn(*c);
    } else if (specs[f].type == FieldType::NodeList) {
      for (const Node* c : n.list(f))
        if (c) fn(*c);
    }
  }
}

// Text of a tree in the form of CPython's ast.dump(node) (fields without
// positions, absent optional values left out). For tests and diagnostics.
std::string dump(const Node& node);

// Identifier comparison as Python does it: both sides NFKC-normalised.
// (Identifiers in a tree are already normalised.)
std::string nfkc(std::string_view text);

}  // namespace tv::loopsniff::pyast
