// The process scanner over the real /proc, with processes and threads the
// tests start themselves; smaps sums over crafted text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/accounts.h"
#include "common/process_scanner.h"
#include "core/testing/namespaces.h"
#include "core/testing/runner.h"

namespace {

// A child that runs PROGRAM with ARGV until the test ends; the constructor
// returns once the exec has happened.
class child_process {
public:
    child_process(const char* program, const std::vector<std::string>& argv) {
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            std::vector<char*> vector;
            for (const std::string& arg : argv) vector.push_back(const_cast<char*>(arg.c_str()));
            vector.push_back(nullptr);
            execv(program, vector.data());
            _exit(127);
        }
        close(ready[1]);
        char byte;
        EXPECT_EQ(read(ready[0], &byte, 1), 0);  // end of file: the exec closed it
        close(ready[0]);
        // The descriptors close before the kernel has laid out the new
        // command line, so wait until it shows.
        std::string expected;
        for (const std::string& arg : argv) expected += arg + '\0';
        std::string cmdline_path = "/proc/" + std::to_string(pid_) + "/cmdline";
        for (int attempt = 0; attempt < 2000 && testkit::read_file(cmdline_path) != expected; attempt++) usleep(1000);
    }
    // A forked copy that renames itself and waits (no exec).
    explicit child_process(const char* name) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(hold_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, name);
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            if (read(hold_[0], &byte, 1) < 0) _exit(1);
            _exit(0);
        }
        close(ready[1]);
        char byte;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // On a loaded machine the child may not have reached its read yet.
        std::string stat_path = "/proc/" + std::to_string(pid_) + "/stat";
        for (int attempt = 0; attempt < 2000; attempt++) {
            std::string stat = testkit::read_file(stat_path);
            size_t close_paren = stat.rfind(')');
            if (close_paren != std::string::npos && stat.compare(close_paren, 4, ") S ") == 0) break;
            usleep(1000);
        }
    }
    ~child_process() {
        if (hold_[1] >= 0) close(hold_[1]);
        if (hold_[0] >= 0) close(hold_[0]);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    // -1 means that no pipe was opened, as in the exec form, and tells the destructor not to close
    // it.
    int hold_[2] = {-1, -1};
};

// Fields of the process with this pid from one scan; found is false when it was not seen.
struct scanned {
    bool found = false;
    // A memberwise copy: its pointers still refer to the scanner's memory. Read text from the two
    // strings below and use the pointers here for null checks only.
    process_record copy;
    std::string argument_text;
    std::string executable;
    // Counts all records of the scan, not just those with the wanted pid.
    unsigned records = 0;
};

scanned scan_for(unsigned pid, uint32_t flags) {
    scanned result;
    process_record* record = nullptr;
    while ((record = process_scanner(record, flags)) != nullptr) {
        result.records++;
        if (record->pid != pid) continue;
        result.found = true;
        result.copy = *record;
        if (record->argument_text)
            result.argument_text.assign(record->argument_text, record->argument_length ? record->argument_length
                                                                                       : strlen(record->argument_text));
        if (record->executable) result.executable = record->executable;
    }
    return result;
}

// The stat line reads "pid (x) (y z) S ...", so the name ends at the last closing parenthesis. A
// parser stopping at the first one would return "x" and shift the fields that follow.
TEST(ProcessScanner, StatLineWithParenthesisAndBlankInTheName) {
    child_process child("x) (y z");
    scanned s = scan_for(static_cast<unsigned>(child.pid()), WANT_STAT | WANT_UIDGID);
    ASSERT_TRUE(s.found);
    EXPECT_STREQ(s.copy.command_name, "x) (y z");
    // The child was forked by this process, so the parent pid is ours, and it inherits our process
    // group and session.
    EXPECT_EQ(s.copy.ppid, static_cast<unsigned>(getpid()));
    EXPECT_EQ(s.copy.pgid, static_cast<unsigned>(getpgrp()));
    EXPECT_EQ(s.copy.sid, static_cast<unsigned>(getsid(0)));
    EXPECT_EQ(s.copy.uid, getuid());
    EXPECT_EQ(s.copy.gid, getgid());
    // The child is blocked reading its hold pipe, which the kernel reports as S.
    EXPECT_EQ(s.copy.state[0], 'S');
    // The state is a fixed text of three characters, padded with blanks, and its terminator.
    EXPECT_EQ(s.copy.state[3], '\0');
    EXPECT_GT(s.copy.vsz, 0u);
    EXPECT_GT(s.copy.rss, 0u);
    EXPECT_EQ(s.copy.state[1], ' ');  // not a kernel thread: it has memory
}

