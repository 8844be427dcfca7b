#include "core/json_lazy.hpp"

#include <simdjson.h>

#include <cstring>
#include <stdexcept>

#include "core/json.hpp"
#include "core/json_ondemand.hpp"
#include "core/pytext.hpp"

namespace tv::json::lazy {

namespace {

namespace impl = simdjson::SIMDJSON_BUILTIN_IMPLEMENTATION;
using simdjson::error_code;

constexpr size_t npos = std::string_view::npos;
constexpr size_t kPadding = simdjson::SIMDJSON_PADDING;

// Throws with tv::json::parse's wording of the error.
using ondemand::fail;

// simdjson's white space; every other byte outside a string begins or continues a token.
inline bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool op(unsigned char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ','; }

// What parse_number hands its writer: the three kinds a number takes.
struct Number {
  enum class Kind { None, Int, Unsigned, Double } kind = Kind::None;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0.0;
};

// The slow path of parse_number writes through a copy of its writer, as it
// does with the DOM reader's tape: the copy must write to the same place.
struct NumberWriter {
  Number* out;
  void append_s64(int64_t v) {
    out->kind = Number::Kind::Int;
    out->i = v;
  }
  void append_u64(uint64_t v) {
    out->kind = Number::Kind::Unsigned;
    out->u = v;
  }
  void append_double(double v) {
    out->kind = Number::Kind::Double;
    out->d = v;
  }
  void skip_double() {}
};

// Parses the number at `at`. One that is the whole document is read as the
// DOM reader reads it: from a copy with blanks after it, not the bytes that
// follow in memory. Only the number and the byte that ends it matter, so the
// copy stops there.
error_code parse_number_at(std::string_view s, size_t at, bool whole_document, Number& number) {
  NumberWriter w{&number};
  if (!whole_document) return impl::numberparsing::parse_number(reinterpret_cast<const uint8_t*>(s.data() + at), w);
  size_t end = at;
  while (end < s.size() && !blank(static_cast<unsigned char>(s[end])) && !op(static_cast<unsigned char>(s[end])) &&
         s[end] != '"')
    ++end;
  std::string copy(s.substr(at, end < s.size() ? end - at + 1 : end - at));
  copy.append(kPadding, ' ');
  return impl::numberparsing::parse_number(reinterpret_cast<const uint8_t*>(copy.data()), w);
}

}  // namespace

// Unescapes strings with the string parser of simdjson's active implementation,
// the one tv::json::parse uses, into a buffer reused across strings.
struct Document::Unescaper {
  std::unique_ptr<simdjson::internal::dom_parser_implementation> parser;
  std::vector<uint8_t> out;

  Unescaper() {
    if (simdjson::get_active_implementation()->create_dom_parser_implementation(64, 2, parser) != simdjson::SUCCESS)
      fail(simdjson::MEMALLOC);
  }
  // The string whose body (after the opening quote) starts at src and is
  // `raw` bytes long; nullopt when an escape is invalid.
  std::optional<std::string_view> unescape(const char* src, size_t raw) {
    // The parser writes whole blocks past the text it decodes.
    if (out.size() < raw + 2 * kPadding) out.resize(raw + 2 * kPadding);
    const uint8_t* end = parser->parse_string(reinterpret_cast<const uint8_t*>(src), out.data());
    if (!end) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(end - out.data()));
  }
};

namespace {

// The check: simdjson's stage 1 (strings closed, no raw control characters in
// them, not only white space, valid UTF-8, in that order of report), then the
// structure as its DOM reader walks it: the same states, the same value
// parsers, the same depth limit, so the first fault found is the one it reports.
class Checker {
 public:
  Checker(std::string_view text, Document::Unescaper& unescaper) : s_(text), n_(text.size()), unescaper_(unescaper) {}

  void run() {
    scan_bytes();
    walk();
  }

 private:
  unsigned char at(size_t i) const { return static_cast<unsigned char>(s_.data()[i]); }  // 0 in the padding

  void scan_bytes() {
    bool in_string = false;
    bool raw_control = false;
    bool only_blanks = true;
    const char* p = s_.data();
    for (size_t i = 0; i < n_; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (in_string) {
        if (c == '"') {
          in_string = false;
        } else if (c == '\\') {
          // Escapes the next byte, which is still inside the string.
          if (++i < n_ && static_cast<unsigned char>(p[i]) < 0x20) raw_control = true;
        } else if (c < 0x20) {
          raw_control = true;
        }
        continue;
      }
      if (blank(c)) continue;
      only_blanks = false;
      if (c == '"') in_string = true;
      else if (c == '\\') ++i;  // an escaped quote opens no string, outside strings too
    }
    if (in_string) fail(simdjson::UNCLOSED_STRING);
    if (raw_control) fail(simdjson::UNESCAPED_CHARS);
    if (only_blanks) fail(simdjson::EMPTY);
    if (!simdjson::validate_utf8(s_.data(), n_)) fail(simdjson::UTF8_ERROR);
  }

