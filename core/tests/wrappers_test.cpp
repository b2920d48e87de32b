// Processes, descriptors and the terminal size.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/testing/runner.h"
#include "core/wrappers.h"

using testkit::run_in_child;

TEST(Processes, WaitChildStatusEncodesExitAndSignal) {
    pid_t exits = fork();
    if (exits == 0) _exit(42);
    EXPECT_EQ(wait_child_status(exits), 42);
    pid_t killed = fork();
    if (killed == 0) {
        // Keeps the child alive until the signal arrives, so that it cannot exit normally first.
        pause();
        _exit(0);
    }
    kill(killed, SIGTERM);
    // 399 is 384 plus SIGTERM's 15, which lies above the exit statuses 0 to 255, so the two kinds
    // cannot be confused.
    EXPECT_EQ(wait_child_status(killed), 399);
    // To waitpid, 0 would mean any child in the process group; here it has to be refused.
    EXPECT_EQ(wait_child_status(0), -1);
}

TEST(Processes, SpawnHandsBackTheExecError) {
    char* argv[] = {const_cast<char*>("quorlin-no-such-program"), nullptr};
    // Cleared so that a leftover ENOENT cannot satisfy the check; the value must come from the
    // failed exec.
    errno = 0;
    EXPECT_EQ(spawn(argv), -1);
    EXPECT_EQ(errno, ENOENT);
    char* run_true[] = {const_cast<char*>("true"), nullptr};
    EXPECT_EQ(run_and_wait(run_true), 0);
    char* run_false[] = {const_cast<char*>("false"), nullptr};
    EXPECT_EQ(run_and_wait(run_false), 1);
}

[[noreturn]] static int exec_missing(void*) {
    current_applet = "env";
    char* argv[] = {const_cast<char*>("quorlin-no-such-program"), nullptr};
    exec_or_die(argv);
}

[[noreturn]] static int exec_not_executable(void* path) {
    current_applet = "env";
    char* argv[] = {static_cast<char*>(path), nullptr};
    exec_or_die(argv);
}

// The statuses follow the shell's convention: 127 for a program that is not found, 126 for one
// that is found but cannot be run.
TEST(Processes, ExecOrDieStatuses) {
    auto missing = run_in_child(exec_missing);
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.err, "env: can't execute 'quorlin-no-such-program': No such file or directory\n");
    testkit::scratch_dir dir;
    // With no execute bit set the exec fails with EACCES, even for root.
    dir.write("plain", "not a program\n", 0644);
    std::string path = dir / "plain";
    auto refused = run_in_child(exec_not_executable, path.data());
    EXPECT_EQ(refused.status, 126);
    EXPECT_EQ(refused.err, "env: can't execute '" + path + "': Permission denied\n");
}

[[noreturn]] static void login_shell_noreturn() {
    static char flag[] = "-c";
    // With -c and no further words, $0 is the shell's own argv[0], so the output shows the name
    // run_shell gave it: a login shell gets a leading "-".
    static char command[] = "echo \"$0\"";
    static char* extra_args[] = {flag, command, nullptr};
    run_shell("/bin/sh", true, nullptr, extra_args);
}

static int login_shell(void*) { login_shell_noreturn(); }

TEST(Processes, RunShellBuildsTheLoginVector) {
    auto r = run_in_child(login_shell);
    EXPECT_EQ(r.out, "-sh\n");
    EXPECT_EQ(r.status, 0);
}

static int count_open_descriptors() {
    int count = 0;
    // F_GETFD fails on a closed descriptor and changes nothing on an open one, so the sum counts
    // those open below 1024.
    for (int fd = 0; fd < 1024; fd++) count += fcntl(fd, F_GETFD) >= 0;
    return count;
}

