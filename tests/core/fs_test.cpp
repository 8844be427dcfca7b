// Path texts, fnmatch and decode messages were checked against CPython 3.11
// (pathlib.PurePosixPath, fnmatch.fnmatchcase, bytes.decode).
#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = tv::fs;

namespace {

// ------------------------------------------------------------ path text

struct PathCase {
    // Input path text and what each lexical function must return for it, as pathlib.PurePosixPath
    // gives its string, name, parent, suffix, stem and parts.
    std::string in, normal, name, parent, suffix, stem;
    std::vector<std::string> parts;
};

// Repeated and "." segments and trailing slashes drop, but ".." is kept, so "/x/../y" stays as
// written; empty text and "." both normalize to "." with no parts, and a leading "/" is its own
// part. A suffix needs text before the last dot and text after it: ".py" and "app." have none,
// ".eslintrc.js" has ".js". Case is kept.
const PathCase kPaths[] = {
    {"./src/", "src", "src", ".", "", "src", {"src"}},
    {"a//b/./c", "a/b/c", "c", "a/b", "", "c", {"a", "b", "c"}},
    {"/x/../y", "/x/../y", "y", "/x/..", "", "y", {"/", "x", "..", "y"}},
    {"", ".", "", ".", "", "", {}},
    {".", ".", "", ".", "", "", {}},
    {"/", "/", "", "/", "", "", {"/"}},
    {"//a", "/a", "a", "/", "", "a", {"/", "a"}},  // repeated separators collapse, also in front
    {"..", "..", "..", ".", "", "..", {".."}},
    {"a/..", "a/..", "..", "a", "", "..", {"a", ".."}},
    {"main.tf", "main.tf", "main.tf", ".", ".tf", "main", {"main.tf"}},
    {"infra/MAIN.TF", "infra/MAIN.TF", "MAIN.TF", "infra", ".TF", "MAIN", {"infra", "MAIN.TF"}},
    {".hidden/x.tar.gz", ".hidden/x.tar.gz", "x.tar.gz", ".hidden", ".gz", "x.tar", {".hidden", "x.tar.gz"}},
    {"app.", "app.", "app.", ".", "", "app.", {"app."}},
    {".py", ".py", ".py", ".", "", ".py", {".py"}},
    {".eslintrc.js", ".eslintrc.js", ".eslintrc.js", ".", ".js", ".eslintrc", {".eslintrc.js"}},
    {"a/b/", "a/b", "b", "a", "", "b", {"a", "b"}},
};

class PathTable : public ::testing::TestWithParam<PathCase> {};

// Every function gets the raw input rather than the normalized text, so each one must cope with
// "./src/" or "a/b/" itself.
TEST_P(PathTable, LexicalForms) {
    const PathCase& c = GetParam();
    EXPECT_EQ(fs::normalize(c.in), c.normal);
    EXPECT_EQ(fs::name(c.in), c.name);
    EXPECT_EQ(fs::parent(c.in), c.parent);
    EXPECT_EQ(fs::suffix(c.in), c.suffix);
    EXPECT_EQ(fs::stem(c.in), c.stem);
    EXPECT_EQ(fs::parts(c.in), c.parts);
}

INSTANTIATE_TEST_SUITE_P(Fs, PathTable, ::testing::ValuesIn(kPaths));

// join appends rel to base and normalizes: "./src/" + "app.py" gives "src/app.py", "../up" +
// "./a//b" gives "../up/a/b", an absolute rel replaces the base, and two empty texts give ".".
TEST(Fs, JoinLikePathlib) {
    struct Case {
        const char *base, *rel, *expected;
    } cases[] = {
        {".", "main.tf", "main.tf"},  {"infra/", "m/x.tf", "infra/m/x.tf"},
        {"a", "/abs", "/abs"},        {"./src/", "app.py", "src/app.py"},
        {"/", "x", "/x"},             {"", "", "."},
        {"../up", "./a//b", "../up/a/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(fs::join(c.base, c.rel), c.expected) << c.base << " + " << c.rel;
}

// Compares lists of components by byte value, not whole strings: "a/b/c.py" starts with "a", which
// sorts before "a-b", so it precedes "a-b/x.py" although '-' sorts below '/' in a plain string
// comparison. "B.py" comes first, and the name whose first byte is above 'z' comes last.
TEST(Fs, SortByWholeComponents) {
    std::vector<std::string> paths = {"a.py", "a/z.py", "B.py", "a-b/x.py", "a", "a/b/c.py", "\xc3\xa9.py", "z.py"};
    fs::sort_by_components(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"B.py", "a", "a/b/c.py", "a/z.py", "a-b/x.py", "a.py",
                                               "z.py", "\xc3\xa9.py"}));
}

// ---------------------------------------------------------------- fnmatch

struct GlobCase {
    std::string name, pattern;
    bool match;
};

// Matching is case-sensitive and covers the whole name, '*' also matches a leading dot and the
// empty name, and a backslash is an ordinary character. In brackets a leading ']' or a '-' at
// either end is literal, "z-a" matches nothing, '^' does not negate, and an unclosed '[' is plain
// text, so "[!]" matches only itself. '?' counts a multi-byte character as one.
const GlobCase kGlob[] = {
    {"main.tf", "*.tf", true},      {".tf", "*.tf", true},          {"old.backup.tf", "*.tf", true},
    {"MAIN.TF", "*.tf", false},     {"main.tf.json", "*.tf", false}, {"a.yml", "*.y?l", true},
    {"a.yaml", "*.y?l", false},     {"b", "[abc]", true},           {"d", "[abc]", false},
    {"d", "[!abc]", true},          {"b", "[!abc]", false},         {"]", "[]]", true},
    {"a", "[]a]", true},            {"[", "[", true},               {"[x", "[x", true},
    {"-", "[a-]", true},            {"-", "[-a]", true},            {"b", "[a-c]", true},
    {"z", "[z-a]", false},          {"z", "[!z-a]", true},          {"\xc3\xa9.tf", "?.tf", true},
    {"\xc3\xa9\xc3\xa9.tf", "?.tf", false},                         {"x", "*", true},
    {"", "*", true},                {"", "?", false},               {"abc", "a*b*c", true},
    {"abcbc", "a*bc", true},        {"ab", "a**b", true},           {"a\\b", "a\\b", true},
    {"a\\b", "a\\\\b", false},      {".env", ".*", true},           {"e", "[a-c-e]", true},
    {"-", "[a-c-e]", true},         {"d", "[a-c-e]", false},        {"!", "[!]", false},
    {"[!]", "[!]", true},           {"^", "[^a]", true},            {"b", "[^a]", false},
};

class GlobTable : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobTable, LikeFnmatchcase) {
    const GlobCase& c = GetParam();
    EXPECT_EQ(fs::fnmatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Fs, GlobTable, ::testing::ValuesIn(kGlob));

// 200 "*a" groups against 20000 'a' with a final 'b' can never match; trying every split of the
// stars would take far too long, and the 20-second limit catches that.
TEST(Fs, FnmatchManyStarsStaysFast) {
    std::string name(20000, 'a');
    std::string pattern;
    for (int i = 0; i < 200; ++i) pattern += "*a";
    pattern += "b";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(fs::fnmatch(name, pattern));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

// ------------------------------------------------------- file-system fixture

class FsTree : public ::testing::Test {
protected:
    std::string root;
    // One test changes into root, so TearDown changes back to this directory before the tree is
    // removed.
    std::string saved_cwd;

    void SetUp() override {
        char tmpl[] = "/tmp/tv_fs_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        saved_cwd = buf;
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(saved_cwd.c_str()), 0);
        // Make everything removable again, then remove.
        std::string cmd = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
        // With ';' the shell's status is that of rm, so only a failed removal fails the test.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Maps a name relative to root to a full path; dir, link and fifo fail the test with that name
    // when the call fails, while file does not check.
    std::string p(const std::string& rel) const { return root + "/" + rel; }
    void dir(const std::string& rel) const { ASSERT_EQ(::mkdir(p(rel).c_str(), 0755), 0) << rel; }
    void file(const std::string& rel, const std::string& content = "x") const {
        std::ofstream(p(rel), std::ios::binary) << content;
    }
    void link(const std::string& target, const std::string& rel) const {
        // The target is stored as given and resolved from the link's own directory, so "a" names
        // root/a and ".." under loop names root.
        ASSERT_EQ(::symlink(target.c_str(), p(rel).c_str()), 0) << rel;
    }
    void fifo(const std::string& rel) const { ASSERT_EQ(::mkfifo(p(rel).c_str(), 0644), 0) << rel; }
};

std::string rel_to(const std::string& root, const std::string& path) {
    return path.substr(root.size() + 1);
}

// The directory of a found path relative to the root ("" for the root).
std::string dir_of(const std::string& rel) {
    size_t k = rel.rfind('/');
    return k == std::string::npos ? "" : rel.substr(0, k);
}

// An empty ancestor stands for the root and contains everything; otherwise the match is exact or
// on a prefix ending in '/', so "a-b" is not inside "a".
bool inside(const std::string& dir, const std::string& ancestor) {
    return ancestor.empty() || dir == ancestor || dir.rfind(ancestor + "/", 0) == 0;
}

// Names match case-sensitively, hidden directories are searched, a directory whose name matches is
// both reported and searched, and a link to a directory is reported by name but not entered, so
// loop/up does not revisit the root. Broken links, file links and FIFOs are reported by name, and
// the multiset would show any path found twice.
TEST_F(FsTree, RglobFindsEverythingOnceInWalkOrder) {
    file("main.tf");
    file(".tf");
    file("old.backup.tf");
    file("MAIN.TF");
    file("main.tf.json");
    dir(".hidden");
    file(".hidden/inner.tf");
    dir(".terraform");
    dir(".terraform/modules");
    dir(".terraform/modules/m");
    file(".terraform/modules/m/x.tf");
    dir("a");
    dir("a/b");
    dir("a/b/c");
    file("a/b/c/deep.tf");
    file("a/x.tf");
    file("a/notes.txt");
    dir("dir.tf");  // a directory whose name matches is found, and entered
    file("dir.tf/inside.tf");
    link("a", "linkdir.tf");  // matched, not entered
    link("a", "link_to_a");   // neither
    dir("loop");
    link("..", "loop/up");  // a loop back to the root
    file("loop/l.tf");
    link("nowhere", "broken.tf");
    link("main.tf", "filelink.tf");
    fifo("fifo.tf");

    // The root has a trailing slash, yet each result must start with root and a single slash.
    std::vector<std::string> found = fs::rglob(root + "/", "*.tf");
    std::vector<std::string> rel;
    for (const auto& f : found) {
        ASSERT_EQ(f.rfind(root + "/", 0), 0u) << f;
        rel.push_back(rel_to(root, f));
    }
    std::multiset<std::string> got(rel.begin(), rel.end());
    std::multiset<std::string> want = {"main.tf",        ".tf",          "old.backup.tf",
                                       ".hidden/inner.tf", ".terraform/modules/m/x.tf",
                                       "a/b/c/deep.tf",  "a/x.tf",       "dir.tf",
                                       "dir.tf/inside.tf", "linkdir.tf", "loop/l.tf",
                                       "broken.tf",      "filelink.tf",  "fifo.tf"};
    EXPECT_EQ(got, want);

    // A directory's own matches precede everything below it, and each
    // subtree is one contiguous run.
    for (size_t i = 0; i < rel.size(); ++i)
        for (size_t j = i + 1; j < rel.size(); ++j) {
            // For any earlier i and later j, j's directory must not be a strict ancestor of i's,
            // so root matches such as "dir.tf" come before "a/x.tf" and everything else below.
            const std::string di = dir_of(rel[i]), dj = dir_of(rel[j]);
            EXPECT_FALSE(di != dj && inside(di, dj)) << rel[j] << " came after " << rel[i];
        }
    // The positions of a subtree's matches must form one unbroken run: last minus first plus one
    // equals the count, so positions 3, 4 and 6 would give 4 for three matches and fail.
    for (const char* sub : {".hidden", ".terraform", "a", "a/b", "dir.tf", "loop"}) {
        std::vector<size_t> idx;
        for (size_t i = 0; i < rel.size(); ++i)
            if (inside(dir_of(rel[i]), sub)) idx.push_back(i);
        if (!idx.empty()) {
            EXPECT_EQ(idx.back() - idx.front() + 1, idx.size()) << sub;
        }
    }
}

// Within one directory results keep readdir order, not a sorted order. Skipping names that start
// with '.' drops "." and "..", and no created file starts with one.
TEST_F(FsTree, RglobKeepsTheFileSystemOrderOfOneDirectory) {
    for (const char* n : {"m.tf", "b.tf", "z.tf", "a.tf", "k.tf", "c.tf", "y.tf", "d.tf"}) file(n);
    std::vector<std::string> listed;
    DIR* d = ::opendir(root.c_str());
    ASSERT_NE(d, nullptr);
    while (auto* e = ::readdir(d))
        if (e->d_name[0] != '.') listed.push_back(root + "/" + e->d_name);
    ::closedir(d);
    // Exact order, and each result is root, one slash and the name, since root has no trailing
    // slash here.
    EXPECT_EQ(fs::rglob(root, "*.tf"), listed);
}

// Results are built from the normalized root text: "." and "" give paths with no "./" prefix,
// "./src/" gives "src/...", and ".." is kept, so "src/m/.." yields "src/m/../main.tf".
TEST_F(FsTree, RglobPathTextsFollowTheRootAsWritten) {
    dir("src");
    dir("src/m");
    file("src/main.tf");
    file("src/m/x.tf");
    // The roots below are relative, so the process must be inside the temporary tree.
    ASSERT_EQ(::chdir(root.c_str()), 0);
    struct Case {
        const char* root;
        std::set<std::string> expected;
    } cases[] = {
        {".", {"src/main.tf", "src/m/x.tf"}},
        {"", {"src/main.tf", "src/m/x.tf"}},
        {"./src/", {"src/main.tf", "src/m/x.tf"}},
        {"src//m/.", {"src/m/x.tf"}},
        {"src/m/..", {"src/m/../main.tf", "src/m/../m/x.tf"}},
    };
    for (const auto& c : cases) {
        auto v = fs::rglob(c.root, "*.tf");
        EXPECT_EQ(std::set<std::string>(v.begin(), v.end()), c.expected) << "root " << c.root;
    }
}

// A root that is a link to a directory is followed and results keep the link's name; a file or a
// missing path as root gives an empty result, not an error.
TEST_F(FsTree, RglobRootKinds) {
    dir("real");
    file("real/x.tf");
    link("real", "rootlink");
    file("plain.tf");
    EXPECT_EQ(fs::rglob(p("rootlink"), "*.tf"), std::vector<std::string>{p("rootlink/x.tf")});
    EXPECT_TRUE(fs::rglob(p("plain.tf"), "*").empty());
    EXPECT_TRUE(fs::rglob(p("missing"), "*").empty());
}

TEST_F(FsTree, RglobCanStopEarly) {
    dir("d");
    for (const char* n : {"a.tf", "b.tf", "d/c.tf"}) file(n);
    int seen = 0;
    // Returning false stops the walk: ++seen < 2 is true for the first match and false for the
    // second, so exactly two calls happen and the third file is never reported.
    fs::rglob(root, "*.tf", [&](const std::string&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST_F(FsTree, RglobSkipsUnlistableDirectory) {
    if (::geteuid() == 0) GTEST_SKIP() << "root can list any directory";
    dir("locked");
    file("locked/hidden.tf");
    file("open.tf");
    // Mode 0 makes the directory unlistable; rglob passes over it and still returns the other
    // match.
    ASSERT_EQ(::chmod(p("locked").c_str(), 0), 0);
    EXPECT_EQ(fs::rglob(root, "*.tf"), std::vector<std::string>{p("open.tf")});
}

TEST_F(FsTree, RglobDeepTreeWithoutRecursion) {
    std::string rel = "d";
    dir(rel);
    // 1501 nested directories give a path of about 3000 characters; rglob must still reach the one
    // file at the bottom.
    for (int i = 0; i < 1500; ++i) {
        rel += "/d";
        dir(rel);
    }
    file(rel + "/bottom.tf");
    EXPECT_EQ(fs::rglob(root, "*.tf"), std::vector<std::string>{p(rel + "/bottom.tf")});
}

// Status tests follow links: "lf" is a file and also a symlink; broken and self-referring links
// are symlinks that do not exist, with kind Missing; a FIFO is Other. No case throws.
TEST_F(FsTree, StatusTestsFollowLinksAndNeverThrow) {
    file("f");
    dir("d");
    link("f", "lf");
    link("d", "ld");
    link("nowhere", "broken");
    link("loop", "loop");
    fifo("pipe");
    struct Case {
        std::string rel;
        bool exists, is_file, is_dir, is_link;
        fs::Kind kind;
    } cases[] = {
        {"f", true, true, false, false, fs::Kind::File},
        {"d", true, false, true, false, fs::Kind::Directory},
        {"lf", true, true, false, true, fs::Kind::File},
        {"ld", true, false, true, true, fs::Kind::Directory},
        {"broken", false, false, false, true, fs::Kind::Missing},
        {"loop", false, false, false, true, fs::Kind::Missing},
        {"pipe", true, false, false, false, fs::Kind::Other},
        {"missing", false, false, false, false, fs::Kind::Missing},
        {"f/below", false, false, false, false, fs::Kind::Missing},  // ENOTDIR
    };
    for (const auto& c : cases) {
        std::string path = p(c.rel);
        EXPECT_EQ(fs::exists(path), c.exists) << c.rel;
        EXPECT_EQ(fs::is_file(path), c.is_file) << c.rel;
        EXPECT_EQ(fs::is_dir(path), c.is_dir) << c.rel;
        EXPECT_EQ(fs::is_symlink(path), c.is_link) << c.rel;
        EXPECT_EQ(fs::kind(path), c.kind) << c.rel;
    }
    // A path with an embedded NUL byte gives false rather than an exception.
    EXPECT_FALSE(fs::exists(std::string("a\0b", 3)));
}

// kind tells refused access from absence: stat inside a mode-0 directory fails with EACCES, exists
// returns false, and kind throws fs::Error carrying the errno and the "[Errno 13] Permission
// denied: '...'" text.
TEST_F(FsTree, KindThrowsOnRefusedAccess) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may search any directory";
    dir("closed");
    file("closed/x.tf");
    ASSERT_EQ(::chmod(p("closed").c_str(), 0), 0);
    EXPECT_FALSE(fs::exists(p("closed/x.tf")));
    try {
        fs::kind(p("closed/x.tf"));
        ADD_FAILURE() << "no error";
    } catch (const fs::Error& e) {
        EXPECT_EQ(e.error_number(), EACCES);
        EXPECT_EQ(std::string(e.what()), "[Errno 13] Permission denied: '" + p("closed/x.tf") + "'");
    }
}

// ---------------------------------------------------------------- reading

TEST_F(FsTree, ReadFailuresGivePythonTexts) {
    dir("m");
    fifo("pipe");
    // out starts non-empty to prove a failed read clears it; err gets the errno text with the
    // quoted path.
    std::string out = "stale", err;
    EXPECT_FALSE(fs::read_bytes(p("nope.tf"), out, err));
    EXPECT_EQ(err, "[Errno 2] No such file or directory: '" + p("nope.tf") + "'");
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(fs::read_text(p("m"), out, err));
    EXPECT_EQ(err, "[Errno 21] Is a directory: '" + p("m") + "'");
    // A FIFO without a writer must not block.
    EXPECT_FALSE(fs::read_text(p("pipe"), out, err));
    EXPECT_EQ(err, "Not a regular file: '" + p("pipe") + "'");
    // /dev/zero is not a regular file and is refused as well; only the result is checked.
    EXPECT_FALSE(fs::read_bytes("/dev/zero", out, err));
}

TEST_F(FsTree, ReadUnreadableFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    file("secret", "x");
    ASSERT_EQ(::chmod(p("secret").c_str(), 0), 0);
    std::string out, err;
    EXPECT_FALSE(fs::read_bytes(p("secret"), out, err));
    EXPECT_EQ(err, "[Errno 13] Permission denied: '" + p("secret") + "'");
}

// read_text decodes strictly and turns "\r\n" and a lone "\r" into "\n"; the BOM and other
// line-break characters in the second row stay. On bad bytes it fails with the codec message,
// while read_text_replace inserts the replacement sequence and still converts newlines:
// "ab\xff\r\n" gives "ab", one replacement and "\n", and three invalid bytes give three
// replacements.
TEST_F(FsTree, ReadTextDecodesStrictlyWithUniversalNewlines) {
    struct Case {
        std::string bytes;
        bool ok;
        std::string text_or_error;
        std::string replaced;
    } cases[] = {
        {"a\r\nb\rc\n", true, "a\nb\nc\n", "a\nb\nc\n"},
        {"\xef\xbb\xbfx\x0b\x1c\xe2\x80\xa8y", true, "\xef\xbb\xbfx\x0b\x1c\xe2\x80\xa8y",
         "\xef\xbb\xbfx\x0b\x1c\xe2\x80\xa8y"},  // BOM and other breaks stay
        {"", true, "", ""},
        {"ab\xff\r\n", false, "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte",
         "ab\xef\xbf\xbd\n"},
        {"x\xe2\x82", false, "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data",
         "x\xef\xbf\xbd"},
        {"\xed\xa0\x80", false, "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        // The stream truncates, so no bytes from a longer earlier row remain in the rewritten
        // file.
        file("t", c.bytes);
        std::string out, err;
        EXPECT_EQ(fs::read_text(p("t"), out, err), c.ok);
        EXPECT_EQ(c.ok ? out : err, c.text_or_error);
        EXPECT_TRUE(fs::read_text_replace(p("t"), out, err));
        EXPECT_EQ(out, c.replaced);
        std::string raw;
        // read_bytes returns the file as stored, with no decoding or newline translation.
        EXPECT_TRUE(fs::read_bytes(p("t"), raw, err));
        EXPECT_EQ(raw, c.bytes);
    }
}

// Returns "" for valid input, otherwise the message for the first error. A started sequence cut
// short or broken by a wrong byte reports its whole run, as in "position 0-1" or "0-2"; a run of
// one shows as "byte". A byte that can never start a sequence is an "invalid start byte"; a lead
// byte whose next byte is outside its allowed range is reported alone as "invalid continuation
// byte".
TEST(Fs, Utf8ErrorTexts) {
    struct Case {
        std::string bytes, error;
    } cases[] = {
        {"ok \xc3\xa9", ""},
        {"\xe2\x82""A", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
        {"ab\xff", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
        {"\xf0\x9f\x92", "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
        {"\xf0", "'utf-8' codec can't decode byte 0xf0 in position 0: unexpected end of data"},
        {"\xc0\x80", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
        {"\xe0\x80", "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
        {"\xf0\x9f\x92""A", "'utf-8' codec can't decode bytes in position 0-2: invalid continuation byte"},
        {"\xf4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
        {"x\xc3", "'utf-8' codec can't decode byte 0xc3 in position 1: unexpected end of data"},
    };
    for (const auto& c : cases) EXPECT_EQ(fs::utf8_error_text(c.bytes), c.error);
}

}  // namespace
