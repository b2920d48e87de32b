// mkdir: make directories, with -p their parents too.
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_tree.h"
#include "common/modes.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/messages.h"

namespace {
// Turns each operand into a directory through make_dirs, carrying on after a failure and exiting
// with 1 if one occurred.
enum : uint32_t { MKDIR_M = 0x1, MKDIR_P = 0x2 };
}

int mkdir_main(int, char** argv) {
    char* mode_arg = nullptr;
    uint32_t opts = parse_options(argv, "m:p", &mode_arg);
    long mode = -1;
    if (opts & MKDIR_M) {
        // Seeded so a symbolic mode has a base; the mask below drops S_IFDIR, leaving -1 to mean
        // no -m.
        mode_t parsed = S_IFDIR | 0777;
        if (!parse_mode(mode_arg, &parsed)) die("invalid mode '%s'", mode_arg);
        mode = parsed & 07777;
    }
    argv += optind;
    if (!*argv) show_usage_and_exit();
    int status = 0;
    for (; *argv; argv++)
        if (make_dirs(*argv, mode, (opts & MKDIR_P) ? uint32_t{MAKE_DIRS_PARENTS} : 0u) < 0) status = 1;
    return status;
}
