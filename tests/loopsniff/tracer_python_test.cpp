// Python scanner: loop tracking, call rules, assignment and import rules,
// visit order, snippets and the read/syntax failure records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loopsniff/loopsniff.hpp"

namespace {

using tv::loopsniff::CodeTracer;
using tv::loopsniff::PythonASTTracer;
using tv::loopsniff::TraceWarning;
using tv::loopsniff::Warnings;

namespace stdfs = std::filesystem;
namespace pyast = tv::loopsniff::pyast;

// Expected record without its file.
struct Rec {
  // Line the tracer must report, counted from 1; the failure records in FailureRecords use 0 when
  // there is no line.
  int64_t line;
  std::string type, severity, message, snippet;
};

Rec api(int64_t line, const std::string& name, int depth, int64_t loop_line, const std::string& snippet) {
  return {line, "API_CALL_IN_LOOP", depth > 1 ? "HIGH" : "MEDIUM",
          "Cloud/network call '" + name + "' inside a loop (depth=" + std::to_string(depth) + ", loop at line " +
              std::to_string(loop_line) +
              "). Each iteration creates a separate billable request — batch or parallelize instead.",
          snippet};
}
// LARGE_DATA_LOAD_IN_LOOP is always HIGH, and unlike api its message carries neither depth nor
// loop line.
Rec large(int64_t line, const std::string& name, const std::string& snippet) {
  return {line, "LARGE_DATA_LOAD_IN_LOOP", "HIGH",
          "Large data operation '" + name +
              "' inside a loop. Load data once outside the loop to avoid repeated I/O and memory spikes.",
          snippet};
}
// Named with a trailing underscore so it does not collide with the sleep function. The "sleep
// anywhere" case shows this record is expected outside loops too.
Rec sleep_(int64_t line, const std::string& name, const std::string& snippet) {
  return {line, "BLOCKING_SLEEP", "MEDIUM",
          "'" + name +
              "' blocks the thread/event loop. In async or cloud function contexts this wastes compute "
              "billing time. Use asyncio.sleep or non-blocking waits.",
          snippet};
}
// Expected N_PLUS_1_QUERY record; the cases expect it after the API record when both rules match
// one call.
Rec n1(int64_t line, const std::string& name, const std::string& snippet) {
  return {line, "N_PLUS_1_QUERY", "HIGH",
          "Database call '" + name +
              "' detected inside a loop — classic N+1 query pattern. Fetch all needed records in a single "
              "query before the loop.",
          snippet};
}
// n is the element count the message reports. The cases use it with 501 and 600 to sit just above
// and well above the threshold.
Rec literal(int64_t line, size_t n, const std::string& snippet) {
  return {line, "LARGE_LITERAL_IN_MEMORY", "LOW",
          "Large literal collection (" + std::to_string(n) +
              " items) hardcoded in source. Consider loading from a file or database to reduce "
              "memory/startup cost.",
          snippet};
}
// module is the imported module name as written in the import, never the alias bound by "as".
Rec heavy(int64_t line, const std::string& module, const std::string& snippet) {
  return {line, "HEAVY_IMPORT", "LOW",
          "Import of '" + module +
              "' can significantly inflate cold-start time and memory in serverless functions, increasing "
              "billing cost.",
          snippet};
}

// "0, 1, 2, ..." with n items.
std::string items(size_t n, const std::string& fmt = "") {
  // Builds comma-separated element text. items(3) gives "0, 1, 2"; items(3, ": ") gives "0: 0, 1:
  // 1, 2: 2", which is used as dict entries.
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += fmt.empty() ? std::to_string(i) : std::to_string(i) + fmt + std::to_string(i);
  }
  return out;
}

// One named Python source plus the exact ordered records the tracer must return for it.
struct Case {
  const char* name;
  std::string source;
  std::vector<Rec> want;
};