  // --- tokens, as simdjson's structural index has them ---

  // Start of the next token (n_ past the last one, where the byte reads as 0),
  // and the cursor moved past it.
  size_t advance() {
    while (pos_ < n_ && blank(at(pos_))) ++pos_;
    last_ = pos_;
    if (pos_ >= n_) return n_;
    const unsigned char c = at(pos_);
    if (op(c)) {
      ++pos_;
    } else if (c == '"') {
      pos_ = closing_quote(pos_) + 1;
    } else {
      // A number or atom; a valid one ends at white space or an operator, and
      // any other byte that follows makes it invalid before the cursor matters.
      while (pos_ < n_ && !blank(at(pos_)) && !op(at(pos_)) && at(pos_) != '"') ++pos_;
    }
    return last_;
  }
  unsigned char peek() {
    const size_t save = pos_;
    const size_t t = advance();
    pos_ = save;
    return t < n_ ? at(t) : 0;
  }
  size_t closing_quote(size_t open) const {
    size_t i = open + 1;
    while (i < n_) {
      const char* q = static_cast<const char*>(std::memchr(s_.data() + i, '"', n_ - i));
      if (!q) break;
      size_t j = static_cast<size_t>(q - s_.data());
      size_t backslashes = 0;
      while (j - backslashes > open + 1 && s_[j - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return j;
      i = j + 1;
    }
    return n_;  // not reached once the bytes are checked
  }
  // The last token of the document: its last byte that is no blank (strings are closed).
  unsigned char last_token() const {
    size_t i = n_;
    while (i > 0 && blank(at(i - 1))) --i;
    return i > 0 ? at(i - 1) : 0;
  }

  // --- values ---

  void string(size_t t) {
    const size_t close = closing_quote(t);
    const char* body = s_.data() + t + 1;
    if (!std::memchr(body, '\\', close - t - 1)) return;
    if (!unescaper_.unescape(body, close - t - 1)) fail(simdjson::STRING_ERROR);
  }

  void primitive(size_t t) {
    const unsigned char c = at(t);
    const auto* src = reinterpret_cast<const uint8_t*>(s_.data() + t);
    switch (c) {
      case '"': string(t); return;
      case 't': if (!impl::atomparsing::is_valid_true_atom(src)) fail(simdjson::T_ATOM_ERROR); return;
      case 'f': if (!impl::atomparsing::is_valid_false_atom(src)) fail(simdjson::F_ATOM_ERROR); return;
      case 'n': if (!impl::atomparsing::is_valid_null_atom(src)) fail(simdjson::N_ATOM_ERROR); return;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        Number number;
        if (const error_code e = parse_number_at(s_, t, false, number)) fail(e);
        return;
      }
      default: fail(simdjson::TAPE_ERROR);
    }
  }

  // A scalar that is the whole document: the reader sees it with the rest of
  // the text and then blanks, not the bytes that follow in memory.
  void root_primitive(size_t t) {
    const size_t remaining = n_ - t;
    const auto* src = reinterpret_cast<const uint8_t*>(s_.data() + t);
    switch (at(t)) {
      case '"': string(t); return;
      case 't': if (!impl::atomparsing::is_valid_true_atom(src, remaining)) fail(simdjson::T_ATOM_ERROR); return;
      case 'f': if (!impl::atomparsing::is_valid_false_atom(src, remaining)) fail(simdjson::F_ATOM_ERROR); return;
      case 'n': if (!impl::atomparsing::is_valid_null_atom(src, remaining)) fail(simdjson::N_ATOM_ERROR); return;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        Number number;
        if (const error_code e = parse_number_at(s_, t, true, number)) fail(e);
        return;
      }
      default: fail(simdjson::TAPE_ERROR);
    }
  }

