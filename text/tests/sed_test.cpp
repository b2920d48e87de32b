// sed: commands, addresses, messages and in-place editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/testing/runner.h"
#include "core/testing/faults.h"
#include "core/testing/namespaces.h"
#include "core/testing/rows.h"

using testkit::check_rows;

TEST(Sed, Substitution) {
    // The search for the closing delimiter has to understand brackets: in s/[[:alpha:]/]/X/g the
    // "]" of ":]" does not close the set, so the "/" after it is a member and "a/1" becomes "XX1".
    // The t flag belongs to the current input line: in "s/a/x/;N;tend" the N clears it, the branch
    // is not taken and "!" is added. In the last row y maps backslash to x and a to y, so a\b
    // turns into yxb.
    check_rows("sed",
               {
                   {"first match", {"s/a/b/"}, "aaa\n", "baa\n"},
                   {"global", {"s/a/b/g"}, "aaa\n", "bbb\n"},
                   {"second only", {"s/a/b/2"}, "aaa\n", "aba\n"},
                   {"anchored ignores g", {"s/^a/b/g"}, "aaa\n", "baa\n"},
                   {"empty match after a copied character is used", {"s/x*/-/g"}, "abc\n", "-a-b-c-\n"},
                   {"empty match right after a real one is not", {"s/b*/-/g"}, "abc\n", "-a-c-\n"},
                   {"anchored regex has no second match", {"s/^a*/b/2"}, "aaa\n", "aaa\n"},
                   {"anchored regex with g replaces once", {"s/^a/b/g"}, "aaa\n", "baa\n"},
                   {"Ng: the N-th and every later match", {"s/a/b/2g"}, "aaaa\n", "abbb\n"},
                   {"gN is the same", {"s/a/b/g3"}, "aaaa\n", "aabb\n"},
                   {"N-th empty match", {"s/x*/-/2"}, "abc\n", "a-bc\n"},
                   {"class inside brackets keeps the delimiter scan going", {"s/[[:alpha:]/]/X/g"}, "a/1\n", "XX1\n"},
                   {"class and delimiter as in configure scripts", {"s/[/[:lower:]A-Z]/_/g"}, "aX/1\n", "___1\n"},
                   {"equivalence class and collating symbol", {"s/[[=a=][.-.]]/X/g"}, "a-b\n", "XXb\n"},
                   {"class in an address", {"-n", "/^[[:digit:]/]*$/p"}, "12/3\nx\n", "12/3\n"},
                   {"-E", {"-E", "s/(a|b)+/x/"}, "cabd\n", "cxd\n"},
                   {"-E groups in the replacement", {"-E", "s/([0-9]+)-([0-9]+)/\\2-\\1/"}, "12-345\n", "345-12\n"},
                   {"ampersand and groups", {"s/\\(a\\)\\(b\\)/[\\2\\1&]/"}, "xaby\n", "x[baab]y\n"},
                   {"escaped ampersand", {"s/a/\\&/"}, "a\n", "&\n"},
                   {"newline in replacement", {"s/ /\\n/"}, "a b\n", "a\nb\n"},
                   {"other delimiter", {"s|/|_|g"}, "/a/b\n", "_a_b\n"},
                   {"escaped delimiter", {"s/\\//|/"}, "a/b\n", "a|b\n"},
                   {"delimiter inside brackets", {"s/[/]/x/"}, "a/b\n", "axb\n"},
                   {"case-insensitive", {"s/A/x/Ig"}, "aA\n", "xx\n"},
                   {"p flag", {"-n", "s/a/b/p"}, "a\nc\n", "b\n"},
                   {"empty regex reuses the last one", {"/a/s//x/"}, "bab\n", "bxb\n"},
                   {"extended", {"-r", "s/(a|b)+/x/"}, "cabd\n", "cxd\n"},
                   {"unset group gives nothing", {"s/\\(x\\)*a/[\\1]/"}, "a\n", "[]\n"},
                   {"t branches after a change", {":a;s/aa/a/;ta"}, "aaaa\n", "a\n"},
                   {"T branches without one", {"s/x/y/;Tend;s/$/!/;:end"}, "a\nx\n", "a\ny!\n"},
                   {"N reads a line: t forgets what came before", {"s/a/x/;N;tend;s/$/!/;:end"}, "a\nb\n", "x\nb!\n"},
                   {"plain text with + in basic", {"s/a+/x/"}, "aa+\n", "ax\n"},
                   {"+ in extended is a repetition", {"-r", "s/a+/x/"}, "aa+\n", "x+\n"},
                   {"plain text everywhere", {"s/ab/[&]/g"}, "abab\n", "[ab][ab]\n"},
                   {"word start seen after a match", {"s/\\<a/X/g"}, "aa ab\n", "Xa Xb\n"},
                   {"plain text, second only", {"s/ab/x/2"}, "ababab\n", "abxab\n"},
                   {"plain text, no groups", {"s/ab/<\\1>/"}, "ab\n", "<>\n"},
                   {"y translates", {"y/abc/xyz/"}, "aabbcc\n", "xxyyzz\n"},
                   {"y with escapes", {"y/\\t/ /"}, "a\tb\n", "a b\n"},
                   {"y with a doubled backslash", {"y/\\\\a/xy/"}, "a\\b\n", "yxb\n"},
               });
}

