// The shared log ring: syslogd -C writing it and logread reading it, each in
// its own IPC namespace; crafted rings for logread's reading rules.
#include <gtest/gtest.h>

#include <cstring>

#include "core/testing/namespaces.h"
#include "logging/tests/logging_helpers.h"

using logging_tests::private_log_paths;
using logging_tests::script_helpers;
using logging_tests::split_lines;
using logging_tests::without_stamp;

namespace {

// Scripts that use this set RING_KB first: empty gives plain -C with the default size, 4 gives
// -C4. The loop holds the script back until logread shows the start line, so the ring exists and
// has content before a test sends its own lines; $pid stays set for the later kill.
const std::string ring_start =
    std::string(script_helpers) +
    "syslogd -n -C$RING_KB & pid=$!\n"
    "until logread 2>/dev/null | /usr/bin/grep -q 'syslogd started'; do /usr/bin/sleep 0.05; done\n";

// Until logread -f ($reader) sleeps between its passes (clock_nanosleep or
// nanosleep): it has then taken the ring's tail, which attaching to the
// ring does not tell, and lines sent from now on are new to it.
const std::string reader_waits =
    "n=0; until read call rest < /proc/$reader/syscall && [ \"$call\" = 230 -o \"$call\" = 35 ]; do\n"
    "  n=$((n+1)); [ $n -gt 600 ] && exit 1; /usr/bin/sleep 0.05; done\n";

// send returns before syslogd has stored the datagram, so scripts poll for the text. After 600
// tries, each with a 0.05 s sleep, exit 1 ends the whole script. The text sits in single quotes
// and must not contain one.
std::string wait_in_ring(const std::string& text) {
    return "n=0; until logread | /usr/bin/grep -q -F '" + text +
           "'; do n=$((n+1)); [ $n -gt 600 ] && exit 1; /usr/bin/sleep 0.05; done\n";
}

TEST(Ring, SyslogdKeepsLinesInTheRingAndRemovesItOnExit) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // The ring is read into a file while it still exists and printed last, so r.out has five
    // status lines and then the four ring lines. ipcs runs after wait, when syslogd has ended, and
    // its 0 covers both the shared memory and the semaphores.
    std::string script = "RING_KB=\n" + ring_start + "send '<13>one' '<11>two' '<14>three'\n" + wait_in_ring("three") +
                         "ring_header\n"
                         "logread > /run/read.txt; echo \"logread $?\"\n"
                         "kill -TERM $pid; wait $pid\n"
                         "/usr/bin/ipcs -m -s | /usr/bin/grep -c -i 0x414e4547\n"
                         "logread; echo \"after exit $?\"\n"
                         "/usr/bin/cat /run/read.txt\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out << r.err;
    std::vector<std::string> read(lines.begin() + 5, lines.end());
    EXPECT_EQ(without_stamp(read[0]), "testhost syslog.info syslogd started: Quorlin v1.20.0");
    EXPECT_EQ(without_stamp(read[1]), "testhost user.notice one");
    EXPECT_EQ(without_stamp(read[2]), "testhost user.err two");
    EXPECT_EQ(without_stamp(read[3]), "testhost user.info three");
    // Size 16 KB less 9; the tail is just past the last line's zero byte.
    size_t tail = 0;
    // split_lines took away the newline and the ring adds a zero byte, hence 2 more per line. The
    // line for "one" has 16 characters of stamp and 24 of text, so it takes 42 bytes. The sum
    // equals the tail because these few lines do not wrap.
    for (const auto& line : read) tail += line.size() + 2;
    EXPECT_EQ(lines[0], "16375 " + std::to_string(tail));
    EXPECT_EQ(lines[1], "logread 0");
    EXPECT_EQ(lines[2], "syslogd exiting");
    EXPECT_EQ(lines[3], "0");
    EXPECT_EQ(lines[4], "after exit 1");
    EXPECT_NE(r.err.find("logread: can't find syslogd buffer: No such file or directory\n"), std::string::npos)
        << r.err;
    // Nothing went to the file.
    EXPECT_FALSE(testkit::path_exists(dir / "log/messages"));
}

