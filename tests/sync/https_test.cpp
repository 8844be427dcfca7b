// The one HTTPS request function against a local server.
#include <gtest/gtest.h>

#include <chrono>

#include "https_fixture.hpp"
#include "sync/endpoints.hpp"
#include "sync/sync.hpp"

namespace {

using namespace sync_test;
using tv::sync::_make_request;
using tv::sync::RequestError;

// Only the certificate authority is set, so requests go to whatever URL a test builds; TearDown
// restores the default endpoints.
class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    tv::sync::Endpoints e;
    e.ca_file = Certificates::get().ca().string();
    tv::sync::testing::set_endpoints(e);
  }
  void TearDown() override { tv::sync::testing::reset_endpoints(); }

  // The text of the error the request ends with ("" when it succeeds).
  static std::string error_of(const std::string& url, int timeout = 5,
                              size_t limit = tv::sync::kDefaultBodyLimit) {
    // Only RequestError is caught, so any other exception still fails the test; a request that
    // succeeds gives the empty string.
    try {
      (void)_make_request(url, timeout, limit);
    } catch (const RequestError& e) {
      return e.what();
    }
    return "";
  }

  static tv::Value routes(std::initializer_list<std::pair<std::string, tv::Value>> entries) {
    tv::Map m;
    for (const auto& [target, r] : entries) m.set(target, r);
    return tv::Value(std::move(m));
  }
  static tv::Value with(tv::Value r, std::initializer_list<std::pair<std::string, tv::Value>> extra) {
    // Adds or replaces fields of a reply; these are the script's options, such as chunked or
    // stall_after.
    for (const auto& [k, v] : extra) r.as_map().set(k, v);
    return r;
  }

  using Clock = std::chrono::steady_clock;
  static double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  }
};

TEST_F(Https, ReturnsTheBodyOfOneRequestWithUserAgentAsOurOnlyHeader) {
  HttpsServer server;
  // The body holds a control byte and a non-ASCII character, to show the bytes come back
  // unchanged.
  server.set_routes(routes({{"/doc.json?a=1", reply("{\"x\": [1, 2]}\n\x01\u00e9")}}));
  const tv::sync::Body body = _make_request(server.base() + "/doc.json?a=1");
  EXPECT_EQ(body.view(), std::string_view("{\"x\": [1, 2]}\n\x01\u00e9"));
  // Besides the text, the Body reports at least 64 bytes of padding.
  EXPECT_GE(body.padding(), 64u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/doc.json?a=1");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) {
    names.push_back(name);
    if (name == "User-Agent") {
      EXPECT_EQ(value, tv::sync::kUserAgent);
      EXPECT_TRUE(value.starts_with("Talmox-Vigil/1.0 (") && value.ends_with(")")) << value;
    }
  }
  // Host is the protocol's; no Accept, no Accept-Encoding, nothing else.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent"}));
}

// The route changes between the calls and the second call sees the new reply, so nothing is cached
// and both requests reach the server.
TEST_F(Https, EveryCallIsANewRequest) {
  HttpsServer server;
  server.set_routes(routes({{"/a", reply("one")}}));
  EXPECT_EQ(_make_request(server.base() + "/a").view(), "one");
  server.set_routes(routes({{"/a", reply("two")}}));
  EXPECT_EQ(_make_request(server.base() + "/a").view(), "two");
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/a", "/a"}));
}

// With no length given, the body runs until the server closes the connection.
TEST_F(Https, EmptyBodiesAndBodiesWithoutLength) {
  HttpsServer server;
  server.set_routes(routes({{"/empty", reply("")},
                            {"/close", with(reply("until the end"), {{"no_length", tv::Value(true)}})}}));
  const tv::sync::Body empty = _make_request(server.base() + "/empty");
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.view(), "");
  EXPECT_EQ(_make_request(server.base() + "/close").view(), "until the end");
}

TEST_F(Https, StatusOutsideTwoHundredsIsAnErrorWithCodeAndReason) {
  HttpsServer server;
  server.set_routes(routes({{"/busy", reply("slow down", 429, "Too Many Requests")},
                            {"/fail", reply("oops", 500, "Internal Server Error")}}));
  // /missing has no route, and the server's own 404 reply becomes the error.
  EXPECT_EQ(error_of(server.base() + "/missing"), "HTTP Error 404: Not Found");
  EXPECT_EQ(error_of(server.base() + "/busy"), "HTTP Error 429: Too Many Requests");
  EXPECT_EQ(error_of(server.base() + "/fail"), "HTTP Error 500: Internal Server Error");
  // Three failed calls and three logged requests: an error status is not retried.
  EXPECT_EQ(server.targets().size(), 3u);  // no second try
}

