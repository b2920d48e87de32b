// Date arguments of date(1): clock times, dotted dates, packed digit runs and @seconds.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/numbers.h"
#include "core/messages.h"

[[noreturn]] static void die_invalid_date(const char* text) { die("invalid date '%s'", text); }

// After the minutes: nothing, or ":" and seconds with nothing after them.
static void read_seconds_after(const char* rest, const char* text, struct tm* tm) {
    if (*rest == '\0') return;
    if (*rest != ':') die_invalid_date(text);
    unsigned seconds;
    int used = 0;
    if (sscanf(rest + 1, "%u%n", &seconds, &used) != 1 || rest[1 + used] != '\0') die_invalid_date(text);
    tm->tm_sec = static_cast<int>(seconds);
}

static void parse_clock_form(const char* text, struct tm* tm) {
    unsigned year, month, day, hour, minute;
    int used = 0;
    if (sscanf(text, "%u:%u%n", &hour, &minute, &used) == 2) {
        tm->tm_hour = static_cast<int>(hour);
        tm->tm_min = static_cast<int>(minute);
    } else if (sscanf(text, "%u.%u-%u:%u%n", &month, &day, &hour, &minute, &used) == 4) {
        tm->tm_mon = static_cast<int>(month) - 1;
        tm->tm_mday = static_cast<int>(day);
        tm->tm_hour = static_cast<int>(hour);
        tm->tm_min = static_cast<int>(minute);
    } else if (sscanf(text, "%u.%u.%u-%u:%u%n", &year, &month, &day, &hour, &minute, &used) == 5 ||
               sscanf(text, "%u-%u-%u %u:%u%n", &year, &month, &day, &hour, &minute, &used) == 5) {
        tm->tm_year = static_cast<int>(year) - 1900;
        tm->tm_mon = static_cast<int>(month) - 1;
        tm->tm_mday = static_cast<int>(day);
        tm->tm_hour = static_cast<int>(hour);
        tm->tm_min = static_cast<int>(minute);
    } else {
        die_invalid_date(text);
    }
    read_seconds_after(text + used, text, tm);
}

static int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// A two-digit year lands within 50 years of the current one.
static int window_year(int two_digit, int current_year) {
    if (current_year < 50) return two_digit;
    int year = current_year / 100 * 100 + two_digit;
    if (year < current_year - 50) year += 100;
    else if (year > current_year + 50) year -= 100;
    return year;
}

static void parse_digit_form(const char* text, struct tm* tm) {
    size_t count = strcspn(text, ".");
    for (size_t i = 0; i < count; i++)
        if (text[i] < '0' || text[i] > '9') die_invalid_date(text);
    const char* p = text;
    switch (count) {
    case 12:
        tm->tm_year = two_digits(p) * 100 + two_digits(p + 2) - 1900;
        p += 4;
        break;
    case 10:
        tm->tm_year = window_year(two_digits(p), tm->tm_year);
        p += 2;
        break;
    case 8:
    case 6:
    case 4:
    case 2: break;
    default: die_invalid_date(text);
    }
    if (count >= 8) {
        tm->tm_mon = two_digits(p) - 1;
        p += 2;
    }
    if (count >= 6) {
        tm->tm_mday = two_digits(p);
        p += 2;
    }
    if (count >= 4) {
        tm->tm_hour = two_digits(p);
        p += 2;
    }
    tm->tm_min = two_digits(p);
    p += 2;
    if (*p == '.') {
        unsigned seconds;
        int used = 0;
        if (sscanf(p + 1, "%u%n", &seconds, &used) != 1 || p[1 + used] != '\0') die_invalid_date(text);
        tm->tm_sec = static_cast<int>(seconds);
    }
}

void parse_date(const char* text, struct tm* tm) {
    if (strchr(text, ':')) {
        parse_clock_form(text, tm);
        return;
    }
    if (text[0] == '@') {
        // 64 bits, so that times after 2038 can be given.
        char* end = nullptr;
        int64_t seconds = scan_signed64(text + 1, &end, 10);
        if (errno) die_invalid_date(text);
        time_t when = static_cast<time_t>(seconds);
        if (!localtime_r(&when, tm)) die_invalid_date(text);
        return;
    }
    parse_digit_form(text, tm);
}

time_t make_time_or_die(struct tm* tm, const char* text) {
    // -1 is also 23:59:59 on the last day of 1969; only errno tells a failure.
    int saved_errno = errno;
    errno = 0;
    time_t when = mktime(tm);
    bool failed = when == static_cast<time_t>(-1) && errno != 0;
    errno = saved_errno;
    if (failed) die_invalid_date(text);
    return when;
}
