// Date arguments of date(1) and touch: clock times, dotted dates, packed
// digit runs, @seconds and ISO 8601 dates and times.
#include "common/dates.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/numbers.h"
#include "core/messages.h"

// Being noreturn, this can end a branch or a switch default with no return after it.
[[noreturn]] static void die_invalid_date(const char* text) { die("invalid date '%s'", text); }

// month counts from 1 and must be 1 to 12, since it indexes the table. February has 29 days in
// 2000 (divisible by 400) but 28 in 1900.
static int days_in_month(int year, int month) {
    static constexpr unsigned char days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A field out of its range (25:00, a 13th month, 30 February) is a mistake,
// not a date for mktime to carry over into the next day or year.
static void check_calendar(const struct tm* tm, const char* text) {
    // The month is tested first: && stops there, so days_in_month is not called with an index
    // outside its table. A second of 60 passes, for leap seconds.
    bool valid = tm->tm_mon >= 0 && tm->tm_mon <= 11 && tm->tm_mday >= 1 &&
                 tm->tm_mday <= days_in_month(tm->tm_year + 1900, tm->tm_mon + 1) && tm->tm_hour >= 0 &&
                 tm->tm_hour <= 23 && tm->tm_min >= 0 && tm->tm_min <= 59 && tm->tm_sec >= 0 && tm->tm_sec <= 60;
    if (!valid) die_invalid_date(text);
}

// After the minutes: nothing, or ":" and seconds with nothing after them.
static void read_seconds_after(const char* rest, const char* text, struct tm* tm) {
    // Without seconds in the text, tm_sec keeps what the caller put there.
    if (*rest == '\0') return;
    if (*rest != ':') die_invalid_date(text);
    unsigned seconds;
    int used = 0;
    // %n stores how many characters were read, so the character after them must end the text:
    // ":30x" is refused.
    if (sscanf(rest + 1, "%u%n", &seconds, &used) != 1 || rest[1 + used] != '\0') die_invalid_date(text);
    tm->tm_sec = static_cast<int>(seconds);
}

// Tries the forms in turn. Each pattern stops at the first separator that differs, so
// "2024.01.02-10:20" gives 1 and 2 conversions before the third pattern gives all 5. A failed try
// may leave values in the locals, but a matching one sets each local it uses. %n is not counted in
// the result.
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

// Does not check its input: parse_digit_form has already made sure that the characters are digits.
static int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// A two-digit year lands within 50 years of the current one.
static int window_year(int two_digit, int current_year) {
    // Both years count from 1900, as tm_year does. Before 1950 the two digits are taken as they
    // stand, in the 1900s.
    if (current_year < 50) return two_digit;
    int year = current_year / 100 * 100 + two_digit;
    // With 124 (2024) as the current year, 75 first becomes 175, which is above 174, and so ends
    // as 75 (1975); 74 stays 174 (2074). With 99 (1999), 10 is below 49 and becomes 110 (2010).
    if (year < current_year - 50) year += 100;
    else if (year > current_year + 50) year -= 100;
    return year;
}

// The length alone decides which fields are present, always ending with the minute: "151230" is
// day 15 at 12:30. Fields not given keep the caller's values, and tm_year must hold the current
// year on entry for the ten-digit form.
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
    // From here p moves through the fields from largest to smallest; each test lets a shorter text
    // join at its own first field.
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
    // All the counted digits are used up, so p is at the dot or at the end of the text.
    if (*p == '.') {
        unsigned seconds;
        int used = 0;
        if (sscanf(p + 1, "%u%n", &seconds, &used) != 1 || p[1 + used] != '\0') die_invalid_date(text);
        tm->tm_sec = static_cast<int>(seconds);
    }
}

