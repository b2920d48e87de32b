// cp and mv as users meet them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/testing/faults.h"
#include "core/testing/namespaces.h"
#include "core/testing/runner.h"
#include "files/tests/tree_snapshot.h"

using files_testing::sh;
using files_testing::snapshot;
using testkit::run_applet;

namespace {

// A small tree: a file, two hard links, a symbolic link, a subdirectory.
void make_tree(const testkit::scratch_dir& dir) {
    // f and f2 are one inode, so dating d/f dates both. d/sub is dated after g was made in it,
    // because adding a name moves a directory's own time.
    sh("cd " + dir.path() +
       " && mkdir -p d/sub && echo one > d/f && echo two > d/sub/g && ln d/f d/f2 && ln -s f d/link"
       " && chmod 750 d/sub && touch -d 2001-02-03 d/f d/sub/g d/sub");
}

const std::string cp_usage = testkit::usage_text("cp", "[OPTIONS] SOURCE... DEST");

// Each row gives a label, the arguments, standard input, then the expected output, status and
// error text, and last the tree left behind. Each row starts from the fixture anew: the b made by
// the first is not there in the second. A missing source among several sets the status to 1 but
// does not keep a from being copied.
TEST(Cp, OperandPairingAndMessages) {
    const std::string untouched = ". d\na f 'A'\na2 f 'B'\ndir d\n";
    files_testing::check_tree_rows(
        "cp",
        {
            {{"file to new name", {"a", "b"}, "", "", 0, ""}, ". d\na f 'A'\na2 f 'B'\nb f 'A'\ndir d\n"},
            {{"file into directory", {"a", "dir"}, "", "", 0, ""}, untouched + "dir/a f 'A'\n"},
            {{"several into directory", {"a", "a2", "dir/"}, "", "", 0, ""}, untouched + "dir/a f 'A'\ndir/a2 f 'B'\n"},
            {{"same file", {"a", "a"}, "", "", 1, "cp: 'a' and 'a' are the same file\n"}, untouched},
            {{"directory without -R", {"dir", "x"}, "", "", 1, "cp: omitting directory 'dir'\n"}, untouched},
            {{"missing source", {"nope", "x"}, "", "", 1, "cp: can't stat 'nope': No such file or directory\n"},
             untouched},
            {{"missing among several",
              {"nope", "a", "dir"},
              "",
              "",
              1,
              "cp: can't stat 'nope': No such file or directory\n"},
             untouched + "dir/a f 'A'\n"},
            {{"too few operands", {"a"}, "", "", 1, cp_usage}, untouched},
            {{"-l and -s refused", {"-l", "-s", "a", "b"}, "", "", 1, cp_usage}, untouched},
            {{"trailing slash on source", {"-R", "dir/", "copy"}, "", "", 0, ""},
             ". d\na f 'A'\na2 f 'B'\ncopy d\ndir d\n"},
        },
        "printf A > a && printf B > a2 && mkdir dir", files_testing::SNAP_CONTENT);
}

// Opening l for writing would follow it to f and truncate the source before a byte was read, so
// the two must be recognised as one file first. Their names do not show it; the link has to be
// followed.
TEST(Cp, LinkToTheSourceIsTheSameFile) {
    testkit::scratch_dir dir;
    dir.write("f", "data");
    sh("ln -s f " + dir / "l");
    auto r = run_applet("cp", {"f", "l"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cp: 'f' and 'l' are the same file\n");
    EXPECT_EQ(dir.read("f"), "data") << "the source must not be truncated";
}

// The same source with two kinds of destination: newdir does not exist, so d is copied as newdir,
// while existing does, so the copy lands in existing/d.
TEST(Cp, RecursiveIntoNewAndExistingDirectory) {
    testkit::scratch_dir dir;
    make_tree(dir);
    sh("mkdir " + dir / "existing");
    ASSERT_EQ(run_applet("cp", {"-R", "d", "newdir"}, {.cwd = dir.path()}).status, 0);
    ASSERT_EQ(run_applet("cp", {"-R", "d", "existing"}, {.cwd = dir.path()}).status, 0);
    std::string original = snapshot(dir / "d");
    EXPECT_EQ(snapshot(dir / "newdir"), original);
    EXPECT_EQ(snapshot(dir / "existing/d"), original);
    // Equal pictures prove only what the picture shows. This check and the next make sure that the
    // link and the hard link mark "=f" are in it, so that both were kept in the copies.
    EXPECT_NE(original.find("link l 0777 -> f"), std::string::npos) << "-R copies links as links:\n" << original;
    EXPECT_NE(original.find("f2 f 0644 'one\n' =f"), std::string::npos) << "hard links are kept:\n" << original;
}

TEST(Cp, CopyOntoAnEarlierCopy) {
    testkit::scratch_dir dir;
    make_tree(dir);
    sh("cd " + dir.path() + " && mkfifo d/fifo && ln -s nowhere d/sub/dangling");
    // Refreshing a copy replaces its links, FIFOs and hard links as it
    // overwrites its files.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-a", "d", "copy"}, {"-a", "d/.", "copy"}, {"-R", "d/.", "copy"}}) {
        // The first round makes the copy and the next two write over it. "d/." names the contents
        // of d, so they go into copy itself; plain d would go to copy/d now that copy exists.
        auto r = run_applet("cp", args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(snapshot(dir / "copy"), snapshot(dir / "d"));
    // A hard link's place held by another file, and a link's by a file.
    sh("cd " + dir.path() + " && rm copy/f2 copy/link && echo other > copy/f2 && echo other > copy/link");
    // f2 has to become a hard link to f again, and link a symbolic link, where plain files now
    // stand.
    auto r = run_applet("cp", {"-a", "d/.", "copy"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(dir / "copy"), snapshot(dir / "d"));
    // With -i each is asked for; a link is never put in place of what it leads to.
    r = run_applet("cp", {"-ai", "d/link", "d/f2", "copy"}, {.input = "n\nn\n", .cwd = dir.path()});
    // The questions end without a newline, so they run together. The second one shows that the
    // first n did not end the run.
    EXPECT_EQ(r.err, "cp: overwrite 'copy/link'? cp: overwrite 'copy/f2'? ");
    // d/link leads to f, so putting it in the place of d/f would leave a link to itself and lose
    // the text.
    r = run_applet("cp", {"-d", "d/link", "d/f"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cp: 'd/link' and 'd/f' are the same file\n");
    EXPECT_EQ(dir.read("d/f"), "one\n");
}

// The copy a/b is made inside the tree being walked, so the walk can meet it. It must be left out
// with a message, or b/b/b would go on without end. The rest is still copied: b/file is there, b/b
// is not.
TEST(Cp, CopyIntoItselfStopsOneLevelDown) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir a && echo x > a/file");
    auto r = run_applet("cp", {"-R", "a", "a/b"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cp: recursion detected, omitting directory 'a/b'\n");
    EXPECT_EQ(snapshot(dir / "a", files_testing::SNAP_CONTENT), ". d\nb d\nb/file f 'x\n'\nfile f 'x\n'\n");
}

// Takes the system's own cp as the reference. To the usual tree the fixture adds a FIFO and a
// set-user-id bit, which -a has to carry over along with owners and times.
TEST(Cp, ArchiveMatchesCoreutils) {
    testkit::scratch_dir dir;
    make_tree(dir);
    sh("cd " + dir.path() + " && mkfifo d/fifo && chmod 4755 d/f && /bin/cp -a d theirs");
    auto r = run_applet("cp", {"-a", "d", "ours"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    unsigned all = files_testing::SNAP_DEFAULT | files_testing::SNAP_OWNER | files_testing::SNAP_MTIME;
    EXPECT_EQ(snapshot(dir / "ours", all), snapshot(dir / "theirs", all));
}

struct timespec_pair {
    struct timespec access, modify;
};

// lstat gives a link's own times, not those of the file it leads to. st starts zeroed, so after a
// failed call the times are zero and not random.
timespec_pair times_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_atim, st.st_mtim};
}

void expect_times(const std::string& path, const timespec_pair& expected) {
    timespec_pair got = times_of(path);
    EXPECT_EQ(got.access.tv_sec, expected.access.tv_sec) << path;
    EXPECT_EQ(got.access.tv_nsec, expected.access.tv_nsec) << path;
    EXPECT_EQ(got.modify.tv_sec, expected.modify.tv_sec) << path;
    EXPECT_EQ(got.modify.tv_nsec, expected.modify.tv_nsec) << path;
}

TEST(Cp, PreservedTimesAreExact) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir -p d/sub && echo x > d/sub/f && ln -s f d/sub/l");
    // Access time older than the modification time, both with nanoseconds.
    const timespec_pair set = {{1000000000, 123456789}, {1100000000, 987654321}};
    // The access time comes first, as utimensat wants it. One older than the modification time is
    // the case in which a relatime mount updates it on the next read, so the copy has to carry
    // over the time from before it read the source.
    const struct timespec times[2] = {set.access, set.modify};
    for (const auto& args : std::vector<std::vector<std::string>>{{"-p", "d/sub/f", "p"}, {"-a", "d", "a"}}) {
        // Set before each copy: reading the source may move its access time.
        for (const char* name : {"d/sub/f", "d/sub/l", "d/sub", "d"})
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
        auto r = run_applet("cp", args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
    }
    // The directories a/sub and a are checked too: filling a directory moves its time, so it must
    // be set after the contents are made.
    for (const char* copy : {"p", "a/sub/f", "a/sub/l", "a/sub", "a"}) expect_times(dir / copy, set);
    // "newer than" must not hold either way between a source and its copy.
    auto r = testkit::run_program(
        "/bin/sh", {"sh", "-c", "[ d/sub/f -nt a/sub/f ] || [ a/sub/f -nt d/sub/f ]; echo $?"}, {.cwd = dir.path()});
    // || gives the status of the last test run, so 1 means that neither file is newer. A 0 would
    // mean that one of the tests held.
    EXPECT_EQ(r.out, "1\n");
}

// Opening dl for writing would create made, the file it points to. cp refuses instead, also for a
// link found inside a destination directory, and the trees show that neither made nor gone
// appears. With -i the refusal comes without a question, so the waiting y is not used.
TEST(Cp, DanglingLinkDestinationIsNotWrittenThrough) {
    const std::string untouched = ". d\nd d\nd/src l -> gone\ndl l -> made\nsrc f 'S'\n";
    files_testing::check_tree_rows(
        "cp",
        {
            {{"link named", {"src", "dl"}, "", "", 1, "cp: not writing through dangling symlink 'dl'\n"}, untouched},
            {{"link in the directory", {"src", "d"}, "", "", 1, "cp: not writing through dangling symlink 'd/src'\n"},
             untouched},
            {{"interactive too", {"-i", "src", "dl"}, "y\n", "", 1, "cp: not writing through dangling symlink 'dl'\n"},
             untouched},
            // Forced, the link itself gives way to the copy; nothing is made where it pointed.
            {{"forced", {"-f", "src", "dl"}}, ". d\nd d\nd/src l -> gone\ndl f 'S'\nsrc f 'S'\n"},
        },
        "printf S > src && ln -s made dl && mkdir d && ln -s gone d/src", files_testing::SNAP_CONTENT);
    // The classic tool refuses the same cases.
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && printf S > src && ln -s made dl && /bin/cp src dl 2>/dev/null; echo $? > status");
    EXPECT_EQ(dir.read("status"), "1\n");
    EXPECT_FALSE(testkit::path_exists(dir / "made"));
}

// up leads from d/e back to d, so -L could walk d/e/up/e/up and on for ever; the deadline ends a
// run that does so. The link is left out of the copy, yet e/f is there and the status is 1.
TEST(Cp, FollowedLinkLoopIsReportedAndSkipped) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir -p d/e && echo x > d/e/f && ln -s .. d/e/up");
    auto r = run_applet("cp", {"-RL", "d", "c"}, {.cwd = dir.path(), .deadline_seconds = 20});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cp: file system loop detected at 'd/e/up'\n");
    EXPECT_EQ(snapshot(dir / "c", files_testing::SNAP_CONTENT), ". d\ne d\ne/f f 'x\n'\n");
}

TEST(Cp, NoClobberAndUpdateAgreeWithTheClassicTool) {
    // old is older than src, new is newer; d holds one of each and a new name.
    const std::string fixture =
        "printf S > src && printf O > old && printf N > new && mkdir -p d/s && printf D > d/s/x && printf Y > d/s/y"
        " && mkdir -p t/s && printf T > t/s/x && touch -d 2001-01-01 old t/s/x && touch -d 2002-01-01 src d/s/x d/s/y"
        " && touch -d 2003-01-01 new";
    // old is from 2001, src from 2002 and new from 2003, so -u replaces old, keeps new, and makes
    // fresh, which does not exist. In the directory cases t/s/x is the older file and y the
    // missing one: -n leaves x alone, -u replaces it, and both add y.
    const std::vector<std::vector<std::string>> cases = {
        {"-n", "src", "old"},   {"-n", "src", "fresh"}, {"-u", "src", "old"},  {"-u", "src", "new"},
        {"-u", "src", "fresh"}, {"-Rn", "d/s", "t"},    {"-Ru", "d/s", "t"},   {"-nu", "src", "old"},
        {"-in", "src", "old"},  {"-au", "d/s", "t"},    {"-l", "src", "hard"}, {"-s", "src", "soft"},
    };
    for (const auto& args : cases) {
        std::string label;
        for (const auto& a : args) label += a + " ";
        testkit::scratch_dir ours, theirs;
        sh("cd " + ours.path() + " && " + fixture);
        sh("cd " + theirs.path() + " && " + fixture);
        // No input is given and no question is expected, so the row for -in also checks that the
        // later -n wins over -i.
        testkit::check_rows("cp", {{label, args}}, {.cwd = ours.path()});
        std::vector<std::string> argv = {"cp"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = testkit::run_program("/bin/cp", argv, {.cwd = theirs.path()});
        EXPECT_EQ(r.status, 0) << label << r.err;
        // Only content and links are compared. Times could differ, as the two fixtures are written
        // at different moments.
        unsigned fields = files_testing::SNAP_CONTENT | files_testing::SNAP_LINKS;
        EXPECT_EQ(snapshot(ours.path(), fields), snapshot(theirs.path(), fields)) << label;
    }
    // -v is accepted and prints nothing.
    testkit::scratch_dir dir;
    dir.write("a", "A");
    testkit::check_rows("cp", {{"-v", {"-v", "a", "b"}}}, {.cwd = dir.path()});
    EXPECT_EQ(dir.read("b"), "A");
}

TEST(Cp, PlainCopyFollowsLinksAndDropsHardLinks) {
    testkit::scratch_dir dir;
    make_tree(dir);
    // Set-id bits are not carried onto a plain copy, which the copier owns.
    sh("cd " + dir.path() + " && chmod 6755 d/f && mkdir out theirs && /bin/cp d/f d/f2 d/link theirs");
    // Links given as operands are followed, so link arrives as a plain file. f2 comes without the
    // "=f" mark that a kept hard link would have, and 6755 has become 0755.
    auto r = run_applet("cp", {"d/f", "d/f2", "d/link", "out"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(dir / "out"), ". d 0755\nf f 0755 'one\n'\nf2 f 0755 'one\n'\nlink f 0755 'one\n'\n");
    EXPECT_EQ(snapshot(dir / "out"), snapshot(dir / "theirs"));
}

// The options differ in two places: top is a link named on the command line, in is a link met
// during the walk. Each row writes to a name of its own, so they can share one directory. A
// picture that begins ". l" means that the destination itself is a link.
TEST(Cp, FollowModes) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir d && echo t > target && ln -s ../target d/in && ln -s d top");
    struct follow_row {
        testkit::applet_row run;
        const char* dest;
        const char* picture;
    } rows[] = {
        {{"-RL follows every link", {"-RL", "top", "l"}}, "l", ". d\nin f 't\n'\n"},
        {{"-RH follows the operand only", {"-RH", "top", "h"}}, "h", ". d\nin l -> ../target\n"},
        {{"-RP follows none", {"-RP", "top", "p"}}, "p", ". l -> d\n"},
        {{"-R follows none", {"-R", "top", "r"}}, "r", ". l -> d\n"},
    };
    for (const auto& row : rows) {
        testkit::check_rows("cp", {row.run}, {.cwd = dir.path()});
        EXPECT_EQ(snapshot(dir / row.dest, files_testing::SNAP_CONTENT), row.picture) << row.run.label;
    }
}

// hard shows "=a", the mark of a shared inode, and soft shows where it leads. Repeating -l finds
// both names on one inode and refuses, while -s needs -f to replace an existing file.
TEST(Cp, LinkInsteadOfCopy) {
    testkit::scratch_dir dir;
    dir.write("a", "A");
    EXPECT_EQ(run_applet("cp", {"-l", "a", "hard"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(run_applet("cp", {"-s", "a", "soft"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_CONTENT | files_testing::SNAP_LINKS),
              ". d\na f 'A'\nhard f 'A' =a\nsoft l -> a\n");
    auto r = run_applet("cp", {"-l", "a", "hard"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cp: 'a' and 'hard' are the same file\n");
    dir.write("other", "O");
    r = run_applet("cp", {"-s", "a", "other"}, {.cwd = dir.path()});
    EXPECT_EQ(r.err, "cp: can't create 'other': File exists\n");
    EXPECT_EQ(run_applet("cp", {"-sf", "a", "other"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(snapshot(dir / "other", files_testing::SNAP_CONTENT), ". l -> a\n");
    // A link followed (as cp follows one named on the command line) is hard
    // linked where it leads; with -P the link itself is.
    testkit::scratch_dir links;
    links.write("a", "A");
    sh("cd " + links.path() + " && ln -s a soft");
    // to-a and to-a-too are marked "=a": the link was followed and the file got a new name.
    // to-soft is marked "=soft", a second name for the link itself.
    EXPECT_EQ(run_applet("cp", {"-l", "soft", "to-a"}, {.cwd = links.path()}).status, 0);
    EXPECT_EQ(run_applet("cp", {"-Hl", "soft", "to-a-too"}, {.cwd = links.path()}).status, 0);
    EXPECT_EQ(run_applet("cp", {"-Pl", "soft", "to-soft"}, {.cwd = links.path()}).status, 0);
    EXPECT_EQ(snapshot(links.path(), files_testing::SNAP_CONTENT | files_testing::SNAP_LINKS),
              ". d\na f 'A'\nsoft l -> a\nto-a f 'A' =a\nto-a-too f 'A' =a\nto-soft l -> a =soft\n");
}

TEST(Cp, RelativeSymbolicLinksOnlyInTheCurrentDirectory) {
    // A relative target is read from the link's own directory: "sub/a ->
    // a" would lead to itself. An absolute one works anywhere.
    const std::string untouched = ". d\na f 'A'\nsub d\n";
    // What counts is the directory that the path leads to and not its spelling: sub/../b has
    // slashes but is here, so it is allowed, as is ./c.
    files_testing::check_tree_rows(
        "cp",
        {
            {{"into a directory",
              {"-s", "a", "sub"},
              "",
              "",
              1,
              "cp: sub/a: can make relative symbolic links only in current directory\n"},
             untouched},
            {{"to a path elsewhere",
              {"-s", "a", "sub/b"},
              "",
              "",
              1,
              "cp: sub/b: can make relative symbolic links only in current directory\n"},
             untouched},
            {{"here by another path", {"-s", "a", "sub/../b"}}, ". d\na f 'A'\nb l -> a\nsub d\n"},
            {{"here", {"-s", "a", "./c"}}, ". d\na f 'A'\nc l -> a\nsub d\n"},
        },
        "printf A > a && mkdir sub", files_testing::SNAP_CONTENT);
    testkit::scratch_dir dir;
    dir.write("a", "A");
    sh("mkdir " + dir / "sub");
    EXPECT_EQ(run_applet("cp", {"-s", dir / "a", "sub"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(snapshot(dir / "sub", files_testing::SNAP_CONTENT), ". d\na l -> " + dir / "a" + "\n");
}

// The first character that is not blank decides: "  y" and "Yes" are yes, "x y" is no. End of
// input counts as no, so a run with nobody to answer keeps the file. Declining is not an error,
// hence status 0 in each row.
TEST(Cp, InteractiveAnswers) {
    struct answer_row {
        testkit::applet_row run;
        const char* content;
    } rows[] = {
        {{"no", {"-i", "src", "dst"}, "n\n", "", 0, "cp: overwrite 'dst'? "}, "old"},
        {{"no answer", {"-i", "src", "dst"}, "", "", 0, "cp: overwrite 'dst'? "}, "old"},
        {{"blank then y", {"-i", "src", "dst"}, "  y\n", "", 0, "cp: overwrite 'dst'? "}, "new"},
        {{"Yes", {"-i", "src", "dst"}, "Yes\n", "", 0, "cp: overwrite 'dst'? "}, "new"},
        {{"y not first", {"-i", "src", "dst"}, "x y\n", "", 0, "cp: overwrite 'dst'? "}, "old"},
    };
    for (const auto& row : rows) {
        testkit::scratch_dir dir;
        dir.write("src", "new");
        dir.write("dst", "old");
        testkit::check_rows("cp", {row.run}, {.cwd = dir.path()});
        EXPECT_EQ(dir.read("dst"), row.content) << row.run.label;
    }
}

TEST(Cp, ForceReplacesWhatCannotBeOpened) {
    testkit::scratch_dir dir;
    dir.write("src", "S");
    sh("ln -s nowhere/x " + dir / "dst");
    auto r = run_applet("cp", {"src", "dst"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cp: not writing through dangling symlink 'dst'\n");
    r = run_applet("cp", {"-f", "src", "dst"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    // A plain file now stands where the link was: -f replaced the link and did not follow it.
    EXPECT_EQ(snapshot(dir / "dst", files_testing::SNAP_CONTENT), ". f 'S'\n");
}

TEST(Cp, SpecialFilesRecreatedOnlyWithRecursion) {
    testkit::scratch_dir dir;
    // A FIFO read as data would wait for a writer, so finishing at all shows that -R makes a new
    // one instead.
    sh("mkfifo " + dir / "fifo");
    auto r = run_applet("cp", {"-R", "fifo", "copy"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(dir / "copy", 0), ". p\n");
    // Without -R a device is read as data.
    r = run_applet("cp", {"/dev/null", "null-copy"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(dir / "null-copy", files_testing::SNAP_CONTENT), ". f ''\n");
}

TEST(Cp, LargeFileContentIsExact) {
    testkit::scratch_dir dir;
    std::string big;
    // The letters repeat every 26 bytes, since 7 and 26 have no common factor. 26 divides no power
    // of two, so a block put 4096 bytes from its place has its letters shifted by 14 and cannot go
    // unseen.
    for (int i = 0; i < 300000; i++) big += static_cast<char>('a' + (i * 7) % 26);
    dir.write("big", big);
    EXPECT_EQ(run_applet("cp", {"big", "copy"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(dir.read("copy"), big);
    EXPECT_EQ(run_applet("cp", {"/proc/self/status", "status"}, {.cwd = dir.path()}).status, 0);
    // Files in /proc report a size of 0 and yet have text, so a copy has to read until the end and
    // not go by the size.
    EXPECT_NE(dir.read("status").find("Name:"), std::string::npos) << "pseudo files must copy their contents";
}

// 400 files with two names each. To link the second name, cp must still know the inode from when
// it copied the first, so this checks its memory well beyond a handful of entries.
TEST(Cp, ManyHardLinksStayLinked) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir t && for i in $(seq 1 400); do echo $i > t/f$i; ln t/f$i t/g$i; done");
    auto r = run_applet("cp", {"-a", "t", "u"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(dir / "u"), snapshot(dir / "t"));
}

TEST(CpAsUser, UnwritableDestinationAndPreserveFailures) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // User 65534 has to create and remove names here, and that takes write permission on the
    // directory, not on the files.
    chmod(dir.path().c_str(), 0777);
    dir.write("src", "S");
    dir.write("locked", "L", 0444);
    sh("chown 65534 " + dir / "src");
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && setpriv --reuid=65534 --regid=65534 --clear-groups cp src locked; echo $?;"
        " setpriv --reuid=65534 --regid=65534 --clear-groups cp -f src locked; echo $?; cat locked");
    // Plain cp cannot open the read-only file and fails. With -f it puts a new file in its place,
    // which the directory's mode allows, so the second status is 0 and the content is S.
    EXPECT_EQ(r.out, "1\n0\nS");
    EXPECT_EQ(r.err, "cp: can't create 'locked': Permission denied\n");
    // Keeping root's ownership is refused to an ordinary user, and reported.
    dir.write("rootfile", "R");
    r = testkit::run_script_in_namespaces("cd " + dir.path() +
                                          " && setpriv --reuid=65534 --regid=65534 --clear-groups cp -p rootfile mine;"
                                          " echo $?");
    // Ownership that cannot be kept is reported but leaves the status at 0.
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, "cp: can't preserve ownership of 'mine': Operation not permitted\n");
}

// Mode 0 does not keep root out of a directory, hence the change of user. cp and du both report
// it, and each ends with status 1. The script puts the mode back at its end, so that the tree can
// be opened again.
TEST(CpAsUser, UnreadableDirectoryIsReported) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    chmod(dir.path().c_str(), 0777);
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && U='setpriv --reuid=65534 --regid=65534 --clear-groups' &&"
        " $U mkdir -p src/closed src/open && $U touch src/open/f src/closed/g && $U chmod 0 src/closed &&"
        " $U cp -R src dst; echo $?; $U du -s src >/dev/null; echo $?; $U chmod 700 src/closed");
    EXPECT_EQ(r.out, "1\n1\n");
    EXPECT_EQ(r.err,
              "cp: can't open 'src/closed': Permission denied\ndu: can't open 'src/closed': Permission denied\n");
    EXPECT_TRUE(testkit::path_exists(dir / "dst/open/f")) << "the rest of the tree is still copied";
}

TEST(CpAsRoot, PreservesOwnersAndDevices) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // chmod comes after chown because a change of owner clears the set-id bits. chown -h acts on
    // the link l itself, so that its own owner is compared too.
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && mkdir d && echo x > d/f && chown 123:456 d/f && chmod 6750 d/f"
        " && mknod d/null c 1 3 && mknod d/blk b 7 0 && chown -h 77:88 d && ln -s f d/l && chown -h 9:9 d/l"
        " && cp -a d e && echo done");
    EXPECT_EQ(r.out, "done\n") << r.err;
    unsigned all = files_testing::SNAP_DEFAULT | files_testing::SNAP_OWNER | files_testing::SNAP_MTIME;
    EXPECT_EQ(snapshot(dir / "e", all), snapshot(dir / "d", all));
    // Two equal pictures could both lack the owner and the set-id bits if the setup had not
    // worked, so this names them outright.
    EXPECT_NE(snapshot(dir / "e", all).find("f f 6750 123:456"), std::string::npos) << snapshot(dir / "e", all);
}

// A row with only a label and arguments expects silence and status 0. -f after -i therefore asks
// nothing, since the later of the two wins. Declining with n also gives status 0 and leaves both
// files as they were.
TEST(Mv, RenameAndPairing) {
    const std::string untouched = ". d\na f 'A'\ndir d\nold f 'O'\n";
    files_testing::check_tree_rows(
        "mv",
        {
            {{"rename", {"a", "b"}}, ". d\nb f 'A'\ndir d\nold f 'O'\n"},
            {{"into directory", {"a", "dir"}}, ". d\ndir d\ndir/a f 'A'\nold f 'O'\n"},
            {{"several", {"a", "old", "dir"}}, ". d\ndir d\ndir/a f 'A'\ndir/old f 'O'\n"},
            {{"over existing", {"a", "old"}}, ". d\ndir d\nold f 'A'\n"},
            {{"-n keeps existing", {"-n", "a", "old"}}, untouched},
            {{"-i declined", {"-i", "a", "old"}, "n\n", "", 0, "mv: overwrite 'old'? "}, untouched},
            {{"-i accepted", {"-i", "a", "old"}, "y\n", "", 0, "mv: overwrite 'old'? "}, ". d\ndir d\nold f 'A'\n"},
            {{"-f after -i wins", {"-i", "-f", "a", "old"}}, ". d\ndir d\nold f 'A'\n"},
            {{"missing", {"nope", "b"}, "", "", 1, "mv: can't rename 'nope': No such file or directory\n"}, untouched},
            {{"trailing slashes", {"dir//", "renamed"}}, ". d\na f 'A'\nold f 'O'\nrenamed d\n"},
        },
        "printf A > a && printf O > old && mkdir dir", files_testing::SNAP_CONTENT);
}

// classify calls a link present when stat fails but lstat works, so -n and -i protect dl, and
// loop1 gives no error about the loop. loop1 is replaced without a question only because standard
// input is not a terminal: access through the loop fails, and on a terminal that alone makes mv
// ask.
TEST(Mv, LinksAtTheTarget) {
    const std::string untouched =
        ". d\na f 'A'\ndl l -> nowhere\nf f 'F'\nlf l -> f\nloop1 l -> loop2\nloop2 l -> loop1\n";
    files_testing::check_tree_rows(
        "mv",
        {
            // The link would take the place of what it leads to.
            {{"link onto what it leads to", {"lf", "f"}, "", "", 1, "mv: 'lf' and 'f' are the same file\n"}, untouched},
            // A link that leads nowhere is there all the same.
            {{"-n onto a dangling link", {"-n", "a", "dl"}}, untouched},
            {{"-i onto a dangling link", {"-i", "a", "dl"}, "n\n", "", 0, "mv: overwrite 'dl'? "}, untouched},
            {{"onto a looping link", {"a", "loop1"}},
             ". d\ndl l -> nowhere\nf f 'F'\nlf l -> f\nloop1 f 'A'\nloop2 l -> loop1\n"},
            {{"link onto another name", {"lf", "g"}},
             ". d\na f 'A'\ndl l -> nowhere\nf f 'F'\ng l -> f\nloop1 l -> loop2\nloop2 l -> loop1\n"},
        },
        "printf A > a && printf F > f && ln -s f lf && ln -s nowhere dl && ln -s loop2 loop1 && ln -s loop1 loop2",
        files_testing::SNAP_CONTENT);
}

TEST(Mv, VerboseAgreesWithTheClassicTool) {
    const std::string fixture = "printf A > a && printf B > b && mkdir dir && printf C > c";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-v", "a", "z"}, {"-v", "a", "c", "dir"}, {"-vn", "a", "b"}, {"-v", "missing", "z"}}) {
        std::string label;
        for (const auto& a : args) label += a + " ";
        testkit::scratch_dir ours, theirs;
        sh("cd " + ours.path() + " && " + fixture);
        sh("cd " + theirs.path() + " && " + fixture);
        std::vector<std::string> argv = {"mv"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Standard error is not compared, so the message about the missing file may be worded
        // differently; output, status and tree must agree.
        auto classic = testkit::run_program("/bin/mv", argv, {.cwd = theirs.path()});
        auto r = run_applet("mv", args, {.cwd = ours.path()});
        EXPECT_EQ(r.out, classic.out) << label;
        EXPECT_EQ(r.status, classic.status) << label;
        EXPECT_EQ(snapshot(ours.path(), files_testing::SNAP_CONTENT),
                  snapshot(theirs.path(), files_testing::SNAP_CONTENT))
            << label;
    }
}

TEST(MvAcrossFileSystems, CopiesThenRemoves) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    sh("cd " + dir.path() +
       " && mkdir other && mkdir -p d/sub && echo x > d/sub/f && ln -s f d/sub/l"
       " && touch -d 2002-03-04 d/sub/f && echo y > plain && mkdir other/adir && echo z > other/afile");
    // The mount exists only inside the namespace and hides the adir and afile made before, so they
    // are made again on it. The copy to seen brings the result back to where snapshot can read it.
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && mount -t tmpfs none other && mkdir other/adir && echo z > other/afile"
        " && mv d other/d; echo $?; mv plain other/adir; echo $?; mv other/d/sub/f other/adir; echo $?;"
        " mkdir dir2; mv dir2 other/afile; echo $?; echo w > w; mv w other/adir 2>&1; echo $?;"
        " cp -a other/. seen");
    // The third move stays within the tmpfs and is a plain rename; the fourth puts a directory on
    // a file and is the one that fails.
    EXPECT_EQ(r.out, "0\n0\n0\n1\n0\n") << r.err;
    EXPECT_EQ(r.err, "mv: can't overwrite non-directory with directory\n");
    EXPECT_FALSE(testkit::path_exists(dir / "d"));
    EXPECT_FALSE(testkit::path_exists(dir / "plain"));
    std::string moved = snapshot(dir / "seen", files_testing::SNAP_DEFAULT | files_testing::SNAP_MTIME);
    EXPECT_NE(moved.find("d/sub/l l 0777 -> f"), std::string::npos) << moved;
    // 2002-03-04 is about 1015200000 seconds after the epoch. Only the first digits are compared,
    // so the time zone of the machine does not matter.
    EXPECT_NE(moved.find("adir/f f 0644 @1015"), std::string::npos) << "times survive the move:\n" << moved;
    EXPECT_NE(moved.find("adir/plain f 0644 @"), std::string::npos) << moved;
}

}  // namespace

namespace {

TEST(MvAcrossFileSystems, ExistingTargets) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir other s t && echo x > s/f && echo y > t/g && echo new > plain");
    // An empty directory is replaced as a rename replaces it; one with
    // contents stays, and so does the source.
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && mount -t tmpfs none other && mkdir other/s && mkdir -p other/t/keep && echo old > other/plain"
        " && mv s other; echo $?; mv t other; echo $?; mv plain other; echo $?; cp -a other/. seen");
    // s replaces an empty directory by way of rmdir; t meets one that holds keep, so rmdir fails
    // and nothing is copied; plain is copied under another name and renamed over the old one.
    EXPECT_EQ(r.out, "0\n1\n0\n");
    EXPECT_EQ(r.err, "mv: can't remove 'other/t': Directory not empty\n");
    // Seen from outside the namespace other is empty, as the mount is not visible here. s and
    // plain have left, while t is still whole.
    EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_CONTENT),
              ". d\nother d\nseen d\nseen/plain f 'new\n'\nseen/s d\nseen/s/f f 'x\n'\nseen/t d\nseen/t/keep d\n"
              "t d\nt/g f 'y\n'\n");
}

TEST(MvAcrossFileSystems, TimesAreExact) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir -p other d && echo x > d/f && ln -s f d/l");
    // The access time is the older one, so reading the source can move it; mv has to carry over
    // the time from before the copy.
    const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    for (const char* name : {"d/f", "d/l", "d"})
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    auto r = testkit::run_script_in_namespaces("cd " + dir.path() +
                                               " && mount -t tmpfs none other && mv d other/d && cd other &&"
                                               " /usr/bin/stat -c '%n %.9X %.9Y' d d/f d/l");
    // %.9X and %.9Y print all nine decimals. d is checked as well, whose time moves as its
    // contents arrive, and for d/l the link's own times are shown, as stat does not follow it.
    EXPECT_EQ(r.out,
              "d 1000000000.123456789 1100000000.987654321\n"
              "d/f 1000000000.123456789 1100000000.987654321\n"
              "d/l 1000000000.123456789 1100000000.987654321\n")
        << r.err;
}

TEST(MvAcrossFileSystems, VerboseSaysCopiedAndRemoved) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir other && echo x > f");
    auto r = testkit::run_script_in_namespaces("cd " + dir.path() + " && mount -t tmpfs none other && mv -v f other");
    // One line after each half of the move. Within a single file system there would be one line,
    // beginning with renamed.
    EXPECT_EQ(r.out, "copied 'f' -> 'other/f'\nremoved 'f'\n") << r.err;
}

// 300000 bytes do not fit on a disk of 64 KiB. Each failed copy must take its partial file away,
// and that frees the room small needs after big. The listing then shows neither new nor moved, and
// small is there although big failed before it.
TEST(CpOnFaultyDisk, FullDiskLeavesNoHalfCopy) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    dir.write("big", std::string(300000, 'b'));
    dir.write("small", "s");
    testkit::disk_fault full;
    full.size_kib = 64;
    full.setup = "echo old > kept";
    auto r =
        testkit::run_on_faulty_disk("cd " + dir.path() +
                                        " && cp big $DISK/new; echo $?; mkdir $DISK/t; cp big small $DISK/t; echo $?;"
                                        " mv big $DISK/moved; echo $?; ls big $DISK $DISK/t; cat $DISK/kept",
                                    full);
    EXPECT_EQ(r.out, "1\n1\n1\nbig\n\n/run/disk:\nkept\nt\n\n/run/disk/t:\nsmall\nold\n");
    EXPECT_EQ(r.err,
              "cp: write error: No space left on device\ncp: write error: No space left on device\n"
              "mv: write error: No space left on device\n");
    EXPECT_EQ(dir.read("big").size(), 300000u) << "the source of a failed move stays whole";
}

TEST(MvOnFaultyDisk, FullDiskKeepsTheFileToBeReplaced) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    dir.write("big", std::string(300000, 'b'));
    testkit::disk_fault full;
    full.size_kib = 64;
    full.setup = "echo old > kept";
    // The copy is made beside the target and renamed over it only when whole.
    auto r = testkit::run_on_faulty_disk(
        "cd " + dir.path() + " && mv big $DISK/kept; echo $?; ls -a $DISK; cat $DISK/kept", full);
    // ls needs -a here: temporary_beside begins the name with .mv, and a plain ls would hide such
    // a leftover. Just kept is listed, with its old text.
    EXPECT_EQ(r.out, "1\n.\n..\nkept\nold\n");
    EXPECT_EQ(r.err, "mv: write error: No space left on device\n");
    EXPECT_EQ(dir.read("big").size(), 300000u);
}

TEST(CpOnFaultyDisk, ReadOnlyDiskAndSizeLimit) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    dir.write("big", std::string(300000, 'b'));
    testkit::disk_fault read_only;
    read_only.read_only = true;
    auto r = testkit::run_on_faulty_disk("cd " + dir.path() + " && cp big $DISK/x; echo $?; mv big $DISK/x; echo $?",
                                         read_only);
    EXPECT_EQ(r.out, "1\n1\n");
    EXPECT_EQ(r.err,
              "cp: can't create '/run/disk/x': Read-only file system\n"
              "mv: can't create '/run/disk/x': Read-only file system\n");
    // Past the limit the copy fails with a message instead of dying, and takes its half file away.
    r = testkit::run_with_file_size_limit("cp big copy; echo $?; ls", 100000, {.cwd = dir.path()});
    // The limit of 100000 bytes is below the size of big. A write past it raises SIGXFSZ, which by
    // default kills the process; the message can appear only if cp lives on and sees the write
    // fail.
    EXPECT_EQ(r.out, "1\nbig\n");
    EXPECT_EQ(r.err, "cp: write error: File too large\n");
}

}  // namespace
