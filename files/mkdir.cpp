// mkdir: make directories, with -p their parents too.
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_tree.h"
#include "common/modes.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"

namespace {
constexpr char mkdir_spec[] = "m:pv";
constexpr uint32_t MKDIR_M = option_bit(mkdir_spec, 'm'), MKDIR_P = option_bit(mkdir_spec, 'p'),
                   MKDIR_V = option_bit(mkdir_spec, 'v');
}  // namespace

int mkdir_main(int, char** argv) {
    char* mode_arg = nullptr;
    option_long_names = "mmode\0pparents\0vverbose\0";
    uint32_t opts = parse_options(argv, mkdir_spec, &mode_arg);
    // Minus one stands for no -m; a parsed mode is masked to at most 07777, so the two cannot be
    // confused.
    long mode = -1;
    if (opts & MKDIR_M) {
        mode_t parsed = S_IFDIR | 0777;
        if (!parse_mode(mode_arg, &parsed)) die("invalid mode '%s'", mode_arg);
        // The file type bit that parsed starts with is dropped here: 040755 becomes 0755. That
        // leaves permission, set-id and sticky bits.
        mode = parsed & 07777;
    }
    argv += optind;
    if (!*argv) show_usage_and_exit();
    uint32_t flags =
        ((opts & MKDIR_P) ? uint32_t{MAKE_DIRS_PARENTS} : 0u) | ((opts & MKDIR_V) ? uint32_t{MAKE_DIRS_VERBOSE} : 0u);
    // A failed operand only sets the status, so those after it are still tried.
    int status = 0;
    for (; *argv; argv++)
        if (make_dirs(*argv, mode, flags) < 0) status = 1;
    flush_stdout_checked_and_exit(status);
}
