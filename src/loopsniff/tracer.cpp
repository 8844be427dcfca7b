// CodeTracer: the walk over a file or a directory tree and the dispatch by suffix.
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/pytext.hpp"
#include "loopsniff/loopsniff.hpp"

namespace tv::loopsniff {

namespace {

enum class Scanner { None, Python, Js, Tf };

Scanner scanner_for(const std::string& path) {
  const std::string suffix = py::lower(fs::suffix(path));
  if (suffix == ".py") return Scanner::Python;
  if (suffix == ".js" || suffix == ".ts" || suffix == ".jsx" || suffix == ".tsx" || suffix == ".mjs")
    return Scanner::Js;
  if (suffix == ".tf") return Scanner::Tf;
  return Scanner::None;
}

void append(Warnings& into, Warnings&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const TraceWarning& w) {
  return os << "{" << w.file << ":" << w.line << " " << w.type << " " << w.severity << " \"" << w.message
            << "\" snippet=\"" << w.code_snippet << "\"}";
}

Warnings CodeTracer::trace_js_file(const std::string& filepath) const { return _trace_js_file(filepath); }

Warnings CodeTracer::trace_tf_file(const std::string& filepath) const { return _trace_tf_file(filepath); }

Warnings CodeTracer::trace_generic_file(const std::string& filepath) const {
  return _trace_js_file(filepath);
}

Warnings CodeTracer::_dispatch(const std::string& path) const {
  switch (scanner_for(path)) {
    case Scanner::Python: return trace_python_file(path);
    case Scanner::Js: return trace_js_file(path);
    case Scanner::Tf: return trace_tf_file(path);
    case Scanner::None: break;
  }
  return {};
}

Warnings CodeTracer::trace_directory(const std::string& directory) const {
  const std::string root = fs::normalize(directory);
  // Strict test: a root we may not examine is an error, not an empty result.
  const fs::Kind root_kind = fs::kind(root);
  if (root_kind == fs::Kind::Missing || root_kind == fs::Kind::Other) return {};
  if (root_kind == fs::Kind::File) return _dispatch(root);

  // The whole listing is taken and sorted before the first file is traced.
  std::vector<std::string> entries = fs::rglob(root, "*");
  fs::sort_by_components(entries);

  Warnings result;
  for (const std::string& entry : entries) {
    fs::Kind k;
    try {
      k = fs::kind(entry);
    } catch (const fs::Error&) {
      // An entry we may not examine (a listable but unsearchable directory):
      // hand a traced file to its scanner, which reports it as unreadable,
      // and go on with the walk instead of dropping every finding so far.
      k = scanner_for(entry) == Scanner::None ? fs::Kind::Other : fs::Kind::File;
    }
    if (k == fs::Kind::File) append(result, _dispatch(entry));
  }
  return result;
}

}  // namespace tv::loopsniff
