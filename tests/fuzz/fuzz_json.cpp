// JSON text to records through the plan, Pulumi and CloudFormation readers
// (every document goes to all three, not only the one that would claim it),
// and the decoder's own round trip: dumps() of a decoded document decodes to
// an equal document.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/value.hpp"
#include "fuzz_support.hpp"
#include "planscribe/planscribe.hpp"

namespace {

using tv::planscribe::IaCParser;

template <typename Reader>
void read_records(Reader reader, const tv::Value& doc) {
  try {
    for (const tv::Value& r : reader(doc)) tv::fuzz::check(r.is_map(), "record shape");
  } catch (const tv::planscribe::ParseError&) {
    // A shape the reader refuses: reported as an error line by the file entry.
  }
}

// Infinity has no JSON spelling, so documents holding it do not round-trip.
// Depth is bounded by the decoder's own limit.
bool all_finite(const tv::Value& v) {
  if (v.is_float()) return std::isfinite(v.as_float());
  if (v.is_list()) {
    for (const tv::Value& e : v.as_list())
      if (!all_finite(e)) return false;
  }
  if (v.is_map()) {
    for (const auto& member : v.as_map())
      if (!all_finite(member.second)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tv::json::Result doc = tv::json::parse(text);
  if (!doc.ok) {
    tv::fuzz::check(!doc.error.empty(), "rejected without a reason");
    return 0;
  }
  read_records(&IaCParser::parse_plan_json_data, doc.value);
  read_records(&IaCParser::parse_pulumi_json_data, doc.value);
  read_records(&IaCParser::parse_cloudformation_data, doc.value);

  if (all_finite(doc.value)) {
    const std::string again = tv::json::dumps(doc.value);
    tv::json::Result back = tv::json::parse(again);
    tv::fuzz::check(back.ok, "dumps output does not decode", back.error);
    tv::fuzz::check(back.value == doc.value, "round trip changed the document", again);
  }
  return 0;
}
