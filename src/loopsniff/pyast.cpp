/*
 * Backs the syntax-tree API: per-kind schema tables generated from the node-kind X-macro, name and
 * field lookups over them, the iterative visitor walk, NFKC normalisation, the parse entry point
 * and the dump text. parse brings the input into the form parse_into reads, copying it into the
 * tree's arena only when it must change. Tree arenas take their chunks from, and give them back
 * to, a bounded per-thread pool of spare chunks. walk and dump keep explicit stacks, so a deep
 * tree costs heap memory rather than call depth.
 */
#include "loopsniff/pyast.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "loopsniff/pyast_internal.hpp"
#include "loopsniff/pyast_parser.hpp"

namespace tv::loopsniff::pyast {

namespace {

// One entry per Kind, found by the enum's numeric value; the fields span excludes the terminator.
struct KindInfo {
  std::string_view name;
  std::string_view category;
  std::span<const FieldSpec> fields;
};

#define TV_PYAST_FIELD_(n, t) FieldSpec{#n, FieldType::t},
// Every kind's array ends with a None terminator, which keeps kinds without fields (Pass, Break)
// from declaring a zero-length array and lets count_fields find the length.
#define TV_PYAST_ARRAY_(kname, cat, ...) \
  constexpr FieldSpec k_##kname##_fields[] = {__VA_ARGS__ FieldSpec{"", FieldType::None}};
TV_PYAST_NODE_KINDS(TV_PYAST_ARRAY_, TV_PYAST_FIELD_)
#undef TV_PYAST_ARRAY_

constexpr size_t count_fields(const FieldSpec* f) {
  // Counts entries up to the terminator: Return has one field and gives 1, Pass gives 0.
  size_t n = 0;
  while (f[n].type != FieldType::None) ++n;
  return n;
}

#define TV_PYAST_INFO_(kname, cat, ...) \
  KindInfo{#kname, #cat, std::span<const FieldSpec>(k_##kname##_fields, count_fields(k_##kname##_fields))},
#define TV_PYAST_NOF_(n, t)
// Expanded in the same X-macro order as the Kind enum, so static_cast<size_t>(kind) indexes the
// matching entry.
const KindInfo kKinds[] = {TV_PYAST_NODE_KINDS(TV_PYAST_INFO_, TV_PYAST_NOF_)};
#undef TV_PYAST_INFO_
#undef TV_PYAST_NOF_
#undef TV_PYAST_FIELD_

static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == kKindCount);

// Order must match the Op enum exactly, since op_name indexes this array by the enum value.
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

// Linear search over the kind's short field list; a name the kind lacks gives -1.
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
  // Reached only for a value outside the three enumerators.
  return "";
}

// A field of another type also gives nullptr: child("id") on a Name finds an Ident field and
// returns nullptr.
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

// Accepts Ident and Str fields; an absent value gives an empty view, as does a missing field.
std::string_view Node::ident(std::string_view field) const {
  int i = field_index(kind, field);
  if (i < 0) return {};
  FieldType t = fields()[i].type;
  if (t != FieldType::Ident && t != FieldType::Str) return {};
  return ident(static_cast<size_t>(i));
}

Tree::Tree() : arena_(std::make_unique<Arena>()) {}
Tree::~Tree() = default;

namespace {
// Chunks of freed trees, kept for the next tree on the same thread: handing
// 64 KiB blocks back to malloc after every file made it consolidate its free
// lists each time, which the parser's many small allocations then paid for.
// Bounded, so memory stays flat however many files are parsed.
struct SpareChunks {
  // Upper bound on pooled chunks per thread; chunks beyond it are freed.
  static constexpr size_t kMax = 64;
  std::vector<std::unique_ptr<std::byte[]>> chunks;
  ~SpareChunks();
};
// Arena destructors that run after this thread's pool is destroyed read this flag; a bool has no
// destructor, so it stays valid then.
thread_local bool spare_chunks_gone = false;  // trivially destructible: readable at thread exit
thread_local SpareChunks spare_chunks;
SpareChunks::~SpareChunks() { spare_chunks_gone = true; }
}  // namespace

// Reuses a pooled chunk when one is left, otherwise allocates kChunk bytes without zeroing them.
std::unique_ptr<std::byte[]> Tree::Arena::take_chunk() {
  if (!spare_chunks_gone && !spare_chunks.chunks.empty()) {
    auto c = std::move(spare_chunks.chunks.back());
    spare_chunks.chunks.pop_back();
    return c;
  }
  return std::make_unique_for_overwrite<std::byte[]>(kChunk);
}

// Hands chunks back to the pool until it holds kMax; the rest are freed with the arena's own
// vector. Once the pool is gone, everything is freed.
Tree::Arena::~Arena() {
  if (spare_chunks_gone) return;
  for (size_t i = 0; i < chunks.size() && spare_chunks.chunks.size() < SpareChunks::kMax; ++i)
    spare_chunks.chunks.push_back(std::move(chunks[i]));
}

// Each Frame records its node, the next field index f, and the next list position i within field
// f. A root refused by enter is neither walked nor left.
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
    // fr is a reference into st and is not used after push_back, which may reallocate the vector.
    Frame& fr = st.back();
    const Node* next = nullptr;
    auto specs = fields_of(fr.n->kind);
    // Absent children, single or inside a list (Dict keys for **x), leave next null, and the scan
    // moves on to the next slot.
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
    // Children exhausted: the node is left only after all of them, so For gives enter(For),
    // target, iter, body..., leave(For).
    if (next == nullptr) {
      const Node* done = fr.n;
      st.pop_back();
      leave(*done);
      continue;
    }
    // A child whose enter returns false is never pushed, so neither its children nor its leave are
    // visited.
    if (enter(*next)) st.push_back({next, 0, 0});
  }
}

