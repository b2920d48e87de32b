// ps over fake /proc trees and over the real kernel in a PID namespace.
#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "processes/tests/fake_proc.h"

using fakeproc::fake_process;
using fakeproc::fake_tree;
using fakeproc::run_on_tree;

namespace {

// Runs ps over crafted /proc trees and over the real kernel, and checks the printed tables as
// text. For the trees, a table function adds the processes, run_on_tree starts ps on them, and the
// rows are put in pid order before they are compared, since directory order is not fixed. Start
// times depend on the clock, so they are checked against a short list of possible texts. On the
// real kernel the same script runs our ps and procps and the two outputs are compared. These
// options fix what would change the text: 80 columns give lines of 79, and UTC agrees with the
// gmtime_r of start_texts.
const testkit::run_options plain = {.env = {"COLUMNS=80", "TZ=UTC"}};

// A final newline adds no empty line at the end, and empty text gives no lines, so callers check
// the size before they index.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fake tree lists its entries in the file system's order, not by pid:
// the title first, then the rows by pid.
std::string by_pid(const std::string& text, size_t pid_column = 0) {
    std::vector<std::string> lines = lines_of(text);
    if (lines.empty()) return text;
    // Reads pid_column + 1 words and keeps the last, so the column counts from 0: for ps -l it is
    // 2, after S and UID. A word that is no number makes std::stoul throw.
    auto key = [pid_column](const std::string& line) {
        std::istringstream in(line);
        std::string word;
        for (size_t i = 0; i <= pid_column; i++) in >> word;
        return std::stoul(word);
    };
    // Sorting starts after the title, whose words have no numeric key.
    std::stable_sort(lines.begin() + 1, lines.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Longer than the room in 79 or 132 columns, shorter than that in 2048, so the width tests see
// both a cut and a whole command.
const std::string long_cmdline = std::string(200, 'a');

// One process for each special case of the default format. The command lines go through
// fakeproc::bytes with an explicit size because they hold NULs, at which a plain C string would
// end; the size counts them, so "/sbin/init\0" is 11. Pids 2, 6 and 7 have no command line, and ps
// shows their name in brackets instead.
void add_default_table(fake_tree& tree) {
    tree.add({.pid = 1, .comm = "init", .vsize = 123456ul * 1024, .cmdline = fakeproc::bytes("/sbin/init\0", 11)});
    tree.add({.pid = 2, .comm = "kthreadd", .cmdline = ""});
    // The name holds a parenthesis and a blank, the marks that delimit fields in a stat line. A
    // reader that stopped at the first ')' would get the state and all later fields wrong.
    tree.add({.pid = 3,
              .comm = "x) y",
              .ppid = 1,
              .nice = -5,
              .vsize = 100000ul * 1024,
              .cmdline = fakeproc::bytes("x) y\0-v\0", 8),
              .uid = 1000});
    tree.add({.pid = 4,
              .comm = "nicer",
              .nice = 5,
              .vsize = 99999ul * 1024,
              .cmdline = fakeproc::bytes("nicer\0", 6),
              .uid = 1001});
    // The name differs from the program in the command line, so ps puts {worker} in front. User
    // 4242 has no name in the fixture and shows as a number.
    tree.add({.pid = 5,
              .comm = "worker",
              .state = 'R',
              .vsize = 4096ul * 1024,
              .cmdline = fakeproc::bytes("/usr/bin/daemon\0--fork\0", 23),
              .uid = 4242});
    // The escape character must come out as '?', or ps would send the terminal a control sequence.
    tree.add({.pid = 6, .comm = "e\x1b[2J", .cmdline = ""});
    tree.add({.pid = 7, .comm = "gone", .state = 'Z', .cmdline = ""});
    tree.add({.pid = 8, .comm = "aaaa", .vsize = 1024, .cmdline = long_cmdline + '\0'});
}

// VSZ is in KiB while it fits five digits, so 99999 stays as it is. From 100000 it is in MiB, cut
// and not rounded: 100000 / 1024 = 97.65 gives 97.6m, and 123456 / 1024 = 120.56 gives 120m. A
// user name is cut to eight letters. W marks a process without memory, but the zombie, also
// without, shows a bare Z.
TEST(Ps, DefaultFormatOverACraftedTable) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    add_default_table(tree);
    testkit::run_result r = run_on_tree(tree, "ps", {}, plain);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The command gets the room left in 79 columns, its end included.
    const std::string expected =
        "  PID USER       VSZ STAT COMMAND\n"
        "    1 root      120m S    /sbin/init\n"
        "    2 root         0 SW   [kthreadd]\n"
        "    3 ann      97.6m S <  x) y -v\n"
        "    4 averyver 99999 S N  nicer\n"
        "    5 4242      4096 R    {worker} /usr/bin/daemon --fork\n"
        "    6 root         0 SW   [e?[2J]\n"
        "    7 root         0 Z    [gone]\n"
        "    8 root         1 S    " +
        long_cmdline.substr(0, 79 - 26 - 1) + "\n";
    EXPECT_EQ(by_pid(r.out), expected);
}

TEST(Ps, WidthsFromOptionsWithAndWithoutDash) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    tree.add({.pid = 8, .comm = "aaaa", .vsize = 1024, .cmdline = long_cmdline + '\0'});
    // The line holds as much of the command as the width leaves room for.
    auto widened = [](const std::vector<std::string>& args, size_t width) {
        const std::string prefix = "    8 root         1 S    ";
        // The prefix takes 26 columns and one is kept for the end, so 79 leaves 52 letters and 132
        // leaves 105. At 2048 the room exceeds the 200 letters there are, and std::min keeps the
        // whole command.
        std::string line = prefix + long_cmdline.substr(0, std::min(width - prefix.size() - 1, long_cmdline.size()));
        return testkit::applet_row{testkit::args_label(args), args, "",
                                   "  PID USER       VSZ STAT COMMAND\n" + line + "\n"};
    };
    // A w counts the same with or without the dash, and two of them mean 2048 whether they come in
    // one word or in two.
    testkit::check_rows(
        {
            widened({}, 79),
            widened({"-w"}, 132),
            widened({"w"}, 132),
            widened({"-ww"}, 2048),
            widened({"ww"}, 2048),
            widened({"-w", "-w"}, 2048),
        },
        [&](const testkit::applet_row& row) { return run_on_tree(tree, "ps", row.args, plain); });
    // The terminal's width, less one column.
    testkit::run_result r = run_on_tree(tree, "ps", {}, {.env = {"COLUMNS=40"}});
    // COLUMNS=40 gives lines of 39, which leaves 39 - 26 - 1 = 12 letters.
    EXPECT_EQ(lines_of(r.out).at(1), "    8 root         1 S    " + long_cmdline.substr(0, 39 - 26 - 1));
}

// With -T the first line is the process itself with its command line, and the other two are its
// threads, named in brackets. Without -T the process has one line, so that output needs no
// sorting. User and size are those of the process on all three lines.
TEST(Ps, ThreadsOneLineEach) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    tree.add({.pid = 10,
              .comm = "multi",
              .vsize = 2048ul * 1024,
              .cmdline = fakeproc::bytes("multi\0", 6),
              .uid = 1000,
              .thread_ids = {11, 12}});
    testkit::run_result r = run_on_tree(tree, "ps", {"-T"}, plain);
    EXPECT_EQ(by_pid(r.out),
              "  PID USER       VSZ STAT COMMAND\n"
              "   10 ann       2048 S    multi\n"
              "   11 ann       2048 S    [multi-11]\n"
              "   12 ann       2048 S    [multi-12]\n");
    r = run_on_tree(tree, "ps", {}, plain);
    EXPECT_EQ(r.out,
              "  PID USER       VSZ STAT COMMAND\n"
              "   10 ann       2048 S    multi\n");
    // The columns of -o show threads too.
    r = run_on_tree(tree, "ps", {"-T", "-o", "pid,user,comm"}, plain);
    EXPECT_EQ(by_pid(r.out),
              "  PID USER     COMMAND\n"
              "   10 ann      multi\n"
              "   11 ann      multi-11\n"
              "   12 ann      multi-12\n");
}

