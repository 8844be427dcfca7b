// Price sync: refreshes the price store from the public AWS, Azure and GCP price
// lists over HTTPS. Built into a module that the front end loads only for the
// `sync` command, so no other command pays for libcurl and OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::ratevault {
class PricingDBSqlite;
}

namespace tv::sync {

// One stored price as reported to the user: display provider ("AWS", "Azure",
// "GCP"), resource label, price text.
struct SyncedItem {
  std::string provider;
  std::string label;
  std::string price;
  friend bool operator==(const SyncedItem&, const SyncedItem&) = default;
};
using SyncedItems = std::vector<SyncedItem>;

// A failed request: what() says what failed (status and reason phrase, time-out,
// connection or certificate problem).
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A response body, read whole into one buffer with room after its end for the
// JSON reader's padding, so it is never copied.
class Body {
 public:
  Body() = default;
  Body(Body&&) noexcept;
  Body& operator=(Body&&) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  const char* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_ ? data_ : "", size_}; }
  // Bytes readable after the end (zeroed).
  size_t padding() const noexcept { return capacity_ - size_; }

  // Makes room for at least n more bytes (plus the padding). False when memory runs out.
  bool reserve_more(size_t n) noexcept;
  bool append(const char* p, size_t n) noexcept;
  void clear() noexcept;

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // allocated bytes, padding included
};

inline constexpr int kDefaultTimeout = 15;
inline constexpr std::string_view kUserAgent = "Talmox-Vigil/1.0 (github.com/talmox-vigil/talmox-vigil)";

// Largest body read by default: every answer but a regional EC2 price list is a few MB.
inline constexpr size_t kDefaultBodyLimit = size_t(64) << 20;
// Largest document the JSON reader takes (simdjson's limit): the limit of a regional EC2 price list.
inline constexpr size_t kLargestJsonDocument = 0xFFFFFFFF;

// One HTTPS GET of url; the whole body of a 2xx reply. timeout (seconds) bounds
// the connection set-up and every wait for data, not the whole transfer; a
// reply slower than the low-speed floor (endpoints.hpp) for longer than timeout
// also ends it. A body larger than limit bytes (announced or arriving), or in a
// transfer coding other than chunked, is refused before it is read whole.
// Throws RequestError.
Body _make_request(std::string_view url, int timeout = kDefaultTimeout, size_t limit = kDefaultBodyLimit);

// --- tables ---
extern const std::array<std::string_view, 13> AWS_REGIONS;
struct FallbackRate {
  std::string_view resource_type;
  std::string_view item_key;
  double price_per_hour;
};
extern const std::array<FallbackRate, 36> AWS_EC2_FALLBACK;
extern const std::array<std::string_view, 14> AZURE_REGIONS;
extern const std::array<std::string_view, 8> GCP_REGIONS;
// Machine type -> key in the public GCP price list, in this order.
extern const std::array<std::pair<std::string_view, std::string_view>, 11> GCP_INSTANCE_SKU_MAP;
// Region -> region keys of the GCP price list tried in this order.
struct GcpRegionKeys {
  std::string_view region;
  std::array<std::string_view, 2> keys;
};
extern const std::array<GcpRegionKeys, 8> GCP_REGION_KEYS;

// --- AWS ---
SyncedItems _aws_fetch_region_ec2(std::string_view region, const ratevault::PricingDBSqlite& db);
SyncedItems sync_aws_live_prices(const std::optional<std::string>& db_path = std::nullopt);
void _aws_seed_extra_services(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items);

// --- Azure ---
SyncedItems sync_azure_live_prices(const std::optional<std::string>& db_path = std::nullopt);
void _azure_seed_extra_services(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items);

// --- GCP ---
SyncedItems sync_gcp_live_prices(const std::optional<std::string>& db_path = std::nullopt);
void _gcp_seed_fallback(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items);
void _gcp_seed_extra_services(const ratevault::PricingDBSqlite& db, SyncedItems& synced_items);

// --- older combined entry points ---
SyncedItems sync_aws_gcp_prices(const std::optional<std::string>& db_path = std::nullopt);
SyncedItems sync_azure_prices(const std::optional<std::string>& db_path = std::nullopt);

// "$0.0104/hr": the hourly price with four decimals.
std::string hourly_price_text(double price);

}  // namespace tv::sync
