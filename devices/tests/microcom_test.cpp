// microcom against a pseudo-terminal standing for the serial line, in
// namespaces whose private /run holds the lock directory.
#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "devices/tests/device_helpers.h"
#include "devices/tests/device_helpers_ns.h"

using device_tests::pty_pair;
using device_tests::shell_quoted;
using testkit::usage_text;

namespace {

// Passing `{}` in place of this leaves `/run/lock` uncreated, which the unguarded case at the end
// of the busy-line test depends on.
const testkit::namespace_options with_lock_dir = {.setup = "mkdir -p /run/lock"};

// Takes the last path component, so `/dev/pts/3` gives `/var/lock/LCK..3`. The setup creates
// `/run/lock`, so the tests rely on `/var/lock` leading there.
std::string lock_name(const pty_pair& line) {
    return "/var/lock/LCK.." + line.path().substr(line.path().rfind('/') + 1);
}

// The far end of the line: collects what arrives and may answer once.
class line_peer {
public:
    // Keeps a reference to the pair, so the pair must be declared before the peer: locals are
    // destroyed in reverse order, and the thread is then joined before the descriptors close. The
    // thread starts in the constructor body, once every member it uses is initialised.
    line_peer(pty_pair& line, std::string answer, bool hang_up = false)
        : line_(line), answer_(std::move(answer)), hang_up_(hang_up) {
        thread_ = std::thread([this] { serve(); });
    }
    ~line_peer() { stop(); }
    // May be called repeatedly: received() calls it and so does the destructor, and `joinable()`
    // makes the second call do nothing.
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Everything the line carried, including what arrived after the last look.
    std::string received() {
        // The join comes first, so that `received_` and the master side have a single user from
        // here on. The loop then drains what is still buffered without waiting, as the poll
        // timeout is 0. After a hang-up the master is -1 and only the bytes already collected are
        // returned.
        stop();
        for (;;) {
            if (line_.master() < 0) break;
            pollfd p = {line_.master(), POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
            char buffer[256];
            ssize_t n = read(line_.master(), buffer, sizeof buffer);
            if (n <= 0) break;
            received_.append(buffer, static_cast<size_t>(n));
        }
        return received_;
    }
    // Call it after received() or stop(): the field is not atomic, and the join is what makes the
    // thread's write visible. It stays 0 if the thread read nothing.
    speed_t speed_seen() const { return speed_seen_; }

private:
    void serve() {
        while (!done_) {
            if (line_.master() < 0) return;
            pollfd p = {line_.master(), POLLIN, 0};
            // The 50 ms limit bounds how long stop() waits on a silent line, since `done_` is
            // looked at only between polls.
            if (poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
            char buffer[256];
            ssize_t n = read(line_.master(), buffer, sizeof buffer);
            if (n <= 0) continue;
            // The speed is sampled with the first bytes because the program puts the old settings
            // back when it ends, so a later look would miss the speed it used.
            if (received_.empty()) {
                termios t = line_.attributes();
                speed_seen_ = cfgetospeed(&t);
            }
            received_.append(buffer, static_cast<size_t>(n));
            // Both reactions wait for a newline anywhere in the collected text, so input split
            // over several reads still triggers them.
            if (hang_up_ && received_.find('\n') != std::string::npos) {
                line_.close_master();
                return;
            }
            if (!answer_.empty() && received_.find('\n') != std::string::npos) {
                if (write(line_.master(), answer_.data(), answer_.size()) < 0) ADD_FAILURE() << "answer";
                // Emptying the answer is what limits it to one reply; the newline stays in
                // `received_` and would otherwise match again on the next read.
                answer_.clear();
            }
        }
    }
    pty_pair& line_;
    std::string answer_;
    bool hang_up_;
    std::string received_;
    std::atomic<bool> done_{false};
    speed_t speed_seen_ = 0;
    std::thread thread_;
};

testkit::run_result microcom(const std::vector<std::string>& args, const std::string& input,
                             const testkit::namespace_options& ns = with_lock_dir) {
    return testkit::run_in_namespaces("microcom", args, ns, {.input = input, .deadline_seconds = 30});
}

TEST(Microcom, TalksBothWaysAndEndsAfterTheTimeOut) {
    REQUIRE_NAMESPACES();
    pty_pair line;
    ASSERT_TRUE(line.ok());
    line_peer peer(line, "PONG\n");
    auto r = microcom({"-t", "1000", "-s", "115200", line.path()}, "ping\n");
    EXPECT_EQ(r.out, "PONG\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // An exact match also shows that the line was not echoing or translating: with a fresh
    // terminal's defaults the newline would arrive as `\r\n`, and PONG would come back to the
    // master.
    EXPECT_EQ(peer.received(), "ping\n");
    EXPECT_EQ(peer.speed_seen(), static_cast<speed_t>(B115200));
    // The line's own settings are put back.
    termios t = line.attributes();
    // A fresh pseudo-terminal starts in canonical mode at 38400, so finding both after a run at
    // 115200 shows the restore.
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
}

TEST(Microcom, AHangUpOnTheLineEndsWithStatusOne) {
    REQUIRE_NAMESPACES();
    pty_pair line;
    ASSERT_TRUE(line.ok());
    line_peer peer(line, "", true);
    auto r = microcom({line.path()}, "hello\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(peer.received(), "hello\n");
    // No `-s` is given here, so this pins the default speed.
    EXPECT_EQ(peer.speed_seen(), static_cast<speed_t>(B9600));
}

TEST(Microcom, ControlXEndsAndNulSendsABreak) {
    REQUIRE_NAMESPACES();
    // The options (the line comes last), the keys typed, and what reaches the line.
    const struct {
        // The inputs carry explicit lengths because a plain literal would stop at the NUL: a, b,
        // NUL, c, Ctrl-X, d, e make 7. The literal is split after `\x18` since d and e are hex
        // digits and would be read into the escape. Without `-X` the NUL does not arrive as a byte
        // and nothing after Ctrl-X is sent, leaving "abc"; with `-X` all 7 bytes pass and the
        // time-out ends the run.
        testkit::applet_row run;
        std::string on_line;
    } cases[] = {
        {{"no operands",
          {},
          std::string("ab\0c\x18"
                      "de",
                      7),
          ""},
         "abc"},
        {{"-d 10", {"-d", "10"}, std::string("xy\x18z", 4), ""}, "xy"},
        {{"-X -t 300",
          {"-X", "-t", "300"},
          std::string("ab\0c\x18"
                      "de",
                      7),
          ""},
         std::string("ab\0c\x18"
                     "de",
                     7)},
    };
    for (const auto& c : cases) {
        pty_pair line;
        ASSERT_TRUE(line.ok());
        // Raw, so that the bytes arrive at the far end as they were sent.
        termios t = line.attributes();
        cfmakeraw(&t);
        line.set_attributes(t);
        line_peer peer(line, "");
        SCOPED_TRACE(c.run.label);
        std::vector<std::string> args = c.run.args;
        args.push_back(line.path());
        testkit::expect_row(c.run, microcom(args, c.run.input));
        EXPECT_EQ(peer.received(), c.on_line);
    }
}

TEST(Microcom, LockFileHoldsThePidAndASignalEndsTheSession) {
    REQUIRE_NAMESPACES();
    pty_pair line;
    ASSERT_TRUE(line.ok());
    const std::string lock = lock_name(line);
    // Waits with `-s`, not `-e`, because the file can exist before the pid is in it. The pid is
    // padded to four columns, so 42 is stored as two spaces and 42. A shell reports 143 for a
    // process killed by SIGTERM, so status 15 means the program caught the signal and exited by
    // itself.
    std::string script = "microcom " + shell_quoted(line.path()) + " </dev/null & pid=$!\n" + "until [ -s " + lock +
                         " ]; do /bin/sleep 0.05; done\n" + "[ \"$(cat " + lock +
                         ")\" = \"$(printf '%4d' $pid)\" ] && echo pid-ok\n" +
                         "kill -TERM $pid; wait $pid; echo status $?\n" + "[ -e " + lock + " ] || echo lock-removed\n";
    auto r = testkit::run_script_in_namespaces(script, with_lock_dir, {.deadline_seconds = 30});
    EXPECT_EQ(r.out, "pid-ok\nstatus 15\nlock-removed\n");
    EXPECT_EQ(r.err, "");
    // A signal the moment the lock appears, while the line is still being
    // set up, ends the session as well and takes the lock away: 20 times.
    std::string at_once = "L=" + lock + " line=" + shell_quoted(line.path()) +
                          "\n"
                          "ended=0\n"
                          "for i in $(seq 20); do\n"
                          "  microcom $line </dev/null & pid=$!\n"
                          "  n=0; until [ -e $L ] || [ $n = 100000 ]; do n=$((n+1)); done\n"
                          "  kill -TERM $pid; wait $pid; s=$?\n"
                          "  [ $s = 15 ] && [ ! -e $L ] && ended=$((ended+1)); rm -f $L\n"
                          "done\n"
                          "echo ended $ended\n";
    // The wait loop has no sleep, so the signal follows the lock closely, and its counter stops it
    // if no lock appears. `rm -f` keeps one failed round from spoiling the next.
    r = testkit::run_script_in_namespaces(at_once, with_lock_dir, {.deadline_seconds = 60});
    EXPECT_EQ(r.out, "ended 20\n") << r.err;
}

TEST(Microcom, RefusesABusyLineAndReportsBadDevices) {
    REQUIRE_NAMESPACES();
    pty_pair line;
    ASSERT_TRUE(line.ok());
    const std::string lock = lock_name(line);
    auto busy = testkit::run_script_in_namespaces(
        "echo '  77' >" + lock + "\nmicrocom " + shell_quoted(line.path()) + "; echo status $?\ncat " + lock + "\n",
        with_lock_dir);
    // The trailing `cat` shows that a refused start leaves the other holder's lock in place with
    // its content unchanged.
    EXPECT_EQ(busy.out, "status 1\n  77\n");
    EXPECT_EQ(busy.err, "microcom: can't create '" + lock + "': File exists\n");

    auto gone =
        testkit::run_script_in_namespaces("microcom /nonexistent/ttyS9; echo status $?; ls /run/lock\n", with_lock_dir);
    // `ls` adds nothing to the output, so the exact match also proves that no lock is left after
    // the failed open.
    EXPECT_EQ(gone.out, "status 1\n");
    EXPECT_EQ(gone.err, "microcom: can't open '/nonexistent/ttyS9': No such file or directory\n");

    auto not_tty =
        testkit::run_script_in_namespaces("microcom /dev/null; echo status $?; ls /run/lock\n", with_lock_dir);
    // `/dev/null` opens but is not a terminal, so this run fails one step later, and again must
    // leave no lock.
    EXPECT_EQ(not_tty.out, "status 1\n");
    EXPECT_EQ(not_tty.err, "microcom: can't tcsetattr for /dev/null: Inappropriate ioctl for device\n");

    // Without a lock directory the line is used unguarded.
    auto unlocked = microcom({"-t", "200", line.path()}, "", {});
    EXPECT_EQ(unlocked.err, "");
    EXPECT_EQ(unlocked.status, 0);
}

TEST(Microcom, OptionErrors) {
    REQUIRE_NAMESPACES();
    const std::string usage = usage_text("microcom", "[-d DELAY] [-t TIMEOUT] [-s SPEED] [-X] TTY");
    // In the `-t -1` row the -1 is taken as the value of `-t`, so the complaint is about a number
    // and not about an unknown option.
    const std::vector<testkit::applet_row> rows = {
        {"no operands", {}, "", "", 1, usage},
        {"/dev/null /dev/null", {"/dev/null", "/dev/null"}, "", "", 1, usage},
        {"-q /dev/null", {"-q", "/dev/null"}, "", "", 1, "microcom: invalid option -- 'q'\n" + usage},
        {"-s fast /dev/null", {"-s", "fast", "/dev/null"}, "", "", 1, "microcom: invalid number 'fast'\n"},
        {"-t -1 /dev/null", {"-t", "-1", "/dev/null"}, "", "", 1, "microcom: invalid number '-1'\n"},
    };
    // getopt names the program by the path it was started with.
    testkit::check_rows(rows, [&](const testkit::applet_row& row) {
        auto result = microcom(row.args, "");
        const std::string dir = testkit::applet_link_dir() + "/";
        // `rfind(dir, 0) == 0` tests for a prefix only, so messages that start with the bare
        // program name pass through unchanged.
        if (result.err.rfind(dir, 0) == 0) result.err.erase(0, dir.size());
        return result;
    });
}

}  // namespace