class PythonTracerTest : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name, so concurrent test processes and
  // different tests never share files. remove_all first clears anything left by an earlier run.
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() /
           ("tv_tracer_py_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Binary mode keeps CR, CR LF, NUL and invalid UTF-8 bytes exactly as given. The temporary
  // stream is flushed and closed at the end of the statement, before the path is returned. With
  // the default name, each case overwrites the previous file.
  std::string write(const std::string& bytes, const std::string& name = "m.py") {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Comparison is whole-vector equality, so record order, count, message text and snippet all have
  // to match, not just the presence of a finding.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = write(c.source);
      Warnings want;
      // The file field is filled in here because the path depends on the per-test temporary
      // directory.
      for (const Rec& r : c.want) want.push_back({path, r.line, r.type, r.severity, r.message, r.snippet});
      EXPECT_EQ(CodeTracer().trace_python_file(path), want);
    }
  }

  stdfs::path dir_;
};

// Call-based rules. Several call names trigger both the API and N+1 rules. For a chained call the
// outer call is reported before the inner one. Import aliases are not followed, and async for,
// set/dict/generator comprehensions and lambdas do not count as loops.
TEST_F(PythonTracerTest, CallRules) {
  check({
      {"fetchall: API then N+1", "for r in rows:\n    cursor.fetchall()\n",
       {api(2, "cursor.fetchall", 1, 1, "cursor.fetchall()"), n1(2, "cursor.fetchall", "cursor.fetchall()")}},
      {"dynamodb query", "for t in ts:\n    dynamodb_table.query(x)\n",
       {api(2, "dynamodb_table.query", 1, 1, "dynamodb_table.query(x)"),
        n1(2, "dynamodb_table.query", "dynamodb_table.query(x)")}},
      {"outer call before inner", "for u in urls:\n    requests.get(u).json()\n",
       {api(2, "requests.get().json", 1, 1, "requests.get(u).json()"),
        api(2, "requests.get", 1, 1, "requests.get(u).json()")}},
      {"query chain", "for u in us:\n    db.query(User).filter(x).all()\n",
       {n1(2, "db.query().filter", "db.query(User).filter(x).all()"),
        n1(2, "db.query", "db.query(User).filter(x).all()")}},
      {"execute only inside a loop", "cursor.execute(sql)\nfor x in y:\n    cursor.execute(sql)\n",
       {n1(3, "cursor.execute", "cursor.execute(sql)")}},
      {"suffix test", "for x in y:\n    filter(p, x)\n    text.find(x)\n    re.findall(p, s)\n",
       {n1(2, "filter", "filter(p, x)"), n1(3, "text.find", "text.find(x)")}},
      {"sleep anywhere", "time.sleep(1)\nsleep(1)\nasyncio.sleep(1)\nfor i in r:\n    time.sleep(1)\n",
       {sleep_(1, "time.sleep", "time.sleep(1)"), sleep_(5, "time.sleep", "time.sleep(1)")}},
      {"case kept in message", "for u in us:\n    Requests.Get(u)\n",
       {api(2, "Requests.Get", 1, 1, "Requests.Get(u)")}},
      {"imports are not resolved",
       "import requests as r\nfrom requests import get\nfor u in us:\n    r.get(u)\n    get(u)\n", {}},
      {"two for loops", "for a in b:\n    for c in d:\n        requests.get(c)\n",
       {api(3, "requests.get", 2, 2, "requests.get(c)")}},
      {"list comprehension alone uses the call's line", "x = [\n    requests.get(u)\n    for u in urls\n]\n",
       {api(2, "requests.get", 1, 2, "requests.get(u)")}},
      {"list comprehension in a for loop", "for a in b:\n    x = [requests.get(u)\n         for u in a]\n",
       {api(2, "requests.get", 2, 1, "x = [requests.get(u)")}},
      {"for iterable is inside the loop", "for row in requests.get(u).json():\n    pass\n",
       {api(1, "requests.get().json", 1, 1, "for row in requests.get(u).json():"),
        api(1, "requests.get", 1, 1, "for row in requests.get(u).json():")}},
      {"while condition and else are inside the loop",
       "while requests.get(u):\n    pass\nelse:\n    s3_client.put(x)\n",
       {api(1, "requests.get", 1, 1, "while requests.get(u):"), api(4, "s3_client.put", 1, 1, "s3_client.put(x)")}},
      {"other comprehensions and async for are no loops",
       "{requests.get(u) for u in us}\n{u: requests.get(u) for u in us}\nlist(requests.get(u) for u in us)\n"
       "async def f():\n    async for u in us:\n        requests.get(u)\nmap(lambda u: requests.get(u), urls)\n",
       {}},
      {"function defined in a loop", "for h in hs:\n    def f():\n        requests.get(h)\n",
       {api(3, "requests.get", 1, 1, "requests.get(h)")}},
      {"data loads, one warning each", "for p in ps:\n    pd.read_csv(p)\n    json.loads(t)\n",
       {large(2, "pd.read_csv", "pd.read_csv(p)"), large(3, "json.loads", "json.loads(t)")}},
      {"substring triggers", "for x in y:\n    prefetch_related()\n    my_invoker.run()\n",
       {api(2, "prefetch_related", 1, 1, "prefetch_related()"), api(3, "my_invoker.run", 1, 1, "my_invoker.run()")}},
      {"unnamed outer call", "for k in ks:\n    handlers[k](requests.get(u))\n",
       {api(2, "requests.get", 1, 1, "handlers[k](requests.get(u))")}},
      {"all four rules on one call", "while 1:\n    requests.get_json.loads_time.sleep_filter()\n",
       {api(2, "requests.get_json.loads_time.sleep_filter", 1, 1, "requests.get_json.loads_time.sleep_filter()"),
        large(2, "requests.get_json.loads_time.sleep_filter", "requests.get_json.loads_time.sleep_filter()"),
        sleep_(2, "requests.get_json.loads_time.sleep_filter", "requests.get_json.loads_time.sleep_filter()"),
        n1(2, "requests.get_json.loads_time.sleep_filter", "requests.get_json.loads_time.sleep_filter()")}},
      {"non-ASCII name lower-cased for matching", "for x in y:\n    ÉTAT.FETCH()\n",
       {api(2, "ÉTAT.FETCH", 1, 1, "ÉTAT.FETCH()")}},
  });
}

