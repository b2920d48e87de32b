// ps: one line per process (or thread).
#include <cstdio>
#include <ctime>
#include <sys/sysinfo.h>

#include "common/numbers.h"
#include "common/options.h"
#include "common/process_scanner.h"
#include "core/io.h"
#include "core/process.h"

namespace {

constexpr char ps_spec[] = "Tlw";
constexpr uint32_t OPT_THREADS = option_bit(ps_spec, 'T'), OPT_LONG = option_bit(ps_spec, 'l');

constexpr char scale_letters[] = " mgtpezy";
constexpr unsigned widest_line = 2048;

unsigned output_width(int w_count) {
    if (w_count == 1) return 132;
    if (w_count > 1) return widest_line;
    unsigned width = 80;
    terminal_size(0, &width, nullptr);
    width -= 1;  // a width of 0 wraps round and is limited too
    return width > widest_line ? widest_line : width;
}

void terminal_text(const process_record* record, char* out, size_t size) {
    if (record->tty_major == 136) snprintf(out, size, "pts%u", record->tty_minor);
    else if (record->tty_major == 4 && record->tty_minor >= 64) snprintf(out, size, "ttyS%u", record->tty_minor - 64);
    else if (record->tty_major == 4) snprintf(out, size, "tty%u", record->tty_minor);
    else snprintf(out, size, "%u:%u", record->tty_major, record->tty_minor);
}

}  // namespace

int ps_main(int argc, char** argv) {
    (void)argc;
    int w_count = 0;
    option_rules = "-:ww";
    uint32_t flags = parse_options(argv, ps_spec, &w_count);
    unsigned width = output_width(w_count);
    bool long_format = flags & OPT_LONG;

    uint32_t scan_flags;
    time_t now = 0;
    long uptime = 0;
    if (long_format) {
        printf("S   UID   PID  PPID   VSZ   RSS TTY   STIME TIME     CMD\n");
        now = time(nullptr);
        struct sysinfo info;
        if (sysinfo(&info) == 0) uptime = info.uptime;
        scan_flags = WANT_PID | WANT_PPID | WANT_UIDGID | WANT_COMM | WANT_STATE | WANT_VSZ | WANT_RSS | WANT_STIME |
                     WANT_UTIME | WANT_TTY | WANT_START_TIME;
    } else {
        printf("  PID USER       VSZ STAT COMMAND\n");
        scan_flags = WANT_PID | WANT_UIDGID | WANT_COMM | WANT_STATE | WANT_VSZ;
    }
    if (flags & OPT_THREADS) scan_flags |= WANT_TASKS;

    static char line[widest_line + 128];
    process_record* record = nullptr;
    while ((record = process_scanner(record, scan_flags)) != nullptr) {
        char vsz[6] = {};
        format_scaled5(record->vsz, vsz, scale_letters);
        int used;
        if (long_format) {
            char rss[6] = {};
            format_scaled5(record->rss, rss, scale_letters);
            char tty[24];
            terminal_text(record, tty, sizeof tty);
            unsigned long cpu_seconds = (record->utime + record->stime) / 100;
            long age = uptime - static_cast<long>(record->start_time / 100);
            time_t started = now - age;
            struct tm local;
            localtime_r(&started, &local);
            char start[6];
            strftime(start, sizeof start, age > 86399 ? "%b%d" : "%H:%M", &local);
            used = snprintf(line, sizeof line, "%c %5u %5u %5u %5s %5s %-5s %s %02u:%02u:%02u ", record->state[0],
                            record->uid, record->pid, record->ppid, vsz, rss, tty, start,
                            static_cast<unsigned>(cpu_seconds / 3600), static_cast<unsigned>(cpu_seconds / 60 % 60),
                            static_cast<unsigned>(cpu_seconds % 60));
        } else {
            used = snprintf(line, sizeof line, "%5u %-8.8s %s %s  ", record->pid, cached_user_name(record->uid), vsz,
                            record->state);
        }
        if (used < 0) used = 0;
        if (static_cast<size_t>(used) >= sizeof line) used = sizeof line - 1;
        int room = static_cast<int>(width) - used;
        if (room > 0) read_process_cmdline(line + used, room, record->pid, record->command_name);
        printf("%s\n", line);
    }
    check_stdout_or_die();
    return 0;
}
