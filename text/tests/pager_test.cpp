// less and more: through a real terminal, on files and pipes, and as plain
// copiers when standard output is not a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <regex.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "core/testing/pty.h"
#include "core/testing/runner.h"

namespace {

// Drives less and more as a user would: a session runs the pager on a pseudo-terminal, keys are
// sent, and the exact bytes it should draw are awaited. The helpers at the top build those bytes,
// from single escape sequences up to a whole less screen with its status line. Many less tests go
// through less_on_file, which waits for the first screen before the first key; the tests of more
// spell out pages, prompts and erasures directly. Sessions are closed by waiting for the exit
// status, and several tests then check that the terminal has its ordinary settings back.
const std::string home = "\033[1;1H";
// Moves to row 24 and clears it, which fits a terminal of 24 rows. Tests with another height spell
// out the row themselves, such as "\033[12;0H".
const std::string bar = "\033[24;0H\033[K";

// For sessions that start a shell: the path is passed after the script, where the shell sees it as
// $0.
std::string link(const std::string& applet) { return testkit::applet_link_dir() + "/" + applet; }

std::string standout(const std::string& text) { return "\033[7m" + text + "\033[0m"; }

// Both ends are included, and a first number above the last gives an empty string.
std::string numbered_lines(int first, int last) {
    std::string s;
    for (int i = first; i <= last; i++) s += std::to_string(i) + "\n";
    return s;
}

// A whole less screen: the text rows, then the status line (with its move).
std::string screen(const std::vector<std::string>& rows, const std::string& status, int height = 24,
                   const std::string& filler = "~") {
    // Draws height - 1 text rows, since the last row belongs to the status line. Rows beyond that
    // number are dropped and absent ones become the filler: {"early", "part"} at height 24 gives
    // those two and 21 lines of "~". Each row is cleared before its text, so nothing of an earlier
    // screen is left beside a shorter line.
    std::string s = home;
    for (int i = 0; i < height - 1; i++)
        s += "\033[K" + (i < static_cast<int>(rows.size()) ? rows[i] : filler) + "\r\n";
    return s + status;
}

// The screen of a file holding the numbers 1..LAST, with FIRST on top.
std::string numbers_screen(int first, int last, const std::string& status) {
    std::vector<std::string> rows;
    // 23 is the number of text rows on a terminal of 24. With 50 lines the last full view starts
    // at 28, as 28 to 50 are exactly 23 numbers; a later start would bring in "~" rows.
    for (int i = first; i <= last && rows.size() < 23; i++) rows.push_back(std::to_string(i));
    return screen(rows, status);
}

const std::string colon = bar + ":";
// Shown once the last line of the text is in view, in place of the plain colon.
const std::string at_end = bar + standout("(END)");

// The end of a transcript, for failure messages.
std::string tail_of(const std::string& text) { return text.size() > 700 ? text.substr(text.size() - 700) : text; }

bool terminal_is_canonical(int master) {
    struct termios t;
    // Asks the master side for the settings of the terminal. ICANON and ECHO must both be set; if
    // tcgetattr fails, the answer is false.
    return tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

// Starts less on the file f of DIR and waits for its first screen.
struct less_on_file {
    testkit::pty_session session;
    less_on_file(const testkit::scratch_dir& dir, const std::vector<std::string>& args, const std::string& first,
                 int rows = 24, int cols = 80)
        : session("less", args, rows, cols, {.cwd = dir.path()}) {
        // A constructor cannot use the ASSERT macros, which return from the function. A missing
        // first screen is therefore recorded as a failure and the test goes on.
        EXPECT_TRUE(session.expect(first)) << testing::PrintToString(tail_of(session.transcript()));
    }
    // Sends the keys and waits for the text they should produce. With empty keys it just waits,
    // which is how the tests check a redraw after a resize or look further into the output of the
    // previous step.
    void step(const std::string& keys, const std::string& shown) {
        session.send(keys);
        EXPECT_TRUE(session.expect(shown)) << "after keys " << testing::PrintToString(keys) << ":\n"
                                           << testing::PrintToString(tail_of(session.transcript()));
    }
};

}  // namespace

// Without a terminal on standard output both pagers are plain copiers.
TEST(Pagers, CopyWhenOutputIsNotATerminal) {
    testkit::scratch_dir dir;
    // On a terminal less would turn these control bytes into highlighted letters and act on the
    // backspace. As a copier it must pass them on untouched.
    dir.write("a", "one\ttab\n\x01\b control\n");
    dir.write("b", "no newline");
    for (const char* pager : {"less", "more"}) {
        SCOPED_TRACE(pager);
        auto r = testkit::run_applet(pager, {"a", "b"}, {.cwd = dir.path()});
        // The second file has no final newline, and none may be added.
        EXPECT_EQ(r.out, "one\ttab\n\x01\b control\nno newline");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        r = testkit::run_applet(pager, {}, {.input = "piped\n", .cwd = dir.path()});
        EXPECT_EQ(r.out, "piped\n");
        EXPECT_EQ(r.status, 0);
        // An unreadable operand costs the exit status but not the rest of the output.
        r = testkit::run_applet(pager, {"missing", "b"}, {.cwd = dir.path()});
        EXPECT_EQ(r.out, "no newline");
        EXPECT_EQ(r.err, std::string(pager) + ": can't open 'missing': No such file or directory\n");
        EXPECT_EQ(r.status, 1);
    }
    // Display options are accepted in one bundle and leave the copied bytes as they are.
    auto r = testkit::run_applet("less", {"-N~I", "a"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "one\ttab\n\x01\b control\n");
    // An unknown option stops the run before the file is copied: usage on standard error, nothing
    // on standard output.
    r = testkit::run_applet("less", {"-x", "a"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: less [-ENh~I?] [FILE]..."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Less, StartUpFailures) {
    testkit::scratch_dir dir;
    {
        // With no operand and the keyboard as standard input there is no text to show, so less
        // must refuse instead of waiting.
        testkit::pty_session less("less", {}, 24, 80, {.cwd = dir.path()});
        EXPECT_TRUE(less.expect("less: missing filename\r\n"));
        EXPECT_TRUE(less.expect("Usage: less [-ENh~I?] [FILE]..."));
        EXPECT_EQ(less.wait(), 1);
    }
    {
        testkit::pty_session less("less", {"missing"}, 24, 80, {.cwd = dir.path()});
        EXPECT_TRUE(less.expect("less: can't open 'missing': No such file or directory\r\n"));
        EXPECT_EQ(less.wait(), 1);
        EXPECT_TRUE(terminal_is_canonical(less.master_fd()));
        // The failure has to come before less takes over the terminal: no escape sequence was
        // written, and the settings are still the ordinary ones.
        EXPECT_EQ(less.transcript().find("\033["), std::string::npos) << less.transcript();
    }
    // A file that opens but cannot be read: shown on the status line.
    mkdir((dir / "adir").c_str(), 0755);
    {
        // A directory can be opened for reading, but reading it fails, so the error turns up after
        // the screen has been set up. It does not end the pager, and q still gives status 0.
        testkit::pty_session less("less", {"adir"}, 24, 80, {.cwd = dir.path()});
        EXPECT_TRUE(less.expect(screen({}, bar + standout("read error"))));
        less.send("q");
        EXPECT_EQ(less.wait(), 0);
    }
    // Too small a terminal: the text is just copied.
    dir.write("f", "tiny\n");
    // Two rows leave no useful room for text and status line. The whole transcript is compared, so
    // no escape sequence may appear; the "\r" is added by the terminal's output processing.
    testkit::pty_session less("less", {"f"}, 2, 80, {.cwd = dir.path()});
    EXPECT_TRUE(less.expect("tiny\r\n"));
    EXPECT_EQ(less.wait(), 0);
    EXPECT_EQ(less.transcript(), "tiny\r\n");
}

// With standard input closed the keys still come from the terminal, never
// from the text shown.
TEST(Less, KeysNeverComeFromTheText) {
    testkit::scratch_dir dir;
    // Read as keys, the first line would move down four times, save a log file named "log" and
    // quit. Such a mistake leaves a trace that the last check can find.
    dir.write("f", "jjjjslog\rq\n" + numbered_lines(2, 40));
    // A carriage return is displayed as the letter 64 above it: 13 + 64 is 77, which is M.
    std::vector<std::string> rows = {"jjjjslog" + standout("M") + "q"};
    for (int i = 2; i <= 23; i++) rows.push_back(std::to_string(i));
    // "<&-" closes descriptor 0, and an open takes the lowest free number. The text file may
    // therefore land on descriptor 0, the very place where keys would be read.
    testkit::pty_session less("/bin/sh", {"-c", "exec \"$0\" f <&-", link("less")}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(less.expect(screen(rows, bar + standout("f"))));
    less.send("j");
    EXPECT_TRUE(less.expect(bar + ":")) << testing::PrintToString(tail_of(less.transcript()));
    less.send("q");
    EXPECT_EQ(less.wait(), 0);
    EXPECT_FALSE(testkit::path_exists(dir / "log"));
}

TEST(Less, MovingKeys) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 50));
    less_on_file less(dir, {"f"}, numbers_screen(1, 50, bar + standout("f")));
    EXPECT_FALSE(terminal_is_canonical(less.session.master_fd()));
    struct row {
        const char* keys;
        int top;
    };
    // 23 text rows; the top stops at 28 so that 50 stays on the last row.
    const row rows[] = {
        {"\r", 2},       {"j", 3},        {"e", 4},        {"\033[B", 5}, {"k", 4},       {"y", 3},
        {"\033[A", 2},   {" ", 25},       {"b", 2},        {"f", 25},     {"w", 2},       {"z", 25},
        {"\033[5~", 2},  {"\033[6~", 25}, {"g", 1},        {"d", 12},     {"d", 23},      {"u", 12},
        {"G", 28},       {"p", 1},        {">", 28},       {"%", 1},      {"\033[F", 28}, {"<", 1},
        {"\033[4~", 28}, {"\033[H", 1},   {"\033[8~", 28}, {"j", 28},     {" ", 28},      {"\033[1~", 1},
        {"k", 1},        {"b", 1},        {"u", 1},        {"R", 1},      {"\014j", 2},   {"\033j", 3},
    };
    for (const row& r : rows) {
        std::string status = r.top == 1 ? bar + standout("f") : r.top == 28 ? at_end : colon;
        // The full screen is awaited even when the top stays put, so a key that cannot move must
        // still redraw. Otherwise the step would find no new screen.
        less.step(r.keys, numbers_screen(r.top, 50, status));
    }
    // Leaving clears the status line, so the shell's prompt does not land beside old text, and
    // then gives the terminal its settings back.
    less.session.send("q");
    EXPECT_TRUE(less.session.expect(bar));
    EXPECT_EQ(less.session.wait(), 0);
    EXPECT_TRUE(terminal_is_canonical(less.session.master_fd()));
    for (const char* quit : {"Q", ":q"}) {
        // The options bundled here must not change the first screen or make less leave before a
        // quit key arrives.
        less_on_file again(dir, {"-EMm", "f"}, numbers_screen(1, 50, bar + standout("f")));
        again.session.send(quit);
        EXPECT_EQ(again.session.wait(), 0) << quit;
    }
}

TEST(Less, CountsBeforeKeys) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 50));
    less_on_file less(dir, {"f"}, numbers_screen(1, 50, bar + standout("f")));
    struct row {
        const char* keys;
        int top;
    };
    const row rows[] = {
        {"5g", 5},   {"10G", 10}, {"3<", 3},  {"7>", 7},        {"3j", 10},       {"2\r", 12}, {"2 ", 14},
        {"2e", 16},  {"2z", 18},  {"2f", 20}, {"2d", 22},       {"2\033[B", 24},  {"3k", 21},  {"3y", 18},
        {"3b", 15},  {"3w", 12},  {"3u", 9},  {"3\033[A", 6},   {"50p", 26},      {"10%", 6},  {"100p", 28},
        {"45g", 28}, {"1g", 1},   {"0g", 1},  {"99999999g", 1}, {"9999999g", 28}, {"5x", 28},  {"20\x0cg", 20},
    };
    for (const row& r : rows) {
        std::string status = r.top == 1 ? bar + standout("f") : r.top == 28 ? at_end : colon;
        less.step(r.keys, numbers_screen(r.top, 50, status));
    }
    // The count is shown as it is typed, at most 15 digits.
    less.step("12", bar + ":1");
    less.step("3", "3");
    less.session.send("4567890123456789");
    less.session.send("g");
    EXPECT_TRUE(less.session.expect(numbers_screen(20, 50, colon)));
    std::string typed = less.session.transcript();
    // Three digits were typed before and 12 of these 16 are echoed, which makes 15. The bytes
    // right after the last echoed 5 begin a redraw, so the 6 was not shown, and the view is still
    // at 20.
    EXPECT_NE(typed.find(bar + ":1" + "2" + "3" + "456789012345" + home), std::string::npos)
        << testing::PrintToString(typed.substr(typed.size() > 900 ? typed.size() - 900 : 0));
}

