// Where the price services are. The addresses are fixed at build time; only the
// tests replace them (and the trust anchors) through tv::sync::testing.
#pragma once

#include <string>

namespace tv::sync {

struct Endpoints {
  // Scheme and host (and port), no path, no trailing slash.
  std::string aws_base = "https://pricing.us-east-1.amazonaws.com";
  std::string azure_base = "https://prices.azure.com";
  std::string gcp_base = "https://cloudpricingcalculator.appspot.com";
  // Certificate authorities trusted instead of the system's (tests only); empty: the system's.
  std::string ca_file;
  // The low-speed floor of every request: fewer than low_speed_bytes a second for
  // low_speed_seconds ends it; 0 there means the request's time-out plus 10 s, so
  // that a silent server meets the time-out first. Tests make them small.
  long low_speed_bytes = 1024;
  long low_speed_seconds = 0;
};

const Endpoints& endpoints();

namespace testing {
// Points the sync at other hosts and trusts ca_file instead of the system's
// authorities. Verification of certificates and host names stays on.
void set_endpoints(Endpoints e);
void reset_endpoints();
}  // namespace testing

}  // namespace tv::sync
