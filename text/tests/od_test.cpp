// od: the formats of its options, offsets and repeated blocks.
#include <gtest/gtest.h>

#include "core/testing/runner.h"
#include "core/testing/rows.h"

using testkit::applet_row;
using testkit::check_rows;

// Runs od on small inputs and compares its output byte for byte with the expected dump. The table
// tests hand check_rows rows of a name, the arguments, the standard input and the expected output;
// rows for failing runs add an exit status and an error text. Where operands name files, a scratch
// directory is filled first and passed as the working directory, so the rows can use bare names.
// The last test starts its programs itself, because it needs a /proc file and a shell that shares
// one descriptor between two commands.
TEST(Od, OptionFormats) {
    // Multi-byte values are expected in little-endian order: "ab" is the bytes 61 62 hex, read as
    // the word 6261, which is 061141 in octal. A block that ends inside a word is filled with zero
    // bytes, so a lone "c" gives 000143. The closing line is the input length in octal, hence
    // 0000010 after the eight bytes of a double. Inputs that contain a zero byte need std::string
    // with a length, since a plain literal would end at the first zero.
    check_rows(
        "od",
        {
            {"default octal words", {}, "abc\n", "0000000  061141 005143 \n0000004\n"},
            {"short last block", {}, "abc", "0000000  061141 000143 \n0000003\n"},
            {"empty input", {}, "", "0000000\n"},
            {"-c escapes and octal", {"-c"}, "a\n\x01", "0000000    a  \\n 001 \n0000003\n"},
            {"-c named escapes", {"-c"}, std::string("\0\t\x7f", 3), "0000000   \\0  \\t 177 \n0000003\n"},
            {"-a names", {"-a"}, "\x01 \x7f\x80z", "0000000  soh     del  80   z \n0000005\n"},
            {"-b", {"-b"}, "AB", "0000000  101 102 \n0000002\n"},
            {"-x", {"-x"}, "abcd", "0000000     6261    6463 \n0000004\n"},
            {"-X", {"-X"}, "abcd", "0000000         64636261 \n0000004\n"},
            {"-d", {"-d"}, "\xff\xff", "0000000    65535 \n0000002\n"},
            {"-i signed", {"-i"}, "\xff\xff", "0000000       -1 \n0000002\n"},
            {"-D", {"-D"}, std::string("\x01\0\0\0", 4), "0000000       0000000001 \n0000004\n"},
            {"-l signed 32", {"-l"}, "\xfe\xff\xff\xff", "0000000               -2 \n0000004\n"},
            {"-O", {"-O"}, std::string("\x08\0\0\0", 4), "0000000      00000000010 \n0000004\n"},
            {"-o", {"-o"}, std::string("\x08\0", 2), "0000000   000010 \n0000002\n"},
            {"-f", {"-f"}, std::string("\0\0\x80\x3f", 4), "0000000    1.0000000e+00 \n0000004\n"},
            {"-e",
             {"-e"},
             std::string("\0\0\0\0\0\0\xf0\x3f", 8),
             "0000000             1.00000000000000e+00 \n0000010\n"},
            {"two options, second indented", {"-c", "-x"}, "ab", "0000000    a   b \n            6261 \n0000002\n"},
        });
}

TEST(Od, RepeatedBlocksAndOffsets) {
    // Three whole blocks of 16: the first is printed, and the two repeats must share a single
    // star. The next printed address is then 0000060, octal for 48.
    std::string same(48, 'a');
    // The radix of an offset operand is also the radix of the printed addresses. "+10" is octal
    // and skips 8 bytes, "+8." is decimal and ends at 0000010 for ten bytes, "+x8" is hex and ends
    // at 000000c for twelve. The suffix b counts blocks of 512, so "+1b" starts at octal 0001000
    // and leaves one byte of the 513.
    check_rows("od",
               {
                   {"star once per run",
                    {"-b"},
                    same + "b",
                    "0000000  141 141 141 141 141 141 141 141 141 141 141 141 141 141 141 141 \n*\n"
                    "0000060  142 \n0000061\n"},
                   {"-v shows every block",
                    {"-v", "-c"},
                    std::string(32, 'z'),
                    "0000000    z   z   z   z   z   z   z   z   z   z   z   z   z   z   z   z \n"
                    "0000020    z   z   z   z   z   z   z   z   z   z   z   z   z   z   z   z \n0000040\n"},
                   {"octal offset", {"-c", "+10"}, "0123456789", "0000010    8   9 \n0000012\n"},
                   {"decimal offset prints decimal", {"-c", "+8."}, "0123456789", "0000008    8   9 \n0000010\n"},
                   {"hex offset prints hex", {"-c", "+x8"}, "0123456789ab", "0000008    8   9   a   b \n000000c\n"},
                   {"block suffix", {"-c", "+1b"}, std::string(513, 'q'), "0001000    q \n0001001\n"},
               });
}

