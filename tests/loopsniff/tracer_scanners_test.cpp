// JavaScript/TypeScript and Terraform line scanners.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loopsniff/loopsniff.hpp"

namespace {

using tv::loopsniff::TraceWarning;
using tv::loopsniff::Warnings;

namespace stdfs = std::filesystem;

// Fixture mirroring the Python one, with its own directory prefix so both test files can run at
// the same time.
class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() /
           ("tv_tracer_scan_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Binary mode keeps the CR, CR LF, form feed, VT and invalid UTF-8 bytes exactly as written by
  // the cases.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  stdfs::path dir_;
};

// Same text as js_api_msg(1), kept as a constant for the whole-record comparison in
// JsRecordFields.
const std::string kJsApiMsg1 =
    "API/HTTP call inside loop starting at line 1. Batch requests or use Promise.all() to avoid "
    "sequential billing.";

std::string js_api_msg(int loop_line) {
  return "API/HTTP call inside loop starting at line " + std::to_string(loop_line) +
         ". Batch requests or use Promise.all() to avoid sequential billing.";
}

// first60 is the line's first 60 code points, not bytes, as
// JsSyncMessageTruncatesToSixtyCodePoints checks.
std::string js_sync_msg(const std::string& first60) {
  return "Synchronous blocking operation '" + first60 +
         "' in JS/TS. In Lambda or cloud run containers this stalls the event loop.";
}

// (line, type, loop line in the message) of each expected finding.
struct JsHit {
  int64_t line;
  std::string type;
  // The loop line cited in the message. In the do-while case it is the closing "} while" line (3),
  // not the line holding "do {".
  int loop_line;
};

struct JsCase {
  const char* name;
  std::string source;
  std::vector<JsHit> hits;
};

TEST_F(ScannerTest, JsRegionsAndRules) {
  const std::vector<JsCase> cases = {
      {"basic", "for (const id of ids) {\n  await fetch(base + id);\n}\nfetch(x);\n",
       {{2, "API_CALL_IN_LOOP", 1}}},
      {"opening line never tested", "for (const r of await fetch(u)) {\n}\n", {}},
      {"one-line loop takes the next counted line",
       "ids.forEach(id => { fetch(id); });\n\nfetch(a);\nfetch(b);\n", {{3, "API_CALL_IN_LOOP", 1}}},
      {"header without brace", "for (let i = 0; i < n; i++)\n  fetch(u);\nfetch(v);\n",
       {{2, "API_CALL_IN_LOOP", 1}}},
      {"nested loop keeps outer line",
       "for (const a of as) {\na.items.map(i => {\nfetch(i);\n});\n}\nfetch(z);\n",
       {{3, "API_CALL_IN_LOOP", 1}}},
      {"do-while closing line opens a region",
       "do {\nfetch(a);\n} while (more);\nfetch(b);\nfetch(c);\n", {{4, "API_CALL_IN_LOOP", 3}}},
      {"do-while region survives a line with two more opening braces",
       "} while (more);\nif (x) { y({\nfetch(c);\n", {{3, "API_CALL_IN_LOOP", 1}}},
      {"for await opens nothing", "for await (const x of xs) {\nfetch(x);\n}\n", {}},
      {"map after a parenthesis opens nothing", "list).map(x => {\nfetch(x);\n", {}},
      {"map on a name opens", "items.map(x => {\nfetch(x);\n", {{2, "API_CALL_IN_LOOP", 1}}},
      {"comment lines skipped, block comment tested",
       "while (x) {\n// fetch(x)\n * fetch(x)\n/* fetch(x) */\n}\n", {{4, "API_CALL_IN_LOOP", 1}}},
      {"block comment opens a region", "/* for (x) */\nfetch(y);\n", {{2, "API_CALL_IN_LOOP", 1}}},
      {"both rules on one line, API first",
       "for (;;) {\nconst d = fs.readFileSync(p); await fetch(u);\n}\n",
       {{2, "API_CALL_IN_LOOP", 1}, {2, "BLOCKING_SYNC_OP", 1}}},
      {"blank lines keep the region open", "for (x of y)\n\n   \t\nfetch(a);\nfetch(b);\n",
       {{4, "API_CALL_IN_LOOP", 1}}},
      {"second region after the first closed",
       "for (a of b) {\n}\nfetch(x);\nwhile (c) {\nexecSync(cmd);\n}\n", {{5, "BLOCKING_SYNC_OP", 4}}},
      {"lone CR line ends", "x();\rfor (a of b) {\rfetch(a);\r}\r", {{3, "API_CALL_IN_LOOP", 2}}},
      {"CR LF line ends", "x();\r\nfor (a of b) {\r\nfetch(a);\r\n}\r\n", {{3, "API_CALL_IN_LOOP", 2}}},
      {"form feed and VT do not end a line", "for (a of b) {\nfoo();\fbar();\vbaz();\nfetch(u);\n}\n",
       {{3, "API_CALL_IN_LOOP", 1}}},
      {"braces in strings count", "for (a of b) {\nconst s = `${x}}`;\nfetch(u);\n", {}},
  };
  for (const JsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("case.js", c.source);
    const Warnings got = tv::loopsniff::_trace_js_file(path);
    // ASSERT rather than EXPECT so the index loop below never reads past got.
    ASSERT_EQ(got.size(), c.hits.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].file, path);
      EXPECT_EQ(got[i].line, c.hits[i].line);
      EXPECT_EQ(got[i].type, c.hits[i].type);
      // Only API records are compared with an exact message; BLOCKING_SYNC_OP records are checked
      // by severity alone.
      if (c.hits[i].type == "API_CALL_IN_LOOP") {
        EXPECT_EQ(got[i].severity, "MEDIUM");
        EXPECT_EQ(got[i].message, js_api_msg(c.hits[i].loop_line));
      } else {
        EXPECT_EQ(got[i].severity, "HIGH");
      }
    }
  }
}

