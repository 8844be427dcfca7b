#include "core/json_ondemand.hpp"

#include <cstring>
#include <optional>

#include "core/pytext.hpp"

namespace tv::json::ondemand {

Error::Error(simdjson::error_code code) : std::runtime_error(error_text(code)), code_(code) {}

std::string error_text(simdjson::error_code code) {
  return code == simdjson::UTF8_ERROR ? "invalid UTF-8 in document" : simdjson::error_message(code);
}

void fail(simdjson::error_code code) { throw Error(code); }

namespace {

Value::Kind number_kind(od::number_type t) {
  // tv::json::parse keeps an integer beyond int64 as the nearest double.
  return t == od::number_type::signed_integer ? Value::Kind::Int : Value::Kind::Float;
}

Value::Kind kind_of_type(od::json_type t) {
  switch (t) {
    case od::json_type::array: return Value::Kind::List;
    case od::json_type::object: return Value::Kind::Map;
    case od::json_type::string: return Value::Kind::Str;
    case od::json_type::boolean: return Value::Kind::Bool;
    case od::json_type::null: return Value::Kind::Null;
    case od::json_type::number: break;
  }
  return Value::Kind::Float;
}

}  // namespace

Value::Kind kind_of(od::value& v) {
  od::json_type t;
  check(v.type().get(t));
  if (t != od::json_type::number) return kind_of_type(t);
  od::number_type nt;
  check(v.get_number_type().get(nt));
  return number_kind(nt);
}

Number read_number(od::value& v) {
  // get_number() checks the text as the JSON reader does, but simdjson 3.0.1's
  // on-demand values of long decimals are wrong (get_number() gives 0 past 19
  // digits, get_double() misreads "0.0960000000000000000000"): a decimal is
  // converted from its text, correctly rounded as the JSON reader does.
  std::string_view text = v.raw_json_token();
  od::number n;
  check(v.get_number().get(n));
  Number out;
  if (n.is_int64()) {
    out.integer = n.get_int64();
    out.number = static_cast<double>(out.integer);
    return out;
  }
  out.kind = Value::Kind::Float;
  if (n.is_uint64()) {
    out.number = static_cast<double>(n.get_uint64());
    return out;
  }
  const std::optional<double> d = py::parse_float(text);
  if (!d) fail(simdjson::NUMBER_ERROR);
  out.number = *d;
  return out;
}

std::string_view read_string(od::value& v) {
  // The raw token runs from the opening quote to the next token; stage 1 has
  // already found the closing quote and checked UTF-8 and control characters.
  // Without a backslash before the first quote there is nothing to unescape.
  const std::string_view raw = v.raw_json_token();
  if (!raw.empty() && raw[0] == '"') {
    const char* body = raw.data() + 1;
    const void* quote = std::memchr(body, '"', raw.size() - 1);
    if (quote) {
      const size_t length = static_cast<size_t>(static_cast<const char*>(quote) - body);
      if (!std::memchr(body, '\\', length)) {
        od::raw_json_string consumed;
        check(v.get_raw_json_string().get(consumed));
        return {body, length};
      }
    }
  }
  std::string_view s;
  check(v.get_string().get(s));
  return s;
}

std::string_view read_key(od::field& f) {
  const char* raw = f.key().raw();
  size_t i = 0;
  while (raw[i] != '"') {
    if (raw[i] == '\\') {
      std::string_view k;
      check(f.unescaped_key().get(k));
      return k;
    }
    ++i;
  }
  return {raw, i};
}

size_t skip(od::value v, size_t level) {
  od::json_type t;
  check(v.type().get(t));
  switch (t) {
    case od::json_type::object:
      return members(v, level, [&](std::string_view, od::value member) { skip(member, level + 1); });
    case od::json_type::array:
      return elements(v, level, [&](od::value element) { skip(element, level + 1); });
    case od::json_type::string:
      (void)read_string(v);
      return 0;
    case od::json_type::number: {
      od::number n;
      check(v.get_number().get(n));
      return 0;
    }
    case od::json_type::boolean: {
      bool b;
      check(v.get_bool().get(b));
      return 0;
    }
    case od::json_type::null: {
      bool is_null = false;
      check(v.is_null().get(is_null));
      if (!is_null) fail(simdjson::N_ATOM_ERROR);
      return 0;
    }
  }
  return 0;
}

void finish(od::document& doc) {
  // current_location() fails only at the end of the input.
  if (!doc.current_location().error()) fail(simdjson::TAPE_ERROR);
}

namespace {

// A root number or literal, read as an element of a list that holds a copy of
// it: inside a list on-demand reads it as tv::json::parse reads a root scalar.
Value::Kind scalar_document(od::document& doc, std::string_view text) {
  std::string_view token;
  check(doc.raw_json_token().get(token));
  // The token runs to the next one, or to the end when it is the only one.
  if (token.data() + token.size() != text.data() + text.size()) fail(simdjson::TAPE_ERROR);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
    token.remove_suffix(1);
  std::string wrapped;
  wrapped.reserve(token.size() + 2);
  wrapped.append("[").append(token).append("]");
  const simdjson::padded_string padded(wrapped);
  od::parser parser;
  od::document copy;
  check(parser.iterate(padded).get(copy));
  od::array list;
  check(copy.get_array().get(list));
  Value::Kind kind = Value::Kind::Null;
  auto each = [&](od::value element) {
    kind = kind_of(element);
    skip(element, 2);
  };
  if (detail::each_element(list, 1, each) != 1) fail(simdjson::TAPE_ERROR);
  finish(copy);
  return kind;
}

}  // namespace

Value::Kind skip_document(od::document& doc, std::string_view text) {
  od::json_type t;
  check(doc.type().get(t));
  Value::Kind kind = Value::Kind::Null;
  switch (t) {
    case od::json_type::object:
      root_members(doc, [](std::string_view, od::value member) { skip(member, 2); });
      kind = Value::Kind::Map;
      break;
    case od::json_type::array: {
      od::array list;
      check(doc.get_array().get(list));
      auto each = [](od::value element) { skip(element, 2); };
      detail::each_element(list, 1, each);
      kind = Value::Kind::List;
      break;
    }
    case od::json_type::string: {
      std::string_view s;
      check(doc.get_string().get(s));
      kind = Value::Kind::Str;
      break;
    }
    default:
      return scalar_document(doc, text);
  }
  finish(doc);
  return kind;
}

}  // namespace tv::json::ondemand
