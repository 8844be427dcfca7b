/*
 * Collects resource records from a single file or from a directory tree. parse_tf_dir first
 * gathers variables and locals from the directory, or from a single file's parent. For a single
 * file it picks a reader by lowercased suffix. For a directory it walks .tf, then .json, then
 * .yaml and .yml files recursively, skipping any file under an excluded directory. JSON files go
 * through dispatch_json_document, which chooses the plan, Pulumi or CloudFormation reader from the
 * document's top-level keys.
 */
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "planscribe/common.hpp"
#include "planscribe/planscribe.hpp"

namespace tv::planscribe {

namespace {

// These names are always excluded, in addition to any names the caller passes.
constexpr std::array<std::string_view, 7> kDefaultExcludes{
    ".git", ".venv", "venv", "node_modules", ".tox", "__pycache__", ".pytest_cache"};

// Directory names between the scan root and a found entry; the entry's own
// name and the root's components are never tested.
bool is_excluded(const std::string& file_path, size_t root_depth,
                 const std::vector<std::string>& exclude) {
  // For a root of k parts, a file at root/node_modules/x/main.tf has parts at k..k+2; only the
  // directory parts at k and k+1 are tested.
  std::vector<std::string> parts = tv::fs::parts(file_path);
  if (parts.size() <= root_depth) return false;
  for (size_t i = root_depth; i + 1 < parts.size(); ++i) {
    const std::string& part = parts[i];
    for (std::string_view d : kDefaultExcludes) {
      if (part == d) return true;
    }
    for (const std::string& e : exclude) {
      if (part == e) return true;
    }
  }
  return false;
}

void append(std::vector<tv::Value>& out, std::vector<tv::Value>&& more) {
  for (tv::Value& v : more) out.push_back(std::move(v));
}

}  // namespace

std::vector<tv::Value> IaCParser::parse_tf_dir(
    const std::string& directory, const std::optional<std::vector<std::string>>& exclude_patterns) {
  const std::string path = tv::fs::normalize(directory);
  const tv::fs::Kind kind = tv::fs::kind(path);
  // A missing path yields no records and reports nothing.
  if (kind == tv::fs::Kind::Missing) return {};

  const bool single_file = kind == tv::fs::Kind::File;
  // Variables and locals are gathered even when the single file is JSON or YAML, whose readers do
  // not take them.
  auto [variables, locals_dict] =
      parse_variables_and_locals(single_file ? tv::fs::parent(path) : path);

  if (single_file) {
    // The suffix is lowered so ".TF" is also read; any other suffix yields nothing.
    const std::string suffix = tv::py::lower(tv::fs::suffix(path));
    if (suffix == ".tf") return parse_tf_file(path, variables, locals_dict);
    if (suffix == ".json") return parse_json_file(path);
    if (suffix == ".yaml" || suffix == ".yml") return parse_cloudformation(path);
    return {};
  }

  // A static empty list lets the reference below bind without copying the caller's list.
  static const std::vector<std::string> kNoExcludes;
  const std::vector<std::string>& exclude = exclude_patterns ? *exclude_patterns : kNoExcludes;
  const size_t root_depth = tv::fs::parts(path).size();
  std::vector<tv::Value> result;

  // Results come grouped as all .tf files, then .json, .yaml and .yml, each in the order rglob
  // returns them.
  for (const std::string& f : tv::fs::rglob(path, "*.tf")) {
    if (!is_excluded(f, root_depth, exclude)) append(result, parse_tf_file(f, variables, locals_dict));
  }
  for (const std::string& f : tv::fs::rglob(path, "*.json")) {
    if (!is_excluded(f, root_depth, exclude)) append(result, parse_json_file(f));
  }
  for (std::string_view pattern : {"*.yaml", "*.yml"}) {
    for (const std::string& f : tv::fs::rglob(path, pattern)) {
      if (!is_excluded(f, root_depth, exclude)) append(result, parse_cloudformation(f));
    }
  }
  return result;
}

namespace {

// The reader that claims a decoded document; other documents give no records.
std::vector<tv::Value> dispatch_json_document(const tv::Value& doc) {
  using P = IaCParser;
  if (!doc.is_map()) return {};
  const tv::Map& top = doc.as_map();
  // Plan keys are tested first, so a document that also has a deployment is read as a plan.
  if (top.contains("planned_values") || top.contains("resource_changes")) {
    return P::parse_plan_json_data(doc);
  }
  const tv::Value* deployment = top.find("deployment");
  // The Pulumi reader is only chosen when "deployment" is an object holding "resources".
  if (deployment && deployment->is_map() && deployment->as_map().contains("resources")) {
    return P::parse_pulumi_json_data(doc);
  }
  if (top.contains("Resources")) return P::parse_cloudformation_data(doc);
  return {};
}

}  // namespace

std::vector<tv::Value> IaCParser::parse_json_file(const std::string& filepath) {
  std::string text;
  std::string error;
  std::vector<tv::Value> records;
  // A document of an unexpected shape is reported like an unreadable file
  // rather than failing the whole scan.
  if (detail::read_text_file(filepath, text, error) &&
      detail::decode_json_with(text, &dispatch_json_document, records, error))
    return records;
  detail::report_file_error("Error reading JSON file", filepath, error);
  return {};
}

}  // namespace tv::planscribe
