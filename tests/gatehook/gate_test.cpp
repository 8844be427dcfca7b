/*
 * Tests run_hook by wiring GateDeps to fakes for scanning, pricing and the question, then
 * comparing all console text captured by console::Capture with output built from the constants
 * below. Fakes counts each dependency's calls and records what parse and the prompt received. Its
 * prompt prints the question and then runs an answer function that may return a typed line or
 * throw, so each failure kind can be tied to an exit code and a message. The tables cover answers,
 * failures, threshold comparisons with NaN and infinities, and a real SIGINT during the question.
 */
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/console.hpp"
#include "core/pytext.hpp"
#include "gatehook/gatehook.hpp"

namespace tv::gatehook {
namespace {

const std::string kScan = "[Talmox-Vigil] Scanning 'infra' for cost changes...\n";
const std::string kNothing = "[Talmox-Vigil] No Terraform/plan resources found. Hook passed.\n";
const std::string kTotal150 = "[Talmox-Vigil] Total projected cost of scanned configurations: $150.00/month.\n";
const std::string kWithin = "[Talmox-Vigil] Cost changes are within safety limits. Proceeding...\n";
const std::string kWarn150 =
    "\n[Talmox-Vigil WARNING] Projected cost ($150.00) exceeds the safety threshold of $100.00!\n";
const std::string kSep = std::string(70, '-') + "\n";
const std::string kPrompt = "[Talmox-Vigil] High-cost change detected. Type 'confirm' to proceed: ";
const std::string kApproved = "[Talmox-Vigil] Commit approved by developer. Proceeding...\n";
const std::string kNotTyped = "[Talmox-Vigil] Commit aborted. (You did not type 'confirm')\n";
const std::string kInterrupted = "\n[Talmox-Vigil] Commit aborted by user interruption.\n";
const std::string kNoInput =
    "[Talmox-Vigil] Input stream is not available or closed.\n"
    "[Talmox-Vigil] Running in non-interactive environment.\n";
const std::string kStrictAbort =
    "[Talmox-Vigil] Strict mode enabled. Cost threshold exceeded, aborting commit.\n";
const std::string kProceedAnyway =
    "[Talmox-Vigil] Cost threshold exceeded. Proceeding anyway (non-strict, non-interactive).\n";

// Gate wired to fakes: `records` resources priced at `total`; the prompt shows
// its question like the real one and then runs `answer`.
struct Fakes {
  // By default one record is priced at 150, which is above the threshold of 100 that most tests
  // pass, so the question is asked.
  int records = 1;
  double total = 150.0;
  std::function<std::string()> answer = [] { return std::string("confirm"); };
  int parse_calls = 0, total_calls = 0, prompt_calls = 0;
  std::string seen_directory;
  Excludes seen_exclude;
  std::string seen_prompt;

