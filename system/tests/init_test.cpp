// init and halt/poweroff/reboot, run for real as process 1 of a fresh PID
// namespace: the kernel's reboot there only ends that namespace's init, with
// SIGHUP for a restart and SIGINT for halt and power-off. The mount namespace
// gets a scratch /dev (a plain file as the console, our own /dev/log
// receiver), a writable layer over /etc for the inittab, and stand-ins for
// the host's umount, reboot and init, which the built-in table names.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/messages.h"
#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"

namespace {

using testkit::run_result;

// The console form of the first message: a carriage return in front and a newline behind. The
// system log gets the same text without the return, so the log expectations spell it out
// separately.
const std::string started = "\rinit started: " + std::string(version_banner) + "\n";
// The console lines between the shutdown entries and the final request to the kernel. Tests append
// "Requesting system ..." themselves, because that line depends on which signal was sent.
const std::string going_down =
    "\rThe system is going down NOW!\n\rSent SIGTERM to all processes\n"
    "\rSent SIGKILL to all processes\n";

// Collects the datagrams sent to a socket while a run goes on (the host's
// queue is short, so a sender would block if nobody read).
class log_receiver {
public:
    // With read_none the socket is bound but never read, like a log daemon
    // that is stopped: its queue fills after a few datagrams.
    explicit log_receiver(const std::string& path, bool read_none = false) {
        // The socket has to be bound before the run starts, since init sends its first message
        // straight away. A failed bind is recorded as a test failure but does not stop the
        // constructor, so the reader thread exists either way.
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays terminated even when
        // strncpy fills the field.
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind " << path;
        // Set before the thread starts and never changed afterwards, which is why it can be a
        // plain bool although the reader thread looks at it.
        paused_ = read_none;
        reader_ = std::thread([this] { collect(); });
    }
    // Destroying a thread object that is still joinable would end the whole test program, so the
    // destructor joins through stop() even when nobody asked for the messages.
    ~log_receiver() { stop(); }
    // Ends the reader and returns everything received so far. A second call finds the thread no
    // longer joinable, skips the teardown and returns the same list, so an explicit stop()
    // followed by the destructor closes the socket once.
    std::vector<std::string> stop() {
        if (reader_.joinable()) {
            done_ = true;
            // After the join no other thread touches messages_, so the loop below can append to it
            // without a lock.
            reader_.join();
            // What a paused receiver's queue holds at the end.
            char datagram[1024];
            // MSG_DONTWAIT makes an empty queue return -1 and end the loop instead of blocking.
            // For a receiver that was reading, this also picks up datagrams that came in after its
            // last poll.
            for (ssize_t got; (got = recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT)) > 0;)
                messages_.emplace_back(datagram, static_cast<size_t>(got));
            close(fd_);
        }
        return messages_;
    }

private:
    // Runs on the reader thread until done_ is set. Neither branch sleeps longer than 50 ms at a
    // time, so stop() waits about that long at most before the join succeeds.
    void collect() {
        while (!done_) {
            if (paused_) {
                usleep(50000);
                continue;
            }
            pollfd p = {fd_, POLLIN, 0};
            int ready = poll(&p, 1, 50);
            if (ready > 0) {
                char datagram[1024];
                ssize_t got = recv(fd_, datagram, sizeof datagram, 0);
                if (got > 0) messages_.emplace_back(datagram, static_cast<size_t>(got));
                continue;
            }
        }
    }
    int fd_ = -1;
    // Written by the thread that calls stop() and read by the reader, hence atomic.
    std::atomic<bool> done_{false};
    bool paused_ = false;
    // Belongs to the reader thread until it is joined, and to the caller of stop() from then on.
    // Nothing may read it in between.
    std::vector<std::string> messages_;
    std::thread reader_;
};

// What one run starts from. The inittab, rcs and files texts pass through expand(), so the marks
// work there; console and args are used as they are.
struct init_setup {
    bool with_inittab = true;
    std::string inittab;                                     // "@D@" is the scratch directory, "@B@" the applet links
    std::string rcs;                                         // /etc/init.d/rcS when not empty
    std::string console;                                     // what the console file holds at the start
    // The path of a pty slave in these tests. The output then goes to the terminal rather than to
    // the scratch file, so such tests collect it from the pty master and not from
    // init_outcome::console.
    std::string console_terminal;                            // a terminal bound over the console instead
    bool with_dev_tty = false;                               // the host's /dev/tty in the scratch /dev
    // Pairs of a name relative to the scratch directory and the content. They are written with
    // mode 0755 after the standard files, so an entry with the same name replaces one of those.
    std::vector<std::pair<std::string, std::string>> files;  // more scratch files
    std::vector<std::string> args;
    std::string applet = "init";
    bool applet_is_pid1 = true;
    bool log_unread = false;
};

// What a run left behind, gathered after the namespaces have ended. The console and wtmp texts
// come from the scratch files, the log from the receiver.
struct init_outcome {
    run_result result;
    std::string console;
    // A datagram that lacks the expected form is kept here whole, so that a failing test prints
    // it.
    std::vector<std::string> log;  // texts after "init: "
    bool log_form_ok = true;       // every datagram at daemon.info from "init"
    std::string wtmp;
    std::string dir;
};

// Replaces each mark with its path: with a directory of /tmp/x, "@D@/out" becomes "/tmp/x/out".
// The search restarts at the beginning after each replacement, so a path must not contain its own
// mark or the loop would not end.
std::string expand(std::string text, const std::string& dir) {
    const std::pair<std::string, std::string> marks[] = {{"@D@", dir}, {"@B@", testkit::applet_link_dir()}};
    for (auto& [mark, value] : marks)
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
}

