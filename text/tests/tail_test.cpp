// tail: counts from either end, seekable and piped input, following files.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/testing/runner.h"
#include "core/testing/rows.h"

using testkit::applet_row;
using testkit::check_rows;

namespace {

// The byte counts in the rows rest on this text. For 20 lines it is 9 * 2 + 11 * 3 = 51 bytes, so
// -c +47 starts at byte 47 and leaves five, "9", newline, "20", newline, the same as -c 5.
std::string numbered_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; i++) s += std::to_string(i) + "\n";
    return s;
}

// Runs tail through a shell pipe so its input is not seekable.
testkit::run_result tail_of_pipe(const std::string& args, const std::string& file, const std::string& dir) {
    // The arguments go into the command unquoted, so the shell splits "-n 2" into two words. The
    // file name is given to cat alone, and the status that comes back is that of tail, the last
    // command of the pipe.
    std::string command = "cat " + file + " | " + testkit::applet_link_dir() + "/tail " + args;
    return testkit::run_program("/bin/sh", {"sh", "-c", command}, {.cwd = dir});
}

}  // namespace

TEST(Tail, CountsOnSeekableAndPipedInput) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(20));
    dir.write("short", "a\nb");
    dir.write("one", "x\n");
    struct row {
        std::string args;
        std::string file;
        std::string expected;
    };
    // A count beyond 64 bits must act as a very large one and not wrap to a small one, so -c
    // 99999999999999999999 gives the whole file. The b suffix multiplies by 512, which makes -n 1b
    // ask for 512 lines of 20. The last line of "short" has no newline and still counts as a line.
    std::vector<row> rows = {
        {"", "f", "11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n"},
        {"-n 2", "f", "19\n20\n"},
        {"-n -2", "f", "19\n20\n"},
        {"-n +18", "f", "18\n19\n20\n"},
        {"-n +0", "one", "x\n"},
        {"-n 0", "f", ""},
        {"-n 5", "short", "a\nb"},
        {"-n 1", "short", "b"},
        {"-c 5", "f", "9\n20\n"},
        {"-c +47", "f", "9\n20\n"},
        {"-c 0", "f", ""},
        {"-c 99999999999999999999", "short", "a\nb"},
        {"-n 1b", "f", numbered_lines(20)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("tail " + r.args + " " + r.file);
        std::vector<std::string> args;
        if (!r.args.empty()) {
            // Arguments that are not empty need exactly one blank here. Without one, find gives
            // npos, npos + 1 wraps to 0, and the whole text would be passed twice.
            size_t space = r.args.find(' ');
            args = {r.args.substr(0, space), r.args.substr(space + 1)};
        }
        args.push_back(r.file);
        auto seekable = testkit::run_applet("tail", args, {.cwd = dir.path()});
        EXPECT_EQ(seekable.out, r.expected);
        EXPECT_EQ(seekable.status, 0);
        auto piped = tail_of_pipe(r.args, r.file, dir.path());
        EXPECT_EQ(piped.out, r.expected) << "through a pipe";
        EXPECT_EQ(piped.status, 0);
    }
}

