// Dynamic value: what a decoded JSON/YAML document or a resource record holds.
// Value semantics: copying a Value copies the whole tree (moves are cheap).
// Producers must bound nesting depth (destruction and copying recurse).
#pragma once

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

class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, Str, List, Map };

  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b) noexcept;
  Value(int i) noexcept;
  Value(int64_t i) noexcept;
  Value(double d) noexcept;
  Value(const char* s);
  Value(std::string s) noexcept;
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
  void destroy() noexcept;
  void copy_from(const Value& o);
  void move_from(Value&& o) noexcept;

  Kind kind_;
  union {
    bool b_;
    int64_t i_;
    double d_;
    std::string s_;
    List* l_;
    Map* m_;
  };
};

// Insertion-ordered string-keyed map. Storing an existing key replaces its value
// in place; lookups are hashed once the map is larger than a few entries.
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

}  // namespace tv
