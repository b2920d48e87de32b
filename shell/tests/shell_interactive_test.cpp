// The interactive shell on a real pseudo-terminal: prompts, interrupts, job control.
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/pty.h"
#include "core/testing/runner.h"
#include "shell/tests/interactive_session.h"

namespace {

using shell_tests::interactive_options;
using shell_tests::step;

// Waiting for "> ", the PS2 set by interactive_options, proves that the shell takes the command as
// unfinished, both inside if and inside a here-document.
TEST(ShellInteractive, PromptsAndContinuationLines) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    step(shell, "echo hi\r", "hi");
    step(shell, "if true\r", "> ");
    step(shell, "then echo inside; fi\r", "inside");
    step(shell, "cat <<EOF\r", "> ");
    step(shell, "body\r", "> ");
    step(shell, "EOF\r", "body");
    // This error would end a script; an interactive shell has to return to its prompt, which the
    // next step checks.
    step(shell, "echo ${bad\r", "syntax error: bad substitution");
    step(shell, "echo still here\r", "still here");
    shell.send("exit 3\r");
    EXPECT_EQ(shell.wait(), 3);
}

TEST(ShellInteractive, InterruptWithAndWithoutTrap) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    shell.send("sleep 30\r");
    ASSERT_TRUE(shell.wait_for_sleeper("sleep")) << shell.transcript();
    shell.send("\x03");
    ASSERT_TRUE(shell.expect("$ "));
    step(shell, "echo status=$?\r", "status=130");
    step(shell, "true\r", "$ ");
    step(shell, "echo never\x03", "$ ");
    step(shell, "echo status=$?\r", "status=130");
    step(shell, "trap 'echo caught' INT\r", "$ ");
    shell.send("\x03");
    EXPECT_TRUE(shell.expect("caught")) << shell.transcript();
    step(shell, "echo alive\r", "alive");
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

TEST(ShellInteractive, StopJobsThenResumeThem) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    shell.send("sleep 30\r");
    ASSERT_TRUE(shell.wait_for_sleeper("sleep")) << shell.transcript();
    shell.send("\x1a");
    ASSERT_TRUE(shell.expect("[1]+  Stopped                    sleep 30")) << shell.transcript();
    step(shell, "jobs\r", "[1]+  Stopped                    sleep 30");
    step(shell, "bg\r", "[1] sleep 30");
    step(shell, "jobs -l\r", "Running");
    step(shell, "fg %1\r", "sleep 30");
    ASSERT_TRUE(shell.wait_for_sleeper("sleep")) << shell.transcript();
    shell.send("\x1a");
    ASSERT_TRUE(shell.expect("Stopped")) << shell.transcript();
    step(shell, "exit\r", "You have stopped jobs.");
    step(shell, "kill %1\r", "$ ");
    step(shell, "wait %1; echo status=$?\r", "status=143");
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

TEST(ShellInteractive, SilentReadRestoresEcho) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    shell.send("read -s secret\r");
    ASSERT_TRUE(shell.wait_for_silent_lines()) << shell.transcript();
    shell.send("hidden\r");
    step(shell, "echo \"[$secret]\"\r", "[hidden]");
    EXPECT_EQ(shell.transcript().find("hidden\r\n"), std::string::npos) << shell.transcript();
    step(shell, "stty -a | grep -c ' echo '\r", "1");
    // An interrupt in the middle of the read restores the terminal too.
    step(shell, "read -s -p 'other? ' other\r", "other? ");
    ASSERT_TRUE(shell.wait_for_silent_lines()) << shell.transcript();
    step(shell, "\x03", "$ ");
    step(shell, "stty -a | grep -c ' echo ' ; echo counted\r", "1\r\ncounted");
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