TEST(Ring, WrappedRingPrintsTheNewestWholeLines) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // Numbers from 100 to 179 keep the lines equally long: 66 characters, 68 bytes with newline
    // and zero byte. Eighty of them need 5440 bytes, more than the 4087 of a 4 KB ring, so the
    // writer has to wrap.
    std::string script =
        "RING_KB=4\n" + ring_start +
        "i=100; while [ $i -lt 180 ]; do send \"<13>line $i of the wrapping test\"; i=$((i+1)); done\n" +
        wait_in_ring("line 179 of") + "ring_header\nlogread\nkill -TERM $pid; wait $pid >/dev/null\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    auto lines = split_lines(r.out);
    ASSERT_GT(lines.size(), 10u) << r.out << r.err;
    EXPECT_EQ(lines[0].substr(0, 5), "4087 ");
    size_t bytes = 0;
    int expected = -1;
    for (size_t i = 1; i + 1 < lines.size(); i++) {
        std::string text = without_stamp(lines[i]);
        ASSERT_EQ(text.substr(0, 26), "testhost user.notice line ") << lines[i];
        int n = std::stoi(text.substr(26, 3));
        if (expected >= 0) {
            EXPECT_EQ(n, expected);
        }
        expected = n + 1;
        bytes += lines[i].size() + 2;
    }
    EXPECT_EQ(expected, 180);
    // All but the partly overwritten oldest line are shown.
    size_t line_bytes = lines[1].size() + 2;
    EXPECT_LE(bytes, 4087u);
    // 4087 bytes hold 60 lines of 68 bytes, 4080 in all. The bound is 4087 - 136 = 3951, so 59
    // lines (4012) still pass and 58 (3944) do not.
    EXPECT_GT(bytes, 4087u - 2 * line_bytes);
    EXPECT_EQ(lines.back(), "syslogd exiting");
}

TEST(Ring, FollowPrintsOnlyNewLinesAndEndsCleanlyOnInterrupt) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // "before follow" has to be in the ring before logread -f starts, and reader_waits has to come
    // before the next send; a line sent earlier could count as old and be missed. Waiting on the
    // file also shows that logread passes lines on while it runs. Status 0 instead of 130 means
    // that the interrupt is a normal end.
    std::string script = "RING_KB=\n" + ring_start + "send '<13>before follow'\n" + wait_in_ring("before follow") +
                         "logread -f > /run/follow.txt & reader=$!\n" + reader_waits +
                         "send '<13>first after' '<13>second after'\n"
                         "wait_for /run/follow.txt 'second after' || exit 1\n"
                         "send '<13>third after'\n"
                         "wait_for /run/follow.txt 'third after' || exit 1\n"
                         "kill -INT $reader; wait $reader; echo \"follow status $?\"\n"
                         "kill -TERM $pid; wait $pid >/dev/null\n"
                         "/usr/bin/cat /run/follow.txt\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
    EXPECT_EQ(lines[0], "follow status 0");
    EXPECT_EQ(lines[1], "syslogd exiting");
    EXPECT_EQ(without_stamp(lines[2]), "testhost user.notice first after");
    EXPECT_EQ(without_stamp(lines[3]), "testhost user.notice second after");
    EXPECT_EQ(without_stamp(lines[4]), "testhost user.notice third after");
}

