/*
 * Exercises IaCParser::parse_tf_dir and parse_json_file over a checked-in fixture tree and over
 * temporary trees, checking which records come back, in what order, and what each unreadable input
 * prints. Each test builds its files with pstest::TempDir, or reads the mixed fixture, and scans
 * under a tv::console::Capture so the printed lines can be compared. names() reduces the results
 * to their name fields, and find_record() picks one record out. The asserted order is .tf files
 * first, then .json, .yaml and .yml. Each bad file prints one error line and the scan carries on
 * past it. Parameterised suites cover exclusion names and how a JSON document is routed by its
 * top-level keys.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/console.hpp"
#include "planscribe/planscribe.hpp"
#include "test_util.hpp"

using tv::planscribe::IaCParser;

namespace {

// Splits captured console text into lines without keeping a trailing empty entry, because getline
// fails at end of stream; for example "a\nb\n" gives two lines, not three.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Keeps the records' order, so tests can compare scan order directly; every record must carry a
// name field, because the result of get("name") is dereferenced without a check.
std::vector<std::string> names(const std::vector<tv::Value>& records) {
  std::vector<std::string> out;
  for (const tv::Value& r : records) out.push_back(r.get("name")->as_str());
  return out;
}

// Returns a pointer into records for the first matching name, or nullptr. Callers dereference it
// directly, so each name they look up must be present, and the vector must outlive the pointer.
const tv::Value* find_record(const std::vector<tv::Value>& records, const std::string& name) {
  for (const tv::Value& r : records) {
    if (r.get("name")->as_str() == name) return &r;
  }
  return nullptr;
}

// Switches the process working directory for the guard's lifetime and restores the previous one on
// destruction, so a relative-path test does not affect later tests. Declaring it after a TempDir
// means it is destroyed first, so the directory is left before the tree is removed.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CwdGuard() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Scans the mixed fixture while excluding directories named legacy, then checks order, record
// contents and printed errors from that one scan.
TEST(DirectoryScan, MixedTreeEndToEnd) {
  const std::string root = std::string(TV_SOURCE_DIR) + "/tests/planscribe/fixtures/mixed";
  // The capture must start before the scan so that every error line lands in cap.text() instead of
  // on the console.
  tv::console::Capture cap;
  auto records = IaCParser::parse_tf_dir(root, std::vector<std::string>{"legacy"});
  std::vector<std::string> got = names(records);

  // Terraform first (root before its subdirectories), then JSON, YAML, YML.
  const std::map<std::string, int> pass = {
      {"tf_web", 0},     {"tf_logs", 0},       {"tfmod_vpc", 0},  {"plan_a", 1},   {"plan_b", 1},
      {"pulumi_vm", 1},  {"cfjson_bucket", 1}, {"cfyaml_web", 2}, {"cfyml_db", 3}};
  // Each fixture resource appears exactly once; printing got on failure shows the order that
  // actually came back.
  ASSERT_EQ(got.size(), pass.size()) << ::testing::PrintToString(got);
  // The first three must be the .tf records in exact order, which pins down that root-directory
  // files are read before files in subdirectories.
  std::vector<std::string> tf(got.begin(), got.begin() + 3);
  EXPECT_EQ(tf, (std::vector<std::string>{"tf_web", "tf_logs", "tfmod_vpc"}));
  // Pass numbers may never decrease along the list: .tf (0), then .json (1), .yaml (2) and .yml
  // (3). Within a pass the order is left free, except that plan_a must precede plan_b.
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(pass.count(got[i])) << got[i];
    if (i > 0) {
      EXPECT_LE(pass.at(got[i - 1]), pass.at(got[i])) << ::testing::PrintToString(got);
    }
  }
  auto pos = [&](const std::string& n) { return std::find(got.begin(), got.end(), n) - got.begin(); };
  EXPECT_LT(pos("plan_a"), pos("plan_b"));

  // The expected properties show the flat per-line reading: the tags key keeps only "{" as its
  // value, and the keys inside that block are lifted to the top level of properties.
  EXPECT_EQ(pstest::dump(*find_record(records, "tf_web")), pstest::canon(R"(
      {"provider": "aws", "type": "aws_instance", "name": "tf_web", "properties": {
        "ami": "ami-123", "instance_type": "t3.micro", "tags": "{", "Name": "app-prod",
        "talmox_storage_gb": 100}})"));
  // The variable lives in an excluded directory but still resolves.
  EXPECT_EQ(pstest::dump(*find_record(records, "tf_logs")->get("properties")),
            pstest::canon(R"({"bucket": "logs-blue"})"));
  EXPECT_EQ(pstest::dump(*find_record(records, "plan_b")), pstest::canon(R"(
      {"provider": "azure", "type": "azurerm_linux_virtual_machine", "name": "plan_b",
       "properties": {"size": "Standard_B2s"}})"));
  // The expected value shows talmox_storage_gb both inside tags and copied to the top level of
  // properties.
  EXPECT_EQ(pstest::dump(*find_record(records, "pulumi_vm")), pstest::canon(R"(
      {"provider": "gcp", "type": "google_compute_instance", "name": "pulumi_vm",
       "properties": {"instance_type": "e2-medium", "tags": {"talmox_storage_gb": 20},
       "talmox_storage_gb": 20}})"));
  EXPECT_EQ(pstest::dump(*find_record(records, "cfjson_bucket")->get("properties")),
            pstest::canon(R"({"BucketName": "assets"})"));
  EXPECT_EQ(pstest::dump(*find_record(records, "cfyaml_web")->get("properties")),
            pstest::canon(R"({"instance_type": "t3.medium", "tags": {"talmox_storage_gb": 30},
                              "talmox_storage_gb": 30})"));
  EXPECT_EQ(pstest::dump(*find_record(records, "cfyml_db")->get("properties")),
            pstest::canon(R"({"instance_class": "db.t3.micro", "allocated_storage": 20})"));

  // One line per unreadable file; the scan goes on past each of them.
  std::vector<std::string> printed = lines_of(cap.text());
  // Exactly three error lines, one for each unreadable entry in the fixture, and the scan still
  // returns all nine records.
  ASSERT_EQ(printed.size(), 3u) << cap.text();
  std::set<std::string> prefixes;
  // Keeps each line up to and including the first ": ". This drops the variable error detail so
  // that only the fixed prefix and the path are compared, and the set ignores their order.
  for (const std::string& line : printed) prefixes.insert(line.substr(0, line.find(": ") + 2));
  EXPECT_EQ(prefixes, (std::set<std::string>{
                          "Error reading file " + root + "/weird.tf: ",
                          "Error reading JSON file " + root + "/broken.json: ",
                          "Error reading JSON file " + root + "/bad_shape.json: "}));
  // Only the directory case has its full text pinned: errno 21, its message, and then the path in
  // single quotes.
  EXPECT_NE(cap.text().find("Error reading file " + root + "/weird.tf: [Errno 21] Is a directory: '" +
                            root + "/weird.tf'\n"),
            std::string::npos);
}

// A root that does not exist yields no records and prints nothing, unlike an unreadable file found
// inside a scanned tree.
TEST(DirectoryScan, MissingPathGivesNothing) {
  tv::console::Capture cap;
  EXPECT_TRUE(IaCParser::parse_tf_dir("/nonexistent/planscribe/dir").empty());
  EXPECT_EQ(cap.text(), "");
}

// An empty path scans the current directory, and printed paths are then relative to it, for
// example m/broken.json with no leading prefix.
TEST(DirectoryScan, EmptyTextScansWorkingDirectoryWithRelativePaths) {
  pstest::TempDir dir;
  dir.write("main.tf", "resource \"aws_instance\" \"a\" {}\n");
  dir.write("m/broken.json", "{");
  CwdGuard cwd(dir.path());
  tv::console::Capture cap;
  EXPECT_EQ(names(IaCParser::parse_tf_dir("")), std::vector<std::string>{"a"});
  // rfind(prefix, 0) == 0 tests that the text starts with prefix, because the search may only
  // begin at position 0.
  EXPECT_EQ(cap.text().rfind("Error reading JSON file m/broken.json: ", 0), 0u) << cap.text();
}

// The root is passed with /./ and a doubled trailing slash; the printed path must come out with
// both collapsed.
TEST(DirectoryScan, PrintedPathsAreNormalised) {
  pstest::TempDir dir;
  dir.write("infra/x/broken.json", "[");
  tv::console::Capture cap;
  IaCParser::parse_tf_dir(dir.path() + "/./infra//");
  EXPECT_EQ(cap.text().rfind("Error reading JSON file " + dir.path() + "/infra/x/broken.json: ", 0),
            0u)
      << cap.text();
}

// Given a file instead of a directory, parse_tf_dir reads just that file and picks the reader by
// its suffix. An upper-case .TF is read this way, and var.size still resolves from vars.tf in the
// same directory, as the expected "t3.large" shows.
TEST(DirectoryScan, SingleFileModes) {
  pstest::TempDir dir;
  dir.write("vars.tf", "variable \"size\" { default = \"t3.large\" }\n");
  std::string upper = dir.write("MAIN.TF", "resource \"aws_instance\" \"upper\" {\n  t = var.size\n}\n");
  std::string notes = dir.write("notes.txt", "resource \"aws_instance\" \"n\" {}\n");
  std::string plan = dir.write("p.json", R"({"resource_changes": [{"type": "aws_instance",
      "name": "pj", "change": {"after": {"k": 1}}}]})");
  std::string yml = dir.write("t.yml", "Resources:\n  Y:\n    Type: AWS::S3::Bucket\n");
  std::string noext = dir.write("Makefile", "x");

  auto upper_records = IaCParser::parse_tf_dir(upper);
  ASSERT_EQ(names(upper_records), std::vector<std::string>{"upper"});
  EXPECT_EQ(pstest::dump(*upper_records[0].get("properties")), pstest::canon(R"({"t": "t3.large"})"));
  // In a directory scan MAIN.TF is not found; the other files are.
  EXPECT_EQ(names(IaCParser::parse_tf_dir(dir.path())), (std::vector<std::string>{"pj", "Y"}));
  // Unknown suffixes such as .txt, or no suffix at all, give no records even when the text holds a
  // valid resource block.
  EXPECT_TRUE(IaCParser::parse_tf_dir(notes).empty());
  EXPECT_EQ(names(IaCParser::parse_tf_dir(plan)), std::vector<std::string>{"pj"});
  EXPECT_EQ(names(IaCParser::parse_tf_dir(yml)), std::vector<std::string>{"Y"});
  EXPECT_TRUE(IaCParser::parse_tf_dir(noext).empty());
}

// One exclusion scenario: the directory names handed to parse_tf_dir and the sorted resource names
// expected back.
struct ExcludeCase {
  const char* name;
  std::vector<std::string> exclude;
  std::vector<std::string> expected;  // sorted resource names
};

class ScanExclusions : public ::testing::TestWithParam<ExcludeCase> {};

// The tree puts resources under venv, node_modules, .git and __pycache__, which every case expects
// to be skipped, and under .terraform, which every case expects to be read.
TEST_P(ScanExclusions, SkipsDirectoryNames) {
  pstest::TempDir dir;
  auto res = [](const char* n) { return std::string("resource \"aws_instance\" \"") + n + "\" {}\n"; };
  dir.write("main.tf", res("root"));
  dir.write("modules/x.tf", res("modules_x"));
  dir.write("env/modules/x.tf", res("env_modules_x"));
  dir.write("modules/legacy/y.tf", res("legacy_y"));
  dir.write("venv/v.tf", res("venv"));
  dir.write("a/node_modules/n.tf", res("node"));
  dir.write(".git/hooks/g.tf", res("git"));
  dir.write("__pycache__/p.tf", res("pycache"));
  dir.write(".terraform/modules/t/t.tf", res("dot_terraform"));
  auto got = names(IaCParser::parse_tf_dir(dir.path(), GetParam().exclude));
  // Sorted because this suite checks only which names come back, not scan order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, GetParam().expected);
}

// An exclusion matches a single directory name at any depth: "modules" removes both modules/ and
// env/modules/. Entries containing a slash or a wildcard, or naming a file, match nothing, so that
// case equals the defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanExclusions,
    ::testing::Values(
        ExcludeCase{"defaults_only", {},
                    {"dot_terraform", "env_modules_x", "legacy_y", "modules_x", "root"}},
        ExcludeCase{"modules_anywhere", {"modules"}, {"root"}},
        ExcludeCase{"patterns_are_plain_names", {"modules/legacy", "*.tf", "main.tf", "*"},
                    {"dot_terraform", "env_modules_x", "legacy_y", "modules_x", "root"}},
        ExcludeCase{"nested_name", {"legacy"},
                    {"dot_terraform", "env_modules_x", "modules_x", "root"}}),
    [](const ::testing::TestParamInfo<ExcludeCase>& info) { return std::string(info.param.name); });

// Exclusion applies only below the root; a root whose own name is venv is still scanned.
TEST(DirectoryScan, RootNamedLikeAnExcludedDirectoryIsRead) {
  pstest::TempDir dir;
  dir.write("venv/a.tf", "resource \"aws_instance\" \"inside\" {}\n");
  EXPECT_EQ(names(IaCParser::parse_tf_dir(dir.path() + "/venv")), std::vector<std::string>{"inside"});
}

// Both z.json and sub/x.tf.json are read in the JSON pass, after the .tf pass and with the root
// file first. The .yaml pass precedes .yml even though b.yml sorts before a.yaml by name.
TEST(DirectoryScan, PassOrderAndSuffixOrder) {
  pstest::TempDir dir;
  dir.write("b.yml", "Resources:\n  from_yml:\n    Type: AWS::S3::Bucket\n");
  dir.write("a.yaml", "Resources:\n  from_yaml:\n    Type: AWS::S3::Bucket\n");
  dir.write("z.json", R"({"Resources": {"from_json": {"Type": "AWS::S3::Bucket"}}})");
  dir.write("z.tf", "resource \"aws_s3_bucket\" \"from_tf\" {}\n");
  dir.write("sub/x.tf.json", R"({"Resources": {"from_tf_json": {}}})");
  EXPECT_EQ(names(IaCParser::parse_tf_dir(dir.path())),
            (std::vector<std::string>{"from_tf", "from_json", "from_tf_json", "from_yaml", "from_yml"}));
}

// Directory symlinks are not followed: neither the outside tree nor the loop back to the root adds
// records, and main is not duplicated. A symlink to a file is read through it, while a dangling
// link and each FIFO with a scanned suffix print one error line.
TEST(DirectoryScan, SymlinksAndSpecialFiles) {
  pstest::TempDir outside;
  outside.write("ext/a.tf", "resource \"aws_instance\" \"outside\" {}\n");
  outside.write("real.tf", "resource \"aws_instance\" \"linked_file\" {}\n");
  pstest::TempDir dir;
  dir.write("main.tf", "resource \"aws_instance\" \"main\" {}\n");
  std::filesystem::create_directory_symlink(outside.path() + "/ext", dir.path() + "/ext_link");
  std::filesystem::create_directory_symlink(dir.path(), dir.path() + "/loop");
  std::filesystem::create_symlink(outside.path() + "/real.tf", dir.path() + "/link.tf");
  std::filesystem::create_symlink(dir.path() + "/gone", dir.path() + "/dangling.tf");
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe.tf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe.json").c_str(), 0600), 0);

  {
    tv::console::Capture cap;
    auto got = names(IaCParser::parse_tf_dir(dir.path()));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"linked_file", "main"}));
    std::vector<std::string> printed = lines_of(cap.text());
    // Sorting makes the expected order alphabetical by message text: the JSON line first, then
    // dangling.tf, then pipe.tf.
    std::sort(printed.begin(), printed.end());
    ASSERT_EQ(printed.size(), 3u) << cap.text();
    EXPECT_EQ(printed[0].rfind("Error reading JSON file " + dir.path() + "/pipe.json: ", 0), 0u);
    EXPECT_EQ(printed[1].rfind("Error reading file " + dir.path() + "/dangling.tf: ", 0), 0u);
    EXPECT_EQ(printed[2].rfind("Error reading file " + dir.path() + "/pipe.tf: ", 0), 0u);
  }

  // A named pipe as the path itself is neither file nor directory.
  tv::console::Capture quiet;
  EXPECT_TRUE(IaCParser::parse_tf_dir(dir.path() + "/pipe.tf").empty());
  EXPECT_EQ(quiet.text(), "");
}

// A file with no permissions prints a Permission denied line and is skipped, and the locked
// directory contributes no records.
TEST(DirectoryScan, UnreadableEntries) {
  // Root ignores file mode bits, so chmod 0 would not make anything unreadable and the
  // expectations would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  pstest::TempDir dir;
  dir.write("ok.tf", "resource \"aws_instance\" \"ok\" {}\n");
  std::string locked_file = dir.write("locked.tf", "resource \"aws_instance\" \"locked\" {}\n");
  std::string locked_dir = dir.mkdir("private");
  dir.write("private/hidden.tf", "resource \"aws_instance\" \"hidden\" {}\n");
  ::chmod(locked_file.c_str(), 0);
  ::chmod(locked_dir.c_str(), 0);
  // TempDir's destructor adds owner permissions back before deleting, so the chmod 0 entries do
  // not block cleanup.
  tv::console::Capture cap;
  EXPECT_EQ(names(IaCParser::parse_tf_dir(dir.path())), std::vector<std::string>{"ok"});
  EXPECT_EQ(cap.text().rfind("Error reading file " + locked_file + ": [Errno 13] Permission denied", 0),
            0u)
      << cap.text();
}

// records lists the expected names in order; message says whether exactly one error line must be
// printed instead of none.
struct JsonCase {
  const char* name;
  const char* content;
  std::vector<std::string> records;
  bool message;
};

class JsonRouting : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonRouting, Routes) {
  pstest::TempDir dir;
  std::string path = dir.write("doc.json", GetParam().content);
  tv::console::Capture cap;
  EXPECT_EQ(names(IaCParser::parse_json_file(path)), GetParam().records);
  if (GetParam().message) {
    EXPECT_EQ(cap.text().rfind("Error reading JSON file " + path + ": ", 0), 0u) << cap.text();
    EXPECT_EQ(lines_of(cap.text()).size(), 1u);
  } else {
    EXPECT_EQ(cap.text(), "");
  }
}

// A resource_changes or planned_values key selects the plan reader even when Resources is also
// present. Otherwise a deployment object selects its reader over Resources, while a deployment
// array falls through to Resources. Non-object documents and objects with none of these keys give
// nothing silently. Syntax errors, a leading BOM, empty or non-UTF-8 text, and shapes the chosen
// reader rejects each print one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRouting,
    ::testing::Values(
        JsonCase{"top_level_array", "[{\"Resources\": {}}]", {}, false},
        JsonCase{"top_level_number", "5", {}, false},
        JsonCase{"empty_file", "", {}, true},
        JsonCase{"bom", "\xef\xbb\xbf{}", {}, true},
        JsonCase{"trailing_text", "{} x", {}, true},
        JsonCase{"not_utf8", "{\"a\": \"\xff\"}", {}, true},
        JsonCase{"plan_wins_over_cf",
                 R"({"resource_changes": [{"type": "a_b", "name": "plan", "change": {"after": {}}}],
                    "Resources": {"cf": {}}})",
                 {"plan"}, false},
        JsonCase{"null_plan_key_still_routes", R"({"planned_values": {}, "resource_changes": null})",
                 {}, true},
        JsonCase{"deployment_array_goes_to_cf",
                 R"({"deployment": [], "Resources": {"cf": {"Type": "AWS::S3::Bucket"}}})", {"cf"},
                 false},
        JsonCase{"deployment_without_resources", R"({"deployment": {"x": 1}})", {}, false},
        JsonCase{"pulumi", R"({"deployment": {"resources": [{"type": "aws:s3/bucket:Bucket",
                 "name": "pb"}]}, "Resources": {"cf": {}}})",
                 {"pb"}, false},
        JsonCase{"no_infrastructure", R"({"name": "pkg", "version": "1.0.0"})", {}, false},
        JsonCase{"bad_plan_shape", R"({"planned_values": null})", {}, true},
        JsonCase{"bad_pulumi_shape", R"({"deployment": {"resources": ["x"]}})", {}, true},
        JsonCase{"bad_cf_shape", R"({"Resources": {"X": {"Type": 5}}})", {}, true}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

// Documents nested a million levels deep, and YAML nested 3000 levels by indenting each key one
// more space, must each end in one error line rather than exhausting the stack. ok.tf in the same
// tree must still be read.
TEST(DirectoryScanRobustness, DeepDocumentsAreErrorsAndOthersStillRead) {
  pstest::TempDir dir;
  const size_t depth = 1000000;
  dir.write("deep.json", std::string(depth, '[') + std::string(depth, ']'));
  dir.write("deep_obj.json", [&] {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(depth, '}');
    return s;
  }());
  std::string yaml;
  for (size_t i = 0; i < 3000; ++i) yaml += std::string(i, ' ') + "k:\n";
  dir.write("deep.yaml", yaml);
  dir.write("ok.tf", "resource \"aws_instance\" \"ok\" {}\n");
  tv::console::Capture cap;
  EXPECT_EQ(names(IaCParser::parse_tf_dir(dir.path())), std::vector<std::string>{"ok"});
  std::vector<std::string> printed = lines_of(cap.text());
  std::sort(printed.begin(), printed.end());
  ASSERT_EQ(printed.size(), 3u) << cap.text().substr(0, 500);
  EXPECT_EQ(printed[0].rfind("Error parsing CloudFormation YAML " + dir.path() + "/deep.yaml: ", 0), 0u);
  EXPECT_EQ(printed[1].rfind("Error reading JSON file " + dir.path() + "/deep.json: ", 0), 0u);
  EXPECT_EQ(printed[2].rfind("Error reading JSON file " + dir.path() + "/deep_obj.json: ", 0), 0u);
}

}  // namespace