// Prepares the scratch files, builds the shell script that mounts them inside the namespaces, runs
// the applet with a log receiver listening, and collects the outcome. The caller owns the
// directory, so it can read further files from it afterwards or use it for a second run.
init_outcome run_init(const init_setup& setup, testkit::scratch_dir& dir) {
    const std::string d = dir.path();
    mkdir((d + "/dev").c_str(), 0755);
    // A bind mount needs an existing target, so empty files stand where the script mounts the real
    // devices.
    dir.write("dev/null", "");
    if (setup.with_dev_tty) dir.write("dev/tty", "");
    dir.write("dev/console", setup.console);
    // Bound over /var/log/wtmp by the script. It starts empty, so the records a test finds in it
    // were written during its own run.
    dir.write("wtmp", "");
    dir.write("fake-umount", "#!/bin/sh\necho stand-in umount \"$@\"\n", 0755);
    dir.write("fake-systemd", "#!/bin/sh\necho stand-in for the host tool\n", 0755);
    for (auto& [name, content] : setup.files) dir.write(name, expand(content, d), 0755);
    // The order of the mounts matters. The devices are bound into the scratch directory first,
    // because once it covers /dev the host's nodes can no longer be reached by name; --rbind
    // rather than --bind then carries those inner mounts along. The overlay sends writes under
    // /etc to the scratch directory, so tests can rewrite /etc/inittab without changing the
    // host's. The directory path is put in single quotes and must not contain one.
    std::string script =
        "D='" + d +
        "'\n"
        "mount --bind /dev/null \"$D/dev/null\"\n" +
        (setup.with_dev_tty ? "mount --bind /dev/tty \"$D/dev/tty\"\n" : "") +
        (setup.console_terminal.empty() ? std::string()
                                        : "mount --bind '" + setup.console_terminal + "' \"$D/dev/console\"\n") +
        "mount --rbind \"$D/dev\" /dev\n"
        "mkdir -p \"$D/etc-upper\" \"$D/etc-work\"\n"
        "mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$D/etc-upper\",workdir=\"$D/etc-work\" /etc\n"
        "mount --bind \"$D/wtmp\" /var/log/wtmp\n"
        // The built-in table runs umount -a -r: never the host's here.
        "for dir in /sbin /usr/sbin /bin /usr/bin; do\n"
        "  if [ -e $dir/umount ]; then mount --bind \"$D/fake-umount\" $dir/umount; fi\n"
        "  for tool in reboot init; do\n"
        "    if [ -e $dir/$tool ]; then mount --bind \"$D/fake-systemd\" $dir/$tool; fi\n"
        "  done\n"
        "done\n";
    // Appended after the overlay mount, so the copy lands in the writable layer and not in the
    // host's /etc.
    if (setup.with_inittab) {
        dir.write("inittab", expand(setup.inittab, d));
        script += "cp \"$D/inittab\" /etc/inittab\n";
    }
    if (!setup.rcs.empty()) {
        dir.write("rcS", expand(setup.rcs, d), 0755);
        script += "mkdir -p /etc/init.d\ncp \"$D/rcS\" /etc/init.d/rcS\n";
    }
    testkit::namespace_options ns;
    ns.applet_is_pid1 = setup.applet_is_pid1;
    ns.setup = script;
    testkit::run_options options;
    // A plain file is no virtual console, so init turns "linux" into vt102.
    options.env = {"CONSOLE=/dev/console", "TERM=linux"};
    options.deadline_seconds = 40;
    // Closing a socket does not remove its file, and bind fails on an existing path. Without this
    // a second run_init on the same directory, as in RefusesToRunAsAnotherProcess, could not set
    // up its log.
    unlink((dir / "dev/log").c_str());
    // Created outside the namespaces but inside the directory that covers /dev there, so init
    // finds the socket as /dev/log.
    log_receiver receiver(dir / "dev/log", setup.log_unread);
    init_outcome outcome;
    outcome.result = testkit::run_in_namespaces(setup.applet, setup.args, ns, options);
    // Stopping after the run has returned means that everything sent during the run is already
    // queued or collected.
    for (const std::string& datagram : receiver.stop()) {
        // The search text is 7 characters long, so at + 7 is where the message begins: "<30>...
        // init: reloading /etc/inittab" yields "reloading /etc/inittab". The number in front is
        // facility times 8 plus severity, here 3 * 8 + 6 for daemon.info.
        size_t at = datagram.find(" init: ");
        if (datagram.rfind("<30>", 0) != 0 || at == std::string::npos) {
            outcome.log_form_ok = false;
            outcome.log.push_back(datagram);
        } else {
            outcome.log.push_back(datagram.substr(at + 7));
        }
    }
    // Read through the scratch directory, outside the mount namespace. With console_terminal set,
    // this is still the plain file underneath the terminal and holds just the initial text.
    outcome.console = dir.read("dev/console");
    outcome.wtmp = dir.read("wtmp");
    outcome.dir = d;
    return outcome;
}

// Counts the lines that begin with the prefix. Calling rfind with position 0 can match nowhere but
// at the start, and each match adds 1.
int count_of(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (auto& line : lines) n += line.rfind(prefix, 0) == 0;
    return n;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (auto& line : lines) all += line + "\n";
    return all;
}

// Process ids vary: "pid 123" becomes "pid N".
std::string without_pids(std::string text) {
    // Moves past each "pid " before looking for the next, so the loop advances even when no digits
    // follow. "starting pid 12, tty ''" becomes "starting pid N, tty ''", while a "pid " without a
    // number stays unchanged.
    for (size_t at = 0; (at = text.find("pid ", at)) != std::string::npos;) {
        at += 4;
        size_t end = at;
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) end++;
        if (end > at) text.replace(at, end - at, "N");
    }
    return text;
}

// The runner reports death by a signal as 128 plus its number, so a restart shows as 129 and a
// halt or power-off as 130. The last two look alike here; the console text has to tell them apart.
constexpr int killed_by_sighup = 128 + 1;  // the namespace's reboot
constexpr int killed_by_sigint = 128 + 2;  // the namespace's halt and power-off

