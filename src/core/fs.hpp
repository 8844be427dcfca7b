// File-system rules shared by the IaC parser and the code tracer: path text
// forms, suffixes, status tests, the recursive glob and whole-file reading.
// Paths are UTF-8 texts with "/" separators (POSIX only).
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tv::fs {

// ---------------------------------------------------------------- path text

// Lexical normal form: split at "/", drop empty and "." components, keep ".."
// as written, keep a leading "/"; nothing left is ".".
// "./src/" -> "src", "a//b/./c" -> "a/b/c", "/x/../y" -> "/x/../y", "" -> ".".
std::string normalize(std::string_view path);
// base / rel like pathlib: an absolute rel replaces base; result normalised.
// join(".", "main.tf") -> "main.tf", join("infra/", "m/x.tf") -> "infra/m/x.tf".
std::string join(std::string_view base, std::string_view rel);
// Components of the normal form; a leading "/" is its own first component.
// "/a/b" -> {"/", "a", "b"}, "." -> {}.
std::vector<std::string> parts(std::string_view path);
// Last component of the normal form; "" for "." and "/".
std::string name(std::string_view path);
// Lexical parent: "a/b" -> "a", "main.tf" -> ".", "/x" -> "/", "." -> ".", "/" -> "/".
std::string parent(std::string_view path);
// Suffix of the name from its last "." on, when that dot is neither the first
// nor the last character of the name; else "". "a.tar.gz" -> ".gz",
// ".bashrc" -> "", "app." -> "", "x.TF" -> ".TF" (not lower-cased).
std::string suffix(std::string_view path);
// Name without its suffix: "a.tar.gz" -> "a.tar", ".bashrc" -> ".bashrc".
std::string stem(std::string_view path);

// Sort order of whole components, compared by code point (byte order of
// UTF-8); a path that is a leading part of another comes first.
// So "a/z.py" < "a-b/x.py" < "a.py" and "B.py" < "a.py".
bool component_less(std::string_view a, std::string_view b);
void sort_by_components(std::vector<std::string>& paths);

// ------------------------------------------------------------------- status

// These follow symbolic links and never throw: any failure reads as false
// (a dangling link is missing, a link to a file is a file).
bool exists(const std::string& path) noexcept;
bool is_file(const std::string& path) noexcept;  // regular file
bool is_dir(const std::string& path) noexcept;
bool is_symlink(const std::string& path) noexcept;  // the link itself (lstat)

// Error of the calls below that report failures the way Python's OSError does.
class Error : public std::runtime_error {
public:
    Error(int err, const std::string& what) : std::runtime_error(what), errno_(err) {}
    int error_number() const { return errno_; }

private:
    int errno_;
};

// The strict forms of the tests, as pathlib's exists()/is_file()/is_dir():
// "not found" (ENOENT, ENOTDIR, ELOOP, EBADF) reads as Missing, any other
// failure (such as EACCES on a directory above) throws Error.
enum class Kind { Missing, File, Directory, Other };
Kind kind(const std::string& path);

// Python's text for an OS error on a path: "[Errno 2] No such file or directory: 'x.tf'".
std::string os_error_text(int err, std::string_view path);

// ---------------------------------------------------------- recursive glob

// Python's fnmatch.fnmatchcase on one name: "*", "?", "[seq]", "[!seq]";
// case-sensitive; "*" also matches a leading "."; a "[" without its "]" is literal.
bool fnmatch(std::string_view name, std::string_view pattern);

// pathlib's root.rglob(pattern) == root.glob("**/" + pattern) for a one-name
// pattern. Visits, in this order: the matching entries of a directory as the
// file system lists them (unsorted), then each subdirectory in listing order
// with its whole subtree. Entries of any kind match (files, directories,
// links, broken links, pipes). Hidden entries are included. Symbolic links to
// directories are reported when they match but never entered (so link loops
// cannot hang); the root itself is walked even when it is such a link.
// Directories that cannot be listed are passed over silently with all below
// them; a root that is not a directory yields nothing.
// Paths handed out are join(root, relative path) in normal form. The walk is
// iterative: depth is bounded only by the file system.
// `visit` may return false to stop the walk.
void rglob(std::string_view root, std::string_view pattern,
           const std::function<bool(const std::string& path)>& visit);
std::vector<std::string> rglob(std::string_view root, std::string_view pattern);

// ------------------------------------------------------------------ reading

// Whole file as bytes. Only regular files are read (after following links):
// a FIFO, device or socket is refused without blocking, a directory fails
// with EISDIR. On failure returns false and sets `error` to Python's text of
// the OSError, e.g. "[Errno 21] Is a directory: 'm'" (path as given).
bool read_bytes(const std::string& path, std::string& out, std::string& error);

// Python's open(path, encoding="utf-8").read(): strict UTF-8 and universal
// newlines (CR LF and lone CR become LF). A byte-order mark is kept. On a
// decoding failure `error` reads like Python's UnicodeDecodeError, e.g.
// "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte".
bool read_text(const std::string& path, std::string& out, std::string& error);

// The same with errors="replace": each maximal ill-formed subsequence becomes
// U+FFFD, so only open/read failures are reported.
bool read_text_replace(const std::string& path, std::string& out, std::string& error);

// Python's text of the UnicodeDecodeError for the first ill-formed sequence of
// `bytes` (offsets are byte positions); "" when bytes are valid UTF-8.
std::string utf8_error_text(std::string_view bytes);

}  // namespace tv::fs
