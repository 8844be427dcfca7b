// The one-pass reader of EC2 price lists against a plain model that parses the
// whole document first and then reads it the way the fetch is specified.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "sync/ec2_price_list.hpp"

namespace {

using tv::Value;
namespace py = tv::py;

tv::sync::Body body_of(std::string_view text) {
  tv::sync::Body b;
  EXPECT_TRUE(b.append(text.data(), text.size()));
  return b;
}

// Writes as "item key|instance type|price"; error: the reading ended in an error.
struct Outcome {
  std::vector<std::string> writes;
  bool error = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string write_text(const std::string& key, const std::string& type, double price) {
  return key + "|" + type + "|" + py::float_repr(price);
}

Outcome planned(std::string_view text) {
  Outcome o;
  try {
    const auto plan = tv::sync::detail::plan_ec2_prices(body_of(text));
    for (const auto& w : plan.writes) o.writes.push_back(write_text(w.item_key, w.instance_type, w.price));
    o.error = !plan.error.empty();
  } catch (const std::runtime_error&) {
    o.error = true;
  }
  return o;
}

// --- the model ---

struct ModelError {};

const Value& get(const Value& d, std::string_view key, const Value& fallback) {
  if (!d.is_map()) throw ModelError{};
  const Value* v = d.get(key);
  return v ? *v : fallback;
}

double to_float(const Value& v) {
  if (v.is_str()) {
    const auto f = py::parse_float(v.as_str());
    if (!f) throw ModelError{};
    return *f;
  }
  if (v.is_number() || v.is_bool()) return v.as_number();
  throw ModelError{};
}

Outcome model(std::string_view text) {
  Outcome o;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const tv::json::Result r = tv::json::parse(text);
  if (!r.ok) {
    o.error = true;
    return o;
  }
  static const Value empty{tv::Map{}}, none, empty_text{std::string()}, zero_text{std::string("0")};
  try {
    const Value& doc = r.value;
    const Value& products = get(doc, "products", empty);
    const Value& on_demand = get(get(doc, "terms", empty), "OnDemand", empty);
    if (!products.is_map()) throw ModelError{};
    std::vector<std::pair<std::string, const Value*>> interesting;
    for (const auto& [sku, product] : products.as_map()) {
      const Value& attrs = get(product, "attributes", empty);
      if (get(attrs, "operatingSystem", none) != Value("Linux")) continue;
      if (get(attrs, "tenancy", none) != Value("Shared")) continue;
      if (get(attrs, "preInstalledSw", none) != Value("NA")) continue;
      const Value& usage = get(attrs, "usagetype", empty_text);
      if (!usage.is_str()) throw ModelError{};
      const Value& type = get(attrs, "instanceType", none);
      if (usage.as_str().starts_with("BoxUsage") && py::truthy(type)) interesting.emplace_back(sku, &type);
    }
    for (const auto& [sku, type] : interesting) {
      const Value& terms = get(on_demand, sku, empty);
      if (!terms.is_map()) throw ModelError{};
      for (const auto& [code, offer] : terms.as_map()) {
        const Value& dims = get(offer, "priceDimensions", empty);
        if (!dims.is_map()) throw ModelError{};
        for (const auto& [dcode, dim] : dims.as_map()) {
          const double price = to_float(get(get(dim, "pricePerUnit", empty), "USD", zero_text));
          if (!(price > 0)) continue;
          // The key as the database's text column stores the value.
          std::string key, shown;
          switch (type->kind()) {
            case Value::Kind::Str: key = shown = type->as_str(); break;
            case Value::Kind::Int: key = shown = py::int_str(type->as_int()); break;
            case Value::Kind::Bool: key = "1", shown = "True"; break;
            case Value::Kind::Float: {
              char* t = sqlite3_mprintf("%!.15g", type->as_float());
              key = t;
              sqlite3_free(t);
              shown = py::float_repr(type->as_float());
              break;
            }
            default: throw ModelError{};  // the store cannot bind it
          }
          o.writes.push_back(write_text(key, shown, price));
          break;
        }
      }
    }
  } catch (const ModelError&) {
    o.error = true;
  }
  return o;
}

// --- random price lists, with repeated members and values of every kind ---

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string document() {
    if (chance(40)) return pick({"[]", "null", "5", "\"text\"", "[{\"products\": {}}]"});
    std::vector<std::string> members{member("products", products()), member("terms", terms())};
    if (chance(2)) std::swap(members[0], members[1]);
    for (int i = below(3); i > 0; --i) {
      switch (below(4)) {
        case 0: members.push_back(member("products", products())); break;
        case 1: members.push_back(member("terms", terms())); break;
        case 2: members.push_back(member(hostile() ? pick({"products", "terms"}) : "formatVersion", scalar())); break;
        default: members.insert(members.begin(), member("version", "\"20240101\""));
      }
    }
    std::string doc = object(members);
    if (chance(16)) doc.resize(below(static_cast<int>(doc.size())));
    else if (chance(12)) doc.insert(below(static_cast<int>(doc.size())), 1, pick({"}", ",", "x", "\"", "]"})[0]);
    else if (chance(20)) doc = "\xEF\xBB\xBF" + doc;
    return doc;
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int one_in) { return below(one_in) == 0; }
  // A value of the wrong kind where a map belongs: rare, since it ends the reading.
  bool hostile() { return chance(300); }
  std::string pick(std::initializer_list<const char*> options) {
    return *(options.begin() + below(static_cast<int>(options.size())));
  }
  static std::string member(const std::string& key, const std::string& value) { return "\"" + key + "\": " + value; }
  static std::string object(const std::vector<std::string>& members) {
    std::string s = "{";
    for (size_t i = 0; i < members.size(); ++i) s += (i ? ", " : "") + members[i];
    return s + "}";
  }
  std::string sku() { return pick({"S1", "S2", "S3", "S\\u0031"}); }
  std::string scalar() { return pick({"null", "true", "false", "0", "7", "1.5", "\"\"", "\"x\"", "[]", "[1]", "{}"}); }