// The table lists wait before sysinit, yet sysinit entries must run first, then wait, then once.
// The final kill -TERM asks for the reboot, which runs the shutdown entry before everything is
// killed.
TEST(InitTable, ActionsRunInTheirOrderAndBadLinesAreReported) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    setup.inittab =
        "# the table\n"
        "::wait:/bin/echo wait-one\n"
        "::sysinit:/bin/echo sysinit-one\n"
        "tty9::bogus:/bin/echo never\n"
        "::once\n"
        "::respawn:\n"
        "::sysinit:/bin/echo sysinit-two # a comment ends the command\n"
        "\n"
        "::shutdown:/bin/echo shutting \\\n"
        "down\n"
        "::Wait:/bin/echo case matters\n"
        "::once:/bin/sh -c 'echo once-one; kill -TERM 1'\n";
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    // All the complaints come before the first command's output, since the whole table is read
    // before anything is started.
    EXPECT_EQ(o.console, started +
                             "\rBad inittab entry at line 4\n"
                             "\rBad inittab entry at line 5\n"
                             "\rBad inittab entry at line 6\n"
                             "\rBad inittab entry at line 11\n"
                             "sysinit-one\nsysinit-two\nwait-one\nonce-one\nshutting down\n" +
                             going_down + "\rRequesting system reboot\n");
    EXPECT_TRUE(o.log_form_ok) << joined(o.log);
    // The comment is cut at the # and the blank before it stays, hence 'sysinit-two ' with a
    // trailing space. The log is expected to end with the SIGTERM line; the SIGKILL and reboot
    // messages are checked on the console alone.
    EXPECT_EQ(without_pids(joined(o.log)), "init started: " + std::string(version_banner) +
                                               "\n"
                                               "Bad inittab entry at line 4\nBad inittab entry at line 5\n"
                                               "Bad inittab entry at line 6\nBad inittab entry at line 11\n"
                                               "starting pid N, tty '': '/bin/echo sysinit-one'\n"
                                               "starting pid N, tty '': '/bin/echo sysinit-two '\n"
                                               "starting pid N, tty '': '/bin/echo wait-one'\n"
                                               "starting pid N, tty '': '/bin/sh -c 'echo once-one; kill -TERM 1''\n"
                                               "starting pid N, tty '': '/bin/echo shutting down'\n"
                                               "The system is going down NOW!\nSent SIGTERM to all processes\n");
}

TEST(InitTable, TerminalsCommandsAndDuplicateLines) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    // tty2 and /dev/tty2 name one terminal: the second line replaces the
    // first, so only one process runs, with the later action. The shell
    // characters make a command run as /bin/sh -c "exec ...".
    setup.inittab =
        "tty2::sysinit:/bin/sh @D@/report first\n"
        "/dev/tty2::once:/bin/sh @D@/report first\n"
        "tty3::sysinit:echo to-tty3 >&2\n"
        "::wait:/bin/sh -c 'cat @D@/out > @D@/out-before-once 2>/dev/null; true'\n"
        "::sysinit:-/bin/sh @D@/show-args one  two\n"
        "::sysinit:-echo login-shell $0\n"
        "::sysinit:/no/such/program\n"
        "nosuchtty::sysinit:/bin/echo never\n"
        "::sysinit:/bin/echo " +
        std::string(300, 'a') +
        "\n"
        "::once:/bin/sh @D@/stop-when-reported\n";
    setup.files = {{"report", "echo \"$1 on $(readlink /proc/self/fd/0) $(tty >/dev/null; echo $?)\" >> @D@/out\n"},
                   {"show-args", "tr '\\0' ' ' < /proc/$$/cmdline; echo\n"},
                   {"stop-when-reported", "while [ ! -s @D@/out ]; do sleep 0.1; done\nkill -TERM 1\n"},
                   {"dev/tty2", ""},
                   {"dev/tty3", ""}};
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    // The wait entry copies the report before the once entries start. An empty copy shows that the
    // merged tty2 line did not run with its first action, sysinit.
    EXPECT_EQ(dir.read("out-before-once"), "");
    EXPECT_EQ(dir.read("out"), "first on /dev/tty2 1\n");
    EXPECT_EQ(dir.read("dev/tty3"), "to-tty3\n");
    // The two blanks in "one  two" separate arguments and so shrink to one, and the trailing blank
    // is the last zero byte of the command line. $0 is "-/bin/sh" in both login-shell forms. The
    // long command is cut to 255 characters; "/bin/echo " takes 10 of them, which leaves 245
    // letters.
    EXPECT_EQ(o.console, started + "-/bin/sh " + dir.path() + "/show-args one two \n" +
                             "login-shell -/bin/sh\n"
                             "\rcan't run '/no/such/program': No such file or directory\n"
                             "\rcan't open /dev/nosuchtty: No such file or directory\n" +
                             std::string(255 - 10, 'a') + "\n" + going_down + "\rRequesting system reboot\n");
    std::string log = without_pids(joined(o.log));
    EXPECT_NE(log.find("starting pid N, tty '/dev/tty2': '/bin/sh " + dir.path() + "/report first'\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("can't run '/no/such/program': No such file or directory\n"), std::string::npos) << log;
    EXPECT_NE(log.find("can't open /dev/nosuchtty: No such file or directory\n"), std::string::npos) << log;
    // Messages are cut to 125 characters.
    int long_lines = 0;
    for (auto& line : o.log)
        if (line.find("/bin/echo aaaa") != std::string::npos) {
            long_lines++;
            EXPECT_EQ(line.size(), 125u) << line;
        }
    // Makes sure the loop above really met the long line; with no match its length check would
    // never have run.
    EXPECT_EQ(long_lines, 1);
}

TEST(InitTable, MissingInittabGivesTheBuiltInTable) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    setup.with_inittab = false;
    setup.rcs = "#!/bin/sh\necho rcS ran first > @D@/rcs\n";
    // The Enter prompt overwrites the first 46 bytes of tty2; the shell then
    // reads the rest, after the Enter that ends the prompt.
    std::string prompt = "\nPlease press Enter to activate this console. ";
    // In a plain file, reading and writing share one offset. The prompt moves it over the dots,
    // the newline then serves as the Enter key, and the shell reads the command that follows,
    // which ends the run.
    setup.files = {{"dev/tty2", std::string(prompt.size(), '.') + "\n" + "echo shell $0 on tty2; kill -TERM 1\n"},
                   {"dev/tty3", ""},
                   {"dev/tty4", ""}};
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    EXPECT_EQ(dir.read("rcs"), "rcS ran first\n");
    std::string tty2 = dir.read("dev/tty2");
    // The newline right after the prompt is the one written beforehand, which shows that the
    // prompt covered the dots exactly.
    EXPECT_EQ(tty2.rfind(prompt + "\n", 0), 0u) << tty2;
    EXPECT_NE(tty2.find("shell -/bin/sh on tty2\n"), std::string::npos) << tty2;
    EXPECT_EQ(tty2.find("not found"), std::string::npos) << tty2;  // the Enter line was consumed
    EXPECT_EQ(dir.read("dev/tty3").rfind(prompt, 0), 0u);
    EXPECT_EQ(o.console.rfind(started + prompt, 0), 0u) << o.console;
    // The built-in shutdown entry, here our stand-in for umount.
    // Respawned console shells may prompt in between.
    EXPECT_NE(o.console.find("stand-in umount -a -r\n"), std::string::npos) << o.console;
    std::string end = going_down + "\rRequesting system reboot\n";
    // The min keeps the subtraction from wrapping below zero when the console text is shorter than
    // the expected ending. The whole text is then compared and the check fails with a readable
    // message.
    EXPECT_EQ(o.console.substr(o.console.size() - std::min(o.console.size(), end.size())), end) << o.console;
    std::string log = without_pids(joined(o.log));
    EXPECT_NE(log.find("starting pid N, tty '': '/etc/init.d/rcS'\n"), std::string::npos) << log;
    // The empty name is the console's own entry, whose terminal field is empty in the log.
    for (const char* tty : {"/dev/tty2", "/dev/tty3", "/dev/tty4", ""})
        EXPECT_NE(log.find("tty '" + std::string(tty) + "': '-/bin/sh'\n"), std::string::npos) << tty << log;
}

