// kill, pgrep and pkill: every signal goes to processes the test started,
// inside a fresh PID namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "core/testing/namespaces.h"
#include "processes/kill.h"

namespace {

std::string link_to(const std::string& applet) { return testkit::applet_link_dir() + "/" + applet; }

// The script gets $KILL (ours, not the shell's builtin) and a helper that
// starts a sleeper and waits until it sleeps.
testkit::run_result script(const std::string& body) {
    std::string prelude = "KILL=" + link_to("kill") +
                          "\n"
                          "asleep() { n=0; while [ $n -lt 100000 ]; do read call rest < /proc/$1/syscall\n"
                          "  case $call in 35|230) return;; esac; n=$((n+1)); done; }\n";
    return testkit::run_script_in_namespaces(prelude + body);
}

TEST(Kill, SignalsByNameNumberAndOption) {
    REQUIRE_NAMESPACES();
    const struct {
        std::string signal_args;
        int status;  // of the sleeper
    } cases[] = {
        {"", 128 + 15},      {"-9", 128 + 9},     {"-KILL", 128 + 9}, {"-SIGHUP", 128 + 1},   {"-s ALRM", 128 + 14},
        {"-s 10", 128 + 10}, {"-usr2", 128 + 12}, {"-- ", 128 + 15},  {"-PIPE --", 128 + 13},
    };
    for (const auto& c : cases) {
        testkit::run_result r = script("/bin/sleep 1000 & p=$!; asleep $p\n$KILL " + c.signal_args +
                                       " $p; echo kill=$?\n{ wait $p; } 2>/dev/null; echo sleeper=$?\n");
        EXPECT_EQ(r.out, "kill=0\nsleeper=" + std::to_string(c.status) + "\n") << c.signal_args << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.signal_args;
    }
}

TEST(Kill, SeveralPidsInOneArgumentAsAVariableGivesThem) {
    REQUIRE_NAMESPACES();
    testkit::run_result r = script(
        "/bin/sleep 1000 & a=$!; /bin/sleep 1000 & b=$!; /bin/sleep 1000 & c=$!\n"
        "$KILL \"$a $b\" \" $c\"; echo kill=$?\n"
        "{ wait $a; echo a=$?; wait $b; echo b=$?; wait $c; echo c=$?; } 2>/dev/null\n");
    EXPECT_EQ(r.out, "kill=0\na=143\nb=143\nc=143\n") << r.err;
}

TEST(Kill, FailuresAreCountedAndReported) {
    REQUIRE_NAMESPACES();
    const struct {
        std::string args;
        std::string err;
        int status;
    } cases[] = {
        {"", "kill: you need to specify whom to kill\n", 1},
        {"-9", "kill: you need to specify whom to kill\n", 1},
        {"-BOGUS 5", "kill: bad signal name 'BOGUS'\n", 1},
        {"-s NOPE 5", "kill: bad signal name 'NOPE'\n", 1},
        {"12x", "kill: invalid number '12x'\n", 1},
        {"''", "kill: invalid number ''\n", 1},
        {"'7  8'", "kill: can't kill pid 7: No such process\nkill: invalid number ' 8'\n", 2},
        {"4000 4001", "kill: can't kill pid 4000: No such process\nkill: can't kill pid 4001: No such process\n", 2},
    };
    for (const auto& c : cases) {
        testkit::run_result r = script("$KILL " + c.args + "; echo status=$?\n");
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "status=" + std::to_string(c.status) + "\n") << c.args;
    }
}

TEST(Kill, StatusStaysAFailureWithHundredsOfErrors) {
    REQUIRE_NAMESPACES();
    for (int count : {255, 256, 300}) {
        testkit::run_result r =
            script("$KILL $(/usr/bin/seq 5000 " + std::to_string(5000 + count - 1) + ") 2>/dev/null; echo status=$?\n");
        EXPECT_EQ(r.out, "status=255\n") << count;
    }
}

