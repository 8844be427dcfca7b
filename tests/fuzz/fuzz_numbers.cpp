// core's number and text conversions, each checked against an independent
// reference where one exists:
//  - float(): glibc strtod on plain decimal text; int(): std::from_chars;
//    an int() text must give the same number through float();
//  - repr(float): reads back to the same double (strtod) with the fewest
//    digits (printf %.Ne), in the layout Python picks for that exponent;
//  - format(x, ".Nf") and round(x, n): glibc printf %.Nf, which rounds the
//    exact binary value half to even as Python does; the grouped format is
//    the plain one with commas; round(x) against a floor-based reference;
//  - text: code-point length, splitlines/strip/decode consistency, repr quoting.
// The first byte picks the family; the rest is the input.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "fuzz_support.hpp"

namespace {

using tv::fuzz::check;

bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool plain_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c <= 0x20 || c == 0x7f || c == '_') return false;
  return !s.empty();
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, ASCII only.
bool strict_decimal(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const bool whole = digits();
  bool frac = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac = digits();
  }
  if (!whole && !frac) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// [-]d{1,3}(,ddd)* before any point.
bool well_grouped(std::string_view g) {
  if (!g.empty() && g[0] == '-') g.remove_prefix(1);
  g = g.substr(0, g.find('.'));
  const size_t first = g.find(',') == std::string_view::npos ? g.size() : g.find(',');
  if (first == 0 || first > 3) return false;
  for (size_t k = first; k < g.size(); k += 4) {
    if (g[k] != ',' || k + 4 > g.size()) return false;
    for (size_t d = k + 1; d < k + 4; ++d)
      if (g[d] < '0' || g[d] > '9') return false;
  }
  return true;
}

void text_to_numbers(std::string_view s) {
  const std::optional<double> f = tv::py::parse_float(s);
  if (strict_decimal(s)) check(f.has_value(), "float() refused a plain decimal", s);
  if (f && plain_ascii(s)) {
    const std::string z(s);
    char* end = nullptr;
    const double ref = std::strtod(z.c_str(), &end);
    check(end == z.c_str() + z.size(), "float() accepted what strtod does not read whole", s);
    check(same_double(*f, ref), "float() differs from strtod", s);
  }

  int64_t i = 0;
  const tv::py::IntStatus st = tv::py::parse_int(s, i);
  if (st == tv::py::IntStatus::Ok) {
    check(f.has_value() && *f == static_cast<double>(i), "int() text reads differently as float()", s);
    check(tv::py::int_str(i) == std::to_string(i), "str(int)", s);
    std::string grouped = tv::py::int_grouped(i);
    check(well_grouped(grouped), "comma placement", grouped);
    std::erase(grouped, ',');
    check(grouped == std::to_string(i), "grouped int is not the plain one", s);
  }
  if (plain_ascii(s) && st != tv::py::IntStatus::Invalid) {
    std::string_view digits = s;
    if (digits[0] == '+') digits.remove_prefix(1);
    int64_t ref = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), ref);
    check(r.ptr == digits.data() + digits.size(), "int() accepted what from_chars does not read", s);
    if (st == tv::py::IntStatus::Ok) {
      check(r.ec == std::errc() && ref == i, "int() differs from from_chars", s);
    } else {
      check(r.ec == std::errc::result_out_of_range, "int() overflow that fits", s);
    }
  }
}

// Significant digits without trailing zeros, and the decimal exponent of the
// first one, of a nonzero number written as [-]ddd[.ddd][e[+-]dd].
std::pair<std::string, int> digits_and_exponent(std::string_view t) {
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  const size_t e = t.find_first_of("eE");
  const int exp = e == std::string_view::npos ? 0 : std::atoi(std::string(t.substr(e + 1)).c_str());
  const std::string_view mant = t.substr(0, e);
  const size_t dot = mant.find('.');
  const std::string_view int_part = mant.substr(0, dot);
  std::string all(int_part);
  if (dot != std::string_view::npos) all += mant.substr(dot + 1);
  const size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return {"", 0};
  std::string digits = all.substr(first);
  while (digits.back() == '0') digits.pop_back();
  return {digits, static_cast<int>(int_part.size()) - 1 - static_cast<int>(first) + exp};
}

// Fewest significant digits that read back as x (positive, finite), as d.ddde[+-]x.
// printf rounds to the nearest n-digit decimal; at a power of two the values
// that read back as x lie closer on the lower side, so a neighbour of that
// nearest decimal may read back where the nearest does not.
std::string shortest_printf(double x) {
  char buf[64];
  for (int p = 0; p < 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p, x);
    if (std::strtod(buf, nullptr) == x) return buf;
    const std::string_view t(buf);
    const size_t e = t.find('e');
    std::string digits(t.substr(0, e));
    if (digits.size() > 1) digits.erase(1, 1);  // the point
    const int exp = std::atoi(buf + e + 1);
    for (int step : {+1, -1}) {
      std::string d = digits;
      int ex = exp;
      size_t i = d.size();
      while (i > 0) {  // add or take one unit in the last place
        --i;
        if (step > 0 && d[i] == '9') { d[i] = '0'; continue; }
        if (step < 0 && d[i] == '0') { d[i] = '9'; continue; }
        d[i] = static_cast<char>(d[i] + step);
        break;
      }
      if (step > 0 && d[0] == '0') {  // 9.99 -> 10.0
        d.insert(0, 1, '1');
        d.pop_back();
        ++ex;
      } else if (step < 0 && d[0] == '0') {  // 1.00 -> 0.99 -> 9.99e-1
        d.erase(0, 1);
        d.push_back('9');
        --ex;
      }
      std::string candidate = d.substr(0, 1);
      if (d.size() > 1) candidate += "." + d.substr(1);
      candidate += "e" + std::to_string(ex);
      if (std::strtod(candidate.c_str(), nullptr) == x) return candidate;
    }
  }
  std::snprintf(buf, sizeof buf, "%.16e", x);
  return buf;
}

