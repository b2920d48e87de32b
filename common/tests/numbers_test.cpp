#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/numbers.h"

namespace {

constexpr suffix_entry dd_suffixes[] = {
    {"c", 1},        {"w", 2},       {"b", 512},         {"kD", 1000},      {"k", 1024}, {"K", 1024},
    {"MD", 1000000}, {"M", 1048576}, {"GD", 1000000000}, {"G", 1073741824}, {"", 0},
};

struct number_case {
    const char* text;
    int base;
    // Both limits are inclusive: 5 is accepted with min and max both 5. They apply after the
    // suffix has been multiplied in.
    uint32_t min, max;
    const suffix_entry* suffixes;
    uint32_t expected;
};

TEST(ParseNumber, AcceptsWholeNumbersInRange) {
    const number_case cases[] = {
        {"0", 10, 0, UINT32_MAX, nullptr, 0},
        {"4294967295", 10, 0, UINT32_MAX, nullptr, 4294967295u},
        {"ff", 16, 0, UINT32_MAX, nullptr, 255},
        {"017", 10, 0, UINT32_MAX, nullptr, 17},  // base 10: a leading 0 is not octal
        {"2k", 10, 0, UINT32_MAX, dd_suffixes, 2048},
        {"1kD", 10, 0, UINT32_MAX, dd_suffixes, 1000},
        {"3", 10, 0, UINT32_MAX, dd_suffixes, 3},  // no suffix is fine with a table
        {"3GD", 10, 0, UINT32_MAX, dd_suffixes, 3000000000u},
        {"65535", 10, 0, 65535, nullptr, 65535},
        {"5", 10, 5, 5, nullptr, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_number(c.text, c.base, c.min, c.max, c.suffixes), c.expected) << c.text;
    }
    // The wrappers are tried at their upper limits, and "3w" shows that the suffix table is passed
    // on: 3 * 2 = 6.
    EXPECT_EQ(parse_u16("65535"), 65535);
    EXPECT_EQ(parse_nonnegative_int("2147483647"), 2147483647u);
    EXPECT_EQ(parse_unsigned_decimal("3w", dd_suffixes), 6u);
}

TEST(ParseNumber, KeepsCallersErrno) {
    // Any nonzero value serves here; it would expose both a parser that clears errno and one that
    // leaves its own error in it.
    errno = EBADF;
    parse_number("12", 10, 0, 100);
    EXPECT_EQ(errno, EBADF);
}

struct death_case {
    const char* text;
    int base;
    uint32_t min, max;
    const suffix_entry* suffixes;
    // Used as a regular expression, which is why the plus sign in "\\+5" is escaped.
    const char* message;
};

TEST(ParseNumberDeathTest, RefusesWithTheFixedMessages) {
    // The threadsafe style runs the test binary afresh for the dying statement. googletest
    // restores its flags after each test, so every death test sets this itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Digits that overflow 32 bits by themselves are an "invalid number", as with 4294967296. "4G"
    // has small digits and only reaches 4 * 1073741824 = 4294967296 after scaling, so it gets the
    // range message instead.
    const death_case cases[] = {
        {" 5", 10, 0, UINT32_MAX, nullptr, "invalid number ' 5'"},
        {"\t5", 10, 0, UINT32_MAX, nullptr, "invalid number '\t5'"},
        {"+5", 10, 0, UINT32_MAX, nullptr, "invalid number '\\+5'"},
        {"-5", 10, 0, UINT32_MAX, nullptr, "invalid number '-5'"},
        {"", 10, 0, UINT32_MAX, nullptr, "invalid number ''"},
        {"5x", 10, 0, UINT32_MAX, nullptr, "invalid number '5x'"},
        {"99999999999", 10, 0, UINT32_MAX, nullptr, "invalid number '99999999999'"},
        {"4294967296", 10, 0, UINT32_MAX, nullptr, "invalid number '4294967296'"},
        {"2kk", 10, 0, UINT32_MAX, dd_suffixes, "invalid number '2kk'"},
        {"k", 10, 0, UINT32_MAX, dd_suffixes, "invalid number 'k'"},
        {"2kd", 10, 0, UINT32_MAX, dd_suffixes, "invalid number '2kd'"},  // case matters
        {"5GD", 10, 0, UINT32_MAX, dd_suffixes, "number 5GD is not in 0..4294967295 range"},
        {"4G", 10, 0, UINT32_MAX, dd_suffixes, "number 4G is not in 0..4294967295 range"},
        {"70000", 10, 0, 65535, nullptr, "number 70000 is not in 0..65535 range"},
        {"4", 10, 5, 9, nullptr, "number 4 is not in 5..9 range"},
        {"2k", 10, 0, 2000, dd_suffixes, "number 2k is not in 0..2000 range"},
    };
    // The anchors tie the message to the start and end of stderr, so extra output around it fails
    // the test.
    for (const auto& c : cases)
        EXPECT_EXIT(parse_number(c.text, c.base, c.min, c.max, c.suffixes), testing::ExitedWithCode(1),
                    std::string("^quorlin: ") + c.message + "\n$")
            << c.text;
}

TEST(ParseNumberSigned, AcceptsSignsAndTheFullRange) {
    // The lowest value is the delicate one: its magnitude, 2147483648, does not fit in int32_t, so
    // it cannot be parsed as a positive number and then negated in that type.
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"0", 0}, {"-5", -5}, {"+5", 5}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number_signed(c.text, 10, INT32_MIN, INT32_MAX), c.expected);
    EXPECT_EQ(parse_signed_decimal_range("-1073741824", -1073741824, 1073741823), -1073741824);
}