// Every trigger as written in the tables, called inside a loop.
TEST_F(PythonTracerTest, EveryTriggerFires) {
  // Every API trigger substring as listed. Each one, called bare inside the loop, must produce
  // exactly one API_CALL_IN_LOOP record naming it.
  const std::vector<std::string> expensive = {
      "requests.get", "requests.post", "requests.put", "requests.patch", "requests.delete",
      "requests.request", "requests.head", "urllib.request", "http.client", "httpx", "aiohttp",
      "httplib2", "boto3.client", "boto3.resource", "client.invoke", "lambda_client.invoke",
      "s3.put_object", "s3.get_object", "s3_client", "ec2_client", "dynamodb", "google.cloud",
      "storage.blob", "firestore", "bigquery", "pubsub", "datastore", "azure.storage", "azure.cosmos",
      "azure.servicebus", "blob_client", "container_client", "psycopg2", "pymysql", "mysql.connector",
      "pymongo", "redis.get", "redis.set", "elasticache", "invoke", "fetch"};
  // Large-data triggers. None of these also matches an API or N+1 trigger, so each expects a
  // single record.
  const std::vector<std::string> large_data = {"pd.read_csv", "pd.read_excel", "pd.read_json", "pd.read_sql",
                                               "json.load", "json.loads", "pickle.load", "pickle.loads"};
  // All triggers go into one loop body, so the expected vector must follow the source order line
  // by line.
  std::string source = "for x in y:\n";
  std::vector<std::string> want;
  for (const std::string& t : expensive) {
    source += "    " + t + "()\n";
    want.push_back("API_CALL_IN_LOOP " + t);
    if (t == "bigquery") want.push_back("N_PLUS_1_QUERY " + t);  // ends with "query"
  }
  for (const std::string& t : large_data) {
    source += "    " + t + "()\n";
    want.push_back("LARGE_DATA_LOAD_IN_LOOP " + t);
  }
  // The loop variable is a std::string built from each const char* in the braced list, which is
  // what allows the + concatenation below.
  for (const std::string t : {"time.sleep", "threading.sleep"}) {
    source += "    " + t + "()\n";
    want.push_back("BLOCKING_SLEEP " + t);
  }
  // Only the fetch* names also expect an API record, because "fetch" is itself in the expensive
  // table. The API record is pushed before the N+1 one, matching the per-call order seen in
  // CallRules.
  for (const std::string t : {"execute", "fetchone", "fetchall", "query", "find", "filter"}) {
    source += "    " + t + "()\n";
    if (t.starts_with("fetch")) want.push_back("API_CALL_IN_LOOP " + t);
    want.push_back("N_PLUS_1_QUERY " + t);
  }
  std::vector<std::string> got;
  // Keeps the type plus the name between the first two single quotes of the message. For example,
  // "Cloud/network call 'fetch' inside ..." becomes "API_CALL_IN_LOOP fetch", and "'time.sleep'
  // blocks ..." becomes "BLOCKING_SLEEP time.sleep".
  for (const TraceWarning& w : CodeTracer().trace_python_file(write(source)))
    got.push_back(w.type + " " + w.message.substr(w.message.find('\'') + 1,
                                                  w.message.find('\'', w.message.find('\'') + 1) -
                                                      w.message.find('\'') - 1));
  EXPECT_EQ(got, want);
}