static int daemonize_without_fork(void*) {
    // Counted while 0 and 1 are still open. After both are closed, the count can match again only
    // if daemonize reopens them and leaves no extra descriptor.
    int before = count_open_descriptors();
    close(0);
    close(1);
    daemonize(DAEMON_NO_FORK);
    // 0, 1 and 2 are open again, and nothing was left above them.
    bool open_low = fcntl(0, F_GETFD) >= 0 && fcntl(1, F_GETFD) >= 0 && fcntl(2, F_GETFD) >= 0;
    bool spare_closed = count_open_descriptors() == before;
    return open_low && spare_closed ? 0 : 1;
}

TEST(Processes, DaemonizeReopensStandardDescriptors) {
    auto r = run_in_child(daemonize_without_fork);
    EXPECT_EQ(r.status, 0);
}

TEST(Processes, PidFileHoldsOurPid) {
    testkit::scratch_dir dir;
    std::string path = dir / "x.pid";
    // The flag is global, so it is cleared before each call to show what that call did.
    pid_file_written = false;
    write_pid_file(path.c_str());
    EXPECT_TRUE(pid_file_written);
    EXPECT_EQ(dir.read("x.pid"), std::to_string(getpid()) + "\n");
    pid_file_written = false;
    // The flag has to stay false for a device, in contrast to the regular file above.
    write_pid_file("/dev/null");
    EXPECT_FALSE(pid_file_written);
}

TEST(Descriptors, CopyFdExactLeavesTheRestUnread) {
    int source[2], sink[2];
    ASSERT_EQ(pipe(source), 0);
    ASSERT_EQ(pipe(sink), 0);
    // Nothing reads the sink until the copy is over, so the pipe must have room for all 10000
    // bytes or the copy would block.
    fcntl(sink[1], F_SETPIPE_SZ, 1 << 16);
    std::string data(10005, 'q');
    ASSERT_EQ(write_all(source[1], data.data(), data.size()), 10005);
    close(source[1]);
    EXPECT_EQ(copy_fd(source[0], sink[1], 10000), 10000);
    close(sink[1]);
    char rest[16];
    // The write end is closed, so read_all stops at end of file with the five bytes left over
    // instead of waiting to fill 16.
    EXPECT_EQ(read_all(source[0], rest, sizeof rest), 5);
    std::string copied(20000, '\0');
    EXPECT_EQ(read_all(sink[0], copied.data(), copied.size()), 10000);
    EXPECT_EQ(copy_fd(-1, 1, 0), -1);
    EXPECT_EQ(copy_fd_exact(source[0], 1, 0), 0);
    close(source[0]);
    close(sink[0]);
}

// The argument is only a flag: any non-null pointer selects the negative size.
static int copy_into_closed_pipe(void* negative) {
    current_applet = "cat";
    // Otherwise the first write to the closed pipe would kill the child; ignored, the signal
    // becomes an EPIPE error that copy_fd can handle.
    signal(SIGPIPE, SIG_IGN);
    int source[2], sink[2];
    if (pipe(source) || pipe(sink)) return 90;
    std::string data(9000, 'z');
    write_all(source[1], data.data(), data.size());
    close(source[1]);
    close(sink[0]);
    off_t size = negative ? -9000 : 9000;
    off_t copied = copy_fd(source[0], sink[1], size);
    char rest;
    // With a negative size the source was still read to the end of the count.
    bool drained = read(source[0], &rest, 1) == 0;
    printf("%lld %d\n", static_cast<long long>(copied), drained);
    return 0;
}

TEST(Descriptors, CopyFdWriteErrorModes) {
    auto stops = run_in_child(copy_into_closed_pipe, nullptr);
    // With a positive size the first write error is reported and ends the copy, leaving input
    // unread. With a negative one it passes silently, and the full 9000 bytes are read and
    // returned.
    EXPECT_EQ(stops.out, "-1 0\n");
    EXPECT_EQ(stops.err, "cat: write error: Broken pipe\n");
    int flag = 1;
    auto reads_on = run_in_child(copy_into_closed_pipe, &flag);
    EXPECT_EQ(reads_on.out, "9000 1\n");
    EXPECT_EQ(reads_on.err, "");
}

