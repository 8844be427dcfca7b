// Python scanner: read, split into lines, parse, and walk the tree with the
// rule visitor. The walk, the loop tracking and the call naming are iterative.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "core/pytext.hpp"
#include "loopsniff/loopsniff.hpp"

namespace tv::loopsniff {

using pyast::Kind;
using pyast::Node;

// Substring table for API_CALL_IN_LOOP: a lowercased call name matches when it contains any entry,
// so short entries such as "invoke" and "fetch" also match names like "lambda_client.invoke" or
// "cursor.fetchall".
const std::vector<std::string_view> EXPENSIVE_TRIGGERS = {
    "requests.get",   "requests.post",   "requests.put",         "requests.patch",
    "requests.delete", "requests.request", "requests.head",      "urllib.request",
    "http.client",    "httpx",           "aiohttp",              "httplib2",
    "boto3.client",   "boto3.resource",  "client.invoke",        "lambda_client.invoke",
    "s3.put_object",  "s3.get_object",   "s3_client",            "ec2_client",
    "dynamodb",       "google.cloud",    "storage.blob",         "firestore",
    "bigquery",       "pubsub",          "datastore",            "azure.storage",
    "azure.cosmos",   "azure.servicebus", "blob_client",         "container_client",
    "psycopg2",       "pymysql",         "mysql.connector",      "pymongo",
    "redis.get",      "redis.set",       "elasticache",          "invoke",
    "fetch",
};

// Substring table for LARGE_DATA_LOAD_IN_LOOP; "json.load" already matches "json.loads".
const std::vector<std::string_view> LARGE_DATA_TRIGGERS = {
    "pd.read_csv", "pd.read_excel", "pd.read_json", "pd.read_sql",
    "json.load",   "json.loads",    "pickle.load",  "pickle.loads",
};

// Matched anywhere in a call name, inside or outside loops, for BLOCKING_SLEEP.
const std::vector<std::string_view> THREAD_UNSAFE_TRIGGERS = {"time.sleep", "threading.sleep"};

namespace {

// Suffixes, not substrings: "cursor.execute" and "session.query" end with an entry and give
// N_PLUS_1_QUERY inside a loop.
constexpr std::string_view kDbTriggers[] = {"execute", "fetchone", "fetchall", "query", "find", "filter"};
// Compared for equality with each imported name, so "import numpy" warns and "import numpy.linalg"
// does not.
constexpr std::string_view kHeavyModules[] = {"pandas", "numpy", "tensorflow", "torch", "scipy"};
// Strict bound: a literal of 501 elements warns, one of 500 does not.
constexpr size_t kLargeLiteral = 500;

// A call target chain longer than this is not named: CPython itself refuses to
// build trees this deep, and naming every call of such a chain would cost
// time quadratic in its length.
constexpr size_t kMaxNameLinks = 3000;

// Field slots of the node kinds the visitor reads, looked up by name once and then used as indices
// for child, ident and list.
struct Fields {
  int call_func = pyast::field_index(Kind::Call, "func");
  int attr_value = pyast::field_index(Kind::Attribute, "value");
  int attr_attr = pyast::field_index(Kind::Attribute, "attr");
  int name_id = pyast::field_index(Kind::Name, "id");
  int assign_value = pyast::field_index(Kind::Assign, "value");
  int list_elts = pyast::field_index(Kind::List, "elts");
  int dict_keys = pyast::field_index(Kind::Dict, "keys");
  int import_names = pyast::field_index(Kind::Import, "names");
  int alias_name = pyast::field_index(Kind::alias, "name");
};

// Built on the first call; every later call shares the same slot indices.
const Fields& fields() {
  static const Fields f;
  return f;
}

// Linear scan that stops at the first entry found anywhere in the text.
bool contains_any(std::string_view text, const std::vector<std::string_view>& table) {
  for (std::string_view entry : table)
    if (text.find(entry) != std::string_view::npos) return true;
  return false;
}

// Dotted name of a call target, built without recursion: down the chain to its
// base, then back up. nullopt when the chain has more than max_links links.
std::optional<std::string> dotted_name(const Node& node, size_t max_links) {
  const Fields& f = fields();
  std::vector<const Node*> chain;
  const Node* n = &node;
  // Follows Attribute values and Call functions only; any other node ends the walk and becomes the
  // base. For `a.b().c` the chain is [Attribute c, Call, Attribute b] with base Name a.
  while (n && (n->kind == Kind::Attribute || n->kind == Kind::Call)) {
    // Checked before each push, so a chain of exactly max_links links is still named.
    if (chain.size() >= max_links) return std::nullopt;
    chain.push_back(n);
    n = n->kind == Kind::Attribute ? n->child(f.attr_value) : n->child(f.call_func);
  }
  std::string name;
  // A base that is not a plain Name, such as a subscript, adds nothing, so `x[0].get` is named
  // "get" with no leading dot.
  if (n && n->kind == Kind::Name) name = std::string(n->ident(f.name_id));
  // Walking the chain backwards restores source order: "a", then ".b", "()", ".c", giving
  // "a.b().c".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->kind == Kind::Call) {
      name += "()";
    } else {
      if (!name.empty()) name += '.';
      name += (*it)->ident(f.attr_attr);
    }
  }
  return name;
}

}  // namespace