TEST(Sed, AddressesAndRanges) {
    std::string six = "1\n2\n3\n4\n5\n6\n";
    check_rows("sed",
               {
                   {"line range deleted", {"2,4d"}, six, "1\n5\n6\n"},
                   {"backwards range is one line", {"-n", "3,1p"}, six, "3\n"},
                   {"last line", {"-n", "$p"}, six, "6\n"},
                   {"all but last", {"$!d"}, six, "6\n"},
                   {"inverted", {"-n", "2!p"}, "a\nb\nc\n", "a\nc\n"},
                   {"regex range not ended by its own line", {"-n", "/x/,/x/p"}, "x\na\nx\nb\nx\n", "x\na\nx\nx\n"},
                   {"regex to line", {"-n", "/b/,4p"}, six + "b\n", "b\n"},
                   {"line to regex", {"-n", "2,/4/p"}, six, "2\n3\n4\n"},
                   {"line to end", {"3,$d"}, six, "1\n2\n"},
                   {"custom regex delimiter", {"-n", "\\,3,p"}, six, "3\n"},
                   {"blocks", {"-n", "2,3{p;p}"}, six, "2\n2\n3\n3\n"},
                   {"nested blocks", {"-n", "/[0-9]/{/[24]/{p}}"}, six, "2\n4\n"},
                   {"skipped block", {"2{d}"}, "a\nb\n", "a\n"},
                   {"= numbers lines", {"-n", "$="}, six, "6\n"},
                   {"a line number matches again after a branch", {":a;2s/x/y/;ta"}, "1\n2xx\n", "1\n2yy\n"},
                   {"and after D", {"1s/^b/c/;1{/^a/{s/^a/x\\nb/;D}}"}, "a\n", "c\n"},
                   {"range whose first line went by unseen", {"-n", "3{2,4p}"}, six, "3\n"},
                   {"range whose last line went by too", {"-n", "4{2,3p}"}, six, ""},
                   {"range whose last line was read by N", {"-n", "N;N;2,4p"}, six, "1\n2\n3\n"},
                   {"} ends a label", {"-n", "/x/{s/x/y/;b};p"}, "x\na\n", "a\n"},
               });
}

