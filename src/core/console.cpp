/*
 * Sends standard output to one of three places, chosen on each call: the string of a live Capture,
 * a Writer set with route_to, or the standard output descriptor itself. A live Capture takes
 * priority over a Writer. Standard error always goes straight to its descriptor, and failures
 * there are ignored. visible() works byte by byte: escaped_length finds each character that needs
 * escaping, and visible writes the escape for it.
 */
#include "core/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tv::console {

namespace {

// Owned by Capture: it is allocated in its constructor and freed in its destructor, so it is
// non-null only while a Capture is alive.
std::string* g_capture = nullptr;
Writer g_route = nullptr;

// Writes all of text to fd; returns errno on failure, 0 on success.
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A write interrupted by a signal is retried. A partial write moves done forward, and the
      // rest of the text is sent on the next pass.
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void out(std::string_view text) {
  if (g_capture) {
    g_capture->append(text);
    return;
  }
  if (g_route) {
    g_route(text);
    return;
  }
  if (const int e = write_all(STDOUT_FILENO, text); e != 0)
    throw WriteError(std::string("cannot write to standard output: ") + std::strerror(e));
}

void out_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  out(line);
}

namespace {

// Length of the escaped character at text[i], or 0 when none starts there.
// UTF-8 never starts a character inside another, so a byte pattern test is exact.
size_t escaped_length(std::string_view text, size_t i) {
  // Returns 0 past the end, so a multibyte test on a sequence cut short at the end of text fails
  // instead of reading out of range.
  const auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  const unsigned c = at(0);
  if ((c < 0x20 && c != '\t') || c == 0x7F) return 1;
  if (c == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;  // U+0080..U+009F
  if (c == 0xE2 && at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) return 3;  // U+202A..U+202E
  if (c == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;  // U+2066..U+2069
  return 0;
}

}  // namespace

std::string visible(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = escaped_length(text, i);
    if (n == 0) {
      out.push_back(text[i++]);
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (n == 3) {
      const unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 15]);
    } else {
      // A two-byte C1 character (C2 80..C2 9F) has a code point equal to its second byte, so C2 9B
      // becomes \x9b. Single bytes use c itself, so ESC becomes \x1b.
      const unsigned cp = n == 2 ? static_cast<unsigned char>(text[i + 1]) : c;
      out += "\\x";
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 15]);
    }
    i += n;
  }
  return out;
}

void route_to(Writer writer) { g_route = writer; }

void err(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

void err_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  err(line);
}

Capture::Capture() { g_capture = new std::string(); }
Capture::~Capture() {
  delete g_capture;
  g_capture = nullptr;
}
std::string Capture::text() const { return g_capture ? *g_capture : std::string(); }

}  // namespace tv::console
