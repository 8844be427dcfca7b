/*
 * Tests the hook's command-line parser from make_hook_parser. Good word lists must parse, and
 * hook_args_from must turn them into the expected directory, threshold, strict flag and exclude
 * list. Bad lists must fail with status 2 and an error prefixed by the program name. --help must
 * give status 0 and print the description and each option's text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gatehook/gatehook.hpp"

namespace tv::gatehook {
namespace {

// One table row: the words as typed, then the HookArgs fields expected from them.
struct ArgsCase {
  std::vector<std::string> words;
  std::string directory;
  double threshold;
  bool strict;
  std::vector<std::string> exclude;
};

TEST(HookCommandLine, HandsValuesOverUnchanged) {
  // The first row fixes the defaults: directory ".", threshold 100.0, strict off, nothing
  // excluded. "-t -5" takes the negative number as the value, "-t2.5" reads an attached value, and
  // a bare --exclude gives an empty list.
  const std::vector<ArgsCase> cases = {
      {{}, ".", 100.0, false, {}},
      {{"infra"}, "infra", 100.0, false, {}},
      {{"-t", "150"}, ".", 150.0, false, {}},
      {{"--threshold", "0"}, ".", 0.0, false, {}},
      {{"-t", "-5"}, ".", -5.0, false, {}},
      {{"-t2.5"}, ".", 2.5, false, {}},
      {{"--strict"}, ".", 100.0, true, {}},
      {{"--exclude"}, ".", 100.0, false, {}},
      {{"--exclude", "a", "b"}, ".", 100.0, false, {"a", "b"}},
      // Words after --exclude are patterns, the directory among them.
      {{"--exclude", "a", "infra"}, ".", 100.0, false, {"a", "infra"}},
      {{"infra", "--exclude", "a", "--strict", "-t", "7"}, "infra", 7.0, true, {"a"}},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The joined words label the trace so a failing row can be told apart; for example, {"-t",
    // "150"} shows as "-t 150 ".
    for (const auto& w : c.words) joined += w + " ";
    SCOPED_TRACE(joined);
    const auto outcome = make_hook_parser("talmox-vigil-hook").parse(c.words);
    // Stops the row before the empty optional would be dereferenced, and prints the parser's
    // message.
    ASSERT_TRUE(outcome.values.has_value()) << outcome.err;
    const HookArgs a = hook_args_from(*outcome.values);
    EXPECT_EQ(a.directory, c.directory);
    // Exact equality is sound here because every expected threshold, such as 2.5 or -5, is exactly
    // representable.
    EXPECT_EQ(a.threshold, c.threshold);
    EXPECT_EQ(a.strict, c.strict);
    EXPECT_EQ(a.exclude, c.exclude);
  }
}

TEST(HookCommandLine, RejectsBadCommandLines) {
  // Covers a missing value, a non-number, an unknown option, a second positional word, and a value
  // given to a flag.
  const std::vector<std::vector<std::string>> cases = {
      {"-t"}, {"--threshold", "lots"}, {"--bogus"}, {"a", "b"}, {"--strict=yes"},
  };
  for (const auto& words : cases) {
    const auto outcome = make_hook_parser("talmox-vigil-hook").parse(words);
    EXPECT_FALSE(outcome.values.has_value());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("talmox-vigil-hook: error:"), std::string::npos) << outcome.err;
  }
}

TEST(HookCommandLine, HelpShowsDescriptionAndTexts) {
  auto parser = make_hook_parser("talmox-vigil-hook");
  // The wide column count keeps each help text on one line, so wrapping cannot split the
  // substrings searched for below.
  parser.set_columns(200);
  const auto outcome = parser.parse({"--help"});
  // Help yields no values but ends with status 0, unlike the errors' 2.
  ASSERT_FALSE(outcome.values.has_value());
  EXPECT_EQ(outcome.status, 0);
  for (const char* text : {"Talmox-Vigil pre-commit cost linter hook.",
                           "Directory to scan (default: current directory)",
                           "Monthly cost warning threshold in USD (default: $100.00)",
                           "Fail in non-interactive mode if threshold is exceeded",
                           "Directories/paths to exclude from scanning"}) {
    EXPECT_NE(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
  }
}

}  // namespace
}  // namespace tv::gatehook
