// touch: set file times to now, creating missing files.
#include <cerrno>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/options.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/wrappers.h"

int touch_main(int, char** argv) {
    uint32_t opts = parse_options(argv, "cfma");
    argv += optind;
    if (!*argv) show_usage_and_exit();
    int status = 0;
    for (; *argv; argv++) {
        // A null time pointer sets both access and modification time to the current time.
        if (utimes(*argv, nullptr) == 0) continue;
        if (errno == ENOENT) {
            // Bit 0x1 is c, the first option letter: a missing file is then passed over without
            // affecting the status.
            if (opts & 0x1) continue;
            int fd = open(*argv, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd >= 0) {
                // A file just created already carries the current time.
                checked_close(fd);
                continue;
            }
        }
        report_error_text(*argv);
        status = 1;
    }
    return status;
}
