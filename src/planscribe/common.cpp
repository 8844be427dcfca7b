/*
 * Shared helpers for the planscribe readers: quote stripping, reading numbers from value text,
 * cutting comments, building records, reading files, naming value kinds in errors, and printing
 * the one error line for a file.
 */
#include "planscribe/common.hpp"

#include <algorithm>

#include "core/console.hpp"
#include "core/fs.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace tv::planscribe::detail {

// Needs the same quote at both ends: "'a'" becomes "a", a lone '"' becomes empty, and "\"a'" is
// left as is and gives false.
bool unquote_once(std::string_view& s) {
  if (s.empty()) return false;
  char q = s.front();
  if ((q != '"' && q != '\'') || s.back() != q) return false;
  s = s.size() == 1 ? std::string_view() : s.substr(1, s.size() - 2);
  return true;
}

bool unquote_once(std::string& s) {
  std::string_view v = s;
  if (!unquote_once(v)) return false;
  s = std::string(v);
  return true;
}

namespace {

// Cheap rejection before the full readings: a number's first visible
// character is a sign, a digit or a point (non-ASCII may be a Unicode digit).
bool may_be_number(std::string_view text) {
  // A first visible character such as a letter rejects the text before any parse, so "inf" and
  // "nan" stay text.
  std::string_view s = tv::py::strip_view(text);
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  return c >= 0x80 || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<tv::Value> read_number(std::string_view text) {
  if (!may_be_number(text)) return std::nullopt;
  // A '.' anywhere selects the float reading, so "3.0" becomes a float and "42" an integer.
  if (text.find('.') != std::string_view::npos) {
    if (auto d = tv::py::parse_float(text)) return tv::Value(*d);
    return std::nullopt;
  }
  int64_t i = 0;
  if (tv::py::parse_int(text, i) == tv::py::IntStatus::Ok) return tv::Value(i);
  return std::nullopt;
}

tv::Value number_or_text(std::string text) {
  if (auto n = read_number(text)) return *std::move(n);
  return tv::Value(std::move(text));
}


std::string_view cut_comment(std::string_view s) {
  // The earlier of the two markers wins; std::min keeps npos only when neither occurs, so "8 //
  // size # x" becomes "8 ".
  size_t cut = std::min(s.find('#'), s.find("//"));
  return cut == std::string_view::npos ? s : s.substr(0, cut);
}

tv::Value make_record(std::string provider, tv::Value type, tv::Value name, tv::Value properties) {
  tv::Map rec;
  rec.set("provider", tv::Value(std::move(provider)));
  rec.set("type", std::move(type));
  rec.set("name", std::move(name));
  rec.set("properties", std::move(properties));
  return tv::Value(std::move(rec));
}

bool read_text_file(const std::string& path, std::string& out, std::string& error) {
  return tv::fs::read_text(path, out, error);
}

// Python-style kind names, so error texts read "NoneType" and "dict" rather than the C++ kind
// names.
const char* kind_name(const tv::Value& v) {
  switch (v.kind()) {
    case tv::Value::Kind::Null: return "NoneType";
    case tv::Value::Kind::Bool: return "bool";
    case tv::Value::Kind::Int: return "int";
    case tv::Value::Kind::Float: return "float";
    case tv::Value::Kind::Str: return "str";
    case tv::Value::Kind::List: return "list";
    case tv::Value::Kind::Map: return "dict";
  }
  return "value";
}

void report_file_error(std::string_view what, std::string_view path, std::string_view error) {
  std::string line(what);
  line.append(" ").append(path).append(": ").append(error);
  tv::console::out_line(tv::console::visible(line));
}

}  // namespace tv::planscribe::detail
