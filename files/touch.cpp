// touch: set file times (now, a date, a stamp or another file's), creating
// missing files.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/dates.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {
constexpr char touch_spec[] = "cfmad:t:r:";
constexpr uint32_t TOUCH_C = option_bit(touch_spec, 'c'), TOUCH_M = option_bit(touch_spec, 'm'),
                   TOUCH_A = option_bit(touch_spec, 'a'), TOUCH_D = option_bit(touch_spec, 'd'),
                   TOUCH_T = option_bit(touch_spec, 't'), TOUCH_R = option_bit(touch_spec, 'r');
}  // namespace

int touch_main(int, char** argv) {
    char* date_text = nullptr;
    char* stamp = nullptr;
    char* reference = nullptr;
    option_rules = "d--tr:t--dr:r--dt";
    uint32_t opts = parse_options(argv, touch_spec, &date_text, &stamp, &reference);
    argv += optind;
    if (!*argv) show_usage_and_exit();
    // Access time first, then modification time, as utimensat takes them.
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    if (opts & TOUCH_R) {
        struct stat st;
        checked_stat(reference, &st);
        times[0] = st.st_atim;
        times[1] = st.st_mtim;
    } else if (opts & (TOUCH_D | TOUCH_T)) {
        time_t now = time(nullptr);
        struct tm base;
        localtime_r(&now, &base);
        times[0] = times[1] = (opts & TOUCH_D) ? parse_date_instant(date_text, &base) : parse_touch_stamp(stamp);
    }
    // -a or -m alone leaves the other time as it is.
    if ((opts & (TOUCH_A | TOUCH_M)) == TOUCH_A) times[1] = {0, UTIME_OMIT};
    if ((opts & (TOUCH_A | TOUCH_M)) == TOUCH_M) times[0] = {0, UTIME_OMIT};
    int status = 0;
    for (; *argv; argv++) {
        if (utimensat(AT_FDCWD, *argv, times, 0) == 0) continue;
        if (errno == ENOENT) {
            if (opts & TOUCH_C) continue;
            int fd = open(*argv, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd >= 0) {
                int set = futimens(fd, times);
                int saved = errno;
                checked_close(fd);
                if (set == 0) continue;
                errno = saved;
            }
        }
        report_error_text(*argv);
        status = 1;
    }
    return status;
}
