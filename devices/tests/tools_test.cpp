// clear, blockdev, dmesg and hwclock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/testing/namespaces.h"
#include "core/testing/pty.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "devices/device_tools.h"
#include "devices/tests/device_helpers.h"
#include "devices/tests/device_helpers_ns.h"

using device_tests::run_host;
using device_tests::run_powerless;
using testkit::run_applet;
using testkit::usage_text;

namespace {

// Runs the four tools as whole commands and compares exact output, error text and exit status,
// partly against the host's own util-linux programs. Tables of rows or cases carry most
// expectations, and a loop device built over a scratch file gives blockdev something real to
// query. Tests that need root, a readable kernel log or the absence of a clock skip themselves
// when the host does not fit, while privileged clock and log operations run through a helper that
// expects the kernel to refuse them. The last test calls the adjustment file parser directly.
TEST(Clear, HomesAndErases) {
    auto r = run_applet("clear", {});
    EXPECT_EQ(r.out, "\033[H\033[J");
    EXPECT_EQ(r.status, 0);
    auto screen = testkit::run_on_pty("clear", {"ignored"}, {{"", 200}});
    EXPECT_EQ(screen.screen, "\033[H\033[J");
    EXPECT_EQ(screen.status, 0);
    // A closed output is a failure.
    auto closed =
        testkit::run_program("/bin/sh", {"sh", "-c", "\"$0\" >&-; echo $?", testkit::applet_link_dir() + "/clear"});
    EXPECT_EQ(closed.out, "1\n");
    auto full = testkit::run_program("/bin/sh",
                                     {"sh", "-c", "\"$0\" >/dev/full; echo $?", testkit::applet_link_dir() + "/clear"});
    EXPECT_EQ(full.out, "1\n");
}

// A loop device over a sparse file, detached again when the test ends.
class loop_device {
public:
    // Sizes the image first, because losetup fixes the device size from the file when it attaches.
    // On success losetup prints the chosen device and a newline, which is cut off here. On failure
    // path_ stays empty and why_ keeps the error text, so callers must test path() before using
    // the device.
    explicit loop_device(const std::string& image, off_t size) {
        truncate_file(image, size);
        auto r = run_host("/usr/sbin/losetup", {"-f", "--show", image});
        if (r.status == 0 && !r.out.empty()) path_ = r.out.substr(0, r.out.size() - 1);
        else why_ = r.err;
    }
    ~loop_device() {
        // An empty path means nothing was attached, so there is nothing to detach.
        if (!path_.empty()) run_host("/usr/sbin/losetup", {"-d", path_});
    }
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

private:
    static void truncate_file(const std::string& path, off_t size) {
        // The file must exist before truncate can extend it. Growing an empty file this way writes
        // no data, so the image stays sparse. A failure is recorded without stopping the test.
        testkit::write_file(path, "");
        if (truncate(path.c_str(), size) != 0) ADD_FAILURE() << "truncate " << path;
    }
    std::string path_, why_;
};

TEST(Blockdev, QueriesMatchUtilLinux) {
    // Attaching a loop device needs root and the control node; without either the test says
    // nothing about the tool, so it skips.
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "needs root and loop devices";
    testkit::scratch_dir dir;
    // 3 * 1024 * 1024 + 512 is 3146240 bytes, or 6145 sectors of 512. The odd last sector would
    // expose rounding to a larger unit. The device is declared after dir, so it is destroyed first
    // and detached while the directory object still exists.
    loop_device loop(dir / "disk.img", 3 * 1024 * 1024 + 512);
    if (loop.path().empty()) GTEST_SKIP() << "losetup failed: " << loop.why();
    const std::string dev = loop.path();
    testkit::check_rows("blockdev", {
                                        {"--getsz dev", {"--getsz", dev}, "", "6145\n"},
                                        {"--getsize dev", {"--getsize", dev}, "", "6145\n"},
                                        {"--getsize64 dev", {"--getsize64", dev}, "", "3146240\n"},
                                        {"--getss dev", {"--getss", dev}, "", "512\n"},
                                        {"--getro dev", {"--getro", dev}, "", "0\n"},
                                    });
    // The same queries are compared with the host's blockdev. --getbsz appears only here, so its
    // expected value comes from the peer instead of a fixed number.
    for (std::string query : {"--getsz", "--getsize", "--getsize64", "--getss", "--getbsz", "--getro"}) {
        auto ours = run_applet("blockdev", {query, dev});
        auto peer = run_host("/usr/sbin/blockdev", {query, dev});
        EXPECT_EQ(ours.out, peer.out) << query;
    }
    // These rows depend on their order: --setro must be seen by the next --getro, and --setrw must
    // undo it before the later rows. A block size of 1024 is accepted and 1000 refused, because
    // the kernel wants a power of two.
    testkit::check_rows(
        "blockdev",
        {
            {"--setro dev", {"--setro", dev}, "", ""},
            {"--getro dev", {"--getro", dev}, "", "1\n"},
            {"--setrw dev", {"--setrw", dev}, "", ""},
            {"--getro dev", {"--getro", dev}, "", "0\n"},
            {"--setbsz 1024 dev", {"--setbsz", "1024", dev}, "", ""},
            {"--setbsz 1000 dev", {"--setbsz", "1000", dev}, "", "", 1, "blockdev: " + dev + ": Invalid argument\n"},
            {"--flushbufs dev", {"--flushbufs", dev}, "", ""},
            // A loop device without partition scanning refuses.
            {"--rereadpt dev", {"--rereadpt", dev}, "", "", 1, "blockdev: " + dev + ": Invalid argument\n"},
        });
    // Asks the host's tool as well, so the restored writable state is confirmed by something other
    // than the applet under test.
    EXPECT_EQ(run_host("/usr/sbin/blockdev", {"--getro", dev}).out, "0\n");
    // Every write to /dev/full fails with ENOSPC, so a result that never reached its reader must
    // turn into an error and status 1.
    auto lost = run_host("/bin/sh", {"-c", testkit::applet_link_dir() + "/blockdev --getsz " + dev + " >/dev/full"});
    EXPECT_EQ(lost.err, "blockdev: standard output: No space left on device\n");
    EXPECT_EQ(lost.status, 1);
}

TEST(Blockdev, BadArgumentsShowTheUsage) {
    const std::string usage = usage_text("blockdev", "OPTION BLOCKDEV");
    // Wrong words and wrong operand counts give only the usage, while a bad number or a device
    // error gives one specific message. 2147483648 is one above the largest accepted value.
    // /dev/null opens but is a character device, so its rows get past parsing and fail in the
    // ioctl.
    testkit::check_rows(
        "blockdev",
        {
            {"no operands", {}, "", "", 1, usage},
            {"--getsz", {"--getsz"}, "", "", 1, usage},
            {"getsz /dev/null", {"getsz", "/dev/null"}, "", "", 1, usage},
            {"-getsz /dev/null", {"-getsz", "/dev/null"}, "", "", 1, usage},
            {"--bogus /dev/null", {"--bogus", "/dev/null"}, "", "", 1, usage},
            {"-- /dev/null", {"--", "/dev/null"}, "", "", 1, usage},
            {"--getsz /dev/null extra", {"--getsz", "/dev/null", "extra"}, "", "", 1, usage},
            {"--setbsz 4096", {"--setbsz", "4096"}, "", "", 1, usage},
            {"--setbsz 4096 /dev/null extra", {"--setbsz", "4096", "/dev/null", "extra"}, "", "", 1, usage},
            {"--setbsz x /dev/null", {"--setbsz", "x", "/dev/null"}, "", "", 1, "blockdev: invalid number 'x'\n"},
            {"--setbsz 2147483648 /dev/null",
             {"--setbsz", "2147483648", "/dev/null"},
             "",
             "",
             1,
             "blockdev: number 2147483648 is not in 0..2147483647 range\n"},
            {"--getsz /nonexistent",
             {"--getsz", "/nonexistent"},
             "",
             "",
             1,
             "blockdev: can't open '/nonexistent': No such file or directory\n"},
            {"--getsz /dev/null",
             {"--getsz", "/dev/null"},
             "",
             "",
             1,
             "blockdev: /dev/null: Inappropriate ioctl for device\n"},
            {"--setro /dev/null",
             {"--setro", "/dev/null"},
             "",
             "",
             1,
             "blockdev: /dev/null: Inappropriate ioctl for device\n"},
        });
}

// The priority prefixes of the raw log, removed as the tool does.
std::string without_prefixes(const std::string& raw) {
    // Copies the text while dropping a leading <...> from each line, so "<6>a\n<4>b<c>\n" becomes
    // "a\nb<c>\n". line_start is true only at the beginning and after a newline, which is why the
    // <c> inside the second line survives.
    std::string out;
    bool line_start = true;
    for (size_t i = 0; i < raw.size(); i++) {
        if (line_start && raw[i] == '<') {
            size_t close = raw.find('>', i);
            // Without a closing '>' the '<' is ordinary text and is copied.
            if (close != std::string::npos) i = close + 1;
            // A prefix at the very end leaves no character to copy, and going on would append one
            // from beyond the text.
            if (i >= raw.size()) break;
        }
        out += raw[i];
        line_start = raw[i] == '\n';
    }
    return out;
}

TEST(Dmesg, PrintsTheKernelLogWithoutPriorities) {
    // Our read must come before the peer's: lines logged in between then appear only in the peer's
    // text, where they cannot break the searches below.
    auto ours = run_applet("dmesg", {});
    auto peer = run_host("/usr/bin/dmesg", {"-r"});
    if (peer.status != 0) GTEST_SKIP() << "the kernel log is not readable here: " << peer.err;
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.err, "");
    ASSERT_FALSE(ours.out.empty());
    EXPECT_EQ(ours.out.back(), '\n');
    // No later line may begin with '<'; the next check covers the first line, which has no newline
    // before it.
    EXPECT_EQ(ours.out.find("\n<"), std::string::npos);
    EXPECT_NE(ours.out[0], '<');
    // The log may grow between the two reads: our text ends where the peer's
    // text stood, so its last lines are found in the peer's.
    std::string expected = without_prefixes(peer.out);
    // Takes up to the last 400 characters, then drops everything through the first newline, since
    // the cut usually falls inside a line. If there is no newline, npos + 1 wraps to 0 and the
    // whole tail is kept.
    std::string tail = ours.out.substr(ours.out.size() > 400 ? ours.out.size() - 400 : 0);
    tail = tail.substr(tail.find('\n') + 1);
    EXPECT_NE(expected.find(tail), std::string::npos) << tail;
    // The first line is checked separately, so both ends of our output are matched against the
    // peer's.
    std::string head = ours.out.substr(0, ours.out.find('\n') + 1);
    EXPECT_NE(expected.find(head), std::string::npos) << head;