  std::string products() {
    if (hostile()) return scalar();
    std::vector<std::string> members;
    for (int i = below(6); i > 0; --i) members.push_back(member(sku(), product()));
    return object(members);
  }
  std::string product() {
    if (hostile()) return scalar();
    std::vector<std::string> members{member("sku", "\"x\"")};
    for (int i = 1 + below(2); i > 0; --i) members.push_back(member("attributes", attributes()));
    if (chance(4)) std::swap(members.front(), members.back());
    return object(members);
  }
  std::string attributes() {
    if (hostile()) return scalar();
    std::vector<std::string> members;
    // Mostly the selected value, so that many products reach the prices.
    const auto attr = [&](const char* name, const char* selected, std::initializer_list<const char*> others) {
      if (chance(20)) return;
      members.push_back(member(name, hostile() ? scalar() : chance(4) ? pick(others) : std::string(selected)));
    };
    attr("operatingSystem", "\"Linux\"", {"\"Li\\u006eux\"", "\"linux\"", "\"Windows\""});
    attr("tenancy", "\"Shared\"", {"\"Dedicated\""});
    attr("preInstalledSw", "\"NA\"", {"\"SQL Web\""});
    attr("usagetype", "\"BoxUsage:t3.micro\"", {"\"BoxUsage\"", "\"USE1-BoxUsage:x\"", "7"});
    attr("instanceType", "\"t3.micro\"",
         {"\"m5.large\"", "\"\"", "\"r5\\u002elarge\"", "3", "0", "true", "false", "2.5", "1e20", "[]", "[\"a\"]",
          "{}", "null"});
    if (chance(5) && !members.empty()) members.push_back(members[below(static_cast<int>(members.size()))]);
    if (chance(3)) members.push_back(member("instanceType", "\"c5.large\""));
    return object(members);
  }
  std::string terms() {
    if (hostile()) return scalar();
    std::vector<std::string> members{member("Reserved", "{\"S1\": {}}")};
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
    for (int i = 1 + below(2) - (chance(8) ? 1 : 0); i > 0; --i) members.push_back(member(pick({"A", "B", "A"}), offer()));
    return object(members);
  }
  std::string offer() {
    if (hostile()) return scalar();
    std::vector<std::string> members{member("offerTermCode", "\"JRTCKXETXF\"")};
    for (int i = below(2) + (chance(6) ? 1 : 0); i >= 0; --i) members.push_back(member("priceDimensions", dimensions()));
    return object(members);
  }
  std::string dimensions() {
    if (hostile()) return scalar();
    std::vector<std::string> members;
    for (int i = 1 + below(3) - (chance(8) ? 1 : 0); i > 0; --i) members.push_back(member(pick({"D1", "D2", "D1"}), dimension()));
    return object(members);
  }
  std::string dimension() {
    if (hostile()) return scalar();
    std::vector<std::string> prices;
    for (int i = 1 + below(2) - (chance(8) ? 1 : 0); i > 0; --i)
      prices.push_back(member(pick({"USD", "USD", "EUR"}),
                              hostile() ? pick({"\"abc\"", "\"\"", "null", "[]", "{}"})
                              : chance(2) ? std::string("\"0.0104\"")
                                          : pick({"\"0.0000000000\"", "\"-1\"", "\" 2.5 \"", "\"nan\"", "\"inf\"",
                                                  "\"1_0\"", "1", "0", "2.5", "true", "false",
                                                  "18446744073709551615", "1e300"})));
    std::vector<std::string> members{member("unit", "\"Hrs\"")};
    if (!chance(8)) members.push_back(member("pricePerUnit", hostile() ? scalar() : object(prices)));
    return object(members);
  }

