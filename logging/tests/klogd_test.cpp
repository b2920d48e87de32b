// klogd. Reading the kernel log consumes it, so klogd never reads the host's:
// its handling of kernel text runs over a stand-in kernel log, and the
// applet itself runs only inside a user namespace, where the kernel refuses
// every klogctl request.
#include <gtest/gtest.h>

#include <csignal>

#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "logging/tests/kernel_log_standin.h"
#include "logging/tests/logging_helpers.h"

using kernel_log_standin::run_klogd;
using logging_tests::private_log_paths;
using logging_tests::script_helpers;
using logging_tests::split_lines;
using logging_tests::without_stamp;

namespace {

// Facility kern is 0, so the priority numbers are the bare levels.
const std::string started_line = "5|klogd started: Quorlin v1.20.0 (2022-04-20 14:54:07 EDT)\n";
// Comes after the read error's line when a failing read ends klogd, and straight after the last
// forwarded line when a signal does.
const std::string exiting_line = "5|klogd: exiting\n";

TEST(KlogdStandIn, KernelLinesAreForwardedWithTheirLevel) {
    REQUIRE_NAMESPACES();
    struct row {
        const char* name;
        std::vector<std::string> reads;
        // Holds just the lines the row's own text yields; the started, error, exiting and status
        // lines are added in the comparison.
        std::string forwarded;
    };
    // The number in front is masked to its low three bits: <30> is 24 + 6 and gives 6, <12> is 8 +
    // 4 and gives 4. Text without digits after the < keeps its brackets and gets level 6, as a
    // plain line does. Lines left empty, with or without a prefix, send nothing. With the >
    // missing, the digits are still taken as the level and the text starts at the blank after
    // them.
    const row rows[] = {
        {"levels", {"<4>warning line\nplain line\n\n<6>info line\n"}, "4|warning line\n6|plain line\n6|info line\n"},
        {"split over reads", {"<3>first half", " second half\n<1>next\n"}, "3|first half second half\n1|next\n"},
        // Lines written from user space carry a facility; only the level counts.
        {"facility in the prefix", {"<30>from user space\n<12>warn\n"}, "6|from user space\n4|warn\n"},
        {"not a prefix", {"<z>no digits\n<>empty\n"}, "6|<z>no digits\n6|<>empty\n"},
        {"prefix alone", {"<7>\n<5>\n"}, ""},
        {"prefix without closing", {"<5 no closing\n"}, "5| no closing\n"},
    };
    for (const row& r : rows) {
        // A fresh script for each row keeps end_signal at 0 and end_errno at 5, so klogd stops on
        // a read error once the row's reads are used up. Hence the level 3 line and status 1 in
        // each expected output.
        kernel_log_standin::script kernel;
        kernel.reads = r.reads;
        auto result = run_klogd(kernel);
        EXPECT_EQ(result.out,
                  started_line + r.forwarded + "3|klogctl(2) error: Input/output error\n" + exiting_line + "status 1\n")
            << r.name << result.err;
    }
}

TEST(KlogdStandIn, ReadsAskForTheRoomLeftAndLongTextGoesInPieces) {
    REQUIRE_NAMESPACES();
    kernel_log_standin::script kernel;
    // The first read leaves 13 bytes of an unfinished line in the buffer, so the next may ask for
    // 8192 - 13 = 8179. The newline then completes the line and empties the buffer, and the last
    // read, the one that fails, asks for 8192 again.
    kernel.reads = {"<3>first half", " second\n"};
    auto split = run_klogd(kernel);
    EXPECT_EQ(split.err, "control 1 0\nread 8192\nread 8179\nread 8192\ncontrol 7 0\ncontrol 0 0\n");

    // 8292 bytes without a newline: a full buffer goes out as one piece.
    kernel.reads = {std::string(8192 + 100, 'x') + "\n"};
    auto long_text = run_klogd(kernel);
    // The second piece has no prefix of its own and goes out at level 6 like the first; the
    // newline ends it after 100 bytes.
    EXPECT_EQ(long_text.out, started_line + "6|" + std::string(8192, 'x') + "\n6|" + std::string(100, 'x') +
                                 "\n3|klogctl(2) error: Input/output error\n" + exiting_line + "status 1\n");
    // Sending the full buffer empties it, so the read for the remaining 101 bytes has the whole
    // 8192 to ask for, and so has the failing one.
    EXPECT_EQ(long_text.err, "control 1 0\nread 8192\nread 8192\nread 8192\ncontrol 7 0\ncontrol 0 0\n");
}

TEST(KlogdStandIn, ConsoleLevelAndInterruptedReads) {
    REQUIRE_NAMESPACES();
    kernel_log_standin::script kernel;
    kernel.interrupted_reads = 2;
    kernel.reads = {"<5>after retries\n"};
    auto result = run_klogd(kernel, true, 3);
    // Four reads: two interrupted, one that returns the line, one that fails at the end. An
    // interrupted read is repeated with the same length and logs nothing. The level passed in, 3,
    // appears as the argument of control 8, before the first read.
    EXPECT_EQ(result.err,
              "control 1 0\ncontrol 8 3\nread 8192\nread 8192\nread 8192\nread 8192\ncontrol 7 0\ncontrol 0 0\n");
    EXPECT_EQ(result.out,
              started_line + "5|after retries\n3|klogctl(2) error: Input/output error\n" + exiting_line + "status 1\n");
}

TEST(KlogdStandIn, EverySignalOfItsSetEndsItByThatSignal) {
    REQUIRE_NAMESPACES();
    for (int signal_number :
         {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM}) {
        kernel_log_standin::script kernel;
        kernel.reads = {"<6>before the signal\n"};
        kernel.end_signal = signal_number;
        auto result = run_klogd(kernel);
        // Ending by a signal logs no klogctl error, but the exiting line is still sent. The status
        // is 128 plus the signal number, so SIGTERM, 15, gives 143.
        EXPECT_EQ(result.out, started_line + "6|before the signal\n" + exiting_line + "status " +
                                  std::to_string(128 + signal_number) + "\n")
            << signal_number;
        // The signal arrives in the second read, and the two closing control calls must still be
        // made after it.
        EXPECT_EQ(result.err, "control 1 0\nread 8192\nread 8192\ncontrol 7 0\ncontrol 0 0\n") << signal_number;
    }
}

// klogd in a user namespace of its own: all klogctl requests fail there.
std::string unprivileged(const std::string& args) { return "/usr/bin/unshare --user --map-root-user klogd " + args; }

TEST(Klogd, ArgumentErrors) {
    REQUIRE_NAMESPACES();
    const testkit::applet_row rows[] = {
        {"-c 9", {"-n", "-c", "9"}, "", "status 1\n", 0, "klogd: number 9 is not in 1..8 range\n"},
        {"-c 0", {"-n", "-c", "0"}, "", "status 1\n", 0, "klogd: number 0 is not in 1..8 range\n"},
        {"-c x", {"-n", "-c", "x"}, "", "status 1\n", 0, "klogd: invalid number 'x'\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::string args;
        // Arguments are joined unquoted into a shell script, so a row's values must not hold
        // blanks or shell characters.
        for (const auto& arg : row.args) args += " " + arg;
        // The script's own status is 0; klogd's is echoed.
        auto result = testkit::run_script_in_namespaces(unprivileged(args) + "; echo \"status $?\"");
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.status, row.status);
    }
    // An unknown option, then -c without its value: both must print the usage text and end with
    // status 1.
    for (const char* args : {"-n -z", "-n -c"}) {
        auto result = testkit::run_script_in_namespaces(unprivileged(args) + "; echo \"status $?\"");
        EXPECT_EQ(result.out, "status 1\n") << args;
        EXPECT_NE(result.err.find("Usage: klogd [-c N] [-n]"), std::string::npos) << result.err;
    }
}

TEST(Klogd, RefusedKernelLogIsReportedToTheSystemLogOnly) {
    REQUIRE_NAMESPACES();
    for (const char* args : {"-n", "-n -c 3"}) {
        testkit::scratch_dir dir;
        // syslogd binds its socket before it logs its started line, so waiting for that line
        // ensures klogd has somewhere to send. The exiting line is awaited before the kill because
        // syslogd stops reading once a signal is pending and would lose datagrams still queued.
        // Its standard output is discarded, as its own exit message would otherwise mix with the
        // echoed status.
        std::string script = std::string(script_helpers) +
                             "syslogd -n >/dev/null & pid=$!\n"
                             "wait_for /var/log/messages 'syslogd started' || exit 1\n" +
                             unprivileged(args) +
                             "; echo \"klogd $?\"\n"
                             "wait_for /var/log/messages 'klogd: exiting' || exit 1\n"
                             "kill -TERM $pid; wait $pid\n";
        auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
        EXPECT_EQ(r.out, "klogd 1\n") << args;
        EXPECT_EQ(r.err.find("klogd"), std::string::npos) << r.err;
        auto lines = split_lines(testkit::read_file(dir / "log/messages"));
        // Three lines from klogd between syslogd's started and exiting lines. The count is the
        // same with -c 3, so a refused console level must not add a line of its own.
        ASSERT_EQ(lines.size(), 5u) << args;
        // The first 52 characters end just after the program's name, which keeps the version and
        // build date out of the comparison.
        EXPECT_EQ(without_stamp(lines[1]).substr(0, 52), "testhost kern.notice kernel: klogd started: Quorlin ");
        EXPECT_EQ(without_stamp(lines[2]), "testhost kern.err kernel: klogctl(2) error: Operation not permitted");
        EXPECT_EQ(without_stamp(lines[3]), "testhost kern.notice kernel: klogd: exiting");
    }
}

TEST(Klogd, DaemonFormDetachesAndStillReports) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    std::string script = std::string(script_helpers) +
                         "syslogd -n >/dev/null & pid=$!\n"
                         "wait_for /var/log/messages 'syslogd started' || exit 1\n" +
                         unprivileged("") +
                         "; echo \"parent $?\"\n"
                         "wait_for /var/log/messages 'klogd: exiting' || exit 1\n"
                         "kill -TERM $pid; wait $pid\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    // The parent reports 0 although the kernel log is refused: the failure happens in the detached
    // process and shows only in the log, which is why the script waits for the exiting line there.
    EXPECT_EQ(r.out, "parent 0\n") << r.err;
    std::string log = testkit::read_file(dir / "log/messages");
    EXPECT_NE(log.find("kernel: klogctl(2) error: Operation not permitted\n"), std::string::npos) << log;
}

}  // namespace
