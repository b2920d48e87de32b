// vi: driven through a real terminal, checked by the bytes it writes to the
// screen and to the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/testing/namespaces.h"
#include "core/testing/pty.h"
#include "core/testing/runner.h"

namespace {

constexpr char esc[] = "\033";

char process_state(pid_t pid) {
    std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // blanks or parentheses, so the last ')' is sought. In "123 (vi) T" it is at index 7 and the
    // letter at 9. Text too short for that gives '?'.
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// Opens FILE (written with INITIAL unless null) and waits for the first status line.
struct vi_session {
    // Declared before pty so that it is destroyed after it: the editor's session goes first, the
    // directory it works in second.
    testkit::scratch_dir dir;
    std::unique_ptr<testkit::pty_session> pty;

    // A null INITIAL leaves f unwritten, for tests of new or several files. The text is put in
    // place before the editor starts. The constructor itself waits for nothing, so a test calls
    // expect for the first status line before it sends keys.
    vi_session(const char* initial, std::vector<std::string> args = {"f"}, int rows = 24, int cols = 80,
               std::vector<std::string> env = {}) {
        if (initial) dir.write("f", initial);
        pty = std::make_unique<testkit::pty_session>("vi", args, rows, cols,
                                                     testkit::run_options{.env = env, .cwd = dir.path()});
    }
    bool expect(const std::string& text) { return pty->expect(text, 5000); }
    void send(const std::string& keys) { pty->send(keys); }
    std::string screen() const { return pty->transcript(); }
};

// Status line text as drawn on the last row of a 24-row screen.
std::string status(const std::string& text) { return "\033[24;1H\033[K" + text; }
// Errors are drawn in reverse video, and the closing reset makes this match the complete message.
// The plain form above has no end mark and so matches any status that begins with TEXT: "- f "
// fits "- f 1/2 50%".
std::string error_status(const std::string& text) { return "\033[24;1H\033[K\033[7m" + text + "\033[0m"; }

// Edits a file holding INITIAL with KEYS, then :wq; returns the file.
std::string edit(const std::string& initial, const std::string& keys, int rows = 24) {
    vi_session vi(initial.c_str(), {"f"}, rows);
    // The status line is the sign that the editor has read the file and drawn the screen. It is
    // looked for on row ROWS, so this works for small screens too.
    EXPECT_TRUE(vi.expect("\033[" + std::to_string(rows) + ";1H\033[K- f ")) << vi.screen();
    vi.send(keys);
    // The escape ends an insertion the keys may have left open, so that ":wq" is a command and not
    // text. Waiting for the exit before reading f makes sure the write is over.
    vi.send(std::string(esc) + ":wq\r");
    EXPECT_EQ(vi.pty->wait(), 0) << vi.screen();
    return vi.dir.read("f");
}

struct edit_case {
    const char* initial;
    const char* keys;
    const char* expected;
};

void check_edits(const std::vector<edit_case>& cases) {
    // Each case gets its own editor, directory and file, so no register, mark, pattern or option
    // carries over from one to the next.
    for (const edit_case& c : cases) EXPECT_EQ(edit(c.initial, c.keys), c.expected) << "keys: " << c.keys;
}

}  // namespace

TEST(ViInsert, InsertAppendOpenAndReplace) {
    check_edits({
        {"abc\n", "ix\033", "xabc\n"},
        {"abc\n", "lix\033", "axbc\n"},
        {"abc\n", "ax\033", "axbc\n"},
        {"  abc\n", "$Ix\033", "  xabc\n"},
        {"abc\n", "Ax\033", "abcx\n"},
        {"abc\ndef\n", "onew\033", "abc\nnew\ndef\n"},
        {"abc\ndef\n", "jOnew\033", "abc\nnew\ndef\n"},
        {"abc\n", "A\r12\033", "abc\n12\n"},
        {"abc\n", "iab\b\bxy\033", "xyabc\n"},
        {"abc\n", "i\026\001\033", "\001abc\n"},
        {"abcdef\n", "lRXY\033", "aXYdef\n"},
        {"ab\n", "lRXYZ\033", "aXYZ\n"},
        {"abc\n", "ihi\033.", "hiabc\n"},  // insertion is not a repeatable change
        {"abc\n", "sX\033", "Xbc\n"},
        {"abcd\n", "2sX\033", "Xcd\n"},
    });
}

TEST(ViInsert, AutoindentAndShowmatch) {
    // The keys up to the first return set the option, and the o, A or O after it opens a line that
    // copies the indent of the line it was opened from, blanks or tab as they are. With noai the
    // same o starts at column 1.
    check_edits({
        {"    abc\n", ":set ai\rox\033", "    abc\n    x\n"},
        {"\tabc\n", ":set autoindent\rA\rx\033", "\tabc\n\tx\n"},
        {"\tabc\n", ":set noai\rox\033", "\tabc\nx\n"},
        {"    abc\n", ":set ai\rOx\033", "    x\n    abc\n"},
    });
    // The cursor visits the partner of a closing bracket.
    vi_session vi("x\n");
    ASSERT_TRUE(vi.expect(status("- f ")));
    vi.send(":set sm\ri(ab");
    ASSERT_TRUE(vi.expect("(ab"));
    // Sent on its own after "(ab" was drawn, so that the redraw and the cursor's trip to the
    // partner belong to this one key.
    vi.send(")");
    // Drawn, then the cursor to column 1 (the "("), then back.
    EXPECT_TRUE(vi.expect("(ab)x\r\r")) << vi.screen();
    vi.send(std::string(esc) + ":wq\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("f"), "(ab)x\n");
}

TEST(ViMotion, MotionsWithCounts) {
    // Lines of 18, 8, 0 and 5 characters: a long one, one shorter than the cursor's column after
    // $, an empty one that ends a paragraph, and a last one. Each has a different first letter, so
    // a lost letter tells which line the cursor was on.
    const char* words = "one two three four\nfive six\n\nseven\n";
    check_edits({
        {words, "wx", "one wo three four\nfive six\n\nseven\n"},
        {words, "2wx", "one two hree four\nfive six\n\nseven\n"},
        {words, "$x", "one two three fou\nfive six\n\nseven\n"},
        {words, "3lx", "onetwo three four\nfive six\n\nseven\n"},
        {words, "$bx", "one two three our\nfive six\n\nseven\n"},
        {words, "ex", "on two three four\nfive six\n\nseven\n"},
        {words, "2ex", "one tw three four\nfive six\n\nseven\n"},
        {words, "ftx", "one wo three four\nfive six\n\nseven\n"},
        {words, "2ftx", "one two hree four\nfive six\n\nseven\n"},
        {words, "ttx", "onetwo three four\nfive six\n\nseven\n"},
        {words, "fo;x", "one two three fur\nfive six\n\nseven\n"},
        {words, "$fo,x", "one two three fur\nfive six\n\nseven\n"},
        {words, "jx", "one two three four\nive six\n\nseven\n"},
        {words, "3jx", "one two three four\nfive six\n\neven\n"},
        {words, "2jx", words},  // an empty line has nothing to delete
        {words, "Gkkx", "one two three four\nive six\n\nseven\n"},
        {words, "$jx", "one two three four\nfive si\n\nseven\n"},
        {words, "Gx", "one two three four\nfive six\n\neven\n"},
        {words, "2Gx", "one two three four\nive six\n\nseven\n"},
        {words, "Gggx", "ne two three four\nfive six\n\nseven\n"},
        {words, "3ggx", "one two three four\nfive six\n\nseven\n"},
        {words, "}x", "one two three four\nfive six\n\nseven\n"},
        {words, "}jx", "one two three four\nfive six\n\neven\n"},
        {words, "G{kx", "one two three four\nive six\n\nseven\n"},
        // No empty line that way: the paragraph ends with the text.
        {words, "}}x", "one two three four\nfive six\n\nseve\n"},
        {"ab\ncd\nef\n", "jd}", "ab\n"},
        {"ab\ncd\nef\n", "jd{", "ef\n"},
        // The middle of four lines shown is the second.
        {"a\nb\nc\nd\n", "Mx", "a\n\nc\nd\n"},
        {"a\nb\nc\n", "Mx", "a\n\nc\n"},
        {words, "\rx", "one two three four\nive six\n\nseven\n"},
        {words, "j-x", "ne two three four\nfive six\n\nseven\n"},
        {words, "+x", "one two three four\nive six\n\nseven\n"},
        {words, "$0x", "ne two three four\nfive six\n\nseven\n"},
        {"   abc\n", "$^x", "   bc\n"},
        {words, "jjjmagg'ax", "one two three four\nfive six\n\neven\n"},
        {words, "jwmaG'ax", "one two three four\nive six\n\nseven\n"},
        {words, "9|x", "one two hree four\nfive six\n\nseven\n"},
        {words, "4lhx", "onetwo three four\nfive six\n\nseven\n"},
        {"a(b[c]d)e\n", "%x", "a(b[c]de\n"},
        {"a(b[c]d)e\n", "$h%x", "ab[c]d)e\n"},
        {"a.b c\n", "wx", "ab c\n"},
        {"a.b c\n", "Wx", "a.b \n"},
        {"a.b c\n", "$Bx", ".b c\n"},
        {"a.b c\n", "Ex", "a. c\n"},
        {"one\ttwo\n", "5|x", "onetwo\n"},  // column 5 is inside the tab
        {"one\ttwo\n", "9|x", "one\two\n"},
    });
}

TEST(ViOperator, DeleteChangeYankPut) {
    const char* text = "one two three\nfour five\nsix\n";
    // A repeated change keeps its count: 3dw and '.' take six of eight words and leave "g h". 2J
    // joins twice and so makes one line of three. One shift left removes up to eight columns,
    // which leaves two of ten blanks. A register named with A is read back under a. U gives the
    // line as it was when the cursor last came to it, so the two characters deleted before leaving
    // stay gone.
    check_edits({
        {text, "dw", "two three\nfour five\nsix\n"},
        {text, "2dw", "three\nfour five\nsix\n"},
        {"a b c d e f g h\n", "3dw.", "g h\n"},
        {text, "wwdw", "one two \nfour five\nsix\n"},
        {text, "de", " two three\nfour five\nsix\n"},
        {text, "wd$", "one \nfour five\nsix\n"},
        {text, "wD", "one \nfour five\nsix\n"},
        {text, "$d0", "e\nfour five\nsix\n"},
        {text, "dd", "four five\nsix\n"},
        {text, "2dd", "six\n"},
        {text, "jdj", "one two three\n"},
        {text, "jdk", "six\n"},
        {text, "dG", text},  // G is no operator motion
        {text, "Gddx", "one two three\nour five\n"},
        {text, "cwONE\033", "ONE two three\nfour five\nsix\n"},
        {text, "wcwX\033", "one X three\nfour five\nsix\n"},
        {text, "ccnew\033", "new\nfour five\nsix\n"},
        {text, "jcjnew\033", "one two three\nnew\n"},
        {text, "wCend\033", "one end\nfour five\nsix\n"},
        {text, "x", "ne two three\nfour five\nsix\n"},
        {text, "3x", " two three\nfour five\nsix\n"},
        {text, "$X", "one two thre\nfour five\nsix\n"},
        {text, "xp", "noe two three\nfour five\nsix\n"},
        {text, "yyp", "one two three\none two three\nfour five\nsix\n"},
        {text, "jyyP", "one two three\nfour five\nfour five\nsix\n"},
        {text, "Yjp", "one two three\nfour five\none two three\nsix\n"},
        {text, "ywP", "one one two three\nfour five\nsix\n"},
        {text, "\"ayyjj\"ap", "one two three\nfour five\nsix\none two three\n"},
        {text, "\"Ayyjdd\"ap", "one two three\nsix\none two three\n"},
        {text, "dd2p", "four five\none two three\none two three\nsix\n"},
        {text, "J", "one two three four five\nsix\n"},
        {"a\n   b\nc\n", "2J", "a b c\n"},
        {"a\n   b\nc\nd\n", "2J", "a b c\nd\n"},
        {"abc\n", "~", "Abc\n"},
        {"abc\n", "3~", "ABC\n"},
        {"abc\n", "rx", "xbc\n"},
        {"abc\n", "2rx", "xxc\n"},
        {"a\nb\n", ">>", "\ta\nb\n"},
        {"a\nb\n", ">j", "\ta\n\tb\n"},
        {"\ta\n          b\n", "<<j<<", "a\n  b\n"},
        {text, "wdwU", "one two three\nfour five\nsix\n"},
        {text, "xxU", text},
        {text, "xxjxkU", "e two three\nour five\nsix\n"},  // as it was when the cursor came back
        {text, "dd.", "six\n"},
        {text, "ox\033j.", "one two three\nx\nfour five\nx\nsix\n"},
        {text, "jA!\033j.", "one two three\nfour five!\nsix\n"},  // A is not repeated
        {text, "dwj.", "two three\nfive\nsix\n"},
    });
}

TEST(ViOperator, RegisterAndPutMessages) {
    vi_session vi("one\ntwo\n");
    ASSERT_TRUE(vi.expect(status("- f 1/2 50%"))) << vi.screen();
    vi.send("2yy");
    // The counts include newlines: "one" and "two" with theirs are 8. [D] is the register used
    // when none is named.
    EXPECT_TRUE(vi.expect(status("Yank 2 lines (8 chars) using [D]"))) << vi.screen();
    vi.send("\"bp");
    EXPECT_TRUE(vi.expect(error_status("Nothing in register b"))) << vi.screen();
    // The register named with a quote holds for one command only. After the failed put from b, a
    // plain P goes back to the lines yanked before, which the failure left alone.
    vi.send("P");
    EXPECT_TRUE(vi.expect(status("Put 2 lines (8 chars) from [D]"))) << vi.screen();
    vi.send("\"cdd");
    EXPECT_TRUE(vi.expect(status("Delete 1 lines (4 chars) using [c]"))) << vi.screen();
    vi.send("K");
    EXPECT_TRUE(vi.expect(error_status("'K' is not implemented"))) << vi.screen();
    // Control keys are shown as a caret and a letter. For a two-key command such as gq only the
    // second key is named.
    vi.send("\001");
    EXPECT_TRUE(vi.expect(error_status("'^A' is not implemented"))) << vi.screen();
    vi.send("gq");
    EXPECT_TRUE(vi.expect(error_status("'q' is not implemented"))) << vi.screen();
    // The refusal repeats the command in the form it was typed, with '!' added, so :q and :quit
    // get different texts. The final :q! leaves the file with its two lines although the text was
    // put, deleted and changed.
    vi.send(":q\r");
    EXPECT_TRUE(vi.expect(error_status("No write since last change (:q! overrides)"))) << vi.screen();
    vi.send(":quit\r");
    EXPECT_TRUE(vi.expect(error_status("No write since last change (:quit! overrides)"))) << vi.screen();
    vi.send(":q!\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("f"), "one\ntwo\n");
}

TEST(ViSearch, ForwardBackwardRepeatAndWrap) {
    const char* text = "alpha\nbeta\ngamma beta\ndelta\n";
    check_edits({
        {text, "/beta\rx", "alpha\neta\ngamma beta\ndelta\n"},
        {text, "/beta\rnx", "alpha\nbeta\ngamma eta\ndelta\n"},
        {text, "/beta\r/\rx", "alpha\nbeta\ngamma eta\ndelta\n"},
        {text, "G?beta\rx", "alpha\nbeta\ngamma eta\ndelta\n"},
        {text, "G?beta\rnx", "alpha\neta\ngamma beta\ndelta\n"},
        {text, "/beta\rNx", "alpha\nbeta\ngamma eta\ndelta\n"},
        {text, "/BETA\rx", "alpha\neta\ngamma beta\ndelta\n"},
        {text, ":set noic\r/BETA\rx", "lpha\nbeta\ngamma beta\ndelta\n"},
        {text, "/beta\r?\rx", "alpha\nbeta\ngamma eta\ndelta\n"},
    });
    vi_session vi(text);
    ASSERT_TRUE(vi.expect(status("- f 1/4 25%"))) << vi.screen();
    vi.send("/nowhere\r");
    EXPECT_TRUE(vi.expect(error_status("Pattern not found"))) << vi.screen();
    vi.send("G/alpha\r");
    EXPECT_TRUE(vi.expect(status("search hit BOTTOM, continuing at TOP"))) << vi.screen();
    vi.send("?delta\r");
    EXPECT_TRUE(vi.expect(status("search hit TOP, continuing at BOTTOM"))) << vi.screen();
    vi.send(":q\r");
    EXPECT_EQ(vi.pty->wait(), 0);
}

TEST(ViColon, RangesDeleteSubstituteReadYank) {
    const char* text = "l1 a\nl2 aa\nl3 a\nl4\nl5\n";
    check_edits({
        {text, ":1,3d\r", "l4\nl5\n"},
        {text, ":%d\r", "\n"},
        {text, ":2d\r", "l1 a\nl3 a\nl4\nl5\n"},
        {text, ":$d\r", "l1 a\nl2 aa\nl3 a\nl4\n"},
        {text, "jj:.,$d\r", "l1 a\nl2 aa\n"},
        {text, ":/l4/d\r", "l1 a\nl2 aa\nl3 a\nl5\n"},
        {text, "jjmaG:'a,.d\r", "l1 a\nl2 aa\n"},
        {text, ":%s/a/b/g\r", "l1 b\nl2 bb\nl3 b\nl4\nl5\n"},
        {text, ":%s/a/b/\r", "l1 b\nl2 ba\nl3 b\nl4\nl5\n"},
        {text, ":s/l/L/\r", "L1 a\nl2 aa\nl3 a\nl4\nl5\n"},
        {text, ":2,3s#a#x y#g\r", "l1 a\nl2 x yx y\nl3 x y\nl4\nl5\n"},
        {text, ":%s/a/aa/g\r", "l1 aa\nl2 aaaa\nl3 aa\nl4\nl5\n"},
        {text, ":%s/A/b/g\r", "l1 b\nl2 bb\nl3 b\nl4\nl5\n"},
        {text, ":3\rx", "l1 a\nl2 aa\n3 a\nl4\nl5\n"},
        {text, ":1,2y\rGp", "l1 a\nl2 aa\nl3 a\nl4\nl5\nl1 a\nl2 aa\n"},
        {text, ":2,3w part\r:1d\r", "l2 aa\nl3 a\nl4\nl5\n"},
        {text, ":r f\r", "l1 a\nl1 a\nl2 aa\nl3 a\nl4\nl5\nl2 aa\nl3 a\nl4\nl5\n"},
        {text, ":0r f\r:6,$d\r", "l1 a\nl2 aa\nl3 a\nl4\nl5\n"},
        {text, ":$r f\r:1,5d\r", "l1 a\nl2 aa\nl3 a\nl4\nl5\n"},
    });
}

TEST(ViColon, MessagesByteForByte) {
    // One editor runs all rows, so their order matters: the tab stop of 4 set by the third row
    // still shows in the fourth, and [Modified] appears only after the substitution that follows
    // both writes.
    vi_session vi("ab\ncd\n");
    ASSERT_TRUE(vi.expect(status("- f 1/2 50%"))) << vi.screen();
    struct row {
        const char* keys;
        std::string shown;
    };
    // The keys include what is needed to leave the state of the row before: R and :file begin with
    // an escape because i and R left an insertion open. Octal 007 is ^G, which shows the status
    // line. Sizes count newlines, so two lines of two letters are 6C.
    const row rows[] = {
        {":version\r", status("1.20.0 2022-04-20 14:54:07 EDT")},
        {":set\r", status("noautoindent noflash ignorecase noshowmatch tabstop=8")},
        {":set ai noic sm tabstop=4\r:set all\r", status("autoindent noflash noignorecase showmatch tabstop=4")},
        {":set noai ic nosm\r:set\r", status("noautoindent noflash ignorecase noshowmatch tabstop=4")},
        {":=\r", status("1")},
        {":2=\r", status("2")},
        {":r\r", error_status("No filename given")},
        {":r nothere\r", error_status("\"nothere\" No such file or directory")},
        {":s/a\r", error_status(":s expression missing delimiters")},
        {":1file x\r", error_status("No address allowed on this command")},
        {":frob\r", error_status("'frob' is not implemented")},
        {":1,2yank\r", status("Yank 2 lines (6 chars) into [D]")},
        {":n\r", error_status("No more files to edit")},
        {":prev\r", error_status("No previous files to edit")},
        {":w\r", status("\"f\" 2L, 6C")},
        {":1w one\r", status("\"one\" 1L, 3C")},
        {":s/a/x/\r", status("Put 0 lines (1 chars) from [D]")},
        {"\007", status("- f [Modified] 1/2 50%")},
        {"j\007", status("- f [Modified] 2/2 100%")},
        {"i", status("I f [Modified] 2/2 100%")},
        {"\033R", status("R f [Modified] 2/2 100%")},
        {"\033:file g\r", status("- g [Modified] 2/2 100%")},
    };
    for (const row& r : rows) {
        vi.send(r.keys);
        EXPECT_TRUE(vi.expect(r.shown)) << "keys: " << r.keys << "\n" << vi.screen();
    }
    vi.send(":q!\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    // :w ran before the substitution and :q! dropped what came after, so f has its first text. The
    // :file command changed only the name held by the editor, and no g was created.
    EXPECT_EQ(vi.dir.read("f"), "ab\ncd\n");
    EXPECT_EQ(vi.dir.read("one"), "ab\n");
    EXPECT_FALSE(testkit::path_exists(vi.dir / "g"));
}

TEST(ViColon, QuitWriteAndLeaveForms) {
    struct row {
        const char* keys;
        const char* expected;  // file afterwards
    };
    // x deletes the a, so "b" in the file means the change was written and "ab" that it was not.
    // ZZ and :q with nothing changed leave the file alone. Each row has its own editor, and the
    // wait for status 0 also shows that the form really leaves.
    const row rows[] = {
        {"x:wq\r", "b\n"}, {"x:x\r", "b\n"},   {"xZZ", "b\n"},       {"ZZ", "ab\n"},
        {":q\r", "ab\n"},  {"x:q!\r", "ab\n"}, {"x:w\r:q\r", "b\n"}, {"x:w!\r:q\r", "b\n"},
    };
    for (const row& r : rows) {
        vi_session vi("ab\n");
        ASSERT_TRUE(vi.expect(status("- f ")));
        vi.send(r.keys);
        EXPECT_EQ(vi.pty->wait(), 0) << r.keys;
        EXPECT_EQ(vi.dir.read("f"), r.expected) << r.keys;
    }
}

TEST(ViFiles, NewFileIsCreatedByWrite) {
    vi_session vi(nullptr, {"new.txt"});
    ASSERT_TRUE(vi.expect(status("- new.txt 1/1 100%"))) << vi.screen();
    // Opening a name that does not exist must not create it; the file appears with the first :w.
    // An empty text still counts as one line, hence 1/1 100%. The five typed letters are written
    // with a newline, 6C.
    EXPECT_FALSE(testkit::path_exists(vi.dir / "new.txt"));
    vi.send("ihello\033:w\r");
    EXPECT_TRUE(vi.expect(status("\"new.txt\" 1L, 6C"))) << vi.screen();
    vi.send(":q\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("new.txt"), "hello\n");
}

TEST(ViFiles, NoFileNameAndEditCommand) {
    vi_session vi(nullptr, {});
    ASSERT_TRUE(vi.expect(status("- No file 1/1 100%"))) << vi.screen();
    vi.send("ix\033:w\r");
    EXPECT_TRUE(vi.expect(error_status("No current filename"))) << vi.screen();
    // The unsaved x holds up :e, while :e! drops it. "other" is written only between the two, so
    // the second command finds a file of two lines and 5 bytes.
    vi.send(":e other\r");
    EXPECT_TRUE(vi.expect(error_status("No write since last change (:e! overrides)"))) << vi.screen();
    vi.dir.write("other", "1\n22\n");
    vi.send(":e! other\r");
    EXPECT_TRUE(vi.expect(status("\"other\" 2L, 5C"))) << vi.screen();
    // Mode 0444 alone is enough for the [Readonly] mark.
    vi.dir.write("ro", "r\n", 0444);
    vi.send(":e ro\r");
    EXPECT_TRUE(vi.expect(status("\"ro\" [Readonly] 1L, 2C"))) << vi.screen();
    mkdir((vi.dir / "sub").c_str(), 0755);
    vi.send(":e sub\r");
    EXPECT_TRUE(vi.expect(error_status("\"sub\" Not a regular file"))) << vi.screen();
    vi.send(":e nf\r");
    EXPECT_TRUE(vi.expect(status("\"nf\" [New file] 0L, 0C"))) << vi.screen();
    // :e without a name loads the current file again. nf was never written, so the answer is the
    // same [New file] line, and only :x creates it. The last check on "other" shows that later
    // text did not go to a file left earlier.
    vi.send(":e\r");
    EXPECT_TRUE(vi.expect(status("\"nf\" [New file] 0L, 0C"))) << vi.screen();
    vi.send("iok\033:x\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("nf"), "ok\n");
    EXPECT_EQ(vi.dir.read("other"), "1\n22\n");
}

TEST(ViFiles, SeveralFilesInTurn) {
    vi_session vi(nullptr, {"a", "b", "c"});
    vi.dir.write("a", "A\n");
    vi.dir.write("b", "B\nB2\n");
    vi.dir.write("c", "C\n");
    ASSERT_TRUE(vi.expect(status("- a 1/1 100%"))) << vi.screen();
    // Leaving is refused while files remain in the list, even with nothing changed. :wn writes b
    // without its B and moves on, :prev and :rewind go back through the list, and :q! at the end
    // drops the change to a, so a keeps its A while b has lost its first letter.
    vi.send(":q\r");
    EXPECT_TRUE(vi.expect(error_status("2 more file(s) to edit"))) << vi.screen();
    vi.send(":n\r");
    ASSERT_TRUE(vi.expect(status("- b 1/2 50%"))) << vi.screen();
    vi.send("x:n\r");
    EXPECT_TRUE(vi.expect(error_status("No write since last change (:n! overrides)"))) << vi.screen();
    vi.send(":wn\r");
    ASSERT_TRUE(vi.expect(status("- c 1/1 100%"))) << vi.screen();
    vi.send(":prev\r");
    ASSERT_TRUE(vi.expect(status("- b 1/2 50%"))) << vi.screen();
    vi.send(":rewind\r");
    ASSERT_TRUE(vi.expect(status("- a 1/1 100%"))) << vi.screen();
    vi.send("x:q!\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("a"), "A\n");
    EXPECT_EQ(vi.dir.read("b"), "\nB2\n");
}

TEST(ViFiles, UnwritableTargetsKeepTheText) {
    vi_session vi("one\n");
    ASSERT_TRUE(vi.expect(status("- f 1/1 100%")));
    // Each failure comes from another step: the directory is missing, the device opens but takes
    // no bytes, the name is a directory. :wq must not leave after a failed write, since the text
    // would be lost with the editor.
    vi.send("Atwo\033:w nodir/x\r");
    EXPECT_TRUE(vi.expect(error_status("\"nodir/x\" No such file or directory"))) << vi.screen();
    vi.send(":w /dev/full\r");
    EXPECT_TRUE(vi.expect(error_status("Write error: No space left on device"))) << vi.screen();
    vi.send(":wq /dev/full\r");
    EXPECT_TRUE(vi.expect(error_status("Write error: No space left on device"))) << vi.screen();
    vi.send(":w .\r");
    EXPECT_TRUE(vi.expect(error_status("\".\" Is a directory"))) << vi.screen();
    // Nothing was saved, so the text is still held as changed.
    vi.send(":q\r");
    EXPECT_TRUE(vi.expect(error_status("No write since last change (:q! overrides)"))) << vi.screen();
    vi.send(":wq\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("f"), "onetwo\n");
}

TEST(ViFiles, ZZThatCannotWriteStays) {
    vi_session vi(nullptr, {"nodir/x"});
    ASSERT_TRUE(vi.expect(status("- nodir/x 1/1 100%"))) << vi.screen();
    vi.send("ihi\033ZZ");
    EXPECT_TRUE(vi.expect(error_status("Write error: No such file or directory"))) << vi.screen();
    // Writing the whole text under another name counts as saving it. The second ZZ therefore
    // leaves with status 0 and does not try nodir/x again.
    vi.send(":w y\r");
    EXPECT_TRUE(vi.expect(status("\"y\" 1L, 3C"))) << vi.screen();
    vi.send("ZZ");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("y"), "hi\n");
}

TEST(ViFiles, ReadOnlyFilesAreNotWrittenUnlessForced) {
    // The two ways to read-only go through the same steps: a file of mode 0444, and -R with a file
    // of mode 0644.
    for (bool by_option : {false, true}) {
        testkit::scratch_dir dir;
        dir.write("f", "keep\n", by_option ? 0644 : 0444);
        std::vector<std::string> args = by_option ? std::vector<std::string>{"-R", "f"} : std::vector<std::string>{"f"};
        testkit::pty_session vi("vi", args, 24, 80, {.cwd = dir.path()});
        ASSERT_TRUE(vi.expect(status("- f [Readonly] 1/1 100%"))) << vi.transcript();
        // x removes the k, so any write to f would show as "eep". :w, ZZ and :wq are all refused
        // and the editor stays open. :w! to another name is accepted, with the 4 bytes of the
        // changed text, and f still reads "keep" at the end.
        vi.send("x:w\r");
        EXPECT_TRUE(vi.expect(error_status("\"f\" File is read only"))) << vi.transcript();
        // The same message again is drawn only after the status line changed.
        vi.send("0");
        EXPECT_TRUE(vi.expect(status("- f [Readonly] [Modified] 1/1 100%"))) << vi.transcript();
        vi.send("ZZ");
        EXPECT_TRUE(vi.expect(error_status("\"f\" File is read only"))) << vi.transcript();
        vi.send("0");
        EXPECT_TRUE(vi.expect(status("- f [Readonly] [Modified] 1/1 100%"))) << vi.transcript();
        vi.send(":wq\r");
        EXPECT_TRUE(vi.expect(error_status("\"f\" File is read only"))) << vi.transcript();
        EXPECT_EQ(dir.read("f"), "keep\n");
        vi.send(":w! copy\r");
        EXPECT_TRUE(vi.expect(status("\"copy\" 1L, 4C"))) << vi.transcript();
        vi.send(":q!\r");
        EXPECT_EQ(vi.wait(), 0);
        EXPECT_EQ(dir.read("f"), "keep\n");
        EXPECT_EQ(dir.read("copy"), "eep\n");
    }
}

TEST(ViFiles, WhatCannotBeReadIsNotOverwritten) {
    testkit::scratch_dir dir;
    mkdir((dir / "d").c_str(), 0755);
    testkit::pty_session vi("vi", {"d"}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(vi.expect(error_status("\"d\" Not a regular file"))) << vi.transcript();
    // The text on the screen is not what d holds, because d could not be read. Writing it under
    // that name is therefore refused as for a read-only file, and the typed x can be dropped only
    // with :q!.
    vi.send("ix\033:w\r");
    EXPECT_TRUE(vi.expect(error_status("\"d\" File is read only"))) << vi.transcript();
    vi.send(":q!\r");
    EXPECT_EQ(vi.wait(), 0);
}

TEST(ViFiles, FilesOfProcAreReadToTheirEnd) {
    // /proc says its files are empty: they are read until they end.
    vi_session vi("x\n");
    ASSERT_TRUE(vi.expect(status("- f 1/1 100%"))) << vi.screen();
    // Trusting the reported size of 0 would insert nothing; the name of the system and its newline
    // are 6 bytes. The second session opens such a file directly and names no screen size, so its
    // status is matched without a row.
    vi.send(":r /proc/sys/kernel/ostype\r");
    EXPECT_TRUE(vi.expect(status("\"/proc/sys/kernel/ostype\" 1L, 6C"))) << vi.screen();
    vi.send(":wq\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("f"), "x\nLinux\n");
    testkit::pty_session shown("vi", {"/proc/sys/kernel/ostype"});
    EXPECT_TRUE(shown.expect("\rLinux ")) << shown.transcript();
    EXPECT_TRUE(shown.expect(" 1/1 100%")) << shown.transcript();
    shown.send(":q\r");
    EXPECT_EQ(shown.wait(), 0);
}

TEST(ViFiles, BytesSurviveUntouched) {
    std::string binary;
    for (int c = 0; c < 256; c++) binary.push_back(static_cast<char>(c));
    binary += "\n";
    // A missing final newline stays missing, also when a line is added after or before it, and a
    // carriage return is kept as text. Once the whole text was deleted, the new line gets a
    // newline. The cases hold C strings, so the binary one starts past the NUL and covers the
    // bytes 1 to 255, among them a newline in the middle.
    check_edits({
        {"no final newline", "", "no final newline"},
        {"no final newline", "Ax\033", "no final newlinex"},
        {"no final newline", "oy\033", "no final newline\ny"},
        {"no final newline", "Oy\033", "y\nno final newline"},
        {"no final newline", "ddix\033", "x\n"},
        {"a\r\nb\r\n", "", "a\r\nb\r\n"},
        {binary.c_str() + 1, "", binary.c_str() + 1},
    });
    // A shorter text truncates the file to it.
    EXPECT_EQ(edit("one\ntwo\nthree\n", "dd"), "two\nthree\n");
}

TEST(ViScreen, LongLinesScrollSideways) {
    std::string line;
    // Thirty pieces of ten characters make a line of 300 on a screen of 80, so its end can be
    // shown only by moving the view sideways.
    for (int i = 0; i < 30; i++) line += "word" + std::to_string(i % 10) + "xxxxx";
    vi_session vi((line + "\nshort\n").c_str());
    EXPECT_TRUE(vi.expect("word0xxxxxword1")) << vi.screen();
    ASSERT_TRUE(vi.expect(status("- f 1/2 50%")));
    vi.send("$");
    // The tail of the line is shown and the cursor sits on its last column.
    EXPECT_TRUE(vi.expect("word9xxxxx")) << vi.screen();
    // The last character is placed in the last column, row 1. The x that follows deletes it, which
    // the file confirms: the first line is one character shorter and nothing else changed.
    EXPECT_TRUE(vi.expect("\033[1;80H")) << vi.screen();
    vi.send("xj");
    vi.send(":wq\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("f"), line.substr(0, line.size() - 1) + "\nshort\n");
}

TEST(ViScreen, ScrollsToKeepTheCursorShown) {
    std::string text;
    for (int i = 1; i <= 100; i++) text += "line" + std::to_string(i) + "\n";
    vi_session vi(text.c_str());
    ASSERT_TRUE(vi.expect(status("- f 1/100 1%")));
    vi.send("50G");
    EXPECT_TRUE(vi.expect("line50")) << vi.screen();
    EXPECT_TRUE(vi.expect(status("- f 50/100 50%"))) << vi.screen();
    vi.send("\006");
    EXPECT_TRUE(vi.expect("line80")) << vi.screen();
    vi.send("G");
    EXPECT_TRUE(vi.expect(status("- f 100/100 100%"))) << vi.screen();
    vi.send("Hx");
    vi.send("\002\002\002\002\002\002gg:wq\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    std::string expected = text;
    // 50G centres line 50 (top 39), ^F shows 61-83, G centres 100 (top 89).
    expected.replace(expected.find("line89\n"), 7, "ine89\n");
    EXPECT_EQ(vi.dir.read("f"), expected);
}

TEST(ViScreen, ResizeRedrawsAtTheNewSize) {
    vi_session vi("abc\n");
    ASSERT_TRUE(vi.expect(status("- f 1/1 100%")));
    // No key is sent: the change of size alone has to cause a redraw with the status on row 10.
    // The version text, 30 characters, still fits the 40 columns and so needs no pause.
    vi.pty->resize(10, 40);
    EXPECT_TRUE(vi.expect("\033[10;1H\033[K- f 1/1 100%")) << vi.screen();
    vi.send(":version\r");
    EXPECT_TRUE(vi.expect("\033[10;1H\033[K1.20.0 2022-04-20 14:54:07 EDT")) << vi.screen();
    vi.send(":q\r");
    EXPECT_EQ(vi.pty->wait(), 0);
}

TEST(ViScreen, AsksAnUnsizedTerminalAndCapsTheAnswer) {
    testkit::scratch_dir dir;
    dir.write("f", "abc\n");
    // A terminal of 0 by 0 says nothing about its size, and the cleared environment holds no LINES
    // or COLUMNS either. The editor then sends the cursor to 999;999 and asks where it stopped.
    testkit::pty_session vi("vi", {"f"}, 0, 0, {.clear_env = true, .cwd = dir.path()});
    // The answer waits in the terminal's queue until it is asked for.
    vi.send("\033[600;700R");
    EXPECT_TRUE(vi.expect("\033[999;999H\033[6n")) << vi.transcript();
    // The answer claimed 600 rows, but the status line is drawn on row 512, the most the editor
    // accepts.
    EXPECT_TRUE(vi.expect("\033[512;1H\033[K- f 1/1 100%")) << vi.transcript();
    vi.send(":q\r");
    EXPECT_EQ(vi.wait(), 0);
}

TEST(ViScreen, LongMessagesWaitForReturn) {
    vi_session vi("abc\n", {"f"}, 24, 20);
    ASSERT_TRUE(vi.expect("- f 1/1 100%"));
    // The 30 characters of the version text do not fit in 20 columns, so the editor shows them and
    // waits. The return that follows only ends that wait; the :q after it is read as a command
    // again.
    vi.send(":version\r");
    EXPECT_TRUE(vi.expect("\033[7m[Hit return to continue]\033[0m")) << vi.screen();
    vi.send("\r:q\r");
    EXPECT_EQ(vi.pty->wait(), 0);
}

TEST(ViStart, InitialCommandsAndOptions) {
    {
        vi_session vi("1\n2\n3\n", {"-c", "2d", "f"}, 24, 80, {"EXINIT=set ai\n1d"});
        ASSERT_TRUE(vi.expect(status("- f [Modified] 1/1 100%"))) << vi.screen();
        vi.send(":set\r");
        EXPECT_TRUE(vi.expect(status("autoindent noflash ignorecase noshowmatch tabstop=8"))) << vi.screen();
        vi.send(":wq\r");
        EXPECT_EQ(vi.pty->wait(), 0);
        EXPECT_EQ(vi.dir.read("f"), "2\n");
    }
    // -H lists the features on standard output and the usage on the error output. Both -H and -h
    // end with status 1, without starting to edit.
    testkit::run_result help = testkit::run_applet("vi", {"-H"});
    EXPECT_EQ(help.out.rfind("These features are available:\n", 0), 0u) << help.out;
    EXPECT_NE(help.err.find("vi [OPTIONS] [FILE]..."), std::string::npos) << help.err;
    EXPECT_EQ(help.status, 1);
    testkit::run_result usage = testkit::run_applet("vi", {"-h"});
    EXPECT_NE(usage.err.find("vi [OPTIONS] [FILE]..."), std::string::npos) << usage.err;
    EXPECT_EQ(usage.status, 1);
}

TEST(ViStart, InterruptReturnsToTheTop) {
    vi_session vi("a\nb\nc\n");
    ASSERT_TRUE(vi.expect(status("- f 1/3 33%")));
    vi.send("G");
    ASSERT_TRUE(vi.expect(status("- f 3/3 100%")));
    vi.send("\003");
    EXPECT_TRUE(vi.expect(status("- f 1/3 33%"))) << vi.screen();
    vi.send("x:wq\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("f"), "\nb\nc\n");
}

TEST(ViStart, LostTerminalEndsTheEditor) {
    // The input is two keys and then its end. The editor must stop with a message there, not wait
    // or ask again for keys that cannot come.
    testkit::run_result r = testkit::run_applet("vi", {"f"}, {.input = "ix"});
    EXPECT_NE(r.err.find("vi: can't read user input"), std::string::npos) << r.err;
    EXPECT_NE(r.status, 0);
}

TEST(ViScreen, ScrollCommandsOnASmallScreen) {
    std::string text;
    for (int i = 1; i <= 60; i++) text += "line" + std::to_string(i) + "\n";
    struct row {
        const char* keys;
        int changed;  // the line whose first character went
    };
    // Ten rows: nine for the text, one for the status.
    const row rows[] = {
        {"\005x", 2}, {"\005\005\031x", 3}, {"\031x", 1},     {"\004x", 5},    {"\004\025x", 5},
        {"\006x", 9}, {"\006\002x", 9},     {"20Gz\rLx", 28}, {"20Gz.Hx", 16}, {"20Gz-Hx", 12},
        {"Mx", 5},    {"3Hx", 3},           {"2Lx", 8},       {"\014x", 1},
    };
    for (const row& r : rows) {
        std::string expected = text;
        std::string line = "line" + std::to_string(r.changed) + "\n";
        expected.replace(expected.find("\n" + line) + 1, line.size(), line.substr(1));
        if (r.changed == 1) expected = text.substr(1);
        EXPECT_EQ(edit(text, r.keys, 10), expected) << "keys: " << r.keys;
    }
}

TEST(ViScreen, ListFeaturesAndRedraw) {
    vi_session vi("a\tb\nc\001\n");
    ASSERT_TRUE(vi.expect(status("- f 1/2 50%")));
    vi.send(":%list\r");
    // :list makes the unseen visible: a tab as ^I, a control byte as a caret and letter, the end
    // of a line as $. Its output spoils the screen, so after the return everything is drawn again
    // from the top left corner.
    EXPECT_TRUE(vi.expect("a^Ib$\r\nc^A$\r\n\033[7m[Hit return to continue]\033[0m")) << vi.screen();
    vi.send("\r");
    EXPECT_TRUE(vi.expect("\033[1;1H\033[J")) << vi.screen();
    vi.send(":features\r");
    EXPECT_TRUE(vi.expect("These features are available:\r\n")) << vi.screen();
    EXPECT_TRUE(vi.expect("[Hit return to continue]")) << vi.screen();
    vi.send("\r\014");
    EXPECT_TRUE(vi.expect("\033[1;1H\033[J")) << vi.screen();
    // With flash set, an escape that has nothing to end is answered on the screen: reverse video
    // on, then off again.
    vi.send(":set flash\r\033");
    EXPECT_TRUE(vi.expect("\033[7m")) << vi.screen();
    EXPECT_TRUE(vi.expect("\033[0m")) << vi.screen();
    // Octal 351 is 0xe9, which is 0x80 + 'i'. Bytes above 127 are named by M- and the key without
    // the high bit.
    vi.send("\351");
    EXPECT_TRUE(vi.expect(error_status("'M-i' is not implemented"))) << vi.screen();
    vi.send(":q\r");
    EXPECT_EQ(vi.pty->wait(), 0);
}

TEST(ViOperator, LineUndoAndRepeatLimits) {
    vi_session vi("one two three\n");
    ASSERT_TRUE(vi.expect(status("- f 1/1 100%")));
    // U puts back the whole line, 13 characters and its newline, and reports it as one line from
    // [U].
    vi.send("xxU");
    EXPECT_TRUE(vi.expect(status("Put 1 lines (14 chars) from [U]"))) << vi.screen();
    // A change too long to keep is not replayed in part.
    vi.send("o" + std::string(130, 'a') + esc);
    EXPECT_TRUE(vi.expect(error_status("last_modifying_cmd overrun"))) << vi.screen();
    vi.send(".:wq\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("f"), "one two three\n" + std::string(130, 'a') + "\n");
}

TEST(ViStart, SuspendKeepsTheEditorUsable) {
    vi_session vi("abc\n");
    ASSERT_TRUE(vi.expect(status("- f 1/1 100%")));
    // Octal 032 is ^Z. The status row is cleared before the editor stops.
    vi.send("\032");
    EXPECT_TRUE(vi.expect("\033[24;1H\033[K")) << vi.screen();
    // Continue it once it has stopped (if the stop was not discarded).
    for (int tries = 0; tries < 200 && process_state(vi.pty->pid()) != 'T'; tries++) usleep(10000);
    if (process_state(vi.pty->pid()) == 'T') kill(vi.pty->pid(), SIGCONT);
    EXPECT_TRUE(vi.expect("\033[1;1H\033[J")) << vi.screen();
    vi.send("x:wq\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("f"), "bc\n");
}

TEST(ViOperator, HugeCountsNeitherHangNorLoseTheText) {
    vi_session vi("abc\ndef\n");
    ASSERT_TRUE(vi.expect(status("- f 1/2 50%")));
    // 999999999 copies of a 4-byte line would be about 4 GB. The put must be refused with a
    // message and the text left as it was, with the editor still running.
    vi.send("yy999999999p");
    EXPECT_TRUE(vi.expect(error_status("out of memory"))) << vi.screen();
    vi.send(
        "99999999\002"
        "99999999\031"
        "99999999\005"
        "99999999$"
        "99999999w"
        "99999999b"
        "99999999e");
    // Shifting right and then left by the same count cancels out. The cursor goes to the last line
    // and back to the first, x with its huge count takes all of "abc", and ~ finds nothing on the
    // empty line. That leaves an empty line and "def".
    vi.send(
        "99999999>>"
        "99999999<<"
        "99999999Y"
        "99999999j"
        "99999999k"
        "99999999x"
        "99999999~");
    vi.send(":wq\r");
    EXPECT_EQ(vi.pty->wait(), 0);
    EXPECT_EQ(vi.dir.read("f"), "\ndef\n");
}

TEST(ViOperator, LineUndoAndCharacterOperatorsAtTheLineEnd) {
    // With l as the motion of an operator the count is cut at the end of the line: from the b of
    // "abcd", 9dl takes three characters and 2dl two. ^ and 0 delete up to the cursor and not
    // under it: from column 2 of three blanks and abc, d^ removes the two blanks between, and at
    // the place itself it removes nothing. After P the cursor is on a new line, so U changes
    // nothing there.
    check_edits({
        // After dd the cursor's line is another one: U must not bring the
        // deleted line back over it.
        {"one two\nthree\n", "ddU", "three\n"},
        {"a\nb\n", "jyykPU", "b\na\nb\n"},
        {"one two\nthree\n", "xxU", "one two\nthree\n"},
        // l takes the last character of the line too.
        {"abc\n", "$dl", "ab\n"},
        {"abcd\n", "l9dl", "a\n"},
        {"abcd\n", "l2dl", "ad\n"},
        {"abc\n", "$clX\033", "abX\n"},
        {"abc\n", "$ylP", "abcc\n"},
        {"abc\n", "d l", "bc\n"},
        // ^ and 0 never take the character they stop on.
        {"   abc\n", "ld^", " abc\n"},
        {"  abc\n", "$d^", "  c\n"},
        {"  abc\n", "^d^", "  abc\n"},
        {"abc\n", "d0", "abc\n"},
        {"abc\n", "$d0", "c\n"},
    });
}

TEST(ViStart, InterruptAtAPromptKeepsTheNextKey) {
    // Each of these keys leaves the editor waiting for more: a command, a pattern, a motion, a
    // register name, a character to find.
    for (const char* start : {":", "/", "d", "\"", "f"}) {
        vi_session vi("a\nbc\n");
        ASSERT_TRUE(vi.expect(status("- f 1/2 50%")));
        vi.send("j");
        ASSERT_TRUE(vi.expect(status("- f 2/2 100%")));
        vi.send(start);
        // Gives the editor time to read the key and wait for the next one, so that the interrupt
        // arrives at the prompt and not before it.
        vi.pty->pause(100);
        vi.send("\003");
        EXPECT_TRUE(vi.expect(status("- f 1/2 50%"))) << start << "\n" << vi.screen();
        vi.send("x:wq\r");
        EXPECT_EQ(vi.pty->wait(), 0) << start;
        EXPECT_EQ(vi.dir.read("f"), "\nbc\n") << start;
    }
}

TEST(ViFiles, ForcedNextOrPrevWithoutSuchFileStays) {
    vi_session vi(nullptr, {"a", "b"});
    vi.dir.write("a", "A\n");
    vi.dir.write("b", "B\n");
    ASSERT_TRUE(vi.expect(status("- a 1/1 100%"))) << vi.screen();
    // With '!' the change may be dropped, but there is no earlier file to go to, so the editor
    // stays on a with the text it has.
    vi.send("x:prev!\r");
    EXPECT_TRUE(vi.expect(error_status("No previous files to edit"))) << vi.screen();
    // The yank register goes along to the next file; the tab stop starts afresh.
    vi.send(":set tabstop=4\ryy:n!\r");
    ASSERT_TRUE(vi.expect(status("- b 1/1 100%"))) << vi.screen();
    vi.send(":set\r");
    EXPECT_TRUE(vi.expect(status("noautoindent noflash ignorecase noshowmatch tabstop=8"))) << vi.screen();
    vi.send("p:n!\r");
    EXPECT_TRUE(vi.expect(error_status("No more files to edit"))) << vi.screen();
    vi.send(":wq\r");
    EXPECT_EQ(vi.pty->wait(), 0) << vi.screen();
    EXPECT_EQ(vi.dir.read("a"), "A\n");
    EXPECT_EQ(vi.dir.read("b"), "B\n\n");
}

TEST(ViFiles, FileSizeLimitLeavesTheFileAsItWas) {
    testkit::scratch_dir dir;
    dir.write("f", "short\n");
    // The limit is inherited by the editor only.
    struct rlimit saved;
    // The limit is lowered just before the editor is started, which inherits it, and raised again
    // right after. Only the soft limit changes, so the test process may restore it.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testkit::pty_session vi("vi", {"f"}, 24, 80, {.cwd = dir.path()});
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_TRUE(vi.expect(status("- f 1/1 100%"))) << vi.transcript();
    // 31 lines of 6 bytes are 186, over the limit of 100. The signal that goes with an exceeded
    // limit would end a process by default, so the message also shows that the editor lives on. f
    // keeps its old text, and the text counts as unsaved. Two lines, 12 bytes, can still be
    // written.
    vi.send("yy30p:w\r");
    EXPECT_TRUE(vi.expect(error_status("Write error: File too large"))) << vi.transcript();
    EXPECT_EQ(dir.read("f"), "short\n");
    vi.send(":q\r");
    EXPECT_TRUE(vi.expect(error_status("No write since last change (:q! overrides)"))) << vi.transcript();
    vi.send(":1,2w part\r");
    EXPECT_TRUE(vi.expect(status("\"part\" 2L, 12C"))) << vi.transcript();
    vi.send(":q!\r");
    EXPECT_EQ(vi.wait(), 0);
    EXPECT_EQ(dir.read("f"), "short\n");
    EXPECT_EQ(dir.read("part"), "short\nshort\n");
}

// ---- writing a file safely ----

namespace {

// Names beginning with a dot are kept, apart from "." and "..", so a temporary file left behind
// shows up. They are sorted because a directory has no fixed order. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> directory_entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Size of the file vi writes its new text to (a name beginning ".f."), or -1.
off_t temporary_size(const std::string& dir) {
    for (const std::string& name : directory_entries(dir)) {
        if (name.rfind(".f.", 0) != 0) continue;
        struct stat st;
        // The file may be renamed into place between the listing and this call. stat then fails
        // and the search goes on, ending in -1.
        if (stat((dir + "/" + name).c_str(), &st) == 0) return st.st_size;
    }
    return -1;
}

// vi on a terminal in a private mount namespace, editing in DISK (a tmpfs
// of SIZE_KIB mounted over dir/disk, filled by SETUP, read-only when
// asked). After vi ends, the shell shows what the disk holds: the names,
// then f, between markers.
struct vi_on_disk {
    testkit::scratch_dir dir;
    std::unique_ptr<testkit::pty_session> pty;
    vi_on_disk(unsigned size_kib, const std::string& setup, const std::string& vi_args, bool read_only = false,
               const std::string& as_user = "") {
        mkdir((dir / "disk").c_str(), 0755);
        std::string vi = testkit::binary_path() + " vi";
        // The separate mount namespace with private propagation keeps the tmpfs out of the rest of
        // the system. The semicolon after the editor lets the listing run whatever status it ended
        // with, and ls -A shows names with a dot, so a forgotten temporary file would be seen.
        // AS_USER is a command put in front of the editor, or nothing.
        std::string script =
            "mount -t tmpfs -o size=" + std::to_string(size_kib) + "k,mode=755 disk disk && cd disk && " + setup +
            (read_only ? " && mount -o remount,ro ." : "") + " && " + as_user + " " + vi + " " + vi_args +
            "; printf '\\n==names==\\n'; ls -A -1; printf '==f==\\n'; cat f; printf '==end==\\n'";
        pty = std::make_unique<testkit::pty_session>(
            "/usr/bin/unshare", std::vector<std::string>{"-m", "--propagation", "private", "/bin/sh", "-c", script}, 24,
            80, testkit::run_options{.cwd = dir.path()});
    }
    bool expect(const std::string& text) { return pty->expect(text, 5000); }
    void send(const std::string& keys) { pty->send(keys); }
    // What the shell showed after vi, without the terminal's carriage returns.
    std::string after_vi() {
        // This is the status of the shell, whose last command is a printf, not that of the editor.
        // Waiting for it first makes the transcript complete. The last marker is the start of the
        // listing, and the carriage returns the terminal adds before newlines are removed.
        EXPECT_EQ(pty->wait(), 0);
        std::string shown = pty->transcript();
        size_t start = shown.rfind("==names==");
        std::string tail = start == std::string::npos ? "" : shown.substr(start);
        tail.erase(std::remove(tail.begin(), tail.end(), '\r'), tail.end());
        return tail;
    }
};

}  // namespace

TEST(ViSafeWrite, AFullDiskLeavesNoFileAndNoTemporary) {
    REQUIRE_NAMESPACES();
    std::string big(20000, 'b');
    big += "\n";
    // A new file: nothing may appear under its name.
    {
        // The filler leaves less than 16 KiB of 64, too little for a text of 20001 bytes. The big
        // file lies outside the small disk and is reached as ../big, so it takes no room there.
        vi_on_disk vi(64, "head -c 50000 /dev/zero > filler", "new");
        vi.dir.write("big", big);
        ASSERT_TRUE(vi.expect(status("- new 1/1 100%"))) << vi.pty->transcript();
        vi.send(":r ../big\r:wq\r");
        EXPECT_TRUE(vi.expect(error_status("Write error: No space left on device"))) << vi.pty->transcript();
        vi.send(":q!\r");
        // Only the filler is listed: neither the new name nor a temporary file remains after the
        // failed write.
        EXPECT_EQ(vi.after_vi(), "==names==\nfiller\n==f==\ncat: can't open 'f': No such file or directory\n==end==\n");
    }
    // An old file keeps what it held.
    {
        vi_on_disk vi(64, "head -c 50000 /dev/zero > filler && echo old > f", "f");
        vi.dir.write("big", big);
        ASSERT_TRUE(vi.expect(status("- f 1/1 100%"))) << vi.pty->transcript();
        vi.send(":r ../big\r:w\r");
        EXPECT_TRUE(vi.expect(error_status("Write error: No space left on device"))) << vi.pty->transcript();
        // Moving the cursor brings back the normal status line. It shows the text as still
        // changed, and it lets the same error be drawn a second time for ZZ, which must not leave
        // either.
        vi.send("0");
        EXPECT_TRUE(vi.expect(status("- f [Modified]"))) << vi.pty->transcript();
        vi.send("ZZ");
        EXPECT_TRUE(vi.expect(error_status("Write error: No space left on device"))) << vi.pty->transcript();
        vi.send(":q!\r");
        EXPECT_EQ(vi.after_vi(), "==names==\nf\nfiller\n==f==\nold\n==end==\n");
    }
}

TEST(ViSafeWrite, AReadOnlyDiskKeepsTheFile) {
    REQUIRE_NAMESPACES();
    vi_on_disk vi(64, "echo old > f", "f", true);
    ASSERT_TRUE(vi.expect(status("- f [Readonly] 1/1 100%"))) << vi.pty->transcript();
    // The '!' gets past the editor's own read-only mark, but the file system still refuses, and
    // the message gives its reason.
    vi.send("Anew\033:w!\r");
    EXPECT_TRUE(vi.expect(error_status("\"f\" Read-only file system"))) << vi.pty->transcript();
    vi.send(":q!\r");
    EXPECT_EQ(vi.after_vi(), "==names==\nf\n==f==\nold\n==end==\n");
}

TEST(ViSafeWrite, AnUnwritableDirectoryIsWrittenInPlaceAndSaysSo) {
    REQUIRE_NAMESPACES();
    // The user may write the file but not the directory that holds it.
    vi_on_disk vi(64, "echo old > f && chown 65534:65534 f", "f", false,
                  "setpriv --reuid=65534 --regid=65534 --clear-groups");
    ASSERT_TRUE(vi.expect(status("- f 1/1 100%"))) << vi.pty->transcript();
    // The directory has mode 755 and belongs to another user, so no temporary file can be made
    // beside f. f itself belongs to the user and is written over directly, and the message says
    // so. "oldnew" and a newline are 7C.
    vi.send("Anew\033:w\r");
    EXPECT_TRUE(vi.expect(status("\"f\" 1L, 7C (written in place: the directory is not writable)")))
        << vi.pty->transcript();
    vi.send(":q\r");
    EXPECT_EQ(vi.after_vi(), "==names==\nf\n==f==\noldnew\n==end==\n");
}

TEST(ViSafeWrite, AFileMountedOverItsNameIsWrittenInPlace) {
    REQUIRE_NAMESPACES();
    // As /etc/hosts and /etc/resolv.conf are in a container: no new file can
    // be renamed over the name, so the file itself takes the text.
    vi_on_disk vi(64, "echo src > ../src && : > f && mount --bind ../src f", "f");
    ASSERT_TRUE(vi.expect(status("- f 1/1 100%"))) << vi.pty->transcript();
    // f is an empty file with ../src mounted over it. Renaming onto a mount point fails, so the
    // text has to go into the mounted file, which is what cat shows after the editor ended.
    vi.send("Anew\033:w\r");
    EXPECT_TRUE(vi.expect(status("\"f\" 1L, 7C (written in place: a file is mounted there)"))) << vi.pty->transcript();
    vi.send(":q\r");
    EXPECT_EQ(vi.after_vi(), "==names==\nf\n==f==\nsrcnew\n==end==\n");
}

TEST(ViSafeWrite, KeepsModeOwnerLinksAndSymbolicLinks) {
    testkit::scratch_dir dir;
    dir.write("f", "old\n", 0640);
    // Only root may give a file to another owner, so the owner is set and checked only then; the
    // mode is checked for all users.
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir / "f").c_str(), 1234, 5678), 0);
    }
    mkdir((dir / "sub").c_str(), 0755);
    dir.write("sub/target", "t\n", 0600);
    ASSERT_EQ(symlink("sub/target", (dir / "link").c_str()), 0);
    dir.write("h", "h\n");
    ASSERT_EQ(link((dir / "h").c_str(), (dir / "h2").c_str()), 0);
    for (const char* name : {"f", "link", "h"}) {
        SCOPED_TRACE(name);
        testkit::pty_session vi("vi", {name}, 24, 80, {.cwd = dir.path()});
        ASSERT_TRUE(vi.expect(status(std::string("- ") + name + " 1/1 100%"))) << vi.transcript();
        vi.send("Ax\033:w\r");
        std::string expected = std::string("\"") + name + "\" 1L, ";
        // Only h has a second name, and its message is matched in full. For f and link the
        // expected text stops after the line count, which would match a longer message as well.
        if (std::string(name) == "h") expected += "3C (written in place: the file has other links)";
        EXPECT_TRUE(vi.expect(status(expected))) << vi.transcript();
        vi.send(":q\r");
        EXPECT_EQ(vi.wait(), 0);
    }
    struct stat st;
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    // A new file renamed over the old name starts with a mode and owner of its own, so both have
    // to be carried over. The mask drops the file type and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(dir.read("f"), "oldx\n");
    // lstat looks at the link itself, where stat would follow it. A rename onto the link's name
    // would turn it into a plain file and leave sub/target with its old text.
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(dir.read("sub/target"), "tx\n");
    ASSERT_EQ(stat((dir / "sub/target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.read("h2"), "hx\n") << "the other link sees the new text";
    // The complete lists would show any temporary file, in the directory of the link as well as in
    // that of its target.
    EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"f", "h", "h2", "link", "sub"}));
    EXPECT_EQ(directory_entries(dir / "sub"), std::vector<std::string>{"target"});
}

TEST(ViSafeWrite, AKillDuringTheWriteLeavesTheOldTextOrTheNew) {
    // 28 MB of numbered lines; the change shifts every byte, so a mix of the
    // new start and the old tail would show.
    std::string old_text;
    for (int i = 0; old_text.size() < 28000000; i++) old_text += std::to_string(i) + " some text on a line\n";
    std::string new_text = "X" + old_text;
    // The points run from a temporary file that has only just appeared to one that is almost
    // complete. temporary_size gives -1 while there is none, so even 0 waits for the file to
    // exist.
    for (off_t at : {off_t(0), off_t(1), off_t(1000000), off_t(14000000), off_t(27900000)}) {
        for (int signal_number : {SIGKILL, SIGTERM}) {
            SCOPED_TRACE("signal " + std::to_string(signal_number) + " at " + std::to_string(at));
            testkit::scratch_dir dir;
            dir.write("f", old_text);
            testkit::pty_session vi("vi", {"f"}, 24, 80, {.cwd = dir.path()});
            ASSERT_TRUE(vi.expect(status("- f 1/"))) << vi.transcript().substr(0, 200);
            vi.send("iX\033:w\r");
            // Until the new text has AT bytes beside the file, or has begun
            // to show in the file itself.
            bool sent = false;
            int fd = open((dir / "f").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            // At least 50 microseconds a turn gives the write ten seconds or more to reach the
            // wanted size.
            for (int spins = 0; spins < 200000 && !sent; spins++) {
                char first = 0;
                // Opened by name each time, because a rename puts another file under that name and
                // an old descriptor would go on showing the former text. The old text begins with
                // '0', so an X means the new file is in place; this catches a write that finished
                // between two looks.
                int now_fd = open((dir / "f").c_str(), O_RDONLY);
                if (now_fd >= 0) {
                    if (pread(now_fd, &first, 1, 0) != 1) first = 0;
                    close(now_fd);
                }
                if (temporary_size(dir.path()) >= at || first == 'X') {
                    kill(vi.pid(), signal_number);
                    sent = true;
                }
                struct timespec pause = {0, 50000};
                nanosleep(&pause, nullptr);
            }
            close(fd);
            ASSERT_TRUE(sent);
            vi.wait();
            std::string now = dir.read("f");
            // SIGKILL cannot be held back, so either text is accepted, but only complete, and a
            // temporary file may remain. SIGTERM is held to a stricter rule below.
            EXPECT_TRUE(now == old_text || now == new_text) << "a mix of " << now.size() << " bytes";
            if (signal_number == SIGTERM) {
                // Held until the new file was in place: complete, and nothing else left.
                EXPECT_EQ(now, new_text);
                EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"f"});
            }
        }
    }
}

TEST(ViSafeWrite, AKillDuringAWriteInPlaceWaitsForItsEnd) {
    // A file with another link is written over itself: SIGTERM as its first
    // bytes change must not leave the new start on the old tail.
    std::string old_text;
    for (int i = 0; old_text.size() < 28000000; i++) old_text += std::to_string(i) + " some text on a line\n";
    std::string new_text = "X" + old_text;
    testkit::scratch_dir dir;
    dir.write("f", old_text);
    // The second name rules out a rename, which would leave g with the old text, and so forces the
    // write into the file itself.
    ASSERT_EQ(link((dir / "f").c_str(), (dir / "g").c_str()), 0);
    testkit::pty_session vi("vi", {"f"}, 24, 80, {.cwd = dir.path()});
    ASSERT_TRUE(vi.expect(status("- f 1/"))) << vi.transcript().substr(0, 200);
    vi.send("iX\033:w\r");
    bool sent = false;
    for (int spins = 0; spins < 200000 && !sent; spins++) {
        char first = 0;
        int fd = open((dir / "f").c_str(), O_RDONLY);
        if (fd >= 0) {
            if (pread(fd, &first, 1, 0) != 1) first = 0;
            close(fd);
        }
        // In a write in place, an X at the start means that it has begun, while the end may still
        // be old. That is the moment for SIGTERM: ending at once would leave both texts in one
        // file.
        if (first == 'X') {
            kill(vi.pid(), SIGTERM);
            sent = true;
        }
        struct timespec pause = {0, 20000};
        nanosleep(&pause, nullptr);
    }
    ASSERT_TRUE(sent);
    vi.wait();
    std::string now = dir.read("f");
    EXPECT_TRUE(now == new_text) << "a mix of " << now.size() << " bytes";
    // Both names belong to one file, so g must hold the same new text.
    EXPECT_EQ(dir.read("g"), now);
}

TEST(ViOptions, TagsRecoveryAndWindow) {
    testkit::scratch_dir dir;
    dir.write("src.c", "  int main(void)\nint main(void) x\nint main(void)\nreturn 0;\nre/turn 1;\n");
    dir.write("tags",
              "count\tsrc.c\t4\n"
              "main\tsrc.c\t/^int main(void)$/;\"\tf\n"
              "slash\tsrc.c\t/re\\/turn/\n"
              "gone\tsrc.c\t?^nowhere$?\n");
    struct tag_case {
        const char* tag;
        const char* line;
    };
    // Anchored at both ends, a line number, an escaped delimiter.
    for (const tag_case& c : {tag_case{"main", "3/5"}, tag_case{"count", "4/5"}, tag_case{"slash", "5/5"}}) {
        SCOPED_TRACE(c.tag);
        testkit::pty_session vi("vi", {"-t", c.tag}, 24, 80, {.cwd = dir.path()});
        EXPECT_TRUE(vi.expect(status(std::string("- src.c ") + c.line))) << vi.transcript();
        vi.send(":q\r");
        EXPECT_EQ(vi.wait(), 0);
    }
    {
        testkit::pty_session vi("vi", {"-t", "gone"}, 24, 80, {.cwd = dir.path()});
        // A known tag whose pattern fits nowhere still opens its file, with an error, and :q
        // leaves normally. An unknown tag names no file, so the editor ends with status 1.
        EXPECT_TRUE(vi.expect(error_status("Tag pattern not found"))) << vi.transcript();
        vi.send(":q\r");
        EXPECT_EQ(vi.wait(), 0);
    }
    auto missing = testkit::run_applet("vi", {"-t", "nosuch"}, {.cwd = dir.path()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vi: tag 'nosuch' not found\n");
    auto recover = testkit::run_applet("vi", {"-r"}, {.cwd = dir.path()});
    EXPECT_EQ(recover.status, 0);
    EXPECT_EQ(recover.out, "No files to recover\n");
    // -r with a file and -w: the file is edited as it is.
    testkit::pty_session vi("vi", {"-r", "-w", "10", "src.c"}, 24, 80, {.cwd = dir.path()});
    EXPECT_TRUE(vi.expect(status("- src.c 1/5"))) << vi.transcript();
    vi.send(":q\r");
    EXPECT_EQ(vi.wait(), 0);
}
