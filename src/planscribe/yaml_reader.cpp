/*
 * Reads a small subset of YAML into nested maps and lists, using indentation alone. A stack holds
 * the open containers, each with the indent of the line that opened it. For each line, the stack
 * is popped until its top is shallower, and the line is then added to that top. A "key:" with no
 * value opens a child map. A "-" line turns the top map into a list stored under the same key in
 * its grandparent. Scalars become numbers when they read as one, otherwise text; anything from the
 * first '#' is dropped.
 */
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pytext.hpp"
#include "planscribe/common.hpp"
#include "planscribe/planscribe.hpp"

namespace tv::planscribe {

namespace {

// Maps and lists live behind pointers inside tv::Value, so the addresses held
// here stay valid while their parents grow.
struct Open {
  // The root uses -1, so the pop loop never removes it.
  long indent;
  // The key under which this map is stored, used when a "-" line replaces it with a list.
  std::optional<std::string> key;
  tv::Map* map;    // exactly one of map / list is set
  tv::List* list;
};

// Strips any number of quotes of either kind from both ends.
std::string unquote_all(std::string_view s) { return tv::py::strip_chars(s, "\"'"); }

tv::Value scalar(std::string text) { return detail::number_or_text(std::move(text)); }

// Only spaces count; a tab ends the indentation.
long leading_spaces(std::string_view s) {
  size_t n = s.find_first_not_of(' ');
  return static_cast<long>(n == std::string_view::npos ? s.size() : n);
}

}  // namespace

tv::Map IaCParser::parse_yaml(std::string_view text) {
  tv::Map root;
  std::vector<Open> stack{{-1, std::nullopt, &root, nullptr}};
  // Item maps of lists that are stored nowhere: kept alive while lines below
  // them may still write into them.
  std::vector<std::unique_ptr<tv::Map>> orphans;

  // The depth is checked before pushing, so the stack never exceeds kMaxYamlDepth + 1 entries.
  auto push = [&](Open entry) {
    if (stack.size() > kMaxYamlDepth) {
      throw ParseError("YAML nested deeper than " + std::to_string(kMaxYamlDepth) + " levels");
    }
    stack.push_back(std::move(entry));
  };

  for (const std::string& line : tv::py::splitlines(text)) {
    std::string_view line_no_comment = line;
    if (size_t hash = line_no_comment.find('#'); hash != std::string_view::npos) {
      line_no_comment = line_no_comment.substr(0, hash);
    }
    std::string stripped = tv::py::strip(line_no_comment);
    if (stripped.empty()) continue;
    long indent = leading_spaces(line_no_comment);

    while (stack.size() > 1 && stack.back().indent >= indent) stack.pop_back();

    if (stripped[0] == '-') {
      std::string val_part = tv::py::strip(std::string_view(stripped).substr(1));
      Open& top = stack.back();
      tv::List* target = top.list;
      // E.g. "Items:" at indent 2 opens a map; "- a" at indent 4 replaces it in the parent with a
      // list and appends "a".
      if (!target && stack.size() >= 2 && top.key && stack[stack.size() - 2].map) {
        tv::Map& grandparent = *stack[stack.size() - 2].map;
        target = &grandparent.set(*top.key, tv::Value(tv::List())).as_list();
        top.map = nullptr;
        top.list = target;
      }

      size_t colon = val_part.find(':');
      if (colon != std::string::npos) {
        tv::Map* item;
        if (target) {
          target->push_back(tv::Value(tv::Map()));
          item = &target->back().as_map();
        } else {
          orphans.push_back(std::make_unique<tv::Map>());
          item = orphans.back().get();
        }
        // Only the first colon splits. Deeper lines after "- Key: v" attach to this item, because
        // it is pushed at the dash's indent.
        std::string key = unquote_all(tv::py::strip(std::string_view(val_part).substr(0, colon)));
        std::string value = unquote_all(tv::py::strip(std::string_view(val_part).substr(colon + 1)));
        item->set(key, scalar(std::move(value)));
        push({indent, std::move(key), item, nullptr});
      } else if (target) {
        // A plain "- x" with no target list is dropped.
        target->push_back(scalar(unquote_all(val_part)));
      }
      continue;
    }

    size_t colon = stripped.find(':');
    // Lines with neither a dash nor a colon are ignored.
    if (colon == std::string::npos) continue;
    std::string key = unquote_all(tv::py::strip(std::string_view(stripped).substr(0, colon)));
    std::string value = unquote_all(tv::py::strip(std::string_view(stripped).substr(colon + 1)));

    tv::Map* container = stack.back().map;
    // A key line directly under a list starts a new item map in it.
    if (tv::List* list = stack.back().list) {
      list->push_back(tv::Value(tv::Map()));
      container = &list->back().as_map();
      push({indent, std::nullopt, container, nullptr});
    }
    if (value.empty()) {
      tv::Map* child = &container->set(key, tv::Value(tv::Map())).as_map();
      push({indent, std::move(key), child, nullptr});
    } else {
      // A repeated key replaces the earlier value.
      container->set(key, scalar(std::move(value)));
    }
  }
  return root;
}

}  // namespace tv::planscribe
