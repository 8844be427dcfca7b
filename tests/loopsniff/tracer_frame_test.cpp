// The walk over a directory tree, path texts, and dispatch by suffix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loopsniff/loopsniff.hpp"

namespace {

using tv::loopsniff::CodeTracer;
using tv::loopsniff::TraceWarning;
using tv::loopsniff::Warnings;

namespace stdfs = std::filesystem;

// Records which scanner each file reached, through the overridable scanners.
class RecordingTracer : public CodeTracer {
 public:
  Warnings trace_python_file(const std::string& p) const override { return {{p, 0, "py", "", "", ""}}; }
  Warnings trace_js_file(const std::string& p) const override { return {{p, 0, "js", "", "", ""}}; }
  Warnings trace_tf_file(const std::string& p) const override { return {{p, 0, "tf", "", "", ""}}; }
};

std::vector<std::string> seen(const Warnings& ws) {
  std::vector<std::string> out;
  for (const TraceWarning& w : ws) out.push_back(w.type + ":" + w.file);
  return out;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = stdfs::current_path();
    dir_ = stdfs::temp_directory_path() /
           ("tv_tracer_frame_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    // Changing into the directory lets relative arguments such as "." and "src" resolve inside it,
    // so the walk reports short relative paths.
    stdfs::current_path(dir_);
  }
  void TearDown() override {
    // The old working directory is restored before removal, so the process is no longer sitting
    // inside the tree being deleted.
    stdfs::current_path(old_cwd_);
    // Only the root's owner bits are re-added here; a test that locks a subdirectory restores it
    // itself before returning.
    stdfs::permissions(dir_, stdfs::perms::owner_all, stdfs::perm_options::add);
    stdfs::remove_all(dir_);
  }
  void touch(const std::string& rel, const std::string& text = "") {
    const stdfs::path p = dir_ / rel;
    stdfs::create_directories(p.parent_path());
    // Writing in binary mode stores the text byte for byte; with the default text, the file is
    // created empty.
    std::ofstream(p, std::ios::binary) << text;
  }

  stdfs::path old_cwd_;
  stdfs::path dir_;
};

TEST_F(FrameTest, WalkOrderComparesWholeComponents) {
  for (const char* f : {"a.py", "a/z.py", "B.py", "a-b/x.py", "a/y/k.js", "a/b.tf"}) touch(f);
  // Components are compared whole, byte by byte, so "B.py" sorts first because uppercase precedes
  // lowercase, and directory "a" precedes "a-b" and "a.py". It is shorter there, although
  // comparing full strings would put "a-b/x.py" first, since '-' is below '/'.
  EXPECT_EQ(seen(RecordingTracer().trace_directory(".")),
            (std::vector<std::string>{"py:B.py", "tf:a/b.tf", "js:a/y/k.js", "py:a/z.py", "py:a-b/x.py", "py:a.py"}));
}

TEST_F(FrameTest, PathTextsAreInNormalForm) {
  touch("src/app.py");
  touch("app.py");
  const std::string abs = dir_.string();
  // A leading "./", trailing slashes and "//." are dropped, and "" acts like ".". A ".." is kept
  // as written, and an absolute argument yields absolute paths without the "/." step.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {".", {"py:app.py", "py:src/app.py"}},
      {"", {"py:app.py", "py:src/app.py"}},
      {"./src/", {"py:src/app.py"}},
      {"src//.", {"py:src/app.py"}},
      {"./app.py", {"py:app.py"}},
      {"src/../app.py", {"py:src/../app.py"}},
      {abs + "/./src", {"py:" + abs + "/src/app.py"}},
  };
  for (const auto& [arg, want] : cases) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(seen(RecordingTracer().trace_directory(arg)), want);
  }
}

TEST_F(FrameTest, SuffixDecidesTheScanner) {
  // Matching ignores case and looks only at the last suffix, so "app.py.bak" reaches no scanner. A
  // bare ".py" also reaches none, while ".eslintrc.js" and "types.d.ts" go to the JavaScript
  // scanner.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"APP.PY", "py"},      {"Main.TSX", "js"},   {"main.TF", "tf"},   {"x.jsx", "js"},
      {"x.mjs", "js"},       {"types.d.ts", "js"}, {".eslintrc.js", "js"}, {".py", ""},
      {"app.", ""},          {"app.py.bak", ""},   {"x.cjs", ""},       {"x.mts", ""},
      {"x.pyi", ""},         {"x.tfvars", ""},     {"x.hcl", ""},       {"notes.txt", ""},
      {"Makefile", ""},
  };
  for (const auto& [name, scanner] : files) {
    SCOPED_TRACE(name);
    touch(name);
    // Calling the dispatch step directly checks the suffix choice apart from the walk.
    const Warnings got = RecordingTracer()._dispatch(name);
    if (scanner.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(seen(got), std::vector<std::string>{scanner + ":" + name});
    }
    // Named directly, a file goes through the same dispatch.
    EXPECT_EQ(seen(RecordingTracer().trace_directory(name)), seen(got));
  }
}

