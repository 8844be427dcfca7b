// Escapes of string and bytes literals as CPython decodes them, with its
// messages for the escapes it refuses. \N{...} names come from ICU, which
// carries the same Unicode version as CPython 3.12, and from Unicode's name
// aliases (a table made at build time).
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "loopsniff/pyast_name_aliases.hpp"
#include "loopsniff/pyast_parser.hpp"

namespace tv::loopsniff::pyast {

namespace {

bool hexval(char c, uint32_t& v) {
  if (c >= '0' && c <= '9') v = static_cast<uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f') v = static_cast<uint32_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') v = static_cast<uint32_t>(c - 'A' + 10);
  else return false;
  return true;
}

// The alias table sorted by name, at compile time.
constexpr auto kAliases = [] {
  std::array<name_aliases::Entry, std::size(name_aliases::kEntries)> a{};
  std::copy(std::begin(name_aliases::kEntries), std::end(name_aliases::kEntries), a.begin());
  std::sort(a.begin(), a.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  return a;
}();

int32_t alias_code(std::string_view upper) {
  auto it = std::lower_bound(kAliases.begin(), kAliases.end(), upper,
                             [](const name_aliases::Entry& e, std::string_view n) { return e.name < n; });
  return it != kAliases.end() && it->name == upper ? static_cast<int32_t>(it->cp) : -1;
}

constexpr std::string_view kCjk = "CJK UNIFIED IDEOGRAPH-";

// Code point of a character name as CPython 3.12's \N{...} takes it, or -1:
// names and aliases in any letter case, but the algorithmic names of CJK
// unified ideographs and Hangul syllables only as written in the standard
// (CJK: four or five upper-case hex digits), and no Tangut ideographs, which
// CPython 3.12's database does not name.
int32_t char_from_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return -1;
  char canon[512];
  UErrorCode st = U_ZERO_ERROR;
  if (name.starts_with(kCjk)) {
    std::string_view hex = name.substr(kCjk.size());
    if (hex.size() != 4 && hex.size() != 5) return -1;
    uint32_t v = 0;
    for (char c : hex) {
      uint32_t d;
      if ((c >= 'a' && c <= 'f') || !hexval(c, d)) return -1;
      v = v * 16 + d;
    }
    // In a CJK range only when ICU names it so (ICU 72 has CPython 3.12's ranges).
    u_charName(static_cast<UChar32>(v), U_UNICODE_CHAR_NAME, canon, sizeof canon, &st);
    return U_SUCCESS(st) && std::string_view(canon).starts_with(kCjk) ? static_cast<int32_t>(v) : -1;
  }
  std::string upper(name);
  for (char& c : upper) {
    if (static_cast<unsigned char>(c) >= 0x80) return -1;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  UChar32 c = u_charFromName(U_UNICODE_CHAR_NAME, upper.c_str(), &st);
  if (U_SUCCESS(st) && c >= 0) {
    int32_t n = u_charName(c, U_UNICODE_CHAR_NAME, canon, sizeof canon, &st);
    std::string_view cn(canon, U_SUCCESS(st) && n > 0 ? static_cast<size_t>(n) : 0);
    if (cn.starts_with(kCjk) || cn.starts_with("TANGUT IDEOGRAPH-")) return -1;
    if (cn.starts_with("HANGUL SYLLABLE ")) return cn == name ? c : -1;
    if (cn == upper) return c;
  }
  return alias_code(upper);
}

// Position of the byte at `i` as CPython's codec counts it: the literal's
// non-ASCII characters were first turned into \Uxxxxxxxx escapes (10 bytes).
size_t codec_pos(std::string_view s, size_t i) {
  size_t pos = 0;
  for (size_t k = 0; k < i && k < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    if (c < 0x80) {
      ++pos;
      ++k;
    } else {
      utf8::next(s, k);
      pos += 10;
    }
  }
  return pos;
}

}  // namespace

bool decode_str_body(std::string_view s, bool bytes, std::string& out, std::string& msg) {
  out.reserve(out.size() + s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bs = s.find('\\', i);
    if (bs == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, bs - i));
    i = bs + 1;
    if (i >= s.size()) {
      out += '\\';  // a trailing backslash stays (f-string parts before a brace)
      break;
    }
    char e = s[i++];
    switch (e) {
      case '\n': break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + static_cast<uint32_t>(s[i++] - '0');
        if (bytes) out += static_cast<char>(v & 0xFF);
        else utf8::append(out, static_cast<char32_t>(v));
        break;
      }
      case 'x':
      case 'u':
      case 'U': {
        if (bytes && e != 'x') {
          out += '\\';
          out += e;
          break;
        }
        int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t v = 0;
        int got = 0;
        while (got < digits && i < s.size()) {
          uint32_t d;
          if (!hexval(s[i], d)) break;
          v = v * 16 + d;
          ++i;
          ++got;
        }
        if (got < digits) {
          if (bytes) {
            msg = "(value error) invalid \\x escape at position " + std::to_string(bs);
          } else {
            msg = "(unicode error) 'unicodeescape' codec can't decode bytes in position " +
                  std::to_string(codec_pos(s, bs)) + "-" + std::to_string(codec_pos(s, i) - 1) + ": truncated \\" +
                  (e == 'x' ? "xXX" : e == 'u' ? "uXXXX" : "UXXXXXXXX") + " escape";
          }
          return false;
        }
        if (bytes) {
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF) {
            msg = "(unicode error) 'unicodeescape' codec can't decode bytes in position " +
                  std::to_string(codec_pos(s, bs)) + "-" + std::to_string(codec_pos(s, i) - 1) +
                  ": illegal Unicode character";
            return false;
          }
          utf8::append(out, static_cast<char32_t>(v));
        }
        break;
      }
      case 'N':
        if (!bytes) {
          const bool brace = i < s.size() && s[i] == '{';
          size_t close = brace ? s.find('}', i) : std::string_view::npos;
          // Malformed without a name: the error runs to the end of the text
          // when the brace is never closed, else up to the brace.
          bool malformed = close == std::string_view::npos || close == i + 1;
          int32_t c = malformed ? -1 : char_from_name(s.substr(i + 1, close - i - 1));
          if (c < 0) {
            size_t end = !malformed ? close + 1 : !brace ? i : close == std::string_view::npos ? s.size() : close;
            msg = "(unicode error) 'unicodeescape' codec can't decode bytes in position " +
                  std::to_string(codec_pos(s, bs)) + "-" + std::to_string(codec_pos(s, end) - 1) + ": " +
                  (malformed ? "malformed \\N character escape" : "unknown Unicode character name");
            return false;
          }
          utf8::append(out, static_cast<char32_t>(c));
          i = close + 1;
          break;
        }
        [[fallthrough]];
      default:
        out += '\\';
        out += e;
        break;
    }
  }
  return true;
}

}  // namespace tv::loopsniff::pyast
