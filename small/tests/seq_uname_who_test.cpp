// seq, uname, who and users.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <utmp.h>

#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "small/tests/small_helpers.h"

using small_tests::run_host;
using testkit::run_applet;
using testkit::usage_text;

namespace {

const std::string seq_usage = usage_text("seq", "[-w] [-s SEP] [FIRST [INC]] LAST");

TEST(Seq, Table) {
    const std::vector<testkit::applet_row> rows = {
        {"3", {"3"}, "", "1\n2\n3\n"},
        {"2 4", {"2", "4"}, "", "2\n3\n4\n"},
        {"1 0.5 2", {"1", "0.5", "2"}, "", "1.0\n1.5\n2.0\n"},
        {"-w 8 10", {"-w", "8", "10"}, "", "08\n09\n10\n"},
        {"3 1", {"3", "1"}, "", ""},
        {"0", {"0"}, "", ""},
        {"5 -2 0", {"5", "-2", "0"}, "", "5\n3\n1\n"},
        {"-s , 3", {"-s", ",", "3"}, "", "1,2,3\n"},
        {"-s  3", {"-s", "", "3"}, "", "123\n"},
        {"-s: -w 9 11", {"-s:", "-w", "9", "11"}, "", "09:10:11\n"},
        {"1 1.25 4", {"1", "1.25", "4"}, "", "1.00\n2.25\n3.50\n"},
        {"-w 1 0.5 2", {"-w", "1", "0.5", "2"}, "", "1.0\n1.5\n2.0\n"},
        {"-w 0.5 1 10.5",
         {"-w", "0.5", "1", "10.5"},
         "",
         "00.5\n01.5\n02.5\n03.5\n04.5\n05.5\n06.5\n07.5\n08.5\n09.5\n10.5\n"},
        // Precision comes from FIRST and INC, never from LAST.
        {"1 2.50", {"1", "2.50"}, "", "1\n2\n"},
        // Rounding must not lose LAST: 0 + 3 x 0.1 is just above 0.3.
        {"0 0.1 0.3", {"0", "0.1", "0.3"}, "", "0.0\n0.1\n0.2\n0.3\n"},
        {"1 -0.1 0.7", {"1", "-0.1", "0.7"}, "", "1.0\n0.9\n0.8\n0.7\n"},
        {"0 0.1 0.29", {"0", "0.1", "0.29"}, "", "0.0\n0.1\n0.2\n"},
        // Negative operands are numbers, not options.
        {"-3 -1", {"-3", "-1"}, "", "-3\n-2\n-1\n"},
        {"-1", {"-1"}, "", ""},
        {"-w -2 1", {"-w", "-2", "1"}, "", "-2\n-1\n00\n01\n"},
        {"-s -1 2", {"-s", "-1", "2"}, "", "1-12\n"},
        {"-- -1 1", {"--", "-1", "1"}, "", "-1\n0\n1\n"},
    };
    testkit::check_rows("seq", rows);
}

TEST(Seq, AgreesWithTheClassicTool) {
    const std::vector<std::vector<std::string>> cases = {
        {"10"},           {"3", "7"},        {"1", "0.5", "3"},        {"-w", "1", "12"},
        {"-s", "+", "5"}, {"10", "-3", "1"}, {"-w", "5", "10", "100"}, {"0.25", "0.25", "1"},
    };
    for (const auto& args : cases) EXPECT_EQ(run_applet("seq", args).out, run_host("/usr/bin/seq", args).out);
}

TEST(Seq, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"1", "2", "3", "4"},
        {"x"},
        {"1x"},
        {"1", ""},
        {"-q", "3"},
        {"-s"},
        // A zero step would repeat FIRST for ever.
        {"1", "0", "5"},
        {"1", "-0", "5"},
    };
    for (const auto& args : cases) {
        auto r = run_applet("seq", args, {.deadline_seconds = 10});
        EXPECT_EQ(r.out, "");
        ASSERT_GE(r.err.size(), seq_usage.size());
        EXPECT_EQ(r.err.substr(r.err.size() - seq_usage.size()), seq_usage);
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Uname, FieldsInOrder) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    std::string s = u.sysname, n = u.nodename, r = u.release, v = u.version, m = u.machine;
    const std::vector<testkit::applet_row> rows = {
        {"no operands", {}, "", s + "\n"},
        {"-s", {"-s"}, "", s + "\n"},
        {"-n", {"-n"}, "", n + "\n"},
        {"-r", {"-r"}, "", r + "\n"},
        {"-v", {"-v"}, "", v + "\n"},
        {"-m", {"-m"}, "", m + "\n"},
        {"-p", {"-p"}, "", "unknown\n"},
        {"-i", {"-i"}, "", "unknown\n"},
        {"-o", {"-o"}, "", "GNU/Linux\n"},
        {"-a", {"-a"}, "", s + " " + n + " " + r + " " + v + " " + m + " GNU/Linux\n"},
        {"-ap", {"-ap"}, "", s + " " + n + " " + r + " " + v + " " + m + " GNU/Linux\n"},
        {"-mn", {"-mn"}, "", n + " " + m + "\n"},
        {"-m -s -p", {"-m", "-s", "-p"}, "", s + " " + m + " unknown\n"},
    };
    testkit::check_rows("uname", rows);

    for (const char* option : {"-s", "-n", "-r", "-v", "-m", "-o"})
        EXPECT_EQ(run_applet("uname", {option}).out, run_host("/usr/bin/uname", {option}).out) << option;
}