TEST_F(PythonTracerTest, LoopStateFollowsTheTree) {
  check({
      {"depth falls back after each loop",
       "while a:\n    for b in c:\n        requests.get(b)\n    requests.post(a)\nrequests.put(z)\n",
       {api(3, "requests.get", 2, 2, "requests.get(b)"), api(4, "requests.post", 1, 1, "requests.post(a)")}},
      {"comprehension after a loop is depth 1 again",
       "for a in b:\n    pass\n[boto3.client(x) for x in y]\n",
       {api(3, "boto3.client", 1, 3, "[boto3.client(x) for x in y]")}},
      {"loop inside a function inside a loop", "for a in b:\n    def f():\n        while c:\n            fetch()\n",
       {api(4, "fetch", 2, 3, "fetch()")}},
  });
}

// Pins the traversal order that determines record order. A decorated def or class body comes
// before its decorator. All dict keys come before all values. Starred positional arguments come
// before keyword arguments. A comprehension's element comes before its generators. A for loop is
// visited as target, iterable, body, else.
TEST_F(PythonTracerTest, VisitOrder) {
  check({
      {"decorators after the body", "for x in y:\n    @requests.get(a)\n    def f():\n        requests.post(b)\n",
       {api(4, "requests.post", 1, 1, "requests.post(b)"), api(2, "requests.get", 1, 1, "@requests.get(a)")}},
      {"class decorators after the body", "for x in y:\n    @requests.get(a)\n    class C:\n        requests.post(b)\n",
       {api(4, "requests.post", 1, 1, "requests.post(b)"), api(2, "requests.get", 1, 1, "@requests.get(a)")}},
      {"dict keys before values",
       "for x in y:\n    d = {requests.get(a): requests.post(b), requests.put(c): 1}\n",
       {api(2, "requests.get", 1, 1, "d = {requests.get(a): requests.post(b), requests.put(c): 1}"),
        api(2, "requests.put", 1, 1, "d = {requests.get(a): requests.post(b), requests.put(c): 1}"),
        api(2, "requests.post", 1, 1, "d = {requests.get(a): requests.post(b), requests.put(c): 1}")}},
      {"positional arguments before keywords",
       "for x in y:\n    f(k=requests.get(a),\n      *[requests.post(b)])\n",
       {api(3, "requests.post", 1, 1, "*[requests.post(b)])"), api(2, "requests.get", 1, 1, "f(k=requests.get(a),")}},
      {"comprehension element before its generators",
       "[requests.get(a)\n for x in requests.post(b)\n if requests.put(c)]\n",
       {api(1, "requests.get", 1, 1, "[requests.get(a)"), api(2, "requests.post", 1, 2, "for x in requests.post(b)"),
        api(3, "requests.put", 1, 3, "if requests.put(c)]")}},
      {"for target, iterable, body, else, all inside the loop",
       "for x[fetch(1)] in invoke(2):\n    fetch(3)\nelse:\n    fetch(4)\n",
       {api(1, "fetch", 1, 1, "for x[fetch(1)] in invoke(2):"), api(1, "invoke", 1, 1, "for x[fetch(1)] in invoke(2):"),
        api(2, "fetch", 1, 1, "fetch(3)"), api(4, "fetch", 1, 1, "fetch(4)")}},
  });
}

