// Runs a piece of a benchmark in a child process of its own, so that its peak
// resident memory is its own.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

// Runs fn in a child process; returns its printed result and its peak resident memory in bytes.
template <class Fn>
std::pair<std::string, long> in_child(Fn fn) {
  int pfd[2];
  if (pipe(pfd) != 0) return {"", 0};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pfd[0]);
    const std::string text = fn();
    (void)!write(pfd[1], text.data(), text.size());
    _exit(0);
  }
  close(pfd[1]);
  std::string text;
  char b[4096];
  for (ssize_t n; (n = read(pfd[0], b, sizeof b)) > 0;) text.append(b, static_cast<size_t>(n));
  close(pfd[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  return {text, ru.ru_maxrss * 1024L};
}
