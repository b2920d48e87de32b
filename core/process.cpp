/*
 * Starts programs, waits for them, detaches daemons and wraps signal and terminal calls. Failures
 * to start a child come back as -1 with errno set, while the exec functions replace the process or
 * die through the message code. Wait results from wait_child_status are folded into one int, which
 * run_and_wait passes on from spawn.
 */
#include "core/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

pid_t waitpid_retrying(pid_t pid, int* status, int options) {
    pid_t result;
    do result = waitpid(pid, status, options);
    while (result < 0 && errno == EINTR);
    return result;
}

int wait_child_status(pid_t pid) {
    // Zero or a negative pid would make waitpid wait for a whole group or any child. This also
    // carries a failed spawn through run_and_wait as -1.
    if (pid < 1) return -1;
    int status;
    if (waitpid_retrying(pid, &status, 0) < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by signal 9 gives 384 + 9 = 393, above the exit status range of 0 to 255.
    if (WIFSIGNALED(status)) return 0x180 + WTERMSIG(status);
    return 0;
}

pid_t spawn(char** argv) {
    fflush(nullptr);
    // The vfork child shares our memory and reports its exec failure here.
    volatile int exec_errno = 0;
    // The parent stays suspended until the child execs or exits, so exec_errno is settled when it
    // is tested below.
    pid_t pid = vfork();
    if (pid < 0) return pid;
    if (pid == 0) {
        execvp(argv[0], argv);
        exec_errno = errno;
        // A plain exit would run the parent's exit handlers and flush its streams from the shared
        // memory.
        _exit(111);
    }
    if (exec_errno) {
        int saved = exec_errno;
        // Reaps the child that could not exec, so no zombie is left; waiting may alter errno,
        // hence the saved copy.
        waitpid_retrying(pid, nullptr, 0);
        errno = saved;
        return -1;
    }
    return pid;
}

int run_and_wait(char** argv) { return wait_child_status(spawn(argv)); }

void exec_or_die(char** argv) {
    execvp(argv[0], argv);
    // Follows the shell convention: 127 for a command not found, 126 for one that could not be
    // run.
    exit_failure_code = errno == ENOENT ? 127 : 126;
    die_errno("can't execute '%s'", argv[0]);
}

void run_shell(const char* shell, bool login, const char* command, char** extra_args) {
    if (!shell || !*shell) shell = "/bin/sh";
    const char* base = strrchr(shell, '/');
    base = base ? base + 1 : shell;
    size_t extra = 0;
    while (extra_args && extra_args[extra]) extra++;
    // The four extra slots hold the name, "-c", the command and the closing null; two extra
    // arguments need 6 in all.
    char** vector = static_cast<char**>(checked_malloc((extra + 4) * sizeof(char*)));
    size_t n = 0;
    // A leading dash in the program name tells a shell to act as a login shell.
    vector[n++] = login ? checked_asprintf("-%s", base) : const_cast<char*>(base);
    if (command) {
        vector[n++] = const_cast<char*>("-c");
        vector[n++] = const_cast<char*>(command);
    }
    for (size_t i = 0; i < extra; i++) vector[n++] = extra_args[i];
    vector[n] = nullptr;
    execv(shell, vector);
    die_errno("can't execute '%s'", shell);
}

// Replaced by the account lookup once the account files are read here.
const char* __attribute__((weak)) account_shell_of_current_user() { return nullptr; }

const char* shell_to_run() {
    const char* shell = getenv("SHELL");
    if (shell && *shell) return shell;
    shell = account_shell_of_current_user();
    if (shell && *shell) return shell;
    return "/bin/sh";
}

void daemonize(unsigned flags) {
    if (flags & DAEMON_CHDIR_ROOT) checked_chdir("/");
    if (flags & DAEMON_CLOSE_STDIO) {
        close(0);
        close(1);
        close(2);
    }
    // open and dup return the lowest free descriptor, so the loop below fills gaps at 0 and 1.
    // With all three standard descriptors closed, it steps through 0 and 1 and stops with spare at
    // 2.
    int spare = open("/dev/null", O_RDWR);
    if (spare < 0) spare = checked_open("/", O_RDONLY);
    while (spare == 0 || spare == 1) spare = dup(spare);
    if (spare < 0) die_errno("dup");
    if (!(flags & DAEMON_NO_FORK)) {
        // The child of a fork is not a process group leader, which setsid requires in order to
        // succeed.
        if (checked_fork() != 0) exit(0);
        setsid();
        dup2(spare, 0);
        dup2(spare, 1);
        dup2(spare, 2);
        // The second child is no longer a session leader, so opening a terminal cannot make it the
        // controlling one.
        if ((flags & DAEMON_DOUBLE_FORK) && checked_fork() != 0) exit(0);
    }
    // Descriptors are closed downwards from spare: if it is 7, then 7 goes first and 6 to 3 follow
    // when the flag is set.
    if (spare > 2) {
        close(spare);
        if (flags & DAEMON_CLOSE_EXTRA_FDS)
            for (int fd = spare - 1; fd > 2; fd--) close(fd);
    }
}

bool pid_file_written = false;

void write_pid_file(const char* path) {
    if (!path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return;
    struct stat st;
    // Only a regular file sets the flag, so a caller that cleans up does not remove a device such
    // as /dev/null.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        pid_file_written = true;
        char text[24];
        int len = snprintf(text, sizeof text, "%u\n", static_cast<unsigned>(getpid()));
        write_all(fd, text, static_cast<size_t>(len));
    }
    close(fd);
}

void set_signals_handler(uint32_t mask, void (*handler)(int)) {
    // Bit n stands for signal n, so mask 0x8002 selects signals 1 and 15.
    for (int n = 0; n < 32; n++)
        if (mask & (1u << n)) signal(n, handler);
}

// With flags 0 a blocking call interrupted by the handler fails with EINTR; SA_RESTART resumes
// many such calls instead.
static void set_one_handler(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

void set_signals_handler_norestart(uint32_t mask, void (*handler)(int)) {
    for (int n = 0; n < 32; n++)
        if (mask & (1u << n)) set_one_handler(n, handler, 0);
}

void set_signal_handler_norestart(int signal_number, void (*handler)(int)) {
    set_one_handler(signal_number, handler, 0);
}

void set_signal_handler_restart(int signal_number, void (*handler)(int)) {
    set_one_handler(signal_number, handler, SA_RESTART);
}

static void change_signal_mask(int how, int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(how, &set, nullptr);
}

void block_signal(int signal_number) { change_signal_mask(SIG_BLOCK, signal_number); }
void unblock_signal(int signal_number) { change_signal_mask(SIG_UNBLOCK, signal_number); }

void die_by_signal(int signal_number) {
    // The default action must be back and the signal unblocked before raise, so that the parent
    // sees a death by that signal. The _exit covers signals whose default action does not end the
    // process.
    signal(signal_number, SIG_DFL);
    unblock_signal(signal_number);
    raise(signal_number);
    _exit(1);
}

// A non-zero kernel value wins over the environment. If the kernel gives 0 and COLUMNS is 132, the
// result is 132 and the error is cleared; values outside 2 to 29999, including negative ones
// turned unsigned, become the fallback.
static unsigned size_from_environment(unsigned kernel_value, const char* variable, unsigned fallback, int* error) {
    unsigned value = kernel_value;
    if (value == 0) {
        const char* text = getenv(variable);
        if (text) {
            value = static_cast<unsigned>(atoi(text));
            *error = 0;
        }
    }
    if (value < 2 || value > 29999) value = fallback;
    return value;
}

int terminal_size(int fd, unsigned* width, unsigned* height) {
    struct winsize size;
    memset(&size, 0, sizeof size);
    // Zero rows count as an unknown size even when the ioctl succeeds.
    int error = ioctl(fd, TIOCGWINSZ, &size) != 0 ? 1 : (size.ws_row == 0 ? 1 : 0);
    if (height) *height = size_from_environment(size.ws_row, "LINES", 24, &error);
    if (width) *width = size_from_environment(size.ws_col, "COLUMNS", 80, &error);
    return error;
}
