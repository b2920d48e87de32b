// ls as users meet it.
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "core/testing/namespaces.h"
#include "core/testing/pty.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "files/tests/tree_snapshot.h"

using files_testing::sh;
using testkit::run_applet;

namespace {

// Sets access and modification time alike, to a whole second. lutimes acts on a symbolic link
// itself, so the LongFormatFields test can date its link without touching the target. A failed
// ASSERT here ends only this helper; the calling test carries on with the file undated.
void set_mtime(const std::string& path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

// TZ fixed so dates print the same everywhere.
testkit::run_options ls_options(const testkit::scratch_dir& dir) {
    // Running inside the scratch directory lets the tests pass bare names as operands, so the
    // expected output never has to hold the directory's own path.
    return {.env = {"TZ=UTC", "COLUMNS=80"}, .cwd = dir.path()};
}

// Hands back the result unchecked. Callers that compare only the output usually stream r.err into
// the failure message, so a broken run shows its cause.
testkit::run_result ls_in(const testkit::scratch_dir& dir, const std::vector<std::string>& args) {
    return run_applet("ls", args, ls_options(dir));
}

TEST(Ls, NamesHiddenFilesOperandsAndHeaders) {
    testkit::scratch_dir dir;
    // The names cover each case once: a hidden file at the top and one inside sub, an empty
    // directory, and a link to a directory. They are created out of name order, so sorted output
    // can't come from creation order.
    sh("cd " + dir.path() + " && mkdir empty sub && touch .hidden b a sub/x sub/.y && ln -s sub link");
    // Each row holds a label, the arguments, an input, then the expected output, exit status and
    // error text. File operands come first, sorted, and directories follow under headers, so "sub
    // empty b a" prints a and b before empty. A lone directory gets no header. A missing operand
    // sets status 1 but does not stop the rest from being listed.
    testkit::check_rows("ls",
                        {
                            {"empty", {"empty"}, "", "", 0, ""},
                            {"(no operands)", {}, "", "a\nb\nempty\nlink\nsub\n", 0, ""},
                            {"-a sub", {"-a", "sub"}, "", ".\n..\n.y\nx\n", 0, ""},
                            {"-A sub", {"-A", "sub"}, "", ".y\nx\n", 0, ""},
                            {"sub", {"sub"}, "", "x\n", 0, ""},
                            {"a sub", {"a", "sub"}, "", "a\n\nsub:\nx\n", 0, ""},
                            {"sub empty b a", {"sub", "empty", "b", "a"}, "", "a\nb\n\nempty:\n\nsub:\nx\n", 0, ""},
                            {"link", {"link"}, "", "x\n", 0, ""},
                            {"-d sub a", {"-d", "sub", "a"}, "", "a\nsub\n", 0, ""},
                            {"-r", {"-r"}, "", "sub\nlink\nempty\nb\na\n", 0, ""},
                            {"nope a", {"nope", "a"}, "", "a\n", 1, "ls: nope: No such file or directory\n"},
                            {"-1 -d .hidden", {"-1", "-d", ".hidden"}, "", ".hidden\n", 0, ""},
                        },
                        ls_options(dir));
}

TEST(Ls, LongFormatFields) {
    testkit::scratch_dir dir;
    // The contents are chosen for their sizes: 5 bytes, and 1536 bytes, which is exactly 1.5 KiB.
    // Mode 4751 shows as rwsr-x--x, the s being the setuid bit over the owner's x. The hard link
    // five2 raises the link count of five to 2.
    sh("cd " + dir.path() +
       " && mkdir sub && printf 12345 > five && head -c 1536 /dev/zero > onehalf && ln -s sub link"
       " && chmod 4751 five && ln five five2");
    time_t old = 981201600;  // 2001-02-03 12:00 UTC
    // Dates are set after everything has been created, since writing a file or adding an entry to
    // a directory would renew its time.
    for (const char* n : {"five", "onehalf", "sub", "link"}) set_mtime(dir / n, old);
    uid_t uid = getuid();
    gid_t gid = getgid();
    char prefix[64];
    // Owner and group are left-aligned in eight columns, each followed by a space. They are built
    // from the running user's ids, so the test does not depend on who runs it. The buffer is used
    // again for the other prefixes, hence the copy into a string each time.
    snprintf(prefix, sizeof prefix, "%-8u %-8u ", static_cast<unsigned>(uid), static_cast<unsigned>(gid));
    std::string ids = prefix;
    snprintf(prefix, sizeof prefix, "%-8u ", static_cast<unsigned>(gid));
    std::string gid_only = prefix;
    auto r = ls_in(dir, {"-ln", "five", "onehalf", "link"});
    // Operands are sorted, so link comes before onehalf although it was given last. A link's size
    // is the length of its target text, 3 for "sub". The size is right-aligned in nine columns.
    // The plain file's rw-r--r-- relies on files being created with mode 644.
    EXPECT_EQ(r.out, "-rwsr-x--x    2 " + ids + "        5 Feb  3  2001 five\n" + "lrwxrwxrwx    1 " + ids +
                         "        3 Feb  3  2001 link -> sub\n" + "-rw-r--r--    1 " + ids +
                         "     1536 Feb  3  2001 onehalf\n")
        << r.err;
    // 1536 / 1024 gives 1.5K. With -h the size field is seven columns wide instead of nine, so the
    // spacing differs from the row above.
    r = ls_in(dir, {"-lnh", "onehalf"});
    EXPECT_EQ(r.out, "-rw-r--r--    1 " + ids + "   1.5K Feb  3  2001 onehalf\n");
    // No -l is given: -e selects the long format by itself and writes the weekday, the seconds and
    // the year in full.
    r = ls_in(dir, {"-ne", "onehalf"});
    EXPECT_EQ(r.out, "-rw-r--r--    1 " + ids + "     1536 Sat Feb  3 12:00:00 2001 onehalf\n");
    r = ls_in(dir, {"-gn", "onehalf"});
    EXPECT_EQ(r.out, "-rw-r--r--    1 " + gid_only + "     1536 Feb  3  2001 onehalf\n");
    // -o: the long format without the group; with -g neither name.
    snprintf(prefix, sizeof prefix, "%-8u ", static_cast<unsigned>(uid));
    std::string uid_only = prefix;
    r = ls_in(dir, {"-on", "onehalf"});
    EXPECT_EQ(r.out, "-rw-r--r--    1 " + uid_only + "     1536 Feb  3  2001 onehalf\n");
    // With both names gone, the link count is followed by one space and then the nine-column size,
    // which makes six spaces between 1 and 1536.
    r = ls_in(dir, {"-o", "-g", "onehalf"});
    EXPECT_EQ(r.out, "-rw-r--r--    1      1536 Feb  3  2001 onehalf\n");
    // Only the type, mode and link count are compared, 16 characters in all, because a directory's
    // size depends on the file system.
    r = ls_in(dir, {"-dln", "sub"});
    EXPECT_EQ(r.out.substr(0, 16), "drwxr-xr-x    2 ");
}

TEST(Ls, TimeColumnRecentFutureAndOld) {
    testkit::scratch_dir dir;
    sh("touch " + dir / "recent" + " " + dir / "future" + " " + dir / "near");
    // Taken after the touch, so "recent" is not meant to lie ahead of it. The later run of ls sees
    // slightly smaller leads than 3600 and 600 seconds, which is harmless as both are round
    // figures far apart.
    time_t now = time(nullptr);
    set_mtime(dir / "future", now + 3600);
    set_mtime(dir / "near", now + 600);
    // Here -n alone brings the long format, as no other style is given.
    auto r = ls_in(dir, {"-n", "recent", "future", "near"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Formats the year in UTC to match the TZ given to ls. It is worked out from the file's own
    // time and not from now, so the test also holds in the last hour of a year.
    auto year_of = [](time_t t) {
        struct tm tm;
        gmtime_r(&t, &tm);
        char buf[16];
        strftime(buf, sizeof buf, " %Y ", &tm);
        return std::string(buf);
    };
    std::vector<std::string> lines;
    size_t start = 0;
    // Cuts the output at each newline. Text after the last newline would not be counted, so an
    // unterminated last line makes the size check below fail.
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.out.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // future, near, recent in name order.
    EXPECT_NE(lines[0].find(year_of(now + 3600) + "future"), std::string::npos) << lines[0];
    // Looks for the colon of HH:MM by counting back from the end: the name, one space, two minute
    // digits, then the colon. For "12:05 near" that is 10 - 4 - 4 = 2, the index of the colon. The
    // length test comes first because the unsigned subtraction would wrap on a short line.
    auto shows_clock = [](const std::string& line, const std::string& name) {
        return line.size() > name.size() + 4 && line[line.size() - name.size() - 4] == ':';
    };
    EXPECT_FALSE(shows_clock(lines[0], "future")) << lines[0];
    EXPECT_TRUE(shows_clock(lines[1], "near")) << "ten minutes ahead still shows the time: " << lines[1];
    EXPECT_TRUE(shows_clock(lines[2], "recent")) << lines[2];
}

TEST(Ls, SortOrders) {
    testkit::scratch_dir dir;
    // Each sort key gives its own order: sizes are 1, 3, 2 and 4 bytes, and the three f files are
    // empty, so they tie on size.
    sh("cd " + dir.path() +
       " && printf 1 > b.txt && printf 333 > a.c && printf 22 > c && printf 4444 > d.txt"
       " && touch f10 f9 f1");
    // Must follow the writes above, which set the time to now. c and d.txt share 2000 and the f
    // files share 500, to show how ties are settled.
    set_mtime(dir / "a.c", 1000);
    set_mtime(dir / "b.txt", 3000);
    set_mtime(dir / "c", 2000);
    set_mtime(dir / "d.txt", 2000);
    for (const char* f : {"f10", "f9", "f1"}) set_mtime(dir / f, 500);
    // Ties under -t and -S fall back to name order, so c precedes d.txt, and -r turns the ties
    // round as well. Of -S and -t the later one wins. -X puts names without an extension first,
    // then .c, then .txt. Plain name order gives f1, f10, f9, while -v compares the digits as
    // numbers and gives f1, f9, f10.
    testkit::check_rows("ls",
                        {
                            {"-t", {"-t"}, "", "b.txt\nc\nd.txt\na.c\nf1\nf10\nf9\n", 0, ""},
                            {"-tr", {"-tr"}, "", "f9\nf10\nf1\na.c\nd.txt\nc\nb.txt\n", 0, ""},
                            {"-S", {"-S"}, "", "d.txt\na.c\nc\nb.txt\nf1\nf10\nf9\n", 0, ""},
                            {"-S -t", {"-S", "-t"}, "", "b.txt\nc\nd.txt\na.c\nf1\nf10\nf9\n", 0, ""},
                            {"-t -S", {"-t", "-S"}, "", "d.txt\na.c\nc\nb.txt\nf1\nf10\nf9\n", 0, ""},
                            {"-X", {"-X"}, "", "c\nf1\nf10\nf9\na.c\nb.txt\nd.txt\n", 0, ""},
                            {"-v", {"-v"}, "", "a.c\nb.txt\nc\nd.txt\nf1\nf9\nf10\n", 0, ""},
                            {"-rv", {"-rv"}, "", "f10\nf9\nf1\nd.txt\nc\nb.txt\na.c\n", 0, ""},
                        },
                        ls_options(dir));
}

TEST(Ls, ChangeAndAccessTimesSortAndShow) {
    testkit::scratch_dir dir;
    sh("touch " + dir / "x" + " " + dir / "y");
    // The two files have opposite times: x is newest by access, y by modification. Whichever time
    // ls sorts by is therefore plain from which name comes first.
    struct timeval x_times[2] = {{981201600, 0}, {1000, 0}};  // atime 2001, mtime 1970
    struct timeval y_times[2] = {{1000, 0}, {981201600, 0}};
    ASSERT_EQ(utimes((dir / "x").c_str(), x_times), 0);
    ASSERT_EQ(utimes((dir / "y").c_str(), y_times), 0);
    // -u without a long format sorts by access time even when -t is absent. Since x is also first
    // by name, the reversed row and the plain -t row are what tell a time sort from a name sort.
    testkit::check_rows("ls",
                        {
                            {"-u", {"-u"}, "", "x\ny\n", 0, ""},
                            {"-t", {"-t"}, "", "y\nx\n", 0, ""},
                            {"-ut", {"-ut"}, "", "x\ny\n", 0, ""},
                            {"-tu -r", {"-tu", "-r"}, "", "y\nx\n", 0, ""},
                        },
                        ls_options(dir));
    // The modification time of x is in 1970, so a 2001 date can only be the access time.
    auto r = ls_in(dir, {"-lnu", "x"});
    EXPECT_NE(r.out.find("Feb  3  2001 x\n"), std::string::npos) << r.out;
}

TEST(Ls, TimesSortToTheNanosecond) {
    testkit::scratch_dir dir;
    // Made within one second, in an order that is not the name order.
    const char* names[] = {"b", "c", "a"};
    // All share the second 1000000000 and differ in the fraction. Modification fractions are b .1,
    // c .2, a .3, and access fractions run the other way. A sort on whole seconds would see a tie
    // and fall back to names, giving a, b, c, which matches none of the rows below.
    for (int i = 0; i < 3; i++) {
        dir.write(names[i], "");
        const struct timespec times[2] = {{1000000000, 100000000L * (3 - i)}, {1000000000, 100000000L * (i + 1)}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / names[i]).c_str(), times, 0), 0);
    }
    testkit::check_rows("ls",
                        {
                            {"-t newest first", {"-t"}, "", "a\nc\nb\n", 0, ""},
                            {"-tr oldest first", {"-tr"}, "", "b\nc\na\n", 0, ""},
                            {"-u by access time", {"-u"}, "", "b\nc\na\n", 0, ""},
                        },
                        ls_options(dir));
}

TEST(Ls, QuotingAndControlCharacters) {
    testkit::scratch_dir dir;
    dir.write("say \"hi\"", "");
    dir.write("back\\slash", "");
    dir.write("tab\there", "");
    dir.write("esc\033[31mred", "");
    // The compiler turns \t into a real tab before the shell sees it; the single quotes keep it
    // within one argument.
    sh("ln -s 'tab\there' " + dir / "lnk");
    // -Q doubles a backslash and puts one before each inner quote; the expected strings look
    // heavier because C++ escapes them again. Without -Q each control byte becomes one question
    // mark, so only the ESC of the colour sequence is replaced and "[31m" stays as ordinary text.
    testkit::check_rows(
        "ls",
        {
            {"-Q quotes and escapes",
             {"-Q", "say \"hi\"", "back\\slash"},
             "",
             "\"back\\\\slash\"\n\"say \\\"hi\\\"\"\n",
             0,
             ""},
            {"control characters as ?", {"esc\033[31mred", "tab\there"}, "", "esc?[31mred\ntab?here\n", 0, ""},
        },
        ls_options(dir));
    auto r = ls_in(dir, {"-l", "lnk"});
    // A link's target passes through the same replacement as a name, though it is text read from
    // the link.
    EXPECT_NE(r.out.find(" lnk -> tab?here\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\t'), std::string::npos);
}

TEST(Ls, StylesAndTheLastOneWins) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && touch a bb ccc dddd");
    // The widest name is 4, so the pitch is 6. At width 20, (19 + 2) / 6 = 3 columns: -x fills
    // them across, while -C needs two rows and fills down, using just two columns. At width 3 no
    // column fits and names go one to a line. -n leaves an explicit -x in place, unlike -l or -e.
    testkit::check_rows("ls",
                        {
                            {"-C -w 20", {"-C", "-w", "20"}, "", "a     ccc\nbb    dddd\n", 0, ""},
                            {"-x -w 20", {"-x", "-w", "20"}, "", "a     bb    ccc\ndddd\n", 0, ""},
                            {"-C -w 80", {"-C", "-w", "80"}, "", "a     bb    ccc   dddd\n", 0, ""},
                            {"-C -w 3", {"-C", "-w", "3"}, "", "a\nbb\nccc\ndddd\n", 0, ""},
                            {"-C -1", {"-C", "-1"}, "", "a\nbb\nccc\ndddd\n", 0, ""},
                            {"-1 -C -w 80", {"-1", "-C", "-w", "80"}, "", "a     bb    ccc   dddd\n", 0, ""},
                            {"-l -x -w 80", {"-l", "-x", "-w", "80"}, "", "a     bb    ccc   dddd\n", 0, ""},
                            {"-x -n -w 80", {"-x", "-n", "-w", "80"}, "", "a     bb    ccc   dddd\n", 0, ""},
                            {"-l -1", {"-l", "-1"}, "", "a\nbb\nccc\ndddd\n", 0, ""},
                            {"-e -1", {"-e", "-1"}, "", "a\nbb\nccc\ndddd\n", 0, ""},
                            {"-e -x -w 80", {"-e", "-x", "-w", "80"}, "", "a     bb    ccc   dddd\n", 0, ""},
                        },
                        ls_options(dir));
    auto r = ls_in(dir, {"-x", "-l", "a"});
    EXPECT_EQ(r.out.substr(0, 10), "-rw-r--r--") << "-l after -x is long";
    // Spelling out the vector type for the first element lets the compiler deduce the list's type;
    // the second element then converts from plain braces.
    for (std::vector<std::string> args : {std::vector<std::string>{"-1", "-l", "a"}, {"-x", "-e", "a"}}) {
        r = ls_in(dir, args);
        EXPECT_EQ(r.out.substr(0, 10), "-rw-r--r--") << args[0] << " " << args[1] << " given last is long";
    }
    // The block count takes six columns and a space in front of each name and counts towards the
    // width: 6 + 1 + 4 + 2 makes a pitch of 13. Empty files hold no blocks, hence the zeros.
    r = ls_in(dir, {"-s", "-w", "80", "-C"});
    EXPECT_EQ(r.out, "     0 a          0 bb         0 ccc        0 dddd\n");
    // -m and -o take part in the same rule: the last style given wins.
    testkit::check_rows("ls",
                        {
                            {"-l -m", {"-l", "-m"}, "", "a, bb, ccc, dddd\n", 0, ""},
                            {"-o -m", {"-o", "-m"}, "", "a, bb, ccc, dddd\n", 0, ""},
                            {"-m -1", {"-m", "-1"}, "", "a\nbb\nccc\ndddd\n", 0, ""},
                            {"-1 -m", {"-1", "-m"}, "", "a, bb, ccc, dddd\n", 0, ""},
                            {"-m -C -w 80", {"-m", "-C", "-w", "80"}, "", "a     bb    ccc   dddd\n", 0, ""},
                            {"-o -C -w 80", {"-o", "-C", "-w", "80"}, "", "a     bb    ccc   dddd\n", 0, ""},
                        },
                        ls_options(dir));
    for (std::vector<std::string> args : {std::vector<std::string>{"-m", "-l", "a"}, {"-m", "-o", "a"}}) {
        r = ls_in(dir, args);
        EXPECT_EQ(r.out.substr(0, 10), "-rw-r--r--") << args[0] << " " << args[1] << " given last is long";
    }
}

TEST(Ls, ColumnsAtTheTerminalWidth) {
    testkit::scratch_dir dir;
    std::string names;
    for (int i = 0; i < 30; i++) {
        char name[16];
        snprintf(name, sizeof name, "file%02d", i);
        dir.write(name, "");
    }
    testkit::pty_session session("ls", {}, 24, 40, {.cwd = dir.path()});
    // The transcript is read only after ls has ended, so it holds the whole listing.
    session.wait();
    std::string screen = session.transcript();
    // Widest name 6, pitch 8: (39 + 2) / 8 = 5 columns, 6 rows filled down.
    EXPECT_NE(screen.find("file00  file06  file12  file18  file24\r\n"), std::string::npos) << screen;
    // The last row is checked as well as the first: filling down six rows puts names six apart,
    // from file05 to file29. The terminal turns each newline into \r\n.
    EXPECT_NE(screen.find("file05  file11  file17  file23  file29\r\n"), std::string::npos) << screen;
}

TEST(Ls, InodeAndBlockColumns) {
    testkit::scratch_dir dir;
    dir.write("f", std::string(5000, 'x'));
    struct stat st;
    ASSERT_EQ(lstat((dir / "f").c_str(), &st), 0);
    char expected[64];
    // The inode and block count differ from one file system to the next, so the expected line is
    // built from lstat. st_blocks counts 512-byte units, and halving it gives the 1 KiB units that
    // ls prints.
    snprintf(expected, sizeof expected, "%7llu %6lu f\n", static_cast<unsigned long long>(st.st_ino),
             static_cast<unsigned long>(st.st_blocks / 2));
    testkit::check_rows("ls",
                        {
                            {"-is f", {"-is", "f"}, "", expected, 0, ""},
                        },
                        ls_options(dir));
}

TEST(LsInNamespace, OwnerAndGroupNamesFromTheAccountFiles) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir fixtures;
    fixtures.write("passwd",
                   "root:x:0:0:root:/root:/bin/sh\nalice:x:1234:1234::/home/alice:/bin/sh\n"
                   "averyveryverylongname:x:1300:1300::/:/bin/sh\n");
    fixtures.write("group", "root:x:0:\nstaff:x:50:alice\n");
    testkit::scratch_dir dir;
    // Each file tests a different lookup: a has both names, b has a long user name and a group
    // missing from the file, c has an unknown user and the root group. Giving files to other
    // owners needs the privilege to do so.
    sh("cd " + dir.path() + " && touch a b c && chown 1234:50 a && chown 1300:4321 b && chown 9999:0 c");
    for (const char* n : {"a", "b", "c"}) set_mtime(dir / n, 981201600);
    testkit::namespace_options ns;
    // The fixtures are bound over the account files inside the namespace, so the lookups there do
    // not depend on the machine's real accounts.
    ns.binds = {{fixtures / "passwd", "/etc/passwd"}, {fixtures / "group", "/etc/group"}};
    auto r = testkit::run_in_namespaces("ls", {"-l"}, ns, {.env = {"TZ=UTC"}, .cwd = dir.path()});
    // Names longer than eight characters are cut, here to "averyver", which keeps the columns
    // aligned. An id without an entry is printed as its number in the same field.
    EXPECT_EQ(r.out,
              "-rw-r--r--    1 alice    staff            0 Feb  3  2001 a\n"
              "-rw-r--r--    1 averyver 4321             0 Feb  3  2001 b\n"
              "-rw-r--r--    1 9999     root             0 Feb  3  2001 c\n")
        << r.err;
}

TEST(LsInNamespace, DeviceNodes) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    auto r =
        testkit::run_script_in_namespaces("cd " + dir.path() +
                                          " && mknod c c 4 64 && mknod b b 259 7 && /usr/bin/touch -d @981201600 b c"
                                          " && TZ=UTC ls -ln");
    // Devices show major and minor numbers in place of a size, and the pair fills the same nine
    // columns: " 259,   7".
    EXPECT_EQ(r.out,
              "brw-r--r--    1 0        0         259,   7 Feb  3  2001 b\n"
              "crw-r--r--    1 0        0           4,  64 Feb  3  2001 c\n")
        << r.err;
}

}  // namespace

