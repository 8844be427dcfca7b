/*
 * Handles paths as text: normalising, joining, splitting and sorting them by components. It also
 * checks status through stat, walks directory trees recursively with its own name-pattern compiler
 * and matcher, and reads files, reporting failures with Python-style error text. The text helpers
 * all build on split_components and assemble and never touch the file system. rglob compiles the
 * pattern once and walks depth-first with an explicit stack, passing each matching entry to a
 * callback. read_text and read_text_replace both read through read_bytes and differ only in how
 * they treat bytes that are not valid UTF-8.
 */
#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace tv::fs {

// ---------------------------------------------------------------- path text

namespace {

// Components of the text without "", "." ; absolute tells of a leading "/".
std::vector<std::string_view> split_components(std::string_view path, bool& absolute) {
    absolute = !path.empty() && path[0] == '/';
    std::vector<std::string_view> out;
    size_t i = 0;
    // The test uses <= so the piece after the last "/" is also visited. For example, "a//b/"
    // yields ["a", "b"]. ".." components are kept, not collapsed.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        if (!c.empty() && c != ".") out.push_back(c);
        i = j + 1;
    }
    return out;
}

std::string assemble(const std::vector<std::string_view>& comps, bool absolute) {
    size_t total = absolute ? 1 : 0;
    for (auto c : comps) total += c.size() + 1;
    std::string out;
    out.reserve(total);
    if (absolute) out.push_back('/');
    for (size_t k = 0; k < comps.size(); ++k) {
        if (k > 0) out.push_back('/');
        out.append(comps[k].data(), comps[k].size());
    }
    // A relative path with no components becomes ".", so normalize("./") is ".". An absolute path
    // with none stays "/".
    if (out.empty()) out.push_back('.');
    return out;
}

// Child of a normalised directory path; name holds no "/".
std::string child(const std::string& dir, std::string_view name) {
    // Matches what normalize produces: the child of "." is "name", not "./name". The call to
    // back() relies on dir never being empty, and root "/" gets no doubled slash.
    if (dir == ".") return std::string(name);
    std::string out = dir;
    if (out.back() != '/') out += '/';
    out.append(name);
    return out;
}

}  // namespace

std::string normalize(std::string_view path) {
    bool absolute = false;
    auto comps = split_components(path, absolute);
    return assemble(comps, absolute);
}

std::string join(std::string_view base, std::string_view rel) {
    // An absolute rel replaces base entirely, as in pathlib's joining.
    if (!rel.empty() && rel[0] == '/') return normalize(rel);
    if (base.empty()) return normalize(rel);
    std::string both(base);
    both += '/';
    both.append(rel);
    return normalize(both);
}

std::vector<std::string> parts(std::string_view path) {
    bool absolute = false;
    auto comps = split_components(path, absolute);
    std::vector<std::string> out;
    // An absolute path gets "/" as its first part, so "/a/b" gives ["/", "a", "b"].
    if (absolute) out.emplace_back("/");
    for (auto c : comps) out.emplace_back(c);
    return out;
}

std::string name(std::string_view path) {
    bool absolute = false;
    auto comps = split_components(path, absolute);
    return comps.empty() ? std::string() : std::string(comps.back());
}

std::string parent(std::string_view path) {
    bool absolute = false;
    auto comps = split_components(path, absolute);
    if (!comps.empty()) comps.pop_back();
    return assemble(comps, absolute);
}

std::string suffix(std::string_view path) {
    std::string n = name(path);
    size_t i = n.rfind('.');
    // A dot in first place (".bashrc") or last place ("a.") gives no suffix. "a.tar.gz" gives
    // ".gz".
    if (i == std::string::npos || i == 0 || i + 1 >= n.size()) return {};
    return n.substr(i);
}

std::string stem(std::string_view path) {
    std::string n = name(path);
    size_t i = n.rfind('.');
    if (i == std::string::npos || i == 0 || i + 1 >= n.size()) return n;
    return n.substr(0, i);
}

bool component_less(std::string_view a, std::string_view b) {
    bool abs_a = false, abs_b = false;
    auto ca = split_components(a, abs_a);
    auto cb = split_components(b, abs_b);
    // Absolute paths come before relative ones. Otherwise components are compared one by one, so
    // "a/b" sorts before "a-b", since "a" is a prefix of "a-b".
    if (abs_a != abs_b) return abs_a;  // "/" sorts before any name
    // Byte order of UTF-8 is code-point order.
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

void sort_by_components(std::vector<std::string>& paths) {
    // The sort is stable, so paths with equal components, such as "a//b" and "a/b", keep their
    // input order.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return component_less(a, b); });
}

// ------------------------------------------------------------------- status

namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// pathlib reads these as "nothing there"; everything else is a real failure.
bool not_found_errno(int err) {
    return err == ENOENT || err == ENOTDIR || err == ELOOP || err == EBADF;
}

}  // namespace

