// The one process-wide output writer. Every module prints through it so lines
// interleave in the order printed; each call is one write followed by a flush.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tv::console {

// A failed write (closed pipe, full disk) is an error for the caller to report.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes text to standard output in one write and flushes. Throws WriteError.
void out(std::string_view text);
// out(text + "\n").
void out_line(std::string_view text);
// Code loaded at run time carries its own copy of this library; it sends its
// output to the host's writer so that the process keeps one writer.
using Writer = void (*)(std::string_view text);
void route_to(Writer writer);

// Text from outside (file contents and names, service answers, error texts
// quoting them) as it may reach a terminal: C0 controls other than tab, DEL,
// C1 controls and the bidirectional embedding, override and isolate characters
// become the escapes Python's repr writes (`\n`, `\x1b`, `\x9b`, `\u202e`).
// Everything else, bytes that are not UTF-8 included, stays as it is.
std::string visible(std::string_view text);

// Same for standard error (never throws: nothing could report it).
void err(std::string_view text);
void err_line(std::string_view text);

// Tests capture standard output through this: while set, out() appends here.
struct Capture {
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const;
};

}  // namespace tv::console