// The console as a real terminal: init sets its modes, and the askfirst
// shell starts only once Enter was typed there.
TEST(InitConsole, TerminalModesAndEnterPrompt) {
    REQUIRE_NAMESPACES();
    // O_NOCTTY keeps the test process from acquiring the pty as its own controlling terminal,
    // which init's child needs to be able to take. All the fatal assertions come before the thread
    // is started, as returning with it unjoined would end the program.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_path = ptsname(master);
    // Held open so the terminal never hangs up while init reopens it.
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Filled by the typist thread and read by the test after the join, so it needs no lock.
    std::string screen;
    std::atomic<bool> done{false};
    // Plays the user at the terminal: it gathers the output and answers the prompt once. The poll
    // timeout lets it notice done even when the terminal is silent.
    std::thread typist([&] {
        bool answered = false;
        while (!done) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[1024];
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) continue;
            screen.append(buffer, static_cast<size_t>(got));
            // Looks through everything received so far, because the prompt can arrive split over
            // several reads.
            if (!answered && screen.find("Please press Enter to activate this console. ") != std::string::npos) {
                answered = true;
                // The first return answers the prompt and the rest is a command for the shell that
                // it starts. The terminal's icrnl mode turns each return into a newline. The size
                // leaves out the terminating zero byte.
                const char keys[] = "\recho shell on $(tty); kill -TERM 1\r";
                EXPECT_EQ(write(master, keys, sizeof keys - 1), static_cast<ssize_t>(sizeof keys - 1));
            }
        }
    });
    testkit::scratch_dir dir;
    init_setup setup;
    setup.console_terminal = slave_path;
    setup.inittab = "::sysinit:stty -a\n::askfirst:-/bin/sh\n";
    init_outcome o = run_init(setup, dir);
    // The thread has to be joined before the master is closed, or it would go on polling a
    // descriptor that is no longer open.
    done = true;
    typist.join();
    close(slave);
    close(master);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    // A fresh terminal has none of ixoff, clocal, -iutf8.
    for (const char* setting : {"intr = ^C", "quit = ^\\", "erase = ^?", "kill = ^U", "eof = ^D", "start = ^Q",
                                "stop = ^S", "susp = ^Z", "line = 0"})
        EXPECT_NE(screen.find(setting), std::string::npos) << setting << "\n" << screen;
    // Splits the stty output into whole words. A plain search would find "echo" inside "echoe" and
    // "ixany" inside "-ixany", so a wrong mode could go unnoticed. Runs of separators give no
    // empty words, since a word is kept only when it has a length.
    std::vector<std::string> words;
    for (size_t at = 0; at < screen.size();) {
        size_t end = screen.find_first_of(" \r\n;", at);
        if (end == std::string::npos) end = screen.size();
        if (end > at) words.push_back(screen.substr(at, end - at));
        at = end + 1;
    }
    for (const char* mode : {"clocal", "hupcl", "cread", "icrnl", "ixon", "ixoff", "-iutf8", "-ixany", "opost", "onlcr",
                             "isig", "icanon", "echo", "echoe", "echok", "echoctl", "echoke", "iexten", "-echonl"})
        EXPECT_NE(std::find(words.begin(), words.end(), mode), words.end()) << mode << "\n" << screen;
    // Newlines arrive as "\r\n" because the terminal's onlcr mode adds the return.
    EXPECT_EQ(screen.rfind("\rinit started: " + std::string(version_banner) + "\r\n", 0), 0u) << screen;
    size_t prompt = screen.find("\r\nPlease press Enter to activate this console. ");
    // The echoed keystrokes contain "$(tty)" instead of its result, so this text can come only
    // from the shell having run the command. It reads /dev/console because the pty is mounted
    // there.
    size_t shell = screen.find("shell on /dev/console\r\n");
    EXPECT_NE(prompt, std::string::npos) << screen;
    EXPECT_NE(shell, std::string::npos) << screen;
    EXPECT_LT(prompt, shell) << screen;
    EXPECT_NE(screen.find("\rThe system is going down NOW!\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rRequesting system reboot\r\n"), std::string::npos) << screen;
}

