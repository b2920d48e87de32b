/*
 * Logs in to the accounts of a private world with login, typing names and passwords as a user
 * would, and checks what the started shell reports, the utmp and wtmp records and the system log.
 * The world's shell prints its arguments, ids, directory and environment between SHELL-RAN and
 * END-ENV, so a screen without SHELL-RAN means that no session began. Commands run as root unless
 * setpriv lowers the ids first. The tests of the hash forms add further accounts to the world and
 * are skipped when these cannot be made.
 */
#include <gtest/gtest.h>

#include <string>
#include <utmp.h>

#include "accounts/tests/account_world.h"
#include "core/testing/namespaces.h"

using accounts_test::account_world;
using accounts_test::contains;
using accounts_test::count_of;
using accounts_test::run_with_keys;

namespace {

// The text fields of a utmp record have no closing NUL when they are full, as a ut_id of "p/12"
// would be, so the length is bounded by the size of the field.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

TEST(Login, APasswordLogsInWithAClearedEnvironmentAndRecordsTheSession) {
    REQUIRE_NAMESPACES();
    account_world world;
    std::string home = world.dir() / "home";
    auto r = run_with_keys(world, "$Q/login ann", {{"Password: ", "annpass\r"}}, {"KEEP=1"});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_NE(r.screen.find(
                  "Password: \r\nMessage of the day\r\nSHELL-RAN 0=-shell args= uid=1000 gid=1000 groups=1000 50 pwd=" +
                  home + "/ann\r\n"),
              std::string::npos)
        << r.screen;
    // The variables are matched as one unbroken run up to END-ENV. KEEP=1 from the caller would
    // stand between HOME and LOGNAME and break the match, which is how the test sees that it was
    // dropped.
    EXPECT_NE(r.screen.find("HOME=" + home + "/ann LOGNAME=ann PATH=/bin:/usr/bin SHELL=" + world.dir() / "shell" +
                            " TERM=xterm USER=ann END-ENV"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(r.screen.find("annpass"), std::string::npos);
    // The terminal belongs to the user for the session.
    EXPECT_NE(r.screen.find("END-ENV\r\nTTY-MODE 600:1000\r\n"), std::string::npos) << r.screen;

    // The session's record ends dead; the history has its start and end.
    auto now = world.records("utmp");
    // utmp holds one record for the session, changed in place from live to dead, while wtmp gains
    // one at each end. The equal pid is what ties the two wtmp records together.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].ut_type, DEAD_PROCESS);
    EXPECT_EQ(field(now[0].ut_user, 32), "ann");
    EXPECT_EQ(field(now[0].ut_line, 32).substr(0, 4), "pts/");
    EXPECT_EQ(field(now[0].ut_id, 4).substr(0, 2), "p/");
    auto history = world.records("wtmp");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].ut_type, USER_PROCESS);
    EXPECT_EQ(history[1].ut_type, DEAD_PROCESS);
    EXPECT_EQ(history[0].ut_pid, history[1].ut_pid);
}

// who reads what login writes.
TEST(Login, TheSessionShowsInWho) {
    REQUIRE_NAMESPACES();
    account_world world;
    world.dir().write("who_shell", "#!/bin/sh\n/run/p/who\n", 0755);
    std::string passwd = world.etc("passwd");
    // The 10 is the length of "/home/eve:", so at is where the shell field begins; it runs to the
    // end of the line. With who_shell in its place, who runs as the session itself and reads the
    // records while the session is still open.
    size_t at = passwd.find("/home/eve:") + 10;
    passwd.replace(at, passwd.find('\n', at) - at, world.dir() / "who_shell");
    world.set_etc("passwd", passwd);
    auto r = run_with_keys(world, "$Q/login eve", {});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_NE(r.screen.find("eve             pts/"), std::string::npos) << r.screen;
}

TEST(Login, AsksForTheNameAndAnEmptyPasswordNeedsNoPrompt) {
    REQUIRE_NAMESPACES();
    account_world world;
    // A name of blanks only brings the prompt back, and the blanks around "eve" are stripped, or
    // the account would not be found.
    auto r = run_with_keys(world, "$Q/login", {{"testhost login: ", "   \r"}, {"testhost login: ", "  eve  \r"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.screen.find("Password"), std::string::npos);
    EXPECT_NE(r.screen.find("SHELL-RAN 0=-shell args= uid=1002"), std::string::npos) << r.screen;

    // End of input at the name ends with status 1.
    r = run_with_keys(world, "$Q/login", {{"testhost login: ", "\x04"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.screen.find("SHELL-RAN"), std::string::npos);
}

TEST(Login, ThreeFailuresEndIt_UnknownAndLockedAccountsFailAlike) {
    REQUIRE_NAMESPACES();
    account_world world;
    // The steps show the course: after "lou" the next text awaited is already "Login incorrect",
    // with no password step between, whereas "nobody" gets a password prompt like a real account.
    // The third failure ends the run, so no fourth name is given.
    auto r = run_with_keys(world, "$Q/login -h far.away",
                           {{"testhost login: ", "ann\r"},
                            {"Password: ", "wrong\r"},
                            {"Login incorrect\r\ntesthost login: ", "lou\r"},
                            {"Login incorrect\r\ntesthost login: ", "nobody\r"},
                            {"Password: ", "whatever\r"}});
    EXPECT_EQ(r.status, 1) << r.screen;
    EXPECT_EQ(count_of(r.screen, "Login incorrect\r\n"), 3u) << r.screen;
    // The locked account is refused without a prompt; the unknown one is asked.
    EXPECT_EQ(count_of(r.screen, "Password: "), 2u) << r.screen;
    EXPECT_EQ(r.screen.find("SHELL-RAN"), std::string::npos);
    auto log = world.log_lines();
    // The log says UNKNOWN in place of the name that was typed. The test for an empty log keeps
    // the failure message from indexing a line that is not there.
    EXPECT_TRUE(contains(log, "invalid password for 'UNKNOWN' on 'pts/")) << (log.empty() ? "" : log[0]);
    EXPECT_TRUE(contains(log, "' from 'far.away'"));
    EXPECT_EQ(world.dir().read("console"), "");
}

TEST(Login, ForcedLoginIsForRootOnly) {
    REQUIRE_NAMESPACES();
    account_world world;
    auto r = run_with_keys(world, "$Q/login -h far.away -f ann", {});
    EXPECT_EQ(r.status, 0) << r.screen;
    auto records = world.records("wtmp");
    // Stops the test here on an empty list, since the first record is read next. That record is
    // the start of the session and carries the host given with -h.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(field(records[0].ut_host, 256), "far.away");
    EXPECT_EQ(r.screen.find("Password"), std::string::npos);
    EXPECT_NE(r.screen.find("SHELL-RAN 0=-shell args= uid=1000"), std::string::npos) << r.screen;

    // A plain user cannot skip the password; the dispatcher gives login no
    // borrowed privileges, so the set-uid link is refused alike.
    for (const char* command : {"setpriv --reuid=1000 --regid=1000 --clear-groups $Q/login -f ann",
                                "setpriv --reuid=1000 --regid=1000 --clear-groups $P/login -f ann"}) {
        r = run_with_keys(world, command, {});
        EXPECT_EQ(r.status, 1) << command;
        // Comparing the whole screen also shows that no password was asked for after the refusal.
        EXPECT_EQ(r.screen, "login: -f is for root only\r\n") << command;
    }
}

TEST(Login, KeepingTheEnvironmentRootLoginsAndAMissingHome) {
    REQUIRE_NAMESPACES();
    account_world world;
    std::string home = world.dir() / "home";
    auto r = run_with_keys(world, "$Q/login -p -f ann", {}, {"KEEP=1", "USER=caller"});
    EXPECT_NE(r.screen.find("HOME=" + home + "/ann KEEP=1 LOGNAME=ann"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("USER=ann END-ENV"), std::string::npos) << r.screen;

    // For ann the caller's USER was overwritten in spite of -p; for root the caller's USER and
    // LOGNAME stay, and only HOME is that of the account.
    r = run_with_keys(world, "$Q/login -p -f root", {}, {"KEEP=1", "USER=caller", "LOGNAME=caller"});
    EXPECT_NE(r.screen.find("HOME=/root KEEP=1 LOGNAME=caller"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("USER=caller END-ENV"), std::string::npos) << r.screen;
    EXPECT_TRUE(contains(world.log_lines(), "root login on 'pts/"));

    // sam keeps the hash in the shadow file and has no home.
    r = run_with_keys(world, "$Q/login sam", {{"Password: ", "sampass\r"}});
    EXPECT_NE(r.screen.find("login: can't chdir to home directory '/nonexistent'\r\n"), std::string::npos) << r.screen;
    // The missing home does not end the login: after the warning the session starts in "/".
    EXPECT_NE(r.screen.find("uid=1004 gid=1004 groups=1004 pwd=/\r\n"), std::string::npos) << r.screen;
}

TEST(Login, OnlyOnATerminal) {
    REQUIRE_NAMESPACES();
    account_world world;
    // One redirected stream is enough for a refusal, even for root with -f, which succeeds on a
    // terminal.
    for (const char* command : {"$Q/login -f ann </dev/null", "$Q/login -f ann >/dev/null"}) {
        auto r = run_with_keys(world, command, {});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.screen.find("SHELL-RAN"), std::string::npos);
    }
}

}  // namespace

namespace {

// This test takes a real minute, because it waits for login's own time-out to run down; the limit
// of 75000 milliseconds leaves fifteen seconds to spare.
TEST(Login, GivesUpAfterSixtySecondsAndRestoresTheTerminal) {
    REQUIRE_NAMESPACES();
    account_world world;
    auto session = world.start("$Q/login; s=$?; stty -a | grep -o -- '-\\?echo ' | head -n 1; exit $s");
    ASSERT_TRUE(session->expect("testhost login: "));
    session->send("ann\r");
    ASSERT_TRUE(session->expect("Password: "));
    // The time-out comes at the password prompt, with echo off (the
    // terminal adds its CR to each line end of the message).
    EXPECT_TRUE(session->expect("\r\r\nLogin timed out after 60 seconds\r\r\n", 75000)) << session->transcript();
    // The shell line keeps login's status in s while stty runs and exits with it, so this 0 is
    // login's and not that of the pipeline.
    EXPECT_EQ(session->wait(), 0);
    // "echo" must follow the line end directly. Had the echo stayed off, stty would print "-echo"
    // and the text would not match.
    EXPECT_NE(session->transcript().find("seconds\r\r\necho \r\n"), std::string::npos) << session->transcript();
}

}  // namespace

namespace {

using accounts_test::add_accounts_in_every_format;

TEST(Login, TheRightPasswordLogsInForEveryHashForm) {
    REQUIRE_NAMESPACES();
    account_world world;
    auto accounts = add_accounts_in_every_format(world);
    if (accounts.empty()) GTEST_SKIP() << "needs mkpasswd (Debian package whois)";
    for (auto& account : accounts) {
        // No password can match a hash of unknown form, so this account has no place among the
        // successful logins.
        if (account.name == "odd") continue;
        auto r = run_with_keys(world, "$Q/login " + account.name, {{"Password: ", "pw-" + account.name + "\r"}});
        EXPECT_EQ(r.status, 0) << account.hash << "\n" << r.screen;
        // The uid proves that the session belongs to the account named, and the hash in the
        // failure message tells which form went wrong.
        EXPECT_NE(r.screen.find("SHELL-RAN 0=-shell args= uid=" + std::to_string(account.uid)), std::string::npos)
            << account.hash << "\n"
            << r.screen;
    }
}

// Three accounts per session, each given a wrong password (a right one of
// another account), then the unknown form with its "right" password.
TEST(Login, AWrongPasswordFailsForEveryHashFormAndAnUnknownFormIsLoggedNotShown) {
    REQUIRE_NAMESPACES();
    account_world world;
    auto accounts = add_accounts_in_every_format(world);
    if (accounts.empty()) GTEST_SKIP() << "needs mkpasswd (Debian package whois)";
    // login gives up after three failures, so each session must have exactly three accounts. With
    // a remainder, the inner loop would index past the end of the list.
    ASSERT_EQ(accounts.size() % 3, 0u);
    for (size_t first = 0; first < accounts.size(); first += 3) {
        std::vector<std::pair<std::string, std::string>> keys;
        for (size_t i = first; i < first + 3; i++) {
            keys.push_back({"login: ", accounts[i].name + "\r"});
            // Each account gets the password of the next one, and the last wraps round to the
            // first. The wrong password is thus well formed and really right elsewhere. "odd" gets
            // the one its name suggests, so only the form of its hash can make it fail.
            std::string typed = accounts[i].name == "odd" ? "pw-odd" : "pw-" + accounts[(i + 1) % accounts.size()].name;
            keys.push_back({"Password: ", typed + "\r"});
        }
        auto r = run_with_keys(world, "$Q/login", keys);
        EXPECT_EQ(r.status, 1) << r.screen;
        EXPECT_EQ(count_of(r.screen, "Login incorrect\r\n"), 3u) << r.screen;
        EXPECT_EQ(r.screen.find("SHELL-RAN"), std::string::npos) << r.screen;
        // The reason for the refusal of "odd" may go to the log but not to the user.
        EXPECT_EQ(r.screen.find("unknown"), std::string::npos) << r.screen;
    }
    auto log = world.log_lines();
    EXPECT_TRUE(contains(log, "unknown password hash format for odd"));
    // Only that one: the known forms were checked, not found odd.
    size_t unknown = 0;
    // The comparison counts as 0 or 1, so the sum is the number of matching lines.
    for (auto& line : log) unknown += line.find("unknown password hash format") != std::string::npos;
    EXPECT_EQ(unknown, 1u);
}

}  // namespace