  // simdjson's DOM walk, state for state, without recursion.
  void walk() {
    enum class State { ValueInObject, ValueInArray, ObjectContinue, ArrayContinue, ObjectBegin, ArrayBegin, ScopeEnd, End };
    const size_t first = advance();
    const unsigned char c = at(first);
    if (c == '{' && last_token() != '}') fail(simdjson::TAPE_ERROR);
    if (c == '[' && last_token() != ']') fail(simdjson::TAPE_ERROR);
    State state = State::End;
    if (c == '{') state = peek() == '}' ? (advance(), State::End) : State::ObjectBegin;
    else if (c == '[') state = peek() == ']' ? (advance(), State::End) : State::ArrayBegin;
    else root_primitive(first);

    // Opens a container, or takes an empty one at once (that costs no depth).
    const auto value = [&](bool in_object) {
      const size_t t = advance();
      const unsigned char v = t < n_ ? at(t) : 0;
      if (v == '{') return peek() == '}' ? (advance(), in_object ? State::ObjectContinue : State::ArrayContinue)
                                         : State::ObjectBegin;
      if (v == '[') return peek() == ']' ? (advance(), in_object ? State::ObjectContinue : State::ArrayContinue)
                                         : State::ArrayBegin;
      primitive(t);
      return in_object ? State::ObjectContinue : State::ArrayContinue;
    };
    const auto key = [&] {
      const size_t t = advance();
      if (t >= n_ || at(t) != '"') fail(simdjson::TAPE_ERROR);
      string(t);
      if (const size_t colon = advance(); colon >= n_ || at(colon) != ':') fail(simdjson::TAPE_ERROR);
    };

    while (state != State::End) {
      switch (state) {
        case State::ObjectBegin:
        case State::ArrayBegin:
          if (++depth_ >= json::kMaxDepth) fail(simdjson::DEPTH_ERROR);
          if (is_array_.size() <= depth_) is_array_.resize(depth_ + 1);
          is_array_[depth_] = state == State::ArrayBegin;
          if (state == State::ObjectBegin) {
            key();
            state = State::ValueInObject;
          } else {
            state = State::ValueInArray;
          }
          break;
        case State::ValueInObject: state = value(true); break;
        case State::ValueInArray: state = value(false); break;
        case State::ObjectContinue: {
          const size_t t = advance();
          const unsigned char d = t < n_ ? at(t) : 0;
          if (d == ',') {
            key();
            state = State::ValueInObject;
          } else if (d == '}') {
            state = State::ScopeEnd;
          } else {
            fail(simdjson::TAPE_ERROR);
          }
          break;
        }
        case State::ArrayContinue: {
          const size_t t = advance();
          const unsigned char d = t < n_ ? at(t) : 0;
          if (d == ',') state = State::ValueInArray;
          else if (d == ']') state = State::ScopeEnd;
          else fail(simdjson::TAPE_ERROR);
          break;
        }
        case State::ScopeEnd:
          --depth_;
          state = depth_ == 0 ? State::End : is_array_[depth_] ? State::ArrayContinue : State::ObjectContinue;
          break;
        case State::End: break;
      }
    }
    // Anything after the root value.
    if (advance() < n_) fail(simdjson::TAPE_ERROR);
  }

  std::string_view s_;
  size_t n_;
  Document::Unescaper& unescaper_;
  size_t pos_ = 0;
  size_t last_ = 0;
  size_t depth_ = 0;
  std::vector<bool> is_array_;
};

}  // namespace

// ---------------------------------------------------------------- Document

