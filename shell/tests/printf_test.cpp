// printf as users meet it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/runner.h"

using testkit::run_applet;

namespace {

// Runs the printf applet with lists of arguments and compares its output, exit status and error
// text. Tables go through run_cases, which checks all three exactly. The usage checks call the
// applet directly because they look for a part of the message, and the closed output test goes
// through /bin/sh, which sets up the descriptors first.
struct printf_case {
    std::vector<std::string> args;
    // Expected output with a null byte needs std::string with an explicit length, since a plain
    // literal would be cut at the first null.
    std::string out;
    int status;
    std::string err;
};

void run_cases(const std::vector<printf_case>& cases) {
    for (const printf_case& c : cases) {
        // Built for failure messages only; the applet gets the arguments as a list, so no quoting
        // applies to them.
        std::string shown = "printf";
        for (const std::string& a : c.args) shown += " '" + a + "'";
        auto r = run_applet("printf", c.args);
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

// C++ takes one level of backslashes, so the applet sees \101. Octal in the format takes at most
// three digits: \0103 is the byte \010 followed by the character 3.
TEST(Printf, PlainTextAndEscapes) {
    run_cases({
        {{"hello"}, "hello", 0, ""},
        {{"a\\tb\\n"}, "a\tb\n", 0, ""},
        {{"\\101\\x42\\0103"}, "AB\0103", 0, ""},
        {{"\\q\\"}, "\\q\\", 0, ""},
        {{"a\\cb"}, "a", 0, ""},
        {{"%%|%s\\c%s", "x", "y"}, "%|x", 0, ""},
        {{"--", "%s\\n", "a"}, "a\n", 0, ""},
        {{"\\e[\\a\\v\\f\\r\\b"}, "\033[\a\v\f\r\b", 0, ""},
        {{"a\\\"b"}, "a\"b", 0, ""},
    });
}

// The format repeats while arguments remain, and missing ones count as empty or 0: three numbers
// for two %d give "1 2" and "3 0". A format that takes no arguments is printed once, and \c ends
// all rounds.
TEST(Printf, FormatReuse) {
    run_cases({
        {{"%d %d\\n", "1", "2", "3"}, "1 2\n3 0\n", 0, ""},
        {{"%s,", "a", "b", "c"}, "a,b,c,", 0, ""},
        {{"x\\n", "a", "b"}, "x\n", 0, ""},
        {{"%s\\n"}, "\n", 0, ""},
        {{"[%s|%d]"}, "[|0]", 0, ""},
        {{"%s\\c,", "a", "b"}, "a", 0, ""},
    });
}

// Values are 64 bits wide, so -1 in %x gives sixteen f digits. A leading quote yields the code of
// the next character, and an empty argument is 0 without an error.
TEST(Printf, Integers) {
    run_cases({
        {{"%x", "-1"}, "ffffffffffffffff", 0, ""},
        {{"%d\\n", "'A"}, "65\n", 0, ""},
        {{"%d\\n", "\"a"}, "97\n", 0, ""},
        {{"%d %d %d\\n", "0x1f", "010", "-7"}, "31 8 -7\n", 0, ""},
        {{"%i|%u|%o|%X", "42", "42", "8", "255"}, "42|42|10|FF", 0, ""},
        {{"%d", "9223372036854775807"}, "9223372036854775807", 0, ""},
        {{"%u", "18446744073709551615"}, "18446744073709551615", 0, ""},
        {{"%+d|% d|%05d|%.3d|%#o|%#x|%-4d|", "5", "5", "42", "7", "8", "255", "3"},
         "+5| 5|00042|007|010|0xff|3   |",
         0,
         ""},
        {{"%*d|%-*d|%.*d", "4", "1", "3", "2", "3", "9"}, "   1|2  |009", 0, ""},
        {{"%ld %hd %zd %lld", "1", "2", "3", "4"}, "1 2 3 4", 0, ""},
        {{"%d\\n", " 5"}, "5\n", 0, ""},
        {{"%d", ""}, "0", 0, ""},
        {{"%d|%i|%u", "+5", "+0x10", "+7"}, "5|16|7", 0, ""},
    });
}

// A bad number prints as 0 and sets status 1, but the output goes on: "abc" and "1" give "0|1|".
// No leading part is kept, so "12abc" is 0 and not 12.
TEST(Printf, BadNumbers) {
    run_cases({
        {{"%d|", "abc", "1"}, "0|1|", 1, "printf: invalid number 'abc'\n"},
        {{"%d", "12abc"}, "0", 1, "printf: invalid number '12abc'\n"},
        {{"%d", "12,"}, "0", 1, "printf: invalid number '12,'\n"},
        {{"%x", "1x"}, "0", 1, "printf: invalid number '1x'\n"},
        {{"%d", "99999999999999999999"}, "0", 1, "printf: invalid number '99999999999999999999'\n"},
        {{"%.1f|", "1.5x"}, "0.0|", 1, "printf: invalid number '1.5x'\n"},
        {{"%.1f", "x"}, "0.0", 1, "printf: invalid number 'x'\n"},
        {{"%d|", " "}, "0|", 1, "printf: invalid number ' '\n"},
        {{"%d|", "+-5"}, "0|", 1, "printf: invalid number '+-5'\n"},
        {{"%x|", "+"}, "0|", 1, "printf: invalid number '+'\n"},
    });
}

// An empty argument to %c writes a null byte, which counts towards the width. A negative width
// from * means left alignment, so -4 pads "a" to "a   ".
TEST(Printf, FloatsStringsAndChars) {
    run_cases({
        {{"%e|%G|%10.3f|%g", "1.5", "0.0001", "3.14159", "100"}, "1.500000e+00|0.0001|     3.142|100", 0, ""},
        {{"%.2f", "'A"}, "65.00", 0, ""},
        {{"%5.2s|%-5s|%.1s|", "abc", "ab", ""}, "   ab|ab   ||", 0, ""},
        {{"%c|%3c|%-3c|%c|", "xyz", "y", "z", ""}, std::string("x|  y|z  |\0|", 12), 0, ""},
        {{"%c|%2c|"}, std::string("\0| \0|", 5), 0, ""},
        {{"%*s|", "-4", "a"}, "a   |", 0, ""},
        {{"%Lf", "1.5"}, "1.500000", 0, ""},
    });
}

// Here \0 may be followed by three more octal digits, so \0101 is A, unlike in the format. Width
// counts the expanded text: \t in %5b gets four blanks.
TEST(Printf, EscapesInB) {
    run_cases({
        {{"%b", "a\\tb\\n"}, "a\tb\n", 0, ""},
        {{"%b|", "\\0101\\0"}, std::string("A\0|", 3), 0, ""},
        {{"%b", "\\101"}, "A", 0, ""},
        // \c does not end the output inside %b.
        {{"%b|%s", "x\\cy\\q", "z"}, "x\\cy\\q|z", 0, ""},
        {{"%5b|%-4b|", "\\t", "a"}, "    \t|a   |", 0, ""},
    });
}

// An invalid directive stops the output at that point; the text before it stays, and the message
// quotes the format from the percent sign on.
TEST(Printf, InvalidDirectivesAndUsage) {
    run_cases({
        {{"a%yb%s", "x"}, "a", 1, "printf: %yb%s: invalid format\n"},
        {{"%"}, "", 1, "printf: %: invalid format\n"},
        {{"%5"}, "", 1, "printf: %5: invalid format\n"},
        // A field wider than the C library can print is a failure, not silence.
        {{"%9999999999d|", "1"}, "|", 1, "printf: write error: Value too large for defined data type\n"},
    });
    auto r = run_applet("printf", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: printf FORMAT [ARG]...\n"), std::string::npos) << r.err;
    r = run_applet("printf", {"--"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: printf"), std::string::npos) << r.err;
}

TEST(Printf, ClosedOutput) {
    // The script's $0 is the path of the applet, passed after the script. Writing to a closed
    // output fails with status 1 and no message, whereas /dev/full, which refuses writes for lack
    // of space, must produce one.
    auto r =
        testkit::run_program("/bin/sh", {"sh", "-c", "exec >&-; \"$0\" x", testkit::applet_link_dir() + "/printf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    r = testkit::run_program("/bin/sh", {"sh", "-c", "\"$0\" x >/dev/full", testkit::applet_link_dir() + "/printf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "printf: write error: No space left on device\n");
}

}  // namespace
