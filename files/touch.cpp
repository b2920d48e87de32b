// touch: set file times to now, creating missing files.
#include <cerrno>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/options.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {
constexpr char touch_spec[] = "cfma";
constexpr uint32_t TOUCH_C = option_bit(touch_spec, 'c');
}  // namespace

int touch_main(int, char** argv) {
    uint32_t opts = parse_options(argv, touch_spec);
    argv += optind;
    if (!*argv) show_usage_and_exit();
    int status = 0;
    for (; *argv; argv++) {
        if (utimes(*argv, nullptr) == 0) continue;
        if (errno == ENOENT) {
            if (opts & TOUCH_C) continue;
            int fd = open(*argv, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd >= 0) {
                checked_close(fd);
                continue;
            }
        }
        report_error_text(*argv);
        status = 1;
    }
    return status;
}