TEST(Tail, LongLinesAreNeverCut) {
    // The last lines together are far longer than any first guess of a window.
    testkit::scratch_dir dir;
    std::string big(3 * 1024 * 1024, 'a');
    std::string content = "first\n" + big + "\n" + big + "b\n";
    dir.write("f", content);
    // Two lines of 3 MiB and 3 MiB + 1 byte plus their newlines make 6291459 bytes, so the search
    // for the start of the second last line has to go back over 6 MiB. The piped run asks for all
    // three lines, none of which can be found by seeking.
    auto r = testkit::run_applet("tail", {"-n", "2", "f"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out.size(), 2 * big.size() + 3);
    EXPECT_EQ(r.out, big + "\n" + big + "b\n");
    auto piped = tail_of_pipe("-n 3", "f", dir.path());
    EXPECT_EQ(piped.out, content);
}

TEST(Tail, FilesThatDoNotTellTheirSize) {
    // /proc says 0 bytes, /sys one block, whatever the file holds; files
    // larger than a block are still read from their end.
    testkit::scratch_dir dir;
    dir.write("big", numbered_lines(2000));
    // tail reads its own argument list, in which each argument ends with a NUL. The last argument
    // is the path, so the last three bytes are n, e and NUL; the length 3 keeps that NUL in the
    // expected string.
    auto r = testkit::run_applet("tail", {"-c", "3", "/proc/self/cmdline"});
    EXPECT_EQ(r.out, std::string("ne\0", 3));
    r = testkit::run_applet("tail", {"-n", "1", "/proc/self/status"});
    EXPECT_EQ(r.out.rfind("nonvoluntary_ctxt_switches:", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    // The file has 18 + 270 + 3600 + 5005 = 8893 bytes for numbers of one to four digits. Starting
    // at byte 8889 therefore leaves five, "2000" and its newline.
    check_rows("tail",
               {
                   {"lines from the end", {"-n", "2", "big"}, "", "1999\n2000\n"},
                   {"bytes from the end", {"-c", "7", "big"}, "", "9\n2000\n"},
                   {"bytes from the start", {"-c", "+8889", "big"}, "", "2000\n"},
               },
               {.cwd = dir.path()});
}

TEST(Tail, SeekableInputStartsWhereItStands) {
    // Only what is left of a shared descriptor is tail's input.
    testkit::scratch_dir dir;
    dir.write("f", "1\n2\n3\n4\n");
    std::string bin = testkit::applet_link_dir();
    struct row {
        std::string command, expected;
    };
    for (const row& r : std::vector<row>{
             {"{ " + bin + "/head -n 3 >/dev/null; " + bin + "/tail -n 5; } < f", "4\n"},
             {"{ " + bin + "/head -n 2 >/dev/null; " + bin + "/tail -c 9; } < f", "3\n4\n"},
             {"{ " + bin + "/head -n 1 >/dev/null; " + bin + "/tail -c +3; } < f", "3\n4\n"},
         }) {
        SCOPED_TRACE(r.command);
        auto result = testkit::run_program("/bin/sh", {"sh", "-c", r.command}, {.cwd = dir.path()});
        EXPECT_EQ(result.out, r.expected);
    }
}

TEST(Tail, HeadersAndFailures) {
    testkit::scratch_dir dir;
    dir.write("a", "1\n2\n");
    dir.write("b", "3\n");
    // A blank line parts a header from the output before it, so the first header printed has none,
    // even when an earlier file was missing. A missing file makes the status 1 without stopping
    // the others. The header depends on how many files were named, not on how many could be
    // opened.
    check_rows("tail",
               {
                   {"two files", {"-n", "1", "a", "b"}, "", "==> a <==\n2\n\n==> b <==\n3\n"},
                   {"stdin named", {"-n", "1", "-", "b"}, "s\n", "==> standard input <==\ns\n\n==> b <==\n3\n"},
                   {"missing skipped",
                    {"-n1", "nope", "b"},
                    "",
                    "==> b <==\n3\n",
                    1,
                    "tail: can't open 'nope': No such file or directory\n"},
                   {"no files at all",
                    {"nope"},
                    "",
                    "",
                    1,
                    "tail: can't open 'nope': No such file or directory\ntail: no files\n"},
                   {"bad count", {"-n", "1x"}, "", "", 1, "tail: invalid number '1x'\n"},
                   {"stdin", {"-n", "1"}, "p\nq\n", "q\n"},
                   {"-f dropped on a pipe", {"-f", "-n", "1"}, "p\nq\n", "q\n"},
               },
               {.cwd = dir.path()});
}

TEST(Tail, HistoricCountsAndLastOptionWins) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(20));
    dir.write("+2", "plus\n");
    dir.write("a", "1\n2\n");
    // "+2" is a count when it stands alone or before one file, but a file name before two, which
    // is why a file of that name exists. Of the 51 bytes in f, +50c leaves the last two, "0" and
    // newline. One block of 512 bytes covers all four bytes of a. The message for -2x quotes the
    // count without its dash.
    check_rows("tail",
               {
                   {"-N lines", {"-3", "f"}, "", "18\n19\n20\n"},
                   {"+N from line N", {"+19", "f"}, "", "19\n20\n"},
                   {"+N on standard input", {"+2"}, "a\nb\nc\n", "b\nc\n"},
                   {"-Nc bytes", {"-3c", "f"}, "", "20\n"},
                   {"+Nc from byte N", {"+50c", "f"}, "", "0\n"},
                   {"-Nb blocks of 512", {"-1b", "a"}, "", "1\n2\n"},
                   {"-Nl lines", {"-1l", "a"}, "", "2\n"},
                   {"-N with several files", {"-1", "a", "a"}, "", "==> a <==\n2\n\n==> a <==\n2\n"},
                   {"+N before two files is a file",
                    {"+2", "a", "a"},
                    "",
                    "==> +2 <==\nplus\n\n==> a <==\n1\n2\n\n"
                    "==> a <==\n1\n2\n"},
                   {"-N then -n", {"-5", "-n", "1", "f"}, "", "20\n"},
                   {"the last of -n and -c counts", {"-c", "3", "-n", "1", "f"}, "", "20\n"},
                   {"and the other way", {"-n", "1", "-c", "2", "f"}, "", "0\n"},
                   {"k suffix", {"-c", "1k", "a"}, "", "1\n2\n"},
                   {"bad historic count", {"-2x", "f"}, "", "", 1, "tail: invalid number '2x'\n"},
               },
               {.cwd = dir.path()});
}

namespace {

// tail -f in the background: its output is read through a pipe until the
// expected text shows, or a deadline passes.
struct follower {
    pid_t pid = -1;
    int out = -1;
    // Holds all output since the start and is never cut, so a wait can match text that arrived in
    // pieces or together with earlier text, and the tests can compare the complete output at the
    // end.
    std::string seen;

    // The child makes the pipe its standard output, moves to dir and becomes tail; changing
    // directory after the fork leaves the test process where it was. Failures there end in _exit,
    // so the copied test process runs no exit handlers and flushes no inherited buffers.
    follower(const std::vector<std::string>& args, const std::string& dir) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            std::string program = testkit::applet_link_dir() + "/tail";
            argv.push_back(const_cast<char*>("tail"));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        // The parent must give up its copy of the write end, or read would never report the end of
        // the output after tail has gone.
        close(fds[1]);
        out = fds[0];
    }

    // tail -f does not end by itself, so it is killed and then reaped to leave no zombie. Both
    // members are -1 when the pipe could not be made, and then nothing is touched.
    ~follower() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }

    // Looks at what was already read before waiting for more, so text seen earlier succeeds at
    // once. Gives false at the deadline, on a read error and when tail closes its output. The time
    // left is worked out again on each turn, so a trickle of other output cannot extend the wait.
    bool wait_for(const std::string& text, int seconds = 20) {
        time_t deadline = time(nullptr) + seconds;
        while (seen.find(text) == std::string::npos) {
            int left = static_cast<int>(deadline - time(nullptr));
            if (left <= 0) return false;
            struct pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, left * 1000) <= 0) return false;
            char buffer[4096];
            ssize_t got = read(out, buffer, sizeof buffer);
            if (got <= 0) return false;
            seen.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
};