TEST_F(ScannerTest, JsRecordFields) {
  // The snippet must come out trimmed of leading spaces and tabs and of the trailing ideographic
  // space.
  const std::string path = write("a.ts", "for (const id of ids) {\n \t await fetch(base + id);\u3000\n}\n");
  const Warnings got = tv::loopsniff::_trace_js_file(path);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (TraceWarning{path, 2, "API_CALL_IN_LOOP", "MEDIUM", kJsApiMsg1,
                                  "await fetch(base + id);"}));
}

// The line is 33 ASCII characters plus 67 two-byte é, 100 code points in all. The message must
// keep 33 + 27 = 60 code points, while the snippet keeps the whole line.
TEST_F(ScannerTest, JsSyncMessageTruncatesToSixtyCodePoints) {
  std::string line = "const x = fs.readFileSync(p); // ";
  for (int i = 0; i < 67; ++i) line += "é";  // 100 code points in all
  const std::string path = write("a.js", "while (true) {\n" + line + "\n}\n");
  const Warnings got = tv::loopsniff::_trace_js_file(path);
  ASSERT_EQ(got.size(), 1u);
  std::string first60 = "const x = fs.readFileSync(p); // ";
  for (int i = 0; i < 27; ++i) first60 += "é";
  EXPECT_EQ(got[0], (TraceWarning{path, 2, "BLOCKING_SYNC_OP", "HIGH", js_sync_msg(first60), line}));
}

// API patterns match only at word boundaries, so prefetch, fetchAll and é-prefixed fetch are
// rejected. An uppercase axiosInstance does not count as axios. The two $.ajax lines show that a
// leading $ only matches after a word character.
TEST_F(ScannerTest, JsApiPatternBoundaries) {
  const std::vector<std::pair<std::string, bool>> lines = {
      {"prefetch(u)", false},           {"axiosInstance.get(u)", false},
      {"window.fetch(u)", true},        {"axios.get(u)", true},
      {"require('aws-sdk')", true},     {"client.send(cmd)", true},
      {"$.ajax(opts)", false},          {"x$.ajax(opts)", true},
      {"lambda.invoke(params)", true},  {"got(u)", true},
      {"request(u)", true},             {"superagent.get(u)", true},
      {"fetchAll(u)", false},           {"\xC3\xA9" "fetch(u)", false},  // é is a word character
  };
  for (const auto& [line, api] : lines) {
    SCOPED_TRACE(line);
    const std::string path = write("a.js", "for (;;) {\n" + line + "\n}\n");
    const Warnings got = tv::loopsniff::_trace_js_file(path);
    EXPECT_EQ(got.size(), api ? 1u : 0u);
  }
}