// The file name holds a newline. Inserted raw, it would act as the return key and split the
// command into "ls odd" and "name". Status 0 means that ls found the file, so the completed word
// must read back as the whole name.
TEST(ShellInteractive, CompletionNeverInsertsRawControlCharacters) {
    testkit::scratch_dir dir;
    dir.write("odd\nname", "");
    testkit::pty_session shell("sh", {"-i"}, 24, 80, interactive_options(dir.path()));
    ASSERT_TRUE(shell.expect("$ "));
    shell.send("ls odd\t");
    // Lets the completion finish before the return key is sent.
    shell.pause(300);
    step(shell, "\r", "$ ");
    step(shell, "echo status=$?\r", "status=0");
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

TEST(ShellInteractive, EndOfInputWithIgnoreeofAndStoppedJobs) {
    testkit::scratch_dir dir;
    dir.write("envfile", "echo from env file\n");
    testkit::run_options options = interactive_options();
    options.env.push_back("ENV=" + dir.path() + "/envfile");
    testkit::pty_session shell("sh", {"-i"}, 24, 80, options);
    ASSERT_TRUE(shell.expect("from env file"));
    step(shell, "set -o ignoreeof\r", "$ ");
    step(shell, "\x04", "Use \"exit\" to leave shell.");
    step(shell, "set +o ignoreeof; echo alive\r", "alive");
    shell.send("sleep 30\r");
    ASSERT_TRUE(shell.wait_for_sleeper("sleep")) << shell.transcript();
    shell.send("\x1a");
    ASSERT_TRUE(shell.expect("Stopped"));
    step(shell, "\x04", "You have stopped jobs.");
    step(shell, "echo still\r", "still");
    shell.send("\x04");
    EXPECT_EQ(shell.wait(), 0);
}

// Ends a job that reads FIFO: opens it for writing once the job has it open, then closes it.
void end_reader_of(testkit::pty_session& shell, const std::string& fifo) {
    for (int tries = 0; tries < 6000; tries++) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
            return;
        }
        shell.pause(10);
    }
    ADD_FAILURE() << "nobody reads " << fifo;
}

