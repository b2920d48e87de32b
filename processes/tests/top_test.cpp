// top: batch screens over fake /proc trees, its fixed-point shares, and the
// interactive screen on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/testing/pty.h"
#include "core/testing/rows.h"
#include "processes/tests/fake_proc.h"
#include "processes/top.h"

using fakeproc::fake_process;
using fakeproc::fake_tree;
using fakeproc::run_on_tree;

namespace {

// No two figures here are equal, so a value printed under the wrong label changes the expected
// text. There is no MemShared line, which is why the header shows 0K shrd, and used comes out as
// 2000000 - 500000 = 1500000.
const char modern_meminfo[] =
    "MemTotal:        2000000 kB\n"
    "MemFree:          500000 kB\n"
    "MemAvailable:    1200000 kB\n"
    "Buffers:           10000 kB\n"
    "Cached:           300000 kB\n"
    "SwapCached:            7 kB\n"
    "SwapTotal:       1000000 kB\n"
    "SwapFree:         900000 kB\n"
    "Dirty:               123 kB\n"
    "Writeback:             4 kB\n"
    "AnonPages:        444444 kB\n"
    "Mapped:           55555 kB\n"
    "Shmem:             6666 kB\n"
    "Slab:              77777 kB\n";

// The address ranges give the sizes: 0x100000 bytes is 1024 kB for the r-x and the first rw-
// mapping, and the stack is 0x10000 bytes, 64 kB. That makes VSZ 1024 + 1024 + 64 = 2112 and VSZRW
// 1024 + 64 = 1088. RSS is 100 + 200 + 300 + 50 = 650.
const char init_smaps[] =
    "00400000-00500000 r-xp 00000000 08:01 1 /sbin/init\n"
    "Private_Clean:       100 kB\n"
    "Shared_Clean:        200 kB\n"
    "00600000-00700000 rw-p 00000000 00:00 0 \n"
    "Private_Dirty:       300 kB\n"
    "Shared_Dirty:         50 kB\n"
    "7ffd0000-7ffe0000 rw-p 00000000 00:00 0    [stack]\n";

// 0x80000 bytes of code are 512 kB and the one writable page is 4 kB, so VSZ is 516 and VSZRW 4.
// RSS is 10 + 4 = 14 with nothing shared and no stack mapping.
const char shell_smaps[] =
    "00400000-00480000 r-xp 00000000 08:01 1 /bin/sh\n"
    "Private_Clean:        10 kB\n"
    "00680000-00681000 rw-p 00000000 00:00 0 \n"
    "Private_Dirty:         4 kB\n";

// The files stay the same while top runs, so the difference between two samples is zero ticks and
// the CPU percentages print as 0.0%. Tests that need another meminfo pass their own text.
void add_system_files(fake_tree& tree, const char* meminfo = modern_meminfo) {
    tree.write("stat",
               "cpu  100 20 30 800 50 0 0 0 0 0\n"
               "cpu0 60 10 20 400 25 0 0 0 0 0\n"
               "cpu1 40 10 10 400 25 0 0 0 0 0\n"
               "intr 12345\n"
               "ctxt 999\n");
    tree.write("meminfo", meminfo);
    tree.write("loadavg", "0.50 0.40 0.30 1/123 4567\n");
}

// The three processes rank differently by pid, by memory (200000, 3000 and 0 kB) and by time (60,
// 1000 and 5 ticks), so that the order of the rows tells which sort was in force.
void add_processes(fake_tree& tree) {
    tree.add({.pid = 1,
              .comm = "init",
              .utime = 50,
              .stime = 10,
              .vsize = 200000ul * 1024,
              .cmdline = fakeproc::bytes("/sbin/init\0", 11),
              .smaps = init_smaps});
    // With no smaps text and no memory size this one stands for a kernel thread: the normal screen
    // shows its name in brackets, and memory mode leaves it out because no mapping was counted.
    tree.add({.pid = 2, .comm = "kthreadd", .utime = 5, .cpu = 1, .cmdline = ""});
    tree.add({.pid = 7,
              .comm = "sh",
              .state = 'R',
              .ppid = 1,
              .utime = 1000,
              .vsize = 3000ul * 1024,
              .cmdline = fakeproc::bytes("-sh\0", 4),
              .uid = 1000,
              .smaps = shell_smaps});
}

// The string ends without a newline because each process row brings its own leading one.
const std::string header =
    "Mem: 1500000K used, 500000K free, 0K shrd, 10000K buff, 300000K cached\n"
    "CPU:  0.0% usr  0.0% sys  0.0% nic  0.0% idle  0.0% io  0.0% irq  0.0% sirq\n"
    "Load average: 0.50 0.40 0.30 1/123 4567\n"
    "  PID  PPID USER     STAT   VSZ %VSZ CPU %CPU COMMAND";
// 200000 kB reaches the 100000 limit, so it prints as 200000 / 1024 = 195m. The share is a true
// 10.0% but shows 9.9, since the scale 1048 is cut to 262 with shift 19, and (200000 * 262 +
// 26214) >> 19 is 99 tenths.
const std::string row_init = "\n    1     0 root     S     195m  9.9   0  0.0 /sbin/init";
const std::string row_sh = "\n    7     1 ann      R     3000  0.1   0  0.0 -sh";
const std::string row_kthreadd = "\n    2     0 root     SW       0  0.0   1  0.0 [kthreadd]";

TEST(Top, BatchScreenOverACraftedTable) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    add_system_files(tree);
    add_processes(tree);
    // The keys arrive on standard input and are taken before the first scan, so even a single
    // screen already shows their effect. The text ends in two newlines: one closes the screen, the
    // other is written when top leaves its loop.
    const std::vector<testkit::applet_row> rows = {
        // Shares are all 0 on an idle table, so memory decides, then time.
        {"keys ''", {"-b", "-n", "1"}, "", header + row_init + row_sh + row_kthreadd + "\n\n"},
        {"keys 'n'", {"-b", "-n", "1"}, "n", header + row_sh + row_kthreadd + row_init + "\n\n"},
        {"keys 'nr'", {"-b", "-n", "1"}, "nr", header + row_init + row_kthreadd + row_sh + "\n\n"},
        {"keys 't'", {"-b", "-n", "1"}, "t", header + row_sh + row_init + row_kthreadd + "\n\n"},
        {"keys 'm'", {"-b", "-n", "1"}, "m", header + row_init + row_sh + row_kthreadd + "\n\n"},
        {"keys 'mr'", {"-b", "-n", "1"}, "mr", header + row_kthreadd + row_sh + row_init + "\n\n"},
        {"keys 'P'", {"-b", "-n", "1"}, "P", header + row_init + row_sh + row_kthreadd + "\n\n"},
    };
    // The tree is only read by top, so one tree serves all the rows.
    testkit::check_rows(
        rows, [&](const testkit::applet_row& row) { return run_on_tree(tree, "top", row.args, {.input = row.input}); });
}

