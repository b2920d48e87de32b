// chmod, chown, touch, mknod, df, du, stat and dd as users meet them.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "core/testing/namespaces.h"
#include "core/testing/runner.h"
#include "files/tests/tree_snapshot.h"

using files_testing::sh;
using files_testing::snapshot;
using testkit::run_applet;

namespace {

// Runs the file tools in scratch directories and checks their exit status, their messages and what
// they leave on disk. An expected result is either a fixed text in a row or what the system's own
// tool does to a twin file, so many tests need the classic programs under /bin and /usr/bin.
// Whatever needs root, a mount or a made-up account list runs in a namespace, and such a test
// begins with REQUIRE_NAMESPACES. Small helpers turn modes, times and output into comparable
// values, leaving out what may rightly differ between two tools. A row that would disturb the next
// one gets a scratch directory of its own.
mode_t mode_of(const std::string& path) {
    struct stat st;
    // 0xffff is more than the 07777 mask below can leave, so a file that can't be examined never
    // matches an expected mode such as 0755.
    if (lstat(path.c_str(), &st) != 0) return 0xffff;
    // The mask drops the file type and keeps the nine permission bits together with setuid, setgid
    // and sticky, which modes such as ug+s and o+t change.
    return st.st_mode & 07777;
}

TEST(Chmod, ModesAgreeWithCoreutils) {
    // Clauses without a who letter, such as =rx, +X or -w, are filtered by the umask, so agreement
    // relies on both tools running under the same one.
    const char* modes[] = {"u+x,go=r", "g=u", "=rx",   "+X",  "a-w",     "o+t", "755", "0",    "u=rwx,g=rx,o=", "ug+s",
                           "-w",       "-rw", "+x,-x", "go=", "u-x,a+X", "o=u", "=",   "7777", "a=r,u+w"};
    for (const char* mode : modes) {
        // The start modes matter most for X, which adds execute only where some execute bit is
        // set. With u-x,a+X, 0755 goes to 0655 and back to 0755, while 0600 has no execute bit and
        // stays 0600.
        for (mode_t start : {0644, 0755, 0600, 07777, 0}) {
            testkit::scratch_dir dir;
            dir.write("ours", "");
            dir.write("theirs", "");
            // The start mode is set after the file is made, because a mode given at creation would
            // pass through the umask.
            chmod((dir / "ours").c_str(), start);
            chmod((dir / "theirs").c_str(), start);
            auto r = run_applet("chmod", {mode, "ours"}, {.cwd = dir.path()});
            EXPECT_EQ(r.status, 0) << mode << r.err;
            // The -- keeps the classic tool from reading modes like -w and -rw as options. Our
            // chmod gets them without it, so its own handling of a mode with a leading dash is
            // tested too.
            sh("cd " + dir.path() + " && /bin/chmod -- '" + mode + "' theirs");
            EXPECT_EQ(mode_of(dir / "ours"), mode_of(dir / "theirs")) << mode << " from 0" << std::oct << start;
        }
    }
}

TEST(Chmod, Rows) {
    struct mode_row {
        testkit::applet_row run;
        // The mode of f after the run. As f starts at 0755, a row with 0755 expects no change; the
        // "missing, then g-x" row expects 0745, which shows that f is still handled after an
        // operand that failed.
        mode_t file_mode;
    } rows[] = {
        {{"mode with a dash", {"-x", "f"}}, 0644},
        {{"missing file", {"u+x", "missing", "f"}, "", "", 1, "chmod: missing: No such file or directory\n"}, 0755},
        {{"missing, then g-x", {"g-x", "missing", "f"}, "", "", 1, "chmod: missing: No such file or directory\n"},
         0745},
        {{"bad octal", {"888", "f"}, "", "", 1, "chmod: invalid mode '888'\n"}, 0755},
        {{"bad letter", {"u+q", "f"}, "", "", 1, "chmod: invalid mode 'u+q'\n"}, 0755},
        {{"after --", {"--", "-w", "f"}}, 0555},
        {{"after -R", {"-R", "-w", "f"}}, 0555},
        {{"through a link", {"go-rx", "link"}}, 0700},
        {{"no file", {"u+x"}, "", "", 1, testkit::usage_text("chmod", "[-R] MODE[,MODE]... FILE...")}, 0755},
    };
    for (const auto& row : rows) {
        // A new directory for each row, since the expected modes count from 0755 and a change left
        // by one row would spoil the next.
        testkit::scratch_dir dir;
        dir.write("f", "", 0755);
        // The / binds tighter than +, so the path of link is built first and then joined to the
        // command.
        sh("ln -s f " + dir / "link");
        testkit::check_rows("chmod", {row.run}, {.cwd = dir.path()});
        EXPECT_EQ(mode_of(dir / "f"), row.file_mode) << row.run.label << " gave 0" << std::oct << mode_of(dir / "f");
    }
}

TEST(Chmod, ReferenceFile) {
    testkit::scratch_dir dir;
    dir.write("ref", "", 04710);
    // Sets ref to exactly 04710, whatever the umask took away when the file was made. The setuid
    // bit is there to show that more than the nine permission bits is copied.
    chmod((dir / "ref").c_str(), 04710);
    dir.write("a", "", 0644);
    sh("mkdir -p " + dir / "d/sub" + " && touch " + dir / "d/sub/f");
    // The rows share one directory and are judged by a single snapshot afterwards, so the two
    // failing rows must leave a at the 4710 it got from the first.
    testkit::check_rows(
        "chmod",
        {
            {"one file", {"--reference=ref", "a"}},
            {"a tree", {"-R", "--reference", "ref", "d"}},
            {"missing reference",
             {"--reference=nope", "a"},
             "",
             "",
             1,
             "chmod: can't stat 'nope': No such file or directory\n"},
            {"no file", {"--reference=ref"}, "", "", 1, testkit::usage_text("chmod", "[-R] MODE[,MODE]... FILE...")},
        },
        {.cwd = dir.path()});
    // The scratch directory keeps its own 0700, and ref its mode. Below d, directories and files
    // alike take 4710, as a reference makes no difference between them.
    EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_MODE),
              ". d 0700\na f 4710\nd d 4710\nd/sub d 4710\nd/sub/f f 4710\nref f 4710\n");
}

TEST(Chmod, RecursiveChangesDirectoriesFirstAndSkipsInnerLinks) {
    testkit::scratch_dir dir;
    // With mode 0, d/sub can't be listed even by its owner unless that is root, so f is reached
    // only if d/sub is opened up first. The link leads out of the tree to a file at 0600, which
    // would become 0700 if it were followed.
    sh("cd " + dir.path() +
       " && mkdir -p d/sub outside && touch d/sub/f outside/t && ln -s ../../outside/t d/sub/l"
       " && chmod 0 d/sub && chmod 600 outside/t");
    // u+rwx on d/sub must happen before its contents are read.
    auto r = run_applet("chmod", {"-R", "u+rwx,go=", "d"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(dir / "d", files_testing::SNAP_MODE), ". d 0700\nsub d 0700\nsub/f f 0700\nsub/l l 0777\n");
    // The target of the link still has 0600, so the walk through d did not reach it.
    EXPECT_EQ(snapshot(dir / "outside", files_testing::SNAP_MODE), ". d 0755\nt f 0600\n");
}

// The tree belongs to root and chmod runs as uid 65534, so the change of d is refused. The one
// message is about d: nothing is added for d/sub and d/f, though that user may not change them
// either.
TEST(ChmodAsUser, FailuresAreReportedOnce) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // The scratch directory must be open to others, or uid 65534 couldn't get as far as d and the
    // error would be a different one.
    chmod(dir.path().c_str(), 0777);
    sh("cd " + dir.path() + " && mkdir -p d/sub && touch d/f");
    auto r = testkit::run_script_in_namespaces("cd " + dir.path() +
                                               " && setpriv --reuid=65534 --regid=65534 --clear-groups chmod -R a+w d;"
                                               " echo $?");
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "chmod: d: Operation not permitted\n");
}

// Alice's login group is 100 and bob's is 101, while wheel is 10. A group taken from the login
// entry can therefore be told from one named on the command line.
const char* passwd_fixture =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:1000:100:Alice:/home/alice:/bin/sh\n"
    "bob:x:1001:101::/home/bob:/bin/sh\n";
const char* group_fixture =
    "root:x:0:\n"
    "users:x:100:alice\n"
    "bobs:x:101:\n"
    "wheel:x:10:alice,bob\n";