namespace {
// Holds references to the caller's function objects, valid only for the walk() call below; an
// empty enter function means descend everywhere.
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
  // NFKC leaves ASCII unchanged, so pure ASCII skips the library call.
  if (ascii) return std::string(text);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                                   UTF8PROC_COMPAT));
  // On a mapping error the text comes back unchanged; on success the malloc'ed buffer from
  // utf8proc_map is copied and freed.
  if (n < 0) return std::string(text);
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}

// Runs the full parse and keeps only the error; the tree is dropped.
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
  auto tree = std::make_unique<Tree>();
  // The parser reads UTF-8 with LF line ends that ends in a line break, as
  // CPython's string input is prepared; other text is copied into that form
  // (into the tree's arena, since the tree refers into its source).
  std::string_view text = source;
  bool has_cr = source.find('\r') != std::string_view::npos;
  bool ends_nl = !source.empty() && source.back() == '\n';
  // Valid UTF-8 that ends in LF and has no CR is parsed in place, so the tree then refers into the
  // caller's text and that text must outlive the tree. Otherwise, for example "x = 1" without a
  // final newline becomes "x = 1\n" in the arena.
  if (has_cr || !ends_nl || !utf8::valid(source)) {
    // Invalid UTF-8 is decoded with replacement characters rather than refused.
    std::string t = utf8::valid(source) ? std::string(source) : utf8::decode_replace(source);
    if (has_cr) t = utf8::universal_newlines(t);
    if (t.empty() || t.back() != '\n') t += '\n';
    text = tree->arena().copy(t);
  }
  // On error the half-built tree is destroyed here and only the error is returned.
  if (auto err = parse_into(text, *tree)) {
    r.error = std::move(err);
    return r;
  }
  r.tree = std::move(tree);
  return r;
}

}  // namespace tv::loopsniff::pyast