TEST(Ring, LeftoversOfAKilledOrForeignWriterAreNotTrusted) {
    REQUIRE_NAMESPACES();
    // A world-writable segment with a lying header, and semaphores whose
    // writer mark was left set: the new syslogd must neither write where the
    // header says nor wait for ever for the mark.
    testkit::scratch_dir dir;
    // The semop flag of 0 asks for no undo, so semaphore 1 stays at 1 after perl ends. The output
    // must show mode 644 instead of 666, the mark back at 0 and the header size rewritten to
    // 16375. Perl's semctl gives "0 but true" for zero, hence the "0 +". After the KILL the old
    // ring still holds a start line, so the loop also waits until "fresh ring" has gone.
    std::string script =
        std::string(script_helpers) +
        "/usr/bin/perl -e '\n"
        "  my $id = shmget(0x414E4547, 16384, 01000 | 0666); defined $id or die \"shmget: $!\";\n"
        "  shmwrite($id, pack(\"l l\", 99999999, 12345678), 0, 8) or die;\n"
        "  my $s = semget(0x414E4547, 2, 01000 | 01777); defined $s or die \"semget: $!\";\n"
        "  semop($s, pack(\"s!3\", 1, 1, 0)) or die \"semop: $!\";'\n"
        "syslogd -n -C & pid=$!\n"
        "until logread 2>/dev/null | /usr/bin/grep -q 'syslogd started'; do /usr/bin/sleep 0.05; done\n"
        "send '<13>fresh ring'\n" +
        wait_in_ring("fresh ring") +
        "/usr/bin/ipcs -m | /usr/bin/awk '$1 == \"0x414e4547\" { print $4, $5 }'\n"
        "/usr/bin/perl -e 'my $s = semget(0x414E4547, 0, 0); print 0 + semctl($s, 1, 12, 0), \"\\n\"'\n"
        "ring_header | /usr/bin/cut -d' ' -f1\n"
        "kill -KILL $pid; wait $pid\n"
        // A killed syslogd leaves both behind; the next one takes them over.
        "syslogd -n -C >/dev/null & pid=$!\n"
        "until logread 2>/dev/null | /usr/bin/grep -q 'syslogd started' && "
        "! logread | /usr/bin/grep -q 'fresh ring'; do /usr/bin/sleep 0.05; done\n"
        "send '<13>second life'\n" +
        wait_in_ring("second life") +
        "logread | /usr/bin/cut -c17-\n"
        "kill -TERM $pid; wait $pid\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    EXPECT_EQ(r.out,
              "644 16384\n0\n16375\n"
              "testhost syslog.info syslogd started: Quorlin v1.20.0\ntesthost user.notice second life\n")
        << r.err;
}

TEST(Ring, AReaderStuckInsideDoesNotStopTheLog) {
    REQUIRE_NAMESPACES();
    // The reader count raised for good, as by a logread stopped while copying.
    testkit::scratch_dir dir;
    // Semaphore 0 is raised without undo, so the count stays up after perl has ended. If the
    // writer waited for it to drop to 0, the two lines would not reach the ring.
    std::string script = "RING_KB=\n" + ring_start +
                         "/usr/bin/perl -e 'my $s = semget(0x414E4547, 0, 0); defined $s or die;"
                         " semop($s, pack(\"s!3\", 0, 1, 0)) or die \"semop: $!\"'\n"
                         "send '<13>while stuck' '<13>still stuck'\n" +
                         wait_in_ring("still stuck") +
                         "logread | /usr/bin/cut -c17-\n"
                         "kill -TERM $pid; wait $pid >/dev/null\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    EXPECT_EQ(r.out,
              "testhost syslog.info syslogd started: Quorlin v1.20.0\n"
              "testhost user.notice while stuck\ntesthost user.notice still stuck\nsyslogd exiting\n")
        << r.err;
}

// A ring laid out by hand: data of SIZE bytes, the given tail.
std::string ring_bytes(int32_t size, int32_t tail, const std::string& data) {
    // The layout is two 4-byte integers in the machine's byte order, SIZE data bytes and one byte
    // more: 29 bytes for size 20, 16384 for size 16375. The tail is not checked, so rows can pass
    // a bad one such as -5.
    std::string bytes(8 + static_cast<size_t>(size) + 1, '\0');
    memcpy(&bytes[0], &size, 4);
    memcpy(&bytes[4], &tail, 4);
    memcpy(&bytes[8], data.data(), std::min(data.size(), static_cast<size_t>(size)));
    return bytes;
}

