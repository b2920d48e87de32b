// Jobs, waiting, traps and signals: scripts through the runner, job control on a real terminal.
#include <string>
#include <sys/syscall.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/pty.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "shell/tests/interactive_session.h"

namespace {

void check_scripts(const std::vector<testkit::applet_row>& rows) {
    testkit::run_options options;
    options.env = {"PATH=/bin:/usr/bin", "QSH=" + testkit::applet_link_dir() + "/sh"};
    testkit::check_rows("sh", rows, options);
}

// The loop runs external commands until the background job is reaped by
// their waits, so the job is done but not yet reported.
const std::string reap_last_job = "while [ -e /proc/$! ]; do /bin/true; done; ";

TEST(ShellJobs, KillAndWaitOnJobsThatEnded) {
    check_scripts({
        // A reaped job has no process left to signal; its pid may be another's by now.
        testkit::script_row("(exit 3) & " + reap_last_job + "kill %1; echo $?; kill -0 %1 $$; echo $?; jobs",
                            "1\n1\n[1]+  Done(3)                    (exit 3)\n", 0,
                            "sh: line 1: kill: %1: no such job\nsh: line 1: kill: %1: no such job\n"),
        testkit::script_row("sleep 5 & kill -0 %1; echo $?; kill %1; wait %1; echo $?; wait %1", "0\n143\n", 2,
                            "sh: line 1: wait: %1: no such job\n"),
        testkit::script_row("(exit 4) & " + reap_last_job + "wait $!; echo $?; wait $!; echo $?", "4\n127\n"),
        testkit::script_row("sleep 5 | sleep 5 & kill %1; wait $!; echo $?; jobs", "143\n"),
        testkit::script_row("sleep 5 & fg; echo $?; bg; echo $?; kill %1", "2\n2\n", 0,
                            "sh: line 1: fg: job %1 not created under job control\n"
                            "sh: line 1: bg: job %1 not created under job control\n"),
        testkit::script_row("sleep 5 & sleep 5 & jobs %sleep; jobs %?5; jobs %-; kill %1 %2",
                            "[1]-  Running                    sleep 5\n", 0,
                            "sh: line 1: jobs: %sleep: ambiguous\nsh: line 1: jobs: %?5: ambiguous\n"),
    });
}

// A trapped signal breaks off wait with 128 + its number, even when it comes
// as the last but one child ends; the trap runs after the wait.
// Run in a subshell: returns once the shell ($$) sleeps (in wait, here).
const std::string when_shell_waits =
    "until read -r pid name state rest < /proc/$$/stat; [ \"$state\" = S ]; do :; done; ";

TEST(ShellJobs, TrappedSignalInterruptsWait) {
    check_scripts({
        // The signal is sent once the shell sleeps in wait (state S in /proc), not before.
        testkit::script_row(
            "trap 'echo got' USR1; sleep 100 & (" + when_shell_waits + "kill -USR1 $$) & wait; echo $?; kill %1",
            "got\n138\n"),
        testkit::script_row(
            "trap 'echo got' USR1; sleep 100 & (" + when_shell_waits + "kill -USR1 $$) & wait %1; echo $?; kill %1",
            "got\n138\n"),
        // The parent's trap runs once the command substitution is over; the child has none.
        testkit::script_row("trap 'echo in-parent; trap' USR1; x=$(kill -USR1 $$; trap; echo sub); echo \"[$x]\"",
                            "in-parent\ntrap -- 'echo in-parent; trap' USR1\n[sub]\n"),
        testkit::script_row("f() { trap 'echo from-f' EXIT USR2; }; f; kill -USR2 $$; echo after",
                            "from-f\nafter\nfrom-f\n"),
    });
}

// break, continue and return in a trap act on the loop or function that
// the signal interrupted; the status of return is kept.
TEST(ShellJobs, ControlFlowInTraps) {
    check_scripts({
        testkit::script_row("trap 'return 7' USR1; f() { kill -USR1 $$; echo no; }; f; echo $?", "7\n"),
        testkit::script_row("trap break USR1; for i in 1 2 3; do kill -USR1 $$; echo no; done; echo end", "end\n"),
        testkit::script_row("trap continue USR1; for i in 1 2; do kill -USR1 $$; echo no; done; echo end", "end\n"),
        testkit::script_row("echo 'trap \"return 4\" USR1; kill -USR1 $$; echo no' > r.sh; . ./r.sh; echo after=$?",
                            "after=4\n"),
        testkit::script_row("trap 'echo t; false' USR1; for i in 1 2; do kill -USR1 $$; echo $i $?; done",
                            "t\n1 0\nt\n2 0\n"),
    });
}

using shell_tests::step;

TEST(ShellJobControl, InterruptBreaksOffWait) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, shell_tests::interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    step(shell, "sleep 30 & echo wait''ing; wait\r", "waiting");
    ASSERT_TRUE(shell.wait_for_sleeper("sh", SYS_rt_sigsuspend)) << shell.transcript();
    shell.send("\x03");
    ASSERT_TRUE(shell.expect("$ ")) << shell.transcript();
    step(shell, "echo status=$?\r", "status=130");
    step(shell, "jobs\r", "[1]+  Running                    sleep 30");
    step(shell, "kill %1; wait; echo done\r", "done");
    // The command that a substitution belongs to does not run.
    step(shell, "echo x$(sleep 30)y\r", "y");
    ASSERT_TRUE(shell.wait_for_sleeper("sleep")) << shell.transcript();
    shell.send("\x03");
    ASSERT_TRUE(shell.expect("$ ")) << shell.transcript();
    step(shell, "echo status=$?\r", "status=130");
    EXPECT_EQ(shell.transcript().find("xy"), std::string::npos) << shell.transcript();
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

// kill with a job operand keeps the table in step: SIGCONT makes the job
// run, a stop signal leaves it stopped, others reach it though stopped.
TEST(ShellJobControl, KillStopsAndContinuesJobs) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, shell_tests::interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    shell.send("sleep 30\r");
    ASSERT_TRUE(shell.wait_for_sleeper("sleep")) << shell.transcript();
    shell.send("\x1a");
    ASSERT_TRUE(shell.expect("[1]+  Stopped                    sleep 30")) << shell.transcript();
    step(shell, "kill -CONT %1; jobs\r", "[1]+  Running                    sleep 30");
    // wait ends when the job stops, so jobs knows of the stop.
    step(shell, "kill -STOP %1; wait %1; echo status=$?\r", "status=147");
    step(shell, "jobs\r", "[1]+  Stopped (signal)           sleep 30");
    step(shell, "kill -s TSTP %1; wait %1; echo again=$?\r", "again=147");
    step(shell, "kill -INT %1; wait %1; echo status=$?\r", "status=130");
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

// Stopped jobs rank before running ones for %+ and %-: a job sent on with
// bg or started with & comes after them, one stopped last comes first.
TEST(ShellJobControl, CurrentJobRanking) {
    testkit::pty_session shell("sh", {"-i"}, 24, 80, shell_tests::interactive_options());
    ASSERT_TRUE(shell.expect("$ "));
    for (const char* command : {"sleep 31\r", "sleep 32\r"}) {
        shell.send(command);
        ASSERT_TRUE(shell.wait_for_sleeper("sleep")) << shell.transcript();
        shell.send("\x1a");
        ASSERT_TRUE(shell.expect("Stopped")) << shell.transcript();
    }
    step(shell, "bg %1\r", "[1] sleep 31");
    step(shell, "jobs\r",
         "[1]-  Running                    sleep 31\r\n"
         "[2]+  Stopped                    sleep 32\r\n");
    step(shell, "sleep 33 &\r", "$ ");
    step(shell, "jobs\r",
         "[1]   Running                    sleep 31\r\n"
         "[2]+  Stopped                    sleep 32\r\n"
         "[3]-  Running                    sleep 33\r\n");
    step(shell, "fg %3\r", "sleep 33");
    ASSERT_TRUE(shell.wait_for_sleeper("sleep")) << shell.transcript();
    shell.send("\x1a");
    ASSERT_TRUE(shell.expect("[3]+  Stopped")) << shell.transcript();
    step(shell, "jobs %-\r", "[2]-  Stopped                    sleep 32");
    step(shell, "kill %1 %2 %3; wait; echo gone\r", "gone");
    shell.send("exit\r");
    EXPECT_EQ(shell.wait(), 0);
}

// A script interrupted in its last command dies of SIGINT, so that its
// caller stops too; an exit status of 130 would let the caller go on.
TEST(ShellJobControl, InterruptedScriptDiesOfTheSignal) {
    // The key comes once the last command runs: a sleep, or the shell in wait.
    const struct {
        const char* script;
        const char* sleeper;
        long call;
    } rows[] = {{"sleep 30 | sleep 30", "sleep", -1},
                {"trap 'echo x' USR1; sleep 30", "sleep", -1},
                {"sleep 30 & wait", "sh", SYS_rt_sigsuspend},
                {"x=$(sleep 30)", "sleep", -1},
                {"echo $(sleep 30)", "sleep", -1}};
    for (auto& row : rows) {
        testkit::pty_session shell("sh", {"-c", row.script}, 24, 80, shell_tests::interactive_options());
        ASSERT_TRUE(shell.wait_for_sleeper(row.sleeper, row.call)) << row.script;
        shell.send("\x03");
        EXPECT_EQ(shell.wait(), 128 + 2) << row.script << "\n" << shell.transcript();
    }
}

// A shell started in the background stops itself until it is brought to the
// foreground, also when it was started with SIGTTIN ignored.
TEST(ShellJobControl, BackgroundShellWaitsForTheTerminal) {
    testkit::pty_session shell("sh", {"-c", "set -m; (trap '' TTIN; exec $QSH -i) & wait; jobs; fg; echo outer $?"}, 24,
                               80, shell_tests::interactive_options());
    ASSERT_TRUE(shell.expect("[1]+  Stopped (tty input)")) << shell.transcript();
    ASSERT_TRUE(shell.expect("$ ")) << shell.transcript();
    step(shell, "echo inner\r", "inner");
    step(shell, "exit 4\r", "outer 4");
    EXPECT_EQ(shell.wait(), 0);
}

// An orphaned process group is never stopped by SIGTTIN: the shell gives up
// on job control instead of trying forever.
TEST(ShellJobControl, OrphanedShellTurnsJobControlOff) {
    testkit::scratch_dir dir;
    dir.write("orphan.sh",
              "set -m\n"
              // The inner shell starts once its parent has gone, its group orphaned.
              "$QSH -c '$QSH -c \"while kill -0 $$ 2>/dev/null; do :; done; exec $QSH -i\" >fifo 2>&1 &' &\n"
              "cat fifo; echo end\n");
    testkit::pty_session shell("sh", {"-c", "mkfifo fifo && . ./orphan.sh"}, 24, 80,
                               shell_tests::interactive_options(dir.path()));
    EXPECT_TRUE(shell.expect("can't access tty; job control turned off\r\n$ end")) << shell.transcript();
    EXPECT_EQ(shell.wait(), 0);
}

}  // namespace
