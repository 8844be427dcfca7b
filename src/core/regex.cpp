// Runs Python-style regular expressions on PCRE2. The pattern is first rewritten where Python and
// PCRE2 read the same text differently, then compiled under Python-like options. Up to three
// variants (search, anchored, full) are compiled, each the first time it is needed. Every match
// call shares one process-wide match context that carries backtracking, depth and heap limits and
// a JIT stack. Reported offsets are checked before they are trusted. Found matches are copied into
// Match objects that share the Compiled data, so their names stay available. finditer, findall,
// sub and split all go through one walk that follows Python's rule for empty matches.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/utf8.hpp"

namespace tv::re {

namespace {

// Python's white-space set for str patterns, as class items.
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
    "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// Backtracking budget per match call. Catastrophic patterns stop here
// instead of running for hours; ordinary searches over 10 MB lines stay far below.
constexpr uint32_t kMatchLimit = 50'000'000;
// Only the interpreter (used when JIT is unavailable) counts depth and heap.
constexpr uint32_t kDepthLimit = 5'000'000;
// pcre2_set_heap_limit counts in KiB, so this is 512 MiB.
constexpr uint32_t kHeapLimitKiB = 512 * 1024;
// The JIT stack starts at 64 KiB and may grow up to kJitStackMax.
constexpr size_t kJitStackStart = 64 * 1024;
constexpr size_t kJitStackMax = 256 * 1024 * 1024;  // reserved lazily by the OS

// Owns the match context and the JIT stack for their whole lifetime. If the JIT stack cannot be
// created, the context is still used, only without an assigned stack.
struct MatchEnv {
    pcre2_match_context* ctx = nullptr;
    pcre2_jit_stack* stack = nullptr;
    MatchEnv() {
        ctx = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(ctx, kMatchLimit);
        pcre2_set_depth_limit(ctx, kDepthLimit);
        pcre2_set_heap_limit(ctx, kHeapLimitKiB);
        stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (stack) pcre2_jit_stack_assign(ctx, nullptr, stack);
    }
    ~MatchEnv() {
        pcre2_match_context_free(ctx);
        if (stack) pcre2_jit_stack_free(stack);
    }
    MatchEnv(const MatchEnv&) = delete;
    MatchEnv& operator=(const MatchEnv&) = delete;
};

// The function-local static is built on the first call, and its initialisation is synchronised by
// the language. Every match call below passes this same context.
pcre2_match_context* match_context() {
    static MatchEnv env;
    return env.ctx;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Translates an escape that reads differently in PCRE2 (outside or inside a
// class). Returns true and advances i past it when it handled the escape.
bool translate_common_escape(std::string_view p, size_t& i, std::string& out) {
    char e = p[i + 1];
    if (e == 'v') {  // Python: U+000B; PCRE2: any vertical space
        out += "\\x{b}";
        i += 2;
        return true;
    }
    if (e == 'u' || e == 'U') {
        size_t digits = e == 'u' ? 4 : 8;
        // With too few characters or a non-hex digit, nothing is consumed and false is returned,
        // so the caller copies the two escape characters unchanged.
        if (i + 2 + digits > p.size()) return false;
        for (size_t k = 0; k < digits; ++k)
            if (!is_hex(p[i + 2 + k])) return false;
        out += "\\x{";
        out.append(p.substr(i + 2, digits));
        out += '}';
        i += 2 + digits;
        return true;
    }
    return false;
}

// Translates one [...] class starting at p[i] == '['. Advances i past it.
void translate_class(std::string_view p, size_t& i, std::string& out) {
    // j starts after '[' and after an optional '^'.
    size_t j = i + 1;
    bool negated = false;
    if (j < p.size() && p[j] == '^') {
        negated = true;
        ++j;
    }
    std::string items;
    bool non_space = false;  // the class holds \S
    // A ']' seen while first is still true (right after '[' or '[^') is a literal, as in Python:
    // "[]a]" gives the items "\]a".
    bool first = true;
    for (; j < p.size(); first = false) {
        char c = p[j];
        if (c == ']' && !first) break;
        if (c == '\\' && j + 1 < p.size()) {
            char e = p[j + 1];
            // \s cannot stay as it is, because PCRE2's set differs from Python's; the ranges are
            // spliced into the class items.
            if (e == 's') {
                items += kSpaceItems;
                j += 2;
            } else if (e == 'S') {
                // \S cannot be written as items inside a class, so it is only noted here and
                // rebuilt after the loop.
                non_space = true;
                j += 2;
            } else if (!translate_common_escape(p, j, items)) {
                items.append(p.substr(j, 2));
                j += 2;
            }
            continue;
        }
        if (c == ']' || c == '[') {  // literal here in Python; keep PCRE2 from reading [: or an early ]
            items += '\\';
            items += c;
        } else {
            items += c;
        }
        ++j;
    }
    // j reached the end with no closing ']'. The untouched rest, '[' included, is copied so that
    // PCRE2's compile error points at it.
    if (j >= p.size()) {
        // Unterminated: let PCRE2 report it on the original text.
        out.append(p.substr(i));
        i = p.size();
        return;
    }
    i = j + 1;  // past ']'
    if (!non_space) {
        out += negated ? "[^" : "[";
        out += items;
        out += ']';
        return;
    }
    // A class holding \S: X|\S when plain, not-X and white space when negated.
    std::string space_class = "[" + std::string(kSpaceItems) + "]";
    std::string non_space_class = "[^" + std::string(kSpaceItems) + "]";
    if (!negated) {
        out += items.empty() ? non_space_class : "(?:[" + items + "]|" + non_space_class + ")";
    } else {
        out += items.empty() ? space_class : "(?:(?![" + items + "])" + space_class + ")";
    }
}

// Copies p in one pass and rewrites only the escapes, classes and "{," that differ. A lone
// trailing backslash falls through to the plain copy. \Z becomes \z because Python's \Z matches
// only at the very end of the text.
std::string translate(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char e = p[i + 1];
            if (e == 's') {
                out += '[';
                out += kSpaceItems;
                out += ']';
                i += 2;
            } else if (e == 'S') {
                out += "[^";
                out += kSpaceItems;
                out += ']';
                i += 2;
            } else if (e == 'Z') {
                out += "\\z";
                i += 2;
            } else if (!translate_common_escape(p, i, out)) {
                out.append(p.substr(i, 2));
                i += 2;
            }
        } else if (c == '[') {
            translate_class(p, i, out);
        } else if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
            // Python reads {,n} as {0,n}
            size_t j = i + 2;
            while (j < p.size() && is_digit(p[j])) ++j;
            // "{,3}" emits "{0" and consumes just the '{'; the following iterations copy ",3}",
            // which yields "{0,3}". Forms such as "{,}" or "{,x" stay literal.
            if (j > i + 2 && j < p.size() && p[j] == '}') {
                out += "{0";
                ++i;
            } else {
                out += c;
                ++i;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// These values index Compiled::code.
enum Variant { kSearch = 0, kAnchored = 1, kFull = 2 };

}  // namespace

// Holds the pattern, its flags and its translated text, up to three compiled variants, and the
// group count and names read from the search variant. It owns the pcre2_code objects, so it cannot
// be copied.
struct Compiled {
    std::string pattern;
    int flags = 0;
    std::string translated;
    pcre2_code* code[3] = {nullptr, nullptr, nullptr};
    uint32_t capture_count = 0;
    std::vector<std::pair<std::string, size_t>> names;

    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() {
        for (auto* c : code)
            if (c) pcre2_code_free(c);
    }

    // Compiles the translated text for one variant and caches it in code[v]. The error offset in
    // the exception counts into the translated text, which can differ from the pattern shown.
    // PCRE2_MATCH_INVALID_UTF lets subjects hold ill-formed UTF-8 without an error.
    pcre2_code* compile(Variant v) {
        // \C (one byte, even inside a character) is an error in Python.
        uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;
        if (flags & IGNORECASE) options |= PCRE2_CASELESS;
        // Python's multi-line ^ also matches after a final newline.
        if (flags & MULTILINE) options |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX;
        if (flags & DOTALL) options |= PCRE2_DOTALL;
        if (v == kAnchored) options |= PCRE2_ANCHORED;
        if (v == kFull) options |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
        pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
        // Only LF counts as a newline for ., $ and ^, while \R still accepts every Unicode line
        // break.
        pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
        pcre2_set_bsr(cctx, PCRE2_BSR_UNICODE);
        int err = 0;
        PCRE2_SIZE err_off = 0;
        pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                      translated.size(), options, &err, &err_off, cctx);
        pcre2_compile_context_free(cctx);
        if (!c) {
            PCRE2_UCHAR buf[256];
            pcre2_get_error_message(err, buf, sizeof buf);
            throw std::invalid_argument("bad regular expression '" + pattern +
                                        "': " + reinterpret_cast<const char*>(buf) +
                                        " at offset " + std::to_string(err_off));
        }
        // Without JIT pcre2_match falls back to the interpreter under the same limits.
        pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
        code[v] = c;
        return c;
    }

    // The constructor compiles kSearch; the anchored and full variants are compiled on the first
    // match or fullmatch call. Those calls can also throw on compile errors.
    pcre2_code* get(Variant v) { return code[v] ? code[v] : compile(v); }

    // Requires code[kSearch] to be compiled. Each name-table entry holds a big-endian group number
    // in two bytes, then the NUL-terminated name. For example, the bytes 00 02 'y' 'e' 'a' 'r' 00
    // give ("year", 2).
    void read_names() {
        pcre2_pattern_info(code[kSearch], PCRE2_INFO_CAPTURECOUNT, &capture_count);
        uint32_t count = 0, entry_size = 0;
        PCRE2_SPTR table = nullptr;
        pcre2_pattern_info(code[kSearch], PCRE2_INFO_NAMECOUNT, &count);
        if (count == 0) return;
        pcre2_pattern_info(code[kSearch], PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
        pcre2_pattern_info(code[kSearch], PCRE2_INFO_NAMETABLE, &table);
        for (uint32_t k = 0; k < count; ++k) {
            PCRE2_SPTR e = table + k * entry_size;
            size_t n = (static_cast<size_t>(e[0]) << 8) | e[1];
            names.emplace_back(reinterpret_cast<const char*>(e + 2), n);
        }
    }
};

namespace {

struct MatchData {
    pcre2_match_data* md;
    // The match data is sized from the pattern's own capture count, so every group fits; a failed
    // allocation throws bad_alloc.
    explicit MatchData(const pcre2_code* c) : md(pcre2_match_data_create_from_pattern(c, nullptr)) {
        if (!md) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(md); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// Offsets that a match of this variant from pos can have. PCRE2 10.42's JIT
// takes ill-formed UTF-8 for characters in caseless negated classes holding
// s or k, even past the end of the text; an anchored call can report a start
// after pos. Nothing may match ill-formed bytes, so a match over them is void.
bool offsets_sane(pcre2_match_data* md, int rc, std::string_view text, size_t pos, Variant v) {
    // A positive rc is one more than the highest pair that was set, so only those pairs are
    // checked, capped at the ovector size. Unset pairs are skipped.
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const size_t pairs = std::min<size_t>(static_cast<size_t>(rc), pcre2_get_ovector_count(md));
    for (size_t k = 0; k < pairs; ++k) {
        if (ov[2 * k] == PCRE2_UNSET) continue;
        if (ov[2 * k] > ov[2 * k + 1] || ov[2 * k + 1] > text.size()) return false;
    }
    // The start must not lie before pos. Anchored variants must start exactly at pos, and the full
    // variant must also end at the end of the text.
    if (ov[0] < pos) return false;
    if (v != kSearch && ov[0] != pos) return false;
    if (v == kFull && ov[1] != text.size()) return false;
    return utf8::valid(text.substr(ov[0], ov[1] - ov[0]));
}

// PCRE2 10.42's JIT can report (and so read) past the end of ill-formed text;
// its interpreter handles such text as documented. Checked once per text.
uint32_t engine_for(std::string_view text) { return utf8::valid(text) ? 0 : PCRE2_NO_JIT; }

// One match call. Every failure, limits and impossible offsets included,
// counts as no match.
bool run(const pcre2_code* code, Variant v, std::string_view text, size_t pos, uint32_t options,
         pcre2_match_data* md) {
    // An empty string_view may have a null data pointer, so "" is passed instead to give PCRE2 a
    // real address.
    PCRE2_SPTR subject = reinterpret_cast<PCRE2_SPTR>(text.data() ? text.data() : "");
    int rc = pcre2_match(code, subject, text.size(), pos, options, md, match_context());
    // A negative rc (no match, a limit hit, an error) and zero both count as no match.
    return rc > 0 && offsets_sane(md, rc, text, pos, v);
}

}  // namespace

// --------------------------------------------------------------------- Match

namespace {
// Searches the names linearly and returns the first entry with this name. Unknown names throw
// out_of_range.
size_t name_to_index(const Compiled& c, std::string_view name) {
    for (const auto& [n, idx] : c.names)
        if (n == name) return idx;
    throw std::out_of_range("no such group: " + std::string(name));
}
}  // namespace

size_t Match::group_index(std::string_view name) const { return name_to_index(*compiled_, name); }

// ovector_ always holds 2 * (capture_count + 1) entries, so this equals the pattern's capture
// count.
size_t Match::group_count() const { return ovector_.size() / 2 - 1; }

// Out-of-range indexes give false here instead of throwing.
bool Match::participated(size_t i) const {
    return 2 * i + 1 < ovector_.size() && ovector_[2 * i] != npos;
}
bool Match::participated(std::string_view name) const { return participated(group_index(name)); }

// For a group that did not take part in the match, this returns npos rather than throwing.
size_t Match::start(size_t i) const {
    if (2 * i + 1 >= ovector_.size()) throw std::out_of_range("no such group");
    return ovector_[2 * i];
}
size_t Match::end(size_t i) const {
    if (2 * i + 1 >= ovector_.size()) throw std::out_of_range("no such group");
    return ovector_[2 * i + 1];
}
size_t Match::start(std::string_view name) const { return start(group_index(name)); }
size_t Match::end(std::string_view name) const { return end(group_index(name)); }

std::optional<std::string_view> Match::group_opt(size_t i) const {
    if (2 * i + 1 >= ovector_.size()) throw std::out_of_range("no such group");
    if (ovector_[2 * i] == npos) return std::nullopt;
    return text_.substr(ovector_[2 * i], ovector_[2 * i + 1] - ovector_[2 * i]);
}
std::optional<std::string_view> Match::group_opt(std::string_view name) const {
    return group_opt(group_index(name));
}
// A group that did not take part gives an empty view, the same as an empty capture; group_opt
// tells the two apart.
std::string_view Match::group(size_t i) const { return group_opt(i).value_or(std::string_view()); }
std::string_view Match::group(std::string_view name) const { return group(group_index(name)); }

// --------------------------------------------------------------------- Regex

Regex::Regex(std::string_view pattern, int flags) : c_(std::make_shared<Compiled>()) {
    c_->pattern = std::string(pattern);
    c_->flags = flags;
    c_->translated = translate(pattern);
    c_->compile(kSearch);
    c_->read_names();
}

Regex::~Regex() = default;

size_t Regex::group_count() const { return c_->capture_count; }
const std::string& Regex::pattern() const { return c_->pattern; }
int Regex::flags() const { return c_->flags; }

struct MatchAccess {
    // Copies the offset pairs out of the PCRE2 match data, so the Match keeps no hold on it. Pairs
    // that are unset or beyond the ovector stay npos.
    static Match make(std::string_view text, pcre2_match_data* md,
                      const std::shared_ptr<const Compiled>& c) {
        Match m;
        m.text_ = text;
        m.compiled_ = c;
        size_t pairs = static_cast<size_t>(c->capture_count) + 1;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        uint32_t have = pcre2_get_ovector_count(md);
        m.ovector_.assign(2 * pairs, Match::npos);
        for (size_t k = 0; k < pairs && k < have; ++k) {
            if (ov[2 * k] == PCRE2_UNSET) continue;
            m.ovector_[2 * k] = ov[2 * k];
            m.ovector_[2 * k + 1] = ov[2 * k + 1];
        }
        return m;
    }
};

namespace {

// A pos past the end is clamped: pos 10 on a 4-byte text searches from 4, where only an empty
// match can succeed.
std::optional<Match> match_once(const std::shared_ptr<Compiled>& c, Variant v,
                                std::string_view text, size_t pos) {
    if (pos > text.size()) pos = text.size();
    const pcre2_code* code = c->get(v);
    MatchData md(code);
    if (!run(code, v, text, pos, engine_for(text), md.md)) return std::nullopt;
    return MatchAccess::make(text, md.md, c);
}

// The walk behind finditer/sub/split: after an empty match the next one may
// not be empty at the same place; after a non-empty one it may start right there.
void walk(const std::shared_ptr<Compiled>& c, std::string_view text, size_t pos,
          const std::function<bool(const Match&)>& fn) {
    if (pos > text.size()) pos = text.size();
    const pcre2_code* code = c->get(kSearch);
    MatchData md(code);
    const uint32_t engine = engine_for(text);
    // PCRE2_NOTEMPTY_ATSTART forbids an empty match at pos but allows a non-empty one there, or
    // any match later. With "x*" on "ab", the matches are the empty ones at 0, 1 and 2.
    bool must_advance = false;
    // pos never exceeds the text size, so the loop ends only when a search fails or fn returns
    // false.
    while (pos <= text.size()) {
        if (!run(code, kSearch, text, pos, engine | (must_advance ? PCRE2_NOTEMPTY_ATSTART : 0), md.md)) return;
        Match m = MatchAccess::make(text, md.md, c);
        size_t s = m.start(0), e = m.end(0);
        if (!fn(m)) return;
        must_advance = (s == e);
        pos = e;
    }
}

}  // namespace

std::optional<Match> Regex::search(std::string_view text, size_t pos) const {
    return match_once(c_, kSearch, text, pos);
}
// Anchored at pos; fullmatch additionally requires the match to end at the end of the text, not at
// a pos-relative end.
std::optional<Match> Regex::match(std::string_view text, size_t pos) const {
    return match_once(c_, kAnchored, text, pos);
}
std::optional<Match> Regex::fullmatch(std::string_view text, size_t pos) const {
    return match_once(c_, kFull, text, pos);
}

void Regex::for_each(std::string_view text, const std::function<bool(const Match&)>& fn,
                     size_t pos) const {
    walk(c_, text, pos, fn);
}

std::vector<Match> Regex::finditer(std::string_view text, size_t pos) const {
    std::vector<Match> out;
    walk(c_, text, pos, [&](const Match& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

// With no group this collects the whole match (g == 0). With one group it collects group 1, which
// is empty when that group did not take part.
std::vector<std::string> Regex::findall(std::string_view text) const {
    if (c_->capture_count > 1)
        throw std::logic_error("findall on a pattern with several groups: use findall_groups");
    size_t g = c_->capture_count;
    std::vector<std::string> out;
    walk(c_, text, 0, [&](const Match& m) {
        out.emplace_back(m.group(g));
        return true;
    });
    return out;
}

// Each row holds one string per group; a pattern with no groups gives empty rows.
std::vector<std::vector<std::string>> Regex::findall_groups(std::string_view text) const {
    std::vector<std::vector<std::string>> out;
    walk(c_, text, 0, [&](const Match& m) {
        std::vector<std::string> row;
        for (size_t g = 1; g <= c_->capture_count; ++g) row.emplace_back(m.group(g));
        out.push_back(std::move(row));
        return true;
    });
    return out;
}

// A count of 0 replaces every match; otherwise the walk stops after the count-th replacement. repl
// runs once per match, in text order. Example: "a+" on "baab" with "-" gives "b-b".
std::string Regex::sub(std::string_view text, const std::function<std::string(const Match&)>& repl,
                       size_t count) const {
    std::string out;
    size_t last = 0, done = 0;
    walk(c_, text, 0, [&](const Match& m) {
        size_t s = std::max(m.start(0), last);
        out.append(text.substr(last, s - last));
        out += repl(m);
        last = m.end(0);
        return count == 0 || ++done < count;
    });
    out.append(text.substr(last));
    return out;
}

// The literal is inserted as it is, so group references such as \1 are not expanded.
std::string Regex::sub(std::string_view text, std::string_view literal, size_t count) const {
    return sub(text, [&](const Match&) { return std::string(literal); }, count);
}

// Captured groups are inserted between the pieces, and a group that did not take part adds an
// empty string. Splitting "a,b" on "(,)" gives ["a", ",", "b"]. A maxsplit of 0 means no limit.
std::vector<std::string> Regex::split(std::string_view text, size_t maxsplit) const {
    std::vector<std::string> out;
    size_t last = 0, done = 0;
    walk(c_, text, 0, [&](const Match& m) {
        size_t s = std::max(m.start(0), last);
        out.emplace_back(text.substr(last, s - last));
        for (size_t g = 1; g <= c_->capture_count; ++g) out.emplace_back(m.group(g));
        last = m.end(0);
        return maxsplit == 0 || ++done < maxsplit;
    });
    out.emplace_back(text.substr(last));
    return out;
}

}  // namespace tv::re
