// The built program from a private copy of the install tree: the sync module is
// loaded by `sync` alone, a missing module fails `sync` alone, an installation
// the user cannot write still prices, and `sync` runs against local services.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include <sqlite3.h>

#include "core/pytext.hpp"
#include "https_fixture.hpp"

namespace {

using namespace sync_test;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Splits on '\n' and keeps a final piece that has no newline, so "a\nb" gives {"a", "b"}, "a\n"
// gives {"a"} with no empty last entry, and "" gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

// ANSI style sequences that the program wraps around its text; the expected outputs below are
// built from them so comparisons match byte for byte.
const std::string kB = "\x1b[1m", kR = "\x1b[0m", kG = "\x1b[92m", kU = "\x1b[94m";

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so root_ is read from tmpl only after the call
    // succeeds.
    char tmpl[] = "/tmp/tv_sync_installed_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const fs::path build = TV_BINARY_DIR;
    // The private tree uses the install layout: bin for both programs, lib/talmox_vigil for the
    // module and share/talmox_vigil/data for the two data files.
    for (const char* exe : {"talmox-vigil", "talmox-vigil-hook"}) {
      fs::create_directories(root_ / "bin");
      fs::copy_file(build / "bin" / exe, root_ / "bin" / exe);
    }
    fs::create_directories(module_dir());
    // The test build of the module: it takes its service addresses from a file beside it.
    fs::copy_file(build / "tests" / "sync_module" / "sync.so", module_dir() / "sync.so");
    fs::create_directories(data_dir());
    for (const char* f : {"pricing_db.json", "pricing.db"})
      fs::copy_file(build / "share" / "talmox_vigil" / "data" / f, data_dir() / f);
    fs::create_directories(work());
    // Two instances of one type in different zones, so a region-specific price can be told apart
    // from the row that prices everywhere else.
    write_text(work() / "infra" / "main.tf",
               "resource \"aws_instance\" \"east\" {\n  instance_type = \"t3.micro\"\n"
               "  availability_zone = \"us-east-1b\"\n}\n"
               "resource \"aws_instance\" \"west\" {\n  instance_type = \"t3.micro\"\n"
               "  availability_zone = \"eu-west-1a\"\n}\n");
    // By default every service points at refused_base, so each fetch fails to connect; tests that
    // serve prices call use_endpoints again before running sync.
    use_endpoints(refused_base(), refused_base(), refused_base());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }

  fs::path module_dir() const { return root_ / "lib" / "talmox_vigil"; }
  fs::path data_dir() const { return root_ / "share" / "talmox_vigil" / "data"; }
  fs::path work() const { return root_ / "work"; }

  // Rewrites the file the test module reads its service addresses from; each call replaces the
  // whole file, and the CA path comes from the shared Certificates fixture.
  void use_endpoints(const std::string& aws, const std::string& azure, const std::string& gcp) {
    tv::Map e;
    e.set("aws_base", tv::Value(aws));
    e.set("azure_base", tv::Value(azure));
    e.set("gcp_base", tv::Value(gcp));
    e.set("ca_file", tv::Value(Certificates::get().ca().string()));
    write_text(module_dir() / "sync-endpoints.json", tv::json::dumps(tv::Value(std::move(e))));
  }

  struct Options {
    std::vector<std::pair<std::string, std::string>> env;
    bool unprivileged = false;  // as the user nobody (the test runs as root)
    std::string program = "talmox-vigil";
    std::string tag = "run";  // names the files that catch the output
  };

  Result run(const std::vector<std::string>& args) { return run(args, Options()); }
  // Runs a program from the private bin in a forked child and waits for it. Output goes to files
  // named by opt.tag under root_, and these are truncated on each run, so runs that overlap need
  // distinct tags.
  Result run(const std::vector<std::string>& args, const Options& opt) {
    const fs::path out = root_ / (opt.tag + ".out"), err = root_ / (opt.tag + ".err");
    const std::string exe = (root_ / "bin" / opt.program).string();
    const pid_t pid = fork();
    if (pid == 0) {
      // Runs from work(), so the relative path "infra" in the commands names the Terraform files
      // written in SetUp; 127 reports a failed chdir.
      if (chdir(work().c_str()) != 0) _exit(127);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      // stdin is /dev/null so a program that reads input gets end of file rather than waiting.
      const int in = open("/dev/null", O_RDONLY);
      dup2(o, 1);
      dup2(e, 2);
      dup2(in, 0);
      // Fixes the terminal width the tables are laid out for; it is set before opt.env, so a
      // caller's own COLUMNS wins.
      setenv("COLUMNS", "80", 1);
      for (const auto& [k, v] : opt.env) setenv(k.c_str(), v.c_str(), 1);
      // The child gets its own session with no controlling terminal.
      setsid();
      // Groups and gid are dropped before the uid, because after setuid the process can no longer
      // change them; 126 tells a failed drop apart from the 127 of a failed exec.
      if (opt.unprivileged && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
      std::vector<std::string> words{exe};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      // execv returns only on failure, and then the child leaves with 127 without running the
      // parent's exit handlers.
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    // A child that exits reports its own code; a signal maps to 128 plus its number, so a child
    // killed by signal 9 reports 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
  }

  fs::path root_;
};

const std::string kBanner = kU + kB +
                            "\n"
                            "┌──────────────────────────────────────────────────────────────┐\n"
                            "│                  💲  T A L M O X - V I G I L  💲             │\n"
                            "│       Developer-First Local Cloud Cost Tracing & Linting     │\n"
                            "└──────────────────────────────────────────────────────────────┘" +
                            kR + "\n";
// What sync prints before anything else; the failure tests expect exactly this on stdout, so it
// comes out even when the module cannot be loaded.
const std::string kOpening = kBanner + kB + "Syncing Cloud Pricing Matrices from Live APIs..." + kR + "\n" + kU +
                             "Sources: AWS Bulk Pricing API | Azure Retail Prices API | GCP Pricing JSON" + kR +
                             "\n\n";

TEST_F(Installed, ProgramsDoNotLinkTheHttpsClient) {
  for (const char* exe : {"talmox-vigil", "talmox-vigil-hook"}) {
    // What ldd prints: the program's shared libraries.
    Options o;
    // The dynamic loader lists the libraries and stops, so stdout holds the list: sqlite must be
    // there and none of the HTTPS stack may be.
    o.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
    o.program = exe;
    const Result r = run({}, o);
    EXPECT_NE(r.out.find("libsqlite3"), std::string::npos) << r.out;
    for (const char* lib : {"libcurl", "libssl", "libcrypto", "libnghttp2"})
      EXPECT_EQ(r.out.find(lib), std::string::npos) << exe << " links " << lib << ":\n" << r.out;
  }
}

TEST_F(Installed, OnlySyncLoadsTheModule) {
  Options traced;
  // The loader logs each object it loads to stderr, so err shows whether the module or the HTTPS
  // libraries were pulled in.
  traced.env = {{"LD_DEBUG", "files"}};
  const std::vector<std::vector<std::string>> commands = {
      {"lint", "infra"}, {"trace", "infra"}, {"hook", "infra", "-t", "100000"}, {"help"}, {}};
  for (const auto& args : commands) {
    const Result r = run(args, traced);
    EXPECT_EQ(r.status, 0) << args.size();
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.err.find("sync.so"), std::string::npos) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.err.find("libssl"), std::string::npos) << (args.empty() ? "" : args[0]);
  }
  const Result sync = run({"sync"}, traced);
  EXPECT_EQ(sync.status, 0);
  EXPECT_NE(sync.err.find("sync.so"), std::string::npos);
  EXPECT_NE(sync.err.find("libcurl"), std::string::npos);
}

