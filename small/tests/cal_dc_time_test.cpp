// cal, dc and time.
#include <ctime>
#include <gtest/gtest.h>
#include <regex.h>
#include <unistd.h>

#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "small/tests/small_helpers.h"

using testkit::run_applet;
using testkit::usage_text;

namespace {

// Each view has eight lines, a title, the weekdays and six weeks, so short months end in empty
// lines. September 1752 goes from 2 to 14. February has 29 days in 2000, which 400 divides, but 28
// in 1900. With -j the days dropped in 1752 are not counted: the 2nd is day 246 and the 14th is
// day 258. The years 1 and 9999 are the two ends of the accepted range.
TEST(Cal, MonthViews) {
    const std::vector<testkit::applet_row> rows = {
        {"9 1752",
         {"9", "1752"},
         "",
         "   September 1752\n"
         "Su Mo Tu We Th Fr Sa\n"
         "       1  2 14 15 16\n"
         "17 18 19 20 21 22 23\n"
         "24 25 26 27 28 29 30\n"
         "\n\n\n"},
        {"2 2000",
         {"2", "2000"},
         "",
         "   February 2000\n"
         "Su Mo Tu We Th Fr Sa\n"
         "       1  2  3  4  5\n"
         " 6  7  8  9 10 11 12\n"
         "13 14 15 16 17 18 19\n"
         "20 21 22 23 24 25 26\n"
         "27 28 29\n"
         "\n"},
        {"2 1900",
         {"2", "1900"},
         "",
         "   February 1900\n"
         "Su Mo Tu We Th Fr Sa\n"
         "             1  2  3\n"
         " 4  5  6  7  8  9 10\n"
         "11 12 13 14 15 16 17\n"
         "18 19 20 21 22 23 24\n"
         "25 26 27 28\n"
         "\n"},
        // Before the change every fourth year is a leap year.
        {"2 1700",
         {"2", "1700"},
         "",
         "   February 1700\n"
         "Su Mo Tu We Th Fr Sa\n"
         "             1  2  3\n"
         " 4  5  6  7  8  9 10\n"
         "11 12 13 14 15 16 17\n"
         "18 19 20 21 22 23 24\n"
         "25 26 27 28 29\n"
         "\n"},
        {"-j 12 2024",
         {"-j", "12", "2024"},
         "",
         "       December 2024\n"
         " Su  Mo  Tu  We  Th  Fr  Sa\n"
         "336 337 338 339 340 341 342\n"
         "343 344 345 346 347 348 349\n"
         "350 351 352 353 354 355 356\n"
         "357 358 359 360 361 362 363\n"
         "364 365 366\n"
         "\n"},
        {"-j 9 1752",
         {"-j", "9", "1752"},
         "",
         "      September 1752\n"
         " Su  Mo  Tu  We  Th  Fr  Sa\n"
         "        245 246 258 259 260\n"
         "261 262 263 264 265 266 267\n"
         "268 269 270 271 272 273 274\n"
         "\n\n\n"},
        {"1 1",
         {"1", "1"},
         "",
         "     January 1\n"
         "Su Mo Tu We Th Fr Sa\n"
         "                   1\n"
         " 2  3  4  5  6  7  8\n"
         " 9 10 11 12 13 14 15\n"
         "16 17 18 19 20 21 22\n"
         "23 24 25 26 27 28 29\n"
         "30 31\n"},
        {"12 9999",
         {"12", "9999"},
         "",
         "   December 9999\n"
         "Su Mo Tu We Th Fr Sa\n"
         "          1  2  3  4\n"
         " 5  6  7  8  9 10 11\n"
         "12 13 14 15 16 17 18\n"
         "19 20 21 22 23 24 25\n"
         "26 27 28 29 30 31\n"
         "\n"},
    };
    testkit::check_rows("cal", rows);
}

// Three months of 20 columns with two blanks between them take 3 x 20 + 2 x 2 = 64 columns, and
// the title is centred in them as 30 + 4 + 30.
TEST(Cal, YearView) {
    auto r = run_applet("cal", {"2024"});
    EXPECT_EQ(r.status, 0);
    const std::string head = std::string(30, ' ') + "2024" + std::string(30, ' ') + "\n\n" +
                             "      January               February               March        \n"
                             "Su Mo Tu We Th Fr Sa  Su Mo Tu We Th Fr Sa  Su Mo Tu We Th Fr Sa\n"
                             "    1  2  3  4  5  6               1  2  3                  1  2\n"
                             " 7  8  9 10 11 12 13   4  5  6  7  8  9 10   3  4  5  6  7  8  9\n"
                             "14 15 16 17 18 19 20  11 12 13 14 15 16 17  10 11 12 13 14 15 16\n"
                             "21 22 23 24 25 26 27  18 19 20 21 22 23 24  17 18 19 20 21 22 23\n"
                             "28 29 30 31           25 26 27 28 29        24 25 26 27 28 29 30\n"
                             "                                            31\n"
                             "       April                  May                   June        \n";
    // Comparing only the start covers the title, the first row of months and the titles of the
    // second. The count of lines and the last row of titles check the rest.
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // Four rows of months, each 2 + 6 lines, after the title and the empty line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 + 4 * 8);
    EXPECT_NE(r.out.find("\n      October               November              December      \n"), std::string::npos);
    // With -y the month is dropped, so the output must equal the plain year view.
    EXPECT_EQ(run_applet("cal", {"-y", "5", "2024"}).out, r.out);

    auto j = run_applet("cal", {"-j", "2024"});
    // Day numbers need three digits, so a month is 27 columns wide and two fit side by side: 27 +
    // 2 + 27 = 56, which is 26 + 4 + 26 for the title.
    const std::string julian_head = std::string(26, ' ') + "2024" + std::string(26, ' ') + "\n\n" +
                                    "          January                     February          \n"
                                    " Su  Mo  Tu  We  Th  Fr  Sa   Su  Mo  Tu  We  Th  Fr  Sa\n"
                                    "      1   2   3   4   5   6                   32  33  34\n";
    EXPECT_EQ(j.out.substr(0, julian_head.size()), julian_head);
    // Two months side by side make six rows of eight lines, after the same two lines at the top.
    EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 2 + 6 * 8);
}