TEST(Less, ShowsControlCharactersLongLinesAndOverstrike) {
    testkit::scratch_dir dir;
    std::string long_line(200, 'x');
    // Puts a digit at every tenth column, so that a piece cut at the wrong place differs from the
    // expected one.
    for (int i = 0; i < 200; i += 10) long_line[i] = static_cast<char>('0' + i / 10 % 10);
    // "a\bb" and "_\bx" are overstrikes, of which the second character remains. A backspace at the
    // start of a line has nothing to strike over and is shown as a control character. The literal
    // is split before "end" because the e would otherwise be read as part of the hex escape.
    dir.write("f",
              "a\bb\n_\bx\n\b\x01\x1f\x7f\x9b"
              "end\n" +
                  std::string("nul\0byte\n", 9) + "t\tab\n" + long_line + "\nlast");
    // Control bytes appear as the character 64 above them: 8 is H, 1 is A, 31 is an underscore.
    // Byte 127 appears as a question mark and a zero byte as J. Lines break after 79 columns, one
    // short of the width, so 200 characters make pieces of 79, 79 and 42.
    std::vector<std::string> rows = {
        "b",
        "x",
        standout("H") + standout("A") + standout("_") + standout("?") + standout("{") + "end",
        "nul" + standout("J") + "byte",
        "t\tab",
        long_line.substr(0, 79),
        long_line.substr(79, 79),
        long_line.substr(158),
        "last"};
    less_on_file less(dir, {"f"}, screen(rows, bar + standout("f")));
    less.session.send("q");
    EXPECT_EQ(less.session.wait(), 0);

    // With line numbers the pieces of a long line all carry its number.
    std::vector<std::string> numbered = {"      1 b", "      2 x"};
    numbered.push_back("      3 " + standout("H") + standout("A") + standout("_") + standout("?") + standout("{") +
                       "end");
    numbered.push_back("      4 nul" + standout("J") + "byte");
    numbered.push_back("      5 t\tab");
    // The number and its blank take 8 columns, which leaves 79 - 8 = 71 for text: 71, 71 and 58
    // characters.
    numbered.push_back("      6 " + long_line.substr(0, 71));
    numbered.push_back("      6 " + long_line.substr(71, 71));
    numbered.push_back("      6 " + long_line.substr(142));
    numbered.push_back("      7 last");
    less_on_file with_numbers(dir, {"-N", "f"}, screen(numbered, bar + standout("f"), 24, "        ~"));
    with_numbers.session.send("q");
    EXPECT_EQ(with_numbers.session.wait(), 0);

    // Tabs count to the next multiple of 8: one that would reach column 79 starts the next piece.
    dir.write("tabs", std::string(72, 'a') + "\tb\n");
    // After 72 letters the tab would reach column 80, so it moves to the next row together with
    // the b. The option -~ leaves the rows after the text blank, hence the empty filler.
    less_on_file tabs(dir, {"-~", "tabs"}, screen({std::string(72, 'a'), "\tb"}, bar + standout("tabs"), 24, ""));
    tabs.session.send("q");
    EXPECT_EQ(tabs.session.wait(), 0);
}

