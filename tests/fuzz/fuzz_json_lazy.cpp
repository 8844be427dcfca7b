// The lazy JSON reader (used for the price services' answers) against the tree
// reader: the same documents accepted, the same error text for the others, and
// every member, element and scalar found in place equal to the tree's.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_lazy.hpp"
#include "core/pytext.hpp"
#include "core/value.hpp"
#include "fuzz_support.hpp"

namespace {

using tv::Value;
using tv::json::lazy::Node;

// Floats compare by their bits: NaN cannot occur, but -0.0 and 0.0 must not pass for each other.
bool same_scalar(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_float()) return std::signbit(a.as_float()) == std::signbit(b.as_float()) && a == b;
  return a == b;
}

// The text of a value, only for a failure's report (it costs the depth squared).
[[noreturn]] void differs(std::string_view what, const Value& want) { tv::fuzz::fail(what, tv::py::repr(want)); }

// Depth is bounded by the readers' own nesting limit.
void compare(const Node& node, const Value& want) {
  if (node.kind() != want.kind()) differs("kind", want);
  if (std::string_view(node.type_name()) != tv::py::type_name(want)) differs("type name", want);
  if (node.truthy() != tv::py::truthy(want)) differs("truthiness", want);
  if (want.is_list()) {
    size_t i = 0;
    const tv::List& elements = want.as_list();
    for (const Node element : node.elements()) {
      if (i == elements.size()) differs("more elements than the tree", want);
      compare(element, elements[i++]);
    }
    if (i != elements.size()) differs("fewer elements than the tree", want);
  } else if (want.is_map()) {
    for (const auto& [key, member] : want.as_map()) {
      const std::optional<Node> found = node.get(key);
      if (!found) tv::fuzz::fail("member not found", tv::py::repr_str(key));
      compare(*found, member);
      // A longer name with the same beginning is another member.
      if (!want.as_map().contains(key + "\x01") && node.get(key + "\x01"))
        tv::fuzz::fail("member found by prefix", tv::py::repr_str(key));
    }
  } else if (!same_scalar(node.value(), want)) {
    differs("scalar", want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tv::json::Result tree = tv::json::parse(text);
  std::unique_ptr<tv::json::lazy::Document> doc;
  std::string error;
  try {
    doc = tv::json::lazy::Document::copy_of(text);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  if (!tree.ok) {
    tv::fuzz::check(!doc && error == tree.error, "verdict or error text", tree.error + " | lazy: " + error);
    return 0;
  }
  tv::fuzz::check(doc != nullptr, "refused a document the tree reader accepts", error);
  compare(doc->root(), tree.value);
  return 0;
}