void double_to_text(double x, int n) {
  const std::string r = tv::py::float_repr(x);
  if (std::isnan(x)) {
    check(r == "nan", "repr of nan", r);
  } else if (std::isinf(x)) {
    check(r == (x > 0 ? "inf" : "-inf"), "repr of inf", r);
  } else {
    check(same_double(std::strtod(r.c_str(), nullptr), x), "repr does not read back", r);
    check(same_double(*tv::py::parse_float(r), x), "repr does not read back through float()", r);
    if (x != 0.0) {
      const std::string want = shortest_printf(std::fabs(x));
      const auto want_de = digits_and_exponent(want);
      check(want_de == digits_and_exponent(r), "repr digits differ from the shortest printf",
            r + " vs " + want);
      const bool sci = r.find('e') != std::string::npos;
      check(sci == (want_de.second < -4 || want_de.second >= 16), "repr layout", r);
    }
  }

  // Python's own limit on precision in format() is far above what we use.
  const int prec = n % 40;
  const std::string fixed = tv::py::format_fixed(x, prec);
  std::string grouped = tv::py::format_fixed_grouped(x, prec);
  if (std::isfinite(x)) {
    std::string ref(std::snprintf(nullptr, 0, "%.*f", prec, x), '\0');
    std::snprintf(ref.data(), ref.size() + 1, "%.*f", prec, x);
    check(fixed == ref, "fixed format differs from printf", fixed + " vs " + ref);
    std::string no_commas;
    for (char c : grouped)
      if (c != ',') no_commas.push_back(c);
    check(no_commas == fixed, "grouped format is not the fixed one", grouped);
    check(well_grouped(grouped), "comma placement", grouped);

    const double rounded = tv::py::round_to(x, prec);
    const double ref_round = std::strtod(ref.c_str(), nullptr);
    const double want = ref_round == 0.0 ? std::copysign(0.0, x) : ref_round;
    check(same_double(rounded, want), "round(x, n) differs from printf", tv::py::float_repr(x));

    if (std::fabs(x) < 9.2e18) {
      const double fl = std::floor(x);
      const double diff = x - fl;
      double want_int = fl;
      if (diff > 0.5 || (diff == 0.5 && std::fmod(fl, 2.0) != 0.0)) want_int = fl + 1.0;
      check(static_cast<double>(tv::py::round_half_even(x)) == want_int, "round(x)",
            tv::py::float_repr(x));
    }
  }
}

void text_checks(std::string_view bytes) {
  const std::string decoded = tv::utf8::decode_replace(bytes);
  check(tv::utf8::valid(decoded), "decode_replace gave ill-formed text");
  if (!tv::utf8::valid(bytes)) return;
  check(decoded == bytes, "decode_replace changed valid text");

  const std::u32string cps = tv::utf8::to_u32(bytes);
  check(tv::utf8::from_u32(cps) == bytes, "code point round trip");
  check(tv::py::len(bytes) == cps.size(), "len()");

  std::string joined;
  for (const std::string& line : tv::py::splitlines(bytes, true)) joined += line;
  check(joined == bytes, "splitlines(keepends) does not rebuild the text");
  check(tv::py::strip(bytes) == tv::py::strip_view(bytes), "strip and strip_view differ");
  check(tv::utf8::valid(tv::py::lower(bytes)) && tv::utf8::valid(tv::py::upper(bytes)),
        "case mapping gave ill-formed text");

  const std::string r = tv::py::repr_str(bytes);
  check(r.size() >= 2 && (r.front() == '\'' || r.front() == '"') && r.back() == r.front(),
        "repr quoting", r);
  check(tv::utf8::valid(r), "repr gave ill-formed text");
  bool simple = true;
  for (unsigned char c : bytes)
    if (c < 0x20 || c >= 0x7f || c == '\'' || c == '\\') simple = false;
  if (simple) check(r == "'" + std::string(bytes) + "'", "repr of plain text", r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      text_to_numbers(rest);
      break;
    case 1: {
      if (rest.size() < 9) return -1;
      double x;
      std::memcpy(&x, rest.data(), sizeof x);
      double_to_text(x, static_cast<unsigned char>(rest[8]));
      break;
    }
    default:
      text_checks(rest);
      break;
  }
  return 0;
}
