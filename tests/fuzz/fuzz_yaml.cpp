// YAML text to a CloudFormation template to records. The reader sees text as
// the file reader hands it over: valid UTF-8 with universal newlines.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "core/value.hpp"
#include "fuzz_support.hpp"
#include "planscribe/planscribe.hpp"

using tv::planscribe::IaCParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!tv::utf8::valid(bytes)) return -1;
  const std::string text = tv::utf8::universal_newlines(bytes);
  try {
    tv::Value doc(IaCParser::parse_yaml(text));
    std::vector<tv::Value> records = IaCParser::parse_cloudformation_data(doc);
    for (const tv::Value& r : records) tv::fuzz::check(r.is_map(), "record shape");
  } catch (const tv::planscribe::ParseError&) {
    // Too deep, or a template of a shape the reader refuses: both are reported.
  }
  return 0;
}
