// syslogd run for real inside fresh namespaces: its own /dev/log, /var/log,
// IPC objects and process numbers.
#include <gtest/gtest.h>

#include "core/testing/faults.h"
#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "logging/tests/logging_helpers.h"

using logging_tests::private_log_paths;
using logging_tests::script_helpers;
using logging_tests::split_lines;
using logging_tests::without_stamp;

namespace {

// The namespace's host name is testhost.example.org, and the log shows it up to the first dot.
// Lines are compared with this after without_stamp has cut 16 characters; with -S the host and
// priority are absent, so that row uses a shorter form.
const std::string started = "testhost syslog.info syslogd started: Quorlin v1.20.0";

// Starts syslogd -n with OPTIONS, sends the datagrams, waits for the last
// one's text, stops it with SIGTERM; the log file is printed last.
std::string foreground_run(const std::string& options, const std::string& datagrams, const std::string& last) {
    // The datagrams go into the script as they are, so the caller quotes each one for the shell.
    // LAST must not turn up in an earlier line: wait_for returns at the first match, and the kill
    // could then come before the rest is written. syslogd shares the script's standard output, so
    // its exit message lands ahead of the status line.
    return std::string(script_helpers) + "syslogd -n " + options + " & pid=$!\n" +
           "wait_for /var/log/messages 'syslogd started' || exit 1\n"
           "send " +
           datagrams + "\n" + "wait_for /var/log/messages '" + last +
           "' || exit 1\n"
           "kill -TERM $pid; wait $pid; echo \"status $?\"\n";
}

std::vector<std::string> log_lines(const testkit::scratch_dir& dir, const std::string& name = "messages") {
    std::vector<std::string> lines;
    for (const auto& line : split_lines(testkit::read_file(dir / ("log/" + name))))
        lines.push_back(without_stamp(line));
    return lines;
}

TEST(Syslogd, BadArgumentsEndWithTheirMessage) {
    REQUIRE_NAMESPACES();
    // The upper limit for -s is the last number of kilobytes whose byte count fits a signed 32-bit
    // integer: 2097151 * 1024 is 2147482624, while 2097152 * 1024 is 2^31.
    const testkit::applet_row rows[] = {
        {"-l 9", {"-n", "-l", "9"}, "", "", 1, "syslogd: number 9 is not in 1..8 range\n"},
        {"-l 0", {"-n", "-l", "0"}, "", "", 1, "syslogd: number 0 is not in 1..8 range\n"},
        {"-s big", {"-n", "-s", "big"}, "", "", 1, "syslogd: invalid number 'big'\n"},
        {"-s too large", {"-n", "-s", "2097152"}, "", "", 1, "syslogd: number 2097152 is not in 0..2097151 range\n"},
        {"-b 100", {"-n", "-b", "100"}, "", "", 1, "syslogd: number 100 is not in 0..99 range\n"},
        {"-C3", {"-n", "-C3"}, "", "", 1, "syslogd: number 3 is not in 4..2097151 range\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        testkit::scratch_dir dir;
        auto result = testkit::run_in_namespaces("syslogd", row.args, private_log_paths(dir));
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.status, row.status);
        // Bad arguments have to end the run before the log file is created.
        EXPECT_FALSE(testkit::path_exists(dir / "log/messages"));
    }
    // An operand or an unknown option shows the usage.
    for (const auto& args : {std::vector<std::string>{"-n", "extra"}, std::vector<std::string>{"-n", "-x"}}) {
        testkit::scratch_dir dir;
        auto result = testkit::run_in_namespaces("syslogd", args, private_log_paths(dir));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("Usage: syslogd [-nSD]"), std::string::npos) << result.err;
    }
}