TEST(Od, FilesAndOffsetsAcrossThem) {
    testkit::scratch_dir dir;
    // Four bytes in each file, so that an offset of 5 passes over the whole of a and lands on the
    // second byte of b.
    dir.write("a", "0123");
    dir.write("b", "4567");
    // A plain number counts as an offset when files follow it; as the sole operand it is opened as
    // a file. A file that cannot be opened does not stop the dump: the others are still shown and
    // the status becomes 1. If nothing could be opened, the closing address 0000000 is printed all
    // the same.
    check_rows(
        "od",
        {
            {"files follow each other", {"-c", "a", "b"}, "", "0000000    0   1   2   3   4   5   6   7 \n0000010\n"},
            {"offset skips whole files", {"-c", "5", "a", "b"}, "", "0000005    5   6   7 \n0000010\n"},
            {"missing file",
             {"-c", "nope", "a"},
             "",
             "0000000    0   1   2   3 \n0000004\n",
             1,
             "od: can't open 'nope': No such file or directory\n"},
            {"a number alone is a file",
             {"-c", "5"},
             "",
             "0000000\n",
             1,
             "od: can't open '5': No such file or directory\n"},
        },
        {.cwd = dir.path()});
}

TEST(Od, PosixTypesAddressesAndRanges) {
    testkit::scratch_dir dir;
    dir.write("a", "0123");
    dir.write("b", "4567");
    // With -t the lines carry no trailing blank. When two types print the same bytes, the narrower
    // fields are widened to match: d2 takes seven columns for two bytes, so the x1 pair below it
    // is padded to seven. Counts may be octal, hex or suffixed: "-j 010" skips 8, "-N 0x2" takes
    // 2, and "1k" is 1024, printed as 0002000. Skipping 9 bytes of the 8 in a and b is an error
    // with no dump, as are the malformed arguments in the last rows.
    check_rows(
        "od",
        {
            {"-t x1", {"-t", "x1"}, "abc\n", "0000000 61 62 63 0a\n0000004\n"},
            {"-t x2 pads a short last field", {"-t", "x2"}, "abc", "0000000 6261 0063\n0000003\n"},
            {"-t o2", {"-t", "o2"}, "ab", "0000000 061141\n0000002\n"},
            {"-t d4 signed", {"-t", "d4"}, "\xfe\xff\xff\xff", "0000000          -2\n0000004\n"},
            {"-t u1", {"-t", "u1"}, "\xff\x01", "0000000 255   1\n0000002\n"},
            {"-t dL eight bytes",
             {"-t", "dL"},
             std::string("\x01\0\0\0\0\0\0\x80", 8),
             "0000000 -9223372036854775807\n0000010\n"},
            {"-t c", {"-t", "c"}, std::string("a\n\0\x01\xff", 5), "0000000   a  \\n  \\0 001 377\n0000005\n"},
            {"-t a names seven bits", {"-t", "a"}, " \n\x7f\x81z", "0000000  sp  nl del soh   z\n0000005\n"},
            {"-t f4 shortest digits",
             {"-t", "fF"},
             std::string("\0\0\xc0\x3f", 4),
             "0000000             1.5\n0000004\n"},
            {"-t f8",
             {"-t", "f8"},
             std::string("\x9a\x99\x99\x99\x99\x99\xb9\x3f", 8),
             "0000000                      0.1\n0000010\n"},
            {"-t f4 no exponent where the digits of a float suffice",
             {"-t", "fF"},
             std::string("\0\xe3\xad\xc8", 4),
             "0000000         -356120\n0000004\n"},
            {"-t f8 likewise for a double",
             {"-t", "fD"},
             std::string("\0\0\0\0\0\x6a\xf8\x40", 8),
             "0000000                   100000\n0000010\n"},
            {"types in one argument", {"-t", "x1c"}, "a", "0000000  61\n          a\n0000001\n"},
            {"columns line up", {"-t", "d2", "-t", "x1"}, "ab", "0000000  25185\n         61 62\n0000002\n"},
            {"-s is -t d2", {"-s"}, "\xff\xff", "0000000     -1\n0000002\n"},
            {"-A x",
             {"-A", "x", "-t", "x1"},
             std::string(17, 'a'),
             "000000 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61\n000010 61\n000011\n"},
            {"-A d", {"-A", "d", "-j", "10", "-t", "c"}, "0123456789ab", "0000010   a   b\n0000012\n"},
            {"-A n", {"-A", "n", "-t", "x1"}, "ab", " 61 62\n"},
            {"-A with a letter", {"-A", "x", "-c"}, "ab", "000000    a   b \n000002\n"},
            {"-j octal and -N hex", {"-j", "010", "-N", "0x2", "-t", "c"}, "0123456789", "0000010   8   9\n0000012\n"},
            {"-j with a k suffix", {"-j", "1k", "-t", "c"}, std::string(1025, 'q'), "0002000   q\n0002001\n"},
            {"-N stops early", {"-N", "3", "-t", "c"}, "abcdef", "0000000   a   b   c\n0000003\n"},
            {"-N 0", {"-N", "0", "-t", "c"}, "abc", "0000000\n"},
            {"-v with -t",
             {"-v", "-t", "x1"},
             std::string(32, 'z'),
             "0000000 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a\n"
             "0000020 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a\n0000040\n"},
            {"repeats starred with -t",
             {"-t", "x1"},
             std::string(32, 'z'),
             "0000000 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a\n*\n0000040\n"},
            {"-j over files", {"-j", "5", "-t", "c", "a", "b"}, "", "0000005   5   6   7\n0000010\n"},
            {"with -t an operand +N is a file",
             {"-t", "c", "+1"},
             "",
             "0000000\n",
             1,
             "od: can't open '+1': No such file or directory\n"},
            {"skipping past the end", {"-j", "9", "a", "b"}, "", "", 1, "od: cannot skip past end of combined input\n"},
            {"bad type", {"-t", "q"}, "", "", 1, "od: invalid type string 'q'\n"},
            {"bad size", {"-t", "d3"}, "", "", 1, "od: invalid type string 'd3'\n"},
            {"bad radix", {"-A", "q"}, "", "", 1, "od: invalid address radix 'q': it must be one of d, o, x, n\n"},
            {"bad count", {"-N", "1x"}, "", "", 1, "od: invalid number '1x'\n"},
        },
        {.cwd = dir.path()});
}