TEST(Kill, ListsSignals) {
    const struct {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"-l", "137"}, "KILL\n", "", 0},
        {{"-l", "9", "HUP", "SIGTERM"}, "KILL\n1\n15\n", "", 0},
        {{"-l", "bogus"}, "", "kill: unknown signal 'bogus'\n", 1},
        {{"-l", "15", "bogus", "9"}, "TERM\n", "kill: unknown signal 'bogus'\n", 1},
    };
    for (const auto& c : cases) {
        testkit::run_result r = testkit::run_applet("kill", c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    testkit::run_result all = testkit::run_applet("kill", {"-l"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out.substr(0, 16), " 1) HUP\n 2) INT\n");
    EXPECT_NE(all.out.find(" 9) KILL\n"), std::string::npos);
}

// The shell runs kill_main in its own process: it must return, and a second
// call must behave like the first.
TEST(Kill, RunsInProcessAgainAndAgain) {
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    std::string own_child = std::to_string(child);
    for (int round = 0; round < 2; round++) {
        char kill_name[] = "kill", list[] = "-l", number[] = "137", zero[] = "-0", bad[] = "12x";
        char* list_args[] = {kill_name, list, number, nullptr};
        testing::internal::CaptureStdout();
        EXPECT_EQ(kill_main(3, list_args), 0);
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
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// pgrep and pkill.

testkit::run_result pgrep_script(const std::string& body) {
    // The script's own command line holds the patterns, so the sleepers'
    // arguments are computed and the patterns do not match themselves.
    return script("/bin/sleep $((1000+1)) & a=$!; /bin/sleep $((1000+2)) & b=$!; asleep $a; asleep $b\n" + body);
}

TEST(Pgrep, MatchesNamesArgumentsAndCommandLines) {
    REQUIRE_NAMESPACES();
    const struct {
        std::string args;
        std::string out;  // $a and $b stand for the sleepers
        int status;
    } cases[] = {
        {"sleep", "$a\n$b\n", 0},
        {"'^/bin/sle+p$'", "$a\n$b\n", 0},
        {"-x sleep", "", 1},
        {"-x /bin/sleep", "$a\n$b\n", 0},
        {"-x slee", "", 1},
        {"-f 'sleep 100[2]'", "$b\n", 0},
        // The whole command line ends with a blank.
        {"-f '100[1] $'", "$a\n", 0},
        {"-fx '/bin/sleep 100[1]'", "", 1},
        {"-fx '/bin/sleep 100[1] '", "$a\n", 0},
        {"-o sleep", "$a\n", 0},
        {"-n sleep", "$b\n", 0},
        {"-l sleep", "$a /bin/sleep\n$b /bin/sleep\n", 0},
        {"-lf '100[2]'", "$b /bin/sleep 1002 \n", 0},
        {"-ln sleep", "$b /bin/sleep\n", 0},
        {"-P 1 sleep", "$a\n$b\n", 0},
        {"-P 2 sleep", "", 1},
        {"-s 0 -f '^/bin/sleep'", "$a\n$b\n", 0},
        {"nothing-like-this", "", 1},
    };
    for (const auto& c : cases) {
        testkit::run_result r = pgrep_script("pgrep " + c.args + "; echo status=$?; echo a=$a b=$b\n");
        std::string expected = c.out;
        size_t last = r.out.rfind("a=");
        ASSERT_NE(last, std::string::npos) << r.out << r.err;
        std::string ids = r.out.substr(last);
        std::string a = ids.substr(2, ids.find(' ') - 2);
        std::string b = ids.substr(ids.find("b=") + 2);
        b.pop_back();
        for (size_t at; (at = expected.find("$a")) != std::string::npos;) expected.replace(at, 2, a);
        for (size_t at; (at = expected.find("$b")) != std::string::npos;) expected.replace(at, 2, b);
        EXPECT_EQ(r.out.substr(0, last), expected + "status=" + std::to_string(c.status) + "\n") << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
}

TEST(Pgrep, InvertedMatchLeavesItselfOut) {
    REQUIRE_NAMESPACES();
    // Process 1 is the script's shell; pgrep never reports its own process.
    testkit::run_result r = script("/bin/sleep 1000 & asleep $!\npgrep -v sleep; echo status=$?\n");
    EXPECT_EQ(r.out, "1\nstatus=0\n") << r.err;
}

TEST(Pgrep, UsageAndBadPatterns) {
    REQUIRE_NAMESPACES();
    const struct {
        std::string args;
        std::string err_start;
    } cases[] = {
        {"", "Quorlin v"},
        {"a b", "Quorlin v"},
        {"-q x", "pgrep: invalid option -- 'q'"},
        {"'('", "pgrep: bad regex '(': "},
        {"-s x a", "pgrep: invalid number 'x'"},
    };
    for (const auto& c : cases) {
        testkit::run_result r = script("pgrep " + c.args + "; echo status=$?\n");
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "status=1\n") << c.args;
    }
}

TEST(Pgrep, NamesAreShownTamed) {
    REQUIRE_NAMESPACES();
    testkit::run_result r = script(
        "/bin/ln -s /bin/sleep \"$PWD/$(printf 'x\\033y')\"\n"
        "\"$PWD/$(printf 'x\\033y')\" 1000 & asleep $!\n"
        "pgrep -l 'x.y'\n");
    EXPECT_NE(r.out.find("x?y\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find('\033'), std::string::npos);
}

TEST(Pkill, SignalsTheMatchesOnly) {
    REQUIRE_NAMESPACES();
    const struct {
        std::string args;
        std::string out;
    } cases[] = {
        // The sleepers that pkill spares end by the test's own TERM.
        {"sleep", "status=0 a=143 b=143\n"},           {"-HUP sleep", "status=0 a=129 b=129\n"},
        {"-9 -f '100[2]'", "status=0 a=143 b=137\n"},  {"-USR1 -o sleep", "status=0 a=138 b=143\n"},
        {"-HUP -n sleep", "status=0 a=143 b=129\n"},   {"-HUP -s 0 sleep", "status=0 a=129 b=129\n"},
        {"-HUP -P 1 sleep", "status=0 a=129 b=129\n"}, {"-HUP -x sleep", "status=1 a=143 b=143\n"},
    };
    for (const auto& c : cases) {
        testkit::run_result r = script(
            "/bin/sleep $((1000+1)) & a=$!; /bin/sleep $((1000+2)) & b=$!; asleep $a; asleep $b\n"
            "pkill " +
            c.args +
            "; s=$?\n"
            "$KILL $a $b 2>/dev/null\n"
            "{ wait $a; ra=$?; wait $b; rb=$?; } 2>/dev/null; echo status=$s a=$ra b=$rb\n");
        EXPECT_EQ(r.out, c.out) << c.args << "\n" << r.err;
    }
}

TEST(Pkill, ListsSignals) {
    REQUIRE_NAMESPACES();
    testkit::run_result r = testkit::run_in_namespaces("pkill", {"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 16), " 1) HUP\n 2) INT\n");
}

}  // namespace