TEST(Syslogd, DatagramsBecomeLinesWithPriorityNames) {
    REQUIRE_NAMESPACES();
    struct row {
        const char* datagram;  // shell word, \xHH escapes decoded by the sender
        std::vector<std::string> lines;
    };
    // A priority is facility * 8 + level: 35 is 4 * 8 + 3, auth.err, and 203 is 25 * 8 + 3, whose
    // facility has no name, so the number is printed. A missing, empty, too large or malformed
    // prefix counts as user.notice; for <13abc> just the "<" is taken off. A zero byte separates
    // two messages in one datagram. Control characters print as ^ and the character 64 higher, so
    // 7 becomes ^G and 27 becomes ^[, while a tab stays and a newline inside becomes a blank.
    const row rows[] = {
        {"'<13>hello'", {"testhost user.notice hello"}},
        {"'<>empty brackets'", {"testhost user.notice empty brackets"}},
        {"'<2000>too big'", {"testhost user.notice too big"}},
        {"'no prefix'", {"testhost user.notice no prefix"}},
        {"'<35>auth error'", {"testhost auth.err auth error"}},
        {"'<203>no facility name'", {"testhost <203> no facility name"}},
        {"'<0>kernel emergency'", {"testhost kern.emerg kernel emergency"}},
        {"'<12>warn level'", {"testhost user.warn warn level"}},
        {"'<13abc>letters after digits'", {"testhost user.notice 13abc>letters after digits"}},
        {"'<14>two\\x00<11>messages'", {"testhost user.info two", "testhost user.err messages"}},
        {"'<13>Jan  2 03:04:05 own stamp'", {"testhost user.notice own stamp"}},
        {"'<13>tab\there'", {"testhost user.notice tab\there"}},
        {"'<13>new\\x0aline inside'", {"testhost user.notice new line inside"}},
        {"'<13>bell\\x07esc\\x1bdel\\x7fhigh\\xe9'", {"testhost user.notice bell^Gesc^[del\x7fhigh\xe9"}},
        {"'<13>trailing zeros\\x0a\\x00\\x00'", {"testhost user.notice trailing zeros"}},
    };
    std::string datagrams;
    std::vector<std::string> expected = {started};
    // All rows go to one syslogd in one run, so the expected list has to grow in the same order as
    // the datagrams. The last datagram has a text of its own for foreground_run to wait for.
    for (const row& r : rows) {
        datagrams += std::string(r.datagram) + " ";
        expected.insert(expected.end(), r.lines.begin(), r.lines.end());
    }
    datagrams += "'<13>last one'";
    expected.push_back("testhost user.notice last one");
    expected.push_back("testhost syslog.info syslogd exiting");

    testkit::scratch_dir dir;
    auto r = testkit::run_script_in_namespaces(foreground_run("-m 20", datagrams, "last one"), private_log_paths(dir));
    // 143 is 128 + 15, what the shell reports for a process ended by SIGTERM. The -m 20 leaves no
    // line of its own in so short a run.
    EXPECT_EQ(r.out, "syslogd exiting\nstatus 143\n") << r.err;
    EXPECT_EQ(r.err.find("syslogd:"), std::string::npos) << r.err;
    EXPECT_EQ(log_lines(dir), expected);
    // The message's own time stamp is kept whole.
    EXPECT_NE(testkit::read_file(dir / "log/messages").find("\nJan  2 03:04:05 testhost user.notice own stamp\n"),
              std::string::npos);
}

TEST(Syslogd, CLibraryClientsAreUnderstood) {
    REQUIRE_NAMESPACES();
    // util-linux logger as the peer: it sends the classic "<PRI>stamp tag: text".
    testkit::scratch_dir dir;
    std::string script = std::string(script_helpers) +
                         "syslogd -n & pid=$!\n"
                         "wait_for /var/log/messages 'syslogd started' || exit 1\n"
                         "/usr/bin/logger -u /dev/log --rfc3164 -t mytag -p local3.warning 'from logger'\n"
                         "wait_for /var/log/messages 'from logger' || exit 1\n"
                         "kill -TERM $pid; wait $pid\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    auto lines = log_lines(dir);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    // logger sends the host name as part of its message and syslogd keeps it as text behind its
    // own, so testhost appears twice. The level given as warning comes out as warn.
    EXPECT_EQ(lines[1], "testhost local3.warn testhost mytag: from logger");
    // logger's own stamp was kept in front of it.
    EXPECT_NE(testkit::read_file(dir / "log/messages").find(" testhost local3.warn testhost mytag: from logger\n"),
              std::string::npos);
}

