// UTF-8 decoding and encoding. Strings inside the program are always valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv::utf8 {

// True when bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool valid(std::string_view bytes);
// Decoding "with replacement": each maximal ill-formed subsequence becomes U+FFFD.
std::string decode_replace(std::string_view bytes);
// Universal newlines: CR LF and lone CR become LF; nothing else changes.
std::string universal_newlines(std::string_view text);

// Next code point starting at byte offset i of valid UTF-8; advances i.
char32_t next(std::string_view s, size_t& i);
void append(std::string& out, char32_t cp);
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

}  // namespace tv::utf8