TEST(ProcessScanner, OnlyThePidLeavesEverythingElseEmpty) {
    child_process child("quiet");
    scanned s = scan_for(static_cast<unsigned>(child.pid()), WANT_PID);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.copy.ppid, 0u);
    EXPECT_EQ(s.copy.uid, 0u);
    EXPECT_EQ(s.copy.vsz, 0u);
    EXPECT_STREQ(s.copy.command_name, "");
    EXPECT_EQ(s.copy.argument_text, nullptr);
}

TEST(ProcessScanner, FieldsNotAskedForAreClearedBetweenProcesses) {
    // The first record (pid 1 or whatever comes first) is filled, the next
    // one must not keep its values when only the pid is asked.
    process_record* record = process_scanner(nullptr, WANT_STAT);
    ASSERT_NE(record, nullptr);
    record = process_scanner(record, WANT_PID);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->command_name, "");
    EXPECT_EQ(record->ppid, 0u);
    // This scan stops before the scanner returns null, so the test still holds the record and has
    // to free it.
    free_process_record(record);
}

TEST(ProcessScanner, ArgumentsAndExecutable) {
    // The first argument differs from the program path on purpose: a mix-up between argument text
    // and executable would show.
    child_process child("/bin/sleep", {"sleeper", "1000", "0.5"});
    unsigned pid = static_cast<unsigned>(child.pid());
    scanned first = scan_for(pid, WANT_ARGV0 | WANT_EXE);
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.argument_text, "sleeper");
    EXPECT_EQ(first.copy.argument_length, 0u);
    char resolved[4096];
    // The executable is reported with links resolved, and /bin or sleep itself may be a symbolic
    // link, so the expected path is resolved too.
    ASSERT_NE(realpath("/bin/sleep", resolved), nullptr);
    EXPECT_EQ(first.executable, resolved);

    scanned whole = scan_for(pid, WANT_ARGVN);
    ASSERT_TRUE(whole.found);
    // An octal escape takes at most three digits, so \0001000 is a NUL followed by "1000". The
    // size is 7 + 1 + 4 + 1 + 3 + 1 = 17, with the last argument's NUL included.
    EXPECT_EQ(whole.copy.argument_length, sizeof "sleeper\0001000\0000.5");
    EXPECT_EQ(whole.argument_text, std::string("sleeper\0001000\0000.5", sizeof "sleeper\0001000\0000.5"));
}

TEST(ProcessScanner, ThreadsAreListedOneByOne) {
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::atomic<long> tids[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++)
        threads.emplace_back([&, i] {
            // The id is stored before the counter goes up, so once started reaches 2 both ids can
            // be read.
            tids[i] = syscall(SYS_gettid);
            started++;
            while (!stop) usleep(1000);
        });
    while (started < 2) usleep(1000);

    std::vector<unsigned> ours;
    bool process_record_seen = false;
    process_record* record = nullptr;
    while ((record = process_scanner(record, WANT_TASKS | WANT_COMM)) != nullptr) {
        // In a task scan pid is the thread's id and main_thread_id the process's; for the main
        // thread the two are equal. The second branch would catch an extra record for the process
        // itself.
        if (record->main_thread_id == static_cast<unsigned>(getpid())) ours.push_back(record->pid);
        else if (record->pid == static_cast<unsigned>(getpid())) process_record_seen = true;
    }
    // The threads must live through the whole scan, and be joined before the first ASSERT: it
    // returns from the test on failure, and destroying a joinable std::thread ends the program.
    stop = true;
    for (std::thread& t : threads) t.join();

    // The main thread and the two workers.
    ASSERT_EQ(ours.size(), 3u);
    EXPECT_EQ(ours[0], static_cast<unsigned>(getpid()));
    EXPECT_NE(std::find(ours.begin(), ours.end(), static_cast<unsigned>(tids[0])), ours.end());
    EXPECT_NE(std::find(ours.begin(), ours.end(), static_cast<unsigned>(tids[1])), ours.end());
    EXPECT_FALSE(process_record_seen);
}

