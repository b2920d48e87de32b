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

const testkit::run_options plain = {.env = {"COLUMNS=80", "TZ=UTC"}};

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
    auto key = [pid_column](const std::string& line) {
        std::istringstream in(line);
        std::string word;
        for (size_t i = 0; i <= pid_column; i++) in >> word;
        return std::stoul(word);
    };
    std::stable_sort(lines.begin() + 1, lines.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

const std::string long_cmdline = std::string(200, 'a');

void add_default_table(fake_tree& tree) {
    tree.add({.pid = 1, .comm = "init", .vsize = 123456ul * 1024, .cmdline = fakeproc::bytes("/sbin/init\0", 11)});
    tree.add({.pid = 2, .comm = "kthreadd", .cmdline = ""});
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
    tree.add({.pid = 5,
              .comm = "worker",
              .state = 'R',
              .vsize = 4096ul * 1024,
              .cmdline = fakeproc::bytes("/usr/bin/daemon\0--fork\0", 23),
              .uid = 4242});
    tree.add({.pid = 6, .comm = "e\x1b[2J", .cmdline = ""});
    tree.add({.pid = 7, .comm = "gone", .state = 'Z', .cmdline = ""});
    tree.add({.pid = 8, .comm = "aaaa", .vsize = 1024, .cmdline = long_cmdline + '\0'});
}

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
        std::string line = prefix + long_cmdline.substr(0, std::min(width - prefix.size() - 1, long_cmdline.size()));
        return testkit::applet_row{testkit::args_label(args), args, "",
                                   "  PID USER       VSZ STAT COMMAND\n" + line + "\n"};
    };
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
    EXPECT_EQ(lines_of(r.out).at(1), "    8 root         1 S    " + long_cmdline.substr(0, 39 - 26 - 1));
}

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
}

// Start column texts for a start this many seconds ago, around the time of the run.
std::vector<std::string> start_texts(long seconds_ago) {
    std::vector<std::string> texts;
    time_t now = time(nullptr);
    for (long drift = -2; drift <= 3; drift++) {
        time_t started = now - seconds_ago + drift;
        struct tm utc;
        gmtime_r(&started, &utc);
        char text[8];
        strftime(text, sizeof text, seconds_ago > 86399 ? "%b%d" : "%H:%M", &utc);
        texts.push_back(text);
    }
    return texts;
}

TEST(Ps, LongFormatTerminalsStartsAndTimes) {
    REQUIRE_NAMESPACES();
    // Inside a time namespace the system has been up for more than a week.
    const long boot_offset = 1000000;
    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    unsigned long uptime = static_cast<unsigned long>(info.uptime + boot_offset);
    unsigned long old_start = (uptime - 200000) * 100;
    long old_age = 200000;
    unsigned long recent_start = (uptime - 3600) * 100;

    fake_tree tree;
    tree.add({.pid = 1,
              .comm = "init",
              .utime = 366000,
              .stime = 100,
              .start = old_start,
              .vsize = 123456ul * 1024,
              .rss_pages = 2000,
              .cmdline = fakeproc::bytes("/sbin/init\0", 11)});
    tree.add({.pid = 3,
              .comm = "sh",
              .ppid = 1,
              .tty = (136 << 8) | 3,
              .start = recent_start,
              .vsize = 2000ul * 1024,
              .rss_pages = 100,
              .cmdline = fakeproc::bytes("-sh\0", 4),
              .uid = 1000});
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
                std::vector<std::string> picked;
                for (int index : ours) picked.push_back(index < static_cast<int>(words.size()) ? words[index] : "");
                (*mine)[picked[0]] = picked;
            }
        }
    };
    std::map<std::string, std::vector<std::string>> mine, theirs;
    fields_of(simple, 1, {0, 1, 2, 4}, &mine, &theirs);
    for (const char* command : {"/bin/sleep 1000", "/bin/sleep 2000"}) {
        std::string pid;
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
    EXPECT_GE(mine_long.size(), 3u);
}

}  // namespace