// Writes the two account files and returns options that bind them over /etc/passwd and /etc/group,
// so names resolve the same on any machine. The binds point into the fixtures directory, which has
// to stay in scope as long as the options are used.
testkit::namespace_options account_namespace(const testkit::scratch_dir& fixtures) {
    fixtures.write("passwd", passwd_fixture);
    fixtures.write("group", group_fixture);
    testkit::namespace_options ns;
    ns.binds = {{fixtures / "passwd", "/etc/passwd"}, {fixtures / "group", "/etc/group"}};
    return ns;
}

TEST(ChownAsRoot, OwnerTexts) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir fixtures;
    auto ns = account_namespace(fixtures);
    // The picture is of f, which starts at 5:5.
    const files_testing::tree_row rows[] = {
        {{"user", {"alice", "f"}}, ". f 1000:5\n"},
        {{"user:group", {"alice:wheel", "f"}}, ". f 1000:10\n"},
        {{"user.group", {"alice.wheel", "f"}}, ". f 1000:10\n"},
        {{":group", {":wheel", "f"}}, ". f 5:10\n"},
        {{".group", {".wheel", "f"}}, ". f 5:10\n"},
        {{"user: takes the login group", {"alice:", "f"}}, ". f 1000:100\n"},
        {{"user. takes the login group", {"bob.", "f"}}, ". f 1001:101\n"},
        {{"uid", {"1234", "f"}}, ". f 1234:5\n"},
        {{"uid:gid", {"1234:77", "f"}}, ". f 1234:77\n"},
        {{":gid", {":77", "f"}}, ". f 5:77\n"},
        {{"unknown user", {"nosuch", "f"}, "", "", 1, "chown: unknown user nosuch\n"}, ". f 5:5\n"},
        {{"unknown group", {":nosuch", "f"}, "", "", 1, "chown: unknown group nosuch\n"}, ". f 5:5\n"},
        {{"unknown group of a user", {"alice:nosuch", "f"}, "", "", 1, "chown: unknown user/group alice:nosuch\n"},
         ". f 5:5\n"},
        {{"unknown user with a group", {"nosuch:wheel", "f"}, "", "", 1, "chown: unknown user/group nosuch:wheel\n"},
         ". f 5:5\n"},
    };
    // The start owner 5:5 matches no id in the account files, so a half that was not asked for
    // shows up as a 5: alice gives 1000:5 and :wheel gives 5:10. Rows with an unknown name expect
    // 5:5, which means that nothing is changed when only one half resolves.
    for (const auto& row : rows) {
        testkit::scratch_dir dir;
        dir.write("f", "");
        sh("chown 5:5 " + dir / "f");
        files_testing::expect_row(row.run, testkit::run_in_namespaces("chown", row.run.args, ns, {.cwd = dir.path()}));
        // The picture is taken by the test process and not in the namespace, so the expected ids
        // hold only because they read the same on both sides.
        EXPECT_EQ(snapshot(dir / "f", files_testing::SNAP_OWNER), row.picture) << row.run.label;
    }
}

TEST(ChownAsRoot, LinksAndRecursion) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir fixtures;
    auto ns = account_namespace(fixtures);
    // Each path has its own pair of ids, so a wrong change shows which path was hit and which half
    // of the owner. Under -R alice, for example, d/l turns 1000:3 while out, where it points, must
    // stay 4:4.
    const std::string untouched = ". d 0:0\nd d 1:1\nd/f f 2:2\nd/l l 3:3\nout f 4:4\ntop l 6:6\n";
    const files_testing::tree_row rows[] = {
        // Through a link: the target changes, and only in what was asked.
        {{"through a link", {":wheel", "top"}}, ". d 0:0\nd d 1:1\nd/f f 2:2\nd/l l 3:3\nout f 4:10\ntop l 6:6\n"},
        {{"-h on the link", {"-h", ":wheel", "top"}},
         ". d 0:0\nd d 1:1\nd/f f 2:2\nd/l l 3:3\nout f 4:4\ntop l 6:10\n"},
        // Inside the tree a link is changed itself, never what it points to.
        {{"-R", {"-R", "alice", "d"}}, ". d 0:0\nd d 1000:1\nd/f f 1000:2\nd/l l 1000:3\nout f 4:4\ntop l 6:6\n"},
        {{"-R -h", {"-R", "-h", "bob:", "d"}},
         ". d 0:0\nd d 1001:101\nd/f f 1001:101\nd/l l 1001:101\nout f 4:4\ntop l 6:6\n"},
        {{"unknown user", {"missing", "d"}, "", "", 1, "chown: unknown user missing\n"}, untouched},
    };
    for (const auto& row : rows) {
        testkit::scratch_dir dir;
        // The links get their owners with -h. A plain chown 3:3 d/l would change out instead and
        // leave the link itself at the owner it was created with.
        sh("cd " + dir.path() +
           " && mkdir d && touch d/f out && ln -s ../out d/l && ln -s out top"
           " && chown 0:0 . && chown 1:1 d && chown 2:2 d/f && chown -h 3:3 d/l && chown 4:4 out && chown -h 6:6 top");
        files_testing::expect_row(row.run, testkit::run_in_namespaces("chown", row.run.args, ns, {.cwd = dir.path()}));
        EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_OWNER), row.picture) << row.run.label;
    }
}

// Runs each set of options through both tools, each on a freshly built tree, and compares the two
// pictures. No owner is written down here, so a new case needs only its arguments.
TEST(ChownAsRoot, FollowingLinksAgreesWithTheClassicTool) {
    REQUIRE_NAMESPACES();
    // top -> d; d holds a file and a link to e outside; e holds a file.
    const std::string fixture =
        "mkdir -p d e && touch d/f e/g && ln -s ../e d/sub && ln -s d top && chown -R 1:1 . && chown -h 1:1 d/sub top";
    // The cases cover bundled and separate spellings in which the last of H, L and P counts, as in
    // -RLH followed by -P, and also -H and -L without -R, where there is no tree to walk.
    const std::vector<std::vector<std::string>> cases = {
        {"-RL", ":77", "top"},      {"-RHL", ":77", "top"}, {"-RLH", "-P", ":77", "top"}, {"-RP", ":77", "top"},
        {"-R", "-h", ":77", "top"}, {"-H", ":77", "top"},   {"-L", ":77", "d/sub"},       {"-RL", "5:6", "d"},
    };
    for (const auto& args : cases) {
        std::string quoted;
        // Single quotes carry each argument through the shell as one word, so an argument must not
        // contain a single quote itself.
        for (const auto& a : args) quoted += " '" + a + "'";
        std::string pictures;
        // The bare name is looked up in the PATH of the namespace script, while the absolute path
        // picks the system's tool.
        for (const char* tool : {"chown", "/bin/chown"}) {
            testkit::scratch_dir dir;
            auto r = testkit::run_script_in_namespaces("cd " + dir.path() + " && " + fixture + " && " + tool + quoted);
            EXPECT_EQ(r.status, 0) << tool << quoted << r.err;
            pictures += snapshot(dir.path(), files_testing::SNAP_OWNER) + "--\n";
        }
        // The string holds two pictures, each closed by a separator of three characters. If the
        // first picture is 40 characters long, half is 40, the first part is 0 to 42 and the
        // second starts at 43, so both parts end in the same separator.
        size_t half = pictures.find("--\n");
        EXPECT_EQ(pictures.substr(0, half + 3), pictures.substr(half + 3)) << quoted;
    }
}

