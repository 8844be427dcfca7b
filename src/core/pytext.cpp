/*
 * Reproduces Python's text and number behaviour over UTF-8 strings and Values: repr and str of
 * values, float and integer formatting, number parsing, and the str methods for stripping,
 * splitting, case mapping, padding and slicing. Code points are read one at a time with utf8::next
 * and written with utf8::append. Character classes come from utf8proc's categories and case
 * mappings plus the included tables. Both parsers strip Unicode white space and map non-ASCII
 * decimal digits to ASCII before applying Python's grammar, which allows underscores between
 * digits.
 */
#include "core/pytext.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "core/utf8.hpp"

namespace tv::py {

namespace {
#include "core/pytext_tables.inc"

// Shortest round-trip digits and decimal exponent of a finite, non-zero |x|.
void shortest_digits(double x, std::string& digits, int& exp10) {
  // Without a precision, scientific to_chars gives the shortest digits that read back to x. For
  // example, 1234.5 gives "1.2345e+03", which yields digits "12345" and exp10 3.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  // The sign is dropped here; float_repr adds it itself from x.
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  const size_t e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e))
    if (c != '.') digits.push_back(c);
  // The exponent keeps its sign, so "e-05" gives -5. The loop below trims trailing zeros but keeps
  // at least one digit.
  exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// A code point counts as cased when it has a distinct lower or upper mapping, or when it is in a
// lowercase, uppercase or titlecase letter category. lower() uses this for the final-sigma test.
bool is_cased(char32_t c) {
  return utf8proc_tolower(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c) ||
         utf8proc_toupper(static_cast<utf8proc_int32_t>(c)) != static_cast<utf8proc_int32_t>(c) ||
         utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LL ||
         utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LU ||
         utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LT;
}

// lower() skips over these code points (marks, format characters, modifier letters and symbols,
// and the listed punctuation) when it looks for the cased neighbours of a capital sigma.
bool is_case_ignorable(char32_t c) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
         cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK || c == U'\'' || c == U'.' ||
         c == U':' || c == U'^' || c == U'`' || c == 0x00B7 || c == 0x2019;
}

