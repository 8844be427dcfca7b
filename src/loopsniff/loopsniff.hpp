// Code tracer: walks a file or a directory tree and turns Python,
// JavaScript/TypeScript and Terraform sources into trace warnings about
// cost-risky patterns (cloud calls in loops, blocking sleeps, heavy imports,
// GPU instance types, ...). Prints nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "loopsniff/pyast.hpp"

namespace tv::loopsniff {

// One finding. Fields in the order the records are shown and compared.
struct TraceWarning {
  std::string file;          // path as handed to the scanner
  int64_t line = 0;          // 1-based; 0 for read/parse failures without a line
  std::string type;          // rule code, e.g. "API_CALL_IN_LOOP"
  std::string severity;      // "HIGH", "MEDIUM" or "LOW"
  std::string message;
  std::string code_snippet;  // stripped source line, a rule's excerpt, or ""

  bool operator==(const TraceWarning&) const = default;
};

using Warnings = std::vector<TraceWarning>;

// Readable form for diagnostics and test failures.
std::ostream& operator<<(std::ostream& os, const TraceWarning& w);

// Trigger tables of the Python call rules, matched as substrings of the
// lower-cased call name. (No leading underscore: with a capital after it the
// name would be reserved in C++.)
extern const std::vector<std::string_view> EXPENSIVE_TRIGGERS;     // 41 entries
extern const std::vector<std::string_view> LARGE_DATA_TRIGGERS;    // 8 entries
extern const std::vector<std::string_view> THREAD_UNSAFE_TRIGGERS; // 2 entries

// Line scanners. An unreadable file gives an empty list.
Warnings _trace_js_file(const std::string& filepath);
Warnings _trace_tf_file(const std::string& filepath);

// Collects the findings of one parsed Python file. The loop state describes
// the ancestors of the node being visited: For, While and ListComp raise
// loop_depth; only For and While are pushed on loop_nodes.
class PythonASTTracer : public pyast::Visitor {
 public:
  PythonASTTracer(std::string filepath, const std::vector<std::string>& source_lines);

  // Walks the whole tree below `tree` (normally the Module).
  void visit(const pyast::Node& tree);

  std::string filepath;
  const std::vector<std::string>& lines;  // the caller's list, not a copy: must outlive the tracer
  Warnings warnings;
  int64_t loop_depth = 0;
  std::vector<const pyast::Node*> loop_nodes;

  // Dotted name of a call target: "requests.get", "boto3.client().put_object",
  // "" for subscripts, lambdas and other kinds. Iterative over the chain.
  std::string _get_call_name(const pyast::Node& node) const;
  bool _is_expensive_call(std::string_view name_lower) const;
  void _add_warning(int64_t lineno, std::string_view wtype, std::string_view severity,
                    std::string message);

  // Set when the walk gave up on a call chain too deep to name (the line of
  // that call); the warnings are then incomplete.
  std::optional<int64_t> abandoned_line() const { return abandoned_line_; }

 protected:
  bool enter(const pyast::Node& node) override;
  void leave(const pyast::Node& node) override;

  // Rules run before the node's children are walked.
  void visit_For(const pyast::Node& node);
  void visit_While(const pyast::Node& node);
  void visit_ListComp(const pyast::Node& node);
  void visit_Call(const pyast::Node& node);
  void visit_Assign(const pyast::Node& node);
  void visit_Import(const pyast::Node& node);

 private:
  std::optional<int64_t> abandoned_line_;
};

// The tracer has no state. Its scanners are virtual so that a derived tracer
// that replaces one of them changes what trace_directory does.
class CodeTracer {
 public:
  virtual ~CodeTracer() = default;

  virtual Warnings trace_python_file(const std::string& filepath) const;
  virtual Warnings trace_js_file(const std::string& filepath) const;
  virtual Warnings trace_tf_file(const std::string& filepath) const;

  // A single file, or every file below a directory in component order.
  // Throws fs::Error when the directory argument itself cannot be examined
  // (for example permission denied on a directory above it).
  Warnings trace_directory(const std::string& directory) const;

  // Scanner for the file's lower-cased last suffix; empty list when none.
  virtual Warnings _dispatch(const std::string& path) const;

  // The JavaScript/TypeScript line rules on any text file.
  virtual Warnings trace_generic_file(const std::string& filepath) const;
};

}  // namespace tv::loopsniff