// The expected views come from cal itself with the date spelled out, so this checks the choice of
// month and year and leaves the layout to the tests above.
TEST(Cal, DefaultsToNow) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // tm_mon counts from 0 and tm_year from 1900, while cal takes the numbers as people write
    // them.
    std::string month = std::to_string(tm.tm_mon + 1), year = std::to_string(tm.tm_year + 1900);
    EXPECT_EQ(run_applet("cal", {}).out, run_applet("cal", {month, year}).out);
    EXPECT_EQ(run_applet("cal", {"-y"}).out, run_applet("cal", {year}).out);
}

// One operand is a year and two are a month and a year. That is why "0" alone is measured against
// 1..9999, but the 0 in "0 2024" against 1..12.
TEST(Cal, Failures) {
    const std::string usage = usage_text("cal", "[-jy] [[MONTH] YEAR]");
    const std::vector<testkit::applet_row> rows = {
        {"13 2024", {"13", "2024"}, "", "", 1, "cal: number 13 is not in 1..12 range\n"},
        {"0 2024", {"0", "2024"}, "", "", 1, "cal: number 0 is not in 1..12 range\n"},
        {"0", {"0"}, "", "", 1, "cal: number 0 is not in 1..9999 range\n"},
        {"10000", {"10000"}, "", "", 1, "cal: number 10000 is not in 1..9999 range\n"},
        {"1 x", {"1", "x"}, "", "", 1, "cal: invalid number 'x'\n"},
        {"x 2024", {"x", "2024"}, "", "", 1, "cal: invalid number 'x'\n"},
        {"1 2 3", {"1", "2", "3"}, "", "", 1, usage},
    };
    testkit::check_rows("cal", rows);
    auto r = run_applet("cal", {"-q"});
    // Only the tail is compared, because a line about the unknown option may come before the
    // usage.
    EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
    // With -y the month is not even parsed.
    EXPECT_EQ(run_applet("cal", {"-y", "x", "2024"}).out, run_applet("cal", {"2024"}).out);
}