TEST(Syslogd, ShortLinesLevelFilterAndDuplicates) {
    REQUIRE_NAMESPACES();
    struct row {
        std::string options;
        std::string datagrams;
        std::vector<std::string> lines;  // without the start and exit lines
        bool self_lines;
    };
    // The level is the priority modulo 8: -l 4 keeps 11 (3), 8 (0) and 10 (2) and drops 12 (4), 15
    // (7) and 14 (6). syslogd's own lines are info, 6, and go too, which self_lines records. -D
    // drops a line that equals the one just before it, so a a b a a leaves a, b, a.
    const row rows[] = {
        {"-S", "'<11>short'", {"short", "end"}, true},
        // Levels 4 to 7 are dropped; the start line (info) too.
        {"-l 4",
         "'<11>error' '<12>warning' '<15>debug' '<8>emergency' '<14>info' '<10>crit'",
         {"testhost user.err error", "testhost user.emerg emergency", "testhost user.crit crit"},
         false},
        {"-D",
         "'<13>a' '<13>a' '<13>b' '<13>a' '<13>a'",
         {"testhost user.notice a", "testhost user.notice b", "testhost user.notice a"},
         true},
    };
    for (const row& r : rows) {
        testkit::scratch_dir dir;
        std::string datagrams = r.datagrams;
        if (r.options == "-S") datagrams += " '<13>end'";
        // With -l 4 the start line is not logged, so the script waits for the socket to appear
        // instead. The marker has level 3 and passes that filter; once it is in the file, the
        // lines sent before it have been handled.
        std::string script =
            std::string(script_helpers) + "syslogd -n " + r.options + " & pid=$!\n" +
            "n=0; until [ -S /dev/log ]; do n=$((n+1)); [ $n -gt 600 ] && exit 1; /usr/bin/sleep 0.05; done\n"
            "send " +
            datagrams + " '<11>marker'\n" +
            "wait_for /var/log/messages marker || exit 1\n"
            "kill -TERM $pid; wait $pid\n";
        auto result = testkit::run_script_in_namespaces(script, private_log_paths(dir));
        std::vector<std::string> expected;
        if (r.self_lines) expected.push_back(r.options == "-S" ? "syslogd started: Quorlin v1.20.0" : started);
        expected.insert(expected.end(), r.lines.begin(), r.lines.end());
        expected.push_back(r.options == "-S" ? "marker" : "testhost user.err marker");
        if (r.self_lines)
            expected.push_back(r.options == "-S" ? "syslogd exiting" : "testhost syslog.info syslogd exiting");
        EXPECT_EQ(log_lines(dir), expected) << r.options << result.err;
    }
}

// Sends COUNT numbered lines of equal length and waits for the last one.
std::string numbered_lines(int count) {
    std::string script = "i=100; while [ $i -lt " + std::to_string(100 + count) +
                         " ]; do send \"<13>numbered line $i of the rotation test\"; i=$((i+1)); done\n";
    return script + "wait_for /var/log/messages 'line " + std::to_string(99 + count) + " of' || exit 1\n";
}

int line_number(const std::string& line) {
    // "numbered line " has 14 characters and three digits follow. -1 marks syslogd's own lines,
    // which the loops pass over.
    size_t at = line.find("numbered line ");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 14, 3));
}

TEST(Syslogd, RotationKeepsTheNewestFilesInOrder) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // A numbered line takes 76 bytes: 16 of stamp, 59 of text and the newline. The start line of
    // 70 bytes and thirteen of these make 1058, so the first file ends at 112; later ones hold
    // fourteen, 1064 bytes. After four moves messages.1 has 127 to 140, messages.0 has 141 to 154
    // and messages has the rest.
    std::string script = std::string(script_helpers) +
                         "syslogd -n -s 1 -b 2 & pid=$!\n"
                         "wait_for /var/log/messages 'syslogd started' || exit 1\n" +
                         numbered_lines(60) + "kill -TERM $pid; wait $pid\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    ASSERT_TRUE(testkit::path_exists(dir / "log/messages.0")) << r.err;
    ASSERT_TRUE(testkit::path_exists(dir / "log/messages.1"));
    EXPECT_FALSE(testkit::path_exists(dir / "log/messages.2"));
    std::string older = testkit::read_file(dir / "log/messages.1");
    std::string old = testkit::read_file(dir / "log/messages.0");
    std::string current = testkit::read_file(dir / "log/messages");
    // A file is moved away once it is over 1024 bytes, before the next line.
    size_t line_size = split_lines(old)[0].size() + 1;
    for (const std::string* file : {&older, &old}) {
        EXPECT_GT(file->size(), 1024u);
        EXPECT_LE(file->size(), 1024u + line_size);
    }
    EXPECT_LE(current.size(), 1024u + line_size);
    // Oldest to newest, nothing lost between the kept files.
    int expected = -1;
    for (const auto& line : split_lines(older + old + current)) {
        int n = line_number(line);
        if (n < 0) continue;
        if (expected >= 0) {
            EXPECT_EQ(n, expected) << line;
        }
        expected = n + 1;
    }
    EXPECT_EQ(expected, 160);
    EXPECT_NE(current.find("syslogd exiting"), std::string::npos);
}

