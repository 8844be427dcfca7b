/*
 * Turns a CloudFormation template into resource records. parse_cloudformation reads the file and
 * chooses JSON when the first non-space character is '{', and YAML via parse_yaml otherwise. Both
 * paths hand the decoded document to parse_cloudformation_data. That reader maps each resource
 * type to a Terraform-style name, replaces parameter Refs by their defaults through CfResolver,
 * renames a few properties, and flattens Tags. Shape errors are thrown as ParseError, and the file
 * reader turns each one into a single printed error line.
 */
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "planscribe/common.hpp"
#include "planscribe/planscribe.hpp"

namespace tv::planscribe {

namespace {

// One pair of a lookup table: a CloudFormation name and the name it is replaced by.
struct Row {
  std::string_view from;
  std::string_view to;
};

// Exact matches only; any other type is derived from its parts in mapped_cf_type.
constexpr std::array<Row, 9> CF_TYPE_MAP{{
    {"AWS::EC2::Instance", "aws_instance"},
    {"AWS::RDS::DBInstance", "aws_db_instance"},
    {"AWS::Lambda::Function", "aws_lambda_function"},
    {"AWS::S3::Bucket", "aws_s3_bucket"},
    {"AWS::DynamoDB::Table", "aws_dynamodb_table"},
    {"AWS::EKS::Cluster", "aws_eks_cluster"},
    {"AWS::ElasticLoadBalancingV2::LoadBalancer", "aws_alb"},
    {"AWS::ElastiCache::CacheCluster", "aws_elasticache_cluster"},
    {"AWS::Redshift::Cluster", "aws_redshift_cluster"},
}};

// Only these four property names are renamed; every other property keeps its CloudFormation name.
constexpr std::array<Row, 4> CF_PROPERTY_RENAMES{{
    {"InstanceType", "instance_type"},
    {"InstanceClass", "instance_class"},
    {"AllocatedStorage", "allocated_storage"},
    {"MemorySize", "memory_size"},
}};

// Linear scan; an empty view means no row has this key, which works because no row maps to empty
// text.
template <size_t N>
std::string_view lookup(const std::array<Row, N>& table, std::string_view key) {
  for (const Row& r : table) {
    if (r.from == key) return r.to;
  }
  return {};
}

// A table hit wins, so "AWS::ElasticLoadBalancingV2::LoadBalancer" gives "aws_alb". Otherwise the
// first three parts are joined: "AWS::SQS::Queue" gives "aws_sqs_queue", and "A::B::C::D" gives
// "a_b_c". With fewer parts, "Custom::Thing" gives "custom_thing", and an empty type stays empty.
std::string mapped_cf_type(const std::string& cf_type) {
  std::string_view hit = lookup(CF_TYPE_MAP, cf_type);
  if (!hit.empty()) return std::string(hit);
  std::vector<std::string> parts = tv::py::split(cf_type, "::");
  if (parts.size() >= 3) return tv::py::lower(parts[0] + "_" + parts[1] + "_" + parts[2]);
  return tv::py::replace(tv::py::lower(cf_type), "::", "_");
}

// Replaces a !Ref / {"Ref": ...} to a template parameter by its default.
class CfResolver {
 public:
  // Holds a reference; the caller passes either the template's own Parameters value or a static
  // empty map, both of which outlive the resolver.
  explicit CfResolver(const tv::Value& parameters) : parameters_(parameters) {}

  // Only the value itself is examined; Refs nested inside lists or maps stay as written. In text
  // form " !Ref  Env " is stripped to "!Ref  Env", and the name after the prefix is stripped again
  // to "Env". Any map with a "Ref" key counts, whatever other keys it has.
  tv::Value operator()(const tv::Value& val) const {
    if (val.is_str()) {
      std::string_view s = tv::py::strip_view(val.as_str());
      if (!s.starts_with("!Ref ")) return val;
      return lookup_default(tv::Value(tv::py::strip_view(s.substr(5))), val);
    }
    if (val.is_map()) {
      if (const tv::Value* ref = val.as_map().find("Ref")) return lookup_default(*ref, val);
    }
    return val;
  }

 private:
  // Errors are raised only when a Ref is actually met: a truthy non-map Parameters, or a list or
  // map used as the name. A number, bool or null name, an unknown parameter, or a parameter
  // without "Default" returns the original value unchanged.
  tv::Value lookup_default(const tv::Value& name, const tv::Value& val) const {
    if (!parameters_.is_map()) {
      throw ParseError(std::string("'Parameters' is ") + detail::kind_name(parameters_) +
                       ", not a mapping");
    }
    if (name.is_list() || name.is_map()) {
      throw ParseError(std::string("reference name is ") + detail::kind_name(name));
    }
    if (!name.is_str()) return val;  // parameter names are texts
    const tv::Value* entry = parameters_.as_map().find(name.as_str());
    if (!entry || !entry->is_map()) return val;
    const tv::Value* def = entry->as_map().find("Default");
    return def ? *def : val;
  }

