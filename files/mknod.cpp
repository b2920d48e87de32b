// mknod: make FIFOs and device nodes.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/modes.h"
#include "common/numbers.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/messages.h"

namespace {
constexpr char mknod_spec[] = "m:";
constexpr uint32_t MKNOD_M = option_bit(mknod_spec, 'm');
}  // namespace

int mknod_main(int argc, char** argv) {
    char* mode_arg = nullptr;
    uint32_t opts = parse_options(argv, mknod_spec, &mode_arg);
    mode_t mode = 0666;
    if (opts & MKNOD_M) {
        // A bad mode must not quietly make a node wider than asked.
        if (!parse_mode(mode_arg, &mode)) die("invalid mode '%s'", mode_arg);
        umask(0);
    }
    char** operands = argv + optind;
    int count = argc - optind;
    if (count < 2) show_usage_and_exit();
    mode_t type;
    switch (operands[1][0]) {
    case 'p': type = S_IFIFO; break;
    case 'c':
    case 'u': type = S_IFCHR; break;
    case 'b': type = S_IFBLK; break;
    default: show_usage_and_exit();
    }
    dev_t device = 0;
    if (type == S_IFIFO) {
        if (count != 2) show_usage_and_exit();
    } else {
        if (count != 4) show_usage_and_exit();
        // Both numbers must fit the kernel's device number (12-bit major, 20-bit minor).
        uint32_t minor_number = parse_number(operands[3], 10, 0, 0xfffff);
        uint32_t major_number = parse_number(operands[2], 10, 0, 0xfff);
        device = makedev(major_number, minor_number);
    }
    if (mknod(operands[0], (mode & 07777) | type, device) != 0) die_errno_text(operands[0]);
    return 0;
}
