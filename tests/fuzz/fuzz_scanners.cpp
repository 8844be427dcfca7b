// The line scanners of the tracer: the same bytes as a JavaScript/TypeScript
// file and as a Terraform file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "loopsniff/loopsniff.hpp"

namespace {

void check_records(const tv::loopsniff::Warnings& found, const std::string& path) {
  for (const tv::loopsniff::TraceWarning& w : found) {
    tv::fuzz::check(w.file == path, "record names another file", w.file);
    tv::fuzz::check(w.line >= 0, "negative line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tv::loopsniff::CodeTracer tracer;
  const std::string js = tv::fuzz::write_scratch("input.tsx", data, size);
  check_records(tracer.trace_js_file(js), js);
  const std::string tf = tv::fuzz::write_scratch("input.tf", data, size);
  check_records(tracer.trace_tf_file(tf), tf);
  return 0;
}
