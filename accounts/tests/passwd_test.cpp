#include <gtest/gtest.h>

#include <string>

#include "accounts/tests/account_world.h"
#include "common/passwords.h"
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
    EXPECT_EQ(world.passwd_field("ann", 2), "1000");
    EXPECT_EQ(world.passwd_field("bob"), bob);
    EXPECT_EQ(world.etc("passwd-"), before);
    EXPECT_FALSE(testkit::path_exists(world.dir() / "etc/passwd+"));
    EXPECT_TRUE(contains(world.log_lines(), "Password for ann changed by root"));

    r = run_with_keys(world, "$Q/passwd -l bob && $Q/passwd -l bob", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.screen, "Password for bob changed by root\r\npasswd: password for bob is already locked\r\n");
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
        if (std::string(row.screen).rfind("Usage", 0) == 0) {
            EXPECT_NE(r.screen.find(row.screen), std::string::npos) << row.command << "\n" << r.screen;
        } else {
            EXPECT_EQ(r.screen, row.screen) << row.command;
        }
    }
    EXPECT_EQ(world.etc("passwd"), before);
    EXPECT_FALSE(testkit::path_exists(world.dir() / "etc/passwd-"));
}

// The system's crypt(3), through perl.
std::string system_crypt(const std::string& clear, const std::string& setting) {
    auto r = testkit::run_program("/usr/bin/perl", {"perl", "-e", "print crypt($ARGV[0], $ARGV[1])", clear, setting});
    return r.out;
}

std::string hash_with_stored_salt(const std::string& clear, const std::string& stored) {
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
    EXPECT_EQ(r.screen,
              "Changing password for ann\r\nNew password: \r\nRetype password: \r\n"
              "Password for ann changed by root\r\n");
    // SHA-512 crypt by default, which the system's own tools verify.
    std::string field = world.passwd_field("ann");
    EXPECT_EQ(field.substr(0, 3), "$6$");
    EXPECT_EQ(field.size(), 3u + 16 + 1 + 86);
    EXPECT_EQ(field[19], '$');
    EXPECT_EQ(hash_with_stored_salt("n3w-Secret", field), field);
    EXPECT_EQ(system_crypt("n3w-Secret", field), field);
    auto again =
        testkit::run_program("/usr/bin/openssl", {"openssl", "passwd", "-6", "-salt", field.substr(3, 16), "-stdin"},
                             {.input = "n3w-Secret\n"});
    if (again.status == 0) {
        EXPECT_EQ(again.out, field + "\n");
    }

    // ^\ and ^Z at the silent prompts neither end nor stop it (job control
    // gives passwd its own foreground group, so the keys reach only it).
    r = run_with_keys(world, "set -m; $Q/passwd -a des bob; echo \"STATUS $?\"",
                      {{"New password: ", "\034bobnew\r"}, {"Retype password: ", "\032bobnew\r"}});
    EXPECT_NE(r.screen.find("Password for bob changed by root\r\nSTATUS 0\r\n"), std::string::npos) << r.screen;
    field = world.passwd_field("bob");
    EXPECT_EQ(field.size(), 13u);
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
    for (auto& row : rows) {
        auto r = run_with_keys(world, std::string("$Q/passwd -a ") + row.algorithm + " bob",
                               {{"New password: ", "pw:new\r"}, {"Retype password: ", "pw:new\r"}});
        EXPECT_EQ(r.status, 0) << r.screen;
        std::string field = world.passwd_field("bob");
        EXPECT_EQ(field.rfind(row.prefix, 0), 0u) << field;
        EXPECT_EQ(field.size(), row.size) << field;
        EXPECT_EQ(system_crypt("pw:new", field), field);
    }
    std::string before = world.etc("passwd");
    auto r = run_with_keys(world, "$Q/passwd -a blowfish bob", {});
    EXPECT_EQ(r.status, 1);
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
    EXPECT_EQ(r.screen.find("New password"), std::string::npos);
    EXPECT_TRUE(contains(world.log_lines(), "incorrect password for ann"));

    // ^C at the prompt gives up and gives the echo back.
    r = run_with_keys(world, "$Q/passwd ann; s=$?; stty -a | grep -o -- '-\\?echo ' | head -n 1; exit $s",
                      {{"New password: ", "abc\x03"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.screen.find("passwd: password for ann is unchanged\r\necho \r\n"), std::string::npos) << r.screen;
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
    EXPECT_EQ(world.etc("passwd"), passwd);
    EXPECT_EQ(world.etc("shadow-"), shadow);
    std::string line = world.etc("shadow");
    std::string field = line.substr(4, line.find(':', 4) - 4);
    EXPECT_EQ(hash_with_stored_salt("samnew", field), field);
    EXPECT_NE(line.find(":19000:0:99999:7:::\n"), std::string::npos);
}

TEST(Passwd, AStaleNewFileFailsTheUpdateAndLeavesTheFile) {
    REQUIRE_NAMESPACES();
    account_world world;
    std::string before = world.etc("passwd");
    world.set_etc("passwd+", "half written\n");
    auto r = run_with_keys(world, "$Q/passwd -d ann", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.screen,
              "passwd: can't create '/etc/passwd+': File exists\r\n"
              "passwd: can't update password file /etc/passwd\r\n");
    EXPECT_EQ(world.etc("passwd"), before);
    EXPECT_EQ(world.etc("passwd+"), "half written\n");
}

}  // namespace
