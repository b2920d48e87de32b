// date: print or set the system date and time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

constexpr char date_spec[] = "Rs:ud:r:";
constexpr uint32_t DATE_RFC2822 = option_bit(date_spec, 'R'), DATE_SET = option_bit(date_spec, 's'),
                   DATE_UTC = option_bit(date_spec, 'u'), DATE_SHOW = option_bit(date_spec, 'd'),
                   DATE_REFERENCE = option_bit(date_spec, 'r');

static void use_utc() { checked_setenv("TZ", "UTC0"); }

// strftime gives 0 both for "too small" and for an empty result, so the
// buffer grows only up to a bound set by the format's length.
static std::string format_time(const char* format, const struct tm* tm) {
    size_t limit = strlen(format) * 256 + 256;
    for (size_t size = 256;; size *= 2) {
        std::string out(size, '\0');
        size_t length = strftime(out.data(), size, format, tm);
        if (length || size >= limit) {
            out.resize(length);
            return out;
        }
    }
}

int date_main(int, char** argv) {
    const char* set_text = nullptr;
    const char* show_text = nullptr;
    const char* reference = nullptr;
    option_rules = "d--s:s--d";
    uint32_t opts = parse_options(argv, date_spec, &set_text, &show_text, &reference);
    if (opts & DATE_UTC) use_utc();
    argv += optind;

    const char* format = nullptr;
    if (*argv && **argv == '+') format = *argv++ + 1;
    if (*argv && !(opts & (DATE_SET | DATE_SHOW))) {
        set_text = *argv++;
        opts |= DATE_SET;
    }
    if (*argv) show_usage_and_exit();
    const char* time_text = (opts & DATE_SET) ? set_text : show_text;

    time_t when;
    if (opts & DATE_REFERENCE) {
        struct stat st;
        checked_stat(reference, &st);
        when = st.st_mtime;
    } else {
        when = time(nullptr);
    }
    struct tm tm;
    localtime_r(&when, &tm);

    if (time_text) {
        tm.tm_sec = 0;
        parse_date(time_text, &tm);
        if (opts & DATE_UTC) use_utc();
        // "@N" names an instant; a calendar text leaves summer time to mktime.
        if (time_text[0] != '@') tm.tm_isdst = -1;
        when = make_time_or_die(&tm, time_text);
        localtime_r(&when, &tm);
        if (opts & DATE_SET) {
            struct timespec now = {when, 0};
            if (clock_settime(CLOCK_REALTIME, &now) != 0) report_error_errno("can't set date");
        }
    }

    if (!format) {
        if (opts & DATE_RFC2822) format = (opts & DATE_UTC) ? "%a, %d %b %Y %H:%M:%S %Z" : "%a, %d %b %Y %H:%M:%S %z";
        else format = "%a %b %e %H:%M:%S %Z %Y";
    }
    if (strncmp(format, "%f", 2) == 0) format = "%Y.%m.%d-%H:%M:%S";
    std::string text = format_time(format, &tm);
    printf("%s\n", text.c_str());
    flush_stdout_checked_and_exit(0);
}