TEST(ParseNumberSignedDeathTest, RefusesWithTheFixedMessages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The messages reveal two checks. The sign is taken off first and the magnitude tested against
    // 0..2147483647, or 0..2147483648 after a minus, with errors quoting only the remaining
    // digits: "--5" complains about '-5'. A value that passes, such as -6, is then held to the
    // caller's range and quoted with its sign.
    const struct {
        const char* text;
        int32_t min, max;
        const char* message;
    } cases[] = {
        {"-6", -5, 5, "number -6 is not in -5..5 range"},
        {"+6", -5, 5, "number \\+6 is not in -5..5 range"},
        {"2147483648", INT32_MIN, INT32_MAX, "number 2147483648 is not in 0..2147483647 range"},
        {"-2147483649", INT32_MIN, INT32_MAX, "number 2147483649 is not in 0..2147483648 range"},
        {"-99999999999", INT32_MIN, INT32_MAX, "invalid number '99999999999'"},
        {"--5", INT32_MIN, INT32_MAX, "invalid number '-5'"},
        {"-", INT32_MIN, INT32_MAX, "invalid number ''"},
        {"1x", INT32_MIN, INT32_MAX, "invalid number '1x'"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(parse_number_signed(c.text, 10, c.min, c.max), testing::ExitedWithCode(1),
                    std::string("^quorlin: ") + c.message + "\n$")
            << c.text;
}

TEST(ScanNumbers, FollowTheErrnoContract) {
    // Errno 0 means the whole text was used. EINVAL means a good value followed by a separator
    // such as a comma or space, with end on that character. ERANGE covers overflow and malformed
    // text, including a letter straight after the digits, and returns UINT32_MAX. Since
    // "4294967295" legitimately returns the same value with errno 0, callers must look at errno.
    const struct {
        const char* text;
        int base;
        uint32_t value;
        int error;
        size_t end;
    } cases[] = {
        {"12", 10, 12, 0, 2},
        {"12,34", 10, 12, EINVAL, 2},
        {"12 ", 10, 12, EINVAL, 2},
        {"12abc", 10, UINT32_MAX, ERANGE, 2},
        {"-1", 10, UINT32_MAX, ERANGE, 0},
        {" 1", 10, UINT32_MAX, ERANGE, 0},
        {"", 10, UINT32_MAX, ERANGE, 0},
        {"4294967295", 10, UINT32_MAX, 0, 10},
        {"4294967296", 10, UINT32_MAX, ERANGE, 10},
        {"4294967296,", 10, UINT32_MAX, ERANGE, 10},
        {"ff", 16, 255, 0, 2},
        {"0x1f", 0, 31, 0, 4},
        {"fg", 16, UINT32_MAX, ERANGE, 1},
    };
    for (const auto& c : cases) {
        char* end = nullptr;
        // A leftover errno must not survive: success has to store 0 explicitly.
        errno = 12345;
        EXPECT_EQ(scan_unsigned(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
        // A null end pointer is allowed and must not change the value.
        errno = 12345;
        EXPECT_EQ(scan_unsigned(c.text, nullptr, c.base), c.value) << c.text;
    }
}

TEST(ScanNumbers, SignedAndWideForms) {
    errno = 0;
    EXPECT_EQ(scan_signed("-12", nullptr, 10), -12);
    EXPECT_EQ(errno, 0);
    // Unlike parse_number_signed, scan_signed refuses a leading plus. Malformed text gives -1,
    // which is also a real value, so only errno tells them apart.
    EXPECT_EQ(scan_signed("+12", nullptr, 10), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(scan_signed("--1", nullptr, 10), -1);
    EXPECT_EQ(errno, ERANGE);
    // Overflow returns the nearest limit, not the -1 used for malformed text.
    EXPECT_EQ(scan_signed("2147483648", nullptr, 10), INT32_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(scan_signed("-2147483648", nullptr, 10), INT32_MIN);
    EXPECT_EQ(errno, 0);
    char* end = nullptr;
    EXPECT_EQ(scan_signed("-7:", &end, 10), -7);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(*end, ':');

    EXPECT_EQ(scan_unsigned64("18446744073709551615", nullptr, 10), UINT64_MAX);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(scan_unsigned64("18446744073709551616", nullptr, 10), UINT64_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(scan_unsigned64("0x10", nullptr, 0), 16u);
    // Base 0 goes by the prefix, so a leading 0 means octal here: "010" is 8.
    EXPECT_EQ(scan_unsigned64("010", nullptr, 0), 8u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(scan_signed64("-9223372036854775808", nullptr, 10), INT64_MIN);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(scan_signed64("9223372036854775808", nullptr, 10), INT64_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(scan_signed64("5q", nullptr, 10), -1);
    EXPECT_EQ(errno, ERANGE);
}

TEST(FormatSize, RoundsAndScales) {
    const struct {
        uint64_t size;
        // The size is multiplied by block_size. A nonzero unit gives a rounded count of that unit:
        // 10 * 512 / 1024 = 5. Unit 0 picks a suffix and shows tenths; block_size 0 with unit 0
        // takes plain bytes and drops the tenths.
        unsigned long block_size, unit;
        const char* expected;
    } cases[] = {
        {0, 1, 0, "0"},
        {0, 1024, 1024, "0"},
        {0, 0, 0, "0"},
        {1023, 1, 0, "1023"},
        {1024, 1, 0, "1.0K"},
        {1536, 1, 0, "1.5K"},
        {2047, 1, 0, "2.0K"},
        {4, 1024, 0, "4.0K"},
        {1048575, 1, 0, "1.0M"},
        {1536ull << 20, 1, 0, "1.5G"},
        {1536, 0, 0, "2K"},
        {1500, 0, 0, "2K"},  // the rounded tenth is 5
        {1400, 0, 0, "1K"},
        {1023, 0, 0, "1023"},
        {10, 512, 1024, "5"},
        {1536, 1, 1024, "2"},
        {1535, 1, 1024, "1"},
        {3, 1, 1048576, "0"},
        {UINT64_MAX, 1, 0, "16.0E"},
    };
    // Rounding can carry into the next suffix: 1048575 is just under 1024K and prints as "1.0M".
    // Without tenths it happens twice: 1500 / 1024 = 1.46 becomes 1.5 and then "2K", while 1400
    // becomes 1.4 and then "1K".
    for (const auto& c : cases)
        EXPECT_STREQ(format_size(c.size, c.block_size, c.unit), c.expected)
            << c.size << " " << c.block_size << " " << c.unit;
}

TEST(FormatScaled5, FitsFiveColumns) {
    const struct {
        uint64_t value;
        const char* expected;
    } cases[] = {
        {0, "    0"},        {99999, "99999"},     {100000, "97.6k"},     {1024000, "1000k"},
        {10240000, " 9.7m"}, {102400000, "97.6m"}, {UINT64_MAX, "15.9e"}, {1ull << 60, "1024p"},
    };
    for (const auto& c : cases) {
        char out[6] = "#####";
        format_scaled5(c.value, out, " kmgtpe");
        EXPECT_EQ(std::string(out, 6), std::string(c.expected) + '\0') << c.value;
    }
}

TEST(Decimal, WritesDigitsWithoutNul) {
    char buf[16];
    // The filler shows where writing stopped; a stray NUL would replace the '#' at end.
    memset(buf, '#', sizeof buf);
    char* end = uint_to_decimal(0, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, end), "0");
    EXPECT_EQ(*end, '#');
    end = uint_to_decimal(4294967295u, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, end), "4294967295");
    // Too little room keeps the leading digits and leaves one byte of the given size unused: size
    // 4 yields "123". Size 0 writes no digits and returns the start.
    end = uint_to_decimal(12345, buf, 4);
    EXPECT_EQ(std::string(buf, end), "123");
    EXPECT_EQ(uint_to_decimal(7, buf, 0), buf);
    end = int_to_decimal(INT32_MIN, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, end), "-2147483648");
    EXPECT_STREQ(uint_to_text(42), "42");
    EXPECT_STREQ(int_to_text(-42), "-42");
}

TEST(Clocks, AgreeWithEachOther) {
    // Milliseconds must be read first: the later microsecond reading can then only be equal or
    // greater, unless the clock is set back in between.
    uint64_t ms = clock_ms();
    uint64_t us = clock_us();
    EXPECT_GT(ms, 1600000000000ull);
    EXPECT_LE(ms, us / 1000);
}

// Gives 7 May 2026, 08:09:10, since tm_mon counts from 0 and tm_year from 1900. The fields all
// differ, so a mix-up between them shows.
struct tm fixed_now() {
    struct tm tm = {};
    tm.tm_year = 126;  // 2026
    tm.tm_mon = 4;
    tm.tm_mday = 7;
    tm.tm_hour = 8;
    tm.tm_min = 9;
    tm.tm_sec = 10;
    return tm;
}

TEST(ParseDate, AcceptsEveryForm) {
    // A run of digits is read in pairs from the right: minute, hour, day, month, year, so "311145"
    // is day 31 at 11:45. Seconds stay at 10 unless given. A two-digit year takes the century that
    // puts it within 50 years of now: from 2026, 75 is 2075 and 77 is 1977.
    const struct {
        const char* text;
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {"10:20", 126, 4, 7, 10, 20, 10},
        {"10:20:30", 126, 4, 7, 10, 20, 30},
        {"12.25-10:20", 126, 11, 25, 10, 20, 10},
        {"12.25-10:20:05", 126, 11, 25, 10, 20, 5},
        {"2022.04.20-14:55", 122, 3, 20, 14, 55, 10},
        {"2022-04-20 14:55:30", 122, 3, 20, 14, 55, 30},
        {"45", 126, 4, 7, 8, 45, 10},
        {"1145", 126, 4, 7, 11, 45, 10},
        {"311145", 126, 4, 31, 11, 45, 10},
        {"12311145", 126, 11, 31, 11, 45, 10},
        {"9912311145", 99, 11, 31, 11, 45, 10},
        {"7512311145", 175, 11, 31, 11, 45, 10},
        {"7712311145", 77, 11, 31, 11, 45, 10},
        {"0012311145", 100, 11, 31, 11, 45, 10},
        {"202204201455.30", 122, 3, 20, 14, 55, 30},
        {"1455.07", 126, 4, 7, 14, 55, 7},
    };
    for (const auto& c : cases) {
        struct tm tm = fixed_now();
        parse_date(c.text, &tm);
        EXPECT_EQ(tm.tm_year, c.year) << c.text;
        EXPECT_EQ(tm.tm_mon, c.mon) << c.text;
        EXPECT_EQ(tm.tm_mday, c.mday) << c.text;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.text;
        EXPECT_EQ(tm.tm_min, c.min) << c.text;
        EXPECT_EQ(tm.tm_sec, c.sec) << c.text;
    }
}

TEST(ParseDate, TwoDigitYearsBeforeNineteenFifty) {
    struct tm tm = fixed_now();
    // Seen from 1930 the nearest 99 is 1899, which would make tm_year negative; 1999 is expected
    // instead.
    tm.tm_year = 30;
    parse_date("9901010000", &tm);
    EXPECT_EQ(tm.tm_year, 99);
    tm.tm_year = 190;  // 2090: 10 is 2110, not 2010
    parse_date("1001010000", &tm);
    EXPECT_EQ(tm.tm_year, 210);
}

TEST(ParseDate, AtSecondsIsLocalTime) {
    setenv("TZ", "UTC0", 1);
    tzset();
    struct tm tm = fixed_now();
    parse_date("@0", &tm);
    EXPECT_EQ(tm.tm_year, 70);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_hour, 0);
    parse_date("@4102444800", &tm);  // past 2038
    EXPECT_EQ(tm.tm_year, 200);
    parse_date("@-86400", &tm);
    EXPECT_EQ(tm.tm_year, 69);
    setenv("TZ", "EST5", 1);
    tzset();
    // Five hours west of UTC the epoch falls at 19:00 on the previous day.
    parse_date("@0", &tm);
    EXPECT_EQ(tm.tm_hour, 19);
    unsetenv("TZ");
    tzset();
}

TEST(MakeTime, TheSecondBeforeTheEpochIsATime) {
    setenv("TZ", "UTC0", 1);
    tzset();
    struct tm tm = {};
    tm.tm_year = 69;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    // mktime returns -1 both for failure and for this valid second, so the return value alone must
    // not be treated as an error.
    EXPECT_EQ(make_time_or_die(&tm, "x"), -1);
    tm = {};
    tm.tm_year = 122;
    tm.tm_mon = 3;
    tm.tm_mday = 20;
    tm.tm_hour = 14;
    tm.tm_min = 55;
    tm.tm_sec = 30;
    EXPECT_EQ(make_time_or_die(&tm, "x"), 1650466530);
    unsetenv("TZ");
    tzset();
}

TEST(MakeTimeDeathTest, UnrepresentableTimesDie) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct tm tm = {};
    // The seconds add about 68 years to the last day of the largest year, so the normalised year
    // cannot fit in an int even where time_t has 64 bits.
    tm.tm_year = INT_MAX;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_sec = INT_MAX;
    EXPECT_EXIT(make_time_or_die(&tm, "far away"), testing::ExitedWithCode(1), "^quorlin: invalid date 'far away'\n$");
}

TEST(ParseDateDeathTest, RefusesLeftovers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* bad[] = {"10:20x", "10:20:30x", "10:20:",  "1:", "x:1",  "123", "1234567", "12345678901",
                         "1234x",  "1234.",     "1234.5x", "@",  "@12x", "@x",  "",        "2022-04-20"};
    for (const char* text : bad) {
        struct tm tm = fixed_now();
        EXPECT_EXIT(parse_date(text, &tm), testing::ExitedWithCode(1),
                    std::string("^quorlin: invalid date '") + text + "'\n$")
            << text;
    }
}

TEST(ParseDateDeathTest, RefusesFieldsOutOfRange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A day is checked against its own month (and year).
    const char* bad[] = {"24:00", "10:60", "10:20:61", "13.01-10:00", "06.31-10:00", "2023.02.29-10:00",
                         "2460",  "0061",  "321200",   "13011200",    "1231235959",  "202302291200"};
    for (const char* text : bad) {
        struct tm tm = fixed_now();
        EXPECT_EXIT(parse_date(text, &tm), testing::ExitedWithCode(1),
                    std::string("^quorlin: invalid date '") + text + "'\n$")
            << text;
    }
    // The leap day of a leap year and a leap second are dates.
    struct tm tm = fixed_now();
    parse_date("2024.02.29-10:00:60", &tm);
    EXPECT_EQ(tm.tm_mday, 29);
    EXPECT_EQ(tm.tm_sec, 60);
}

TEST(Signals, NamesAndNumbers) {
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"sigterm", 15}, {"SIGTERM", 15}, {"term", 15},   {"HUP", 1},  {"1", 1},   {"0", 0},
        {"EXIT", 0},     {"SigKill", 9},  {"stkflt", 16}, {"SYS", 31}, {"40", 40}, {"SIGFOO", -1},
        {"SIG", -1},     {"", -1},        {"-1", -1},     {"9x", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(signal_number_from_text(c.text), c.number) << c.text;
    EXPECT_STREQ(signal_name(0), "EXIT");
    EXPECT_STREQ(signal_name(16), "STKFLT");
    EXPECT_STREQ(signal_name(31), "SYS");
    EXPECT_STREQ(signal_name(32), "32");
    EXPECT_STREQ(signal_name(-3), "-3");
}

TEST(Signals, ListingFormat) {
    testing::internal::CaptureStdout();
    print_signal_names();
    fflush(stdout);
    std::string listing = testing::internal::GetCapturedStdout();
    EXPECT_EQ(listing.substr(0, 15), " 1) HUP\n 2) INT");
    EXPECT_NE(listing.find("\n16) STKFLT\n"), std::string::npos);
    EXPECT_EQ(listing.substr(listing.size() - 8), "31) SYS\n");
    // One line for each signal from 1 to 31; EXIT, number 0, is not listed.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 31);
}

}  // namespace
