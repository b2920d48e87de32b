/*
 * Drives an applet on a pseudo-terminal: the constructor forks it onto a new terminal, and the
 * other methods talk to it through master_. Output passes through read_available into transcript_,
 * where expect searches onward from expect_from_. The waiting methods keep calling read_available
 * between checks, so that the applet does not block on a full terminal. status_ stays negative
 * until expect or wait has reaped the child, which tells the destructor whether there is still a
 * process to kill.
 */
#include "core/testing/pty.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "core/testing/process_io.h"

namespace testkit {

static long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

pty_session::pty_session(const std::string& applet, const std::vector<std::string>& args, int rows, int cols,
                         const run_options& options) {
    child_spec spec;
    spec.program = applet.find('/') != std::string::npos ? applet : applet_link_dir() + "/" + applet;
    spec.argv.push_back(options.argv0.empty() ? applet : options.argv0);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    run_options with_term = options;
    // TERM goes in first, so a TERM among the caller's own settings comes later in
    // build_environment and replaces it.
    with_term.env.insert(with_term.env.begin(), "TERM=xterm");
    spec.env = build_environment(with_term);
    if (options.cwd.empty()) {
        char pattern[] = "/tmp/quorlin-pty-XXXXXX";
        if (mkdtemp(pattern)) scratch_ = pattern;
        spec.cwd = scratch_;
    } else {
        spec.cwd = options.cwd;
    }
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) {
        ADD_FAILURE() << "forkpty: " << strerror(errno);
        return;
    }
    // forkpty has already made the terminal the child's standard streams, and exec_child never
    // returns, so the lines below run in the parent only.
    if (pid_ == 0) exec_child(spec);
    // A non-blocking master lets send stop on a full terminal and drain output, instead of both
    // sides waiting for each other.
    fcntl(master_, F_SETFL, O_NONBLOCK);
}

pty_session::~pty_session() {
    // Once the child is reaped its pid may belong to another process, so the kill is limited to a
    // child not yet reaped. The waitpid comes before the scratch directory is removed, so the
    // applet is gone by then.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (!scratch_.empty()) remove_tree_for_tests(scratch_);
}

void pty_session::send(const std::string& keys) {
    size_t done = 0;
    long long deadline = now_ms() + 60000;
    while (done < keys.size() && now_ms() < deadline) {
        ssize_t put = write(master_, keys.data() + done, keys.size() - done);
        if (put > 0) done += static_cast<size_t>(put);
        else read_available(10);  // drain so the applet can go on writing
    }
    if (done < keys.size()) ADD_FAILURE() << "the terminal took " << done << " of " << keys.size() << " bytes";
}

void pty_session::read_available(int milliseconds) {
    long long deadline = now_ms() + milliseconds;
    for (;;) {
        long long left = deadline - now_ms();
        // Past the deadline poll gets 0 and still picks up what is ready; the loop returns when
        // nothing more is waiting. A poll that ends early, as on a signal, goes round again with
        // the time left.
        if (left < 0) left = 0;
        struct pollfd watch = {master_, POLLIN, 0};
        int ready = poll(&watch, 1, static_cast<int>(left));
        if (ready <= 0) {
            if (left == 0) return;
            continue;
        }
        char buffer[8192];
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) return;  // EIO once the applet closed the terminal
        transcript_.append(buffer, static_cast<size_t>(got));
    }
}

std::string pty_session::pause(int milliseconds) {
    size_t before = transcript_.size();
    read_available(milliseconds);
    return transcript_.substr(before);
}

bool pty_session::expect(const std::string& text, int deadline_ms) {
    long long deadline = now_ms() + deadline_ms;
    for (;;) {
        size_t found = transcript_.find(text, expect_from_);
        if (found != std::string::npos) {
            // The match is used up, so the next call looks only behind it: with "$ ls\n$ " in the
            // transcript, expecting "$ " twice matches at 0 and then at 5.
            expect_from_ = found + text.size();
            return true;
        }
        if (now_ms() >= deadline) return false;
        size_t before = transcript_.size();
        read_available(20);
        // The child is polled only after a round without new output. Its status is stored here
        // because waitpid can reap it just once; wait and the destructor then rely on status_.
        if (transcript_.size() == before && status_ < 0) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                read_available(20);
                return transcript_.find(text, expect_from_) != std::string::npos;
            }
        }
    }
}

