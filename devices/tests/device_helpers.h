// Shared pieces of the device tools' tests.
#pragma once
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "core/testing/rows.h"
#include "core/testing/runner.h"

namespace device_tests {

// A fresh pseudo-terminal; both sides stay open while the owner lives.
class pty_pair {
public:
    pty_pair() {
        // Close-on-exec keeps a started tool from inheriting the master; a copy held there would
        // stop close_master() from hanging up the line.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // A failure at any step leaves slave_ at -1, which is all that ok() looks at.
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        if (!name) return;
        path_ = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~pty_pair() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    pty_pair(const pty_pair&) = delete;
    pty_pair& operator=(const pty_pair&) = delete;
    bool ok() const { return slave_ >= 0; }
    // Hangs up the line, as a modem dropping its carrier.
    void close_master() {
        if (master_ >= 0) close(master_);
        // The -1 keeps the destructor from closing the same number again, when it may already
        // belong to another descriptor.
        master_ = -1;
    }
    const std::string& path() const { return path_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    termios attributes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    void set_attributes(const termios& t) const { tcsetattr(slave_, TCSANOW, &t); }
    void set_size(int rows, int cols) const {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(cols);
        ioctl(master_, TIOCSWINSZ, &size);
    }
    winsize size() const {
        winsize size{};
        ioctl(master_, TIOCGWINSZ, &size);
        return size;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Runs a classic tool of the host (a peer) with the given arguments.
inline testkit::run_result run_host(const std::string& program, const std::vector<std::string>& args,
                                    const testkit::run_options& options = {}) {
    // argv[0] is the program itself, so callers pass the real arguments only.
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run_program(program, argv, options);
}

}  // namespace device_tests