namespace {

using arguments = std::vector<std::string>;

// Each argument list gives what the classic tool gives in the same place.
void agree_with_classic(const std::vector<arguments>& cases, const testkit::run_options& options) {
    // The reference is run afresh for every case, and its output and status become the expected
    // row. The expected error text is empty whatever the reference wrote, so cases that make ls
    // complain don't belong in these lists.
    for (const arguments& args : cases) {
        arguments argv = {"ls"};
        // run_program takes a full argument vector including the program's name, while check_rows
        // takes the operands alone, so only this copy starts with "ls".
        argv.insert(argv.end(), args.begin(), args.end());
        auto theirs = testkit::run_program("/bin/ls", argv, options);
        std::string label;
        for (const auto& a : args) label += a + " ";
        testkit::check_rows("ls", {{label, args, "", theirs.out, theirs.status, ""}}, options);
    }
}

// A tree of every kind of entry: hidden ones, an executable, a FIFO, links to a
// directory and to a file, directories two levels deep; and apart from it a
// link that leads nowhere and two that lead to each other.
void make_kinds(const testkit::scratch_dir& dir) {
    // Link targets are read relative to the link's own directory, so d/l leads to d/sub and d/lf
    // to d/f. ln -s does not need its target to exist, which is what allows the dangling link and
    // the pair that name each other. Mode 755 on d/f gives -F an executable to mark.
    sh("cd " + dir.path() +
       " && mkdir -p d/sub/deeper d/.hid e broken && touch d/f d/.h d/sub/g d/sub/deeper/h && chmod 755 d/f"
       " && mkfifo d/p && ln -s sub d/l && ln -s f d/lf && ln -s d top && ln -s nowhere broken/dang"
       " && ln -s loop2 broken/loop1 && ln -s loop1 broken/loop2");
}

TEST(Ls, RecursiveAgreesWithTheClassicTool) {
    testkit::scratch_dir dir;
    make_kinds(dir);
    const std::vector<arguments> cases = {
        {"-R"},       {"-R", "d"},  {"-R", "d/sub", "d/f"}, {"-Ra", "d"},  {"-RA", "d"}, {"-R1", "e", "d/sub"},
        {"-Rr", "d"}, {"-RF", "d"}, {"-Rd", "d"},           {"-R", "top"}, {"-RL", "d"}, {"-R", "broken"},
    };
    agree_with_classic(cases, ls_options(dir));
    // Headers name every directory, the first one too.
    testkit::check_rows(
        "ls",
        {
            {"-R one level", {"-R", "d/sub"}, "", "d/sub:\ndeeper\ng\n\nd/sub/deeper:\nh\n"},
            {"-R of a file", {"-R", "d/f"}, "", "d/f\n"},
            {"-R in columns", {"-RC", "-w", "20", "d/sub"}, "", "d/sub:\ndeeper  g\n\nd/sub/deeper:\nh\n"},
        },
        ls_options(dir));
}

TEST(Ls, CommasAgreeWithTheClassicTool) {
    testkit::scratch_dir dir;
    // Two four-letter names joined by a comma and a space take 10 columns, 11 with the comma that
    // follows; three take 16 and 17. The widths 10, 11, 16 and 17 tried below sit right at the
    // points where one more entry does or doesn't fit.
    sh("cd " + dir.path() + " && touch aaaa bbbb cccc dddd eeee ffff && mkdir -p d/sub && touch d/x d/.h");
    std::vector<arguments> cases;
    // A line ends after the comma of the last entry that fits.
    for (const char* width : {"4", "10", "11", "16", "17", "40"}) cases.push_back({"-m", "-w", width});
    cases.push_back({"-mF", "-w", "12", "d"});
    cases.push_back({"-mR", "-w", "12", "d"});
    cases.push_back({"-ma", "-w", "20", "d"});
    cases.push_back({"-mr", "-w", "30"});
    cases.push_back({"-m", "-w", "30", "aaaa", "d", "bbbb"});
    agree_with_classic(cases, ls_options(dir));
}

TEST(Ls, RecursionStopsAtALinkLoop) {
    testkit::scratch_dir dir;
    // up points to the parent of d/e, which is d itself, so following it leads from d to d/e and
    // back to d.
    sh("cd " + dir.path() + " && mkdir -p d/e && ln -s .. d/e/up");
    // The looping link is still listed as an entry; only going down into it is refused, with
    // status 1. Without -L the link isn't followed and nothing is wrong. The deadline bounds the
    // run should ls keep descending.
    testkit::check_rows(
        "ls",
        {
            {"-RL", {"-RL", "d"}, "", "d:\ne\n\nd/e:\nup\n", 1, "ls: file system loop detected at 'd/e/up'\n"},
            {"-R does not follow", {"-R", "d"}, "", "d:\ne\n\nd/e:\nup\n"},
        },
        {.cwd = dir.path(), .deadline_seconds = 20});
}

TEST(Ls, IndicatorsAndLinksFollowed) {
    testkit::scratch_dir dir;
    make_kinds(dir);
    // -F and -p, the last of them winning, and -H/-L: all as the classic tool.
    const std::vector<arguments> cases = {
        {"-F", "d"},     {"-p", "d"},          {"-Fp", "d"},     {"-pF", "d"},         {"-aF", "d"},
        {"-F", "top"},   {"-F", "d/l", "d/p"}, {"-FH", "top"},   {"-FL", "d/l"},       {"-L", "d"},
        {"-LF", "d"},    {"-dF", "d", "top"},  {"-H", "top"},    {"-HL", "-F", "top"}, {"-LH", "-F", "top"},
        {"-f", "d/sub"}, {"-q", "d"},          {"-F", "broken"}, {"-L1", "broken"},
    };
    agree_with_classic(cases, ls_options(dir));
    // In the long format the arrow stands for a link's own mark; -F marks the target.
    auto r = ls_in(dir, {"-lF", "d"});
    EXPECT_NE(r.out.find(" l -> sub/\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" lf -> f*\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" p|\n"), std::string::npos) << r.out;
    r = ls_in(dir, {"-lp", "d"});
    EXPECT_NE(r.out.find(" l -> sub\n"), std::string::npos) << r.out;
    // The link's line ends in "sub" without a slash, so this match can only come from the
    // directory's own entry: -p marks directories but not link targets.
    EXPECT_NE(r.out.find(" sub/\n"), std::string::npos) << r.out;
    // -L shows what a link leads to, and a link that leads nowhere as itself.
    r = ls_in(dir, {"-lLd", "broken/dang", "d/l"});
    EXPECT_EQ(r.out.substr(0, 1), "l") << r.out;
    // The d after the newline is the type letter of the next line: d/l is shown as the directory
    // it leads to, while the dangling link above keeps its l and its arrow.
    EXPECT_NE(r.out.find(" broken/dang -> nowhere\nd"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("d/l ->"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    // Names in columns count their marks.
    testkit::check_rows("ls", {{"columns with marks", {"-CF", "-w", "20", "d/sub"}, "", "deeper/  g\n"}},
                        ls_options(dir));
}

TEST(Ls, ColoursOnlyWhenAsked) {
    testkit::scratch_dir dir;
    make_kinds(dir);
    // Adds two kinds that make_kinds lacks: a setuid file, and a sticky directory that anyone may
    // write to.
    sh("cd " + dir.path() + " && touch d/su && chmod 4755 d/su && mkdir d/tmp && chmod 1777 d/tmp");
    // What the classic tool writes without a colour setting of the user's (it
    // colours only for a TERM it knows).
    testkit::run_options options = ls_options(dir);
    options.env.push_back("TERM=xterm");
    const std::vector<arguments> cases = {
        {"--color=always", "d"}, {"--color", "d"},      {"--color=yes", "-F", "d"}, {"--color=force", "-1", "d"},
        {"--color=never", "d"},  {"--color=auto", "d"}, {"--color=tty", "d"},       {"--color=none", "-F", "d"},
    };
    agree_with_classic(cases, options);
    // A single reset code comes before the first coloured name, and each coloured name ends with
    // its own reset. An unknown WHEN stops ls before it lists anything, with the usage text after
    // the message.
    testkit::check_rows(
        "ls",
        {
            {"plain files stay plain", {"--color=always", "d/sub"}, "", "\033[0m\033[01;34mdeeper\033[0m\ng\n"},
            {"no colour codes in a pipe", {"--color=auto", "d/sub"}, "", "deeper\ng\n"},
            {"bad WHEN",
             {"--color=sometimes", "d"},
             "",
             "",
             1,
             "ls: invalid argument 'sometimes' for '--color'\n" +
                 testkit::usage_text("ls",
                                     "[-1AaCxdlinsehrSXvctuRFpHLfqmo] [--color[=WHEN]] [-w WIDTH] "
                                     "[FILE]...")},
        },
        ls_options(dir));
    // On a terminal auto colours, and the layout counts only what shows.
    testkit::pty_session session("ls", {"--color=auto", "-C", "d/sub"}, 24, 80, {.cwd = dir.path()});
    session.wait();
    // The gap after "deeper" is two spaces, the same as in the uncoloured column listing of this
    // directory.
    EXPECT_NE(session.transcript().find("\033[0m\033[01;34mdeeper\033[0m  g\r\n"), std::string::npos)
        << session.transcript();
}

TEST(Ls, StopsQuietlyWhenTheReaderGoes) {
    testkit::scratch_dir dir;
    // Starting at 10000 gives every number five digits, so name order is also number order and the
    // first three lines are known.
    for (int i = 0; i < 2000; i++) dir.write("file" + std::to_string(10000 + i), "");
    // ls / | head -3 as a user types it (the classic head, whose -N is not ours to test).
    auto r = testkit::run_applet("sh", {"-c", "ls | /usr/bin/head -3; ls -l | /usr/bin/head -n 1 >/dev/null"},
                                 {.cwd = dir.path()});
    // The second pipeline writes to /dev/null, so only the three names from the first appear here.
    // The status is that of the last head, so a complaint from ls itself would show up in the
    // error text instead.
    EXPECT_EQ(r.out, "file10000\nfile10001\nfile10002\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Like the classic tool, ls ends by the broken pipe's signal, without a
    // message. The listing is larger than a pipe holds, so ls is still writing.
    auto ours =
        testkit::run_program("/bin/bash", {"bash", "-c", "ls -li | true; echo ${PIPESTATUS[0]}"}, {.cwd = dir.path()});
    auto theirs = testkit::run_program("/bin/bash", {"bash", "-c", "/bin/ls -li | true; echo ${PIPESTATUS[0]}"},
                                       {.cwd = dir.path()});
    // A shell reports a process killed by a signal as 128 plus the signal's number, and SIGPIPE is
    // 13, which gives 141. PIPESTATUS[0] is read because the pipeline's own status would be that
    // of true.
    EXPECT_EQ(ours.out, "141\n");
    EXPECT_EQ(ours.out, theirs.out);
    EXPECT_EQ(ours.err, "");
}

}  // namespace
