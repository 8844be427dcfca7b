// Reads a regional EC2 price list (hundreds of MB of JSON) in one pass over the
// body, without building a tree of it, and works out which hourly prices to store.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "sync/sync.hpp"

namespace tv::sync::detail {

struct Ec2PriceWrite {
  std::string item_key;       // instance type as stored
  std::string instance_type;  // instance type as shown in the label
  double price = 0.0;
};

// What the pricing of a price list comes to: the writes in order, then the
// error met after them (empty when none).
struct Ec2PricePlan {
  std::vector<Ec2PriceWrite> writes;
  std::string error;
};

// Linux, shared tenancy, no pre-installed software, BoxUsage products; per
// on-demand offer term its first USD price that is a finite number above zero.
// The whole document is checked first, exactly as tv::json::parse checks it
// (nesting limit included): a malformed document, or a shape that fails before
// any price is stored, throws std::runtime_error.
Ec2PricePlan plan_ec2_prices(const Body& body);

}  // namespace tv::sync::detail
