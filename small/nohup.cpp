// nohup: run a program immune to hang-ups, with output away from the terminal.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "common/paths.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/process.h"

static constexpr int append_flags = O_WRONLY | O_CREAT | O_APPEND;

// Opens PATH as descriptor TARGET even when a lower one is free (standard
// input closed by the caller), so the command's output is not lost.
static bool open_as(int target, const char* path, int flags) {
    int fd = open(path, flags, 0600);
    if (fd < 0) return false;
    if (fd != target) {
        dup2(fd, target);
        close(fd);
    }
    return true;
}

int nohup_main(int argc, char** argv) {
    exit_failure_code = 127;
    if (argc < 2) show_usage_and_exit();
    if (isatty(STDIN_FILENO)) {
        close(STDIN_FILENO);
        open_as(STDIN_FILENO, "/dev/null", O_RDONLY);
    }
    if (isatty(STDOUT_FILENO)) {
        close(STDOUT_FILENO);
        const char* name = "nohup.out";
        if (!open_as(STDOUT_FILENO, name, append_flags)) {
            const char* home = getenv("HOME");
            if (home) {
                // Joined in new memory: HOME may be of any length.
                name = join_path(home, "nohup.out");
                if (!open_as(STDOUT_FILENO, name, append_flags)) die_errno("can't open '%s'", name);
            } else {
                open_as(STDOUT_FILENO, "/dev/null", O_WRONLY);
            }
        }
        report_error("appending output to %s", name);
    }
    if (isatty(STDERR_FILENO)) dup2(STDOUT_FILENO, STDERR_FILENO);
    signal(SIGHUP, SIG_IGN);
    exec_or_die(argv + 1);
}
