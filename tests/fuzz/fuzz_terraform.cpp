// Terraform file text to records: variable defaults, locals and their
// interpolation, then the resource line reader, through the directory entry
// that lint uses for a single file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/console.hpp"
#include "core/value.hpp"
#include "fuzz_support.hpp"
#include "planscribe/planscribe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = tv::fuzz::write_scratch("main.tf", data, size);
  tv::console::Capture quiet;
  std::vector<tv::Value> records = tv::planscribe::IaCParser::parse_tf_dir(path);
  for (const tv::Value& r : records) {
    tv::fuzz::check(r.is_map() && r.as_map().size() == 4, "record shape");
  }
  return 0;
}
