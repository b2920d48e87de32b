// seq, uname, who and users.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmp.h>

#include "core/testing/namespaces.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "small/tests/small_helpers.h"

using small_tests::run_host;
using testkit::run_applet;
using testkit::usage_text;

namespace {

// Checks seq, uname, who and users against fixed expectations, and the first three also against
// the host's tools. For who and users, lists of login_record are turned into binary utmp data by
// records_file, then either named as an operand or installed as the system's file inside
// namespaces by run_on_records. The fixed time texts rely on TZ=UTC0, which turns a record's
// seconds into the same clock time on any machine. Tests for a user's own record also need a
// pseudo_terminal that stays open while the applet runs.
const std::string seq_usage = usage_text("seq", "[-w] [-s SEP] [FIRST [INC]] LAST");

TEST(Seq, Table) {
    // Output ends at the last value that does not pass LAST: 1 1.25 4 stops at 3.50 because 4.75
    // is too big, and 5 -2 0 stops at 1. With -w a minus sign counts towards the width, so -2 is
    // followed later by 00 and 01. After -s the next word is the separator even if it looks like a
    // number: -s -1 2 prints 1, then -1, then 2.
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
    // These include steps that hit LAST exactly, such as 10, 7, 4, 1 for 10 -3 1, and padding set
    // by the wider end, as in 01 to 12.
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
        // The deadline turns an endless sequence into a failed test rather than a hung one.
        auto r = run_applet("seq", args, {.deadline_seconds = 10});
        // Operands are checked before anything is printed, so a bad one leaves no partial sequence
        // behind.
        EXPECT_EQ(r.out, "");
        // The subtraction below is unsigned: with a shorter error text it would wrap and substr
        // would throw, so the test stops here instead.
        ASSERT_GE(r.err.size(), seq_usage.size());
        EXPECT_EQ(r.err.substr(r.err.size() - seq_usage.size()), seq_usage);
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Uname, FieldsInOrder) {
    struct utsname u;
    // The expected fields come from the same system call on the same machine, so the table holds
    // on any kernel or host name.
    ASSERT_EQ(uname(&u), 0);
    std::string s = u.sysname, n = u.nodename, r = u.release, v = u.version, m = u.machine;
    // Fields come out in a fixed order whatever the order of the options: -mn prints the node name
    // first. An unknown -p or -i is printed when asked for by itself, but -a leaves such fields
    // out, even as -ap.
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

    // -p, -i and -a are not compared with the host's tool; for them the table above is the sole
    // reference.
    for (const char* option : {"-s", "-n", "-r", "-v", "-m", "-o"})
        EXPECT_EQ(run_applet("uname", {option}).out, run_host("/usr/bin/uname", {option}).out) << option;
}

TEST(Uname, UsageErrors) {
    const std::string usage = usage_text("uname", "[-amnrspv]");
    // An operand is refused even after a valid option. The first element spells out its type
    // because the element type of the whole list is deduced from it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"x"}, {"-a", "x"}, {"-q"}}) {
        auto r = run_applet("uname", args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
        EXPECT_EQ(r.status, 1);
    }
}

// Readable form of one utmp entry, which records_file turns into the binary one. The time is in
// seconds since 1970. The pid has a default because it matters just to records whose pid is shown
// or, for a run level, carries data.
struct login_record {
    short type;
    std::string user, line, host;
    int32_t when;
    int pid = 100;
};

// Builds the contents of a utmp file: raw structures one after another, with no header, in the
// order of the list. An empty list gives an empty file.
std::string records_file(const std::vector<login_record>& records) {
    std::string data;
    for (const auto& r : records) {
        struct utmp u;
        // Clears the fields that are not set below as well as the padding, so the bytes depend on
        // the record alone.
        memset(&u, 0, sizeof u);
        u.ut_type = r.type;
        u.ut_pid = r.pid;
        // utmp text fields need no terminating zero when full, and strncpy keeps to that. The
        // sample's 32-letter user and 256-letter host fill their fields completely, so a reader
        // has to stop at the field's size.
        strncpy(u.ut_line, r.line.c_str(), sizeof u.ut_line);
        strncpy(u.ut_user, r.user.c_str(), sizeof u.ut_user);
        strncpy(u.ut_host, r.host.c_str(), sizeof u.ut_host);
        // The id field holds four bytes, so it gets the end of the line name: nosuchtty2 becomes
        // tty2, while the short ~ is stored whole.
        strncpy(u.ut_id, r.line.size() > 3 ? r.line.substr(r.line.size() - 4).c_str() : r.line.c_str(), sizeof u.ut_id);
        u.ut_tv.tv_sec = r.when;
        data.append(reinterpret_cast<const char*>(&u), sizeof u);
    }
    return data;
}

// The records go to /var/run/utmp inside private namespaces only.
testkit::run_result run_on_records(const std::string& applet, const std::vector<std::string>& args,
                                   const std::vector<login_record>& records, const std::string& setup = "") {
    // Must live until the run has returned, because the setup script copies the records out of it.
    testkit::scratch_dir dir;
    dir.write("utmp", records_file(records));
    // The setup steps have a fixed order: check that /run is empty, copy the records, then do the
    // caller's own steps. Those may create files under /run, so running them first would trip the
    // check.
    testkit::namespace_options ns;
    // /run is a fresh tmpfs inside; refuse to go on if it is not empty.
    ns.setup = "[ -z \"$(/bin/ls -A /run)\" ] || exit 99\n/bin/cp '" + (dir / "utmp") + "' /var/run/utmp\n" + setup;
    return testkit::run_in_namespaces(applet, args, ns, {.env = {"TZ=UTC0"}});
}

// Two of these types, login and dead, are not listed by default, nor is the boot record. The lines
// under /run are plain files that a test can create with a chosen access time. 86400 + 3600 is one
// day and one hour, shown as Jan 2 01:00:00. The last record fills its user and host fields to the
// end.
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
    // Idle time is the age of the line's last access, so touch -a sets it: two hours give 02:00,
    // three days give "old". /run/missing is not created and gives "?".
    auto r = run_on_records("who", {}, sample,
                            "/usr/bin/touch -a -d '2 hours ago' /run/t1\n/usr/bin/touch -a -d '3 days ago' /run/t2");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Columns are padded but not cut, so the 32-letter name pushes the rest of its line to the
    // right. With an empty host the separating spaces stay at the end of the line, as for bob.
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
    // sample[3] has an empty user name and so does not appear. The times are plain seconds: 1000
    // is 16 minutes 40 seconds, 2000 is 33 minutes 20 seconds.
    EXPECT_EQ(r.out,
              "USER\t\tTTY\t\tIDLE\tTIME\t\t HOST\n"
              "reboot          ~               ?       Jan  1 00:16:40  6.1.0\n"
              "LOGIN           nosuchtty2      ?       Jan  1 00:33:20  \n"
              "carol           /run/t3         00:00   Jan  1 00:00:00  \n");
}