TEST(Uname, UsageErrors) {
    const std::string usage = usage_text("uname", "[-amnrspv]");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"x"}, {"-a", "x"}, {"-q"}}) {
        auto r = run_applet("uname", args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
        EXPECT_EQ(r.status, 1);
    }
}

struct login_record {
    short type;
    std::string user, line, host;
    int32_t when;
};

std::string records_file(const std::vector<login_record>& records) {
    std::string data;
    for (const auto& r : records) {
        struct utmp u;
        memset(&u, 0, sizeof u);
        u.ut_type = r.type;
        u.ut_pid = 100;
        strncpy(u.ut_line, r.line.c_str(), sizeof u.ut_line);
        strncpy(u.ut_user, r.user.c_str(), sizeof u.ut_user);
        strncpy(u.ut_host, r.host.c_str(), sizeof u.ut_host);
        strncpy(u.ut_id, r.line.size() > 3 ? r.line.substr(r.line.size() - 4).c_str() : r.line.c_str(), sizeof u.ut_id);
        u.ut_tv.tv_sec = r.when;
        data.append(reinterpret_cast<const char*>(&u), sizeof u);
    }
    return data;
}

// The records go to /var/run/utmp inside private namespaces only.
testkit::run_result run_on_records(const std::string& applet, const std::vector<std::string>& args,
                                   const std::vector<login_record>& records, const std::string& setup = "") {
    testkit::scratch_dir dir;
    dir.write("utmp", records_file(records));
    testkit::namespace_options ns;
    // /run is a fresh tmpfs inside; refuse to go on if it is not empty.
    ns.setup = "[ -z \"$(/bin/ls -A /run)\" ] || exit 99\n/bin/cp '" + (dir / "utmp") + "' /var/run/utmp\n" + setup;
    return testkit::run_in_namespaces(applet, args, ns, {.env = {"TZ=UTC0"}});
}

const std::vector<login_record> sample = {
    {BOOT_TIME, "reboot", "~", "6.1.0", 1000},
    {LOGIN_PROCESS, "LOGIN", "nosuchtty2", "", 2000},
    {USER_PROCESS, "alice", "/run/t1", "host.example", 0},
    {DEAD_PROCESS, "", "tty3", "", 3000},
    {USER_PROCESS, "bob", "/run/t2", "", 86400 + 3600},
    {USER_PROCESS, std::string(32, 'u'), "/run/missing", std::string(256, 'h'), 1650466530},
};

TEST(Who, ListsUserProcesses) {
    REQUIRE_NAMESPACES();
    auto r = run_on_records("who", {}, sample,
                            "/usr/bin/touch -a -d '2 hours ago' /run/t1\n/usr/bin/touch -a -d '3 days ago' /run/t2");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "alice           /run/t1         02:00   Jan  1 00:00:00  host.example\n"
              "bob             /run/t2         old     Jan  2 01:00:00  \n" +
                  std::string(32, 'u') + " /run/missing    ?       Apr 20 14:55:30  " + std::string(256, 'h') + "\n");
}

TEST(Who, AllRecordsAndHeading) {
    REQUIRE_NAMESPACES();
    // A line last used "in the future" (a clock set back) is not idle at all.
    auto r =
        run_on_records("who", {"-aH"}, {sample[0], sample[1], sample[3], {USER_PROCESS, "carol", "/run/t3", "", 0}},
                       "/usr/bin/touch -a -d 'now + 2 hours' /run/t3");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "USER\t\tTTY\t\tIDLE\tTIME\t\t HOST\n"
              "reboot          ~               ?       Jan  1 00:16:40  6.1.0\n"
              "LOGIN           nosuchtty2      ?       Jan  1 00:33:20  \n"
              "carol           /run/t3         00:00   Jan  1 00:00:00  \n");
}

TEST(Who, UsersAndEmptyFiles) {
    REQUIRE_NAMESPACES();
    EXPECT_EQ(run_on_records("users", {}, sample).out, "alice bob " + std::string(32, 'u') + "\n");
    EXPECT_EQ(run_on_records("users", {}, {}).out, "\n");
    EXPECT_EQ(run_on_records("who", {}, {}).out, "");
    EXPECT_EQ(run_on_records("who", {"-H"}, {}).out, "USER\t\tTTY\t\tIDLE\tTIME\t\t HOST\n");
}

TEST(Who, UsageErrors) {
    const std::string usage = usage_text("who", "[-a]");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"x"}, {"-q"}}) {
        auto r = run_applet("who", args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
        EXPECT_EQ(r.status, 1);
    }
    auto r = run_applet("users", {"-a"});
    EXPECT_EQ(r.err.substr(r.err.size() - usage_text("users", "").size()), usage_text("users", ""));
    EXPECT_EQ(r.status, 1);
}

}  // namespace
