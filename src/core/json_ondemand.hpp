// Strict reading with simdjson's on-demand API, for documents too large to
// hold as a tree. On-demand checks only what it is asked to read: a value left
// unread is skipped by counting brackets, and malformed structure after it goes
// unnoticed. The functions here consume every value they are handed in a way
// that checks it as tv::json::parse (simdjson's DOM reader) checks it, with the
// same nesting limit and the same error texts: a walk that hands every value of
// a document to one of them, and calls finish() at the end, accepts exactly the
// documents tv::json::parse accepts. (Which error a malformed document reports
// first can differ: the two readers meet its faults in another order.)
//
// Code that includes this compiles with simdjson's flags (PkgConfig::SIMDJSON),
// as core does: simdjson's parser has other members without its thread option.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/value.hpp"

namespace tv::json::ondemand {

namespace od = simdjson::ondemand;

// A refused document. what() is the text tv::json::parse gives for the same code.
class Error : public std::runtime_error {
 public:
  explicit Error(simdjson::error_code code);
  simdjson::error_code code() const noexcept { return code_; }

 private:
  simdjson::error_code code_;
};

// tv::json::parse's wording of a simdjson error.
std::string error_text(simdjson::error_code code);

[[noreturn]] void fail(simdjson::error_code code);
inline void check(simdjson::error_code code) {
  if (code != simdjson::SUCCESS) [[unlikely]]
    fail(code);
}

// Levels: a document's root value is at level 1; the members and elements of a
// value at level n are at level n + 1. tv::json::parse refuses a map or list at
// level kMaxDepth or deeper once it has a member or element (an empty one is
// accepted there).
inline void check_level(size_t level) {
  if (level >= kMaxDepth) [[unlikely]]
    fail(simdjson::DEPTH_ERROR);
}

// The parser's own depth: room beyond ours, so that ours is the one that reports.
inline constexpr size_t kParserDepth = kMaxDepth + 2;

// The kind tv::json::parse gives the value (an integer beyond int64 is a float
// there). Consumes nothing.
Value::Kind kind_of(od::value& v);

// A number as tv::json::parse reads it: an Int (integer set, number its
// double) or a Float (number). Checked and consumed.
struct Number {
  Value::Kind kind = Value::Kind::Int;
  int64_t integer = 0;
  double number = 0.0;
};
Number read_number(od::value& v);

// A string value's text, checked and consumed. The view stays valid as long as
// the parser's current document: it points into the input or, when the text
// had escapes, into the parser's string buffer.
std::string_view read_string(od::value& v);

// A member's name, checked; the same lifetime as read_string's.
std::string_view read_key(od::field& f);

// Checks and consumes a whole value at `level`; returns its number of members
// or elements (0 for a scalar). Recursion is bounded by the nesting limit.
size_t skip(od::value v, size_t level);

namespace detail {

template <class Fn>
size_t each_member(od::object obj, size_t level, Fn& fn) {
  size_t n = 0;
  for (auto member : obj) {
    od::field f;
    check(std::move(member).get(f));
    if (n++ == 0) check_level(level);
    const std::string_view key = read_key(f);
    fn(key, f.value());
  }
  return n;
}

template <class Fn>
size_t each_element(od::array arr, size_t level, Fn& fn) {
  size_t n = 0;
  for (auto element : arr) {
    od::value e;
    check(std::move(element).get(e));
    if (n++ == 0) check_level(level);
    fn(e);
  }
  return n;
}

}  // namespace detail

// Calls fn(key, od::value) for each member of the map v at `level` (its
// members are at level + 1), in document order, repeated names too; fn must
// consume the value with these functions. Returns the number of members.
// Throws unless v is a map.
template <class Fn>
size_t members(od::value v, size_t level, Fn&& fn) {
  od::object obj;
  check(v.get_object().get(obj));
  return detail::each_member(obj, level, fn);
}

// Calls fn(od::value) for each element of a list at `level`; as members().
template <class Fn>
size_t elements(od::value v, size_t level, Fn&& fn) {
  od::array arr;
  check(v.get_array().get(arr));
  return detail::each_element(arr, level, fn);
}

// --- documents ---
// A document is iterated from the text tv::json::parse would be given (with
// simdjson's padding after it).

// Calls fn(key, od::value) for each member of a root map (level 1), as
// members(). Call finish() after it.
template <class Fn>
size_t root_members(od::document& doc, Fn&& fn) {
  od::object obj;
  check(doc.get_object().get(obj));
  return detail::each_member(obj, 1, fn);
}

// Once the root is consumed: throws unless only white space follows it.
void finish(od::document& doc);

// Checks and consumes a whole document of any kind, finish() included;
// returns the kind of its root. `text` is the text the document iterates.
// On-demand's own readers of a root scalar refuse some that tv::json::parse
// accepts (a long number, a literal before much white space): a root number or
// literal is read from a copy of its text instead.
Value::Kind skip_document(od::document& doc, std::string_view text);

}  // namespace tv::json::ondemand