// ctrl-S on the console stops its output for good here: init's messages
// to it are given up after a while, and the reboot still happens.
TEST(InitConsole, StoppedConsoleHoldsNothingUp) {
    REQUIRE_NAMESPACES();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_path = ptsname(master);
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Declared before the thread because the typist writes into it, and so it must outlive the
    // thread.
    testkit::scratch_dir dir;
    std::string screen;
    std::atomic<bool> done{false};
    std::thread typist([&] {
        bool stopped = false;
        while (!done) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[1024];
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) continue;
            screen.append(buffer, static_cast<size_t>(got));
            if (!stopped && screen.find("init started") != std::string::npos) {
                stopped = true;
                EXPECT_EQ(write(master, "\x13", 1), 1);  // ctrl-S
                // Written after ctrl-S went out, because the table's once entry waits for this
                // file before it asks for the reboot. The shutdown messages thus meet a console
                // that has already been told to stop.
                dir.write("stopped", "");
            }
        }
    });
    init_setup setup;
    setup.console_terminal = slave_path;
    // The reboot is asked for once the console's output is stopped.
    setup.inittab = "::once:/bin/sh -c 'while [ ! -e @D@/stopped ]; do sleep 0.1; done; kill -TERM 1'\n";
    init_outcome o = run_init(setup, dir);
    done = true;
    typist.join();
    close(slave);
    close(master);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    // Confirms that the output really was stopped. Had the message come through, the run would
    // have proved nothing about a blocked console.
    EXPECT_EQ(screen.find("going down"), std::string::npos) << screen;
}

TEST(InitRespawn, ExitedEntryIsStartedAgainAndReported) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    setup.inittab = "::respawn:/bin/sh @D@/count\n";
    // Each run adds a line, and the third sends SIGUSR2, which makes init power off. Exiting at
    // once each time is what makes init start the entry again.
    setup.files = {{"count", "echo run >> @D@/runs\n[ $(wc -l < @D@/runs) -ge 3 ] && kill -USR2 1\nexit 0\n"}};
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sigint) << o.result.err;
    EXPECT_EQ(dir.read("runs"), "run\nrun\nrun\n");
    EXPECT_EQ(count_of(o.log, "starting pid "), 3) << joined(o.log);
    const std::string exited = "process '/bin/sh " + dir.path() + "/count' (pid N) exited. Scheduling for restart.";
    int reports = 0;
    for (auto& line : o.log) reports += without_pids(line) == exited;
    // The first two exits have to be reported, since a restart followed each of them. The third
    // may or may not be, as the power-off was requested just before it.
    EXPECT_GE(reports, 2) << joined(o.log);
    EXPECT_EQ(o.console, started + going_down + "\rRequesting system poweroff\n");
}

// init's child leads a new session with the line as its controlling
// terminal, so getty cannot start one of its own and lets go of the line:
// the kernel answers that with SIGHUP to getty itself, which must not end it.
TEST(InitRespawn, GettyStartedStraightFromTheTableShowsItsPrompt) {
    REQUIRE_NAMESPACES();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_path = ptsname(master);
    // Held open without becoming anybody's controlling terminal.
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::string screen;
    std::atomic<bool> done{false};
    std::thread typist([&] {
        bool answered = false;
        while (!done) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[1024];
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) continue;
            screen.append(buffer, static_cast<size_t>(got));
            // The leading blank skips the host name that getty prints in front, so the test does
            // not depend on it.
            if (!answered && screen.find(" login: ") != std::string::npos) {
                answered = true;
                EXPECT_EQ(write(master, "ann\r", 4), 4);
            }
        }
    });
    testkit::scratch_dir dir;
    init_setup setup;
    setup.console_terminal = slave_path;
    setup.with_dev_tty = true;
    // The once entry looks for the login program's marker file up to 600 times, 0.1 seconds apart,
    // and then asks for the reboot whether it appeared or not. If no login happened, the checks on
    // the screen text report it.
    setup.inittab =
        "console::respawn:@B@/getty -i -l @D@/fakelogin 38400 console\n"
        "::once:/bin/sh -c 'for i in $(seq 600); do [ -e @D@/logged-in ] && break; sleep 0.1; done; kill -TERM 1'\n";
    // Signals ignored at exec stay ignored: the login program must get SIGHUP back.
    setup.files = {{"fakelogin",
                    "echo \"LOGIN-ARGS: $* HUP-IGNORED: $(( 0x$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status) & 1 ))\"\n"
                    "touch @D@/logged-in\nexec sleep 1000\n"}};
    init_outcome o = run_init(setup, dir);
    done = true;
    typist.join();
    close(slave);
    close(master);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    EXPECT_NE(screen.find(" login: ann\r\n"), std::string::npos) << screen;
    // The login script masks the SigIgn bits of its own process with 1. The lowest bit stands for
    // signal 1, SIGHUP, so 0 means that the signal is no longer ignored there.
    EXPECT_NE(screen.find("LOGIN-ARGS: -- ann HUP-IGNORED: 0\r\n"), std::string::npos) << screen;
    int getty_starts = 0;
    for (auto& line : o.log)
        getty_starts += line.find("starting pid") == 0 && line.find("/getty -i") != std::string::npos;
    // The login program ends in a long sleep, so a second start would mean that getty itself had
    // died and been respawned.
    EXPECT_EQ(getty_starts, 1) << joined(o.log);
}