TEST_F(FrameTest, NothingIsExcludedFromTheWalk) {
  for (const char* f : {".venv/lib/x.py", "node_modules/pkg/index.js", ".git/hooks/h.py",
                        "__pycache__/m.py", "build/out.tf"})
    touch(f);
  // Hidden, cache, build and dependency directories are all entered, and the names sort by byte:
  // '.' before '_' before 'b' before 'n'.
  EXPECT_EQ(seen(RecordingTracer().trace_directory(".")),
            (std::vector<std::string>{"py:.git/hooks/h.py", "py:.venv/lib/x.py", "py:__pycache__/m.py",
                                      "tf:build/out.tf", "js:node_modules/pkg/index.js"}));
}

TEST_F(FrameTest, SymbolicLinks) {
  touch("real/app.py");
  stdfs::create_symlink("real/app.py", dir_ / "link.py");
  stdfs::create_symlink("real", dir_ / "linkdir");
  stdfs::create_symlink("missing.py", dir_ / "broken.py");
  // A link to a file is traced under the link's own name, a link to a directory is not followed
  // during the walk, and a broken link is dropped without a record.
  EXPECT_EQ(seen(RecordingTracer().trace_directory(".")),
            (std::vector<std::string>{"py:link.py", "py:real/app.py"}));
  // A directory argument that is itself a link is walked.
  EXPECT_EQ(seen(RecordingTracer().trace_directory("linkdir")),
            (std::vector<std::string>{"py:linkdir/app.py"}));
  EXPECT_TRUE(RecordingTracer().trace_directory("broken.py").empty());
}

TEST_F(FrameTest, MissingAndEmptyGiveNothing) {
  stdfs::create_directories(dir_ / "empty");
  touch("only/notes.txt");
  touch("only/x.pyc");
  touch("file.txt");
  // A missing path, a path through a regular file, an empty directory and a directory holding only
  // unmatched suffixes such as ".pyc" all give an empty result rather than an error.
  for (const char* arg : {"nope", "nope/x.py", "file.txt/x.py", "empty", "only"}) {
    EXPECT_TRUE(RecordingTracer().trace_directory(arg).empty()) << arg;
  }
}

TEST_F(FrameTest, UnlistableDirectoryIsSkipped) {
  // Permission bits do not stop root from reading, so the locked cases below could not be
  // observed.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  touch("a/locked/x.py");
  touch("b.py");
  touch("c/y.py");
  touch("c/notes.txt");
  stdfs::permissions(dir_ / "a/locked", stdfs::perms::none);
  // Listable but not searchable: the names are known, their status is not.
  // A traced name still reaches its scanner, which then reports it unreadable.
  stdfs::permissions(dir_ / "c", stdfs::perms::owner_read);
  // The unlistable "a/locked" is skipped silently and produces no record, while "c/y.py" is still
  // listed and dispatched.
  EXPECT_EQ(seen(RecordingTracer().trace_directory(".")),
            (std::vector<std::string>{"py:b.py", "py:c/y.py"}));
  const Warnings real = CodeTracer().trace_directory("c");
  ASSERT_EQ(real.size(), 1u);
  EXPECT_EQ(real[0], (TraceWarning{"c/y.py", 0, "ERROR", "LOW",
                                   "Could not read file: [Errno 13] Permission denied: 'c/y.py'", ""}));
  stdfs::permissions(dir_ / "a/locked", stdfs::perms::owner_all);
  stdfs::permissions(dir_ / "c", stdfs::perms::owner_all);
}

// The real scanners, concatenated in walk order, each file's records in its scanner's order.
TEST_F(FrameTest, ResultsConcatenateInWalkOrder) {
  touch("b/main.tf", "instance_type = \"p3.2xlarge\"\nallocated_storage = 2000\n");
  touch("a.js", "for (x of y) {\nfetch(x);\nexecSync(c);\n}\nwhile (z) {\nfetch(z);\n}\n");
  // The walk visits "a.js" before "b/main.tf", and each file's records keep its scanner's order,
  // which here is by ascending line number.
  const Warnings got = CodeTracer().trace_directory(".");
  std::vector<std::string> summary;
  for (const TraceWarning& w : got) summary.push_back(w.file + ":" + std::to_string(w.line) + ":" + w.type);
  EXPECT_EQ(summary, (std::vector<std::string>{"a.js:2:API_CALL_IN_LOOP", "a.js:3:BLOCKING_SYNC_OP",
                                               "a.js:6:API_CALL_IN_LOOP",
                                               "b/main.tf:1:EXPENSIVE_INSTANCE_TYPE",
                                               "b/main.tf:1:OVER_PROVISIONED_STORAGE"}));
  // The generic scanner applies the JavaScript rules whatever the suffix.
  touch("c.txt", "for (x of y) {\nfetch(x);\n}\n");
  // The ".txt" file gets one record, for the fetch inside the loop, because the generic scanner
  // applies the JavaScript rules.
  EXPECT_EQ(CodeTracer().trace_generic_file("c.txt").size(), 1u);
}

}  // namespace
