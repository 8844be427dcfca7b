// Expected values were computed with CPython 3.11's re module.
#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace re = tv::re;

namespace {

using Span = std::pair<size_t, size_t>;

// One search table row; group1 is checked only when the pattern has a capture group, so other rows
// leave it empty.
struct SearchCase {
    const char* pattern;
    int flags;
    std::string text;
    bool found;
    size_t start, end;  // byte offsets
    std::string group1;
};

// Offsets count bytes, so a multi-byte character inside a match widens its span by its byte
// length.
const SearchCase kSearch[] = {
    // Python's \s: U+001C..U+001F are white space, U+180E/U+200B/U+FEFF are not.
    {R"(\s+)", 0, "a\x1c""b", true, 1, 2, ""},
    {R"(\s+)", 0, "a\x1f\x1e\x1d b", true, 1, 5, ""},
    {R"(\s)", 0, "x\xe1\xa0\x8ey", false, 0, 0, ""},
    {R"(\s)", 0, "\xe2\x80\x8b\xef\xbb\xbf", false, 0, 0, ""},
    {R"(\S+)", 0, "\xe1\xa0\x8e x", true, 0, 3, ""},
    {R"(\s+)", 0, "a\xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80""b", true, 1, 29, ""},
    // \s and \S inside classes, plain and negated.
    {R"([\s,]+)", 0, "a,\x1f b", true, 1, 4, ""},
    {R"([^\s]+)", 0, "\xe2\x80\x83h\xc3\xa9llo\xe3\x80\x80", true, 3, 9, ""},
    {R"([^\S\n]+)", 0, "a\n \t\x1c\nb", true, 2, 5, ""},
    {R"([a\S]+)", 0, " \x1c""ab\xe1\xa0\x8e ", true, 2, 7, ""},
    // $ also before a final newline; \Z only at the very end.
    {R"(foo$)", 0, "foo\n", true, 0, 3, ""},
    {R"(foo$)", 0, "foo\n\n", false, 0, 0, ""},
    {R"(foo\Z)", 0, "foo\n", false, 0, 0, ""},
    {R"(foo\Z)", 0, "xfoo", true, 1, 4, ""},
    {R"(^b)", re::MULTILINE, "a\nb", true, 2, 3, ""},
    {R"(^b)", 0, "a\nb", false, 0, 0, ""},
    {R"(a$)", re::MULTILINE, "a\r\nb", false, 0, 0, ""},
    {R"(a.c)", 0, "a\nc", false, 0, 0, ""},
    {R"(a.c)", re::DOTALL, "a\nc", true, 0, 3, ""},
    {R"(a.c)", 0, "a\rc", true, 0, 3, ""},
    // Unicode case folding, digits, word characters and boundaries.
    {R"(CAF\u00c9)", re::IGNORECASE, "un caf\xc3\xa9", true, 3, 8, ""},
    {R"(\u03a3+)", re::IGNORECASE, "\xcf\x83\xcf\x82\xce\xa3", true, 0, 6, ""},
    {R"(stra\u00dfe)", re::IGNORECASE, "STRASSE", false, 0, 0, ""},
    {R"(\d+)", 0, "x\xd9\xa1\xd9\xa2\xd9\xa3y", true, 1, 7, ""},
    {R"(\w+)", 0, "  na\xc3\xafve_\xc3\x9f""2 x", true, 2, 12, ""},
    {R"(\bword\b)", 0, "\xc3\xa9word", false, 0, 0, ""},
    {R"(\bword\b)", 0, "-word-", true, 1, 5, ""},
    // Python escapes and quantifiers that PCRE2 reads differently.
    {R"(caf\u00e9)", 0, "caf\xc3\xa9", true, 0, 5, ""},
    {R"(\v)", 0, "\n\x0b", true, 1, 2, ""},
    {R"(^x{,2}$)", 0, "xx", true, 0, 2, ""},
    {R"([[:alpha:]])", 0, "ab:]", true, 2, 4, ""},
    {R"(\x41\t)", 0, "A\t", true, 0, 2, ""},
    // Look-around and groups as the readers use them.
    {R"((?<=[a-z])(?=[A-Z]))", 0, "myBucket", true, 2, 2, ""},
    {R"((?<!\$)\{(\w+)\})", 0, "${a} {b}", true, 5, 8, "b"},
    {R"((\d+)(?=px))", 0, "10em 20px", true, 5, 7, "20"},
    {R"re(resource\s+"([^"]+)"\s+"([^"]+)")re", 0, "resource \"aws_instance\" \"web\" {", true, 0, 29, "aws_instance"},
    {R"((?i)DELETION_protection)", 0, "deletion_PROTECTION = true", true, 0, 19, ""},
};

class SearchTable : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTable, MatchesCPython) {
    const SearchCase& c = GetParam();
    re::Regex rx(c.pattern, c.flags);
    // found decides whether the offsets are checked at all.
    auto m = rx.search(c.text);
    ASSERT_EQ(m.has_value(), c.found);
    if (!m) return;
    EXPECT_EQ(m->start(), c.start);
    EXPECT_EQ(m->end(), c.end);
    // The matched text must be exactly the byte slice named by start and end.
    EXPECT_EQ(m->group(), std::string_view(c.text).substr(c.start, c.end - c.start));
    if (rx.group_count() >= 1) {
        EXPECT_EQ(m->group(1), c.group1);
    }
}

