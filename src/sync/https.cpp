#include <curl/curl.h>
#include <sys/mman.h>
#include <simdjson.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/pytext.hpp"
#include "sync/endpoints.hpp"
#include "sync/sync.hpp"

namespace tv::sync {

// ---------------------------------------------------------------- Body

// Large bodies live in their own mapping with transparent huge pages: first
// touches of hundreds of MB in 4 KB pages cost more than the transfer itself.
namespace {

constexpr size_t kMapFrom = size_t(1) << 21;

void release(char* p, size_t capacity) noexcept {
  if (!p) return;
  if (capacity >= kMapFrom) ::munmap(p, capacity);
  else std::free(p);
}

char* map_block(size_t capacity) noexcept {
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  (void)::madvise(p, capacity, MADV_HUGEPAGE);
  return static_cast<char*>(p);
}

}  // namespace

Body::Body(Body&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
  o.data_ = nullptr;
  o.size_ = o.capacity_ = 0;
}

Body& Body::operator=(Body&& o) noexcept {
  if (this != &o) {
    release(data_, capacity_);
    data_ = o.data_;
    size_ = o.size_;
    capacity_ = o.capacity_;
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  return *this;
}

Body::~Body() { release(data_, capacity_); }

bool Body::reserve_more(size_t n) noexcept {
  constexpr size_t kPad = simdjson::SIMDJSON_PADDING;
  if (n > SIZE_MAX - size_ - kPad) return false;
  const size_t need = size_ + n + kPad;
  if (need <= capacity_) return true;
  const size_t grow = capacity_ + capacity_ / 2;
  size_t cap = grow > need ? grow : need;
  char* p = nullptr;
  if (cap < kMapFrom) {
    p = static_cast<char*>(std::realloc(data_, cap));
    if (!p) return false;
  } else {
    cap = (cap + kMapFrom - 1) & ~(kMapFrom - 1);
    if (capacity_ >= kMapFrom) {
      void* moved = ::mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) return false;
      p = static_cast<char*>(moved);
      (void)::madvise(p, cap, MADV_HUGEPAGE);
    } else {
      p = map_block(cap);
      if (!p) return false;
      if (size_) std::memcpy(p, data_, size_);
      std::free(data_);
    }
  }
  data_ = p;
  capacity_ = cap;
  return true;
}

bool Body::append(const char* p, size_t n) noexcept {
  if (!reserve_more(n)) return false;
  std::memcpy(data_ + size_, p, n);
  size_ += n;
  std::memset(data_ + size_, 0, simdjson::SIMDJSON_PADDING);
  return true;
}

void Body::clear() noexcept { size_ = 0; }

// ---------------------------------------------------------------- endpoints

namespace {
Endpoints& endpoint_settings() {
  static Endpoints e;
  return e;
}
}  // namespace

const Endpoints& endpoints() { return endpoint_settings(); }

namespace testing {
void set_endpoints(Endpoints e) { endpoint_settings() = std::move(e); }
void reset_endpoints() { endpoint_settings() = Endpoints{}; }
}  // namespace testing

// ---------------------------------------------------------------- request

namespace {

using Clock = std::chrono::steady_clock;

static_assert(kLargestJsonDocument == simdjson::SIMDJSON_MAXSIZE_BYTES);

// Seconds beyond a request's idle time-out that a reply may stay below the speed floor.
constexpr long kLowSpeedGrace = 10;

// "64 MiB", or the exact count of bytes when it is no round number.
std::string size_text(size_t n) {
  if (n != 0 && n % (size_t(1) << 30) == 0) return std::to_string(n >> 30) + " GiB";
  if (n != 0 && n % (size_t(1) << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

struct Exchange {
  CURL* handle = nullptr;
  Body body;
  size_t limit = 0;
  std::string reason;           // reason phrase of the last status line
  std::string refusal;          // why the reply was refused before its body was read
  bool out_of_memory = false;
  bool too_large = false;
  bool idle_timeout = false;
  Clock::time_point last_activity = Clock::now();
  Clock::duration idle_limit{};
};

std::string_view trim_blanks(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool same_ascii_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The codings of a Transfer-Encoding value other than chunked ("gzip", ...), as written.
std::string unasked_codings(std::string_view value) {
  std::string out;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view coding = trim_blanks(value.substr(0, comma));
    if (!coding.empty() && !same_ascii_letters(coding, "chunked")) {
      if (!out.empty()) out += ", ";
      out += coding;
    }
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
  return out;
}

size_t on_header(char* data, size_t size, size_t nitems, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * nitems;
  ex->last_activity = Clock::now();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new reply (after a redirect or an interim 1xx): forget the previous one.
    ex->body.clear();
    ex->reason.clear();
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) ex->reason = py::strip(line.substr(sp2 + 1));
  } else if (line.size() >= 18 && same_ascii_letters(line.substr(0, 18), "transfer-encoding:")) {
    // Only chunked was asked for (nothing was); libcurl would decode the others
    // (gzip, deflate) without any bound, so the reply ends here, before its body.
    const std::string codings = unasked_codings(line.substr(18));
    if (!codings.empty()) {
      ex->refusal = "refusing a reply in transfer coding " + py::repr_str(codings) + ": only chunked is accepted";
      return 0;
    }
  } else if (trim_blanks(line).empty()) {
    // End of this reply's header: libcurl has read its Content-Length by now.
    curl_off_t length = -1;
    if (curl_easy_getinfo(ex->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      if (static_cast<uint64_t>(length) > ex->limit) {
        ex->refusal = "reply of " + std::to_string(length) + " bytes is larger than " + size_text(ex->limit);
        return 0;
      }
      // Best effort: without the room the body still grows as it arrives.
      (void)ex->body.reserve_more(static_cast<size_t>(length));
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * nmemb;
  ex->last_activity = Clock::now();
  if (n > ex->limit - ex->body.size()) {
    ex->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!ex->body.append(data, n)) {
    ex->out_of_memory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called on every chunk and about once a second while idle: ends the exchange
// once nothing has arrived for the time-out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (Clock::now() - ex->last_activity > ex->idle_limit) {
    ex->idle_timeout = true;
    return 1;
  }
  return 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw RequestError("cannot initialise libcurl");
  });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Body _make_request(std::string_view url, int timeout, size_t limit) {
  if (timeout <= 0) throw RequestError("invalid time-out: " + std::to_string(timeout));
  const std::string target(url);
  if (target.find('\0') != std::string::npos) throw RequestError("invalid URL: embedded null character");
  global_init();

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw RequestError("cannot create an HTTPS request");
  CURL* h = handle.get();

  // Removing libcurl's default Accept leaves User-Agent as our only header.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept:"));
  if (!headers) throw RequestError("out of memory");

  Exchange ex;
  ex.handle = h;
  ex.limit = limit;
  ex.idle_limit = std::chrono::seconds(timeout);
  const Endpoints& settings = endpoints();
  // A reply slower than the floor for longer than the idle time-out (so a
  // silent server still gets the time-out's message) ends the request.
  const long low_speed_time =
      settings.low_speed_seconds > 0 ? settings.low_speed_seconds : static_cast<long>(timeout) + kLowSpeedGrace;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string user_agent(kUserAgent);
  const std::string& ca_file = settings.ca_file;

  bool ok = curl_easy_setopt(h, CURLOPT_URL, target.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  // HTTP/2 has no reason phrase, and the error text carries it.
  ok &= curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout)) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_bytes) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, low_speed_time) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!ca_file.empty()) {
    ok &= curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  ok &= curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex) == CURLE_OK;
  ok &= curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (!ok) throw RequestError("cannot set up the HTTPS request");

  ex.last_activity = Clock::now();
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (ex.idle_timeout)
      throw RequestError("timed out: nothing received for " + std::to_string(timeout) + " s");
    if (!ex.refusal.empty()) throw RequestError(ex.refusal);
    if (ex.too_large) throw RequestError("reply larger than " + size_text(limit));
    if (ex.out_of_memory) throw RequestError("out of memory while reading the response");
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) text = "only HTTPS is allowed: " + text;
    throw RequestError(text);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    throw RequestError("HTTP Error " + std::to_string(status) + ": " + ex.reason);
  return std::move(ex.body);
}

}  // namespace tv::sync
