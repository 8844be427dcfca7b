// The one-pass reader of EC2 price lists against a plain model that parses the
// whole document first and then reads it the way the fetch does
// (tests/support/ec2_price_model.hpp).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "sync/ec2_price_list.hpp"
#include "../support/ec2_price_model.hpp"

namespace {

using tv::Value;
namespace py = tv::py;

// Checks the one-pass EC2 price-list reader (`planned`) against the parse-first model (`model`).
// Both return an `Ec2Reading` with `writes`, `error` and `parsed`, and `agrees` compares the two.
// A seeded `Generator` makes ten thousand random price lists full of repeated keys, wrong-kind
// values, cuts and stray bytes, each of which must agree. Fixed cases then cover a whole-document
// check before any write, malformed structure, non-map roots, the nesting limit, numeric instance
// types, and prices that are not finite or have many digits. Expected writes are three fields
// joined by "|".
tv::sync::Body body_of(std::string_view text) {
  tv::sync::Body b;
  // A failed append marks the test failed but still returns the partly filled body, so the caller
  // goes on.
  EXPECT_TRUE(b.append(text.data(), text.size()));
  return b;
}

using tv::testing::Ec2Reading;

// The reader is fed a `Body` built from the text, while the model reads the text directly.
Ec2Reading planned(std::string_view text) { return tv::testing::ec2_planned(body_of(text)); }
Ec2Reading model(std::string_view text) { return tv::testing::ec2_model(text); }

// The one-pass reading is the model's: the same writes and error; a document
// the JSON reader refuses stores nothing and fails.
::testing::AssertionResult agrees(std::string_view doc) {
  // Both readings are taken from the same text, so any difference comes from the readers
  // themselves.
  const Ec2Reading got = planned(doc), want = model(doc);
  // When the model parses the document, writes and error must match exactly. When it refuses, only
  // an empty write list and some non-empty error are required, because the refusal wording is not
  // compared.
  const bool same = want.parsed ? got.writes == want.writes && got.error == want.error
                                : got.writes.empty() && !got.error.empty();
  if (same) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  // Long documents are cut to 300 characters so a failure message stays readable.
  failure << (doc.size() > 300 ? std::string(doc.substr(0, 300)) + "..." : std::string(doc)) << "\n  model: ";
  for (const auto& w : want.writes) failure << w << "; ";
  // The "refused: " prefix tells a model parse failure apart from an error met while reading the
  // prices.
  failure << (want.parsed ? "" : "refused: ") << want.error << "\n  reader: ";
  for (const auto& w : got.writes) failure << w << "; ";
  return failure << got.error;
}

// --- random price lists, with repeated members and values of every kind ---

class Generator {
 public:
  // A fixed seed gives `std::mt19937` the same sequence on every run, so a failing document can be
  // reproduced.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string document() {
    // One document in 40 has a root that is not a map, or a list that holds a products map, so the
    // reader must reject it by type.
    if (chance(40)) return pick({"[]", "null", "5", "\"text\"", "[{\"products\": {}}]"});
    std::vector<std::string> members{member("products", products()), member("terms", terms())};
    // Half the time "terms" comes before "products", so the reader cannot rely on member order.
    if (chance(2)) std::swap(members[0], members[1]);
    // Adds up to two extra members: a repeated "products" or "terms" map, a repeated key holding a
    // scalar (only when `hostile`), a "formatVersion" scalar, or a leading "version".
    for (int i = below(3); i > 0; --i) {
      switch (below(4)) {
        case 0: members.push_back(member("products", products())); break;
        case 1: members.push_back(member("terms", terms())); break;
        case 2: members.push_back(member(hostile() ? pick({"products", "terms"}) : "formatVersion", scalar())); break;
        default: members.insert(members.begin(), member("version", "\"20240101\""));
      }
    }
    std::string doc = object(members);
    // One in 16 documents is cut short. `below(size)` gives 0 to size-1, so at least one character
    // is always lost. Otherwise, one in 12 gets a stray structural character, and one in 20 gets a
    // byte-order mark in front.
    if (chance(16)) doc.resize(below(static_cast<int>(doc.size())));
    else if (chance(12)) doc.insert(below(static_cast<int>(doc.size())), 1, pick({"}", ",", "x", "\"", "]", ":"})[0]);
    else if (chance(20)) doc = "\xEF\xBB\xBF" + doc;
    return doc;
  }