TEST_F(Installed, AMissingOrBrokenModuleFailsSyncAlone) {
  // With the module gone, sync still prints the opening, then fails with one error line naming the
  // module file, while lint keeps working.
  fs::remove(module_dir() / "sync.so");
  Result r = run({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kOpening);
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(r.err.starts_with("talmox-vigil: error: cannot load the price sync module: ")) << r.err;
  EXPECT_NE(r.err.find("sync.so"), std::string::npos) << r.err;
  EXPECT_EQ(run({"lint", "infra"}).status, 0);

  // A file that exists but is not a loadable library fails the same way as a missing one.
  write_text(module_dir() / "sync.so", "not a shared object");
  r = run({"sync"});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(r.err.starts_with("talmox-vigil: error: cannot load the price sync module: ")) << r.err;
}

TEST_F(Installed, AnInstallationTheUserCannotWriteStillPrices) {
  // Dropping to another user needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // Everything owned by root and readable by all, as `cmake --install` leaves it.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // Directories and the programs in bin get 0755 and every other file 0644, so nobody can read and
  // run everything but write nothing.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    const bool program = entry.path().parent_path() == root_ / "bin";
    fs::permissions(entry.path(), entry.is_directory() || program ? fs::perms(0755) : fs::perms(0644));
  }
  // The database bytes are kept, to show afterwards that the failed sync left the file unchanged.
  const std::string db_before = read_text(data_dir() / "pricing.db");
  Options nobody;
  nobody.unprivileged = true;

  Result r = run({"lint", "infra"}, nobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Total Projected Cloud Architecture Cost"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  r = run({"hook", "infra", "-t", "100000"}, nobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("within safety limits"), std::string::npos) << r.out;
  r = run({"trace", "infra"}, nobody);
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"help"}, nobody);
  EXPECT_EQ(r.status, 0) << r.err;

  // Sync is the only command that writes; as nobody it fails with exit 1 and the single SQLite
  // read-only error naming the database path.
  r = run({"sync"}, nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kOpening);
  EXPECT_EQ(r.err, "talmox-vigil: error: attempt to write a readonly database (" + (data_dir() / "pricing.db").string() +
                       ")\n");
  EXPECT_EQ(read_text(data_dir() / "pricing.db"), db_before);
}

