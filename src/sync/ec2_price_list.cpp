#include "sync/ec2_price_list.hpp"

#include <simdjson.h>
#include <sqlite3.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/pytext.hpp"

namespace tv::sync::detail {

namespace {

namespace od = simdjson::ondemand;

// The walk below records what each part of the document would do and decides
// only once the whole document has been read: a reader that parses first
// reports a syntax error at the end before any shape problem at the start.
// Maps keep the first position and the last value of a repeated member.

enum class Kind : unsigned char { Absent, Null, Bool, Int, Float, Str, List, Map };

const char* type_name(Kind k) {
  switch (k) {
    case Kind::Null: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Str: return "str";
    case Kind::List: return "list";
    case Kind::Map: return "dict";
    case Kind::Absent: break;
  }
  return "NoneType";
}

std::string no_attribute(Kind k, const char* attribute) {
  return std::string("'") + type_name(k) + "' object has no attribute '" + attribute + "'";
}

// A scalar member read for a test: its kind and what the tests need of it.
struct Scalar {
  Kind kind = Kind::Absent;
  std::string_view text;  // Str: the text; Int: the digits
  double number = 0.0;    // Int, Float, Bool
  bool truthy = false;
};

// Small ordered map with Python's rule for a repeated key; hashed once large.
template <class T>
class Ordered {
 public:
  void put(std::string_view key, T value) {
    if (auto* slot = find_slot(key)) {
      *slot = std::move(value);
      return;
    }
    if (!index_.empty() || items_.size() >= kHashFrom) {
      if (index_.empty())
        for (size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
      index_.emplace(key, items_.size());
    }
    items_.emplace_back(key, std::move(value));
  }
  const T* find(std::string_view key) const { return const_cast<Ordered*>(this)->find_slot(key); }
  const std::vector<std::pair<std::string_view, T>>& items() const { return items_; }

 private:
  static constexpr size_t kHashFrom = 16;
  T* find_slot(std::string_view key) {
    if (!index_.empty()) {
      auto it = index_.find(key);
      return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    for (auto& [k, v] : items_)
      if (k == key) return &v;
    return nullptr;
  }
  std::vector<std::pair<std::string_view, T>> items_;
  std::unordered_map<std::string_view, size_t> index_;
};

// --- outcomes ---

struct Outcome {  // of one price dimension, or of one offer term
  enum class State : unsigned char { Nothing, Price, Error } state = State::Nothing;
  double price = 0.0;
  std::string error;
};

struct SkuTerms {  // the on-demand entry of one SKU
  Kind kind = Kind::Absent;
  std::vector<Outcome> offers;  // when a map: one per offer term, in order
};

struct Product {
  enum class State : unsigned char { Skipped, Selected, Error } state = State::Skipped;
  std::string item_key;       // Selected: the instance type as stored; Error: the message
  std::string instance_type;  // Selected: as shown
  std::string bind_error;     // Selected: why the store will refuse the key, if it will
};

struct OnDemand {
  Kind kind = Kind::Absent;
  Ordered<SkuTerms> skus;
};

class Walker {
 public:
  explicit Walker(od::parser& parser) : parser_(parser) {}

  Ec2PricePlan run(const Body& body);

 private:
  [[noreturn]] static void fail(simdjson::error_code e) {
    if (e == simdjson::UTF8_ERROR) throw std::runtime_error("invalid UTF-8 in document");
    throw std::runtime_error(simdjson::error_message(e));
  }
  static void check(simdjson::error_code e) {
    if (e) fail(e);
  }

  static Kind kind_of(od::value& v) {
    od::json_type t;
    check(v.type().get(t));
    switch (t) {
      case od::json_type::array: return Kind::List;
      case od::json_type::object: return Kind::Map;
      case od::json_type::string: return Kind::Str;
      case od::json_type::boolean: return Kind::Bool;
      case od::json_type::null: return Kind::Null;
      case od::json_type::number: {
        od::number_type nt;
        check(v.get_number_type().get(nt));
        return nt == od::number_type::floating_point_number ? Kind::Float : Kind::Int;
      }
    }
    return Kind::Null;
  }

  // Text of a string value; unescapes (into the parser's buffer) only when needed.
  static std::string_view string_of(od::value& v) {
    const std::string_view raw = v.raw_json_token();
    const size_t close = closing_quote(raw);
    if (raw.substr(1, close - 1).find('\\') == std::string_view::npos) {
      // Nothing to unescape; the value is consumed when the walk moves on.
      return raw.substr(1, close - 1);
    }
    std::string_view s;
    check(v.get_string().get(s));
    return s;
  }

  // raw starts at an opening quote of a well-formed string token.
  static size_t closing_quote(std::string_view raw) {
    size_t i = 1;
    while (i < raw.size() && raw[i] != '"') i += raw[i] == '\\' ? 2 : 1;
    if (i >= raw.size()) throw std::runtime_error("unterminated string");
    return i;
  }

  static std::string_view key_of(od::field& f) {
    const char* raw = f.key().raw();
    size_t i = 0;
    bool escaped = false;
    while (raw[i] != '"') {
      if (raw[i] == '\\') {
        escaped = true;
        ++i;
      }
      ++i;
    }
    if (!escaped) return {raw, i};
    std::string_view k;
    check(f.unescaped_key().get(k));
    return k;
  }

  // Checks a value whole, as a full parse would; returns its length for containers.
  size_t skip(od::value v, size_t depth) {
    const Kind kind = kind_of(v);
    // The JSON reader counts the document itself as a level.
    if ((kind == Kind::Map || kind == Kind::List) && depth >= json::kMaxDepth)
      throw std::runtime_error("document nested too deeply");
    switch (kind) {
      case Kind::Map: {
        od::object obj;
        check(v.get_object().get(obj));
        size_t n = 0;
        for (auto fr : obj) {
          od::field f;
          check(std::move(fr).get(f));
          (void)key_of(f);
          skip(f.value(), depth + 1);
          ++n;
        }
        return n;
      }
      case Kind::List: {
        od::array arr;
        check(v.get_array().get(arr));
        size_t n = 0;
        for (auto er : arr) {
          od::value e;
          check(std::move(er).get(e));
          skip(e, depth + 1);
          ++n;
        }
        return n;
      }
      case Kind::Str: (void)string_of(v); return 0;
      case Kind::Int:
      case Kind::Float: {
        od::number n;
        check(v.get_number().get(n));
        return 0;
      }
      case Kind::Bool: {
        bool b;
        check(v.get_bool().get(b));
        return 0;
      }
      case Kind::Null: {
        bool is_null = false;
        check(v.is_null().get(is_null));
        if (!is_null) fail(simdjson::N_ATOM_ERROR);
        return 0;
      }
      case Kind::Absent: break;
    }
    return 0;
  }

  // Iterates a map's members: fn(key, value) consumes or skips each value.
  template <class Fn>
  void members(od::value v, Fn&& fn) {
    od::object obj;
    check(v.get_object().get(obj));
    for (auto fr : obj) {
      od::field f;
      check(std::move(fr).get(f));
      const std::string_view key = key_of(f);
      fn(key, f.value());
    }
  }

  Scalar scalar(od::value v, size_t depth) {
    Scalar s;
    s.kind = kind_of(v);
    switch (s.kind) {
      case Kind::Str:
        s.text = string_of(v);
        s.truthy = !s.text.empty();
        break;
      case Kind::Int:
      case Kind::Float: {
        od::number n;
        check(v.get_number().get(n));
        if (n.is_int64()) {
          s.number = static_cast<double>(n.get_int64());
          s.text = digits(n.get_int64());
        } else if (n.is_uint64()) {
          s.number = static_cast<double>(n.get_uint64());
          s.text = digits_unsigned(n.get_uint64());
        } else {
          s.number = n.get_double();
        }
        s.truthy = s.number != 0.0;
        break;
      }
      case Kind::Bool: {
        bool b = false;
        check(v.get_bool().get(b));
        s.number = b ? 1.0 : 0.0;
        s.truthy = b;
        break;
      }
      case Kind::Null: skip(v, depth); break;
      case Kind::List:
      case Kind::Map: s.truthy = skip(v, depth) > 0; break;
      case Kind::Absent: break;
    }
    return s;
  }

  std::string_view digits(int64_t i) { return keep(py::int_str(i)); }
  std::string_view digits_unsigned(uint64_t u) { return keep(std::to_string(u)); }
  std::string_view keep(std::string s) {
    texts_.push_back(std::move(s));
    return texts_.back();
  }

  // --- the parts of the price list that are read ---

  void walk_products(od::value v, size_t depth) {
    products_kind_ = kind_of(v);
    products_ = Ordered<Product>();
    if (products_kind_ != Kind::Map) {
      skip(v, depth);
      return;
    }
    members(v, [&](std::string_view sku, od::value product) { products_.put(sku, walk_product(product, depth + 1)); });
  }

  Product walk_product(od::value v, size_t depth) {
    const Kind kind = kind_of(v);
    Product p;
    if (kind != Kind::Map) {
      skip(v, depth);
      p.state = Product::State::Error;
      p.item_key = no_attribute(kind, "get");
      return p;
    }
    Kind attrs_kind = Kind::Absent;
    Scalar os, tenancy, software, usage, type;
    members(v, [&](std::string_view key, od::value value) {
      if (key != "attributes") {
        skip(value, depth + 1);
        return;
      }
      attrs_kind = kind_of(value);
      os = tenancy = software = usage = type = Scalar{};
      if (attrs_kind != Kind::Map) {
        skip(value, depth + 1);
        return;
      }
      members(value, [&](std::string_view name, od::value attr) {
        Scalar* slot = name == "operatingSystem" ? &os
                       : name == "tenancy"       ? &tenancy
                       : name == "preInstalledSw" ? &software
                       : name == "usagetype"     ? &usage
                       : name == "instanceType"  ? &type
                                                 : nullptr;
        if (slot) *slot = scalar(attr, depth + 2);
        else skip(attr, depth + 2);
      });
    });
    if (attrs_kind != Kind::Absent && attrs_kind != Kind::Map) {
      p.state = Product::State::Error;
      p.item_key = no_attribute(attrs_kind, "get");
      return p;
    }
    const auto is_text = [](const Scalar& s, std::string_view want) {
      return s.kind == Kind::Str && s.text == want;
    };
    if (!is_text(os, "Linux") || !is_text(tenancy, "Shared") || !is_text(software, "NA")) return p;
    if (usage.kind != Kind::Absent && usage.kind != Kind::Str) {
      p.state = Product::State::Error;
      p.item_key = no_attribute(usage.kind, "startswith");
      return p;
    }
    if (!usage.text.starts_with("BoxUsage") || !type.truthy) return p;
    p.state = Product::State::Selected;
    describe_instance_type(type, p);
    return p;
  }

  // The instance type is text in every real price list; anything else is
  // stored the way the database's text column takes it.
  static void describe_instance_type(const Scalar& type, Product& p) {
    switch (type.kind) {
      case Kind::Str:
      case Kind::Int:
        p.item_key = p.instance_type = std::string(type.text);
        break;
      case Kind::Bool:
        p.item_key = "1";
        p.instance_type = "True";
        break;
      case Kind::Float: {
        char* text = sqlite3_mprintf("%!.15g", type.number);
        p.item_key = text ? text : "";
        sqlite3_free(text);
        p.instance_type = py::float_repr(type.number);
        break;
      }
      default:
        p.bind_error = std::string("Error binding parameter 3: type '") + type_name(type.kind) +
                       "' is not supported";
        break;
    }
  }

  void walk_terms(od::value v, size_t depth) {
    terms_kind_ = kind_of(v);
    on_demand_ = OnDemand();
    if (terms_kind_ != Kind::Map) {
      skip(v, depth);
      return;
    }
    members(v, [&](std::string_view key, od::value value) {
      if (key != "OnDemand") {
        skip(value, depth + 1);
        return;
      }
      on_demand_ = OnDemand();
      on_demand_.kind = kind_of(value);
      if (on_demand_.kind != Kind::Map) {
        skip(value, depth + 1);
        return;
      }
      members(value, [&](std::string_view sku, od::value terms) {
        on_demand_.skus.put(sku, walk_sku_terms(terms, depth + 2));
      });
    });
  }

  SkuTerms walk_sku_terms(od::value v, size_t depth) {
    SkuTerms t;
    t.kind = kind_of(v);
    if (t.kind != Kind::Map) {
      skip(v, depth);
      return t;
    }
    Ordered<Outcome> offers;
    members(v, [&](std::string_view code, od::value offer) { offers.put(code, walk_offer(offer, depth + 1)); });
    t.offers.reserve(offers.items().size());
    for (auto& [code, outcome] : offers.items()) t.offers.push_back(outcome);
    return t;
  }

  // An offer term's first price dimension with a positive price, or the error met before it.
  Outcome walk_offer(od::value v, size_t depth) {
    const Kind kind = kind_of(v);
    if (kind != Kind::Map) {
      skip(v, depth);
      return error(no_attribute(kind, "get"));
    }
    Kind dims_kind = Kind::Absent;
    Ordered<Outcome> dims;
    members(v, [&](std::string_view key, od::value value) {
      if (key != "priceDimensions") {
        skip(value, depth + 1);
        return;
      }
      dims = Ordered<Outcome>();
      dims_kind = kind_of(value);
      if (dims_kind != Kind::Map) {
        skip(value, depth + 1);
        return;
      }
      members(value, [&](std::string_view code, od::value dim) { dims.put(code, walk_dimension(dim, depth + 2)); });
    });
    if (dims_kind != Kind::Absent && dims_kind != Kind::Map) return error(no_attribute(dims_kind, "values"));
    for (auto& [code, outcome] : dims.items())
      if (outcome.state != Outcome::State::Nothing) return outcome;
    return {};
  }

  Outcome walk_dimension(od::value v, size_t depth) {
    const Kind kind = kind_of(v);
    if (kind != Kind::Map) {
      skip(v, depth);
      return error(no_attribute(kind, "get"));
    }
    Kind unit_kind = Kind::Absent;
    Scalar usd;
    members(v, [&](std::string_view key, od::value value) {
      if (key != "pricePerUnit") {
        skip(value, depth + 1);
        return;
      }
      unit_kind = kind_of(value);
      usd = Scalar{};
      if (unit_kind != Kind::Map) {
        skip(value, depth + 1);
        return;
      }
      members(value, [&](std::string_view currency, od::value price) {
        if (currency == "USD") usd = scalar(price, depth + 2);
        else skip(price, depth + 2);
      });
    });
    if (unit_kind != Kind::Absent && unit_kind != Kind::Map) return error(no_attribute(unit_kind, "get"));
    double price = 0.0;
    switch (usd.kind) {
      case Kind::Absent: return {};  // the default "0"
      case Kind::Str: {
        const auto parsed = py::parse_float(usd.text);
        if (!parsed) return error("could not convert string to float: " + py::repr_str(usd.text));
        price = *parsed;
        break;
      }
      case Kind::Int:
      case Kind::Float:
      case Kind::Bool: price = usd.number; break;
      default:
        return error(std::string("float() argument must be a string or a real number, not '") +
                     type_name(usd.kind) + "'");
    }
    if (!(price > 0.0)) return {};
    Outcome o;
    o.state = Outcome::State::Price;
    o.price = price;
    return o;
  }

  static Outcome error(std::string text) {
    Outcome o;
    o.state = Outcome::State::Error;
    o.error = std::move(text);
    return o;
  }

  od::parser& parser_;
  std::vector<std::string> texts_;  // storage behind number texts
  Kind products_kind_ = Kind::Absent;
  Ordered<Product> products_;
  Kind terms_kind_ = Kind::Absent;
  OnDemand on_demand_;
};

Ec2PricePlan Walker::run(const Body& body) {
  const char* data = body.data() ? body.data() : "";
  size_t size = body.size();
  size_t capacity = body.size() + body.padding();
  // Bytes from the network come with any UTF-8 byte-order mark still on.
  if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
    data += 3;
    size -= 3;
    capacity -= 3;
  }
  static const std::string empty_padded(simdjson::SIMDJSON_PADDING, '\0');
  if (!body.data()) {
    data = empty_padded.data();
    capacity = empty_padded.size();
  }
  od::document doc;
  check(parser_.iterate(data, size, capacity).get(doc));

  od::json_type root_type;
  check(doc.type().get(root_type));
  Kind root_kind = Kind::Map;
  if (root_type == od::json_type::object) {
    od::object obj;
    check(doc.get_object().get(obj));
    for (auto fr : obj) {
      od::field f;
      check(std::move(fr).get(f));
      const std::string_view key = key_of(f);
      if (key == "products") walk_products(f.value(), 2);
      else if (key == "terms") walk_terms(f.value(), 2);
      else skip(f.value(), 2);
    }
  } else if (root_type == od::json_type::array) {
    root_kind = Kind::List;
    od::array arr;
    check(doc.get_array().get(arr));
    for (auto er : arr) {
      od::value e;
      check(std::move(er).get(e));
      skip(e, 2);
    }
  } else {
    // A scalar document.
    switch (root_type) {
      case od::json_type::string: {
        std::string_view s;
        check(doc.get_string().get(s));
        root_kind = Kind::Str;
        break;
      }
      case od::json_type::number: {
        double d;
        check(doc.get_double().get(d));
        root_kind = Kind::Float;
        break;
      }
      case od::json_type::boolean: {
        bool b;
        check(doc.get_bool().get(b));
        root_kind = Kind::Bool;
        break;
      }
      default: {
        bool is_null = false;
        check(doc.is_null().get(is_null));
        if (!is_null) fail(simdjson::N_ATOM_ERROR);
        root_kind = Kind::Null;
        break;
      }
    }
  }
  if (const auto trailing = doc.current_location(); !trailing.error())
    throw std::runtime_error("extra data after the JSON document");

  // The document is sound: now as the reading code runs over it.
  if (root_kind != Kind::Map) throw std::runtime_error(no_attribute(root_kind, "get"));
  if (terms_kind_ != Kind::Absent && terms_kind_ != Kind::Map)
    throw std::runtime_error(no_attribute(terms_kind_, "get"));
  if (products_kind_ != Kind::Absent && products_kind_ != Kind::Map)
    throw std::runtime_error(no_attribute(products_kind_, "items"));

  for (const auto& [sku, product] : products_.items())
    if (product.state == Product::State::Error) throw std::runtime_error(product.item_key);

  Ec2PricePlan plan;
  for (const auto& [sku, product] : products_.items()) {
    if (product.state != Product::State::Selected) continue;
    if (on_demand_.kind != Kind::Absent && on_demand_.kind != Kind::Map) {
      plan.error = no_attribute(on_demand_.kind, "get");
      return plan;
    }
    const SkuTerms* terms = on_demand_.skus.find(sku);
    if (!terms) continue;
    if (terms->kind != Kind::Map) {
      plan.error = no_attribute(terms->kind, "values");
      return plan;
    }
    for (const Outcome& offer : terms->offers) {
      if (offer.state == Outcome::State::Error) {
        plan.error = offer.error;
        return plan;
      }
      if (offer.state == Outcome::State::Price) {
        if (!product.bind_error.empty()) {
          plan.error = product.bind_error;
          return plan;
        }
        plan.writes.push_back({product.item_key, product.instance_type, offer.price});
      }
    }
  }
  return plan;
}

// The parser's index of a large document is written once, front to back: in
// 4 KB pages its first touches cost more than the parse. simdjson allocates it
// with new[]; the mappings that appear while it does get huge pages.
std::vector<std::pair<uintptr_t, uintptr_t>> anonymous_mappings() {
  std::vector<std::pair<uintptr_t, uintptr_t>> out;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // "start-end perms offset dev inode [path]": anonymous mappings have inode 0 and no path.
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode, path;
    in >> range >> perms >> offset >> dev >> inode >> path;
    const size_t dash = range.find('-');
    if (dash == std::string::npos || inode != "0" || !path.empty() || perms.substr(0, 2) != "rw") continue;
    out.emplace_back(std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16));
  }
  return out;
}

void advise_huge_pages(const std::vector<std::pair<uintptr_t, uintptr_t>>& before) {
  constexpr uintptr_t kLarge = uintptr_t(64) << 20;
  for (const auto& [start, end] : anonymous_mappings()) {
    if (end - start < kLarge || std::find(before.begin(), before.end(), std::pair(start, end)) != before.end())
      continue;
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
}

}  // namespace

Ec2PricePlan plan_ec2_prices(const Body& body) {
  od::parser parser;
  // Room beyond our own depth limit, so that ours is the one that reports it.
  const auto before = anonymous_mappings();
  if (const auto e = parser.allocate(body.size() < 64 ? 64 : body.size(), json::kMaxDepth + 2); e)
    throw std::runtime_error(simdjson::error_message(e));
  advise_huge_pages(before);
  Walker walker(parser);
  return walker.run(body);
}

}  // namespace tv::sync::detail