// Start column texts for a start this many seconds ago, around the time of the run.
std::vector<std::string> start_texts(long seconds_ago) {
    std::vector<std::string> texts;
    time_t now = time(nullptr);
    // ps reads the clock later than this function or earlier, and both round to whole seconds, so
    // the text may fall on either side of a minute or a day. For 3600 seconds ago at 12:00:01 the
    // candidates start at 10:59:59, which gives both 10:59 and 11:00.
    for (long drift = -2; drift <= 3; drift++) {
        time_t started = now - seconds_ago + drift;
        struct tm utc;
        gmtime_r(&started, &utc);
        char text[8];
        // From 86400 seconds, one day, the column shows month and day instead of the clock time.
        // Both forms take five characters.
        strftime(text, sizeof text, seconds_ago > 86399 ? "%b%d" : "%H:%M", &utc);
        texts.push_back(text);
    }
    return texts;
}

TEST(Ps, LongFormatTerminalsStartsAndTimes) {
    REQUIRE_NAMESPACES();
    // Inside a time namespace the system has been up for more than a week.
    const long boot_offset = 1000000;
    // sysinfo is called here, outside the time namespace, so it gives the real uptime and the
    // offset has to be added by hand to get what ps will see.
    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    unsigned long uptime = static_cast<unsigned long>(info.uptime + boot_offset);
    // Start times are in clock ticks after boot, 100 to the second. This one is more than a day
    // old and shows as a date; the recent one, an hour old, shows as a clock time.
    unsigned long old_start = (uptime - 200000) * 100;
    long old_age = 200000;
    unsigned long recent_start = (uptime - 3600) * 100;

    fake_tree tree;
    // User and system time add up: 366000 + 100 ticks are 3661 seconds, shown as 01:01:01. The
    // 2000 resident pages of 4 KiB show as 8000. Without a terminal the TTY column reads 0:0.
    tree.add({.pid = 1,
              .comm = "init",
              .utime = 366000,
              .stime = 100,
              .start = old_start,
              .vsize = 123456ul * 1024,
              .rss_pages = 2000,
              .cmdline = fakeproc::bytes("/sbin/init\0", 11)});
    // The terminal is a device number with the major number above the low eight bits; major 136,
    // minor 3 is shown as pts3.
    tree.add({.pid = 3,
              .comm = "sh",
              .ppid = 1,
              .tty = (136 << 8) | 3,
              .start = recent_start,
              .vsize = 2000ul * 1024,
              .rss_pages = 100,
              .cmdline = fakeproc::bytes("-sh\0", 4),
              .uid = 1000});
    // Major 4 covers two kinds of terminal: minor 65 is the serial line ttyS1, since those start
    // at 64, while minor 1 in the next process is the console tty1.
    tree.add({.pid = 4,
              .comm = "getty",
              .ppid = 1,
              .tty = (4 << 8) | 65,
              .start = recent_start,
              .cmdline = fakeproc::bytes("getty\0", 6)});
    tree.add({.pid = 5,
              .comm = "getty",
              .ppid = 1,
              .tty = (4 << 8) | 1,
              .start = recent_start,
              .cmdline = fakeproc::bytes("getty\0", 6)});
    // Minor numbers above 255 keep their high bits in bits 20 and up.
    tree.add({.pid = 6,
              .comm = "sh",
              .ppid = 1,
              .tty = (1 << 20) | (136 << 8) | 0x2C,
              .start = recent_start,
              .cmdline = fakeproc::bytes("sh\0", 3)});
    testkit::run_result r = fakeproc::run_on_tree_booted(tree, boot_offset, "ps", {"-l"}, plain);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_of(by_pid(r.out, 2));
    ASSERT_EQ(lines.size(), 6u) << r.out << r.err;
    EXPECT_EQ(lines[0], "S   UID   PID  PPID   VSZ   RSS TTY   STIME TIME     CMD");

    // Only the start time is uncertain, so each expected line is split around it and joined with
    // the candidates for that age.
    const struct {
        std::string before, after;
        long age;
    } rows[] = {
        {"S     0     1     0  120m  8000 0:0   ", " 01:01:01 /sbin/init", old_age},
        {"S  1000     3     1  2000   400 pts3  ", " 00:00:00 -sh", 3600},
        {"S     0     4     1     0     0 ttyS1 ", " 00:00:00 getty", 3600},
        {"S     0     5     1     0     0 tty1  ", " 00:00:00 getty", 3600},
        {"S     0     6     1     0     0 pts300 ", " 00:00:00 sh", 3600},
    };
    // lines[0] is the title, so row i belongs to lines[i + 1]; the ASSERT on six lines above keeps
    // this in range.
    for (size_t i = 0; i < 5; i++) {
        bool matched = false;
        for (const std::string& start : start_texts(rows[i].age))
            matched = matched || lines[i + 1] == rows[i].before + start + rows[i].after;
        EXPECT_TRUE(matched) << lines[i + 1];
    }
}