    // A small size still reads with the smallest buffer.
    auto small = run_applet("dmesg", {"-s", "100"});
    EXPECT_EQ(small.status, 0);
    // The limit is the 16384 byte buffer plus one byte, enough for a closing newline.
    EXPECT_LE(small.out.size(), 16384u + 1);
    // Only a log well above the buffer size can be expected to fill it. The bound of 8000 leaves
    // room for removed prefixes yet is far more than a literal 100 byte read could give.
    if (peer.out.size() > 20000) {
        EXPECT_GT(small.out.size(), 8000u);
    }
    auto exact = run_applet("dmesg", {"-s", "16384"});
    EXPECT_EQ(exact.status, 0);
    EXPECT_LE(exact.out.size(), 16385u);

    auto lost = run_host("/bin/sh", {"-c", testkit::applet_link_dir() + "/dmesg >/dev/full"});
    EXPECT_EQ(lost.err, "dmesg: standard output: No space left on device\n");
    EXPECT_EQ(lost.status, 1);
}

TEST(Dmesg, OptionErrors) {
    const std::string usage = usage_text("dmesg", "[-c] [-n LEVEL] [-s SIZE]");
    testkit::check_rows("dmesg", {
                                     {"-x", {"-x"}, "", "", 1, "dmesg: invalid option -- 'x'\n" + usage},
                                     {"-s", {"-s"}, "", "", 1, "dmesg: option requires an argument -- 's'\n" + usage},
                                     {"-s big", {"-s", "big"}, "", "", 1, "dmesg: invalid number 'big'\n"},
                                 });
}