// The edit waits until both old entries have reported in, then replaces the table and asks for a
// reload through init -q. The new entry ends the run.
TEST(InitSignals, HangupRereadsTheTableAndKeepsUnchangedEntriesRunning) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    setup.inittab =
        "::respawn:/bin/sh @D@/long-lived\n"
        "::respawn:/bin/sh @D@/dropped\n"
        "::once:/bin/sh @D@/edit-table\n";
    // Both processes sleep on after their note, so a second "started" line could come only from
    // init starting an entry again and not from an ordinary respawn.
    setup.files = {{"long-lived", "echo long-lived started >> @D@/out\nexec sleep 1000\n"},
                   {"dropped", "echo dropped started >> @D@/out\nexec sleep 1000\n"},
                   {"edit-table",
                    "while [ $(grep -c started @D@/out 2>/dev/null) != 2 ]; do sleep 0.1; done\n"
                    "printf '::respawn:/bin/sh @D@/long-lived\\n::respawn:/bin/sh @D@/new-entry\\n' > /etc/inittab\n"
                    "@B@/init -q; echo \"init -q: $?\" >> @D@/out\n"},
                   // Not before edit-table has noted how init -q went: the end kills it.
                   {"new-entry",
                    "echo new-entry started >> @D@/out\n"
                    "until grep -q 'init -q' @D@/out; do sleep 0.1; done\n"
                    "kill -TERM 1\nexec sleep 1000\n"}};
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    std::string out = dir.read("out");
    // Each started once: the reload moved the unchanged entry without a restart.
    EXPECT_NE(out.find("init -q: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("new-entry started\n"), std::string::npos) << out;
    for (const char* who : {"long-lived", "dropped", "new-entry"}) {
        std::string line = std::string(who) + " started\n";
        size_t first = out.find(line);
        // If the line is missing, first + 1 wraps to 0 and the next search simply covers the whole
        // text again, so one missing line causes one failure.
        EXPECT_NE(first, std::string::npos) << who << out;
        EXPECT_EQ(out.find(line, first + 1), std::string::npos) << who << out;
    }
    EXPECT_EQ(count_of(o.log, "reloading /etc/inittab"), 1) << joined(o.log);
}

TEST(InitSignals, InterruptRunsCtrlAltDelEntries) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    // The halt request sits in the second entry, so both lines on the console show that init runs
    // all the ctrlaltdel entries, and in table order.
    setup.inittab =
        "::ctrlaltdel:/bin/sh -c 'echo ctrl-alt-del'\n"
        "::ctrlaltdel:/bin/sh -c 'echo then halt; kill -USR1 1'\n"
        "::once:kill -INT 1\n";
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sigint) << o.result.err;
    // The exit status alone would be the same for a power-off; the last line shows that SIGUSR1
    // meant halt.
    EXPECT_EQ(o.console, started + "ctrl-alt-del\nthen halt\n" + going_down + "\rRequesting system halt\n");
}

// Both arrive while init waits for the sysinit entry: the reload must not
// be lost under the ctrl-alt-del that follows it.
TEST(InitSignals, HangupAndInterruptTogetherAreBothServed) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    // init is still waiting for the sysinit child when it sends both signals, so they are pending
    // together once that entry ends.
    setup.inittab =
        "::sysinit:/bin/sh -c 'kill -HUP 1; kill -INT 1'\n"
        "::ctrlaltdel:/bin/echo ctrl-alt-del\n"
        "::once:kill -TERM 1\n";
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    EXPECT_EQ(count_of(o.log, "reloading /etc/inittab"), 1) << joined(o.log);
    EXPECT_EQ(o.console, started + "ctrl-alt-del\n" + going_down + "\rRequesting system reboot\n");
}

// A log daemon that reads nothing must not hold up init or the children it
// waits for: their messages are dropped instead.
TEST(InitSignals, UnreadSystemLogHoldsNothingUp) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    setup.log_unread = true;
    // Distinct commands, or the lines would merge into one entry.
    for (int i = 0; i < 30; i++) setup.inittab += "::sysinit:/bin/true " + std::to_string(i) + "\n";
    setup.inittab += "::once:kill -TERM 1\n";
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    EXPECT_EQ(o.console, started + going_down + "\rRequesting system reboot\n");
    // The queue was full: far fewer than the 33 messages sent are in it.
    EXPECT_GT(o.log.size(), 0u);
    // At least one message proves that the socket was connected, and the upper bound proves that
    // messages were dropped rather than waited for.
    EXPECT_LT(o.log.size(), 20u) << joined(o.log);
}

TEST(InitSignals, QuitReexecutesAsTheRestartEntry) {
    REQUIRE_NAMESPACES();
    struct row {
        std::string restart;
        int status;
        std::string after_going_down;
    };
    // In the first row the shell takes over process 1, so $$ prints 1 and its exit code 7 becomes
    // the status of the run. In the second there is no program to become, and the kernel's halt
    // gives 130.
    const row rows[] = {
        {"/bin/sh -c 'echo re-executed as pid $$; exit 7'", 7, "re-executed as pid 1\n"},
        // Without a command to become, init halts.
        {"/no/such/init", killed_by_sigint, "\rcan't run '/no/such/init': No such file or directory\n"},
    };
    for (const row& r : rows) {
        testkit::scratch_dir dir;
        init_setup setup;
        setup.inittab = "::restart:" + r.restart + "\n::shutdown:/bin/echo shutdown first\n::once:kill -QUIT 1\n";
        init_outcome o = run_init(setup, dir);
        EXPECT_EQ(o.result.status, r.status) << r.restart << o.result.err;
        // The shutdown entry and the killing come before the restart command. Neither row expects
        // a "Requesting system" line.
        EXPECT_EQ(o.console, started + "shutdown first\n" + going_down + r.after_going_down) << r.restart;
    }
}

TEST(InitSignals, QuitWithoutRestartEntryChangesNothing) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    setup.inittab = "::once:/bin/sh @D@/quit-then-reload\n::shutdown:/bin/echo shutdown entry\n";
    // The QUIT is followed by a table change and a reload, whose respawn entry then ends the run.
    // That entry can start only if init carried on as before.
    setup.files = {
        {"quit-then-reload",
         "kill -QUIT 1\n"
         "printf '::respawn:/bin/sh @D@/finish\\n::shutdown:/bin/echo new shutdown entry\\n' > /etc/inittab\n"
         "kill -HUP 1\n"},
        {"finish", "echo finish ran\nkill -TERM 1\nexec sleep 1000\n"}};
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    // The old shutdown text must be absent. It would appear if the QUIT had begun a shutdown, or
    // if the reload had kept the old entry.
    EXPECT_EQ(o.console, started + "finish ran\nnew shutdown entry\n" + going_down + "\rRequesting system reboot\n");
}

TEST(InitSignals, StopHoldsRespawningUntilContinue) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    // The held init must still reap: the holder exits while init is held,
    // and the checker sees it vanish (a zombie would still answer kill -0)
    // before SIGCONT lets init go on to the reboot request.
    setup.inittab = "::once:/bin/sh @D@/hold\n::once:/bin/sh @D@/check\n";
    // The holder's process id is written to another name and then moved into place, so the checker
    // cannot read a half-written number. The hold is requested before that file appears.
    setup.files = {{"hold", "kill -TSTP 1\necho $$ > @D@/holder.new\nmv @D@/holder.new @D@/holder\n"},
                   {"check",
                    "while [ ! -s @D@/holder ]; do sleep 0.1; done\n"
                    "while kill -0 $(cat @D@/holder) 2>/dev/null; do sleep 0.1; done\n"
                    "echo holder reaped > @D@/out\n"
                    // A reload asked while held is carried out after SIGCONT.
                    "echo '::respawn:/bin/sh @D@/finish' > /etc/inittab\n"
                    "kill -HUP 1\n"
                    "kill -CONT 1\n"},
                   {"finish", "echo finish ran >> @D@/out\nkill -TERM 1\nexec sleep 1000\n"}};
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    // The order shows that the child was reaped during the hold and that the new table took effect
    // after SIGCONT.
    EXPECT_EQ(dir.read("out"), "holder reaped\nfinish ran\n");
    EXPECT_EQ(o.console, started + going_down + "\rRequesting system reboot\n");
}

