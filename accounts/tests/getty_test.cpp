/*
 * Runs getty on the terminal of a private world, types keys at its prompts and checks the screen,
 * the exit status, the login records and the log. Each test builds its own account_world and
 * writes into it a script that takes the place of the login program; the helper getty() then
 * builds a command line that names this script. What getty hands over (arguments, speed, line
 * flags, TERM, device mode) thus comes back as text on the screen, where the tests search for it.
 * The script must be in the scratch directory before a run that is to reach it.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <utmp.h>

#include "accounts/tests/account_world.h"
#include "core/testing/namespaces.h"

using accounts_test::account_world;
using accounts_test::contains;
using accounts_test::count_of;
using accounts_test::run_with_keys;

namespace {

// A login program that shows what it was given and the line it got.
void add_fake_login(const account_world& world) {
    // The tr puts every word of "stty -a" on a line of its own, so that grep -x matches whole
    // flags: "echo" is found and "echoe" is not. The flags are then printed in the order in which
    // stty lists them, which is the order the tests expect. Without mode 0755 getty could not
    // execute the script.
    world.dir().write(
        "fakelogin",
        "#!/bin/sh\n"
        "echo \"LOGIN-ARGS: $*\"\n"
        "echo \"SPEED $(stty speed)\"\n"
        "echo \"FLAGS $(stty -a | tr ' ;' '\\n\\n' | grep -x -E -- '-?(icrnl|clocal|crtscts|echo|icanon|ixon)' "
        "| tr '\\n' ' ')\"\n"
        "echo \"$(stty -a | grep -o ' erase = [^;]*') TERM=$TERM\"\n"
        "echo \"MODE $(stat -L -c %a:%u /dev/ttyS0)\"\n",
        0755);
}

// The / binds tighter than the +, so the path of the script is complete before it is joined to the
// rest. "$P" stays in the text for the shell to expand.
std::string getty(const account_world& world, const std::string& options_and_operands) {
    return "$P/getty -l " + world.dir() / "fakelogin" + " " + options_and_operands;
}

TEST(Getty, IssueFilePromptAndHandOverToLogin) {
    REQUIRE_NAMESPACES();
    account_world world;
    add_fake_login(world);
    auto r = run_with_keys(world, getty(world, "-H far.host 38400,19200 ttyS0 vt100"), {{"testhost login: ", "ann\r"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    // The name follows the prompt directly and the issue lines are matched in one piece, so extra
    // output between them fails the test.
    EXPECT_NE(r.screen.find("Welcome to testhost on ttyS0\r\n\r100% sure\r\n\rtesthost login: ann\r\n"),
              std::string::npos)
        << r.screen;
    EXPECT_NE(r.screen.find("LOGIN-ARGS: -- ann\r\nSPEED 38400\r\n"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("FLAGS -clocal -crtscts icrnl ixon icanon echo"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("TERM=vt100\r\nMODE 620:0\r\n"), std::string::npos) << r.screen;

    auto records = world.records("utmp");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ut_type, LOGIN_PROCESS);
    EXPECT_EQ(std::string(records[0].ut_user), "LOGIN");
    EXPECT_EQ(std::string(records[0].ut_line), "ttyS0");
    // ut_id is four bytes wide and need not end in a NUL, so exactly the two bytes to compare are
    // taken.
    EXPECT_EQ(std::string(records[0].ut_id, 2), "S0");
    EXPECT_EQ(std::string(records[0].ut_host), "far.host");
    EXPECT_EQ(world.records("wtmp").size(), 1u);
}

TEST(Getty, BreakSwitchesBetweenTheSpeeds) {
    REQUIRE_NAMESPACES();
    account_world world;
    add_fake_login(world);
    struct {
        int breaks;
        const char* speed;
    } rows[] = {{1, "SPEED 19200"}, {2, "SPEED 38400"}};
    for (auto& row : rows) {
        std::vector<std::pair<std::string, std::string>> keys;
        // A NUL byte plays the BREAK, since that is how a terminal can deliver one to its reader.
        // Two of them go 38400, 19200 and back to 38400, so the list wraps round. The issue file
        // is shown again after each switch, which gives breaks + 1 welcomes.
        for (int i = 0; i < row.breaks; i++) keys.push_back({"testhost login: ", std::string(1, '\0')});
        keys.push_back({"testhost login: ", "bob\r"});
        auto r = run_with_keys(world, getty(world, "38400,19200 ttyS0"), keys);
        EXPECT_EQ(count_of(r.screen, "Welcome to testhost"), static_cast<size_t>(row.breaks + 1)) << r.screen;
        EXPECT_NE(r.screen.find(row.speed), std::string::npos) << r.screen;
    }
    // A BREAK onto a speed of 0 keeps the speed in use instead of hanging up.
    auto zero = run_with_keys(world, getty(world, "19200,0 ttyS0"),
                              {{"testhost login: ", std::string(1, '\0')}, {"testhost login: ", "bob\r"}});
    EXPECT_EQ(count_of(zero.screen, "Welcome to testhost"), 2u) << zero.screen;
    EXPECT_NE(zero.screen.find("LOGIN-ARGS: -- bob\r\nSPEED 19200\r\n"), std::string::npos) << zero.screen;
    // With one speed a BREAK is nothing.
    auto r = run_with_keys(world, getty(world, "ttyS0 9600"), {{"testhost login: ", std::string("b\0ob\r", 5)}});
    // The length 5 is given with the keys because a string built from the literal alone would end
    // at the NUL. The NUL is dropped from the name, leaving "bob", and the single welcome shows
    // that no switch took place.
    EXPECT_NE(r.screen.find("LOGIN-ARGS: -- bob\r\nSPEED 9600"), std::string::npos) << r.screen;
    EXPECT_EQ(count_of(r.screen, "Welcome"), 1u);
}

TEST(Getty, EditingTheNameAndTheLineEnd) {
    REQUIRE_NAMESPACES();
    account_world world;
    add_fake_login(world);
    auto r = run_with_keys(world, getty(world, "-i 9600 ttyS0"),
                           {{"testhost login: ", "annx\x7f"}, {"\b \b", "\x15"}, {"", "bob\x08\x08ob\x01\n"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.screen.find("Welcome"), std::string::npos);
    // Traced: DEL rubs out the x, ^U the three letters "ann", which makes four "\b \b" in a row.
    // Then "bob" loses two letters to ^H and gets "ob" again, and the ^A leaves no trace on the
    // screen or in the name.
    EXPECT_NE(r.screen.find("testhost login: annx\b \b\b \b\b \b\b \bbob\b \b\b \bob\r\n"), std::string::npos)
        << r.screen;
    // Ended by a line feed: no CR mapping; the last erase key is kept.
    EXPECT_NE(r.screen.find("LOGIN-ARGS: -- bob\r\n"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("-icrnl"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("erase = ^H"), std::string::npos) << r.screen;
}

TEST(Getty, OptionsForTheLine) {
    REQUIRE_NAMESPACES();
    account_world world;
    add_fake_login(world);
    // Speed 0 keeps the line's speed; -L and -h set the control flags.
    auto r = run_with_keys(world, "stty 2400; " + getty(world, "-L -h 0 ttyS0"), {{"login: ", "a\r"}});
    // 2400 is the speed stty set just before getty ran.
    EXPECT_NE(r.screen.find("SPEED 2400\r\nFLAGS clocal crtscts"), std::string::npos) << r.screen;

    // Another issue file: escapes, doubled escape characters, an unknown
    // escape, and a lone one at the very end.
    world.dir().write("issue2", "[\\s] [\\m] \\\\ %% \\q\n%");
    struct utsname names;
    uname(&names);
    r = run_with_keys(world, getty(world, "-f " + world.dir() / "issue2" + " 9600 ttyS0"), {{"login: ", "a\r"}});
    EXPECT_NE(
        r.screen.find(std::string("[") + names.sysname + "] [" + names.machine + "] \\ % q\r\n\r%testhost login: "),
        std::string::npos)
        << r.screen;
    EXPECT_EQ(r.screen.find("Welcome"), std::string::npos);

    r = run_with_keys(world, getty(world, "-n 9600 ttyS0"), {});
    // With -n no name is asked for, so login gets the "--" and nothing after it.
    EXPECT_NE(r.screen.find("LOGIN-ARGS: --\r\n"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("login:"), std::string::npos);

    // The init string's escapes are decoded; -m takes the modem's speed.
    r = run_with_keys(world, getty(world, "-m -I 'AT\\101\\r\\n' 9600 ttyS0"),
                      {{"ATA", "CONNECT 19200\r\n"}, {"login: ", "ann\r"}});
    // Octal 101 is the letter A, so the string sent is "ATA" with its line end. The test waits for
    // that text, answers as a modem would, and the 19200 of the answer replaces the 9600 of the
    // command line.
    EXPECT_NE(r.screen.find("SPEED 19200"), std::string::npos) << r.screen;

    // -w waits for a line end before the issue file.
    auto session = world.start(getty(world, "-w 9600 /dev/ttyS0"));
    // Its line is set up (type-ahead flushed) once it waits to read.
    ASSERT_TRUE(session->wait_for_sleeper("getty", SYS_read)) << session->transcript();
    // A key sent before the flush would be lost, and getty would go on waiting for it; hence the
    // wait for the blocked read above.
    EXPECT_EQ(session->transcript().find("Welcome"), std::string::npos);
    session->send("\r");
    EXPECT_TRUE(session->expect("testhost login: "));
    session->send("eve\r");
    EXPECT_EQ(session->wait(), 0);
    EXPECT_NE(session->transcript().find("LOGIN-ARGS: -- eve"), std::string::npos);

    // The standard input as the line: it must be open both ways.
    r = run_with_keys(world, getty(world, "9600 - 0<>/dev/ttyS0"), {{"testhost login: ", "sam\r"}});
    // The operand "-" names no line, so the ttyS0 in the issue text has to come from the open
    // descriptor.
    EXPECT_NE(r.screen.find("Welcome to testhost on ttyS0"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("LOGIN-ARGS: -- sam"), std::string::npos) << r.screen;
}

TEST(Getty, EndingWithoutAName) {
    REQUIRE_NAMESPACES();
    account_world world;
    add_fake_login(world);
    // ^C and ^D both end getty with status 0 even after letters were typed, and login is not
    // started.
    for (const char* key : {"\x03", "\x04"}) {
        auto r = run_with_keys(world, getty(world, "9600 ttyS0"), {{"testhost login: ", std::string("ab") + key}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.screen.find("LOGIN-ARGS"), std::string::npos) << r.screen;
    }
    // No key is sent here: the time-out of one second ends the run, again with status 0.
    auto r = run_with_keys(world, getty(world, "-t 1 9600 ttyS0"), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen.find("LOGIN-ARGS"), std::string::npos) << r.screen;
}

TEST(Getty, BadOperandsAndFailures) {
    REQUIRE_NAMESPACES();
    account_world world;
    add_fake_login(world);
    struct {
        const char* operands;
        const char* screen;
    } rows[] = {
        {"12345 ttyS0", "getty: bad speed: 12345\r\n"},
        {"9600x ttyS0", "getty: bad speed: 9600x\r\n"},
        {"9600,,19200 ttyS0", "getty: bad speed: \r\n"},
        {"ttyS0 9600,19200,38400,50,75,110,134,150,200,300,600", "getty: too many alternate speeds\r\n"},
        {"-t x 9600 ttyS0", "getty: invalid number 'x'\r\n"},
    };
    // The whole screen is compared, so the message must be the only output. The empty piece
    // between two commas counts as a bad speed with an empty text, and the row with too many
    // speeds lists eleven, after the terminal's name.
    for (auto& row : rows) {
        auto r = run_with_keys(world, getty(world, row.operands), {});
        EXPECT_EQ(r.status, 1) << row.operands;
        EXPECT_EQ(r.screen, row.screen) << row.operands;
    }
    auto r = run_with_keys(world, getty(world, "9600"), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.screen.find("Usage: getty [OPTIONS] BAUD_RATE[,BAUD_RATE]... TTY [TERMTYPE]"), std::string::npos);

    // Fatal errors on the line also go to the log, after a pause that keeps
    // a respawning init from looping fast.
    r = run_with_keys(world, "$P/getty -l /nonexistent 9600 ttyS0", {{"testhost login: ", "ann\r"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.screen.find("getty: ttyS0: can't execute '/nonexistent'\r"), std::string::npos) << r.screen;
    // Here the standard input is the terminal but open for reading only; in the next run it is
    // open both ways but is no terminal. Each reaches a different one of the log messages checked
    // below.
    r = run_with_keys(world, "$P/getty 9600 - </dev/ttyS0", {});
    EXPECT_EQ(r.status, 1);
    r = run_with_keys(world, "$P/getty 9600 - 0<>/dev/null", {});
    EXPECT_EQ(r.status, 1);
    auto log = world.log_lines();
    EXPECT_TRUE(contains(log, "TIOCSCTTY: Inappropriate ioctl for device"));
    EXPECT_TRUE(contains(log, "can't execute '/nonexistent'"));
    EXPECT_TRUE(contains(log, "stdin is not open for read/write"));
}

}  // namespace