// The real kernel: our ps against procps on the fields both show.
TEST(Ps, AgreesWithProcpsInAPidNamespace) {
    REQUIRE_NAMESPACES();
    if (access("/usr/bin/ps", X_OK) != 0) GTEST_SKIP() << "procps is not installed";
    // The output has two halves with "==" between them, the default format and then -l, and in
    // each half "--" separates our lines from those of procps. The names given to procps end in
    // '=', so it prints no title, while ours does. With -ww our commands are not cut at 79
    // columns.
    testkit::run_result r = testkit::run_script_in_namespaces(
        // Each sleep is compared once it sleeps, not while it is still loading.
        "asleep() { n=0; while [ $n -lt 100000 ]; do read call rest < /proc/$1/syscall\n"
        "  case $call in 35|230) return;; esac; n=$((n+1)); done; }\n"
        "/bin/sleep 1000 & a=$!; /bin/sleep 2000 & b=$!; asleep $a; asleep $b\n"
        "ps -ww; echo --; /usr/bin/ps -e -o pid=,user=,vsz=,args=\n"
        "echo ==; ps -l -ww; echo --; /usr/bin/ps -e -o pid=,ppid=,uid=,vsz=\n",
        {}, plain);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string simple = r.out.substr(0, r.out.find("==\n"));
    std::string longer = r.out.substr(r.out.find("==\n") + 3);

    // pid -> the fields of the other column set
    auto fields_of = [](const std::string& text, size_t skip_ours, const std::vector<int>& ours,
                        std::map<std::string, std::vector<std::string>>* mine,
                        std::map<std::string, std::vector<std::string>>* theirs) {
        std::vector<std::string> lines = lines_of(text);
        bool procps = false;
        // Starts after our title. Lines up to "--" are ours and the rest are procps'.
        for (size_t i = skip_ours; i < lines.size(); i++) {
            if (lines[i] == "--") {
                procps = true;
                continue;
            }
            std::istringstream in(lines[i]);
            std::vector<std::string> words;
            for (std::string w; in >> w;) words.push_back(w);
            if (words.empty()) continue;
            if (procps) {
                (*theirs)[words[0]] = words;
            } else {
                // Picks our words in the order procps was asked for its own, with the pid first as
                // the key. A missing word becomes an empty string, so that a short line fails a
                // comparison and not the indexing.
                std::vector<std::string> picked;
                for (int index : ours) picked.push_back(index < static_cast<int>(words.size()) ? words[index] : "");
                (*mine)[picked[0]] = picked;
            }
        }
    };
    std::map<std::string, std::vector<std::string>> mine, theirs;
    // Words 0, 1, 2 and 4 are PID, USER, VSZ and the start of the command. This holds while STAT
    // is a single word, as it is for a plain sleeper; a flag after a blank, as in "S <", would
    // shift the command.
    fields_of(simple, 1, {0, 1, 2, 4}, &mine, &theirs);
    for (const char* command : {"/bin/sleep 1000", "/bin/sleep 2000"}) {
        std::string pid;
        // The pids are not known in advance, so a sleeper is found by its command line in procps'
        // output, where words 3 and 4 are the program and its argument.
        for (auto& [p, words] : theirs)
            if (words.size() >= 5 && words[3] + " " + words[4] == command) pid = p;
        ASSERT_NE(pid, "") << command << "\n" << simple;
        ASSERT_TRUE(mine.count(pid)) << simple;
        EXPECT_EQ(mine[pid][1], theirs[pid][1]) << "user of " << pid;
        EXPECT_EQ(mine[pid][2], theirs[pid][2]) << "vsz of " << pid;
        EXPECT_EQ(mine[pid][3], "/bin/sleep") << simple;
    }
    EXPECT_EQ(mine["1"][1], theirs["1"][1]);

    std::map<std::string, std::vector<std::string>> mine_long, theirs_long;
    // (The resident size is left out: procps takes it from statm, which counts more.)
    fields_of(longer, 1, {2, 3, 1, 4}, &mine_long, &theirs_long);
    for (auto& [pid, words] : theirs_long) {
        if (!mine_long.count(pid)) continue;  // each ps sees itself only
        EXPECT_EQ(mine_long[pid][1], words[1]) << "ppid of " << pid;
        EXPECT_EQ(mine_long[pid][2], words[2]) << "uid of " << pid;
        EXPECT_EQ(mine_long[pid][3], words[3]) << "vsz of " << pid;
    }
    // The loop passes over pids that we did not list, so it could pass without comparing anything.
    // The shell and the two sleepers must at least be there.
    EXPECT_GE(mine_long.size(), 3u);
}

}  // namespace

