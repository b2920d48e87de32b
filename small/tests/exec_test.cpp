// The applets that run a command: env, nice, nohup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/testing/pty.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "small/tests/small_helpers.h"

using small_tests::run_host;
using testkit::run_applet;
using testkit::usage_text;

namespace {

// Runs env, nice and nohup as child processes and checks their output, error text and exit status
// against fixed expectations; env and nice are also compared with the host's tools. Table cases go
// through check_rows, single ones through run_applet. nohup is tried both with captured streams
// and on a pseudo-terminal, because it redirects output just when that output is a terminal.
// Scratch directories serve as the working directory wherever a nohup.out might appear.
const std::string env_usage = usage_text("env", "[-iu] [-] [name=value]... [PROG ARGS]");
const std::string nice_usage = usage_text("nice", "[-n ADJUST] [PROG ARGS]");

// Path of an applet's own link, for cases where an applet is the command to run. Chaining nice
// through nice makes the inner one print the niceness it inherited, which shows what the outer one
// did.
std::string link(const std::string& applet) { return testkit::applet_link_dir() + "/" + applet; }

TEST(Env, PrintsAndChangesTheEnvironment) {
    // The child sees exactly these two variables. One leaking in from the test's own environment
    // would break the comparison of the whole listing.
    const testkit::run_options plain = {.env = {"HOME=/h", "X=1"}, .clear_env = true};
    // A changed variable keeps its place and a new one goes to the end: X=2 Y=3 gives HOME, X=2,
    // Y=3. In the last row the removal comes before the assignment, so X=5 survives -uX.
    const std::vector<testkit::applet_row> rows = {
        {"no operands", {}, "", "HOME=/h\nX=1\n"},
        {"-u HOME", {"-u", "HOME"}, "", "X=1\n"},
        {"-u HOME -u X", {"-u", "HOME", "-u", "X"}, "", ""},
        {"-u NOT_SET", {"-u", "NOT_SET"}, "", "HOME=/h\nX=1\n"},
        {"-i", {"-i"}, "", ""},
        {"-", {"-"}, "", ""},
        {"- A=1", {"-", "A=1"}, "", "A=1\n"},
        {"-i A=1 B=2", {"-i", "A=1", "B=2"}, "", "A=1\nB=2\n"},
        {"X=2 Y=3", {"X=2", "Y=3"}, "", "HOME=/h\nX=2\nY=3\n"},
        {"-uX X=5", {"-uX", "X=5"}, "", "HOME=/h\nX=5\n"},
    };
    testkit::check_rows("env", rows, plain);
}

TEST(Env, AgreesWithTheClassicTool) {
    // Z=a=b has a second equals sign inside its value, and it must be printed whole.
    const testkit::run_options plain = {.env = {"HOME=/h", "X=1", "Z=a=b"}, .clear_env = true};
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-u", "HOME"}, {"-i", "A=1", "B=2"}, {"-", "Q=q"}, {"X=9"},
    };
    for (const auto& args : cases) {
        auto ours = run_applet("env", args, plain);
        auto theirs = run_host("/usr/bin/env", args, plain);
        EXPECT_EQ(ours.out, theirs.out);
        EXPECT_EQ(ours.status, theirs.status);
    }
}

TEST(Env, RunsTheCommandWithItsOwnOptions) {
    // Parsing stops at the first operand, so "-c" and "-l" belong to the command.
    auto r = run_applet("env", {"-i", "A=1", "/bin/sh", "-c", "echo \"$A $1\"", "sh", "-l"});
    // The shell takes "sh" as $0 and "-l" as $1, so this output shows that A reached the command
    // and that env left -l alone.
    EXPECT_EQ(r.out, "1 -l\n");
    EXPECT_EQ(r.status, 0);
    // The command's own exit status must come back unchanged through env.
    r = run_applet("env", {"-i", "/bin/sh", "-c", "exit 7"});
    EXPECT_EQ(r.status, 7);
}

TEST(Env, ExecutionFailures) {
    testkit::scratch_dir dir;
    // Without an execute bit the exec is refused even for root, so the result does not depend on
    // who runs the test. Status 126 means found but not executable, 127 not found.
    dir.write("plain", "not a program\n", 0644);
    auto r = run_applet("env", {"-i", "no-such-program-here"});
    EXPECT_EQ(r.err, "env: can't execute 'no-such-program-here': No such file or directory\n");
    EXPECT_EQ(r.status, 127);
    r = run_applet("env", {dir / "plain"});
    EXPECT_EQ(r.err, "env: can't execute '" + (dir / "plain") + "': Permission denied\n");
    EXPECT_EQ(r.status, 126);
}

