// klogd: move the kernel's messages into the system log under "kernel".
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/klog.h>
#include <syslog.h>

#include "common/numbers.h"
#include "common/options.h"
#include "system/pending_signal.h"
#include "core/messages.h"
#include "core/process.h"
#include "logging/kernel_log.h"

namespace {

constexpr char klogd_spec[] = "c:n";
constexpr uint32_t KLOGD_LEVEL = option_bit(klogd_spec, 'c'), KLOGD_FOREGROUND = option_bit(klogd_spec, 'n');

enum : int {
    KLOG_CLOSE = 0,
    KLOG_OPEN = 1,
    KLOG_READ = 2,
    KLOG_CONSOLE_ON = 7,
    KLOG_CONSOLE_LEVEL = 8,
};

constexpr int buffer_size = 8192;

constexpr uint32_t ending_signals = 1u << SIGHUP | 1u << SIGINT | 1u << SIGQUIT | 1u << SIGABRT | 1u << SIGUSR1 |
                                    1u << SIGUSR2 | 1u << SIGPIPE | 1u << SIGALRM | 1u << SIGTERM | 1u << SIGXCPU |
                                    1u << SIGXFSZ | 1u << SIGVTALRM;

// The extra byte holds the terminator when a read fills the buffer to the end.
char kernel_text[buffer_size + 1];

int control_kernel_log(int action, char* buffer, int length) { return klogctl(action, buffer, length); }

// "<N>" in front of a kernel line: its level. Messages written from user
// space carry a facility too ("<30>"), so all the digits are read and only
// the level is kept; text without digits after '<' is no prefix at all.
void forward_line(char* line) {
    int priority = LOG_INFO;
    if (line[0] == '<' && line[1] >= '0' && line[1] <= '9') {
        unsigned value = 0;
        line++;
        while (*line >= '0' && *line <= '9') {
            // Growth stops once the value reaches 1024, so it never exceeds 10239 and cannot
            // overflow; the remaining digits are still skipped.
            if (value < 1024) value = value * 10 + static_cast<unsigned>(*line - '0');
            line++;
        }
        // For "<30>", 30 & 7 gives 6, which is LOG_INFO.
        priority = static_cast<int>(value & LOG_PRIMASK);
        if (*line == '>') line++;
    }
    // The text goes in as an argument, so a percent sign in a kernel message is not taken as a
    // format. Empty lines are dropped.
    if (*line) syslog(priority, "%s", line);
}

}  // namespace

const kernel_log_source kernel_log_of_this_system = {control_kernel_log};

int klogd_run(const kernel_log_source& source, bool set_console_level, int console_level) {
    message_sinks = SINK_SYSLOG;
    source.control(KLOG_OPEN, nullptr, 0);
    openlog("kernel", 0, LOG_KERN);
    // For this action the length argument carries the level.
    if (set_console_level) source.control(KLOG_CONSOLE_LEVEL, nullptr, console_level);
    signal(SIGHUP, SIG_IGN);
    set_signals_handler_norestart(ending_signals, record_signal);
    syslog(LOG_NOTICE, "klogd started: %s", version_banner);

    int unfinished = 0;
    while (!pending_signal) {
        // A line cut off by the previous read sits at the front of the buffer, and new text lands
        // right behind it. With 6 bytes held over, the read starts at offset 6 and may take 8186.
        int n = source.control(KLOG_READ, kernel_text + unfinished, buffer_size - unfinished);
        if (n < 0) {
            // Back to the loop condition, which ends the loop if the interrupting signal was
            // recorded.
            if (errno == EINTR) continue;
            report_error_errno("klogctl(2) error");
            break;
        }
        int end = unfinished + n;
        kernel_text[end] = '\0';
        char* start = kernel_text;
        for (;;) {
            // The search is bounded by length and not by the terminator, so a zero byte inside the
            // text does not hide later lines.
            char* newline = static_cast<char*>(memchr(start, '\n', static_cast<size_t>(kernel_text + end - start)));
            if (!newline) break;
            *newline = '\0';
            forward_line(start);
            start = newline + 1;
        }
        unfinished = static_cast<int>(kernel_text + end - start);
        if (unfinished == buffer_size) {
            // A whole buffer without a newline goes out as it is.
            forward_line(kernel_text);
            // Left at 8192, the next read would have no room and the loop could not advance.
            unfinished = 0;
        } else {
            // Source and destination can overlap, which memcpy does not allow.
            memmove(kernel_text, start, static_cast<size_t>(unfinished));
        }
    }

    source.control(KLOG_CONSOLE_ON, nullptr, 0);
    source.control(KLOG_CLOSE, nullptr, 0);
    syslog(LOG_NOTICE, "klogd: exiting");
    // Without a recorded signal the loop ended through a read error, hence status 1.
    if (pending_signal) die_by_signal(pending_signal);
    return 1;
}

int klogd_main(int, char** argv) {
    char* level_arg = nullptr;
    uint32_t opts = parse_options(argv, klogd_spec, &level_arg);
    int level = 0;
    if (opts & KLOGD_LEVEL) level = static_cast<int>(parse_number(level_arg, 10, 1, 8));
    if (!(opts & KLOGD_FOREGROUND)) daemonize(DAEMON_CHDIR_ROOT);
    return klogd_run(kernel_log_of_this_system, opts & KLOGD_LEVEL, level);
}
