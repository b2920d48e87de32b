// The harness itself: the guard, the namespaces and the terminal runner.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/testing/namespaces.h"
#include "core/testing/pty.h"
#include "core/testing/runner.h"

TEST(Guard, RefusesInvocationsThatReachOutside) {
    struct row {
        const char* applet;
        std::vector<std::string> args;
        bool dangerous;
    };
    // For kill, the targets 0, 1 and negative numbers count as dangerous, while a single ordinary
    // process number doesn't. date, dmesg and sysctl are judged by their arguments: reading is
    // allowed, setting or clearing is not.
    const row rows[] = {
        {"kill", {"-9", "-1"}, true}, {"kill", {"--", "-1234"}, true},
        {"kill", {"1"}, true},        {"kill", {"-s", "TERM", "0"}, true},
        {"kill", {"-l"}, false},      {"kill", {"-9", "4242"}, false},
        {"pkill", {"sleep"}, true},   {"reboot", {}, true},
        {"halt", {"-f"}, true},       {"date", {"-s", "2020-01-01"}, true},
        {"date", {}, false},          {"hwclock", {"-w"}, true},
        {"dmesg", {"-c"}, true},      {"dmesg", {}, false},
        {"getty", {"ttyS0"}, true},   {"sysctl", {"-w", "kernel.x=1"}, true},
        {"sysctl", {"-a"}, false},    {"true", {}, false},
    };
    for (const row& r : rows) EXPECT_EQ(testkit::invocation_is_dangerous(r.applet, r.args), r.dangerous) << r.applet;
    // The refusal has to be recorded as a test failure whose text contains "refused". If the guard
    // let this through, the signal would go to every process the user may signal.
    EXPECT_NONFATAL_FAILURE(testkit::run_applet("kill", {"-9", "-1"}), "refused");
}

TEST(Namespaces, PrivatePidUtsAndFixtureBinds) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    dir.write("passwd", "fixture:x:4242:4242::/home/fixture:/bin/sh\n");
    // Zeroed and read with one byte less, so the name is terminated even if it was cut short.
    char host_name[256] = {};
    gethostname(host_name, sizeof host_name - 1);
    testkit::namespace_options ns;
    ns.binds = {{dir / "passwd", "/etc/passwd"}};
    auto r = testkit::run_script_in_namespaces(
        "echo pid=$$; hostname quorlin-test-host; hostname; cat /etc/passwd; command -v yes", ns);
    EXPECT_EQ(r.status, 0) << r.err;
    // The shell sees itself as process 1, its own host name and the bound passwd file, and it
    // finds yes in the link directory through PATH.
    EXPECT_EQ(r.out, "pid=1\nquorlin-test-host\nfixture:x:4242:4242::/home/fixture:/bin/sh\n" +
                         testkit::applet_link_dir() + "/yes\n");
    // The host name and the real passwd file must be unchanged out here, which shows that the
    // rename and the bind stayed inside the namespaces.
    char after[256] = {};
    gethostname(after, sizeof after - 1);
    EXPECT_STREQ(after, host_name);
    EXPECT_NE(testkit::read_file("/etc/passwd").find("root:"), std::string::npos);
}

TEST(Namespaces, AppletCanBeProcessOne) {
    REQUIRE_NAMESPACES();
    testkit::namespace_options ns;
    // Both settings must hand the applet's own exit status back to the caller.
    ns.applet_is_pid1 = true;
    EXPECT_EQ(testkit::run_in_namespaces("false", {}, ns).status, 1);
    ns.applet_is_pid1 = false;
    EXPECT_EQ(testkit::run_in_namespaces("true", {}, ns).status, 0);
}

TEST(PseudoTerminal, AppletSeesATerminalOfTheGivenSize) {
    // /bin/sh as a black-box reader of the terminal's size.
    testkit::pty_session session("/bin/sh", {"-c", "stty size; read line; echo got:$line"}, 30, 100);
    // Rows come before columns, in the order the constructor takes them.
    EXPECT_TRUE(session.expect("30 100"));
    // A carriage return is what the Enter key sends; the terminal's input processing turns it into
    // the newline that ends the shell's read.
    session.send("hello\r");
    EXPECT_TRUE(session.expect("got:hello"));
    EXPECT_EQ(session.wait(), 0);
}