TEST(Env, UnknownOptionGivesTheUsage) {
    auto r = run_applet("env", {"-x"});
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
    // The message about the option comes first, so just the tail of the error text is compared
    // with the usage.
    EXPECT_EQ(r.err.substr(r.err.size() - env_usage.size()), env_usage);
    EXPECT_EQ(r.status, 1);
    r = run_applet("env", {"-u"});
    EXPECT_EQ(r.err.substr(r.err.size() - env_usage.size()), env_usage);
    EXPECT_EQ(r.status, 1);
}

// The host's nice without operands prints the niceness it inherited, which is that of this test
// process. Expected values are built on it because the tests may themselves run at a raised
// niceness.
int niceness_now() { return std::stoi(run_host("/usr/bin/nice", {}).out); }

TEST(Nice, AdjustsThePriorityOfTheCommand) {
    int base = niceness_now();
    // Niceness stops at 19: a base of 10 gives 15 for +5 but 19, not 20, for +10.
    auto clamp = [](int n) { return std::to_string(n > 19 ? 19 : n); };
    // A command without an adjustment gets +10. In the last row $0 is x and the -n after it is
    // plain text to echo, hence "x -n".
    const std::vector<testkit::applet_row> rows = {
        {"no operands", {}, "", std::to_string(base) + "\n"},
        {"-5 link(\"nice\")", {"-5", link("nice")}, "", clamp(base + 5) + "\n"},
        {"-n5 link(\"nice\")", {"-n5", link("nice")}, "", clamp(base + 5) + "\n"},
        {"-n 5 link(\"nice\")", {"-n", "5", link("nice")}, "", clamp(base + 5) + "\n"},
        {"link(\"nice\")", {link("nice")}, "", clamp(base + 10) + "\n"},
        {"-n 100 link(\"nice\")", {"-n", "100", link("nice")}, "", "19\n"},
        {"-n 0 /bin/sh -c echo \"$0\" -n x", {"-n", "0", "/bin/sh", "-c", "echo \"$0\" -n", "x"}, "", "x -n\n"},
    };
    testkit::check_rows("nice", rows);
}

TEST(Nice, AgreesWithTheClassicTool) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-n", "3", "/usr/bin/nice"},
        {"-n7", "/usr/bin/nice"},
        {"/usr/bin/nice"},
    };
    for (const auto& args : cases) {
        // Both sides run the host's nice as the inner command, so a difference can come only from
        // the adjustment.
        EXPECT_EQ(run_applet("nice", args).out, run_host("/usr/bin/nice", args).out);
    }
}

