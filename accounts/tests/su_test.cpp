/*
 * Runs su command lines inside a private set of accounts and judges each run by its exit status,
 * the text on the screen and the log lines. Each test builds its own account_world, then hands
 * run_with_keys a command plus prompt and answer pairs. The account's shell shows itself by a
 * SHELL-RAN line with its arguments, ids and environment, so finding or missing that line tells
 * which shell ran and as whom. Commands that start with setpriv come from uid 1000 and must answer
 * the prompt, while bare ones need no password.
 */
#include <gtest/gtest.h>

#include <string>

#include "accounts/tests/account_world.h"
#include "core/testing/namespaces.h"

using accounts_test::account_world;
using accounts_test::contains;
using accounts_test::run_with_keys;

namespace {

// The expected exit status is not part of a row; the loop works it out from the command text.
struct su_case {
    const char* command;
    std::vector<std::string> env;
    std::vector<std::string> expected;  // each must appear on the screen
    std::vector<std::string> absent;
};

TEST(Su, RootNeedsNoPasswordAndTheFormsSetUpTheEnvironment) {
    REQUIRE_NAMESPACES();
    account_world world;
    std::string home = world.dir() / "home";
    std::string shell = world.dir() / "shell";
    // Plain su keeps KEEP and passes "shell" as argument zero. The "-" form drops KEEP, passes
    // "-shell" and sets PATH afresh, and uid 0 gets a PATH that starts with /sbin. With -m the
    // caller's SHELL wins, so the account's own shell must not show up.
    const su_case rows[] = {
        {"$Q/su ann",
         {"KEEP=1"},
         {"SHELL-RAN 0=shell args= uid=1000 gid=1000 groups=1000 50 pwd=" + home + "/ann",
          "HOME=" + home + "/ann KEEP=1 LOGNAME=ann", "SHELL=" + shell + " TERM=xterm USER=ann END-ENV"},
         {"Password"}},
        {"$Q/su - bob",
         {"KEEP=1"},
         {"SHELL-RAN 0=-shell args= uid=1001 gid=1001 groups=1001 10 50 pwd=" + home + "/bob",
          "HOME=" + home + "/bob LOGNAME=bob PATH=/bin:/usr/bin SHELL=" + shell + " TERM=xterm USER=bob END-ENV"},
         {"KEEP"}},
        {"$Q/su -l", {}, {"SHELL-RAN 0=-shell args= uid=0 gid=0", "PATH=/sbin:/usr/sbin:/bin:/usr/bin"}, {}},
        {"$Q/su -m ann",
         {"SHELL=" + world.dir() / "other_shell", "USER=caller", "HOME=/callerhome"},
         {"OTHER-SHELL " + world.dir() / "other_shell"},
         {"SHELL-RAN"}},
        {"$Q/su -p -s /bin/sh -c 'echo \"U=$USER H=$HOME K=$KEEP P=$(pwd) I=$(id -u)\"' ann",
         {"USER=caller", "HOME=/callerhome", "KEEP=1"},
         {"U=caller H=/callerhome K=1 P=" + home + "/ann I=1000"},
         {}},
        {"$Q/su -s /bin/sh -c 'echo \"$0 $1 $(id -u) $USER\"' ann x y", {}, {"x y 1000 ann"}, {}},
        {"$Q/su -c 'echo hello' bob", {}, {"SHELL-RAN 0=shell args=-c echo hello uid=1001"}, {}},
        {"$Q/su nobody", {}, {"su: unknown user nobody\r\n"}, {"SHELL-RAN"}},
    };
    for (auto& row : rows) {
        auto r = run_with_keys(world, row.command, {}, row.env);
        // Only the unknown user gives 1. The test compares the whole command text, so a change to
        // that row must be repeated here.
        EXPECT_EQ(r.status, std::string(row.command) == "$Q/su nobody" ? 1 : 0) << row.command << "\n" << r.screen;
        for (auto& text : row.expected) EXPECT_NE(r.screen.find(text), std::string::npos) << text << "\n" << r.screen;
        for (auto& text : row.absent) EXPECT_EQ(r.screen.find(text), std::string::npos) << text << "\n" << r.screen;
    }
    EXPECT_TRUE(contains(world.log_lines(), "+ /dev/pts/"));
}

TEST(Su, OthersMustGiveTheTargetsPasswordAndEveryAttemptIsLogged) {
    REQUIRE_NAMESPACES();
    account_world world;
    // setpriv drops the uid, gid and extra groups before su starts, so su sees an ordinary caller.
    // The trailing space lets a test append options or a target name.
    const std::string as_ann = "setpriv --reuid=1000 --regid=1000 --clear-groups $Q/su ";
    auto r = run_with_keys(world, as_ann + "bob", {{"Password: ", "wrong\r"}});
    EXPECT_EQ(r.status, 1);
    // The comparison is exact, so an echoed "wrong" between the prompt and the line break would
    // fail it.
    EXPECT_EQ(r.screen, "Password: \r\nsu: incorrect password\r\n");
    auto log = world.log_lines();
    EXPECT_TRUE(contains(log, "- /dev/pts/")) << (log.empty() ? "" : log[0]);
    EXPECT_TRUE(contains(log, " ann:bob"));

    r = run_with_keys(world, as_ann + "bob", {{"Password: ", "bobpass\r"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_NE(r.screen.find("SHELL-RAN 0=shell args= uid=1001"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("bobpass"), std::string::npos);
    // Read again, because log still holds the lines from before this run.
    log = world.log_lines();
    EXPECT_TRUE(contains(log, "+ /dev/pts/"));

    // ^\ and ^Z at the silent prompt neither end nor stop it.
    // (Job control gives su its own foreground group, so the keys reach only it.)
    r = run_with_keys(world, "set -m; " + as_ann + "bob", {{"Password: ", "\034\032bobpass\r"}});
    EXPECT_NE(r.screen.find("SHELL-RAN 0=shell args= uid=1001"), std::string::npos) << r.screen;

    // Nothing is appended after su here, so the target is root and the answer must be root's
    // password.
    r = run_with_keys(world, as_ann, {{"Password: ", "rootpw\r"}});
    EXPECT_NE(r.screen.find("SHELL-RAN 0=shell args= uid=0 gid=0"), std::string::npos) << r.screen;

    // A locked account cannot be reached with any password; an empty one needs none.
    r = run_with_keys(world, as_ann + "lou", {{"Password: ", "\r"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.screen.find("su: incorrect password"), std::string::npos);
    r = run_with_keys(world, as_ann + "eve", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen.find("Password"), std::string::npos);
    EXPECT_NE(r.screen.find("SHELL-RAN 0=shell args= uid=1002"), std::string::npos) << r.screen;
}

TEST(Su, OnlyRootMayChooseAShellForAnAccountWithAnUnlistedOne) {
    REQUIRE_NAMESPACES();
    account_world world;
    const std::string as_ann = "setpriv --reuid=1000 --regid=1000 --clear-groups $Q/su ";
    const std::string escape = "echo ESCAPED";
    // Here listed says whether the account's own shell is in the shells file, and honoured whether
    // the /bin/sh asked for by the caller is the one that runs.
    struct {
        bool listed;
        std::string command;
        std::vector<std::string> env;
        bool honoured;
    } rows[] = {
        {false, as_ann + "-s /bin/sh -c '" + escape + "' bob", {}, false},
        {false, as_ann + "-m -c '" + escape + "' bob", {"SHELL=/bin/sh"}, false},
        {false, "$Q/su -s /bin/sh -c '" + escape + "' bob", {}, true},
        {true, as_ann + "-s /bin/sh -c '" + escape + "' bob", {}, true},
    };
    for (auto& row : rows) {
        // /bin/sh is in the file for every row, so the rows differ only in the target's own shell.
        // That shows the decision rests on the account's shell and not on the requested one.
        world.set_etc("shells", row.listed ? "/bin/sh\n" + world.dir() / "shell" + "\n" : "/bin/sh\n");
        std::vector<std::pair<std::string, std::string>> keys;
        // rfind with position 0 can match only at the start, which makes it a prefix test. Rows
        // run by root get no keys, as no prompt is due.
        if (row.command.rfind("setpriv", 0) == 0) keys.push_back({"Password: ", "bobpass\r"});
        auto r = run_with_keys(world, row.command, keys, row.env);
        EXPECT_EQ(r.status, 0) << row.command << "\n" << r.screen;
        if (row.honoured) {
            EXPECT_NE(r.screen.find("ESCAPED"), std::string::npos) << row.command << "\n" << r.screen;
            // Finding ESCAPED is not enough, since the account's shell prints its arguments and
            // "args=-c echo ESCAPED" contains the word too.
            EXPECT_EQ(r.screen.find("SHELL-RAN"), std::string::npos) << row.command << "\n" << r.screen;
        } else {
            // A refused choice is not an error: the status is still 0, and the -c command goes to
            // the account's own shell.
            EXPECT_NE(r.screen.find("SHELL-RAN 0=shell args=-c " + escape + " uid=1001"), std::string::npos)
                << row.command << "\n"
                << r.screen;
        }
    }
}

}  // namespace

namespace {

using accounts_test::add_accounts_in_every_format;

// Checks every parts-th account starting at part, so 0 of 2 takes indexes 0, 2, 4 and so on.
// GTEST_SKIP leaves only this function, so a caller should have nothing left to do after the call.
void su_to_every_form(size_t part, size_t parts) {
    account_world world;
    auto accounts = add_accounts_in_every_format(world);
    if (accounts.empty()) GTEST_SKIP() << "needs mkpasswd (Debian package whois)";
    const std::string as_ann = "setpriv --reuid=1000 --regid=1000 --clear-groups $Q/su ";
    for (size_t i = part; i < accounts.size(); i += parts) {
        auto& account = accounts[i];
        SCOPED_TRACE(account.hash);
        // The account named odd has a hash in an unknown format, so no password can succeed and
        // only the refusal is checked.
        if (account.name != "odd") {
            auto r = run_with_keys(world, as_ann + account.name, {{"Password: ", "pw-" + account.name + "\r"}});
            EXPECT_EQ(r.status, 0) << r.screen;
            EXPECT_NE(r.screen.find("SHELL-RAN 0=shell args= uid=" + std::to_string(account.uid)), std::string::npos)
                << r.screen;
        }
        // Another account's password, or for the unknown form its own.
        std::string typed = account.name == "odd" ? "pw-odd" : "pw-" + accounts[(i + 1) % accounts.size()].name;
        // The neighbour's index wraps, so the last account is tried with the first one's password.
        // This needs at least two accounts, or the wrong password would be the right one.
        auto r = run_with_keys(world, as_ann + account.name, {{"Password: ", typed + "\r"}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.screen, "Password: \r\nsu: incorrect password\r\n");
        // On the screen an unknown format looks just like a wrong password; only the log tells
        // them apart.
        EXPECT_EQ(contains(world.log_lines(), "unknown password hash format for odd"), account.name == "odd");
    }
}

// The two tests split the accounts by even and odd index. A different number of parts needs one
// test for each remainder, or some accounts go untested.
TEST(Su, EveryHashFormTakesTheRightPasswordAndRefusesAWrongOne_1) {
    REQUIRE_NAMESPACES();
    su_to_every_form(0, 2);
}

TEST(Su, EveryHashFormTakesTheRightPasswordAndRefusesAWrongOne_2) {
    REQUIRE_NAMESPACES();
    su_to_every_form(1, 2);
}

}  // namespace
