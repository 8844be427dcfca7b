// Escapes of string and bytes literals as CPython decodes them, with its
// messages for the escapes it refuses. \N{...} names come from ICU, which
// carries the same Unicode version as CPython 3.12.
#include <unicode/uchar.h>

#include <string>
#include <string_view>

#include "core/utf8.hpp"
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

// Code point of a character name as \N{...} takes it (names, aliases,
// algorithmic names; any letter case), or -1.
int32_t char_from_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return -1;
  std::string n(name);
  for (char& c : n) {
    if (static_cast<unsigned char>(c) >= 0x80) return -1;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  UErrorCode st = U_ZERO_ERROR;
  UChar32 c = u_charFromName(U_UNICODE_CHAR_NAME, n.c_str(), &st);
  if (U_SUCCESS(st) && c >= 0) return c;
  st = U_ZERO_ERROR;
  c = u_charFromName(U_CHAR_NAME_ALIAS, n.c_str(), &st);
  if (U_SUCCESS(st) && c >= 0) return c;
  return -1;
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
          size_t close = i < s.size() && s[i] == '{' ? s.find('}', i) : std::string_view::npos;
          int32_t c = close == std::string_view::npos ? -1 : char_from_name(s.substr(i + 1, close - i - 1));
          if (c < 0) {
            msg = "(unicode error) 'unicodeescape' codec can't decode bytes in position " +
                  std::to_string(codec_pos(s, bs)) + "-" +
                  std::to_string(codec_pos(s, close == std::string_view::npos ? i : close + 1) - 1) + ": " +
                  (close == std::string_view::npos ? "malformed \\N character escape" : "unknown Unicode character name");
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
