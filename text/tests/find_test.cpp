// find: paths, expression groups, tests and actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "core/testing/runner.h"
#include "text/tests/cases.h"

namespace {

// find's output lines in sorted order, for comparing walks.
std::string sorted_lines(const std::string& text, char separator = '\n') {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + separator;
    return out;
}

void make_tree(const testkit::scratch_dir& dir) {
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "t/sub").c_str(), 0755), 0);
    dir.write("t/a.c", "");
    dir.write("t/B.C", "");
    dir.write("t/sub/c.h", "");
    ASSERT_EQ(symlink("a.c", (dir / "t/link").c_str()), 0);
}

}  // namespace

TEST(Find, WalksAndSelects) {
    testkit::scratch_dir dir;
    make_tree(dir);
    struct row {
        std::string label;
        std::vector<std::string> args;
        std::string expected;  // sorted
    };
    std::vector<row> rows = {
        {"everything", {"t"}, "t\nt/B.C\nt/a.c\nt/link\nt/sub\nt/sub/c.h\n"},
        {"-name", {"t", "-name", "*.c"}, "t/a.c\n"},
        {"-iname", {"t", "-iname", "*.c"}, "t/B.C\nt/a.c\n"},
        {"two names with -o", {"t", "-name", "*.c", "-o", "-name", "*.h"}, "t/a.c\nt/sub/c.h\n"},
        {"-type d -print", {"t", "-type", "d", "-print"}, "t\nt/sub\n"},
        {"-type f", {"t", "-type", "f"}, "t/B.C\nt/a.c\nt/sub/c.h\n"},
        {"-type l", {"t", "-type", "l"}, "t/link\n"},
        {"-a is implicit", {"t", "-type", "f", "-a", "-name", "a*"}, "t/a.c\n"},
        {"two paths", {"t/sub", "t/a.c"}, "t/a.c\nt/sub\nt/sub/c.h\n"},
        {"-follow sees through links", {"t", "-follow", "-type", "f", "-name", "l*"}, "t/link\n"},
        {"trailing slash kept in the name", {"t/", "-name", "t/"}, "t/\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        auto result = testkit::run_applet("find", r.args, {.cwd = dir.path()});
        EXPECT_EQ(sorted_lines(result.out), r.expected);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(Find, DefaultsToDotAndPrintsDirectoriesFirst) {
    testkit::scratch_dir dir;
    make_tree(dir);
    auto r = testkit::run_applet("find", {}, {.cwd = dir.path() + "/t"});
    EXPECT_EQ(sorted_lines(r.out), ".\n./B.C\n./a.c\n./link\n./sub\n./sub/c.h\n");
    EXPECT_EQ(r.out.substr(0, 2), ".\n");
    EXPECT_LT(r.out.find("./sub\n"), r.out.find("./sub/c.h\n"));
}

TEST(Find, PrintZeroAndExec) {
    testkit::scratch_dir dir;
    make_tree(dir);
    auto r = testkit::run_applet("find", {"t/sub", "-print0"}, {.cwd = dir.path()});
    EXPECT_EQ(sorted_lines(r.out, '\0'), std::string("t/sub\0t/sub/c.h\0", 16));
    r = testkit::run_applet("find", {"t/sub", "-exec", "echo", "[{}]", "x{}y{}", ";"}, {.cwd = dir.path()});
    EXPECT_EQ(sorted_lines(r.out), "[t/sub/c.h] xt/sub/c.hyt/sub/c.h\n[t/sub] xt/subyt/sub\n");
    // -exec is a test: true when the command succeeds.
    r = testkit::run_applet("find", {"t", "-type", "f", "-exec", "test", "-s", "{}", ";", "-print"},
                            {.cwd = dir.path()});
    EXPECT_EQ(r.out, "");
    r = testkit::run_applet("find", {"t/sub", "-exec", "true", "+"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    r = testkit::run_applet("find", {"t/sub", "-type", "f", "-exec", "no-such-command-x", ";"}, {.cwd = dir.path()});
    EXPECT_EQ(r.err, "find: no-such-command-x: No such file or directory\n");
}

TEST(Find, Errors) {
    testkit::scratch_dir dir;
    make_tree(dir);
    std::string usage = texttest::usage_of("find", "[PATH]... [OPTIONS] [ACTIONS]");
    texttest::check_cases(
        "find",
        {
            {"unknown -type", {"t", "-type", "q"}, "", "", 1, "find: invalid argument 'q' to '-type'\n"},
            {"-name needs a word", {"t", "-name"}, "", "", 1, "find: -name requires an argument\n"},
            {"-exec needs a terminator", {"t", "-exec", "echo"}, "", "", 1, "find: -exec requires an argument\n"},
            {"-exec needs a command", {"t", "-exec", ";"}, "", "", 1, "find: -exec requires an argument\n"},
            {"unknown word", {"t", "-size", "1"}, "", "", 1, "find: unrecognized: -size\n" + usage},
            {"missing path", {"nope"}, "", "", 1, "find: nope: No such file or directory\n"},
        },
        dir.path());
}

TEST(Find, FollowReportsADirectoryLoop) {
    testkit::scratch_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "d/e").c_str(), 0755), 0);
    ASSERT_EQ(symlink("..", (dir / "d/e/up").c_str()), 0);
    dir.write("d/e/f", "");
    auto r = testkit::run_applet("find", {"d", "-follow"}, {.cwd = dir.path(), .deadline_seconds = 20});
    EXPECT_EQ(sorted_lines(r.out), "d\nd/e\nd/e/f\n");
    EXPECT_EQ(r.err, "find: file system loop detected at 'd/e/up'\n");
    EXPECT_EQ(r.status, 1);
    // Without -follow the link is just a link.
    r = testkit::run_applet("find", {"d"}, {.cwd = dir.path()});
    EXPECT_EQ(sorted_lines(r.out), "d\nd/e\nd/e/f\nd/e/up\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Find, TypesOfEveryKind) {
    testkit::scratch_dir dir;
    make_tree(dir);
    ASSERT_EQ(mkfifo((dir / "t/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("none", (dir / "t/dangling").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir / "t/dirlink").c_str()), 0);
    struct row {
        std::string label;
        std::vector<std::string> args;
        std::string expected;  // sorted
    };
    std::vector<row> rows = {
        {"-type p", {"t", "-type", "p"}, "t/pipe\n"},
        {"-type l", {"t", "-type", "l"}, "t/dangling\nt/dirlink\nt/link\n"},
        {"-type f skips what is not regular", {"t", "-type", "f"}, "t/B.C\nt/a.c\nt/sub/c.h\n"},
        {"-type d", {"t", "-type", "d"}, "t\nt/sub\n"},
        {"-follow: a dangling link stays a link", {"t", "-follow", "-type", "l"}, "t/dangling\n"},
        {"-follow: a link to a directory is a directory", {"t", "-follow", "-type", "d"}, "t\nt/dirlink\nt/sub\n"},
        {"-follow: its contents are walked", {"t", "-follow", "-name", "c.h"}, "t/dirlink/c.h\nt/sub/c.h\n"},
        {"-follow: a link to a file is a file", {"t", "-follow", "-type", "f", "-name", "link"}, "t/link\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        auto result = testkit::run_applet("find", r.args, {.cwd = dir.path()});
        EXPECT_EQ(sorted_lines(result.out), r.expected);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}
