// Ctrl-C as an event the prompt can wait on: while a guard lives, SIGINT only
// sets a flag, and waits unblock it atomically so no signal slips between the
// check of the flag and the wait.
#pragma once

#include <string>

namespace tv::gatehook::detail {

// Installs the flag-setting SIGINT handler for its lifetime (nestable; the
// outermost guard clears the flag on entry and restores the old action on exit).
// When SIGINT was ignored on entry it stays ignored.
class SigintGuard {
 public:
  SigintGuard();
  ~SigintGuard();
  SigintGuard(const SigintGuard&) = delete;
  SigintGuard& operator=(const SigintGuard&) = delete;
};

// Throws KeyboardInterrupt (and clears the flag) when Ctrl-C arrived.
void throw_if_interrupted();

// Reads one line from fd: bytes up to and including the first "\n" or "\r", or
// up to end of input. Waits with ppoll so a Ctrl-C under a SigintGuard ends the
// wait with KeyboardInterrupt. Sets *got_eof when the input ended before any
// byte. Throws std::system_error on read/poll errors (EBADF when fd is closed).
std::string read_line(int fd, bool* got_eof);

}  // namespace tv::gatehook::detail