TEST(Who, UsersAndEmptyFiles) {
    REQUIRE_NAMESPACES();
    // Names come from user processes alone; reboot and LOGIN are absent. Without records users
    // still prints an empty line, while who prints nothing, or just the heading with -H.
    EXPECT_EQ(run_on_records("users", {}, sample).out, "alice bob " + std::string(32, 'u') + "\n");
    EXPECT_EQ(run_on_records("users", {}, {}).out, "\n");
    EXPECT_EQ(run_on_records("who", {}, {}).out, "");
    EXPECT_EQ(run_on_records("who", {"-H"}, {}).out, "USER\t\tTTY\t\tIDLE\tTIME\t\t HOST\n");
}

TEST(Who, UsageErrors) {
    const std::string usage = usage_text("who", "[-abdHlmpqrstTu] [FILE | am i]");
    // Two operands are accepted for the "am i" form, not for just any pair that starts with am. A
    // file that cannot be opened gives its own message without the usage.
    testkit::check_rows("who", {
                                   {"unknown option", {"-z"}, "", "", 1, "who: invalid option -- 'z'\n" + usage},
                                   {"three operands", {"a", "b", "c"}, "", "", 1, usage},
                                   {"two operands but am i", {"am", "x"}, "", "", 1, usage},
                                   {"a missing file",
                                    {"/nonexistent/utmp"},
                                    "",
                                    "",
                                    1,
                                    "who: can't open '/nonexistent/utmp': No such file or directory\n"},
                               });
    auto r = run_applet("users", {"-a"});
    EXPECT_EQ(r.err.substr(r.err.size() - usage_text("users", "").size()), usage_text("users", ""));
    EXPECT_EQ(r.status, 1);
}

// Every kind of record, on lines that name no device here (so idle times are
// "?"), in a file named on the command line.
const std::vector<login_record> every_kind = {
    {BOOT_TIME, "reboot", "~", "6.1.0", 1000},
    {RUN_LVL, "runlevel", "~", "", 1100, '3' + 'S' * 256},
    {LOGIN_PROCESS, "LOGIN", "nosuchtty2", "", 2000, 200},
    {USER_PROCESS, "alice", "nosuchtty1", "host.example", 0, 300},
    {DEAD_PROCESS, "", "nosuchtty3", "", 3000, 400},
    {INIT_PROCESS, "", "nosuchtty4", "", 4000, 500},
    {NEW_TIME, "", "{", "", 5000},
    {USER_PROCESS, "bob", "nosuchtty5", "", 90000, 600},
};