namespace tv::loopsniff::pyast {

namespace {

// Decimal text of an integer literal of any size and base.
std::string int_text(std::string_view lit) {
  int base = 10;
  std::string_view digits = lit;
  // A prefix needs at least one digit after it; "|0x20" lower-cases the letter, so "0X1F" counts
  // as hex.
  if (lit.size() > 2 && lit[0] == '0') {
    char p = static_cast<char>(lit[1] | 0x20);
    if (p == 'x') base = 16;
    else if (p == 'o') base = 8;
    else if (p == 'b') base = 2;
    if (base != 10) digits = lit.substr(2);
  }
  // Leading zeros are stripped but the last digit is kept: "000" gives "0", "007" gives "7".
  if (base == 10) {
    size_t k = 0;
    while (k + 1 < digits.size() && digits[k] == '0') ++k;
    return std::string(digits.substr(k));
  }
  // Other bases are accumulated digit by digit into base-1e9 limbs. "0xFF": 15, then 15*16+15 =
  // 255, giving "255". A carry past the top limb appends a new one.
  std::vector<uint32_t> limbs{0};  // little-endian, base 1e9
  for (char c : digits) {
    uint64_t carry = static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    for (uint32_t& l : limbs) {
      uint64_t v = static_cast<uint64_t>(l) * static_cast<uint64_t>(base) + carry;
      l = static_cast<uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    if (carry) limbs.push_back(static_cast<uint32_t>(carry));
  }
  // The top limb is printed as is and lower limbs are zero-padded to nine digits: limbs {5, 1}
  // print as "1000000005".
  std::string out = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    out.append(9 - part.size(), '0').append(part);
  }
  return out;
}

std::string const_text(const Const& c) {
  switch (c.type) {
    case Const::Type::None: return "None";
    case Const::Type::Bool: return c.boolean ? "True" : "False";
    case Const::Type::Ellipsis: return "Ellipsis";
    case Const::Type::Int: return int_text(c.text);
    case Const::Type::Float: {
      std::string t(c.text);
      double d = std::strtod(t.c_str(), nullptr);
      return py::float_repr(d);
    }
    case Const::Type::Complex: {
      // Drops the trailing 'j', formats the value and removes a ".0" ending: "2j" gives 2.0,
      // "2.0", then "2j"; "1.5j" stays "1.5j".
      std::string t(c.text.substr(0, c.text.size() - 1));
      double d = std::strtod(t.c_str(), nullptr);
      std::string r = py::float_repr(d);
      if (r.size() > 2 && r.compare(r.size() - 2, 2, ".0") == 0) r.resize(r.size() - 2);
      return r + "j";
    }
    case Const::Type::Str: return py::repr_str(c.text);
    case Const::Type::Bytes: {
      std::string out = "b'";
      // Double quotes are used only when the bytes contain ' and no ", as in b"it's"; otherwise '
      // is escaped.
      bool dq = c.text.find('\'') != std::string_view::npos && c.text.find('"') == std::string_view::npos;
      if (dq) out[1] = '"';
      for (unsigned char ch : c.text) {
        if (ch == '\\') out += "\\\\";
        else if (ch == '\'' && !dq) out += "\\'";
        else if (ch == '\n') out += "\\n";
        else if (ch == '\r') out += "\\r";
        else if (ch == '\t') out += "\\t";
        else if (ch < 0x20 || ch >= 0x7F) {
          static const char* hx = "0123456789abcdef";
          out += "\\x";
          out += hx[ch >> 4];
          out += hx[ch & 15];
        } else {
          out += static_cast<char>(ch);
        }
      }
      out += dq ? '"' : '\'';
      return out;
    }
  }
  return "";
}

}  // namespace

// Items are either literal text (node null) or a node to expand. A node becomes a sequence of
// parts pushed in reverse, so they pop and print in order while child nodes wait on the stack for
// their turn.
std::string dump(const Node& root) {
  // Work items: either literal text or a node to expand.
  struct Item {
    const Node* node;
    std::string text;
  };
  std::string out;
  std::vector<Item> st;
  st.push_back({&root, {}});
  while (!st.empty()) {
    Item it = std::move(st.back());
    st.pop_back();
    if (!it.node) {
      out += it.text;
      continue;
    }
    const Node& n = *it.node;
    std::vector<Item> parts;
    parts.push_back({nullptr, std::string(n.name()) + "("});
    bool first = true;
    auto sep = [&](std::string_view name) {
      std::string s = first ? "" : ", ";
      first = false;
      return s + std::string(name) + "=";
    };
    auto specs = n.fields();
    for (size_t f = 0; f < specs.size(); ++f) {
      const FieldSpec& fs = specs[f];
      switch (fs.type) {
        case FieldType::Node:
          // An absent single child is left out entirely, whereas a list field always prints, as []
          // when empty.
          if (n.child(f)) {
            parts.push_back({nullptr, sep(fs.name)});
            parts.push_back({n.child(f), {}});
          }
          break;
        case FieldType::NodeList: {
          parts.push_back({nullptr, sep(fs.name) + "["});
          auto items = n.list(f);
          for (size_t i = 0; i < items.size(); ++i) {
            if (i) parts.push_back({nullptr, ", "});
            // Absent list entries print as None, as for Dict keys of **x.
            if (items[i]) parts.push_back({items[i], {}});
            else parts.push_back({nullptr, "None"});
          }
          parts.push_back({nullptr, "]"});
          break;
        }
        case FieldType::Ident:
        case FieldType::Str:
          if (n.slots[f].ptr) parts.push_back({nullptr, sep(fs.name) + py::repr_str(n.ident(f))});
          break;
        case FieldType::IdentList: {
          std::string s = sep(fs.name) + "[";
          auto ids = n.idents(f);
          for (size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + py::repr_str(ids[i]);
          parts.push_back({nullptr, s + "]"});
          break;
        }
        case FieldType::Const:
          if (n.slots[f].ptr) parts.push_back({nullptr, sep(fs.name) + const_text(n.constant(f))});
          break;
        case FieldType::Int:
          // count is 0 for an absent Int, which is then omitted; a present 0 still prints.
          if (n.slots[f].count) parts.push_back({nullptr, sep(fs.name) + std::to_string(n.integer(f))});
          break;
        case FieldType::Op:
          // Operators and contexts always print, in call form such as Add() or Load().
          parts.push_back({nullptr, sep(fs.name) + std::string(op_name(n.op(f))) + "()"});
          break;
        case FieldType::OpList: {
          std::string s = sep(fs.name) + "[";
          auto ops = n.ops(f);
          for (size_t i = 0; i < ops.size(); ++i) s += (i ? ", " : "") + std::string(op_name(ops[i])) + "()";
          parts.push_back({nullptr, s + "]"});
          break;
        }
        case FieldType::Ctx:
          parts.push_back({nullptr, sep(fs.name) + std::string(ctx_name(n.ctx(f))) + "()"});
          break;
        case FieldType::None:
          break;
      }
    }
    parts.push_back({nullptr, ")"});
    for (size_t i = parts.size(); i-- > 0;) st.push_back(std::move(parts[i]));
  }
  return out;
}

}  // namespace tv::loopsniff::pyast