INSTANTIATE_TEST_SUITE_P(Regex, SearchTable, ::testing::ValuesIn(kSearch));

// Each row gives the expected span for search, match and fullmatch run from the same pos.
struct AnchorCase {
    const char* pattern;
    std::string text;
    size_t pos;
    long search_start, search_end;  // -1 for no match
    long match_start, match_end;
    long full_start, full_end;
};

const AnchorCase kAnchor[] = {
    {R"(\d+)", "a12", 0, 1, 3, -1, -1, -1, -1},
    {R"(\d+)", "a12", 1, 1, 3, 1, 3, 1, 3},
    {R"(a|ab)", "ab", 0, 0, 1, 0, 1, 0, 2},  // fullmatch backtracks into the longer branch
    {R"(a$)", "a\n", 0, 0, 1, 0, 1, -1, -1},
    {R"(\w+)", "abc", 0, 0, 3, 0, 3, 0, 3},
    {R"(^a)", "ba", 1, -1, -1, -1, -1, -1, -1},  // ^ is the start of the text, not of pos
    {R"((?<=b)a)", "ba", 1, 1, 2, 1, 2, 1, 2},   // look-behind sees before pos
    {R"(\w*)", "ab cd", 3, 3, 5, 3, 5, 3, 5},
    {R"(x*)", "", 0, 0, 0, 0, 0, 0, 0},
    {R"(.*)", "\xc3\xa9t\xc3\xa9", 0, 0, 5, 0, 5, 0, 5},
};

class AnchorTable : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(AnchorTable, SearchMatchFullmatch) {
    const AnchorCase& c = GetParam();
    re::Regex rx(c.pattern);
    // A negative expected start means no match. ASSERT_TRUE inside the lambda returns only from
    // the lambda, so the later calls are still checked.
    auto check = [&](const std::optional<re::Match>& m, long s, long e, const char* what) {
        if (s < 0) {
            EXPECT_FALSE(m.has_value()) << what;
        } else {
            ASSERT_TRUE(m.has_value()) << what;
            EXPECT_EQ(m->start(), static_cast<size_t>(s)) << what;
            EXPECT_EQ(m->end(), static_cast<size_t>(e)) << what;
        }
    };
    // search may start at or after pos, match only at pos, and fullmatch must also end at the end
    // of the text; the a|ab row shows match taking the first branch while fullmatch needs the
    // second.
    check(rx.search(c.text, c.pos), c.search_start, c.search_end, "search");
    check(rx.match(c.text, c.pos), c.match_start, c.match_end, "match");
    check(rx.fullmatch(c.text, c.pos), c.full_start, c.full_end, "fullmatch");
}

INSTANTIATE_TEST_SUITE_P(Regex, AnchorTable, ::testing::ValuesIn(kAnchor));

// spans lists the expected (start, end) byte pairs in order.
struct IterCase {
    const char* pattern;
    int flags;
    std::string text;
    std::vector<Span> spans;
};

// An empty match may follow a non-empty one at the same offset: x* on abxd gives 2..3 then an
// empty 3..3. After an empty match the scan moves on by one whole character, so on the multi-byte
// text the empty pattern lands at 1, 3 and 5.
const IterCase kIter[] = {
    {R"(x*)", 0, "abxd", {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}}},
    {R"()", 0, "h\xc3\xa9\xc3\xa9", {{0, 0}, {1, 1}, {3, 3}, {5, 5}}},  // steps whole characters
    {R"(\b)", 0, "ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
    {R"(\w+)", 0, "\xc3\x9cn\xc3\xaf""code w\xc3\xb6rds!", {{0, 9}, {10, 16}}},
    {R"(a|)", 0, "baab", {{0, 0}, {1, 2}, {2, 3}, {3, 3}, {4, 4}}},
    {R"((?<=[a-z])(?=[A-Z]))", 0, "myBucketName", {{2, 2}, {8, 8}}},
    {R"(\s*)", 0, "a \xe3\x80\x80""b", {{0, 0}, {1, 5}, {5, 5}, {6, 6}}},
    {R"(^)", 0, "a\nb\n", {{0, 0}}},
    {R"(^)", re::MULTILINE, "a\nb\n", {{0, 0}, {2, 2}, {4, 4}}},
};

