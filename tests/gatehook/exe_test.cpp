// The hook programs end to end, from a private copy of the install tree.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"

namespace {

namespace fs = std::filesystem;
using gatehook_test::Child;
using gatehook_test::Stdin;
using gatehook_test::Terminal;

const std::string kSep(70, '-');
// The prompt ends without a newline, so a test at the terminal can wait for it with expect()
// before typing and can count how often it was shown.
const std::string kPrompt = "[Talmox-Vigil] High-cost change detected. Type 'confirm' to proceed: ";

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// <root>/bin/<programs>, <root>/share/talmox_vigil/data/pricing_db.json and a
// project whose one instance costs 0.1/hr * 730 = $73.00 a month.
class HookProgram : public ::testing::TestWithParam<const char*> {
 protected:
  // Each test gets its own root with the built program copied into root/bin; the later tests find
  // or place pricing.db in the data directory beside it.
  void SetUp() override {
    char tmpl[] = "/tmp/gatehook-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const fs::path built = fs::path(TV_BINARY_DIR) / "bin" / program();
    if (!fs::exists(built)) GTEST_SKIP() << built << " is not built";
    fs::create_directories(root_ / "bin");
    fs::copy_file(built, root_ / "bin" / program());
    data_ = root_ / "share" / "talmox_vigil" / "data";
    write_file(data_ / "pricing_db.json",
               R"({"aws": {"aws_instance": {"t3.micro": {"price_per_hour": 0.1, "unit": "USD"}}}})");
    project_ = root_ / "project";
    // One t3.micro instance: every run that prices this project totals $73.00.
    write_file(project_ / "main.tf",
               "resource \"aws_instance\" \"web\" {\n  instance_type = \"t3.micro\"\n}\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The parameter "hook" runs talmox-vigil with the extra word hook (see run), and "own" runs
  // talmox-vigil-hook; every test expects the same behaviour from both.
  std::string program() const { return std::string(GetParam()) == "hook" ? "talmox-vigil" : "talmox-vigil-hook"; }

  // Runs the program in `dir` with `words` after the program's own words;
  // its standard error goes to <root>/stderr.txt.
  Child run(Terminal term, Stdin in, std::vector<std::string> words, fs::path dir = {}) {
    if (dir.empty()) dir = project_;
    std::vector<std::string> argv{(root_ / "bin" / program()).string()};
    if (std::string(GetParam()) == "hook") argv.push_back("hook");
    argv.insert(argv.end(), words.begin(), words.end());
    const std::string err = (root_ / "stderr.txt").string();
    // The lambda runs in the child. On success execv replaces the process, so the returned strings
    // reach result() only when chdir or execv fails.
    return Child(term, in, [argv, dir, err] {
      if (::chdir(dir.c_str()) != 0) return std::string("chdir failed");
      // Truncated on each run, so err_text() shows only the most recent run's standard error.
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDERR_FILENO);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      return std::string("exec failed");
    });
  }

  std::string err_text() const { return read_file(root_ / "stderr.txt"); }

  // The output shared by every run over the threshold, up to the open prompt; threshold_text is
  // the threshold as printed, so "50" becomes "50.00".
  static std::string head(const std::string& threshold_text) {
    return "[Talmox-Vigil] Scanning '.' for cost changes...\n"
           "[Talmox-Vigil] Total projected cost of scanned configurations: $73.00/month.\n"
           "\n[Talmox-Vigil WARNING] Projected cost ($73.00) exceeds the safety threshold of $" +
           threshold_text + "!\n" + kSep + "\n" + kPrompt;
  }

  fs::path root_, data_, project_;
};

TEST_P(HookProgram, WithinLimitsProceeds) {
  // 73 equals the project total and "73.0" is the same value: a total equal to the threshold still
  // proceeds.
  for (const char* t : {"100", "73", "73.0"}) {
    SCOPED_TRACE(t);
    Child c = run(Terminal::None, Stdin::DevNull, {"-t", t});
    ASSERT_TRUE(c.finish()) << c.output();
    EXPECT_EQ(c.exit_code(), 0) << err_text();
    EXPECT_EQ(c.output(),
              "[Talmox-Vigil] Scanning '.' for cost changes...\n"
              "[Talmox-Vigil] Total projected cost of scanned configurations: $73.00/month.\n"
              "[Talmox-Vigil] Cost changes are within safety limits. Proceeding...\n");
  }
}

// data is written only when in is Stdin::Pipe, and strict adds --strict; status is the expected
// exit code and tail is what follows head("50.00").
struct NoTtyCase {
  const char* name;
  Stdin in;
  std::string data;
  bool strict;
  int status;
  std::string tail;
};

TEST_P(HookProgram, WithoutTerminal) {
  const std::string no_input =
      "[Talmox-Vigil] Input stream is not available or closed.\n"
      "[Talmox-Vigil] Running in non-interactive environment.\n";
  const std::string strict_abort =
      "[Talmox-Vigil] Strict mode enabled. Cost threshold exceeded, aborting commit.\n";
  const std::string proceed =
      "[Talmox-Vigil] Cost threshold exceeded. Proceeding anyway (non-strict, non-interactive).\n";
  // Without readable input, a non-strict run proceeds with 0 and a strict one exits 1. A pipe is
  // read as an answer even under --strict: " Confirm\n" passes despite its padding and case, and
  // "yes" aborts with 1 even without --strict.
  const std::vector<NoTtyCase> cases = {
      {"dev null", Stdin::DevNull, "", false, 0, no_input + proceed},
      {"dev null strict", Stdin::DevNull, "", true, 1, no_input + strict_abort},
      {"closed", Stdin::Closed, "", false, 0, no_input + proceed},
      {"closed strict", Stdin::Closed, "", true, 1, no_input + strict_abort},
      {"piped confirm strict", Stdin::Pipe, " Confirm\n", true, 0,
       kSep + "\n[Talmox-Vigil] Commit approved by developer. Proceeding...\n"},
      {"piped other answer", Stdin::Pipe, "yes\n", false, 1,
       kSep + "\n[Talmox-Vigil] Commit aborted. (You did not type 'confirm')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words{"--threshold", "50"};
    if (c.strict) words.push_back("--strict");
    Child child = run(Terminal::None, c.in, words);
    if (c.in == Stdin::Pipe) {
      // Closing the write end after the line gives the program end of input, instead of leaving it
      // waiting until the time limit.
      child.feed(c.data);
      child.close_stdin();
    }
    ASSERT_TRUE(child.finish()) << "timed out: " << child.output();
    EXPECT_EQ(child.exit_code(), c.status) << err_text();
    EXPECT_EQ(child.output(), head("50.00") + c.tail);
  }
}

struct TtyCase {
  const char* name;
  std::string keys;
  int status;
  std::string last_line;
};

TEST_P(HookProgram, AtTheTerminal) {
  // 0x03 and 0x04 are Ctrl-C and Ctrl-D. The first must end as an interruption. The second must
  // end as an answer other than confirm, exiting 1 under --strict instead of taking the
  // non-interactive abort.
  const std::vector<TtyCase> cases = {
      {"confirm", "confirm\n", 0, "[Talmox-Vigil] Commit approved by developer. Proceeding..."},
      {"ctrl-c", "\x03", 1, "[Talmox-Vigil] Commit aborted by user interruption."},
      {"ctrl-d", "\x04", 1, "[Talmox-Vigil] Commit aborted. (You did not type 'confirm')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Standard input is /dev/null as under Git: the terminal must still be asked.
    Child child = run(Terminal::Pty, Stdin::DevNull, {"-t", "50", "--strict"});
    ASSERT_TRUE(child.expect(kPrompt)) << child.output();
    child.type(c.keys);
    ASSERT_TRUE(child.finish()) << "timed out: " << child.output();
    EXPECT_EQ(child.exit_code(), c.status) << err_text();
    // The question appears once and no non-interactive text appears: the terminal was used
    // although standard input is /dev/null.
    EXPECT_EQ(child.occurrences(kPrompt), 1);
    // The pseudo-terminal turns each newline the program writes into \r\n, so the expected line is
    // searched for with that ending.
    EXPECT_NE(child.output().find(c.last_line + "\r\n"), std::string::npos) << child.output();
    EXPECT_EQ(child.occurrences("non-interactive"), 0);
  }
}

TEST_P(HookProgram, NothingFoundOpensNoDatabase) {
  const fs::path empty = root_ / "empty";
  fs::create_directories(empty);
  // A negative threshold with --strict would abort if anything were priced. The empty directory
  // has no resources, so the run passes and pricing.db is never created.
  Child c = run(Terminal::None, Stdin::DevNull, {"-t", "-1", "--strict"}, empty);
  ASSERT_TRUE(c.finish());
  EXPECT_EQ(c.exit_code(), 0);
  EXPECT_EQ(c.output(),
            "[Talmox-Vigil] Scanning '.' for cost changes...\n"
            "[Talmox-Vigil] No Terraform/plan resources found. Hook passed.\n");
  EXPECT_FALSE(fs::exists(data_ / "pricing.db"));
}

TEST_P(HookProgram, UnopenablePriceStoreAbortsWithOneErrorLine) {
  fs::create_directories(data_ / "pricing.db");  // a directory where the database should be
  Child c = run(Terminal::None, Stdin::DevNull, {"-t", "1000"});
  ASSERT_TRUE(c.finish());
  EXPECT_EQ(c.exit_code(), 1);
  EXPECT_EQ(c.output(), "[Talmox-Vigil] Scanning '.' for cost changes...\n");
  const std::string err = err_text();
  ASSERT_FALSE(err.empty());
  // The first newline being the last character means standard error holds exactly one line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST_P(HookProgram, BadCommandLineRunsNothing) {
  // "lots" is not a number: the run gives exit code 2 and nothing on standard output, and it never
  // reaches the scan line.
  Child c = run(Terminal::None, Stdin::DevNull, {"-t", "lots"});
  ASSERT_TRUE(c.finish());
  EXPECT_EQ(c.exit_code(), 2);
  EXPECT_EQ(c.output(), "");
  EXPECT_NE(err_text().find("error:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothEntries, HookProgram, ::testing::Values("own", "hook"),
                         [](const auto& info) { return std::string(info.param) == "hook" ? "CliHook" : "OwnProgram"; });

}  // namespace