// ---- The POSIX options: columns by name, selections ----

// A session on pts/3 (a shell and an editor), a getty on tty1, init and a
// kernel thread; the system has been up 200000.5 seconds.
void add_session_table(fake_tree& tree) {
    // A fixed uptime and a fixed MemTotal make elapsed times and shares the same on any machine.
    tree.write("uptime", "200000.50 100.00\n");
    tree.write("meminfo", "MemTotal:        1000000 kB\nMemFree:          500000 kB\n");
    // 361000 ticks are 3610 seconds of CPU time, 01:00:10. Over 200000.5 seconds of life that is
    // 1.8 percent, and 8000 KiB of 1000000 is 0.8 percent. Started at tick 0, its age of 200000
    // seconds reads 2-07:33:20.
    tree.add({.pid = 1,
              .comm = "init",
              .pgid = 1,
              .sid = 1,
              .utime = 360000,
              .stime = 1000,
              .start = 0,
              .vsize = 123456ul * 1024,
              .rss_pages = 2000,
              .cmdline = fakeproc::bytes("/sbin/init\0", 11)});
    // Its session is its own pid, which makes it a session leader; -a and -d leave it out for
    // that. 200 ticks are 2 seconds over a life of 1000, so 0.2 percent.
    tree.add({.pid = 3,
              .comm = "sh",
              .ppid = 1,
              .pgid = 3,
              .sid = 3,
              .tty = (136 << 8) | 3,
              .utime = 150,
              .stime = 50,
              .nice = -5,
              .start = (200000 - 1000) * 100ul,
              .vsize = 2000ul * 1024,
              .rss_pages = 100,
              .cmdline = fakeproc::bytes("-sh\0", 4),
              .uid = 1000,
              .gid = 100});
    // The process with a terminal that leads no session, and so the one that -a selects. Its
    // effective ids are 1001 and its real ones 0, which separates -u from -U and user from ruser.
    tree.add({.pid = 4,
              .comm = "vi",
              .state = 'R',
              .ppid = 3,
              .pgid = 4,
              .sid = 3,
              .tty = (136 << 8) | 3,
              .start = (200000 - 100) * 100ul,
              .vsize = 3000ul * 1024,
              .cmdline = fakeproc::bytes("vi\0notes.txt\0", 13),
              .uid = 1001,
              .gid = 1001,
              .ruid = 0,
              .rgid = 0});
    // The literal is split after the first NUL because \0 followed by the digit 3 would be read as
    // one octal escape. Started 5 seconds after boot, the process is 199995 seconds old.
    tree.add({.pid = 5,
              .comm = "getty",
              .ppid = 1,
              .pgid = 5,
              .sid = 5,
              .tty = (4 << 8) | 1,
              .nice = 5,
              .start = 500,
              .cmdline = fakeproc::bytes("/sbin/getty\0"
                                         "38400\0tty1\0",
                                         23)});
    // No terminal, no memory and no command line, and its parent, pid 2, is not in the tree. Its
    // session is 0, so it is no session leader and -d keeps it.
    tree.add({.pid = 6, .comm = "kworker/0:1", .ppid = 2, .start = 100, .cmdline = ""});
}