TEST(Less, Searching) {
    testkit::scratch_dir dir;
    std::string text;
    for (int i = 1; i <= 60; i++)
        text += (i % 10 == 0 ? "Alpha alpha line " : "plain line ") + std::to_string(i) + "\n";
    text +=
        "tab\there\x01"
        "alpha\n";
    dir.write("f", text);
    // The search is case-sensitive, so "Alpha" stays plain and just "alpha" is highlighted. On a
    // line with a match the control byte is drawn as a dot instead of a highlighted letter.
    auto row_of = [](int i) {
        if (i == 61) return std::string("tab\there.") + standout("alpha");
        if (i % 10 == 0) return "Alpha " + standout("alpha") + " line " + std::to_string(i);
        return "plain line " + std::to_string(i);
    };
    auto view = [&](int top, const std::string& status) {
        std::vector<std::string> rows;
        for (int i = top; i <= 61 && rows.size() < 23; i++) rows.push_back(row_of(i));
        return screen(rows, status);
    };
    less_on_file less(dir, {"f"}, bar + standout("f"));
    less.step("/", bar + "/");
    // Backspace and DEL each remove one character and echo "\b \b", which wipes it from the
    // screen. What remains is "alpha".
    less.step(
        "alpxx\b\x7f"
        "ha",
        "alpxx\b \b\b \bha");
    less.step("\r", view(10, colon));
    less.step("n", view(20, colon));
    less.step("n", view(30, colon));
    less.step("N", view(20, colon));
    less.step("2n", view(39, at_end));  // 40: as far down as the view goes
    // The view can no longer move, yet the search must go on from the last match found. If it
    // started again from the top line, it would find 40 forever and not reach the failure below.
    less.step("n", view(39, at_end));   // 50
    less.step("n", view(39, at_end));   // 60
    less.step("n", view(39, at_end));   // 61
    less.step("n", view(39, at_end) + bar + standout("No matches found"));
    less.step("g", view(1, bar + standout("f")));
    // Backward: the last match above the top, and n goes on backward.
    less.step("35g", view(35, colon));
    less.step("?alpha\r", view(30, colon));
    less.step("n", view(20, colon));
    // After a backward search the two keys swap their directions: N goes down from 20 to 30, and n
    // goes up again.
    less.step("N", view(30, colon));
    less.step("n", view(20, colon));
    less.step("n", view(10, colon));
    less.step("n", view(10, colon) + bar + standout("No matches found"));
    // Nothing matches; then a bad pattern shows the C library's text.
    less.step("/nowhere\r", bar + standout("No matches found"));
    less.step("n", bar + standout("No matches found"));
    regex_t re;
    // Compiles the same bad pattern here to obtain the message from the library, so its wording is
    // not fixed in the test.
    int error = regcomp(&re, "a\\{1", 0);
    ASSERT_NE(error, 0);
    char message[256];
    regerror(error, &re, message, sizeof message);
    less.step("/a\\{1\r", bar + standout(message));
    // A count before "/" still starts a search.
    less.step("g3/line 2\r", bar + "/line 2");
    less.step("", "\033[K" + std::string("plain ") + standout("line 2") + "\r\n");
    // An empty pattern drops the highlighting.
    less.step("/\r", bar + ":");
    // A pattern that matches the empty string marks nothing, and ends.
    less.step("/z*\r", home + "\033[Kplain line 3\r\n\033[Kplain line 4\r\n");
    less.session.send("q");
    EXPECT_EQ(less.session.wait(), 0);

    less_on_file folded(dir, {"-I", "f"}, bar + standout("f"));
    // With -I both spellings match and both are highlighted.
    folded.step("/ALPHA\r", "\033[K" + standout("Alpha") + " " + standout("alpha") + " line 10\r\n");
    folded.session.send("q");
    EXPECT_EQ(folded.session.wait(), 0);
}