PythonASTTracer::PythonASTTracer(std::string filepath_, const std::vector<std::string>& source_lines)
    : filepath(std::move(filepath_)), lines(source_lines) {}

void PythonASTTracer::visit(const Node& tree) { walk(tree); }

bool PythonASTTracer::enter(const Node& node) {
  // Once a call chain has been abandoned, no hook runs for any later node and false goes back to
  // the walk.
  if (abandoned_line_) return false;
  switch (node.kind) {
    case Kind::For: visit_For(node); break;
    case Kind::While: visit_While(node); break;
    case Kind::ListComp: visit_ListComp(node); break;
    case Kind::Call: visit_Call(node); break;
    case Kind::Assign: visit_Assign(node); break;
    case Kind::Import: visit_Import(node); break;
    default: break;
  }
  return true;  // every hook continues with the generic walk
}

// Must undo exactly what the hooks added: For and While pushed a loop node and raised the depth,
// while ListComp only raised the depth.
void PythonASTTracer::leave(const Node& node) {
  switch (node.kind) {
    case Kind::For:
    case Kind::While:
      loop_nodes.pop_back();
      --loop_depth;
      break;
    case Kind::ListComp: --loop_depth; break;
    default: break;
  }
}

// The depth counts For, While and ListComp together; loop_nodes holds only For and While, so a
// warning can name the innermost statement loop.
void PythonASTTracer::visit_For(const Node& node) {
  ++loop_depth;
  loop_nodes.push_back(&node);
}

void PythonASTTracer::visit_While(const Node& node) {
  ++loop_depth;
  loop_nodes.push_back(&node);
}

// A comprehension has no entry in loop_nodes, so a call inside one reports the line of an
// enclosing For or While, or its own line when there is none.
void PythonASTTracer::visit_ListComp(const Node&) { ++loop_depth; }

std::string PythonASTTracer::_get_call_name(const Node& node) const {
  // With SIZE_MAX as the limit the chain is never refused, so the empty fallback is not reached
  // through the limit.
  return dotted_name(node, SIZE_MAX).value_or(std::string());
}

bool PythonASTTracer::_is_expensive_call(std::string_view name_lower) const {
  return contains_any(name_lower, EXPENSIVE_TRIGGERS);
}

// Four independent rules run on each call, so one call can give several warnings:
// "cursor.fetchall" in a loop gives API_CALL_IN_LOOP (it contains "fetch") and also
// N_PLUS_1_QUERY.
void PythonASTTracer::visit_Call(const Node& node) {
  const Node* func = node.child(fields().call_func);
  // Stays empty when the call has no func child; an empty name contains no table entry and ends
  // with no trigger.
  std::string call_name;
  if (func) {
    std::optional<std::string> name = dotted_name(*func, kMaxNameLinks);
    if (!name) {
      // Records the call's line and stops: enter then refuses every later node, and
      // trace_python_file replaces all findings with one ERROR record.
      abandoned_line_ = node.lineno;
      return;
    }
    call_name = std::move(*name);
  }
  const std::string call_lower = py::lower(call_name);
  const int64_t line = node.lineno;

  // Severity follows nesting: depth 1 gives MEDIUM, and a call in a loop inside another loop
  // (depth 2) gives HIGH.
  if (loop_depth > 0 && _is_expensive_call(call_lower)) {
    const int64_t loop_line = loop_nodes.empty() ? line : loop_nodes.back()->lineno;
    _add_warning(line, "API_CALL_IN_LOOP", loop_depth > 1 ? "HIGH" : "MEDIUM",
                 "Cloud/network call '" + call_name + "' inside a loop (depth=" +
                     std::to_string(loop_depth) + ", loop at line " + std::to_string(loop_line) +
                     "). Each iteration creates a separate billable request — batch or parallelize "
                     "instead.");
  }
  if (loop_depth > 0 && contains_any(call_lower, LARGE_DATA_TRIGGERS)) {
    _add_warning(line, "LARGE_DATA_LOAD_IN_LOOP", "HIGH",
                 "Large data operation '" + call_name +
                     "' inside a loop. Load data once outside the loop to avoid repeated I/O and "
                     "memory spikes.");
  }
  // Not tied to loops: a time.sleep at module level warns too.
  if (contains_any(call_lower, THREAD_UNSAFE_TRIGGERS)) {
    _add_warning(line, "BLOCKING_SLEEP", "MEDIUM",
                 "'" + call_name +
                     "' blocks the thread/event loop. In async or cloud function contexts this "
                     "wastes compute billing time. Use asyncio.sleep or non-blocking waits.");
  }
  if (loop_depth > 0) {
    for (std::string_view trigger : kDbTriggers) {
      if (std::string_view(call_lower).ends_with(trigger)) {
        _add_warning(line, "N_PLUS_1_QUERY", "HIGH",
                     "Database call '" + call_name +
                         "' detected inside a loop — classic N+1 query pattern. Fetch all needed "
                         "records in a single query before the loop.");
        // Keeps to one N_PLUS_1_QUERY per call even when several suffixes match.
        break;
      }
    }
  }
}