// p shows the top value and leaves it there: after "5 3 - p" the 2 is still on the stack for "1
// sub". o takes the base off the stack, so "255 16 o p" prints 255 as ff. The remainder cuts its
// operands to integers: 7.9 becomes 7 and leaves 1, where rounding to 8 would leave 2. Bases other
// than 10 show 64 bits, so -1 is sixteen f digits, and 2^63, too large for a signed number, still
// prints. f lists the stack from the top.
TEST(Dc, Table) {
    const std::vector<testkit::applet_row> rows = {
        {"2 3 + p", {"2", "3", "+", "p"}, "", "5\n"},
        {"2 3 add p", {"2", "3", "add", "p"}, "", "5\n"},
        {"1 2 / p", {"1", "2", "/", "p"}, "", "0.5\n"},
        {"1 3 div p", {"1", "3", "div", "p"}, "", "0.333333\n"},
        {"255 16 o p", {"255", "16", "o", "p"}, "", "ff\n"},
        {"5 2 o p", {"5", "2", "o", "p"}, "", "101\n"},
        {"0 2 o p", {"0", "2", "o", "p"}, "", "0\n"},
        {"8 8 o p", {"8", "8", "o", "p"}, "", "10\n"},
        {"5 3 - p 1 sub p", {"5", "3", "-", "p", "1", "sub", "p"}, "", "2\n1\n"},
        {"3 5 - p", {"3", "5", "-", "p"}, "", "-2\n"},
        {"4 2.5 * p 2 mul p", {"4", "2.5", "*", "p", "2", "mul", "p"}, "", "10\n20\n"},
        {"7 3 % p", {"7", "3", "%", "p"}, "", "1\n"},
        {"7.9 3 mod p", {"7.9", "3", "mod", "p"}, "", "1\n"},
        {"12 10 and p", {"12", "10", "and", "p"}, "", "8\n"},
        {"12 10 or p", {"12", "10", "or", "p"}, "", "14\n"},
        {"12 10 xor p", {"12", "10", "xor", "p"}, "", "6\n"},
        {"12 10 eor p", {"12", "10", "eor", "p"}, "", "6\n"},
        {"0 not 16 o p", {"0", "not", "16", "o", "p"}, "", "ffffffffffffffff\n"},
        {"-1 16 o p", {"-1", "16", "o", "p"}, "", "ffffffffffffffff\n"},
        {"9223372036854775808 16 o p", {"9223372036854775808", "16", "o", "p"}, "", "8000000000000000\n"},
        {"1e20 p", {"1e20", "p"}, "", "1e+20\n"},
        {"1.5 p", {"1.5", "p"}, "", "1.5\n"},
        {"1 2 3 f", {"1", "2", "3", "f"}, "", "3\n2\n1\n"},
        {"f", {"f"}, "", ""},
        {"10 o 7 p", {"10", "o", "7", "p"}, "", "7\n"},
    };
    testkit::check_rows("dc", rows);
}

// Blanks, tabs and newlines all separate words, and the last line needs no newline. The stack
// lives on from line to line: 2 + 3 gives 5, and the 4 on the next line turns it into 20.
TEST(Dc, ReadsStandardInputWithoutOperands) {
    auto r = run_applet("dc", {}, {.input = "2 3\n+ p\n\t4  *\tp\n16 o 255 p"});
    EXPECT_EQ(r.out, "5\n20\nff\n");
    EXPECT_EQ(r.status, 0);
}