void append(const std::string& path, const std::string& text) {
    // Without O_CREAT the file has to exist already. A failed ASSERT leaves only this function;
    // the caller goes on and then fails in its next wait_for.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

}  // namespace

TEST(Tail, FollowsAppendedData) {
    testkit::scratch_dir dir;
    dir.write("log", "old1\nold2\n");
    follower f({"-f", "-n", "1", "log"}, dir.path());
    // Seeing the first output before appending is what makes the next data count as followed:
    // appended earlier, "new" could itself be the one last line that -n 1 prints.
    ASSERT_TRUE(f.wait_for("old2\n"));
    append(dir / "log", "new\n");
    ASSERT_TRUE(f.wait_for("old2\nnew\n")) << f.seen;
    EXPECT_EQ(f.seen, "old2\nnew\n");
}

TEST(Tail, HistoricCountMayFollow) {
    testkit::scratch_dir dir;
    dir.write("log", "old1\nold2\n");
    follower f({"-1f", "log"}, dir.path());
    ASSERT_TRUE(f.wait_for("old2\n"));
    append(dir / "log", "new\n");
    ASSERT_TRUE(f.wait_for("old2\nnew\n")) << f.seen;
}

TEST(Tail, FollowsSeveralFilesWithHeaders) {
    testkit::scratch_dir dir;
    dir.write("a", "a1\n");
    dir.write("b", "b1\n");
    follower f({"-f", "-n", "1", "a", "b"}, dir.path());
    ASSERT_TRUE(f.wait_for("==> b <==\nb1\n"));
    append(dir / "b", "b2\n");
    // b was also the last file printed, yet its new data gets a blank line and a header again. The
    // text waited for begins with that blank line's newline.
    ASSERT_TRUE(f.wait_for("\n==> b <==\nb2\n")) << f.seen;
    EXPECT_EQ(f.seen, "==> a <==\na1\n\n==> b <==\nb1\n\n==> b <==\nb2\n");
}

TEST(Tail, FollowsAFileThatShrank) {
    testkit::scratch_dir dir;
    dir.write("log", "a long first line\n");
    follower f({"-f", "log"}, dir.path());
    ASSERT_TRUE(f.wait_for("a long first line\n"));
    // Truncated and written again: read from its start.
    dir.write("log", "fresh\n");
    // The file went from 18 bytes to 6, below the point already read, so waiting for data past
    // that point would show nothing. The first wait makes sure all 18 bytes had been read before
    // the rewrite.
    ASSERT_TRUE(f.wait_for("fresh\n")) << f.seen;
    EXPECT_EQ(f.seen, "a long first line\nfresh\n");
}

TEST(Tail, FollowingEndsWhenTheOutputCannotBeWritten) {
    // Lines going nowhere must not be followed for ever without a word.
    testkit::scratch_dir dir;
    dir.write("log", "line\n");
    auto r =
        testkit::run_program("/bin/sh", {"sh", "-c", "exec " + testkit::applet_link_dir() + "/tail -f log >/dev/full"},
                             {.cwd = dir.path(), .deadline_seconds = 10});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tail: standard output: No space left on device\n");
}
