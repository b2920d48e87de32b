// who and users: the users logged in (and, on request, the other login
// records), from /var/run/utmp or the file named.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"

constexpr char who_spec[] = "aHbdlmpqrstTu";
constexpr uint32_t WHO_ALL = option_bit(who_spec, 'a'), WHO_HEADING = option_bit(who_spec, 'H'),
                   WHO_BOOT = option_bit(who_spec, 'b'), WHO_DEAD = option_bit(who_spec, 'd'),
                   WHO_LOGIN = option_bit(who_spec, 'l'), WHO_MINE = option_bit(who_spec, 'm'),
                   WHO_INIT = option_bit(who_spec, 'p'), WHO_QUICK = option_bit(who_spec, 'q'),
                   WHO_RUN_LEVEL = option_bit(who_spec, 'r'), WHO_SHORT = option_bit(who_spec, 's'),
                   WHO_CLOCK = option_bit(who_spec, 't'), WHO_STATE = option_bit(who_spec, 'T'),
                   WHO_IDLE_PID = option_bit(who_spec, 'u');

// The record types each option selects (-s and -T change only the columns).
struct type_option {
    uint32_t bit;
    short type;
};
constexpr type_option type_options[] = {
    {WHO_BOOT, BOOT_TIME},    {WHO_DEAD, DEAD_PROCESS}, {WHO_LOGIN, LOGIN_PROCESS}, {WHO_INIT, INIT_PROCESS},
    {WHO_RUN_LEVEL, RUN_LVL}, {WHO_CLOCK, NEW_TIME},    {WHO_CLOCK, OLD_TIME},      {WHO_IDLE_PID, USER_PROCESS},
};

// Record fields are fixed arrays that need not end in a NUL.
template <size_t N>
static std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

static std::string device_of(const std::string& line) { return line.compare(0, 1, "/") == 0 ? line : "/dev/" + line; }

static void idle_time(const std::string& line, char* out, size_t size) {
    struct stat st;
    if (stat(device_of(line).c_str(), &st) != 0) {
        snprintf(out, size, "?");
        return;
    }
    long idle = static_cast<long>(time(nullptr) - st.st_atime);
    // An access time ahead of the clock is no idle time, not a negative one.
    if (idle < 0) idle = 0;
    if (idle > 86399) snprintf(out, size, "old");
    else snprintf(out, size, "%02ld:%02ld", idle / 3600, idle / 60 % 60);
}

// The message state of -T: '+' when others may write to the line, '-' when
// not, '?' when it cannot be told.
static char line_state(const std::string& line) {
    struct stat st;
    if (stat(device_of(line).c_str(), &st) != 0) return '?';
    return (st.st_mode & S_IWGRP) ? '+' : '-';
}

// Asked for by their kind, the records without a user or a line of their
// own show the kind in the line column; empty when the record is another.
static std::string kind_text(const struct utmp* record) {
    char text[32];
    switch (record->ut_type) {
    case BOOT_TIME: return "system boot";
    case RUN_LVL: snprintf(text, sizeof text, "run-level %c", record->ut_pid % 256); return text;
    case NEW_TIME:
    case OLD_TIME: return "clock change";
    default: return "";
    }
}

static bool asked_by_kind(const struct utmp* record, uint32_t types_asked) {
    for (const type_option& option : type_options)
        if ((types_asked & option.bit) && record->ut_type == option.type) return true;
    return false;
}

static bool shown(const struct utmp* record, uint32_t opts, uint32_t types_asked, const std::string& own_line) {
    if ((opts & WHO_MINE) && field_text(record->ut_line) != own_line) return false;
    // The kinds asked for by name show without a user too.
    if (asked_by_kind(record, types_asked)) return record->ut_type != USER_PROCESS || record->ut_user[0] != '\0';
    if (record->ut_user[0] == '\0') return false;
    if (opts & WHO_ALL) return true;
    return !types_asked && record->ut_type == USER_PROCESS;
}

