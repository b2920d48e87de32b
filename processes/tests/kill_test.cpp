// kill, pgrep and pkill: every signal goes to processes the test started,
// inside a fresh PID namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "processes/kill.h"

namespace {

// Most of these tests run shell scripts in fresh namespaces and compare what they print, and how
// they exit, with fixed text. A table row carries the script body as its second argument;
// check_rows hands the row to a lambda, which passes that body to script(), and script() puts the
// shared prelude in front. The sleepers are children of that shell, so its wait can tell which
// signal ended them. Two listing tests run the applet directly, and one calls kill_main inside the
// test process to show that no state is left between calls.
std::string link_to(const std::string& applet) { return testkit::applet_link_dir() + "/" + applet; }

// The script gets $KILL (ours, not the shell's builtin) and a helper that
// starts a sleeper and waits until it sleeps.
testkit::run_result script(const std::string& body) {
    // KILL is a full path, so the shell cannot use its builtin. PEER stays unset where
    // /usr/bin/kill is not executable, and ${PEER:-$KILL} then falls back to ours. asleep polls
    // the first word of /proc/PID/syscall, the number of the call the process is blocked in; until
    // it shows a sleep call the child may still be a copy of the shell, with the wrong name and
    // arguments. After 100000 reads it gives up without an error and the script goes on.
    std::string prelude = "KILL=" + link_to("kill") +
                          "\n"
                          "[ -x /usr/bin/kill ] && PEER=/usr/bin/kill\n"
                          "asleep() { n=0; while [ $n -lt 100000 ]; do read call rest < /proc/$1/syscall\n"
                          "  case $call in 35|230) return;; esac; n=$((n+1)); done; }\n";
    return testkit::run_script_in_namespaces(prelude + body);
}

// A shell reports a child ended by signal N as 128 + N, so -9 must give sleeper=137 and -s ALRM
// must give 142. Each signal is tried as a number or a name, with or without SIG, and in one row
// in lower case.
TEST(Kill, SignalsByNameNumberAndOption) {
    REQUIRE_NAMESPACES();
    // The signal options before a sleeper's pid, and what ends the sleeper.
    auto signalled = [](const std::string& signal_args, int signal_number, const std::string& kill = "$KILL") {
        // The wait has to come from the shell that started the sleeper. Its braces send the
        // shell's own notice about a killed job to /dev/null, so that only the echoed lines are
        // compared.
        return testkit::script_row("/bin/sleep 1000 & p=$!; asleep $p\n" + kill + " " + signal_args +
                                       " $p; echo kill=$?\n{ wait $p; } 2>/dev/null; echo sleeper=$?\n",
                                   "kill=0\nsleeper=" + std::to_string(128 + signal_number) + "\n");
    };
    testkit::check_rows(
        {
            signalled("", 15),
            signalled("-9", 9),
            signalled("-KILL", 9),
            signalled("-SIGHUP", 1),
            signalled("-s ALRM", 14),
            signalled("-s 10", 10),
            signalled("-usr2", 12),
            signalled("-- ", 15),
            signalled("-PIPE --", 13),
            // The same with procps' kill, where it is installed.
            signalled("-s ALRM", 14, "${PEER:-$KILL}"),
            signalled("-s 10", 10, "${PEER:-$KILL}"),
            signalled("-s HUP --", 1, "${PEER:-$KILL}"),
        },
        [](const testkit::applet_row& row) { return script(row.args[1]); });
}

// The quotes keep "$a $b" as one argument with two pids, and " $c" as one with a leading blank.
// All three sleepers must end by the default TERM, 128 + 15 = 143.
TEST(Kill, SeveralPidsInOneArgumentAsAVariableGivesThem) {
    REQUIRE_NAMESPACES();
    testkit::run_result r = script(
        "/bin/sleep 1000 & a=$!; /bin/sleep 1000 & b=$!; /bin/sleep 1000 & c=$!\n"
        "$KILL \"$a $b\" \" $c\"; echo kill=$?\n"
        "{ wait $a; echo a=$?; wait $b; echo b=$?; wait $c; echo c=$?; } 2>/dev/null\n");
    EXPECT_EQ(r.out, "kill=0\na=143\nb=143\nc=143\n") << r.err;
}

// A missing pid, a bad signal name or a single bad number gives 1, while with several pids the
// status is the number that failed: 4000 and 4001 give 2. In '7  8' one blank separates the pids
// and the second stays with the next one, hence ' 8' in the message. The pids named here do not
// exist in the fresh PID namespace.
TEST(Kill, FailuresAreCountedAndReported) {
    REQUIRE_NAMESPACES();
    const std::vector<testkit::applet_row> rows = {
        testkit::script_row("$KILL", "", 1, "kill: you need to specify whom to kill\n"),
        testkit::script_row("$KILL -9", "", 1, "kill: you need to specify whom to kill\n"),
        testkit::script_row("$KILL -BOGUS 5", "", 1, "kill: bad signal name 'BOGUS'\n"),
        testkit::script_row("$KILL -s NOPE 5", "", 1, "kill: bad signal name 'NOPE'\n"),
        testkit::script_row("$KILL 12x", "", 1, "kill: invalid number '12x'\n"),
        testkit::script_row("$KILL ''", "", 1, "kill: invalid number ''\n"),
        testkit::script_row("$KILL '7  8'", "", 2,
                            "kill: can't kill pid 7: No such process\nkill: invalid number ' 8'\n"),
        testkit::script_row("$KILL 4000 4001", "", 2,
                            "kill: can't kill pid 4000: No such process\nkill: can't kill pid 4001: No such process\n"),
    };
    testkit::check_rows(rows, [](const testkit::applet_row& row) { return script(row.args[1]); });
}

// An exit status keeps only its low eight bits, so a plain count of 256 errors would come out as
// 0, a success, and 300 as 44. The count has to stop at 255.
TEST(Kill, StatusStaysAFailureWithHundredsOfErrors) {
    REQUIRE_NAMESPACES();
    for (int count : {255, 256, 300}) {
        testkit::run_result r =
            script("$KILL $(/usr/bin/seq 5000 " + std::to_string(5000 + count - 1) + ") 2>/dev/null; echo status=$?\n");
        EXPECT_EQ(r.out, "status=255\n") << count;
    }
}

// A number gives a name and a name gives a number; 137 is read as an exit status, 137 - 128 = 9,
// KILL. An unknown operand ends the listing: after bogus the 9 prints nothing, though TERM is
// already out.
TEST(Kill, ListsSignals) {
    const std::vector<testkit::applet_row> rows = {
        {"-l 137", {"-l", "137"}, "", "KILL\n"},
        {"-l 9 HUP SIGTERM", {"-l", "9", "HUP", "SIGTERM"}, "", "KILL\n1\n15\n"},
        {"-l bogus", {"-l", "bogus"}, "", "", 1, "kill: unknown signal 'bogus'\n"},
        {"-l 15 bogus 9", {"-l", "15", "bogus", "9"}, "", "TERM\n", 1, "kill: unknown signal 'bogus'\n"},
    };
    testkit::check_rows("kill", rows);
    testkit::run_result all = testkit::run_applet("kill", {"-l"});
    EXPECT_EQ(all.status, 0);
    // Each of the first two lines is eight characters long, so 16 covers exactly both.
    EXPECT_EQ(all.out.substr(0, 16), " 1) HUP\n 2) INT\n");
    EXPECT_NE(all.out.find(" 9) KILL\n"), std::string::npos);
}

// POSIX's kill -l with an exit status or a name, beside bash's builtin.
TEST(Kill, ListingAgreesWithBash) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    // 137, 143 and 129 are exit statuses for signals 9, 15 and 1; the others are a plain number,
    // names in both cases and 0. Error text is not compared.
    for (const char* operand : {"137", "9", "KILL", "SIGKILL", "143", "0", "hup", "129"}) {
        SCOPED_TRACE(operand);
        testkit::run_result ours = testkit::run_applet("kill", {"-l", operand});
        testkit::run_result theirs =
            testkit::run_program("/bin/bash", {"bash", "-c", std::string("kill -l ") + operand});
        EXPECT_EQ(ours.out, theirs.out);
        EXPECT_EQ(ours.status, theirs.status);
    }
}