// set -b reports a finished job while the prompt waits and draws the
// half-typed line again; without it the report waits for the next prompt.
// The jobs end when the test closes their fifos, after the line is typed.
TEST(ShellInteractive, NotifyReportsJobsAtOnce) {
    testkit::scratch_dir dir;
    for (const char* fifo : {"f", "g"}) ASSERT_EQ(mkfifo((dir / fifo).c_str(), 0600), 0);
    testkit::pty_session shell("sh", {"-i"}, 24, 80, interactive_options(dir.path()));
    ASSERT_TRUE(shell.expect("$ "));
    step(shell, "sleep 0.3 &\r", "$ ");
    size_t prompted = shell.transcript().size();
    shell.send("echo hi");
    ASSERT_TRUE(shell.wait_until_ended("sleep")) << shell.transcript();
    shell.pause(300);
    EXPECT_EQ(shell.transcript().find("Done", prompted), std::string::npos) << shell.transcript();
    step(shell, "\r", "[1]+  Done                       sleep 0.3");
    step(shell, "set -b; cat f &\r", "$ ");
    step(shell, "echo half", "echo half");
    end_reader_of(shell, dir / "f");
    ASSERT_TRUE(shell.expect("[1]+  Done                       cat f\r\n\r$ echo half")) << shell.transcript();
    step(shell, "way\r", "halfway");
    // The second ends after the first: it reads g once its input from the first has ended.
    step(shell, "cat f | cat - g &\r", "$ ");
    end_reader_of(shell, dir / "f");
    end_reader_of(shell, dir / "g");
    ASSERT_TRUE(shell.expect("Done                       cat f | cat - g\r\n\r$ ")) << shell.transcript();
    step(shell, "jobs; echo none\r", "\r\nnone");
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

// A job sent to the background is named with its number and process ID.
TEST(ShellInteractive, BackgroundJobsAreNamedWhenStarted) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    step(shell, "sleep 1 | sleep 1 &\r", "$ ");
    step(shell, "echo pid=$!.\r", "pid=");
    ASSERT_TRUE(shell.expect(".\r\n")) << shell.transcript();
    const std::string& text = shell.transcript();
    size_t at = text.rfind("pid=") + 4;
    std::string pid = text.substr(at, text.find('.', at) - at);
    EXPECT_NE(text.find("\n[1] " + pid + "\r\n"), std::string::npos) << text;
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

// keys holds the raw bytes typed, editing keys and return included. An empty output means that the
// command prints nothing.
struct typed_line {
    const char* keys;
    std::string output;  // what the command prints, on rows of its own
};

// Lines edited on a narrow terminal run as they were left on the screen.
TEST(ShellInteractive, EditedLinesRunAsTyped) {
    testkit::scratch_dir dir;
    mkdir((dir / "sub dir").c_str(), 0755);
    dir.write("sub dir/inner file.txt", "inner text\n");
    mkdir((dir / "bin").c_str(), 0755);
    dir.write("bin/mytool", "#!/bin/sh\necho ran mytool\n", 0755);
    testkit::run_options options = interactive_options(dir.path());
    options.env.push_back("PATH=" + dir.path() + "/bin:/bin:/usr/bin");
    std::string a40(40, 'a');
    const typed_line lines[] = {
        // Wrapped twice; a word inserted near the start, then the end changed.
        {"echo aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa end\x01\033[1;5CX\r", "X" + a40 + " end"},
        {"\033[A\x05\x17\x7f fin\r", "X" + a40 + " fin"},
        {"\033[A\033[A\r", "X" + a40 + " end"},
        // A half-typed line dropped with ^C never runs.
        {"echo half\x01\x03"
         "echo whole\r",
         "whole"},
        {"echo \xe6\x97\xa5\xe6\x9c\xac \xc3\xa9t\xc3\xa9\x02\x02\x7fX\r", "\xe6\x97\xa5\xe6\x9c\xac Xt\xc3\xa9"},
        // Completion: a directory with a blank after cd, a file in it, a command from PATH.
        {"cd su\t\r", ""},
        {"cat inn\t\r", "inner text"},
        {"myto\t\r", "ran mytool"},
    };
    testkit::pty_session shell("sh", {"-i"}, 24, 30, options);
    ASSERT_TRUE(shell.expect("$ "));
    for (const typed_line& line : lines) {
        shell.send(line.keys);
        EXPECT_TRUE(shell.expect(line.output.empty() ? "\n\r$ " : "\n" + line.output + "\r\n\r$ "))
            << line.keys << ":\n"
            << shell.transcript();
    }
    EXPECT_EQ(shell.transcript().find("\r\nhalf\r\n"), std::string::npos) << shell.transcript();
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

// ^L clears the screen and draws the half-typed line at the top; a resize
// while typing keeps the line.
TEST(ShellInteractive, ClearScreenAndResize) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    shell.send("echo 0123456789\x0c");
    // \033[H moves the cursor to the top left and \033[J clears from there to the end of the
    // screen, after which the prompt and the line are drawn again.
    ASSERT_TRUE(shell.expect("\033[H\033[J\r$ echo 0123456789")) << shell.transcript();
    // The prompt and the typed text take 17 columns, so at a width of 12 the line no longer fits
    // on one row while it is being edited.
    shell.resize(24, 12);
    shell.send("abc\r");
    // The digits come from before the resize and abc from after it; printed together, they show
    // that nothing was lost and that the cursor stayed at the end.
    EXPECT_TRUE(shell.expect("\n0123456789abc\r\n")) << shell.transcript();
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

// The plain case: without ignoreeof and without stopped jobs, the first ^D on an empty line ends
// the shell with status 0.
TEST(ShellInteractive, EndOfInputLeaves) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    shell.send("\x04");
    EXPECT_EQ(shell.wait(), 0);
}

}  // namespace