TEST(InitStart, SingleUserRunsOnlyARespawnedShell) {
    REQUIRE_NAMESPACES();
    struct row {
        const char* level;
        bool single;
    };
    // The "11" row checks that the level is compared as a whole and not by its first character.
    const row rows[] = {{"single", true}, {"-s", true}, {"1", true}, {"11", false}, {"2", false}};
    for (const row& r : rows) {
        testkit::scratch_dir dir;
        init_setup setup;
        setup.args = {r.level};
        setup.inittab = "::sysinit:/bin/sh -c 'echo table read, level $RUNLEVEL; kill -TERM 1'\n";
        // The shell on the console reads on after init's first message.
        setup.console = std::string(started.size(), '#') + "echo single $0 $RUNLEVEL; kill -TERM 1\n";
        // init's first message covers the # bytes exactly, which leaves the file offset at "echo
        // single", where the console shell starts to read. In the other rows the table's sysinit
        // entry ends the run.
        init_outcome o = run_init(setup, dir);
        EXPECT_EQ(o.result.status, killed_by_sighup) << r.level << o.result.err;
        if (r.single) {
            EXPECT_NE(o.console.find("single -/bin/sh " + std::string(r.level) + "\n"), std::string::npos)
                << r.level << o.console;
            // In single-user mode the table must not be used at all, although a valid one is
            // present.
            EXPECT_EQ(o.console.find("table read"), std::string::npos) << r.level << o.console;
        } else {
            EXPECT_NE(o.console.find("table read, level " + std::string(r.level) + "\n"), std::string::npos)
                << r.level << o.console;
        }
        EXPECT_EQ(o.console.rfind(started, 0), 0u) << o.console;
    }
}

TEST(InitStart, EnvironmentAndProcessName) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    setup.args = {"default-level"};
    setup.inittab =
        "::sysinit:/bin/sh -c 'echo $HOME $PATH $SHELL $USER $TERM $RUNLEVEL; pwd'\n"
        "::sysinit:/bin/sh @D@/show-cmdline\n"
        "::once:kill -TERM 1\n";
    setup.files = {{"show-cmdline", "tr '\\0' '|' < /proc/1/cmdline; echo\n"}};
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    std::string link = testkit::applet_link_dir() + "/init";
    // argv[0] keeps its length, padded with zero bytes; the argument is zeroed.
    std::string hidden = "init" + std::string(link.size() - 4 + 1 + 13 + 1, '|') + "\n";
    // The bars stand for zero bytes. With a link path of 20 characters, 16 pad "init" to its old
    // length, 1 ends it, 13 replace "default-level" and 1 ends that, 31 in all. TERM reads vt102
    // although the run was given linux.
    EXPECT_EQ(o.console, started + "/ /sbin:/usr/sbin:/bin:/usr/bin /bin/sh root vt102 default-level\n/\n" + hidden +
                             going_down + "\rRequesting system reboot\n");
}

TEST(InitStart, RefusesToRunAsAnotherProcess) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    setup.applet_is_pid1 = false;
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, 1);
    // The refusal goes to standard error; nothing may reach the console, since another process is
    // in charge there.
    EXPECT_EQ(o.result.err, "init: must be run as PID 1\n");
    EXPECT_EQ(o.console, "");
    // -q asks process 1 (here the namespace's shell, which ignores it).
    setup.args = {"-q"};
    o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, 0) << o.result.err;
    EXPECT_EQ(o.result.err, "");
}

// A utmp entry with its fixed-size fields turned into strings, so that tests can compare them
// directly.
struct wtmp_record {
    short type;
    int pid;
    std::string user, id, line, host;
};

// Reads whole records and ignores an incomplete one at the end. The text fields need not end in a
// zero byte when they are full, so strnlen limits each to its own size.
std::vector<wtmp_record> wtmp_records(const std::string& file) {
    std::vector<wtmp_record> records;
    for (size_t at = 0; at + sizeof(utmp) <= file.size(); at += sizeof(utmp)) {
        utmp u;
        memcpy(&u, file.data() + at, sizeof u);
        records.push_back({u.ut_type, u.ut_pid, std::string(u.ut_user, strnlen(u.ut_user, sizeof u.ut_user)),
                           std::string(u.ut_id, strnlen(u.ut_id, sizeof u.ut_id)),
                           std::string(u.ut_line, strnlen(u.ut_line, sizeof u.ut_line)),
                           std::string(u.ut_host, strnlen(u.ut_host, sizeof u.ut_host))});
    }
    return records;
}

// The fatal assertion protects the accesses to records[0], but it returns from this function
// alone, and the calling test goes on. The host field is expected to hold the running kernel's
// release.
void expect_one_shutdown_record(const std::string& wtmp, const std::string& what) {
    auto records = wtmp_records(wtmp);
    ASSERT_EQ(records.size(), 1u) << what;
    utsname names;
    uname(&names);
    EXPECT_EQ(records[0].type, RUN_LVL) << what;
    EXPECT_EQ(records[0].user, "shutdown");
    EXPECT_EQ(records[0].id, "~~");
    EXPECT_EQ(records[0].line, "~~");
    EXPECT_EQ(records[0].host, names.release);
}

