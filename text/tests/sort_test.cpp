// sort as users meet it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/testing/runner.h"
#include "core/testing/rows.h"

using testkit::applet_row;
using testkit::check_rows;

// A row holds a name, the arguments, standard input and the expected output, then the exit status
// and error text where given. Lines whose numbers are equal are ordered by their bytes, and -u
// then keeps the first of them: 0, -0, 0.00 and 00 are one number, '-' (0x2d) sorts below '0'
// (0x30), so -nu prints -0 although it was the second line read.
TEST(Sort, OrdersLines) {
    testkit::scratch_dir dir;
    dir.write("a", "b\na\n");
    dir.write("c", "c\n");
    // The -z strings carry their length of 4, since a plain literal would end at its first NUL.
    // The names a, c and nope resolve in dir because it is the working directory, while "-" stands
    // for the row's standard input, so lines from three sources meet in one order.
    check_rows(
        "sort",
        {
            {"bytes", {}, "b\nB\na\n\n", "\nB\na\nb\n"},
            {"numbers", {"-n"}, "10\n9\n-1\n2x\n", "-1\n2x\n9\n10\n"},
            {"fractions count", {"-n"}, "0.5\n0.25\n.75\n-0.5\n-.25\n1\n", "-0.5\n-.25\n0.25\n0.5\n.75\n1\n"},
            {"zeros are equal", {"-nu"}, "0\n-0\n0.00\n00\n", "-0\n"},
            {"long numbers exactly",
             {"-n"},
             "123456789012345678901\n123456789012345678900\n9\n",
             "9\n123456789012345678900\n123456789012345678901\n"},
            {"negative fractions", {"-n"}, "-1.5\n-1\n-1.25\n", "-1.5\n-1.25\n-1\n"},
            {"equal numbers fall back to the line", {"-n"}, "1 b\n1 a\nx\n", "x\n1 a\n1 b\n"},
            {"-s keeps input order of equal keys", {"-n", "-s"}, "1 b\n1 a\n0\n", "0\n1 b\n1 a\n"},
            {"-r", {"-r"}, "a\nc\nb\n", "c\nb\na\n"},
            {"-nr", {"-nr"}, "1\n10\n9\n", "10\n9\n1\n"},
            {"-u drops repeats", {"-u"}, "b\na\nb\na\n", "a\nb\n"},
            {"-nu keeps the first of equal numbers", {"-nu"}, "2 b\n2 a\n1\n", "1\n2 a\n"},
            {"-z", {"-z"}, std::string("b\0a\0", 4), std::string("a\0b\0", 4)},
            {"last line without newline", {}, "b\na", "a\nb\n"},
            {"all files together", {"a", "c", "-"}, "0\n", "0\na\nb\nc\n"},
            {"prefix order", {}, "abcdefghij\nabcdefgh\nabcdefghi\n", "abcdefgh\nabcdefghi\nabcdefghij\n"},
            {"high bytes after ASCII", {}, "\xc3\xa9\nz\n", "z\n\xc3\xa9\n"},
            {"accepted options", {"-m", "-S", "1M", "-T", "/tmp"}, "b\na\n", "a\nb\n"},
            {"missing file is status 2", {"nope"}, "", "", 2, "sort: can't open 'nope': No such file or directory\n"},
            {"-g unknown", {"-g"}, "", "", 2, "sort: unknown sort type\n"},
            {"-M unknown", {"-M"}, "", "", 2, "sort: unknown sort type\n"},
            {"bad option is status 2",
             {"-q"},
             "",
             "",
             2,
             "sort: invalid option -- 'q'\n" + testkit::usage_text("sort", "[-nru] [-C] [FILE]...")},
        },
        {.cwd = dir.path()});
}