// Apart from the space, a code point is unprintable when its category is control, format,
// surrogate, private-use, unassigned or separator. repr_str escapes such code points.
bool is_printable(char32_t c) {
  if (c == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF: case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

// These are the boundaries splitlines() breaks at; splitlines itself joins a carriage return and
// the line feed after it into one break.
bool is_linebreak(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Python's strip family over any code-point predicate; a view into `s`.
template <typename Pred>
std::string_view strip_if(std::string_view s, Pred drop, bool left, bool right) {
  // b and e close in from both ends, and the result is always a view of s, never a copy.
  size_t b = 0, e = s.size();
  if (left) {
    while (b < e) {
      const unsigned char c = static_cast<unsigned char>(s[b]);
      if (c < 0x80) {  // ASCII fast path: most text is plain
        if (!drop(c)) break;
        ++b;
        continue;
      }
      // A non-ASCII code point is decoded in full, and b moves past all of its bytes only when the
      // code point is dropped.
      size_t i = b;
      if (!drop(utf8::next(s, i))) break;
      b = i;
    }
  }
  if (right) {
    while (e > b) {
      // This steps back over continuation bytes (10xxxxxx) to the first byte of the last code
      // point, never past b, and then decodes that code point forward.
      size_t start = e - 1;
      while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
      size_t i = start;
      if (!drop(utf8::next(s, i))) break;
      e = start;
    }
  }
  return s.substr(b, e - b);
}

std::string_view strip_view(std::string_view s, bool left, bool right) {
  return strip_if(s, is_space, left, right);
}

std::string_view strip_chars_view(std::string_view s, std::string_view chars, bool left, bool right) {
  // chars is decoded into code points, so a multi-byte character in it strips as one unit rather
  // than byte by byte. An empty chars strips nothing.
  const std::u32string set = utf8::to_u32(chars);
  return strip_if(s, [&](char32_t c) { return set.find(c) != std::u32string::npos; }, left, right);
}

// Digits with single underscores between them; returns the digits without underscores.
bool take_digitpart(std::string_view s, size_t& i, std::string& out) {
  // A part must start with a digit, and an underscore is taken only between two digits. So "1_000"
  // gives "1000", while "1__0" and "1_" stop at their first underscore and leave i there for the
  // caller to refuse.
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  out.push_back(s[i++]);
  while (i < s.size()) {
    if (s[i] >= '0' && s[i] <= '9') {
      out.push_back(s[i++]);
    } else if (s[i] == '_' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
      ++i;
    } else {
      break;
    }
  }
  return true;
}

// Python's number parsers accept any Unicode decimal digit (category Nd); digits
// come in runs of ten starting at zero, so the value is the offset in the run.
std::string ascii_digits(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t c = utf8::next(s, i);
    if (c >= 0x80 && utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND) {
      // Walks back to the first code point of the digit run, so a digit three places after the
      // run's start gives '3'. When runs of ten sit back to back, the walk reaches the start of
      // the first run and % 10 still gives the offset.
      char32_t start = c;
      while (start > 0 && utf8proc_category(static_cast<utf8proc_int32_t>(start - 1)) == UTF8PROC_CATEGORY_ND) --start;
      out.push_back(static_cast<char>('0' + (c - start) % 10));
    } else {
      // Every other code point, ASCII included, is copied as its bytes.
      out.append(s.substr(at, i - at));
    }
  }
  return out;
}

// Lets the parsers skip the digit mapping for plain ASCII text.
bool has_non_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Only a is lower-cased, so b must already be lower-case ASCII, as the literals "inf", "infinity"
// and "nan" are.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

// ---------------- values ----------------

const char* type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "NoneType";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::Str: return "str";
    case Value::Kind::List: return "list";
    case Value::Kind::Map: return "dict";
  }
  return "object";
}

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return false;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int() != 0;
    case Value::Kind::Float: return v.as_float() != 0.0;
    case Value::Kind::Str: return !v.as_str().empty();
    case Value::Kind::List: return !v.as_list().empty();
    case Value::Kind::Map: return !v.as_map().empty();
  }
  return false;
}

// Only a top-level string is shown bare. Every other kind, and every string nested in a list or
// map, goes through repr.
std::string str(const Value& v) {
  if (v.is_str()) return v.as_str();
  return repr(v);
}

std::string repr(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "None";
    case Value::Kind::Bool: return v.as_bool() ? "True" : "False";
    case Value::Kind::Int: return int_str(v.as_int());
    case Value::Kind::Float: return float_repr(v.as_float());
    case Value::Kind::Str: return repr_str(v.as_str());
    case Value::Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const Value& e : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        out += repr(e);
      }
      return out + "]";
    }
    case Value::Kind::Map: {
      std::string out = "{";
      bool first = true;
      // Map keys are always shown through repr_str, in the map's own iteration order.
      for (const auto& [k, e] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        out += repr_str(k);
        out += ": ";
        out += repr(e);
      }
      return out + "}";
    }
  }
  return {};
}

std::string repr_str(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when the text holds a single quote and no double quote, so it's
  // gives "it's". Text holding both kinds of quote is single-quoted, and its single quotes are
  // escaped below.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  size_t i = 0;
  static const char* hex = "0123456789abcdef";
  while (i < s.size()) {
    const size_t start = i;
    const char32_t c = utf8::next(s, i);
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else if (c < 0x7F || is_printable(c)) {
      out.append(s.substr(start, i - start));
    } else if (c <= 0xFF) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else if (c <= 0xFFFF) {
      out += "\\u";
      for (int sh = 12; sh >= 0; sh -= 4) out.push_back(hex[(c >> sh) & 15]);
    } else {
      out += "\\U";
      for (int sh = 28; sh >= 0; sh -= 4) out.push_back(hex[(c >> sh) & 15]);
    }
  }
  out.push_back(quote);
  return out;
}

