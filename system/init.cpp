// init: process 1. Runs the table of /etc/inittab (or a built-in one),
// keeps respawn entries alive, and shuts down, reloads or re-executes on
// signals.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/reboot.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include "common/config_reader.h"
#include "common/login_records.h"
#include "common/paths.h"
#include "common/strings.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "system/pending_signal.h"

namespace {

enum : uint8_t {
    ACTION_SYSINIT = 0x01,
    ACTION_WAIT = 0x02,
    ACTION_ONCE = 0x04,
    ACTION_RESPAWN = 0x08,
    ACTION_ASKFIRST = 0x10,
    ACTION_CTRLALTDEL = 0x20,
    ACTION_SHUTDOWN = 0x40,
    ACTION_RESTART = 0x80,
};
// Bit n of an action is the n-th word here.
constexpr char action_words[] = "sysinit\0wait\0once\0respawn\0askfirst\0ctrlaltdel\0shutdown\0restart\0";
constexpr uint8_t actions_spawned = 0x67;  // sysinit, wait, once, ctrlaltdel, shutdown
constexpr uint8_t actions_waited = 0x63;   // the same but once
constexpr uint8_t actions_kept_alive = ACTION_RESPAWN | ACTION_ASKFIRST;

constexpr char inittab_path[] = "/etc/inittab";
constexpr char askfirst_prompt[] = "\nPlease press Enter to activate this console. ";
// A command holding any of these runs through the shell.
constexpr char shell_characters[] = "~`!$^&*()=|\\{}[];\"'<>?";

struct inittab_entry {
    inittab_entry* next;
    pid_t pid;  // running respawn/askfirst process, 0, or a failed fork's result
    uint8_t action;
    char terminal[32];
    char command[256];
};

inittab_entry* entry_list;

struct builtin_entry {
    uint8_t action;
    const char* command;
    const char* terminal;
};
constexpr builtin_entry builtin_table[] = {
    {ACTION_CTRLALTDEL, "reboot", ""},
    {ACTION_SHUTDOWN, "umount -a -r", ""},
    {ACTION_RESTART, "init", ""},
    {ACTION_ASKFIRST, "-/bin/sh", ""},
    {ACTION_ASKFIRST, "-/bin/sh", "/dev/tty2"},
    {ACTION_ASKFIRST, "-/bin/sh", "/dev/tty3"},
    {ACTION_ASKFIRST, "-/bin/sh", "/dev/tty4"},
    {ACTION_SYSINIT, "/etc/init.d/rcS", ""},
};

// Signals whose handlers a child gives back before it runs its command.
constexpr int child_default_signals[] = {SIGUSR1, SIGUSR2, SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGTSTP, SIGSTOP, SIGCONT};

// Requests that are carried out in the main line, not in a handler: the
// shutdown work forks, logs and allocates, none of which is safe there.
volatile sig_atomic_t shutdown_request;
volatile sig_atomic_t reexec_request;
volatile sig_atomic_t pause_request;
volatile sig_atomic_t continue_seen;
// SIGHUP and SIGINT as bits, so that one does not overwrite the other
// before the main loop gets to them.
volatile sig_atomic_t recorded_signals;
// Set once the shutdown or re-execution has begun: no further request is served.
bool going_down;
volatile sig_atomic_t console_write_timed_out;

enum : unsigned { DEST_SYSLOG = 1, DEST_CONSOLE = 2 };

constexpr char month_names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// One datagram in the C library's syslog form, sent without waiting: a log
// daemon that is stopped or behind must not hold up process 1 (or a child
// that init waits for).
void send_to_system_log(const char* text) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "/dev/log");
    time_t now = time(nullptr);
    struct tm parts = {};
    localtime_r(&now, &parts);
    char datagram[256];
    int length = snprintf(datagram, sizeof datagram, "<%d>%.3s %2d %02d:%02d:%02d %s: %s", LOG_DAEMON | LOG_INFO,
                          month_names + 3 * (parts.tm_mon % 12), parts.tm_mday, parts.tm_hour, parts.tm_min,
                          parts.tm_sec, current_applet, text);
    if (length > 0) {
        size_t size = static_cast<size_t>(length) < sizeof datagram ? static_cast<size_t>(length) : sizeof datagram - 1;
        sendto(fd, datagram, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    close(fd);
}

void console_alarm_handler(int) { console_write_timed_out = 1; }

// A console that is stopped (ctrl-S) or held by flow control would block the
// write for good: after a second the rest of the message is given up.
void write_to_console(const char* text, size_t length) {
    console_write_timed_out = 0;
    struct itimerval limit = {{0, 0}, {1, 0}};
    setitimer(ITIMER_REAL, &limit, nullptr);
    while (length > 0) {
        ssize_t put = write(STDERR_FILENO, text, length);
        if (put < 0 && errno == EINTR && !console_write_timed_out) continue;
        if (put <= 0) break;
        text += put;
        length -= static_cast<size_t>(put);
    }
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
}

__attribute__((format(printf, 2, 3))) void init_report(unsigned destinations, const char* fmt, ...) {
    // Carriage return, at most 125 characters, newline.
    char buffer[128];
    buffer[0] = '\r';
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer + 1, 126, fmt, args);
    va_end(args);
    if (destinations & DEST_SYSLOG) send_to_system_log(buffer + 1);
    if (destinations & DEST_CONSOLE) {
        size_t length = strlen(buffer);
        buffer[length] = '\n';
        int saved = errno;
        write_to_console(buffer, length + 1);
        errno = saved;
    }
}