// These rows fix when text leaves the queue of appended output, how the hold space moves, and how
// l writes what cannot be printed.
TEST(Sed, TextCommandsAndHoldSpace) {
    testkit::scratch_dir dir;
    // The file has no final newline on purpose: the row that reads it expects "R2" and the
    // following "b" on separate lines, so a newline must be put between them.
    dir.write("r", "R1\nR2");
    check_rows("sed",
               {
                   {"append", {"1a\\\nadded"}, "a\nb\n", "a\nadded\nb\n"},
                   {"append one-liner", {"1a added"}, "a\nb\n", "a\nadded\nb\n"},
                   {"insert", {"2i\\\nins"}, "a\nb\n", "a\nins\nb\n"},
                   {"change a range once", {"2,3c\\\nnew"}, "a\nb\nc\nd\n", "a\nnew\nd\n"},
                   {"backslashes removed from text", {"1a a\\tb\\\\c"}, "x\n", "x\natb\\c\n"},
                   {"read file", {"1r r"}, "a\nb\n", "a\nR1\nR2\nb\n"},
                   {"read missing file is silent", {"1r nope"}, "a\n", "a\n"},
                   {"hold and get", {"1h;2g"}, "a\nb\n", "a\na\n"},
                   {"address anchors at the ends of the pattern space", {"-n", "$!N;/^b$/p;/a$/p"}, "a\nb\n", ""},
                   {"reverse lines", {"1!G;h;$!d"}, "1\n2\n3\n", "3\n2\n1\n"},
                   {"exchange", {"x"}, "a\nb\n", "\na\n"},
                   {"H appends", {"-n", "H;${x;p}"}, "a\nb\n", "\na\nb\n"},
                   {"n prints and moves on", {"n;d"}, "1\n2\n3\n4\n5\n", "1\n3\n5\n"},
                   {"n on the last line", {"$!d;n;s/^/x/"}, "1\n2\n", "2\n"},
                   {"N joins", {"N;s/\\n/-/"}, "1\n2\n3\n", "1-2\n3\n"},
                   {"P and D", {"$!N;P;D"}, "1\n2\n3\n", "1\n2\n3\n"},
                   {"q quits after printing", {"2q"}, "1\n2\n3\n", "1\n2\n"},
                   {"q flushes appends", {"1{a\\\nx\nq}"}, "1\n2\n", "1\nx\n"},
                   {"w file", {"-n", "/b/w out"}, "a\nb\n", ""},
                   {"l shows the pattern space", {"-n", "l"}, "a\tb\\c\001\x80\n", "a\\tb\\\\c\\001\\200$\n"},
                   {"l shows newlines of the pattern space", {"-n", "N;l"}, "a\nb\n", "a\\nb$\n"},
                   {"l folds long lines",
                    {"-n", "l"},
                    std::string(100, 'x') + "\n",
                    std::string(69, 'x') + "\\\n" + std::string(31, 'x') + "$\n"},
                   {"l does not split an escape",
                    {"-n", "l"},
                    std::string(68, 'x') + "\001\n",
                    std::string(68, 'x') + "\\\n\\001$\n"},
                   {"l with a width", {"-n", "l 5;l0"}, "abcdefg\n", "abcd\\\nefg$\nabcdefg$\n"},
                   {"l then the line itself", {"l"}, "a\n", "a$\na\n"},
                   {"w /dev/stdout keeps the order", {"w /dev/stdout"}, "a\nb", "a\na\nb\nb"},
                   {"comment", {"p # print it"}, "a\n", "a\na\n"},
                   {"#n as first line", {"#n\np"}, "a\n", "a\n"},
                   {"a later comment starting with n is only a comment", {"p;#no\np"}, "a\n", "a\na\na\n"},
                   {"so is one in a later -e", {"-e", "s/a/b/", "-e", "#now the rest"}, "a\n", "b\n"},
                   {"D restarts without writing appended text", {"$!N;a x\nP;D"}, "1\n2\n3\n", "1\nx\n2\n3\nx\nx\n"},
               },
               {.cwd = dir.path()});
    // The w row expects nothing on standard output, so its real result is checked here, in the
    // directory the rows ran in.
    EXPECT_EQ(dir.read("out"), "b\n");
}

// A missing final newline stays missing, unless more output follows and has to be separated from
// it: p on a bare "b" gives "b\nb". A line ended by NUL gets its NUL back.
TEST(Sed, LineEndsAreKept) {
    check_rows(
        "sed",
        {
            {"last line without newline", {"s/b/c/"}, "a\nb", "a\nc"},
            {"p inserts a newline before the next copy", {"p"}, "a\nb", "a\na\nb\nb"},
            {"NUL ends lines and is written back", {"s/b/c/"}, std::string("a\0b\n", 4), std::string("a\0c\n", 4)},
            {"NUL at the very end", {"s/b/x/"}, std::string("b\0", 2), std::string("x\0", 2)},
            {"G makes a newline line", {"G"}, "a", "a\n\n"},
            {"append after a last line without newline", {"$a end"}, "a", "a\nend\n"},
            {"$a\\ with no text only ends the last line", {"$a\\"}, "a", "a\n"},
            {"and adds nothing to a whole one", {"$a\\"}, "a\nb\n", "a\nb\n"},
            {"i\\ with no text", {"1i\\"}, "a\nb", "a\nb"},
            {"c\\ with no text", {"2c\\"}, "a\nb\nc\n", "a\nc\n"},
        });
}

// Script pieces are joined from -e and -f, and the order matters. In the second row the -e command
// runs first although -f is given first: "aa" becomes "xa" and then "xb". In the order given it
// would be "ba" and then "bx".
TEST(Sed, ScriptsFromOptionsAndFiles) {
    testkit::scratch_dir dir;
    dir.write("script", "s/a/b/\n");
    // The backslash and newline are inside the file here, so the text of the a command has to be
    // picked up from the script's next line.
    dir.write("append", "1a\\\nappended text\n");
    // A first line of exactly #n acts like -n, so /x/p prints the matching line once instead of
    // twice.
    dir.write("quiet", "#n\n/x/p\n");
    check_rows("sed",
               {
                   {"-e in order", {"-e", "s/a/b/", "-e", "s/b/c/"}, "a\n", "c\n"},
                   {"-f after every -e", {"-f", "script", "-e", "s/a/x/"}, "aa\n", "xb\n"},
                   {"continued a line in a file", {"-f", "append"}, "1\n2\n", "1\nappended text\n2\n"},
                   {"#n in a file", {"-f", "quiet"}, "a\nx\n", "x\n"},
                   {"-n twice", {"-n", "-n", "p"}, "a\n", "a\n"},
                   {"escaped newline in -e", {"-e", "1i\\\nfoo"}, "a\n", "foo\na\n"},
                   {"semicolons", {"s/a/b/;s/b/c/"}, "a\n", "c\n"},
                   {"braces close s flags", {"/a/{s/a/b/g}"}, "aa\n", "bb\n"},
                   {"--version", {"--version"}, "", "This is not GNU sed version 4.0\n"},
               },
               {.cwd = dir.path()});
}

