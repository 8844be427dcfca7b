#include "sync/ec2_price_list.hpp"

#include <simdjson.h>
#include <sqlite3.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json_ondemand.hpp"
#include "core/pytext.hpp"

namespace tv::sync::detail {

namespace {

namespace od = simdjson::ondemand;
namespace jod = json::ondemand;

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
  std::string_view text;  // Str: the text, in the input or the parser's string buffer
  int64_t integer = 0;    // Int
  double number = 0.0;    // Int, Float, Bool
  bool truthy = false;
};

// Small ordered map with Python's rule for a repeated key; hashed once large.
// Keys are views into the document (the input or the parser's string buffer),
// which outlives the walk; never into storage of the walk's own that can move.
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
  Ec2PricePlan run(const Body& body, od::parser& parser);

 private:
  static Kind kind_of(Value::Kind k) {
    switch (k) {
      case Value::Kind::Null: return Kind::Null;
      case Value::Kind::Bool: return Kind::Bool;
      case Value::Kind::Int: return Kind::Int;
      case Value::Kind::Float: return Kind::Float;
      case Value::Kind::Str: return Kind::Str;
      case Value::Kind::List: return Kind::List;
      case Value::Kind::Map: return Kind::Map;
    }
    return Kind::Null;
  }
  static Kind kind_of(od::value& v) { return kind_of(jod::kind_of(v)); }

  // A value read for a test: everything the tests need is held here, by value
  // or as a view into the document, never into storage that can move.
  static Scalar scalar(od::value v, size_t level) {
    Scalar s;
    od::json_type t;
    jod::check(v.type().get(t));
    switch (t) {
      case od::json_type::string:
        s.kind = Kind::Str;
        s.text = jod::read_string(v);
        s.truthy = !s.text.empty();
        break;
      case od::json_type::number: {
        const jod::Number n = jod::read_number(v);
        s.kind = kind_of(n.kind);
        s.integer = n.integer;
        s.number = n.number;
        s.truthy = s.number != 0.0;
        break;
      }
      case od::json_type::boolean: {
        bool b = false;
        jod::check(v.get_bool().get(b));
        s.kind = Kind::Bool;
        s.number = b ? 1.0 : 0.0;
        s.truthy = b;
        break;
      }
      case od::json_type::null:
        s.kind = Kind::Null;
        jod::skip(v, level);
        break;
      case od::json_type::array:
        s.kind = Kind::List;
        s.truthy = jod::skip(v, level) > 0;
        break;
      case od::json_type::object:
        s.kind = Kind::Map;
        s.truthy = jod::skip(v, level) > 0;
        break;
    }
    return s;
  }

  // --- the parts of the price list that are read ---

  void walk_products(od::value v, size_t level) {
    products_kind_ = kind_of(v);
    products_ = Ordered<Product>();
    if (products_kind_ != Kind::Map) {
      jod::skip(v, level);
      return;
    }
    jod::members(v, level, [&](std::string_view sku, od::value product) {
      products_.put(sku, walk_product(product, level + 1));
    });
  }

