// uname: print system information.
#include <cstdio>
#include <sys/utsname.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"

// Prints the selected system names on one line, separated by spaces. Bit i of the options selects
// fields[i], so the letters given to parse_options and the field table must keep the same order.
enum : uint32_t { UNAME_ALL = 1 << 8 };

int uname_main(int, char** argv) {
    option_rules = "=0";
    uint32_t opts = parse_options(argv, "snrvmpioa");
    struct utsname names;
    if (uname(&names) != 0) die_errno("uname");
    // In the order of the option letters.
    const char* fields[8] = {names.sysname, names.nodename, names.release, names.version,
                             names.machine, "unknown",      "unknown",     "GNU/Linux"};
    if (opts & UNAME_ALL) {
        // This also drops the -a bit itself; the two emptied fields are then skipped by the loop.
        opts = 0xff;
        fields[5] = fields[6] = "";
    }
    // No option at all means -s.
    if (opts == 0) opts = 1;
    const char* space = "";
    for (int i = 0; i < 8; i++) {
        if (!(opts & (1u << i)) || !*fields[i]) continue;
        printf("%s%s", space, fields[i]);
        space = " ";
    }
    putchar('\n');
    flush_stdout_checked_and_exit(0);
}
