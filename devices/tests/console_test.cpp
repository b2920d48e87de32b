// chvt, openvt and beep. The machine's virtual consoles belong to others, so
// these run in namespaces over a private /dev where the console names are
// plain files: the argument handling and every refusal are real, a switch or
// a tone is not.
#include <gtest/gtest.h>

#include "core/testing/namespaces.h"
#include "core/testing/runner.h"
#include "devices/tests/device_helpers.h"

using testkit::usage_text;

namespace {

const testkit::namespace_options no_consoles = {
    .setup =
        "mount -t tmpfs -o mode=755 none /dev && mknod -m 666 /dev/null c 1 3 && "
        "touch /dev/tty /dev/tty0 /dev/console /dev/tty5",
};

struct row {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

void check_rows(const std::string& applet, const std::vector<row>& rows) {
    for (const auto& r : rows) {
        auto result = testkit::run_in_namespaces(applet, r.args, no_consoles);
        std::string label = applet + " " + testing::PrintToString(r.args);
        EXPECT_EQ(result.out, r.out) << label;
        // getopt names the program by the path it was started with.
        std::string err = result.err;
        const std::string dir = testkit::applet_link_dir() + "/";
        if (err.rfind(dir, 0) == 0) err.erase(0, dir.size());
        EXPECT_EQ(err, r.err) << label;
        EXPECT_EQ(result.status, r.status) << label;
    }
}

TEST(Chvt, ArgumentsAndMissingConsole) {
    REQUIRE_NAMESPACES();
    const std::string usage = usage_text("chvt", "N");
    check_rows("chvt", {
                           {{}, "", usage, 1},
                           {{"--"}, "", usage, 1},
                           {{"1", "2"}, "", usage, 1},
                           {{"--", "1", "2"}, "", usage, 1},
                           {{"0"}, "", "chvt: number 0 is not in 1..63 range\n", 1},
                           {{"64"}, "", "chvt: number 64 is not in 1..63 range\n", 1},
                           {{"two"}, "", "chvt: invalid number 'two'\n", 1},
                           {{"2"}, "", "chvt: can't open console\n", 1},
                           {{"--", "63"}, "", "chvt: can't open console\n", 1},
                       });
}

TEST(Openvt, ArgumentsAndMissingConsole) {
    REQUIRE_NAMESPACES();
    const std::string usage = usage_text("openvt", "[-c N] [-sw] [PROG ARGS]");
    check_rows("openvt",
               {
                   {{"-x"}, "", "openvt: invalid option -- 'x'\n" + usage, 1},
                   {{"-c"}, "", "openvt: option requires an argument -- 'c'\n" + usage, 1},
                   {{"-c", "0", "true"}, "", "openvt: number 0 is not in 1..63 range\n", 1},
                   {{"-c", "64"}, "", "openvt: number 64 is not in 1..63 range\n", 1},
                   {{"true"}, "", "openvt: can't find open VT\n", 1},
                   {{"-s", "-w", "-l", "-f", "-v"}, "", "openvt: can't find open VT\n", 1},
                   // Options after the program are the program's own.
                   {{"true", "-x"}, "", "openvt: can't find open VT\n", 1},
                   {{"-c", "5", "true"}, "", "openvt: VT_GETSTATE: Inappropriate ioctl for device\n", 1},
                   {{"-c", "62", "true"}, "", "openvt: can't open '/dev/tty62': No such file or directory\n", 1},
               });
}

TEST(Beep, ArgumentsAndMissingConsole) {
    REQUIRE_NAMESPACES();
    // The console is opened first, so every use ends there without one.
    check_rows("beep", {
                           {{}, "", "beep: can't open console\n", 1},
                           {{"-f", "1000", "-n", "-f", "2000", "-l", "100"}, "", "beep: can't open console\n", 1},
                           {{"-x"}, "", "beep: can't open console\n", 1},
                           {{"-r", "0"}, "", "beep: can't open console\n", 1},
                       });
}

}  // namespace
