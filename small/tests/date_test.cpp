// date: showing times. Setting the clock is never tested; only the argument
// errors that end the applet before it would set anything.
#include <gtest/gtest.h>
#include <sys/time.h>

#include "core/testing/namespaces.h"
#include "core/testing/runner.h"
#include "small/tests/small_helpers.h"

using small_tests::run_host;
using testkit::run_applet;
using testkit::usage_text;

namespace {

// Shared by the tests below that expect the usage, either as the whole of standard error or as its
// end.
const std::string date_usage = usage_text("date", "[OPTIONS] [+FMT] [TIME]");

// TZ is set for every row, so the machine's own zone has no say. Digits alone are read by their
// number: four are a clock time, ten begin with a two-digit year, twelve with a full one, and
// seconds follow a dot. Year 99 means 1999 and 30 means 2030. %3N keeps the first three of the
// nine digits, and %%N is a plain "%N". In the last table @1656691200 is 16:00 UTC on 1 July 2022,
// which is 12:00 in summer time.
TEST(Date, ShowsGivenTimes) {
    testkit::check_rows(
        "date",
        {
            {"epoch", {"-d", "@0"}, "", "Thu Jan  1 00:00:00 UTC 1970\n"},
            {"+%f", {"-d", "@1650466530", "+%f"}, "", "2022.04.20-14:55:30\n"},
            {"+%f replaces the whole format", {"-d", "@1650466530", "+%fignored"}, "", "2022.04.20-14:55:30\n"},
            {"empty format", {"-d", "@0", "+"}, "", "\n"},
            {"format before -d", {"+%Y x", "-d", "@0"}, "", "1970 x\n"},
            {"before the epoch", {"-d", "@-86400", "+%F"}, "", "1969-12-31\n"},
            {"after 2038", {"-d", "@4102444800", "+%F"}, "", "2100-01-01\n"},
            {"digits and seconds", {"-d", "202204201455.30", "+%F %T"}, "", "2022-04-20 14:55:30\n"},
            {"date and time", {"-d", "2022-04-20 14:55:30", "+%s"}, "", "1650466530\n"},
            {"date and time without seconds", {"-d", "2022-04-20 14:55", "+%s"}, "", "1650466500\n"},
            {"dotted date", {"-d", "2022.04.20-14:55:30", "+%s"}, "", "1650466530\n"},
            {"month and day", {"-d", "12.25-10:20", "+%m-%d %H:%M:%S"}, "", "12-25 10:20:00\n"},
            {"clock with seconds", {"-d", "10:20:30", "+%T"}, "", "10:20:30\n"},
            {"clock", {"-d", "10:20", "+%T"}, "", "10:20:00\n"},
            {"hhmm", {"-d", "1455", "+%H:%M:%S"}, "", "14:55:00\n"},
            {"two-digit year 99", {"-d", "9912311145", "+%Y"}, "", "1999\n"},
            {"two-digit year 30", {"-d", "3012311145", "+%Y"}, "", "2030\n"},
            {"nanoseconds",
             {"-d", "2024-01-01T10:00:00.123456789Z", "+%s.%N %3N %%N"},
             "",
             "1704103200.123456789 123 %N\n"},
            {"nanoseconds of a whole second", {"-d", "@5", "+%N"}, "", "000000000\n"},
        },
        {.env = {"TZ=UTC0"}});
    // EST5 lies five hours behind UTC all year, so second 0 falls on the evening of 31 December.
    // -u overrides TZ, and with -R it writes "UTC" in place of the offset.
    testkit::check_rows("date",
                        {
                            {"-u", {"-u", "-d", "@0"}, "", "Thu Jan  1 00:00:00 UTC 1970\n"},
                            {"local", {"-d", "@0"}, "", "Wed Dec 31 19:00:00 EST 1969\n"},
                            {"-R", {"-R", "-d", "@0"}, "", "Wed, 31 Dec 1969 19:00:00 -0500\n"},
                            {"-u -R", {"-u", "-R", "-d", "@0"}, "", "Thu, 01 Jan 1970 00:00:00 UTC\n"},
                        },
                        {.env = {"TZ=EST5"}});
    // Summer time is left to the conversion for calendar texts.
    testkit::check_rows("date",
                        {
                            {"summer", {"-d", "2022-07-01 12:00", "+%H %Z"}, "", "12 EDT\n"},
                            {"winter", {"-d", "2022-01-01 12:00", "+%H %Z"}, "", "12 EST\n"},
                            {"instant in summer", {"-d", "@1656691200", "+%H %Z"}, "", "12 EDT\n"},
                        },
                        {.env = {"TZ=EST5EDT"}});
}

// The host's tool supplies the expected text, both in the default form and in that of -R.
TEST(Date, AgreesWithTheClassicToolOnSeconds) {
    // Besides the epoch and an ordinary time these are 29 February 2000, the second before the
    // epoch, and 2147483648, the first second that a signed 32-bit number cannot hold.
    for (const char* when : {"@0", "@1650466530", "@951782400", "@-1", "@2147483648"}) {
        for (const char* tz : {"UTC0", "EST5EDT", "Europe/Berlin"}) {
            // The same environment goes to both tools. LC_ALL=C keeps the host's tool from using
            // the names and layout of another language.
            const testkit::run_options options = {.env = {std::string("TZ=") + tz, "LC_ALL=C"}};
            EXPECT_EQ(run_applet("date", {"-d", when}, options).out,
                      run_host("/usr/bin/date", {"-d", when}, options).out)
                << when << " " << tz;
            EXPECT_EQ(run_applet("date", {"-R", "-d", when}, options).out,
                      run_host("/usr/bin/date", {"-R", "-d", when}, options).out)
                << when << " " << tz;
        }
    }
}

// Berlin is one hour ahead of UTC in winter and two in summer, so a wrong offset shows at once. A
// text without a zone is local time, and one with a zone is converted: 10:00+05:30 is 04:30 UTC
// and prints as 05:30, and 10:00-0200 is 12:00 UTC and prints as 13:00. With -u the text itself is
// read as UTC too, so 12:00 stays 12:00. -Ins writes a comma before the fraction, padded to nine
// digits.
TEST(Date, IsoDatesAndTimes) {
    testkit::check_rows(
        "date",
        {
            {"date alone is midnight", {"-d", "2024-01-01", "+%F %T"}, "", "2024-01-01 00:00:00\n"},
            {"date and time", {"-d", "2024-01-01T10:00:00", "+%F %T"}, "", "2024-01-01 10:00:00\n"},
            {"without seconds", {"-d", "2024-01-01T10:20", "+%T"}, "", "10:20:00\n"},
            {"a blank for the T", {"-d", "2024-01-01 10:20:30", "+%T"}, "", "10:20:30\n"},
            {"zone Z", {"-d", "2024-01-01T10:00:00Z", "+%H"}, "", "11\n"},
            {"zone offset", {"-d", "2024-01-01T10:00:00+05:30", "+%H:%M"}, "", "05:30\n"},
            {"zone offset without colon", {"-d", "2024-01-01T10:00-0200", "+%H:%M"}, "", "13:00\n"},
            {"leap day", {"-d", "2024-02-29", "+%j"}, "", "060\n"},
            {"-I", {"-I", "-d", "2024-06-01T12:34:56.25"}, "", "2024-06-01\n"},
            {"-Ihours", {"-Ihours", "-d", "2024-06-01T12:34:56.25"}, "", "2024-06-01T12+02:00\n"},
            {"-Iminutes", {"-Iminutes", "-d", "2024-06-01T12:34:56.25"}, "", "2024-06-01T12:34+02:00\n"},
            {"-Iseconds", {"-Iseconds", "-d", "2024-06-01T12:34:56.25"}, "", "2024-06-01T12:34:56+02:00\n"},
            {"-Ins keeps the fraction",
             {"-Ins", "-d", "2024-06-01T12:34:56.25"},
             "",
             "2024-06-01T12:34:56,250000000+02:00\n"},
            {"a unique start of a word", {"-Is", "-d", "@0"}, "", "1970-01-01T01:00:00+01:00\n"},
            {"--iso-8601 and --date", {"--iso-8601=minutes", "--date=@0"}, "", "1970-01-01T01:00+01:00\n"},
            {"-u", {"-u", "-Iseconds", "-d", "2024-06-01T12:00:00"}, "", "2024-06-01T12:00:00+00:00\n"},
            {"--utc", {"--utc", "-Iseconds", "-d", "@0"}, "", "1970-01-01T00:00:00+00:00\n"},
        },
        {.env = {"TZ=Europe/Berlin"}});
    // The classic tool reads and writes the same texts the same way.
    for (const char* tz : {"UTC0", "Europe/Berlin", "America/New_York"}) {
        const testkit::run_options options = {.env = {std::string("TZ=") + tz}};
        // Two of the texts lie next to a clock change: 03:30 on 31 March 2024 is in the first hour
        // of summer time in Berlin, and 01:30 on 3 November 2024 comes twice in New York, so both
        // tools must choose the same one.
        for (const char* text : {"2024-01-01", "2024-07-01T10:00:00", "2024-03-31T03:30", "2024-01-01T10:00:00Z",
                                 "2024-01-01T10:00:00.5+02:00", "2024-11-03 01:30:00"}) {
            // -Id is a short form of the date alone, matched by the start of the word like -Is
            // above.
            for (const char* iso : {"-Iseconds", "-Ins", "-Ihours", "-Id"}) {
                std::vector<std::string> args = {iso, "-d", text};
                EXPECT_EQ(run_applet("date", args, options).out, run_host("/usr/bin/date", args, options).out)
                    << tz << " " << iso << " " << text;
            }
            EXPECT_EQ(run_applet("date", {"-d", text}, options).out,
                      run_host("/usr/bin/date", {"-d", text}, options).out)
                << tz << " " << text;
        }
    }
}

TEST(Date, ReferenceFileAndNow) {
    testkit::scratch_dir dir;
    dir.write("f", "");
    // The first entry is the access time and the second the modification time. They differ so that
    // the output shows which one -r reads.
    struct timeval times[2] = {{1000, 0}, {1650466530, 0}};
    ASSERT_EQ(utimes((dir / "f").c_str(), times), 0);
    auto r = run_applet("date", {"-r", dir / "f", "+%s"});
    EXPECT_EQ(r.out, "1650466530\n");
    // The text replaces the file's time, but fields it leaves out come from the file.
    r = run_applet("date", {"-r", dir / "f", "-d", "10:00", "+%F %T"}, {.env = {"TZ=UTC0"}});
    // Only the clock was given, so the day is still that of the file.
    EXPECT_EQ(r.out, "2022-04-20 10:00:00\n");
    r = run_applet("date", {"-r", dir / "missing"});
    EXPECT_EQ(r.err, "date: can't stat '" + (dir / "missing") + "': No such file or directory\n");
    EXPECT_EQ(r.status, 1);

    // Now: the same second as the host tool, or the next one.
    auto ours = run_applet("date", {"+%s"});
    long now = std::stol(ours.out);
    long host = std::stol(run_host("/usr/bin/date", {"+%s"}).out);
    // The applet ran first, so the host's second is equal or later. Its lead is allowed to be one
    // second, for a tick between the two runs.
    EXPECT_LE(host - now, 1);
    EXPECT_GE(host - now, 0);
}

// The format is 1500 characters long after its "+" and expands to 500 x 5 = 2500, so a fixed
// buffer of a common size such as 1024 would show up as a cut line.
TEST(Date, LongFormatsAreNotCut) {
    std::string format = "+";
    for (int i = 0; i < 500; i++) format += "%Y-";
    std::string expected;
    for (int i = 0; i < 500; i++) expected += "1970-";
    auto r = run_applet("date", {"-u", "-d", "@0", format});
    EXPECT_EQ(r.out, expected + "\n");
}

// Each failure leaves standard output empty and gives status 1. Digits are split by their number
// before the ranges are checked: "1231235959" is year 12, month 31, and "12312400" is 31 December
// at 24:00. 2023 is no leap year, so its 29 February is refused. The number of operands is checked
// before their content, so "a b" gives the usage and no complaint about a date. argv0 is set
// because messages on options begin with the name the program was started under.
TEST(Date, Failures) {
    testkit::check_rows(
        "date",
        {
            {"junk after the clock", {"-d", "10:20x"}, "", "", 1, "date: invalid date '10:20x'\n"},
            {"@ alone", {"-d", "@"}, "", "", 1, "date: invalid date '@'\n"},
            {"@ and junk", {"-d", "@12x"}, "", "", 1, "date: invalid date '@12x'\n"},
            {"three digits", {"-d", "123"}, "", "", 1, "date: invalid date '123'\n"},
            {"no such day", {"-d", "2022-04-31"}, "", "", 1, "date: invalid date '2022-04-31'\n"},
            {"no such month", {"-d", "2022-13-01"}, "", "", 1, "date: invalid date '2022-13-01'\n"},
            {"no such hour", {"-d", "2022-04-20T25:00"}, "", "", 1, "date: invalid date '2022-04-20T25:00'\n"},
            // Out of range in the other forms too: not carried over into the next day or year.
            {"hour 25 on the clock", {"-d", "25:00"}, "", "", 1, "date: invalid date '25:00'\n"},
            {"minute 60 on the clock", {"-d", "10:60"}, "", "", 1, "date: invalid date '10:60'\n"},
            {"30 February", {"-d", "02.30-10:00"}, "", "", 1, "date: invalid date '02.30-10:00'\n"},
            {"month 31 in digits", {"-d", "1231235959"}, "", "", 1, "date: invalid date '1231235959'\n"},
            {"hour 24 in digits", {"-d", "12312400"}, "", "", 1, "date: invalid date '12312400'\n"},
            {"29 February of 2023", {"-d", "202302291200"}, "", "", 1, "date: invalid date '202302291200'\n"},
            {"junk after the zone",
             {"-d", "2022-04-20T10:00Zx"},
             "",
             "",
             1,
             "date: invalid date '2022-04-20T10:00Zx'\n"},
            {"-I and a format", {"-I", "+%s"}, "", "", 1, "date: multiple output formats specified\n"},
            {"-I and -R", {"-I", "-R"}, "", "", 1, "date: multiple output formats specified\n"},
            {"unknown -I precision",
             {"-Iweeks"},
             "",
             "",
             1,
             "date: invalid argument 'weeks' for '--iso-8601'\n" + date_usage},
            // An operand that is no format is a time to set; a bad one fails before setting.
            {"bad time to set", {"bogus"}, "", "", 1, "date: invalid date 'bogus'\n"},
            {"bad time after a format", {"+%s", "bogus"}, "", "", 1, "date: invalid date 'bogus'\n"},
            {"operand after -d", {"-d", "@0", "extra"}, "", "", 1, date_usage},
            {"two operands after a format", {"+%s", "12:00", "extra"}, "", "", 1, date_usage},
            {"two operands", {"a", "b"}, "", "", 1, date_usage},
            {"-d without its argument", {"-d"}, "", "", 1, "date: option requires an argument -- 'd'\n" + date_usage},
            {"unknown option", {"-x"}, "", "", 1, "date: invalid option -- 'x'\n" + date_usage},
        },
        {.argv0 = "date"});
}

// -s and -d exclude each other in either order. The times in those two rows are valid, so it is
// the conflict alone that must stop the applet.
TEST(Date, SetArgumentErrorsEndBeforeSetting) {
    // These runs use -s, so they stay inside namespaces.
    REQUIRE_NAMESPACES();
    const testkit::applet_row rows[] = {
        {"bad time", {"-s", "bogus"}, "", "", 1, "date: invalid date 'bogus'\n"},
        {"junk after the clock", {"-s", "25:61x"}, "", "", 1, "date: invalid date '25:61x'\n"},
        {"-s then -d", {"-s", "@0", "-d", "@0"}, "", "", 1, date_usage},
        {"-d then -s", {"-d", "@0", "-s", "@0"}, "", "", 1, date_usage},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, which the loop would otherwise not tell.
        SCOPED_TRACE(row.label);
        auto r = testkit::run_in_namespaces("date", row.args);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
    }
    auto r = testkit::run_in_namespaces("date", {"-s"});
    EXPECT_EQ(r.out, "");
    // The text before the usage is left open here, so only the end is compared.
    EXPECT_EQ(r.err.substr(r.err.size() - date_usage.size()), date_usage) << "-s without its argument";
    EXPECT_EQ(r.status, 1);
}

// setpriv gives up the user, the groups and the capabilities before it starts date, so the kernel
// refuses the change. The output of date goes to /dev/null, and echo then prints its status as the
// script's one line of output.
TEST(Date, ClockThatCannotBeSetIsAFailure) {
    REQUIRE_NAMESPACES();
    // Without any privilege (uid 65534, no capabilities at all) the clock
    // cannot be set; the time asked for is the current one anyway.
    auto r = testkit::run_script_in_namespaces(
        "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all"
        " date -u -s @$(date +%s) +%Y >/dev/null; echo $?");
    EXPECT_EQ(r.out, "1\n");
    // Standard error is not redirected in the script, so the refusal arrives here with the
    // system's own reason.
    EXPECT_EQ(r.err, "date: can't set date: Operation not permitted\n");
}

}  // namespace