TEST(Syslogd, RotationCountZeroEmptiesTheFile) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // Forty lines pass the limit twice: the file is emptied before 113 and again before 127, and
    // ends with 127 to 139 and the exit line.
    std::string script = std::string(script_helpers) +
                         "syslogd -n -s 1 -b 0 & pid=$!\n"
                         "wait_for /var/log/messages 'syslogd started' || exit 1\n" +
                         numbered_lines(40) + "kill -TERM $pid; wait $pid\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    EXPECT_FALSE(testkit::path_exists(dir / "log/messages.0")) << r.err;
    std::string current = testkit::read_file(dir / "log/messages");
    auto lines = split_lines(current);
    ASSERT_GE(lines.size(), 2u);
    size_t line_size = lines[0].size() + 1;
    EXPECT_LE(current.size(), 1024u + line_size);
    // The file restarted with whole lines and the newest are all there.
    int expected = line_number(lines[0]);
    EXPECT_GT(expected, 100);
    for (const auto& line : lines) {
        int n = line_number(line);
        if (n < 0) continue;
        EXPECT_EQ(n, expected) << line;
        expected = n + 1;
    }
    EXPECT_EQ(expected, 140);
}

TEST(Syslogd, RotationThatCannotRenameDoesNotSpin) {
    REQUIRE_NAMESPACES();
    // messages.0 is a non-empty directory: the log file cannot be moved there.
    testkit::scratch_dir dir;
    // A file cannot be renamed over a directory. Thirty lines are 2280 bytes, so the limit is
    // passed halfway, and from there messages has to keep growing past it.
    std::string script = std::string(script_helpers) +
                         "/usr/bin/mkdir -p /var/log/messages.0/blocker\n"
                         "syslogd -n -s 1 -b 1 & pid=$!\n"
                         "wait_for /var/log/messages 'syslogd started' || exit 1\n" +
                         numbered_lines(30) + "kill -TERM $pid; wait $pid; echo \"status $?\"\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    EXPECT_EQ(r.out, "syslogd exiting\nstatus 143\n") << r.err;
    auto lines = log_lines(dir);
    // The start line, thirty numbered ones and the exit line make 32; index 30 is number 100 + 29
    // = 129.
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[30], "testhost user.notice numbered line 129 of the rotation test");
}

TEST(Syslogd, FilesBeyondFourGigabytesStillRotate) {
    REQUIRE_NAMESPACES();
    // A sparse file of 4 GiB and 100 bytes: its size must not wrap to 100.
    testkit::scratch_dir dir;
    // The size is 2^32 + 100. Cut to 32 bits it would be 100, below the limit of 1024, and the
    // file would stay. The unchanged size of messages.0 shows that it was moved before the start
    // line was written. syslogd's output is discarded, which leaves stat's number alone in r.out.
    std::string script = std::string(script_helpers) +
                         "/usr/bin/truncate -s 4294967396 /var/log/messages\n"
                         "syslogd -n -s 1 -b 1 >/dev/null & pid=$!\n"
                         "wait_for /var/log/messages 'syslogd started' || exit 1\n"
                         "kill -TERM $pid; wait $pid\n"
                         "/usr/bin/stat -c %s /var/log/messages.0\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    EXPECT_EQ(r.out, "4294967396\n") << r.err;
    EXPECT_EQ(log_lines(dir), (std::vector<std::string>{started, "testhost syslog.info syslogd exiting"}));
}