// Calls _get_call_name directly. Subscripted or lambda callees give an empty name or keep only the
// part after them, and a string-literal receiver reduces to the bare method name. Parentheses
// around an attribute are dropped, and full-width letters normalise to ASCII.
TEST_F(PythonTracerTest, CallNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"requests.get(url)", "requests.get"},
      {"self.s3.put_object(Bucket=b)", "self.s3.put_object"},
      {"boto3.client('s3').put_object(Key=k)", "boto3.client().put_object"},
      {"requests.get(url).json()", "requests.get().json"},
      {"super().save()", "super().save"},
      {"f()()", "f()"},
      {"handlers[kind](event)", ""},
      {"handlers[kind]()()", "()"},
      {"handlers[kind]().run()", "().run"},
      {"(lambda x: x)(1)", ""},
      {"'a,b'.split(',')", "split"},
      {"clients['s3'].put_object(Key=k)", "put_object"},
      {"(a.b).c()", "a.b.c"},
      {"ｆｅｔｃｈ()", "fetch"},  // identifiers are compared in NFKC form
  };
  for (const auto& [src, want] : cases) {
    SCOPED_TRACE(src);
    const std::string source = src + "\n";  // the tree may refer into its source
    // Each case's source is a single expression statement. The tree comes from pyast::parse and is
    // held in parsed, so source must outlive it.
    pyast::ParseResult parsed = pyast::parse(source);
    ASSERT_TRUE(parsed.ok());
    // Takes the value of the first statement in the module body, which the next assertion requires
    // to be a Call node.
    const pyast::Node& call = *parsed.tree->root().list("body")[0]->child("value");
    ASSERT_EQ(call.kind, pyast::Kind::Call);
    // An empty line list is enough because only name extraction is tested and no warning is added.
    const std::vector<std::string> lines;
    PythonASTTracer tracer("x.py", lines);
    EXPECT_EQ(tracer._get_call_name(*call.child("func")), want);
  }
}

// The literal limit is strictly above 500 elements. Only plain and chained assignments of a
// top-level list or dict are measured, and a starred or double-star entry counts as one element.
// HEAVY_IMPORT matches whole module names case-sensitively, for plain import statements only.
TEST_F(PythonTracerTest, AssignmentAndImportRules) {
  // l500 sits exactly at the limit and must give nothing; l501 is one element past it.
  const std::string l500 = "[" + items(500) + "]", l501 = "[" + items(501) + "]";
  check({
      {"500 elements", "x = " + l500 + "\n", {}},
      {"501 elements", "x = " + l501 + "\n", {literal(1, 501, "x = " + l501)}},
      {"starred element counts as one", "x = [*a, " + items(500) + "]\n",
       {literal(1, 501, "x = [*a, " + items(500) + "]")}},
      {"dict of 501 pairs", "d = {" + items(501, ": ") + "}\n", {literal(1, 501, "d = {" + items(501, ": ") + "}")}},
      {"double-star entries count", "d = {**a, **b, " + items(499, ": ") + "}\n",
       {literal(1, 501, "d = {**a, **b, " + items(499, ": ") + "}")}},
      {"tuple, set, argument and return are not measured",
       "t = (" + items(501) + ")\ns = {" + items(501) + "}\nf(" + l501 + ")\ndef g():\n    return " + l501 + "\n", {}},
      {"nested literal is not measured", "x = [[" + items(600) + "]]\n", {}},
      {"chained assignment is one statement", "a = b = [" + items(600) + "]\n",
       {literal(1, 600, "a = b = [" + items(600) + "]")}},
      {"annotated and augmented assignments", "x: list = " + l501 + "\nx += " + l501 + "\n", {}},
      {"multi-line literal reports its first line", "x = [\n" + items(501) + "\n]\n", {literal(1, 501, "x = [")}},
      {"literal before the calls inside it", "for i in r:\n    x = [fetch(u), " + items(500) + "]\n",
       {literal(2, 501, "x = [fetch(u), " + items(500) + "]"),
        api(2, "fetch", 1, 1, "x = [fetch(u), " + items(500) + "]")}},
      {"module name, not alias", "import numpy as np\n", {heavy(1, "numpy", "import numpy as np")}},
      {"several names in order", "import os, numpy, pandas\n",
       {heavy(1, "numpy", "import os, numpy, pandas"), heavy(1, "pandas", "import os, numpy, pandas")}},
      {"whole names, case-sensitive, plain imports only",
       "import pandas.io.json\nimport torchvision\nimport Numpy\nfrom pandas import DataFrame\nfrom scipy import stats\n",
       {}},
      {"inside a function", "def f():\n    import torch\n", {heavy(2, "torch", "import torch")}},
      {"identifier in NFKC form", "import ｓｃｉｐｙ\n", {heavy(1, "scipy", "import ｓｃｉｐｙ")}},
      {"each statement reports", "import tensorflow\nimport tensorflow\n",
       {heavy(1, "tensorflow", "import tensorflow"), heavy(2, "tensorflow", "import tensorflow")}},
  });
}