// An error ends dc at the word that caused it, but what was printed before stays, as in "1 p foo".
// The divisor 0.5 fails for mod because it is cut to 0. A base that is not supported is reported
// without ending dc, and the status stays 0. The last row shows that it also puts the base back to
// 10: 255 is printed as 255, not as ff.
TEST(Dc, Failures) {
    const std::vector<testkit::applet_row> rows = {
        {"p", {"p"}, "", "", 1, "dc: stack underflow\n"},
        {"1 +", {"1", "+"}, "", "", 1, "dc: stack underflow\n"},
        {"not", {"not"}, "", "", 1, "dc: stack underflow\n"},
        {"1 p foo", {"1", "p", "foo"}, "", "1\n", 1, "dc: syntax error at 'foo'\n"},
        {"P", {"P"}, "", "", 1, "dc: syntax error at 'P'\n"},
        {"1x", {"1x"}, "", "", 1, "dc: syntax error at '1x'\n"},
        // A zero divisor would give inf, or kill dc for the integer remainder.
        {"1 0 /", {"1", "0", "/"}, "", "", 1, "dc: division by zero\n"},
        {"1 0 %", {"1", "0", "%"}, "", "", 1, "dc: division by zero\n"},
        {"5 0.5 mod", {"5", "0.5", "mod"}, "", "", 1, "dc: division by zero\n"},
        {"3 o 5 p", {"3", "o", "5", "p"}, "", "5\n", 0, "dc: error, base 3 is not supported\n"},
        {"16 o 17 o 255 p",
         {"16", "o", "17", "o", "255", "p"},
         "",
         "255\n",
         0,
         "dc: error, base 17 is not supported\n"},
    };
    testkit::check_rows("dc", rows);
}

// The limit is tested from both sides: 1023 values fit, and one more is an error.
TEST(Dc, StackHoldsOneThousandAndTwentyThreeValues) {
    std::string full, over;
    for (int i = 0; i < 1023; i++) full += "1 ";
    over = full + "1\n";
    auto r = run_applet("dc", {}, {.input = full + "f\n"});
    // f prints one value per line, so the lines count what the stack really holds.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1023);
    EXPECT_EQ(r.status, 0);
    r = run_applet("dc", {}, {.input = over});
    EXPECT_EQ(r.err, "dc: stack overflow\n");
    EXPECT_EQ(r.status, 1);
}

// True if the extended pattern is found somewhere in the text. Without REG_NEWLINE, ^ and $ stand
// for the start and end of the whole text, not of a line, so a pattern with both must describe all
// of it. A pattern that does not compile counts as no match, so a mistake in one fails the test
// that uses it.
bool matches(const std::string& text, const std::string& pattern) {
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    // Reached only after regcomp succeeded, since a failed one leaves nothing to free.
    regfree(&re);
    return ok;
}

// A time such as "0m 0.00s": whole minutes, then seconds with two decimals.
const std::string clock_re = "[0-9]+m [0-9]+\\.[0-9]{2}s";

// The command's own output must pass through untouched. The pattern is tied to both ends, so
// standard error may hold the three lines and nothing more.
TEST(Time, ReportsOnStandardError) {
    auto r = run_applet("time", {"/bin/sh", "-c", "echo out"});
    EXPECT_EQ(r.out, "out\n");
    EXPECT_TRUE(matches(r.err, "^real\t" + clock_re + "\nuser\t" + clock_re + "\nsys\t" + clock_re + "\n$")) << r.err;
    EXPECT_EQ(r.status, 0);

    // -p changes the layout to plain seconds after a blank, without minutes or tabs.
    r = run_applet("time", {"-p", "true"});
    EXPECT_TRUE(matches(r.err, "^real [0-9]+\\.[0-9]{2}\nuser [0-9]+\\.[0-9]{2}\nsys [0-9]+\\.[0-9]{2}\n$")) << r.err;
}

