// Runs the built program from a private copy of the install tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string rather than an
// error, so a missing output file looks like empty output.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates any missing parent directories first, so tests can write nested project files in one
// call. An existing file is overwritten.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Style markers in expected texts: {B} bold, {R} reset, {G} green, {U} blue,
// {C} cyan, {Y} yellow.
std::string styled(std::string s) {
  // Every mark is exactly three characters long, which is why replace() below always removes 3.
  // For example "{U}{B}x{R}" becomes "\x1b[94m\x1b[1mx\x1b[0m".
  const std::pair<const char*, const char*> marks[] = {{"{B}", "\x1b[1m"}, {"{R}", "\x1b[0m"},
                                                       {"{G}", "\x1b[92m"}, {"{U}", "\x1b[94m"},
                                                       {"{C}", "\x1b[96m"}, {"{Y}", "\x1b[93m"}};
  // Each find starts again from the beginning. This ends because no replacement sequence contains
  // a mark.
  for (const auto& [mark, seq] : marks)
    for (size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, 3, seq);
  return s;
}

// The banner the program prints before lint and help output. Its styling is blue then bold, the
// reverse of the usage guide's bold then blue, and the expected bytes follow that order.
const std::string kBannerOut = styled(
    "{U}{B}\n"
    "┌──────────────────────────────────────────────────────────────┐\n"
    "│                  💲  T A L M O X - V I G I L  💲             │\n"
    "│       Developer-First Local Cloud Cost Tracing & Linting     │\n"
    "└──────────────────────────────────────────────────────────────┘{R}\n");

