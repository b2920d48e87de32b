// find: paths, expression groups, tests and actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/testing/runner.h"
#include "core/testing/namespaces.h"
#include "core/testing/rows.h"

namespace {

// find's output lines in sorted order, for comparing walks.
std::string sorted_lines(const std::string& text, char separator = '\n') {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        // A last piece without a separator still counts as a line.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    // Each line gets its separator back, the last one too, so "b\na" becomes "a\nb\n", and texts
    // that differ only in the final separator compare equal. Empty text stays empty.
    for (const auto& l : lines) out += l + separator;
    return out;
}

// Tells the caller whether to split the output at NUL bytes instead of newlines.
bool is_print0(const std::vector<std::string>& words) {
    return std::find(words.begin(), words.end(), "-print0") != words.end();
}

// Like testkit::check_rows, with the lines of the output sorted.
void check_sorted_rows(const std::vector<testkit::applet_row>& rows, const std::string& cwd) {
    // Only the actual output is sorted; row.out is compared as written and has to be in sorted
    // order already. Error text is compared unsorted. The checks do not stop the loop, so one
    // failing row does not hide the others.
    for (const testkit::applet_row& row : rows) {
        SCOPED_TRACE("find: " + row.label);
        auto result = testkit::run_applet("find", row.args, {.input = row.input, .cwd = cwd});
        EXPECT_EQ(sorted_lines(result.out), row.out);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.status, row.status);
    }
}

// The names differ in case for -name against -iname, and every file is empty, which the -exec test
// -s run relies on. A failed ASSERT returns from this helper only; the calling test goes on with
// the tree as far as it was built.
void make_tree(const testkit::scratch_dir& dir) {
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "t/sub").c_str(), 0755), 0);
    dir.write("t/a.c", "");
    dir.write("t/B.C", "");
    dir.write("t/sub/c.h", "");
    // The target is resolved from the directory of the link, so "a.c" means t/a.c.
    ASSERT_EQ(symlink("a.c", (dir / "t/link").c_str()), 0);
}

}  // namespace

// Expressions without an action print what they match. The last two rows separate matching from
// printing: -name compares "t" although the operand is "t/" or "t//", while the output keeps the
// operand as it was given.
TEST(Find, WalksAndSelects) {
    testkit::scratch_dir dir;
    make_tree(dir);
    // Outputs compared in sorted order: the walk follows the directory's order.
    std::vector<testkit::applet_row> rows = {
        {"everything", {"t"}, "", "t\nt/B.C\nt/a.c\nt/link\nt/sub\nt/sub/c.h\n"},
        {"-name", {"t", "-name", "*.c"}, "", "t/a.c\n"},
        {"-iname", {"t", "-iname", "*.c"}, "", "t/B.C\nt/a.c\n"},
        {"two names with -o", {"t", "-name", "*.c", "-o", "-name", "*.h"}, "", "t/a.c\nt/sub/c.h\n"},
        {"-type d -print", {"t", "-type", "d", "-print"}, "", "t\nt/sub\n"},
        {"-type f", {"t", "-type", "f"}, "", "t/B.C\nt/a.c\nt/sub/c.h\n"},
        {"-type l", {"t", "-type", "l"}, "", "t/link\n"},
        {"-a is implicit", {"t", "-type", "f", "-a", "-name", "a*"}, "", "t/a.c\n"},
        {"two paths", {"t/sub", "t/a.c"}, "", "t/a.c\nt/sub\nt/sub/c.h\n"},
        {"-follow sees through links", {"t", "-follow", "-type", "f", "-name", "l*"}, "", "t/link\n"},
        {"the name of a starting path ends before its slash", {"t/", "-name", "t"}, "", "t/\n"},
        {"and before every slash", {"t//", "-maxdepth", "0", "-name", "t"}, "", "t//\n"},
    };
    check_sorted_rows(rows, dir.path());
}

