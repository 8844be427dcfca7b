/*
 * Parses JSON text with simdjson's DOM parser, turns the resulting element tree into Value, and
 * serialises a Value back to text. parse rejects a leading BOM itself, sizes the parser for the
 * input and kMaxDepth, and reports parser failures in ondemand::error_text's wording. Only after a
 * successful parse does convert recurse over the tree. dumps recurses through dump, which sends
 * every string and map key through dump_string for escaping.
 */
#include "core/json.hpp"

#include <simdjson.h>

#include <cmath>
#include <vector>

#include "core/json_ondemand.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace tv::json {

namespace {

// Converts a simdjson element; depth is bounded by the parser's own limit.
Value convert(simdjson::dom::element el) {
  switch (el.type()) {
    case simdjson::dom::element_type::OBJECT: {
      Map m;
      for (auto field : simdjson::dom::object(el)) m.set(field.key, convert(field.value));
      return Value(std::move(m));
    }
    case simdjson::dom::element_type::ARRAY: {
      List l;
      simdjson::dom::array arr(el);
      // The size is known up front, so the push_backs below never reallocate.
      l.reserve(arr.size());
      for (auto child : arr) l.push_back(convert(child));
      return Value(std::move(l));
    }
    case simdjson::dom::element_type::STRING:
      return Value(std::string(std::string_view(el)));
    case simdjson::dom::element_type::INT64:
      return Value(static_cast<int64_t>(int64_t(el)));
    case simdjson::dom::element_type::UINT64:
      // Beyond int64: kept as the nearest double.
      return Value(static_cast<double>(uint64_t(el)));
    case simdjson::dom::element_type::DOUBLE:
      return Value(double(el));
    case simdjson::dom::element_type::BOOL:
      return Value(bool(el));
    case simdjson::dom::element_type::NULL_VALUE:
      return Value();
  }
  return Value();
}

void dump_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Escaping works on decoded code points, with i moved past each one by utf8::next, so a
    // multi-byte character becomes one escape, or two for a surrogate pair.
    const char32_t c = utf8::next(s, i);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    const auto u4 = [&](unsigned v) {
      out += "\\u";
      for (int sh = 12; sh >= 0; sh -= 4) out.push_back(hex[(v >> sh) & 15]);
    };
    if (c < 0x20 || (c >= 0x7F && c < 0x10000)) {
      if (c == 0x7F) out.push_back(0x7F);
      else u4(c);
    } else if (c >= 0x10000) {
      const unsigned v = c - 0x10000;
      u4(0xD800 + (v >> 10));
      u4(0xDC00 + (v & 0x3FF));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void dump(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += py::int_str(v.as_int()); return;
    case Value::Kind::Float: {
      const double d = v.as_float();
      // Non-finite floats are written as Python's bare NaN and Infinity tokens rather than
      // failing.
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
      else out += py::float_repr(d);
      return;
    }
    case Value::Kind::Str: dump_string(out, v.as_str()); return;
    case Value::Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        dump(out, e);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::Map: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        dump_string(out, k);
        out += ": ";
        dump(out, e);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

Result parse(std::string_view text) {
  Result r;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    r.error = "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)";
    return r;
  }
  simdjson::dom::parser parser;
  // Capacity is at least 64 bytes, so an empty text still allocates. Passing kMaxDepth makes
  // deeper nesting an error rather than deep recursion in convert.
  if (auto err = parser.allocate(text.size() < 64 ? 64 : text.size(), kMaxDepth); err) {
    r.error = simdjson::error_message(err);
    return r;
  }
  // The parser needs simdjson's padding after the text, so the input is copied into a padded
  // buffer.
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  // simdjson validates the whole input as UTF-8 while it parses.
  if (auto err = parser.parse(padded).get(root); err) {
    r.error = ondemand::error_text(err);
    return r;
  }
  r.value = convert(root);
  // ok is set only here, so it stays false on every early return.
  r.ok = true;
  return r;
}

std::string dumps(const Value& v) {
  std::string out;
  dump(out, v);
  return out;
}

}  // namespace tv::json