TEST(Nice, LowersThePriorityOnlyWithPrivilege) {
    int base = niceness_now();
    // The first dash introduces the number, as in -5, so --3 is an adjustment of -3. Going below
    // the current niceness needs privilege, hence the two branches; the lower limit is -20.
    auto r = run_applet("nice", {"--3", link("nice")});
    if (geteuid() == 0) {
        EXPECT_EQ(r.out, std::to_string(base - 3 < -20 ? -20 : base - 3) + "\n");
        EXPECT_EQ(r.status, 0);
    } else {
        // The message names the target niceness and not the adjustment: from a base of 0 it reads
        // setpriority(-3).
        EXPECT_EQ(r.err, "nice: setpriority(" + std::to_string(base - 3) + "): Permission denied\n");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Nice, Failures) {
    // An adjustment without a command is a usage error, although nice with no operands at all is
    // valid. The two range cases lie one step outside either end of the accepted range.
    const std::vector<testkit::applet_row> rows = {
        {"-n 5", {"-n", "5"}, "", "", 1, nice_usage},
        {"-n5", {"-n5"}, "", "", 1, nice_usage},
        {"-5", {"-5"}, "", "", 1, nice_usage},
        {"-n", {"-n"}, "", "", 1, nice_usage},
        {"-n x true", {"-n", "x", "true"}, "", "", 1, "nice: invalid number 'x'\n"},
        {"-x true", {"-x", "true"}, "", "", 1, "nice: invalid number 'x'\n"},
        {"-n 1073741824 true",
         {"-n", "1073741824", "true"},
         "",
         "",
         1,
         "nice: number 1073741824 is not in -1073741824..1073741823 range\n"},
        {"-n -1073741825 true",
         {"-n", "-1073741825", "true"},
         "",
         "",
         1,
         "nice: number -1073741825 is not in -1073741824..1073741823 range\n"},
        {"-n 1 no-such-program-here",
         {"-n", "1", "no-such-program-here"},
         "",
         "",
         127,
         "nice: can't execute 'no-such-program-here': No such file or directory\n"},
    };
    testkit::check_rows("nice", rows);
}

TEST(Nohup, WithoutATerminalJustRunsTheCommand) {
    testkit::scratch_dir dir;
    // With no terminal there is nothing to redirect: the two streams stay apart, no notice is
    // printed and no nohup.out is created in the scratch directory.
    auto r = run_applet("nohup", {"/bin/sh", "-c", "echo out; echo err >&2"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(testkit::path_exists(dir / "nohup.out"));
}

TEST(Nohup, IgnoresHangUps) {
    // A shell started with SIGHUP ignored cannot undo that, so the kill does nothing.
    auto r = run_applet("nohup", {"/bin/sh", "-c", "kill -HUP $$; echo survived"});
    // An ignored signal stays ignored across exec. With the default action the shell would die
    // before reaching the echo.
    EXPECT_EQ(r.out, "survived\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Nohup, FailuresEndWith127) {
    // Even a usage error ends with 127 here, where env and nice give 1. A command that did start
    // passes its own status through, as the exit 3 shows.
    auto r = run_applet("nohup", {});
    EXPECT_EQ(r.err, usage_text("nohup", "PROG ARGS"));
    EXPECT_EQ(r.status, 127);
    r = run_applet("nohup", {"no-such-program-here"});
    EXPECT_EQ(r.err, "nohup: can't execute 'no-such-program-here': No such file or directory\n");
    EXPECT_EQ(r.status, 127);
    r = run_applet("nohup", {"/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(r.status, 3);
}

TEST(Nohup, OnATerminalOutputGoesToNohupOut) {
    testkit::scratch_dir dir;
    auto r =
        testkit::run_on_pty("nohup", {"/bin/sh", "-c", "cat; echo out; echo err >&2"}, {}, 24, 80, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    // Standard input is /dev/null, so cat ends at once.
    EXPECT_EQ(r.screen, "nohup: appending output to nohup.out\r\n");
    EXPECT_EQ(dir.read("nohup.out"), "out\nerr\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "nohup.out").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second run appends.
    r = testkit::run_on_pty("nohup", {"/bin/sh", "-c", "echo again"}, {}, 24, 80, {.cwd = dir.path()});
    EXPECT_EQ(dir.read("nohup.out"), "out\nerr\nagain\n");
    // With standard input closed, nohup.out must still become standard output.
    r = testkit::run_on_pty("/bin/sh", {"-c", "\"$0\" /bin/sh -c 'echo closed-in; echo e >&2' <&-", link("nohup")}, {},
                            24, 80, {.cwd = dir.path()});
    // The outer shell starts nohup with descriptor 0 closed. An open takes the lowest free
    // descriptor, so the file could land on 0 instead of 1; the two new lines below show that
    // output still reached it.
    EXPECT_EQ(r.screen, "nohup: appending output to nohup.out\r\n");
    EXPECT_EQ(dir.read("nohup.out"), "out\nerr\nagain\nclosed-in\ne\n");
}

TEST(Nohup, FallsBackToHomeThenToNothing) {
    testkit::scratch_dir dir;
    // A directory named nohup.out cannot be opened for writing.
    ASSERT_EQ(mkdir((dir / "nohup.out").c_str(), 0755), 0);
    // The fallback directory must exist beforehand: nohup creates the file in it but not the
    // directory, as the last case shows.
    ASSERT_EQ(mkdir((dir / "home").c_str(), 0755), 0);
    auto r = testkit::run_on_pty("nohup", {"/bin/sh", "-c", "echo to-home"}, {}, 24, 80,
                                 {.env = {"HOME=" + (dir / "home")}, .cwd = dir.path()});
    EXPECT_EQ(r.screen, "nohup: appending output to " + (dir / "home") + "/nohup.out\r\n");
    EXPECT_EQ(dir.read("home/nohup.out"), "to-home\n");
    EXPECT_EQ(r.status, 0);

    // With HOME unset there is no second place to try. The command still runs and succeeds, but
    // its output does not reach the screen.
    r = testkit::run_on_pty("nohup", {"/bin/sh", "-c", "echo lost"}, {}, 24, 80,
                            {.env = {"PATH=/bin:/usr/bin"}, .clear_env = true, .cwd = dir.path()});
    EXPECT_EQ(r.screen, "nohup: appending output to nohup.out\r\n");
    EXPECT_EQ(r.status, 0);

    // A HOME that is set but cannot hold the file is fatal: the echo does not run and the status
    // is 127.
    r = testkit::run_on_pty("nohup", {"/bin/sh", "-c", "echo never"}, {}, 24, 80,
                            {.env = {"HOME=" + (dir / "missing")}, .cwd = dir.path()});
    EXPECT_EQ(r.screen, "nohup: can't open '" + (dir / "missing") + "/nohup.out': No such file or directory\r\n");
    EXPECT_EQ(r.status, 127);
}

}  // namespace