TEST(Find, ADirectoryThatCannotBeReadIsStillVisited) {
    testkit::scratch_dir dir;
    // The search may run as another user further down, who needs to be able to enter the scratch
    // directory to reach u.
    chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(mkdir((dir / "u").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "u/a").c_str(), 0755), 0);
    dir.write("u/a/f", "");
    // With mode 0 the directory can still be examined through its parent, but not opened for
    // reading. Its name must therefore be printed, and f inside it must not.
    ASSERT_EQ(chmod((dir / "u/a").c_str(), 0), 0);
    // Root reads anything: run as nobody then.
    std::vector<std::string> argv = {testkit::applet_link_dir() + "/find", "u"};
    std::string program = argv[0];
    if (getuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
        // The words go in front of the find command, which setpriv then executes under the new
        // ids. Clearing the groups matters as well, or a group of root could still give access.
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        program = "/usr/bin/setpriv";
    }
    // The output is compared unsorted because the order is what is tested. It is predictable here:
    // each directory has a single entry. The error and status 1 are expected in both orders.
    for (bool depth_first : {false, true}) {
        SCOPED_TRACE(depth_first ? "-depth" : "directories first");
        std::vector<std::string> args = argv;
        if (depth_first) args.push_back("-depth");
        auto r = testkit::run_program(program, args, {.cwd = dir.path()});
        EXPECT_EQ(r.out, depth_first ? "u/a\nu\n" : "u\nu/a\n");
        EXPECT_EQ(r.err, "find: u/a: Permission denied\n");
        EXPECT_EQ(r.status, 1);
    }
    // Gives the owner access again, without which an ordinary user could not list or empty u/a.
    chmod((dir / "u/a").c_str(), 0755);
}