TEST(ChownAsRoot, FollowingLinksKeepsInnerLinksThemselves) {
    REQUIRE_NAMESPACES();
    // Without -L a link met inside the tree is changed itself, never what it
    // leads to (the classic tool changes e through d/sub under -H), and plain
    // -R changes what a command-line link leads to without entering it.
    const std::string fixture =
        "mkdir -p d e && touch d/f e/g && ln -s ../e d/sub && ln -s d top && chown -R 1:1 . && chown -h 1:1 d/sub top";
    // Here the rows are written out because the results differ from the classic tool's on purpose.
    // In all three, e and e/g stay at 1:1. The rows for -RH and -RPH expect the same picture, as H
    // comes last in both.
    const files_testing::tree_row rows[] = {
        {{"-R", {"-R", ":77", "top"}}, ". d 1:1\nd d 1:77\nd/f f 1:1\nd/sub l 1:1\ne d 1:1\ne/g f 1:1\ntop l 1:1\n"},
        {{"-RH", {"-RH", ":77", "top"}},
         ". d 1:1\nd d 1:77\nd/f f 1:77\nd/sub l 1:77\ne d 1:1\ne/g f 1:1\ntop l 1:1\n"},
        {{"-RPH: the last wins", {"-RPH", ":77", "top"}},
         ". d 1:1\nd d 1:77\nd/f f 1:77\nd/sub l 1:77\ne d 1:1\ne/g f 1:1\ntop l 1:1\n"},
    };
    for (const auto& row : rows) {
        testkit::scratch_dir dir;
        std::string quoted;
        for (const auto& a : row.run.args) quoted += " '" + a + "'";
        files_testing::expect_row(
            row.run, testkit::run_script_in_namespaces("cd " + dir.path() + " && " + fixture + " && chown" + quoted));
        EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_OWNER), row.picture) << row.run.label;
    }
}

// The link d/e/up leads back to d, so a walk that follows links would go round for ever without a
// check for directories it is already inside.
TEST(ChownAsRoot, ReferenceFileAndLinkLoop) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && touch ref a && chown 12:34 ref && chown --reference=ref a && mkdir -p d/e && ln -s .. d/e/up"
        " && chown -RL 5:6 d; echo $?; chown --reference=nope a; echo $?");
    // Both commands fail with 1, but for different reasons: the first reports the loop and still
    // finishes the rest of the tree, the second has no owner to copy and changes nothing.
    EXPECT_EQ(r.out, "1\n1\n");
    EXPECT_EQ(r.err,
              "chown: file system loop detected at 'd/e/up'\n"
              "chown: can't stat 'nope': No such file or directory\n");
    // d and d/e have the new 5:6 in spite of the loop, and the link that closes it keeps 0:0. The
    // second chown left a at the 12:34 copied from ref.
    EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_OWNER),
              ". d 0:0\na f 12:34\nd d 5:6\nd/e d 5:6\nd/e/up l 0:0\nref f 12:34\n");
}

TEST(ChownAsRoot, MissingFileIsReportedAndOthersGoOn) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir fixtures;
    auto ns = account_namespace(fixtures);
    testkit::scratch_dir dir;
    dir.write("f", "");
    // The missing operand stands before f, so the new owner of f shows that the failure did not
    // end the run. The ids are numbers and need no entry in the account files.
    auto r = testkit::run_in_namespaces("chown", {"1001:101", "missing", "f"}, ns, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "chown: missing: No such file or directory\n");
    EXPECT_EQ(snapshot(dir / "f", files_testing::SNAP_OWNER), ". f 1001:101\n");
}