// Splits sync's output into the provider lines and what follows them.
struct SyncOutput {
  std::vector<std::string> provider_lines;
  std::vector<std::string> report;
};
// Output must begin with the opening; after it, every line up to the first line starting with the
// table's top border is a provider line, and that line and all later lines are the report. Without
// the opening, both vectors stay empty and the failed expectation already reports it.
SyncOutput split_sync_output(const std::string& out) {
  SyncOutput s;
  EXPECT_TRUE(out.starts_with(kOpening));
  if (!out.starts_with(kOpening)) return s;
  bool in_report = false;
  for (const std::string& line : lines_of(out.substr(kOpening.size()))) {
    in_report = in_report || line.starts_with("┌");
    (in_report ? s.report : s.provider_lines).push_back(line);
  }
  return s;
}

// Builds one report table row: the provider padded to 8 bytes, the label to label_width by
// tv::py::len, and the price right-aligned in price_width bytes. For example, row("AWS",
// "aws_instance (t3.nano)", "$0.0052/hr", 29) pads the 22-character label with 7 spaces and puts 5
// spaces before the 10-byte price. The provider must fit in 8 bytes and the price in price_width.
std::string row(const std::string& provider, const std::string& label, const std::string& price, size_t label_width,
                size_t price_width = 15) {
  std::string r = "│ " + provider + std::string(8 - provider.size(), ' ') + " │ " + label;
  r += std::string(label_width - tv::py::len(label), ' ') + " │ " + std::string(price_width - price.size(), ' ') +
       price + " │";
  return r;
}

