// Small helpers for the IaC reader tests: temporary trees and JSON-text
// comparison (which keeps key order and tells 1 from 1.0).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/value.hpp"

namespace pstest {

// Owns a new directory under the system temp path, made by mkdtemp from the XXXXXX template. The
// whole tree is removed when the object is destroyed, and copying is deleted so that only one
// object ever removes it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "planscribe-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  // Adds owner permissions back to the root and to every real subdirectory first, so trees that
  // tests locked with chmod can be listed and deleted. Symlinked directories are skipped so their
  // targets keep their modes. Every error goes to ec and is ignored, so the destructor never
  // throws.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes bytes to path()/rel (parents created); returns the full path.
  std::string write(const std::string& rel, std::string_view bytes) const {
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    // Binary mode writes the bytes exactly as given, keeping the \r line ends and invalid UTF-8
    // that some tests depend on.
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::string mkdir(const std::string& rel) const {
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p);
    return p.string();
  }

 private:
  std::string path_;
};

// Throws on malformed expected JSON, so a typo in a test's expectation fails loudly instead of
// being compared as some default value.
inline tv::Value parse(std::string_view json) {
  tv::json::Result r = tv::json::parse(json);
  if (!r.ok) throw std::runtime_error("bad test JSON: " + r.error + " in " + std::string(json));
  return r.value;
}

// Canonical JSON text of an expected value written as JSON.
inline std::string canon(std::string_view json) { return tv::json::dumps(parse(json)); }
inline std::string dump(const tv::Value& v) { return tv::json::dumps(v); }
// Wraps the records in a list so a whole parse result can be compared as one JSON array.
inline std::string dump(const std::vector<tv::Value>& records) {
  return tv::json::dumps(tv::Value(tv::List(records.begin(), records.end())));
}

// Builds a var or local map for parse_tf_file from JSON text whose top level is an object.
inline tv::Map map_of(std::string_view json) { return parse(json).as_map(); }

}  // namespace pstest