// The 0xFF byte must become U+FFFD (bytes EF BF BD) in the snippet, and the line is still scanned
// for fetch.
TEST_F(ScannerTest, JsInvalidUtf8IsReplacedAndScanned) {
  const std::string path = write("a.js", "for (a of b) {\n\xFF" "fetch(u);\n}\n");
  const Warnings got = tv::loopsniff::_trace_js_file(path);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code_snippet, "\xEF\xBF\xBD" "fetch(u);");
}

// Unlike the Python tracer, which returns an ERROR record, both line scanners return no records
// for a missing file or a directory.
TEST_F(ScannerTest, UnreadablePathsGiveNothing) {
  stdfs::create_directories(dir_ / "d.js");
  for (const std::string& p : {(dir_ / "missing.js").string(), (dir_ / "d.js").string()}) {
    EXPECT_TRUE(tv::loopsniff::_trace_js_file(p).empty()) << p;
    EXPECT_TRUE(tv::loopsniff::_trace_tf_file(p).empty()) << p;
  }
}

// ------------------------------------------------------------------ Terraform

std::string tf_type_msg(const std::string& kw) {
  // kw is the matched table keyword in its table spelling, even when the source uses another case.
  return "GPU/memory-optimised instance type detected ('" + kw +
         "'). Confirm this is intentional — these are 5-100x more expensive than standard types.";
}

const TraceWarning kNoDeletion{"", 1, "MISSING_DELETION_PROTECTION", "MEDIUM",
                               "aws_db_instance without deletion_protection = true. Accidental "
                               "deletion can cause data loss and unexpected recreation cost.",
                               "aws_db_instance { ... }"};
// Reported with the acl snippet normalised to public-read, even when the source says
// public-read-write.
const TraceWarning kPublicBucket{"", 1, "PUBLIC_S3_BUCKET", "HIGH",
                                 "S3 bucket configured with public-read ACL. This can cause "
                                 "unlimited egress cost due to uncontrolled download traffic.",
                                 "acl = \"public-read\""};

// n is the digit string the message must echo, with leading zeros dropped and digits of other
// scripts converted to ASCII.
TraceWarning storage(const std::string& n) {
  return {"", 1, "OVER_PROVISIONED_STORAGE", "MEDIUM",
          "allocated_storage = " + n +
              "GB detected. Over-provisioning storage wastes cost; prefer auto-scaling storage options.",
          "allocated_storage = " + n};
}

// line is the line holding the keyword; snippet is that line trimmed.
TraceWarning instance(int64_t line, const std::string& kw, const std::string& snippet) {
  return {"", line, "EXPENSIVE_INSTANCE_TYPE", "HIGH", tf_type_msg(kw), snippet};
}

struct TfCase {
  const char* name;
  std::string source;
  // Left without a path in the table because the path depends on the temporary directory.
  std::vector<TraceWarning> want;  // `file` filled in by the test
};

