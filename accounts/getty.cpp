// getty: open a terminal line, set it up, show the issue file and a login
// prompt, read a login name and hand over to the login program.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include "accounts/login_common.h"
#include "common/login_records.h"
#include "common/options.h"
#include "common/paths.h"
#include "common/strings.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "devices/baud_table.h"
#include "system/pending_signal.h"

constexpr char getty_spec[] = "I:LH:f:hil:mt:wn";
constexpr uint32_t GETTY_INIT_STRING = option_bit(getty_spec, 'I'), GETTY_LOCAL = option_bit(getty_spec, 'L'),
                   GETTY_HARDWARE_FLOW = option_bit(getty_spec, 'h'), GETTY_NO_ISSUE = option_bit(getty_spec, 'i'),
                   GETTY_MODEM_SPEED = option_bit(getty_spec, 'm'), GETTY_WAIT_CR = option_bit(getty_spec, 'w'),
                   GETTY_NO_PROMPT = option_bit(getty_spec, 'n');

static constexpr int max_speeds = 10;
static constexpr size_t line_size = 128;
// Speed, stop bits, parity, input speed and mark/space parity survive.
static constexpr tcflag_t kept_control_bits = 0x500F134F;

// Kept at file scope because the SIGALRM handler takes no argument of ours, yet must put the line
// back through finish_line_setup.
struct getty_state {
    unsigned timeout = 0;
    char* login_program = const_cast<char*>("/bin/login");
    char* fake_host = nullptr;
    const char* terminal = nullptr;
    char* init_string = nullptr;
    char* issue_file = const_cast<char*>("/etc/issue");
    int speed_count = 0;
    // Entry 0 is the speed used first; a stored 0 means that the line keeps the speed it already
    // has.
    speed_t speeds[max_speeds];
    // Starts as a carriage return, so ICRNL is also set when no name was ever read, as after a
    // timeout or with -n.
    char end_of_line = '\r';
    struct termios attributes;
    char line[line_size];
};
static getty_state state;

static void apply_attributes() {
    if (tcsetattr(STDIN_FILENO, TCSANOW, &state.attributes) != 0) die_errno("tcsetattr");
}

// Changes only the copy in state; the line itself follows at the next apply_attributes.
static void set_speed(speed_t code) {
    cfsetispeed(&state.attributes, code);
    cfsetospeed(&state.attributes, code);
}

// Back to a cooked line for the login program.
static void finish_line_setup() {
    // VERASE is not set here: it keeps the erase key that read_login_name saw the caller use, or
    // else the value the line came with.
    struct termios& t = state.attributes;
    t.c_iflag |= IXON | IXOFF;
    // A terminal whose Enter key sends a carriage return needs it turned into a newline, or
    // canonical reads in the login program would never see the end of a line.
    if (state.end_of_line == '\r') t.c_iflag |= ICRNL;
    t.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOKE;
    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 28;
    t.c_cc[VEOF] = 4;
    t.c_cc[VEOL] = '\n';
    t.c_cc[VSWTC] = 0;
    t.c_cc[VKILL] = 21;
    apply_attributes();
    write_all(STDOUT_FILENO, "\n", 1);
}

// Without the reset the line would stay without echo and line editing after the exit.
static void timed_out(int) {
    finish_line_setup();
    exit(0);
}

static void echo_erase() { write_all(STDOUT_FILENO, "\b \b", 3); }

static void parse_speeds(const char* list) {
    // The commas are overwritten below, so the work is done on a copy. "9600,1200" becomes two
    // pieces and leaves speed_count at 2.
    char* copy = checked_strdup(list);
    for (char* piece = copy;;) {
        char* comma = strchr(piece, ',');
        if (comma) *comma = '\0';
        int code = speed_code_for_value(piece);
        if (code < 0) die("bad speed: %s", piece);
        // Tested before the store, so a tenth speed still fits and an eleventh ends the program.
        if (state.speed_count == max_speeds) die("too many alternate speeds");
        state.speeds[state.speed_count++] = static_cast<speed_t>(code);
        if (!comma) break;
        piece = comma + 1;
    }
    free(copy);
}