TEST_F(Https, CertificatesAreVerified) {
  {
    // With an unknown issuer the handshake fails, so the request never reaches the server log.
    HttpsServer untrusted(Certificates::get().untrusted_cert(), Certificates::get().untrusted_key());
    const std::string e = error_of(untrusted.base() + "/a");
    EXPECT_NE(e.find("certificate"), std::string::npos) << e;
    EXPECT_TRUE(untrusted.requests().empty());
  }
  {
    HttpsServer other(Certificates::get().other_host_cert(), Certificates::get().other_host_key());
    const std::string e = error_of(other.base() + "/a");
    EXPECT_NE(e.find("127.0.0.1"), std::string::npos) << e;
    EXPECT_TRUE(other.requests().empty());
  }
  {
    // Without the test authority, the system's authorities do not know ours.
    HttpsServer server;
    // The server was started with the test authority; resetting the endpoints drops that authority
    // only for the request.
    tv::sync::testing::reset_endpoints();
    EXPECT_NE(error_of(server.base() + "/a"), "");
    EXPECT_TRUE(server.requests().empty());
  }
}

// A relative redirect over HTTPS is followed. A redirect to plain HTTP and a plain HTTP URL both
// fail with "only HTTPS", and the log holds no request that followed either of them.
TEST_F(Https, OnlyHttpsIsSpokenAndFollowed) {
  HttpsServer server;
  tv::Value to_http = reply("", 302, "Found");
  to_http.as_map().set("headers", tv::Value(tv::Map{{"Location", tv::Value("http://127.0.0.1:1/x")}}));
  tv::Value to_https = reply("", 301, "Moved Permanently");
  to_https.as_map().set("headers", tv::Value(tv::Map{{"Location", tv::Value("/final")}}));
  server.set_routes(routes({{"/to-http", to_http}, {"/to-https", to_https}, {"/final", reply("here")}}));

  EXPECT_EQ(_make_request(server.base() + "/to-https").view(), "here");
  EXPECT_NE(error_of(server.base() + "/to-http").find("only HTTPS"), std::string::npos);
  EXPECT_NE(error_of("http://127.0.0.1:" + std::to_string(server.port()) + "/final").find("only HTTPS"),
            std::string::npos);
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/to-https", "/final", "/to-http"}));
}

TEST_F(Https, ShortBodyIsAnError) {
  HttpsServer server;
  // short_by announces more bytes than are sent; here Content-Length promises 5 bytes beyond the
  // 10 that arrive.
  server.set_routes(routes({{"/short", with(reply("0123456789"), {{"short_by", tv::Value(int64_t{5})}})}}));
  const std::string e = error_of(server.base() + "/short");
  EXPECT_NE(e.find("5 bytes remaining"), std::string::npos) << e;
}

// The time-out limits silence, not the whole call. A stall after 50 bytes and a 6 s delay before
// replying both end after about 1 s, well under 4 s.
TEST_F(Https, SilenceLongerThanTheTimeOutEndsTheCall) {
  HttpsServer server;
  server.set_routes(routes({
      {"/stall", with(reply(std::string(200, 'x')),
                      {{"stall_after", tv::Value(int64_t{50})}, {"stall_seconds", tv::Value(6.0)}})},
      {"/late", with(reply("late"), {{"delay_seconds", tv::Value(6.0)}})},
  }));
  for (const char* target : {"/stall", "/late"}) {
    const auto start = Clock::now();
    const std::string e = error_of(server.base() + target, 1);
    EXPECT_NE(e.find("timed out"), std::string::npos) << target << ": " << e;
    EXPECT_LT(seconds_since(start), 4.0) << target;
  }
}

TEST_F(Https, SteadyBodyIsReadToItsEndHoweverLongItTakes) {
  HttpsServer server;
  std::string body;
  // Six 8-byte pieces, "chunk-0;" to "chunk-5;", sent 0.6 s apart; each gap is within the 2 s
  // time-out, though the whole transfer takes more than 2.5 s.
  for (int i = 0; i < 6; ++i) body += "chunk-" + std::to_string(i) + ";";
  // Gaps well inside the time-out, so that a loaded machine does not stretch one past it.
  server.set_routes(routes({{"/trickle", with(reply(body), {{"trickle_chunk", tv::Value(int64_t{8})},
                                                            {"trickle_seconds", tv::Value(0.6)}})}}));
  const auto start = Clock::now();
  EXPECT_EQ(_make_request(server.base() + "/trickle", 2).view(), body);
  EXPECT_GT(seconds_since(start), 2.5);  // longer than the time-out in total
}

