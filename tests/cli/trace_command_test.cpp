// The `trace` subcommand end to end: exact output bytes for a small tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/console_out.hpp"
#include "cli/trace_command.hpp"
#include "core/console.hpp"
#include "loopsniff/loopsniff.hpp"

namespace {

namespace stdfs = std::filesystem;

// The exact style sequences the command is expected to write, so comparisons are byte for byte.
const std::string ESC = "\x1b";
const std::string BOLD = ESC + "[1m", UNDERLINE = ESC + "[4m", RESET = ESC + "[0m";
const std::string RED = ESC + "[91m", YELLOW = ESC + "[93m", GREEN = ESC + "[92m";

// Each test works in its own directory, named by process id and test name, and made the current
// directory so relative arguments such as "." resolve there.
class TraceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = stdfs::current_path();
    dir_ = stdfs::temp_directory_path() /
           ("tv_trace_cmd_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    stdfs::current_path(dir_);
  }
  void TearDown() override {
    // The old directory is restored before removal, so later tests do not run from a deleted
    // directory.
    stdfs::current_path(old_cwd_);
    stdfs::remove_all(dir_);
  }
  void write(const std::string& rel, const std::string& text) {
    stdfs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << text;
  }
  // Uses the default tracer. The overload below lets a test substitute its own. Both expect
  // handle_trace to return 0 even when it reports findings.
  static std::string run(const std::string& directory) { return run(directory, tv::loopsniff::CodeTracer()); }
  static std::string run(const std::string& directory, const tv::loopsniff::CodeTracer& tracer) {
    tv::cli::Args args;
    args.command = "trace";
    args.directory = directory;
    tv::console::Capture capture;
    EXPECT_EQ(tv::cli::handle_trace(args, tracer), 0);
    return capture.text();
  }
  // The banner is blue and bold, then reset and a newline, ahead of every trace output.
  static std::string banner() {
    return std::string(tv::cli::BLUE) + BOLD + std::string(tv::cli::kBanner) + RESET + "\n";
  }

  stdfs::path old_cwd_;
  stdfs::path dir_;
};

TEST_F(TraceCommandTest, FindingsGroupedByFileWithColoursAndSnippets) {
  write("b/main.tf",
        "resource \"aws_db_instance\" \"d\" {\n  instance_type = \"x1.large\"\n}\nallocated_storage = 2000\n");
  write("a.js", "for (x of y) {\n  fetch(x);\n}\n");
  write("readme.md", "for (x of y) {\n  fetch(x);\n}\n");
  const std::string want =
      banner() + "Analyzing source code in: " + BOLD + "." + RESET + "\n\n" +
      "🚨 Found " + BOLD + "4" + RESET + " potential cloud cost inefficiency warnings:\n\n" +
      BOLD + UNDERLINE + "a.js" + RESET + "\n" +
      "  " + YELLOW + "Line 2: [MEDIUM SEVERITY]" + RESET +
      " API/HTTP call inside loop starting at line 1. Batch requests or use Promise.all() to avoid "
      "sequential billing.\n" +
      "    " + BOLD + ">>> fetch(x);" + RESET + "\n" +
      "\n" +
      BOLD + UNDERLINE + "b/main.tf" + RESET + "\n" +
      "  " + RED + "Line 2: [HIGH SEVERITY]" + RESET +
      " GPU/memory-optimised instance type detected ('x1.'). Confirm this is intentional — these are "
      "5-100x more expensive than standard types.\n" +
      "    " + BOLD + ">>> instance_type = \"x1.large\"" + RESET + "\n" +
      "  " + YELLOW + "Line 1: [MEDIUM SEVERITY]" + RESET +
      " aws_db_instance without deletion_protection = true. Accidental deletion can cause data loss "
      "and unexpected recreation cost.\n" +
      "    " + BOLD + ">>> aws_db_instance { ... }" + RESET + "\n" +
      "  " + YELLOW + "Line 1: [MEDIUM SEVERITY]" + RESET +
      " allocated_storage = 2000GB detected. Over-provisioning storage wastes cost; prefer "
      "auto-scaling storage options.\n" +
      "    " + BOLD + ">>> allocated_storage = 2000" + RESET + "\n" +
      "\n";
  EXPECT_EQ(run("."), want);
}

