// uname: print system information.
#include <cstdio>
#include <sys/utsname.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"

// Turns the options into a bit mask and prints the matching system fields on one line, in table
// order whatever the order of the options.
constexpr char uname_spec[] = "snrvmpioa";
constexpr uint32_t UNAME_ALL = option_bit(uname_spec, 'a');
// The fields in the order they are printed.
constexpr uint32_t field_bits[] = {
    option_bit(uname_spec, 's'), option_bit(uname_spec, 'n'), option_bit(uname_spec, 'r'), option_bit(uname_spec, 'v'),
    option_bit(uname_spec, 'm'), option_bit(uname_spec, 'p'), option_bit(uname_spec, 'i'), option_bit(uname_spec, 'o')};

int uname_main(int, char** argv) {
    option_rules = "=0";
    uint32_t opts = parse_options(argv, uname_spec);
    struct utsname names;
    if (uname(&names) != 0) die_errno("uname");
    // Each entry must sit at the same index as its bit in field_bits.
    const char* fields[8] = {names.sysname, names.nodename, names.release, names.version,
                             names.machine, "unknown",      "unknown",     "GNU/Linux"};
    if (opts & UNAME_ALL) {
        opts = ~0u;
        // Emptied so that the loop skips them: -a leaves out the two unknown fields, while -p or
        // -i alone prints "unknown".
        fields[5] = fields[6] = "";
    }
    if (opts == 0) opts = field_bits[0];
    const char* space = "";
    for (int i = 0; i < 8; i++) {
        if (!(opts & field_bits[i]) || !*fields[i]) continue;
        printf("%s%s", space, fields[i]);
        space = " ";
    }
    putchar('\n');
    flush_stdout_checked_and_exit(0);
}