TEST(Syslogd, UnopenableLogFileGoesToTheConsoleOrStandardError) {
    REQUIRE_NAMESPACES();
    // The console stands in as a pipe with a reader that never sees its end.
    testkit::scratch_dir dir;
    // Opening the pipe with "+<" makes the reader a writer as well, so the open does not block and
    // no end is seen when syslogd closes its side; the reader therefore has to be killed. The loop
    // over /proc waits until the pipe is open before syslogd starts, and $| = 1 gets each line
    // into the file at once for wait_for.
    std::string script =
        std::string(script_helpers) +
        "/usr/bin/rm -f /dev/console; /usr/bin/mkfifo /dev/console\n"
        "/usr/bin/perl -e 'open(my $c, \"+<\", \"/dev/console\") or die; $| = 1; print while <$c>' "
        ">/run/console.txt & reader=$!\n"
        "until [ -d /proc/$reader/fd ] && /usr/bin/ls -l /proc/$reader/fd | /usr/bin/grep -q -e '-> /dev/console$'; do /usr/bin/sleep 0.05; done\n"
        "syslogd -n -O /var/log/missing/dir/file >/dev/null & pid=$!\n"
        "wait_for /run/console.txt 'syslogd started' || exit 1\n"
        "send '<13>to the console'\n"
        "wait_for /run/console.txt 'to the console' || exit 1\n"
        "kill -TERM $pid; wait $pid\n"
        "wait_for /run/console.txt 'syslogd exiting' || exit 1\n"
        "kill $reader\n"
        "/usr/bin/cat /run/console.txt\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
    EXPECT_EQ(without_stamp(lines[0]), started);
    EXPECT_EQ(without_stamp(lines[1]), "testhost user.notice to the console");
    EXPECT_EQ(without_stamp(lines[2]), "testhost syslog.info syslogd exiting");
    EXPECT_FALSE(testkit::path_exists(dir / "log/missing"));

    // Without a console the lines reach standard error.
    std::string bare = std::string(script_helpers) +
                       "/usr/bin/rm -f /dev/console\n"
                       "syslogd -n -O /var/log/missing/file 2>/run/err.txt >/dev/null & pid=$!\n"
                       "wait_for /run/err.txt 'syslogd started' || exit 1\n"
                       "kill -TERM $pid; wait $pid\n"
                       "/usr/bin/cat /run/err.txt\n";
    testkit::scratch_dir other;
    auto lines_bare = split_lines(testkit::run_script_in_namespaces(bare, private_log_paths(other)).out);
    ASSERT_EQ(lines_bare.size(), 2u);
    EXPECT_EQ(without_stamp(lines_bare[0]), started);
    EXPECT_EQ(without_stamp(lines_bare[1]), "testhost syslog.info syslogd exiting");
}

TEST(Syslogd, LinkedLogSocketIsFollowedAndOpenToAll) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // The link is made before syslogd starts. The socket has to be created at its target with the
    // link left in place, and mode 666 lets other users send. The send helper uses /dev/log, so
    // its datagram goes through the link.
    std::string script = std::string(script_helpers) +
                         "/usr/bin/ln -s /run/real-log-socket /dev/log\n"
                         "syslogd -n & pid=$!\n"
                         "wait_for /var/log/messages 'syslogd started' || exit 1\n"
                         "send '<13>through the link'\n"
                         "wait_for /var/log/messages 'through the link' || exit 1\n"
                         "[ -L /dev/log ] && echo link kept\n"
                         "/usr/bin/stat -c '%F %a' /run/real-log-socket\n"
                         "kill -TERM $pid; wait $pid\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    EXPECT_EQ(r.out, "link kept\nsocket 666\nsyslogd exiting\n") << r.err;
}

TEST(Syslogd, DaemonWritesPidFileIgnoresHangupAndEndsOnTerm) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // Without -n the started process returns 0 and the work goes on in another, whose number comes
    // from the pid file. That one is no child of the shell to wait for, hence wait_gone. Field 6
    // of /proc/PID/stat is the session, which equals the process number for a session leader. The
    // datagram after HUP shows that the signal did not end syslogd.
    std::string script =
        std::string(script_helpers) +
        "syslogd; echo \"parent $?\"\n"
        "wait_for /var/log/messages 'syslogd started' || exit 1\n"
        "pid=$(/usr/bin/cat /var/run/syslogd.pid)\n"
        "[ \"$(/usr/bin/readlink /proc/$pid/cwd)\" = / ] && echo 'in /'\n"
        "for fd in 0 1 2; do /usr/bin/readlink /proc/$pid/fd/$fd; done\n"
        "sid=$(/usr/bin/cut -d' ' -f6 /proc/$pid/stat); [ \"$sid\" = \"$pid\" ] && echo 'own session'\n"
        "kill -HUP $pid\n"
        "send '<13>after hangup'\n"
        "wait_for /var/log/messages 'after hangup' || exit 1\n"
        "kill -TERM $pid\n"
        "wait_gone $pid && echo gone\n"
        "[ -f /var/run/syslogd.pid ] && echo 'pid file kept'\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    EXPECT_EQ(r.out, "parent 0\nin /\n/dev/null\n/dev/null\n/dev/null\nown session\ngone\npid file kept\n") << r.err;
    auto lines = log_lines(dir);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "testhost user.notice after hangup");
    EXPECT_EQ(lines[2], "testhost syslog.info syslogd exiting");
}

