#include "core/value.hpp"

#include <cassert>
#include <cmath>
#include <new>

namespace tv {

Value::Value() noexcept : kind_(Kind::Null), i_(0) {}
Value::Value(std::nullptr_t) noexcept : Value() {}
Value::Value(bool b) noexcept : kind_(Kind::Bool), b_(b) {}
Value::Value(int i) noexcept : kind_(Kind::Int), i_(i) {}
Value::Value(int64_t i) noexcept : kind_(Kind::Int), i_(i) {}
Value::Value(double d) noexcept : kind_(Kind::Float), d_(d) {}
Value::Value(const char* s) : kind_(Kind::Str) { new (&s_) std::string(s); }
Value::Value(std::string s) noexcept : kind_(Kind::Str) { new (&s_) std::string(std::move(s)); }
Value::Value(std::string_view s) : kind_(Kind::Str) { new (&s_) std::string(s); }
Value::Value(List l) : kind_(Kind::List), l_(new List(std::move(l))) {}
Value::Value(Map m) : kind_(Kind::Map), m_(new Map(std::move(m))) {}

Value::Value(const Value& o) : kind_(Kind::Null), i_(0) { copy_from(o); }
Value::Value(Value&& o) noexcept : kind_(Kind::Null), i_(0) { move_from(std::move(o)); }

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value tmp(o);  // o may live inside *this
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    Value tmp(std::move(o));  // o may live inside *this
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}

Value::~Value() { destroy(); }

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::Str: s_.~basic_string(); break;
    case Kind::List: delete l_; break;
    case Kind::Map: delete m_; break;
    default: break;
  }
  kind_ = Kind::Null;
  i_ = 0;
}

void Value::copy_from(const Value& o) {
  switch (o.kind_) {
    case Kind::Null: i_ = 0; break;
    case Kind::Bool: b_ = o.b_; break;
    case Kind::Int: i_ = o.i_; break;
    case Kind::Float: d_ = o.d_; break;
    case Kind::Str: new (&s_) std::string(o.s_); break;
    case Kind::List: l_ = new List(*o.l_); break;
    case Kind::Map: m_ = new Map(*o.m_); break;
  }
  kind_ = o.kind_;
}

void Value::move_from(Value&& o) noexcept {
  switch (o.kind_) {
    case Kind::Null: i_ = 0; break;
    case Kind::Bool: b_ = o.b_; break;
    case Kind::Int: i_ = o.i_; break;
    case Kind::Float: d_ = o.d_; break;
    case Kind::Str: new (&s_) std::string(std::move(o.s_)); o.s_.~basic_string(); break;
    case Kind::List: l_ = o.l_; break;
    case Kind::Map: m_ = o.m_; break;
  }
  kind_ = o.kind_;
  o.kind_ = Kind::Null;
  o.i_ = 0;
}

bool Value::as_bool() const { assert(kind_ == Kind::Bool); return b_; }
int64_t Value::as_int() const { assert(kind_ == Kind::Int); return i_; }
double Value::as_float() const { assert(kind_ == Kind::Float); return d_; }
double Value::as_number() const {
  switch (kind_) {
    case Kind::Int: return static_cast<double>(i_);
    case Kind::Float: return d_;
    case Kind::Bool: return b_ ? 1.0 : 0.0;
    default: assert(false); return 0.0;
  }
}
const std::string& Value::as_str() const { assert(kind_ == Kind::Str); return s_; }
std::string& Value::as_str() { assert(kind_ == Kind::Str); return s_; }
const List& Value::as_list() const { assert(kind_ == Kind::List); return *l_; }
List& Value::as_list() { assert(kind_ == Kind::List); return *l_; }
const Map& Value::as_map() const { assert(kind_ == Kind::Map); return *m_; }
Map& Value::as_map() { assert(kind_ == Kind::Map); return *m_; }

const Value* Value::get(std::string_view key) const { return kind_ == Kind::Map ? m_->find(key) : nullptr; }
Value* Value::get(std::string_view key) { return kind_ == Kind::Map ? m_->find(key) : nullptr; }

namespace {
// Python compares int, float and bool by numeric value.
bool numeric_kind(Value::Kind k) {
  return k == Value::Kind::Int || k == Value::Kind::Float || k == Value::Kind::Bool;
}
}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (numeric_kind(a.kind_) && numeric_kind(b.kind_)) {
    if (a.kind_ == Value::Kind::Float || b.kind_ == Value::Kind::Float) {
      if (a.kind_ == Value::Kind::Int || b.kind_ == Value::Kind::Int) {
        // Exact int/float comparison, as Python does it.
        const double d = a.kind_ == Value::Kind::Float ? a.d_ : b.d_;
        const Value& iv = a.kind_ == Value::Kind::Int ? a : b;
        if (!std::isfinite(d) || d != std::floor(d)) return false;
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
        return static_cast<int64_t>(d) == iv.i_;
      }
      return a.as_number() == b.as_number();
    }
    const int64_t x = a.kind_ == Value::Kind::Bool ? (a.b_ ? 1 : 0) : a.i_;
    const int64_t y = b.kind_ == Value::Kind::Bool ? (b.b_ ? 1 : 0) : b.i_;
    return x == y;
  }
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Str: return a.s_ == b.s_;
    case Value::Kind::List: return *a.l_ == *b.l_;
    case Value::Kind::Map: {
      const Map& x = *a.m_;
      const Map& y = *b.m_;
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        const Value* o = y.find(k);
        if (!o || !(*o == v)) return false;
      }
      return true;
    }
    default: return false;
  }
}

// ---- Map ----

Map::Map(std::initializer_list<Entry> init) {
  for (const auto& e : init) set(e.first, e.second);
}

Map::Map(const Map& o) : entries_(o.entries_), index_(o.index_) {}

Map& Map::operator=(const Map& o) {
  if (this != &o) {
    Map tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

const Value* Map::find(std::string_view key) const {
  if (entries_.size() > kIndexThreshold) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

Value* Map::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Map*>(this)->find(key));
}

Value& Map::set(std::string_view key, Value v) {
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return *existing;
  }
  entries_.emplace_back(std::string(key), std::move(v));
  if (entries_.size() > kIndexThreshold) {
    if (index_.empty()) rebuild_index();
    else index_.emplace(entries_.back().first, entries_.size() - 1);
  }
  return entries_.back().second;
}

Value& Map::operator[](std::string_view key) {
  if (Value* existing = find(key)) return *existing;
  return set(key, Value());
}

bool Map::erase(std::string_view key) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) {
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      rebuild_index();
      return true;
    }
  }
  return false;
}

void Map::clear() {
  entries_.clear();
  index_.clear();
}

void Map::rebuild_index() {
  index_.clear();
  if (entries_.size() <= kIndexThreshold) return;
  index_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

}  // namespace tv