// Snippets are trimmed source lines. Line numbering follows LF, CR LF and lone CR. A form feed
// splits only the snippet lines, so the snippet there comes from one line earlier than the
// reported line. Invalid UTF-8 inside a comment does not stop the trace.
TEST_F(PythonTracerTest, LinesAndSnippets) {
  check({
      {"empty file", "", {}},
      {"comments and blank lines", "# a\n\n   \n# b", {}},
      {"CR LF line ends", "x = 1\r\nfor u in us:\r\n\t requests.get(u)  \r\n",
       {api(3, "requests.get", 1, 2, "requests.get(u)")}},
      {"lone CR line ends", "x = 1\rfor u in us:\r    requests.get(u)\r", {api(3, "requests.get", 1, 2, "requests.get(u)")}},
      {"no final line break", "for u in us:\n    requests.get(u)", {api(2, "requests.get", 1, 1, "requests.get(u)")}},
      // The form feed splits the snippet lines but not the parser's lines.
      {"form feed shifts snippets", "x = 1 \f# c\nfor u in us:\n    requests.get(u)\n",
       {api(3, "requests.get", 1, 2, "for u in us:")}},
      {"invalid UTF-8 in a comment is traced", "# \xff\xfe\nfor u in us:\n    requests.get(u)\n",
       {api(3, "requests.get", 1, 2, "requests.get(u)")}},
  });
}

TEST_F(PythonTracerTest, AddWarningSnippetBounds) {
  const std::vector<std::string> lines = {"  a = 1\t", "\u00a0\u3000b()\u2028 ", "\ufeffc"};
  PythonASTTracer tracer("f.py", lines);
  // Warnings are appended in call order, so snippets[i] belongs to the i-th value in this list.
  for (int64_t n : {0, 1, 2, 3, 4, -1}) tracer._add_warning(n, "T", "LOW", "m");
  std::vector<std::string> snippets;
  for (const TraceWarning& w : tracer.warnings) snippets.push_back(w.code_snippet);
  EXPECT_EQ(snippets, (std::vector<std::string>{"", "a = 1", "b()", "\ufeffc", "", ""}));
  // The record keeps the requested line number and the tracer's file name alongside the trimmed
  // snippet.
  EXPECT_EQ(tracer.warnings[1], (TraceWarning{"f.py", 1, "T", "LOW", "m", "a = 1"}));
}