// A key with letters of its own does not take over the global -r, but the closing comparison of
// whole lines does. With -r -k1,1n the numbers rise 1, 1, 2, 10 while the tie is reversed, so "1
// b" precedes "1 a". With -r -k2,2 -k1,1n the first key has no letters and is reversed, b before
// a, and the second still rises.
TEST(Sort, KeysAndOrderingLetters) {
    // Without -t a field includes the blanks before it: key 2 of "a  b" is two blanks and b, which
    // sorts below the one blank and a of "b a". With -b the letters alone count and the order
    // flips. In the -z row the newline parts b from z, so z is compared with c; if it parted
    // nothing, that line would have an empty key and come first.
    check_rows(
        "sort",
        {
            {"numeric field", {"-t:", "-k2n"}, "b:2\na:10\nc:1\n", "c:1\nb:2\na:10\n"},
            {"text field", {"-t:", "-k2"}, "b:2\na:10\nc:1\n", "c:1\na:10\nb:2\n"},
            {"field range, then the whole line", {"-k2,2"}, "y 1 a\nx 1 b\nz 0 c\n", "z 0 c\nx 1 b\ny 1 a\n"},
            {"field range, stable", {"-s", "-k2,2"}, "y 1 a\nx 1 b\nz 0 c\n", "z 0 c\ny 1 a\nx 1 b\n"},
            {"key reversed alone", {"-k1,1", "-k2,2r"}, "a 1\na 2\nb 0\n", "a 2\na 1\nb 0\n"},
            {"characters in a field", {"-k1.2,1.3"}, "xcb\nyab\nzaa\n", "zaa\nyab\nxcb\n"},
            {"blanks belong to fields", {"-k2,2"}, "a  b\nb a\n", "a  b\nb a\n"},
            {"-b skips them", {"-b", "-k2,2"}, "a  b\nb a\n", "b a\na  b\n"},
            {"-f folds case", {"-f"}, "B\na\nC\n", "a\nB\nC\n"},
            {"-d dictionary order", {"-d"}, "b-b\nb-a\n_c\n", "b-a\nb-b\n_c\n"},
            {"-i ignores controls", {"-i"}, "\x01z\na\n", "a\n\x01z\n"},
            // Equal keys are ordered by the whole line before -u keeps the first
            // (GNU keeps the first in input order instead).
            {"-u with a key", {"-u", "-t:", "-k1,1"}, "a:2\na:1\nb:0\n", "a:1\nb:0\n"},
            {"-c sorted", {"-c"}, "a\nb\n", ""},
            {"-c disorder", {"-c"}, "a\nc\nb\n", "", 1, "sort: -:3: disorder: b\n"},
            {"-cu repeated", {"-cu"}, "a\na\n", "", 1, "sort: -:2: disorder: a\n"},
            {"-C sorted", {"-C"}, "a\nb\n", ""},
            {"-C says nothing", {"-C"}, "b\na\n", "", 1},
            {"-C with -u", {"-Cu"}, "a\na\n", "", 1},
            {"-c with keys", {"-c", "-t:", "-k2n"}, "x:1\na:2\nb:10\n", ""},
            {"-m takes sorted inputs", {"-m"}, "a\nc\nb\n", "a\nb\nc\n"},
            {"-o", {"-o", "/dev/stdout"}, "b\na\n", "a\nb\n"},
            {"-r leaves a key with letters of its own",
             {"-r", "-k1,1n"},
             "1 a\n1 b\n2 a\n10 c\n",
             "1 b\n1 a\n2 a\n10 c\n"},
            {"-r is taken over by a key without letters",
             {"-r", "-k2,2", "-k1,1n"},
             "2 a\n1 a\n3 b\n",
             "3 b\n1 a\n2 a\n"},
            {"a plus sign makes no number", {"-n"}, "+5\n3\n-1\n\v7\n", "-1\n\v7\n+5\n3\n"},
            {"-d keeps the blanks that -i drops", {"-d", "-i"}, "ab\na\tz\n", "a\tz\nab\n"},
            {"a newline inside a -z line is a blank",
             {"-z", "-b", "-k2"},
             std::string("b\nz\0a c\0", 8),
             std::string("a c\0b\nz\0", 8)},
            {"-cu equal keys of different lines", {"-cu", "-k1,1"}, "a 1\na 2\n", "", 1, "sort: -:2: disorder: a 2\n"},
            {"-Cu likewise", {"-Cu", "-k1,1"}, "a 1\na 2\n", "", 1},
            {"bad key", {"-k", "0"}, "", "", 2, "sort: invalid key '0'\n"},
            {"bad separator", {"-t", "ab"}, "", "", 2, "sort: bad field separator 'ab'\n"},
        });
}