TEST(Less, SeveralFiles) {
    testkit::scratch_dir dir;
    dir.write("one", "first\n");
    dir.write("two", "second\n");
    dir.write("three", "third\n");
    dir.write("other", "examined\n");
    auto file_screen = [](const std::string& text, const std::string& status) { return screen({text}, status); };
    less_on_file less(dir, {"one", "two", "three"}, file_screen("first", bar + standout("one (file 1 of 3)")));
    // Failing to change files leaves the screen alone and reports on the status line.
    less.step(":p", bar + standout("No previous file"));
    less.step(":n", file_screen("second", bar + standout("two (file 2 of 3)")));
    less.step(":n", file_screen("third", bar + standout("three (file 3 of 3)")));
    less.step(":n", bar + standout("No next file"));
    less.step(":p", file_screen("second", bar + standout("two (file 2 of 3)")));
    less.step(":x", file_screen("first", bar + standout("one (file 1 of 3)")));
    // :n shows two, then :d drops it from the list. three moves up into its place, and so it is
    // file 2 of 2.
    less.step(":n:d", file_screen("third", bar + standout("three (file 2 of 2)")));
    // The last entry has no successor, so dropping it falls back to one. A single file is shown
    // without a position, and the next :d cannot remove it.
    less.step(":d", file_screen("first", bar + standout("one")));
    less.step(":d", file_screen("first", bar + standout("one")));
    less.step("E", bar + "Examine: ");
    less.step("missing\r", bar + standout("Cannot read this file"));
    less.step(":e", bar + "Examine: ");
    // The examined file stands alone in the list: its status has no position, and :n finds nothing
    // after it.
    less.step("other\r", file_screen("examined", bar + standout("other")));
    less.step(":n", bar + standout("No next file"));
    less.session.send("q");
    EXPECT_EQ(less.session.wait(), 0);

    // A file that went away meanwhile: the view stays.
    // A status line never wraps: the name is cut to the width.
    std::string long_name(40, 'n');
    dir.write(long_name, "");
    // On 30 columns the 40-letter name is cut to 29, which keeps the last column free.
    less_on_file narrow(dir, {long_name}, screen({}, "\033[20;0H\033[K" + standout(long_name.substr(0, 29)), 20), 20,
                        30);
    narrow.session.send("q");
    EXPECT_EQ(narrow.session.wait(), 0);

    // The file that would take a dropped one's place has gone: the view
    // stays, and the position is one of the list.
    {
        less_on_file last(dir, {"one", "two", "three"}, file_screen("first", bar + standout("one (file 1 of 3)")));
        last.step(":n:n", file_screen("third", bar + standout("three (file 3 of 3)")));
        // Takes two away while three is on screen. Dropping three makes two its replacement, and
        // opening that fails.
        ASSERT_EQ(rename((dir / "two").c_str(), (dir / "gone-two").c_str()), 0);
        last.step(":d", bar + standout("Cannot read this file"));
        // The list has shrunk although the old text is still displayed. Any key that redraws
        // reveals the position, which must be 2 of 2 and not 3 of 2.
        last.step("j", file_screen("third", bar + standout("three (file 2 of 2)")));
        last.step(":p", file_screen("first", bar + standout("one (file 1 of 2)")));
        last.session.send("q");
        EXPECT_EQ(last.session.wait(), 0);
        ASSERT_EQ(rename((dir / "gone-two").c_str(), (dir / "two").c_str()), 0);
    }

    // Control bytes of a name do not reach the terminal.
    dir.write("clear\033[2J", "x\n");
    // The name contains the sequence that clears a screen. Its escape byte is replaced by a
    // question mark, which turns the rest into harmless letters.
    less_on_file odd(dir, {"clear\033[2J"}, screen({"x"}, bar + standout("clear?[2J")));
    odd.session.send("q");
    EXPECT_EQ(odd.session.wait(), 0);
    EXPECT_EQ(odd.session.transcript().find("\033[2J"), std::string::npos);

    less_on_file gone(dir, {"one", "vanished"}, file_screen("first", bar + standout("one (file 1 of 2)")));
    // The failed move must not advance the position: the next redraw still says file 1 of 2.
    gone.step(":n", bar + standout("Cannot read this file"));
    gone.step("j", file_screen("first", bar + standout("one (file 1 of 2)")));
    gone.session.send("q");
    EXPECT_EQ(gone.session.wait(), 0);
}