TEST(Dmesg, ClearingAndLevelAreRefusedWithoutPrivilege) {
    REQUIRE_NAMESPACES();
    // "-n x" reports the number, not klogctl, so the argument is checked before the kernel is
    // called. The empty row shows that a plain read is refused too.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-c"}, "dmesg: klogctl: Operation not permitted\n"},
        {{"-c", "-s", "100"}, "dmesg: klogctl: Operation not permitted\n"},
        {{"-n", "1"}, "dmesg: klogctl: Operation not permitted\n"},
        {{"-n", "x"}, "dmesg: invalid number 'x'\n"},
        {{}, "dmesg: klogctl: Operation not permitted\n"},
    };
    for (const auto& c : cases) {
        auto r = run_powerless("dmesg", c.args);
        std::string label = testing::PrintToString(c.args);
        // Status 99 ends the test with the helper's error text, before the comparisons could blame
        // the applet.
        ASSERT_NE(r.status, 99) << r.err;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.status, 1) << label;
    }
}

TEST(Hwclock, ReportsAMissingOrWrongClock) {
    // The rows expect opening the default clock to fail, so either device node makes them
    // meaningless.
    if (access("/dev/rtc", F_OK) == 0 || access("/dev/rtc0", F_OK) == 0) GTEST_SKIP() << "a real clock is present";
    testkit::check_rows(
        "hwclock",
        {
            {"no operands", {}, "", "", 1, "hwclock: can't open '/dev/misc/rtc': No such file or directory\n"},
            {"-r", {"-r"}, "", "", 1, "hwclock: can't open '/dev/misc/rtc': No such file or directory\n"},
            {"-r -u", {"-r", "-u"}, "", "", 1, "hwclock: can't open '/dev/misc/rtc': No such file or directory\n"},
            {"-f /nonexistent/rtc",
             {"-f", "/nonexistent/rtc"},
             "",
             "",
             1,
             "hwclock: can't open '/nonexistent/rtc': No such file or directory\n"},
            {"-l -f /dev/null",
             {"-l", "-f", "/dev/null"},
             "",
             "",
             1,
             "hwclock: RTC_RD_TIME: Inappropriate ioctl for device\n"},
            {"-r -f/dev/null",
             {"-r", "-f/dev/null"},
             "",
             "",
             1,
             "hwclock: RTC_RD_TIME: Inappropriate ioctl for device\n"},
        });
}