// ---------------- numbers to text ----------------

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  std::string digits;
  int e;
  shortest_digits(x, digits, e);
  std::string out = x < 0 ? "-" : "";
  const int n = static_cast<int>(digits.size());
  // Plain notation is used for decimal exponents from -4 through 15; anything else switches to
  // exponent form.
  if (e >= -4 && e < 16) {
    if (e >= 0) {
      // Examples: 1e15 has digits "1" and e 15, so fifteen zeros are appended and then ".0". 12.5
      // has digits "125" and e 1, and is split after two digits into "12.5".
      if (n <= e + 1) {
        out += digits;
        out.append(static_cast<size_t>(e + 1 - n), '0');
        out += ".0";
      } else {
        out += digits.substr(0, static_cast<size_t>(e + 1));
        out += '.';
        out += digits.substr(static_cast<size_t>(e + 1));
      }
    } else {
      // For example, 0.00012 has digits "12" and e -4, giving "0.", three zeros and "12".
      out += "0.";
      out.append(static_cast<size_t>(-e - 1), '0');
      out += digits;
    }
    return out;
  }
  // The exponent always has at least two digits, so 1e16 gives "1e+16" and 1.5e-7 gives "1.5e-07".
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += e < 0 ? "e-" : "e+";
  const int a = e < 0 ? -e : e;
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

std::string int_str(int64_t i) {
  // 32 bytes hold any int64, which is at most 20 characters with its sign.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  return std::string(buf, r.ptr);
}

std::string int_grouped(int64_t i) {
  const std::string digits = int_str(i);
  const size_t sign = digits[0] == '-' ? 1 : 0;
  std::string out = digits.substr(0, sign);
  const size_t n = digits.size() - sign;
  for (size_t k = 0; k < n; ++k) {
    // A comma goes before each digit that has a multiple of three digits to its right, so -1234567
    // gives -1,234,567.
    if (k > 0 && (n - k) % 3 == 0) out.push_back(',');
    out.push_back(digits[sign + k]);
  }
  return out;
}

std::string format_fixed(double x, int precision) {
  // NaN and infinities are spelled here and never reach to_chars.
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Large enough for 1e308 with any precision we use.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return float_repr(x);
  return std::string(buf, r.ptr);
}

std::string format_fixed_grouped(double x, int precision) {
  std::string s = format_fixed(x, precision);
  if (!std::isfinite(x)) return s;
  const size_t sign = (!s.empty() && s[0] == '-') ? 1 : 0;
  // Only the integer digits between the sign and the point are grouped, so 1234567.891 at
  // precision 2 gives 1,234,567.89.
  size_t int_end = s.find('.');
  if (int_end == std::string::npos) int_end = s.size();
  std::string out = s.substr(0, sign);
  const std::string_view digits(s.data() + sign, int_end - sign);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  out += s.substr(int_end);
  return out;
}

double round_to(double x, int ndigits) {
  // Non-finite values and both zeros are returned unchanged.
  if (!std::isfinite(x) || x == 0.0) return x;
  // The result is the double nearest to the correctly rounded fixed text. For example,
  // round_to(2.675, 2) reads back "2.67", because the stored 2.675 lies just below that decimal.
  const std::string s = format_fixed(x, ndigits);
  double out = 0.0;
  std::from_chars(s.data(), s.data() + s.size(), out);
  // Keep the sign of zero, as Python does (round(-0.001, 2) == -0.0).
  if (out == 0.0) return std::copysign(0.0, x);
  return out;
}

int64_t round_half_even(double x) {
  // nearbyint rounds in the current rounding mode, which by default sends halves to the even
  // neighbour: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(x));
}

// ---------------- text to numbers ----------------