TEST(Less, LogFile) {
    testkit::scratch_dir dir;
    // A line longer than a row, a zero byte, an empty line and an unfinished last line: the log
    // must hold the bytes of the file, not the rows as displayed.
    std::string text = std::string(100, 'y') + "\n" + std::string("nul\0kept\n", 9) + "\n" + "unfinished";
    dir.write("f", text);
    mkdir((dir / "adir").c_str(), 0755);
    less_on_file less(dir, {"f"}, bar + standout("f"));
    less.step("s", bar + "Log file: ");
    less.step("saved\r", bar + standout("Done"));
    EXPECT_EQ(dir.read("saved"), text);
    // The s opens the question and the rest is the answer, here the name of a directory, which
    // cannot be opened for writing.
    less.step("sadir\r", bar + standout("Error opening log file"));
    // Not onto the file being shown, which is not all read yet.
    less.step("sf\r", bar + standout("Error opening log file"));
    // Opening the shown file for writing with truncation would have emptied it, so its contents
    // are checked as well as the message.
    EXPECT_EQ(dir.read("f"), text);
    less.session.send("q");
    EXPECT_EQ(less.session.wait(), 0);
}

TEST(Less, StandardInputFromPipes) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 30));
    {
        // The text arrives on standard input, so the keys sent to the session have to be read from
        // the terminal.
        testkit::pty_session less("/bin/sh", {"-c", "cat f | \"$0\"", link("less")}, 24, 80, {.cwd = dir.path()});
        EXPECT_TRUE(less.expect(numbers_screen(1, 30, bar + standout("standard input"))));
        less.send("G");
        EXPECT_TRUE(less.expect(numbers_screen(8, 30, at_end)));
        less.send("q");
        EXPECT_EQ(less.wait(), 0);
    }
    // A pipe still being written: new lines show as they come.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    testkit::pty_session less("/bin/sh", {"-c", "exec \"$0\" < fifo", link("less")}, 24, 80, {.cwd = dir.path()});
    // Opening a fifo for writing waits until a reader has it open, and the shell's open for
    // reading waits for a writer. The session therefore has to be started first.
    int writer = open((dir / "fifo").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "early\npart", 10), 10);
    // "part" has no newline yet but is already displayed; the next write must complete that same
    // row to "partial" instead of starting a new one.
    EXPECT_TRUE(less.expect(screen({"early", "part"}, bar + standout("standard input"))));
    ASSERT_EQ(write(writer, "ial\nlater\n", 10), 10);
    EXPECT_TRUE(less.expect(screen({"early", "partial", "later"}, bar + standout("standard input"))))
        << testing::PrintToString(tail_of(less.transcript()));
    // Waiting for a match that comes later.
    less.send("/needle\r");
    EXPECT_TRUE(less.expect(bar + "/needle"));
    ASSERT_EQ(write(writer, "needle\n", 7), 7);
    // Closing the writing end gives less the end of the input, so a search has no reason to wait
    // for more.
    close(writer);
    less.send("n");
    EXPECT_TRUE(less.expect(standout("needle")));
    less.send("q");
    EXPECT_EQ(less.wait(), 0);
}