TEST(Od, SkipsFromWhereTheInputStandsAndReadsWhatLiesAboutItsSize) {
    // /proc says its files are empty: skipping reads them.
    auto r = testkit::run_applet("od", {"-j", "1", "-N", "3", "-t", "c", "/proc/self/cmdline"});
    // The command line starts with "od", a zero byte and "-j", so skipping one byte and taking
    // three gives d, the zero and the dash. The closing address is 1 + 3.
    EXPECT_EQ(r.out, "0000001   d  \\0   -\n0000004\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // A shared descriptor: what an earlier reader took is not shown again.
    testkit::scratch_dir dir;
    std::string text;
    // The text begins "0\n1\n2\n3\n4\n" and runs far past what the two readers below ask for.
    for (int i = 0; text.size() < 20000; i++) text += std::to_string(i) + "\n";
    dir.write("f", text);
    std::string bin = testkit::applet_link_dir();
    // The redirection stands on the group, so head and od inherit one open file and with it one
    // read position. With "< f" on each command, od would start at byte 0 and the test would show
    // nothing.
    r = testkit::run_program("/bin/sh",
                             {"sh", "-c", "{ " + bin + "/head -c 4 >/dev/null; " + bin + "/od -j 2 -N 4 -t c; } < f"},
                             {.cwd = dir.path()});
    // head takes "0\n1\n", od skips "2\n" and prints "3\n4\n". The address starts at 2, not 6,
    // because it counts from where od found the input.
    EXPECT_EQ(r.out, "0000002   3  \\n   4  \\n\n0000006\n");
}