std::optional<double> parse_float(std::string_view text) {
  // Surrounding white space is stripped and Unicode digits are mapped to ASCII, so the grammar
  // below only needs to handle ASCII.
  const std::string_view stripped = strip_view(text, true, true);
  const std::string converted = has_non_ascii(stripped) ? ascii_digits(stripped) : std::string();
  const std::string_view s = converted.empty() ? stripped : std::string_view(converted);
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  const std::string_view rest = s.substr(i);
  // After the sign, infinities and NaN are matched case-insensitively, so "-Infinity" gives -inf.
  if (ieq(rest, "inf") || ieq(rest, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
  if (ieq(rest, "nan")) return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  std::string clean;
  std::string intpart, fracpart, exppart;
  const bool has_int = take_digitpart(s, i, intpart);
  bool has_frac = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    has_frac = take_digitpart(s, i, fracpart);
  }
  // At least one side of the point needs digits: "5." and ".5" are accepted, but "." is not.
  if (!has_int && !has_frac) return std::nullopt;
  bool exp_neg = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_neg = s[i++] == '-';
    if (!take_digitpart(s, i, exppart)) return std::nullopt;
  }
  // Anything left over, such as "1e5x" or a second point, refuses the text.
  if (i != s.size()) return std::nullopt;
  // The number is rebuilt without underscores or sign for from_chars, so "-1_0.5e-3" becomes
  // "10.5e-3" with neg set.
  clean = (intpart.empty() ? "0" : intpart);
  if (!fracpart.empty()) clean += "." + fracpart;
  if (!exppart.empty()) clean += std::string("e") + (exp_neg ? "-" : "") + exppart;
  double v = 0.0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  // When from_chars reports out of range, the decimal magnitude decides. It is the count of
  // integer digits (or minus the zeros after the point) plus the exponent: "1e400" gives 1 + 400
  // and becomes inf, while "0.001e-400" gives -2 - 400 and becomes 0.
  if (r.ec == std::errc::result_out_of_range) {
    // Decide overflow vs underflow from the decimal magnitude.
    const size_t nz = intpart.find_first_not_of('0');
    long long mag;
    if (nz != std::string::npos) {
      mag = static_cast<long long>(intpart.size() - nz);
    } else {
      const size_t fz = fracpart.find_first_not_of('0');
      mag = fz == std::string::npos ? 0 : -static_cast<long long>(fz);
    }
    long long ex = 0;
    for (char c : exppart) {
      ex = ex * 10 + (c - '0');
      // Stopping at this bound keeps ex from overflowing on a very long exponent.
      if (ex > 100000000) break;
    }
    mag += exp_neg ? -ex : ex;
    v = mag > 0 ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" and a negative underflow both give -0.0.
  return neg ? -v : v;
}

IntStatus parse_int(std::string_view text, int64_t& out) {
  const std::string_view stripped = strip_view(text, true, true);
  const std::string converted = has_non_ascii(stripped) ? ascii_digits(stripped) : std::string();
  const std::string_view s = converted.empty() ? stripped : std::string_view(converted);
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::string digits;
  // Only one digit part is allowed, with no point or exponent. "1_000" gives 1000, while "1.0" and
  // an empty text are Invalid.
  if (!take_digitpart(s, i, digits) || i != s.size()) return IntStatus::Invalid;
  // Accumulate as a negative number so INT64_MIN fits.
  int64_t acc = 0;
  for (char c : digits) {
    const int d = c - '0';
    // The test is exact: truncating division rounds this negative bound up, so acc is refused only
    // when acc * 10 - d would fall below INT64_MIN.
    if (acc < (std::numeric_limits<int64_t>::min() + d) / 10) return IntStatus::Overflow;
    acc = acc * 10 - d;
  }
  if (!neg) {
    // A magnitude of 2^63 fits only as a negative, so "9223372036854775808" overflows while
    // "-9223372036854775808" is accepted.
    if (acc == std::numeric_limits<int64_t>::min()) return IntStatus::Overflow;
    acc = -acc;
  }
  out = acc;
  return IntStatus::Ok;
}

std::optional<int64_t> parse_int(std::string_view s) {
  int64_t v;
  // Both Invalid and Overflow become an empty result.
  if (parse_int(s, v) != IntStatus::Ok) return std::nullopt;
  return v;
}

// ---------------- text ----------------

bool is_space(char32_t c) {
  // This white-space set is used by the strip functions and split_ws, and through strip_view by
  // both number parsers.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view strip_view(std::string_view s) { return strip_view(s, true, true); }
// Each wrapper copies the view that strip_if gives into an owned string.
std::string strip(std::string_view s) { return std::string(strip_view(s, true, true)); }
std::string lstrip(std::string_view s) { return std::string(strip_view(s, true, false)); }
std::string rstrip(std::string_view s) { return std::string(strip_view(s, false, true)); }
std::string strip_chars(std::string_view s, std::string_view c) { return std::string(strip_chars_view(s, c, true, true)); }
std::string lstrip_chars(std::string_view s, std::string_view c) { return std::string(strip_chars_view(s, c, true, false)); }
std::string rstrip_chars(std::string_view s, std::string_view c) { return std::string(strip_chars_view(s, c, false, true)); }

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> out;
  size_t line_start = 0, i = 0;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t c = utf8::next(s, i);
    // A "\r\n" pair counts as one break, and keepends keeps the break's bytes. For example,
    // "a\r\nb\n" gives "a" and "b", or "a\r\n" and "b\n" with keepends. No empty line follows a
    // final break, and empty text gives no lines.
    if (!is_linebreak(c)) continue;
    size_t end_of_break = i;
    if (c == '\r' && i < s.size() && s[i] == '\n') end_of_break = ++i;
    out.emplace_back(s.substr(line_start, (keepends ? end_of_break : at) - line_start));
    line_start = end_of_break;
  }
  if (line_start < s.size()) out.emplace_back(s.substr(line_start));
  return out;
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  // word holds the start of the current run of non-space code points and is npos between runs. So
  // leading, trailing and repeated white space yield no empty strings: " a  b " gives "a" and "b".
  size_t i = 0, word = std::string_view::npos;
  while (i < s.size()) {
    const size_t at = i;
    const char32_t c = utf8::next(s, i);
    if (is_space(c)) {
      if (word != std::string_view::npos) out.emplace_back(s.substr(word, at - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = at;
    }
  }
  if (word != std::string_view::npos) out.emplace_back(s.substr(word));
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
  std::vector<std::string> out;
  if (sep.empty()) return {std::string(s)};  // Python raises; callers never pass it
  size_t start = 0;
  int n = 0;
  // A negative maxsplit means no limit. Otherwise at most maxsplit cuts are made, so
  // split("a,b,c", ",", 1) gives "a" and "b,c".
  while (maxsplit < 0 || n < maxsplit) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
    ++n;
  }
  // The tail is always appended, so a separator at the end yields a final empty string.
  out.emplace_back(s.substr(start));
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  }
  // Pure ASCII text maps byte by byte. Other text is decoded whole so that a sigma can look at its
  // neighbours.
  if (ascii) {
    for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  const std::u32string u = utf8::to_u32(s);
  for (size_t k = 0; k < u.size(); ++k) {
    const char32_t c = u[k];
    if (c == 0x130) {  // İ lower-cases to two code points
      out += "i\xCC\x87";
      continue;
    }
    if (c == 0x3A3) {  // Σ becomes final ς at the end of a word
      // Each direction skips case-ignorable code points to the nearest other one. In "ΟΔΟΣ." the
      // sigma has a cased letter before it and only an ignorable "." after it, so it becomes ς.
      bool before = false, after = false;
      for (size_t j = k; j-- > 0;) {
        if (is_case_ignorable(u[j])) continue;
        before = is_cased(u[j]);
        break;
      }
      for (size_t j = k + 1; j < u.size(); ++j) {
        if (is_case_ignorable(u[j])) continue;
        after = is_cased(u[j]);
        break;
      }
      utf8::append(out, before && !after ? 0x3C2 : 0x3C3);
      continue;
    }
    utf8::append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const char32_t c = utf8::next(s, i);
    if (c < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
      continue;
    }
    // Non-ASCII code points are looked up in kSpecialUpper first, whose matching entry supplies
    // ready UTF-8 text. Only code points not found there take utf8proc's one-to-one upper-case
    // mapping.
    bool special = false;
    for (const auto& sp : kSpecialUpper) {
      if (sp.cp == c) {
        out += sp.utf8;
        special = true;
        break;
      }
    }
    if (!special) utf8::append(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

size_t len(std::string_view s) {
  // Code points are counted as the bytes that are not continuation bytes (10xxxxxx).
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string slice(std::string_view s, int64_t start, int64_t stop) {
  const int64_t n = static_cast<int64_t>(len(s));
  // Indices count code points: a negative one counts from the end, and each is clamped to [0, n].
  // For example, slice("héllo", -3, 10) gets start 2 and stop 5 and gives "llo".
  const auto norm = [n](int64_t k) {
    if (k < 0) k += n;
    return k < 0 ? int64_t{0} : (k > n ? n : k);
  };
  start = norm(start);
  stop = norm(stop);
  if (stop <= start) return {};
  size_t i = 0;
  int64_t cp = 0;
  size_t b = 0;
  // One pass records the byte offset of the start code point and stops with i at the byte offset
  // of stop.
  while (i < s.size() && cp < stop) {
    if (cp == start) b = i;
    utf8::next(s, i);
    ++cp;
  }
  return std::string(s.substr(b, i - b));
}

namespace {
std::string fill_text(char32_t fill, size_t n) {
  std::string unit;
  // The fill is encoded once and then repeated n times.
  utf8::append(unit, fill);
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t k = 0; k < n; ++k) out += unit;
  return out;
}
}  // namespace

std::string ljust(std::string_view s, size_t width, char32_t fill) {
  const size_t n = len(s);
  // Width counts code points, and text that is already as wide is returned unchanged.
  if (n >= width) return std::string(s);
  return std::string(s) + fill_text(fill, width - n);
}

std::string rjust(std::string_view s, size_t width, char32_t fill) {
  const size_t n = len(s);
  if (n >= width) return std::string(s);
  return fill_text(fill, width - n) + std::string(s);
}

std::string center(std::string_view s, size_t width, char32_t fill) {
  const size_t n = len(s);
  if (n >= width) return std::string(s);
  // For example, "ab" in width 5 has margin 3 and an odd width, so left is 2 and the result is "
  // ab ". "abc" in width 6 has left 1.
  const size_t marg = width - n;
  // CPython's rule: the odd blank goes left only when both margin and width are odd.
  const size_t left = marg / 2 + (marg & width & 1);
  return fill_text(fill, left) + std::string(s) + fill_text(fill, marg - left);
}

// substr clamps to the length of s, so a prefix longer than s compares unequal.
bool startswith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endswith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string replace(std::string_view s, std::string_view old, std::string_view with) {
  if (old.empty()) {
    // Python inserts `with` between every code point and at both ends.
    std::string out(with);
    // For example, replace("ab", "", "-") gives "-a-b-", and an empty s gives just with.
    size_t i = 0;
    while (i < s.size()) {
      const size_t at = i;
      utf8::next(s, i);
      out.append(s.substr(at, i - at));
      out.append(with);
    }
    return out;
  }
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(old, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(with);
    // The search resumes after each match, so matches never overlap and replaced text is not
    // searched again.
    start = at + old.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.append(sep);
    out += parts[k];
  }
  return out;
}

bool isdigit(std::string_view s) {
  // Empty text is never a digit string.
  if (s.empty()) return false;
  size_t i = 0;
  while (i < s.size()) {
    const char32_t c = utf8::next(s, i);
    if (c >= '0' && c <= '9') continue;
    if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND) continue;
    // A code point that is neither an ASCII digit nor in category Nd is still accepted when it
    // falls in one of the inclusive ranges of kExtraDigitRanges.
    bool extra = false;
    for (const auto& r : kExtraDigitRanges) {
      if (c >= r[0] && c <= r[1]) { extra = true; break; }
    }
    if (!extra) return false;
  }
  return true;
}

}  // namespace tv::py