TEST(InitChildren, EndedChildsLoginRecordIsMarkedDead) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    // Sysinit entries run one at a time, so the copy is taken after init has seen the writer exit
    // and updated its record. The script packs the fields by hand into 384 bytes, the size of utmp
    // on x86-64 Linux, with type 5 for INIT_PROCESS.
    setup.inittab =
        "::sysinit:/usr/bin/perl @D@/write-utmp\n"
        "::sysinit:/bin/cp /var/run/utmp @D@/utmp-after\n"
        "::once:kill -TERM 1\n";
    // A getty-like child leaves an INIT_PROCESS record of its own.
    setup.files = {{"write-utmp",
                    "open(my $f, '>>', '/var/run/utmp') or die;\n"
                    "print $f pack('s x2 l a32 a4 a32 a256 s s l l l l4 a20', 5, $$, 'tty5', '5', 'LOGIN', '',"
                    " 0, 0, 0, 0, 0, 0, 0, 0, 0, '');\n"
                    "close $f; open(my $p, '>', '@D@/pid'); print $p $$;\n"}};
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    int pid = atoi(dir.read("pid").c_str());
    // Each file must hold a single record: utmp has the child's own entry changed in place, while
    // wtmp gets a new one, as the script wrote nothing there. The id, line and user are those the
    // child had set.
    for (const std::string& file : {o.wtmp, dir.read("utmp-after")}) {
        auto records = wtmp_records(file);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].type, DEAD_PROCESS);
        EXPECT_EQ(records[0].pid, pid);
        EXPECT_EQ(records[0].line, "tty5");
        EXPECT_EQ(records[0].id, "5");
        EXPECT_EQ(records[0].user, "LOGIN");
    }
}

TEST(HaltApplets, AskInitBySignal) {
    REQUIRE_NAMESPACES();
    struct row {
        const char* applet;
        const char* args;
        int status;
        const char* what;
    };
    // None of these options bypasses init, so the shutdown entry runs in each row. The exit status
    // separates reboot from the others, and the last console word separates halt from poweroff.
    const row rows[] = {
        {"halt", "", killed_by_sigint, "halt"},
        {"poweroff", "-n", killed_by_sigint, "poweroff"},
        {"reboot", "-i", killed_by_sighup, "reboot"},
        {"halt", "-d 0", killed_by_sigint, "halt"},
    };
    for (const row& r : rows) {
        testkit::scratch_dir dir;
        init_setup setup;
        setup.inittab =
            "::shutdown:/bin/echo shutdown entry\n::once:@B@/" + std::string(r.applet) + " " + r.args + "\n";
        init_outcome o = run_init(setup, dir);
        EXPECT_EQ(o.result.status, r.status) << r.applet << o.result.err;
        EXPECT_EQ(o.console, started + "shutdown entry\n" + going_down + "\rRequesting system " + r.what + "\n")
            << r.applet;
        expect_one_shutdown_record(o.wtmp, r.applet);
    }
}

TEST(HaltApplets, ForceAsksTheKernelWithoutInit) {
    REQUIRE_NAMESPACES();
    struct row {
        const char* applet;
        int status;
    };
    const row rows[] = {{"halt", killed_by_sigint}, {"poweroff", killed_by_sigint}, {"reboot", killed_by_sighup}};
    for (const row& r : rows) {
        testkit::scratch_dir dir;
        init_setup setup;
        setup.inittab = "::shutdown:/bin/echo never\n::once:@B@/" + std::string(r.applet) + " -f\n";
        init_outcome o = run_init(setup, dir);
        EXPECT_EQ(o.result.status, r.status) << r.applet << o.result.err;
        // With -f init gets no chance to act: there is no shutdown entry and no message after the
        // first one. The wtmp record is still written.
        EXPECT_EQ(o.console, started) << r.applet;
        expect_one_shutdown_record(o.wtmp, r.applet);
    }
}

TEST(HaltApplets, WtmpOnlyThenSignal) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    init_setup setup;
    setup.inittab =
        "::once:/bin/sh -c '@B@/halt -w; echo halt -w: $?; @B@/reboot -w -d 1; echo reboot -w: $?; kill -TERM 1'\n";
    init_outcome o = run_init(setup, dir);
    EXPECT_EQ(o.result.status, killed_by_sighup) << o.result.err;
    EXPECT_EQ(o.console, started + "halt -w: 0\nreboot -w: 0\n" + going_down + "\rRequesting system reboot\n");
    // One record from each -w call. The shutdown that SIGTERM starts afterwards adds none of its
    // own.
    EXPECT_EQ(wtmp_records(o.wtmp).size(), 2u);
}

TEST(HaltApplets, TheRunnerRefusesThemOutsideNamespaces) {
    for (const char* applet : {"init", "halt", "poweroff", "reboot"}) {
        SCOPED_TRACE(applet);
        // Passes only if the call produces exactly one non-fatal failure whose text contains
        // "refused". Nothing is run in a namespace here, so the test does not require them.
        EXPECT_NONFATAL_FAILURE(testkit::run_applet(applet, {"-w"}), "refused");
    }
}

TEST(HaltApplets, ErrorsAndUsage) {
    REQUIRE_NAMESPACES();
    // These rows run as a shell script without init. Dropping CAP_SYS_BOOT from the bounding set
    // takes the right away even from root once the applet is executed, so the kernel answers with
    // EPERM.
    testkit::check_rows(
        {
            testkit::script_row("halt -d x", "", 1, "halt: invalid number 'x'\n"),
            testkit::script_row(
                "halt -z", "", 1,
                "halt: invalid option -- 'z'\n" + testkit::usage_text("halt", "[-d DELAY] [-n] [-f] [-w]")),
            // Without the right to reboot, the kernel's refusal is the only message.
            testkit::script_row("setpriv --bounding-set -sys_boot reboot -f", "", 1,
                                "reboot: Operation not permitted\n"),
            testkit::script_row("setpriv --bounding-set -sys_boot poweroff -n -f", "", 1,
                                "poweroff: Operation not permitted\n"),
        },
        [](const testkit::applet_row& row) {
            testkit::scratch_dir dir;
            testkit::namespace_options ns;
            // halt and its relatives write a wtmp record, so each row gets a file of its own. The
            // file has to exist before the run, because the bind mount needs a source.
            ns.binds = {{dir / "wtmp", "/var/log/wtmp"}};
            dir.write("wtmp", "");
            return testkit::run_script_in_namespaces(row.args[1], ns);
        });
}

}  // namespace