// The scanner over a crafted /proc, bound in a private mount namespace of a
// child process; the child reports one line per record.
std::string scan_fake_proc(const testkit::scratch_dir& tree, uint32_t flags) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(tree.path().c_str(), "/proc", nullptr, MS_BIND, nullptr) != 0)
            _exit(2);
        FILE* out = fdopen(report[1], "w");
        process_record* record = nullptr;
        while ((record = process_scanner(record, flags)) != nullptr)
            fprintf(out, "%u %u %s %s %d %lu %lu\n", record->pid, record->ppid, record->command_name, record->state,
                    record->last_cpu, record->vsz, record->memory.all_mappings);
        fclose(out);
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line + "\n";
    return sorted;
}

TEST(ProcessScanner, SkipsWhatCannotBeReadAndOpensOnlyWhatIsAsked) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir tree;
    // Thirteen fields. In 8/stat the 17 after them is the exit signal and the 3 is the CPU that
    // last_cpu must show.
    const std::string tail = " 0 0 0 0 0 0 0 0 0 0 0 0 0";  // up to the exit signal
    for (const char* dir : {"5", "6", "7", "8", "9", "self", "12abc", "sys"}) mkdir((tree / dir).c_str(), 0755);
    // 5 has no files at all; 6 too few fields; 7 stops before the CPU field.
    tree.write("6/stat", "6 (short) S 1 6 6 0 -1 0 0 0 0\n");
    tree.write("7/stat", "7 (eleven) R 1 7 7 0 -1 0 0 0 0 0 5 6 0 0 20 0 1 0 100 4096000 10\n");
    tree.write("8/stat", "8 (a) (b) S 7 8 8 0 -1 0 0 0 0 0 1 1 0 0 20 -3 1 0 100 0 0" + tail + " 17 3 0\n");
    // The stat file is complete, so this entry would show up as pid 12 if a name only had to begin
    // with digits.
    tree.write("12abc/stat", "12 (fake) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 1 1 1" + tail + " 17 3 0\n");
    tree.write("8/smaps", "00001000-00003000 rw-p 00000000 00:00 0 \n");

    // Asking for the pid alone opens no file, so even the empty directories 5 and 9 are listed.
    // Name and state are empty, which leaves three blanks in a row.
    EXPECT_EQ(scan_fake_proc(tree, WANT_PID), "5 0   0 0 0\n6 0   0 0 0\n7 0   0 0 0\n8 0   0 0 0\n9 0   0 0 0\n");
    // A missing or short stat drops the record: 5, 6 and 9 go. Process 7 stays with CPU 0 and
    // 4096000 / 1024 = 4000 kB. Process 8 shows W for no resident memory and < for its nice value
    // of -3.
    EXPECT_EQ(scan_fake_proc(tree, WANT_STAT), "7 1 eleven R   0 4000 0\n8 7 a) (b SW< 3 0 0\n");
    // Missing smaps, unlike missing stat, keeps the record and leaves its sums at 0. For 8 the
    // range 0x1000 to 0x3000 is 0x2000 bytes, or 8 kB.
    EXPECT_EQ(scan_fake_proc(tree, WANT_PID | WANT_SMAPS),
              "5 0   0 0 0\n6 0   0 0 0\n7 0   0 0 0\n8 0   0 0 8\n9 0   0 0 0\n");
    // Without task directories there are no threads to list.
    EXPECT_EQ(scan_fake_proc(tree, WANT_TASKS | WANT_PID), "");
}

