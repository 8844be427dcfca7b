#include "core/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tv::console {

namespace {

std::string* g_capture = nullptr;
Writer g_route = nullptr;

// Writes all of text to fd; returns errno on failure, 0 on success.
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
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
