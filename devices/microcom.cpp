// microcom: a minimal terminal for a serial line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "devices/baud_table.h"
#include "system/pending_signal.h"

namespace {

constexpr char microcom_spec[] = "Xs:d:t:";
constexpr uint32_t OPT_NO_ESCAPES = option_bit(microcom_spec, 'X'), OPT_DELAY = option_bit(microcom_spec, 'd'),
                   OPT_TIMEOUT = option_bit(microcom_spec, 't');

// The table is searched by text, so the number is printed first; 16 bytes hold the ten digits of
// the largest 32-bit value.
int speed_code_for_rate(unsigned rate) {
    char text[16];
    snprintf(text, sizeof text, "%u", rate);
    return speed_code_for_value(text);
}

// The old settings go to *saved before anything changes, so the caller can put them back. A rate
// that is not in the table leaves the line at its present speed. TCSAFLUSH also throws away input
// that arrived but was not read.
bool make_raw(int fd, termios* saved, unsigned rate, bool set_speed) {
    tcgetattr(fd, saved);
    termios raw = *saved;
    cfmakeraw(&raw);
    if (set_speed) {
        int code = speed_code_for_rate(rate);
        if (code >= 0) cfsetspeed(&raw, static_cast<speed_t>(code));
    }
    return tcsetattr(fd, TCSAFLUSH, &raw) == 0;
}

ssize_t read_retrying_eintr(int fd, void* buffer, size_t size) {
    ssize_t n;
    do n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Called with the stop signals blocked: OPEN, the mask inside the wait, lets
// them in only there, so one that comes after the check still ends the wait.
void talk(int device, uint32_t options, int delay_ms, int timeout_ms, const sigset_t* open) {
    pollfd watched[2] = {{device, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t watched_count = 2;
    static char received[8193];
    timespec limit = {timeout_ms / 1000, timeout_ms % 1000 * 1000000L};
    while (pending_signal == 0 && ppoll(watched, watched_count, timeout_ms >= 0 ? &limit : nullptr, open) > 0) {
        if (watched_count > 1 && watched[1].revents) {
            unsigned char byte;
            if (read_retrying_eintr(STDIN_FILENO, &byte, 1) < 1) {
                watched_count = 1;
            } else {
                bool forward = true;
                if (!(options & OPT_NO_ESCAPES)) {
                    if (byte == 0) {
                        tcsendbreak(device, 0);
                        forward = false;
                    } else if (byte == 0x18) {
                        return;  // Ctrl-X
                    }
                }
                if (forward) {
                    if (write(device, &byte, 1) < 0) {
                        // Nothing to do: the line shows its own trouble.
                    }
                    if (delay_ms >= 0) {
                        pollfd line = {device, POLLIN, 0};
                        poll_retrying(&line, 1, delay_ms);
                    }
                }
            }
        }
        if (watched[0].revents) {
            ssize_t n = read_retrying_eintr(device, received, sizeof received);
            if (n <= 0) {
                // The line is gone: end of file or a read error.
                pending_signal = 1;
                return;
            }
            write_all(STDOUT_FILENO, received, static_cast<size_t>(n));
        }
    }
}

}  // namespace

int microcom_main(int, char** argv) {
    unsigned speed = 9600;
    unsigned delay = 0;
    unsigned timeout = 0;
    option_rules = "=1:s+:d+:t+";
    uint32_t options = parse_options(argv, microcom_spec, &speed, &delay, &timeout);
    int delay_ms = (options & OPT_DELAY) ? static_cast<int>(delay) : -1;
    int timeout_ms = (options & OPT_TIMEOUT) ? static_cast<int>(timeout) : -1;
    const char* device_name = argv[optind];

    // Caught before the lock exists, so that no signal leaves it behind, and
    // never cleared: one that comes while the line is set up ends the session.
    constexpr uint32_t stop_signals = (1u << SIGHUP) | (1u << SIGINT) | (1u << SIGPIPE) | (1u << SIGTERM);
    set_signals_handler(stop_signals, record_signal);
    const char* base = strrchr(device_name, '/');
    base = base ? base + 1 : device_name;
    char* lock_path = checked_asprintf("/var/lock/LCK..%s", base);
    int lock_fd = open(lock_path, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0644);
    if (lock_fd < 0) {
        if (errno == EEXIST) die_errno("can't create '%s'", lock_path);
        // Without a lock directory we still talk, just unguarded.
        free(lock_path);
        lock_path = nullptr;
    } else {
        char pid_text[16];
        int length = snprintf(pid_text, sizeof pid_text, "%4d\n", static_cast<int>(getpid()));
        write_all(lock_fd, pid_text, static_cast<size_t>(length));
        close(lock_fd);
    }

    // 1 until the line is up; then 0, a signal's number, or 1 when the line went away.
    int status = 1;
    int device = open_or_warn(device_name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (device >= 0) {
        fcntl(device, F_SETFL, O_RDWR);
        termios saved_device, saved_input;
        bool input_is_tty = isatty(STDIN_FILENO);
        if (!make_raw(device, &saved_device, speed, true)) {
            report_error_errno("can't tcsetattr for %s", device_name);
        } else if (input_is_tty && !make_raw(STDIN_FILENO, &saved_input, 0, false)) {
            report_error_errno("can't tcsetattr for %s", "stdin");
            tcsetattr(device, TCSAFLUSH, &saved_device);
        } else {
            sigset_t stops, open;
            sigemptyset(&stops);
            for (int number = 1; number < 32; number++)
                if (stop_signals & (1u << number)) sigaddset(&stops, number);
            sigprocmask(SIG_BLOCK, &stops, &open);
            talk(device, options, delay_ms, timeout_ms, &open);
            status = pending_signal;
            sigprocmask(SIG_SETMASK, &open, nullptr);
            tcsetattr(device, TCSAFLUSH, &saved_device);
            if (input_is_tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_input);
        }
    }
    if (lock_path) unlink(lock_path);
    return status;
}