// Display forms of command lines.

struct cmdline_case {
    std::vector<std::string> argv;
    // The name to compare with the command line's program; null means that there is none to
    // compare and no braces appear.
    const char* name;
    // Counts the terminating NUL: width 12 leaves 11 characters, "{worker} /b", and width 9 leaves
    // just "{worker}".
    int width;
    const char* shown;
    // What is really executed; argv[0] can then be any text. The tail case replaces it because
    // sleep would reject those operands and exit.
    const char* program = "/bin/sleep";
};

TEST(ReadProcessCmdline, DisplayForms) {
    const cmdline_case cases[] = {
        {{"/bin/sleep", "1000"}, "sleep", 80, "/bin/sleep 1000"},
        {{"/bin/sleep", "1000"}, nullptr, 80, "/bin/sleep 1000"},
        // A login shell keeps its dash and shows no braces.
        {{"-sleep", "1000"}, "sleep", 80, "-sleep 1000"},
        // A process whose name is not its program's shows the name first.
        {{"/bin/sleep", "1000"}, "worker", 80, "{worker} /bin/sleep 1000"},
        {{"/bin/sleep", "1000"}, "worker", 12, "{worker} /b"},
        {{"/bin/sleep", "1000"}, "worker", 9, "{worker}"},
        // Cut short, the program name no longer matches.
        {{"/bin/sleep", "1000"}, "sleep", 8, "{sleep}"},
        // Separators, tabs and newlines become blanks; DEL becomes '?'.
        // (tail -f /dev/null keeps running whatever its other operands are.)
        {{"sle\tep", "-f", "/dev/null", "a\nb", "\x7f"}, "sle", 80, "sle ep -f /dev/null a b ?", "/usr/bin/tail"},
        // A name that would move the cursor reaches the screen tamed.
        {{"/bin/sleep", "1"}, "a\x1b[2J", 80, "{a?[2J} /bin/sleep 1"},
    };
    for (const cmdline_case& c : cases) {
        child_process child(c.program, c.argv);
        char buffer[128];
        // The filler makes a missing terminator or an untouched buffer fail the comparison.
        memset(buffer, 'Z', sizeof buffer);
        read_process_cmdline(buffer, c.width, static_cast<unsigned>(child.pid()), c.name);
        EXPECT_STREQ(buffer, c.shown) << "width " << c.width << ", name " << (c.name ? c.name : "(none)");
    }
}

TEST(ReadProcessCmdline, ProcessWithoutCommandLineShowsItsNameInBrackets) {
    // A zombie has no command line left, like a kernel thread.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    siginfo_t info;
    // WNOWAIT waits for the child's end but does not reap it, so its /proc directory stays for the
    // reads below. The waitpid at the end removes it.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    char buffer[64];
    read_process_cmdline(buffer, sizeof buffer, static_cast<unsigned>(pid), "kworker/0:1");
    EXPECT_STREQ(buffer, "[kworker/0:1]");
    // Five characters and the NUL fit, so the closing bracket is lost.
    read_process_cmdline(buffer, 6, static_cast<unsigned>(pid), "kworker/0:1");
    EXPECT_STREQ(buffer, "[kwor");
    read_process_cmdline(buffer, sizeof buffer, static_cast<unsigned>(pid), "bad\nname");
    EXPECT_STREQ(buffer, "[bad?name]");
    waitpid(pid, nullptr, 0);
}

TEST(ReadProcessCmdline, RenamedThreadShowsItsNameInBraces) {
    char buffer[256] = "";
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "worker");
        // A thread's /proc directory can be opened by its id while the thread lives, so the call
        // is made from inside it. The command line found there is that of the whole process.
        read_process_cmdline(buffer, sizeof buffer, static_cast<unsigned>(syscall(SYS_gettid)), "worker");
    });
    worker.join();
    EXPECT_EQ(std::string(buffer).rfind("{worker} ", 0), 0u) << buffer;
    // Ties the test to the name of the test binary, which has to appear in its command line.
    EXPECT_NE(strstr(buffer, "common_tests"), nullptr) << buffer;
}