namespace {

struct process_view {
    std::string pid;
    std::string name;
    char state = 0;
    pid_t parent = -1;
    pid_t group = -1;
};

bool view_process(const char* pid, process_view& view) {
    view.pid = pid;
    std::string stat = read_file("/proc/" + view.pid + "/stat");
    // A process name may itself hold spaces and parentheses, so it runs from the first '(' to the
    // last ')': "42 (a) b) S 1 42" gives the name "a) b", state S, parent 1 and group 42.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    view.name = stat.substr(open + 1, close - open - 1);
    int parent = 0, group = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d %d", &view.state, &parent, &group) != 3) return false;
    view.parent = parent;
    view.group = group;
    return true;
}

// The system call a process is blocked in: -1 when none, -2 when that cannot be read.
long current_syscall(const process_view& view) {
    // "NR args..." while blocked in a call, "running" or "-1 ..." otherwise.
    std::string call = read_file("/proc/" + view.pid + "/syscall");
    if (call.empty()) return -2;
    if (call[0] < '0' || call[0] > '9') return -1;
    return strtol(call.c_str(), nullptr, 10);
}

// Whether some process named COMMAND is as WANTED says.
template <typename Wanted>
bool some_process(const std::string& command, Wanted wanted) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (struct dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        process_view view;
        // A process may end between readdir and the read of its stat file; view_process then
        // returns false and the entry is skipped. The kernel cuts names to 15 characters, so a
        // longer command does not match.
        if (view_process(entry->d_name, view) && view.name == command && wanted(view)) found = true;
    }
    closedir(proc);
    return found;
}

}  // namespace

bool pty_session::wait_for_sleeper(const std::string& command, long syscall, int deadline_ms) {
    long long deadline = now_ms() + deadline_ms;
    for (;;) {
        // Asked anew each round, because a shell moves the foreground group when it starts or ends
        // a job.
        pid_t group = tcgetpgrp(master_);
        auto asleep = [&](const process_view& p) {
            if (p.group != group || p.state != 'S') return false;
            if (syscall < 0) return true;
            // Where the call cannot be read (no rights), the state alone tells.
            long now = current_syscall(p);
            return now == -2 || now == syscall;
        };
        if (group > 0 && some_process(command, asleep)) return true;
        if (now_ms() >= deadline) return false;
        read_available(10);
    }
}

bool pty_session::wait_until_ended(const std::string& command, int deadline_ms) {
    long long deadline = now_ms() + deadline_ms;
    // Only direct children of the applet count, and a zombie counts as ended even if the applet
    // has not reaped it.
    auto running = [&](const process_view& p) { return p.parent == pid_ && p.state != 'Z'; };
    for (;;) {
        if (!some_process(command, running)) return true;
        if (now_ms() >= deadline) return false;
        read_available(10);
    }
}

bool pty_session::wait_for_silent_lines(int deadline_ms) {
    long long deadline = now_ms() + deadline_ms;
    for (;;) {
        struct termios now;
        if (tcgetattr(master_, &now) == 0 && (now.c_lflag & ICANON) && !(now.c_lflag & ECHO)) return true;
        if (now_ms() >= deadline) return false;
        read_available(10);
    }
}

void pty_session::resize(int rows, int cols) {
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    // When the size changes, the kernel sends SIGWINCH to the terminal's foreground group.
    ioctl(master_, TIOCSWINSZ, &size);
}

int pty_session::wait(int deadline_ms) {
    if (status_ >= 0) return status_;
    long long deadline = now_ms() + deadline_ms;
    for (;;) {
        read_available(20);
        int status;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // The last output can still sit in the terminal when the child ends, so it is read
            // before returning.
            read_available(20);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (now_ms() >= deadline) {
            ADD_FAILURE() << "terminal applet still running after " << deadline_ms << " ms";
            // The loop goes on after the kill so that waitpid still reaps the child; a death by
            // SIGKILL (9) is returned as 128 + 9 = 137.
            kill(pid_, SIGKILL);
        }
    }
}

pty_result run_on_pty(const std::string& applet, const std::vector<std::string>& args,
                      const std::vector<pty_step>& steps, int rows, int cols, const run_options& options) {
    pty_session session(applet, args, rows, cols, options);
    for (auto& step : steps) {
        session.send(step.keys);
        session.pause(step.pause_ms);
    }
    pty_result result;
    result.status = session.wait();
    result.screen = session.transcript();
    return result;
}

}  // namespace testkit
