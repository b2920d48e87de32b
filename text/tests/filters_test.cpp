// cat, catv, head, cut, tr, wc, uniq, fold, unexpand and tee as users meet them.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/testing/runner.h"
#include "core/testing/rows.h"

using testkit::applet_row;
using testkit::check_rows;

// Each row holds a label, the arguments, the standard input and the expected output, followed by a
// status and error text where the run must fail. The last two rows show that a bad operand sets
// status 1, and that a missing one does not keep the next operand from being copied.
TEST(Cat, CopiesOperandsAndReportsMissingOnes) {
    testkit::scratch_dir dir;
    dir.write("a", "one\n");
    // Without a final newline here, "files in order" can show that nothing is put between
    // operands: the second "one" follows directly on "two", giving "twoone".
    dir.write("b", "two");
    check_rows(
        "cat",
        {
            {"stdin", {}, "in\n", "in\n"},
            {"files in order", {"a", "b", "a"}, "", "one\ntwoone\n"},
            {"dash is stdin", {"a", "-", "b"}, "mid\n", "one\nmid\ntwo"},
            {"-u accepted", {"-u", "a"}, "", "one\n"},
            {"missing goes on", {"nope", "a"}, "", "one\n", 1, "cat: can't open 'nope': No such file or directory\n"},
            {"directory", {"."}, "", "", 1, "cat: read error: Is a directory\n"},
        },
        {.cwd = dir.path()});
}

// For the -v rows, a control byte is shown as ^ and the byte plus 64, so 0x1b (27) becomes ^[
// (91). A byte from 0x80 up gets M- and then the form of its low seven bits, so 0x80 is M-^@. Tab
// and newline pass through -v unchanged; tabs need -T, -A or -t.
TEST(Cat, NumbersSqueezesAndShowsBytes) {
    testkit::scratch_dir dir;
    // The last line is left open on purpose. With -n a b, y gets number 5, z from b continues that
    // line without a number of its own, and the empty line after it is number 6. Both the counter
    // and the "at line start" state therefore have to outlive a single file.
    dir.write("a", "x\n\n\n\ny");
    dir.write("b", "z\n\n");
    check_rows("cat",
               {
                   {"-n numbers every line", {"-n"}, "a\n\nb\n", "     1\ta\n     2\t\n     3\tb\n"},
                   {"-b only the non-empty ones", {"-b"}, "a\n\nb\n", "     1\ta\n\n     2\tb\n"},
                   {"-b wins over -n", {"-n", "-b"}, "a\n\nb\n", "     1\ta\n\n     2\tb\n"},
                   {"-s squeezes empty lines", {"-s"}, "a\n\n\n\nb\n\n", "a\n\nb\n\n"},
                   {"-s at the start", {"-s"}, "\n\n\na\n", "\na\n"},
                   {"-E marks line ends", {"-E"}, "a\nb", "a$\nb"},
                   {"-T shows tabs", {"-T"}, "a\tb\n", "a^Ib\n"},
                   {"-v shows control and high bytes", {"-v"}, "\x01\t\x7f\x80\xff\n", "^A\t^?M-^@M-^?\n"},
                   {"-A is -vET", {"-A"}, "\x1b\ta\n", "^[^Ia$\n"},
                   {"-e is -vE", {"-e"}, "\x02\t\n", "^B\t$\n"},
                   {"-t is -vT", {"-t"}, "\x02\t\n", "^B^I\n"},
                   {"one count over all files, lines run on",
                    {"-n", "a", "b"},
                    "",
                    "     1\tx\n     2\t\n     3\t\n     4\t\n     5\tyz\n     6\t\n"},
                   {"squeezed over all files too", {"-s", "b", "b"}, "", "z\n\nz\n\n"},
                   {"-ns does not number what it drops", {"-ns"}, "a\n\n\nb\n", "     1\ta\n     2\t\n     3\tb\n"},
                   {"missing file goes on",
                    {"-n", "nope", "b"},
                    "",
                    "     1\tz\n     2\t\n",
                    1,
                    "cat: can't open 'nope': No such file or directory\n"},
               },
               {.cwd = dir.path()});
}

