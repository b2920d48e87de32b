// who and users: the users logged in, from the login records.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <utmp.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"

constexpr char who_spec[] = "aH";
constexpr uint32_t WHO_ALL = option_bit(who_spec, 'a'), WHO_HEADING = option_bit(who_spec, 'H');

// Record fields are fixed arrays that need not end in a NUL.
template <size_t N>
static std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

static void idle_time(const std::string& line, char* out, size_t size) {
    std::string device = line.compare(0, 1, "/") == 0 ? line : "/dev/" + line;
    struct stat st;
    if (stat(device.c_str(), &st) != 0) {
        snprintf(out, size, "?");
        return;
    }
    long idle = static_cast<long>(time(nullptr) - st.st_atime);
    // An access time ahead of the clock is no idle time, not a negative one.
    if (idle < 0) idle = 0;
    if (idle > 86399) snprintf(out, size, "old");
    else snprintf(out, size, "%02ld:%02ld", idle / 3600, idle / 60 % 60);
}

int who_main(int, char** argv) {
    bool users_form = strcmp(current_applet, "users") == 0;
    uint32_t opts = 0;
    if (users_form) {
        parse_options(argv, "");
    } else {
        option_rules = "=0";
        opts = parse_options(argv, who_spec);
    }
    if (opts & WHO_HEADING) puts("USER\t\tTTY\t\tIDLE\tTIME\t\t HOST");

    utmpname(_PATH_UTMP);
    setutent();
    const char* space = "";
    while (struct utmp* record = getutent()) {
        if (record->ut_user[0] == '\0') continue;
        if (!(opts & WHO_ALL) && record->ut_type != USER_PROCESS) continue;
        std::string user = field_text(record->ut_user);
        if (users_form) {
            printf("%s%s", space, user.c_str());
            space = " ";
            continue;
        }
        std::string line = field_text(record->ut_line);
        std::string host = field_text(record->ut_host);
        char idle[48];
        idle_time(line, idle, sizeof idle);
        time_t login_time = record->ut_tv.tv_sec;
        const char* when = ctime(&login_time);
        printf("%-15.*s %-15.*s %-7s %-16.16s %.*s\n", 32, user.c_str(), 32, line.c_str(), idle, when ? when + 4 : "",
               256, host.c_str());
    }
    endutent();
    if (users_form) putchar('\n');
    flush_stdout_checked_and_exit(0);
}