void set_all_signals_blocked(bool blocked) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &all, nullptr);
}

void reset_child_signals() {
    for (int number : child_default_signals) signal(number, SIG_DFL);
    set_all_signals_blocked(false);
}

void reset_terminal_modes() {
    struct termios modes;
    if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
    modes.c_cc[VINTR] = 3;
    modes.c_cc[VQUIT] = 28;
    modes.c_cc[VERASE] = 127;
    modes.c_cc[VKILL] = 21;
    modes.c_cc[VEOF] = 4;
    modes.c_cc[VSTART] = 17;
    modes.c_cc[VSTOP] = 19;
    modes.c_cc[VSUSP] = 26;
    modes.c_line = 0;
    modes.c_cflag &= CBAUD | CBAUDEX | CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS;
    modes.c_cflag |= CREAD | HUPCL | CLOCAL;
    modes.c_iflag = ICRNL | IXON | IXOFF;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

inittab_entry* forget_child(pid_t pid) {
    if (pid <= 0) return nullptr;
    // A getty or login child leaves a record of its line: mark it dead.
    update_login_record(pid, DEAD_PROCESS, nullptr, nullptr, nullptr);
    for (inittab_entry* entry = entry_list; entry; entry = entry->next)
        if (entry->pid == pid) {
            entry->pid = 0;
            return entry;
        }
    return nullptr;
}

bool open_entry_terminal(const char* terminal) {
    if (terminal[0]) {
        close(STDIN_FILENO);
        int fd = -1;
        // A line without carrier would block a plain open.
        for (int attempt = 0; attempt < 5 && fd < 0; attempt++) fd = open(terminal, O_RDWR | O_NONBLOCK);
        if (fd != STDIN_FILENO) {
            int saved = fd < 0 ? errno : EBUSY;
            if (fd > 0) close(fd);
            init_report(DEST_SYSLOG | DEST_CONSOLE, "can't open %s: %s", terminal, strerror(saved));
            return false;
        }
        clear_nonblocking(STDIN_FILENO);
        dup2(STDIN_FILENO, STDOUT_FILENO);
        dup2(STDIN_FILENO, STDERR_FILENO);
    }
    reset_terminal_modes();
    return true;
}

// Returns only when the program could not be executed (already reported).
void exec_command(const char* command) {
    bool login = command[0] == '-';
    const char* rest = command + login;
    const char* program;
    // A 255-character command has at most 128 words.
    char* words[130];
    char copy[256];
    char shell_line[262];
    if (strpbrk(rest, shell_characters)) {
        snprintf(shell_line, sizeof shell_line, "exec %s", rest);
        program = "/bin/sh";
        words[0] = const_cast<char*>(login ? "-/bin/sh" : "/bin/sh");
        words[1] = const_cast<char*>("-c");
        words[2] = shell_line;
        words[3] = nullptr;
    } else {
        copy_bounded(copy, command, sizeof copy);
        size_t count = 0;
        for (char* word = strtok(copy, " \t"); word && count < 129; word = strtok(nullptr, " \t"))
            words[count++] = word;
        words[count] = nullptr;
        if (count == 0) {
            words[0] = copy;
            words[1] = nullptr;
        }
        // Argument 0 keeps the dash: the program starts as a login shell.
        program = words[0] + (words[0][0] == '-');
    }
    if (login) ioctl(STDIN_FILENO, TIOCSCTTY, 0);
    execvp(program, words);
    init_report(DEST_SYSLOG | DEST_CONSOLE, "can't run '%s': %s", program, strerror(errno));
}

pid_t spawn_entry(const inittab_entry* entry) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    // fork, not vfork: the child logs and opens terminals before it execs.
    pid_t pid = fork();
    if (pid < 0) {
        init_report(DEST_SYSLOG | DEST_CONSOLE, "can't fork");
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return pid;
    }
    // Back to the mask before, which keeps SIGCHLD blocked.
    if (pid > 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return pid;
    }
    reset_child_signals();
    setsid();
    if (!open_entry_terminal(entry->terminal)) _exit(1);
    if (entry->action == ACTION_ASKFIRST) {
        write_all(STDOUT_FILENO, askfirst_prompt, sizeof askfirst_prompt - 1);
        char c;
        while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {}
    }
    init_report(DEST_SYSLOG, "starting pid %d, tty '%s': '%s'", static_cast<int>(getpid()), entry->terminal,
                entry->command);
    exec_command(entry->command);
    _exit(255);
}