TEST(Less, FollowsTheTerminalSize) {
    testkit::scratch_dir dir;
    dir.write("f", std::string(50, 'w') + "\n" + numbered_lines(2, 40));
    less_on_file less(dir, {"f"}, bar + standout("f"), 24, 80);
    // Nine text rows of 29 columns remain. The 50 letters take two rows, 29 and 21, and the
    // numbers 2 to 8 fill the other seven.
    less.session.resize(10, 30);
    std::string expected = home + "\033[K" + std::string(29, 'w') + "\r\n\033[K" + std::string(21, 'w') + "\r\n";
    for (int i = 2; i <= 8; i++) expected += "\033[K" + std::to_string(i) + "\r\n";
    expected += "\033[10;0H\033[K" + standout("f");
    EXPECT_TRUE(less.session.expect(expected)) << testing::PrintToString(tail_of(less.session.transcript()));
    less.step(" ", "\033[K9\r\n");
    less.step("G", "\033[K40\r\n\033[10;0H\033[K" + standout("(END)"));
    less.session.resize(24, 80);
    less.step("", numbers_screen(18, 40, at_end));
    less.session.send("q");
    EXPECT_EQ(less.session.wait(), 0);
}

TEST(Less, EndsBySignalWithTheTerminalRestored) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 50));
    {
        less_on_file less(dir, {"f"}, bar + standout("f"));
        EXPECT_FALSE(terminal_is_canonical(less.session.master_fd()));
        // Ctrl-C typed at the terminal; the status follows the shell convention of 128 plus the
        // signal number, here 130.
        less.session.send("\003");
        EXPECT_EQ(less.session.wait(), 128 + SIGINT);
        EXPECT_TRUE(terminal_is_canonical(less.session.master_fd()));
    }
    for (int signal_number : {SIGHUP, SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        less_on_file less(dir, {"f"}, bar + standout("f"));
        // Sent straight to the process, without a key. The pager has to restore the terminal on
        // its way out here as well.
        kill(less.session.pid(), signal_number);
        EXPECT_EQ(less.session.wait(), 128 + signal_number);
        EXPECT_TRUE(terminal_is_canonical(less.session.master_fd()));
        const std::string& shown = less.session.transcript();
        // The very last bytes written must clear the status line and leave the cursor at its
        // start.
        EXPECT_EQ(shown.substr(shown.size() - bar.size()), bar);
    }
}

// Ctrl-Z under a job-control shell that sets the terminal sane while the
// pager is stopped, as shells do, then brings it back with fg.
const char suspend_script[] = "\"$0\" f; stty sane; fg";

TEST(Less, SuspendGivesTheTerminalBack) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 50));
    // -m turns on job control, which a shell running a script does not have by default; without
    // it, fg could not continue the stopped pager.
    testkit::pty_session less("/bin/sh", {"-m", "-c", suspend_script, link("less")}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(less.expect(numbers_screen(1, 50, bar + standout("f"))));
    less.send("\032");
    // Back from fg: raw again and redrawn, so one key is a command.
    EXPECT_TRUE(less.expect(numbers_screen(1, 50, bar + standout("f"))));
    // On a terminal left in line mode, a single j without a newline would not be delivered.
    less.send("j");
    EXPECT_TRUE(less.expect(numbers_screen(2, 50, colon))) << testing::PrintToString(tail_of(less.transcript()));
    less.send("q");
    EXPECT_EQ(less.wait(), 0);
}

namespace {

std::string more_prompt(const std::string& detail = "") { return "--More-- " + detail; }
// Overwrites a prompt with blanks and returns to the first column. The length must be that of the
// text on the line: a shorter one leaves letters behind.
std::string erase(size_t length) { return "\r" + std::string(length, ' ') + "\r"; }

}  // namespace

