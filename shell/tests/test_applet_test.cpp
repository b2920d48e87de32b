// test, [ and [[ as users meet them.
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/runner.h"

using testkit::run_applet;

namespace {

// One run with its exact status and its whole error text; an empty err means that nothing may be
// printed there.
struct test_case {
    const char* applet;
    std::vector<std::string> args;
    int status;
    const char* err;
};

// Builds a quoted command line for the failure text, since a bare status would not tell which row
// failed. Standard output must be empty in each case, because the answer is given by the status
// alone.
void run_cases(const std::vector<test_case>& cases, const testkit::run_options& options = {}) {
    for (const test_case& c : cases) {
        std::string shown = c.applet;
        for (const std::string& a : c.args) shown += " '" + a + "'";
        auto r = run_applet(c.applet, c.args, options);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

// Status 0 is true and 1 is false. An operator without operands counts as a plain non-empty
// string, so "test -f" and "test !" are true.
TEST(Test, StringsAndGrammar) {
    // The precedence rows rest on one example: a -o "" -a "" reads as a or ("" and ""), which is
    // true. With parentheses around the first part it reads as (a or "") and "", which is false.
    run_cases({
        {"test", {}, 1, ""},
        {"test", {""}, 1, ""},
        {"test", {"a"}, 0, ""},
        {"test", {"-f"}, 0, ""},
        {"test", {"!"}, 0, ""},
        {"test", {"!", ""}, 0, ""},
        {"test", {"!", "a"}, 1, ""},
        {"test", {"!", "!", "a"}, 0, ""},
        {"test", {"a", "=", "a"}, 0, ""},
        {"test", {"a", "==", "b"}, 1, ""},
        {"test", {"a", "!=", "b"}, 0, ""},
        {"test", {"a", "<", "b"}, 0, ""},
        {"test", {"b", "<", "a"}, 1, ""},
        {"test", {"b", ">", "a"}, 0, ""},
        {"test", {"-z", ""}, 0, ""},
        {"test", {"-z", "x"}, 1, ""},
        {"test", {"-n", ""}, 1, ""},
        {"test", {"-n", "x"}, 0, ""},
        {"test", {"(", "a", ")"}, 0, ""},
        {"test", {"(", "", ")"}, 1, ""},
        {"test", {"a", "-a", ""}, 1, ""},
        {"test", {"a", "-a", "b"}, 0, ""},
        {"test", {"", "-o", "b"}, 0, ""},
        {"test", {"", "-o", ""}, 1, ""},
        // -a binds tighter than -o.
        {"test", {"a", "-o", "", "-a", ""}, 0, ""},
        {"test", {"(", "a", "-o", "", ")", "-a", ""}, 1, ""},
        {"test", {"!", "a", "=", "b"}, 0, ""},
        // A binary test is taken before "!" or "(" in front of it.
        {"test", {"!", "=", "!"}, 0, ""},
        {"test", {"(", "=", ")"}, 1, ""},
        {"test", {"!", "="}, 1, ""},
        {"test", {"("}, 0, ""},
        {"test", {"!", "("}, 1, ""},
        {"test", {"a", "-a", "("}, 0, ""},
        {"test", {"--help"}, 0, ""},
        // A ")" right after a unary operator inside parentheses closes the group.
        {"test", {"(", "-n", ")"}, 0, ""},
        {"test", {"(", "!", "-f", ")"}, 1, ""},
        {"test", {"(", "-z", ")", "-a", "(", "-n", ")"}, 0, ""},
        {"test", {"(", "-n", ")", ")"}, 2, "test: ): unknown operand\n"},
        {"test", {"-n", ")"}, 0, ""},
        {"test", {"(", "-z", ")", "x", ")"}, 2, "test: closing paren expected\n"},
    });
}

// Status 2 keeps a malformed expression apart from one that is merely false. The message names the
// word at fault, and with two bad numbers the left one is reported.
TEST(Test, Errors) {
    run_cases({
        {"test", {"a", "b"}, 2, "test: b: unknown operand\n"},
        {"test", {"a", "=", "a", "b"}, 2, "test: b: unknown operand\n"},
        {"test", {"(", "a"}, 2, "test: closing paren expected\n"},
        {"test", {"a", "-a"}, 2, "test: argument expected\n"},
        {"test", {"(", "("}, 2, "test: closing paren expected\n"},
        {"test", {"!", "a", "-o"}, 2, "test: argument expected\n"},
        {"test", {"1", "-eq", "x"}, 2, "test: x: bad number\n"},
        {"test", {"y", "-eq", "x"}, 2, "test: y: bad number\n"},
        {"test", {"1", "-lt", ""}, 2, "test: : bad number\n"},
        {"test", {"1", "-eq", "99999999999999999999"}, 2, "test: 99999999999999999999: out of range\n"},
        {"test", {"-t", "x"}, 2, "test: x: bad number\n"},
        {"[", {"a", "=", "a"}, 2, "[: missing ]\n"},
        {"[", {}, 2, "[: missing ]\n"},
        {"[", {"a", "]]"}, 2, "[: missing ]\n"},
        {"[[", {"a", "]"}, 2, "[[: missing ]]\n"},
    });
}

// "[ ]" has no expression and is false, while in "[ ] ]" the last word closes and the first is a
// non-empty string, so it is true.
TEST(Test, BracketForms) {
    run_cases({
        {"[", {"]"}, 1, ""},
        {"[", {"a", "=", "a", "]"}, 0, ""},
        {"[", {"a", "=", "b", "]"}, 1, ""},
        {"[", {"-f", "]"}, 0, ""},
        {"[", {"]", "]"}, 0, ""},
        {"[[", {"a", "]]"}, 0, ""},
        {"[[", {"", "]]"}, 1, ""},
        {"[[", {"1", "-lt", "2", "]]"}, 0, ""},
    });
}

// Numbers are compared by value, so 01 equals 1 and blanks around 7 do not matter. The large rows
// need 64 bits: cut to 32, 4294967296 would become 0 and lose against 4294967295.
TEST(Test, Integers) {
    run_cases({
        {"test", {"1", "-eq", "1"}, 0, ""},
        {"test", {"1", "-eq", "01"}, 0, ""},
        {"test", {"-1", "-lt", "0"}, 0, ""},
        {"test", {"2", "-ne", "2"}, 1, ""},
        {"test", {"3", "-ge", "3"}, 0, ""},
        {"test", {"3", "-gt", "3"}, 1, ""},
        {"test", {"3", "-le", "2"}, 1, ""},
        {"test", {" 7 ", "-eq", "7"}, 0, ""},
        {"test", {"9223372036854775807", "-gt", "-9223372036854775808"}, 0, ""},
        {"test", {"4294967296", "-gt", "4294967295"}, 0, ""},
    });
}

TEST(Test, LongExpressionsDoNotExhaustTheStack) {
    std::vector<std::string> chain;
    // This makes 120001 words with x at the end. Only the last word is non-empty, so status 0
    // shows that the whole chain was worked through.
    for (int i = 0; i < 60000; i++) {
        chain.push_back("");
        chain.push_back("-o");
    }
    chain.push_back("x");
    EXPECT_EQ(run_applet("test", chain).status, 0);
    // The last of 60001 words becomes x, which leaves 60000 negations. That is an even number, so
    // the result is the truth of x itself.
    std::vector<std::string> negations(60001, "!");
    negations.back() = "x";
    EXPECT_EQ(run_applet("test", negations).status, 0);
    // None of these is closed, but the depth limit has to be reported before the missing
    // parenthesis, and as an ordinary error instead of a crash.
    std::vector<std::string> parens(200000, "(");
    auto r = run_applet("test", parens);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: expression too deeply nested\n");
    // Five hundred properly closed levels must stay within that limit.
    std::vector<std::string> nested(500, "(");
    nested.push_back("x");
    nested.insert(nested.end(), 500, ")");
    EXPECT_EQ(run_applet("test", nested).status, 0);
}

TEST(Test, UsageOnlyForBrackets) {
    // The bracket names answer --help even though no closing bracket follows it.
    for (const char* name : {"[", "[["}) {
        auto r = run_applet(name, {"--help"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(std::string("Usage: ") + name + " EXPRESSION ]\n"), std::string::npos) << r.err;
    }
    // For plain test the same word is just a non-empty string, so it is true and prints nothing.
    auto r = run_applet("test", {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Test, Files) {
    testkit::scratch_dir dir;
    dir.write("file", "x");
    dir.write("empty", "");
    dir.write("script", "", 0755);
    // Mode 0 grants nothing to anybody, which brings out the difference between root and other
    // users below.
    dir.write("private", "x", 0);
    mkdir((dir / "dir").c_str(), 0755);
    mkfifo((dir / "fifo").c_str(), 0644);
    // Relative targets are resolved from the directory that holds the link, so "file" here is the
    // one written above.
    symlink("file", (dir / "link").c_str());
    symlink("nowhere", (dir / "dangling").c_str());
    mkdir((dir / "sticky").c_str(), 0755);
    // chmod is not subject to the umask, so the sticky bit and the full mode are set exactly.
    chmod((dir / "sticky").c_str(), 01777);
    // This adds the set-user-ID bit that the -u row looks for and keeps the execute bits.
    chmod((dir / "script").c_str(), 04755);
    testkit::run_options in_dir{.cwd = dir.path()};
    // Root passes read and write checks whatever the mode says, so two expected results depend on
    // who runs the tests.
    bool root = geteuid() == 0;
    // -h and -L look at the link itself and the other tests follow it. That is why "dangling" is a
    // link but does not exist, and why -f is true for "link". A missing file makes a test false,
    // not an error.
    run_cases(
        {
            {"test", {"-e", "file"}, 0, ""},
            {"test", {"-e", "missing"}, 1, ""},
            {"test", {"!", "-e", "/nonexistent"}, 0, ""},
            {"test", {"-f", "file"}, 0, ""},
            {"test", {"-f", "dir"}, 1, ""},
            {"test", {"-f", "link"}, 0, ""},
            {"test", {"-d", "dir"}, 0, ""},
            {"test", {"-d", "file"}, 1, ""},
            {"test", {"-p", "fifo"}, 0, ""},
            {"test", {"-p", "file"}, 1, ""},
            {"test", {"-c", "/dev/null"}, 0, ""},
            {"test", {"-b", "/dev/null"}, 1, ""},
            {"test", {"-S", "file"}, 1, ""},
            {"test", {"-h", "link"}, 0, ""},
            {"test", {"-L", "dangling"}, 0, ""},
            {"test", {"-e", "dangling"}, 1, ""},
            {"test", {"-h", "file"}, 1, ""},
            {"test", {"-s", "file"}, 0, ""},
            {"test", {"-s", "empty"}, 1, ""},
            {"test", {"-u", "script"}, 0, ""},
            {"test", {"-u", "file"}, 1, ""},
            {"test", {"-g", "file"}, 1, ""},
            {"test", {"-k", "sticky"}, 0, ""},
            {"test", {"-k", "dir"}, 1, ""},
            {"test", {"-O", "file"}, 0, ""},
            {"test", {"-G", "file"}, 0, ""},
            {"test", {"-r", "file"}, 0, ""},
            {"test", {"-w", "file"}, 0, ""},
            {"test", {"-x", "file"}, 1, ""},
            {"test", {"-x", "script"}, 0, ""},
            {"test", {"-x", "dir"}, 0, ""},
            // The superuser reads and writes anything but runs only what has an execute bit.
            {"test", {"-r", "private"}, root ? 0 : 1, ""},
            {"test", {"-w", "private"}, root ? 0 : 1, ""},
            {"test", {"-x", "private"}, 1, ""},
            {"test", {"-r", "missing"}, 1, ""},
            {"test", {"file", "-ef", "link"}, 0, ""},
            {"test", {"file", "-ef", "empty"}, 1, ""},
            {"test", {"file", "-ef", "missing"}, 1, ""},
            {"test", {"-t", "99"}, 1, ""},
        },
        in_dir);
}

TEST(Test, ModificationTimes) {
    testkit::scratch_dir dir;
    dir.write("old", "");
    dir.write("new", "");
    // The first element is the access time and the second the modification time. Both files get
    // the same second.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, (dir / "old").c_str(), times, 0);
    // The files now differ by 5 nanoseconds only, so a comparison of whole seconds would call them
    // equally old.
    times[0].tv_nsec = times[1].tv_nsec = 5;
    utimensat(AT_FDCWD, (dir / "new").c_str(), times, 0);
    // With a missing file on either side both operators are false; it does not count as older than
    // an existing one.
    run_cases(
        {
            {"test", {"new", "-nt", "old"}, 0, ""},
            {"test", {"old", "-nt", "new"}, 1, ""},
            {"test", {"old", "-ot", "new"}, 0, ""},
            {"test", {"new", "-ot", "old"}, 1, ""},
            {"test", {"new", "-nt", "missing"}, 1, ""},
            {"test", {"missing", "-ot", "new"}, 1, ""},
        },
        {.cwd = dir.path()});
}

}  // namespace
