// cal: a month or a year as a calendar, with the change of September 1752.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"

// Prints one month or a whole year as week rows that start on Sunday. month_cells fills a grid of
// 42 slots, week_line turns one row of it into fixed-width text, and print_month or print_year
// puts titles and headings around those rows. day_of_year_mode switches both the numbers and the
// column widths, so cal_main sets it before anything is laid out.
constexpr char cal_spec[] = "jy";
constexpr uint32_t CAL_JULIAN = option_bit(cal_spec, 'j'), CAL_YEAR = option_bit(cal_spec, 'y');

static int day_of_year_mode;

static constexpr int september_1752[19] = {1, 2, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
static constexpr int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Seven cells of 3 columns, less the last blank, make 20; day-of-year cells are one column wider,
// which makes 27.
static int week_width() { return 20 + 7 * day_of_year_mode; }

static bool is_leap(int year) {
    // Julian calendar up to the change, Gregorian after it.
    if (year <= 1752) return year % 4 == 0;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Slots run week by week from Sunday, and -1 marks a blank. The latest start, slot 6, puts a 31st
// day in slot 36, so 42 slots hold any month.
static void month_cells(int month, int year, int cells[42]) {
    for (int i = 0; i < 42; i++) cells[i] = -1;
    // 1 January to 31 August 1752 is 244 days, so 1 September shows as 245. The 30th shows as 274,
    // and October goes on from 275.
    int offset = day_of_year_mode ? 244 : 0;
    if (month == 9 && year == 1752) {
        for (int i = 0; i < 19; i++) cells[2 + i] = september_1752[i] + offset;
        return;
    }
    bool leap = is_leap(year);
    int first_day = 1;
    for (int m = 1; m < month; m++) first_day += days_in_month[m - 1];
    if (month > 2 && leap) first_day++;
    long y = year, before = year - 1;
    // Counts days from 1 January of year 1 with a leap day every fourth year. The next two lines
    // put back the century years divisible by 400 and take out those after 1700: 1 January 2024
    // gives 738901, then 738902, then 738899.
    long n = y * 365 + before / 4 + first_day - 365;
    if (before > 1600) n += (y - 1601) / 400;
    if (before > 1700) n -= before / 100 - 17;
    // The limit lies between 1 August 1752 (639766) and 1 October 1752 (639827), and the offsets
    // +5 and -6 differ by the 11 dropped days. 738899 gives 1, a Monday.
    int weekday = static_cast<int>(n > 639786 ? (n - 6) % 7 : (n + 5) % 7);
    int length = days_in_month[month - 1] + (month == 2 && leap ? 1 : 0);
    for (int d = 0; d < length; d++) cells[weekday + d] = day_of_year_mode ? first_day + d : d + 1;
}

// One week, full width (trailing blanks kept for joining).
static std::string week_line(const int cells[42], int week) {
    int cell_width = 3 + day_of_year_mode;
    // The extra column takes the blank after Saturday's number; the resize below cuts it off
    // again.
    std::string line(static_cast<size_t>(week_width() + 1), ' ');
    for (int i = 0; i < 7; i++) {
        int day = cells[week * 7 + i];
        if (day < 0) continue;
        char text[16];
        snprintf(text, sizeof text, day_of_year_mode ? "%3d " : "%2d ", day % 1000);
        line.replace(static_cast<size_t>(i * cell_width), strlen(text), text);
    }
    line.resize(static_cast<size_t>(week_width()));
    return line;
}

static void print_trimmed(std::string line) {
    // For a blank week the search gives npos, and npos + 1 wraps to 0, so the whole text goes and
    // an empty line is printed.
    line.erase(line.find_last_not_of(' ') + 1);
    printf("%s\n", line.c_str());
}

static std::string month_name(int month) {
    struct tm tm = {};
    tm.tm_mon = month - 1;
    char name[64];
    strftime(name, sizeof name, "%B", &tm);
    return name;
}

static std::string day_heading() {
    std::string heading(static_cast<size_t>(week_width()), ' ');
    for (int i = 0; i < 7; i++) {
        struct tm tm = {};
        tm.tm_wday = i;
        char name[64];
        strftime(name, sizeof name, "%a", &tm);
        heading.replace(static_cast<size_t>(day_of_year_mode + i * (day_of_year_mode + 3)), 2,
                        std::string(name).substr(0, 2).append(2 - std::min<size_t>(2, strlen(name)), ' '));
    }
    return heading;
}

static std::string centred(const std::string& text, int width) {
    int room = width - static_cast<int>(text.size());
    if (room <= 0) return text;
    return std::string(static_cast<size_t>(room / 2), ' ') + text +
           std::string(static_cast<size_t>(room - room / 2), ' ');
}

static void print_month(int month, int year) {
    char title[96];
    int length = snprintf(title, sizeof title, "%s %d", month_name(month).c_str(), year);
    int pad = (week_width() - length) / 2;
    printf("%*s%s\n%s\n", pad > 0 ? pad : 0, "", title, day_heading().c_str());
    int cells[42];
    month_cells(month, year, cells);
    for (int week = 0; week < 6; week++) print_trimmed(week_line(cells, week));
}

static void print_year(int year) {
    char title[16];
    snprintf(title, sizeof title, "%u", static_cast<unsigned>(year));
    // Three months of 20 columns with two gaps of 2 make 64; two months of 27 with one gap make
    // 56.
    printf("%s\n\n", centred(title, 64 - 8 * day_of_year_mode).c_str());
    int per_row = day_of_year_mode ? 2 : 3;
    std::string heading = day_heading();
    for (int first = 1; first <= 12; first += per_row) {
        int cells[3][42];
        std::string names, headings;
        for (int i = 0; i < per_row; i++) {
            const char* gap = i + 1 < per_row ? "  " : "";
            names += centred(month_name(first + i), week_width()) + gap;
            headings += heading + gap;
            month_cells(first + i, year, cells[i]);
        }
        printf("%s\n%s\n", names.c_str(), headings.c_str());
        for (int week = 0; week < 6; week++) {
            std::string line;
            for (int i = 0; i < per_row; i++) line += (i ? "  " : "") + week_line(cells[i], week);
            print_trimmed(line);
        }
    }
}

int cal_main(int, char** argv) {
    option_rules = "?2";
    uint32_t opts = parse_options(argv, cal_spec);
    day_of_year_mode = (opts & CAL_JULIAN) ? 1 : 0;
    char** operands = argv + optind;
    time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    int month = today.tm_mon + 1;
    int year = today.tm_year + 1900;
    bool year_view = opts & CAL_YEAR;
    // A lone operand is a year and selects the year view. With -y and two operands the month is
    // neither read nor checked.
    if (operands[0] && !operands[1]) {
        year = static_cast<int>(parse_decimal_range(operands[0], 1, 9999));
        year_view = true;
    } else if (operands[0]) {
        if (!year_view) month = static_cast<int>(parse_decimal_range(operands[0], 1, 12));
        year = static_cast<int>(parse_decimal_range(operands[1], 1, 9999));
    }
    if (year_view) print_year(year);
    else print_month(month, year);
    flush_stdout_checked_and_exit(0);
}