// smaps sums.

struct smaps_case {
    const char* name;
    const char* text;
    // Fields a case does not name are zero and are compared as well, so each case also checks that
    // nothing was added to the wrong sum.
    memory_totals expected;  // the summed fields only
};

TEST(SumMemoryMaps, CountsMappingsAndTheirPages) {
    const smaps_case cases[] = {
        {"read-write and read-only files",
         "00400000-00452000 r-xp 00000000 08:02 173521      /usr/bin/dbus-daemon\n"
         "Private_Clean:        40 kB\n"
         "Shared_Clean:        100 kB\n"
         "00651000-00652000 rw-p 00051000 08:02 173521      /usr/bin/dbus-daemon\n"
         "Private_Dirty:         4 kB\n",
         {.mapped_rw = 4,
          .mapped_ro = 328,
          .shared_clean = 100,
          .private_clean = 40,
          .private_dirty = 4,
          .all_mappings = 332}},
        {"anonymous memory, the stack and hexadecimal in upper case",
         "7FFF0000-7FFF4000 rw-p 00000000 00:00 0 \n"
         "7ffd1000-7ffd3000 rw-p 00000000 00:00 0                          [stack]\n"
         "Shared_Dirty:          8 kB\n",
         {.mapped_rw = 24, .shared_dirty = 8, .stack = 8, .all_mappings = 24}},
        {"device files are not memory, except /dev/zero",
         "10000000-10100000 rw-s 00000000 00:05 9   /dev/shm/buffer\n"
         "20000000-20010000 rw-p 00000000 00:05 4   /dev/zero\n"
         "30000000-30001000 r--s 00000000 00:05 5   /dev/zero (deleted)\n",
         {.mapped_rw = 64, .all_mappings = 1024 + 64 + 4}},
        {"whatever is not writable counts as read-only, guard pages too",
         "40000000-40002000 ---p 00000000 00:00 0 \n",
         {.mapped_ro = 8, .all_mappings = 8}},
        {"lines of other labels are ignored",
         "50000000-50001000 r--p 00000000 00:00 0 \n"
         "Private_Hugetlb:      99 kB\n"
         "Rss:                   4 kB\n"
         "VmFlags: rd mr mw me ac sd\n",
         {.mapped_ro = 4, .all_mappings = 4}},
    };
    for (const smaps_case& c : cases) {
        FILE* stream = fmemopen(const_cast<char*>(c.text), strlen(c.text), "r");
        ASSERT_NE(stream, nullptr);
        memory_totals totals = {};
        sum_memory_maps_from(stream, &totals);
        fclose(stream);
        EXPECT_EQ(totals.mapped_rw, c.expected.mapped_rw) << c.name;
        EXPECT_EQ(totals.mapped_ro, c.expected.mapped_ro) << c.name;
        EXPECT_EQ(totals.shared_clean, c.expected.shared_clean) << c.name;
        EXPECT_EQ(totals.shared_dirty, c.expected.shared_dirty) << c.name;
        EXPECT_EQ(totals.private_clean, c.expected.private_clean) << c.name;
        EXPECT_EQ(totals.private_dirty, c.expected.private_dirty) << c.name;
        EXPECT_EQ(totals.stack, c.expected.stack) << c.name;
        EXPECT_EQ(totals.all_mappings, c.expected.all_mappings) << c.name;
    }
}

