// Pseudo-terminal runner for the applets that talk to a terminal.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/testing/runner.h"

namespace testkit {

class pty_session {
public:
    // Starts APPLET on a new terminal of ROWS x COLS as its controlling tty.
    pty_session(const std::string& applet, const std::vector<std::string>& args, int rows = 24, int cols = 80,
                const run_options& options = {});
    ~pty_session();
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;

    void send(const std::string& keys);
    // Reads what arrives for PAUSE milliseconds; returns it (also kept in transcript()).
    std::string pause(int milliseconds);
    // Reads until TEXT has appeared since the last expect, or the deadline passes
    // (deadlines catch hangs: a loaded machine may take long to draw).
    bool expect(const std::string& text, int deadline_ms = 60000);
    // Waits until a process named COMMAND in the terminal's foreground group
    // sleeps in the kernel (in system call SYSCALL, a SYS_ number, when given):
    // it runs and waits, so that a key sent now (an interrupt, a stop, a line
    // end) reaches it and not whatever came before it.
    bool wait_for_sleeper(const std::string& command, long syscall = -1, int deadline_ms = 60000);
    // Waits until no child of the applet named COMMAND runs any more (reaped or not).
    bool wait_until_ended(const std::string& command, int deadline_ms = 60000);
    // Waits until the terminal reads whole lines without echo (a password prompt, read -s).
    bool wait_for_silent_lines(int deadline_ms = 60000);
    void resize(int rows, int cols);
    // Waits for the applet to end (killing it after the deadline); returns its status.
    int wait(int deadline_ms = 60000);
    const std::string& transcript() const { return transcript_; }
    int master_fd() const { return master_; }
    pid_t pid() const { return pid_; }

private:
    void read_available(int milliseconds);
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string transcript_;
    size_t expect_from_ = 0;
    std::string scratch_;
};

struct pty_step {
    std::string keys;
    int pause_ms = 100;
};

struct pty_result {
    std::string screen;  // every byte the terminal received
    int status = -1;
};

pty_result run_on_pty(const std::string& applet, const std::vector<std::string>& args,
                      const std::vector<pty_step>& steps, int rows = 24, int cols = 80,
                      const run_options& options = {});

}  // namespace testkit
