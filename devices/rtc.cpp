// Real-time clock helpers for hwclock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>

#include "core/wrappers.h"
#include "devices/device_tools.h"

// Reads the hardware clock as seconds since the epoch and tells from a file whether that clock
// keeps UTC. open_rtc takes the caller's name or else tries three paths in turn, and leaves the
// chosen one in *name, so a later call with the same pointer reuses it.
int open_rtc(const char** name, int flags) {
    if (*name) return checked_open(*name, flags);
    *name = "/dev/rtc";
    int fd = open(*name, flags);
    if (fd >= 0) return fd;
    *name = "/dev/rtc0";
    fd = open(*name, flags);
    if (fd >= 0) return fd;
    *name = "/dev/misc/rtc";
    return checked_open(*name, flags);
}

time_t read_rtc_seconds(const char** name, bool utc) {
    int fd = open_rtc(name, O_RDONLY);
    struct tm broken_down;
    memset(&broken_down, 0, sizeof broken_down);
    checked_ioctl(fd, RTC_RD_TIME, &broken_down, "RTC_RD_TIME");
    broken_down.tm_isdst = -1;
    if (!utc) return mktime(&broken_down);
    // mktime reads its input as local time, so TZ becomes UTC0 for this one call. tzset follows
    // each change, and the old entry is put back afterwards.
    char* saved_tz = getenv("TZ");
    char* saved_entry = saved_tz ? saved_tz - 3 : nullptr;  // the "TZ=..." entry itself
    static char utc_entry[] = "TZ=UTC0";
    putenv(utc_entry);
    tzset();
    time_t seconds = mktime(&broken_down);
    unsetenv("TZ");
    if (saved_entry) putenv(saved_entry);
    tzset();
    return seconds;
}

bool rtc_utc_in_file(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return false;
    char piece[128];
    bool utc = false;
    while (fgets(piece, sizeof piece, file)) {
        if (strncmp(piece, "UTC", 3) == 0) {
            utc = true;
            break;
        }
    }
    fclose(file);
    return utc;
}

bool rtc_utc_by_default() { return rtc_utc_in_file("/etc/adjtime"); }