TEST(Sort, OutputFileMayBeAnInput) {
    // -o writes only after everything was read.
    testkit::scratch_dir dir;
    dir.write("f", "3\n1\n2\n");
    // f is input and target at once: emptying it when the output is opened, before the read, would
    // leave nothing to sort. Standard output stays empty because -o takes the result.
    auto r = testkit::run_applet("sort", {"-o", "f", "f"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("f"), "1\n2\n3\n");
}

TEST(Sort, LongCommonPrefixesAndKeyPrefixes) {
    // Lines that agree in their first bytes, and keys that agree in theirs,
    // are ordered by what follows.
    std::string prefix(40, 'p'), input, sorted;
    // The two digits are written swapped, so 98 becomes 89 and 10 becomes 01. Each pair from 00 to
    // 99 occurs once, in neither rising nor falling order, and the lines differ only after 40
    // equal bytes.
    for (int i = 99; i >= 0; i--) input += prefix + std::to_string(i % 10) + std::to_string(i / 10) + "\n";
    for (int i = 0; i < 100; i++) sorted += prefix + std::to_string(i / 10) + std::to_string(i % 10) + "\n";
    auto r = testkit::run_applet("sort", {}, {.input = input});
    EXPECT_EQ(r.out, sorted);
    r = testkit::run_applet("sort", {"-r"}, {.input = input});
    std::string reversed;
    for (int i = 99; i >= 0; i--) reversed += prefix + std::to_string(i / 10) + std::to_string(i % 10) + "\n";
    EXPECT_EQ(r.out, reversed);
    std::string keyed, keyed_sorted;
    for (int i = 99; i >= 0; i--) keyed += "x " + prefix + std::to_string(i % 10) + std::to_string(i / 10) + "\n";
    for (int i = 0; i < 100; i++)
        keyed_sorted += "x " + prefix + std::to_string(i / 10) + std::to_string(i % 10) + "\n";
    r = testkit::run_applet("sort", {"-k2"}, {.input = keyed});
    EXPECT_EQ(r.out, keyed_sorted);
    // Folding case changes nothing in these lower-case keys, so the order must be the one -k2
    // gave, even though the compared text is now a folded form of the key.
    r = testkit::run_applet("sort", {"-k2f"}, {.input = keyed});
    EXPECT_EQ(r.out, keyed_sorted);
    // Keys all equal: the whole lines decide, or input order with -s.
    std::string same_key;
    for (int i = 99; i >= 0; i--) same_key += std::to_string(i) + " k\n";
    r = testkit::run_applet("sort", {"-k2,2"}, {.input = same_key});
    std::vector<std::string> lines;
    for (int i = 0; i < 100; i++) lines.push_back(std::to_string(i) + " k\n");
    // Byte order, not number order: "1 k" comes before "10 k" because a blank sorts below '0', and
    // "10 k" before "2 k".
    std::sort(lines.begin(), lines.end());
    std::string by_line;
    for (const auto& l : lines) by_line += l;
    EXPECT_EQ(r.out, by_line);
    r = testkit::run_applet("sort", {"-s", "-k2,2"}, {.input = same_key});
    EXPECT_EQ(r.out, same_key);
}

TEST(Sort, ManyLinesStayInOrder) {
    std::string input, expected;
    // The input falls from 9999 to 0, so no line starts where it has to end up, and numbers of one
    // to four digits make text order differ from the order -n asks for.
    for (int i = 9999; i >= 0; i--) input += std::to_string(i) + "\n";
    for (int i = 0; i <= 9999; i++) expected += std::to_string(i) + "\n";
    auto r = testkit::run_applet("sort", {"-n"}, {.input = input});
    EXPECT_EQ(r.out, expected);
}
