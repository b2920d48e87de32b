// login: authenticate a user on a terminal and start the session shell,
// staying behind to record its end.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include "accounts/login_common.h"
#include "common/login_records.h"
#include "common/options.h"
#include "common/passwords.h"
#include "common/paths.h"
#include "common/readers.h"
#include "common/strings.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

constexpr char login_spec[] = "f:h:p";
constexpr uint32_t LOGIN_FORCE = option_bit(login_spec, 'f'), LOGIN_KEEP_ENV = option_bit(login_spec, 'p');

static constexpr unsigned login_timeout_seconds = 60;
static constexpr size_t user_name_size = 32;  // names cut to 31 characters
// Filled in before the alarm is armed, since login_timed_out writes it back to the terminal.
static struct termios saved_attributes;

static void login_timed_out(int) {
    // Non-blocking output keeps a stopped terminal from holding up the message and the exit. The
    // flag belongs to the open file, which other processes may share, so it is cleared again at
    // the end.
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    // The alarm may strike during a password prompt, when echo could be off.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_attributes);
    printf("\r\nLogin timed out after %u seconds\r\n", login_timeout_seconds);
    fflush(nullptr);
    fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_NONBLOCK);
    exit(0);
}

// Prompts until a name is typed; ends the applet after 10 empty lines or
// at end of input.
static void read_user_name(char* name) {
    int c;
    for (int tries = 0;;) {
        show_login_prompt();
        for (;;) {
            c = getchar();
            if (c == EOF) exit(1);
            if (c == '\n') break;
            // Leaves both loops with the first visible character in c, so leading blanks never
            // become part of the name.
            if (!isspace(c)) goto first_character;
        }
        if (++tries == 10) exit(1);
    }
first_character:
    name[0] = static_cast<char>(c);
    // fgets gets room for 29 more bytes, newline included, so a typed name can have 29 characters.
    // A longer line has no newline in the buffer and ends the applet instead of being cut.
    if (!fgets(name + 1, static_cast<int>(user_name_size) - 2, stdin) || !strchr(name, '\n')) exit(1);
    // Cuts at the first blank or control character: "ann smith" becomes "ann", and the newline
    // goes the same way.
    for (char* p = name; *p; p++) {
        unsigned char u = static_cast<unsigned char>(*p);
        if (isspace(u) || iscntrl(u)) {
            *p = '\0';
            break;
        }
    }
}

// Counts from start, so time spent checking is part of the wait: after a check of 1 second about 2
// more are slept.
static void sleep_until_passed(time_t start, unsigned seconds) {
    while (time(nullptr) - start < static_cast<time_t>(seconds)) sleep(1);
}

int login_main(int, char** argv) {
    // Only a real root may skip the password or vouch for the remote host.
    bool run_by_root = !drop_unsafe_environment() && getuid() == 0;
    daemonize(DAEMON_NO_FORK | DAEMON_CLOSE_EXTRA_FDS);

    char* forced_name = nullptr;
    char* host = nullptr;
    uint32_t opts = parse_options(argv, login_spec, &forced_name, &host);
    if ((opts & LOGIN_FORCE) && !run_by_root) die("-f is for root only");
    char user_name[user_name_size] = "";
    if (forced_name) copy_bounded(user_name, forced_name, sizeof user_name);
    if (argv[optind]) copy_bounded(user_name, argv[optind], sizeof user_name);

    if (tcgetattr(STDIN_FILENO, &saved_attributes) != 0 || !isatty(STDOUT_FILENO)) return 1;
    set_signal_handler_restart(SIGALRM, login_timed_out);
    alarm(login_timeout_seconds);

    const char* terminal = ttyname(STDIN_FILENO);
    char* full_terminal = checked_strdup(terminal ? terminal : "UNKNOWN");
    const char* short_terminal = skip_dev_prefix(full_terminal);
    char* from = host ? checked_asprintf(" on '%s' from '%s'", short_terminal, host)
                      : checked_asprintf(" on '%s'", short_terminal);
    openlog(current_applet, LOG_PID | LOG_CONS, LOG_AUTH);

    const user_record* user = nullptr;
    for (int attempt = 1;; attempt++) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        if (!user_name[0]) read_user_name(user_name);
        time_t started = time(nullptr);
        user = user_by_name(user_name);
        bool passed;
        if (!user) {
            // Unknown names get the same prompt, and are not logged as typed.
            copy_bounded(user_name, "UNKNOWN", sizeof user_name);
            passed = check_password(nullptr);
        } else {
            const char* stored = account_password_hash(user);
            if (stored[0] == '!' || stored[0] == '*') passed = false;
            else if (opts & LOGIN_FORCE) passed = true;
            else passed = stored[0] == '\0' || check_password(user);
        }
        if (passed) break;
        opts &= ~LOGIN_FORCE;
        sleep_until_passed(started, 3);
        puts("Login incorrect");
        if (attempt == 3) {
            syslog(LOG_WARNING, "invalid password for '%s'%s", user_name, from);
            return 1;
        }
        user_name[0] = '\0';
    }
    alarm(0);

    // The session gets its own process; this one waits to record its end.
    signal(SIGINT, SIG_IGN);
    fflush(nullptr);
    pid_t child = fork();
    if (child != 0) {
        if (child < 0) {
            report_error_errno("vfork");
        } else {
            int status;
            if (waitpid_retrying(child, &status, 0) < 0) report_error_errno("waitpid");
            update_login_record(child, DEAD_PROCESS, nullptr, nullptr, nullptr);
        }
        return 0;
    }

    if (fchown(STDIN_FILENO, user->uid, user->gid) != 0) {}
    if (fchmod(STDIN_FILENO, 0600) != 0) {}
    update_login_record(getpid(), USER_PROCESS, short_terminal, user_name, run_by_root ? host : nullptr);
    set_user_identity(user);
    setup_user_environment(user->shell, (opts & LOGIN_KEEP_ENV) ? unsigned{ENV_CHANGE} : ENV_CLEAR | ENV_CHANGE, user);
    if (FILE* motd = fopen("/etc/motd", "re")) copy_stream_to_stdout(motd);
    if (user->uid == 0) syslog(LOG_INFO, "root login%s", from);
    signal(SIGINT, SIG_DFL);
    run_shell(user->shell, true, nullptr, nullptr);
}