// A single finding still reads "warnings". Scanning one file prints the path as given, but the
// group heading shows app.js without "./".
TEST_F(TraceCommandTest, OneFindingKeepsPluralAndSingleFileHeading) {
  write("app.js", "while (x) {\n  fetch(x);\n}\n");
  const std::string out = run("./app.js");
  EXPECT_NE(out.find("Analyzing source code in: " + BOLD + "./app.js" + RESET + "\n\n"), std::string::npos);
  EXPECT_NE(out.find("🚨 Found " + BOLD + "1" + RESET + " potential cloud cost inefficiency warnings:\n\n" +
                     BOLD + UNDERLINE + "app.js" + RESET + "\n"),
            std::string::npos);
}

// Line 0 and an empty snippet: the finding line alone, then the group's empty line.
TEST_F(TraceCommandTest, SyntaxErrorRecordHasNoSnippetLine) {
  write("bad.py", "x = 1\n  y = 2\n");
  const std::string want = banner() + "Analyzing source code in: " + BOLD + "bad.py" + RESET + "\n\n" +
                           "🚨 Found " + BOLD + "1" + RESET +
                           " potential cloud cost inefficiency warnings:\n\n" + BOLD + UNDERLINE + "bad.py" +
                           RESET + "\n" + "  " + YELLOW + "Line 2: [LOW SEVERITY]" + RESET +
                           " Syntax error: unexpected indent\n" + "\n";
  EXPECT_EQ(run("bad.py"), want);
}

// Hands back fixed findings for whatever file it is given.
class ScriptedTracer : public tv::loopsniff::CodeTracer {
 public:
  explicit ScriptedTracer(tv::loopsniff::Warnings w) : warnings_(std::move(w)) {}
  tv::loopsniff::Warnings _dispatch(const std::string&) const override { return warnings_; }

 private:
  tv::loopsniff::Warnings warnings_;
};

// Files a, b, a: two groups in order of first appearance, nothing sorted;
// only exactly "HIGH" is red; an empty snippet leaves out the snippet line.
TEST_F(TraceCommandTest, GroupsColoursAndSnippetsAsTheTracerOrdersThem) {
  // Gives trace a real file to dispatch; its contents do not matter to ScriptedTracer.
  write("x.py", "");
  const ScriptedTracer tracer({{"a.py", 7, "T", "HIGH", "m1", "s1"},
                               {"b.py", 3, "T", "high", "m2", ""},
                               {"a.py", 0, "T", "LOW", "m3", ""},
                               {"a.py", 2, "T", "MEDIUM", "m4", "s4"}});
  // m3 joins the a.py group although b.py came between. The lower-case "high" is printed as given
  // but in yellow.
  const std::string want =
      banner() + "Analyzing source code in: " + BOLD + "x.py" + RESET + "\n\n" + "🚨 Found " + BOLD + "4" + RESET +
      " potential cloud cost inefficiency warnings:\n\n" +
      BOLD + UNDERLINE + "a.py" + RESET + "\n" +
      "  " + RED + "Line 7: [HIGH SEVERITY]" + RESET + " m1\n" +
      "    " + BOLD + ">>> s1" + RESET + "\n" +
      "  " + YELLOW + "Line 0: [LOW SEVERITY]" + RESET + " m3\n" +
      "  " + YELLOW + "Line 2: [MEDIUM SEVERITY]" + RESET + " m4\n" +
      "    " + BOLD + ">>> s4" + RESET + "\n" +
      "\n" +
      BOLD + UNDERLINE + "b.py" + RESET + "\n" +
      "  " + YELLOW + "Line 3: [high SEVERITY]" + RESET + " m2\n" +
      "\n";
  EXPECT_EQ(run("x.py", tracer), want);
}

TEST_F(TraceCommandTest, NoFindings) {
  // A .txt file is not traced, and a missing directory gives the same message without an error.
  write("notes.txt", "for (x of y) {\n  fetch(x);\n}\n");
  for (const std::string dir : {".", "missing-dir"}) {
    const std::string want = banner() + "Analyzing source code in: " + BOLD + dir + RESET + "\n\n" + "✨ " +
                             GREEN + BOLD + "No cost-inefficient API patterns detected in application code!" +
                             RESET + "\n\n";
    EXPECT_EQ(run(dir), want) << dir;
  }
}

}  // namespace
