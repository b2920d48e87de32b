// free, uptime, iostat, lsof, sysctl and watch.
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "processes/status.h"
#include "processes/tests/fake_proc.h"

namespace {

// Splits on newlines and sorts by byte value, for output whose order a test cannot rely on. Blank
// lines are kept, and a final newline adds no extra empty entry.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Searches the text for an extended regular expression. Without REG_NEWLINE, ^ and $ match only at
// the ends of the whole text and a dot also matches a newline, so one pattern can span a whole
// report. A pattern that fails to compile gives false, which makes an EXPECT_TRUE on it fail
// instead of passing unnoticed.
bool matches(const std::string& text, const char* pattern) {
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
    bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}

// free and uptime from given figures.

std::string memory_report(const struct sysinfo& info) {
    // googletest allows one stdout capture at a time, so nothing called before the matching
    // GetCapturedStdout may start another.
    testing::internal::CaptureStdout();
    print_memory_report(info);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Each figure is its count times mem_unit, divided by 1024: 1000 units of 4096 bytes make 4000 kB.
// Used is total less free, (1000 - 400) * 4 = 2400. The second row moves the 400 kB of buffers
// from used to free, giving 2000 and 2000.
TEST(Free, FiguresInKilobytesWhateverTheUnit) {
    struct sysinfo info = {};
    info.totalram = 1000;
    info.freeram = 400;
    info.sharedram = 10;
    info.bufferram = 100;
    info.totalswap = 50;
    info.freeswap = 20;
    info.mem_unit = 4096;
    EXPECT_EQ(memory_report(info),
              "             total         used         free       shared      buffers\n"
              "Mem:          4000         2400         1600           40          400\n"
              "-/+ buffers:               2000         2000\n"
              "Swap:          200          120           80\n");
    // A unit of 0 counts as bytes; large figures do not wrap.
    info = {};
    // 4000000000 bytes is more than a signed 32-bit integer holds. Divided by 1024 it is 3906250
    // kB; the 1024 free bytes are 1 kB, leaving 3906249 used.
    info.totalram = 4000000000ul;
    info.freeram = 1024;
    info.mem_unit = 0;
    std::string report = memory_report(info);
    EXPECT_NE(report.find("Mem:       3906250      3906249            1            0            0\n"),
              std::string::npos)
        << report;
}

// Runs the applet against the live machine. Just the total is compared, because the used and free
// figures can change between the two readings.
TEST(Free, TotalMatchesTheKernel) {
    testkit::run_result r = testkit::run_applet("free", {});
    EXPECT_EQ(r.status, 0);
    FILE* meminfo = fopen("/proc/meminfo", "r");
    ASSERT_NE(meminfo, nullptr);
    unsigned long total = 0;
    ASSERT_EQ(fscanf(meminfo, "MemTotal: %lu kB", &total), 1);
    fclose(meminfo);
    std::istringstream lines(r.out);
    std::string title, mem;
    std::getline(lines, title);
    // The first line holds the column titles, so the memory row is the second.
    std::getline(lines, mem);
    unsigned long shown = 0;
    ASSERT_EQ(sscanf(mem.c_str(), "Mem: %lu", &shown), 1) << r.out;
    EXPECT_EQ(shown, total);
}

// Builds both inputs by hand, so the clock time and the uptime are independent of each other and
// of the machine. The loads are fixed-point numbers with 16 fractional bits: 65536 stands for
// 1.00.
std::string uptime_report(int hour, int minute, int second, long uptime, unsigned long load1 = 0,
                          unsigned long load5 = 0, unsigned long load15 = 0) {
    struct tm local = {};
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    struct sysinfo info = {};
    info.uptime = uptime;
    info.loads[0] = load1;
    info.loads[1] = load5;
    info.loads[2] = load15;
    testing::internal::CaptureStdout();
    print_uptime_report(local, info);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Uptime, DaysHoursMinutesAndLoads) {
    // 90061 seconds is 86400 + 3600 + 60 + 1, so one day and 1:01, with the odd second dropped.
    // The loads are 32768 / 65536 = 0.50, 16384 / 65536 = 0.25 and 130417 / 65536, just above
    // 1.99.
    EXPECT_EQ(uptime_report(9, 5, 7, 90061, 32768, 16384, 130417),
              " 09:05:07 up 1 day,  1:01,  load average: 0.50, 0.25, 1.99\n");
    // Under a full hour the report switches from h:mm to minutes, and 59 seconds is still 0 min.
    EXPECT_EQ(uptime_report(23, 59, 59, 59), " 23:59:59 up 0 min,  load average: 0.00, 0.00, 0.00\n");
    // From exactly one hour the h:mm form is used, with the hour padded to two columns, hence the
    // double space after "up".
    EXPECT_EQ(uptime_report(0, 0, 0, 3600), " 00:00:00 up  1:00,  load average: 0.00, 0.00, 0.00\n");
    // The minutes form also applies after a day count: 600 seconds past one day is "10 min", not
    // "0:10".
    EXPECT_EQ(uptime_report(0, 0, 0, 86400 + 600), " 00:00:00 up 1 day, 10 min,  load average: 0.00, 0.00, 0.00\n");
    EXPECT_EQ(uptime_report(12, 0, 0, 2 * 86400 + 13 * 3600 + 5 * 60, 5 << 16),
              " 12:00:00 up 2 days, 13:05,  load average: 5.00, 0.00, 0.00\n");
}

// Shows that uptime follows the boot clock of the time namespace it runs in, by shifting that
// clock to a known value.
TEST(Uptime, TheKernelsUptimeInATimeNamespace) {
    REQUIRE_NAMESPACES();
    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    // Up 1 day, 1 hour, 1 minute and some seconds inside.
    long offset = 90061 + 20 - info.uptime;
    testkit::run_result r = testkit::run_script_in_namespaces("exec /usr/bin/unshare --time --boottime " +
                                                              std::to_string(offset) + " uptime\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(matches(r.out,
                        "^ [0-2][0-9]:[0-5][0-9]:[0-5][0-9] up 1 day,  1:01,  load average: "
                        "[0-9]+\\.[0-9][0-9], [0-9]+\\.[0-9][0-9], [0-9]+\\.[0-9][0-9]\n$"))
        << r.out;
}

// iostat over fake /proc files.

// Over 128 bytes, as newer kernels write them.
const char diskstats[] =
    "   8       0 vda 100 10 2000 500 50 20 800 300 0 700 800 11111111111 22222222222 33333333333 44444444444 "
    "55555555555 66666666666 77777777777 88888888888\n"
    "   8       1 sda1 5 0 10 0 5 0 10 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "   8      16 sdb 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 99999999999999999999999999999999999999999999999999\n"
    "   3       1 hda1 10 20 30 40\n";

// Builds the heading expected from iostat for the current moment. The date is taken in UTC to
// agree with the TZ=UTC given to the applet, and the text ends in the blank line that separates it
// from the reports.
std::string banner(unsigned cpus) {
    struct utsname names;
    uname(&names);
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char date[32];
    strftime(date, sizeof date, "%x", &utc);
    char text[512];
    snprintf(text, sizeof text, "%s %s (%s) \t%s \t_%s_\t(%u CPU)\n\n", names.sysname, names.release, names.nodename,
             date, names.machine, cpus);
    return text;
}

// Fixes the applet's time zone and locale, so that its dates agree with banner() and have the
// two-digit, slash-separated form the patterns expect.
const testkit::run_options c_locale = {.env = {"TZ=UTC", "LC_ALL=C"}};

// Derived from the stat line "cpu  100 20 30 800 50", which adds up to 1000 ticks, so 100 ticks
// are 10.00 percent. The kernel writes idle before iowait, while the report puts iowait first: 50
// becomes 5.00 and 800 becomes 80.00.
const std::string cpu_report =
    "avg-cpu:  %user   %nice %system %iowait  %steal   %idle\n"
    "          10.00    2.00    3.00    5.00    0.00   80.00\n";
const std::string blocks = "Device:            tps   Blk_read/s   Blk_wrtn/s   Blk_read   Blk_wrtn\n";
// The 1000 ticks of the single-CPU stat line count as 10 seconds. The 100 reads and 50 writes give
// 150 / 10 = 15.00 transfers a second; 2000 and 800 sectors give 200.00 and 80.00.
const std::string vda = "vda              15.00       200.00        80.00       2000        800\n";
// A device with no activity, shown only when it is named or ALL is given.
const std::string sdb = "sdb               0.00         0.00         0.00          0          0\n";
// Comes from the short diskstats form, whose four figures are reads, sectors read, writes and
// sectors written: (10 + 30) / 10 = 4.00 transfers, 20 / 10 = 2.00 and 40 / 10 = 4.00.
const std::string hda1 = "hda1              4.00         2.00         4.00         20         40\n";

TEST(Iostat, ReportsUnitsAndDevices) {
    REQUIRE_NAMESPACES();
    fakeproc::fake_tree tree;
    tree.write("stat", "cpu  100 20 30 800 50 0 0 0 0 0\nintr 5\n");
    tree.write("diskstats", diskstats);
    // Devices come out in diskstats order, once each, whatever the order or repetition of the
    // operands, and a /dev/ prefix is ignored. The long-form partition sda1 appears only when
    // named, not even under ALL. With -k sectors are halved, so 2000 give 1000. With -m they are
    // divided by 2048: the rate 200 / 2048 rounds to 0.10, while the total 2000 / 2048 is cut to
    // 0. A second report covers only the change since the first, and -z drops its idle devices,
    // leaving the heading.
    const std::vector<testkit::applet_row> rows = {
        {"no operands", {}, "", cpu_report + "\n" + blocks + vda + hda1 + "\n"},
        {"-c", {"-c"}, "", cpu_report + "\n"},
        {"-d", {"-d"}, "", blocks + vda + hda1 + "\n"},
        {"-d ALL", {"-d", "ALL"}, "", blocks + vda + sdb + hda1 + "\n"},
        {"-d /dev/sdb vda vda", {"-d", "/dev/sdb", "vda", "vda"}, "", blocks + vda + sdb + "\n"},
        {"-d sda1",
         {"-d", "sda1"},
         "",
         blocks + "sda1              1.00         1.00         1.00         10         10\n\n"},
        {"-d -k vda",
         {"-d", "-k", "vda"},
         "",
         "Device:            tps    kB_read/s    kB_wrtn/s    kB_read    kB_wrtn\n"
         "vda              15.00       100.00        40.00       1000        400\n\n"},
        {"-dm vda",
         {"-dm", "vda"},
         "",
         "Device:            tps    MB_read/s    MB_wrtn/s    MB_read    MB_wrtn\n"
         "vda              15.00         0.10         0.04          0          0\n\n"},
        // Two reports without a pause: nothing changed in between.
        {"-d vda 0 2",
         {"-d", "vda", "0", "2"},
         "",
         blocks + vda + "\n" + blocks + "vda               0.00         0.00         0.00          0          0\n\n"},
        {"-dz ALL 0 2", {"-dz", "ALL", "0", "2"}, "", blocks + vda + hda1 + "\n" + blocks + "\n"},
    };
    // The banner's date may turn over during the run: either day passes, and
    // the rows compare what follows it.
    testkit::check_rows(rows, [&](const testkit::applet_row& row) {
        // Taken before the run and compared again with a fresh one afterwards, so a run that
        // crosses midnight UTC matches one of the two.
        std::string banner_before = banner(1);
        testkit::run_result r = fakeproc::run_on_tree(tree, "iostat", row.args, c_locale);
        size_t end = r.out.find("\n\n");
        // Without a blank line there is no banner to strip. The result goes back untouched, so the
        // row comparison shows what was really printed.
        if (end == std::string::npos) return r;
        std::string shown_banner = r.out.substr(0, end + 2);
        EXPECT_TRUE(shown_banner == banner_before || shown_banner == banner(1)) << shown_banner;
        r.out.erase(0, end + 2);
        return r;
    });
}

// With -t each report, not just the first, is preceded by its own date and time. The pattern
// starts at the closing parenthesis of the banner, and its ".*" runs across the newline to the
// figures below the titles.
TEST(Iostat, TimeOfEachReport) {
    REQUIRE_NAMESPACES();
    fakeproc::fake_tree tree;
    tree.write("stat", "cpu  100 20 30 800 50 0 0 0 0 0\nintr 5\n");
    tree.write("diskstats", diskstats);
    testkit::run_result r = fakeproc::run_on_tree(tree, "iostat", {"-t", "-c", "0", "2"}, c_locale);
    EXPECT_TRUE(matches(r.out,
                        "\\)\n\n[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\navg-cpu:  %user .*\n\n"
                        "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\navg-cpu:  %user .*\n\n$"))
        << r.out;
}

// With one CPU the elapsed time comes from the stat ticks; with two, it is read from the uptime
// file. The steps must stay in this order, because the missing-file case only works before the
// first write of that file.
TEST(Iostat, SeveralCpusTakeTheUptimeFile) {
    REQUIRE_NAMESPACES();
    fakeproc::fake_tree tree;
    tree.write("stat", "cpu  100 20 30 800 50 0 0 0 0 0\ncpu0 1 1 1 1\ncpu1 1 1 1 1\nintr 5\n");
    tree.write("diskstats", diskstats);
    testkit::run_result r = fakeproc::run_on_tree(tree, "iostat", {"-d"}, c_locale);
    EXPECT_EQ(r.err, "iostat: can't open '/proc/uptime': No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    tree.write("uptime", "garbage\n");
    r = fakeproc::run_on_tree(tree, "iostat", {"-d"}, c_locale);
    EXPECT_EQ(r.err, "iostat: can't read '/proc/uptime'\n");
    // The first number is the elapsed time: 150 / 1000.5 shows as 0.15, 2000 / 1000.5 as 2.00 and
    // 800 / 1000.5 as 0.80. The totals stay at 2000 and 800.
    tree.write("uptime", "1000.50 3000.00\n");
    r = fakeproc::run_on_tree(tree, "iostat", {"-d", "vda"}, c_locale);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("(2 CPU)\n\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vda               0.15         2.00         0.80       2000        800\n"), std::string::npos)
        << r.out;
}

// These rows do not strip a banner, so the empty expected output also shows that arguments are
// rejected before anything is printed.
TEST(Iostat, BadArguments) {
    REQUIRE_NAMESPACES();
    fakeproc::fake_tree tree;
    tree.write("stat", "cpu  1 2 3 4\n");
    tree.write("diskstats", diskstats);
    const std::string usage =
        testkit::usage_text("iostat", "[-c] [-d] [-t] [-z] [-k|-m] [ALL|BLOCKDEV...] [INTERVAL [COUNT]]");
    testkit::check_rows(
        {
            {"bad count", {"1", "x"}, "", "", 1, "iostat: invalid number 'x'\n"},
            {"-k with -m", {"-k", "-m"}, "", "", 1, usage},
            {"three numbers", {"1", "2", "3"}, "", "", 1, usage},
        },
        [&](const testkit::applet_row& row) { return fakeproc::run_on_tree(tree, "iostat", row.args, c_locale); });
}

// lsof in a PID namespace.

TEST(Lsof, OpenFilesOfTheProcessesStarted) {
    REQUIRE_NAMESPACES();
    char sleep_path[PATH_MAX];
    // /bin/sleep may be reached through symbolic links, while lsof lists the resolved path of the
    // executable.
    ASSERT_NE(realpath("/bin/sleep", sleep_path), nullptr);
    // The background process holds both files open as descriptors 3 and 4. asleep polls the call
    // number in the process's syscall file until it is one of the two accepted, because before
    // sleep has been executed the child is still a copy of the shell and would be listed under the
    // shell's path. The loop is bounded, so a call that never shows up cannot hang the test.
    testkit::run_result r = testkit::run_script_in_namespaces(
        "asleep() { n=0; while [ $n -lt 100000 ]; do read call rest < /proc/$1/syscall\n"
        "  case $call in 35|230) return;; esac; n=$((n+1)); done; }\n"
        "echo x > held; echo y > \"$(printf 'odd\\033name')\"\n"
        "/bin/sleep 1000 3<held 4<\"$(printf 'odd\\033name')\" & p=$!; asleep $p\n"
        "echo pid=$p dir=$PWD; lsof\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string first = r.out.substr(0, r.out.find('\n'));
    // Skips the four characters of "pid=" and stops at the space before "dir=". The directory is
    // the rest of the line.
    std::string pid = first.substr(4, first.find(' ') - 4);
    std::string dir = first.substr(first.find("dir=") + 4);
    std::string listing = r.out.substr(r.out.find('\n') + 1);
    std::string prefix = pid + "\t" + sleep_path + "\t";
    EXPECT_NE(listing.find(prefix + dir + "/held\n"), std::string::npos) << listing;
    // The escape byte in the file name must come out as a question mark, so that listing a file
    // cannot send control sequences to the terminal.
    EXPECT_NE(listing.find(prefix + dir + "/odd?name\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find('\033'), std::string::npos);
    // Every line has three fields, process ID, executable and open file, hence exactly two tabs.
    for (const std::string& line : sorted_lines(listing))
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
}

// sysctl in private namespaces: the UTS namespace's own hostname, or a fake
// tree bound over /proc/sys.

TEST(Sysctl, WritesAndReadsTheNamespacesHostname) {
    // The write changes only the private UTS namespace, not the machine's own name. Reading the
    // file with the shell's own read confirms that the value reached the kernel, apart from what
    // sysctl reports. A key spelled with slashes is printed with dots.
    REQUIRE_NAMESPACES();
    testkit::run_result r = testkit::run_script_in_namespaces(
        "sysctl -w kernel.hostname=abc; echo status=$?\n"
        "sysctl -n kernel.hostname; sysctl kernel.hostname kernel/hostname\n"
        "read h < /proc/sys/kernel/hostname; echo file=$h\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "kernel.hostname = abc\nstatus=0\nabc\nkernel.hostname = abc\nkernel.hostname = abc\nfile=abc\n");
}

class fake_sysctl_tree {
public:
    fake_sysctl_tree() {
        // Parents come before their children, because mkdir creates one level at a time.
        for (const char* dir : {"kernel", "net", "net/ipv4", "net/ipv4/conf", "net/ipv4/conf/eth0.100", "vm"})
            mkdir((dir_ / dir).c_str(), 0755);
        dir_.write("kernel/hostname", "box\n");
        dir_.write("kernel/ostype", "Linux\n");
        dir_.write("kernel/multi", "a b\nc d\n");
        dir_.write("net/ipv4/conf/eth0.100/rp_filter", "1\n");
        dir_.write("net/ipv4/ip_forward", "0\n");
        // An empty value has no lines, so this key must not appear in a full listing.
        dir_.write("vm/empty", "");
    }
    std::string read(const std::string& key) const { return dir_.read(key); }
    bool exists(const std::string& key) const { return testkit::path_exists(dir_ / key); }
    // The setup commands are passed apart from the body, for mounts a single test needs besides
    // the /proc/sys bind.
    testkit::run_result run(const std::string& body, const std::string& setup = "") const {
        testkit::namespace_options ns;
        ns.binds = {{dir_.path(), "/proc/sys"}};
        ns.setup = setup;
        return testkit::run_script_in_namespaces(body, ns);
    }

private:
    testkit::scratch_dir dir_;
};

// The words need no quoting.
std::string sysctl_command(const std::vector<std::string>& args) {
    // The result is parsed by a shell, so an argument containing a space or a shell metacharacter
    // would not arrive as a single word.
    std::string command = "sysctl";
    for (const std::string& arg : args) command += " " + arg;
    return command;
}

TEST(Sysctl, ReadingKeys) {
    REQUIRE_NAMESPACES();
    fake_sysctl_tree tree;
    // An unknown key is reported and gives status 1. With -e the message goes but the status stays
    // 1, and the keys after it are still read. Joined to /proc/sys, "../../etc/passwd" would name
    // an existing file, so that row shows the lookup staying inside the tree.
    const std::vector<testkit::applet_row> rows = {
        {"kernel.hostname", {"kernel.hostname"}, "", "kernel.hostname = box\n"},
        {"-n kernel.hostname kernel.ostype", {"-n", "kernel.hostname", "kernel.ostype"}, "", "box\nLinux\n"},
        // Every line of a value repeats the key.
        {"kernel.multi", {"kernel.multi"}, "", "kernel.multi = a b\nkernel.multi = c d\n"},
        // A directory whose name holds a dot keeps it.
        {"net.ipv4.conf.eth0.100.rp_filter",
         {"net.ipv4.conf.eth0.100.rp_filter"},
         "",
         "net.ipv4.conf.eth0.100.rp_filter = 1\n"},
        {"net/ipv4/ip_forward", {"net/ipv4/ip_forward"}, "", "net.ipv4.ip_forward = 0\n"},
        {"kernel.nope", {"kernel.nope"}, "", "", 1, "sysctl: error: 'kernel.nope' is an unknown key\n"},
        {"-e kernel.nope kernel.ostype", {"-e", "kernel.nope", "kernel.ostype"}, "", "kernel.ostype = Linux\n", 1},
        {"../../etc/passwd", {"../../etc/passwd"}, "", "", 1, "sysctl: error: '../../etc/passwd' is an unknown key\n"},
        {"/etc/passwd", {"/etc/passwd"}, "", "", 1, "sysctl: error: '/etc/passwd' is an unknown key\n"},
        {"...", {"..."}, "", "", 1, "sysctl: error: '...' is an unknown key\n"},
    };
    testkit::check_rows(rows, [&](const testkit::applet_row& row) { return tree.run(sysctl_command(row.args)); });
}

TEST(Sysctl, ListingEverything) {
    REQUIRE_NAMESPACES();
    fake_sysctl_tree tree;
    testkit::run_result r = tree.run("sysctl -a; echo status=$?\n");
    EXPECT_EQ(r.err, "");
    // Sorted because directory order is not fixed. The two lines of kernel.multi each carry the
    // key, and vm.empty contributes nothing.
    EXPECT_EQ(sorted_lines(r.out), (std::vector<std::string>{
                                       "kernel.hostname = box",
                                       "kernel.multi = a b",
                                       "kernel.multi = c d",
                                       "kernel.ostype = Linux",
                                       "net.ipv4.conf.eth0.100.rp_filter = 1",
                                       "net.ipv4.ip_forward = 0",
                                       "status=0",
                                   }));
    // -A lists everything as -a does, and -n leaves only the values. In byte order digits come
    // first, then capitals, then small letters.
    r = tree.run("sysctl -n -A\n");
    EXPECT_EQ(sorted_lines(r.out), (std::vector<std::string>{"0", "1", "Linux", "a b", "box", "c d"}));
}

TEST(Sysctl, WritingKeys) {
    REQUIRE_NAMESPACES();
    // A setting without "=" has its own message; one with an empty name or value, or with a path
    // leading out of the tree, is malformed. A well-formed name with no file behind it is an
    // unknown key, and -e silences that message while the status remains 1.
    const std::vector<testkit::applet_row> rows = {
        {"-w kernel.ostype=Plan9", {"-w", "kernel.ostype=Plan9"}, "", "kernel.ostype = Plan9\n"},
        {"-n -w kernel.ostype=Plan9", {"-n", "-w", "kernel.ostype=Plan9"}, "", "Plan9\n"},
        // Only the name's slashes become dots; the value is written as given.
        {"-w kernel/ostype=/usr/a.b", {"-w", "kernel/ostype=/usr/a.b"}, "", "kernel.ostype = /usr/a.b\n"},
        {"-w net.ipv4.conf.eth0.100.rp_filter=2",
         {"-w", "net.ipv4.conf.eth0.100.rp_filter=2"},
         "",
         "net.ipv4.conf.eth0.100.rp_filter = 2\n"},
        {"-w kernel.ostype",
         {"-w", "kernel.ostype"},
         "",
         "",
         1,
         "sysctl: error: 'kernel.ostype' must be of the form name=value\n"},
        {"-w kernel.ostype=",
         {"-w", "kernel.ostype="},
         "",
         "",
         1,
         "sysctl: error: malformed setting 'kernel.ostype='\n"},
        {"-w =x", {"-w", "=x"}, "", "", 1, "sysctl: error: malformed setting '=x'\n"},
        // Settings never create files, and never leave the tree.
        {"-w kernel.newkey=1",
         {"-w", "kernel.newkey=1"},
         "",
         "",
         1,
         "sysctl: error: 'kernel.newkey' is an unknown key\n"},
        {"-e -w kernel.newkey=1", {"-e", "-w", "kernel.newkey=1"}, "", "", 1},
        {"-w ../escape=1", {"-w", "../escape=1"}, "", "", 1, "sysctl: error: malformed setting '../escape=1'\n"},
        {"-w kernel/../../escape=1",
         {"-w", "kernel/../../escape=1"},
         "",
         "",
         1,
         "sysctl: error: malformed setting 'kernel/../../escape=1'\n"},
        {"-w /tmp/escape=1", {"-w", "/tmp/escape=1"}, "", "", 1, "sysctl: error: malformed setting '/tmp/escape=1'\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A new tree for each row, since writes persist in it and would change what later rows
        // start from.
        fake_sysctl_tree tree;
        testkit::expect_row(row, tree.run(sysctl_command(row.args)));
        EXPECT_FALSE(tree.exists("kernel/newkey"));
    }
    // The rows above check what is printed; this part checks what the files hold. One -w covers
    // several settings, and a value keeps its slashes and dots.
    fake_sysctl_tree tree;
    tree.run("sysctl -w kernel.ostype=Plan9 net.ipv4.conf.eth0.100.rp_filter=2\n");
    EXPECT_EQ(tree.read("kernel/ostype"), "Plan9");
    EXPECT_EQ(tree.read("net/ipv4/conf/eth0.100/rp_filter"), "2");
    tree.run("sysctl -w kernel.ostype=a/b.c\n");
    EXPECT_EQ(tree.read("kernel/ostype"), "a/b.c");
}

// Reading the machine's own keys, beside procps: -n drops the names.
TEST(Sysctl, ReadingAgreesWithProcps) {
    if (access("/usr/sbin/sysctl", X_OK) != 0) GTEST_SKIP() << "procps is not installed";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"kernel.ostype"},
             {"-n", "kernel.ostype", "kernel.osrelease"},
             {"-n", "kernel/ostype"},
             {"-n", "-e", "kernel.no-such-key", "kernel.ostype"},
         }) {
        SCOPED_TRACE(testkit::args_label(args));
        // run_program is given the program name as the first argument, while run_applet takes the
        // arguments alone.
        std::vector<std::string> argv = {"sysctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        testkit::run_result ours = testkit::run_applet("sysctl", args);
        testkit::run_result theirs = testkit::run_program("/usr/sbin/sysctl", argv);
        EXPECT_EQ(ours.out, theirs.out);
        // Guards against agreement by default, when both programs print nothing.
        EXPECT_NE(ours.out, "");
    }
}

TEST(Sysctl, SettingsFromAFile) {
    REQUIRE_NAMESPACES();
    fake_sysctl_tree tree;
    const std::string conf =
        "# a comment\n"
        "kernel.hostname = fromfile\n"
        "kernel/ostype=Other   # the rest is a comment\n"
        "   net.ipv4.ip_forward\t1\n"
        "\n"
        "kernel.nothing = 5\n"
        "../outside = 1\n"
        "lonely\n";
    // The quoted EOF keeps the shell from expanding anything in the settings.
    testkit::run_result r = tree.run("/bin/cat > conf <<'EOF'\n" + conf + "EOF\nsysctl -p conf; echo status=$?\n");
    EXPECT_EQ(r.out, "kernel.hostname = fromfile\nkernel.ostype = Other\nnet.ipv4.ip_forward = 1\nstatus=0\n");
    EXPECT_EQ(r.err,
              "sysctl: error: 'kernel.nothing' is an unknown key\n"
              "sysctl: error: malformed setting '../outside=1'\n"
              "sysctl: bad line 8: 1 tokens found, 2 needed\n");
    EXPECT_EQ(tree.read("kernel/hostname"), "fromfile");
    EXPECT_EQ(tree.read("net/ipv4/ip_forward"), "1");

    // Unlike a bad line inside the file, a file that cannot be opened gives status 1.
    r = tree.run("sysctl -p missing; echo status=$?\n");
    EXPECT_EQ(r.err, "sysctl: can't open 'missing': No such file or directory\n");
    EXPECT_EQ(r.out, "status=1\n");

    // Without a file operand, /etc/sysctl.conf (a private one here).
    r = tree.run("sysctl -p; echo status=$?\n",
                 "mount -t tmpfs none /etc && echo 'kernel.ostype = Default' > /etc/sysctl.conf");
    EXPECT_EQ(r.out, "kernel.ostype = Default\nstatus=0\n") << r.err;
}

// watch, stopped by the command it runs (a process the test started).

TEST(Watch, HeaderAndCommand) {
    // watch repeats until it is stopped, so the command kills its parent after printing, and one
    // round of output is left to compare.
    REQUIRE_NAMESPACES();
    testkit::run_options options = {.env = {"COLUMNS=40"}};
    testkit::run_result r = testkit::run_in_namespaces("watch", {"-n", "5", "echo hi; kill $PPID"}, {}, options);
    // At 40 columns the command is cut to make room for the time: "Every 5s: echo hi; k" is 20
    // characters and the date and time 19. A blank line separates this header from the output.
    EXPECT_TRUE(matches(r.out,
                        "^\033\\[H\033\\[JEvery 5s: echo hi; k[0-9]{4}-[0-9]{2}-[0-9]{2} "
                        "[0-9]{2}:[0-9]{2}:[0-9]{2}\n\nhi\n$"))
        << r.out;
    // kill sends SIGTERM, number 15, by default, and death by a signal is reported as 128 plus its
    // number, here 143.
    EXPECT_EQ(r.status, 128 + 15);
    // Separate operands are joined with spaces and run by a shell, so the semicolon and $PPID keep
    // their meaning. -t removes both the header and the blank line after it.
    r = testkit::run_in_namespaces("watch", {"-t", "echo", "hi;", "kill", "$PPID"}, {}, options);
    EXPECT_EQ(r.out, "\033[H\033[Jhi\n");
    // With no command there is nothing to run, and watch fails with status 1. Comparing only the
    // first nine characters leaves the test independent of the rest of the message.
    r = testkit::run_in_namespaces("watch", {"-t"}, {}, options);
    EXPECT_EQ(r.err.substr(0, 9), "Quorlin v");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
