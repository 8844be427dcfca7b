// Console output of the front end: style sequences, print_safe with its plain
// and ASCII fallbacks, and the banner.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tv::cli {

// ANSI select-graphic-rendition sequences, always written (no tty test).
inline constexpr std::string_view GREEN = "\x1b[92m";
inline constexpr std::string_view YELLOW = "\x1b[93m";
inline constexpr std::string_view RED = "\x1b[91m";
inline constexpr std::string_view BLUE = "\x1b[94m";
inline constexpr std::string_view CYAN = "\x1b[96m";
inline constexpr std::string_view BOLD = "\x1b[1m";
inline constexpr std::string_view UNDERLINE = "\x1b[4m";
inline constexpr std::string_view RESET = "\x1b[0m";

// A stream that cannot represent a character of the text it was given.
struct EncodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where print_safe writes. write() is one write followed by a flush; it throws
// EncodingError (having written nothing) when the stream cannot represent the
// text, or any other exception for other failures.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(std::string_view text) = 0;
};

// The process's standard output (tv::console::out), always UTF-8.
OutputStream& standard_output();

// Writes the values' text forms joined by sep, then end, to file (standard
// output when null). Falls back to plain substitutes for box characters and
// pictographs, then to ASCII with "?" per other character, when the stream
// reports an encoding error. Other write failures propagate.
void print_safe(const std::vector<tv::Value>& args, std::string_view sep = " ", std::string_view end = "\n",
                OutputStream* file = nullptr);

// The front end's print: one text as one line; no argument prints an empty line.
void print(std::string_view text);
void print();

// The boxed product banner (begins with a line break, none at its end).
extern const std::string_view kBanner;
void print_banner();

// The second and third stages, exposed for reuse and tests.
std::string replace_box_characters(std::string_view text);
std::string to_ascii(std::string_view text);

}  // namespace tv::cli