  static Product walk_product(od::value v, size_t level) {
    const Kind kind = kind_of(v);
    Product p;
    if (kind != Kind::Map) {
      jod::skip(v, level);
      p.state = Product::State::Error;
      p.item_key = no_attribute(kind, "get");
      return p;
    }
    Kind attrs_kind = Kind::Absent;
    Scalar os, tenancy, software, usage, type;
    jod::members(v, level, [&](std::string_view key, od::value value) {
      if (key != "attributes") {
        jod::skip(value, level + 1);
        return;
      }
      attrs_kind = kind_of(value);
      os = tenancy = software = usage = type = Scalar{};
      if (attrs_kind != Kind::Map) {
        jod::skip(value, level + 1);
        return;
      }
      jod::members(value, level + 1, [&](std::string_view name, od::value attr) {
        Scalar* slot = name == "operatingSystem" ? &os
                       : name == "tenancy"       ? &tenancy
                       : name == "preInstalledSw" ? &software
                       : name == "usagetype"     ? &usage
                       : name == "instanceType"  ? &type
                                                 : nullptr;
        if (slot) *slot = scalar(attr, level + 2);
        else jod::skip(attr, level + 2);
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
        p.item_key = p.instance_type = std::string(type.text);
        break;
      case Kind::Int:
        p.item_key = p.instance_type = py::int_str(type.integer);
        break;
      case Kind::Bool:
        // Built, not assigned from literals: GCC 12 warns falsely (-Wrestrict) on those here.
        p.item_key = std::string(1, '1');
        p.instance_type = std::string("True");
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

  void walk_terms(od::value v, size_t level) {
    terms_kind_ = kind_of(v);
    on_demand_ = OnDemand();
    if (terms_kind_ != Kind::Map) {
      jod::skip(v, level);
      return;
    }
    jod::members(v, level, [&](std::string_view key, od::value value) {
      if (key != "OnDemand") {
        jod::skip(value, level + 1);
        return;
      }
      on_demand_ = OnDemand();
      on_demand_.kind = kind_of(value);
      if (on_demand_.kind != Kind::Map) {
        jod::skip(value, level + 1);
        return;
      }
      jod::members(value, level + 1, [&](std::string_view sku, od::value terms) {
        on_demand_.skus.put(sku, walk_sku_terms(terms, level + 2));
      });
    });
  }

  static SkuTerms walk_sku_terms(od::value v, size_t level) {
    SkuTerms t;
    t.kind = kind_of(v);
    if (t.kind != Kind::Map) {
      jod::skip(v, level);
      return t;
    }
    Ordered<Outcome> offers;
    jod::members(v, level, [&](std::string_view code, od::value offer) {
      offers.put(code, walk_offer(offer, level + 1));
    });
    t.offers.reserve(offers.items().size());
    for (auto& [code, outcome] : offers.items()) t.offers.push_back(outcome);
    return t;
  }

  // An offer term's first price dimension with a usable price, or the error met before it.
  static Outcome walk_offer(od::value v, size_t level) {
    const Kind kind = kind_of(v);
    if (kind != Kind::Map) {
      jod::skip(v, level);
      return error(no_attribute(kind, "get"));
    }
    Kind dims_kind = Kind::Absent;
    Ordered<Outcome> dims;
    jod::members(v, level, [&](std::string_view key, od::value value) {
      if (key != "priceDimensions") {
        jod::skip(value, level + 1);
        return;
      }
      dims = Ordered<Outcome>();
      dims_kind = kind_of(value);
      if (dims_kind != Kind::Map) {
        jod::skip(value, level + 1);
        return;
      }
      jod::members(value, level + 1, [&](std::string_view code, od::value dim) {
        dims.put(code, walk_dimension(dim, level + 2));
      });
    });
    if (dims_kind != Kind::Absent && dims_kind != Kind::Map) return error(no_attribute(dims_kind, "values"));
    for (auto& [code, outcome] : dims.items())
      if (outcome.state != Outcome::State::Nothing) return outcome;
    return {};
  }

  static Outcome walk_dimension(od::value v, size_t level) {
    const Kind kind = kind_of(v);
    if (kind != Kind::Map) {
      jod::skip(v, level);
      return error(no_attribute(kind, "get"));
    }
    Kind unit_kind = Kind::Absent;
    Scalar usd;
    jod::members(v, level, [&](std::string_view key, od::value value) {
      if (key != "pricePerUnit") {
        jod::skip(value, level + 1);
        return;
      }
      unit_kind = kind_of(value);
      usd = Scalar{};
      if (unit_kind != Kind::Map) {
        jod::skip(value, level + 1);
        return;
      }
      jod::members(value, level + 1, [&](std::string_view currency, od::value price) {
        if (currency == "USD") usd = scalar(price, level + 2);
        else jod::skip(price, level + 2);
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
    // "inf", "1e400" and "nan" read as prices too; a price that is not a
    // finite number above zero is passed over like a zero one.
    if (!(price > 0.0) || !std::isfinite(price)) return {};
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

  Kind products_kind_ = Kind::Absent;
  Ordered<Product> products_;
  Kind terms_kind_ = Kind::Absent;
  OnDemand on_demand_;
};

Ec2PricePlan Walker::run(const Body& body, od::parser& parser) {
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
  jod::check(parser.iterate(data, size, capacity).get(doc));

  // Every value is read or skipped through the strict reader, so that the
  // document is checked whole, as a JSON reader would, before anything is decided.
  od::json_type root_type;
  jod::check(doc.type().get(root_type));
  Kind root_kind = Kind::Map;
  if (root_type == od::json_type::object) {
    jod::root_members(doc, [&](std::string_view key, od::value value) {
      if (key == "products") walk_products(value, 2);
      else if (key == "terms") walk_terms(value, 2);
      else jod::skip(value, 2);
    });
    jod::finish(doc);
  } else {
    root_kind = kind_of(jod::skip_document(doc, std::string_view(data, size)));
  }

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
// with new[]; the large mappings that appear while it does get huge pages.
constexpr uintptr_t kHugeFrom = uintptr_t(64) << 20;
// The index takes four bytes per byte of the document; below this nothing is large.
constexpr size_t kHugeDocumentFrom = kHugeFrom / 4;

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
  for (const auto& [start, end] : anonymous_mappings()) {
    if (end - start < kHugeFrom || std::find(before.begin(), before.end(), std::pair(start, end)) != before.end())
      continue;
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
}

}  // namespace

Ec2PricePlan plan_ec2_prices(const Body& body) {
  od::parser parser;
  const bool large = body.size() >= kHugeDocumentFrom;
  const auto before = large ? anonymous_mappings() : std::vector<std::pair<uintptr_t, uintptr_t>>();
  if (const auto e = parser.allocate(body.size() < 64 ? 64 : body.size(), jod::kParserDepth); e)
    throw std::runtime_error(jod::error_text(e));
  if (large) advise_huge_pages(before);
  Walker walker;
  return walker.run(body, parser);
}

}  // namespace tv::sync::detail