// The writer's rule: a line and its zero byte at the tail, wrapping at the end.
std::string write_lines(int32_t size, const std::vector<std::string>& lines, int32_t* tail) {
    std::string data(static_cast<size_t>(size), '\0');
    int32_t t = 0;
    for (const auto& line : lines) {
        // The zero byte has to come from a counted string; a plain "\0" literal would append
        // nothing.
        std::string bytes = line + std::string(1, '\0');
        for (char c : bytes) {
            data[static_cast<size_t>(t)] = c;
            // With size 20 and four lines of 7 bytes, line3 starts at 14 and puts its zero byte at
            // 0, line4 takes 1 to 7, and the tail ends at 28 - 20 = 8. Positions 8 to 13 still
            // hold "ine2", a newline and a zero byte, the piece a reader must skip.
            if (++t == size) t = 0;
        }
    }
    *tail = t;
    return data;
}

std::string crafted_ring_script(const std::string& bytes_file, bool with_semaphores, const std::string& then) {
    // With $/ undefined perl reads the file as a whole, zero bytes included, and the segment gets
    // exactly that length. Perl takes the argument "0" as false, so no semaphores are made then.
    return "/usr/bin/perl -e '\n"
           "  open(my $f, \"<\", $ARGV[0]) or die; binmode $f; local $/; my $d = <$f>;\n"
           "  my $id = shmget(0x414E4547, length $d, 01000 | 0644); defined $id or die \"shmget: $!\";\n"
           "  shmwrite($id, $d, 0, length $d) or die \"shmwrite: $!\";\n"
           "  if ($ARGV[1]) { defined semget(0x414E4547, 2, 01000 | 01777) or die \"semget: $!\"; }' " +
           bytes_file + (with_semaphores ? " 1" : " 0") + "\n" + then;
}

TEST(Ring, LogreadFollowsTheReadingRulesOnCraftedRings) {
    REQUIRE_NAMESPACES();
    int32_t three_tail, wrapped_tail, exact_tail;
    std::string three = write_lines(64, {"a\n", "bb\n", "ccc\n"}, &three_tail);
    // 20 bytes: "line3" is split across the end, "line2" partly overwritten.
    std::string wrapped = write_lines(20, {"line1\n", "line2\n", "line3\n", "line4\n"}, &wrapped_tail);
    // Two lines of 10 bytes fill 20 exactly: the tail comes back to 0.
    std::string exact = write_lines(20, {"123456789", "abcdefghi"}, &exact_tail);
    ASSERT_EQ(exact_tail, 0);
    struct row {
        const char* name;
        std::string bytes;
        bool semaphores;
        std::string out;
        std::string err;
        int status;
    };
    // In the full ring the tail of 0 points at "123456789"; text found at the tail counts as the
    // rest of a cut line, so just the second line is expected. The size row puts 4096, low byte
    // first, into a segment of 73 bytes, and its string needs the explicit length because it
    // begins with a zero byte. Tails of 64 and -5 lie outside 0 to 63.
    const row rows[] = {
        {"three lines", ring_bytes(64, three_tail, three), true, "a\nbb\nccc\n", "", 0},
        {"wrapped", ring_bytes(20, wrapped_tail, wrapped), true, "line3\nline4\n", "", 0},
        {"exactly full", ring_bytes(20, exact_tail, exact), true, "abcdefghi", "", 0},
        {"empty", ring_bytes(64, 0, ""), true, "", "", 0},
        {"size beyond the segment", ring_bytes(64, 3, three).replace(0, 4, std::string("\x00\x10\x00\x00", 4)), true,
         "", "logread: syslogd buffer is corrupt\n", 1},
        {"tail beyond the size", ring_bytes(64, 64, three), true, "", "logread: syslogd buffer is corrupt\n", 1},
        {"negative tail", ring_bytes(64, -5, three), true, "", "logread: syslogd buffer is corrupt\n", 1},
        {"no semaphores", ring_bytes(64, three_tail, three), false, "",
         "logread: can't get access to semaphores for syslogd buffer: No such file or directory\n", 1},
    };
    for (const row& r : rows) {
        testkit::scratch_dir dir;
        dir.write("ring", r.bytes);
        auto result = testkit::run_script_in_namespaces(
            crafted_ring_script(dir / "ring", r.semaphores, "logread; echo \"status $?\"\n"), {});
        EXPECT_EQ(result.out, r.out + "status " + std::to_string(r.status) + "\n") << r.name;
        EXPECT_EQ(result.err, r.err) << r.name;
    }
    testkit::scratch_dir dir;
    dir.write("ring", ring_bytes(64, three_tail, three));
    // The same bytes gave status 0 in the first row, so the failure here comes from /dev/full,
    // which refuses writes.
    auto full = testkit::run_script_in_namespaces(
        crafted_ring_script(dir / "ring", true, "logread >/dev/full; echo \"status $?\"\n"), {});
    EXPECT_EQ(full.out, "status 1\n");
    EXPECT_EQ(full.err, "logread: standard output: No space left on device\n");
}

