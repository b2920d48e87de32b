// hwclock: read the real-time clock, or set it from the system clock and back.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "devices/device_tools.h"

namespace {

// The C library refuses the time and the zone in one call, so the zone goes first.
void set_system_time(const struct timeval* time, const struct timezone* zone) {
    // The zone-only call can make Linux shift the clock once after boot; setting the time second
    // overwrites that shift. If the zone is refused, the time is left alone.
    if (settimeofday(nullptr, zone) != 0 || settimeofday(time, nullptr) != 0) die_errno("settimeofday");
}

constexpr char hwclock_spec[] = "lurswtf:";
constexpr uint32_t OPT_LOCAL = option_bit(hwclock_spec, 'l'), OPT_UTC = option_bit(hwclock_spec, 'u'),
                   OPT_TO_SYSTEM = option_bit(hwclock_spec, 's'), OPT_FROM_SYSTEM = option_bit(hwclock_spec, 'w'),
                   OPT_TIME_ZONE = option_bit(hwclock_spec, 't');

void clock_to_system(const char** rtc_name, bool utc) {
    // The zone must be known before its offset is taken.
    tzset();
    // The struct keyword is needed because the C library also has a variable named timezone, used
    // on the next line.
    struct timezone zone;
    zone.tz_minuteswest = static_cast<int>(timezone / 60 - 60 * daylight);
    zone.tz_dsttime = 0;
    struct timeval now;
    now.tv_sec = read_rtc_seconds(rtc_name, utc);
    now.tv_usec = 0;
    set_system_time(&now, &zone);
}

void system_to_clock(const char** rtc_name, bool utc) {
    // Opened before the time is taken, so that a slow open doesn't make the time written stale.
    int fd = open_rtc(rtc_name, O_WRONLY);
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm broken_down;
    time_t seconds = now.tv_sec;
    if (utc) gmtime_r(&seconds, &broken_down);
    else localtime_r(&seconds, &broken_down);
    broken_down.tm_isdst = 0;
    // struct tm begins with the same nine int fields as the kernel's struct rtc_time, so its
    // address can be passed.
    checked_ioctl(fd, RTC_SET_TIME, &broken_down, "RTC_SET_TIME");
}

void set_kernel_time_zone(bool utc) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    // localtime also sets the variable timezone, as tzset does, so it has to run before that is
    // read below.
    struct tm* local = localtime(&seconds);
    struct timezone zone;
    // timezone counts seconds west of UTC: 18000 gives 300 minutes, and 240 while summer time is
    // in force.
    zone.tz_minuteswest = static_cast<int>(timezone / 60);
    if (local->tm_isdst > 0) zone.tz_minuteswest -= 60;
    zone.tz_dsttime = 0;
    gettimeofday(&now, nullptr);
    // A system clock loaded with local time is moved to UTC: at 240 minutes west it goes 14400
    // seconds forward.
    if (!utc) now.tv_sec += zone.tz_minuteswest * 60;
    set_system_time(&now, &zone);
}

}  // namespace

int hwclock_main(int, char** argv) {
    const char* rtc_name = nullptr;
    option_rules = "r--wst:w--rst:s--wrt:t--rsw:l--u:u--l";
    uint32_t options = parse_options(argv, hwclock_spec, &rtc_name);

    bool utc = (options & (OPT_LOCAL | OPT_UTC)) ? (options & OPT_UTC) != 0 : rtc_utc_by_default();
    if (options & OPT_TO_SYSTEM) {
        clock_to_system(&rtc_name, utc);
    } else if (options & OPT_FROM_SYSTEM) {
        system_to_clock(&rtc_name, utc);
    } else if (options & OPT_TIME_ZONE) {
        set_kernel_time_zone(utc);
    } else {
        time_t seconds = read_rtc_seconds(&rtc_name, utc);
        char* text = ctime(&seconds);
        if (!text) die("invalid date");
        // ctime ends its text with a newline, which would split the output line.
        text[strcspn(text, "\n")] = '\0';
        printf("%s  0.000000 seconds\n", text);
        flush_stdout_checked_and_exit(0);
    }
    return 0;
}
