// The EC2 price-list reader, which reads the document in one pass without a
// tree, against the plain model that parses it with the JSON reader first and
// then walks the tree (tests/support/ec2_price_model.hpp): a document the
// JSON reader refuses must fail with no price stored; any other must give
// the model's writes and error, to the letter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../support/ec2_price_model.hpp"
#include "fuzz_support.hpp"

namespace {

std::string shown(const tv::testing::Ec2Reading& r) {
  std::string s;
  for (const std::string& w : r.writes) s += w + "; ";
  return s + "error: " + r.error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tv::sync::Body body;
  if (!body.append(text.data(), text.size())) return 0;
  const tv::testing::Ec2Reading got = tv::testing::ec2_planned(body);
  const tv::testing::Ec2Reading want = tv::testing::ec2_model(text);
  if (!want.parsed) {
    tv::fuzz::check(got.writes.empty() && !got.error.empty(), "read a document the JSON reader refuses",
                    want.error + " | " + shown(got));
    return 0;
  }
  tv::fuzz::check(got.writes == want.writes && got.error == want.error, "differs from the model",
                  "model: " + shown(want) + " | reader: " + shown(got));
  return 0;
}
