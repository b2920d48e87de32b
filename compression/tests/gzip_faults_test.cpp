// gzip and gunzip under faults: a full or read-only disk, a file size
// limit, a signal in the middle. Afterwards every file holds its old data
// or its new data, and nothing sits under a final name unless complete.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "core/testing/faults.h"
#include "core/testing/namespaces.h"
#include "core/testing/runner.h"

namespace {

// mt19937 gives the same sequence for the same seed, so a test can call this again for the
// expected text instead of keeping a copy. With 26 letters a byte carries under 5 bits, so gzip
// shrinks the text only to somewhat over half its size.
std::string random_text(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + gen() % 26);
    return s;
}

}  // namespace

TEST(GzipFaults, AFullDiskLeavesTheOldFiles) {
    REQUIRE_NAMESPACES();
    struct row {
        const char* what;
        std::string setup;   // on the disk
        std::string script;  // run in $DISK
        std::string out;
        std::string err;
    };
    // 150 KB of random bytes do not fit twice on 256 KB.
    const std::string random_x = "/usr/bin/head -c 150000 /dev/urandom >x; md5sum <x | cut -c1-8 >sum; ";
    // The scripts print the exit status first, then the directory. ls -A shows dot files too, so a
    // temporary left behind would change the listing. The md5 prefix kept in sum tells whether x
    // still has its old bytes.
    const std::vector<row> rows = {
        {"gzip: no room for the output", random_x,
         "gzip x; echo $?; ls -A | tr '\\n' ' '; echo; md5sum <x | cut -c1-8 | cmp -s - sum && echo same",
         "1\nsum x \nsame\n", "gzip: x: short write\n"},
        {"gzip -f: the old output stays", random_x + "echo old >x.gz; ",
         "gzip -f x; echo $?; ls -A | tr '\\n' ' '; echo; cat x.gz", "1\nsum x x.gz \nold\n", "gzip: x: short write\n"},
        {"gunzip: no room for the output", "/usr/bin/head -c 1000000 /dev/zero | gzip -c >x.gz; ",
         "gunzip x.gz; echo $?; ls -A | tr '\\n' ' '; echo; gunzip -c x.gz | wc -c", "1\nx.gz \n1000000\n",
         "gunzip: x.gz: write: No space left on device\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        testkit::disk_fault fault;
        // 256 KiB is 262144 bytes: two copies of 150000 overflow it, and so do the million zeros,
        // although their packed form fits easily.
        fault.size_kib = 256;
        fault.setup = r.setup;
        auto got = testkit::run_on_faulty_disk("cd $DISK && " + r.script, fault);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
    }
}

TEST(GzipFaults, AReadOnlyDiskIsReported) {
    REQUIRE_NAMESPACES();
    testkit::disk_fault fault;
    // The expected listing holds both files, so the setup has to run before the disk turns
    // read-only.
    fault.setup = "echo data >x; gzip -c x >y.gz";
    fault.read_only = true;
    auto got = testkit::run_on_faulty_disk(
        "cd $DISK && gzip x; echo $?; gunzip y.gz; echo $?; ls -A | tr '\\n' ' '; echo; cat x", fault);
    EXPECT_EQ(got.out, "1\n1\nx y.gz \ndata\n");
    EXPECT_EQ(got.err,
              "gzip: can't open 'x.gz': Read-only file system\ngunzip: can't open 'y': Read-only file system\n");
}

TEST(GzipFaults, AFileSizeLimitLeavesNoPartialOutput) {
    testkit::scratch_dir dir;
    dir.write("x", random_text(400000, 1));
    // Two million equal bytes pack to far less than the 100000-byte limit, so y.gz fits under it
    // while its unpacked form overruns it.
    auto packed = testkit::run_applet("gzip", {"-c"}, {.input = std::string(2000000, 'z')});
    dir.write("y.gz", packed.out);
    // 153: ended by SIGXFSZ, as GNU gzip is.
    auto got = testkit::run_with_file_size_limit("gzip x; echo $?; gunzip y.gz; echo $?; ls -A | tr '\\n' ' '; echo",
                                                 100000, {.cwd = dir.path()});
    EXPECT_EQ(got.out, "153\n153\nx y.gz \n");
    EXPECT_EQ(dir.read("x"), random_text(400000, 1));
    EXPECT_EQ(dir.read("y.gz"), packed.out);
}

TEST(GzipFaults, ASignalInTheMiddleLeavesTheInputAlone) {
    testkit::scratch_dir dir;
    // Thirty million letters keep both applets writing well past the 1 MiB at which the signal is
    // sent, so it lands in the middle of the work.
    const std::string data = random_text(30000000, 2);
    const std::string packed = testkit::run_applet("gzip", {"-c"}, {.input = data}).out;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        for (const char* applet : {"gzip", "gunzip"}) {
            SCOPED_TRACE(applet);
            testkit::scratch_dir work;
            bool packing = std::string(applet) == "gzip";
            work.write(packing ? "x" : "x.gz", packing ? data : packed);
            // Matches the hidden file that grows before the final name appears: .gzip* or
            // .gunzip*.
            std::string temporary = std::string(".") + applet + "*";
            auto killed = testkit::kill_when_file_grows(applet, {packing ? "x" : "x.gz"}, work.path(), temporary,
                                                        1 << 20, signal_number);
            ASSERT_TRUE(killed.killed);
            // The shell convention for death by a signal: SIGTERM is 15, so 143.
            EXPECT_EQ(killed.status, 128 + signal_number);
            // Nothing under the final name; the input whole; the temporary
            // gone, except after SIGKILL, which nothing can catch.
            auto listing =
                testkit::run_applet("sh", {"-c", "ls -A | grep -v '^\\.' | tr '\\n' ' '"}, {.cwd = work.path()});
            EXPECT_EQ(listing.out, packing ? "x " : "x.gz ");
            // grep -c prints 0 when nothing matches but then exits with 1, so only the output is
            // compared.
            auto hidden = testkit::run_applet("sh", {"-c", "ls -A | grep -c '^\\.'"}, {.cwd = work.path()});
            EXPECT_EQ(hidden.out, signal_number == SIGKILL ? "1\n" : "0\n");
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing 30 MB of data.
            EXPECT_TRUE(work.read(packing ? "x" : "x.gz") == (packing ? data : packed));
        }
    }
}