TEST_F(Https, ConnectionAndAddressFailures) {
  // A refused connection, an unparsable URL, a URL holding a null byte and a zero time-out each
  // end in an error.
  EXPECT_NE(error_of(refused_base() + "/x"), "");
  EXPECT_NE(error_of("not a url"), "");
  EXPECT_NE(error_of(std::string("https://127.0.0.1:1/\0x", 22)).find("null"), std::string::npos);
  EXPECT_NE(error_of("https://127.0.0.1:1/x", 0), "");
}

TEST_F(Https, OnlyChunkedTransferCodingIsAccepted) {
  HttpsServer server;
  // 5000 copies of one letter, so the gzip-coded replies come out far smaller than the text.
  const std::string text(5000, 'a');
  const auto coded = [&](const char* coding, std::initializer_list<std::pair<std::string, tv::Value>> extra) {
    tv::Value r = with(reply(text), extra);
    r.as_map().set("headers", tv::Value(tv::Map{{"Transfer-Encoding", tv::Value(coding)}}));
    return r;
  };
  tv::Value redirect = reply("", 302, "Found");
  redirect.as_map().set("headers", tv::Value(tv::Map{{"Location", tv::Value("/plain")}, {"Transfer-Encoding", tv::Value("gzip")}}));
  tv::Value content_coded = with(reply(text), {{"gzip", tv::Value(true)}});
  content_coded.as_map().set("headers", tv::Value(tv::Map{{"Content-Encoding", tv::Value("gzip")}}));
  server.set_routes(routes({
      {"/gzip", coded("gzip", {{"gzip", tv::Value(true)}, {"no_length", tv::Value(true)}})},
      {"/gzip-chunked", coded("gzip", {{"gzip", tv::Value(true)}, {"chunked", tv::Value(true)}})},
      {"/deflate", coded("Deflate , chunked", {{"chunked", tv::Value(true)}})},
      {"/redirect", redirect},
      {"/plain", reply(text)},
      {"/chunked", with(reply(text), {{"chunked", tv::Value(true)}, {"trickle_chunk", tv::Value(int64_t{700})}})},
      {"/content-coded", content_coded},
  }));
  // The coding named is the first one other than chunked, with its case kept and spaces trimmed,
  // so "Deflate , chunked" names Deflate.
  const std::pair<const char*, const char*> refused[] = {
      {"/gzip", "refusing a reply in transfer coding 'gzip': only chunked is accepted"},
      {"/gzip-chunked", "refusing a reply in transfer coding 'gzip': only chunked is accepted"},
      {"/deflate", "refusing a reply in transfer coding 'Deflate': only chunked is accepted"},
      // Every reply is checked, a redirect too.
      {"/redirect", "refusing a reply in transfer coding 'gzip': only chunked is accepted"},
  };
  for (const auto& [target, message] : refused) EXPECT_EQ(error_of(server.base() + target), message) << target;
  // Chunked alone is accepted and put back together, even when it arrives in 700-byte pieces.
  EXPECT_EQ(_make_request(server.base() + "/chunked").view(), text);
  // A content coding is the body's own business: handed over as it came.
  const tv::sync::Body body = _make_request(server.base() + "/content-coded");
  // The body starts with the gzip magic bytes and is far below 5000 bytes, so it was returned
  // without being decompressed.
  EXPECT_TRUE(body.view().starts_with("\x1f\x8b")) << body.view().substr(0, 10);
  EXPECT_LT(body.size(), 200u);
}

