/*
 * Reads a Pulumi stack export and turns each resource other than stack and provider entries into a
 * common record. The Pulumi type token is mapped to a Terraform-style type name, either through a
 * fixed table or through a derived fallback. The provider is taken from that name's prefix. Inputs
 * and outputs are merged, and their keys are renamed to shared property names. parse_pulumi_json
 * reads and decodes the file and hands the decoded value to parse_pulumi_json_data, which throws
 * ParseError on shapes it cannot accept; when reading or decoding fails, the failure is reported
 * and no records are returned.
 */
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "planscribe/common.hpp"
#include "planscribe/planscribe.hpp"

namespace tv::planscribe {

namespace {

struct Row {
  std::string_view from;
  std::string_view to;
};

// Exact type tokens and their Terraform names; several tokens share a target, e.g. both S3 bucket
// tokens give "aws_s3_bucket".
constexpr std::array<Row, 15> PULUMI_TYPE_MAP{{
    {"aws:ec2/instance:Instance", "aws_instance"},
    {"aws:rds/instance:Instance", "aws_db_instance"},
    {"aws:lambda/function:Function", "aws_lambda_function"},
    {"aws:s3/bucket:Bucket", "aws_s3_bucket"},
    {"aws:s3/bucketV2:BucketV2", "aws_s3_bucket"},
    {"aws:dynamodb/table:Table", "aws_dynamodb_table"},
    {"aws:eks/cluster:Cluster", "aws_eks_cluster"},
    {"gcp:compute/instance:Instance", "google_compute_instance"},
    {"google-native:compute/v1:Instance", "google_compute_instance"},
    {"gcp:cloudfunctions/function:Function", "google_cloudfunctions_function"},
    {"azure:compute/virtualMachine:VirtualMachine", "azurerm_virtual_machine"},
    {"azure-native:compute:VirtualMachine", "azurerm_virtual_machine"},
    {"azure:containerservice/kubernetesCluster:KubernetesCluster", "azurerm_kubernetes_cluster"},
    {"azure:mssql/database:Database", "azurerm_mssql_database"},
    {"azure:storage/account:Account", "azurerm_storage_account"},
}};

// Four source spellings of a machine size all land on "instance_type", so a resource holding two
// of them keeps only one value.
constexpr std::array<Row, 7> PULUMI_PROPERTY_RENAMES{{
    {"instanceType", "instance_type"},
    {"machineType", "instance_type"},
    {"vmSize", "instance_type"},
    {"size", "instance_type"},
    {"instanceClass", "instance_class"},
    {"allocatedStorage", "allocated_storage"},
    {"memorySize", "memory_size"},
}};

// Linear scan; an empty view means no hit, which callers can test because no entry has an empty
// target.
template <size_t N>
std::string_view lookup(const std::array<Row, N>& table, std::string_view key) {
  for (const Row& r : table) {
    if (r.from == key) return r.to;
  }
  return {};
}

// natGateway -> nat_gateway: "_" before every ASCII capital except at the start.
std::string camel_to_snake(std::string_view member) {
  std::string out;
  out.reserve(member.size() + 8);
  for (size_t i = 0; i < member.size(); ++i) {
    if (i > 0 && member[i] >= 'A' && member[i] <= 'Z') out += '_';
    out += member[i];
  }
  // Lowering comes after the underscores are inserted, e.g. "BucketV2" -> "Bucket_V2" ->
  // "bucket_v2".
  return tv::py::lower(out);
}

std::string mapped_pulumi_type(const std::string& pul_type) {
  std::string_view hit = lookup(PULUMI_TYPE_MAP, pul_type);
  if (!hit.empty()) return std::string(hit);
  // Fallback for tokens not in the table, using only the first and third parts:
  // "aws:sns/topic:Topic" -> "aws_topic", "gcp:storage/bucket:Bucket" -> "google_bucket".
  std::vector<std::string> parts = tv::py::split(pul_type, ":");
  if (parts.size() > 2) {
    std::string prov = tv::py::lower(parts[0]);
    if (prov == "gcp") prov = "google";
    if (prov == "azure") prov = "azurerm";
    return prov + "_" + camel_to_snake(parts[2]);
  }
  // Tokens with fewer than three parts have every ":" and "/" turned into "_", e.g. "Custom/Thing"
  // -> "custom_thing"; an empty type stays empty.
  return tv::py::lower(tv::py::replace(tv::py::replace(pul_type, ":", "_"), "/", "_"));
}

// "resources" of the deployment: a list, or an empty map/text meaning none.
const tv::List* resource_list(const tv::Value& v) {
  if (v.is_list()) return &v.as_list();
  if ((v.is_map() && v.as_map().empty()) || (v.is_str() && v.as_str().empty())) return nullptr;
  throw ParseError(std::string("'resources' is ") + detail::kind_name(v) + ", not a list");
}

}  // namespace

// The export must be an object; a missing "deployment" yields no records, but a "deployment" of
// any other kind throws.
std::vector<tv::Value> IaCParser::parse_pulumi_json_data(const tv::Value& data) {
  std::vector<tv::Value> resources;
  if (!data.is_map()) {
    throw ParseError(std::string("stack export is ") + detail::kind_name(data) + ", not an object");
  }
  const tv::Value* deployment = data.as_map().find("deployment");
  if (!deployment) return resources;
  if (!deployment->is_map()) {
    throw ParseError(std::string("'deployment' is ") + detail::kind_name(*deployment) +
                     ", not an object");
  }
  const tv::Value* listed = deployment->as_map().find("resources");
  // A missing "resources" key and an empty map or text both end here with no records.
  const tv::List* pulumi_resources = listed ? resource_list(*listed) : nullptr;
  if (!pulumi_resources) return resources;

  for (const tv::Value& item : *pulumi_resources) {
    if (!item.is_map()) {
      throw ParseError(std::string("a resource is ") + detail::kind_name(item) + ", not an object");
    }
    const tv::Map& pr = item.as_map();
    // A resource without "type" keeps pul_type empty, maps to "" and gets provider "unknown".
    std::string pul_type;
    if (const tv::Value* t = pr.find("type")) {
      if (!t->is_str()) {
        throw ParseError(std::string("a resource 'type' is ") + detail::kind_name(*t) +
                         ", not a text");
      }
      pul_type = t->as_str();
    }
    // Stack and provider resources produce no record.
    if (pul_type.starts_with("pulumi:") || pul_type.find("providers:") != std::string::npos) {
      continue;
    }

    std::string mapped_type = mapped_pulumi_type(pul_type);
    size_t us = mapped_type.find('_');
    // The provider is the mapped name up to its first "_", and is then turned back to a short
    // name: "google_compute_instance" gives "gcp".
    std::string provider = us == std::string::npos ? "unknown" : mapped_type.substr(0, us);
    if (provider == "google") provider = "gcp";
    if (provider == "azurerm") provider = "azure";

    const tv::Value* name = pr.find("name");

    tv::Map properties;
    // Outputs are merged after inputs, so an output with the same key replaces the input's value;
    // a section that is missing or not an object is skipped.
    for (const char* section : {"inputs", "outputs"}) {
      const tv::Value* v = pr.find(section);
      if (!v || !v->is_map()) continue;
      for (const auto& [k, value] : v->as_map()) properties.set(k, value);
    }

    tv::Map normalized;
    for (auto& [k, v] : properties) {
      // The tags map is kept whole, and each tag whose key starts with "talmox_" is also copied to
      // the top level, where it can replace a property of the same name.
      if (k == "tags" && v.is_map()) {
        normalized.set("tags", v);
        for (const auto& [tk, tval] : std::as_const(v).as_map()) {
          if (tk.starts_with("talmox_")) normalized.set(tk, tval);
        }
        continue;
      }
      std::string_view renamed = lookup(PULUMI_PROPERTY_RENAMES, k);
      // Keys without a rename are kept as spelled; values are moved because properties is not used
      // afterwards.
      normalized.set(renamed.empty() ? std::string_view(k) : renamed, std::move(v));
    }

    // A missing name becomes "unnamed"; a name of any other kind passes through unchanged.
    resources.push_back(detail::make_record(std::move(provider), tv::Value(std::move(mapped_type)),
                                            name ? *name : tv::Value("unnamed"),
                                            tv::Value(std::move(normalized))));
  }
  return resources;
}

std::vector<tv::Value> IaCParser::parse_pulumi_json(const std::string& filepath) {
  std::string text;
  std::string error;
  std::vector<tv::Value> records;
  if (detail::read_text_file(filepath, text, error) &&
      detail::decode_json_with(text, &parse_pulumi_json_data, records, error))
    return records;
  // Reached when reading or decoding fails.
  detail::report_file_error("Error reading Pulumi JSON", filepath, error);
  return {};
}

}  // namespace tv::planscribe
