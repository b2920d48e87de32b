// nice: run a program with a changed scheduling priority.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

#include "common/numbers.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"

// Adds an adjustment, 10 by default, to the current priority and runs the program; without
// arguments it only prints the priority.
int nice_main(int argc, char** argv) {
    errno = 0;
    int old_priority = getpriority(PRIO_PROCESS, 0);
    if (argc < 2) {
        printf("%d\n", old_priority);
        flush_stdout_checked_and_exit(0);
    }
    int adjustment = 10;
    char** program = argv + 1;
    if (argv[1][0] == '-') {
        const char* number;
        if (argv[1][1] == 'n') {
            number = argv[1][2] ? argv[1] + 2 : argv[2];
            // For a bare -n, argv[2] is null and program stays on that null, so the check below
            // sees it instead of reading past the end.
            program = argv[1][2] ? argv + 2 : (argv[2] ? argv + 3 : argv + 2);
        } else {
            number = argv[1] + 1;
            program = argv + 2;
        }
        if (!number || !*program) show_usage_and_exit();
        // Within 2^30 either way, adding the old priority cannot overflow an int.
        adjustment = parse_signed_decimal_range(number, -1073741824, 1073741823);
    }
    int new_priority = old_priority + adjustment;
    if (setpriority(PRIO_PROCESS, 0, new_priority) != 0) die_errno("setpriority(%d)", new_priority);
    exec_or_die(program);
}