TEST(Touch, Rows) {
    testkit::scratch_dir dir;
    dir.write("old", "keep");
    // Both times are set to 1000 seconds after the epoch, so a time set to now is certain to be
    // greater in the checks below.
    struct timeval past[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimes((dir / "old").c_str(), past), 0);
    // With -c a missing file is no error: the status is 0 and nothing is created.
    auto r = run_applet("touch", {"-c", "missing"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(testkit::path_exists(dir / "missing"));
    // One run covers a file to create, a file to update and a path that can't be made. The content
    // of old is read back because opening a file to touch it must not truncate it.
    r = run_applet("touch", {"newfile", "old", "no/such/dir"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "touch: no/such/dir: No such file or directory\n");
    EXPECT_EQ(dir.read("newfile"), "");
    EXPECT_EQ(dir.read("old"), "keep");
    struct stat st;
    ASSERT_EQ(stat((dir / "old").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000) << "both times set to now";
    EXPECT_GT(st.st_atime, 1000);
    r = run_applet("touch", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage"), std::string::npos);
    // The status shows that -f is accepted and that -m and -a may be given together.
    r = run_applet("touch", {"-f", "-m", "-a", "x"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
}

struct file_times {
    struct timespec access, modify;
};

// Follows links, and keeps the nanoseconds that the -d and -r rows compare. As st starts zeroed, a
// path that can't be examined gives time 0 for both.
file_times times_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return {st.st_atim, st.st_mtim};
}

// Times are compared as text so that a failure prints something readable. The nanoseconds are
// padded to nine digits: 111 becomes .000000111, where a bare .111 would look like a tenth of a
// second. The longest result is 73 characters, as each seconds field takes at most 20, so it fits
// the buffer.
std::string show(const file_times& t) {
    char buf[96];
    snprintf(buf, sizeof buf, "atime %lld.%09ld mtime %lld.%09ld", static_cast<long long>(t.access.tv_sec),
             t.access.tv_nsec, static_cast<long long>(t.modify.tv_sec), t.modify.tv_nsec);
    return buf;
}

TEST(Touch, GivenTimesAgreeWithTheClassicTool) {
    // Each row runs on a file with old times (and on a missing one), once
    // with ours and once with the classic touch; the times must agree.
    const std::vector<std::vector<std::string>> cases = {
        {"-d", "2024-01-01"},
        {"-d", "2024-01-01T10:20:30"},
        {"-d", "2024-01-01T10:20:30.123456789"},
        {"-d", "2024-01-01 10:20:30,5"},
        {"-d", "2024-01-01T10:20:30Z"},
        {"-d", "2024-07-01T10:20:30+02:00"},
        {"-d", "@1000000000"},
        {"-d", "10:20"},
        {"-d", "2024-01-01 10:20"},
        {"-t", "202401011020"},
        {"-t", "202401011020.30"},
        {"-t", "2401011020"},
        {"-t", "7001011020"},
        {"-t", "01011020"},
        {"-r", "ref"},
        {"-a", "-d", "2024-01-01"},
        {"-m", "-d", "2024-01-01"},
        {"-am", "-t", "202401011020"},
        {"-m", "-r", "ref"},
        {"-a", "-r", "ref"},
        {"-c", "-d", "2024-01-01"},
    };
    for (const auto& args : cases) {
        testkit::scratch_dir dir;
        for (const char* name : {"ours", "theirs", "ref"}) dir.write(name, "keep");
        // Index 0 is the access time and 1 the modification time. All four values differ, down to
        // the nanoseconds, so -a and -m can be checked for the time they must leave alone: after
        // -a, the modification time still has to read 2000.000000222.
        const struct timespec old[2] = {{1000, 111}, {2000, 222}};
        const struct timespec ref[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
        // The times are set after the files are written, since writing would move them to now.
        utimensat(AT_FDCWD, (dir / "ours").c_str(), old, 0);
        utimensat(AT_FDCWD, (dir / "theirs").c_str(), old, 0);
        utimensat(AT_FDCWD, (dir / "ref").c_str(), ref, 0);
        std::string label;
        for (const auto& a : args) label += a + " ";
        // run_program takes the whole argument vector, so theirs starts with the program name. The
        // applet's row holds only what follows it.
        std::vector<std::string> ours = args, theirs = {"touch"};
        ours.insert(ours.end(), {"ours", "new-ours"});
        theirs.insert(theirs.end(), args.begin(), args.end());
        theirs.insert(theirs.end(), {"theirs", "new-theirs"});
        // Both tools get the same zone, and one that is not UTC, so that a local time and one with
        // Z come out different: 2024-01-01T10:20:30 is 09:20:30 UTC in Berlin, and with Z it is
        // 10:20:30 UTC.
        testkit::check_rows("touch", {{label, ours}}, {.env = {"TZ=Europe/Berlin"}, .cwd = dir.path()});
        auto r = testkit::run_program("/usr/bin/touch", theirs, {.env = {"TZ=Europe/Berlin"}, .cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << label << r.err;
        // The times are read before the content, because reading a file can move its access time.
        EXPECT_EQ(show(times_of(dir / "ours")), show(times_of(dir / "theirs"))) << label;
        EXPECT_EQ(dir.read("ours"), "keep") << label;
        // The tools have to agree on whether the file exists, not only on its times: with -c
        // neither may create it, and in the other rows both do.
        EXPECT_EQ(testkit::path_exists(dir / "new-ours"), testkit::path_exists(dir / "new-theirs")) << label;
        // A new file's other time is "now", which differs between two runs.
        if (testkit::path_exists(dir / "new-ours") && args[0] != "-a" && args[0] != "-m") {
            // The -am row is compared here as well, since the condition leaves out only a first
            // argument that is exactly -a or -m, and -am sets both times.
            EXPECT_EQ(show(times_of(dir / "new-ours")), show(times_of(dir / "new-theirs"))) << label;
        }
    }
}

TEST(Touch, BadTimesAndClashingOptions) {
    const std::string usage = testkit::usage_text("touch", "[-c] [-am] [-d DATE | -t STAMP | -r FILE] FILE...");
    // The picture in each row is the bare directory, so f must not be created when its time is
    // refused. 202402300000 has the right number of digits but names 30 February, which shows that
    // the date is checked and not just the digits. Clashing time sources get the usage text
    // instead of a message about one value.
    files_testing::check_tree_rows(
        "touch",
        {
            {{"stamp too short", {"-t", "2401", "f"}, "", "", 1, "touch: invalid date format '2401'\n"}, ". d\n"},
            {{"stamp with letters",
              {"-t", "2024010110x0", "f"},
              "",
              "",
              1,
              "touch: invalid date format '2024010110x0'\n"},
             ". d\n"},
            {{"no such day", {"-t", "202402300000", "f"}, "", "", 1, "touch: invalid date format '202402300000'\n"},
             ". d\n"},
            {{"one digit of seconds",
              {"-t", "202401010000.5", "f"},
              "",
              "",
              1,
              "touch: invalid date format '202401010000.5'\n"},
             ". d\n"},
            {{"bad date", {"-d", "soon", "f"}, "", "", 1, "touch: invalid date 'soon'\n"}, ". d\n"},
            {{"missing reference",
              {"-r", "nope", "f"},
              "",
              "",
              1,
              "touch: can't stat 'nope': No such file or directory\n"},
             ". d\n"},
            {{"-d and -t", {"-d", "2024-01-01", "-t", "202401010000", "f"}, "", "", 1, usage}, ". d\n"},
            {{"-r and -d", {"-r", "f", "-d", "2024-01-01", "f"}, "", "", 1, usage}, ". d\n"},
        },
        "true", 0);
}

TEST(MknodAsRoot, NodesAndUsage) {
    REQUIRE_NAMESPACES();
    const std::string usage = testkit::usage_text("mknod", "[-m MODE] NAME TYPE MAJOR MINOR");
    const std::string empty = ". d 0755\n";
    // For a device the last figure is the major number followed by two hexadecimal digits of the
    // minor: 4 and 64 give 440, as 64 is 0x40, and 7 and 1 give 701. The rows that fail expect an
    // empty directory, also for u+x,q, where the first clause alone would be valid.
    const files_testing::tree_row rows[] = {
        {{"fifo", {"p1", "p"}}, ". d 0755\np1 p 0644\n"},
        {{"character device with a mode", {"-m", "600", "c1", "c", "1", "3"}}, ". d 0755\nc1 c 0600 103\n"},
        {{"u is c", {"-m", "a=rw", "u1", "u", "4", "64"}}, ". d 0755\nu1 c 0666 440\n"},
        {{"block device", {"b1", "b", "7", "1"}}, ". d 0755\nb1 b 0644 701\n"},
        {{"minor missing", {"c1", "c", "1"}, "", "", 1, usage}, empty},
        {{"unknown type", {"x", "q", "1", "2"}, "", "", 1, usage}, empty},
        {{"empty type", {"x", ""}, "", "", 1, usage}, empty},
        {{"fifo with numbers", {"p1", "p", "1", "2"}, "", "", 1, usage}, empty},
        {{"bad mode", {"-m", "bad", "p2", "p"}, "", "", 1, "mknod: invalid mode 'bad'\n"}, empty},
        {{"bad mode clause", {"-m", "u+x,q", "p2", "p"}, "", "", 1, "mknod: invalid mode 'u+x,q'\n"}, empty},
        {{"major too big", {"c2", "c", "4096", "0"}, "", "", 1, "mknod: number 4096 is not in 0..4095 range\n"}, empty},
        {{"minor not a number", {"c2", "c", "1", "x"}, "", "", 1, "mknod: invalid number 'x'\n"}, empty},
        {{"missing directory", {"no/dir/p", "p"}, "", "", 1, "mknod: no/dir/p: No such file or directory\n"}, empty},
    };
    for (const auto& row : rows) {
        testkit::scratch_dir d;
        // Gives the directory the 0755 that the pictures expect for it.
        chmod(d.path().c_str(), 0755);
        std::string quoted;
        for (const auto& a : row.run.args) quoted += " '" + a + "'";
        // The umask is fixed in the script so that a node without -m comes out as 0666 less 022,
        // which is 0644. The row with a=rw expects the full 0666, as a mode given with -m is not
        // cut by the umask.
        files_testing::expect_row(
            row.run, testkit::run_script_in_namespaces("cd " + d.path() + " && umask 022 && mknod" + quoted));
        EXPECT_EQ(snapshot(d.path(), files_testing::SNAP_MODE | files_testing::SNAP_CONTENT), row.picture)
            << row.run.label;
    }
}

TEST(DfInNamespace, TmpfsSizesAndHeaders) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // The two mounts differ in what they test: one has a device name of 25 characters, too long
    // for its column, and the other is small and half full. The mounts are joined with && but the
    // df calls with semicolons, so one that fails does not stop the next.
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && mkdir -p m very && mount -t tmpfs -o size=1536m a_rather_long_device_name m"
        " && mount -t tmpfs -o size=64k t very && /usr/bin/head -c 32768 /dev/zero > very/data"
        " && df m; df -P m; df -h m; df -m very; df -k very; POSIXLY_CORRECT=1 df very; df nowhere; echo $?");
    std::string d = dir.path();
    // The long name gets a line to itself except under -P, which keeps each entry on one line. The
    // 64k mount holds 32 KiB: -k shows 64, 32 and 32, POSIX units double that to 128, 64 and 64,
    // and -m rounds to 0 but still gives 50%, so the percentage is not worked out from the rounded
    // figures. For nowhere, the header is printed before the operand fails.
    EXPECT_EQ(r.out,
              "Filesystem           1K-blocks      Used Available Use% Mounted on\n"
              "a_rather_long_device_name\n"
              "                       1572864         0   1572864   0% " +
                  d +
                  "/m\n"
                  "Filesystem           1024-blocks    Used Available Capacity Mounted on\n"
                  "a_rather_long_device_name   1572864         0   1572864   0% " +
                  d +
                  "/m\n"
                  "Filesystem                Size      Used Available Use% Mounted on\n"
                  "a_rather_long_device_name\n"
                  "                          1.5G         0      1.5G   0% " +
                  d +
                  "/m\n"
                  "Filesystem           1M-blocks      Used Available Use% Mounted on\n"
                  "t                            0         0         0  50% " +
                  d +
                  "/very\n"
                  "Filesystem           1K-blocks      Used Available Use% Mounted on\n"
                  "t                           64        32        32  50% " +
                  d +
                  "/very\n"
                  "Filesystem           512-blocks     Used Available Use% Mounted on\n"
                  "t                          128        64        64  50% " +
                  d +
                  "/very\n"
                  "Filesystem           1K-blocks      Used Available Use% Mounted on\n"
                  "1\n")
        << r.err;
    EXPECT_EQ(r.err, "df: nowhere: can't find mount point\n");
}

// Fields of each line, blanks squeezed: the layouts differ, the figures must not.
std::string fields(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        // A run of blanks is only remembered and becomes one space when the next visible character
        // arrives, unless a line starts or ends there. So "a", three spaces, "b", two spaces, a
        // newline, a space and "c" come out as "a b", a newline and "c".
        if (blank && !out.empty() && out.back() != '\n' && c != '\n') out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

TEST(DfInNamespace, PortableFiguresAgreeWithTheClassicTool) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    for (const char* options : {"-P", "-k", "-Pk", "-kP"}) {
        // The directory is used again by each run, hence mkdir -p. With pages of 4 KiB, the 300000
        // bytes take 74 pages, or 296 of 1000 KiB. That is 29.6 percent, not a whole number, so
        // the tools have to round alike.
        std::string script = "cd " + dir.path() +
                             " && mkdir -p m && mount -t tmpfs -o size=1000k,nr_inodes=100 fs m"
                             " && /usr/bin/head -c 300000 /dev/zero > m/data && ";
        // Each tool runs in a namespace of its own with the same mount built by the same script,
        // so neither sees the other's work.
        auto ours = testkit::run_script_in_namespaces(script + "df " + options + " m");
        auto theirs = testkit::run_script_in_namespaces(script + "/bin/df " + options + " m");
        EXPECT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(fields(ours.out), fields(theirs.out)) << options << "\n" << ours.out << theirs.out;
    }
}

TEST(DfInNamespace, WithoutOperandsHidesEmptyFileSystems) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    auto r = testkit::run_script_in_namespaces("cd " + dir.path() +
                                               " && mkdir m && mount -t tmpfs -o size=1m visible_tmpfs m && df");
    EXPECT_NE(r.out.find("visible_tmpfs"), std::string::npos) << r.out;
    // The newline in front and the space behind pin the match to a device called proc at the start
    // of a line; a mount path with proc in it does not count.
    EXPECT_EQ(r.out.find("\nproc "), std::string::npos) << "proc has no blocks:\n" << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Du, SizesDepthsAndLinks) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() +
       " && mkdir -p d/sub && head -c 8192 /dev/urandom > d/sub/a && ln d/sub/a d/sub/b"
       " && head -c 4096 /dev/urandom > d/c");
    // Reads the 512-byte blocks a file really takes, which depend on the file system. That is why
    // the expected sizes are worked out at run time and not written down.
    auto blocks = [&](const std::string& rel) {
        struct stat st;
        lstat((dir / rel).c_str(), &st);
        return static_cast<unsigned long long>(st.st_blocks);
    };
    // d/sub/a and d/sub/b are one inode, so only one of them is added, along with the blocks of
    // the directory itself.
    unsigned long long sub = blocks("d/sub") + blocks("d/sub/a");
    unsigned long long all = blocks("d") + sub + blocks("d/c");
    char buf[512];
    // A directory comes after what it contains, as its total is known only then.
    snprintf(buf, sizeof buf, "%llu\td/sub\n%llu\td\n", sub, all);
    auto r = run_applet("du", {"d"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, buf) << "hard links counted once, 512-byte units";
    snprintf(buf, sizeof buf, "%llu\td\n", all);
    EXPECT_EQ(run_applet("du", {"-s", "d"}, {.cwd = dir.path()}).out, buf);
    EXPECT_EQ(run_applet("du", {"-d", "0", "d"}, {.cwd = dir.path()}).out, buf);
    // With -l the second name is counted too, which adds the blocks of the shared inode once more.
    snprintf(buf, sizeof buf, "%llu\td\n", all + blocks("d/sub/b"));
    EXPECT_EQ(run_applet("du", {"-sl", "d"}, {.cwd = dir.path()}).out, buf) << "-l counts every link";
    // Halves are rounded up when 512-byte blocks become KiB: 25 blocks give 13. With a single
    // operand the total line repeats its figure.
    snprintf(buf, sizeof buf, "%llu\td\n%llu\ttotal\n", (all + 1) / 2, (all + 1) / 2);
    EXPECT_EQ(run_applet("du", {"-skc", "d"}, {.cwd = dir.path()}).out, buf);
    snprintf(buf, sizeof buf, "%llu\td/sub\n", sub);
    EXPECT_EQ(run_applet("du", {"-d", "1", "d/sub"}, {.cwd = dir.path()}).out, buf);
    r = run_applet("du", {"-a", "d"}, {.cwd = dir.path()});
    EXPECT_NE(r.out.find("\td/c\n"), std::string::npos) << r.out;
    bool a_listed = r.out.find("\td/sub/a\n") != std::string::npos;
    bool b_listed = r.out.find("\td/sub/b\n") != std::string::npos;
    // Comparing two booleans for inequality means that one is true and the other false. Which name
    // comes first depends on the order in which the directory is read, so the test must not ask
    // for a particular one.
    EXPECT_NE(a_listed, b_listed) << "exactly one name of a linked file is listed:\n" << r.out;
    r = run_applet("du", {"missing", "d/c"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "du: missing: No such file or directory\n");
    // The operand after the missing one is still counted, and a plain file named on the command
    // line gets a line even without -a.
    snprintf(buf, sizeof buf, "%llu\td/c\n", blocks("d/c"));
    EXPECT_EQ(r.out, buf);
    // The seen-inode table starts afresh for each operand.
    r = run_applet("du", {"-s", "d/sub/a", "d/sub/b"}, {.cwd = dir.path()});
    snprintf(buf, sizeof buf, "%llu\td/sub/a\n%llu\td/sub/b\n", blocks("d/sub/a"), blocks("d/sub/a"));
    EXPECT_EQ(r.out, buf);
}

TEST(Du, FollowingLinks) {
    testkit::scratch_dir dir;
    // The 65536 random bytes take about 128 blocks of 512 bytes, above the margin of 100 in the
    // checks below. Random data also can't be shrunk by a file system that compresses or leaves
    // out zeros.
    sh("cd " + dir.path() +
       " && mkdir real && head -c 65536 /dev/urandom > real/big && ln -s real top"
       " && mkdir w && ln -s ../real w/inner");
    auto size_of = [&](const std::vector<std::string>& args) {
        // stoull stops at the tab after the first number. That is the whole answer here because -s
        // prints a single line for an operand; with no output at all it throws.
        auto r = run_applet("du", args, {.cwd = dir.path()});
        return std::stoull(r.out);
    };
    unsigned long long link_only = size_of({"-s", "top"});
    EXPECT_GT(size_of({"-sH", "top"}), link_only + 100) << "-H follows the command-line link";
    EXPECT_GT(size_of({"-sL", "w"}), size_of({"-sH", "w"}) + 100) << "-L follows links inside, -H does not";
    sh("ln -s w " + dir / "wtop");
    // wtop leads to w, which holds another link. Equal sizes mean that -H followed the first and
    // counted the second as a link.
    EXPECT_EQ(size_of({"-sH", "wtop"}), size_of({"-sH", "w"})) << "-H follows no link inside a followed one";
    EXPECT_EQ(size_of({"-sL", "wtop"}), size_of({"-sL", "w"}));
}

TEST(Du, KibibytesAndHumanSizesAgreeWithTheClassicTool) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() +
       " && mkdir -p d/sub && head -c 3000 /dev/zero > d/a && head -c 1000 /dev/zero > d/sub/b && printf x > d/c");
    // The classic tool's -h shows a unit with one decimal below 10 units, as ours does.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-k", "d"}, {"-sk", "d"}, {"-ak", "d"}, {"-ck", "d/a", "d/c"}, {"-h", "d/sub"}, {"-sh", "d/a", "d/c"}}) {
        std::vector<std::string> argv = {"du"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The expected text is taken from the classic tool while the test runs, since block counts
        // vary with the file system. In the -ak row the order of the entries has to agree as well
        // as the sizes.
        auto theirs = testkit::run_program("/usr/bin/du", argv, {.cwd = dir.path()});
        std::string label;
        for (const auto& a : args) label += a + " ";
        testkit::check_rows("du", {{label, args, "", theirs.out}}, {.cwd = dir.path()});
    }
}

TEST(Du, FollowedLinkLoopIsReportedAndSkipped) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir -p d/e && ln -s .. d/e/up");
    // With -l an inode met again is counted again. The -Ll row makes sure that the loop is still
    // found when repeated inodes are allowed.
    for (const char* options : {"-L", "-Ll"}) {
        // The deadline turns an endless walk into a failure after 20 seconds.
        auto r = run_applet("du", {options, "d"}, {.cwd = dir.path(), .deadline_seconds = 20});
        EXPECT_EQ(r.status, 1) << options;
        EXPECT_EQ(r.err, "du: file system loop detected at 'd/e/up'\n") << options;
        EXPECT_EQ(r.out, run_applet("du", {"d"}, {.cwd = dir.path()}).out) << options << ": the loop counts nothing";
    }
}

TEST(Stat, TerseAndLongForms) {
    testkit::scratch_dir dir;
    dir.write("f", "hello");
    sh("ln -s f " + dir / "l" + " && mkdir " + dir / "d");
    auto r = run_applet("stat", {"-t", "f"}, {.cwd = dir.path()});
    std::string theirs;
    {
        // The terse form is compared with an explicit format, which fixes the fifteen fields and
        // their order. popen has no argument for a working directory, so the command changes to it
        // itself, and the name is printed as a plain f by both tools.
        FILE* p = popen(
            ("cd " + dir.path() + " && /usr/bin/stat -c '%n %s %b %f %u %g %D %i %h %t %T %X %Y %Z %o' f").c_str(),
            "r");
        char buf[512];
        while (fgets(buf, sizeof buf, p)) theirs += buf;
        pclose(p);
    }
    EXPECT_EQ(r.out, theirs);
    // One run covers a file, a link, a directory and a missing name. The missing one makes the
    // status 1 while the others are still printed.
    r = run_applet("stat", {"f", "l", "d", "missing"}, {.env = {"TZ=UTC"}, .cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stat: can't stat 'missing': No such file or directory\n");
    EXPECT_NE(r.out.find("  File: 'f'\n  Size: 5         \tBlocks: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("regular file\nDevice: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  File: 'l' -> 'f'\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("symbolic link\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Access: (0777/lrwxrwxrwx)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("directory\n"), std::string::npos) << r.out;
    // With -L the link is described by its target: the type is that of the file, and the arrow
    // after the name is gone.
    r = run_applet("stat", {"-L", "l"}, {.cwd = dir.path()});
    EXPECT_NE(r.out.find("  File: 'l'\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("regular file"), std::string::npos) << r.out;
    dir.write("empty", "");
    r = run_applet("stat", {"empty"}, {.cwd = dir.path()});
    EXPECT_NE(r.out.find("regular empty file"), std::string::npos) << r.out;
}

TEST(Stat, FormatsAgreeWithTheClassicTool) {
    testkit::scratch_dir dir;
    dir.write("f", "hello");
    // dang points to a name that doesn't exist. It is left out of the comparison with the classic
    // tool, where -L would fail on it, and has a row of its own below.
    sh("cd " + dir.path() + " && ln -s f l && ln -s nowhere dang && mkdir d && mkfifo p && chmod 4751 f");
    const struct timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
    utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0);
    const std::string asked = "%n %s %a %A %U %G %u %g %Y %y %i %h %F";
    // The end of this format tests the odd cases: a letter with no meaning for a file, a doubled
    // percent sign, and a single one with nothing after it.
    const std::string more = "%b %B %d %D %f %o %t %T %x %X %z %Z %N %w %W|%q|%%|%";
    // Flags, widths and precisions as printf takes them; the seconds with decimals.
    const std::string shaped = "%-6s|%6s|%05a|%.3Y|%.9X|%.Z|%.12Y|%.0Y|%10.2Z|%-10n|%.2A|%8U|%-8G|%.5n|%5h";
    for (const std::string& format : {asked, more, shaped}) {
        for (const std::vector<std::string>& options :
             std::vector<std::vector<std::string>>{{"-c", format}, {"--format=" + format}, {"-L", "-c", format}}) {
            std::vector<std::string> args = options;
            // The operands are a regular file, a link, a directory, a fifo and a device, so fields
            // that depend on the type are tried on each kind.
            args.insert(args.end(), {"f", "l", "d", "p", "/dev/null"});
            std::vector<std::string> argv = {"stat"};
            argv.insert(argv.end(), args.begin(), args.end());
            auto theirs = testkit::run_program("/usr/bin/stat", argv, {.cwd = dir.path()});
            testkit::check_rows("stat", {{options[0] + " " + format, args, "", theirs.out}}, {.cwd = dir.path()});
        }
    }
    // These rows have fixed results, so they hold without the classic tool. 1600000000 is 12:26:40
    // UTC on 13 September 2020, which in Berlin summer time is 14:26:40 +0200, and mode 4751 reads
    // -rwsr-x--x, with s in place of the owner's x.
    testkit::check_rows("stat",
                        {
                            {"the asked sequences",
                             {"-c", "%s %a %A %h %F %Y %y", "f"},
                             "",
                             "5 4751 -rwsr-x--x 1 regular file 1600000000 2020-09-13 14:26:40.987654321 +0200\n"},
                            {"one line per file, a failure between",
                             {"-c", "%n", "f", "missing", "d"},
                             "",
                             "f\nd\n",
                             1,
                             "stat: can't stat 'missing': No such file or directory\n"},
                            {"-L through a dangling link",
                             {"-L", "-c", "%n", "dang"},
                             "",
                             "",
                             1,
                             "stat: can't stat 'dang': No such file or directory\n"},
                        },
                        {.env = {"TZ=Europe/Berlin"}, .cwd = dir.path()});
    const std::string fs_format = "%n %i %l %t %s %S %b %f %a %c %d %q %%";
    // /proc has no blocks, so its figures don't shift between the two runs as those of a disk in
    // use might.
    auto theirs = testkit::run_program("/usr/bin/stat", {"stat", "-f", "-c", fs_format, "/proc"});
    testkit::check_rows("stat", {{"-f -c", {"-f", "-c", fs_format, "/proc"}, "", theirs.out}});
}

TEST(Stat, FileSystemForms) {
    auto r = run_applet("stat", {"-f", "-t", "/proc"});
    struct statfs fs;
    ASSERT_EQ(statfs("/proc", &fs), 0);
    char prefix[64];
    // The name length differs between systems and is therefore read with statfs. The type after it
    // is in hexadecimal, and the spaces at both ends make the match cover whole fields.
    snprintf(prefix, sizeof prefix, " %lu 9fa0 ", static_cast<unsigned long>(fs.f_namelen));
    // rfind with position 0 looks only at the start of the string, so this asks whether the line
    // begins with the name.
    EXPECT_EQ(r.out.rfind("/proc ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(prefix), std::string::npos) << r.out;
    FILE* p = popen("/usr/bin/stat -f -c '%n %i %l %t %s %b %f %a %c %d' /proc", "r");
    char theirs[256] = "";
    ASSERT_NE(fgets(theirs, sizeof theirs, p), nullptr);
    pclose(p);
    EXPECT_EQ(r.out, theirs);
    r = run_applet("stat", {"-f", "/proc"});
    EXPECT_NE(r.out.find("  File: \"/proc\"\n    ID: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Type: proc\nBlock size: "), std::string::npos) << r.out;
    r = run_applet("stat", {"-f", "/no/such"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stat: can't read file system information for '/no/such': No such file or directory\n");
}

TEST(StatInNamespace, NamesFromAccountFilesAndTmpfsType) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir fixtures;
    auto ns = account_namespace(fixtures);
    testkit::scratch_dir dir;
    // The group id 4444 is in neither account file and so has to print as UNKNOWN, while 1000 is
    // found as alice in the bound passwd file. Names are padded to eight characters.
    ns.setup = "cd " + dir.path() + " && mkdir m && mount -t tmpfs x m && touch m/f && chown 1000:4444 m/f";
    auto r = testkit::run_in_namespaces("stat", {"m/f"}, ns, {.cwd = dir.path()});
    EXPECT_NE(r.out.find("Uid: ( 1000/   alice)   Gid: ( 4444/ UNKNOWN)\n"), std::string::npos) << r.out << r.err;
    // The directory m is left over from the run before, hence mkdir -p, but the tmpfs on it went
    // with its namespace and must be mounted again.
    ns.setup = "cd " + dir.path() + " && mkdir -p m && mount -t tmpfs x m";
    r = testkit::run_in_namespaces("stat", {"-f", "m"}, ns, {.cwd = dir.path()});
    EXPECT_NE(r.out.find("Type: tmpfs\n"), std::string::npos) << r.out << r.err;
}

// Shared by the rows with an unknown conversion, flag or status level, where the usage text
// follows the message.
const std::string dd_usage =
    testkit::usage_text("dd",
                        "[if=FILE] [of=FILE] [bs=N] [count=N] [skip=N]\n\t[seek=N] [ibs=N] [obs=N] [cbs=N] "
                        "[conv=CONV,...]\n\t[iflag=FLAG,...] [oflag=FLAG,...] [status=none|noxfer|progress]");

TEST(Dd, RecordsAndOperands) {
    testkit::scratch_dir dir;
    std::string data;
    // The letters repeat every 23 bytes, which divides none of the block sizes used here, so data
    // copied from the wrong block shows. A slip of 2048 bytes, for instance, moves the pattern by
    // one letter, as 2047 is 89 times 23.
    for (int i = 0; i < 5000; i++) data += static_cast<char>('A' + i % 23);
    dir.write("in", data);
    struct file_row {
        testkit::applet_row run;
        std::string out_file;
    } rows[] = {
        {{"count", {"if=in", "of=out", "bs=1k", "count=2"}, "", "", 0, "2+0 records in\n2+0 records out\n"},
         data.substr(0, 2048)},
        {{"short last block", {"if=in", "of=out", "bs=1k"}, "", "", 0, "4+1 records in\n4+1 records out\n"}, data},
        {{"skip", {"if=in", "of=out", "bs=1000", "skip=2", "count=1"}, "", "", 0, "1+0 records in\n1+0 records out\n"},
         data.substr(2000, 1000)},
        {{"bs in blocks", {"if=in", "of=out", "bs=1b", "count=3"}, "", "", 0, "3+0 records in\n3+0 records out\n"},
         data.substr(0, 1536)},
        {{"count=0", {"if=in", "of=out", "count=0"}, "", "", 0, "0+0 records in\n0+0 records out\n"}, ""},
        {{"skip past the end", {"if=in", "of=out", "bs=4k", "skip=5"}, "", "", 0, "0+0 records in\n0+0 records out\n"},
         ""},
        {{"seek keeps what is before",
          {"if=in", "of=out", "bs=2k", "seek=1", "count=1"},
          "",
          "",
          0,
          "1+0 records in\n1+0 records out\n"},
         "previous content that must go" + std::string(2048 - 29, '\0') + data.substr(0, 2048)},
    };
    for (const auto& row : rows) {
        // The old content is put back before each row. Without seek it must be gone even when
        // nothing is copied, as with count=0. With seek=1 and bs=2k the output starts at 2048, so
        // the 29 old bytes stay and 2019 zero bytes fill the gap.
        testkit::write_file(dir / "out", "previous content that must go");
        testkit::check_rows("dd", {row.run}, {.cwd = dir.path()});
        EXPECT_EQ(dir.read("out"), row.out_file) << row.run.label;
    }
}

TEST(Dd, StandardStreamsAndErrors) {
    testkit::scratch_dir dir;
    auto r = run_applet("dd", {"bs=3"}, {.input = "abcdefgh"});
    // Eight bytes in blocks of three make two whole records and one short one of two bytes, hence
    // 2+1.
    EXPECT_EQ(r.out, "abcdefgh");
    EXPECT_EQ(r.err, "2+1 records in\n2+1 records out\n");
    r = run_applet("dd", {"bs=4", "skip=1"}, {.input = "abcdefgh"});
    EXPECT_EQ(r.out, "efgh") << "skipping on a pipe reads and discards";
    // An unknown name before the equals sign and a word without one both end in the usage text,
    // while a bad number is named in a message of its own.
    r = run_applet("dd", {"foo=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage"), std::string::npos);
    r = run_applet("dd", {"oops"});
    EXPECT_NE(r.err.find("Usage"), std::string::npos);
    r = run_applet("dd", {"bs=0"});
    EXPECT_EQ(r.err, "dd: number 0 is not in 1..2147483647 range\n");
    r = run_applet("dd", {"bs=1x"});
    EXPECT_EQ(r.err, "dd: invalid number '1x'\n");
    r = run_applet("dd", {"if=missing"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dd: can't open 'missing': No such file or directory\n");
    // /dev/full accepts the open and refuses the write. One block has been read by then and none
    // written, so the counts are 1+0 and 0+0, and they follow the error message.
    r = run_applet("dd", {"if=/dev/zero", "of=/dev/full", "bs=1k", "count=3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dd: writing '/dev/full': No space left on device\n1+0 records in\n0+0 records out\n");
}

TEST(Dd, RecordLinesAgreeWithCoreutils) {
    testkit::scratch_dir dir;
    dir.write("in", std::string(10000, 'z'));
    // The input of 10000 bytes gives 19+1 records at 512, 3+1 at 3000, 1+0 at 10000 and 9+1 at 1k,
    // so both an exact fit and short last blocks are covered.
    for (const char* bs : {"bs=512", "bs=3000", "bs=10000", "bs=1k"}) {
        auto ours = run_applet("dd", {"if=in", "of=ours", bs}, {.cwd = dir.path()});
        std::string theirs;
        // head keeps the two record lines and drops the third, which holds a time and a speed that
        // differ from run to run.
        FILE* p = popen(("cd " + dir.path() + " && /bin/dd if=in of=theirs " + bs + " 2>&1 | head -2").c_str(), "r");
        char buf[256];
        while (fgets(buf, sizeof buf, p)) theirs += buf;
        pclose(p);
        EXPECT_EQ(ours.err, theirs) << bs;
        EXPECT_EQ(dir.read("ours"), dir.read("theirs")) << bs;
    }
}

// The classic dd's record lines: its own name as ours, without the transfer line.
std::string classic_records(const std::string& err) {
    std::string out;
    size_t start = 0;
    // Takes one line at a time, newline included, so a tail without a newline is dropped. Lines
    // with " copied, " are left out, and "/bin/dd: " loses its first five characters to become
    // "dd: ".
    for (size_t nl; (nl = err.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = err.substr(start, nl - start + 1);
        if (line.find(" copied, ") != std::string::npos) continue;
        if (line.rfind("/bin/dd: ", 0) == 0) line = line.substr(5);
        out += line;
    }
    return out;
}

TEST(Dd, ConversionsAndBlockSizesAgreeWithTheClassicTool) {
    testkit::scratch_dir dir;
    dir.write("text", "Hello World\nshort\nthis line is rather long indeed\n\nlast without newline");
    std::string bytes;
    // Holds each byte value once, so the character set conversions are tried on their whole table.
    // The file has the sequence twice, which makes 512 bytes.
    for (int i = 0; i < 256; i++) bytes += static_cast<char>(i);
    dir.write("bytes", bytes + bytes);
    // Odd and unequal block sizes are chosen so that conversions meet block edges: swab with
    // blocks of three has a byte left over, and lines are cut across reads. With conv=block and
    // cbs=8, "Hello World" is cut to "Hello Wo" and "short" is padded with spaces to eight.
    const std::vector<std::vector<std::string>> cases = {
        {"if=text", "ibs=5", "obs=7"},
        {"if=text", "ibs=3"},
        {"if=text", "obs=4"},
        {"if=text", "bs=5", "conv=sync"},
        {"if=text", "conv=ucase"},
        {"if=text", "conv=lcase,swab", "bs=3"},
        {"if=text", "conv=swab", "ibs=3", "obs=5"},
        {"if=text", "conv=block", "cbs=8"},
        {"if=text", "conv=block", "cbs=40"},
        {"if=text", "conv=unblock", "cbs=8", "bs=3"},
        {"if=text", "conv=sync,block", "cbs=8", "bs=7"},
        {"if=text", "conv=ebcdic", "cbs=16"},
        {"if=text", "conv=ibm", "cbs=10", "obs=3"},
        {"if=bytes", "conv=ebcdic"},
        {"if=bytes", "conv=ibm"},
        {"if=bytes", "conv=ascii"},
        {"if=bytes", "conv=ascii", "cbs=16"},
        {"if=text", "conv=notrunc", "bs=4", "count=2"},
        {"if=text", "conv=notrunc", "seek=2", "bs=3"},
        {"if=text", "conv=fsync", "bs=1k"},
        {"if=text", "conv=fdatasync", "obs=10"},
        {"if=text", "conv=nocreat"},
        {"if=text", "status=none"},
        {"if=text", "status=noxfer", "bs=7"},
        {"if=bytes", "bs=100", "count=3", "skip=1", "iflag=fullblock"},
        {"if=bytes", "oflag=sync,dsync", "bs=50"},
    };
    for (const auto& args : cases) {
        // The output has to exist beforehand for conv=nocreat to open it, and its 30 bytes show
        // what notrunc leaves: bs=4 with count=2 replaces the first 8 and keeps the other 22.
        testkit::write_file(dir / "ours", "previous content of the output");
        testkit::write_file(dir / "theirs", "previous content of the output");
        std::vector<std::string> ours = args, theirs = {"dd"};
        ours.push_back("of=ours");
        theirs.insert(theirs.end(), args.begin(), args.end());
        theirs.push_back("of=theirs");
        auto classic = testkit::run_program("/bin/dd", theirs, {.cwd = dir.path()});
        std::string label;
        for (const auto& a : args) label += a + " ";
        // The status and the record lines expected of our dd are those the classic one just gave,
        // so status=none expects nothing on the error stream.
        testkit::check_rows("dd", {{label, ours, "", "", classic.status, classic_records(classic.err)}},
                            {.cwd = dir.path()});
        EXPECT_EQ(dir.read("ours"), dir.read("theirs")) << label;
    }
}

TEST(Dd, CreationFlagsFullBlocksAndProgress) {
    testkit::scratch_dir dir;
    dir.write("in", "data");
    dir.write("old", "old");
    // excl insists on making the file and nocreat forbids it, so the two together are refused
    // before any file is touched. fullblock is a valid word for iflag only and is reported as
    // unknown for oflag.
    testkit::check_rows(
        "dd",
        {
            {"excl refuses an existing file",
             {"if=in", "of=old", "conv=excl"},
             "",
             "",
             1,
             "dd: can't open 'old': File exists\n"},
            {"excl makes a new one", {"if=in", "of=new", "conv=excl"}, "", "", 0, "0+1 records in\n0+1 records out\n"},
            {"nocreat makes nothing",
             {"if=in", "of=none", "conv=nocreat"},
             "",
             "",
             1,
             "dd: can't open 'none': No such file or directory\n"},
            {"excl with nocreat",
             {"if=in", "of=x", "conv=excl,nocreat"},
             "",
             "",
             1,
             "dd: can't combine the conversions given\n"},
            {"unknown conversion", {"conv=sideways"}, "", "", 1, "dd: invalid conversion: 'sideways'\n" + dd_usage},
            {"unknown input flag", {"iflag=slowly"}, "", "", 1, "dd: invalid input flag: 'slowly'\n" + dd_usage},
            {"fullblock is for input",
             {"oflag=fullblock"},
             "",
             "",
             1,
             "dd: invalid output flag: 'fullblock'\n" + dd_usage},
            {"unknown status", {"status=loud"}, "", "", 1, "dd: invalid status level: 'loud'\n" + dd_usage},
        },
        {.cwd = dir.path()});
    // The refused copy must not have changed old, which would be empty if it had been opened for
    // truncation.
    EXPECT_EQ(dir.read("old"), "old");
    EXPECT_EQ(dir.read("new"), "data");
    EXPECT_FALSE(testkit::path_exists(dir / "none"));
    // noerror goes on past a block that cannot be read (a directory never can); sync
    // makes it a block of zeros. The statistics come after each error.
    sh("mkdir " + dir / "unreadable");
    const std::string error = "dd: error reading 'unreadable': Is a directory\n";
    // Each failed read uses up one of the two in count, which is what ends the copy, as the
    // directory fails each time. Statistics printed at an error don't include that block yet: with
    // sync they go from 0+0 to 0+1 in, and the last ones show 0+2 in and 2+0 out.
    testkit::check_rows(
        "dd",
        {
            {"noerror",
             {"if=unreadable", "of=skipped", "bs=4", "count=2", "conv=noerror"},
             "",
             "",
             0,
             error + "0+0 records in\n0+0 records out\n" + error + "0+0 records in\n0+0 records out\n" +
                 "0+0 records in\n0+0 records out\n"},
            {"noerror,sync",
             {"if=unreadable", "of=zeros", "bs=4", "count=2", "conv=noerror,sync"},
             "",
             "",
             0,
             error + "0+0 records in\n0+0 records out\n" + error + "0+1 records in\n1+0 records out\n" +
                 "0+2 records in\n2+0 records out\n"},
            {"without noerror", {"if=unreadable", "of=none2"}, "", "", 1, "dd: unreadable: Is a directory\n"},
        },
        {.cwd = dir.path()});
    EXPECT_EQ(dir.read("skipped"), "");
    // Two unreadable blocks of four bytes were each replaced by zeros, which makes eight.
    EXPECT_EQ(dir.read("zeros"), std::string(8, '\0'));
    // A pipe gives short reads; fullblock joins them into whole blocks. The
    // short read is sure: the rest comes only once dd has written its block.
    const std::string slow = "(printf abc; /bin/sleep 0.3; printf def) | dd bs=6 count=1";
    // The writer sends def only once o has content, that is, after dd has written its first block.
    // The loop gives up after 6000 waits of 0.01 seconds, so a dd that writes nothing can't hang
    // the test.
    const std::string after_block =
        "(printf abc; n=0; until [ -s o ] || [ $n = 6000 ]; do /bin/sleep 0.01; n=$((n+1)); done; printf def)";
    // Without fullblock the short read of abc uses up count=1 and def is never copied. With it, dd
    // waits for all six bytes and reports a whole record, 1+0.
    testkit::check_rows(
        "sh",
        {
            testkit::script_row(after_block + " | dd bs=6 count=1 of=o 2>/dev/null; cat o", "abc"),
            testkit::script_row(slow + " iflag=fullblock 2>&1", "abcdef1+0 records in\n1+0 records out\n"),
            testkit::script_row("/usr/bin/head -c 3000 /dev/zero | dd bs=1k status=none | wc -c", "3000\n"),
        },
        {.cwd = dir.path()});
    // Progress: a line rewritten in place, then the usual records.
    auto r = testkit::run_applet("dd", {"if=/dev/zero", "of=/dev/null", "bs=1k", "count=2048", "status=progress"});
    EXPECT_EQ(r.status, 0);
    // The progress line begins with a carriage return so that each update overwrites the one
    // before.
    EXPECT_EQ(r.err.rfind("\r", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("2097152 bytes (2.0MiB) copied, "), std::string::npos) << r.err;
    // The newline before the first count shows that the progress line is closed before the records
    // are printed. 2048 blocks of 1 KiB are the 2097152 bytes named above.
    EXPECT_NE(r.err.find("\n2048+0 records in\n2048+0 records out\n"), std::string::npos) << r.err;
}

TEST(Dd, DirectInputAndOutput) {
    testkit::scratch_dir dir;
    // Three blocks of 4096 and 100 bytes more: the tail is not a whole block, which direct output
    // can't take, so dd has to change the way it writes for the last record.
    std::string data(3 * 4096 + 100, 'q');
    dir.write("in", data);
    // Direct I/O where the file system takes it; the last short block is
    // written the ordinary way. Where it does not, both tools refuse alike.
    for (const char* flags : {"iflag=direct", "oflag=direct", "iflag=direct,fullblock"}) {
        auto ours = testkit::run_applet("dd", {"if=in", "of=ours", "bs=4096", flags}, {.cwd = dir.path()});
        auto theirs =
            testkit::run_program("/bin/dd", {"dd", "if=in", "of=theirs", "bs=4096", flags}, {.cwd = dir.path()});
        // The status is compared even when direct I/O is refused. Records and content are checked
        // only after a success, since a refused run has none to compare.
        EXPECT_EQ(ours.status, theirs.status) << flags << ours.err;
        if (ours.status == 0) {
            EXPECT_EQ(ours.err, classic_records(theirs.err)) << flags;
            EXPECT_EQ(dir.read("ours"), data) << flags;
        }
    }
}

// Both sides wait for each other, so timing doesn't decide the result. The signal is sent only
// when out holds abc, because SIGUSR1 would end a dd that isn't handling it yet. The writer holds
// the pipe open until the report is in err and then sends de. The shell's $! is the last command
// of the pipeline, which is dd, and $0 is the path passed after the script.
TEST(Dd, StatisticsOnSignal) {
    // A reader on a pipe that stays open: SIGUSR1 makes dd report, then it goes on.
    testkit::scratch_dir dir;
    // The signal comes once dd has copied abc; de once it has reported.
    auto r = testkit::run_program(
        "/bin/sh",
        {"sh", "-c",
         "until_true() { n=0; until eval \"$1\" || [ $n = 6000 ]; do /bin/sleep 0.01; n=$((n+1)); done; }\n"
         "(printf abc; until_true '/bin/grep -qs out err'; printf de) | \"$0\" bs=1 of=out 2>err & pid=$!\n"
         "until_true '[ \"$(/bin/cat out 2>/dev/null)\" = abc ]'; kill -USR1 $pid; wait $pid; cat err",
         testkit::applet_link_dir() + "/dd"},
        {.cwd = dir.path()});
    // With bs=1 each byte is a record, so the report on the signal says 3+0 after abc and the
    // final one 5+0 after de. The script prints err at its end, which is why the statistics are
    // looked for in the output.
    EXPECT_EQ(r.out, "3+0 records in\n3+0 records out\n5+0 records in\n5+0 records out\n") << r.err;
    EXPECT_EQ(dir.read("out"), "abcde");
}

}  // namespace