 private:
  // Uniform on [0, n-1]; n must be at least 1, which holds here since every generated document and
  // option list is non-empty.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int one_in) { return below(one_in) == 0; }
  // A value of the wrong kind where a map belongs: rare, since it ends the reading.
  bool hostile() { return chance(300); }
  std::string pick(std::initializer_list<const char*> options) {
    // Returns a `std::string`, so callers can take `[0]` for a single character.
    return *(options.begin() + below(static_cast<int>(options.size())));
  }
  static std::string member(const std::string& key, const std::string& value) { return "\"" + key + "\": " + value; }
  static std::string object(const std::vector<std::string>& members) {
    std::string s = "{";
    for (size_t i = 0; i < members.size(); ++i) s += (i ? ", " : "") + members[i];
    return s + "}";
  }
  // The escaped spelling of S1 makes a key that differs in bytes but equals S1 once unescaped, so
  // duplicates also appear through escapes.
  std::string sku() { return pick({"S1", "S2", "S3", "S\\u0031"}); }
  std::string scalar() { return pick({"null", "true", "false", "0", "7", "1.5", "\"\"", "\"x\"", "[]", "[1]", "{}"}); }

  std::string products() {
    if (hostile()) return scalar();
    std::vector<std::string> members;
    // Zero to five products, and SKU keys may repeat within the map.
    for (int i = below(6); i > 0; --i) members.push_back(member(sku(), product()));
    return object(members);
  }
  std::string product() {
    if (hostile()) return scalar();
    std::vector<std::string> members{member("sku", "\"x\"")};
    // One or two "attributes" members, so the reader sees the same key repeated.
    for (int i = 1 + below(2); i > 0; --i) members.push_back(member("attributes", attributes()));
    // One time in four, the last "attributes" member moves ahead of "sku".
    if (chance(4)) std::swap(members.front(), members.back());
    return object(members);
  }
  std::string attributes() {
    if (hostile()) return scalar();
    std::vector<std::string> members;
    // Mostly the selected value, so that many products reach the prices.
    const auto attr = [&](const char* name, const char* selected, std::initializer_list<const char*> others) {
      // One attribute in 20 is left out entirely, so the product fails selection.
      if (chance(20)) return;
      // Rarely a wrong-kind scalar; otherwise one in four takes an alternative value and the rest
      // take the value that selects the product.
      members.push_back(member(name, hostile() ? scalar() : chance(4) ? pick(others) : std::string(selected)));
    };
    attr("operatingSystem", "\"Linux\"", {"\"Li\\u006eux\"", "\"linux\"", "\"Windows\""});
    attr("tenancy", "\"Shared\"", {"\"Dedicated\""});
    attr("preInstalledSw", "\"NA\"", {"\"SQL Web\""});
    attr("usagetype", "\"BoxUsage:t3.micro\"", {"\"BoxUsage\"", "\"USE1-BoxUsage:x\"", "7"});
    attr("instanceType", "\"t3.micro\"",
         {"\"m5.large\"", "\"\"", "\"r5\\u002elarge\"", "3", "0", "true", "false", "2.5", "1e20", "[]", "[\"a\"]",
          "{}", "null"});
    // One time in five, an existing member is repeated.
    if (chance(5) && !members.empty()) members.push_back(members[below(static_cast<int>(members.size()))]);
    // One time in three, a later "instanceType" follows the generated one.
    if (chance(3)) members.push_back(member("instanceType", "\"c5.large\""));
    return object(members);
  }
  std::string terms() {
    if (hostile()) return scalar();
    // Every terms map starts with a "Reserved" entry for S1, which the reader must pass over.
    std::vector<std::string> members{member("Reserved", "{\"S1\": {}}")};
    // Zero to two "OnDemand" members, so the map may be absent or repeated.
    for (int i = below(3); i > 0; --i) members.push_back(member("OnDemand", on_demand()));
    return object(members);
  }
  std::string on_demand() {
    if (hostile()) return scalar();
    std::vector<std::string> members;
    for (int i = 1 + below(5); i > 0; --i) members.push_back(member(sku(), hostile() ? scalar() : offers()));
    return object(members);
  }
  std::string offers() {
    std::vector<std::string> members;
    // Zero to two offers. "A" is picked twice as often as "B", so offer keys often repeat.
    for (int i = 1 + below(2) - (chance(8) ? 1 : 0); i > 0; --i) members.push_back(member(pick({"A", "B", "A"}), offer()));
    return object(members);
  }
  std::string offer() {
    if (hostile()) return scalar();
    std::vector<std::string> members{member("offerTermCode", "\"JRTCKXETXF\"")};
    // The loop runs `i`+1 times, so there are one to three "priceDimensions" members: `below(2)`
    // gives 0 or 1, and one time in six another is added.
    for (int i = below(2) + (chance(6) ? 1 : 0); i >= 0; --i) members.push_back(member("priceDimensions", dimensions()));
    return object(members);
  }
  std::string dimensions() {
    if (hostile()) return scalar();
    std::vector<std::string> members;
    // Zero to three dimensions, with "D1" twice as likely as "D2".
    for (int i = 1 + below(3) - (chance(8) ? 1 : 0); i > 0; --i) members.push_back(member(pick({"D1", "D2", "D1"}), dimension()));
    return object(members);
  }
  std::string dimension() {
    if (hostile()) return scalar();
    std::vector<std::string> prices;
    // Zero to two prices, with USD twice as likely as EUR. Half carry "0.0104"; the rest are odd
    // texts, bare numbers or booleans that test float conversion.
    for (int i = 1 + below(2) - (chance(8) ? 1 : 0); i > 0; --i)
      prices.push_back(member(pick({"USD", "USD", "EUR"}),
                              hostile() ? pick({"\"abc\"", "\"\"", "null", "[]", "{}"})
                              : chance(2) ? std::string("\"0.0104\"")
                                          : pick({"\"0.0000000000\"", "\"-1\"", "\" 2.5 \"", "\"nan\"", "\"inf\"",
                                                  "\"1_0\"", "1", "0", "2.5", "true", "false",
                                                  "18446744073709551615", "1e300"})));
    std::vector<std::string> members{member("unit", "\"Hrs\"")};
    // One dimension in eight has no "pricePerUnit".
    if (!chance(8)) members.push_back(member("pricePerUnit", hostile() ? scalar() : object(prices)));
    return object(members);
  }

