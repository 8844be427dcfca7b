// Python's text conventions, reproduced once: number text, truthiness, str/repr,
// float()/int() of text, strip/splitlines/lower, code-point lengths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tv::py {

// --- values ---
bool truthy(const Value& v);                 // bool(v)
std::string str(const Value& v);             // str(v): "True", "None", "2.0", lists/dicts as repr
std::string repr(const Value& v);            // repr(v): texts quoted as Python does
std::string repr_str(std::string_view s);    // repr of a text
const char* type_name(const Value& v);       // type(v).__name__: "NoneType", "int", "dict", ...

// --- numbers to text ---
std::string float_repr(double x);                    // "2.0", "1e-05", "1e+16", "inf", "nan", "-0.0"
std::string int_str(int64_t i);
std::string int_grouped(int64_t i);                // format(i, ","): "1,200"
std::string format_fixed(double x, int precision);  // format(x, ".Nf"), correctly rounded
std::string format_fixed_grouped(double x, int precision);  // format(x, ",.Nf")
double round_to(double x, int ndigits);             // round(x, n) for n >= 0
int64_t round_half_even(double x);                   // round(x) for finite |x| < 2**63

// --- text to numbers ---
// float(s): Unicode white space stripped, sign, digits with single underscores,
// fraction, exponent, inf/infinity/nan in any case. nullopt when Python raises.
std::optional<double> parse_float(std::string_view s);
enum class IntStatus { Ok, Invalid, Overflow };
// int(s) in base 10: Overflow when Python would accept it but it exceeds int64.
IntStatus parse_int(std::string_view s, int64_t& out);
std::optional<int64_t> parse_int(std::string_view s);  // nullopt on Invalid or Overflow

// --- text ---
bool is_space(char32_t cp);                  // str.isspace() set
std::string strip(std::string_view s);
std::string_view strip_view(std::string_view s);  // strip() without copying: a view into s
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
std::string strip_chars(std::string_view s, std::string_view chars);   // s.strip(chars)
std::string lstrip_chars(std::string_view s, std::string_view chars);
std::string rstrip_chars(std::string_view s, std::string_view chars);
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
std::vector<std::string> split_ws(std::string_view s);   // s.split()
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
std::string lower(std::string_view s);       // full Unicode lower-casing
std::string upper(std::string_view s);
size_t len(std::string_view s);              // code points
std::string slice(std::string_view s, int64_t start, int64_t stop);  // s[start:stop] in code points
std::string ljust(std::string_view s, size_t width, char32_t fill = U' ');
std::string rjust(std::string_view s, size_t width, char32_t fill = U' ');
std::string center(std::string_view s, size_t width, char32_t fill = U' ');
bool startswith(std::string_view s, std::string_view prefix);
bool endswith(std::string_view s, std::string_view suffix);
std::string replace(std::string_view s, std::string_view old, std::string_view with);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool isdigit(std::string_view s);            // str.isdigit()

}  // namespace tv::py