void act_on_requests();

bool requests_waiting(bool with_recorded) {
    return shutdown_request || reexec_request || pause_request || (with_recorded && recorded_signals);
}

// Reaps one ended child; with block, first waits until one ends or a request
// comes. Signals stay blocked from the check until sigsuspend, so a request
// that comes just before the wait cannot leave init asleep until some child
// happens to end. Returns the child, 0 for none (or a request), -1 when init
// has no children.
pid_t reap_child(bool block, bool wake_on_recorded) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    sigset_t waiting = old;
    sigdelset(&waiting, SIGCHLD);
    pid_t pid;
    for (;;) {
        pid = waitpid(-1, nullptr, WNOHANG);
        if (pid != 0 || !block || requests_waiting(wake_on_recorded)) break;
        sigsuspend(&waiting);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

void wait_for_entry(pid_t pid) {
    for (;;) {
        // A reload or ctrl-alt-del waits for the phase to end, as before.
        pid_t ended = reap_child(true, false);
        if (ended > 0) forget_child(ended);
        else if (ended == 0) act_on_requests();
        else return;  // nothing left to wait for
        if (kill(pid, 0) != 0) return;
    }
}

void run_entries(uint8_t actions) {
    for (inittab_entry* entry = entry_list; entry; entry = entry->next) {
        if (!(entry->action & actions)) continue;
        if (entry->action & actions_spawned) {
            pid_t pid = spawn_entry(entry);
            if ((entry->action & actions_waited) && pid > 0) wait_for_entry(pid);
        }
        if ((entry->action & actions_kept_alive) && entry->pid == 0) entry->pid = spawn_entry(entry);
    }
}

void add_entry(uint8_t action, const char* command, const char* terminal) {
    inittab_entry** link = &entry_list;
    inittab_entry* entry = nullptr;
    while (*link) {
        inittab_entry* candidate = *link;
        if (strncmp(candidate->command, command, sizeof candidate->command - 1) == 0 &&
            strncmp(candidate->terminal, terminal, sizeof candidate->terminal - 1) == 0) {
            // The same line again: keep its running process, move it last.
            *link = candidate->next;
            entry = candidate;
            entry->next = nullptr;
            continue;
        }
        link = &candidate->next;
    }
    if (!entry) entry = static_cast<inittab_entry*>(checked_zalloc(sizeof(inittab_entry)));
    *link = entry;
    entry->action = action;
    copy_bounded(entry->command, command, sizeof entry->command);
    copy_bounded(entry->terminal, terminal, sizeof entry->terminal);
}

void load_inittab() {
    config_reader* reader = config_reader_open_with(inittab_path, fopen_for_read);
    if (!reader) {
        for (const builtin_entry& row : builtin_table) add_entry(row.action, row.command, row.terminal);
        return;
    }
    char* tokens[4];
    int count;
    while ((count = config_reader_next(reader, tokens, config_token_counts(4, 0) | config_greedy_last, "#:")) > 0) {
        int action = count == 4 ? string_list_index(action_words, tokens[2]) : -1;
        if (action < 0 || tokens[3][0] == '\0') {
            init_report(DEST_SYSLOG | DEST_CONSOLE, "Bad inittab entry at line %d",
                        static_cast<int>(reader->line_number));
            continue;
        }
        char* terminal = tokens[0][0] ? join_path("/dev/", skip_dev_prefix(tokens[0])) : nullptr;
        add_entry(static_cast<uint8_t>(1u << action), tokens[3], terminal ? terminal : "");
        free(terminal);
    }
    config_reader_close(reader);
}

void rescan_inittab() {
    init_report(DEST_SYSLOG, "reloading /etc/inittab");
    for (inittab_entry* entry = entry_list; entry; entry = entry->next) entry->action = 0;
    load_inittab();
    // Processes of dropped entries keep running; they are reaped, not restarted.
    inittab_entry** link = &entry_list;
    while (*link) {
        inittab_entry* entry = *link;
        if (entry->action == 0 || entry->action == ACTION_SYSINIT) {
            *link = entry->next;
            free(entry);
        } else {
            link = &entry->next;
        }
    }
}

void kill_all_processes() {
    run_entries(ACTION_SHUTDOWN);
    init_report(DEST_SYSLOG | DEST_CONSOLE, "The system is going down NOW!");
    kill(-1, SIGTERM);
    init_report(DEST_SYSLOG | DEST_CONSOLE, "Sent SIG%s to all processes", "TERM");
    sync();
    sleep(1);
    kill(-1, SIGKILL);
    init_report(DEST_CONSOLE, "Sent SIG%s to all processes", "KILL");
    sync();
}

[[noreturn]] void request_kernel_reboot(unsigned command) {
    sleep(1);
    // The kernel ends the caller on halt, so a child asks.
    pid_t pid = vfork();
    if (pid == 0) {
        reboot(static_cast<int>(command));
        _exit(0);
    }
    // Without a child, asking ourselves beats never asking at all.
    if (pid < 0) reboot(static_cast<int>(command));
    for (;;) sleep(1);
}

// From here on no request is served again: the handlers are back to their
// defaults, and what was recorded before is dropped.
void begin_going_down() {
    reset_child_signals();
    // Children that end must not cut the pauses of the shutdown short.
    block_signal(SIGCHLD);
    going_down = true;
    shutdown_request = 0;
    reexec_request = 0;
    pause_request = 0;
}

[[noreturn]] void shut_down(int signal_number) {
    begin_going_down();
    kill_all_processes();
    const char* what = "halt";
    unsigned command = LINUX_REBOOT_CMD_HALT;
    if (signal_number == SIGTERM) {
        what = "reboot";
        command = LINUX_REBOOT_CMD_RESTART;
    } else if (signal_number == SIGUSR2) {
        what = "poweroff";
        command = LINUX_REBOOT_CMD_POWER_OFF;
    }
    init_report(DEST_CONSOLE, "Requesting system %s", what);
    request_kernel_reboot(command);
}

void reexec() {
    inittab_entry* entry = entry_list;
    while (entry && !(entry->action & ACTION_RESTART)) entry = entry->next;
    if (!entry) return;
    begin_going_down();
    kill_all_processes();
    // From now on ctrl-alt-del reboots at once.
    reboot(static_cast<int>(LINUX_REBOOT_CMD_CAD_ON));
    if (open_entry_terminal(entry->terminal)) {
        unblock_signal(SIGCHLD);
        exec_command(entry->command);
        block_signal(SIGCHLD);
    }
    request_kernel_reboot(LINUX_REBOOT_CMD_HALT);
}

// Held by SIGTSTP until SIGCONT: nothing starts, children are still reaped.
// A reload or ctrl-alt-del asked meanwhile stays recorded for afterwards.
void hold_until_continued() {
    while (!continue_seen) {
        forget_child(waitpid_retrying(-1, nullptr, WNOHANG));
        sleep(1);
    }
    pause_request = 0;
}

void act_on_requests() {
    if (going_down) {
        shutdown_request = 0;
        reexec_request = 0;
        pause_request = 0;
        return;
    }
    if (shutdown_request) shut_down(shutdown_request);
    if (reexec_request) {
        reexec_request = 0;
        reexec();
    }
    if (pause_request) hold_until_continued();
}

int take_recorded_signals() {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    int recorded = recorded_signals;
    recorded_signals = 0;
    pending_signal = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return recorded;
}

bool handle_pending_signals() {
    bool seen = false;
    for (;;) {
        if (requests_waiting(false)) {
            seen = true;
            act_on_requests();
        }
        int recorded = take_recorded_signals();
        if (recorded == 0) return seen;
        seen = true;
        if (recorded & (1 << SIGHUP)) rescan_inittab();
        if (recorded & (1 << SIGINT)) run_entries(ACTION_CTRLALTDEL);
    }
}

void shutdown_signal_handler(int signal_number) {
    if (!shutdown_request) shutdown_request = signal_number;
}
void reexec_handler(int) { reexec_request = 1; }
void pause_handler(int) {
    continue_seen = 0;
    pause_request = 1;
}
void continue_handler(int) { continue_seen = 1; }
void reload_or_ctrlaltdel_handler(int signal_number) {
    recorded_signals = recorded_signals | 1 << signal_number;  // handlers run one at a time
    record_signal(signal_number);
}
// Only wakes sigsuspend in reap_child; SIGCHLD stays blocked elsewhere, so
// it never cuts the one-second pause between respawns short.
void child_ended_handler(int) {}

void install_handler(int signal_number, void (*handler)(int)) {
    // No SA_RESTART: a blocking wait returns so the request is seen at once.
    struct sigaction action = {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void open_console() {
    const char* console = getenv("CONSOLE");
    if (!console) console = getenv("console");
    if (!console) {
        daemonize(DAEMON_NO_FORK);
        return;
    }
    int fd = open(console, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    // Non-blocking only for the open: the shells that inherit it read it.
    clear_nonblocking(fd);
    for (int target = 0; target <= 2; target++)
        if (fd != target) dup2(fd, target);
    if (fd > 2) close(fd);
}

void hide_arguments(int argc, char** argv) {
    size_t room = strlen(argv[0]);
    strncpy(argv[0], "init", room);
    for (int i = 1; i < argc; i++) memset(argv[i], 0, strlen(argv[i]));
}

}  // namespace

int init_main(int argc, char** argv) {
    const char* level = argc > 1 ? argv[1] : nullptr;
    if (level && strcmp(level, "-q") == 0) return kill(1, SIGHUP);
    if (getpid() != 1) die("must be run as PID 1");
    // Ctrl-alt-del comes to us as SIGINT.
    reboot(LINUX_REBOOT_CMD_CAD_OFF);
    die_delay_seconds = 2592000;
    install_handler(SIGALRM, console_alarm_handler);

    open_console();
    int vt_number;
    if (ioctl(STDIN_FILENO, VT_OPENQRY, &vt_number) != 0) {
        const char* term = getenv("TERM");
        if (!term || strcmp(term, "linux") == 0) checked_setenv("TERM", "vt102");
    } else if (!getenv("TERM")) {
        checked_setenv("TERM", "linux");
    }
    reset_terminal_modes();
    checked_chdir("/");
    setsid();
    checked_setenv("HOME", "/");
    checked_setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin");
    checked_setenv("SHELL", "/bin/sh");
    checked_setenv("USER", "root");
    if (level) checked_setenv("RUNLEVEL", level);

    init_report(DEST_SYSLOG | DEST_CONSOLE, "init started: %s", version_banner);
    if (level && (strcmp(level, "single") == 0 || strcmp(level, "-s") == 0 || strcmp(level, "1") == 0))
        add_entry(ACTION_RESPAWN, "-/bin/sh", "");
    else load_inittab();
    hide_arguments(argc, argv);

    install_handler(SIGUSR1, shutdown_signal_handler);
    install_handler(SIGUSR2, shutdown_signal_handler);
    install_handler(SIGTERM, shutdown_signal_handler);
    install_handler(SIGQUIT, reexec_handler);
    install_handler(SIGTSTP, pause_handler);
    install_handler(SIGCONT, continue_handler);
    install_handler(SIGINT, reload_or_ctrlaltdel_handler);
    install_handler(SIGHUP, reload_or_ctrlaltdel_handler);
    block_signal(SIGCHLD);
    install_handler(SIGCHLD, child_ended_handler);

    run_entries(ACTION_SYSINIT);
    handle_pending_signals();
    run_entries(ACTION_WAIT);
    handle_pending_signals();
    run_entries(ACTION_ONCE);

    for (;;) {
        bool seen = handle_pending_signals();
        run_entries(actions_kept_alive);
        seen |= handle_pending_signals();
        sleep(1);
        seen |= handle_pending_signals();
        bool block = !seen;
        for (;;) {
            pid_t ended = reap_child(block, true);
            if (ended <= 0) break;
            inittab_entry* entry = forget_child(ended);
            if (entry)
                init_report(DEST_SYSLOG, "process '%s' (pid %d) exited. Scheduling for restart.", entry->command,
                            static_cast<int>(ended));
            block = false;
        }
    }
}