  std::mt19937 rng_;
};

// Ten thousand documents from one seed must each agree; the totals below show the corpus is not
// trivial.
TEST(Ec2PriceList, AgreesWithAModelThatParsesFirst) {
  Generator gen(20261217);
  int writes = 0, errors = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::string doc = gen.document();
    // `ASSERT` stops at the first disagreement, so the report shows a single document.
    ASSERT_TRUE(agrees(doc));
    // The model is read again only to count its writes and errors.
    const Ec2Reading want = model(doc);
    writes += static_cast<int>(want.writes.size());
    // Counts documents, not individual errors.
    errors += !want.error.empty();
  }
  // The corpus reaches both outcomes often.
  EXPECT_GT(writes, 500);
  // A corpus where nearly every document errored or nearly none wrote would pass the loop while
  // testing little.
  EXPECT_GT(errors, 500);
}

// A price list with one selected product S; attributes and price dimensions as given.
std::string price_list(std::string_view attributes, std::string_view dimensions) {
  // The offer key is "S.A", and the product holds "sku" before "attributes".
  return R"({"products": {"S": {"sku": "S", "attributes": )" + std::string(attributes) +
         R"(}}, "terms": {"OnDemand": {"S": {"S.A": {"priceDimensions": )" + std::string(dimensions) + "}}}}}";
}
// "servicecode" is a member the reader passes over; the remaining five select the product.
const std::string kAttributes =
    R"({"servicecode": "AmazonEC2", "operatingSystem": "Linux", "tenancy": "Shared", "preInstalledSw": "NA",
        "usagetype": "BoxUsage:t3.micro", "instanceType": "t3.micro"})";
const std::string kDimensions = R"({"D": {"unit": "Hrs", "pricePerUnit": {"USD": "0.0104"}}})";

