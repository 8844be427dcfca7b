#include "loopsniff/pyast.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "loopsniff/pyast_internal.hpp"

namespace tv::loopsniff::pyast {

namespace {

struct KindInfo {
  std::string_view name;
  std::string_view category;
  std::span<const FieldSpec> fields;
};

#define TV_PYAST_FIELD_(n, t) FieldSpec{#n, FieldType::t},
#define TV_PYAST_ARRAY_(kname, cat, ...) \
  constexpr FieldSpec k_##kname##_fields[] = {__VA_ARGS__ FieldSpec{"", FieldType::None}};
TV_PYAST_NODE_KINDS(TV_PYAST_ARRAY_, TV_PYAST_FIELD_)
#undef TV_PYAST_ARRAY_

constexpr size_t count_fields(const FieldSpec* f) {
  size_t n = 0;
  while (f[n].type != FieldType::None) ++n;
  return n;
}

#define TV_PYAST_INFO_(kname, cat, ...) \
  KindInfo{#kname, #cat, std::span<const FieldSpec>(k_##kname##_fields, count_fields(k_##kname##_fields))},
#define TV_PYAST_NOF_(n, t)
const KindInfo kKinds[] = {TV_PYAST_NODE_KINDS(TV_PYAST_INFO_, TV_PYAST_NOF_)};
#undef TV_PYAST_INFO_
#undef TV_PYAST_NOF_
#undef TV_PYAST_FIELD_

static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == kKindCount);

constexpr std::string_view kOpNames[] = {
    "And", "Or", "Add", "Sub", "Mult", "MatMult", "Div", "Mod", "Pow", "LShift", "RShift",
    "BitOr", "BitXor", "BitAnd", "FloorDiv", "Invert", "Not", "UAdd", "USub", "Eq", "NotEq",
    "Lt", "LtE", "Gt", "GtE", "Is", "IsNot", "In", "NotIn"};

}  // namespace

std::string_view kind_name(Kind k) { return kKinds[static_cast<size_t>(k)].name; }
std::string_view category(Kind k) { return kKinds[static_cast<size_t>(k)].category; }
std::span<const FieldSpec> fields_of(Kind k) { return kKinds[static_cast<size_t>(k)].fields; }

bool has_position(Kind k) {
  std::string_view c = category(k);
  return c == "stmt" || c == "expr" || c == "excepthandler" || c == "arg" || c == "keyword" ||
         c == "alias" || c == "pattern" || c == "type_param";
}

int field_index(Kind k, std::string_view name) {
  auto f = fields_of(k);
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i].name == name) return static_cast<int>(i);
  return -1;
}

std::string_view op_name(Op op) { return kOpNames[static_cast<size_t>(op)]; }

std::string_view ctx_name(Ctx c) {
  switch (c) {
    case Ctx::Load: return "Load";
    case Ctx::Store: return "Store";
    case Ctx::Del: return "Del";
  }
  return "";
}

const Node* Node::child(std::string_view field) const {
  int i = field_index(kind, field);
  if (i < 0 || fields()[i].type != FieldType::Node) return nullptr;
  return child(static_cast<size_t>(i));
}

std::span<const Node* const> Node::list(std::string_view field) const {
  int i = field_index(kind, field);
  if (i < 0 || fields()[i].type != FieldType::NodeList) return {};
  return list(static_cast<size_t>(i));
}

std::string_view Node::ident(std::string_view field) const {
  int i = field_index(kind, field);
  if (i < 0) return {};
  FieldType t = fields()[i].type;
  if (t != FieldType::Ident && t != FieldType::Str) return {};
  return ident(static_cast<size_t>(i));
}

Tree::Tree() : arena_(std::make_unique<Arena>()) {}
Tree::~Tree() = default;

void Visitor::walk(const Node& root) {
  if (!enter(root)) return;
  struct Frame {
    const Node* n;
    size_t f;
    size_t i;
  };
  std::vector<Frame> st;
  st.push_back({&root, 0, 0});
  while (!st.empty()) {
    Frame& fr = st.back();
    const Node* next = nullptr;
    auto specs = fields_of(fr.n->kind);
    while (next == nullptr && fr.f < specs.size()) {
      FieldType t = specs[fr.f].type;
      if (t == FieldType::Node) {
        next = fr.n->child(fr.f);
        ++fr.f;
      } else if (t == FieldType::NodeList) {
        auto items = fr.n->list(fr.f);
        if (fr.i < items.size()) {
          next = items[fr.i++];
        } else {
          ++fr.f;
          fr.i = 0;
        }
      } else {
        ++fr.f;
      }
    }
    if (next == nullptr) {
      const Node* done = fr.n;
      st.pop_back();
      leave(*done);
      continue;
    }
    if (enter(*next)) st.push_back({next, 0, 0});
  }
}

namespace {
struct FnVisitor : Visitor {
  const std::function<bool(const Node&)>& on_enter;
  const std::function<void(const Node&)>& on_leave;
  FnVisitor(const std::function<bool(const Node&)>& e, const std::function<void(const Node&)>& l)
      : on_enter(e), on_leave(l) {}
  bool enter(const Node& n) override { return on_enter ? on_enter(n) : true; }
  void leave(const Node& n) override {
    if (on_leave) on_leave(n);
  }
};
}  // namespace

void walk(const Node& root, const std::function<bool(const Node&)>& enter,
          const std::function<void(const Node&)>& leave) {
  FnVisitor v(enter, leave);
  v.walk(root);
}

std::string nfkc(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(text);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                                   UTF8PROC_COMPAT));
  if (n < 0) return std::string(text);
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}

std::optional<SyntaxError> check(std::string_view source) {
  ParseResult r = parse(source);
  return r.error;
}

ParseResult parse(std::string_view source) {
  ParseResult r;
  if (source.find('\0') != std::string_view::npos) {
    r.error = SyntaxError{0, "source code string cannot contain null bytes"};
    return r;
  }
  if (auto e = token_check(source)) {
    r.error = std::move(e);
    return r;
  }
  auto tree = std::make_unique<Tree>();
  if (auto e = lower(source, *tree)) {
    r.error = std::move(e);
    return r;
  }
  r.tree = std::move(tree);
  return r;
}

}  // namespace tv::loopsniff::pyast
