// The one message form and the fatal exit, seen from outside the process.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/messages.h"
#include "core/testing/runner.h"

using testkit::run_in_child;

namespace {

// The body is a plain function pointer, as run_in_child takes it, so the lambdas can't capture
// anything. Each one runs in a forked child, and the globals it sets, such as current_applet or
// message_sinks, can't leak into the next case.
struct message_case {
    const char* name;
    int (*body)(void*);
    const char* expected_out;
    const char* expected_err;
    int status;
};

const message_case message_cases[] = {
    {"plain",
     [](void*) -> int {
         current_applet = "cat";
         report_error("can't open '%s'", "x");
         return 0;
     },
     "", "cat: can't open 'x'\n", 0},
    {"errno text",
     [](void*) -> int {
         current_applet = "cat";
         // errno is set right before the call, since any library call in between could change it.
         errno = ENOENT;
         report_error_errno("can't open '%s'", "x");
         return 0;
     },
     "", "cat: can't open 'x': No such file or directory\n", 0},
    {"errno zero gives no error text",
     [](void*) -> int {
         current_applet = "cat";
         errno = 0;
         report_error_errno("oops");
         return 0;
     },
     "", "cat: oops\n", 0},
    {"text form",
     [](void*) -> int {
         current_applet = "ls";
         errno = EACCES;
         report_error_text("dir");
         return 0;
     },
     "", "ls: dir: Permission denied\n", 0},
    {"empty format, no doubled separator",
     [](void*) -> int {
         current_applet = "yes";
         errno = ENOSPC;
         die_errno_only();
     },
     "", "yes: No space left on device\n", 1},
    {"die uses exit_failure_code",
     [](void*) -> int {
         current_applet = "sort";
         // die takes its status from this variable, so here the child ends with 2 where the other
         // fatal cases end with 1.
         exit_failure_code = 2;
         die("bad %d", 7);
     },
     "", "sort: bad 7\n", 2},
    {"die_errno_text",
     [](void*) -> int {
         current_applet = "rm";
         errno = EISDIR;
         die_errno_text("d");
     },
     "", "rm: d: Is a directory\n", 1},
    {"line end",
     [](void*) -> int {
         current_applet = "getty";
         message_line_end = "\r\n";
         report_error("tty");
         return 0;
     },
     "", "getty: tty\r\n", 0},
    {"sinks zero drops everything",
     [](void*) -> int {
         // No sink means no output, even for report_info, but die must still end the process with
         // status 1.
         message_sinks = 0;
         report_error("x");
         report_info("y");
         die("z");
     },
     "", "", 1},
    {"info goes to stdout without prefix",
     [](void*) -> int {
         current_applet = "x";
         report_info("note %s", "here");
         return 0;
     },
     "note here\n", "", 0},
    {"stdout flushed before the message",
     [](void*) -> int {
         current_applet = "x";
         fputs("first\n", stdout);
         report_error("second");
         return 0;
     },
     "first\n", "x: second\n", 0},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// message_case. A failure then shows the case name instead of raw bytes.
void PrintTo(const message_case& c, std::ostream* os) { *os << c.name; }

class MessageForms : public testing::TestWithParam<message_case> {};

TEST_P(MessageForms, WritesTheOneForm) {
    const message_case& c = GetParam();
    auto r = run_in_child(c.body);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.err, c.expected_err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(All, MessageForms, testing::ValuesIn(message_cases),
                         [](const testing::TestParamInfo<message_case>& info) {
                             std::string name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "errno text" becomes "errno_text". Two cases must not
                             // become equal this way, as the names have to be unique.
                             for (const char* p = info.param.name; *p; p++) name += isalnum(*p) ? *p : '_';
                             return name;
                         });

// The system-log sink, received on a /dev/log of our own in a private mount namespace.
int log_through_private_dev_log(void*) {
    // The exit codes tell the failing stage: 77 for the namespace and mounts, 78 for binding the
    // socket, 79 for no message received.
    if (unshare(CLONE_NEWNS) != 0) return 77;
    // Mounts may be shared with the parent namespace. Making them private first keeps the tmpfs
    // below from covering /dev for the whole system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    // The empty tmpfs hides the real /dev/log, which leaves the path free for bind.
    if (mount("none", "/dev", "tmpfs", 0, "mode=755") != 0) return 77;
    int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "/dev/log");
    // The socket must be bound before report_error runs, or the logger would find nothing to
    // connect to.
    if (bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 78;
    current_applet = "demo";
    message_sinks = SINK_SYSLOG;
    report_error("hello %d", 5);
    char datagram[512];
    // A local datagram is already queued when the send returns, so there is no need to wait. If
    // nothing was sent, this fails at once instead of hanging. One byte is kept back for the
    // terminator.
    ssize_t got = recv(receiver, datagram, sizeof datagram - 1, MSG_DONTWAIT);
    if (got <= 0) return 79;
    datagram[got] = '\0';
    // Standard output carries the datagram back to the test process for checking.
    fputs(datagram, stdout);
    return 0;
}

TEST(MessageSinks, SystemLogGetsTheMessageWithoutPrefixAndNothingOnStderr) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    auto r = run_in_child(log_through_private_dev_log);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The number is facility * 8 + severity: 1 * 8 + 3 = 11.
    EXPECT_EQ(r.out.rfind("<11>", 0), 0u) << r.out;  // user facility, error priority
    EXPECT_NE(r.out.find(": hello 5\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("demo: hello"), std::string::npos) << r.out;
}

}  // namespace
