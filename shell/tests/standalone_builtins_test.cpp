// test and printf called again and again in one process, as the shell does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "core/messages.h"
#include "core/testing/runner.h"
#include "shell/standalone_builtins.h"

namespace {

// Runs an entry function with descriptors 1 and 2 going to temporary files.
struct captured {
    int status;
    // These hold everything that reached descriptors 1 and 2 during the call, read back after it
    // has ended.
    std::string out, err;
};

// The rewind is needed because dup2 makes the descriptor share its file offset with this FILE.
// After the run the offset stands behind the last byte written, so reading from there would give
// nothing.
std::string slurp(FILE* file) {
    std::string text;
    rewind(file);
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// args comes by value, so the entry function may alter its strings without changing the caller's
// rows.
captured call(int (*entry)(int, char**), const char* name, std::vector<std::string> args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name));
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Text already buffered for the real output must leave first, or it would land in the capture
    // file.
    fflush(stdout);
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    // The expected messages begin with the applet name, so the global is set for this call and put
    // back afterwards.
    const char* saved_applet = current_applet;
    current_applet = name;
    captured result;
    // The terminating null pointer is in argv but is not counted in argc.
    result.status = entry(static_cast<int>(argv.size() - 1), argv.data());
    current_applet = saved_applet;
    // This flush has to come before descriptor 1 is put back. Otherwise text still in the stdio
    // buffer would go to the real output and result.out would lack it.
    fflush(stdout);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    result.out = slurp(out);
    result.err = slurp(err);
    fclose(out);
    fclose(err);
    return result;
}

TEST(StandaloneBuiltins, TestKeepsNoStateBetweenCalls) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Failing rows are mixed with good ones, so an error or a closing bracket left over from one
    // call would spoil the next. For example "[[ x ]]" succeeds, and then plain test must still
    // reject "]]" as an operand.
    const row rows[] = {
        {"test", {"(", "a"}, 2, "test: closing paren expected\n"},
        {"test", {"a"}, 0, ""},
        {"[", {"a", "=", "a"}, 2, "[: missing ]\n"},
        {"[", {"a", "=", "a", "]"}, 0, ""},
        {"test", {"1", "-eq", "x"}, 2, "test: x: bad number\n"},
        {"test", {"1", "-eq", "1"}, 0, ""},
        {"[[", {"x", "]]"}, 0, ""},
        {"test", {"x", "]]"}, 2, "test: ]]: unknown operand\n"},
        {"test", {"-r", "/"}, 0, ""},
    };
    // The second pass also runs the first row after the last one.
    for (int pass = 0; pass < 2; pass++) {
        for (const row& r : rows) {
            captured c = call(test_main, r.name, r.args);
            EXPECT_EQ(c.status, r.status) << r.name << " " << (r.args.empty() ? "" : r.args[0]);
            EXPECT_EQ(c.err, r.err) << r.name;
        }
    }
}

// Group access through a supplementary group far down a long list: the
// child drops to an ordinary user holding 100 groups.
TEST(StandaloneBuiltins, TestReadsEveryGroupOfTheUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set the groups";
    testkit::scratch_dir dir;
    // The child runs as user 65534 and must be able to search the directory, or each check would
    // fail on the path and not on the file's mode.
    chmod(dir.path().c_str(), 0755);
    dir.write("group-only", "x", 0060);
    dir.write("other-only", "x", 0006);
    const gid_t last_group = 41099;
    // Owner 0 is not the child's user, so the group bits decide the result.
    ASSERT_EQ(chown((dir / "group-only").c_str(), 0, last_group), 0);
    ASSERT_EQ(chown((dir / "other-only").c_str(), 0, last_group), 0);
    struct row {
        const char* op;
        const char* file;
        int status;
    };
    const row rows[] = {
        {"-r", "group-only", 0},
        {"-w", "group-only", 0},
        {"-x", "group-only", 1},
        // The group bits apply, not the other bits, to a member of the file's group.
        {"-r", "other-only", 1},
    };
    for (const row& r : rows) {
        // The ids are dropped in a child, since the test process could not get them back.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            gid_t groups[100];
            // This fills in 41000 to 41099, so the files' group is the very last entry.
            for (int i = 0; i < 100; i++) groups[i] = last_group - 99 + i;
            // The user id goes last: once root is given up, setgroups and setresgid would be
            // refused. Status 99 keeps a failed setup apart from the expected 0 and 1.
            if (setgroups(100, groups) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(99);
            std::string path = dir / r.file;
            char* argv[] = {const_cast<char*>("test"), const_cast<char*>(r.op), path.data(), nullptr};
            current_applet = "test";
            _exit(test_main(3, argv));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), r.status) << r.op << " " << r.file;
    }
}

TEST(StandaloneBuiltins, PrintfKeepsNoStateBetweenCalls) {
    // The checks below are EXPECT and not ASSERT, so the reset at the end is reached even when one
    // fails.
    printf_is_builtin = true;
    captured c = call(printf_main, "printf", {});
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.err, "printf: usage: printf FORMAT [ARGUMENT...]\n");
    // A bad number still prints as 0 and gives status 1. The next call must start again with
    // status 0 and no message.
    c = call(printf_main, "printf", {"%d|", "x"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "0|");
    c = call(printf_main, "printf", {"%d|", "5"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "5|");
    EXPECT_EQ(c.err, "");
    // The argument is a\cb, where \c ends the output after "a". The following call has to print in
    // full again.
    c = call(printf_main, "printf", {"a\\cb"});
    EXPECT_EQ(c.out, "a");
    c = call(printf_main, "printf", {"%s-", "x", "y"});
    EXPECT_EQ(c.out, "x-y-");
    c = call(printf_main, "printf", {"%z"});
    EXPECT_EQ(c.status, 1);
    c = call(printf_main, "printf", {"ok\\n"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "ok\n");
    printf_is_builtin = false;
}

}  // namespace