TEST(Top, PerCpuLinesAndTheOldMeminfoForm) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    // The old form holds bytes: 2048000000 / 1024 gives 2000000 kB in total, half of it used, and
    // 10240000 / 1024 gives the 10000K of buffers.
    add_system_files(tree,
                     "        total:    used:    free:  shared: buffers:  cached:\n"
                     "Mem:  2048000000 1024000000 1024000000 0 10240000 20480000\n");
    tree.add({.pid = 1, .comm = "init", .vsize = 1000ul * 1024, .cmdline = fakeproc::bytes("/sbin/init\0", 11)});
    // Both keys flip the same switch. The first sample fills the per-CPU table and the second one
    // moves it to the previous table, so the printed differences are zero here too.
    for (const char* key : {"1", "c"}) {
        testkit::run_result r = run_on_tree(tree, "top", {"-b", "-n1"}, {.input = key});
        EXPECT_EQ(r.out,
                  "Mem: 1000000K used, 1000000K free, 0K shrd, 10000K buff, 20000K cached\n"
                  "CPU0:  0.0% usr  0.0% sys  0.0% nic  0.0% idle  0.0% io  0.0% irq  0.0% sirq\n"
                  "CPU1:  0.0% usr  0.0% sys  0.0% nic  0.0% idle  0.0% io  0.0% irq  0.0% sirq\n"
                  "Load average: 0.50 0.40 0.30 1/123 4567\n"
                  "  PID  PPID USER     STAT   VSZ %VSZ CPU %CPU COMMAND"
                  "\n    1     0 root     S     1000  0.0   0  0.0 /sbin/init\n\n")
            << key;
    }
    // Twice is once per machine again.
    testkit::run_result r = run_on_tree(tree, "top", {"-b", "-n1"}, {.input = "1c"});
    // An even number of flips leaves the switch off, and the single line carries no CPU number.
    EXPECT_EQ(r.out.find("CPU0:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nCPU:"), std::string::npos) << r.out;
}