TEST_F(Https, BodiesLargerThanTheLimitAreRefusedAsTheyArrive) {
  HttpsServer server;
  const std::string text(1001, 'b');
  // Announced too large: refused at once, though the body would take seconds.
  const tv::Value slow = tv::Value(tv::Map{{"stall_after", tv::Value(int64_t{0})}, {"stall_seconds", tv::Value(4.0)}});
  server.set_routes(routes({
      {"/exact", reply(text.substr(1))},
      {"/announced", with(reply(text), {{"stall_after", tv::Value(int64_t{0})}, {"stall_seconds", tv::Value(4.0)}})},
      {"/chunked", with(reply(text), {{"chunked", tv::Value(true)}})},
      {"/unannounced", with(reply(text), {{"no_length", tv::Value(true)}})},
      {"/endless", with(reply(std::string(4096, ' ')), {{"chunked", tv::Value(true)}, {"repeat_forever", tv::Value(true)}})},
      {"/huge", with(reply("{}"), {{"short_by", tv::Value(int64_t{5} << 30)}})},
      {"/over-default", with(reply("{}"), {{"short_by", tv::Value((int64_t{64} << 20) - 1)}})},
  }));
  // A body exactly at the limit is returned whole.
  EXPECT_EQ(_make_request(server.base() + "/exact", 5, 1000).size(), 1000u);
  const auto start = Clock::now();
  // The announced length is over the limit, so the call fails on the header alone instead of
  // waiting out the 4 s stall.
  EXPECT_EQ(error_of(server.base() + "/announced", 5, 1000), "reply of 1001 bytes is larger than 1000 bytes");
  EXPECT_LT(seconds_since(start), 3.0);
  // With no announced length, the count is checked as the bytes arrive.
  EXPECT_EQ(error_of(server.base() + "/chunked", 5, 1000), "reply larger than 1000 bytes");
  EXPECT_EQ(error_of(server.base() + "/unannounced", 5, 1000), "reply larger than 1000 bytes");
  // The endless chunked body is cut off once it passes 1 MiB; limits that are whole mebibytes are
  // written in MiB.
  EXPECT_EQ(error_of(server.base() + "/endless", 5, size_t(1) << 20), "reply larger than 1 MiB");
  // Content-Length is 2 + 5·2^30 = 5368709122, compared with kLargestJsonDocument, 4294967295.
  EXPECT_EQ(error_of(server.base() + "/huge", 5, tv::sync::kLargestJsonDocument),
            "reply of 5368709122 bytes is larger than 4294967295 bytes");
  // 2 + 64·2^20 − 1 = 67108865, one byte over the default limit of 64 MiB.
  EXPECT_EQ(error_of(server.base() + "/over-default"), "reply of 67108865 bytes is larger than 64 MiB");
}

// A server that trickles, its head or its body, costs a bounded time.
TEST_F(Https, ARequestSlowerThanTheFloorEnds) {
  // A floor of 1000 bytes in any 3 s, kept apart from the 2 s idle time-out the requests below
  // use.
  tv::sync::Endpoints e;
  e.ca_file = Certificates::get().ca().string();
  e.low_speed_bytes = 1000;
  e.low_speed_seconds = 3;
  tv::sync::testing::set_endpoints(e);
  HttpsServer server;
  // Each header line is whole within the idle time-out; the head takes 15 s.
  tv::Value head = with(reply("{}"), {{"head_trickle_seconds", tv::Value(0.05)}});
  tv::Map padding;
  for (int i = 0; i < 12; ++i) padding.set("X-Padding-" + std::to_string(i), tv::Value("abcdefghij"));
  head.as_map().set("headers", tv::Value(std::move(padding)));
  // /body sends one byte every 0.3 s, about 3 bytes a second; /fast sends 3000 bytes each second,
  // above the floor, with 1 s gaps inside the time-out.
  server.set_routes(routes({
      {"/head", head},
      {"/body", with(reply(std::string(1000, 'c')), {{"trickle_chunk", tv::Value(int64_t{1})},
                                                       {"trickle_seconds", tv::Value(0.3)}})},
      {"/fast", with(reply(std::string(6000, 'd')), {{"trickle_chunk", tv::Value(int64_t{3000})},
                                                       {"trickle_seconds", tv::Value(1.0)}})},
  }));
  for (const char* target : {"/head", "/body"}) {
    const auto start = Clock::now();
    // Both transfers stay below the floor, so each ends once the floor's window has passed rather
    // than when the transfer would finish.
    const std::string e = error_of(server.base() + target, 2);
    EXPECT_TRUE(e.starts_with("Operation too slow. Less than 1000 bytes/sec transferred the last 3 seconds")) << target << ": " << e;
    EXPECT_LT(seconds_since(start), 10.0) << target;  // the trickle alone takes 15 s or more
  }
  // Above the floor the body is read to its end.
  EXPECT_EQ(_make_request(server.base() + "/fast", 2).size(), 6000u);
}

}  // namespace