// A path holding a NUL would be cut short by c_str() and would test a different file, so it counts
// as absent.
bool exists(const std::string& path) noexcept {
    struct stat st;
    return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

bool is_file(const std::string& path) noexcept {
    struct stat st;
    return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) noexcept {
    struct stat st;
    return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_symlink(const std::string& path) noexcept {
    struct stat st;
    return !has_nul(path) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string os_error_text(int err, std::string_view path) {
    char buf[256];
    // GNU strerror_r returns the message pointer (possibly not buf).
    const char* msg = strerror_r(err, buf, sizeof buf);
    return "[Errno " + std::to_string(err) + "] " + msg + ": " + py::repr_str(path);
}

// Unlike exists(), only not-found errors mean Missing here. Others, such as EACCES, throw Error
// with the errno and Python-style text.
Kind kind(const std::string& path) {
    if (has_nul(path)) return Kind::Missing;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        if (not_found_errno(err)) return Kind::Missing;
        throw Error(err, os_error_text(err, path));
    }
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    return Kind::Other;
}

// ---------------------------------------------------------- recursive glob

namespace {

struct ClassItem {
    char32_t lo, hi;
};

// One element of a name pattern.
struct Token {
    enum Type { Literal, Any, Star, Class } type;
    char32_t cp = 0;
    bool negated = false;
    std::vector<ClassItem> items;
};

std::vector<Token> compile_name_pattern(std::string_view pattern) {
    std::u32string p = utf8::to_u32(pattern);
    std::vector<Token> out;
    size_t i = 0, n = p.size();
    while (i < n) {
        char32_t c = p[i++];
        // Runs of "*" collapse into one Star token, so "**" acts like "*".
        if (c == U'*') {
            if (out.empty() || out.back().type != Token::Star) out.push_back({Token::Star, 0, false, {}});
        } else if (c == U'?') {
            out.push_back({Token::Any, 0, false, {}});
        } else if (c == U'[') {
            size_t j = i;
            if (j < n && p[j] == U'!') ++j;
            // A "]" right after "[" or "[!" is a member, not the end: "[]a]" matches "]" or "a".
            // With no closing "]", the "[" is a literal.
            if (j < n && p[j] == U']') ++j;
            while (j < n && p[j] != U']') ++j;
            if (j >= n) {
                out.push_back({Token::Literal, U'[', false, {}});
                continue;
            }
            Token t{Token::Class, 0, false, {}};
            size_t k = i;
            if (p[k] == U'!') {
                t.negated = true;
                ++k;
            }
            // Ranges a-b; a "-" first or last is literal; an empty range (z-a) matches nothing.
            while (k < j) {
                // A range needs a character after the "-" inside the class, so "[a-]" gives the
                // items "a" and "-".
                if (k + 2 < j && p[k + 1] == U'-') {
                    t.items.push_back({p[k], p[k + 2]});
                    k += 3;
                } else {
                    t.items.push_back({p[k], p[k]});
                    ++k;
                }
            }
            out.push_back(std::move(t));
            i = j + 1;
        } else {
            out.push_back({Token::Literal, c, false, {}});
        }
    }
    return out;
}

bool token_matches(const Token& t, char32_t c) {
    switch (t.type) {
        case Token::Literal: return t.cp == c;
        case Token::Any: return true;
        case Token::Class: {
            bool in = false;
            for (const auto& r : t.items)
                if (r.lo <= c && c <= r.hi) {
                    in = true;
                    break;
                }
            // A negated class matches exactly the characters outside its items.
            return in != t.negated;
        }
        case Token::Star: return true;
    }
    return false;
}

// Greedy match with one backtrack point per star: linear memory, no recursion.
bool match_tokens(const std::vector<Token>& toks, const std::u32string& s) {
    size_t ti = 0, si = 0;
    size_t star_t = std::string::npos, star_s = 0;
    while (si < s.size()) {
        if (ti < toks.size() && toks[ti].type == Token::Star) {
            star_t = ti++;
            star_s = si;
        } else if (ti < toks.size() && token_matches(toks[ti], s[si])) {
            ++ti;
            ++si;
        } else if (star_t != std::string::npos) {
            ti = star_t + 1;
            si = ++star_s;
        } else {
            return false;
        }
    }
    while (ti < toks.size() && toks[ti].type == Token::Star) ++ti;
    return ti == toks.size();
}

struct Entry {
    std::string name;
    bool enter;  // a real directory (not a link to one)
};

// Lists a directory in the order the file system gives; false when it cannot be listed.
bool list_dir(const std::string& dir, std::vector<Entry>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (true) {
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) break;
        std::string_view nm = e->d_name;
        if (nm == "." || nm == "..") continue;
        bool enter = false;
        // Entries of unknown type are checked with lstat, so links to directories are never
        // entered. Those reported as DT_LNK stay false as well.
        if (e->d_type == DT_DIR) {
            enter = true;
        } else if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            std::string p = child(dir, nm);
            enter = ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back({std::string(nm), enter});
    }
    ::closedir(d);
    return true;
}

}  // namespace

bool fnmatch(std::string_view name, std::string_view pattern) {
    return match_tokens(compile_name_pattern(pattern), utf8::to_u32(name));
}

void rglob(std::string_view root, std::string_view pattern,
           const std::function<bool(const std::string& path)>& visit) {
    std::string top = normalize(root);
    // A root that is not a directory yields nothing and never calls visit.
    if (!is_dir(top)) return;
    const std::vector<Token> toks = compile_name_pattern(pattern);

    struct Frame {
        std::string path;
        std::vector<std::string> subdirs;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    std::vector<Entry> entries;
    // Reports a directory's matches and queues its subdirectories; false stops the walk.
    auto open_dir = [&](std::string path) -> bool {
        entries.clear();
        // A directory that cannot be opened is skipped silently, and the walk goes on.
        if (!list_dir(path, entries)) return true;
        Frame f;
        for (const Entry& e : entries) {
            // A directory's own matches are reported before any of its subdirectories are opened,
            // so the order is pre-order. If visit returns false, the whole walk stops at once.
            if (match_tokens(toks, utf8::to_u32(e.name)) && !visit(child(path, e.name))) return false;
            if (e.enter) f.subdirs.push_back(e.name);
        }
        f.path = std::move(path);
        stack.push_back(std::move(f));
        return true;
    };
    if (!open_dir(top)) return;
    while (!stack.empty()) {
        // f is not used after open_dir, because pushing a new Frame may move the stack's storage.
        Frame& f = stack.back();
        if (f.next == f.subdirs.size()) {
            stack.pop_back();
            continue;
        }
        // next is advanced before descending, so each subdirectory is opened once.
        std::string sub = child(f.path, f.subdirs[f.next++]);
        if (!open_dir(std::move(sub))) return;
    }
}

std::vector<std::string> rglob(std::string_view root, std::string_view pattern) {
    std::vector<std::string> out;
    rglob(root, pattern, [&](const std::string& p) {
        out.push_back(p);
        return true;
    });
    return out;
}

// ------------------------------------------------------------------ reading

bool read_bytes(const std::string& path, std::string& out, std::string& error) {
    out.clear();
    error.clear();
    if (has_nul(path)) {
        error = "embedded null byte";
        return false;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = os_error_text(errno, path);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = os_error_text(errno, path);
        ::close(fd);
        return false;
    }
    // Directories are reported as EISDIR, matching what Python's open() says. FIFOs, devices and
    // the like get their own message.
    if (S_ISDIR(st.st_mode)) {
        error = os_error_text(EISDIR, path);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "Not a regular file: " + py::repr_str(path);
        ::close(fd);
        return false;
    }
    // The size is only a reservation hint. The loop reads until read returns 0, so a file that
    // grew or shrank is still read whole.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            error = os_error_text(errno, path);
            ::close(fd);
            out.clear();
            return false;
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return true;
}

// Returns Python's UnicodeDecodeError message for the first invalid sequence, or "" when all bytes
// are valid UTF-8.
std::string utf8_error_text(std::string_view b) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(b[k]); };
    size_t i = 0, n = b.size();
    while (i < n) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            // These bounds follow the UTF-8 rules on the second byte. E0 needs A0 or more (no
            // overlong forms), ED at most 9F (no surrogates), F0 at least 90, and F4 at most 8F
            // (nothing above U+10FFFF).
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        std::string reason;
        size_t end = i + 1;  // exclusive end of the reported bytes
        if (need == 0) {
            reason = "invalid start byte";
        } else {
            size_t k = 1;
            // k stops at the first bad byte. For E2 82 41, k becomes 2 and the message covers
            // positions i to i+1: "invalid continuation byte". For E2 82 at the end of data, the
            // loop stops at n with k = 2: "unexpected end of data".
            for (; k <= need && i + k < n; ++k) {
                unsigned char x = byte(i + k);
                bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
                if (!ok) break;
            }
            if (k > need) {
                i += need + 1;
                continue;
            }
            end = i + k;
            reason = i + k >= n ? "unexpected end of data" : "invalid continuation byte";
        }
        char head[96];
        // A one-byte span names the byte itself, so a lone 0x80 at position 5 reads "can't decode
        // byte 0x80 in position 5: invalid start byte".
        if (end - i == 1)
            std::snprintf(head, sizeof head, "can't decode byte 0x%02x in position %zu", c, i);
        else
            std::snprintf(head, sizeof head, "can't decode bytes in position %zu-%zu", i, end - 1);
        return std::string("'utf-8' codec ") + head + ": " + reason;
    }
    return {};
}

bool read_text(const std::string& path, std::string& out, std::string& error) {
    std::string bytes;
    if (!read_bytes(path, bytes, error)) {
        out.clear();
        return false;
    }
    // Invalid UTF-8 fails the whole read with the decode message and leaves out empty.
    if (!utf8::valid(bytes)) {
        error = utf8_error_text(bytes);
        out.clear();
        return false;
    }
    out = utf8::universal_newlines(bytes);
    return true;
}

bool read_text_replace(const std::string& path, std::string& out, std::string& error) {
    std::string bytes;
    if (!read_bytes(path, bytes, error)) {
        out.clear();
        return false;
    }
    // Only invalid input goes through decode_replace; valid text passes unchanged into
    // universal_newlines.
    out = utf8::universal_newlines(utf8::valid(bytes) ? bytes : utf8::decode_replace(bytes));
    return true;
}

}  // namespace tv::fs