TEST(Top, ThreadsOnTheHKey) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    add_system_files(tree);
    // The two thread ids are not processes of their own in the normal scan; they get rows only
    // while WANT_TASKS is set.
    tree.add({.pid = 10,
              .comm = "multi",
              .vsize = 2000ul * 1024,
              .cmdline = fakeproc::bytes("multi\0", 6),
              .thread_ids = {11, 12}});
    const std::string row_of_10 = "\n   10     0 root     S     2000  0.1   0  0.0 multi";
    // Sorting by pid is descending, so 12 and 11 come above 10. A second 'h' clears the flag that
    // the first one set, which brings back the single row.
    const std::vector<testkit::applet_row> rows = {
        {"keys 'n'", {"-b", "-n", "1"}, "n", header + row_of_10 + "\n\n"},
        {"keys 'nh'",
         {"-b", "-n", "1"},
         "nh",
         header +
             "\n   12     0 root     S     2000  0.1   0  0.0 [multi-12]"
             "\n   11     0 root     S     2000  0.1   0  0.0 [multi-11]" +
             row_of_10 + "\n\n"},
        {"keys 'nhh'", {"-b", "-n", "1"}, "nhh", header + row_of_10 + "\n\n"},
        // Another sort key leaves the thread view.
        {"keys 'nhn'", {"-b", "-n", "1"}, "nhn", header + row_of_10 + "\n\n"},
    };
    testkit::check_rows(
        rows, [&](const testkit::applet_row& row) { return run_on_tree(tree, "top", row.args, {.input = row.input}); });
}