// The header (if any) first, then the lines by the pid in column PID_COLUMN.
std::string sorted_by_pid(const std::string& text, size_t pid_column) {
    std::vector<std::string> lines = lines_of(text);
    auto pid_of = [pid_column](const std::string& line) {
        std::istringstream in(line);
        std::string word;
        for (size_t i = 0; i <= pid_column; i++) in >> word;
        // A header's word does not start with a digit and gets 0, which sorts it before the pids.
        // Output without a header, as from pid=, therefore sorts just as well, which by_pid cannot
        // do because it leaves the first line in place.
        return !word.empty() && isdigit(static_cast<unsigned char>(word[0])) ? std::stoul(word) : 0ul;
    };
    std::stable_sort(lines.begin(), lines.end(),
                     [&](const std::string& a, const std::string& b) { return pid_of(a) < pid_of(b); });
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

testkit::run_result ps_on(const fake_tree& tree, const std::vector<std::string>& args, size_t pid_column = 0) {
    testkit::run_result r = run_on_tree(tree, "ps", args, plain);
    r.out = sorted_by_pid(r.out, pid_column);
    // getopt names the program by the path it was started with.
    const std::string dir = testkit::applet_link_dir() + "/";
    // rfind from position 0 asks whether the text starts with the directory. Removing it lets the
    // expected messages begin with "ps:" wherever the applet links are.
    if (r.err.rfind(dir, 0) == 0) r.err.erase(0, dir.size());
    return r;
}

// C is the whole percent of %CPU, so 1.8 gives 1. Small shares are cut to 0.0: the shell's 400 KiB
// of 1000000 is 0.04 percent. A long user name keeps seven letters and a '+' here, unlike the
// default format, which cuts it at eight. In the last row "  PID " takes 6 columns, so 73 of the
// 80 letters fit into 79.
TEST(PsColumns, ValuesOfAFixedTable) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    add_session_table(tree);
    testkit::check_rows(
        {
            {"ids, terminal, nice and times",
             {"-o", "pid,ppid,pgid,sid,tty,nice,etime,time,comm"},
             "",
             "  PID  PPID  PGID   SID TT        NI     ELAPSED     TIME COMMAND\n"
             "    1     0     1     1 ?          0  2-07:33:20 01:00:10 init\n"
             "    3     1     3     3 pts/3     -5       16:40 00:00:02 sh\n"
             "    4     3     4     3 pts/3      0       01:40 00:00:00 vi\n"
             "    5     1     5     5 tty1       5  2-07:33:15 00:00:00 getty\n"
             "    6     2     0     0 ?          0  2-07:33:19 00:00:00 kworker/0:1\n"},
            // vi runs with another user's rights; a name too wide for its column ends in '+'.
            {"users and groups, effective and real",
             {"-o", "pid,user,ruser,group,rgroup,uid,ruid,gid,rgid"},
             "",
             "  PID USER     RUSER    GROUP    RGROUP     UID  RUID   GID  RGID\n"
             "    1 root     root     root     root         0     0     0     0\n"
             "    3 ann      ann      users    users     1000  1000   100   100\n"
             "    4 averyve+ root     averyve+ root      1001     0  1001     0\n"
             "    5 root     root     root     root         0     0     0     0\n"
             "    6 root     root     root     root         0     0     0     0\n"},
            // Shares in tenths of a percent: CPU time over the time since start, memory over MemTotal.
            {"shares, sizes and states",
             {"-o", "pid,pcpu,c,pmem,vsz,rss,bsdtime,stat,s,args"},
             "",
             "  PID %CPU  C %MEM    VSZ   RSS   TIME STAT S COMMAND\n"
             "    1  1.8  1  0.8 123456  8000  60:10 S    S /sbin/init\n"
             "    3  0.2  0  0.0   2000   400   0:02 S <  S -sh\n"
             "    4  0.0  0  0.0   3000     0   0:00 R    R vi notes.txt\n"
             "    5  0.0  0  0.0      0     0   0:00 SWN  S /sbin/getty 38400 tty1\n"
             "    6  0.0  0  0.0      0     0   0:00 SW   S [kworker/0:1]\n"},
            {"a command not last is cut to its column",
             {"-p", "5", "-o", "args", "-o", "comm=NAME", "-o", "pid"},
             "",
             "COMMAND                     NAME              PID\n"
             "/sbin/getty 38400 tty1      getty               5\n"},
            {"the last column ends at the output width",
             {"-p", "5", "-o", "pid,args=" + std::string(80, 'H')},
             "",
             "  PID " + std::string(73, 'H') + "\n    5 /sbin/getty 38400 tty1\n"},
        },
        [&](const testkit::applet_row& row) { return ps_on(tree, row.args); });
}

