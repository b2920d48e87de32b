// date: showing times. Setting the clock is never tested; only the argument
// errors that end the applet before it would set anything.
#include <gtest/gtest.h>
#include <sys/time.h>

#include "core/testing/namespaces.h"
#include "core/testing/runner.h"
#include "small/tests/small_helpers.h"

using small_tests::run_host;
using small_tests::usage_of;
using testkit::run_applet;

namespace {

const std::string date_usage = usage_of("date", "[OPTIONS] [+FMT] [TIME]");

TEST(Date, ShowsGivenTimes) {
    const struct {
        std::vector<std::string> args;
        std::string tz, out;
    } cases[] = {
        {{"-d", "@0"}, "UTC0", "Thu Jan  1 00:00:00 UTC 1970\n"},
        {{"-u", "-d", "@0"}, "EST5", "Thu Jan  1 00:00:00 UTC 1970\n"},
        {{"-d", "@0"}, "EST5", "Wed Dec 31 19:00:00 EST 1969\n"},
        {{"-R", "-d", "@0"}, "EST5", "Wed, 31 Dec 1969 19:00:00 -0500\n"},
        {{"-u", "-R", "-d", "@0"}, "EST5", "Thu, 01 Jan 1970 00:00:00 UTC\n"},
        {{"-d", "@1650466530", "+%f"}, "UTC0", "2022.04.20-14:55:30\n"},
        {{"-d", "@1650466530", "+%fignored"}, "UTC0", "2022.04.20-14:55:30\n"},
        {{"-d", "@0", "+"}, "UTC0", "\n"},
        {{"+%Y x", "-d", "@0"}, "UTC0", "1970 x\n"},
        {{"-d", "@-86400", "+%F"}, "UTC0", "1969-12-31\n"},
        {{"-d", "@4102444800", "+%F"}, "UTC0", "2100-01-01\n"},
        {{"-d", "202204201455.30", "+%F %T"}, "UTC0", "2022-04-20 14:55:30\n"},
        {{"-d", "2022-04-20 14:55:30", "+%s"}, "UTC0", "1650466530\n"},
        {{"-d", "2022-04-20 14:55", "+%s"}, "UTC0", "1650466500\n"},
        {{"-d", "2022.04.20-14:55:30", "+%s"}, "UTC0", "1650466530\n"},
        {{"-d", "12.25-10:20", "+%m-%d %H:%M:%S"}, "UTC0", "12-25 10:20:00\n"},
        {{"-d", "10:20:30", "+%T"}, "UTC0", "10:20:30\n"},
        {{"-d", "10:20", "+%T"}, "UTC0", "10:20:00\n"},
        {{"-d", "1455", "+%H:%M:%S"}, "UTC0", "14:55:00\n"},
        {{"-d", "9912311145", "+%Y"}, "UTC0", "1999\n"},
        {{"-d", "3012311145", "+%Y"}, "UTC0", "2030\n"},
        // Summer time is left to the conversion for calendar texts.
        {{"-d", "2022-07-01 12:00", "+%H %Z"}, "EST5EDT", "12 EDT\n"},
        {{"-d", "2022-01-01 12:00", "+%H %Z"}, "EST5EDT", "12 EST\n"},
        {{"-d", "@1656691200", "+%H %Z"}, "EST5EDT", "12 EDT\n"},
    };
    for (const auto& c : cases) {
        auto r = run_applet("date", c.args, {.env = {"TZ=" + c.tz}});
        std::string label;
        for (const auto& a : c.args) label += " [" + a + "]";
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, "") << label;
        EXPECT_EQ(r.status, 0) << label;
    }
}

TEST(Date, AgreesWithTheClassicToolOnSeconds) {
    for (const char* when : {"@0", "@1650466530", "@951782400", "@-1", "@2147483648"}) {
        for (const char* tz : {"UTC0", "EST5EDT", "Europe/Berlin"}) {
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

TEST(Date, ReferenceFileAndNow) {
    testkit::scratch_dir dir;
    dir.write("f", "");
    struct timeval times[2] = {{1000, 0}, {1650466530, 0}};
    ASSERT_EQ(utimes((dir / "f").c_str(), times), 0);
    auto r = run_applet("date", {"-r", dir / "f", "+%s"});
    EXPECT_EQ(r.out, "1650466530\n");
    // The text replaces the file's time, but fields it leaves out come from the file.
    r = run_applet("date", {"-r", dir / "f", "-d", "10:00", "+%F %T"}, {.env = {"TZ=UTC0"}});
    EXPECT_EQ(r.out, "2022-04-20 10:00:00\n");
    r = run_applet("date", {"-r", dir / "missing"});
    EXPECT_EQ(r.err, "date: can't stat '" + (dir / "missing") + "': No such file or directory\n");
    EXPECT_EQ(r.status, 1);

    // Now: the same second as the host tool, or the next one.
    auto ours = run_applet("date", {"+%s"});
    long now = std::stol(ours.out);
    long host = std::stol(run_host("/usr/bin/date", {"+%s"}).out);
    EXPECT_LE(host - now, 1);
    EXPECT_GE(host - now, 0);
}

TEST(Date, LongFormatsAreNotCut) {
    std::string format = "+";
    for (int i = 0; i < 500; i++) format += "%Y-";
    std::string expected;
    for (int i = 0; i < 500; i++) expected += "1970-";
    auto r = run_applet("date", {"-u", "-d", "@0", format});
    EXPECT_EQ(r.out, expected + "\n");
}

TEST(Date, Failures) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-d", "10:20x"}, "date: invalid date '10:20x'\n"},
        {{"-d", "@"}, "date: invalid date '@'\n"},
        {{"-d", "@12x"}, "date: invalid date '@12x'\n"},
        {{"-d", "123"}, "date: invalid date '123'\n"},
        {{"-d", "2022-04-20"}, "date: invalid date '2022-04-20'\n"},
        // An operand that is no format is a time to set; a bad one fails before setting.
        {{"bogus"}, "date: invalid date 'bogus'\n"},
        {{"+%s", "bogus"}, "date: invalid date 'bogus'\n"},
        {{"-d", "@0", "extra"}, date_usage},
        {{"+%s", "12:00", "extra"}, date_usage},
        {{"a", "b"}, date_usage},
        {{"-d"}, ""},
        {{"-x"}, ""},
    };
    for (const auto& c : cases) {
        auto r = run_applet("date", c.args);
        std::string label;
        for (const auto& a : c.args) label += " [" + a + "]";
        EXPECT_EQ(r.out, "") << label;
        if (c.err.empty()) EXPECT_EQ(r.err.substr(r.err.size() - date_usage.size()), date_usage) << label;
        else EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.status, 1) << label;
    }
}

TEST(Date, SetArgumentErrorsEndBeforeSetting) {
    REQUIRE_NAMESPACES();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-s", "bogus"}, "date: invalid date 'bogus'\n"},
        {{"-s", "25:61x"}, "date: invalid date '25:61x'\n"},
        {{"-s", "@0", "-d", "@0"}, date_usage},
        {{"-d", "@0", "-s", "@0"}, date_usage},
        {{"-s"}, ""},
    };
    for (const auto& c : cases) {
        auto r = testkit::run_in_namespaces("date", c.args);
        EXPECT_EQ(r.out, "") << c.args[0];
        if (c.err.empty()) EXPECT_EQ(r.err.substr(r.err.size() - date_usage.size()), date_usage);
        else EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