class IterTable : public ::testing::TestWithParam<IterCase> {};

TEST_P(IterTable, NonOverlappingWithPythonEmptyMatchRule) {
    const IterCase& c = GetParam();
    re::Regex rx(c.pattern, c.flags);
    std::vector<Span> got;
    // Only the spans of the returned matches are compared.
    for (const auto& m : rx.finditer(c.text)) got.emplace_back(m.start(), m.end());
    EXPECT_EQ(got, c.spans);
}

INSTANTIATE_TEST_SUITE_P(Regex, IterTable, ::testing::ValuesIn(kIter));

// count 0 replaces every match; any other value limits the number of replacements.
struct SubCase {
    const char* pattern;
    std::string replacement;
    std::string text;
    size_t count;
    std::string expected;
};

// Empty matches are replaced by the same rule as finditer: x* on abxd inserts before a, before b,
// in place of x, right after it, and after d.
const SubCase kSub[] = {
    {R"(x*)", "-", "abxd", 0, "-a-b--d-"},
    {R"()", "-", "abc", 0, "-a-b-c-"},
    // The replacement is literal: no group references, no escapes.
    {R"(a)", "\\1\\n\\g<0>", "aba", 0, "\\1\\n\\g<0>b\\1\\n\\g<0>"},
    {R"((?<=[a-z])(?=[A-Z]))", "_", "myBucketName", 0, "my_Bucket_Name"},
    {R"(\u00e9)", "e", "\xc3\xa9t\xc3\xa9", 0, "ete"},
    {R"(o)", "0", "foo boo", 2, "f00 boo"},
    {R"(\s+)", " ", "a \x1c\xe3\x80\x80""b\xe1\xa0\x8e""c", 0, "a b\xe1\xa0\x8e""c"},
    {R"($)", "!", "ab\n", 0, "ab!\n!"},
    {R"(\b)", "|", "h\xc3\xa9 w", 0, "|h\xc3\xa9| |w|"},
};

class SubTable : public ::testing::TestWithParam<SubCase> {};

TEST_P(SubTable, LiteralReplacement) {
    const SubCase& c = GetParam();
    EXPECT_EQ(re::Regex(c.pattern).sub(c.text, c.replacement, c.count), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Regex, SubTable, ::testing::ValuesIn(kSub));

// maxsplit 0 means no limit; text caught by capture groups is returned between the pieces.
struct SplitCase {
    const char* pattern;
    std::string text;
    size_t maxsplit;
    std::vector<std::string> expected;
};

// With maxsplit 1 the leading blank yields an empty first piece and the rest stays whole.
const SplitCase kSplit[] = {
    {R"(,\s*)", "a, b,c", 0, {"a", "b", "c"}},
    {R"((,))", "a,b", 0, {"a", ",", "b"}},
    {R"(x*)", "axb", 0, {"", "a", "", "b", ""}},
    {R"(\s+)", " a b  c ", 1, {"", "a b  c "}},
    {R"((a)|(b))", "xaybz", 0, {"x", "a", "", "y", "", "b", "z"}},  // None reads as ""
    {R"((?<=[a-z])(?=[A-Z]))", "myBucketName", 0, {"my", "Bucket", "Name"}},
};

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, LikePythonSplit) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(re::Regex(c.pattern).split(c.text, c.maxsplit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Regex, SplitTable, ::testing::ValuesIn(kSplit));

TEST(Regex, NamedGroupsAndParticipation) {
    // Three named groups numbered 1 to 3 by position; val and unit are both optional.
    re::Regex rx(R"((?P<key>\w+)\s*=\s*(?P<val>\d+)?(?P<unit>[a-z]+)?)");
    auto m = rx.search("  size = 42");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group_count(), 3u);
    EXPECT_EQ(m->group("key"), "size");
    EXPECT_EQ(m->start("key"), 2u);
    // val ends at byte 11, the end of the text, so unit matched nothing and took no part.
    EXPECT_EQ(m->end("val"), 11u);
    EXPECT_TRUE(m->participated("val"));
    EXPECT_FALSE(m->participated("unit"));
    EXPECT_FALSE(m->group_opt("unit").has_value());
    // A group that took no part reads as an empty string through group, as npos through start, and
    // as no value through group_opt.
    EXPECT_EQ(m->group("unit"), "");
    EXPECT_EQ(m->start(3), re::Match::npos);
    EXPECT_EQ(m->group_index("val"), 2u);
    // Unknown names and indexes past group_count throw std::out_of_range instead of returning
    // empty.
    EXPECT_THROW(m->group("nope"), std::out_of_range);
    EXPECT_THROW(m->group(4), std::out_of_range);
}