// The caller fills *tm beforehand, as the calendar forms change only the fields they name. The "@"
// form replaces the whole structure through localtime_r and so needs no calendar check.
void parse_date(const char* text, struct tm* tm) {
    if (strchr(text, ':')) {
        parse_clock_form(text, tm);
        check_calendar(tm, text);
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
    check_calendar(tm, text);
}

time_t make_time_or_die(struct tm* tm, const char* text) {
    // -1 is also 23:59:59 on the last day of 1969; only errno tells a failure.
    int saved_errno = errno;
    // A value left in errno by an earlier call would make a genuine -1 look like a failure.
    errno = 0;
    time_t when = mktime(tm);
    bool failed = when == static_cast<time_t>(-1) && errno != 0;
    errno = saved_errno;
    if (failed) die_invalid_date(text);
    return when;
}

namespace {

// Exactly `count` digits at *p, advancing it; -1 when they are not there.
int fixed_digits(const char*& p, int count) {
    int value = 0;
    for (int i = 0; i < count; i++, p++) {
        // p stays on the offending character, so a short text is never read past its terminator.
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// What parse_iso finds. It sets only the date and clock members of fields; the caller supplies the
// others. The remaining members are meaningful only when it returns true.
struct iso_date {
    struct tm fields;
    long nanoseconds;
    bool zoned;
    long zone_offset;  // seconds east of UTC
};

// Also catches the -1 of fixed_digits, since the lower bounds used here are 0 or 1.
bool in_range(int value, int low, int high) { return value >= low && value <= high; }

// YYYY-MM-DD, then optionally "T" (or a blank) and hh:mm[:ss[.fraction]],
// then optionally a zone: Z, +hh, +hhmm or +hh:mm. False when the text has
// another form (or a field out of range).
bool parse_iso(const char* text, iso_date* out) {
    const char* p = text;
    struct tm& tm = out->fields;
    int year = fixed_digits(p, 4);
    if (year < 0 || *p++ != '-') return false;
    int month = fixed_digits(p, 2);
    // A failed month is not tested yet: in "2024-1-01" the month is -1 with p on the dash, and the
    // range check below refuses it.
    if (*p++ != '-') return false;
    int day = fixed_digits(p, 2);
    if (!in_range(month, 1, 12) || !in_range(day, 1, days_in_month(year, month))) return false;
    // A date without a time means midnight, not the clock time of the caller's base.
    int hour = 0, minute = 0, second = 0;
    out->nanoseconds = 0;
    if (*p == 'T' || *p == 't' || *p == ' ') {
        p++;
        hour = fixed_digits(p, 2);
        if (*p++ != ':') return false;
        minute = fixed_digits(p, 2);
        if (!in_range(hour, 0, 23) || !in_range(minute, 0, 59)) return false;
        if (*p == ':') {
            p++;
            second = fixed_digits(p, 2);
            if (!in_range(second, 0, 60)) return false;
            if (*p == '.' || *p == ',') {
                p++;
                if (*p < '0' || *p > '9') return false;
                long scale = 100000000;
                // ".5" adds 5 * 100000000. After nine digits scale is 0, so further digits are
                // read but add nothing.
                for (; *p >= '0' && *p <= '9'; p++, scale /= 10) out->nanoseconds += (*p - '0') * scale;
            }
        }
    }
    out->zoned = false;
    out->zone_offset = 0;
    if (*p == 'Z' || *p == 'z') {
        out->zoned = true;
        p++;
    } else if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1;
        int zone_hours = fixed_digits(p, 2);
        int zone_minutes = 0;
        if (*p == ':') p++;
        if (*p) zone_minutes = fixed_digits(p, 2);
        if (!in_range(zone_hours, 0, 24) || !in_range(zone_minutes, 0, 59)) return false;
        out->zoned = true;
        // "+05:30" gives 5 * 3600 + 30 * 60 = 19800; a minus sign applies to hours and minutes
        // alike.
        out->zone_offset = sign * (zone_hours * 3600L + zone_minutes * 60L);
    }
    if (*p) return false;
    // Reached only when the whole text matched, so a refused text leaves the calendar fields
    // untouched.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return true;
}

}  // namespace

// ISO 8601 is tried first; a text it refuses goes to parse_date with a fresh copy of *base, which
// dies if no form fits.
struct timespec parse_date_instant(const char* text, const struct tm* base) {
    iso_date iso;
    iso.fields = *base;
    if (parse_iso(text, &iso)) {
        if (iso.zoned) {
            iso.fields.tm_isdst = 0;
            time_t utc = timegm(&iso.fields);
            // timegm read the fields as UTC, so the offset comes off: 10:00 at +02:00 is 36000 -
            // 7200 = 28800 seconds into the day, 08:00 UTC.
            return {utc - iso.zone_offset, iso.nanoseconds};
        }
        // The base's summer time flag may not hold on the date given; -1 makes mktime work it out.
        iso.fields.tm_isdst = -1;
        return {make_time_or_die(&iso.fields, text), iso.nanoseconds};
    }
    struct tm tm = *base;
    // A time given to the minute means its first second.
    tm.tm_sec = 0;
    parse_date(text, &tm);
    // "@N" names an instant; a calendar text leaves summer time to mktime.
    if (text[0] != '@') tm.tm_isdst = -1;
    return {make_time_or_die(&tm, text), 0};
}

// Failures are gathered rather than reported at once: ok guards each read, and a single condition
// then judges all the fields before any but the year is stored.
struct timespec parse_touch_stamp(const char* text) {
    size_t digits = strcspn(text, ".");
    const char* p = text;
    time_t now = time(nullptr);
    struct tm tm;
    // Supplies the year for the eight-digit form.
    localtime_r(&now, &tm);
    bool ok = digits == 8 || digits == 10 || digits == 12;
    for (size_t i = 0; ok && i < digits; i++) ok = text[i] >= '0' && text[i] <= '9';
    if (ok && digits == 12) {
        tm.tm_year = fixed_digits(p, 4) - 1900;
    } else if (ok && digits == 10) {
        int year = fixed_digits(p, 2);
        // tm_year counts from 1900: 69 stays 69 (1969), while 24 becomes 124 (2024).
        tm.tm_year = year >= 69 ? year : year + 100;
    }
    int month = ok ? fixed_digits(p, 2) : -1;
    int day = ok ? fixed_digits(p, 2) : -1;
    int hour = ok ? fixed_digits(p, 2) : -1;
    int minute = ok ? fixed_digits(p, 2) : -1;
    int second = 0;
    if (ok && *p == '.') {
        p++;
        // A dot without two digits gives -1, which the range check refuses; anything after the two
        // digits is caught by the test of *p.
        second = fixed_digits(p, 2);
    }
    // The order matters: the month is known to be valid before days_in_month uses it.
    if (!ok || *p || !in_range(month, 1, 12) || !in_range(day, 1, days_in_month(tm.tm_year + 1900, month)) ||
        !in_range(hour, 0, 23) || !in_range(minute, 0, 59) || !in_range(second, 0, 60))
        die("invalid date format '%s'", text);
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    int saved = errno;
    // Cleared for the same reason as in make_time_or_die, which is not used here because its
    // message differs.
    errno = 0;
    time_t when = mktime(&tm);
    bool failed = when == static_cast<time_t>(-1) && errno != 0;
    errno = saved;
    if (failed) die("invalid date format '%s'", text);
    return {when, 0};
}
