// true, false, yes, pwd, sync, whoami, basename, dirname and sleep.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "small/tests/small_helpers.h"

using small_tests::run_host;
using testkit::run_applet;
using testkit::usage_text;

namespace {

// A row gives a label, the arguments, a text left empty here, the expected standard output and,
// where they matter, the status and the standard error. The operand "-x" shows that true takes no
// notice of what looks like an option.
TEST(TrueFalseYes, StatusesAndLines) {
    testkit::check_rows("true", {{"no operands", {}, "", ""}, {"ignored -x", {"ignored", "-x"}, "", ""}});
    testkit::check_rows("false", {{"no operands", {}, "", "", 1}, {"x", {"x"}, "", "", 1}});
}

// The shell gets the path of yes as $0, which keeps it out of the quoted script.
TEST(TrueFalseYes, YesRepeatsItsLineUntilOutputCloses) {
    // head closes the pipe; yes then ends through SIGPIPE without a word.
    const std::string yes = testkit::applet_link_dir() + "/yes";
    auto r = testkit::run_program("/bin/sh",
                                  {"sh", "-c", "{ \"$0\" a b; echo \"status $?\" >&2; } | /usr/bin/head -n 3", yes});
    EXPECT_EQ(r.out, "a b\na b\na b\n");
    // 141 is 128 + 13, the shell's way to report death by SIGPIPE. The braces send the status past
    // the pipe to standard error, where a message from yes would show up in front of it.
    EXPECT_EQ(r.err, "status 141\n");
    auto plain = testkit::run_program("/bin/sh", {"sh", "-c", "\"$0\" | /usr/bin/head -c 8", yes});
    // "y" and a newline are two bytes, so eight bytes hold exactly four lines.
    EXPECT_EQ(plain.out, "y\ny\ny\ny\n");
}

TEST(TrueFalseYes, YesExitsOneWithTheSystemErrorWhenWritingFails) {
    // Standard output on /dev/full fails at once, without a signal.
    auto r = testkit::run_program("/bin/sh", {"sh", "-c", "\"$0\" >/dev/full", testkit::applet_link_dir() + "/yes"});
    // Nothing follows yes in this script, so the shell's status is the applet's own.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "yes: No space left on device\n");
    EXPECT_EQ(r.out, "");
}

TEST(Pwd, PrintsTheWorkingDirectory) {
    testkit::scratch_dir dir;
    // The kernel reports the directory with symbolic links resolved, so the expected path must be
    // resolved too. realpath allocates the result, which free releases below.
    char* real = realpath(dir.path().c_str(), nullptr);
    auto r = run_applet("pwd", {}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, std::string(real) + "\n");
    EXPECT_EQ(r.status, 0);
    free(real);
}

// Twelve levels of a slash and 40 letters add 12 x 41 = 492 bytes to the scratch path, while each
// single name stays short enough for the file system.
TEST(Pwd, DeepDirectoriesGrowTheBuffer) {
    testkit::scratch_dir dir;
    std::string path = dir.path();
    // Well past the first 192-byte buffer.
    for (int i = 0; i < 12; i++) {
        path += "/" + std::string(40, static_cast<char>('a' + i));
        // mkdir makes one level at a time, so each turn needs the parent from the turn before. The
        // assertion ends the test at the first level that fails.
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    char* real = realpath(path.c_str(), nullptr);
    auto r = run_applet("pwd", {}, {.cwd = path});
    EXPECT_EQ(r.out, std::string(real) + "\n");
    free(real);
}

// The shell enters the directory, removes it and then starts pwd inside it. The && chain keeps pwd
// from running in some other directory if a step fails.
TEST(Pwd, ReportsARemovedDirectory) {
    testkit::scratch_dir dir;
    std::string gone = dir / "gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    auto r = testkit::run_program(
        "/bin/sh", {"sh", "-c", "cd \"$1\" && rmdir \"$1\" && \"$0\"", testkit::applet_link_dir() + "/pwd", gone});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pwd: getcwd: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

// The short line sits in the stdio buffer after printf, so the error first shows when pwd_main
// flushes at its end. This checks that the flush result reaches the status.
TEST(Pwd, WriteFailureIsReported) {
    auto r = testkit::run_program("/bin/sh", {"sh", "-c", "\"$0\" >/dev/full", testkit::applet_link_dir() + "/pwd"});
    EXPECT_EQ(r.err, "pwd: standard output: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

// sync() returns nothing, so silence and status 0 are all there is to check.
TEST(Sync, Succeeds) { testkit::check_rows("sync", {{"no operands", {}, "", ""}}); }

// Both lines of the first file carry the caller's uid, and the one starting with "#" comes first,
// so the answer "operator" proves that it is passed over. The second file lacks the uid, which
// must give an error and not a bare number.
TEST(Whoami, NamesTheEffectiveUserFromThePasswdFile) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // Read outside the namespaces, so the test relies on the applet seeing the same number inside
    // them.
    uid_t uid = geteuid();
    dir.write("passwd", "#root:x:" + std::to_string(uid) + ":0::/:/bin/sh\n" + "operator:x:" + std::to_string(uid) +
                            ":0:Op:/root:/bin/sh\n");
    dir.write("empty", "nobody:x:65534:65534::/:/bin/false\n");
    auto r = testkit::run_in_namespaces("whoami", {}, {.binds = {{dir / "passwd", "/etc/passwd"}}});
    EXPECT_EQ(r.out, "operator\n");
    EXPECT_EQ(r.status, 0);
    r = testkit::run_in_namespaces("whoami", {}, {.binds = {{dir / "empty", "/etc/passwd"}}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "whoami: unknown uid " + std::to_string(uid) + "\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Whoami, AnyArgumentGivesTheUsage) {
    testkit::check_rows("whoami", {{"x", {"x"}, "", "", 1, usage_text("whoami", "")}});
}

// Trailing slashes go first and the suffix after them, so "dir/file.c/" with ".c" gives "file". A
// suffix equal to the whole name stays, as in ".c .c", and a path of slashes alone gives "/". A
// lone "--" ends the options and leaves no operand, hence the usage.
TEST(Basename, Table) {
    testkit::check_rows("basename", {
                                        {"/usr/lib/", {"/usr/lib/"}, "", "lib\n"},
                                        {"/usr/lib", {"/usr/lib"}, "", "lib\n"},
                                        {"file.c .c", {"file.c", ".c"}, "", "file\n"},
                                        {".c .c", {".c", ".c"}, "", ".c\n"},
                                        {"dir/file.c/ .c", {"dir/file.c/", ".c"}, "", "file\n"},
                                        {"a.c x.c", {"a.c", "x.c"}, "", "a.c\n"},
                                        {"/", {"/"}, "", "/\n"},
                                        {"//", {"//"}, "", "/\n"},
                                        {"plain", {"plain"}, "", "plain\n"},
                                        {"-- /a/--", {"--", "/a/--"}, "", "--\n"},
                                        {"-- -x", {"--", "-x"}, "", "-x\n"},
                                        {"no operands", {}, "", "", 1, usage_text("basename", "FILE [SUFFIX]")},
                                        {"--", {"--"}, "", "", 1, usage_text("basename", "FILE [SUFFIX]")},
                                        {"a b c", {"a", "b", "c"}, "", "", 1, usage_text("basename", "FILE [SUFFIX]")},
                                    });
}

// The expected values come from the host's tool at run time. Error texts are not compared.
TEST(Basename, AgreesWithTheClassicTool) {
    const std::vector<std::vector<std::string>> cases = {
        {"/usr/lib/"}, {"file.c", ".c"}, {"/a/b//"}, {"/"}, {"x/y.tar.gz", ".gz"}, {"noslash"}, {"a/", "a"},
    };
    for (const auto& args : cases) {
        auto ours = run_applet("basename", args);
        auto theirs = run_host("/usr/bin/basename", args);
        EXPECT_EQ(ours.out, theirs.out) << args[0];
        EXPECT_EQ(ours.status, theirs.status) << args[0];
    }
}

TEST(Basename, ShortWriteFails) {
    auto r = testkit::run_program("/bin/sh",
                                  {"sh", "-c", "\"$0\" /a/b >/dev/full", testkit::applet_link_dir() + "/basename"});
    EXPECT_EQ(r.status, 1);
}

// The trailing slashes go, then the last name, then the slashes before it: "a//b//" becomes
// "a//b", "a//" and at last "a". A name without a slash lies in ".".
TEST(Dirname, Table) {
    testkit::check_rows("dirname", {
                                       {"/usr/lib/", {"/usr/lib/"}, "", "/usr\n"},
                                       {"/usr/lib", {"/usr/lib"}, "", "/usr\n"},
                                       {"lib", {"lib"}, "", ".\n"},
                                       {"/", {"/"}, "", "/\n"},
                                       {"a//b//", {"a//b//"}, "", "a\n"},
                                       {"-- -x/y", {"--", "-x/y"}, "", "-x\n"},
                                       {"no operands", {}, "", "", 1, usage_text("dirname", "FILENAME")},
                                       {"a b", {"a", "b"}, "", "", 1, usage_text("dirname", "FILENAME")},
                                   });
}

// The good rows add up to zero, so nothing waits. 4294967296 is 2^32 and does not fit at all,
// hence "invalid number" and not a range error. In the last row 1d leaves 4294967295 - 86400 =
// 4294880895, and 49710d is 4294944000 seconds: it would fit alone but not after the first day.
TEST(Sleep, SumsDurationsAndRefusesBadOnes) {
    testkit::check_rows(
        "sleep", {
                     {"0", {"0"}, "", ""},
                     {"0s 0m 0h 0d", {"0s", "0m", "0h", "0d"}, "", ""},
                     {"no operands", {}, "", "", 1, usage_text("sleep", "[N]...")},
                     {"1x", {"1x"}, "", "", 1, "sleep: invalid number '1x'\n"},
                     {"1ms", {"1ms"}, "", "", 1, "sleep: invalid number '1ms'\n"},
                     {"1M", {"1M"}, "", "", 1, "sleep: invalid number '1M'\n"},
                     {"-1", {"-1"}, "", "", 1, "sleep: invalid number '-1'\n"},
                     {"1.5", {"1.5"}, "", "", 1, "sleep: invalid number '1.5'\n"},
                     {"4294967296", {"4294967296"}, "", "", 1, "sleep: invalid number '4294967296'\n"},
                     // The bound shrinks by what is already summed, so the total cannot wrap.
                     {"4294967295 1", {"4294967295", "1"}, "", "", 1, "sleep: number 1 is not in 0..0 range\n"},
                     {"1d 49710d", {"1d", "49710d"}, "", "", 1, "sleep: number 49710d is not in 0..4294880895 range\n"},
                 });
}

TEST(Sleep, ReallySleeps) {
    // Only that it ends, well inside the deadline; no timing is measured.
    auto r = run_applet("sleep", {"1"}, {.deadline_seconds = 30});
    EXPECT_EQ(r.status, 0);
}

}  // namespace