// findall returns whole matches without groups and group 1 with exactly one group; with two or
// more it throws std::logic_error and findall_groups must be used, where a group that took no part
// gives an empty string.
TEST(Regex, FindallShapes) {
    EXPECT_EQ(re::Regex(R"(\d+)").findall("a1 b22 c333"),
              (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_EQ(re::Regex(R"((\w)=)").findall("a=1 b=2"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(re::Regex(R"((\w)=(\d)?)").findall_groups("a=1 b=x"),
              (std::vector<std::vector<std::string>>{{"a", "1"}, {"b", ""}}));
    EXPECT_THROW(re::Regex(R"((\w)=(\d)?)").findall("a=1"), std::logic_error);
}

// The callback's string is inserted as is: its backslash is not read as an escape, and scanning
// resumes after the replaced match in the original text.
TEST(Regex, CallbackResultIsNotRescanned) {
    re::Regex swap(R"((\w+)@(\w+))");
    EXPECT_EQ(swap.sub("joe@example x@y",
                       [](const re::Match& m) {
                           std::string host(m.group(2));
                           for (auto& ch : host) ch = static_cast<char>(std::toupper(ch));
                           return host + "\\" + std::string(m.group(1));
                       }),
              "EXAMPLE\\joe Y\\x");
    // The inserted text matches the pattern again but is left alone.
    re::Regex var(R"(\$\{(\w+)\})");
    EXPECT_EQ(var.sub("${a}${b}", [](const re::Match& m) { return "${" + m.str(1) + "}"; }),
              "${a}${b}");
}

// Returning false ends the scan: the first call returns true, the second false, so 2 of the 4
// digits are visited.
TEST(Regex, ForEachStopsWhenAsked) {
    re::Regex rx(R"(\d)");
    int seen = 0;
    rx.for_each("1 2 3 4", [&](const re::Match&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

// Unbalanced or unterminated syntax, reversed repeat bounds, a repeated group name and a
// quantifier with nothing to repeat are all reported as std::invalid_argument at construction.
TEST(Regex, BadPatternThrowsInvalidArgument) {
    // \C (one byte, even inside a character) is a bad escape in Python too.
    for (const char* p : {"(", "[a-", "a{2,1}", "(?P<x>a)(?P<x>b)", "*a", R"(\C)", R"(a\C+b)", R"([\C])"})
        EXPECT_THROW(re::Regex{p}, std::invalid_argument) << p;
}

// Ill-formed bytes are skipped instead of raising: b+ finds bytes 3..5 past the two bad bytes, and
// the lone trailing byte matches nothing.
TEST(Regex, IllFormedUtf8TextNeverFails) {
    re::Regex rx(R"(b+)");
    std::string text = "a\xff\xfe""bb\xc3";
    auto m = rx.search(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start(), 3u);
    EXPECT_EQ(m->end(), 5u);
    EXPECT_EQ(re::Regex(".").finditer(text).size(), 3u);  // a, b, b: bad bytes match nothing
}

// Text made only of ill-formed UTF-8 holds nothing a non-empty pattern can
// match. PCRE2 10.42's JIT ends caseless negated classes holding s or k past
// the text there (search("\xf7") gave 0..4, and sub/split then threw).
TEST(Regex, IllFormedUtf8GivesNoMatchAndNoOffsetPastTheText) {
    // Negated classes, dot and \W would each match any valid character, so any hit on these texts
    // could only come from treating bad bytes as one.
    const char* patterns[] = {"[^S]", "[^s]", "[^k]", "[^K]", "[^x]", ".", "\\W", "[^S]+"};
    const std::string texts[] = {"\xf7", "\xff", "\xc3", "\xe1\x80", "\xed\xa0\x80",
                                 "\xf4\x90\x80\x80", "\xc0\xaf", "\xf7\xf7\xf7\xf7\xf7"};
    // Both flag settings are run against every pattern and text.
    for (int flags : {0, static_cast<int>(re::IGNORECASE)}) {
        for (const char* p : patterns) {
            re::Regex rx(p, flags);
            for (const std::string& t : texts) {
                SCOPED_TRACE(std::string(p) + " flags " + std::to_string(flags) + " text of " +
                             std::to_string(t.size()) + " bytes");
                // Every start offset is tried, including the one at the end of the text.
                for (size_t pos = 0; pos <= t.size(); ++pos) {
                    EXPECT_FALSE(rx.search(t, pos));
                    EXPECT_FALSE(rx.match(t, pos));
                    EXPECT_FALSE(rx.fullmatch(t, pos));
                }
                EXPECT_TRUE(rx.finditer(t).empty());
                // With nothing matched, sub returns the text unchanged and split returns it as a
                // single piece.
                EXPECT_EQ(rx.sub(t, "x"), t);
                EXPECT_EQ(rx.split(t), std::vector<std::string>{t});
            }
        }
    }
    // Well-formed characters around the bad byte still match.
    re::Regex rx("[^S]", re::IGNORECASE);
    // The valid a is replaced and split yields an empty piece before it, while the bad byte after
    // it passes through.
    EXPECT_EQ(rx.sub("a\xf7", "x"), "x\xf7");
    EXPECT_EQ(rx.split("a\xf7"), (std::vector<std::string>{"", "\xf7"}));
}

// match and fullmatch only ever return a match that begins at pos.
TEST(Regex, AnchoredMatchReportedAfterPosIsNoMatch) {
    // match and fullmatch must return nothing here, even though a match exists starting one byte
    // past pos.
    re::Regex rx(R"(a\Kb)");  // \K makes PCRE2 report the match from after "a"
    EXPECT_FALSE(rx.match("ab"));
    EXPECT_FALSE(rx.fullmatch("ab"));
    auto m = rx.search("ab");
    ASSERT_TRUE(m);
    // search has no such anchor and reports the start after a, byte 1.
    EXPECT_EQ(m->start(), 1u);
}

TEST(Regex, CatastrophicBacktrackingIsNoMatch) {
    // Python would run for ages here; the match limit turns it into "no match".
    std::string text(40, 'a');
    text += 'b';
    re::Regex rx(R"((a+)+$)");
    // The 60 second bound only catches a run with no limit at all.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(rx.search(text));
    EXPECT_FALSE(rx.fullmatch(text));
    EXPECT_TRUE(rx.finditer(text).empty());
    EXPECT_EQ(rx.sub(text, "x"), text);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    // The same regex still works on friendly text afterwards.
    EXPECT_TRUE(rx.search("aaa"));

    // A match that exists further on is not reached once the limit is hit
    // at an earlier start: the call as a whole reads as no match.
    re::Regex later(R"((a+)+b)");
    // Bytes 0..39 are a, 40 is c, 41 a space and 42..43 ab; the search from 0 hits the limit at
    // the first start and reports no match, while starting at 41 skips the run and finds ab at 42.
    std::string hard = std::string(40, 'a') + "c ab";
    EXPECT_FALSE(later.search(hard));
    auto m = later.search(hard, 41);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start(), 42u);
}

// Each appended piece is 10 bytes and 10 MiB is a multiple of 10, so the loop adds exactly 1048576
// pieces before needle.
TEST(Regex, TenMegabyteLine) {
    const size_t n = 10u * 1024 * 1024;
    std::string line;
    line.reserve(n + 64);
    while (line.size() < n) line += "ab cd=\"x\" ";
    line += "needle";

    // needle$ sits in the last 6 bytes.
    auto m = re::Regex(R"(needle$)").search(line);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start(), line.size() - 6);

    // Repetition of a group across the whole line (deep backtracking stack).
    EXPECT_TRUE(re::Regex(R"((?:ab|cd|[ ="x])*needle)").fullmatch(line));
    // The greedy (.*) must back off from the end to the e of needle.
    EXPECT_TRUE(re::Regex(R"(^(.*)e$)").search(line));
    // The line ends in needle, so it has no trailing white space.
    EXPECT_FALSE(re::Regex(R"(\s+$)").search(line));

    // Removing needle leaves a whole number of pieces; each holds one cd="x" and two spaces, which
    // fixes the findall count and the size after removing white space.
    const size_t pieces = (line.size() - 6) / 10;
    EXPECT_EQ(re::Regex(R"re(cd="([^"]*)")re").findall(line).size(), pieces);
    std::string replaced = re::Regex(R"(\s+)").sub(line, "");
    EXPECT_EQ(replaced.size(), line.size() - pieces * 2);
}

}  // namespace