// Only a List or Dict assigned directly is measured; a tuple, a set or a call returns early.
void PythonASTTracer::visit_Assign(const Node& node) {
  const Fields& f = fields();
  const Node* value = node.child(f.assign_value);
  if (!value) return;
  size_t size = 0;
  if (value->kind == Kind::List) {
    size = value->list(f.list_elts).size();
  } else if (value->kind == Kind::Dict) {
    size = value->list(f.dict_keys).size();  // a `**x` entry has an absent key and counts too
  } else {
    return;
  }
  if (size > kLargeLiteral) {
    _add_warning(node.lineno, "LARGE_LITERAL_IN_MEMORY", "LOW",
                 "Large literal collection (" + std::to_string(size) +
                     " items) hardcoded in source. Consider loading from a file or database to "
                     "reduce memory/startup cost.");
  }
}

void PythonASTTracer::visit_Import(const Node& node) {
  const Fields& f = fields();
  // Each name of `import pandas, numpy` is checked separately, so that statement gives two
  // HEAVY_IMPORT warnings.
  for (const Node* alias : node.list(f.import_names)) {
    if (!alias) continue;
    const std::string_view module = alias->ident(f.alias_name);
    for (std::string_view heavy : kHeavyModules) {
      if (module == heavy) {
        _add_warning(node.lineno, "HEAVY_IMPORT", "LOW",
                     "Import of '" + std::string(module) +
                         "' can significantly inflate cold-start time and memory in serverless "
                         "functions, increasing billing cost.");
        break;
      }
    }
  }
}

void PythonASTTracer::_add_warning(int64_t lineno, std::string_view wtype, std::string_view severity,
                                   std::string message) {
  std::string snippet;
  if (lineno > 0 && static_cast<uint64_t>(lineno) <= lines.size())
    snippet = py::strip(lines[static_cast<size_t>(lineno - 1)]);
  warnings.push_back({filepath, lineno, std::string(wtype), std::string(severity), std::move(message),
                      std::move(snippet)});
}

Warnings CodeTracer::trace_python_file(const std::string& filepath) const {
  std::string content, error;
  if (!fs::read_text_replace(filepath, content, error))
    return {{filepath, 0, "ERROR", "LOW", "Could not read file: " + error, ""}};
  const std::vector<std::string> lines = py::splitlines(content);

  pyast::ParseResult parsed = pyast::parse(content);
  if (!parsed.ok()) {
    const pyast::SyntaxError err = parsed.error.value_or(pyast::SyntaxError{0, "invalid syntax"});
    return {{filepath, err.line > 0 ? err.line : 0, "SYNTAX_ERROR", "LOW", "Syntax error: " + err.msg,
             ""}};
  }

  PythonASTTracer tracer(filepath, lines);
  tracer.visit(parsed.tree->root());
  // Findings collected before the chain was abandoned are dropped with the tracer.
  if (auto line = tracer.abandoned_line()) {
    // The walk could not finish: one record for the file instead of partial findings.
    return {{filepath, *line, "ERROR", "LOW", "Could not trace file: call chain nested too deeply", ""}};
  }
  return std::move(tracer.warnings);
}

}  // namespace tv::loopsniff