TEST(Top, NoTotalMemoryGivesNoShareInsteadOfACrash) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    // The MemTotal: label is present, so the modern form is taken even though its value is 0, and
    // the zero total reaches the share calculation. The scale is then 0 and the row shows 0.0.
    add_system_files(tree, "MemTotal: 0 kB\nMemFree: 0 kB\n");
    tree.add({.pid = 1, .comm = "init", .vsize = 1000ul * 1024, .cmdline = fakeproc::bytes("/sbin/init\0", 11)});
    testkit::run_result r = run_on_tree(tree, "top", {"-b", "-n", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n    1     0 root     S     1000  0.0   0  0.0 /sbin/init\n"), std::string::npos) << r.out;
}

TEST(Top, MemoryModeFromSmaps) {
    REQUIRE_NAMESPACES();
    fake_tree tree;
    add_system_files(tree);
    add_processes(tree);
    // Memory mode prints the meminfo figures as they stand in the file, in three lines above the
    // titles.
    const std::string memory_header =
        "Mem total:2000000 anon:444444 map:55555 free:500000\n"
        " slab:77777 buf:10000 cache:300000 dirty:123 write:4\n"
        "Swap total:1000000 free:900000\n";
    // The columns are pid, VSZ, VSZRW, RSS, its shared part, dirty, its shared part, and stack.
    // Dirty is 300 private + 50 shared = 350.
    const std::string init = "\n    1  2112  1088   650   250   350    50    64 /sbin/init";
    const std::string sh = "\n    7   516     4    14     0     4     0     0 -sh";
    // In each column init has the larger value, so the row order changes only with 'r'; the sort
    // column itself is seen from the place of the marker in the titles. Seven presses of 's' go
    // round the seven columns and end at VSZ again.
    const struct {
        std::vector<std::string> args;
        std::string keys;
        std::string titles;
        std::string rows;
    } cases[] = {
        {{"-m"}, "", "  PID   VSZ^VSZRW   RSS (SHR) DIRTY (SHR) STACK COMMAND", init + sh},
        // 's' moves the sort to the next column, 'r' turns the marker round.
        {{}, "s", "  PID   VSZ VSZRW^  RSS (SHR) DIRTY (SHR) STACK COMMAND", init + sh},
        {{"-m"}, "sss", "  PID   VSZ VSZRW   RSS (SHR)^DIRTY (SHR) STACK COMMAND", init + sh},
        {{"-m"}, "ssssss", "  PID   VSZ VSZRW   RSS (SHR) DIRTY (SHR) STACK^COMMAND", init + sh},
        {{"-m"}, "sssssss", "  PID   VSZ^VSZRW   RSS (SHR) DIRTY (SHR) STACK COMMAND", init + sh},
        {{"-m"}, "r", "  PID   VSZ_VSZRW   RSS (SHR) DIRTY (SHR) STACK COMMAND", sh + init},
        // Threads cannot be shown in memory mode: 'h' ends the keys.
        {{"-m"}, "hr", "  PID   VSZ^VSZRW   RSS (SHR) DIRTY (SHR) STACK COMMAND", init + sh},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The mode option must be in front of these, or absent, as the second case enters memory
        // mode by the key alone.
        args.insert(args.end(), {"-b", "-n", "1"});
        testkit::run_result r = run_on_tree(tree, "top", args, {.input = c.keys});
        EXPECT_EQ(r.out, memory_header + c.titles + c.rows + "\n\n") << "keys '" << c.keys << "'";
    }
}

TEST(Top, FailuresOfTheSystemFiles) {
    REQUIRE_NAMESPACES();
    {
        // A tree without processes ends the loop before a header is printed. That is reported as a
        // message but still leaves with status 0, and the lone newline is the one written at the
        // end.
        fake_tree tree;
        add_system_files(tree);
        testkit::run_result r = run_on_tree(tree, "top", {"-b", "-n", "1"});
        EXPECT_EQ(r.err, "top: no process info in /proc\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n");
    }
    {
        fake_tree tree;
        add_processes(tree);
        // Two figures are fewer than the four that the total line must have, so top gives up at
        // the first sample.
        tree.write("stat", "cpu 1 2\n");
        tree.write("meminfo", modern_meminfo);
        testkit::run_result r = run_on_tree(tree, "top", {"-b", "-n", "1"});
        EXPECT_EQ(r.err, "top: can't read /proc/stat\n");
        EXPECT_EQ(r.status, 1);
    }
    {
        fake_tree tree;
        add_processes(tree);
        // Four figures are just enough, which lets the run get past the CPU counters to the
        // missing meminfo. That file is first opened when the header is drawn, after both samples.
        tree.write("stat", "cpu  1 2 3 4\n");
        testkit::run_result r = run_on_tree(tree, "top", {"-b", "-n", "1"});
        EXPECT_EQ(r.err, "top: can't open 'meminfo': No such file or directory\n");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Top, OptionsAreCheckedNumbers) {
    REQUIRE_NAMESPACES();
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-d", "x"}, "top: invalid number 'x'\n"},
        {{"-d", "70000"}, "top: number 70000 is not in 0..65535 range\n"},
        {{"-n", "1x"}, "top: invalid number '1x'\n"},
    };
    for (const auto& c : cases) {
        // No fake tree is needed, because the options are parsed before top changes to /proc.
        testkit::run_result r = testkit::run_in_namespaces("top", c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

// The fixed-point shares.

TEST(TopShares, PercentTexts) {
    // The pair 7 of 3 covers a part larger than its total, which is capped at 100%. 1 of 3 is cut,
    // not rounded: 1000 / 3 = 333 gives 33.3%.
    const struct {
        uint64_t value, total;
        const char* text;
    } cases[] = {
        {0, 1, "  0.0% "},       {125, 1000, " 12.5% "}, {5, 1000, "  0.5% "}, {999, 1000, " 99.9% "},
        {1000, 1000, "  100% "}, {7, 3, "  100% "},      {1, 3, " 33.3% "},
    };
    for (const auto& c : cases) {
        // Seven characters and the terminating zero fill the buffer exactly.
        char text[8];
        percent_text8(c.value, c.total, text);
        EXPECT_STREQ(text, c.text) << c.value << "/" << c.total;
    }
    // A counter that stepped back gives no ticks, not a wrapped 100%.
    const struct {
        // The last step lies beyond 32 bits, so it fails if the counters are narrowed on the way.
        uint64_t now, before, ticks;
    } steps[] = {{500, 200, 300}, {200, 200, 0}, {199, 200, 0}, {1ull << 40, 5, (1ull << 40) - 5}};
    for (const auto& c : steps) EXPECT_EQ(tick_difference(c.now, c.before), c.ticks) << c.now << " " << c.before;
}

// The shares as the 16-bit form computed them, for intervals it could hold.
unsigned narrow_cpu_share(uint32_t busy, uint32_t total, uint32_t total_pcpu, uint32_t pcpu) {
    // The mask keeps the product inside 32 bits: 64000 * 65535 = 4194240000 is still below 2^32.
    // For the same reason the cases compared with this form keep busy and total below 65536.
    uint32_t scale = 64000u * (busy & 0xFFFF);
    if (scale == 0) scale = 1;
    unsigned shift = 6;
    // Stopping at 2^30 means that the last multiplication by 4 starts below 2^30 and cannot
    // overflow.
    while (scale < (1u << 30)) {
        scale *= 4;
        shift += 2;
    }
    uint32_t d = (total & 0xFFFF) * total_pcpu;
    // For busy, total and total_pcpu of 500, the scale has grown to 2048000000 with shift 12.
    // Dividing by 250000 gives 8192, which the next loop brings to 512 with shift 8. A pcpu of 250
    // then yields (128000 + 12) >> 8 = 500 tenths, or 50.0%.
    if (d) scale /= d;
    while (scale >= 1024) {
        scale /= 4;
        shift -= 2;
    }
    uint32_t half = (1u << shift) / 20;
    return static_cast<unsigned>((static_cast<uint64_t>(pcpu) * scale + half) >> shift);
}

TEST(TopShares, CpuShareMatchesTheNarrowFormOnShortIntervals) {
    // The case with no busy time has a zero divisor in both forms, so it also covers the skipped
    // division.
    const struct {
        uint32_t busy, total, total_pcpu, pcpu;
    } cases[] = {
        {500, 500, 500, 250}, {500, 1000, 500, 500}, {100, 400, 100, 1},   {0, 500, 0, 0},
        {37, 500, 37, 37},    {499, 500, 499, 3},    {200, 800, 250, 100}, {40000, 60000, 40000, 20000},
    };
    for (const auto& c : cases) {
        // The results must be equal to the tenth, not just close: the wide form has to keep the
        // same scaling steps and the same rounding.
        unsigned wide = apply_fixed_scale(c.pcpu, cpu_share_scale(c.busy, c.total, c.total_pcpu));
        EXPECT_EQ(wide, narrow_cpu_share(c.busy, c.total, c.total_pcpu, c.pcpu))
            << c.busy << " " << c.total << " " << c.total_pcpu << " " << c.pcpu;
    }
}

TEST(TopShares, CpuShareOnManyCpusAndLongIntervals) {
    // The tick counts assume 100 ticks a second: 64 CPUs * 60 s * 100 = 384000. These totals no
    // longer fit in 16 bits, so the narrow form cannot serve as the reference and the expected
    // tenths are worked out by hand.
    const struct {
        uint64_t busy, total, total_pcpu, pcpu;
        unsigned tenths;
    } cases[] = {
        // 64 CPUs for a minute, half busy; the process had half of the busy time.
        {192000, 384000, 192000, 96000, 250},
        // 256 CPUs for an hour, all busy, one process on one CPU.
        {92160000, 92160000, 92160000, 360000, 4},
        // One CPU for a day, one process all the time.
        {8640000, 8640000, 8640000, 8640000, 1000},
    };
    for (const auto& c : cases) {
        unsigned share = apply_fixed_scale(c.pcpu, cpu_share_scale(c.busy, c.total, c.total_pcpu));
        // One tenth of slack is needed because the multiplier is cut to a whole number. In the
        // 256-CPU case it is 728 with shift 26, and 360000 ticks give 3 tenths where the exact
        // share is about 3.9.
        EXPECT_NEAR(share, c.tenths, 1) << c.busy << " " << c.total;
    }
}

TEST(TopShares, MemoryShare) {
    // In the third case the scale falls from 2097152 to 128 and the shift from 21 to 7, so 1000 kB
    // give (128000 + 6) >> 7 = 1000 tenths, exactly 100%.
    const struct {
        unsigned long total, vsz;
        unsigned tenths;
    } cases[] = {
        {2000000, 200000, 99},  // the rounding of the shifted form
        {2000000, 3000, 1},
        {1000, 1000, 1000},
        {0, 5000, 0},  // no total: no share, no division
    };
    for (const auto& c : cases) {
        uint64_t scale;
        unsigned shift;
        memory_share_scale(c.total, &scale, &shift);
        EXPECT_EQ(apply_scale(c.vsz, scale, shift), c.tenths) << c.total << " " << c.vsz;
    }
}

// The interactive screen, on a terminal, inside a PID namespace.

std::vector<std::string> top_in_namespace(const std::vector<std::string>& top_args) {
    // unshare gives top its own PID namespace and a matching /proc. With --kill-child the death of
    // unshare sends SIGTERM to top, so no top is left running when a session is killed.
    std::vector<std::string> args = {
        "--mount", "--pid", "--fork", "--mount-proc", "--kill-child=SIGTERM", testkit::applet_link_dir() + "/top"};
    args.insert(args.end(), top_args.begin(), top_args.end());
    return args;
}

// On Linux the master side reports the settings of the terminal that top changes. A failed query
// counts as false here and in line_discipline_is_cooked, so neither check can pass by accident.
bool line_discipline_is_raw(int master) {
    struct termios t;
    if (tcgetattr(master, &t) != 0) return false;
    return !(t.c_lflag & (ICANON | ECHO | ISIG));
}

bool line_discipline_is_cooked(int master) {
    struct termios t;
    if (tcgetattr(master, &t) != 0) return false;
    // All three flags must be back; a terminal with only some of them set is neither raw nor
    // cooked for these tests.
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

TEST(TopTerminal, ScreenKeysAndRestoredModes) {
    REQUIRE_NAMESPACES();
    // The 30 second delay keeps the timer out of the way, so the redraws awaited below come from
    // the keys.
    testkit::pty_session top("/usr/bin/unshare", top_in_namespace({"-d", "30"}), 24, 80);
    ASSERT_TRUE(top.expect("COMMAND")) << top.transcript();
    EXPECT_NE(top.transcript().find("\033[H\033[J"), std::string::npos);
    EXPECT_NE(top.transcript().find("\033[7m  PID  PPID USER     STAT   VSZ %VSZ CPU %CPU COMMAND"), std::string::npos);
    EXPECT_TRUE(line_discipline_is_raw(top.master_fd()));
    // Memory mode on 's', with its marker; then back and out with 'q'.
    top.send("s");
    // The first 's' both enters memory mode and moves the marker from VSZ to VSZRW.
    ASSERT_TRUE(top.expect("VSZRW^  RSS")) << top.transcript();
    top.send("p");
    ASSERT_TRUE(top.expect("%CPU COMMAND")) << top.transcript();
    top.send("q");
    EXPECT_EQ(top.wait(), 0);
    EXPECT_TRUE(line_discipline_is_cooked(top.master_fd()));
}

TEST(TopTerminal, InterruptCharacterQuitsAndTinyTerminalWaits) {
    REQUIRE_NAMESPACES();
    {
        testkit::pty_session top("/usr/bin/unshare", top_in_namespace({"-d", "30"}), 24, 80);
        ASSERT_TRUE(top.expect("COMMAND")) << top.transcript();
        // With ISIG off, Ctrl-C raises no signal but arrives as an ordinary byte, which top
        // compares with the saved interrupt character. Hence the exit status 0 of a normal quit.
        top.send("\003");
        EXPECT_EQ(top.wait(), 0);
        EXPECT_TRUE(line_discipline_is_cooked(top.master_fd()));
    }
    {
        // Too small to draw on: nothing until it grows.
        testkit::pty_session top("/usr/bin/unshare", top_in_namespace({"-d", "1"}), 4, 80);
        top.pause(300);
        EXPECT_EQ(top.transcript().find("COMMAND"), std::string::npos) << top.transcript();
        top.resize(24, 80);
        EXPECT_TRUE(top.expect("COMMAND")) << top.transcript();
        top.send("q");
        EXPECT_EQ(top.wait(), 0);
    }
}

TEST(TopTerminal, FatalSignalRestoresTheTerminal) {
    REQUIRE_NAMESPACES();
    testkit::pty_session top("/usr/bin/unshare", top_in_namespace({"-d", "30"}), 24, 80);
    ASSERT_TRUE(top.expect("COMMAND")) << top.transcript();
    // Without this check the test could pass on a terminal that top had not touched yet.
    ASSERT_TRUE(line_discipline_is_raw(top.master_fd()));
    // unshare passes its end on to top as SIGTERM (the one process this test started).
    kill(top.pid(), SIGKILL);
    // This waits for unshare only. top is its child and may still be running, so the restored
    // modes are polled for, up to 1200 * 50 ms = 60 seconds.
    top.wait();
    bool restored = false;
    for (int tries = 0; tries < 1200 && !restored; tries++) {
        restored = line_discipline_is_cooked(top.master_fd());
        if (!restored) top.pause(50);
    }
    EXPECT_TRUE(restored);
}

}  // namespace