// The shell opens f for appending before cat starts, so cat's input and its standard output are
// the same file. Without a check cat could keep reading back what it had just written and f would
// grow; here it must stop before writing a byte.
TEST(Cat, RefusesToAppendAFileToItself) {
    testkit::scratch_dir dir;
    dir.write("f", "data\n");
    // run_program takes the whole argument vector, so "sh" is given again as the program's own
    // name. Cat is named by its full path so that the shell does not look for another one in PATH.
    auto r =
        testkit::run_program("/bin/sh", {"sh", "-c", testkit::applet_link_dir() + "/cat f >> f"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cat: f: input file is output file\n");
    EXPECT_EQ(dir.read("f"), "data\n");
}

// The defaults are the reverse of cat's: control and high bytes are made visible with no option,
// and -v turns that off. In the first row the literal is split because a hex escape takes every
// hex digit after it, so "\x1bb" would be read as one escape. The length of 5 counts a, two
// control bytes, b and the newline.
TEST(Catv, MakesBytesVisible) {
    check_rows("catv", {
                           {"controls",
                            {},
                            std::string("a\x01\x1b"
                                        "b\n",
                                        5),
                            "a^A^[b\n"},
                           {"tab kept without -t", {}, "a\tb\n", "a\tb\n"},
                           {"-t shows tabs", {"-t"}, "a\tb\n", "a^Ib\n"},
                           {"-e marks line ends", {"-e"}, "a\nb\n", "a$\nb$\n"},
                           {"high bytes", {}, "\x80\xc1\x7f\xff", "M-^@M-A^?M-^?"},
                           {"-v keeps high and control bytes", {"-v"}, "\x80\x01", "\x80\x01"},
                       });
}

// Headers appear only when more than one operand is given, and a blank line separates a header
// from earlier output. In the "missing file" row nope prints nothing, so the header of f comes
// first without a blank line, yet it is still printed because two operands were named. Where
// several counts are given, the last one decides both the number and whether it means lines or
// bytes.
TEST(Head, FirstLinesAndHeaders) {
    testkit::scratch_dir dir;
    dir.write("f", "1\n2\n3\n");
    dir.write("g", "a\nb\n");
    std::string twelve;
    // Twelve lines are two more than the default of ten, so the first row shows a cut. The same
    // text is 9 * 2 + 3 * 3 = 27 bytes long, which the suffixed counts 1b and 1k both exceed; a
    // dropped suffix would leave one line or one byte.
    for (int i = 1; i <= 12; i++) twelve += std::to_string(i) + "\n";
    check_rows("head",
               {
                   {"ten by default", {}, twelve, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
                   {"-n 2", {"-n", "2", "f"}, "", "1\n2\n"},
                   {"-n 0", {"-n", "0", "f"}, "", ""},
                   {"last line without newline", {"-n", "5"}, "x\ny", "x\ny"},
                   {"two files get headers", {"-n", "2", "f", "g"}, "", "==> f <==\n1\n2\n\n==> g <==\na\nb\n"},
                   {"stdin is named", {"-n1", "-", "g"}, "s\n", "==> standard input <==\ns\n\n==> g <==\na\n"},
                   {"b suffix", {"-n", "1b"}, twelve, twelve},
                   {"missing file",
                    {"nope", "f"},
                    "",
                    "==> f <==\n1\n2\n3\n",
                    1,
                    "head: can't open 'nope': No such file or directory\n"},
                   {"bad count", {"-n", "x"}, "", "", 1, "head: invalid number 'x'\n"},
                   {"-c bytes", {"-c", "3", "f"}, "", "1\n2"},
                   {"-c more than there is", {"-c", "100", "g"}, "", "a\nb\n"},
                   {"-c k suffix", {"-c", "1k"}, twelve, twelve},
                   {"-c 0", {"-c", "0"}, "abc", ""},
                   {"the last of -n and -c counts", {"-c", "1", "-n", "2", "f"}, "", "1\n2\n"},
                   {"and the other way", {"-n", "2", "-c", "1", "f"}, "", "1"},
                   {"historic -N", {"-2", "f"}, "", "1\n2\n"},
                   {"historic -N with headers", {"-1", "f", "g"}, "", "==> f <==\n1\n\n==> g <==\na\n"},
                   {"historic -Nc counts bytes", {"-3c"}, "abcdef", "abc"},
                   {"historic -N then -n", {"-5", "-n", "1", "f"}, "", "1\n"},
                   {"bad historic count", {"-2x"}, "", "", 1, "head: invalid number '2x'\n"},
               },
               {.cwd = dir.path()});
}

// The braces open f once for both commands, so head and cat share one file offset. If head reads a
// block that goes beyond the first line, it has to seek back to the byte after that line before it
// exits.
TEST(Head, LeavesTheRestOfASeekableInput) {
    testkit::scratch_dir dir;
    dir.write("f", "1\n2\n3\n4\n");
    // A following reader of the same descriptor starts right after the lines taken.
    testkit::run_result r = testkit::run_program(
        "/bin/sh", {"sh", "-c", std::string("{ ") + testkit::applet_link_dir() + "/head -n 1; cat; } < f"},
        {.cwd = dir.path()});
    // Head contributes "1\n" and cat the other three lines. A missing line would mean that the
    // offset was left too far ahead, a repeated one that it was left too far back.
    EXPECT_EQ(r.out, "1\n2\n3\n4\n");
}

// A list is a set of positions, not an order of output: 3,1,1-2 selects fields 1 to 3 once each,
// and 3-4,1-2,6 selects bytes 1 to 4 and 6. With a newline as the delimiter the whole input acts
// as one record whose fields are its lines, so -f 2,3 picks the second and third line. Rows that
// end in an error expect no output at all.
TEST(Cut, ListsBytesAndFields) {
    check_rows(
        "cut",
        {
            {"field with colon", {"-d:", "-f2"}, "a:b:c\n", "b\n"},
            {"line without delimiter whole", {"-d:", "-f2"}, "abc\n", "abc\n"},
            {"-s drops it", {"-d:", "-s", "-f2"}, "abc\nx:y\n", "y\n"},
            {"fields once, in order", {"-d:", "-f3,1,1-2"}, "a:b:c:d\n", "a:b:c\n"},
            {"open range", {"-d:", "-f2-"}, "a:b:c\n", "b:c\n"},
            {"leading range", {"-d:", "-f-2"}, "a:b:c\n", "a:b\n"},
            {"tab default", {"-f2"}, "a\tb\n", "b\n"},
            {"bytes merged", {"-b", "3-4,1-2,6"}, "abcdefg\n", "abcdf\n"},
            {"characters past the end", {"-c", "2-9"}, "abc\n", "bc\n"},
            {"newline added", {"-c1"}, "xyz", "x\n"},
            {"newline delimiter picks lines", {"-d", "\n", "-f", "2,3"}, "a\nb\nc\nd\n", "b\nc\n"},
            {"-n accepted", {"-n", "-b1"}, "ab\n", "a\n"},
            {"no list", {}, "", "", 1, "cut: expected a list of bytes, characters, or fields\n"},
            {"long delimiter", {"-d", "ab", "-f1"}, "", "", 1, "cut: the delimiter must be a single character\n"},
            {"-s without -f",
             {"-s", "-b1"},
             "",
             "",
             1,
             "cut: suppressing non-delimited lines makes sense only when operating on fields\n"},
            {"-d without -f",
             {"-d:", "-c1"},
             "",
             "",
             1,
             "cut: a delimiter may be specified only when operating on fields\n"},
            {"empty list", {"-f", ","}, "", "", 1, "cut: missing list of positions\n"},
            {"position 0", {"-f0"}, "", "", 1, "cut: number 0 is not in 1..4294967295 range\n"},
        });
    // This run stays outside the table because only its status is checked; a row would also pin
    // the wording of the message.
    auto r = testkit::run_applet("cut", {"-b1", "-f1"});
    EXPECT_EQ(r.status, 1) << "-b and -f are exclusive";
}

// Both sets are expanded to bytes and paired by position, a short SET2 being padded with its last
// byte: abcd against xy maps a to x and b, c, d to y. [x*] takes the places left over, so p[x*]q
// against six bytes holds four x. A repeat count with a leading 0 is octal: 010 gives eight z, and
// Q covers the remaining four of a-l. Squeezing comes after translating or deleting: "abbaabb"
// loses its a's, then "bbbb" shrinks to b.
TEST(Tr, TranslatesDeletesSqueezes) {
    check_rows("tr", {
                         {"upper-case", {"a-z", "A-Z"}, "hello, world\n", "HELLO, WORLD\n"},
                         {"delete", {"-d", "a"}, "banana\n", "bnn\n"},
                         {"squeeze spaces", {"-s", " "}, "a   b  c\n", "a b c\n"},
                         {"short SET2 pads with its last byte", {"abcd", "xy"}, "abcde\n", "xyyye\n"},
                         {"complement delete", {"-cd", "a-z\n"}, "a1b2-c\n", "abc\n"},
                         {"-C too", {"-Cd", "0-9"}, "a1b2\n", "12"},
                         {"escapes", {"\\n\\t", "_-"}, "a\tb\nc", "a-b_c"},
                         {"octal escape", {"\\101", "x"}, "ABA", "xBx"},
                         {"squeeze translated", {"-s", "ab", "xx"}, "aabbc\n", "xc\n"},
                         {"delete and squeeze", {"-ds", "a", "b"}, "abbaabb\n", "b\n"},
                         {"complement translate", {"-c", "a", "_"}, "abc", "a__"},
                         {"empty SET2", {"a", ""}, "a", "", 1, "tr: STRING2 cannot be empty\n"},
                         {"binary bytes", {"\\000-\\377", "x"}, std::string("\0\xff", 2), "xx"},
                         {"classes", {"[:lower:]", "[:upper:]"}, "abc-xyz\n", "ABC-XYZ\n"},
                         {"class deleted", {"-d", "[:digit:][:space:]"}, "a 1\tb2\n", "ab"},
                         {"unknown class is plain text", {"[:foo:]", "x"}, "[f:]\n", "xxxx\n"},
                         {"repeat n times", {"a-f", "[x*2][y*3]z"}, "abcdef", "xxyyyz"},
                         {"repeat to fill", {"a-f", "p[x*]q"}, "abcdef", "pxxxxq"},
                         {"octal repeat count", {"a-l", "[z*010]Q"}, "abcdefghijkl", "zzzzzzzzQQQQ"},
                         {"fill after a complement", {"-c", "a", "[_*]"}, "abc\n", "a___"},
                         {"equivalence class", {"[=a=]b", "XY"}, "abc", "XYc"},
                         {"no closing bracket is plain text", {"a-c", "x[*"}, "abcd", "x[*d"},
                     });
}

// Counts are padded to nine columns with a space between them, except that a single count for at
// most one operand is printed bare. The number of operands decides, not the number read, so
// "missing file" still gets padding and a total. For -L a tab moves to the next multiple of 8:
// "ab", tab, "c" is 9 wide. The 25 bytes of the /proc row are wc, -c and the path, each with its
// NUL: 3 + 3 + 19.
TEST(Wc, CountsAndFormats) {
    testkit::scratch_dir dir;
    dir.write("a", "one two\nthree\n");
    dir.write("b", "x\ty  z");
    check_rows(
        "wc",
        {
            {"stdin has no name", {}, "a b\nc\n", "        2         3         6\n"},
            {"one file", {"a"}, "", "        2         3        14 a\n"},
            {"total",
             {"a", "b"},
             "",
             "        2         3        14 a\n        0         3         6 b\n        2         6        20 total\n"},
            {"single count bare", {"-l", "a"}, "", "2 a\n"},
            {"single count on stdin", {"-w"}, "a b c", "3\n"},
            {"single count of two files is padded",
             {"-l", "a", "b"},
             "",
             "        2 a\n        0 b\n        2 total\n"},
            {"chars and bytes agree", {"-mc"}, "\xc3\xa9\n", "        3         3\n"},
            {"a file of /proc is read, not sized", {"-c", "/proc/self/cmdline"}, "", "25 /proc/self/cmdline\n"},
            {"longest line with tab", {"-L"}, "ab\tc\nxy\n", "9\n"},
            {"vertical tab does not end a line", {"-L"}, "ab\vcd\n", "4\n"},
            {"carriage return ends one", {"-L"}, "abc\rd\n", "3\n"},
            {"longest in total is the maximum", {"-L", "b", "a"}, "", "       12 b\n        7 a\n       12 total\n"},
            {"control bytes do not split words",
             {"-w"},
             "a\x01"
             "b c\n",
             "2\n"},
            {"missing file",
             {"-l", "nope", "a"},
             "",
             "        2 a\n        2 total\n",
             1,
             "wc: can't open 'nope': No such file or directory\n"},
        },
        {.cwd = dir.path()});
}

TEST(Wc, NewlinesCountedAtEveryLength) {
    // The vector loops take 64 or 32 bytes a round and empty their byte-wide
    // sums every 255 rounds: lengths around those steps, all newlines (every
    // lane full) and mixed.
    std::vector<size_t> lengths;
    // These lengths cover empty input, input shorter than a round, and one or more rounds of
    // either width with tails of different lengths after them.
    for (size_t n = 0; n <= 130; n++) lengths.push_back(n);
    // 255 * 32 is 8160 and 255 * 64 is 16320: one byte less stops just short of the round that
    // empties the sums, the exact length ends on it, and the larger ones go on counting after it.
    // A byte-wide lane holds at most 255, so emptying it one round late would lose counts in the
    // all-newline input.
    for (size_t n : {255 * 32 - 1, 255 * 32, 255 * 64 - 1, 255 * 64, 255 * 64 + 1, 2 * 255 * 64 + 33, 131072 + 65})
        lengths.push_back(n);
    for (size_t n : lengths) {
        std::string all(n, '\n'), mixed;
        // The pattern repeats every 15 bytes, with newlines at offsets 0, 11 and 13. As 15 shares
        // no factor with 32 or 64, the newlines move to other lanes from one round to the next.
        for (size_t i = 0; i < n; i++) mixed += (i * 7 + i / 3) % 5 == 0 ? '\n' : 'x';
        for (const std::string* input : {&all, &mixed}) {
            SCOPED_TRACE(std::to_string(n) + (input == &all ? " newlines" : " mixed"));
            auto r = testkit::run_applet("wc", {"-l"}, {.input = *input});
            // std::count serves as the independent reference. For n = 0 both strings are empty and
            // the expected output is "0\n".
            EXPECT_EQ(r.out, std::to_string(std::count(input->begin(), input->end(), '\n')) + "\n");
        }
    }
}

TEST(Wc, BytesOfFilesThatDoNotKnowTheirSize) {
    // /proc files claim a size of 0 and /sys files a page: their bytes are read.
    testkit::scratch_dir dir;
    // One file is an exact multiple of 4096 bytes and the other is four bytes longer, 8196. A
    // regular file whose size looks like whole pages must still get the right count.
    std::string page(8192, 'x');
    dir.write("pages", page + "tail");
    dir.write("whole", page);
    // $$ stays the process id of the shell, so both commands count the same cmdline; /proc/self
    // would give each its own. The system's wc, called by its path, is the reference for the first
    // result. Redirected input has no name, which is why only the fourth line carries one.
    auto r = testkit::run_applet(
        "sh",
        {"-c",
         "wc -c </proc/$$/cmdline; /usr/bin/wc -c </proc/$$/cmdline; wc -c <pages; wc -c whole; : >empty; wc -c <empty"},
        {.cwd = dir.path()});
    std::vector<std::string> got;
    // Cuts the output at each newline and leaves the newlines out; text after the last newline
    // would be dropped.
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        got.push_back(r.out.substr(at, end - at));
    // A fatal check, because the lines below index got up to 4.
    ASSERT_EQ(got.size(), 5u) << r.out << r.err;
    // Needed beside the next comparison, which would also hold if both programs believed the
    // claimed size and printed 0.
    EXPECT_NE(got[0], "0");
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[2], "8196");
    EXPECT_EQ(got[3], "8192 whole");
    EXPECT_EQ(got[4], "0");
}

// Only neighbours are compared, so the last a of the first row starts a new group. The first line
// of a group stands for it: with -f 1, "1 x" and "2 x" are equal and "1 x" is printed. The newline
// is not part of the comparison, so "a\na" is one group, and its output line gets a newline.
TEST(Uniq, GroupsAdjacentLines) {
    testkit::scratch_dir dir;
    dir.write("in", "a\na\nb\n");
    check_rows("uniq",
               {
                   {"drops repeats", {}, "a\na\nb\na\n", "a\nb\na\n"},
                   {"-c right-aligned", {"-c"}, "a\na\nb\n", "      2 a\n      1 b\n"},
                   {"-d", {"-d"}, "a\na\nb\n", "a\n"},
                   {"-u", {"-u"}, "a\na\nb\n", "b\n"},
                   {"-f skips fields", {"-f", "1"}, "1 x\n2 x\n3 y\n", "1 x\n3 y\n"},
                   {"-s skips characters", {"-s", "2"}, "aax\nbbx\nccy\n", "aax\nccy\n"},
                   {"-w compares a prefix", {"-w", "2"}, "abx\naby\nacz\n", "abx\nacz\n"},
                   {"last line without newline", {}, "a\na", "a\n"},
                   {"input operand", {"in"}, "", "a\nb\n"},
                   {"too many operands",
                    {"a", "b", "c"},
                    "",
                    "",
                    1,
                    testkit::usage_text("uniq", "[-cdu][-f,s,w N] [INPUT [OUTPUT]]")},
                   {"missing input", {"nope"}, "", "", 1, "uniq: can't open 'nope': No such file or directory\n"},
               },
               {.cwd = dir.path()});
    // A second operand names the output file, and "-" in first place keeps standard input as the
    // source. The rows cannot express this, as they compare only the streams and the status.
    auto r = testkit::run_applet("uniq", {"-", "out"}, {.input = "z\nz\n", .cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("out"), "z\n");
}

// Width is counted in columns unless -b is given. With -w 10, "ab" and a tab reach column 8, so
// two more letters fit; with -b -w 4 the tab is one byte and only c fits after it. A backspace
// takes a column back, so "ab\bcd" ends at column 3 and is not broken. With -s the break goes
// after the last blank that fits: "ab cd" at width 5 is cut after "ab ".
TEST(Fold, BreaksAtTheWidth) {
    check_rows("fold", {
                           {"width 3", {"-w", "3"}, "abcdefgh\n", "abc\ndef\ngh\n"},
                           {"-s at blanks", {"-s", "-w", "5"}, "ab cd ef gh\n", "ab \ncd \nef gh\n"},
                           {"-s without blank", {"-s", "-w", "3"}, "abcdef\n", "abc\ndef\n"},
                           {"tab counts to the stop", {"-w", "10"}, "ab\tcdefgh\n", "ab\tcd\nefgh\n"},
                           {"-b counts tab as one", {"-b", "-w", "4"}, "ab\tcdef\n", "ab\tc\ndef\n"},
                           {"backspace moves back", {"-w", "3"}, "ab\bcd\n", "ab\bcd\n"},
                           {"short lines untouched", {"-w", "5"}, "ab\ncd", "ab\ncd"},
                           {"default 80", {}, std::string(81, 'x'), std::string(80, 'x') + "\nx"},
                           {"width 0 refused", {"-w", "0"}, "", "", 1, "fold: number 0 is not in 1..10000 range\n"},
                       });
}

// Blanks become a tab only where they reach a stop, by default each eighth column: ten leading
// spaces give a tab and two spaces. With -a, "ab" plus six spaces reaches column 8 and becomes
// "ab" and a tab. Spaces before a tab in the same run vanish into it, since the tab reaches the
// same stop without them.
TEST(Unexpand, BlanksBecomeTabs) {
    check_rows("unexpand",
               {
                   {"leading blanks", {}, "        x\n", "\tx\n"},
                   {"leading plus spaces", {}, "          x\n", "\t  x\n"},
                   {"run crossing no stop kept", {}, "   x\n", "   x\n"},
                   {"inner blanks kept without -a", {}, "ab      cd      e\n", "ab      cd      e\n"},
                   {"-a converts everywhere", {"-a"}, "ab      cd      e\n", "ab\tcd\te\n"},
                   {"-t implies -a", {"-t", "4"}, "a   b\n", "a\tb\n"},
                   {"-f keeps the first only", {"-f", "-t", "4"}, "    a   b\n", "\ta   b\n"},
                   {"tabs in the run", {}, "  \t  x\n", "\t  x\n"},
                   {"no final newline", {}, "        x", "\tx"},
                   {"tab size 0 refused", {"-t", "0"}, "", "", 1, "unexpand: number 0 is not in 1..4294967295 range\n"},
               });
}

// Unlike a single size, a list does not repeat after its last stop. Seven spaces with 3,6 become
// two tabs and one space; eight with 2,4 become two tabs and keep four. With 2,5 the text "ab"
// already stands at column 2, so three spaces lead to 5 and make one tab.
TEST(Unexpand, TabStopLists) {
    check_rows("unexpand", {
                               {"stops at listed columns", {"-t", "3,6"}, "       x\n", "\t\t x\n"},
                               {"blanks separate the list too", {"-t", "3 6"}, "       x\n", "\t\t x\n"},
                               {"no stops after the last", {"-t", "2,4"}, "        x\n", "\t\t    x\n"},
                               {"a list converts inside lines", {"-t", "2,5"}, "ab   c\n", "ab\tc\n"},
                               {"descending list", {"-t", "4,2"}, "", "", 1, "unexpand: tab stops must be ascending\n"},
                               {"zero", {"-t", "0"}, "", "", 1, "unexpand: number 0 is not in 1..4294967295 range\n"},
                           });
}

TEST(Tee, CopiesToEveryOutput) {
    testkit::scratch_dir dir;
    dir.write("old", "before\n");
    auto r = testkit::run_applet("tee", {"x", "y"}, {.input = "data\n", .cwd = dir.path()});
    EXPECT_EQ(r.out, "data\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("x"), "data\n");
    EXPECT_EQ(dir.read("y"), "data\n");
    // The next two runs depend on their order: -a must keep "before" and add to it, and the run
    // without -a must then empty the file, leaving only "new".
    r = testkit::run_applet("tee", {"-a", "old"}, {.input = "more\n", .cwd = dir.path()});
    EXPECT_EQ(dir.read("old"), "before\nmore\n");
    r = testkit::run_applet("tee", {"old"}, {.input = "new\n", .cwd = dir.path()});
    EXPECT_EQ(dir.read("old"), "new\n");
    // "-" stands for standard output, which tee writes to anyway, so the data comes out twice.
    r = testkit::run_applet("tee", {"-"}, {.input = "twice\n", .cwd = dir.path()});
    EXPECT_EQ(r.out, "twice\ntwice\n");
    // An output that cannot be opened is reported and left out. The copy to standard output and to
    // z, named after it, must still be complete, and only the status tells of the failure.
    r = testkit::run_applet("tee", {"nodir/f", "z"}, {.input = "q\n", .cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tee: can't open 'nodir/f': No such file or directory\n");
    EXPECT_EQ(r.out, "q\n");
    EXPECT_EQ(dir.read("z"), "q\n");
}

// /dev/full can be opened, but writes to it fail with ENOSPC. This reaches the write error path,
// unlike the missing directory in the test above, which fails on opening.
TEST(Tee, AFullDeviceIsReportedByName) {
    if (!testkit::path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto r = testkit::run_applet("tee", {"/dev/full"}, {.input = "x\n"});
    EXPECT_EQ(r.out, "x\n");
    EXPECT_EQ(r.err, "tee: /dev/full: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}
