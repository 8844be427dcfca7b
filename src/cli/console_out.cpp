/*
 * Writes text to standard output, falling back when the stream rejects it. print_safe joins the
 * values into one text and makes up to three writes: the text as given, then with box-drawing
 * characters and pictographs swapped for ASCII substitutes, then reduced to ASCII with "?" per
 * other character. Each fallback runs only after the previous write threw. The standard stream
 * throws EncodingError when the text is not valid UTF-8. sequence_length lets both fallbacks treat
 * an undecodable byte as one character of its own.
 */
#include "cli/console_out.hpp"

#include <utility>

#include "core/console.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace tv::cli {

namespace {

class StandardOutput final : public OutputStream {
 public:
  // Undecodable bytes (from an argument or a file name) have no UTF-8 form.
  void write(std::string_view text) override {
    // Throws before writing anything, so a retry by print_safe never duplicates output.
    if (!utf8::valid(text)) throw EncodingError("'utf-8' codec can't encode undecodable bytes");
    tv::console::out(text);
  }
};

// Length of the well-formed sequence at byte i, or 0 for an undecodable byte
// (each of those stands for one character of its own).
size_t sequence_length(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The lead byte sets the length: below 0x80 is 1, 0xC0–0xDF is 2, 0xE0–0xEF is 3, 0xF0 and up is
  // 4. A stray continuation byte (0x80–0xBF) gives 0. For example, 0xE2 0x94 0x80 gives 3.
  const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  // A sequence cut off by the end of the text, or one that fails validation, also counts as
  // undecodable.
  if (n == 0 || i + n > text.size() || !utf8::valid(text.substr(i, n))) return 0;
  return n;
}

// Plain substitutes for consoles that cannot show box drawing or pictographs.
constexpr std::pair<char32_t, char> kReplacements[] = {
    {U'\u250C', '+'}, {U'\u2510', '+'}, {U'\u2514', '+'}, {U'\u2518', '+'}, {U'\u251C', '+'},
    {U'\u2524', '+'}, {U'\u252C', '+'}, {U'\u2534', '+'}, {U'\u253C', '+'}, {U'\u2500', '-'},
    {U'\u2502', '|'}, {U'\U0001F4B2', '$'}, {U'\U0001F4B0', '$'}, {U'\U0001F4A1', 'i'},
    {U'\u2728', '*'}, {U'\U0001F6A8', '!'}, {U'\U0001F449', '>'},
};

}  // namespace

// Its box and pictograph characters are all in kReplacements, so the plain fallback turns the
// banner into ASCII art.
const std::string_view kBanner =
    "\n"
    "┌──────────────────────────────────────────────────────────────┐\n"
    "│                  💲  T A L M O X - V I G I L  💲             │\n"
    "│       Developer-First Local Cloud Cost Tracing & Linting     │\n"
    "└──────────────────────────────────────────────────────────────┘";

OutputStream& standard_output() {
  // One shared instance, built on first use.
  static StandardOutput out;
  return out;
}

std::string replace_box_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    // Undecodable bytes are copied unchanged; only the ASCII stage turns them into "?".
    if (sequence_length(text, i) == 0) {
      out.push_back(text[i++]);
      continue;
    }
    char32_t cp = utf8::next(text, i);
    bool replaced = false;
    for (const auto& [from, to] : kReplacements) {
      if (cp == from) {
        out.push_back(to);
        replaced = true;
        break;
      }
    }
    // Code points with no substitute keep their original bytes, from start to the advanced i.
    if (!replaced) out.append(text.substr(start, i - start));
  }
  return out;
}

std::string to_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = sequence_length(text, i);
    // A multi-byte character or an undecodable byte becomes a single "?". For example, "é" (two
    // bytes) becomes "?".
    out.push_back(n == 1 ? text[i] : '?');
    i += n ? n : 1;
  }
  return out;
}

void print_safe(const std::vector<tv::Value>& args, std::string_view sep, std::string_view end,
                OutputStream* file) {
  OutputStream& target = file ? *file : standard_output();
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) text.append(sep);
    // Strings are used verbatim rather than through py::str.
    text += args[i].is_str() ? args[i].as_str() : py::str(args[i]);
  }
  try {
    target.write(text + std::string(end));
    return;
  } catch (const EncodingError&) {
  }
  text = replace_box_characters(text);
  try {
    target.write(text + std::string(end));
    // This second attempt swallows any std::exception, not only EncodingError. The ASCII write
    // below lets its failure propagate.
    return;
  } catch (const std::exception&) {
  }
  target.write(to_ascii(text) + std::string(end));
}

void print(std::string_view text) { print_safe({tv::Value(text)}); }

void print() { print_safe({}); }

void print_banner() {
  std::string s;
  s.append(BLUE).append(BOLD).append(kBanner).append(RESET);
  print(s);
}

}  // namespace tv::cli