// Opens the line as descriptors 0, 1 and 2 and makes it our controlling terminal.
static void open_terminal(const char* operand) {
    if (strcmp(operand, "-") == 0) {
        int mode = fcntl(STDIN_FILENO, F_GETFL);
        // The one descriptor is duplicated to 0, 1 and 2 below, so it has to allow both reading
        // and writing.
        if (mode < 0 || (mode & O_ACCMODE) != O_RDWR) die("stdin is not open for read/write");
        const char* name = ttyname(STDIN_FILENO);
        state.terminal = checked_strdup(name ? name : operand);
    } else {
        state.terminal = operand[0] == '/' ? operand : checked_asprintf("/dev/%s", operand);
        // Descriptors 1 and 2 are already taken by /dev/null, so freeing 0 lets the open normally
        // land there; move_fd covers the other case.
        close(STDIN_FILENO);
        // O_NONBLOCK keeps the open from waiting for a modem's carrier. It is cleared again below
        // because the login name is read with blocking reads.
        int fd = checked_open(state.terminal, O_RDWR | O_NONBLOCK);
        if (fd != STDIN_FILENO) move_fd(fd, STDIN_FILENO);
        if (fchown(STDIN_FILENO, 0, 0) != 0) {}
        if (fchmod(STDIN_FILENO, 0620) != 0) {}
    }
    current_applet = checked_asprintf("getty: %s", skip_dev_prefix(state.terminal));
    clear_nonblocking(STDIN_FILENO);
    dup2(STDIN_FILENO, STDOUT_FILENO);
    dup2(STDIN_FILENO, STDERR_FILENO);
    pid_t session = tcgetsid(STDIN_FILENO);
    // The argument 1 to TIOCSCTTY takes the terminal even when it is the controlling terminal of
    // another session, which needs privilege.
    if (session < 0 || session != getsid(0))
        if (ioctl(STDIN_FILENO, TIOCSCTTY, 1) < 0) die_errno("TIOCSCTTY");
    if (tcsetpgrp(STDIN_FILENO, getpgrp()) < 0) die_errno("tcsetpgrp");
    if (tcgetattr(STDIN_FILENO, &state.attributes) < 0) die_errno("tcgetattr");
}

static void initial_line_setup(uint32_t opts) {
    // The handler must not restart system calls: the alarm has to make tcdrain return early
    // instead of resuming its wait.
    set_signal_handler_norestart(SIGALRM, record_signal);
    // A line stuck in flow control must not hold us here for ever.
    alarm(5);
    tcdrain(STDIN_FILENO);
    alarm(0);
    tcflush(STDIN_FILENO, TCIOFLUSH);
    struct termios& t = state.attributes;
    if (state.speeds[0] != 0) set_speed(state.speeds[0]);
    // Clears the remaining control bits, among them the old character size, before the next line
    // sets 8-bit characters, the receiver and hang-up on last close.
    t.c_cflag &= kept_control_bits;
    t.c_cflag |= CS8 | CREAD | HUPCL;
    if (opts & GETTY_LOCAL) t.c_cflag |= CLOCAL;
    if (opts & GETTY_HARDWARE_FLOW) t.c_cflag |= CRTSCTS;
    t.c_iflag = 0;
    // With echo, signals and canonical mode off, read_login_name gets each key at once and does
    // the echoing and erasing itself.
    t.c_lflag = 0;
    t.c_oflag = OPOST | ONLCR;
    // A read waits without limit for at least one byte, so a result of 0 there means end of file.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_line = 0;
    apply_attributes();
}

// A modem announces the connection speed, as in "CONNECT 9600".
static void take_modem_speed() {
    // With VMIN and VTIME both 0 a read returns at once with whatever has come in during the
    // one-second sleep, so a silent modem can't block us.
    state.attributes.c_cc[VMIN] = 0;
    apply_attributes();
    sleep(1);
    char buffer[128];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer - 1);
    if (got > 0) {
        buffer[got] = '\0';
        // Only the first digit found is tried: in "CONNECT 9600" the lookup starts at the 9. An
        // unknown value leaves the speed alone.
        for (char* p = buffer; *p; p++) {
            if (!isdigit(static_cast<unsigned char>(*p))) continue;
            int code = speed_code_for_value(p);
            if (code > 0) set_speed(static_cast<speed_t>(code));
            break;
        }
    }
    // Must be put back before the name is read, or an idle line would look like end of file.
    state.attributes.c_cc[VMIN] = 1;
    apply_attributes();
}

