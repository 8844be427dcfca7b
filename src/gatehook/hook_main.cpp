#include <csignal>
#include <exception>
#include <string>

#include "core/console.hpp"
#include "gatehook/gatehook.hpp"

int main(int argc, char** argv) {
  // A closed output pipe is a write error to report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return tv::gatehook::hook_main(argc, argv);
  } catch (const std::exception& e) {
    // Any failure aborts the commit with one readable line.
    tv::console::err_line(std::string("talmox-vigil-hook: error: ") + tv::console::visible(e.what()));
    return 1;
  } catch (...) {
    tv::console::err_line("talmox-vigil-hook: error: unknown failure");
    return 1;
  }
}
