// The fault-injection kit itself: each fault really happens.
#include "core/testing/faults.h"

#include <gtest/gtest.h>

#include "core/testing/namespaces.h"

TEST(FaultKit, SmallDiskFillsAndReadOnlyDiskRefusesWrites) {
    REQUIRE_NAMESPACES();
    testkit::disk_fault small;
    // 16 KiB is 16 * 1024 = 16384 bytes, exactly what wc finds after head, asked for 100000, runs
    // out of room and exits with 1.
    small.size_kib = 16;
    auto full =
        testkit::run_on_faulty_disk("/usr/bin/head -c 100000 /dev/zero >$DISK/f; echo \"$?\"; wc -c <$DISK/f", small);
    EXPECT_EQ(full.out, "1\n16384\n");
    EXPECT_EQ(full.err, "/usr/bin/head: error writing 'standard output': No space left on device\n");

    testkit::disk_fault read_only;
    // The setup command has to run while the disk still takes writes; reading "old" back proves
    // that it did.
    read_only.setup = "echo old >kept";
    read_only.read_only = true;
    auto refused =
        testkit::run_on_faulty_disk("cat $DISK/kept; touch $DISK/new 2>/dev/null || echo refused", read_only);
    EXPECT_EQ(refused.out, "old\nrefused\n");
}

TEST(FaultKit, FileSizeLimitStopsTheWriter) {
    testkit::scratch_dir dir;
    auto r = testkit::run_with_file_size_limit("/usr/bin/head -c 5000 /dev/zero >f; echo \"$?\"; wc -c <f", 1024,
                                               {.cwd = dir.path()});
    EXPECT_EQ(r.out, "153\n1024\n");  // 128 + SIGXFSZ
}

TEST(FaultKit, KillComesWhenTheFileHasGrown) {
    testkit::scratch_dir dir;
    // Status 137 is 128 + 9, SIGKILL. The size is checked as "at least" because the loop may go on
    // writing between the measurement and the kill. In the second run the shell's process number
    // is part of the name, hence the pattern.
    auto r = testkit::kill_when_file_grows("sh", {"-c", "while :; do echo line; done >out"}, dir.path(), "out", 4096);
    EXPECT_TRUE(r.killed);
    EXPECT_EQ(r.status, 137);
    EXPECT_GE(dir.read("out").size(), 4096u);

    // A name not known in advance.
    auto temporary =
        testkit::kill_when_file_grows("sh", {"-c", "while :; do echo line; done >.tmp$$"}, dir.path(), ".tmp*", 4096);
    EXPECT_TRUE(temporary.killed);
    EXPECT_EQ(temporary.status, 137);

    // The script writes only 6 bytes and ends by itself, far below the 1 MiB mark, so its own
    // status comes back.
    auto quick = testkit::kill_when_file_grows("sh", {"-c", "echo short >out"}, dir.path(), "out", 1 << 20);
    EXPECT_FALSE(quick.killed);
    EXPECT_EQ(quick.status, 0);
}