TEST_F(Installed, EveryServiceRefusedFallsBackAndSucceeds) {
  const Result r = run({"sync"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const SyncOutput s = split_sync_output(r.out);

  // Provider lines, the failure texts aside.
  std::vector<std::string> shapes;
  // Each warning's failure text after its first ": " becomes "…", keeping the fallback suffix, so
  // "…for us-east-1: Couldn't connect to server" compares as "…for us-east-1: …".
  for (const std::string& line : s.provider_lines) {
    const size_t colon = line.find(": ");
    shapes.push_back(line.find("Warning]") != std::string::npos && colon != std::string::npos
                         ? line.substr(0, colon + 2) + "…" +
                               (line.ends_with(". Using static fallback rates.") ? ". Using static fallback rates." : "")
                         : line);
  }
  const std::vector<std::string> aws = {
      "  [Sync Warning] Could not fetch EC2 prices for us-east-1: …",
      "  [Sync Warning] Could not fetch EC2 prices for us-east-2: …",
      "  [Sync Warning] Could not fetch EC2 prices for us-west-1: …",
      "[Sync Warning] Live AWS EC2 fetch failed. Using static fallback rates.",
  };
  std::vector<std::string> expected = aws;
  for (const char* region : {"eastus", "eastus2", "westus", "westus2", "westus3"}) {
    expected.push_back(std::string("  [Sync] Fetching Azure VM prices for ") + region + "...");
    expected.push_back(std::string("  [Sync Warning] Azure VM sync failed for ") + region + ": …");
  }
  expected.insert(expected.end(), {
                                      "  [Sync] Fetching Azure SQL Database prices...",
                                      "  [Sync Warning] Azure SQL sync failed: …",
                                      "  [Sync Warning] Azure Redis sync failed: …",
                                      "  [Sync Warning] Azure AKS sync failed: …",
                                      "[Sync] Fetching GCP pricing data...",
                                      "[Sync Warning] Failed to fetch live GCP prices: …. Using static fallback rates.",
                                  });
  EXPECT_EQ(shapes, expected);
  // The texts cut away above must each be the connection-refused error, which shows every service
  // really was refused.
  for (const std::string& line : s.provider_lines)
    if (line.find("Warning]") != std::string::npos && line.find(": ") != std::string::npos) {
      EXPECT_NE(line.find("Couldn't connect to server"), std::string::npos) << line;
    }

  // AWS: 36 fallback + 105 seed items; Azure: 116 seed items; GCP: 11 fallback + 58 seed items.
  ASSERT_EQ(s.report.size(), 3u + 20u + 2u + 5u + 3u);
  EXPECT_EQ(s.report[1], "│ Provider │ Resource / SKU Key            │ Live Price Rate │");
  EXPECT_EQ(s.report[3], row("AWS", "aws_instance (t3.nano)", "$0.0052/hr", 29));
  EXPECT_EQ(s.report[22], row("AWS", "aws_instance (c5.2xlarge)", "$0.3400/hr", 29));
  // 141 + 116 + 69 = 326 items; the table shows 20 of them, so the "more" row reads 306.
  const int total = 141 + 116 + 69;
  EXPECT_EQ(s.report[23], row("...", "... and " + std::to_string(total - 20) + " more items synced", "...", 29));
  EXPECT_EQ(s.report[25], "");
  EXPECT_EQ(s.report[26], "✨ " + kG + kB + "Successfully synced " + std::to_string(total) + " live pricing items!" + kR);
  EXPECT_EQ(s.report[27], "  • AWS:   141 instances/services");
  EXPECT_EQ(s.report[28], "  • Azure: 116 SKUs");
  EXPECT_EQ(s.report[29], "  • GCP:   69 machine types");
  EXPECT_EQ(s.report[30], "");
  EXPECT_EQ(s.report[31], "💡 Local database updated at " + kB + "talmox_vigil/data/pricing.db" + kR);
  EXPECT_EQ(s.report[32], "");
  EXPECT_TRUE(r.out.ends_with(kR + "\n\n"));
}

}  // namespace

namespace {

// One region with live prices, one missing from the index, one whose price list is gone.
void serve_services(const HttpsServer& server) {
  const std::string product_attrs =
      R"("operatingSystem": "Linux", "tenancy": "Shared", "preInstalledSw": "NA", )";
  const std::string list =
      R"({"products": {
           "A": {"attributes": {)" + product_attrs + R"("usagetype": "BoxUsage:t3.micro", "instanceType": "t3.micro"}},
           "B": {"attributes": {)" + product_attrs + R"("usagetype": "BoxUsage:m5.large", "instanceType": "m5.large"}}},
         "terms": {"OnDemand": {
           "A": {"A.1": {"priceDimensions": {"A.1.1": {"pricePerUnit": {"USD": "0.0999000000"}}}}},
           "B": {"B.1": {"priceDimensions": {"B.1.1": {"pricePerUnit": {"USD": "0.0961000000"}}}}}}}})";
  tv::Map routes;
  routes.set("/offers/v1.0/aws/index.json",
             reply(R"({"offers": {"AmazonEC2": {"currentRegionIndexUrl": "/offers/v1.0/aws/AmazonEC2/region_index.json"}}})"));
  routes.set("/offers/v1.0/aws/AmazonEC2/region_index.json",
             reply(R"({"regions": {"us-east-1": {"currentVersionUrl": "/ec2/us-east-1.json"},
                                   "us-west-1": {"currentVersionUrl": "/ec2/us-west-1.json"}}})"));
  routes.set("/ec2/us-east-1.json", reply(list));
  routes.set("/static/data/pricelist.json",
             reply(R"({"gcp_price_list": {"CP-COMPUTEENGINE-VMIMAGE-E2-MICRO": {"us": 0.0077}}})"));
  server.set_routes(tv::Value(std::move(routes)));
}

}  // namespace