// The command's status becomes that of time. A missing program gives 127, and a file that exists
// but cannot be executed gives 126.
TEST(Time, StatusesOfTheCommand) {
    auto r = run_applet("time", {"false"});
    EXPECT_TRUE(matches(r.err, "^Command exited with non-zero status 1\nreal\t")) << r.err;
    EXPECT_EQ(r.status, 1);
    // In the shell $$ is its own process number, so it kills itself and time sees a death by
    // signal.
    r = run_applet("time", {"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_TRUE(matches(r.err, "^Command terminated by signal 9\nreal\t")) << r.err;
    // The bare signal number, not the 128 + 9 = 137 that a shell would give.
    EXPECT_EQ(r.status, 9);
    r = run_applet("time", {"no-such-program-here"});
    EXPECT_TRUE(matches(r.err,
                        "^time: can't execute 'no-such-program-here': No such file or directory\n"
                        "Command exited with non-zero status 127\nreal\t"))
        << r.err;
    EXPECT_EQ(r.status, 127);
    testkit::scratch_dir dir;
    // Mode 0644 has no execute bit, so the file is found but cannot be run.
    dir.write("plain", "x\n", 0644);
    r = run_applet("time", {dir / "plain"});
    EXPECT_EQ(r.status, 126);
    // Parsing stops at the command, whose options are its own.
    r = run_applet("time", {"/bin/sh", "-c", "exit 4", "-v"});
    EXPECT_EQ(r.status, 4);
}

// Most patterns begin with a newline and a tab, which ties them to the start of a report line.
// Each is matched by itself, so the order is checked only among lines that share a pattern. The
// first is tied to the start of the report and the last to its end. The values vary from run to
// run, so their form is checked and not their size.
TEST(Time, VerboseReport) {
    auto r = run_applet("time", {"-v", "/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(r.status, 3);
    const char* lines[] = {
        "^Command exited with non-zero status 3\n\tCommand being timed: \"/bin/sh -c exit 3\"\n",
        "\n\tUser time \\(seconds\\): [0-9]+\\.[0-9]{2}\n\tSystem time \\(seconds\\): [0-9]+\\.[0-9]{2}\n",
        "\n\tPercent of CPU this job got: ([0-9]+|\\?)%\n",
        "\n\tElapsed \\(wall clock\\) time \\(h:mm:ss or m:ss\\): ",
        "\n\tAverage shared text size \\(kbytes\\): [0-9]+\n\tAverage unshared data size \\(kbytes\\): [0-9]+\n",
        "\n\tAverage stack size \\(kbytes\\): [0-9]+\n\tAverage total size \\(kbytes\\): [0-9]+\n",
        "\n\tMaximum resident set size \\(kbytes\\): [0-9]+\n\tAverage resident set size \\(kbytes\\): [0-9]+\n",
        "\n\tMajor \\(requiring I/O\\) page faults: [0-9]+\n\tMinor \\(reclaiming a frame\\) page faults: [0-9]+\n",
        "\n\tVoluntary context switches: [0-9]+\n\tInvoluntary context switches: [0-9]+\n\tSwaps: [0-9]+\n",
        "\n\tFile system inputs: [0-9]+\n\tFile system outputs: [0-9]+\n",
        "\n\tSocket messages sent: [0-9]+\n\tSocket messages received: [0-9]+\n\tSignals delivered: [0-9]+\n",
        "\n\tExit status: 3\n$",
    };
    for (const char* line : lines) EXPECT_TRUE(matches(r.err, line)) << line << "\n" << r.err;
    // The page size is a fixed number on a given machine, so it can be compared exactly.
    EXPECT_NE(r.err.find("\n\tPage size (bytes): " + std::to_string(sysconf(_SC_PAGESIZE)) + "\n"), std::string::npos);
}

TEST(Time, MaximumResidentSizeIsInKilobytes) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs python3 to use a known amount of memory";
    // 64 << 20 is 67108864 bytes, and a step of 4096 picks 16384 places in them. Writing one byte
    // at each makes the kernel supply the pages, which merely reserving the array might not do.
    // Python demands that the right side has just as many bytes as there are places.
    auto r = run_applet("time", {"-v", "/usr/bin/python3", "-c", "b = bytearray(64 << 20); b[::4096] = b'x' * 16384"});
    size_t at = r.err.find("Maximum resident set size (kbytes): ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // 36 is the length of the label searched for, so the number starts there, and stol stops at
    // the newline.
    long kb = std::stol(r.err.substr(at + 36));
    // 64 MiB touched: at least 65536 KiB, and far from the four times as much
    // that counting kilobytes as pages would show.
    EXPECT_GE(kb, 65536);
    // Three times the array, 196608, leaves room for the interpreter's own memory and still lies
    // below the 262144 of a fourfold count.
    EXPECT_LT(kb, 3 * 65536);
}

TEST(Time, UsageErrors) {
    const std::string usage = usage_text("time", "[-v] PROG ARGS");
    // No arguments, an option without a command, and an unknown option. The first element names
    // its type because the element type of the list is deduced from it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-v"}, {"-x", "true"}}) {
        auto r = run_applet("time", args);
        EXPECT_EQ(r.out, "");
        // The subtraction below would wrap round for an output shorter than the usage, so the test
        // stops here in that case.
        ASSERT_GE(r.err.size(), usage.size());
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