// A directory being read holds a descriptor; a chain deeper than the limit
// of open files must still be walked whole, in the same order.
TEST(Find, DeepTreesDoNotRunOutOfDescriptors) {
    // The tree is made through descriptors, each level relative to the one above it, so no long
    // path is needed. At most two levels are open at a time while it is built.
    testkit::scratch_dir dir;
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string expected = "d\n", path = "d";
    for (int level = 0; level < 400; level++) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        // The 200 files are made beside the directory d of this level, not in it, since fd moves
        // down only afterwards. The listing of that directory thus mixes many files with one deep
        // subtree.
        if (level == 300) {
            // Many entries deep down: read in pieces around the walks below them.
            for (int i = 0; i < 200; i++)
                close(openat(fd, ("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
        }
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
    // The limit of 100 descriptors is well below the depth of 400, so keeping every level open
    // cannot work. grep prints no match because the files are empty; its status is shown by echo.
    // Both the writing and the listing of the archive have to cope with the same tree.
    std::string script =
        "ulimit -n 100; find d | wc -l; find d -depth | wc -l; grep -r x d; echo $?; "
        "tar cf t.tar d && tar tf t.tar | wc -l";
    // The applet directory comes first in PATH, so commands named in the script are looked up
    // there before the system's directories.
    auto r =
        testkit::run_program("/bin/sh", {"sh", "-c", script},
                             {.env = {"PATH=" + testkit::applet_link_dir() + ":/usr/bin:/bin"}, .cwd = dir.path()});
    // 400 directories and 200 files make 600 lines for each find and for the archive; the 1 is
    // grep's "no match", where a read error would give 2. The empty error text rules out
    // complaints about open files.
    EXPECT_EQ(r.out, "600\n600\n1\n600\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Find, DefaultsToDotAndPrintsDirectoriesFirst) {
    testkit::scratch_dir dir;
    make_tree(dir);
    // Started inside t without operands, so paths begin with "." and not with t.
    auto r = testkit::run_applet("find", {}, {.cwd = dir.path() + "/t"});
    EXPECT_EQ(sorted_lines(r.out), ".\n./B.C\n./a.c\n./link\n./sub\n./sub/c.h\n");
    // Sorting would hide the order, so this check and the next use the raw output: the start comes
    // first, and ./sub before what it contains.
    EXPECT_EQ(r.out.substr(0, 2), ".\n");
    EXPECT_LT(r.out.find("./sub\n"), r.out.find("./sub/c.h\n"));
}

TEST(Find, PrintZeroAndExec) {
    testkit::scratch_dir dir;
    make_tree(dir);
    auto r = testkit::run_applet("find", {"t/sub", "-print0"}, {.cwd = dir.path()});
    // The length is given because the text contains NUL bytes, at which a plain literal would end:
    // 5 + 1 + 9 + 1 = 16.
    EXPECT_EQ(sorted_lines(r.out, '\0'), std::string("t/sub\0t/sub/c.h\0", 16));
    // Every {} is replaced, also inside a word and more than once. In the sorted output the longer
    // path comes first because '/' sorts before ']'.
    r = testkit::run_applet("find", {"t/sub", "-exec", "echo", "[{}]", "x{}y{}", ";"}, {.cwd = dir.path()});
    EXPECT_EQ(sorted_lines(r.out), "[t/sub/c.h] xt/sub/c.hyt/sub/c.h\n[t/sub] xt/subyt/sub\n");
    // -exec is a test: true when the command succeeds.
    r = testkit::run_applet("find", {"t", "-type", "f", "-exec", "test", "-s", "{}", ";", "-print"},
                            {.cwd = dir.path()});
    EXPECT_EQ(r.out, "");
    // Like the other actions, the batch form replaces the implied -print, so a silent command
    // leaves the output empty.
    r = testkit::run_applet("find", {"t/sub", "-exec", "true", "{}", "+"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // Limited to files so that c.h alone starts the command and the message appears once. The
    // status of this run is not checked.
    r = testkit::run_applet("find", {"t/sub", "-type", "f", "-exec", "no-such-command-x", ";"}, {.cwd = dir.path()});
    EXPECT_EQ(r.err, "find: no-such-command-x: No such file or directory\n");
}

TEST(Find, Errors) {
    testkit::scratch_dir dir;
    make_tree(dir);
    // Only the unknown word adds the usage text to its message; the other errors are a single
    // line.
    std::string usage = testkit::usage_text("find", "[PATH]... [OPTIONS] [ACTIONS]");
    // The output is empty in every row, so a bad expression has to be found before any path is
    // printed. In the row with "true +" the plus is taken as an ordinary argument because no {}
    // precedes it, which leaves -exec without an end; -ok treats it so even after {}.
    testkit::check_rows(
        "find",
        {
            {"unknown -type", {"t", "-type", "q"}, "", "", 1, "find: invalid argument 'q' to '-type'\n"},
            {"-name needs a word", {"t", "-name"}, "", "", 1, "find: -name requires an argument\n"},
            {"-exec needs a terminator", {"t", "-exec", "echo"}, "", "", 1, "find: -exec requires an argument\n"},
            {"-exec needs a command", {"t", "-exec", ";"}, "", "", 1, "find: -exec requires an argument\n"},
            {"unknown word", {"t", "-frobnicate", "1"}, "", "", 1, "find: unrecognized: -frobnicate\n" + usage},
            {"missing path", {"nope"}, "", "", 1, "find: nope: No such file or directory\n"},
            {"+ ends -exec only after {}",
             {"t", "-exec", "true", "+"},
             "",
             "",
             1,
             "find: -exec requires an argument\n"},
            {"-ok takes no batches", {"t", "-ok", "true", "{}", "+"}, "", "", 1, "find: -ok requires an argument\n"},
            {"unclosed parenthesis", {"t", "(", "-name", "a"}, "", "", 1, "find: invalid expression; expected ')'\n"},
            {"empty parentheses",
             {"t", "(", ")"},
             "",
             "",
             1,
             "find: invalid expression; empty parentheses are not allowed\n"},
            {"stray )", {"t", "-name", "a", ")"}, "", "", 1, "find: invalid expression; ')' without '('\n"},
            {"nothing after -o",
             {"t", "-name", "a", "-o"},
             "",
             "",
             1,
             "find: invalid expression; nothing after '-o'\n"},
            {"nothing after !", {"t", "!"}, "", "", 1, "find: invalid expression; nothing after '!'\n"},
            {"bad -size", {"t", "-size", "1q"}, "", "", 1, "find: invalid argument '1q' to '-size'\n"},
            {"bad -perm", {"t", "-perm", "u+q"}, "", "", 1, "find: invalid argument 'u+q' to '-perm'\n"},
            {"bad -mtime", {"t", "-mtime", "x"}, "", "", 1, "find: invalid argument 'x' to '-mtime'\n"},
            {"bad -maxdepth", {"t", "-maxdepth", "-1"}, "", "", 1, "find: invalid argument '-1' to '-maxdepth'\n"},
            {"unknown user", {"t", "-user", "no-such-user-x"}, "", "", 1, "find: unknown user no-such-user-x\n"},
            {"missing -newer file", {"t", "-newer", "nope"}, "", "", 1, "find: nope: No such file or directory\n"},
        },
        {.cwd = dir.path()});
}

TEST(Find, FollowReportsADirectoryLoop) {
    testkit::scratch_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "d/e").c_str(), 0755), 0);
    // Seen from d/e, ".." is d, so following the link leads back to a directory that is still
    // being walked.
    ASSERT_EQ(symlink("..", (dir / "d/e/up").c_str()), 0);
    dir.write("d/e/f", "");
    // The deadline is for a walk that would go round the loop. The link is reported instead of
    // listed, and f beside it is still visited.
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
    // With -follow this target cannot be examined, so the test falls back to the link itself and
    // -type l matches only here.
    ASSERT_EQ(symlink("none", (dir / "t/dangling").c_str()), 0);
    // Makes sub reachable by two paths. That is no loop, since sub is not above itself, so c.h has
    // to be listed under both names.
    ASSERT_EQ(symlink("sub", (dir / "t/dirlink").c_str()), 0);
    // Outputs compared in sorted order: the walk follows the directory's order.
    std::vector<testkit::applet_row> rows = {
        {"-type p", {"t", "-type", "p"}, "", "t/pipe\n"},
        {"-type l", {"t", "-type", "l"}, "", "t/dangling\nt/dirlink\nt/link\n"},
        {"-type f skips what is not regular", {"t", "-type", "f"}, "", "t/B.C\nt/a.c\nt/sub/c.h\n"},
        {"-type d", {"t", "-type", "d"}, "", "t\nt/sub\n"},
        {"-follow: a dangling link stays a link", {"t", "-follow", "-type", "l"}, "", "t/dangling\n"},
        {"-follow: a link to a directory is a directory", {"t", "-follow", "-type", "d"}, "", "t\nt/dirlink\nt/sub\n"},
        {"-follow: its contents are walked", {"t", "-follow", "-name", "c.h"}, "", "t/dirlink/c.h\nt/sub/c.h\n"},
        {"-follow: a link to a file is a file", {"t", "-follow", "-type", "f", "-name", "link"}, "", "t/link\n"},
    };
    check_sorted_rows(rows, dir.path());
}

namespace {

// A tree with varied modes, sizes, ages and link counts, for comparing
// expressions with the GNU find of this machine.
void make_varied_tree(const testkit::scratch_dir& dir) {
    // Sizes lie around the 512-byte block: 511 bytes round up to one block, 513 to two, and
    // 1100000 is just above 1 MiB. The times are set last because writing a file would renew them,
    // and they count from a single now. The extra 100 seconds and the 150 of k2 keep those ages
    // off a day or minute boundary, so the short delay between two runs does not change the
    // result. Mode 0600 also shows on v/c/hard, the same inode as v/one.
    std::string script =
        "set -e; cd " + dir.path() +
        "; mkdir -p v/a/b v/c v/skip/deep; now=$(date +%s)"
        "; printf x > v/one; head -c 511 /dev/zero > v/a/small; head -c 513 /dev/zero > v/a/two_blocks"
        "; head -c 2048 /dev/zero > v/a/b/k2; head -c 1100000 /dev/zero > v/c/big; : > v/empty"
        "; touch v/skip/deep/x.h v/a/b/y.h v/c/z.H; ln v/one v/c/hard; ln -s one v/sym"
        "; chmod 0600 v/one; chmod 0755 v/a/small; chmod 4711 v/a/two_blocks; chmod 0444 v/a/b/k2"
        "; touch -d @$((now - 3 * 86400 - 100)) v/a/small; touch -d @$((now - 10 * 86400 - 100)) v/c/big"
        "; touch -d @$((now - 150)) v/a/b/k2; touch -d @$((now - 20 * 86400)) v/ref"
        "; touch -d @$((now - 5 * 86400)) v/c/z.H";
    // Because of set -e the script stops at the first failing command, and its status is not 0.
    ASSERT_EQ(system(script.c_str()), 0);
}

// Returns the first of the two paths that can be executed; an empty string makes the test below
// skip.
std::string gnu_find() {
    for (const char* path : {"/usr/bin/find", "/bin/find"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

}  // namespace

TEST(Find, ExpressionsAgreeWithGnu) {
    testkit::scratch_dir dir;
    make_varied_tree(dir);
    std::string gnu = gnu_find();
    if (gnu.empty()) GTEST_SKIP() << "GNU find is not installed";
    // Several entries test binding and rounding. In "-name *.h -o -type d -name a -print" the
    // action belongs to the right side only, so the headers are not printed. Sizes round up to
    // whole units before they are compared, so -size -1M matches only empty files and -size 1 also
    // matches one byte.
    std::vector<std::vector<std::string>> expressions = {
        {"!", "-type", "d"},
        {"-not", "-name", "*.h"},
        {"(", "-name", "*.h", "-o", "-name", "one", ")", "-print"},
        {"-name", "*.h", "-o", "-type", "d", "-name", "a", "-print"},
        {"-type", "f", "-a", "(", "-name", "s*", "-o", "-name", "e*", ")"},
        {"-iname", "*.h"},
        {"-path", "v/a/*"},
        {"-path", "*/b/*.h"},
        {"-name", "skip", "-prune", "-o", "-print"},
        {"-name", "skip", "-prune", "-o", "-name", "*.h", "-print"},
        {"-maxdepth", "1"},
        {"-maxdepth", "0"},
        {"-mindepth", "2", "-type", "f"},
        {"-mindepth", "1", "-maxdepth", "2", "-name", "*.h"},
        {"-depth"},
        {"-depth", "-maxdepth", "1", "-type", "d"},
        {"-perm", "0600"},
        {"-perm", "-0444", "-type", "f"},
        {"-perm", "/4000"},
        {"-perm", "/u+x", "-type", "f"},
        {"-perm", "-u=r,g=r", "-type", "f"},
        {"-perm", "u=rw"},
        {"-size", "0"},
        {"-size", "1"},
        {"-size", "2"},
        {"-size", "+1", "-type", "f"},
        {"-size", "-2", "-type", "f"},
        {"-size", "2k"},
        {"-size", "+1M"},
        {"-size", "-1M", "-type", "f"},
        {"-size", "511c"},
        {"-size", "+512c", "-size", "-2049c"},
        {"-mtime", "3"},
        {"-mtime", "+4", "-type", "f"},
        {"-mtime", "-2", "-type", "f", "-name", "k*"},
        {"-mmin", "-5", "-name", "k2"},
        {"-mmin", "+2", "-name", "k2"},
        {"-mmin", "3", "-name", "k2"},
        {"-newer", "v/ref", "-type", "f"},
        {"!", "-newer", "v/c/z.H", "-type", "f"},
        {"-links", "2", "-type", "f"},
        {"-links", "+1", "-type", "d"},
        {"-empty"},
        {"-type", "l"},
        {"-follow", "-type", "f", "-name", "sym"},
        {"-user", "0", "-name", "one"},
        {"-nouser"},
        {"-true", "-false", "-o", "-name", "one"},
        {"-print0"},
        {"-exec", "echo", "x{}", ";"},
        {"-name", "*.h", "-exec", "echo", "{}", "+"},
    };
    for (const auto& expression : expressions) {
        std::vector<std::string> args = {"v"};
        args.insert(args.end(), expression.begin(), expression.end());
        std::string label;
        for (const auto& a : args) label += " " + a;
        SCOPED_TRACE("find" + label);
        // run_program wants the program name as the first word, while run_applet takes only the
        // arguments.
        std::vector<std::string> argv = {"find"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto theirs = testkit::run_program(gnu, argv, {.cwd = dir.path()});
        auto ours = testkit::run_applet("find", args, {.cwd = dir.path()});
        char separator = is_print0(expression) ? '\0' : '\n';
        // Sorting evens out a different walk order between lines, but not within one: the paths
        // that "{} +" hands to a single echo share a line and are compared in the order they were
        // gathered.
        EXPECT_EQ(sorted_lines(ours.out, separator), sorted_lines(theirs.out, separator));
        // GNU find's own error text is not compared, so a warning from it does not matter; the
        // status has to agree.
        EXPECT_EQ(ours.err, "");
        EXPECT_EQ(ours.status, theirs.status);
    }
}

TEST(Find, DeleteOkAndBatches) {
    testkit::scratch_dir dir;
    make_varied_tree(dir);
    // -delete works from the bottom up (it implies -depth) and says what it could not delete.
    auto r = testkit::run_applet("find", {"v/a", "-delete"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(testkit::path_exists(dir / "v/a"));
    // -delete belongs to the left side of -o, so skip is printed and kept. v/c/z.H stays as well,
    // because -name respects case.
    r = testkit::run_applet("find", {"v", "-name", "*.h", "-delete", "-o", "-name", "skip", "-print"},
                            {.cwd = dir.path()});
    EXPECT_EQ(r.out, "v/skip\n");
    EXPECT_FALSE(testkit::path_exists(dir / "v/skip/deep/x.h"));
    EXPECT_TRUE(testkit::path_exists(dir / "v/skip/deep"));
    // Only the directory passes -type d. Its three files remain, so the removal must fail and be
    // reported.
    r = testkit::run_applet("find", {"v/c", "-type", "d", "-delete"}, {.cwd = dir.path()});
    EXPECT_EQ(r.err, "find: can't delete 'v/c': Directory not empty\n");
    EXPECT_EQ(r.status, 1);
    // -prune does nothing with the contents first: what it was to keep would
    // be deleted, so that is refused unless -depth is asked for.
    r = testkit::run_applet("find", {"v", "-name", "skip", "-prune", "-o", "-type", "d", "-delete"},
                            {.cwd = dir.path()});
    EXPECT_EQ(r.err, "find: -delete implies -depth, with which -prune does nothing; give -depth to go on anyway\n");
    EXPECT_EQ(r.status, 1);
    // The directory deep is empty since x.h was deleted, so a run that went ahead would have
    // removed it.
    EXPECT_TRUE(testkit::path_exists(dir / "v/skip/deep"));

    // -ok asks on standard error and runs the command only after a yes.
    r = testkit::run_applet("find", {"v/skip", "-ok", "echo", "got", "{}", ";"},
                            {.input = "n\ny\n", .cwd = dir.path()});
    EXPECT_EQ(r.out, "got v/skip/deep\n");
    EXPECT_EQ(r.err, "< echo got v/skip > ? < echo got v/skip/deep > ? ");

    // -exec ... {} + gathers many paths into few commands, each path once.
    std::string many = dir / "many";
    ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
    std::string long_name(120, 'n');
    // A path is "many/", 120 letters and one to four digits. With a terminating NUL each, the 2000
    // paths take 258890 bytes, nearly twice 131072, so a single command of 128 KiB cannot hold
    // them.
    for (int i = 0; i < 2000; i++) testkit::write_file(many + "/" + long_name + std::to_string(i), "");
    // The extra sh after the script becomes $0 of the inner shell, so $# counts only the paths.
    // Each batch prints one number, and tr joins the numbers on one line.
    r = testkit::run_program(
        "/bin/sh",
        {"sh", "-c",
         testkit::applet_link_dir() + "/find many -type f -exec sh -c " + "'echo $#' sh {} + | sort -n | tr '\\n' ' '"},
        {.cwd = dir.path()});
    int total = 0, commands = 0;
    // tr turns the last newline into a space too, so each number is followed by one and the search
    // for it succeeds.
    for (size_t p = 0; p < r.out.size();) {
        size_t space = r.out.find(' ', p);
        total += std::stoi(r.out.substr(p, space - p));
        commands++;
        p = space + 1;
    }
    // The sum shows that no path was lost or passed twice at a batch boundary.
    EXPECT_EQ(total, 2000);
    EXPECT_GE(commands, 2) << "the paths do not fit one command line of 128 KiB";
    EXPECT_LE(commands, 4);
    // A failing batch makes the status 1; the test itself stays true.
    r = testkit::run_applet("find", {"v/c", "-exec", "false", "{}", "+", "-print"}, {.cwd = dir.path()});
    // All four paths are printed since -print comes after a test that holds; the earlier -delete
    // on v/c had removed none of them.
    EXPECT_EQ(sorted_lines(r.out), "v/c\nv/c/big\nv/c/hard\nv/c/z.H\n");
    EXPECT_EQ(r.status, 1);
}

// The rows differ in which links are followed: none by default, so tl is listed without its
// contents; with -H only the operand, so t/link is still of type l; with -L also those met on the
// way, so the same link counts as a file.
TEST(Find, HAndLOptionsAndSameDevice) {
    testkit::scratch_dir dir;
    make_tree(dir);
    ASSERT_EQ(symlink("t", (dir / "tl").c_str()), 0);
    testkit::check_rows(
        "find",
        {
            {"a link operand is a link", {"tl"}, "", "tl\n"},
            {"-H follows it", {"-H", "tl", "-name", "*.h"}, "", "tl/sub/c.h\n"},
            {"-L follows all", {"-L", "tl", "-name", "link", "-type", "f"}, "", "tl/link\n"},
            {"-H leaves inner links alone", {"-H", "tl", "-name", "link", "-type", "l"}, "", "tl/link\n"},
        },
        {.cwd = dir.path()});
    // Stands after the table, so the rows above have run whatever this decides about the mount
    // test.
    REQUIRE_NAMESPACES();
    // A mount point below the start is listed but not entered.
    auto r = testkit::run_script_in_namespaces("cd " + dir.path() +
                                               " && mount -t tmpfs none t/sub && touch t/sub/inner && find t -xdev "
                                               "| sort && find t -mount -name inner && find t -name inner");
    EXPECT_EQ(r.out, "t\nt/B.C\nt/a.c\nt/link\nt/sub\nt/sub/inner\n");
    EXPECT_EQ(r.status, 0) << r.err;
}
