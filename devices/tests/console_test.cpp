// chvt, openvt and beep. The machine's virtual consoles belong to others, so
// these run in namespaces over a private /dev where the console names are
// plain files: the argument handling and every refusal are real, a switch or
// a tone is not.
#include <gtest/gtest.h>

#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "devices/tests/device_helpers.h"

using testkit::usage_text;

namespace {

const testkit::namespace_options no_consoles = {
    .setup =
        "mount -t tmpfs -o mode=755 none /dev && mknod -m 666 /dev/null c 1 3 && "
        "touch /dev/tty /dev/tty0 /dev/console /dev/tty5",
};

// In namespaces without consoles; getopt names the program by the path it
// was started with, which the rows leave out.
void check_rows(const std::string& applet, const std::vector<testkit::applet_row>& rows) {
    testkit::check_rows(rows, [&](const testkit::applet_row& row) {
        auto result = testkit::run_in_namespaces(applet, row.args, no_consoles);
        const std::string dir = testkit::applet_link_dir() + "/";
        if (result.err.rfind(dir, 0) == 0) result.err.erase(0, dir.size());
        return result;
    });
}

TEST(Chvt, ArgumentsAndMissingConsole) {
    REQUIRE_NAMESPACES();
    const std::string usage = usage_text("chvt", "N");
    check_rows("chvt", {
                           {"no operands", {}, "", "", 1, usage},
                           {"--", {"--"}, "", "", 1, usage},
                           {"1 2", {"1", "2"}, "", "", 1, usage},
                           {"-- 1 2", {"--", "1", "2"}, "", "", 1, usage},
                           {"0", {"0"}, "", "", 1, "chvt: number 0 is not in 1..63 range\n"},
                           {"64", {"64"}, "", "", 1, "chvt: number 64 is not in 1..63 range\n"},
                           {"two", {"two"}, "", "", 1, "chvt: invalid number 'two'\n"},
                           {"2", {"2"}, "", "", 1, "chvt: can't open console\n"},
                           {"-- 63", {"--", "63"}, "", "", 1, "chvt: can't open console\n"},
                       });
}

TEST(Openvt, ArgumentsAndMissingConsole) {
    REQUIRE_NAMESPACES();
    const std::string usage = usage_text("openvt", "[-c N] [-sw] [PROG ARGS]");
    check_rows(
        "openvt",
        {
            {"-x", {"-x"}, "", "", 1, "openvt: invalid option -- 'x'\n" + usage},
            {"-c", {"-c"}, "", "", 1, "openvt: option requires an argument -- 'c'\n" + usage},
            {"-c 0 true", {"-c", "0", "true"}, "", "", 1, "openvt: number 0 is not in 1..63 range\n"},
            {"-c 64", {"-c", "64"}, "", "", 1, "openvt: number 64 is not in 1..63 range\n"},
            {"true", {"true"}, "", "", 1, "openvt: can't find open VT\n"},
            {"-s -w -l -f -v", {"-s", "-w", "-l", "-f", "-v"}, "", "", 1, "openvt: can't find open VT\n"},
            // Options after the program are the program's own.
            {"true -x", {"true", "-x"}, "", "", 1, "openvt: can't find open VT\n"},
            {"-c 5 true", {"-c", "5", "true"}, "", "", 1, "openvt: VT_GETSTATE: Inappropriate ioctl for device\n"},
            {"-c 62 true",
             {"-c", "62", "true"},
             "",
             "",
             1,
             "openvt: can't open '/dev/tty62': No such file or directory\n"},
        });
}

TEST(Beep, ArgumentsAndMissingConsole) {
    REQUIRE_NAMESPACES();
    // The console is opened first, so every use ends there without one.
    check_rows("beep", {
                           {"no operands", {}, "", "", 1, "beep: can't open console\n"},
                           {"-f 1000 -n -f 2000 -l 100",
                            {"-f", "1000", "-n", "-f", "2000", "-l", "100"},
                            "",
                            "",
                            1,
                            "beep: can't open console\n"},
                           {"-x", {"-x"}, "", "", 1, "beep: can't open console\n"},
                           {"-r 0", {"-r", "0"}, "", "", 1, "beep: can't open console\n"},
                       });
}

}  // namespace