// The shell runs kill_main in its own process: it must return, and a second
// call must behave like the first.
TEST(Kill, RunsInProcessAgainAndAgain) {
    // A child of our own is a pid that surely exists for the signal 0 probe. It leaves by _exit,
    // so it does not run the test program's exit handlers.
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    std::string own_child = std::to_string(child);
    for (int round = 0; round < 2; round++) {
        // argv needs writable strings. They are built anew in each round, so a difference in the
        // second round comes from state kept inside kill_main.
        char kill_name[] = "kill", list[] = "-l", number[] = "137", zero[] = "-0", bad[] = "12x";
        char* list_args[] = {kill_name, list, number, nullptr};
        testing::internal::CaptureStdout();
        EXPECT_EQ(kill_main(3, list_args), 0);
        // Moves what is still in stdio's buffer into the capture before it is read.
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "KILL\n");

        // Signal 0 only asks whether the process is there.
        char* probe_args[] = {kill_name, zero, own_child.data(), nullptr};
        EXPECT_EQ(kill_main(3, probe_args), 0);
        char* bad_args[] = {kill_name, zero, bad, nullptr};
        testing::internal::CaptureStderr();
        EXPECT_EQ(kill_main(3, bad_args), 1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid number '12x'"), std::string::npos);
    }
    // The checks above are EXPECT, not ASSERT, so a failed one still gets here and the child is
    // ended and reaped.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// pgrep and pkill.

testkit::run_result pgrep_script(const std::string& body) {
    // The script's own command line holds the patterns, so the sleepers'
    // arguments are computed and the patterns do not match themselves.
    return script("/bin/sleep $((1000+1)) & a=$!; /bin/sleep $((1000+2)) & b=$!; asleep $a; asleep $b\n" + body);
}

// Without -f the pattern is tried on the program's name as it was started, /bin/sleep, so -x sleep
// finds nothing while -x /bin/sleep does. With -f it is tried on the arguments joined with a blank
// after each, so -fx needs that last blank too. The sleepers' parent is the script's shell,
// process 1, which is why -P 1 finds them and -P 2 does not.
TEST(Pgrep, MatchesNamesArgumentsAndCommandLines) {
    REQUIRE_NAMESPACES();
    const std::vector<testkit::applet_row> rows = {
        {"sleep", {"sleep"}, "", "$a\n$b\n"},
        {"'^/bin/sle+p$'", {"'^/bin/sle+p$'"}, "", "$a\n$b\n"},
        {"-x sleep", {"-x sleep"}, "", "", 1},
        {"-x /bin/sleep", {"-x /bin/sleep"}, "", "$a\n$b\n"},
        {"-x slee", {"-x slee"}, "", "", 1},
        {"-f 'sleep 100[2]'", {"-f 'sleep 100[2]'"}, "", "$b\n"},
        // The whole command line ends with a blank.
        {"-f '100[1] $'", {"-f '100[1] $'"}, "", "$a\n"},
        {"-fx '/bin/sleep 100[1]'", {"-fx '/bin/sleep 100[1]'"}, "", "", 1},
        {"-fx '/bin/sleep 100[1] '", {"-fx '/bin/sleep 100[1] '"}, "", "$a\n"},
        {"-o sleep", {"-o sleep"}, "", "$a\n"},
        {"-n sleep", {"-n sleep"}, "", "$b\n"},
        {"-l sleep", {"-l sleep"}, "", "$a /bin/sleep\n$b /bin/sleep\n"},
        {"-lf '100[2]'", {"-lf '100[2]'"}, "", "$b /bin/sleep 1002 \n"},
        {"-ln sleep", {"-ln sleep"}, "", "$b /bin/sleep\n"},
        {"-P 1 sleep", {"-P 1 sleep"}, "", "$a\n$b\n"},
        {"-P 2 sleep", {"-P 2 sleep"}, "", "", 1},
        {"-s 0 -f '^/bin/sleep'", {"-s 0 -f '^/bin/sleep'"}, "", "$a\n$b\n"},
        {"nothing-like-this", {"nothing-like-this"}, "", "", 1},
    };
    // The sleepers' pids, whatever they are, show as $a and $b.
    testkit::check_rows(rows, [](const testkit::applet_row& row) {
        // The pids are echoed after pgrep's output, and pgrep's status is saved first, or the row
        // would see the status of echo.
        testkit::run_result r = pgrep_script("pgrep " + row.args[0] + "; s=$?; echo a=$a b=$b; exit $s\n");
        size_t last = r.out.rfind("a=");
        if (last == std::string::npos) return r;
        std::string ids = r.out.substr(last);
        std::string a = ids.substr(2, ids.find(' ') - 2);
        std::string b = ids.substr(ids.find("b=") + 2);
        b.pop_back();
        std::string out;
        // Replaces the first word of each line before the a= line. With a=7 the line "7
        // /bin/sleep" becomes "$a /bin/sleep"; a pid that is neither sleeper's stays as a number
        // and makes the row fail.
        for (size_t at = 0; at < last;) {
            size_t end = r.out.find('\n', at) + 1;
            std::string line = r.out.substr(at, end - at);
            std::string pid = line.substr(0, line.find_first_of(" \n"));
            out += (pid == a ? "$a" : pid == b ? "$b" : pid) + line.substr(pid.size());
            at = end;
        }
        r.out = out;
        return r;
    });
}

TEST(Pgrep, InvertedMatchLeavesItselfOut) {
    REQUIRE_NAMESPACES();
    // Process 1 is the script's shell; pgrep never reports its own process.
    testkit::run_result r = script("/bin/sleep 1000 & asleep $!\npgrep -v sleep; echo status=$?\n");
    EXPECT_EQ(r.out, "1\nstatus=0\n") << r.err;
}

TEST(Pgrep, UsageAndBadPatterns) {
    REQUIRE_NAMESPACES();
    const std::string usage = testkit::usage_text("pgrep", "[-flnovx] [-s SID|-P PPID|PATTERN]");
    testkit::check_rows(
        {
            testkit::script_row("pgrep", "", 1, usage),
            testkit::script_row("pgrep a b", "", 1, usage),
            testkit::script_row("pgrep -q x", "", 1, "pgrep: invalid option -- 'q'\n" + usage),
            testkit::script_row("pgrep '('", "", 1, "pgrep: bad regex '(': Unmatched ( or \\(\n"),
            testkit::script_row("pgrep -s x a", "", 1, "pgrep: invalid number 'x'\n"),
        },
        [](const testkit::applet_row& row) { return script(row.args[1]); });
}

// The link's name holds an escape character, which reaches pgrep through the sleeper's first
// argument. The dot in the pattern matches it, but the listing must show '?' in its place, or the
// name could steer a terminal.
TEST(Pgrep, NamesAreShownTamed) {
    REQUIRE_NAMESPACES();
    testkit::run_result r = script(
        "/bin/ln -s /bin/sleep \"$PWD/$(printf 'x\\033y')\"\n"
        "\"$PWD/$(printf 'x\\033y')\" 1000 & asleep $!\n"
        "pgrep -l 'x.y'\n");
    EXPECT_NE(r.out.find("x?y\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find('\033'), std::string::npos);
}

// The later $KILL ends the sleepers that pkill left alone, so that wait returns. The statuses then
// tell them apart: 143 is TERM, while 129, 137 and 138 are HUP, KILL and USR1 from pkill. When
// nothing matches, pkill itself leaves with 1.
TEST(Pkill, SignalsTheMatchesOnly) {
    REQUIRE_NAMESPACES();
    // pkill's arguments, and how it left and the two sleepers ended.
    auto pkilled = [](const std::string& args, const std::string& out) {
        return testkit::script_row(
            "/bin/sleep $((1000+1)) & a=$!; /bin/sleep $((1000+2)) & b=$!; asleep $a; asleep $b\n"
            "pkill " +
                args +
                "; s=$?\n"
                "$KILL $a $b 2>/dev/null\n"
                "{ wait $a; ra=$?; wait $b; rb=$?; } 2>/dev/null; echo status=$s a=$ra b=$rb\n",
            out);
    };
    const std::vector<testkit::applet_row> rows = {
        // The sleepers that pkill spares end by the test's own TERM.
        pkilled("sleep", "status=0 a=143 b=143\n"),           pkilled("-HUP sleep", "status=0 a=129 b=129\n"),
        pkilled("-9 -f '100[2]'", "status=0 a=143 b=137\n"),  pkilled("-USR1 -o sleep", "status=0 a=138 b=143\n"),
        pkilled("-HUP -n sleep", "status=0 a=143 b=129\n"),   pkilled("-HUP -s 0 sleep", "status=0 a=129 b=129\n"),
        pkilled("-HUP -P 1 sleep", "status=0 a=129 b=129\n"), pkilled("-HUP -x sleep", "status=1 a=143 b=143\n"),
    };
    testkit::check_rows(rows, [](const testkit::applet_row& row) { return script(row.args[1]); });
}

TEST(Pkill, ListsSignals) {
    REQUIRE_NAMESPACES();
    testkit::run_result r = testkit::run_in_namespaces("pkill", {"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 16), " 1) HUP\n 2) INT\n");
}

}  // namespace
