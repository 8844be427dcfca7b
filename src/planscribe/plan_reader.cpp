/*
 * Reads Terraform plan JSON into resource records. Resources are taken from
 * planned_values.root_module and its nested child_modules. Only when that yields none does the
 * reader fall back to resource_changes and their change.after values. The member helpers check
 * each value's kind and throw ParseError naming the expected kind, which parse_plan_json prints as
 * a single error line.
 */
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "planscribe/common.hpp"
#include "planscribe/planscribe.hpp"

namespace tv::planscribe {

namespace {

// Static so that object_member can return a reference that stays valid for an absent member.
const tv::Map& empty_map() {
  static const tv::Map m;
  return m;
}

// Member `key` of `obj` that must be an object when present.
const tv::Map& object_member(const tv::Map& obj, std::string_view key) {
  // An absent member reads as an empty object, but a present null throws, reported as "NoneType,
  // not an object".
  const tv::Value* v = obj.find(key);
  if (!v) return empty_map();
  if (!v->is_map()) {
    throw ParseError("'" + std::string(key) + "' is " + detail::kind_name(*v) + ", not an object");
  }
  return v->as_map();
}

// Member `key` of `obj` that must be a list when present; nullptr when absent.
const tv::List* list_member(const tv::Map& obj, std::string_view key) {
  const tv::Value* v = obj.find(key);
  if (!v) return nullptr;
  if (!v->is_list()) {
    throw ParseError("'" + std::string(key) + "' is " + detail::kind_name(*v) + ", not a list");
  }
  return &v->as_list();
}

const tv::Map& as_object(const tv::Value& v, const char* what) {
  if (!v.is_map()) {
    throw ParseError(std::string(what) + " is " + detail::kind_name(v) + ", not an object");
  }
  return v.as_map();
}

// The provider is the last segment of provider_name: "registry.terraform.io/hashicorp/aws" gives
// "aws". If that is empty or absent, the text before the type's first underscore is used, so
// "aws_instance" gives "aws". A missing or non-text type, or one without an underscore, gives
// "unknown". Either way, "azurerm" is reported as "azure".
std::string plan_provider(const tv::Map& element) {
  std::string provider;
  if (const tv::Value* pn = element.find("provider_name")) {
    if (!pn->is_str()) {
      throw ParseError(std::string("'provider_name' is ") + detail::kind_name(*pn) + ", not a text");
    }
    const std::string& s = pn->as_str();
    size_t slash = s.rfind('/');
    provider = slash == std::string::npos ? s : s.substr(slash + 1);
  }
  if (provider.empty()) {
    const tv::Value* type = element.find("type");
    size_t us = std::string::npos;
    if (type && type->is_str()) us = type->as_str().find('_');
    provider = us == std::string::npos ? "unknown" : type->as_str().substr(0, us);
  }
  return provider == "azurerm" ? "azure" : provider;
}

tv::Value member_or_null(const tv::Map& element, std::string_view key) {
  const tv::Value* v = element.find(key);
  return v ? *v : tv::Value();
}

// Resource elements of a module and of its nested modules, depth first,
// pre-order. Iterative: nesting depth comes from the input.
std::vector<const tv::Value*> extract_module_resources(const tv::Map& root) {
  // Each frame holds a module's child list and the next index. enter adds that module's resources,
  // then pushes a frame for its children. With root R1 and children A (A1, child B with B1) and C
  // (C1), the order is R1, A1, B1, C1. The pointers refer into the decoded document.
  std::vector<const tv::Value*> out;
  struct Frame {
    const tv::List* children;
    size_t next;
  };
  std::vector<Frame> stack;
  auto enter = [&](const tv::Map& module) {
    if (const tv::List* res = list_member(module, "resources")) {
      for (const tv::Value& r : *res) out.push_back(&r);
    }
    stack.push_back({list_member(module, "child_modules"), 0});
  };
  enter(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!top.children || top.next >= top.children->size()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before enter runs, because enter's push_back may move the frames and
    // leave `top` dangling.
    const tv::Value& child = (*top.children)[top.next++];
    enter(as_object(child, "a child module"));
  }
  return out;
}

}  // namespace

std::vector<tv::Value> IaCParser::parse_plan_json_data(const tv::Value& data) {
  const tv::Map& doc = as_object(data, "the plan document");
  std::vector<tv::Value> result;

  const tv::Map& planned = object_member(doc, "planned_values");
  const tv::Map& root = object_member(planned, "root_module");
  std::vector<const tv::Value*> collection = extract_module_resources(root);

  // The fallback runs only when the module tree gives no resources at all, never to add to them.
  if (collection.empty()) {
    const tv::List* changes = list_member(doc, "resource_changes");
    if (!changes) return result;
    for (const tv::Value& item : *changes) {
      const tv::Map& rc = as_object(item, "a resource change");
      const tv::Value* change = rc.find("change");
      // Changes without "change" or with a null or absent "after" are skipped; a falsy after such
      // as an empty object becomes an empty properties map.
      if (!change) continue;
      const tv::Value* after = as_object(*change, "'change'").find("after");
      if (!after || after->is_null()) continue;
      result.push_back(detail::make_record(plan_provider(rc), member_or_null(rc, "type"),
                                           member_or_null(rc, "name"),
                                           tv::py::truthy(*after) ? *after : tv::Value(tv::Map())));
    }
    return result;
  }

  for (const tv::Value* item : collection) {
    const tv::Map& element = as_object(*item, "a planned resource");
    tv::Value properties;
    const tv::Value* values = element.find("values");
    // Truthy "values" come first; otherwise "properties" is used as it stands, even when null;
    // otherwise properties is an empty map.
    if (values && tv::py::truthy(*values)) {
      properties = *values;
    } else if (const tv::Value* props = element.find("properties")) {
      properties = *props;
    } else {
      properties = tv::Value(tv::Map());
    }
    result.push_back(detail::make_record(plan_provider(element), member_or_null(element, "type"),
                                         member_or_null(element, "name"), std::move(properties)));
  }
  return result;
}

std::vector<tv::Value> IaCParser::parse_plan_json(const std::string& filepath) {
  std::string text;
  std::string error;
  std::vector<tv::Value> records;
  // Read and decode failures share one message, with `error` set by whichever step failed.
  if (detail::read_text_file(filepath, text, error) &&
      detail::decode_json_with(text, &parse_plan_json_data, records, error))
    return records;
  detail::report_file_error("Error reading plan JSON", filepath, error);
  return {};
}

}  // namespace tv::planscribe