TEST(SumMemoryMaps, LongMappingNameIsNotReadAsAnotherMapping) {
    std::string name(3000, 'a');
    // Exactly 20 characters replace 20, so the length stays 3000. As 'a' is a hex digit, the
    // middle of the name now looks like "aaaa-ffff 00000000", an address range, to a reader that
    // takes the long line in pieces.
    name.replace(1500, 20, "-ffff 00000000-fffff");
    std::string text = "00001000-00002000 rw-p 00000000 08:02 1 /tmp/" + name + "\n";
    FILE* stream = fmemopen(text.data(), text.size(), "r");
    memory_totals totals = {};
    sum_memory_maps_from(stream, &totals);
    fclose(stream);
    // Only the real range counts: 0x1000 bytes, 4 kB.
    EXPECT_EQ(totals.all_mappings, 4u);
    EXPECT_EQ(totals.mapped_rw, 4u);
}

TEST(SumMemoryMaps, OwnProcessAndAMissingOne) {
    memory_totals totals = {};
    EXPECT_EQ(sum_memory_maps(static_cast<unsigned>(getpid()), &totals), 0);
    EXPECT_GT(totals.mapped_ro + totals.mapped_rw, 0u);
    EXPECT_GT(totals.stack, 0u);
    memory_totals none = {};
    // No Linux process gets a pid this high, so the call must return 1 and leave the totals
    // untouched.
    EXPECT_EQ(sum_memory_maps(0x7FFFFFFF, &none), 1);
    EXPECT_EQ(none.all_mappings, 0u);
}

// Name caches over fixture account files.

TEST(NameCaches, NamesNumbersAndTheirLifetime) {
    testkit::scratch_dir dir;
    dir.write("passwd",
              "root:x:0:0:root:/root:/bin/sh\n"
              "#hidden:x:5:5::/:/bin/sh\n"
              "averyveryverylongusernamethatgoeson:x:77:77::/:/bin/sh\n"
              "ann:x:1000:1000::/home/ann:/bin/sh\n");
    dir.write("group", "wheel:x:10:ann\nstaff:x:50:\n");
    const char* saved_passwd = passwd_file_path;
    const char* saved_group = group_file_path;
    // The path variables hold bare pointers into these strings, which therefore have to live until
    // the saved paths are back.
    std::string passwd = dir / "passwd", group = dir / "group";
    passwd_file_path = passwd.c_str();
    group_file_path = group.c_str();
    // Drops names that earlier lookups took from the real account files.
    clear_name_caches();

    EXPECT_STREQ(cached_user_name(1000), "ann");
    EXPECT_STREQ(cached_user_name(0), "root");
    // A line beginning with # is a comment, so uid 5 has no name and comes back as its number.
    EXPECT_STREQ(cached_user_name(5), "5");
    // Names are cut to 27 characters.
    EXPECT_STREQ(cached_user_name(77), "averyveryverylongusernameth");
    EXPECT_STREQ(cached_group_name(50), "staff");
    // Users and groups are looked up apart: 1000 is ann as a user but has no group entry.
    EXPECT_STREQ(cached_group_name(1000), "1000");
    for (unsigned uid = 2000; uid < 2010; uid++) EXPECT_STREQ(cached_user_name(uid), std::to_string(uid).c_str());

    // Cached: a changed file is seen only after the caches are cleared.
    const char* ann = cached_user_name(1000);
    dir.write("passwd", "bob:x:1000:1000::/:/bin/sh\n");
    EXPECT_STREQ(cached_user_name(1000), "ann");
    // The same pointer, not just equal text: a returned name stays valid at its address until the
    // caches are cleared.
    EXPECT_EQ(cached_user_name(1000), ann);
    // Names looked up later (the table grows) leave the first one in place.
    for (unsigned uid = 3000; uid < 3100; uid++) cached_user_name(uid);
    EXPECT_EQ(cached_user_name(1000), ann);
    EXPECT_STREQ(ann, "ann");
    // From here on ann must not be used; its lifetime ends with the clearing.
    clear_name_caches();
    EXPECT_STREQ(cached_user_name(1000), "bob");

    // Clearing again keeps the fixture names from reaching tests that run later.
    clear_name_caches();
    passwd_file_path = saved_passwd;
    group_file_path = saved_group;
}

}  // namespace