// The header line goes away when all headers are empty; with one still set, the empty one leaves a
// blank column. Since a comma after '=' belongs to the header, "pid=A,B" is a single column, and
// another one needs its own -o. A header longer than its column widens it: PROCESS ID takes 10,
// and the pid moves right with it.
TEST(PsColumns, HeadersAsPosixDescribesThem) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    add_session_table(tree);
    testkit::check_rows(
        {
            {"an empty header everywhere: no header line",
             {"-p", "1,5", "-o", "pid=", "-o", "comm="},
             "",
             "    1 init\n    5 getty\n"},
            {"one empty header", {"-p", "1", "-o", "pid=", "-o", "comm"}, "", "      COMMAND\n    1 init\n"},
            {"a wider header widens the column",
             {"-p", "1", "-o", "pid=PROCESS ID", "-o", "user"},
             "",
             "PROCESS ID USER\n         1 root\n"},
            {"the header is the rest of the argument",
             {"-p", "1", "-o", "user,pid=A,B"},
             "",
             "USER       A,B\nroot         1\n"},
            {"names separated by blanks, several -o",
             {"-p", "1", "-o", "pid user", "-o", "nice"},
             "",
             "  PID USER      NI\n    1 root       0\n"},
            {"aliases",
             {"-p", "1", "-o", "%cpu,%mem,ni,cmd,ucmd,tname,tt"},
             "",
             "%CPU %MEM  NI CMD                         CMD             TTY      TT\n"
             " 1.8  0.8   0 /sbin/init                  init            ?        ?\n"},
        },
        [&](const testkit::applet_row& row) { return ps_on(tree, row.args); });
}

TEST(PsColumns, SelectionsAddUp) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    add_session_table(tree);
    // Each row lists the pids it selects.
    auto chosen = [](const std::string& label, std::vector<std::string> args, const std::string& pids) {
        args.insert(args.end(), {"-o", "pid="});
        std::string out;
        for (char pid : pids) out += std::string("    ") + pid + "\n";
        return testkit::applet_row{label, args, "", out};
    };
    // A process is listed when one of the criteria holds: -p 1, -t tty1 and -u ann give 1, 5 and
    // 3. A number after -g is a session, but a name is an effective group. x compares the
    // effective user, so vi, which runs as 1001 with real user 0, is missing from "156" although
    // -U root finds it.
    testkit::check_rows(
        {
            chosen("-A", {"-A"}, "13456"),
            chosen("-e", {"-e"}, "13456"),
            chosen("no selection is all", {}, "13456"),
            chosen("-p list", {"-p", "4,5"}, "45"),
            chosen("-p twice, blanks", {"-p", "4", "-p", "1 6"}, "146"),
            chosen("-t", {"-t", "pts/3"}, "34"),
            chosen("-t with /dev/ and a list", {"-t", "/dev/tty1,pts/3"}, "345"),
            chosen("-t ? is no terminal", {"-t", "?"}, "16"),
            chosen("-a: a terminal and no session leader", {"-a"}, "4"),
            chosen("-d: no session leader", {"-d"}, "46"),
            chosen("-u by name", {"-u", "ann"}, "3"),
            chosen("-u by number is the effective user", {"-u", "1001"}, "4"),
            chosen("-U is the real user", {"-U", "root"}, "1456"),
            chosen("-G by number", {"-G", "100"}, "3"),
            chosen("-g by number is a session", {"-g", "3"}, "34"),
            chosen("-g by name is the effective group", {"-g", "averyverylonggroup"}, "4"),
            chosen("criteria add up", {"-p", "1", "-t", "tty1", "-u", "ann"}, "135"),
            chosen("-n takes its file and changes nothing", {"-n", "/boot/System.map", "-p", "1"}, "1"),
            chosen("BSD a: every user's with a terminal", {"a"}, "345"),
            chosen("BSD x: own, with a terminal or none", {"x"}, "156"),
            chosen("BSD ax", {"ax"}, "13456"),
            chosen("-x is BSD x", {"-x"}, "156"),
            chosen("-ax is BSD ax", {"-ax"}, "13456"),
        },
        [&](const testkit::applet_row& row) { return ps_on(tree, row.args); });
}