TEST(Syslogd, InterruptEndsLikeTerminate) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    std::string script = std::string(script_helpers) +
                         "syslogd -n & pid=$!\n"
                         "wait_for /var/log/messages 'syslogd started' || exit 1\n"
                         "kill -INT $pid; wait $pid; echo \"status $?\"\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    // 130 is 128 + 2, the shell's status for an end by SIGINT.
    EXPECT_EQ(r.out, "syslogd exiting\nstatus 130\n") << r.err;
    EXPECT_EQ(log_lines(dir).back(), "testhost syslog.info syslogd exiting");
}

}  // namespace

namespace {

// A disk that fills up or a file size limit: syslogd lives on, writes only
// whole lines, and once writing works again says how many it dropped.
struct drop_figures {
    int numbered = 0;  // "line N" entries in the files
    int notices = 0;   // "N messages dropped" lines
    int dropped = 0;   // the N of the notice
    int broken = 0;    // lines of another form
    // Set once a recovery line is found after a notice; a notice that comes later than all of them
    // leaves it false.
    bool notice_before_recovery = false;
};

drop_figures count_lines(const std::string& text, const std::string& recovered) {
    drop_figures f;
    bool notice_seen = false;
    for (const auto& line : split_lines(text)) {
        // -S lines: the 15-character stamp, a blank, the text.
        std::string body = without_stamp(line);
        // sscanf returns 1 once the number is read, even if the rest of the line differs or is cut
        // off. Building the line again from n and comparing it whole is what catches "5 messages
        // dro", which then counts as broken.
        int n;
        // 17 is the stamp, the blank and at least one character of text. without_stamp gives a
        // shorter line back whole, so this check has to come before the others.
        if (line.size() < 17 || line[15] != ' ') {
            f.broken++;
        } else if (sscanf(body.c_str(), "%d messages dropped", &n) == 1 &&
                   body == std::to_string(n) + " messages dropped") {
            f.notices++;
            f.dropped += n;
            notice_seen = true;
        } else if (body.rfind(recovered, 0) == 0) {
            if (notice_seen) f.notice_before_recovery = true;
        } else if (sscanf(body.c_str(), "line %d of the fault test", &n) == 1 &&
                   body == "line " + std::to_string(n) + " of the fault test") {
            f.numbered++;
        } else if (body.rfind("syslogd ", 0) != 0) {
            f.broken++;
        }
    }
    return f;
}

// The /dev setup stands in the script because run_on_faulty_disk is given a disk_fault here and no
// namespace_options. The lines go through one socket in one perl process, and a failed send ends
// it. -S gives the short lines that count_lines expects.
const std::string fault_start = std::string(script_helpers) +
                                "mount -t tmpfs -o mode=755 none /dev\n"
                                "mknod -m 666 /dev/null c 1 3\n"
                                ": > /dev/console\n"
                                "syslogd -n -S -s 0 -O $DISK/messages & pid=$!\n"
                                "wait_for $DISK/messages 'syslogd started' || exit 1\n"
                                "/usr/bin/perl -MSocket -e '\n"
                                "    socket(my $s, AF_UNIX, SOCK_DGRAM, 0) or die;\n"
                                "    my $to = pack_sockaddr_un(\"/dev/log\");\n"
                                "    send($s, \"<13>line $_ of the fault test\", 0, $to) or die for 1..600;'\n";

// Sends TEXT until it shows in FILE (a line sent in the same second as the
// last write may still go to the file that was moved away): the number sent.
const std::string send_until_logged =
    "sent=0\n"
    "until /usr/bin/grep -q -F \"$2\" \"$1\" 2>/dev/null; do\n"
    "  send \"<13>$2\"; sent=$((sent + 1)); /usr/bin/sleep 0.2\n"
    "  [ $sent -gt 50 ] && break\n"
    "done\n";

TEST(Syslogd, AFullDiskDropsWholeLinesAndSaysHowMany) {
    REQUIRE_NAMESPACES();
    // 64 KiB less 49152 bytes of filler leaves at most 16384. The 600 lines come to 25692 bytes
    // with stamps and newlines, so over 9000 bytes do not fit, more than 200 lines.
    testkit::disk_fault fault;
    fault.size_kib = 64;
    fault.setup = "/usr/bin/head -c 49152 /dev/zero > filler";
    // Removing the filler after the 600 lines are sent makes writing possible again. The set
    // command then hands the file to send_until_logged as $1 and the text as $2.
    std::string script = fault_start + "/usr/bin/rm $DISK/filler\n" + "set -- $DISK/messages 'room again'\n" +
                         send_until_logged +
                         "kill -TERM $pid; wait $pid; echo \"status $?\"\n"
                         "echo \"sent $sent\"\n"
                         "/usr/bin/cat $DISK/messages\n";
    auto r = testkit::run_on_faulty_disk(script, fault);
    // These 26 characters are the exit message, a newline and "status 143": syslogd ran until the
    // TERM, and the full disk did not end it.
    ASSERT_EQ(r.out.substr(0, 26), "syslogd exiting\nstatus 143") << r.out << r.err;
    drop_figures f = count_lines(r.out.substr(r.out.find('\n', r.out.find("sent ")) + 1), "room again");
    EXPECT_EQ(f.broken, 0) << r.out;
    // One notice, or more where a short notice still fitted in what a
    // longer line had not: together they count every line that is missing.
    EXPECT_GE(f.notices, 1) << r.out;
    EXPECT_GT(f.dropped, 100) << r.out;
    EXPECT_EQ(f.numbered + f.dropped, 600) << r.out;
    EXPECT_TRUE(f.notice_before_recovery) << r.out;
}

TEST(Syslogd, AFileSizeLimitIsAFullDiskNotAnEnd) {
    REQUIRE_NAMESPACES();
    testkit::disk_fault fault;
    fault.size_kib = 1024;
    // Writing beyond this limit brings SIGXFSZ, which by default ends a process; status 143 below
    // shows that syslogd outlived it. About 191 of the numbered lines fit into 8192 bytes beside
    // the start line, which leaves some 409 to drop.
    fault.file_size_limit = 8192;
    // Moving the full file away gives room: the next second's line opens a new one.
    std::string script = fault_start + "/usr/bin/mv $DISK/messages $DISK/messages.full\n" +
                         "set -- $DISK/messages 'new file'\n" + send_until_logged +
                         "kill -TERM $pid; wait $pid; echo \"status $?\"\n"
                         "echo \"sent $sent\"\n"
                         "/usr/bin/stat -c %s $DISK/messages.full\n"
                         "/usr/bin/cat $DISK/messages.full $DISK/messages\n";
    auto r = testkit::run_on_faulty_disk(script, fault);
    ASSERT_EQ(r.out.substr(0, 26), "syslogd exiting\nstatus 143") << r.out << r.err;
    auto lines = split_lines(r.out);
    ASSERT_GT(lines.size(), 5u);
    // lines[2] is "sent N", with the number at position 5, and lines[3] is the size of the moved
    // file.
    int sent = std::stoi(lines[2].substr(5));
    EXPECT_LE(std::stoi(lines[3]), 8192) << r.out;
    drop_figures f = count_lines(r.out.substr(r.out.find('\n', r.out.find(lines[3])) + 1), "new file");
    EXPECT_EQ(f.broken, 0) << r.out;
    EXPECT_GE(f.notices, 1) << r.out;
    EXPECT_GT(f.dropped, 400) << r.out;
    // Copies of "new file" that reached the moved file's descriptor were dropped too.
    EXPECT_GE(f.numbered + f.dropped, 600) << r.out;
    // The upper bound holds because the loop ends once a copy has been logged, so at least one
    // copy was not dropped. With sent at 3 the sum may reach 602.
    EXPECT_LE(f.numbered + f.dropped, 600 + sent - 1) << r.out;
    EXPECT_TRUE(f.notice_before_recovery) << r.out;
}

}  // namespace