TEST(More, PagesThroughAFile) {
    testkit::scratch_dir dir;
    std::string text = numbered_lines(1, 60);  // 9 * 2 + 51 * 3 = 171 bytes
    dir.write("f", text);
    testkit::pty_session more("more", {"f"}, 24, 80, {.cwd = dir.path()});
    std::string first_page;
    // The prompt takes the 24th row, so a page has 23 lines.
    for (int i = 1; i <= 23; i++) first_page += std::to_string(i) + "\r\n";
    // 23 lines shown: 9 * 2 + 14 * 3 = 60 bytes of 171.
    std::string prompt = more_prompt("(35% of 171 bytes)");
    EXPECT_TRUE(more.expect(first_page + prompt)) << testing::PrintToString(tail_of(more.transcript()));
    EXPECT_FALSE(terminal_is_canonical(more.master_fd()));
    more.send("x");
    std::string help = "(Enter:next line Space:next page Q:quit R:show the rest)";
    // Beside the prompt the help would pass 80 columns: it takes the prompt's place.
    EXPECT_TRUE(more.expect(erase(prompt.size()) + help));
    more.send("?");
    more.send("\n");
    EXPECT_TRUE(more.expect(help + erase(help.size()) + "24\r\n" + more_prompt("(36% of 171 bytes)")));
    more.send(" ");
    std::string second_page;
    for (int i = 25; i <= 47; i++) second_page += std::to_string(i) + "\r\n";
    EXPECT_TRUE(more.expect(erase(prompt.size()) + second_page + more_prompt("(77% of 171 bytes)")));
    more.send("R");
    EXPECT_TRUE(more.expect(erase(prompt.size()) + numbered_lines(48, 48).substr(0, 2) + "\r\n"));
    EXPECT_TRUE(more.expect("60\r\n"));
    EXPECT_EQ(more.wait(), 0);
    EXPECT_EQ(more.transcript().find("--More--", more.transcript().find("48\r\n")), std::string::npos);
    EXPECT_TRUE(terminal_is_canonical(more.master_fd()));
}

TEST(More, ScreenSizeSqueezeAndClearedPages) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 10));
    dir.write("gaps", "a\n\n\n\nb\n\nc\n");
    // -n: five lines to a screen, the prompt's one of them.
    testkit::pty_session more("more", {"-n", "5", "f"}, 24, 80, {.cwd = dir.path()});
    // Four lines are 8 of the 21 bytes in the file, 38 percent.
    EXPECT_TRUE(more.expect("1\r\n2\r\n3\r\n4\r\n" + more_prompt("(38% of 21 bytes)")))
        << testing::PrintToString(tail_of(more.transcript()));
    more.send(" ");
    EXPECT_TRUE(more.expect("5\r\n6\r\n7\r\n8\r\n" + more_prompt()));
    more.send("q");
    EXPECT_EQ(more.wait(), 0);
    // -c: every page is drawn on a cleared screen from the top.
    testkit::pty_session cleared("more", {"-c", "-n", "3", "f"}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(cleared.expect("\033[H\033[J1\r\n2\r\n" + more_prompt()))
        << testing::PrintToString(tail_of(cleared.transcript()));
    cleared.send(" ");
    EXPECT_TRUE(cleared.expect("\033[H\033[J3\r\n4\r\n" + more_prompt()));
    // Enter adds one line below the page, and the check further down makes sure that it did not
    // clear the screen.
    cleared.send("\n");
    EXPECT_TRUE(cleared.expect("5\r\n" + more_prompt()));
    EXPECT_EQ(cleared.transcript().find("\033[H\033[J5"), std::string::npos) << "one more line only scrolls";
    cleared.send("q");
    EXPECT_EQ(cleared.wait(), 0);
    // -s: runs of empty lines show as one; -e, -i and -u are taken.
    testkit::pty_session squeezed("more", {"-s", "-e", "-i", "-u", "gaps"}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(squeezed.expect("a\r\n\r\nb\r\n\r\nc\r\n")) << testing::PrintToString(squeezed.transcript());
    EXPECT_EQ(squeezed.wait(), 0);
    // Two empty lines in a row would leave three line ends together, so finding none proves the
    // three empty lines were reduced to one.
    EXPECT_EQ(squeezed.transcript().find("\r\n\r\n\r\n"), std::string::npos);
}

TEST(More, QuitsAndSkipsUnreadableFiles) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 60));
    dir.write("small", "tiny\n");
    for (const char* quit : {"q", "Q"}) {
        testkit::pty_session more("more", {"f", "small"}, 24, 80, {.cwd = dir.path()});
        EXPECT_TRUE(more.expect("--More-- "));
        more.send(quit);
        EXPECT_EQ(more.wait(), 0);
        // Quitting at the first prompt must show neither the next line of this file nor the one
        // after it in the list.
        EXPECT_EQ(more.transcript().find("24\r\n"), std::string::npos);
        EXPECT_EQ(more.transcript().find("tiny"), std::string::npos);
        EXPECT_TRUE(terminal_is_canonical(more.master_fd()));
    }
    {
        // Nothing to show but the keyboard itself.
        testkit::pty_session alone("more", {}, 24, 80, {.cwd = dir.path()});
        EXPECT_TRUE(alone.expect("Usage: more [-ceisu] [-n NUMBER] [FILE]..."));
        EXPECT_EQ(alone.wait(), 1);
        EXPECT_TRUE(terminal_is_canonical(alone.master_fd()));
    }
    testkit::pty_session more("more", {"missing", "small"}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(more.expect("more: can't open 'missing': No such file or directory\r\n"));
    // The missing file is reported and passed over. The short one fits a page, so more ends
    // without a key, but the status remembers the failure.
    EXPECT_TRUE(more.expect("tiny\r\n"));
    EXPECT_EQ(more.wait(), 1);
}