TEST_F(Installed, SyncAgainstLocalServicesThenLintPricesFromTheSyncedRows) {
  HttpsServer server;
  // us-east-1 has a price list, us-west-1 is in the index but its list answers 404, and us-east-2
  // is not in the index, so it gets no line at all.
  serve_services(server);
  use_endpoints(server.base(), server.base(), server.base());
  const Result r = run({"sync"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const SyncOutput s = split_sync_output(r.out);
  ASSERT_GE(s.provider_lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(s.provider_lines.begin(), s.provider_lines.begin() + 4),
            (std::vector<std::string>{
                "  [Sync] Fetching EC2 price list for us-east-1...",
                "  [Sync] 2 EC2 items synced for us-east-1.",
                "  [Sync] Fetching EC2 price list for us-west-1...",
                "  [Sync Warning] Could not fetch EC2 prices for us-west-1: HTTP Error 404: Not Found",
            }));
  std::vector<std::string> rest;
  for (const char* region : {"eastus", "eastus2", "westus", "westus2", "westus3"}) {
    rest.push_back(std::string("  [Sync] Fetching Azure VM prices for ") + region + "...");
    rest.push_back(std::string("  [Sync Warning] Azure VM sync failed for ") + region + ": HTTP Error 404: Not Found");
  }
  rest.insert(rest.end(), {
                              "  [Sync] Fetching Azure SQL Database prices...",
                              "  [Sync Warning] Azure SQL sync failed: HTTP Error 404: Not Found",
                              "  [Sync Warning] Azure Redis sync failed: HTTP Error 404: Not Found",
                              "  [Sync Warning] Azure AKS sync failed: HTTP Error 404: Not Found",
                              "[Sync] Fetching GCP pricing data...",
                              "[Sync] Successfully synced 3 GCP compute price points across regions.",
                          });
  EXPECT_EQ(std::vector<std::string>(s.provider_lines.begin() + 4, s.provider_lines.end()), rest);
  ASSERT_EQ(s.report.size(), 33u);
  // The label column widens to the longest label shown: "aws_instance/us-east-1 (t3.micro)" has 33
  // characters, against 29 in the refused run.
  EXPECT_EQ(s.report[1], "│ Provider │ Resource / SKU Key                │ Live Price Rate │");
  EXPECT_EQ(s.report[3], row("AWS", "aws_instance/us-east-1 (t3.micro)", "$0.0999/hr", 33));
  EXPECT_EQ(s.report[4], row("AWS", "aws_instance/us-east-1 (m5.large)", "$0.0961/hr", 33));
  EXPECT_EQ(s.report[5], row("AWS", "aws_instance (t3.nano)", "$0.0052/hr", 33));
  // 143 + 116 + 61 = 320.
  EXPECT_EQ(s.report[26], "✨ " + kG + kB + "Successfully synced 320 live pricing items!" + kR);
  EXPECT_EQ(s.report[27], "  • AWS:   143 instances/services");
  EXPECT_EQ(s.report[28], "  • Azure: 116 SKUs");
  EXPECT_EQ(s.report[29], "  • GCP:   61 machine types");

  // The regional row prices the instance in its region; elsewhere the "global" row does.
  const Result lint = run({"lint", "infra"});
  EXPECT_EQ(lint.status, 0) << lint.err;
  // The lint table rows are found by resource name, and each is cut at its line end.
  const size_t east = lint.out.find("│ east ");
  const size_t west = lint.out.find("│ west ");
  ASSERT_NE(east, std::string::npos);
  ASSERT_NE(west, std::string::npos);
  const std::string east_row = lint.out.substr(east, lint.out.find('\n', east) - east);
  const std::string west_row = lint.out.substr(west, lint.out.find('\n', west) - west);
  EXPECT_NE(east_row.find("$72.93"), std::string::npos) << east_row;  // 0.0999 x 730
  EXPECT_NE(east_row.find("@ $0.0999/hr [us-east-1]"), std::string::npos) << east_row;
  EXPECT_EQ(west_row.find("0.0999"), std::string::npos) << west_row;
}

// A refresh writes while cost runs read the same database.
TEST_F(Installed, SyncBesideLintAndHookRuns) {
  HttpsServer server;
  serve_services(server);
  // Enough live prices that the sync writes for a while.
  std::string products, terms;
  // 150 products named P0…P149, with instance types x0.large…x149.large at $0.01 each, and an
  // OnDemand term for each under the same key.
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    products.append(i ? ", " : "").append("\"P").append(n).append("\": {\"attributes\": {");
    products.append(R"("operatingSystem": "Linux", "tenancy": "Shared", "preInstalledSw": "NA", )");
    products.append(R"("usagetype": "BoxUsage:x", "instanceType": "x)").append(n).append(".large\"}}");
    terms.append(i ? ", " : "").append("\"P").append(n);
    terms.append(R"(": {"T": {"priceDimensions": {"D": {"pricePerUnit": {"USD": "0.01"}}}}})");
  }
  tv::Map routes;
  routes.set("/offers/v1.0/aws/index.json",
             reply(R"({"offers": {"AmazonEC2": {"currentRegionIndexUrl": "/region_index.json"}}})"));
  // All three regions share one list, so sync writes 150 rows for each region in turn.
  routes.set("/region_index.json", reply(R"({"regions": {"us-east-1": {"currentVersionUrl": "/list.json"},
      "us-east-2": {"currentVersionUrl": "/list.json"}, "us-west-1": {"currentVersionUrl": "/list.json"}}})"));
  std::string list = "{\"products\": {";
  list.append(products).append("}, \"terms\": {\"OnDemand\": {").append(terms).append("}}}");
  routes.set("/list.json", reply(list));
  server.set_routes(tv::Value(std::move(routes)));
  use_endpoints(server.base(), server.base(), server.base());
  // A database instance makes every lint and hook run also read a second kind of row.
  write_text(work() / "infra" / "more.tf",
             "resource \"aws_db_instance\" \"db\" {\n  instance_class = \"db.t3.micro\"\n  allocated_storage = 20\n}\n");

  const fs::path done = root_ / "sync-done";
  // Runs in a forked child and alternates lint and hook, starting at a different one by worker
  // number, until the done file appears. runs == 0 forces at least one run even if the sync ends
  // first. A run counts as complete only with status 0, empty stderr and the command's closing
  // text. Each failure is logged with its elapsed time, and the report file holds the run count on
  // its first line. _exit keeps the child from running the fixture's cleanup or other exit
  // handlers.
  const auto worker = [&](int n) {
    int runs = 0;
    std::string failures;
    while (!fs::exists(done) || runs == 0) {
      Options o;
      // Each worker has its own tag, because the eight workers' output files would otherwise
      // overwrite each other.
      o.tag = "worker" + std::to_string(n);
      const bool lint = (n + runs) % 2 == 0;
      const auto start = std::chrono::steady_clock::now();
      const Result r = lint ? run({"lint", "infra"}, o) : run({"hook", "infra", "-t", "1000000"}, o);
      const bool complete = r.status == 0 && r.err.empty() &&
                            r.out.find(lint ? "Total Projected Cloud Architecture Cost" : "within safety limits") !=
                                std::string::npos;
      if (!complete) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        failures.append(lint ? "lint" : "hook").append(" after ").append(std::to_string(ms.count()));
        failures.append(" ms: status ").append(std::to_string(r.status)).append(": ").append(r.err).append("\n");
      }
      ++runs;
    }
    write_text(root_ / ("worker" + std::to_string(n) + ".report"), std::to_string(runs) + "\n" + failures);
    _exit(0);
  };
  std::vector<pid_t> workers;
  for (int n = 0; n < 8; ++n) {
    const pid_t pid = fork();
    // worker never returns, so only the parent reaches push_back.
    if (pid == 0) worker(n);
    workers.push_back(pid);
  }
  Options o;
  o.tag = "sync";
  const Result sync = run({"sync"}, o);
  // The done file is written only after sync has exited, so every run a worker starts before then
  // overlaps the refresh.
  write_text(done, "");
  for (const pid_t pid : workers) waitpid(pid, nullptr, 0);

  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.err, "");
  // us-west-1 is the last region fetched, so this line shows the whole refresh completed.
  EXPECT_NE(sync.out.find("  [Sync] 150 EC2 items synced for us-west-1."), std::string::npos) << sync.out;
  int total_runs = 0;
  for (int n = 0; n < 8; ++n) {
    const std::string report = read_text(root_ / ("worker" + std::to_string(n) + ".report"));
    const size_t nl = report.find('\n');
    ASSERT_NE(nl, std::string::npos) << "worker " << n;
    total_runs += std::stoi(report.substr(0, nl));
    // Anything after the count line is a failed run's log.
    EXPECT_EQ(report.substr(nl + 1), "") << "worker " << n;
  }
  // Each worker runs at least once, so 8 is the floor.
  EXPECT_GE(total_runs, 8);
  std::cerr << total_runs << " lint and hook runs beside the sync\n";

  sqlite3* db = nullptr;
  // After the concurrent runs, SQLite's own integrity check must report "ok" on the database,
  // opened read-only.
  ASSERT_EQ(sqlite3_open_v2((data_dir() / "pricing.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