  // Each lambda captures this, so the Fakes must outlive the returned GateDeps and the run_hook
  // call that uses it.
  GateDeps deps() {
    GateDeps d;
    d.parse = [this](const std::string& dir, const Excludes& ex) {
      ++parse_calls;
      seen_directory = dir;
      seen_exclude = ex;
      return std::vector<tv::Value>(static_cast<size_t>(records), tv::Value(tv::Map{{"type", "aws_instance"}}));
    };
    d.total = [this](const std::vector<tv::Value>&) {
      ++total_calls;
      return total;
    };
    d.prompt = [this](std::string_view msg) {
      ++prompt_calls;
      seen_prompt = std::string(msg);
      // Printed through console so the captured text holds the question where the real prompt
      // would show it, before answer() returns or throws.
      console::out(msg);
      return answer();
    };
    return d;
  }
};

// Models a typed line: the prompt hands it back without surrounding white space.
std::function<std::string()> typed(std::string line) {
  // Because of the strip, " CONFIRM " reaches run_hook as "CONFIRM", and its acceptance shows that
  // run_hook ignores case; "con firm" keeps its inner blank and fails.
  return [line] { return py::strip(line); };
}
template <class E>
std::function<std::string()> fails(E e) {
  // Throws a copy of e from the prompt in place of reading an answer.
  return [e]() -> std::string { throw e; };
}

struct AskCase {
  const char* name;
  std::function<std::string()> answer;
  bool strict;
  int result;
  std::string tail;  // what follows the prompt
};

TEST(RunHook, AnswerAndFailureTable) {
  const std::string asked = kSep + kPrompt;
  // End of input, EBADF from the read and console::WriteError all take the non-interactive path,
  // giving 0, or 1 under strict. An interruption gives 1 either way. The other lines shown here
  // give 1 even without strict.
  const std::vector<AskCase> cases = {
      {"confirm", typed("confirm"), false, 0, kSep + kApproved},
      {"confirm strict", typed("confirm"), true, 0, kSep + kApproved},
      {"padded capitals", typed(" CONFIRM "), false, 0, kSep + kApproved},
      {"padded capitals strict", typed(" CONFIRM "), true, 0, kSep + kApproved},
      {"mixed case", typed("Confirm\n"), false, 0, kSep + kApproved},
      {"confirmed", typed("confirmed"), false, 1, kSep + kNotTyped},
      {"confirmed strict", typed("confirmed"), true, 1, kSep + kNotTyped},
      {"blank inside", typed("con firm"), false, 1, kSep + kNotTyped},
      {"yes", typed("yes"), false, 1, kSep + kNotTyped},
      {"empty", typed(""), false, 1, kSep + kNotTyped},
      {"empty strict", typed(""), true, 1, kSep + kNotTyped},
      {"end of input", fails(EndOfInput()), false, 0, kNoInput + kProceedAnyway},
      {"end of input strict", fails(EndOfInput()), true, 1, kNoInput + kStrictAbort},
      {"input not available", fails(std::system_error(EBADF, std::generic_category(), "read")), false, 0,
       kNoInput + kProceedAnyway},
      {"input not available strict", fails(std::system_error(EBADF, std::generic_category(), "read")), true,
       1, kNoInput + kStrictAbort},
      {"output error", fails(console::WriteError("broken pipe")), false, 0, kNoInput + kProceedAnyway},
      {"output error strict", fails(console::WriteError("broken pipe")), true, 1, kNoInput + kStrictAbort},
      {"interruption", fails(KeyboardInterrupt()), false, 1, kInterrupted},
      {"interruption strict", fails(KeyboardInterrupt()), true, 1, kInterrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    f.answer = c.answer;
    console::Capture cap;
    const int r = run_hook("infra", 100.0, c.strict, std::nullopt, f.deps());
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(cap.text(), kScan + kTotal150 + kWarn150 + asked + c.tail);
    EXPECT_EQ(f.prompt_calls, 1);
    EXPECT_EQ(f.seen_prompt, kPrompt);
  }
}

// runtime_error and DecodeError are outside the handled set: they leave run_hook, and the output
// ends right after the prompt.
TEST(RunHook, OtherFailuresWhileAskingLeaveTheGate) {
  const std::vector<std::pair<const char*, std::function<std::string()>>> cases = {
      {"plain error", fails(std::runtime_error("boom"))},
      {"undecodable answer", fails(DecodeError("bad bytes"))},
  };
  for (const bool strict : {false, true}) {
    for (const auto& [name, answer] : cases) {
      SCOPED_TRACE(std::string(name) + (strict ? " strict" : ""));
      Fakes f;
      f.answer = answer;
      console::Capture cap;
      EXPECT_ANY_THROW(run_hook("infra", 100.0, strict, std::nullopt, f.deps()));
      EXPECT_EQ(cap.text(), kScan + kTotal150 + kWarn150 + kSep + kPrompt);
    }
  }
}

TEST(RunHook, NothingFoundPassesWithoutPricing) {
  for (const bool strict : {false, true}) {
    Fakes f;
    f.records = 0;
    console::Capture cap;
    // A threshold of -5 would be exceeded by any total, yet with no records run_hook returns 0
    // before pricing or asking.
    EXPECT_EQ(run_hook("infra", -5.0, strict, std::nullopt, f.deps()), 0);
    EXPECT_EQ(cap.text(), kScan + kNothing);
    EXPECT_EQ(f.total_calls, 0);
    EXPECT_EQ(f.prompt_calls, 0);
  }
}

TEST(RunHook, DirectoryAndExclusionsPassUnchanged) {
  Fakes f;
  f.records = 0;
  console::Capture cap;
  // The directory goes to parse and into the scan line verbatim, spaces and trailing slash
  // included.
  run_hook("./no such dir/", 100.0, false, std::nullopt, f.deps());
  EXPECT_EQ(f.seen_directory, "./no such dir/");
  EXPECT_FALSE(f.seen_exclude.has_value());
  EXPECT_EQ(cap.text(), "[Talmox-Vigil] Scanning './no such dir/' for cost changes...\n" + kNothing);

  // f is reused, so seen_exclude holds the last call's list: the order is kept, and an empty list
  // stays an engaged optional rather than turning into no list.
  run_hook("d", 100.0, false, std::vector<std::string>{"b", "a"}, f.deps());
  ASSERT_TRUE(f.seen_exclude.has_value());
  EXPECT_EQ(*f.seen_exclude, (std::vector<std::string>{"b", "a"}));
  run_hook("d", 100.0, false, std::vector<std::string>{}, f.deps());
  ASSERT_TRUE(f.seen_exclude.has_value());
  EXPECT_TRUE(f.seen_exclude->empty());
}

struct ThresholdCase {
  double total;
  double threshold;
  bool asks;
  const char* total_text;
  const char* threshold_text;  // as shown in the warning
};

TEST(RunHook, ComparesStrictlyAboveTheUnroundedThreshold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 100 against 100 stays within limits, while 99.999 asks although both print as 100.00, because
  // the test is strictly above the unrounded threshold. A NaN or +inf threshold is never exceeded
  // here, while 5 exceeds -inf, which prints as "-inf".
  const std::vector<ThresholdCase> cases = {
      {100.0, 100.0, false, "100.00", ""},
      {100.0, 99.999, true, "100.00", "100.00"},
      {100.01, 100.0, true, "100.01", "100.00"},
      {0.0, 0.0, false, "0.00", ""},
      {0.0, -1.0, true, "0.00", "-1.00"},
      {12345678.9, 1.0, true, "12345678.90", "1.00"},
      {5.0, nan, false, "5.00", ""},
      {5.0, inf, false, "5.00", ""},
      {5.0, -inf, true, "5.00", "-inf"},
      {2.675, 2.67, true, "2.67", "2.67"},  // ".2f" of 2.675 is 2.67 (binary value below the tie)
      {nan, 100.0, true, "nan", "100.00"},  // overflowed costs never pass as within limits
      {nan, nan, false, "nan", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.total_text) + " vs " + std::to_string(c.threshold));
    Fakes f;
    f.total = c.total;
    f.answer = typed("confirm");
    console::Capture cap;
    // Non-strict with a confirm answer returns 0 either way, so only the text and the prompt count
    // tell the two branches apart.
    EXPECT_EQ(run_hook("infra", c.threshold, false, std::nullopt, f.deps()), 0);
    std::string expected = kScan + "[Talmox-Vigil] Total projected cost of scanned configurations: $" +
                           c.total_text + "/month.\n";
    if (c.asks) {
      expected += "\n[Talmox-Vigil WARNING] Projected cost ($" + std::string(c.total_text) +
                  ") exceeds the safety threshold of $" + c.threshold_text + "!\n" + kSep + kPrompt +
                  kSep + kApproved;
    } else {
      expected += kWithin;
    }
    EXPECT_EQ(cap.text(), expected);
    EXPECT_EQ(f.prompt_calls, c.asks ? 1 : 0);
  }
}

// A parse failure stops the output after the scan line. A pricing failure also leaves run_hook
// uncaught and skips the question, even under strict.
TEST(RunHook, ScanAndPricingFailuresAreNotCaught) {
  {
    Fakes f;
    GateDeps d = f.deps();
    d.parse = [](const std::string&, const Excludes&) -> std::vector<tv::Value> {
      throw std::system_error(EACCES, std::generic_category(), "parse");
    };
    console::Capture cap;
    EXPECT_THROW(run_hook("infra", 100.0, false, std::nullopt, d), std::system_error);
    EXPECT_EQ(cap.text(), kScan);
  }
  {
    Fakes f;
    GateDeps d = f.deps();
    d.total = [](const std::vector<tv::Value>&) -> double { throw std::runtime_error("unable to open database"); };
    console::Capture cap;
    EXPECT_THROW(run_hook("infra", 100.0, true, std::nullopt, d), std::runtime_error);
    EXPECT_EQ(cap.text(), kScan);
    EXPECT_EQ(f.prompt_calls, 0);
  }
}

// A real SIGINT that lands while the question is open must become the
// interruption outcome, not kill the process; the old handler comes back after.
volatile sig_atomic_t g_outer_hits = 0;
extern "C" void outer_handler(int) { g_outer_hits = 1; }

TEST(RunHook, SigintWhileAskingIsAnInterruption) {
  struct sigaction act {}, old {};
  act.sa_handler = outer_handler;
  sigemptyset(&act.sa_mask);
  // outer_handler is installed first and the previous action saved, so the test can check that
  // run_hook puts it back.
  ASSERT_EQ(sigaction(SIGINT, &act, &old), 0);
  g_outer_hits = 0;

  Fakes f;
  f.answer = [] {
    // raise delivers the signal before returning, so it arrives while the question is open; the
    // confirm answer that follows still loses to the interruption.
    raise(SIGINT);
    return std::string("confirm");
  };
  console::Capture cap;
  EXPECT_EQ(run_hook("infra", 100.0, false, std::nullopt, f.deps()), 1);
  EXPECT_EQ(cap.text(), kScan + kTotal150 + kWarn150 + kSep + kPrompt + kInterrupted);
  // The flag stays 0: during the question, SIGINT went to run_hook's own handling, not to
  // outer_handler.
  EXPECT_EQ(g_outer_hits, 0);

  // After run_hook the outer handler is in place again, and a second raise reaches it.
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &outer_handler);
  raise(SIGINT);
  EXPECT_EQ(g_outer_hits, 1);
  // Restores the action saved at the start, so later tests in this process see the original SIGINT
  // handling.
  sigaction(SIGINT, &old, nullptr);
}

}  // namespace
}  // namespace tv::gatehook