// Instance keywords are matched case-insensitively, but only on lines with a type marker. A single
// deletion_protection = true anywhere, even in a comment, suppresses the database warning. A
// public acl needs an aws_s3_bucket resource somewhere in the file. Storage values of 1000 are not
// reported while 2000 and above are.
TEST_F(ScannerTest, TerraformRules) {
  // A database resource with no deletion_protection line, reused to build several cases.
  const std::string db = "resource \"aws_db_instance\" \"main\" {\n  engine = \"postgres\"\n}\n";
  const std::vector<TfCase> cases = {
      {"instance keyword", "  instance_type = \"p3.2xlarge\"  \n",
       {instance(1, "p3.", "instance_type = \"p3.2xlarge\"")}},
      {"two keywords in table order", "vm_size = \"Standard_NC24ads_A100_v4\"",
       {instance(1, "Standard_NC", "vm_size = \"Standard_NC24ads_A100_v4\""),
        instance(1, "a100", "vm_size = \"Standard_NC24ads_A100_v4\"")}},
      {"keyword ignores case", "x\ninstance_type = \"P3.2XLARGE\"\n",
       {instance(2, "p3.", "instance_type = \"P3.2XLARGE\"")}},
      {"marker respects case", "INSTANCE_TYPE = \"p3.2xlarge\"\n", {}},
      {"keyword needs its dot", "instance_type = \"p4d.24xlarge\"\n", {}},
      {"no marker", "type = \"nvidia-tesla-a100\"\n", {}},
      {"marker inside a longer name", "disk_size_gb = \"x2.large\"\n",
       {instance(1, "x2.", "disk_size_gb = \"x2.large\"")}},
      {"comments are tested", "# instance_type = \"g5.xlarge\"\n",
       {instance(1, "g5.", "# instance_type = \"g5.xlarge\"")}},
      {"VT splits lines", "a = 1\vmachine_type = \"a2-ultragpu-1g\"\n",
       {instance(2, "a2-ultragpu", "machine_type = \"a2-ultragpu-1g\"")}},
      {"database without protection", "\n\n" + db, {kNoDeletion}},
      {"protection false keeps the warning", db + "deletion_protection = false\n", {kNoDeletion}},
      {"one protected instance suppresses all",
       db + "resource \"aws_db_instance\" \"b\" {\n  deletion_protection=true\n}\n", {}},
      {"commented protection suppresses", db + "# deletion_protection = true\n", {}},
      {"longer resource type is not a database",
       "resource \"aws_db_instance_automated_backups_replication\" \"r\" {}\n", {}},
      {"bucket with public acl elsewhere",
       "resource \"aws_s3_bucket\" \"b\" {}\nresource \"aws_s3_bucket_acl\" \"a\" {\n  acl = "
       "\"public-read-write\"\n}\n",
       {kPublicBucket}},
      {"acl without bucket", "acl = \"public-read\"\n", {}},
      {"resource type on the next line", "resource\n  \"aws_s3_bucket\" \"b\" {\n acl=\"public-read\"\n}\n",
       {kPublicBucket}},
      {"storage matches in text order",
       "allocated_storage = 2000\nmax_allocated_storage = 5000\nallocated_storage = 1000\n",
       {storage("2000"), storage("5000")}},
      {"quoted storage does not match", "allocated_storage = \"2000\"\n", {}},
      {"leading zeros dropped", "allocated_storage = 0002000\n", {storage("2000")}},
      {"zeros only", "allocated_storage = 0000000\n", {}},
      {"digits past any machine integer", "allocated_storage = 123456789012345678901234567890\n",
       {storage("123456789012345678901234567890")}},
      {"decimal digits of other scripts",
       "allocated_storage = \u0661\u0662\u0660\u0660\nmax_allocated_storage = 00\U0001D7D0\U0001D7CE\U0001D7CE\U0001D7CF\n",
       {storage("1200"), storage("2001")}},
      {"all kinds in order",
       "allocated_storage = 3000\nresource \"aws_s3_bucket\" \"b\" { acl = \"public-read\" }\n" + db +
           "instance_type = \"z1d.large\"\n",
       {instance(6, "z1d.", "instance_type = \"z1d.large\""), kNoDeletion, kPublicBucket,
        storage("3000")}},
  };
  // Every case writes main.tf afresh, so earlier contents cannot leak into the next case.
  for (const TfCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("main.tf", c.source);
    std::vector<TraceWarning> want = c.want;
    // Fill in the actual path so the whole records can be compared with plain equality.
    for (TraceWarning& w : want) w.file = path;
    EXPECT_EQ(tv::loopsniff::_trace_tf_file(path), want);
  }
}

}  // namespace