TEST_F(PythonTracerTest, FailureRecords) {
  const std::string missing = (dir_ / "missing.py").string();
  EXPECT_EQ(CodeTracer().trace_python_file(missing),
            (Warnings{{missing, 0, "ERROR", "LOW",
                       "Could not read file: [Errno 2] No such file or directory: '" + missing + "'", ""}}));
  // A directory named like a Python file is expected to fail with errno 21, not to be skipped.
  stdfs::create_directories(dir_ / "pkg.py");
  const std::string directory = (dir_ / "pkg.py").string();
  EXPECT_EQ(CodeTracer().trace_python_file(directory),
            (Warnings{{directory, 0, "ERROR", "LOW", "Could not read file: [Errno 21] Is a directory: '" + directory + "'",
                       ""}}));

  // The source paired with the record it must produce. The last source is built with an explicit
  // length of 20 so the embedded NUL byte and the text after it stay in the string.
  const std::vector<std::pair<std::string, Rec>> syntax = {
      {"x = = 1\n", {1, "SYNTAX_ERROR", "LOW", "Syntax error: invalid syntax", ""}},
      {"import numpy\nfor u in us:\n    requests.get(u)\n  x = 1\n",
       {4, "SYNTAX_ERROR", "LOW", "Syntax error: unindent does not match any outer indentation level", ""}},
      {"x = 1\n  y = 2\n", {2, "SYNTAX_ERROR", "LOW", "Syntax error: unexpected indent", ""}},
      {"\ufeffimport numpy\n", {1, "SYNTAX_ERROR", "LOW", "Syntax error: invalid non-printable character U+FEFF", ""}},
      {"x = \xff\n", {1, "SYNTAX_ERROR", "LOW", "Syntax error: invalid character '\ufffd' (U+FFFD)", ""}},
      // CPython gives this error no line number.
      {std::string("import numpy\nx = 1\0\n", 20),
       {0, "SYNTAX_ERROR", "LOW", "Syntax error: source code string cannot contain null bytes", ""}},
  };
  for (const auto& [src, r] : syntax) {
    SCOPED_TRACE(src);
    const std::string path = write(src);
    EXPECT_EQ(CodeTracer().trace_python_file(path),
              (Warnings{{path, r.line, r.type, r.severity, r.message, r.snippet}}));
  }
}

// Long runs of comment lines: 65,535 and more of them once crashed the
// tracer, and after a syntax error they made it quadratic. Records only;
// the time is the benchmark's business.
TEST_F(PythonTracerTest, LongRunsOfCommentLines) {
  // Concatenates n copies of line; reserve avoids repeated reallocation for inputs of 70,000
  // lines.
  auto repeat = [](const std::string& line, size_t n) {
    std::string out;
    out.reserve(line.size() * n);
    for (size_t i = 0; i < n; ++i) out += line;
    return out;
  };
  const std::string loop = "for u in us:\n    requests.get(u)\n";
  check({
      {"65,535 comment lines", repeat("#\n", 65535), {}},
      {"70,000 comment lines in a function body", "def f():\n" + repeat("    #\n", 70000) + "    pass\n" + loop,
       {api(70004, "requests.get", 1, 70003, "requests.get(u)")}},
      {"70,000 comment lines in a closed list", "x = [\n" + repeat("#\n", 70000) + "]\n" + loop,
       {api(70004, "requests.get", 1, 70003, "requests.get(u)")}},
  });
  for (size_t n : {size_t{40000}, size_t{65535}}) {
    SCOPED_TRACE(n);
    const std::string path = write("cause c\n" + repeat("# c\n", n));
    EXPECT_EQ(CodeTracer().trace_python_file(path),
              (Warnings{{path, 1, "SYNTAX_ERROR", "LOW", "Syntax error: invalid syntax", ""}}));
  }
}

// Deep input is traced or reported as one record, never a crash.
TEST_F(PythonTracerTest, DeepInputGivesAtMostOneRecord) {
  // Each source nests or chains 100,000 levels. Whether the tracer finishes or gives up, the
  // result must hold at most one record, such as a single API finding or a single failure record.
  const std::vector<std::pair<const char*, std::string>> sources = {
      {"long sum", "x = 1" + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "+1";
         return s;
       }() + "\n"},
      {"long attribute chain", "for a in b:\n    x" + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += ".a";
         return s;
       }() + "()\n"},
      {"long call chain", "for a in b:\n    x" + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += ".a()";
         return s;
       }() + "\n"},
      {"deep parentheses", std::string(100000, '(') + "1" + std::string(100000, ')') + "\n"},
      {"deep lists", "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n"},
  };
  for (const auto& [name, src] : sources) {
    SCOPED_TRACE(name);
    const Warnings got = CodeTracer().trace_python_file(write(src));
    EXPECT_LE(got.size(), 1u);
  }
}

}  // namespace
