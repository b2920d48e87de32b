/*
 * Changes, deletes, locks and unlocks passwords with passwd and compares the account files before
 * and after, hashing the typed password again to check what was stored. Most tests type at passwd
 * in an account_world; the last two do without one: the first kills passwd while it rewrites a
 * large file, in a child with a scratch directory mounted over /etc, and the second lets a small
 * disk fill up. Three names recur beside the password file: "passwd-" is the backup, "passwd+" the
 * new file being written and "passwd.lock" the lock. The last two must be gone when a run has
 * ended in an orderly way, whereas a killed run may leave them to the next one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accounts/tests/account_world.h"
#include "common/passwords.h"
#include "core/testing/faults.h"
#include "core/testing/namespaces.h"

using accounts_test::account_world;
using accounts_test::contains;
using accounts_test::run_with_keys;

namespace {

TEST(Passwd, RootDeletesLocksAndUnlocksWithABackup) {
    REQUIRE_NAMESPACES();
    account_world world;
    std::string before = world.etc("passwd");
    std::string bob = world.passwd_field("bob");
    auto r = run_with_keys(world, "$Q/passwd -d ann", {});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.screen, "Password for ann changed by root\r\n");
    EXPECT_EQ(world.passwd_field("ann"), "");
    // The uid of ann and the hash of bob stand for the rest of the file: only the one field may
    // change.
    EXPECT_EQ(world.passwd_field("ann", 2), "1000");
    EXPECT_EQ(world.passwd_field("bob"), bob);
    EXPECT_EQ(world.etc("passwd-"), before);
    EXPECT_FALSE(testkit::path_exists(world.dir() / "etc/passwd+"));
    EXPECT_TRUE(contains(world.log_lines(), "Password for ann changed by root"));

    // The second command runs only if the first succeeded, so the status 1 belongs to the repeated
    // one, and the screen holds the messages of both in order.
    r = run_with_keys(world, "$Q/passwd -l bob && $Q/passwd -l bob", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.screen, "Password for bob changed by root\r\npasswd: password for bob is already locked\r\n");
    // Locking puts a "!" before the hash and keeps the hash itself, which is why unlocking can
    // give back exactly the old field further down.
    EXPECT_EQ(world.passwd_field("bob"), "!" + bob);
    EXPECT_TRUE(contains(world.log_lines(), "password for bob is already locked"));

    r = run_with_keys(world, "$Q/passwd -u bob && $Q/passwd -u bob", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.screen, "Password for bob changed by root\r\npasswd: password for bob is already unlocked\r\n");
    EXPECT_EQ(world.passwd_field("bob"), bob);
}
}  // namespace

namespace {

struct refusal {
    const char* command;
    const char* screen;  // whole screen, or the usage line when it starts with "Usage"
};

TEST(Passwd, RefusalsAndTheirMessages) {
    REQUIRE_NAMESPACES();
    account_world world;
    std::string before = world.etc("passwd");
    // setpriv sets the real and effective ids before passwd starts, so the set-uid link sees ann
    // (1000), lou (1003) or a uid without an account (4242) as its caller. The options -l and -d
    // count as wrong usage for ann even on her own account, though root may use them.
    const refusal rows[] = {
        {"setpriv --reuid=1000 --regid=1000 --clear-groups $Q/passwd bob",
         "passwd: ann can't change password for bob\r\n"},
        {"setpriv --reuid=1000 --regid=1000 --clear-groups $Q/passwd -l ann", "Usage: passwd [OPTIONS] [USER]"},
        {"setpriv --reuid=1000 --regid=1000 --clear-groups $Q/passwd -d ann", "Usage: passwd [OPTIONS] [USER]"},
        {"$Q/passwd -u", "Usage: passwd [OPTIONS] [USER]"},
        {"$Q/passwd ann bob", "Usage: passwd [OPTIONS] [USER]"},
        {"$Q/passwd nobody", "passwd: unknown user nobody\r\n"},
        {"setpriv --reuid=1003 --regid=1003 --clear-groups $Q/passwd",
         "passwd: can't change locked password for lou\r\n"},
        {"setpriv --reuid=4242 --regid=4242 --clear-groups $Q/passwd", "passwd: unknown uid 4242\r\n"},
    };
    for (auto& row : rows) {
        auto r = run_with_keys(world, row.command, {});
        EXPECT_EQ(r.status, 1) << row.command << "\n" << r.screen;
        // A search with rfind from position 0 can match only at the very start, so this is a test
        // for the prefix.
        if (std::string(row.screen).rfind("Usage", 0) == 0) {
            EXPECT_NE(r.screen.find(row.screen), std::string::npos) << row.command << "\n" << r.screen;
        } else {
            EXPECT_EQ(r.screen, row.screen) << row.command;
        }
    }
    // One check after the loop covers all rows: no refusal may change the file, and the missing
    // backup shows that none got as far as making one.
    EXPECT_EQ(world.etc("passwd"), before);
    EXPECT_FALSE(testkit::path_exists(world.dir() / "etc/passwd-"));
}

// The system's crypt(3), through perl.
std::string system_crypt(const std::string& clear, const std::string& setting) {
    // The password and the setting are passed as arguments and not pasted into the script, where
    // perl would take the "$6$" of a setting for variables.
    auto r = testkit::run_program("/usr/bin/perl", {"perl", "-e", "print crypt($ARGV[0], $ARGV[1])", clear, setting});
    return r.out;
}

std::string hash_with_stored_salt(const std::string& clear, const std::string& stored) {
    // The stored field serves as the setting: its salt and algorithm are used again, so the right
    // password gives back the very same field and a wrong one does not. The returned text belongs
    // to the caller, who frees it after copying.
    char* hash = hash_password(clear.c_str(), stored.c_str(), true);
    std::string text = hash;
    free(hash);
    return text;
}

TEST(Passwd, RootSetsANewPasswordInEitherAlgorithmWithoutEchoingIt) {
    REQUIRE_NAMESPACES();
    account_world world;
    auto r = run_with_keys(
        world, "$Q/passwd ann",
        {{"Changing password for ann\r\nNew password: ", "n3w-Secret\r"}, {"Retype password: ", "n3w-Secret\r"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    // The whole screen is compared, so a single echoed character of the password would show.
    EXPECT_EQ(r.screen,
              "Changing password for ann\r\nNew password: \r\nRetype password: \r\n"
              "Password for ann changed by root\r\n");
    // SHA-512 crypt by default, which the system's own tools verify.
    std::string field = world.passwd_field("ann");
    EXPECT_EQ(field.substr(0, 3), "$6$");
    // The parts are the prefix "$6$", 16 characters of salt, a "$" and 86 of hash, 106 in all. The
    // "$" between salt and hash therefore stands at index 3 + 16 = 19.
    EXPECT_EQ(field.size(), 3u + 16 + 1 + 86);
    EXPECT_EQ(field[19], '$');
    EXPECT_EQ(hash_with_stored_salt("n3w-Secret", field), field);
    EXPECT_EQ(system_crypt("n3w-Secret", field), field);
    auto again =
        testkit::run_program("/usr/bin/openssl", {"openssl", "passwd", "-6", "-salt", field.substr(3, 16), "-stdin"},
                             {.input = "n3w-Secret\n"});
    // Compared only when openssl ran with success, so a system without it, or with one that does
    // not know -6, does not fail the test.
    if (again.status == 0) {
        EXPECT_EQ(again.out, field + "\n");
    }

    // ^\ and ^Z at the silent prompts neither end nor stop it (job control
    // gives passwd its own foreground group, so the keys reach only it).
    r = run_with_keys(world, "set -m; $Q/passwd -a des bob; echo \"STATUS $?\"",
                      {{"New password: ", "\034bobnew\r"}, {"Retype password: ", "\032bobnew\r"}});
    // The keys are written in octal because an octal escape ends after three digits; a hexadecimal
    // one would swallow the "b" of "bobnew" as a further digit. The STATUS line shows that the
    // shell regained control after passwd had ended by itself.
    EXPECT_NE(r.screen.find("Password for bob changed by root\r\nSTATUS 0\r\n"), std::string::npos) << r.screen;
    field = world.passwd_field("bob");
    EXPECT_EQ(field.size(), 13u);
    // The hash matches "bobnew" alone, so the two control characters did not become part of the
    // password.
    EXPECT_EQ(hash_with_stored_salt("bobnew", field), field);
    EXPECT_EQ(r.screen.find("bobnew"), std::string::npos);
}

TEST(Passwd, EveryAlgorithmItWritesVerifiesWithTheSystemsCrypt) {
    REQUIRE_NAMESPACES();
    account_world world;
    struct {
        const char* algorithm;
        const char* prefix;
        size_t size;
    } rows[] = {{"yescrypt", "$y$j9T$", 7 + 22 + 1 + 43},
                {"sha256", "$5$", 3 + 16 + 1 + 43},
                {"SHA512", "$6$", 106},
                {"md5", "$1$", 34},
                {"des", "", 13}};
    // The names are taken in small or capital letters, as "SHA512" shows. The typed password has a
    // colon, the separator of the file, which must do no harm because only its hash is stored.
    for (auto& row : rows) {
        auto r = run_with_keys(world, std::string("$Q/passwd -a ") + row.algorithm + " bob",
                               {{"New password: ", "pw:new\r"}, {"Retype password: ", "pw:new\r"}});
        EXPECT_EQ(r.status, 0) << r.screen;
        std::string field = world.passwd_field("bob");
        // The empty prefix of the DES row matches any field, so for that row the size of 13 and
        // the check with crypt do the work.
        EXPECT_EQ(field.rfind(row.prefix, 0), 0u) << field;
        EXPECT_EQ(field.size(), row.size) << field;
        EXPECT_EQ(system_crypt("pw:new", field), field);
    }
    std::string before = world.etc("passwd");
    auto r = run_with_keys(world, "$Q/passwd -a blowfish bob", {});
    EXPECT_EQ(r.status, 1);
    // The name of the algorithm is checked before anything is asked: no prompt stands before the
    // message.
    EXPECT_EQ(r.screen, "passwd: unknown algorithm 'blowfish'\r\n");
    EXPECT_EQ(world.etc("passwd"), before);
}

TEST(Passwd, MismatchWrongOldPasswordAndInterruptLeaveItUnchanged) {
    REQUIRE_NAMESPACES();
    account_world world;
    std::string before = world.etc("passwd");
    auto r = run_with_keys(world, "$Q/passwd ann", {{"New password: ", "one\r"}, {"Retype password: ", "two\r"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.screen.find("Retype password: \r\nPasswords don't match\r\npasswd: password for ann is unchanged\r\n"),
              std::string::npos)
        << r.screen;
    // That one goes to the terminal only.
    EXPECT_FALSE(contains(world.log_lines(), "unchanged"));

    r = run_with_keys(world, "setpriv --reuid=1000 --regid=1000 --clear-groups $Q/passwd",
                      {{"Changing password for ann\r\nOld password: ", "wrong\r"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.screen.find("Old password: \r\nIncorrect password\r\npasswd: password for ann is unchanged\r\n"),
              std::string::npos)
        << r.screen;
    // A wrong old password ends the run before a new one is asked for.
    EXPECT_EQ(r.screen.find("New password"), std::string::npos);
    EXPECT_TRUE(contains(world.log_lines(), "incorrect password for ann"));

    // ^C at the prompt gives up and gives the echo back.
    r = run_with_keys(world, "$Q/passwd ann; s=$?; stty -a | grep -o -- '-\\?echo ' | head -n 1; exit $s",
                      {{"New password: ", "abc\x03"}});
    EXPECT_EQ(r.status, 1);
    // The "echo" right after the message, without a minus, shows that the terminal was restored
    // although the prompt was interrupted. The status 1 is passwd's own, kept in s while stty
    // runs.
    EXPECT_NE(r.screen.find("passwd: password for ann is unchanged\r\necho \r\n"), std::string::npos) << r.screen;
    // One comparison covers the mismatch, the wrong old password and the interrupt, since none of
    // them may write.
    EXPECT_EQ(world.etc("passwd"), before);
}

TEST(Passwd, UsersChangeTheirOwnAfterTheOldOne) {
    REQUIRE_NAMESPACES();
    account_world world;
    auto r = run_with_keys(
        world, "setpriv --reuid=1000 --regid=1000 --clear-groups $Q/passwd -a des",
        {{"Old password: ", "annpass\r"}, {"New password: ", "fresh\r"}, {"Retype password: ", "fresh\r"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_NE(r.screen.find("Password for ann changed by ann\r\n"), std::string::npos);
    std::string field = world.passwd_field("ann");
    EXPECT_EQ(hash_with_stored_salt("fresh", field), field);
    EXPECT_EQ(r.screen.find("annpass"), std::string::npos);
    EXPECT_EQ(r.screen.find("fresh"), std::string::npos);

    // An empty password is not asked for.
    r = run_with_keys(world, "setpriv --reuid=1002 --regid=1002 --clear-groups $Q/passwd",
                      {{"Changing password for eve\r\nNew password: ", "evepw\r"}, {"Retype password: ", "evepw\r"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.screen.find("Old password"), std::string::npos);
    // The stored field is both the setting and the expected result, which holds only if it was
    // made from "evepw".
    EXPECT_EQ(hash_with_stored_salt("evepw", world.passwd_field("eve")), world.passwd_field("eve"));
}

TEST(Passwd, ShadowedAccountsAreChangedInTheShadowFile) {
    REQUIRE_NAMESPACES();
    account_world world;
    std::string passwd = world.etc("passwd");
    std::string shadow = world.etc("shadow");
    auto r = run_with_keys(
        world, "setpriv --reuid=1004 --regid=1004 --clear-groups $Q/passwd",
        {{"Old password: ", "sampass\r"}, {"New password: ", "samnew\r"}, {"Retype password: ", "samnew\r"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    // For a shadowed account the password file stays as it was, and the backup is made of the
    // shadow file, with its content from before the change.
    EXPECT_EQ(world.etc("passwd"), passwd);
    EXPECT_EQ(world.etc("shadow-"), shadow);
    std::string line = world.etc("shadow");
    // The line begins with "sam:", four characters, so the hash starts at index 4 and runs to the
    // next colon.
    std::string field = line.substr(4, line.find(':', 4) - 4);
    EXPECT_EQ(hash_with_stored_salt("samnew", field), field);
    EXPECT_NE(line.find(":19000:0:99999:7:::\n"), std::string::npos);
}

TEST(Passwd, WhatACrashedRunLeftNoLongerBlocks) {
    REQUIRE_NAMESPACES();
    account_world world;
    // The lock of a process that is gone (no such pid in the fresh pid
    // namespace) and a half-written new file.
    world.set_etc("passwd.lock", "4194000");
    world.set_etc("passwd+", "half written\n");
    auto r = run_with_keys(world, "$Q/passwd -d ann", {});
    EXPECT_EQ(r.status, 0) << r.screen;
    // The process number in the warning is the text that was written into the lock file above.
    EXPECT_EQ(r.screen,
              "passwd: warning: '/etc/passwd.lock' was left by process 4194000, which is gone: taken over\r\n"
              "Password for ann changed by root\r\n");
    EXPECT_TRUE(contains(world.log_lines(), "was left by process 4194000, which is gone: taken over"));
    // The account is still found and changed, so the half-written leftover was replaced and not
    // taken for a finished file.
    EXPECT_EQ(world.passwd_field("ann"), "");
    EXPECT_FALSE(testkit::path_exists(world.dir() / "etc/passwd+"));
    EXPECT_FALSE(testkit::path_exists(world.dir() / "etc/passwd.lock"));
}

// Many passwd runs at once, each locking another account: every change
// reported as made must be in the file. Then rounds of two at once on the
// same two accounts, locking and unlocking them.
TEST(Passwd, ConcurrentRunsLoseNoChange) {
    REQUIRE_NAMESPACES();
    account_world world;
    std::string users;
    for (int i = 1; i <= 20; i++)
        users += "c" + std::to_string(i) + ":old:" + std::to_string(3000 + i) + ":100::/:/bin/sh\n";
    world.set_etc("passwd", world.etc("passwd") + users);
    // In the first part each subshell prints the status of its own run. In the second, a counts
    // the accounts unlocked in a round and b those locked again; both must be 2, which makes "22".
    // If one run overwrote the other's change, a count would be 1 and the round would not be kept.
    // The pattern c[12] followed by a colon leaves out c10 to c20. The ls at the end counts
    // leftover new files and locks, of which there must be none.
    const std::string script =
        "for i in $(seq 1 20); do ( $Q/passwd -l c$i >/dev/null 2>&1; echo \"status $?\" ) & done; wait\n"
        "echo \"locked $(grep -c '^c[0-9]*:!old:' /etc/passwd)\"\n"
        "kept=0\n"
        "for round in $(seq 1 50); do\n"
        "  $Q/passwd -u c1 >/dev/null 2>&1 & $Q/passwd -u c2 >/dev/null 2>&1 & wait\n"
        "  a=$(grep -c '^c[12]:old:' /etc/passwd)\n"
        "  $Q/passwd -l c1 >/dev/null 2>&1 & $Q/passwd -l c2 >/dev/null 2>&1 & wait\n"
        "  b=$(grep -c '^c[12]:!old:' /etc/passwd)\n"
        "  [ \"$a$b\" = 22 ] && kept=$((kept + 1))\n"
        "done\n"
        "echo \"rounds kept $kept\"\n"
        "ls /etc | grep -c -e '+$' -e 'lock$'\n"
        "echo ALL-DONE\n";
    auto session = world.start(script);
    // The log is read while they run: a full log socket would hold them up.
    size_t logged = 0;
    // Each turn waits up to 100 milliseconds for the end mark and then empties the log, so the
    // loop gives up after about two minutes at most if the mark does not come.
    for (int waited = 0; !session->expect("ALL-DONE", 100) && waited < 1200; waited++)
        for (auto& line : world.log_lines()) logged += line.find("Password for c") != std::string::npos;
    session->wait();
    // Takes the lines that arrived after the last turn of the loop; without this the total could
    // fall short.
    for (auto& line : world.log_lines()) logged += line.find("Password for c") != std::string::npos;
    const std::string& screen = session->transcript();
    EXPECT_EQ(accounts_test::count_of(screen, "status 0\r\n"), 20u) << screen;
    EXPECT_NE(screen.find("locked 20\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("rounds kept 50\r\n0\r\nALL-DONE"), std::string::npos) << screen;
    // Every run said so: 20, then 2 x 2 in each of the 50 rounds.
    EXPECT_EQ(logged, 220u);
    // No other line was touched.
    std::string after = world.etc("passwd");
    // The accounts before c1 were in the file from the start and no run names them. The backup
    // holds the state before the last change, so this stretch must be equal in both, at the same
    // length.
    EXPECT_EQ(after.substr(0, after.find("c1:")), world.etc("passwd-").substr(0, after.find("c1:")));
}

// Killed at chosen moments of the rewrite of a large file (as soon as the
// lock or the new file appears, and when the new file has grown to several
// sizes): the file is always its old or its new self, and the next run
// goes through, taking over a lock that was left.
struct kill_context {
    // The scratch directory and the empty file that the child mounts over /etc and /dev/log.
    std::string etc;
    std::string log;
    off_t full_size;  // of the new file
};

// Gives the password field of a user. The search includes the line end before the name, so "k777"
// cannot match inside another name, but a user on the first line is not found. The + 2 steps over
// that line end and the colon. The result for a missing user does not begin with "!", so callers
// that test for a lock see it as unlocked.
std::string field_of(const std::string& passwd, const std::string& user) {
    size_t at = passwd.find("\n" + user + ":");
    if (at == std::string::npos) return "<none>";
    at += user.size() + 2;
    return passwd.substr(at, passwd.find(':', at) - at);
}

// Runs in a child process, because it changes its own mounts. A setup step that fails returns its
// own number from 90 to 93, which the parent sees as the exit status; the results go back as one
// printed line.
int kill_passwd_at_moments(void* context) {
    auto* c = static_cast<kill_context*>(context);
    if (unshare(CLONE_NEWNS) != 0) return 90;
    // Makes all mounts private first. With shared ones, the mounts below would spread to the
    // namespace the child came from and cover the real /etc there.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
    if (mount(c->etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) return 92;
    // Its messages go nowhere rather than to the machine's log.
    if (access("/dev/log", F_OK) == 0 && mount(c->log.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) return 93;
    struct moment {
        const char* watched;
        off_t bytes;
    } moments[] = {{"passwd.lock", 0},  {"passwd+", 0},       {"passwd+", 4096},    {"passwd+", 65536},
                   {"passwd+", 524288}, {"passwd+", 1048576}, {"passwd+", 1400000}, {"passwd+", c->full_size}};
    int killed = 0, old_kept = 0, new_kept = 0, mixed = 0, taken_over = 0, later_failed = 0;
    for (int repeat = 0; repeat < 3; repeat++) {
        for (auto& m : moments) {
            std::string before = testkit::read_file("/etc/passwd");
            bool locked = field_of(before, "k777")[0] == '!';
            std::string flag = locked ? "-u" : "-l";
            // Each run flips the lock of k777, so there is always a change to write. A run that
            // finishes before the kill is not counted as killed, and its result is judged like the
            // others.
            auto k = testkit::kill_when_file_grows("passwd", {flag, "k777"}, "/etc", m.watched, m.bytes);
            killed += k.killed;
            std::string after = testkit::read_file("/etc/passwd");
            std::string expected = before;
            // The 6 is the length of the searched text, line end and colon included, so at is the
            // first character of the password field. From "$6$salt$hash777" the expected file has
            // "!$6$salt$hash777" there, and the other way round when it was locked.
            size_t at = expected.find("\nk777:") + 6;
            if (locked) expected.erase(at, 1);
            else expected.insert(at, "!");
            if (after == before) old_kept++;
            else if (after == expected) new_kept++;
            else mixed++;
            // The next run must work whatever was left.
            bool now_locked = field_of(after, "k777")[0] == '!';
            // The option is chosen from what the file now says, not from what the killed run was
            // meant to do. Locking a locked account ends with status 1 and would be counted as a
            // failure of the takeover.
            auto next = testkit::run_applet("passwd", {now_locked ? "-u" : "-l", "k777"});
            if (next.status != 0) later_failed++;
            if (next.err.find("taken over") != std::string::npos) taken_over++;
        }
    }
    // The parent reads this line back with sscanf, so the wording and the order must match the
    // format there.
    printf("killed %d old %d new %d mixed %d taken-over %d later-failed %d\n", killed, old_kept, new_kept, mixed,
           taken_over, later_failed);
    return 0;
}

TEST(Passwd, AKillAtAnyMomentLeavesTheOldOrTheNewFile) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    mkdir((dir / "etc").c_str(), 0755);
    std::string passwd = "root::0:0:root:/root:/bin/sh\n";
    // With 30000 accounts the file is larger than the biggest fixed size among the moments, so the
    // new file passes through every one of them. The root line comes first, which gives each of
    // these accounts a line end before its name, as field_of needs.
    for (int i = 0; i < 30000; i++)
        passwd += "k" + std::to_string(i) + ":$6$salt$hash" + std::to_string(i) + ":" + std::to_string(5000 + i) +
                  ":100:A user:/home/k" + std::to_string(i) + ":/bin/sh\n";
    dir.write("etc/passwd", passwd);
    // An empty plain file, since a file or socket can only be covered by something that is not a
    // directory.
    dir.write("log", "");
    // The one byte more is the "!" that locking adds.
    kill_context context{dir / "etc", dir / "log", static_cast<off_t>(passwd.size() + 1)};
    auto r = testkit::run_in_child(kill_passwd_at_moments, &context);
    ASSERT_EQ(r.status, 0) << r.err;
    int killed, old_kept, new_kept, mixed, taken_over, later_failed;
    ASSERT_EQ(sscanf(r.out.c_str(), "killed %d old %d new %d mixed %d taken-over %d later-failed %d", &killed,
                     &old_kept, &new_kept, &mixed, &taken_over, &later_failed),
              6)
        << r.out;
    RecordProperty("figures", r.out);
    EXPECT_EQ(mixed, 0) << r.out;
    EXPECT_EQ(later_failed, 0) << r.out;
    // Three rounds of eight moments give 24 runs, and each must have left either the old file or
    // the new one.
    EXPECT_EQ(old_kept + new_kept, 24) << r.out;
    // Most runs die holding the lock, and the next run takes it over.
    EXPECT_GE(killed, 18) << r.out;
    EXPECT_GE(taken_over, 10) << r.out;
    std::string after = dir.read("etc/passwd");
    // After the 24 runs to be killed and the 24 that followed, the length is that of the first
    // file, plus one if k777 is locked at the end; the comparison counts as 0 or 1.
    EXPECT_EQ(after.size(), passwd.size() + (field_of(after, "k777")[0] == '!'));
    EXPECT_FALSE(testkit::path_exists(dir / "etc/passwd+"));
    EXPECT_FALSE(testkit::path_exists(dir / "etc/passwd.lock"));
}

// A full disk while rewriting: the real error, the file unchanged, nothing left behind.
TEST(Passwd, AFullDiskIsReportedAsSuchAndChangesNothing) {
    REQUIRE_NAMESPACES();
    testkit::disk_fault fault;
    // The setup writes 701 lines, about 30 KB. The file and its backup together take about 61 KB
    // of the 64 KiB, so the space runs out when a third copy, the new file, is written.
    fault.size_kib = 64;
    fault.setup =
        "mkdir etc && { echo 'root::0:0:root:/root:/bin/sh'; i=0; while [ $i -lt 700 ]; do "
        "echo \"u$i:old:$((2000 + i)):100:A user:/home/u$i:/bin/sh\"; i=$((i + 1)); done; } > etc/passwd";
    // The copy to compare with goes to /tmp, where it takes no room on the small disk. /dev/null
    // is mounted over /dev/log to keep the messages out of the machine's log.
    auto r = testkit::run_on_faulty_disk(
        "cp $DISK/etc/passwd /tmp/before\n"
        "mount --bind $DISK/etc /etc\n"
        "if [ -e /dev/log ]; then mount --bind /dev/null /dev/log; fi\n"
        "passwd -l u5; echo \"status $?\"\n"
        "cmp -s /tmp/before /etc/passwd && echo unchanged\n"
        "ls /etc\n",
        fault);
    EXPECT_EQ(r.err,
              "passwd: No space left on device\n"
              "passwd: can't update password file /etc/passwd\n");
    // The backup made before the failure stays, while the unfinished new file and the lock have
    // been removed.
    EXPECT_EQ(r.out, "status 1\nunchanged\npasswd\npasswd-\n");
}

}  // namespace