static int copy_exact_short(void*) {
    current_applet = "dd";
    int source[2];
    if (pipe(source)) return 90;
    write_all(source[1], "abc", 3);
    close(source[1]);
    // Only 3 of the 10 bytes exist. The destination is -1, yet the one message expected is about
    // the short read.
    copy_fd_exact_or_die(source[0], -1, 10);
    return 0;
}

TEST(Descriptors, ExactCopyDiesOnShortInput) {
    auto r = run_in_child(copy_exact_short);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dd: short read\n");
}

TEST(Terminal, SizeFromThePseudoTerminal) {
    int master, slave;
    struct winsize size = {};
    // Rows are the height and columns the width; two different numbers would expose a swap.
    size.ws_row = 33;
    size.ws_col = 121;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    unsigned width = 0, height = 0;
    EXPECT_EQ(terminal_size(slave, &width, &height), 0);
    EXPECT_EQ(width, 121u);
    EXPECT_EQ(height, 33u);
    close(master);
    close(slave);
}

TEST(Terminal, EnvironmentAndDefaultsWithoutATerminal) {
    struct row {
        const char* columns;
        const char* lines;
        unsigned width, height;
        int error;
    };
    // Out-of-range values such as 1, 40000 and -3 fall back to 80 by 24, each dimension on its
    // own, while 29999 is accepted. The result is 1 only in the row where neither variable is set.
    const row rows[] = {
        {nullptr, nullptr, 80, 24, 1}, {"1", nullptr, 80, 24, 0},     {"40000", nullptr, 80, 24, 0},
        {"50", "10", 50, 10, 0},       {"-3", "29999", 80, 29999, 0},
    };
    // /dev/null is not a terminal, so the size cannot come from the descriptor.
    int fd = open("/dev/null", O_RDONLY);
    for (const row& r : rows) {
        if (r.columns) setenv("COLUMNS", r.columns, 1);
        else unsetenv("COLUMNS");
        if (r.lines) setenv("LINES", r.lines, 1);
        else unsetenv("LINES");
        unsigned width = 0, height = 0;
        EXPECT_EQ(terminal_size(fd, &width, &height), r.error) << r.columns;
        EXPECT_EQ(width, r.width) << (r.columns ? r.columns : "unset");
        EXPECT_EQ(height, r.height);
    }
    // The environment belongs to the whole test process, so later tests must not inherit these
    // values.
    unsetenv("COLUMNS");
    unsetenv("LINES");
    close(fd);
}

static int checked_open_missing(void*) {
    current_applet = "cat";
    checked_open("/nonexistent/quorlin", O_RDONLY);
    // Not reached when the open fails as it should; the status would then be 0 instead of 1.
    return 0;
}

static int strndup_and_realloc(void*) {
    // One limit shorter than the string and one longer, which must not pad or read past the end; a
    // null string has to come back as null.
    char* part = checked_strndup("abcdef", 3);
    char* all = checked_strndup("ab", 10);
    printf("%s %s %d\n", part, all, checked_strdup(nullptr) == nullptr);
    return 0;
}

TEST(Wrappers, MessagesAndResults) {
    auto open_fails = run_in_child(checked_open_missing);
    EXPECT_EQ(open_fails.status, 1);
    EXPECT_EQ(open_fails.err, "cat: can't open '/nonexistent/quorlin': No such file or directory\n");
    EXPECT_EQ(run_in_child(strndup_and_realloc).out, "abc ab 1\n");
    // A link that exists for any running process; its target is the test's own program, an
    // absolute path.
    char* link_target = read_link_alloc("/proc/self/exe");
    ASSERT_NE(link_target, nullptr);
    EXPECT_EQ(link_target[0], '/');
    free(link_target);
    EXPECT_EQ(read_link_alloc("/nonexistent/quorlin"), nullptr);
}