Document::Document(std::string_view text, size_t padding) : text_(text), unescaper_(std::make_unique<Unescaper>()) {
  if (padding < kPadding) throw std::invalid_argument("json::lazy::Document needs simdjson's padding after the text");
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    throw std::runtime_error("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  if (text.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) fail(simdjson::CAPACITY);
  Checker(text_, *unescaper_).run();
  root_ = skip_blanks(0);
}

std::unique_ptr<Document> Document::copy_of(std::string_view text) {
  std::string owned(text);
  owned.append(kPadding, '\0');
  auto doc = std::make_unique<Document>(std::string_view(owned.data(), text.size()), kPadding);
  // The view survives the move: a string this long keeps its heap block.
  doc->owned_ = std::move(owned);
  return doc;
}

Document::~Document() = default;

Node Document::root() const noexcept { return Node(this, root_, kind_at(root_)); }

size_t Document::skip_blanks(size_t at) const {
  while (at < text_.size() && blank(static_cast<unsigned char>(text_[at]))) ++at;
  return at;
}

size_t Document::string_end(size_t at) const {
  size_t i = at + 1;
  const size_t n = text_.size();
  while (true) {
    const char* q = static_cast<const char*>(std::memchr(text_.data() + i, '"', n - i));
    const size_t j = static_cast<size_t>(q - text_.data());  // always found: the text is checked
    size_t backslashes = 0;
    while (j - backslashes > at + 1 && text_[j - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return j;
    i = j + 1;
  }
}

size_t Document::skip_value(size_t at) const {
  const char c = text_[at];
  if (c == '"') return string_end(at) + 1;
  if (c != '{' && c != '[') {
    while (at < text_.size() && !blank(static_cast<unsigned char>(text_[at])) && !op(static_cast<unsigned char>(text_[at])))
      ++at;
    return at;
  }
  // Brackets balance in a checked document; strings are stepped over whole.
  size_t depth = 0;
  const char* p = text_.data();
  while (true) {
    const char ch = p[at];
    if (ch == '"') {
      at = string_end(at) + 1;
      continue;
    }
    if (ch == '{' || ch == '[') ++depth;
    else if ((ch == '}' || ch == ']') && --depth == 0) return at + 1;
    ++at;
  }
}

Value::Kind Document::kind_at(size_t at) const {
  switch (text_[at]) {
    case '{': return Value::Kind::Map;
    case '[': return Value::Kind::List;
    case '"': return Value::Kind::Str;
    case 't':
    case 'f': return Value::Kind::Bool;
    case 'n': return Value::Kind::Null;
    default: break;
  }
  // A number: an integer beyond int64 is a float to tv::json::parse.
  return scalar(at).kind();
}

std::string_view Document::text_of(size_t at) const {
  const size_t close = string_end(at);
  const std::string_view raw = text_.substr(at + 1, close - at - 1);
  if (raw.find('\\') == npos) return raw;
  return *unescaper_->unescape(raw.data(), raw.size());
}

Value Document::scalar(size_t at) const {
  switch (text_[at]) {
    case '"': return Value(text_of(at));
    case 't': return Value(true);
    case 'f': return Value(false);
    case 'n': return Value();
    default: break;
  }
  Number number;
  (void)parse_number_at(text_, at, at == root_, number);
  switch (number.kind) {
    case Number::Kind::Int: return Value(number.i);
    case Number::Kind::Unsigned: return Value(static_cast<double>(number.u));
    case Number::Kind::Double: return Value(number.d);
    case Number::Kind::None: break;
  }
  return Value();
}

size_t Document::first_element(size_t at) const {
  const size_t first = skip_blanks(at + 1);
  return text_[first] == ']' ? npos : first;
}

size_t Document::next_element(size_t after_value) const {
  const size_t t = skip_blanks(after_value);
  return text_[t] == ',' ? skip_blanks(t + 1) : npos;
}

// ---------------------------------------------------------------- Node

const char* Node::type_name() const noexcept {
  // One value of each kind, so that Python's names have one home (py::type_name).
  static const Value kinds[] = {Value(), Value(false), Value(0), Value(0.0), Value(""), Value(List{}), Value(Map{})};
  return py::type_name(kinds[static_cast<size_t>(kind_)]);
}

bool Node::truthy() const {
  switch (kind_) {
    case Value::Kind::Null: return false;
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float: return value().as_number() != 0.0;
    case Value::Kind::Str:
      if (value_) return !value_->as_str().empty();
      return doc_->text_[at_ + 1] != '"';
    case Value::Kind::List:
      if (value_) return !value_->as_list().empty();
      return doc_->first_element(at_) != npos;
    case Value::Kind::Map:
      if (value_) return !value_->as_map().empty();
      return doc_->text_[doc_->skip_blanks(at_ + 1)] != '}';
  }
  return false;
}

std::optional<Node> Node::get(std::string_view key) const {
  if (kind_ != Value::Kind::Map) return std::nullopt;
  if (value_) {
    const Value* v = value_->get(key);
    return v ? std::optional<Node>(Node(*v)) : std::nullopt;
  }
  const Document& d = *doc_;
  size_t t = d.skip_blanks(at_ + 1);
  std::optional<Node> found;
  while (d.text_[t] == '"') {
    const bool match = d.text_of(t) == key;
    const size_t value_at = d.skip_blanks(d.skip_blanks(d.string_end(t) + 1) + 1);  // past the colon
    if (match) found = Node(doc_, value_at, d.kind_at(value_at));
    t = d.skip_blanks(d.skip_value(value_at));
    if (d.text_[t] != ',') break;
    t = d.skip_blanks(t + 1);
  }
  return found;
}

Node::Elements Node::elements() const {
  Elements e;
  e.first_.doc_ = doc_;
  e.first_.list_ = value_;
  if (kind_ != Value::Kind::List) e.first_.at_ = npos;
  else if (value_) e.first_.at_ = value_->as_list().empty() ? npos : 0;
  else e.first_.at_ = doc_->first_element(at_);
  return e;
}

Node::Elements::iterator Node::Elements::end() const {
  iterator it = first_;
  it.at_ = npos;
  return it;
}

Node Node::Elements::iterator::operator*() const {
  if (list_) return Node(list_->as_list()[at_]);
  return Node(doc_, at_, doc_->kind_at(at_));
}

Node::Elements::iterator& Node::Elements::iterator::operator++() {
  if (list_) {
    at_ = at_ + 1 < list_->as_list().size() ? at_ + 1 : npos;
  } else {
    at_ = doc_->next_element(doc_->skip_value(at_));
  }
  return *this;
}

Value Node::value() const {
  if (value_) return *value_;
  if (kind_ != Value::Kind::Map && kind_ != Value::Kind::List) return doc_->scalar(at_);
  const size_t end = doc_->skip_value(at_);
  Result r = json::parse(doc_->text_.substr(at_, end - at_));
  return std::move(r.value);
}

}  // namespace tv::json::lazy
