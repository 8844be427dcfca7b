// Python source text to trace records, through the tracer's own file entry
// (read with replacement, split into lines, parse, walk).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "loopsniff/loopsniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = tv::fuzz::write_scratch("input.py", data, size);
  static const tv::loopsniff::CodeTracer tracer;
  for (const tv::loopsniff::TraceWarning& w : tracer.trace_python_file(path)) {
    tv::fuzz::check(w.file == path, "record names another file", w.file);
    tv::fuzz::check(w.line >= 0, "negative line");
    tv::fuzz::check(w.severity == "HIGH" || w.severity == "MEDIUM" || w.severity == "LOW",
                    "unknown severity", w.severity);
  }
  return 0;
}