// Script errors end with status 1 and one message. Where a row also supplies input, an empty
// expected output shows that the script was rejected before any line was printed.
TEST(Sed, MessagesAndStatuses) {
    std::string usage = testkit::usage_text(
        "sed", "[-inrEs] [-iSUFFIX] [-f FILE]... [-e CMD]... [FILE]...\nor: sed [-inrEs] [-iSUFFIX] CMD [FILE]...");
    // In the row with "nope" only the label message is expected, not one about the missing file,
    // so jumps are resolved before input files are opened. A label may still be defined after its
    // branch, and a block may be closed by a later -e. In the last row a missing input does not
    // stop the run: standard input is still copied, but the final status is 1.
    check_rows(
        "sed",
        {
            {"no script", {}, "", "", 1, usage},
            {"unmatched", {"s/a/b"}, "", "", 1, "sed: unmatched '/'\n"},
            {"bad s format", {"s"}, "", "", 1, "sed: bad format in substitution expression\n"},
            {"bad s option", {"s/a/b/z"}, "", "", 1, "sed: bad option in substitution expression\n"},
            {"empty filename", {"r"}, "", "", 1, "sed: empty filename\n"},
            {"no address after comma", {"1,p"}, "", "", 1, "sed: no address after comma\n"},
            {"missing command", {"1"}, "", "", 1, "sed: missing command\n"},
            {"line 0 is no line", {"-n", "0p"}, "a\n", "", 1, "sed: invalid usage of line address 0\n"},
            {"edit commands take one address",
             {"1,2a x"},
             "",
             "",
             1,
             "sed: only a beginning address can be specified for edit commands\n"},
            {"w takes one address", {"1,2w x"}, "", "", 1, "sed: command only uses one address\n"},
            {"unsupported", {"k"}, "", "", 1, "sed: unsupported command k\n"},
            {"unterminated block, before any input", {"2{p"}, "a\nb\n", "", 1, "sed: unterminated {\n"},
            {"unterminated nested block", {"1{2{p;}"}, "", "", 1, "sed: unterminated {\n"},
            {"block closed by a later -e", {"-n", "-e", "2{", "-e", "p;}"}, "a\nb\n", "b\n"},
            {"unexpected }", {"p;}"}, "a\n", "", 1, "sed: unexpected '}'\n"},
            {"unknown label before any input",
             {"p;b nowhere", "nope"},
             "",
             "",
             1,
             "sed: can't find label for jump to 'nowhere'\n"},
            {"label defined after its branch", {"-n", "b end;p;:end"}, "a\n", ""},
            {"no previous regexp", {"s//x/"}, "a\n", "", 1, "sed: no previous regexp\n"},
            {"missing label", {"b nowhere"}, "a\n", "", 1, "sed: can't find label for jump to 'nowhere'\n"},
            {"bad regex", {"/a\\(/p"}, "", "", 1, "sed: bad regex 'a\\(': Unmatched ( or \\(\n"},
            {"-i needs files", {"-i", "p"}, "", "", 1, "sed: -i requires an argument\n"},
            {"unopenable -f", {"-f", "nope"}, "", "", 1, "sed: can't open 'nope': No such file or directory\n"},
            {"unopenable w file",
             {"w /nonexistent/dir/f"},
             "",
             "",
             1,
             "sed: can't open '/nonexistent/dir/f': No such file or directory\n"},
            {"missing input goes on", {"p", "nope", "-"}, "a\n", "a\na\n", 1, "sed: nope: No such file or directory\n"},
        });
}

