// mount and umount, run for real only inside fresh mount namespaces with a
// private /etc (fstab, filesystems, hosts) and a private /dev.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/testing/namespaces.h"
#include "devices/mount_table.h"
#include "devices/tests/device_helpers.h"

namespace {

using testkit::usage_text;

// Shell helpers: show NAME prints the /proc/mounts line of ./NAME with the
// scratch path written ".".
const char script_prelude[] =
    "show() { grep \" $PWD/$1 \" /proc/mounts | sed \"s|$PWD|.|g\"; }\n"
    "st() { echo \"status $?\"; }\n";

// Builds a scratch directory with the mount points a, b and c and a small etc, then runs shell
// scripts that see that etc as /etc. Each test makes a mount_case of its own, so no mount or fstab
// entry carries over from one test to the next. Scripts start in the scratch directory, which lets
// them name targets as plain a or ./a, while /proc/mounts lists absolute paths and show turns
// those back into the short form.
struct mount_case {
    testkit::scratch_dir dir;
    mount_case() {
        // run() binds this directory over /etc, so it has to exist even in the tests that write no
        // fstab.
        mkdir((dir / "etc").c_str(), 0755);
        for (const char* d : {"a", "b", "c"}) mkdir((dir / d).c_str(), 0755);
        // Host names are looked up in /etc/hosts alone, so fileserver below resolves and an
        // unknown name fails without asking a name server.
        dir.write("etc/nsswitch.conf", "hosts: files\n");
        dir.write("etc/hosts", "10.1.2.3 fileserver\n");
    }
    // The text goes to the scratch copy and appears as /etc/fstab through the bind made in run(),
    // so call this before run().
    void fstab(const std::string& text) const { dir.write("etc/fstab", text); }
    // Puts the prelude before the script so that show and st are defined in it. The result carries
    // one exit status for the whole script, so the tests have st print the status of a single
    // command right after it and compare that text.
    testkit::run_result run(const std::string& script) const {
        testkit::namespace_options ns;
        // The directory is bound, not copied: a script that removes /etc/fstab removes the scratch
        // file and leaves the one of the host alone.
        ns.binds = {{dir / "etc", "/etc"}};
        // A private /dev: loop nodes made by mount land here, not on the host.
        ns.setup =
            "mount -t tmpfs -o mode=755 none /dev && mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/full c 1 7";
        // The prelude replaces $PWD by ".", so the working directory must be the scratch path for
        // the expected texts to match.
        return testkit::run_script_in_namespaces(std::string(script_prelude) + script, ns, {.cwd = dir.path()});
    }
    // Detaches loop devices still bound to the image (only ours).
    void release_loops(const std::string& image) const {
        // Loop devices belong to the whole kernel and not to a mount namespace, so one left bound
        // by a script is still there afterwards. This prints one device path per line, without a
        // heading, for the devices backed by image.
        auto r = device_tests::run_host("/usr/sbin/losetup", {"-n", "-O", "NAME", "-j", image});
        size_t start = 0;
        // Takes the output apart line by line. For "/dev/loop0\n/dev/loop1\n" the first end is 10
        // and start moves to 11; then end is 21 and start becomes 22, the size, which ends the
        // loop. A last line without a newline is still taken, because end then falls back to the
        // size.
        while (start < r.out.size()) {
            size_t end = r.out.find('\n', start);
            if (end == std::string::npos) end = r.out.size();
            std::string name = r.out.substr(start, end - start);
            // An empty line would run losetup -d without a proper device name. The result is
            // ignored, since this is only tidying up after the script.
            if (!name.empty()) device_tests::run_host("/usr/sbin/losetup", {"-d", name});
            start = end + 1;
        }
    }
};

// The flag word starts out as MS_SILENT and the words change it from left to right. Words that are
// not recognised are collected, joined by commas, as the data string for the filesystem.
TEST(MountOptions, WordsGiveFlagsAndTheRestIsKernelData) {
    // flags is the exact result and not a mask, so a bit too many fails a row just as a missing
    // one does.
    struct row {
        const char* text;
        uint32_t flags;
        const char* data;
    };
    // A later word can undo an earlier one: "ro,rw" sets MS_RDONLY and clears it again, and async
    // takes back sync but leaves MS_DIRSYNC. Words such as defaults, loop and _netdev set no flag,
    // yet must not reach the kernel as data. In "size=1m,,mode=700,ro" the ro becomes MS_RDONLY,
    // the empty word vanishes, and "size=1m,mode=700" is left.
    const row rows[] = {
        {"", MS_SILENT, nullptr},
        {"defaults,loop,_netdev", MS_SILENT, nullptr},
        {"ro,nosuid,NODEV,noexec", MS_SILENT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr},
        {"ro,rw", MS_SILENT, nullptr},
        {"nosuid,suid,exec", MS_SILENT, nullptr},
        {"sync,async,dirsync,mand", MS_SILENT | MS_DIRSYNC | MS_MANDLOCK, nullptr},
        {"noatime,nodiratime,relatime", MS_SILENT | MS_NOATIME | MS_NODIRATIME | MS_RELATIME, nullptr},
        {"loud", 0, nullptr},
        {"rbind", MS_SILENT | MS_BIND | MS_REC, nullptr},
        {"move,remount", MS_SILENT | MS_MOVE | MS_REMOUNT, nullptr},
        {"make-rslave", MS_SILENT | MS_SLAVE | MS_REC, nullptr},
        {"noauto,sw", MS_SILENT | noauto_bit | swap_bit, nullptr},
        // Recognised, but never the kernel's nosymfollow that shares its old number.
        {"union,UNION", MS_SILENT, nullptr},
        {"size=1m,,mode=700,ro", MS_SILENT | MS_RDONLY, "size=1m,mode=700"},
    };
    for (const row& r : rows) {
        char* data = nullptr;
        EXPECT_EQ(mount_options_to_flags(r.text, &data), r.flags) << r.text;
        // EXPECT_STREQ tells a null pointer from an empty string, so the rows with nullptr demand
        // that no data string is made at all when nothing is left over.
        EXPECT_STREQ(data, r.data) << r.text;
        // The data string belongs to the caller. For the rows without data this is free(nullptr),
        // which does nothing.
        free(data);
    }
}

// Covers the two text helpers behind the options: joining option lists, and testing a type against
// a -t list.
TEST(MountOptions, AddingTextSkipsWordsAlreadyThere) {
    struct row {
        const char* text;
        const char* more;
        const char* result;
    };
    // In the third row nosuid is already there and is skipped, while remount and ro are appended
    // in their order. The first two rows start from nothing, null or empty, and must not gain a
    // leading comma.
    const row rows[] = {
        {nullptr, "ro", "ro"},
        {"", "rw,exec", "rw,exec"},
        {"rw,nosuid", "nosuid,remount,ro", "rw,nosuid,remount,ro"},
        {"size=1m", "size=1m", "size=1m"},
    };
    for (const row& r : rows) {
        // The function gets the address of the pointer and may replace the string, so the text has
        // to come from the heap and not from a literal. A null start stays null, as it is before
        // the first option is added.
        char* text = r.text ? strdup(r.text) : nullptr;
        add_mount_option_text(&text, r.more);
        EXPECT_STREQ(text, r.result);
        free(text);
    }
    // A null list accepts the type asked about. A leading "no" turns the whole answer round: tmpfs
    // fails against "notmpfs,proc" and ext2, which is not listed, passes.
    EXPECT_TRUE(match_type_list("ext2", nullptr));
    EXPECT_TRUE(match_type_list("ext2", "vfat,ext2"));
    EXPECT_FALSE(match_type_list("ext2", "ext3"));
    EXPECT_FALSE(match_type_list("tmpfs", "notmpfs,proc"));
    EXPECT_TRUE(match_type_list("ext2", "notmpfs,proc"));
}

// There is no REQUIRE_NAMESPACES here because the calls have to fail on their arguments alone. An
// argument list that could really mount something does not belong in this test.
TEST(Mount, UsageErrors) {
    // Refused before anything is mounted.
    for (const auto& args : {std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{"-x"}}) {
        // For mount the usage text is only searched for, so other text may stand beside it. For
        // umount below it must be all of the error output.
        auto r = testkit::run_applet("mount", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(usage_text("mount", "[OPTIONS] [-o OPTS] DEVICE NODE")), std::string::npos) << r.err;
    }
    auto r = testkit::run_applet("umount", {});
    EXPECT_EQ(r.err, usage_text("umount", "[OPTIONS] FILESYSTEM|DIRECTORY"));
    EXPECT_EQ(r.status, 1);
}

TEST(Mount, ListsTheMountTableAndFiltersByType) {
    REQUIRE_NAMESPACES();
    mount_case c;
    // The counting lines turn a property into a number: grep -c -v prints 0 when -t tmpfs let no
    // other type through. sort -u folds several proc mounts into one line, and sed cuts at the
    // bracket but leaves the space before it. The last bind puts a directory without a mounts file
    // over /proc, so it must stay at the end; later commands would find no table.
    auto r = c.run(
        "mount -t tmpfs -o size=1m,mode=700 first a; st\n"
        "mount | sed \"s|$PWD|.|g\" | grep '^first'\n"
        "mount -t tmpfs | grep -c -v ' type tmpfs '\n"
        "[ \"$(mount | wc -l)\" = \"$(wc -l </proc/mounts)\" ] && echo same count\n"
        "mount -t proc | sed 's/(.*//' | sort -u\n"
        "mount >/dev/full; st\n"
        // /proc/self stays, through a second proc mount, for whatever the
        // process reads of itself (sanitizer builds do).
        "mkdir /run/p /run/bare && mount -t proc proc /run/p && ln -s /run/p/self /run/bare/self\n"
        "mount --bind /run/bare /proc; mount; st\n");
    // size=1m comes back as size=1024k because the kernel prints the size in its own way. The two
    // closing failures are the write to /dev/full and then the missing table, in the same order as
    // their messages.
    EXPECT_EQ(r.out,
              "status 0\n"
              "first on ./a type tmpfs (rw,relatime,size=1024k,mode=700)\n"
              "0\n"
              "same count\n"
              "proc on /proc type proc \n"
              "status 1\n"
              "status 1\n");
    EXPECT_EQ(r.err, "mount: standard output: No space left on device\nmount: no /proc/mounts\n");
}

TEST(Mount, TmpfsWithOptionWordsAndTypeLists) {
    REQUIRE_NAMESPACES();
    mount_case c;
    // The type list ext2,tmpfs is tried until one fits, so b ends up as tmpfs. --nosuid and -o add
    // up on c. The mount given -n -f -v -s -i must be a real one, which the line for "four" in the
    // table proves. The last two commands hand the kernel an option and a type it does not know.
    auto r = c.run(
        "mount -t tmpfs -o ro,nosuid,nodev,noexec,noatime none a; st; show a\n"
        "mount -r -t ext2,tmpfs two b; st; show b\n"
        "mount -t tmpfs --nosuid -o size=2m -w three c; st; show c\n"
        "umount c; mount -n -f -v -s -i -t tmpfs four c; st; show c\n"
        "mount -t tmpfs -o nosuchword=1 bad c; st\n"
        "mount -t bogusfs none c; st\n");
    // The kernel lists relatime where no other access time option was asked for, so it is missing
    // only beside noatime.
    EXPECT_EQ(r.out,
              "status 0\n"
              "none ./a tmpfs ro,nosuid,nodev,noexec,noatime 0 0\n"
              "status 0\n"
              "two ./b tmpfs ro,relatime 0 0\n"
              "status 0\n"
              "three ./c tmpfs rw,nosuid,relatime,size=2048k 0 0\n"
              "status 0\n"
              "four ./c tmpfs rw,relatime 0 0\n"
              "status 1\n"
              "status 1\n");
    // The two reasons differ: tmpfs rejects the unknown option with EINVAL, and an unknown type
    // gives ENODEV.
    EXPECT_EQ(r.err,
              "mount: mounting bad on c failed: Invalid argument\n"
              "mount: mounting none on c failed: No such device\n");
}

TEST(Mount, RemountKeepsOptionsItIsNotToldToChange) {
    REQUIRE_NAMESPACES();
    mount_case c;
    // A remount replaces the flags of a mount with the ones passed, so mount has to merge the
    // current ones in from /proc/mounts. With rw,nosuid,noexec in the table, "remount,exec" clears
    // noexec and keeps nosuid. The long case nests ten directories of 250 characters under b and
    // uses a source of 3000, which makes a table line of more than 5500 bytes.
    auto r = c.run(
        "mount -t tmpfs -o nosuid,noexec,size=1m t a; st\n"
        // One operand: the options come from /proc/mounts.
        "mount -o remount,ro a; st; show a\n"
        // Two operands: nosuid and noexec stay unless asked away.
        "mount -o remount,rw t a; st; show a\n"
        "mount -o remount,exec t \"$PWD/a\"; st; show a\n"
        "mount -o remount,ro nowhere; st\n"
        // A table line longer than a page is read whole.
        "long=$(printf '%0250d' 0 | tr 0 d); p=b; for i in 1 2 3 4 5 6 7 8 9 10; do p=$p/$long; done; mkdir -p $p\n"
        "src=$(printf '%03000d' 0 | tr 0 s); mount -t tmpfs -o size=1m,nodev $src $p; st\n"
        "mount -o remount,ro $p; st; grep -c \"^$src $PWD/$p tmpfs ro,nodev,\" /proc/mounts; umount $p; st\n");
    // size=1024k stays through the remounts although none of them names it. The lone 1 is the
    // count of the long line, found with ro and with its nodev kept.
    EXPECT_EQ(r.out,
              "status 0\n"
              "status 0\n"
              "t ./a tmpfs ro,nosuid,noexec,relatime,size=1024k 0 0\n"
              "status 0\n"
              "t ./a tmpfs rw,nosuid,noexec,relatime,size=1024k 0 0\n"
              "status 0\n"
              "t ./a tmpfs rw,nosuid,relatime,size=1024k 0 0\n"
              "status 1\n"
              "status 0\nstatus 0\n1\nstatus 0\n");
    // This lookup fails before any mount is tried, so the message speaks of the table and gives no
    // kernel error.
    EXPECT_EQ(r.err, "mount: can't find nowhere in /proc/mounts\n");
}

TEST(Mount, BindMoveAndPropagation) {
    REQUIRE_NAMESPACES();
    mount_case c;
    // The steps build on one another. The tmpfs made on a is moved to c, so show a prints nothing
    // after the move and later steps work on c. The word shared: in mountinfo marks a mount that
    // passes its events on, hence the counts 1 and then 0. After --rbind, b carries the inner
    // mount on b/sub, so a plain umount would find it busy and -l is used.
    auto r = c.run(
        "mount -t tmpfs src a && echo x >a/file; st\n"
        "mount --bind a b; st; cat b/file\n"
        "umount b; mount a b; st; cat b/file; umount b\n"  // a directory source binds
        "mount -o bind,ro a b; st; show b | cut -d' ' -f1-3\n"
        "umount b; mount --move a c; st; cat c/file; show a\n"
        "mount --make-shared c; st; grep -c \" $PWD/c .*shared:\" /proc/self/mountinfo\n"
        "mount --make-private c; st; grep -c \" $PWD/c .*shared:\" /proc/self/mountinfo\n"
        "mount --make-private /nonexistent; st\n"
        "mkdir c/sub; mount -t tmpfs inner c/sub\n"
        "mount --rbind c b; st; show b/sub | cut -d' ' -f1-2\n"
        // The asked flags reach the bind; those of its source stay.
        "umount -l b; mount -t tmpfs -o nosuid,nodev limited a; mount -o bind,ro,noexec a b; st; show b\n"
        "(: >b/x) 2>/dev/null || echo refused; umount b; mount --bind -o nosuid a b; st; show b\n");
    // The first bind of "limited" shows nosuid and nodev from its source plus the ro and noexec
    // asked for. The second is rw without noexec, because those two belonged to the earlier bind
    // and not to a. "refused" is the failed write through the read-only bind.
    EXPECT_EQ(r.out,
              "status 0\n"
              "status 0\nx\n"
              "status 0\nx\n"
              "status 0\n"
              "src ./b tmpfs\n"
              "status 0\nx\n"
              "status 0\n1\n"
              "status 0\n0\n"
              "status 1\n"
              "status 0\n"
              "inner ./b/sub\n"
              "status 0\nlimited ./b tmpfs ro,nosuid,nodev,noexec,relatime 0 0\n"
              "refused\nstatus 0\nlimited ./b tmpfs rw,nosuid,nodev,relatime 0 0\n");
    EXPECT_EQ(r.err, "mount: /nonexistent: No such file or directory\n");
}

TEST(Mount, OneOperandIsLookedUpInFstab) {
    REQUIRE_NAMESPACES();
    mount_case c;
    // The targets in the table are absolute, as in a real fstab, so the scratch path is spliced
    // into each entry.
    std::string d = c.dir.path();
    // Two entries share the target a with different sizes and sources, so the mounted line tells
    // which one was taken.
    c.fstab(
        "# comment\n"
        "early " +
        d +
        "/a tmpfs size=1m 0 0\n"
        "late " +
        d +
        "/a tmpfs size=2m,nodev 0 0\n"
        "bysource " +
        d +
        "/b tmpfs noexec 0 0\n"
        "spaced " +
        d + "/c tmpfs mode=700 0 0\n");
    // The operand is resolved before it is compared: ./a/../a and "." both have to find the
    // absolute target of their entry. A source name works too, as with bysource. The late entry
    // brings size=2m and nodev, and nosuid comes from the command line.
    auto r = c.run(
        "mount ./a/../a -o nosuid; st; show a\n"  // the last match wins, -o is added
        "mount bysource; st; show b\n"
        "cd c && mount . && cd ..; st; show c\n"
        "mount elsewhere; st\n"
        "rm -f /etc/fstab; mount a; st\n");
    EXPECT_EQ(r.out,
              "status 0\n"
              "late ./a tmpfs rw,nosuid,nodev,relatime,size=2048k 0 0\n"
              "status 0\n"
              "bysource ./b tmpfs rw,noexec,relatime 0 0\n"
              "status 0\n"
              "spaced ./c tmpfs rw,relatime,mode=700 0 0\n"
              "status 1\n"
              "status 1\n");
    // A name that is not in the table and a table that cannot be read give different messages. The
    // first leaves the file out of suspicion, the second names the system error.
    EXPECT_EQ(r.err,
              "mount: can't find elsewhere in /etc/fstab\n"
              "mount: can't read '/etc/fstab': No such file or directory\n");
}

TEST(Mount, AllMountsFstabEntriesAndCountsFailures) {
    REQUIRE_NAMESPACES();
    mount_case c;
    std::string d = c.dir.path();
    // Three entries must be left out by -a: the noauto one, the one of type swap, and the one with
    // the option sw although its type is tmpfs. The last two have targets that do not exist, so
    // they fail on each run that picks them.
    c.fstab("one " + d +
            "/a tmpfs noatime 0 0\n"
            "skipped " +
            d +
            "/b tmpfs noauto 0 0\n"
            "/dev/swapdisk none swap sw 0 0\n"
            "swapword " +
            d +
            "/b tmpfs sw 0 0\n"
            "two " +
            d +
            "/c tmpfs defaults 0 0\n"
            "broken " +
            d +
            "/missing tmpfs defaults 0 0\n"
            "worse " +
            d + "/missing2 tmpfs defaults 0 0\n");
    // -t notmpfs passes over the tmpfs entries; the swap line gets through that filter and must
    // still be left alone, so the status is 0. -O noatime picks the first entry only, and -O
    // nonoatime picks those without that word.
    auto r = c.run(
        "mount -a; st; show a; show b; show c\n"
        "mount -a; st\n"  // mounted targets are skipped, the two failures stay
        "umount a c; mount -a -t notmpfs; st; show a\n"
        "mount -a -O noatime; st; show a; show c; umount a\n"
        "mount -a -O nonoatime -t tmpfs; st; show a; show c\n");
    // The status is the number of entries that failed, 2 here. Entries that are already mounted do
    // not count on the second run.
    EXPECT_EQ(r.out,
              "status 2\n"
              "one ./a tmpfs rw,noatime 0 0\n"
              "two ./c tmpfs rw,relatime 0 0\n"
              "status 2\n"
              "status 0\n"
              "status 0\n"
              "one ./a tmpfs rw,noatime 0 0\n"
              "status 2\n"
              "two ./c tmpfs rw,relatime 0 0\n");
    std::string failures = "mount: mounting broken on " + d +
                           "/missing failed: No such file or directory\n"
                           "mount: mounting worse on " +
                           d + "/missing2 failed: No such file or directory\n";
    // The same pair of messages comes from three of the five runs: the first, the second and the
    // last. The other two filter the broken entries out.
    EXPECT_EQ(r.err, failures + failures + failures);
}

TEST(Mount, AllNeverTurnsManyFailuresIntoSuccess) {
    REQUIRE_NAMESPACES();
    mount_case c;
    std::string table;
    // None of the targets exists, so each of the 256 entries fails. An exit status keeps only its
    // low eight bits, and 256 would arrive as 0; the count has to stop at 255.
    for (int i = 0; i < 256; ++i)
        table += "t" + std::to_string(i) + " " + c.dir.path() + "/none" + std::to_string(i) + " tmpfs defaults 0 0\n";
    c.fstab(table);
    auto r = c.run("mount -a 2>/dev/null; st\n");
    EXPECT_EQ(r.out, "status 255\n");
}

TEST(Mount, TypeProbingFollowsTheFilesystemsFiles) {
    REQUIRE_NAMESPACES();
    mount_case c;
    // The reader has to get past a comment, a lone star, a nodev entry and an empty line before it
    // comes to tmpfs, which is indented. The mount on a succeeds only if that last line is
    // understood.
    c.dir.write("etc/filesystems", "# ours first\n*\nnodev\tproc\n\n   tmpfs\n");
    // The empty file bound over /proc/filesystems takes away the second source of types after
    // /etc/filesystems is gone. That mount sends its error to standard output, so r.err holds the
    // message for b alone.
    auto r = c.run(
        "mount probed a; st; show a\n"
        "rm /etc/filesystems; mount probed b; st\n"
        // No type to try at all: the failure says so, not what an earlier call left.
        ": >nothing; /usr/bin/mount --bind nothing /proc/filesystems; mount probed c 2>&1; st\n");
    EXPECT_EQ(r.out,
              "status 0\nprobed ./a tmpfs rw,relatime 0 0\nstatus 1\n"
              "mount: mounting probed on c failed: No such device\nstatus 1\n");
    // Without ours, only the kernel's block filesystems are tried; none takes "probed".
    EXPECT_EQ(r.err.rfind("mount: mounting probed on b failed: ", 0), 0u) << r.err;
}

TEST(Mount, LoopMountsOfAnExt2Image) {
    REQUIRE_NAMESPACES();
    // The image needs a real ext2 filesystem, and the tool that makes it may not be installed.
    if (access("/usr/sbin/mkfs.ext2", X_OK) != 0) GTEST_SKIP() << "needs mkfs.ext2 (Debian package e2fsprogs)";
    mount_case c;
    std::string image = c.dir / "disk.img";
    c.fstab(image + " " + c.dir.path() + "/c ext2 ro 0 0\n");
    // The image is made outside the namespaces. -F lets mkfs.ext2 work on an ordinary file without
    // asking.
    auto made = device_tests::run_host(
        "/bin/sh", {"-c", "truncate -s 2M '" + image + "' && /usr/sbin/mkfs.ext2 -q -F '" + image + "'"});
    ASSERT_EQ(made.status, 0) << made.err;
    // Plain "mount disk.img a" sets up a loop device without being told to, and dev keeps its name
    // for the later steps. The entry for c asks for ro while a and b hold the same device
    // read-write, which the kernel refuses as busy. umount by device name removes both mounts and
    // frees the device. -D keeps the device bound, so the script detaches it itself.
    auto r = c.run(
        "mount disk.img a; st; echo hello >a/greeting\n"
        "dev=$(grep \" $PWD/a \" /proc/mounts | cut -d' ' -f1); echo \"$dev\" | grep -c '^/dev/loop[0-9]*$'\n"
        "/usr/bin/stat -c '%F %a' \"$dev\"\n"
        "mount -t ext2 disk.img b; st\n"  // the same image shares the device
        "[ \"$(grep \" $PWD/b \" /proc/mounts | cut -d' ' -f1)\" = \"$dev\" ] && echo shared; cat b/greeting\n"
        // Busy only counts without -a; the shared device stays with a.
        "mount -a; st; mount c; st; cat /sys/block/${dev#/dev/}/loop/autoclear\n"
        "umount \"$dev\"; st; grep -c \"$PWD\" /proc/mounts; losetup -j \"$PWD/disk.img\" | wc -l\n"
        "mount -o loop disk.img a; st; dev=$(grep \" $PWD/a \" /proc/mounts | cut -d' ' -f1)\n"
        "umount -D a; st; losetup -j \"$PWD/disk.img\" | wc -l; losetup -d \"$dev\"\n"
        "mount -t xfs,ext2 disk.img a; st; show a | cut -d' ' -f3; umount a\n"
        "losetup -j \"$PWD/disk.img\" | wc -l\n");
    // Comes before the checks and covers a script that stopped halfway. When the script has let go
    // of its devices, losetup lists nothing and this does nothing.
    c.release_loops(image);
    // The busy mount counts as 0 under -a and as 1 when c is named. The 0 on the same line is the
    // autoclear flag read from /sys. After umount by device, both the mounts and the bound devices
    // count 0; after -D one device is left.
    EXPECT_EQ(r.out,
              "status 0\n1\n"
              "block special file 600\n"
              "status 0\n"
              "shared\nhello\n"
              "status 0\nstatus 1\n0\n"
              "status 0\n0\n0\n"
              "status 0\n"
              "status 0\n1\n"
              "status 0\next2\n"
              "0\n");
    // The number of the loop device depends on the host, so the message is checked by its
    // beginning and its end.
    EXPECT_EQ(r.err.find("mount: mounting /dev/loop"), 0u) << r.err;
    EXPECT_NE(r.err.find(" on " + c.dir.path() + "/c failed: Device or resource busy\n"), std::string::npos) << r.err;
    // The first newline is also the last character, so there is exactly one line and mount -a said
    // nothing. On empty output both sides would be the same huge value; the check of the beginning
    // is what rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(Mount, WriteProtectedImagesAreMountedReadOnly) {
    REQUIRE_NAMESPACES();
    if (access("/usr/sbin/mkfs.ext2", X_OK) != 0) GTEST_SKIP() << "needs mkfs.ext2 (Debian package e2fsprogs)";
    mount_case c;
    // The image gets a directory of its own, so that only this one becomes read-only and the mount
    // points stay as they are.
    mkdir((c.dir / "ro").c_str(), 0755);
    std::string image = c.dir / "ro/disk.img";
    auto made = device_tests::run_host(
        "/bin/sh", {"-c", "truncate -s 2M '" + image + "' && /usr/sbin/mkfs.ext2 -q -F '" + image + "'"});
    ASSERT_EQ(made.status, 0) << made.err;
    // Binding ro onto itself makes it a mount, and remount,bind,ro then makes that bind read-only,
    // so not even root can open the image for writing. For the last mount the loop nodes are
    // removed and /dev is made read-only, so no new node can be made and the set-up itself fails.
    auto r = c.run(
        "mount --bind ro ro && mount -o remount,bind,ro ro; st\n"
        "mount -t ext2 -o loud ro/disk.img a; st; show a | cut -d' ' -f2-4; umount a\n"
        "mount -t ext2 ro/disk.img b; st; show b | cut -d' ' -f4\n"
        "umount b; losetup -j \"$PWD/ro/disk.img\" | wc -l\n"
        "rm -f /dev/loop*; /usr/bin/mount -o remount,ro /dev; mount ro/disk.img a 2>&1; st\n");
    c.release_loops(image);
    // ro appears in the options of both mounts although neither asked for it. The 0 says that
    // umount released the loop device.
    EXPECT_EQ(r.out,
              "status 0\nstatus 0\n./a ext2 ro,relatime\nstatus 0\nro,relatime\n0\n"
              "mount: can't setup loop device: Read-only file system\nstatus 1\n");
    EXPECT_EQ(r.err.find("mount: /dev/loop"), 0u) << r.err;
    EXPECT_NE(r.err.find(" is write-protected, mounting read-only\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // said once: only the loud mount tells
}

// A refusal that ends mount after it bound the image lets the loop device go.
TEST(Mount, RefusedLoopMountsLeaveNoDeviceBound) {
    REQUIRE_NAMESPACES();
    if (access("/usr/sbin/mkfs.ext2", X_OK) != 0) GTEST_SKIP() << "needs mkfs.ext2 (Debian package e2fsprogs)";
    mount_case c;
    std::string image = c.dir / "disk.img";
    auto made = device_tests::run_host(
        "/bin/sh", {"-c", "truncate -s 2M '" + image + "' && /usr/sbin/mkfs.ext2 -q -F '" + image + "'"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The nodes exist beforehand, so only the mount itself needs a capability.
    auto r = c.run(
        "i=0; while [ $i -lt 64 ]; do mknod -m 600 /dev/loop$i b 7 $i; i=$((i+1)); done\n"
        "setpriv --bounding-set=-all --inh-caps=-all -- mount -t ext2 disk.img a; st\n"
        "losetup -j \"$PWD/disk.img\" | wc -l\n");
    c.release_loops(image);
    // With an empty bounding set the process is still root by id and can open the nodes, but mount
    // is refused. The 0 shows that the device bound for the attempt was let go before the exit.
    EXPECT_EQ(r.out, "status 1\n0\n");
    EXPECT_EQ(r.err, "mount: permission denied (are you root?)\n");
}

TEST(Mount, NfsSourcesNeedAnAddress) {
    REQUIRE_NAMESPACES();
    mount_case c;
    // A source written host:/path is taken for NFS and its host is looked up first. With -t tmpfs
    // the same form is just a name, goes to the kernel unchanged and is shown in the table.
    auto r = c.run(
        "mount nosuchhost.invalid:/export a; st\n"
        "mount fileserver:/export a; st\n"
        "mount -t tmpfs 10.0.0.1:/export a; st; show a\n");
    EXPECT_EQ(r.out, "status 1\nstatus 1\nstatus 0\n10.0.0.1:/export ./a tmpfs rw,relatime 0 0\n");
    // The kernel here has no nfs; the name resolved through /etc/hosts.
    EXPECT_EQ(r.err,
              "mount: bad address 'nosuchhost.invalid'\n"
              "mount: mounting fileserver:/export on a failed: No such device\n");
}

// The executable gives up borrowed ids at start, so a set-user-id copy
// gives an ordinary user no power to mount or unmount.
TEST(Mount, SetUserIdCopiesGiveOrdinaryUsersNoPower) {
    REQUIRE_NAMESPACES();
    mount_case c;
    // The user with id 65534 has to pass through the scratch directory to reach the copy and the
    // mount point.
    chmod(c.dir.path().c_str(), 0755);
    // The copy carries the set-user-id bit, and the two links choose by their names which command
    // it runs as. show a prints nothing, since no mount may have been made.
    auto r = c.run(
        "cp \"$(command -v mount)\" ./quorlin && chmod 4755 quorlin && ln -s quorlin mount && ln -s quorlin umount\n"
        "setpriv --reuid=65534 --regid=65534 --clear-groups ./mount -t tmpfs none a; st; show a\n"
        "setpriv --reuid=65534 --regid=65534 --clear-groups ./umount /proc; st\n");
    EXPECT_EQ(r.out, "status 1\nstatus 1\n");
    EXPECT_EQ(r.err, "mount: permission denied (are you root?)\numount: can't umount /proc: Operation not permitted\n");
}

TEST(Umount, DetachesByTargetOrDeviceAndReportsFailures) {
    REQUIRE_NAMESPACES();
    mount_case c;
    // Two mounts are stacked on a, so the first umount uncovers t1 and the second removes it. In
    // "umount a b c" nothing is mounted on c; that makes the status 1, but a and b must be gone
    // all the same. Opening a FIFO that has no other end would block, so a hang here points at the
    // release step.
    auto r = c.run(
        "mount -t tmpfs t1 a && mount -t tmpfs t2 a; umount a; st; show a; umount a; st; show a\n"
        "umount a; st\n"
        "umount nothing-here; st\n"
        "mount -t tmpfs x a; mount -t tmpfs y b; umount a b c; st; show a; show b\n"
        // The source names a FIFO: the release of loop devices must not open it.
        "mkfifo fifo; mount -t tmpfs \"$PWD/fifo\" a; umount a; st; show a\n");
    EXPECT_EQ(r.out,
              "status 0\nt1 ./a tmpfs rw,relatime 0 0\n"
              "status 0\n"
              "status 1\n"
              "status 1\n"
              "status 1\n"
              "status 0\n");
    // EINVAL stands for a directory that is no mount point, ENOENT for a path that does not exist.
    EXPECT_EQ(r.err,
              "umount: can't umount a: Invalid argument\n"
              "umount: can't umount nothing-here: No such file or directory\n"
              "umount: can't umount c: Invalid argument\n");
}

TEST(Umount, BusyTargetsForcedLazyOrRemountedReadOnly) {
    REQUIRE_NAMESPACES();
    mount_case c;
    std::string d = c.dir.path();
    // Standing inside a mount keeps it busy. -r falls back to a read-only remount and then counts
    // as success, while -l detaches at once. With -t proc the tmpfs does not match, so no remount
    // is tried. In the last case a file is open for writing, which makes the remount fail as well,
    // and b stays rw.
    auto r = c.run(
        "mount -t tmpfs -o nosuid,noexec held a; st\n"
        "cd a; umount ../a; st; umount -f ../a; st\n"
        "umount -r ../a; st; cd ..; show a\n"
        "cd a; umount -l ../a; st; cd ..; show a\n"
        "mount -t tmpfs busy b; cd b; umount -r -t proc ../b; st\n"
        "exec 3>file; umount -r -d -n -v -i ../b; st; exec 3>&-; cd ..; show b\n");
    // The remount keeps nosuid and noexec, so the old options are carried over and only ro is
    // added.
    EXPECT_EQ(r.out,
              "status 0\n"
              "status 1\nstatus 1\n"
              "status 0\nheld ./a tmpfs ro,nosuid,noexec,relatime 0 0\n"
              "status 0\n"
              "status 1\n"
              "status 1\nbusy ./b tmpfs rw,relatime 0 0\n");
    // Most messages name the full target found in the table. With -t proc no entry matched, and
    // the operand appears as it was typed, ../b.
    EXPECT_EQ(r.err, "umount: can't umount " + d +
                         "/a: Device or resource busy\n"
                         "umount: can't forcibly umount " +
                         d +
                         "/a: Device or resource busy\n"
                         "umount: held busy - remounted read-only\n"
                         "umount: can't umount ../b: Device or resource busy\n"
                         "umount: can't remount busy read-only\n");
}

TEST(Umount, AllAndTypeLists) {
    REQUIRE_NAMESPACES();
    mount_case c;
    std::string d = c.dir.path();
    // The second proc on /run/p still shows the real mounts after /proc is covered, so the counts
    // do not rest on the made-up table. Its ghost entry has no directory and gives -a one failure,
    // while the three real mounts must go. Once the table is removed, umount -a cannot work, but
    // umount with a named target still must.
    auto r = c.run(
        "mount -t tmpfs t1 a; mount -t tmpfs t2 b; mount --bind b c\n"
        "umount -t tmpfs; st; show c\n"  // -t alone: the most recent tmpfs
        "mount -t ramfs r c; umount -a -t ramfs; st; show a; show b; show c\n"
        // A table of our own over /proc/mounts, so -a reaches only these.
        "mount -t tmpfs t3 c; mkdir /run/p && mount -t proc proc /run/p\n"
        "printf 't1 %s/a tmpfs rw 0 0\\nt2 %s/b tmpfs rw 0 0\\nt3 %s/c tmpfs rw 0 0\\n"
        "ghost %s/gone tmpfs rw 0 0\\n' \"$PWD\" \"$PWD\" \"$PWD\" \"$PWD\" >/run/fake\n"
        "mkdir /run/fp && cp /run/fake /run/fp/mounts && ln -s /run/p/self /run/fp/self && mount --bind /run/fp /proc\n"
        "umount -a; st; grep -c \" $PWD/\" /run/p/mounts\n"
        "rm /proc/mounts; umount -a; st\n"
        "mount -t tmpfs t1 a; umount a; st; grep -c \" $PWD/\" /run/p/mounts\n");
    // The bind on c is the newest tmpfs, so it alone goes and show c prints nothing. After the
    // ramfs step a and b are untouched.
    EXPECT_EQ(r.out,
              "status 0\n"
              "status 0\nt1 ./a tmpfs rw,relatime 0 0\nt2 ./b tmpfs rw,relatime 0 0\n"
              "status 1\n0\n"
              "status 1\n"
              "status 0\n0\n");
    EXPECT_EQ(r.err, "umount: can't umount " + d +
                         "/gone: No such file or directory\n"
                         "umount: can't open '/proc/mounts': No such file or directory\n");
}

}  // namespace