TEST(Hwclock, OptionRulesShowTheUsage) {
    const std::string usage = usage_text("hwclock", "[-r] [-s] [-w] [-t] [-l] [-u] [-f FILE]");
    // -l with -u and -r with -t are refused in both orders, with the usage alone. An unknown
    // letter or a missing argument puts its own message before the usage.
    testkit::check_rows("hwclock",
                        {
                            {"-l -u", {"-l", "-u"}, "", "", 1, usage},
                            {"-u -l", {"-u", "-l"}, "", "", 1, usage},
                            {"-r -t", {"-r", "-t"}, "", "", 1, usage},
                            {"-t -r", {"-t", "-r"}, "", "", 1, usage},
                            {"-x", {"-x"}, "", "", 1, "hwclock: invalid option -- 'x'\n" + usage},
                            {"-f", {"-f"}, "", "", 1, "hwclock: option requires an argument -- 'f'\n" + usage},
                        });
}

TEST(Hwclock, SettingPathsInNamespacesWithoutPrivilege) {
    REQUIRE_NAMESPACES();
    const std::string usage = usage_text("hwclock", "[-r] [-s] [-w] [-t] [-l] [-u] [-f FILE]");
    // Conflicting actions stop at the usage. With /dev/null as the clock, -s fails on its read and
    // -w on its write, which shows the first ioctl each one reaches. The -t rows get as far as
    // settimeofday, which is refused.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-r", "-w"}, usage},
        {{"-w", "-s"}, usage},
        {{"-s", "-t"}, usage},
        {{"-s", "-f", "/dev/null"}, "hwclock: RTC_RD_TIME: Inappropriate ioctl for device\n"},
        {{"-w", "-f", "/dev/null"}, "hwclock: RTC_SET_TIME: Inappropriate ioctl for device\n"},
        {{"-w", "-u", "-f", "/nonexistent"}, "hwclock: can't open '/nonexistent': No such file or directory\n"},
        {{"-t"}, "hwclock: settimeofday: Operation not permitted\n"},
        {{"-t", "-u"}, "hwclock: settimeofday: Operation not permitted\n"},
    };
    for (const auto& c : cases) {
        auto r = run_powerless("hwclock", c.args);
        std::string label = testing::PrintToString(c.args);
        ASSERT_NE(r.status, 99) << r.err;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.status, 1) << label;
    }
}

TEST(Hwclock, AdjustmentFileNamesUtc) {
    testkit::scratch_dir dir;
    // The word counts on any line, with or without a newline, but must start the line in capitals.
    // With 127 x's the first piece is full and the next begins "UTC"; with 126 the first piece
    // also takes the 'U' and the next begins "TC".
    const struct {
        std::string content;
        bool utc;
    } cases[] = {
        {"0.0 0 0.0\n0\nUTC\n", true},
        {"0.0 0 0.0\n0\nLOCAL\n", false},
        {"UTC", true},
        {" UTC\n", false},
        {"utc\n", false},
        {"", false},
        // A long line is read in pieces; a piece may begin with the word.
        {std::string(127, 'x') + "UTC\n", true},
        {std::string(126, 'x') + "UTC\n", false},
    };
    for (const auto& c : cases) {
        dir.write("adjtime", c.content);
        EXPECT_EQ(rtc_utc_in_file((dir / "adjtime").c_str()), c.utc) << c.content;
    }
    // A missing file counts as not UTC, the same as an empty one.
    EXPECT_FALSE(rtc_utc_in_file((dir / "missing").c_str()));
}

}  // namespace
