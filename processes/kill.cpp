// kill: send a signal to processes.
#include "processes/kill.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/numbers.h"
#include "core/messages.h"

// kill -l NUMBER|NAME...: names for numbers (exit codes above 128 too) and numbers for names.
static int list_signals(char** names) {
    if (!*names) {
        print_signal_names();
        return 0;
    }
    for (; *names; names++) {
        unsigned number = scan_unsigned(*names, nullptr, 10);
        if (errno == 0) {
            printf("%s\n", signal_name(static_cast<int>(number & 0x7F)));
            continue;
        }
        int signal_number = signal_number_from_text(*names);
        if (signal_number < 0) {
            report_error("unknown signal '%s'", *names);
            return 1;
        }
        printf("%d\n", signal_number);
    }
    return 0;
}

// One argument may hold several pids separated by single blanks, as an
// unquoted shell variable gives them.
static unsigned signal_pids_in(const char* text, int signal_number) {
    unsigned errors = 0;
    const char* p = text;
    do {
        if (*p == ' ') p++;
        char* end;
        int pid = scan_signed(p, &end, 10);
        if (errno != 0 && !(errno == EINVAL && *end == ' ')) {
            report_error("invalid number '%s'", p);
            return errors + 1;
        }
        if (kill(pid, signal_number) != 0) {
            report_error_errno("can't kill pid %d", pid);
            errors++;
        }
        p = end;
    } while (*p && p[1]);
    return errors;
}

int kill_main(int argc, char** argv) {
    (void)argc;
    char** arg = argv + 1;
    int signal_number = SIGTERM;
    if (*arg && (*arg)[0] == '-') {
        if (strcmp(*arg, "-l") == 0) return list_signals(arg + 1);
        if (strcmp(*arg, "--") == 0) {
            arg++;
        } else {
            const char* name = *arg + 1;
            if (strcmp(*arg, "-s") == 0 && arg[1]) name = *++arg;
            signal_number = signal_number_from_text(name);
            if (signal_number < 0) {
                report_error("bad signal name '%s'", name);
                return 1;
            }
            arg++;
            if (*arg && strcmp(*arg, "--") == 0) arg++;
        }
    }
    if (!*arg) {
        report_error("you need to specify whom to kill");
        return 1;
    }
    unsigned errors = 0;
    for (; *arg; arg++) errors += signal_pids_in(*arg, signal_number);
    // A count of 256 must not read as success.
    return errors > 255 ? 255 : static_cast<int>(errors);
}