TEST(Ec2PriceList, TheDocumentIsCheckedWholeBeforeAnyPrice) {
  // There is no "sku", "unit" or "Reserved" here, yet one price is still written, so those members
  // are not required.
  const std::string good =
      R"({"products": {"S": {"attributes": {"operatingSystem": "Linux", "tenancy": "Shared", "preInstalledSw": "NA",
          "usagetype": "BoxUsage:t3.micro", "instanceType": "t3.micro"}}},
          "terms": {"OnDemand": {"S": {"A": {"priceDimensions": {"D": {"pricePerUnit": {"USD": "0.0104"}}}}}}}})";
  EXPECT_EQ(planned(good).writes, std::vector<std::string>{"t3.micro|t3.micro|0.0104"});
  // In each broken form the price comes before the fault, so any write made before the whole
  // document was checked would show up.
  const std::string broken[] = {
      good + " x",                                     // something after the document
      good.substr(0, good.size() - 1),                 // unclosed
      good + "}",                                      //
      good.substr(0, good.size() - 2) + ", \"z\": tru}}",  // a bad literal after the prices
      good.substr(0, good.size() - 2) + ", \"z\": \"\\q\"}}",  // a bad escape
      good.substr(0, good.size() - 2) + ", \"z\": 01}}",        // a bad number
      std::string(2000, '[') + std::string(2000, ']'),  // too deep
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",                     // one mark only
      "",
  };
  for (const std::string& doc : broken) {
    const Ec2Reading o = planned(doc);
    EXPECT_TRUE(!o.error.empty() && o.writes.empty()) << doc;
  }
  // With a single byte-order mark, the good document still yields its one write.
  EXPECT_EQ(planned("\xEF\xBB\xBF" + good).writes.size(), 1u);

  // Nesting as deep as the JSON reader allows is fine; one level more is not.
  for (const size_t arrays : {1022u, 1023u}) {
    const std::string deep = "{\"x\": " + std::string(arrays, '[') + "1" + std::string(arrays, ']') + "}";
    EXPECT_TRUE(agrees(deep)) << arrays;
    // Only the deeper document fails.
    EXPECT_EQ(!planned(deep).error.empty(), arrays == 1023u) << arrays;
  }
}

// Structure the JSON reader refuses right after a value the reader reads or
// passes over: simdjson's on-demand skipping takes `"a": "b": 1` for a member.
TEST(Ec2PriceList, MalformedStructureAnywhereIsRefused) {
  const std::string good = price_list(kAttributes, kDimensions);
  const auto replace = [&](std::string_view what, std::string_view with) {
    std::string doc = good;
    // Only the first occurrence is replaced. A missing pattern fails the test, and the lambda
    // returns a copy of the edited text.
    const size_t at = doc.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return doc.replace(at, what.size(), with);
  };
  const std::string cases[] = {
      R"({"":"":}})",
      good.substr(0, good.size() - 1) + R"(, "x": "y": 1}})",
      replace(R"("Linux")", R"("Linux": "x")"),          // after a text that is tested
      replace(R"("AmazonEC2")", R"("AmazonEC2": 1)"),    // after a text passed over
      replace(R"("0.0104")", R"("0.0104": 2)"),          // after the price
      replace(R"("unit": "Hrs")", R"("unit" "Hrs")"),    // no colon
      replace(R"("Hrs")", R"(["Hrs",])"),                // trailing comma in a list
      replace(R"("Hrs")", R"({"a": 1,})"),               //   and in a map
      replace(R"("Hrs")", R"([1 2])"),                   // no comma
      replace(R"("Hrs")", R"({"a": nul})"),              // bad literals
      replace(R"("Hrs")", R"(truex)"),
      replace(R"("Hrs")", "\"H\trs\""),                   // a raw control character
      replace(R"("Hrs")", R"("\x")"),                    // bad escapes
      replace(R"("unit")", R"("\q")"),
      replace(R"("t3.micro")", R"("\ud800")"),
      replace(R"("0.0104")", R"(-)"),                    // bad numbers
      replace(R"("0.0104")", R"(1e400)"),
      replace(R"("0.0104")", R"(18446744073709551616)"),
      "1 2", "true x", "\"a\" 1", "[] {}", "nul", "-", "01", "1" + std::string(400, '0'),
      // Ill-formed UTF-8 in a text passed over: a surrogate, an overlong form,
      // beyond U+10FFFF, cut short; and a stray byte outside any text.
      replace("AmazonEC2", "Amazon\xED\xA0\x80"), replace("AmazonEC2", "Amazon\xC0\xAF"),
      replace("AmazonEC2", "Amazon\xF4\x90\x80\x80"), replace("AmazonEC2", "Amazon\xE2\x82"),
      good + "\xFF", good + std::string(1, '\0'), std::string(1, '\0') + good,
  };
  for (const std::string& doc : cases) {
    // The model's refusal proves each case is malformed, so the reader's error is required rather
    // than arbitrary.
    ASSERT_FALSE(model(doc).parsed) << doc;
    const Ec2Reading o = planned(doc);
    EXPECT_TRUE(!o.error.empty() && o.writes.empty()) << doc << "\n" << o.error;
  }
  // The unedited document still agrees and writes its one price, which rules out a reader that
  // refuses everything.
  EXPECT_TRUE(agrees(good));
  EXPECT_EQ(planned(good).writes, std::vector<std::string>{"t3.micro|t3.micro|0.0104"});
}

