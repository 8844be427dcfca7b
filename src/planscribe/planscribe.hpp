// Infrastructure-as-code reader: Terraform files and plans, CloudFormation
// templates (JSON or YAML) and Pulumi stack exports become resource records.
//
// A resource record is a tv::Value map with the keys provider, type, name and
// properties, in this order. Every operation is stateless; records and maps
// are new values owned by the caller.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace tv::planscribe {

// A decoded document whose shape a data reader cannot handle (a "planned_values"
// that is not an object, a Pulumi resource that is a text, ...), or YAML nested
// deeper than the reader accepts.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deepest nesting of containers that the YAML reader builds.
inline constexpr size_t kMaxYamlDepth = 1000;

class IaCParser {
 public:
  IaCParser() = delete;

  // Follows a whole-value var./local. reference, expands ${var.x}/${local.y}
  // interpolations, unquotes, and turns number text into a number.
  // Non-text values come back unchanged.
  static tv::Value resolve_value(const tv::Value& val, const tv::Map& variables,
                                 const tv::Map& locals_dict);

  // Resource blocks of one .tf file. Prints "Error reading file {path}: {e}"
  // and returns an empty list when the file cannot be read or decoded.
  static std::vector<tv::Value> parse_tf_file(const std::string& filepath);
  static std::vector<tv::Value> parse_tf_file(const std::string& filepath,
                                              const tv::Map& variables,
                                              const tv::Map& locals_dict);

  // Variable defaults and resolved locals of every .tf file under a directory
  // (or of one .tf file). Unreadable files are skipped silently.
  // Returns (variables, locals_dict).
  static std::pair<tv::Map, tv::Map> parse_variables_and_locals(const std::string& directory);

  // Entry point: every supported file under `directory` (or the one file it
  // names), minus the default excluded directories and the directory names in
  // `exclude_patterns`. Unreadable or malformed files are reported with one
  // "Error ..." line and contribute nothing. Throws tv::fs::Error only when the
  // status of `directory` itself cannot be read (e.g. EACCES above it).
  static std::vector<tv::Value> parse_tf_dir(
      const std::string& directory,
      const std::optional<std::vector<std::string>>& exclude_patterns = std::nullopt);

  // One JSON file routed by content to the plan, Pulumi or CloudFormation reader.
  // Any failure prints "Error reading JSON file {path}: {e}" and gives an empty list.
  static std::vector<tv::Value> parse_json_file(const std::string& filepath);

  // Terraform plan (show -json). The _data form throws ParseError on a shape it
  // cannot handle; the file form prints "Error reading plan JSON {path}: {e}".
  static std::vector<tv::Value> parse_plan_json_data(const tv::Value& data);
  static std::vector<tv::Value> parse_plan_json(const std::string& filepath);

  // Block-style YAML subset used for CloudFormation templates. Accepts any
  // text; throws ParseError only when nesting exceeds kMaxYamlDepth.
  static tv::Map parse_yaml(std::string_view text);

  // CloudFormation template. The _data form throws ParseError on a shape it
  // cannot handle; the file form prints one "Error ... CloudFormation ..." line.
  static std::vector<tv::Value> parse_cloudformation_data(const tv::Value& data);
  static std::vector<tv::Value> parse_cloudformation(const std::string& filepath);

  // Pulumi stack export. The _data form throws ParseError on a shape it cannot
  // handle; the file form prints "Error reading Pulumi JSON {path}: {e}".
  static std::vector<tv::Value> parse_pulumi_json_data(const tv::Value& data);
  static std::vector<tv::Value> parse_pulumi_json(const std::string& filepath);
};

}  // namespace tv::planscribe
