// JSON reading (simdjson) into Value, with Python json.loads's observable rules:
// members in document order, a repeated name keeps its last value at its first
// position, 1 is an int and 1.0 a float, a leading BOM or invalid UTF-8 is an error.
#pragma once

#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tv::json {

// Deepest nesting accepted; deeper documents are an error, never a crash.
inline constexpr size_t kMaxDepth = 1024;

struct Result {
  bool ok = false;
  Value value;
  std::string error;  // what went wrong and where ("... at byte 17"), empty when ok
};

Result parse(std::string_view text);

// Compact serialisation, Python json.dumps defaults (", " and ": " separators, ASCII escapes).
std::string dumps(const Value& v);

}  // namespace tv::json
