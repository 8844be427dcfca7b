/*
 * Implements the shared, copy-on-write Value and the insertion-ordered Map. Lists, maps and long
 * texts sit in Shared blocks counted by retain and release. copy_from shares a block, move_from
 * hands it over without changing the count, and every mutable accessor goes through unshare, which
 * copies a block held by others before returning it. destroy, copy_from and move_from keep the
 * union's live member in step with kind_ and shared_text_. Map keeps entries in a vector and adds
 * a key-to-position hash index once it holds more than kIndexThreshold entries.
 */
#include "core/value.hpp"

#include <cassert>
#include <cmath>
#include <new>

namespace tv {

namespace {

template <typename T>
void retain(detail::Shared<T>* p) noexcept {
  p->refs.fetch_add(1, std::memory_order_relaxed);
}

template <typename T>
void release(detail::Shared<T>* p) noexcept {
  // acq_rel makes every holder's earlier writes visible to the thread that sees the count reach
  // zero and deletes the block.
  if (p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
}

// Gives the holder of `p` a block of its own before a write.
template <typename T>
T& unshare(detail::Shared<T>*& p) {
  // A count of 1 means this Value is the only holder and may write in place. Otherwise the payload
  // is copied one level deep, and this Value's reference moves to the copy.
  if (p->refs.load(std::memory_order_acquire) != 1) {
    auto* own = new detail::Shared<T>(p->value);
    release(p);
    p = own;
  }
  return p->value;
}

}  // namespace

Value::Value() noexcept : kind_(Kind::Null), i_(0) {}
Value::Value(std::nullptr_t) noexcept : Value() {}
Value::Value(bool b) noexcept : kind_(Kind::Bool), b_(b) {}
Value::Value(int i) noexcept : kind_(Kind::Int), i_(i) {}
Value::Value(int64_t i) noexcept : kind_(Kind::Int), i_(i) {}
Value::Value(double d) noexcept : kind_(Kind::Float), d_(d) {}
Value::Value(const char* s) : Value(std::string(s)) {}
Value::Value(std::string s) : kind_(Kind::Null), i_(0) { set_text(std::move(s)); }
Value::Value(std::string_view s) : Value(std::string(s)) {}
Value::Value(List l) : kind_(Kind::List), l_(new SharedList(std::move(l))) {}
Value::Value(Map m) : kind_(Kind::Map), m_(new SharedMap(std::move(m))) {}

void Value::set_text(std::string&& s) {
  // Texts of kSharedTextFrom (64) bytes or more go into a counted block. A 63-byte text is stored
  // inline and copied on each copy; a 64-byte one is shared.
  if (s.size() >= kSharedTextFrom) {
    text_ = new SharedText(std::move(s));
    shared_text_ = true;
  } else {
    new (&s_) std::string(std::move(s));
    shared_text_ = false;
  }
  kind_ = Kind::Str;
}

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
    case Kind::Str:
      if (shared_text_) release(text_);
      else s_.~basic_string();
      break;
    case Kind::List: release(l_); break;
    case Kind::Map: release(m_); break;
    default: break;
  }
  // Resetting to Null leaves a state that copy_from or move_from can overwrite, and that a later
  // destroy frees nothing from.
  kind_ = Kind::Null;
  shared_text_ = false;
  i_ = 0;
}

void Value::copy_from(const Value& o) {
  switch (o.kind_) {
    case Kind::Null: i_ = 0; break;
    case Kind::Bool: b_ = o.b_; break;
    case Kind::Int: i_ = o.i_; break;
    case Kind::Float: d_ = o.d_; break;
    case Kind::Str:
      if (o.shared_text_) {
        retain(o.text_);
        text_ = o.text_;
      } else {
        new (&s_) std::string(o.s_);
      }
      shared_text_ = o.shared_text_;
      break;
    case Kind::List: retain(o.l_); l_ = o.l_; break;
    case Kind::Map: retain(o.m_); m_ = o.m_; break;
  }
  kind_ = o.kind_;
}

void Value::move_from(Value&& o) noexcept {
  switch (o.kind_) {
    case Kind::Null: i_ = 0; break;
    case Kind::Bool: b_ = o.b_; break;
    case Kind::Int: i_ = o.i_; break;
    case Kind::Float: d_ = o.d_; break;
    case Kind::Str:
      if (o.shared_text_) {
        // The block pointer changes owner. The source is set to Null below without a release, so
        // the count stays the same.
        text_ = o.text_;
      } else {
        new (&s_) std::string(std::move(o.s_));
        o.s_.~basic_string();
      }
      shared_text_ = o.shared_text_;
      break;
    case Kind::List: l_ = o.l_; break;
    case Kind::Map: m_ = o.m_; break;
  }
  kind_ = o.kind_;
  o.kind_ = Kind::Null;
  o.shared_text_ = false;
  o.i_ = 0;
}

double Value::as_number() const {
  switch (kind_) {
    case Kind::Int: return static_cast<double>(i_);
    case Kind::Float: return d_;
    case Kind::Bool: return b_ ? 1.0 : 0.0;
    default: assert(false); return 0.0;
  }
}

std::string& Value::as_str() {
  assert(kind_ == Kind::Str);
  return shared_text_ ? unshare(text_) : s_;
}
List& Value::as_list() { assert(kind_ == Kind::List); return unshare(l_); }
Map& Value::as_map() { assert(kind_ == Kind::Map); return unshare(m_); }

Value* Value::get(std::string_view key) {
  // Only a hit goes on to unshare. The lookup then runs again in the now-private map, because the
  // first pointer may point into the shared block.
  if (kind_ != Kind::Map || !m_->value.find(key)) return nullptr;  // a miss copies nothing
  return unshare(m_).find(key);
}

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
        // An int equals a float only when the float is finite, integral and inside the int64
        // range; the range is checked before the cast. For example, int 9007199254740993 against
        // 9007199254740992.0 casts to ...992 and compares unequal, where a comparison as doubles
        // would say equal.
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
    case Value::Kind::Str: return a.as_str() == b.as_str();
    case Value::Kind::List: return a.as_list() == b.as_list();
    case Value::Kind::Map: {
      const Map& x = a.as_map();
      const Map& y = b.as_map();
      if (x.size() != y.size()) return false;
      // The sizes are equal, so finding every key of x in y with an equal value proves the maps
      // equal regardless of order.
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
    // Copying into a temporary and then moving leaves *this unchanged if the copy throws.
    Map tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

const Value* Map::find(std::string_view key) const {
  // Small maps are scanned linearly. The index exists only above kIndexThreshold (8) entries, and
  // find relies on it being complete then.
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
    // The entry that takes the map past the threshold (the 9th) builds the index for all entries.
    // Each later entry adds just its own position, so the 10th maps to 9.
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
      // Erasing shifts every later position down by one, so the index is rebuilt. A map back at 8
      // or fewer entries ends with an empty index.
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
