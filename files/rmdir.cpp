// rmdir: remove empty directories, with -p their parents too.
#include <cstring>
#include <libgen.h>
#include <unistd.h>

#include "common/options.h"
#include "core/applet_table.h"
#include "core/messages.h"

namespace {
constexpr char rmdir_spec[] = "p";
constexpr uint32_t RMDIR_P = option_bit(rmdir_spec, 'p');
}  // namespace

int rmdir_main(int, char** argv) {
    uint32_t opts = parse_options(argv, rmdir_spec);
    argv += optind;
    if (!*argv) show_usage_and_exit();
    int status = 0;
    for (; *argv; argv++) {
        char* path = *argv;
        for (;;) {
            if (rmdir(path) != 0) {
                report_error_errno("'%s'", path);
                status = 1;
                // If a directory stays, its parent cannot be empty, so the climb stops here; the
                // next operand is still tried.
                break;
            }
            if (!(opts & RMDIR_P)) break;
            // dirname may cut the string in place, which argv allows. With -p "a/b/c" goes a/b/c,
            // a/b, a, and then "." ends the climb.
            path = dirname(path);
            if (strcmp(path, ".") == 0) break;
        }
    }
    return status;
}
