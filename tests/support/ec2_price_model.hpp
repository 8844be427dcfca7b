// The pricing of an EC2 price list written plainly: parse the whole document
// with the JSON reader, then walk the tree the way the fetch reads it. The
// one-pass reader (sync/ec2_price_list) is held to this by its tests and its
// fuzz target.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/value.hpp"
#include "sync/ec2_price_list.hpp"

namespace tv::testing {

// What a reading comes to: the writes as "item key|instance type|price", then
// the error it ended in ("" when none). parsed: the JSON reader accepted the
// document (the model's error is then the reading's own).
struct Ec2Reading {
  std::vector<std::string> writes;
  std::string error;
  bool parsed = true;
};

inline std::string ec2_write_text(const std::string& key, const std::string& type, double price) {
  return key + "|" + type + "|" + py::float_repr(price);
}

// The one-pass reader's reading; `parsed` is left true (it cannot tell).
inline Ec2Reading ec2_planned(const sync::Body& body) {
  Ec2Reading o;
  try {
    const auto plan = sync::detail::plan_ec2_prices(body);
    for (const auto& w : plan.writes) o.writes.push_back(ec2_write_text(w.item_key, w.instance_type, w.price));
    o.error = plan.error;
  } catch (const std::runtime_error& e) {
    o.error = e.what();
  }
  return o;
}

namespace ec2_model_detail {

struct Raised {
  std::string message;
};

inline std::string no_attribute(const Value& v, std::string_view attribute) {
  return std::string("'") + py::type_name(v) + "' object has no attribute '" + std::string(attribute) + "'";
}

// d.get(key, fallback)
inline const Value& get(const Value& d, std::string_view key, const Value& fallback) {
  if (!d.is_map()) throw Raised{no_attribute(d, "get")};
  const Value* v = d.get(key);
  return v ? *v : fallback;
}

// float(v)
inline double to_float(const Value& v) {
  if (v.is_str()) {
    const auto f = py::parse_float(v.as_str());
    if (!f) throw Raised{"could not convert string to float: " + py::repr_str(v.as_str())};
    return *f;
  }
  if (v.is_number() || v.is_bool()) return v.as_number();
  throw Raised{std::string("float() argument must be a string or a real number, not '") + py::type_name(v) + "'"};
}

}  // namespace ec2_model_detail

inline Ec2Reading ec2_model(std::string_view text) {
  using namespace ec2_model_detail;
  Ec2Reading o;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const json::Result r = json::parse(text);
  if (!r.ok) {
    o.parsed = false;
    o.error = r.error;
    return o;
  }
  static const Value empty{Map{}}, none, empty_text{std::string()}, zero_text{std::string("0")};
  try {
    const Value& doc = r.value;
    const Value& products = get(doc, "products", empty);
    const Value& on_demand = get(get(doc, "terms", empty), "OnDemand", empty);
    if (!products.is_map()) throw Raised{no_attribute(products, "items")};
    std::vector<std::pair<std::string, const Value*>> interesting;
    for (const auto& [sku, product] : products.as_map()) {
      const Value& attrs = get(product, "attributes", empty);
      if (get(attrs, "operatingSystem", none) != Value("Linux")) continue;
      if (get(attrs, "tenancy", none) != Value("Shared")) continue;
      if (get(attrs, "preInstalledSw", none) != Value("NA")) continue;
      const Value& usage = get(attrs, "usagetype", empty_text);
      if (!usage.is_str()) throw Raised{no_attribute(usage, "startswith")};
      const Value& type = get(attrs, "instanceType", none);
      if (usage.as_str().starts_with("BoxUsage") && py::truthy(type)) interesting.emplace_back(sku, &type);
    }
    for (const auto& [sku, type] : interesting) {
      const Value& terms = get(on_demand, sku, empty);
      if (!terms.is_map()) throw Raised{no_attribute(terms, "values")};
      for (const auto& [code, offer] : terms.as_map()) {
        const Value& dims = get(offer, "priceDimensions", empty);
        if (!dims.is_map()) throw Raised{no_attribute(dims, "values")};
        for (const auto& [dcode, dim] : dims.as_map()) {
          const double price = to_float(get(get(dim, "pricePerUnit", empty), "USD", zero_text));
          // A price that is not a finite number above zero is never stored.
          if (!(price > 0) || !std::isfinite(price)) continue;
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
            default:
              throw Raised{std::string("Error binding parameter 3: type '") + py::type_name(*type) +
                           "' is not supported"};
          }
          o.writes.push_back(ec2_write_text(key, shown, price));
          break;
        }
      }
    }
  } catch (const Raised& e) {
    o.error = e.message;
  }
  return o;
}

}  // namespace tv::testing