TEST(Ring, FollowEndsWhenTheRingGoesAway) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // The reader has to be attached before syslogd removes the ring; otherwise logread would not
    // find the buffer and would end with another message.
    std::string script = "RING_KB=\n" + ring_start + "logread -f > /run/follow.txt 2>/run/follow.err & reader=$!\n" +
                         reader_waits +
                         "kill -TERM $pid; wait $pid >/dev/null\n"
                         "wait $reader; echo \"follow status $?\"\n"
                         "/usr/bin/cat /run/follow.err\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    // Invalid argument while sleeping between passes, Identifier removed while waiting in semop.
    const std::string head = "syslogd exiting\nfollow status 1\nlogread: semop[SMrdn]: ";
    EXPECT_TRUE(r.out == head + "Invalid argument\n" || r.out == head + "Identifier removed\n") << r.out << r.err;
}

TEST(Ring, LogreadWithoutARingOrWithBadOptions) {
    REQUIRE_NAMESPACES();
    auto missing = testkit::run_in_namespaces("logread", {});
    EXPECT_EQ(missing.err, "logread: can't find syslogd buffer: No such file or directory\n");
    EXPECT_EQ(missing.status, 1);
    auto bad = testkit::run_in_namespaces("logread", {"-x"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Usage: logread [-f]"), std::string::npos) << bad.err;
}

}  // namespace

namespace {

// logread run 100 times while a writer keeps the ring busy (wrapping it
// many times over): every run shows content, and only whole lines.
TEST(Ring, ABusyLogShowsItsContentToEveryRead) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // Each read adds at most one to broken: grep -v -q succeeds as soon as one line misses the
    // pattern. An empty file has no such line and counts under empty alone. The start line is
    // allowed because early reads can still hold it. The writer has to outlast the 100 reads,
    // hence the high count, and is killed after them.
    std::string script =
        "RING_KB=4\n" + ring_start +
        "/usr/bin/perl -MSocket -e '\n"
        "    socket(my $s, AF_UNIX, SOCK_DGRAM, 0) or die;\n"
        "    my $to = pack_sockaddr_un(\"/dev/log\");\n"
        "    for my $i (1..400000) { send($s, \"<13>busy line $i of the load test\", 0, $to) or select(undef, undef, undef, 0.001) }\n"
        "' & writer=$!\n"
        "empty=0; broken=0; runs=0\n"
        "while [ $runs -lt 100 ]; do\n"
        "  logread > /run/read.txt\n"
        "  [ -s /run/read.txt ] || empty=$((empty + 1))\n"
        "  /usr/bin/grep -v -q -E '^.{15} testhost (user.notice busy line [0-9]+ of the load test|syslog.info syslogd started: .*)$' "
        "/run/read.txt && broken=$((broken + 1))\n"
        "  runs=$((runs + 1))\n"
        "done\n"
        "kill $writer; kill -TERM $pid; wait $pid >/dev/null\n"
        "echo \"runs $runs empty $empty broken $broken\"\n";
    auto r = testkit::run_script_in_namespaces(script, private_log_paths(dir));
    EXPECT_NE(r.out.find("runs 100 empty 0 broken 0\n"), std::string::npos) << r.out << r.err;
}

}  // namespace
