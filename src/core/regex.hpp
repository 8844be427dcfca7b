// Regular expressions with Python `re` semantics, run by PCRE2 (UTF + UCP, JIT).
//
// Patterns are written in Python syntax; the few places where PCRE2 reads the
// same text differently are translated at construction (`\s`/`\S` become
// Python's white-space set, `\Z` means end of text, `\v` is U+000B,
// `\uXXXX`/`\UXXXXXXXX` are code points). `\d`, `\w` and `\b` are
// Unicode-aware as in Python str patterns.
//
// Offsets are byte offsets into the UTF-8 text (Python counts code points).
// Text that is not valid UTF-8 never makes a call fail: ill-formed bytes
// simply match nothing. A match that PCRE2 reports over ill-formed bytes,
// past the end of the text, or (match, fullmatch) not starting at pos is
// treated as no match, like the limits below. `\C` is refused, as in Python.
//
// Resource limits: a search that hits the match limit (catastrophic
// backtracking), the depth/heap limit or the JIT stack limit is treated as
// "no match" at that point: search/match/fullmatch return no match, and the
// iterating calls (finditer, findall, sub, split) stop there as if no further
// match existed. Lines of many megabytes are fine.
//
// Usage: `static const tv::re::Regex kPat(R"(\bfoo\s*=)");` compiles once.
// Matches refer to the text they were made from: keep the text alive.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::re {

enum Flag : int {
    IGNORECASE = 1,
    MULTILINE = 2,
    DOTALL = 4,
};

struct Compiled;  // PCRE2 code and group names, shared by a Regex and its matches

class Match {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Group 0 is the whole match. A group that did not take part reads as the
    // empty text; ask participated() to tell it from an empty capture.
    std::string_view group(size_t i = 0) const;
    std::string_view group(std::string_view name) const;
    std::string str(size_t i = 0) const { return std::string(group(i)); }
    std::string str(std::string_view name) const { return std::string(group(name)); }
    // Python's None for a group that did not take part.
    std::optional<std::string_view> group_opt(size_t i) const;
    std::optional<std::string_view> group_opt(std::string_view name) const;
    bool participated(size_t i) const;
    bool participated(std::string_view name) const;
    // Byte offsets; npos for a group that did not take part.
    size_t start(size_t i = 0) const;
    size_t end(size_t i = 0) const;
    size_t start(std::string_view name) const;
    size_t end(std::string_view name) const;
    // Number of capturing groups in the pattern (group 0 not counted), like len(m.groups()).
    size_t group_count() const;
    // Group number of a name; throws std::out_of_range for an unknown name.
    size_t group_index(std::string_view name) const;
    std::string_view text() const { return text_; }

private:
    friend struct MatchAccess;
    std::string_view text_;
    std::vector<size_t> ovector_;  // start,end pairs for groups 0..n
    std::shared_ptr<const Compiled> compiled_;
};

class Regex {
public:
    // Throws std::invalid_argument with PCRE2's message and offset on a bad pattern.
    explicit Regex(std::string_view pattern, int flags = 0);
    ~Regex();
    Regex(const Regex&) = default;
    Regex& operator=(const Regex&) = default;
    Regex(Regex&&) noexcept = default;
    Regex& operator=(Regex&&) noexcept = default;

    // First match anywhere at or after byte offset pos. As in Python, `^` and
    // `\A` still mean the start of the whole text, and look-behind sees text before pos.
    std::optional<Match> search(std::string_view text, size_t pos = 0) const;
    // Match that must begin exactly at pos (Python's pattern.match(text, pos)).
    std::optional<Match> match(std::string_view text, size_t pos = 0) const;
    // Match that must span from pos to the end of the text.
    std::optional<Match> fullmatch(std::string_view text, size_t pos = 0) const;

    // All non-overlapping matches left to right. An empty match is allowed
    // right after a non-empty one, never twice at the same position.
    std::vector<Match> finditer(std::string_view text, size_t pos = 0) const;
    // Same walk through a callback; return false from it to stop early.
    void for_each(std::string_view text, const std::function<bool(const Match&)>& fn,
                  size_t pos = 0) const;
    // Python's findall for patterns with at most one group: the whole match
    // when there is no group, else group 1 (empty when it did not take part).
    // Throws std::logic_error for a pattern with several groups: use findall_groups.
    std::vector<std::string> findall(std::string_view text) const;
    // One vector of groups 1..n per match (the tuples of Python's findall).
    std::vector<std::vector<std::string>> findall_groups(std::string_view text) const;

    // Replace matches (all when count == 0, else the first count). The
    // callback's text and the literal replacement are inserted as they are:
    // no backslash or group processing, and never scanned again.
    std::string sub(std::string_view text, const std::function<std::string(const Match&)>& repl,
                    size_t count = 0) const;
    std::string sub(std::string_view text, std::string_view literal, size_t count = 0) const;

    // Python's re.split: the pieces between matches, with the captured groups
    // of each match placed between them (empty for a group that did not take
    // part); maxsplit == 0 means no limit.
    std::vector<std::string> split(std::string_view text, size_t maxsplit = 0) const;

    size_t group_count() const;
    const std::string& pattern() const;  // the pattern as given (Python syntax)
    int flags() const;

private:
    std::shared_ptr<Compiled> c_;
};

}  // namespace tv::re