TEST(Ec2PriceList, ADocumentThatIsNotAMapNamesItsType) {
  // The message names the root's type the way a `.get` call on a non-map fails: "int", "float",
  // "str", "list", "NoneType" or "bool".
  const std::pair<std::string, std::string> cases[] = {
      {"1", "int"}, {" -0 ", "int"}, {"9223372036854775807", "int"},
      // Beyond int64 the JSON reader keeps an integer as a float.
      {"18446744073709551615", "float"}, {"1.5", "float"}, {"1e2", "float"},
      {"\"x\"", "str"}, {"[{}]", "list"}, {"null", "NoneType"}, {"true", "bool"},
      // On-demand's own readers of a root scalar refuse these; the JSON reader does not.
      {"0." + std::string(2000, '0'), "float"}, {"-" + std::string(1100, '1') + "e-9999", "float"},
      {"false" + std::string(40, ' ') + "\n", "bool"}, {"\r\n null \t ", "NoneType"}, {"12 \n\n\n\n\n\n", "int"},
  };
  for (const auto& [doc, type] : cases) {
    // The whole message must match, not just be non-empty.
    EXPECT_EQ(planned(doc).error, "'" + type + "' object has no attribute 'get'") << doc;
    EXPECT_TRUE(agrees(doc));
  }
}

// The JSON reader counts a map or list once it holds something: an empty one
// may sit one level deeper than a full one.
TEST(Ec2PriceList, OneNestingLimitForBothReaders) {
  // Builds `levels` nested arrays around `inner`.
  const auto nest = [](size_t levels, std::string_view inner) {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
  };
  // The depth message is taken from the JSON reader itself, so the cases do not spell it out.
  const std::string too_deep = tv::json::parse(nest(1100, "")).error;
  ASSERT_FALSE(too_deep.empty());
  struct Case {
    std::string doc;
    std::string error;  // "" when accepted
  };
  // Worked example: the root map plus 1023 empty arrays is accepted, but putting "1" in the
  // innermost array refuses it. At the root, 1024 empty arrays parse but are a list, while 1025
  // are refused.
  const Case cases[] = {
      {"{\"x\": " + nest(1023, "") + "}", ""},
      {"{\"x\": " + nest(1023, "1") + "}", too_deep},
      {"{\"x\": " + nest(1022, "{}") + "}", ""},
      {"{\"x\": " + nest(1022, "{\"a\": 1}") + "}", too_deep},
      {nest(1024, ""), "'list' object has no attribute 'get'"},
      {nest(1025, ""), too_deep},
      // Inside a value the reader tests (the instance type, at level 5).
      {price_list(R"({"operatingSystem": "Linux", "tenancy": "Shared", "preInstalledSw": "NA", "usagetype": "BoxUsage",
                      "instanceType": )" + nest(1020, "") + "}", kDimensions),
       "Error binding parameter 3: type 'list' is not supported"},
      {price_list(R"({"operatingSystem": "Linux", "tenancy": "Shared", "preInstalledSw": "NA", "usagetype": "BoxUsage",
                      "instanceType": )" + nest(1020, "0") + "}", kDimensions),
       too_deep},
      // Inside the price.
      {price_list(kAttributes, R"({"D": {"pricePerUnit": {"USD": )" + nest(1016, "") + "}}}"),
       "float() argument must be a string or a real number, not 'list'"},
      {price_list(kAttributes, R"({"D": {"pricePerUnit": {"USD": )" + nest(1016, "[1]") + "}}}"), too_deep},
  };
  for (const Case& c : cases) {
    const std::string_view shown = std::string_view(c.doc).substr(0, 60);
    // The model parses exactly when the expected error is not the depth error.
    EXPECT_EQ(model(c.doc).parsed, c.error != too_deep) << shown;
    EXPECT_EQ(model(c.doc).error, c.error) << shown;
    const Ec2Reading got = planned(c.doc);
    EXPECT_EQ(got.error, c.error) << shown;
    // No case writes anything: each either has no selected product or ends in an error.
    EXPECT_TRUE(got.writes.empty()) << shown;
  }
}