  const tv::Value& parameters_;
};

}  // namespace

// A non-map template throws; a template without a map-valued "Resources" gives no records.
std::vector<tv::Value> IaCParser::parse_cloudformation_data(const tv::Value& data) {
  std::vector<tv::Value> result;
  if (!data.is_map()) {
    throw ParseError(std::string("template is ") + detail::kind_name(data) + ", not a mapping");
  }
  const tv::Map& doc = data.as_map();
  const tv::Value* resources = doc.find("Resources");
  if (!resources || !resources->is_map()) return result;

  // Parameters that are absent, null or empty all resolve against this empty map, so
  // lookup_default does not throw for them.
  static const tv::Value kEmptyMap{tv::Map()};
  const tv::Value* params = doc.find("Parameters");
  const tv::Value& parameters = params && tv::py::truthy(*params) ? *params : kEmptyMap;
  const CfResolver resolve(parameters);

  for (const auto& [logical_id, definition] : resources->as_map()) {
    // Resource definitions that are not maps are skipped silently; an absent "Type" leaves cf_type
    // empty, and the provider then becomes "unknown".
    if (!definition.is_map()) continue;
    const tv::Map& def = definition.as_map();

    std::string cf_type;
    if (const tv::Value* t = def.find("Type")) {
      if (!t->is_str()) {
        throw ParseError("resource " + logical_id + ": 'Type' is " + detail::kind_name(*t) +
                         ", not a text");
      }
      cf_type = t->as_str();
    }
    std::string mapped_type = mapped_cf_type(cf_type);
    size_t us = mapped_type.find('_');
    // Provider is the text before the first underscore: "aws_s3_bucket" gives "aws".
    std::string provider = us == std::string::npos ? "unknown" : mapped_type.substr(0, us);

    tv::Map normalized;
    const tv::Value* props = def.find("Properties");
    // Null or empty Properties leave the record with an empty properties map; any other non-map
    // value throws.
    if (props && tv::py::truthy(*props)) {
      if (!props->is_map()) {
        throw ParseError("resource " + logical_id + ": 'Properties' is " +
                         detail::kind_name(*props) + ", not a mapping");
      }
      for (const auto& [key, value] : props->as_map()) {
        tv::Value resolved = resolve(value);
        // Tags are checked after resolving, so a Ref whose default is a list is flattened too; a
        // non-list Tags falls through and is stored under "Tags".
        if (key == "Tags" && resolved.is_list()) {
          tv::Map tag_dict;
          for (const tv::Value& tag : std::as_const(resolved).as_list()) {
            // Tag entries that are not maps or lack Key or Value are skipped; a non-text Key
            // throws.
            if (!tag.is_map()) continue;
            const tv::Value* k = tag.as_map().find("Key");
            const tv::Value* v = tag.as_map().find("Value");
            if (!k || !v) continue;
            if (!k->is_str()) {
              throw ParseError("resource " + logical_id + ": tag 'Key' is " +
                               detail::kind_name(*k) + ", not a text");
            }
            tag_dict.set(k->as_str(), resolve(*v));
          }
          // Tags whose key starts with "talmox_" are also copied to the top level after "tags", so
          // a tag talmox_team appears in both places.
          tv::Map usage;
          for (const auto& [tk, tv_] : tag_dict) {
            if (tk.starts_with("talmox_")) usage.set(tk, tv_);
          }
          normalized.set("tags", tv::Value(std::move(tag_dict)));
          for (auto& [tk, tv_] : usage) normalized.set(tk, std::move(tv_));
          continue;
        }
        std::string_view renamed = lookup(CF_PROPERTY_RENAMES, key);
        normalized.set(renamed.empty() ? std::string_view(key) : renamed, std::move(resolved));
      }
    }
    result.push_back(detail::make_record(std::move(provider), tv::Value(std::move(mapped_type)),
                                         tv::Value(logical_id), tv::Value(std::move(normalized))));
  }
  return result;
}

std::vector<tv::Value> IaCParser::parse_cloudformation(const std::string& filepath) {
  std::string text;
  std::string error;
  if (!detail::read_text_file(filepath, text, error)) {
    detail::report_file_error("Error reading CloudFormation file", filepath, error);
    return {};
  }

  // Skips leading whitespace one code point at a time and rewinds to the first non-space; text
  // that is all whitespace ends with i at the end and goes to the YAML path.
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    char32_t cp = tv::utf8::next(text, i);
    if (!tv::py::is_space(cp)) {
      i = at;
      break;
    }
  }
  // A '{' commits to JSON: a decode failure is reported, not retried as YAML.
  if (i < text.size() && text[i] == '{') {
    std::vector<tv::Value> records;
    if (detail::decode_json_with(text, &parse_cloudformation_data, records, error)) return records;
    detail::report_file_error("Error decoding CloudFormation JSON", filepath, error);
    return {};
  }

  // Both parse_yaml's depth error and the data reader's shape errors arrive here as ParseError.
  try {
    return parse_cloudformation_data(tv::Value(parse_yaml(text)));
  } catch (const ParseError& e) {
    detail::report_file_error("Error parsing CloudFormation YAML", filepath, e.what());
  }
  return {};
}

}  // namespace tv::planscribe
