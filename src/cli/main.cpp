#include <csignal>
#include <exception>
#include <string>

#include "cli/cli.hpp"
#include "core/argparse.hpp"
#include "core/console.hpp"

int main(int argc, char** argv) {
  // A closed output pipe must surface as a write error (status 1), not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string prog = argc > 0 && argv[0] ? tv::argparse::prog_name(argv[0]) : "talmox-vigil";
  try {
    return tv::cli::run(prog, tv::argparse::args_from(argc, argv));
  } catch (const std::exception& e) {
    tv::console::err_line(prog + ": error: " + tv::console::visible(e.what()));
  } catch (...) {
    tv::console::err_line(prog + ": error: unexpected failure");
  }
  return 1;
}