TEST(Who, PosixOptionsOverAFile) {
    testkit::scratch_dir dir;
    // A run-level record keeps its level in the low byte of the pid and the previous one in the
    // next byte, so '3' + 'S' * 256 is listed as run-level 3.
    dir.write("utmp", records_file(every_kind));
    const std::string file = dir / "utmp";
    // Default lines of the two user processes, shared by the plain listing and by -a. bob's 90000
    // seconds are one day and one hour.
    const std::string alice = "alice           nosuchtty1      ?       Jan  1 00:00:00  host.example\n";
    const std::string bob = "bob             nosuchtty5      ?       Jan  2 01:00:00  \n";
    // Puts the file after the options. The list is taken by value, so each row can pass a literal
    // and get back its own extended copy.
    auto with_file = [&](std::vector<std::string> args) {
        args.push_back(file);
        return args;
    };
    // A single kind option replaces the default choice of user processes, and several add up. The
    // boot, run-level and clock lines have a blank user column and no idle mark. -s drops idle
    // time and host, while -u puts the pid before the host. The std::string in the -H -u row is
    // needed because two literals cannot be joined with +.
    testkit::check_rows(
        "who",
        {
            {"the user processes", with_file({}), "", alice + bob},
            {"-b: the boot", with_file({"-b"}), "", "                system boot             Jan  1 00:16:40  6.1.0\n"},
            {"-r: the run level", with_file({"-r"}), "", "                run-level 3             Jan  1 00:18:20  \n"},
            {"-t: the clock change", with_file({"-t"}), "",
             "                clock change            Jan  1 01:23:20  \n"},
            {"-l: lines waiting for a login", with_file({"-l"}), "",
             "LOGIN           nosuchtty2      ?       Jan  1 00:33:20  \n"},
            {"-d: dead processes", with_file({"-d"}), "",
             "                nosuchtty3      ?       Jan  1 00:50:00  \n"},
            {"-p: processes started by init", with_file({"-p"}), "",
             "                nosuchtty4      ?       Jan  1 01:06:40  \n"},
            {"-u: with the pid", with_file({"-u"}), "",
             "alice           nosuchtty1      ?       Jan  1 00:00:00    300 host.example\n"
             "bob             nosuchtty5      ?       Jan  2 01:00:00    600 \n"},
            {"-s: name, line and time", with_file({"-s"}), "",
             "alice           nosuchtty1      Jan  1 00:00:00\nbob             nosuchtty5      Jan  2 01:00:00\n"},
            {"-T: the line's state", with_file({"-T"}), "",
             "alice           ? nosuchtty1      ?       Jan  1 00:00:00  host.example\n"
             "bob             ? nosuchtty5      ?       Jan  2 01:00:00  \n"},
            {"kinds add up, in file order", with_file({"-b", "-l", "-s"}), "",
             "                system boot     Jan  1 00:16:40\nLOGIN           nosuchtty2      Jan  1 00:33:20\n"},
            {"-q: names and count, the rest ignored", with_file({"-q", "-b", "-H"}), "", "alice bob\n# users=2\n"},
            {"-H with -u", with_file({"-H", "-u"}), "",
             "USER            TTY             IDLE    TIME               PID HOST\n" +
                 std::string("alice           nosuchtty1      ?       Jan  1 00:00:00    300 host.example\n") +
                 "bob             nosuchtty5      ?       Jan  2 01:00:00    600 \n"},
            {"-H with -s", with_file({"-s", "-H", "-b"}), "",
             "USER            TTY             TIME\n                system boot     Jan  1 00:16:40\n"},
            // -a keeps its own meaning: every record with a user, as it stands.
            {"-a", with_file({"-a"}), "",
             "reboot          ~               ?       Jan  1 00:16:40  6.1.0\n"
             "runlevel        ~               ?       Jan  1 00:18:20  \n"
             "LOGIN           nosuchtty2      ?       Jan  1 00:33:20  \n" +
                 alice + bob},
            // Standard input is no terminal here: no record is ours.
            {"-m", with_file({"-m"}), "", ""},
        },
        {.env = {"TZ=UTC0"}});
}