TEST(Ec2PriceList, InstanceTypesThatAreNumbers) {
  struct Case {
    std::string attributes;
    std::string write;
  };
  // For float instance types, the two fields in the expected write differ in precision. The first
  // uses fewer significant digits than the second, as the 2^64-1 and 18.46… cases show. Integers
  // read the same in both fields.
  const Case cases[] = {
      // Numbers before and after the instance type, and a repeated name.
      {R"({"instanceType":5,"tenancy":1,"tenancy":"Shared","operatingSystem":"Linux","preInstalledSw":"NA",
          "usagetype":"BoxUsage"})",
       "5|5|0.0104"},
      {R"({"vcpu": 2, "memory": 8, "instanceType": -7, "ecu": 10, "tenancy": "Shared", "operatingSystem": "Linux",
          "clockSpeed": 3, "preInstalledSw": "NA", "usagetype": "BoxUsage:x", "normalizationSizeFactor": 4})",
       "-7|-7|0.0104"},
      {R"({"instanceType": 9223372036854775807, "a": 1, "b": 2, "c": 3, "tenancy": "Shared",
          "operatingSystem": "Linux", "preInstalledSw": "NA", "usagetype": "BoxUsage"})",
       "9223372036854775807|9223372036854775807|0.0104"},
      {R"({"instanceType": 18446744073709551615, "tenancy": "Shared", "operatingSystem": "Linux",
          "preInstalledSw": "NA", "usagetype": "BoxUsage"})",
       "1.84467440737096e+19|1.8446744073709552e+19|0.0104"},
      {R"({"instanceType": 2.5, "tenancy": "Shared", "operatingSystem": "Linux", "preInstalledSw": "NA",
          "usagetype": "BoxUsage"})",
       "2.5|2.5|0.0104"},
      // More than 19 digits: simdjson's on-demand get_number() makes these 0.
      {R"({"instanceType": 18.46744073709551615, "tenancy": "Shared", "operatingSystem": "Linux",
          "preInstalledSw": "NA", "usagetype": "BoxUsage"})",
       "18.4674407370955|18.467440737095515|0.0104"},
  };
  // Each case goes through the one-product price list with the standard dimensions.
  for (const Case& c : cases) {
    const std::string doc = price_list(c.attributes, kDimensions);
    EXPECT_EQ(planned(doc).writes, std::vector<std::string>{c.write}) << c.attributes;
    EXPECT_TRUE(agrees(doc));
  }
}

// float() reads these as infinities or NaN; such a price is passed over like
// zero, and the next price dimension is looked at.
TEST(Ec2PriceList, PricesThatAreNotFiniteAreNeverStored) {
  // Infinities and NaN in various spellings, plus "1E309", which overflows a double.
  for (const char* price : {"1e400", "Infinity", "inf", "+inf", "-Infinity", "nan", "NaN", "-nan", "1E309"}) {
    // Each price is given as a JSON text, not a bare number.
    const std::string usd = R"({"pricePerUnit": {"USD": ")" + std::string(price) + "\"}}";
    const std::string alone = price_list(kAttributes, "{\"D1\": " + usd + "}");
    // A non-finite price alone gives no write and no error.
    EXPECT_EQ(planned(alone).writes, std::vector<std::string>{}) << price;
    EXPECT_EQ(planned(alone).error, "") << price;
    EXPECT_TRUE(agrees(alone));
    // A second dimension priced at 0.5 follows, and it is the one stored.
    const std::string then = price_list(kAttributes, "{\"D1\": " + usd + R"(, "D2": {"pricePerUnit": {"USD": "0.5"}}})");
    EXPECT_EQ(planned(then).writes, std::vector<std::string>{"t3.micro|t3.micro|0.5"}) << price;
    EXPECT_TRUE(agrees(then));
  }
}

TEST(Ec2PriceList, PricesThatAreNumbersOfManyDigits) {
  // Here prices are bare JSON numbers. Stored values are the shortest text that reads back as the
  // same double: 2^64-1 becomes 1.8446744073709552e+19.
  const std::pair<const char*, const char*> cases[] = {
      {"0.09600000000000000000001", "0.096"},
      {"0.12345678901234567890", "0.12345678901234568"},
      {"1234567890123456789.5", "1.2345678901234568e+18"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {"9223372036854775807", "9.223372036854776e+18"},
      {"0.000000000000000000001e-400", ""},  // 0: passed over
  };
  for (const auto& [usd, stored] : cases) {
    const std::string doc = price_list(kAttributes, R"({"D": {"pricePerUnit": {"USD": )" + std::string(usd) + "}}}");
    const std::vector<std::string> want =
        *stored ? std::vector<std::string>{"t3.micro|t3.micro|" + std::string(stored)} : std::vector<std::string>{};
    EXPECT_EQ(planned(doc).writes, want) << usd;
    EXPECT_TRUE(agrees(doc));
  }
}

}  // namespace