// Failed output has its own status, 4, which keeps it apart from the status 1 of bad scripts and
// missing files.
TEST(Sed, OutputErrorIsStatusFour) {
    if (!testkit::path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A shell does the redirection so that sed's standard output is the device itself. Every write
    // to /dev/full fails with "no space", while the error message still arrives through standard
    // error.
    auto r = testkit::run_program("/bin/sh", {"sh", "-c", testkit::applet_link_dir() + "/sed p > /dev/full"},
                                  {.input = "a\n"});
    EXPECT_EQ(r.err, "sed: write error\n");
    EXPECT_EQ(r.status, 4);
}

// Without -s or -i, line numbers and $ run over all inputs together.
TEST(Sed, FilesAreOneStream) {
    testkit::scratch_dir dir;
    dir.write("a", "1\n2\n");
    dir.write("b", "3\n4\n");
    // Opening a directory for reading works and only the read fails, so this reaches a different
    // error from that of a missing file.
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    check_rows(
        "sed",
        {
            {"$ is the last line of the last file", {"-n", "$p", "a", "b"}, "", "4\n"},
            {"numbers run on", {"-n", "3p", "a", "b"}, "", "3\n"},
            {"range across files", {"-n", "2,3p", "a", "b"}, "", "2\n3\n"},
            {"file without final newline then another", {"p", "a"}, "", "1\n1\n2\n2\n"},
            {"standard input is one file of the stream", {"-n", "$p;3p", "a", "-", "b"}, "x\ny\n", "x\n4\n"},
            {"a directory is named", {"p", "d", "a"}, "", "1\n1\n2\n2\n", 1, "sed: read error on d: Is a directory\n"},
        },
        {.cwd = dir.path()});
}

TEST(Sed, InPlaceKeepsModeOwnerAndLastLines) {
    testkit::scratch_dir dir;
    // The two files get different, unusual modes, so a copy installed with one fixed mode would
    // fail at least one of the checks below.
    dir.write("a", "1\n2\n", 0640);
    dir.write("b", "3\n4\n", 0604);
    // Giving a file to another owner needs root, so the ownership part runs only then. The edited
    // copy is made by root and would belong to root if the ids were not carried over.
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir / "a").c_str(), 1234, 4321), 0);
    }
    // With -i each file is its own stream, so $ has to match in both a and b, not just at the end
    // of b.
    auto r = testkit::run_applet("sed", {"-i", "$s/$/ last/", "a", "b"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("a"), "1\n2 last\n");
    EXPECT_EQ(dir.read("b"), "3\n4 last\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits together with setuid, setgid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    ASSERT_EQ(stat((dir / "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // Line addresses fire again in every file.
    r = testkit::run_applet("sed", {"-i", "1d", "a", "b"}, {.cwd = dir.path()});
    EXPECT_EQ(dir.read("a"), "2 last\n");
    EXPECT_EQ(dir.read("b"), "4 last\n");
    // q ends the whole run: the files after it are left as they are.
    dir.write("a", "1\n2\n");
    dir.write("b", "3\n4\n");
    r = testkit::run_applet("sed", {"-i", "1q", "a", "b"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    // The lines of a after the q are gone, because the copy made up to that point replaces the
    // file.
    EXPECT_EQ(dir.read("a"), "1\n");
    EXPECT_EQ(dir.read("b"), "3\n4\n");
    // ls -A also lists names that begin with a dot, so a leftover temporary copy of either kind
    // would show up.
    auto listing = testkit::run_program("/bin/ls", {"ls", "-A"}, {.cwd = dir.path()});
    EXPECT_EQ(listing.out, "a\nb\n");
}

TEST(Sed, InPlaceNeverInstallsAPartialCopy) {
    // With a tiny file size limit the copy cannot be completed.
    testkit::scratch_dir dir;
    // At 20001 bytes the file is well over the limit set below, whether the shell counts ulimit -f
    // in blocks of 512 or 1024 bytes.
    std::string original(20000, 'x');
    original += "\n";
    dir.write("f", original);
    // An ignored signal stays ignored across exec. With XFSZ ignored, the write that crosses the
    // limit fails with an error instead of killing sed, so sed itself has to notice, report and
    // clean up.
    std::string command = "trap '' XFSZ; ulimit -f 4; " + testkit::applet_link_dir() + "/sed -i s/x/y/g f";
    auto r = testkit::run_program("/bin/sh", {"sh", "-c", command}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "sed: write error\n");
    EXPECT_EQ(dir.read("f"), original);
    auto listing = testkit::run_program("/bin/ls", {"ls", "-A"}, {.cwd = dir.path()});
    EXPECT_EQ(listing.out, "f\n") << "the temporary copy is removed";
}

TEST(Sed, InPlaceKeepsAnInputItCouldNotRead) {
    testkit::scratch_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    // A directory given to -i is refused by its type, with a message other than the read error
    // that the same directory causes without -i.
    auto r = testkit::run_applet("sed", {"-i", "p", "d"}, {.cwd = dir.path()});
    EXPECT_EQ(r.err, "sed: couldn't edit d: not a regular file\n");
    EXPECT_EQ(r.status, 1);
    auto listing = testkit::run_program("/bin/ls", {"ls", "-A"}, {.cwd = dir.path()});
    EXPECT_EQ(listing.out, "d\n");
    // A FIFO is neither read (which would wait for a writer) nor replaced.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    dir.write("f", "1\n");
    // The deadline keeps the test from hanging if sed opens the FIFO and waits for a writer. The
    // regular file comes after it to show that one refused input does not stop the edit of the
    // next.
    r = testkit::run_applet("sed", {"-i", "s/1/2/", "fifo", "f"}, {.cwd = dir.path(), .deadline_seconds = 20});
    EXPECT_EQ(r.err, "sed: couldn't edit fifo: not a regular file\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("f"), "2\n");
    struct stat st;
    // lstat looks at the name itself, so a link or a regular file put in place of the FIFO would
    // be noticed.
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    r = testkit::run_applet("sed", {"p", "d"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
}

// The row that reverses lines moves one character per D restart. "xy" gets a newline from G and
// becomes "xy\ny\nx"; D leaves "y\nx". The next pass makes "y\n\nyx", and D leaves "\nyx". Now the
// regex no longer matches, and s/.// removes the leading newline: "yx". The empty regex in //D
// means the one used by the s before it.
TEST(Sed, ClassicScripts) {
    // Joining lines continued with a backslash.
    check_rows(
        "sed",
        {
            {"join continuations", {"-e", ":a", "-e", "/\\\\$/N; s/\\\\\\n//; ta"}, "a \\\nb \\\nc\nd\n", "a b c\nd\n"},
            {"reverse each line", {"/\\n/!G;s/\\(.\\)\\(.*\\n\\)/&\\2\\1/;//D;s/.//"}, "abc\nxy\n", "cba\nyx\n"},
            {"tac", {"-n", "1!G;h;$p"}, "a\nb\nc\n", "c\nb\na\n"},
            {"delete trailing blank lines",
             {"-e", ":a", "-e", "/^\\n*$/{$d;N;ba", "-e", "}"},
             "a\n\nb\n\n\n",
             "a\n\nb\n"},
        });
    // Numbering lines: one sed prints the numbers, a second joins them.
    std::string command = testkit::applet_link_dir() + "/sed = | " + testkit::applet_link_dir() + "/sed 'N;s/\\n/\\t/'";
    // "sed =" writes each number on a line of its own, so the second sed gets "1", "x", "2", "y"
    // and N pairs each number with its text.
    auto r = testkit::run_program("/bin/sh", {"sh", "-c", command}, {.input = "x\ny\n"});
    EXPECT_EQ(r.out, "1\tx\n2\ty\n");
}

// Traced for 199: the loop gives 19_ and then 1__, the digit before the marks goes up to 2__, and
// y turns the marks into zeros: 200. For 999 only marks are left, so a 1 is put in front: 1___ and
// then 1000. The tdone after that step is essential, because the later rule for 1 would otherwise
// make it 2___. The "abc" line is deleted by the first command.
TEST(Sed, IncrementCalculator) {
    // Adds one to a decimal number: trailing nines become zeros (marked _
    // first), then the last other digit goes up by one.
    std::string script =
        "/[^0-9]/d\n"
        ":nines\n"
        "s/9\\(_*\\)$/_\\1/\n"
        "tnines\n"
        "s/^\\(_*\\)$/1\\1/;tdone\n"
        "s/8\\(_*\\)$/9\\1/;tdone\n"
        "s/7\\(_*\\)$/8\\1/;tdone\n"
        "s/6\\(_*\\)$/7\\1/;tdone\n"
        "s/5\\(_*\\)$/6\\1/;tdone\n"
        "s/4\\(_*\\)$/5\\1/;tdone\n"
        "s/3\\(_*\\)$/4\\1/;tdone\n"
        "s/2\\(_*\\)$/3\\1/;tdone\n"
        "s/1\\(_*\\)$/2\\1/;tdone\n"
        "s/0\\(_*\\)$/1\\1/;tdone\n"
        ":done\n"
        "y/_/0/\n";
    testkit::scratch_dir dir;
    dir.write("increment.sed", script);
    check_rows("sed",
               {
                   {"increments", {"-f", "increment.sed"}, "0\n9\n199\n999\n1234\nabc\n", "1\n10\n200\n1000\n1235\n"},
               },
               {.cwd = dir.path()});
}

// With -s each file is a stream of its own, and a backup name is either a suffix or a pattern with
// "*". The steps after the table build on each other's files, so their order matters.
TEST(Sed, SeparateFilesBackupsAndLongOptions) {
    testkit::scratch_dir dir;
    dir.write("a", "1\n2\n");
    dir.write("b", "3\n4\n");
    ASSERT_EQ(mkdir((dir / "old").c_str(), 0755), 0);
    // In the range row /2/ opens the range on the last line of a. It must not stay open into b, so
    // the "3" there is kept and the output is 1, 3, 4.
    check_rows("sed",
               {
                   {"-s: $ in every file", {"-s", "-n", "$p", "a", "b"}, "", "2\n4\n"},
                   {"-s: numbers start again", {"-s", "1d", "a", "-", "b"}, "x\ny\n", "2\ny\n4\n"},
                   {"-s: a range open at the end of a file ends there", {"-s", "/2/,/3/d", "a", "b"}, "", "1\n3\n4\n"},
                   {"--separate", {"--separate", "-n", "1p", "a", "b"}, "", "1\n3\n"},
                   {"--quiet --expression", {"--quiet", "--expression=2p", "a"}, "", "2\n"},
                   {"--silent --regexp-extended", {"--silent", "--regexp-extended", "s/(1)/<\\1>/p", "a"}, "", "<1>\n"},
               },
               {.cwd = dir.path()});
    auto r = testkit::run_applet("sed", {"-i.bak", "s/1/one/", "a"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("a"), "one\n2\n");
    EXPECT_EQ(dir.read("a.bak"), "1\n2\n");
    // A second edit replaces the old backup.
    r = testkit::run_applet("sed", {"--in-place=.bak", "s/2/two/", "a"}, {.cwd = dir.path()});
    EXPECT_EQ(dir.read("a"), "one\ntwo\n");
    // The backup holds the text from just before the second edit, with "one" already in it, and
    // not the first original.
    EXPECT_EQ(dir.read("a.bak"), "one\n2\n");
    // "*" stands for the file's name, in the file's directory.
    r = testkit::run_applet("sed", {"-iold/*.orig", "s/3/three/", "b"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("b"), "three\n4\n");
    EXPECT_EQ(dir.read("old/b.orig"), "3\n4\n");
    // Without a suffix no backup is made; -i followed by a blank takes none.
    r = testkit::run_applet("sed", {"-i", "-e", "s/4/four/", "b"}, {.cwd = dir.path()});
    EXPECT_EQ(dir.read("b"), "three\nfour\n");
    auto listing = testkit::run_program("/bin/ls", {"ls", "-A"}, {.cwd = dir.path()});
    // Neither "b.orig" nor a backup from the last edit appears beside b: the first went to old,
    // and the second was never made.
    EXPECT_EQ(listing.out, "a\na.bak\nb\nold\n");
    // A backup that cannot be made leaves the file as it was.
    r = testkit::run_applet("sed", {"-inone/*", "s/a/b/", "a"}, {.cwd = dir.path()});
    EXPECT_EQ(r.err, "sed: can't create backup 'none/a': No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("a"), "one\ntwo\n");
    listing = testkit::run_program("/bin/ls", {"ls", "-A"}, {.cwd = dir.path()});
    // The listing is the same as before the failed edit, so the unfinished copy was removed as
    // well.
    EXPECT_EQ(listing.out, "a\na.bak\nb\nold\n");
}

namespace {

// Names in dir other than the given ones.
std::vector<std::string> other_names(const std::string& dir, const std::vector<std::string>& known) {
    // The names come in directory order, not sorted, so the result is fit for counting or testing
    // for emptiness but not for comparing with a fixed list.
    std::vector<std::string> others;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || std::find(known.begin(), known.end(), name) != known.end()) continue;
        others.push_back(name);
    }
    closedir(d);
    return others;
}

}  // namespace

// Each signal gets a new directory and a new process. The test waits until a third name shows up
// beside f and fifo, sends the signal, and then looks at what is left.
TEST(Sed, InPlaceLeavesNoTemporaryAfterASignal) {
    // "1r fifo" waits for a writer that never comes, with the copy open.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        testkit::scratch_dir dir;
        dir.write("f", "original\n");
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        std::string sed = testkit::applet_link_dir() + "/sed";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves with _exit, so a failure here does not run the test program's own
            // exit handlers or flush its buffers a second time.
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            // Ignored signals stay ignored after exec, so the defaults are restored in case the
            // test was started with some of them ignored. SIGKILL is not in this list because its
            // action cannot be changed.
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
            execl(sed.c_str(), "sed", "-i", "1r fifo", "f", static_cast<char*>(nullptr));
            _exit(127);
        }
        bool copy_seen = false;
        // Waits in steps of 5 ms, up to 2000 times, so at least 10 seconds pass before giving up
        // on a slow machine.
        for (int i = 0; i < 2000 && !copy_seen; i++) {
            copy_seen = !other_names(dir.path(), {"f", "fifo"}).empty();
            if (!copy_seen) usleep(5000);
        }
        // This check does not return on failure: the child is blocked on the FIFO and must still
        // be killed and waited for below.
        EXPECT_TRUE(copy_seen);
        // The copy is complete up to the wait: the signal comes mid-edit.
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // Sed has to die from the signal itself. Cleaning up and then exiting with a normal status
        // would hide the interruption from the parent.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(dir.read("f"), "original\n");
        auto others = other_names(dir.path(), {"f", "fifo"});
        // SIGKILL cannot be caught, so no cleanup is possible and one leftover is accepted. In the
        // other branch others[0] is read only when the check fails, and then the list has an
        // entry.
        if (sig == SIGKILL) EXPECT_LE(others.size(), 1u) << "at most the copy, under its own name";
        else EXPECT_TRUE(others.empty()) << others[0];
    }
}

// The same arguments and input go to the system's sed and to this one, so the expected results
// come from a second program and not from the table.
TEST(Sed, AgreesWithGnu) {
    const char* gnu = access("/usr/bin/sed", X_OK) == 0 ? "/usr/bin/sed" : "/bin/sed";
    testkit::scratch_dir dir;
    dir.write("a", "one two\nthree\n");
    // The tab, backslash and control character give "l" something to escape in the row that reads
    // b.
    dir.write("b", "four\n\tfive\\ \001\n");
    // The line of 150 z is longer than one row of l output, so the places where lines are folded
    // are compared too.
    std::string text = "abc\naaa bbb\nx=1, y=22\n/usr/lib:/lib\nHello World\n" + std::string(150, 'z') + "\n";
    std::vector<std::vector<std::string>> rows = {
        {"s/x*/-/g"},
        {"s/b*/-/g"},
        {"s/^a*/X/2"},
        {"s/a/A/2g"},
        {"s/[a-z]*/<&>/3g"},
        {"s/\\(b\\)*/[\\1]/g"},
        {"s/$/$/g"},
        {"s/[/[:lower:]A-Z]/_/g"},
        {"s/[[:space:][:punct:]]/./g"},
        {"s|[[:alpha:]/|]|#|g"},
        {"-E", "s/([a-z])([0-9]+)/\\2\\1/g"},
        {"-E", "s/(a|b){2,}/X/g"},
        {"-E", "-n", "/^[[:upper:]]/p"},
        {"-n", "l"},
        {"-n", "$!N;l"},
        {"-n", "l 30"},
        {"-s", "-n", "$p", "a", "b"},
        {"-n", "l", "b"},
        {"-E", "s/(.)(.)/\\2\\1/2g", "a", "b"},
    };
    for (const auto& args : rows) {
        std::string label;
        for (const auto& a : args) label += " " + a;
        SCOPED_TRACE("sed" + label);
        std::vector<std::string> argv = {"sed"};
        // run_program takes the whole argument vector with the program's name first, while
        // run_applet gets the name separately, so "sed" is added only for the first.
        argv.insert(argv.end(), args.begin(), args.end());
        auto theirs = testkit::run_program(gnu, argv, {.input = text, .cwd = dir.path()});
        auto ours = testkit::run_applet("sed", args, {.input = text, .cwd = dir.path()});
        // Only output and status are compared; the wording of error messages is left out.
        EXPECT_EQ(ours.out, theirs.out);
        EXPECT_EQ(ours.status, theirs.status);
    }
}

TEST(Sed, InPlaceOnAFullOrReadOnlyDiskKeepsTheFile) {
    REQUIRE_NAMESPACES();
    // 40 KiB of text on a 64 KiB disk: the edited copy cannot be written whole.
    testkit::disk_fault full;
    // printf pads one 0 to 40000 digits, and with the newline the file has 40001 bytes. Replacing
    // every 0 by "yy" would make 80001, more than the whole disk holds. The checksum is stored
    // before the edit, so the comparison does not depend on sed.
    full.setup = "printf '%040000d\\n' 0 > f && md5sum f > sum";
    // The status is echoed inside the script because the commands after sed would replace it.
    auto r = testkit::run_on_faulty_disk("cd $DISK && sed -i s/0/yy/g f; echo status $?; md5sum -c sum; ls", full);
    EXPECT_EQ(r.out, "status 4\nf: OK\nf\nsum\n");
    EXPECT_EQ(r.err, "sed: write error\n");
    testkit::disk_fault read_only;
    read_only.setup = "echo a > f";
    read_only.read_only = true;
    // A read-only disk stops the edit earlier, when the temporary copy is created, so the status
    // is 1 and not the 4 of a failed write.
    r = testkit::run_on_faulty_disk("cd $DISK && sed -i s/a/b/ f; echo status $?; cat f; ls", read_only);
    EXPECT_EQ(r.out, "status 1\na\nf\n");
    EXPECT_EQ(r.err, "sed: can't create temp file 'fXXXXXX': Read-only file system\n");
    // Under a size limit the copy fails part way; SIGXFSZ removes it.
    testkit::scratch_dir dir;
    dir.write("f", std::string(20000, 'x') + "\n");
    r = testkit::run_with_file_size_limit("sed -i s/x/y/g f; echo status $?; ls", 4096, {.cwd = dir.path()});
    // Here the signal is not ignored as it was in the earlier size limit test, so it ends sed, and
    // the shell reports 128 plus the signal's number. The listing shows that only f is left.
    EXPECT_EQ(r.out, "status " + std::to_string(128 + SIGXFSZ) + "\nf\n");
    EXPECT_EQ(dir.read("f"), std::string(20000, 'x') + "\n");
}