TEST(Who, AgreesWithTheClassicTool) {
    testkit::scratch_dir dir;
    dir.write("utmp", records_file(every_kind));
    const std::string file = dir / "utmp";
    // -q word for word; the other listings by the records they show.
    auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-q"},
                                                                                      {"-b"},
                                                                                      {"-r"},
                                                                                      {"-t"},
                                                                                      {"-l"},
                                                                                      {"-d"},
                                                                                      {"-p"},
                                                                                      {"-u"},
                                                                                      {"-s"},
                                                                                      {"-T"},
                                                                                      {},
                                                                                      {"-m"},
                                                                                      {"-b", "-d"}}) {
        std::vector<std::string> with_file = args;
        with_file.push_back(file);
        // Names the options in a failure message, since the checks below are the same for each
        // case.
        SCOPED_TRACE(testkit::args_label(args));
        auto ours = run_applet("who", with_file, {.env = {"TZ=UTC0"}});
        auto theirs = run_host("/usr/bin/who", with_file, {.env = {"TZ=UTC0"}});
        // Statuses must match in every case, including -m, where neither tool is given a terminal
        // by the test.
        EXPECT_EQ(ours.status, theirs.status);
        if (args == std::vector<std::string>{"-q"}) EXPECT_EQ(ours.out, theirs.out);
        else EXPECT_EQ(lines(ours.out), lines(theirs.out)) << ours.out << "--\n" << theirs.out;
    }
}

// A pseudo-terminal for standard input, open while the owner lives.
struct pseudo_terminal {
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The
    // member must stay declared before slave, whose initializer uses it: members are initialized
    // in order of declaration.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt, so they come before its name
    // is taken. If a step fails the name is empty, which the tests check before going on.
    std::string slave = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : "";
    // Closing the master hangs up the slave, so the object has to outlive the programs that use
    // its terminal.
    ~pseudo_terminal() {
        if (master >= 0) close(master);
    }
};

// carol's record is for the terminal on standard input.
std::vector<login_record> records_on(const pseudo_terminal& terminal) {
    // utmp names lines relative to /dev, so the first five characters are dropped: /dev/pts/3
    // becomes pts/3. alice is on another line and has to be filtered out.
    return {{USER_PROCESS, "alice", "nosuchtty1", "", 0}, {USER_PROCESS, "carol", terminal.slave.substr(5), "", 0}};
}

// The line expected for carol's record. The idle time is 00:00 because the terminal was opened
// moments before, and a record time of 0 gives the first second of 1970. The time is 15 characters
// in a field of 16, so two spaces remain before the empty host.
std::string carol_line(const pseudo_terminal& terminal) {
    char line[128];
    snprintf(line, sizeof line, "%-15s %-15s %-7s %-16s \n", "carol", terminal.slave.substr(5).c_str(), "00:00",
             "Jan  1 00:00:00");
    return line;
}

TEST(Who, MineIsTheRecordOfTheTerminalOnStandardInput) {
    pseudo_terminal terminal;
    ASSERT_NE(terminal.slave, "");
    testkit::scratch_dir dir;
    dir.write("utmp", records_file(records_on(terminal)));
    // The shell opens the slave as standard input, which is how who learns which terminal is
    // meant. $0 is the program and $1 the file, so one script serves both the applet and the
    // host's tool.
    const std::string script = "\"$0\" -m \"$1\" < " + terminal.slave;
    auto ours = testkit::run_program("/bin/sh", {"sh", "-c", script, testkit::applet_link_dir() + "/who", dir / "utmp"},
                                     {.env = {"TZ=UTC0"}});
    EXPECT_EQ(ours.err, "");
    EXPECT_EQ(ours.out, carol_line(terminal));
    auto theirs = testkit::run_program("/bin/sh", {"sh", "-c", script, "/usr/bin/who", dir / "utmp"});
    // This run sets no time zone, so the line is not compared in full: one record must be listed,
    // and it must be carol's.
    EXPECT_EQ(std::count(theirs.out.begin(), theirs.out.end(), '\n'), 1) << theirs.out;
    EXPECT_EQ(theirs.out.substr(0, 6), "carol ");
}

TEST(Who, AmIIsMine) {
    REQUIRE_NAMESPACES();
    pseudo_terminal terminal;
    ASSERT_NE(terminal.slave, "");
    // Both spellings of the second word must work. No file is named here, so who reads the
    // system's own records, and that calls for the namespaces.
    for (const char* words : {"am i", "am I"}) {
        // The applet started is sh, because a shell is needed to redirect standard input from the
        // slave before who runs.
        auto r =
            run_on_records("sh", {"-c", std::string("who ") + words + " < " + terminal.slave}, records_on(terminal));
        EXPECT_EQ(r.err, "") << words;
        EXPECT_EQ(r.out, carol_line(terminal)) << words;
    }
}

}  // namespace