TEST(PsColumns, FullAndUserFormats) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    add_session_table(tree);
    // The start column: a clock time within the day, else month and day.
    auto started = start_texts;
    // The pid is the second column here, after UID, hence the 1 for sorting. The same holds for
    // aux below.
    testkit::run_result full = ps_on(tree, {"-f", "-p", "1,3"}, 1);
    std::vector<std::string> lines = lines_of(full.out);
    ASSERT_EQ(lines.size(), 3u) << full.out << full.err;
    EXPECT_EQ(lines[0], "UID        PID  PPID  C STIME TTY          TIME CMD");
    // The text around the start time must match exactly, so a wrong width in any column fails with
    // all candidates.
    auto one_of = [](const std::string& line, const std::string& before, const std::vector<std::string>& starts,
                     const std::string& after) {
        for (const std::string& start : starts)
            if (line == before + start + after) return true;
        return false;
    };
    // The ages follow from the tree's uptime: init started at tick 0 and is 200000 seconds old,
    // the shell 1000. The first shows a date and the second a clock time.
    EXPECT_TRUE(one_of(lines[1], "root         1     0  1 ", started(200000), " ?        01:00:10 /sbin/init"))
        << lines[1];
    EXPECT_TRUE(one_of(lines[2], "ann          3     1  0 ", started(1000), " pts/3    00:00:02 -sh")) << lines[2];

    testkit::run_result user = ps_on(tree, {"aux"}, 1);
    lines = lines_of(user.out);
    ASSERT_EQ(lines.size(), 6u) << user.out << user.err;
    EXPECT_EQ(lines[0], "USER       PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND");
    EXPECT_TRUE(
        one_of(lines[1], "root         1  1.8  0.8 123456  8000 ?        S    ", started(200000), "  60:10 /sbin/init"))
        << lines[1];
    // The columns before the command take 65 characters with the start time, so 14 are left of the
    // 79 and the command line stops inside 38400. Its age is 200000 - 5 seconds.
    EXPECT_TRUE(one_of(lines[4], "root         5  0.0  0.0      0     0 tty1     SWN  ", started(199995),
                       "   0:00 /sbin/getty 38"))
        << lines[4];
    // u alone is the format; the selection stays everything.
    EXPECT_EQ(lines_of(ps_on(tree, {"u"}).out).size(), 6u);
    // -o wins over the formats.
    EXPECT_EQ(ps_on(tree, {"-f", "-l", "-p", "1", "-o", "pid"}).out, "  PID\n    1\n");
}

TEST(PsColumns, BadArguments) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    add_session_table(tree);
    // Compared as a whole, so it has to change together with the banner that the binary prints.
    const std::string usage = "Quorlin v1.20.0 (2022-04-20 14:54:07 EDT) multi-call binary.\n\nNo help available.\n\n";
    // Each error ends ps with status 1 and nothing on standard output, even when a good part comes
    // first, as in "pid,bogus" and "1,x". An unknown BSD letter gives just the usage text, while a
    // missing argument has a message before it.
    testkit::check_rows(
        {
            {"unknown column", {"-o", "pid,bogus"}, "", "", 1, "ps: unknown -o field 'bogus'\n"},
            {"unknown BSD letter", {"aq"}, "", "", 1, usage},
            {"bad pid", {"-p", "1,x"}, "", "", 1, "ps: invalid number 'x'\n"},
            {"unknown user", {"-u", "nobody-here"}, "", "", 1, "ps: unknown user nobody-here\n"},
            {"unknown real group", {"-G", "nogroup-here"}, "", "", 1, "ps: unknown group nogroup-here\n"},
            {"unknown group name", {"-g", "nogroup-here"}, "", "", 1, "ps: unknown group nogroup-here\n"},
            {"-o without its list", {"-o"}, "", "", 1, "ps: option requires an argument -- 'o'\n" + usage},
        },
        [&](const testkit::applet_row& row) { return ps_on(tree, row.args); });
}

