// openvt: run a program on a new virtual console.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "devices/device_tools.h"

namespace {

// Opens a numbered or free virtual console as standard input, output and error, then forks a child
// that takes it as its controlling terminal and runs the command, or a shell when none is given.
// With OPT_WAIT the parent stays until the child ends; if OPT_SWITCH is set too, it then returns
// to the console that was active before and deallocates the new one.
enum : uint32_t { OPT_NUMBER = 0x1, OPT_WAIT = 0x2, OPT_SWITCH = 0x4 };

bool has_vt_state(int fd) {
    vt_stat state;
    return ioctl(fd, VT_GETSTATE, &state) == 0;
}

// Asks through whichever of descriptors 0 to 2 is a console, else through /dev/console. The query
// can succeed and still report -1 when no console is free, hence the test for numbers below 1.
int first_free_vt() {
    int fd = -1;
    for (int candidate = 0; candidate <= 2 && fd < 0; candidate++)
        if (has_vt_state(candidate)) fd = candidate;
    if (fd < 0) {
        fd = open("/dev/console", O_RDONLY | O_NONBLOCK);
        if (fd < 0 || !has_vt_state(fd)) die("can't find open VT");
    }
    int number = 0;
    errno = 0;
    if (ioctl(fd, VT_OPENQRY, &number) != 0 || number < 1) die_errno("can't find open VT");
    return number;
}

}  // namespace

int openvt_main(int, char** argv) {
    const char* number_text = nullptr;
    uint32_t options = parse_options(argv, "+c:wslfv", &number_text);
    char** command = argv + optind;

    int number = (options & OPT_NUMBER) ? static_cast<int>(parse_number(number_text, 10, 1, 63)) : first_free_vt();
    char device[32];
    snprintf(device, sizeof device, "/dev/tty%d", number);

    daemonize(DAEMON_CLOSE_EXTRA_FDS | DAEMON_NO_FORK);
    close(STDIN_FILENO);
    checked_open(device, O_RDWR);
    vt_stat state;
    checked_ioctl(STDIN_FILENO, VT_GETSTATE, &state, "VT_GETSTATE");
    int previous = state.v_active;
    if (options & OPT_SWITCH) switch_console(STDIN_FILENO, number);

    char* shell_only[2] = {const_cast<char*>(shell_to_run()), nullptr};
    if (!*command) command = shell_only;
    // Our own output stays reachable for after the command: by then its
    // console may be gone.
    int saved_output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int saved_error = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    checked_dup2(STDIN_FILENO, STDOUT_FILENO);
    checked_dup2(STDIN_FILENO, STDERR_FILENO);

    // A real fork: the child may die with a message, which must not run the parent's exit path.
    pid_t child = checked_fork();
    if (child == 0) {
        setsid();
        ioctl(STDIN_FILENO, TIOCSCTTY, 0);
        exec_or_die(command);
    }
    if (!(options & OPT_WAIT)) return 0;
    int status;
    waitpid_retrying(-1, &status, 0);
    // When the command's session ended, the kernel hung its console up:
    // our descriptors on it are dead, and the console cannot be freed while
    // they are open. Give them up and work through a fresh console descriptor.
    int null_fd = open("/dev/null", O_RDWR);
    dup2(saved_output >= 0 ? saved_output : null_fd, STDOUT_FILENO);
    dup2(saved_error >= 0 ? saved_error : null_fd, STDERR_FILENO);
    dup2(null_fd >= 0 ? null_fd : STDERR_FILENO, STDIN_FILENO);
    if (options & OPT_SWITCH) {
        int console = open_console_fd();
        switch_console(console, previous);
        // That descriptor may be the new console itself (the active one
        // until now), which keeps it busy: free it through another one.
        if (console > STDERR_FILENO) close(console);
        console = open_console_fd();
        // The kernel lets go of a closed console a moment after the last close.
        for (int tries = 0; ioctl(console, VT_DISALLOCATE, static_cast<long>(number)) != 0; tries++) {
            if (errno != EBUSY || tries == 50) die_errno("VT_DISALLOCATE");
            usleep(20000);
        }
    }
    return 0;
}
