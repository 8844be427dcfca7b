// Runs a function or a program in a child process, on a fresh pseudo-terminal or
// without any controlling terminal, and lets a test type at it with a time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace gatehook_test {

enum class Terminal { Pty, None };
enum class Stdin { Terminal, DevNull, Pipe, Closed };

class Child {
 public:
  static constexpr auto kLimit = std::chrono::seconds(20);

  // body runs in the child; what it returns is handed back as result().
  Child(Terminal term, Stdin in, std::function<std::string()> body) : deadline_(Clock::now() + kLimit) {
    int res[2];
    if (::pipe2(res, O_CLOEXEC) != 0) return;
    int in_pipe[2] = {-1, -1};
    if (in == Stdin::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) return;
    int out_pipe[2] = {-1, -1};
    if (term == Terminal::None && ::pipe2(out_pipe, O_CLOEXEC) != 0) return;

    if (term == Terminal::Pty) {
      pid_ = ::forkpty(&out_fd_, nullptr, nullptr, nullptr);
    } else {
      pid_ = ::fork();
    }
    if (pid_ < 0) return;
    if (pid_ == 0) {
      ::close(res[0]);
      if (in_pipe[1] >= 0) ::close(in_pipe[1]);
      if (out_pipe[0] >= 0) ::close(out_pipe[0]);
      if (term == Terminal::None) {
        ::setsid();  // no controlling terminal from here on
        ::dup2(out_pipe[1], STDOUT_FILENO);
      }
      switch (in) {
        case Stdin::Terminal: break;
        case Stdin::DevNull: {
          const int fd = ::open("/dev/null", O_RDONLY);
          ::dup2(fd, STDIN_FILENO);
          break;
        }
        case Stdin::Pipe: ::dup2(in_pipe[0], STDIN_FILENO); break;
        case Stdin::Closed: ::close(STDIN_FILENO); break;
      }
      std::string r = body();
      (void)!::write(res[1], r.data(), r.size());
      ::_exit(0);
    }
    ::close(res[1]);
    result_fd_ = res[0];
    if (in == Stdin::Pipe) {
      ::close(in_pipe[0]);
      in_fd_ = in_pipe[1];
    }
    if (term == Terminal::None) {
      ::close(out_pipe[1]);
      out_fd_ = out_pipe[0];
    }
  }

  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, in_fd_, result_fd_})
      if (fd >= 0) ::close(fd);
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits until the output holds `text` at least `count` times; false on time-out.
  bool expect(const std::string& text, int count = 1) {
    while (occurrences(text) < count) {
      if (!pump()) return occurrences(text) >= count;
    }
    return true;
  }

  // Keys typed at the pseudo-terminal.
  void type(const std::string& bytes) { (void)!::write(out_fd_, bytes.data(), bytes.size()); }
  // Bytes written into the standard-input pipe.
  void feed(const std::string& bytes) { (void)!::write(in_fd_, bytes.data(), bytes.size()); }
  void close_stdin() {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
  }

  // Waits for the child to end, collecting output. False on time-out (child killed).
  bool finish() {
    while (pump()) {
    }
    while (Clock::now() < deadline_) {
      const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped_) return false;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(result_fd_, buf, sizeof buf)) > 0) result_.append(buf, static_cast<size_t>(n));
    return true;
  }

  const std::string& output() const { return output_; }
  const std::string& result() const { return result_; }
  int exit_code() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  bool signalled() const { return WIFSIGNALED(status_); }

  int occurrences(const std::string& text) const {
    int n = 0;
    for (size_t p = output_.find(text); p != std::string::npos; p = output_.find(text, p + text.size())) ++n;
    return n;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Reads what is available; false on end of output or time-out.
  bool pump() {
    if (out_fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) return r < 0 && errno == EINTR;
    char buf[4096];
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return n < 0 && errno == EINTR;  // EIO on the pty master once the child is gone
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  Clock::time_point deadline_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  int result_fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string output_;
  std::string result_;
};

}  // namespace gatehook_test
