// rm: remove files and, with -r, trees.
#include <cstring>
#include <unistd.h>

#include "common/file_tree.h"
#include "common/options.h"
#include "common/paths.h"
#include "core/applet_table.h"
#include "core/messages.h"

namespace {
constexpr char rm_spec[] = "fiRrv";
constexpr uint32_t RM_F = option_bit(rm_spec, 'f'), RM_I = option_bit(rm_spec, 'i'),
                   RM_BIG_R = option_bit(rm_spec, 'R'), RM_R = option_bit(rm_spec, 'r');
}  // namespace

int rm_main(int, char** argv) {
    option_rules = "f-i:i-f";
    uint32_t opts = parse_options(argv, rm_spec);
    uint32_t flags = 0;
    if (opts & RM_F) flags |= REMOVE_FORCE;
    if (opts & RM_I) flags |= REMOVE_INTERACTIVE;
    // -r and -R have bits of their own, and either one turns on recursion.
    if (opts & (RM_BIG_R | RM_R)) flags |= REMOVE_RECURSIVE;
    argv += optind;
    if (!*argv) {
        // With -f an empty list of names is a success, so a script may pass a list that came out
        // empty.
        if (opts & RM_F) return 0;
        show_usage_and_exit();
    }
    int status = 0;
    for (; *argv; argv++) {
        const char* base = last_path_component_stripped(*argv);
        // The last component is tested, not the whole operand, so "a/.." is refused just as ".."
        // is. This holds without -r too, and the operands after it are still handled.
        if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
            report_error("can't remove '.' or '..'");
            status = 1;
            continue;
        }
        // Removing the whole system is never what was meant.
        if ((flags & REMOVE_RECURSIVE) && strcmp(base, "/") == 0) {
            report_error("can't remove '/'");
            status = 1;
            continue;
        }
        if (remove_tree(*argv, flags) < 0) status = 1;
    }
    return status;
}