// The POSIX options on the real kernel, against procps: a fresh PID namespace
// holds the script's shell, a sleeper of ann's at nice 5 and one running
// with user 1001's and group staff's rights for root. Only the sleepers'
// lines and the headers are compared: each ps also sees itself, and the
// shell's command line is longer than the widest line.
TEST(Ps, PosixOptionsAgreeWithProcps) {
    REQUIRE_NAMESPACES();
    // setpriv gives the sleepers their users and groups, so without it there is nothing to compare
    // even where procps is installed.
    if (access("/usr/bin/ps", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "procps or setpriv is not installed";
    // These files are bound over /etc below, so both programs look up the same names. Group 50 is
    // staff and group 100 is users, the groups given to the sleepers.
    testkit::scratch_dir etc;
    etc.write("passwd",
              "root:x:0:0:root:/root:/bin/sh\nann:x:1000:100::/home/ann:/bin/sh\n"
              "averyverylongname:x:1001:1001::/:/bin/sh\n");
    etc.write("group", "root:x:0:\nstaff:x:50:\nusers:x:100:\n");
    // One set of options goes to both programs. The pid is $NF where a command with blanks comes
    // before it, because its word number then varies but it is still the last.
    struct peer_row {
        std::string args;
        std::string pid_field;  // awk's name for the pid column
        std::string fields;     // the columns compared, all when empty
    };
    const peer_row rows[] = {
        {"-e -o pid,ppid,pgid,sid,user,ruser,group,rgroup,uid,ruid,gid,rgid,nice,vsz,tty,comm,args", "$1", ""},
        {"-e -o pid= -o user=", "$1", ""},
        {"-e -o pid=PROCESS -o user=WHO -o comm=", "$1", ""},
        {"-e -o user=WHOEVER -o pid", "$2", ""},
        {"-e -o args,pid", "$NF", ""},
        {"-e -o comm,pid", "$NF", ""},
        {"-ef", "$2", ""},
        {"-A -o pid,comm", "$1", ""},
        {"-p $a,$b -o pid,user", "$1", ""},
        {"-p $b -p 1 -o pid,args", "$1", ""},
        {"-u ann -o pid,user", "$1", ""},
        {"-u 1001 -o pid,ruser,user", "$1", ""},
        {"-U 0 -o pid,user", "$1", ""},
        {"-U ann -o pid", "$1", ""},
        {"-G users -o pid,rgroup", "$1", ""},
        {"-g staff -o pid,group", "$1", ""},
        {"-t ? -o pid", "$1", ""},
        {"-d -o pid", "$1", ""},
        {"-a -o pid", "$1", ""},
        {"ax -o pid,comm", "$1", ""},
        {"x -o pid", "$1", ""},
        {"-ax -o pid,pgrp", "$1", ""},
        // STAT and RSS mean other things here, START and TIME may tick over between the runs.
        {"aux", "$2", "$1, $2, $5, $7, $NF"},
    };
    // The first sleeper gets ann's real and effective ids; the second changes only the effective
    // ones, so its real user stays root. asleep also waits for setpriv and nice to be done, before
    // which ids, niceness and command are not final. keep passes lines whose pid field is no
    // number, the headers, and those of the two sleepers. The blanks around the list and the field
    // make index match whole pids, so 12 is not found in 112. The second awk prints the chosen
    // fields, or the whole line when none are given.
    std::string script =
        "asleep() { n=0; while [ $n -lt 100000 ]; do read call rest < /proc/$1/syscall\n"
        "  case $call in 35|230) return;; esac; n=$((n+1)); done; }\n"
        "/usr/bin/setpriv --reuid=1000 --regid=100 --clear-groups nice -n 5 /bin/sleep 1000 & a=$!\n"
        "/usr/bin/setpriv --euid=1001 --egid=50 --clear-groups /bin/sleep 2000 & b=$!\n"
        "asleep $a; asleep $b\n"
        "keep() { awk -v set=\" $a $b \" \"$1 !~ /^[0-9]+\\$/ || index(set, \\\" \\\" $1 \\\" \\\")\" |\n"
        "  awk \"{ print ${2:-\\$0} }\"; }\n";
    for (const peer_row& row : rows) {
        // The single quotes keep $1 and $NF from the script's shell, so that awk gets them as
        // field names. The options are left unquoted, because $a and $b in them must be replaced
        // by pids.
        std::string keep = "keep '" + row.pid_field + "' '" + row.fields + "'";
        script += "echo '=='; ps -ww " + row.args + " | " + keep + "; echo '--'; /usr/bin/ps -ww " + row.args + " | " +
                  keep + "\n";
    }
    testkit::namespace_options ns;
    ns.binds = {{etc / "passwd", "/etc/passwd"}, {etc / "group", "/etc/group"}};
    testkit::run_result r = testkit::run_script_in_namespaces(script, ns, plain);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> sections;
    // A section runs from after one "==" line to the next, or to the end of the output for the
    // last. The 3 is the length of the mark with its newline.
    for (size_t at = r.out.find("==\n"); at != std::string::npos;) {
        size_t next = r.out.find("==\n", at + 3);
        sections.push_back(r.out.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
        at = next;
    }
    // Sections are matched to rows by position, so a missing one would shift all that follow.
    ASSERT_EQ(sections.size(), std::size(rows)) << r.out;
    for (size_t i = 0; i < sections.size(); i++) {
        SCOPED_TRACE(rows[i].args);
        size_t split = sections[i].find("--\n");
        ASSERT_NE(split, std::string::npos) << sections[i];
        std::string ours = sections[i].substr(0, split), theirs = sections[i].substr(split + 3);
        EXPECT_EQ(ours, theirs);
        // Two empty outputs would be equal too, so procps must have printed something for the
        // comparison to count.
        EXPECT_NE(theirs, "");
    }
}
