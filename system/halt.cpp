// halt, poweroff, reboot: ask init by a signal, or with -f the kernel itself.
#include <csignal>
#include <cstring>
#include <ctime>
#include <linux/reboot.h>
#include <sys/reboot.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmp.h>

#include "common/options.h"
#include "core/messages.h"

namespace {

// Halts, powers off or restarts the machine, choosing the action by the first letter of the name
// it was called by. After the optional delay it writes a wtmp record, flushes the disks unless
// told not to, and then signals process 1 or, when forced, calls the kernel directly.
constexpr char halt_spec[] = "d:nfwi";
constexpr uint32_t OPT_NO_SYNC = option_bit(halt_spec, 'n'), OPT_FORCE = option_bit(halt_spec, 'f'),
                   OPT_WTMP_ONLY = option_bit(halt_spec, 'w');

struct shutdown_kind {
    char first_letter;
    int signal_to_init;
    unsigned kernel_command;
};
constexpr shutdown_kind shutdown_kinds[] = {
    {'h', SIGUSR1, LINUX_REBOOT_CMD_HALT},
    {'p', SIGUSR2, LINUX_REBOOT_CMD_POWER_OFF},
    {'r', SIGTERM, LINUX_REBOOT_CMD_RESTART},
};

void record_shutdown_in_wtmp() {
    struct utmp record;
    memset(&record, 0, sizeof record);
    record.ut_type = RUN_LVL;
    record.ut_tv.tv_sec = static_cast<int32_t>(time(nullptr));
    strncpy(record.ut_user, "shutdown", sizeof record.ut_user);
    memcpy(record.ut_id, "~~", 2);
    memcpy(record.ut_line, "~~", 2);
    struct utsname names;
    // One byte less than the field, so the zeroed record keeps a final NUL after a long release
    // name.
    if (uname(&names) == 0) strncpy(record.ut_host, names.release, sizeof record.ut_host - 1);
    // updwtmp does not create the file: no wtmp, no record.
    updwtmp("/var/log/wtmp", &record);
}

}  // namespace

int halt_main(int, char** argv) {
    // The halt row stands unless another letter matches: "poweroff" picks SIGUSR2 and "reboot"
    // picks SIGTERM.
    const shutdown_kind* kind = &shutdown_kinds[0];
    for (const shutdown_kind& row : shutdown_kinds)
        if (current_applet[0] == row.first_letter) kind = &row;
    unsigned delay = 0;
    option_rules = "d+";
    uint32_t options = parse_options(argv, halt_spec, &delay);
    if (delay) sleep(delay);
    record_shutdown_in_wtmp();
    if (options & OPT_WTMP_ONLY) return 0;
    // This has to precede a forced reboot, because the kernel call does not write out cached data
    // itself.
    if (!(options & OPT_NO_SYNC)) sync();
    // kill(1) names process 1 of our own PID namespace.
    int result = (options & OPT_FORCE) ? reboot(static_cast<int>(kind->kernel_command)) : kill(1, kind->signal_to_init);
    if (result != 0) die_errno_only();
    return 0;
}