static void print_record(const struct utmp* record, uint32_t opts, uint32_t types_asked) {
    std::string user = field_text(record->ut_user);
    std::string line = field_text(record->ut_line);
    std::string kind = asked_by_kind(record, types_asked) ? kind_text(record) : "";
    bool own_line = kind.empty();
    if (!own_line) {
        user.clear();
        line = kind;
    }
    char idle[48] = "";
    if (own_line) idle_time(line, idle, sizeof idle);
    time_t login_time = record->ut_tv.tv_sec;
    const char* when = ctime(&login_time);
    std::string state;
    if (opts & WHO_STATE) state = own_line ? std::string(1, line_state(line)) + " " : "  ";
    if (opts & WHO_SHORT) {
        printf("%-15.*s %s%-15.*s %.15s\n", 32, user.c_str(), state.c_str(), 32, line.c_str(), when ? when + 4 : "");
        return;
    }
    char pid[16] = "";
    if (opts & WHO_IDLE_PID) snprintf(pid, sizeof pid, "%5d ", record->ut_pid);
    printf("%-15.*s %s%-15.*s %-7s %-16.16s %s%.*s\n", 32, user.c_str(), state.c_str(), 32, line.c_str(), idle,
           when ? when + 4 : "", pid, 256, field_text(record->ut_host).c_str());
}

static void print_heading(uint32_t opts) {
    const char* state = (opts & WHO_STATE) ? "S " : "";
    if (opts & WHO_SHORT) printf("%-15s %s%-15s %s\n", "USER", state, "TTY", "TIME");
    else if (opts & (WHO_STATE | WHO_IDLE_PID))
        printf("%-15s %s%-15s %-7s %-16s %s%s\n", "USER", state, "TTY", "IDLE", "TIME",
               (opts & WHO_IDLE_PID) ? "  PID " : "", "HOST");
    else puts("USER\t\tTTY\t\tIDLE\tTIME\t\t HOST");
}

int who_main(int, char** argv) {
    bool users_form = strcmp(current_applet, "users") == 0;
    uint32_t opts = 0;
    const char* file = _PATH_UTMP;
    if (users_form) {
        parse_options(argv, "");
    } else {
        option_rules = "?2";
        opts = parse_options(argv, who_spec);
        char** operands = argv + optind;
        // "who am i" (or "am I") is -m; one operand names the file.
        if (operands[0] && operands[1]) {
            if (strcmp(operands[0], "am") != 0 || (strcmp(operands[1], "i") != 0 && strcmp(operands[1], "I") != 0))
                show_usage_and_exit();
            opts |= WHO_MINE;
        } else if (operands[0]) {
            file = operands[0];
            int fd = open(file, O_RDONLY);
            if (fd < 0) die_errno("can't open '%s'", file);
            close(fd);
        }
    }
    uint32_t types_asked = 0;
    for (const type_option& option : type_options) types_asked |= opts & option.bit;
    std::string own_line;
    if (opts & WHO_MINE) {
        const char* name = ttyname(STDIN_FILENO);
        if (name) own_line = strncmp(name, "/dev/", 5) == 0 ? name + 5 : name;
    }
    bool quick = opts & WHO_QUICK;
    if ((opts & WHO_HEADING) && !quick) print_heading(opts);

    utmpname(file);
    setutent();
    const char* space = "";
    unsigned users = 0;
    while (struct utmp* record = getutent()) {
        if (users_form || quick) {
            if (record->ut_user[0] == '\0' || record->ut_type != USER_PROCESS) continue;
            printf("%s%s", space, field_text(record->ut_user).c_str());
            space = " ";
            users++;
            continue;
        }
        // Without a terminal no record is ours.
        if ((opts & WHO_MINE) && own_line.empty()) continue;
        if (shown(record, opts, types_asked, own_line)) print_record(record, opts, types_asked);
    }
    endutent();
    if (users_form) putchar('\n');
    if (quick) printf("\n# users=%u\n", users);
    flush_stdout_checked_and_exit(0);
}
