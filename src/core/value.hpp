// Dynamic value: what a decoded JSON/YAML document or a resource record holds.
//
// Value semantics with sharing: copying a Value is O(1). Lists, maps and long
// texts live in reference-counted blocks that copies share; the first
// mutable access (as_str(), as_list(), as_map(), get() on a non-const Value)
// to a shared block gives this Value its own copy of that one level first
// (copy on write), so no other holder ever sees the change.
//
// Consequence for callers: a reference or pointer obtained through a
// mutable accessor is only safe to write through until this Value (or a
// Value holding it) is copied; after a copy, ask again. Read through const
// access where nothing is written, or a shared block is copied for nothing.
//
// Producers must bound nesting depth (destruction recurses).
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tv {

class Value;
class Map;
using List = std::vector<Value>;

namespace detail {
// One shared block: the payload and the number of Values holding it.
template <typename T>
struct Shared {
  template <typename... A>
  explicit Shared(A&&... a) : value(std::forward<A>(a)...) {}
  std::atomic<uint32_t> refs{1};
  T value;
};
}  // namespace detail

class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, Str, List, Map };

  // Texts of this many bytes or more are shared between copies; shorter ones
  // are copied, which costs about as much as sharing them.
  static constexpr size_t kSharedTextFrom = 64;

  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b) noexcept;
  Value(int i) noexcept;
  Value(int64_t i) noexcept;
  Value(double d) noexcept;
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(List l);
  Value(Map m);
  // Avoid accidental conversions from other integer widths.
  Value(long long i) noexcept : Value(static_cast<int64_t>(i)) {}
  Value(unsigned) = delete;
  Value(uint64_t) = delete;

  Value(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value();

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_int() const noexcept { return kind_ == Kind::Int; }
  bool is_float() const noexcept { return kind_ == Kind::Float; }
  bool is_number() const noexcept { return kind_ == Kind::Int || kind_ == Kind::Float; }
  bool is_str() const noexcept { return kind_ == Kind::Str; }
  bool is_list() const noexcept { return kind_ == Kind::List; }
  bool is_map() const noexcept { return kind_ == Kind::Map; }

  // Accessors assume the kind matches (checked in debug builds via assert).
  // The non-const forms unshare first (see the top of this file).
  bool as_bool() const;
  int64_t as_int() const;
  double as_float() const;
  // Int or Float as double (bool counts as 0/1 as in Python arithmetic).
  double as_number() const;
  const std::string& as_str() const;
  std::string& as_str();
  const List& as_list() const;
  List& as_list();
  const Map& as_map() const;
  Map& as_map();

  // Map convenience: pointer to member or nullptr (also nullptr when not a map).
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);

  // Python ==, with 1 == 1.0 == True; maps compare as dicts (order ignored).
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  using SharedText = detail::Shared<std::string>;
  using SharedList = detail::Shared<List>;
  using SharedMap = detail::Shared<Map>;

  void destroy() noexcept;
  void copy_from(const Value& o);
  void move_from(Value&& o) noexcept;
  void set_text(std::string&& s);

  Kind kind_;
  bool shared_text_ = false;  // Str: the text is in text_, not in s_
  union {
    bool b_;
    int64_t i_;
    double d_;
    std::string s_;
    SharedText* text_;
    SharedList* l_;
    SharedMap* m_;
  };
};

// Insertion-ordered string-keyed map. Storing an existing key replaces its value
// in place; lookups are hashed once the map is larger than a few entries.
// Copying a Map copies its entries (each value copy is O(1)).
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map() = default;
  Map(std::initializer_list<Entry> init);
  Map(const Map& o);
  Map(Map&& o) noexcept = default;
  Map& operator=(const Map& o);
  Map& operator=(Map&& o) noexcept = default;

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Insert or replace (keeps the first position). Returns the stored value.
  Value& set(std::string_view key, Value v);
  // Python d[key]: inserts null when absent.
  Value& operator[](std::string_view key);
  // Removes key if present; later entries keep their relative order.
  bool erase(std::string_view key);
  void clear();

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const Entry& at_index(size_t i) const { return entries_[i]; }

 private:
  static constexpr size_t kIndexThreshold = 8;
  void rebuild_index();
  std::vector<Entry> entries_;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

// ---- inline reads ----

inline bool Value::as_bool() const { assert(kind_ == Kind::Bool); return b_; }
inline int64_t Value::as_int() const { assert(kind_ == Kind::Int); return i_; }
inline double Value::as_float() const { assert(kind_ == Kind::Float); return d_; }
inline const std::string& Value::as_str() const {
  assert(kind_ == Kind::Str);
  return shared_text_ ? text_->value : s_;
}
inline const List& Value::as_list() const { assert(kind_ == Kind::List); return l_->value; }
inline const Map& Value::as_map() const { assert(kind_ == Kind::Map); return m_->value; }
inline const Value* Value::get(std::string_view key) const {
  return kind_ == Kind::Map ? m_->value.find(key) : nullptr;
}

}  // namespace tv