// status stays -1 only when run() returns early because the pipe could not be made.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets a fresh temporary tree laid out as bin/ and share/talmox_vigil/data/, holding
// copies of the built executable and pricing_db.json. Tests then check for files such as
// pricing.db inside data_dir().
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so tmpl holds the created directory name afterwards.
    char tmpl[] = "/tmp/tv_cli_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // TV_BINARY_DIR is a macro supplied by the build. The executable and the price data are copied
    // from it rather than run in place.
    const fs::path build = TV_BINARY_DIR;
    fs::create_directories(root_ / "bin");
    fs::create_directories(data_dir());
    fs::copy_file(build / "bin" / "talmox-vigil", exe());
    fs::copy_file(build / "share" / "talmox_vigil" / "data" / "pricing_db.json", data_dir() / "pricing_db.json");
    // work() becomes the child's current directory, so relative arguments such as "proj" resolve
    // inside it.
    fs::create_directories(work());
  }
  // Removing the whole root also removes anything the program created there, such as pricing.db,
  // so no state carries over between tests.
  void TearDown() override { fs::remove_all(root_); }

  fs::path exe() const { return root_ / "bin" / "talmox-vigil"; }
  fs::path data_dir() const { return root_ / "share" / "talmox_vigil" / "data"; }
  fs::path work() const { return root_ / "work"; }

  // Runs the program in work() with stdout and stderr captured to files.
  Result run(const std::vector<std::string>& args, bool close_stdout_pipe = false) {
    const fs::path out = root_ / "stdout.txt", err = root_ / "stderr.txt";
    int pipefd[2] = {-1, -1};
    // If the pipe cannot be created, a default Result with status -1 is returned and the child is
    // never started.
    if (close_stdout_pipe && pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      // A failed chdir exits with 127, the same status as a failed exec, so either failure shows
      // up as an unexpected status.
      if (chdir(work().c_str()) != 0) _exit(127);
      // In pipe mode stdout is the pipe's write end; otherwise it is a file that is truncated on
      // every run.
      int o = close_stdout_pipe ? pipefd[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(o, 1);
      dup2(e, 2);
      // stdin is /dev/null, so any prompt the program makes reads end of input at once. The hook
      // test relies on this.
      dup2(in, 0);
      // The child also drops the read end. If any process kept it open, writes would not fail with
      // EPIPE.
      if (close_stdout_pipe) close(pipefd[0]);
      // A fixed width, so the wrapped help and usage text in the expected strings does not depend
      // on the runner's terminal.
      setenv("COLUMNS", "80", 1);
      // Stay away from any controlling terminal the test runner has.
      setsid();
      std::vector<char*> argv{const_cast<char*>(exe().c_str())};
      std::string path = exe().string();
      // exe() returns a temporary path, so argv[0] is pointed at path, which lives until execv.
      argv[0] = path.data();
      // execv needs mutable char pointers. The const arguments are copied into strings that
      // outlive the call.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      // execv returns only on failure, which is then reported as status 127.
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    // The parent closes both ends. After that the only write end is the child's and no read end
    // exists anywhere, so the program's writes fail.
    if (close_stdout_pipe) {
      close(pipefd[0]);  // nobody reads: writes fail with EPIPE
      close(pipefd[1]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    // A death by signal is mapped to 128 plus the signal number. Death by SIGPIPE would therefore
    // read 141, not the 1 that the closed-pipe test expects.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // In pipe mode no stdout file is written, so out stays empty.
    if (!close_stdout_pipe) r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  fs::path root_;
};

// Kept with its style marks and passed through styled() where it is used. The leading newline
// after the delimiter is part of the expected output.
const char* kUsageGuide = R"~(
{B}{U}┌──────────────────────────────────────────────────────────────┐
│                    💡  U S A G E   G U I D E                 │
│              How to Use Talmox-Vigil Locally                 │
└──────────────────────────────────────────────────────────────┘{R}

{B}Talmox-Vigil{R} is a developer-first local cloud cost validator. It parses your
Infrastructure-as-Code files (Terraform, CloudFormation, Pulumi) and traces
your code for expensive cloud APIs.

{B}{C}🚀 QUICK START / COMMON WORKFLOWS:{R}

  {B}1. Estimate Infrastructure Costs (IaC Linting){R}
     Scan the current directory for Terraform (.tf, plan.json) or CloudFormation (YAML) files:
     {G}$ talmox-vigil lint{R}

  {B}2. Trace Application Code for Expensive Patterns{R}
     Scan your codebase (Python, Go, JS, TS) for costly loop API calls or unindexed queries:
     {G}$ talmox-vigil trace{R}

  {B}3. Synchronize Cloud Pricing Matrices{R}
     Update your local SQLite pricing database with the latest public rates:
     {G}$ talmox-vigil sync{R}

  {B}4. Git Pre-Commit Hook Integration{R}
     Validate cost changes automatically before committing (e.g. abort if > $150):
     {G}$ talmox-vigil hook --threshold 150.0 --strict{R}

{B}{C}🔧 SUBCOMMAND REFERENCE:{R}

  📌 {B}lint [directory]{R} (default directory: '.')
     Estimates monthly on-demand costs for all matched resources. Supports:
       • {B}Terraform{R}: Parses `.tf` blocks and variables.
       • {B}CloudFormation{R}: Resolves parameter fallbacks and normalizes tags.
       • {B}Pulumi{R}: Decodes json stack export objects.

  📌 {B}trace [directory]{R} (default directory: '.')
     Performs local static code analysis to alert developers of code paths that can
     lead to unexpected bills (like API calls in loops or broad search queries).

  📌 {B}sync{R}
     Pulls live pricing indexes directly from the official APIs of AWS, GCP, and Azure,
     updating your active local pricing cache (`talmox_vigil/data/pricing.db`).

  📌 {B}hook [--threshold <USD>] [--strict]{R}
     Designed to run inside git hooks. Intercepts commits if resource modifications
     exceed the budget limit. Set `--strict` to fail builds/commits automatically.

)~";

// A bare invocation and "help" must produce identical bytes on stdout: the banner, then the guide,
// with status 0 and nothing on stderr.
TEST_F(Installed, HelpAndBareCommandPrintBannerAndGuide) {
  const std::string expected = kBannerOut + styled(kUsageGuide);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"help"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

// Unlike "help", -h prints the generated usage text without the banner.
TEST_F(Installed, DashHPrintsGeneratedHelp) {
  Result r = run({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...

Talmox-Vigil CLI: Automated, Developer-First Local Cloud Cost Tracing &
Linting

positional arguments:
  {lint,trace,hook,sync,help}
                        Available subcommands
    lint                Lint Terraform configs to estimate cloud cost
    trace               Trace application code for high-cost patterns
    hook                Pre-commit hook cost validator
    sync                Sync local pricing database with cloud provider
                        pricing APIs
    help                Show detailed usage instructions, tutorials, and
                        examples

options:
  -h, --help            show this help message and exit
)");
}

// Covers an unknown command, extra positional arguments, an unknown option, an option missing its
// value and a value that is not a float. Each must give status 2, an empty stdout, and stderr that
// starts with the usage line and contains ": error: ".
TEST_F(Installed, InvalidCommandLinesEndWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"foo"},           {"sync", "now"},     {"help", "me"},   {"trace", "--exclude", "x"},
      {"hook", "-t", "abc"}, {"hook", "-t"},  {"lint", "a", "b"}, {"lint", "--bogus"},
  };
  for (const auto& args : cases) {
    Result r = run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // rfind with position 0 can only match at the start, so comparing with 0 is a starts-with
    // test.
    EXPECT_EQ(r.err.rfind("usage: talmox-vigil", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": error: "), std::string::npos) << r.err;
  }
  // The wrapped usage lines are indented to line up under the text after "usage: ", and the error
  // line names the subcommand.
  EXPECT_EQ(run({"hook", "-t", "abc"}).err,
            "usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]\n"
            "                         [--exclude [EXCLUDE ...]]\n"
            "                         [directory]\n"
            "talmox-vigil hook: error: argument -t/--threshold: invalid float value: 'abc'\n");
}

// A directory that does not exist is not an error: the scan header and a yellow notice print with
// status 0. No pricing.db appears in the data directory.
TEST_F(Installed, MissingPathPrintsNoticeAndCreatesNoDatabase) {
  Result r = run({"lint", "does-not-exist"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kBannerOut + styled("Scanning directory: {B}does-not-exist{R}\n\n"
                                       "{Y}No Terraform configuration files (.tf) or plan.json files found.{R}\n"));
  EXPECT_FALSE(fs::exists(data_dir() / "pricing.db"));
}

// Only skip/ holds a .tf file, so excluding it leaves nothing to price and the same notice
// appears.
TEST_F(Installed, ExcludedDirectoryGivesNotice) {
  write_file(work() / "skip" / "main.tf", "resource \"aws_instance\" \"a\" {\n  instance_type = \"t3.micro\"\n}\n");
  Result r = run({"lint", "--exclude", "skip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("No Terraform configuration files"), std::string::npos);
}

TEST_F(Installed, PricedProjectPrintsTablesAndTotals) {
  write_file(work() / "proj" / "main.tf",
             "resource \"aws_instance\" \"web\" {\n  instance_type = \"t3.micro\"\n}\n\n"
             "resource \"azurerm_linux_virtual_machine\" \"vm\" {\n  size = \"Standard_B2s\"\n}\n\n"
             "resource \"aws_instance\" \"batch\" {\n  instance_type = \"m5.large\"\n}\n");
  Result r = run({"lint", "proj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kBannerOut + styled(R"~(Scanning directory: {B}proj{R}

{B}Architectural Resource Costs:{R}
┌───────────────┬───────────────────────────────┬────────┬────────────────────────────────────┐
│ Resource Name │ Resource Type                 │ Cost   │ Pricing Basis / Sizing Params      │
├───────────────┼───────────────────────────────┼────────┼────────────────────────────────────┤
│ web           │ aws_instance                  │  $7.59 │ t3.micro @ $0.0104/hr [global]     │
│ vm            │ azurerm_linux_virtual_machine │ $30.37 │ Standard_B2s @ $0.0416/hr [global] │
│ batch         │ aws_instance                  │ $70.08 │ m5.large @ $0.0960/hr [global]     │
└───────────────┴───────────────────────────────┴────────┴────────────────────────────────────┘

{B}Cost Breakdown by Resource Type:{R}
┌───────────────────────────────┬─────────────────────────┐
│ Service/Resource Type         │ Aggregated Monthly Cost │
├───────────────────────────────┼─────────────────────────┤
│ aws_instance                  │                  $77.67 │
│ azurerm_linux_virtual_machine │                  $30.37 │
└───────────────────────────────┴─────────────────────────┘

💰 {B}Total Projected Cloud Architecture Cost: {G}$108.04/month{R} (assuming 24/7 run-time)
💡 {B}Annual Projections: {G}$1296.48/year{R}

)~"));
  // A run that prices resources leaves pricing.db in the data directory, unlike the missing-path
  // run above.
  EXPECT_TRUE(fs::exists(data_dir() / "pricing.db"));
}

// Amounts are "$" and two decimals: 0.5 a month is $6.00 a year, and a
// million-dollar amount keeps all its digits without separators.
TEST_F(Installed, MoneyTextsHaveTwoDecimalsAndNoSeparators) {
  // Replaces the copied price data with two entries. Tiny: 0.000685 x 730 = 0.50005, shown as
  // $0.50 a month and $6.00 a year, with the rate shown to four places as $0.0007. Big: 2000 x 730
  // = 1460000, shown in full with no separators.
  write_file(data_dir() / "pricing_db.json",
             R"({"aws": {"aws_instance": {"t3.micro": {"price_per_hour": 0.000685, "unit": "USD"},)"
             R"( "x9.huge": {"price_per_hour": 2000, "unit": "USD"}}}})");
  const std::string tiny = "resource \"aws_instance\" \"tiny\" {\n  instance_type = \"t3.micro\"\n}\n";
  const std::string big = "resource \"aws_instance\" \"big\" {\n  instance_type = \"x9.huge\"\n}\n";
  struct Case {
    std::string tf;
    // The banner and the scanning line are the same for every case, so they are added at
    // comparison time.
    std::string expected;  // everything after the scanning line and its blank line
  };
  const Case cases[] = {
      {tiny, R"~({B}Architectural Resource Costs:{R}
┌───────────────┬───────────────┬───────┬────────────────────────────────┐
│ Resource Name │ Resource Type │ Cost  │ Pricing Basis / Sizing Params  │
├───────────────┼───────────────┼───────┼────────────────────────────────┤
│ tiny          │ aws_instance  │ $0.50 │ t3.micro @ $0.0007/hr [global] │
└───────────────┴───────────────┴───────┴────────────────────────────────┘

{B}Cost Breakdown by Resource Type:{R}
┌───────────────────────┬─────────────────────────┐
│ Service/Resource Type │ Aggregated Monthly Cost │
├───────────────────────┼─────────────────────────┤
│ aws_instance          │                   $0.50 │
└───────────────────────┴─────────────────────────┘

💰 {B}Total Projected Cloud Architecture Cost: {G}$0.50/month{R} (assuming 24/7 run-time)
💡 {B}Annual Projections: {G}$6.00/year{R}

)~"},
      {tiny + "\n" + big, R"~({B}Architectural Resource Costs:{R}
┌───────────────┬───────────────┬─────────────┬──────────────────────────────────┐
│ Resource Name │ Resource Type │ Cost        │ Pricing Basis / Sizing Params    │
├───────────────┼───────────────┼─────────────┼──────────────────────────────────┤
│ tiny          │ aws_instance  │       $0.50 │ t3.micro @ $0.0007/hr [global]   │
│ big           │ aws_instance  │ $1460000.00 │ x9.huge @ $2000.0000/hr [global] │
└───────────────┴───────────────┴─────────────┴──────────────────────────────────┘

{B}Cost Breakdown by Resource Type:{R}
┌───────────────────────┬─────────────────────────┐
│ Service/Resource Type │ Aggregated Monthly Cost │
├───────────────────────┼─────────────────────────┤
│ aws_instance          │             $1460000.50 │
└───────────────────────┴─────────────────────────┘

💰 {B}Total Projected Cloud Architecture Cost: {G}$1460000.50/month{R} (assuming 24/7 run-time)
💡 {B}Annual Projections: {G}$17520006.00/year{R}

)~"},
  };
  for (const auto& c : cases) {
    // Each case rewrites the same main.tf, so the second run sees both resources and its total is
    // 1460000.50.
    write_file(work() / "proj" / "main.tf", c.tf);
    Result r = run({"lint", "proj"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBannerOut + styled("Scanning directory: {B}proj{R}\n\n" + c.expected));
  }
}

// With a directory sitting at the database's path, lint fails after the scanning line. No table is
// printed, the status is 1, and stderr holds exactly one line with the program-name prefix.
TEST_F(Installed, UncaughtFailureEndsWithStatus1AndOneLine) {
  write_file(work() / "proj" / "main.tf", "resource \"aws_instance\" \"web\" {\n  instance_type = \"t3.micro\"\n}\n");
  // The database cannot be created where a directory holds its name.
  fs::create_directories(data_dir() / "pricing.db");
  Result r = run({"lint", "proj"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBannerOut + styled("Scanning directory: {B}proj{R}\n\n"));
  EXPECT_EQ(r.err.rfind("talmox-vigil: error: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// With no reader left, the first write fails. The program must report this as status 1 with its
// error prefix; being killed by SIGPIPE would give 141.
TEST_F(Installed, ClosedOutputPipeIsAnErrorNotASignal) {
  Result r = run({"help"}, /*close_stdout_pipe=*/true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("talmox-vigil: error: ", 0), 0u) << r.err;
}

// hook output has no banner and starts with its "[Talmox-Vigil]" prefix. A directory that does not
// exist passes with status 0.
TEST_F(Installed, HookPrintsNoBannerAndReturnsItsStatus) {
  Result r = run({"hook", "empty-dir", "-t", "5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("T A L M O X"), std::string::npos);
  EXPECT_EQ(r.out.rfind("[Talmox-Vigil]", 0), 0u) << r.out;
}

TEST_F(Installed, HookExitStatusFollowsTheCommitDecision) {
  // One t3.micro costs $7.59 a month, above a threshold of 1 and below 100.
  write_file(work() / "proj" / "main.tf", "resource \"aws_instance\" \"web\" {\n  instance_type = \"t3.micro\"\n}\n");
  // No terminal and standard input at its end: strict aborts, lenient proceeds.
  EXPECT_EQ(run({"hook", "proj", "-t", "1", "--strict"}).status, 1);
  // The --threshold=value form is accepted as well as "-t value". Without --strict, exceeding the
  // threshold still ends with 0.
  EXPECT_EQ(run({"hook", "proj", "--threshold=1"}).status, 0);
  EXPECT_EQ(run({"hook", "proj", "-t", "100", "--strict"}).status, 0);
}

// What is left of the output once the program's own style sequences are taken
// out: any control character there came from outside.
bool has_raw_controls(std::string s) {
  // These are removed first because they are the program's own styling, including the underline
  // and red that trace uses.
  for (const char* seq : {"\x1b[1m", "\x1b[0m", "\x1b[4m", "\x1b[91m", "\x1b[92m", "\x1b[93m", "\x1b[94m", "\x1b[96m"})
    for (size_t at; (at = s.find(seq)) != std::string::npos;) s.erase(at, std::string_view(seq).size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // C0 control characters other than newline, and DEL.
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    // In UTF-8, 0xC2 followed by a byte below 0xA0 encodes U+0080 to U+009F, the C1 controls; for
    // example "\xc2\x85" is U+0085.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
    // U+202E (right-to-left override) and U+2066 (left-to-right isolate) can reorder how the text
    // around them is displayed.
    if (s.compare(i, 3, "\xe2\x80\xae") == 0 || s.compare(i, 3, "\xe2\x81\xa6") == 0) return true;
  }
  return false;
}

// A cloned repository can hold names and values made to drive the terminal:
// every command shows them escaped.
TEST_F(Installed, OutsideTextReachesTheTerminalEscaped) {
  write_file(work() / "proj" / "template.json",
             "{\"Resources\": {\"Web\\u001b]0;pwned\\u0007X\": {\"Type\": \"AWS::EC2::Instance\", "
             "\"Properties\": {\"InstanceType\": \"t3.micro\\u001b[2J\"}}, \"Db\\u202e\\nX\\u0085\": "
             "{\"Type\": \"AWS::EC2::Instance\", \"Properties\": {\"InstanceType\": \"t3.micro\"}}}}");
  // The file name holds ESC and the content is truncated JSON, so the parse error message must
  // show the escaped name.
  write_file(work() / "proj" / "bad\x1b[2J.json", "{\"a\": ");
  // A call inside a loop, so trace reports this file. Both its name and the snippet carry control
  // characters.
  write_file(work() / "proj" / "app\x1b]0;t\x07.py",
             "import boto3\nfor x in y:\n    boto3.client(\"s3\x1b[2J\xe2\x81\xa6\").get_object()\n");

  const Result lint = run({"lint", "proj"});
  EXPECT_EQ(lint.status, 0);
  EXPECT_FALSE(has_raw_controls(lint.out)) << lint.out;
  EXPECT_NE(lint.out.find("Error reading JSON file proj/bad\\x1b[2J.json: "), std::string::npos) << lint.out;
  // The instance type with the sequence appended is still priced at the t3.micro rate, but
  // labelled "(estimated)" instead of "[global]".
  EXPECT_NE(lint.out.find("│ Web\\x1b]0;pwned\\x07X │ aws_instance  │ $7.59 │ t3.micro\\x1b[2J (estimated) @ "
                          "$0.0104/hr │\n"),
            std::string::npos)
      << lint.out;
  EXPECT_NE(lint.out.find("│ Db\\u202e\\nX\\x85      │ aws_instance  │ $7.59 │ t3.micro @ $0.0104/hr [global]    "
                          "       │\n"),
            std::string::npos)
      << lint.out;

  const Result trace = run({"trace", "proj"});
  EXPECT_EQ(trace.status, 0);
  EXPECT_FALSE(has_raw_controls(trace.out)) << trace.out;
  EXPECT_NE(trace.out.find("proj/app\\x1b]0;t\\x07.py"), std::string::npos) << trace.out;
  EXPECT_NE(trace.out.find(">>> boto3.client(\"s3\\x1b[2J\\u2066\").get_object()"), std::string::npos) << trace.out;

  // Only the escaping is checked here, not the status.
  const Result hook = run({"hook", "proj", "-t", "1"});
  EXPECT_FALSE(has_raw_controls(hook.out)) << hook.out;
  EXPECT_NE(hook.out.find("Error reading JSON file proj/bad\\x1b[2J.json: "), std::string::npos) << hook.out;

  // The directory name is echoed escaped. Since it does not exist, the hook passes.
  const Result named = run({"hook", "no\x1b[2Jdir", "-t", "1"});
  EXPECT_EQ(named.out, "[Talmox-Vigil] Scanning 'no\\x1b[2Jdir' for cost changes...\n"
                       "[Talmox-Vigil] No Terraform/plan resources found. Hook passed.\n");

  // An extra positional argument is refused with status 2, and the argument is echoed escaped in
  // the error line.
  const Result refused = run({"lint", "proj", "x\x1b]0;t\x07"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_FALSE(has_raw_controls(refused.err)) << refused.err;
  EXPECT_NE(refused.err.find("error: unrecognized arguments: x\\x1b]0;t\\x07\n"), std::string::npos) << refused.err;
}

// This tree has no lib/talmox_vigil/sync.so: sync alone fails, in one line.
TEST_F(Installed, SyncWithoutItsModuleFailsAlone) {
  // Fails with status 1 and exactly one stderr line starting with the module-load message.
  Result r = run({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("talmox-vigil: error: cannot load the price sync module: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

}  // namespace
