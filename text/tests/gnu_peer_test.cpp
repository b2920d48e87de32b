// Output compared with the GNU tools on generated inputs, where they agree
// with ours. Differences by design are listed in the test that meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <unistd.h>

#include "core/testing/runner.h"

namespace {

// A fixed pseudo-random text: words, numbers, blanks, colons, empty and long lines.
std::string generated_text(uint32_t seed, int lines) {
    // Five spaces in a row make a blank more likely than any single letter, about 5 picks in 58,
    // so lines break into many fields for the sort, cut and uniq rows.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789     \t::,.-_";
    uint32_t state = seed;
    auto next = [&state] {
        // The multiplication wraps modulo 2^32, which unsigned arithmetic defines, so a seed gives
        // the same text on each run. The low eight bits of such a generator repeat after short
        // cycles, which is why they are shifted out before use.
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    std::string text;
    for (int i = 0; i < lines; i++) {
        uint32_t kind = next() % 10;
        // Kind 0 is an empty line, kind 1 has 200 to 499 characters and the rest have 0 to 59.
        // Each branch draws a different count of values from the generator, so adding or moving a
        // call to next() changes all the text after it.
        uint32_t length = kind == 0 ? 0 : kind == 1 ? 200 + next() % 300 : next() % 60;
        // A number from -1000 to 999 and a blank go in front of the random characters. The cast
        // comes before the subtraction because an unsigned result could not go below zero.
        if (kind == 2) {
            text += std::to_string(static_cast<int>(next() % 2000) - 1000);
            text += ' ';
        }
        // The size of the array includes the terminating zero, so one is taken off to keep zero
        // bytes out of the text.
        for (uint32_t j = 0; j < length; j++) text += alphabet[next() % (sizeof alphabet - 1)];
        // The newline has to be there before the copy below: that search starts at size - 2 to
        // step over it and find the end of the line before. On the first line nothing is found,
        // and npos + 1 wraps to 0, which copies from the start of the text.
        text += '\n';
        // Runs of repeated lines for uniq.
        if (kind == 3) text += text.substr(text.rfind('\n', text.size() - 2) + 1);
    }
    // Doubled lines come on top of the requested number, so the text has at least `lines` lines
    // and usually more.
    return text;
}

// Gives the first executable match, with /usr/bin tried before /bin, or an empty string when
// neither directory has the tool.
std::string gnu_tool(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
        std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// One command line to try on both sides. The arguments leave out the program name, since `tool`
// serves as the applet name, the file name to look up and argv[0].
struct peer_row {
    std::string tool;
    std::vector<std::string> args;
};

// Runs each row twice with the same input, environment and directory, once with the installed tool
// and once with our applet, and expects equal status and output. Error messages are not compared,
// so rows may differ in wording there.
void compare_with_gnu(const std::vector<peer_row>& rows, const std::string& input, const std::string& dir = "") {
    for (const peer_row& row : rows) {
        std::string label = row.tool;
        for (const auto& a : row.args) label += " " + a;
        // The trace lasts until the end of this loop pass, so a failure below is reported with the
        // command line that caused it.
        SCOPED_TRACE(label);
        std::string gnu = gnu_tool(row.tool);
        // A missing tool counts as a failure and not as a skip, but it is not fatal, so the
        // remaining rows still run.
        if (gnu.empty()) {
            ADD_FAILURE() << "GNU " << row.tool << " is not installed";
            continue;
        }
        // run_program takes a complete argument vector, program name first, while run_applet gets
        // the name apart from the arguments.
        std::vector<std::string> argv = {row.tool};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        testkit::run_options options;
        options.input = input;
        // The C locale makes GNU sort compare plain bytes and fixes the character classes. Without
        // it the expected order would depend on the machine's language settings.
        options.env = {"LC_ALL=C"};
        options.cwd = dir;
        auto theirs = testkit::run_program(gnu, argv, options);
        auto ours = testkit::run_applet(row.tool, row.args, options);
        EXPECT_EQ(ours.status, theirs.status);
        // Comparing inside EXPECT_TRUE keeps a mismatch down to the two sizes below, where
        // EXPECT_EQ would print both outputs, thousands of lines long.
        EXPECT_TRUE(ours.out == theirs.out)
            << "outputs differ: ours " << ours.out.size() << " bytes, GNU " << theirs.out.size() << " bytes";
    }
}

}  // namespace

TEST(GnuPeers, TextFiltersAgree) {
    std::string text = generated_text(7, 3000);
    // The text has at least 3000 lines, so "tail -n +2990" has 11 or more to print. A smaller line
    // count would leave that row comparing empty outputs.
    compare_with_gnu(
        {
            {"sort", {}},
            {"sort", {"-r"}},
            {"sort", {"-u"}},
            {"sort", {"-t:", "-k2"}},
            {"sort", {"-k2,2", "-k1,1r"}},
            {"sort", {"-f"}},
            {"sort", {"-b", "-k3"}},
            {"md5sum", {}},
            {"base64", {}},
            {"cut", {"-d:", "-f2,4-"}},
            {"cut", {"-c", "3-10,20-"}},
            {"cut", {"-d", " ", "-s", "-f1"}},
            {"tr", {"a-z", "A-Z"}},
            {"tr", {"-d", "0-9"}},
            {"tr", {"-s", " \t"}},
            {"tr", {"-cd", "a-z\n"}},
            {"tr", {"[:lower:]", "[:upper:]"}},
            {"tr", {"-s", "[:space:]"}},
            {"uniq", {}},
            {"uniq", {"-c"}},
            {"uniq", {"-d"}},
            {"uniq", {"-u"}},
            {"uniq", {"-c", "-f", "1"}},
            {"uniq", {"-s", "2", "-w", "3"}},
            {"head", {"-n", "0"}},
            {"tail", {"-c", "+100"}},
            {"cut", {"-b", "1-3,5,70-"}},
            {"head", {"-n", "25"}},
            {"tail", {"-n", "25"}},
            {"tail", {"-c", "1000"}},
            {"tail", {"-n", "+2990"}},
            {"wc", {"-l"}},
            {"wc", {"-c"}},
            {"grep", {"abc"}},
            {"grep", {"-n", "^[0-9]"}},
            {"grep", {"-c", "-v", "a"}},
            {"grep", {"-i", "ab"}},
            // Not -w: ours examines only the first match of a line (GNU tries later ones).
            {"grep", {"-x", "[a-z]*"}},
            {"grep", {"-o", "[0-9][0-9]*"}},
            {"fold", {"-w", "30"}},
            {"fold", {"-s", "-w", "40"}},
            {"sed", {"s/[aeiou]/<&>/g"}},
            {"sed", {"-n", "/:/{s/:/=/;p}"}},
        },
        text);
}

TEST(GnuPeers, AddedTextToolOptionsAgree) {
    std::string text = generated_text(13, 3000);
    // Bytes of every value, for od and cat -v.
    std::string binary;
    // The cast keeps the low eight bits: i = 1 gives 7919 >> 2 = 1979, or 0x7BB, stored as 0xBB.
    // The 4096 bytes fill whole od rows of 16.
    for (int i = 0; i < 4096; i++) binary += static_cast<char>((i * 7919 + i / 3) >> 2);
    // In the first tr row the set a-f has six characters: [x*3] covers a, b and c, and [y*]
    // stretches to cover d, e and f. The forms without -n, such as "-7" and "+2990", are the old
    // spellings of the line count.
    std::vector<peer_row> on_text = {
        {"head", {"-c", "100"}},
        {"head", {"-7"}},
        {"head", {"-c", "1k"}},
        {"tail", {"-7"}},
        {"tail", {"+2990"}},
        {"tail", {"-c", "+100"}},
        {"tail", {"-300c"}},
        {"cat", {"-n"}},
        {"cat", {"-b"}},
        {"cat", {"-s"}},
        {"cat", {"-ns"}},
        {"cat", {"-bsE"}},
        {"cat", {"-T"}},
        {"sort", {"-C"}},
        {"sort", {"-k2,2f"}},
        {"sort", {"-k3,3d"}},
        {"sort", {"-t:", "-k2n"}},
        {"sort", {"-t:", "-k2,2n", "-k1,1r"}},
        {"sort", {"-n", "-r"}},
        {"sort", {"-k1.3,1.6", "-k2"}},
        {"sort", {"-i", "-r"}},
        {"tr", {"a-f", "[x*3][y*]"}},
        {"tr", {"[=a=][:digit:]", "[Q*]"}},
        {"od", {"-t", "x1"}},
        {"od", {"-A", "n", "-t", "c"}},
    };
    compare_with_gnu(on_text, text);
    // Input already in order, with b twice: without -u an equal neighbour is not a disorder, so
    // both checks should accept it.
    compare_with_gnu({{"sort", {"-C"}}, {"sort", {"-c"}}}, "a\nb\nb\nc\n");
    // Numbers with fractions, blanks and signs.
    std::string numbers;
    uint32_t state = 5;
    for (int i = 0; i < 3000; i++) {
        state = state * 1103515245u + 12345u;
        int v = static_cast<int>((state >> 8) % 20000) - 10000;
        // v supplies digits and is not the value written: -1234 becomes "-12.34", but 1205 becomes
        // "12.5" and -50 becomes "0.50". A multiple of 7 gets no fraction, so 700 becomes "7".
        std::string n = std::to_string(v / 100) + (v % 7 ? "." + std::to_string(std::abs(v) % 100) : "");
        numbers += std::string(state % 3, ' ') + n + (state % 5 ? "" : " x") + "\n";
    }
    // Plain -n settles equal numbers by comparing the whole lines, while -s leaves them in input
    // order, so the varying blanks and the " x" endings matter here.
    compare_with_gnu({{"sort", {"-n"}}, {"sort", {"-nr"}}, {"sort", {"-n", "-s"}}, {"sort", {"-k1n", "-k2"}}}, numbers);
    // The -N rows end inside an od row: 33 bytes are two rows of 16 and one byte, 100 bytes are
    // six rows and four bytes. With -N 0 there is no data at all, only the closing offset.
    compare_with_gnu(
        {
            {"cat", {"-v"}},
            {"cat", {"-A"}},
            {"cat", {"-et"}},
            {"od", {"-t", "x1"}},
            {"od", {"-t", "x2", "-t", "c"}},
            {"od", {"-t", "d2", "-t", "x1"}},
            {"od", {"-t", "o4", "-t", "a"}},
            {"od", {"-t", "u8", "-t", "d1"}},
            {"od", {"-t", "dL", "-t", "x4"}},
            {"od", {"-t", "fF", "-t", "fD"}},
            {"od", {"-A", "x", "-t", "u1", "-j", "3", "-N", "100"}},
            {"od", {"-A", "d", "-t", "oS", "-j", "0x10"}},
            {"od", {"-A", "n", "-t", "x2", "-v"}},
            {"od", {"-s", "-N", "33"}},
            {"od", {"-t", "x1", "-N", "0"}},
        },
        binary);
}

TEST(GnuPeers, DecodingAndNumbersAgree) {
    std::string numbers;
    uint32_t state = 3;
    for (int i = 0; i < 2000; i++) {
        state = state * 1103515245u + 12345u;
        numbers += std::to_string(static_cast<int>((state >> 8) % 100000) - 50000) + "\n";
    }
    // With -nu one line is kept for each numeric value.
    compare_with_gnu({{"sort", {"-n"}}, {"sort", {"-nr"}}, {"sort", {"-nu"}}}, numbers);
    std::string binary;
    // 10000 is 3 * 3333 + 1, so the base64 text ends with a group of one byte and two padding
    // signs.
    for (int i = 0; i < 10000; i++) binary += static_cast<char>((i * 7919) >> 3);
    compare_with_gnu({{"md5sum", {}}, {"base64", {}}}, binary);
    // The input for -d comes from the GNU encoder, so the decoding check does not lean on our own
    // encoder. GNU wraps its lines, so the decoder also has to pass over newlines.
    auto encoded = testkit::run_program(gnu_tool("base64"), {"base64"}, {.input = binary});
    compare_with_gnu({{"base64", {"-d"}}}, encoded.out);
}

TEST(GnuPeers, FindAgreesAfterSorting) {
    testkit::scratch_dir dir;
    // The link a/l points to the directory e. Neither side is asked to follow links, so e/w.C is
    // reached through e alone. Its capital C separates -iname from -name.
    std::string make =
        "cd " + dir.path() + " && mkdir -p a/b/c a/d e && touch a/x.c a/b/y.h a/b/c/z.c e/w.C && ln -s ../e a/l";
    ASSERT_EQ(system(make.c_str()), 0);
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"."},
                                               {"a", "-name", "*.c"},
                                               {".", "-iname", "*.c"},
                                               {".", "-type", "d"},
                                               {".", "-type", "l"},
                                               {".", "-name", "*.c", "-o", "-name", "*.h"},
                                               {"a", "e", "-type", "f", "-print"}}) {
        std::string label;
        for (const auto& a : args) label += " " + a;
        SCOPED_TRACE("find" + label);
        std::vector<std::string> argv = {"find"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto theirs = testkit::run_program(gnu_tool("find"), argv, {.cwd = dir.path()});
        auto ours = testkit::run_applet("find", args, {.cwd = dir.path()});
        // The order of entries within a directory is not fixed, so lines are sorted before
        // comparing. Repeated lines are kept, so a name printed twice still shows up as a
        // difference.
        auto sorted = [](std::string s) {
            std::vector<std::string> lines;
            size_t start = 0;
            while (start < s.size()) {
                size_t end = s.find('\n', start);
                lines.push_back(s.substr(start, end - start));
                start = end + 1;
            }
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        EXPECT_EQ(sorted(ours.out), sorted(theirs.out));
        EXPECT_EQ(ours.status, theirs.status);
    }
}

TEST(GnuPeers, WordCountsDifferOnlyWhereOursIsByDesign) {
    // Our words are runs of printable characters; bytes that are neither
    // printable nor blank neither start nor end one. GNU counts any
    // non-blank byte. On printable text the counts agree.
    std::string text = generated_text(11, 500);
    // The generated alphabet holds only printable characters, blanks and tabs, so both definitions
    // of a word give one answer.
    auto ours = testkit::run_applet("wc", {"-w"}, {.input = text});
    auto theirs = testkit::run_program(gnu_tool("wc"), {"wc", "-w"}, {.input = text, .env = {"LC_ALL=C"}});
    EXPECT_EQ(ours.out, theirs.out);
    // The two control bytes form no word for ours, which leaves "a" as the only one. The space
    // after \x02 also ends the escape, as a letter a right behind it would be read as another hex
    // digit.
    ours = testkit::run_applet("wc", {"-w"}, {.input = "\x01\x02 a\n"});
    EXPECT_EQ(ours.out, "1\n");
}