static const char* read_login_name(uint32_t opts) {
    int speed_index = 0;
new_speed:
    usleep(100000);
    tcflush(STDIN_FILENO, TCIFLUSH);
    for (;;) {
        if (!(opts & GETTY_NO_ISSUE)) print_issue_file(state.issue_file, skip_dev_prefix(state.terminal));
        show_login_prompt();
        size_t length = 0;
        for (;;) {
            unsigned char c;
            // End of file counts as an interruption.
            errno = EINTR;
            if (read(STDIN_FILENO, &c, 1) < 1) {
                // Restoring the line may change errno; the read's own counts.
                int read_errno = errno;
                finish_line_setup();
                if (read_errno == EINTR || read_errno == EIO) exit(0);
                errno = read_errno;
                die_errno("read error");
            }
            if (c == '\r' || c == '\n') {
                state.end_of_line = static_cast<char>(c);
                break;
            }
            switch (c) {
            case 0x08:
            case 0x7f:
                state.attributes.c_cc[VERASE] = c;
                if (length) {
                    echo_erase();
                    length--;
                }
                break;
            case 0x15:
                while (length) {
                    echo_erase();
                    length--;
                }
                break;
            case 0x03:
            case 0x04: finish_line_setup(); exit(0);
            case 0x00:
                // BREAK: the caller may be at another speed.
                if (state.speed_count > 1) {
                    speed_index = (speed_index + 1) % state.speed_count;
                    // A speed of 0 keeps the line's own: setting B0 would hang it up.
                    if (state.speeds[speed_index] != 0) set_speed(state.speeds[speed_index]);
                    apply_attributes();
                    goto new_speed;
                }
                break;
            default:
                if (c < 0x20) break;
                if (length < line_size - 1) {
                    write_all(STDOUT_FILENO, &c, 1);
                    state.line[length++] = static_cast<char>(c);
                }
            }
        }
        state.line[length] = '\0';
        if (length) return state.line;
    }
}

int getty_main(int, char** argv) {
    option_rules = "-2:t+";
    uint32_t opts = parse_options(argv, getty_spec, &state.init_string, &state.fake_host, &state.issue_file,
                                  &state.login_program, &state.timeout);
    size_t init_length = 0;
    if (opts & GETTY_INIT_STRING)
        init_length = static_cast<size_t>(unescape_string(state.init_string, state.init_string) - state.init_string);
    argv += optind;
    const char* speeds = argv[0];
    const char* terminal = argv[1];
    if (!isdigit(static_cast<unsigned char>(argv[0][0]))) {
        speeds = argv[1];
        terminal = argv[0];
    }
    parse_speeds(speeds);
    if (argv[2]) checked_setenv("TERM", argv[2]);

    // Started by init, we lead a session that has the line as its
    // controlling terminal. Letting go of it makes the kernel send SIGHUP to
    // the terminal's foreground group, which is us: ignored until login runs.
    struct sigaction hangup_action;
    sigaction(SIGHUP, nullptr, &hangup_action);
    if (setsid() < 0) {
        if (getsid(0) != getpid()) die_errno("setsid");
        int fd = open("/dev/tty", O_RDWR | O_NONBLOCK);
        if (fd >= 0) {
            signal(SIGHUP, SIG_IGN);
            ioctl(fd, TIOCNOTTY);
            close(fd);
        }
    }
    int null_fd = checked_open("/dev/null", O_RDWR);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    // Descriptor 0 stays for the "-" terminal.
    close_range(3, ~0u, 0);

    die_delay_seconds = 10;
    message_line_end = "\r\n";
    openlog(current_applet, LOG_PID, LOG_AUTH);
    message_sinks = SINK_STDERR | SINK_SYSLOG;

    open_terminal(terminal);
    update_login_record(getpid(), LOGIN_PROCESS, state.terminal, "LOGIN", state.fake_host);
    initial_line_setup(opts);
    if (opts & GETTY_INIT_STRING) write_all(STDOUT_FILENO, state.init_string, init_length);
    if (opts & GETTY_MODEM_SPEED) take_modem_speed();

    set_signal_handler_norestart(SIGALRM, timed_out);
    alarm(state.timeout);
    if (opts & GETTY_WAIT_CR) {
        unsigned char c;
        while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n' && c != '\r') {}
    }
    char* login_argv[4] = {state.login_program, const_cast<char*>("--"), nullptr, nullptr};
    if (!(opts & GETTY_NO_PROMPT)) login_argv[2] = const_cast<char*>(read_login_name(opts));
    alarm(0);
    finish_line_setup();
    sigaction(SIGHUP, &hangup_action, nullptr);
    execvp(state.login_program, login_argv);
    die("can't execute '%s'", state.login_program);
}
