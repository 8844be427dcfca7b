#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "core/console.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "gatehook/gatehook.hpp"
#include "gatehook/sigint.hpp"

namespace tv::gatehook {

namespace detail {

namespace {

volatile sig_atomic_t g_sigint = 0;
int g_depth = 0;
bool g_installed = false;
struct sigaction g_old_action {};

extern "C" void on_sigint(int) { g_sigint = 1; }

[[noreturn]] void throw_errno(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Blocks SIGINT for the scope; the saved mask (with SIGINT open when our handler
// is installed) is what ppoll waits with.
class BlockSigint {
 public:
  BlockSigint() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &saved_);
    wait_mask_ = saved_;
    if (g_installed) sigdelset(&wait_mask_, SIGINT);
  }
  ~BlockSigint() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  BlockSigint(const BlockSigint&) = delete;
  BlockSigint& operator=(const BlockSigint&) = delete;
  const sigset_t* wait_mask() const { return &wait_mask_; }

 private:
  sigset_t saved_;
  sigset_t wait_mask_;
};

}  // namespace

SigintGuard::SigintGuard() {
  if (g_depth++ > 0) return;
  g_sigint = 0;
  g_installed = false;
  struct sigaction old {};
  if (sigaction(SIGINT, nullptr, &old) != 0) return;
  // A process started with Ctrl-C ignored keeps ignoring it.
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
  struct sigaction act {};
  act.sa_handler = on_sigint;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: a blocking read must see EINTR
  if (sigaction(SIGINT, &act, &g_old_action) == 0) g_installed = true;
}

SigintGuard::~SigintGuard() {
  if (--g_depth > 0) return;
  if (g_installed) sigaction(SIGINT, &g_old_action, nullptr);
  g_installed = false;
}

void throw_if_interrupted() {
  if (g_sigint) {
    g_sigint = 0;
    throw KeyboardInterrupt();
  }
}

std::string read_line(int fd, bool* got_eof) {
  std::string line;
  *got_eof = false;
  for (;;) {
    {
      BlockSigint blocked;
      throw_if_interrupted();
      pollfd p{fd, POLLIN, 0};
      const int r = ppoll(&p, 1, nullptr, blocked.wait_mask());
      if (r < 0) {
        if (errno == EINTR) continue;  // the flag is checked at the top
        throw_errno(errno, "poll");
      }
      if (p.revents & POLLNVAL) throw_errno(EBADF, "read");
    }
    // SIGINT is open again here, so a read that blocks after all still ends
    // with EINTR on Ctrl-C.
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw_errno(errno, "read");
    }
    if (n == 0) {
      *got_eof = line.empty();
      return line;
    }
    line.push_back(c);
    if (c == '\n' || c == '\r') return line;
  }
}

}  // namespace detail

namespace {

constexpr std::string_view kOsFamily = "posix";

// Owns the terminal descriptor; close() reports its own failure.
class Device {
 public:
  explicit Device(int fd) : fd_(fd) {}
  ~Device() {
    if (fd_ >= 0) ::close(fd_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  int fd() const { return fd_; }
  void close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "close");
  }

 private:
  int fd_;
};

std::string decode_or_throw(const std::string& bytes) {
  if (!utf8::valid(bytes)) throw DecodeError("'utf-8' codec can't decode the answer");
  return bytes;
}

// The terminal steps; an ordinary error throws, Ctrl-C throws KeyboardInterrupt.
std::string ask_terminal(const std::string& path, std::string_view prompt_msg) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  Device dev(fd);
  console::out(prompt_msg);
  bool eof = false;
  std::string answer = decode_or_throw(detail::read_line(dev.fd(), &eof));
  dev.close();
  return py::strip(answer);
}

}  // namespace

std::string tty_path_for(std::string_view os_family) {
  return os_family == "nt" ? "CON" : "/dev/tty";
}

std::string get_controlling_terminal_input(std::string_view prompt_msg) {
  detail::SigintGuard guard;
  const std::string path = tty_path_for(kOsFamily);
  try {
    return ask_terminal(path, prompt_msg);
  } catch (const KeyboardInterrupt&) {
    throw;
  } catch (const std::exception&) {
    // Terminal unusable: ask on standard input instead, silently.
  }
  console::out(prompt_msg);
  bool eof = false;
  std::string line = detail::read_line(STDIN_FILENO, &eof);
  if (eof) throw EndOfInput();
  return py::strip(decode_or_throw(line));
}

}  // namespace tv::gatehook