  std::mt19937 rng_;
};

TEST(Ec2PriceList, AgreesWithAModelThatParsesFirst) {
  Generator gen(20261217);
  int writes = 0, errors = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::string doc = gen.document();
    const Outcome want = model(doc);
    const Outcome got = planned(doc);
    ASSERT_EQ(got.writes, want.writes) << doc;
    ASSERT_EQ(got.error, want.error) << doc;
    writes += static_cast<int>(want.writes.size());
    errors += want.error;
  }
  // The corpus reaches both outcomes often.
  EXPECT_GT(writes, 500);
  EXPECT_GT(errors, 500);
}

TEST(Ec2PriceList, TheDocumentIsCheckedWholeBeforeAnyPrice) {
  const std::string good =
      R"({"products": {"S": {"attributes": {"operatingSystem": "Linux", "tenancy": "Shared", "preInstalledSw": "NA",
          "usagetype": "BoxUsage:t3.micro", "instanceType": "t3.micro"}}},
          "terms": {"OnDemand": {"S": {"A": {"priceDimensions": {"D": {"pricePerUnit": {"USD": "0.0104"}}}}}}}})";
  EXPECT_EQ(planned(good).writes, std::vector<std::string>{"t3.micro|t3.micro|0.0104"});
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
    const Outcome o = planned(doc);
    EXPECT_TRUE(o.error && o.writes.empty()) << doc;
  }
  EXPECT_EQ(planned("\xEF\xBB\xBF" + good).writes.size(), 1u);

  // Nesting as deep as the JSON reader allows is fine; one level more is not.
  for (const size_t arrays : {1022u, 1023u}) {
    const std::string deep = "{\"x\": " + std::string(arrays, '[') + "1" + std::string(arrays, ']') + "}";
    EXPECT_EQ(planned(deep), model(deep)) << arrays;
    EXPECT_EQ(planned(deep).error, arrays == 1023u) << arrays;
  }
}

}  // namespace