TEST(More, StandardInputLongLinesAndTabs) {
    testkit::scratch_dir dir;
    // 10 lines of 200 characters on 80 columns take 30 rows.
    std::string text;
    // Each line wraps into rows of 80, 80 and 40, so a page has to be counted in screen rows and
    // may stop in the middle of a line.
    for (int i = 0; i < 10; i++) text += std::string(200, static_cast<char>('a' + i)) + "\n";
    text += "x\ty\n";
    dir.write("f", text);
    testkit::pty_session more("/bin/sh", {"-c", "cat f | \"$0\"", link("more")}, 24, 80, {.cwd = dir.path()});
    // Seven lines fill 21 rows, the eighth wraps twice: the prompt comes after row 23.
    std::string expected;
    for (int i = 0; i < 7; i++) expected += std::string(200, static_cast<char>('a' + i)) + "\r\n";
    // 7 * 3 rows and 160 letters, two more rows, make 23. The prompt has no percentage because the
    // size of a pipe is not known.
    expected += std::string(160, 'h') + "--More-- ";
    EXPECT_TRUE(more.expect(expected)) << testing::PrintToString(tail_of(more.transcript()));
    more.send("x");
    std::string help = "(Enter:next line Space:next page Q:quit R:show the rest)";
    EXPECT_TRUE(more.expect(help));
    // The 9 characters of this prompt and the 56 of the help fit on 80 columns, so the help is
    // written beside the prompt and ends the output.
    EXPECT_EQ(more.transcript().find("--More-- " + help), more.transcript().size() - 9 - help.size());
    more.send(" ");
    // Both texts are erased together, 65 columns, and the eighth line continues with its remaining
    // 40 letters.
    EXPECT_TRUE(more.expect(erase(9 + help.size()) + std::string(40, 'h') + "\r\n"));
    // The tab is written as blanks up to column 8. The remaining rows fit on one screen, so more
    // ends by itself.
    EXPECT_TRUE(more.expect("x       y\r\n"));
    EXPECT_EQ(more.wait(), 0);
}

TEST(More, EachFileStartsAPage) {
    testkit::scratch_dir dir;
    dir.write("a", numbered_lines(1, 30));
    dir.write("b", numbered_lines(101, 130));
    testkit::pty_session more("more", {"a", "b"}, 24, 80, {.cwd = dir.path()});
    // 23 lines of a are 60 of its 81 bytes, 74 percent.
    EXPECT_TRUE(more.expect("23\r\n--More-- (74% of 81 bytes)"));
    more.send("r");  // the rest of a without stopping; b pages again
    EXPECT_TRUE(more.expect("30\r\n101\r\n"));
    // b gets a full page of its own, 101 to 123, and its own percentage: 23 * 4 = 92 of 120 bytes.
    EXPECT_TRUE(more.expect("123\r\n--More-- (76% of 120 bytes)"));
    more.send(" ");
    EXPECT_TRUE(more.expect("130\r\n"));
    EXPECT_EQ(more.wait(), 0);
}

TEST(More, TakesANewTerminalSizeAtEachPrompt) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 60));
    testkit::pty_session more("more", {"f"}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(more.expect("23\r\n--More-- "));
    // The size changes while more waits at the prompt; the page requested afterwards must use it.
    more.resize(10, 80);
    more.send(" ");
    // Nine rows now: 24 to 32, then the prompt.
    EXPECT_TRUE(more.expect("24\r\n25\r\n26\r\n27\r\n28\r\n29\r\n30\r\n31\r\n32\r\n--More-- "))
        << testing::PrintToString(tail_of(more.transcript()));
    more.send("q");
    EXPECT_EQ(more.wait(), 0);
}

TEST(More, SuspendGivesTheTerminalBack) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 60));
    testkit::pty_session more("/bin/sh", {"-m", "-c", suspend_script, link("more")}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(more.expect("23\r\n--More-- "));
    more.send("\032");
    EXPECT_TRUE(more.expect(" f\r\n"));  // fg names the job it continues
    // A space without a newline gets through only if more has made the terminal raw again after
    // fg.
    more.send(" ");
    EXPECT_TRUE(more.expect("24\r\n25\r\n")) << testing::PrintToString(tail_of(more.transcript()));
    more.send("q");
    EXPECT_EQ(more.wait(), 0);
}

TEST(More, EndsOnInterrupt) {
    testkit::scratch_dir dir;
    dir.write("f", numbered_lines(1, 60));
    testkit::pty_session more("more", {"f"}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(more.expect("--More-- "));
    more.send("\003");
    // A line break moves the cursor off the prompt before leaving. Unlike less, more is expected
    // to end with status 1 here.
    EXPECT_TRUE(more.expect("\r\n"));
    EXPECT_EQ(more.wait(), 1);
    EXPECT_TRUE(terminal_is_canonical(more.master_fd()));
}

TEST(Less, EmptyFile) {
    testkit::scratch_dir dir;
    dir.write("empty", "");
    // No text at all: 23 filler rows and the name. The status stays the name, even after G, and
    // does not become the end mark.
    less_on_file less(dir, {"empty"}, screen({}, bar + standout("empty")));
    less.step("G", screen({}, bar + standout("empty")));
    less.step(" ", screen({}, bar + standout("empty")));
    less.step("/x\r", bar + standout("No matches found"));
    // An empty text can still be saved and gives an empty log.
    less.step("slog\r", bar + standout("Done"));
    EXPECT_EQ(dir.read("log"), "");
    less.session.resize(12, 40);
    // No key is sent: the resize alone must redraw, with 11 filler rows and the status line on row
    // 12.
    less.step("", screen({}, "\033[12;0H\033[K" + standout("empty"), 12));
    less.session.send("q");
    EXPECT_EQ(less.session.wait(), 0);
}
