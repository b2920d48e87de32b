// date: print or set the system date and time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/dates.h"
#include "common/numbers.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr char date_spec[] = "Rs:ud:r:I::";
constexpr uint32_t DATE_RFC2822 = option_bit(date_spec, 'R'), DATE_SET = option_bit(date_spec, 's'),
                   DATE_UTC = option_bit(date_spec, 'u'), DATE_SHOW = option_bit(date_spec, 'd'),
                   DATE_REFERENCE = option_bit(date_spec, 'r'), DATE_ISO = option_bit(date_spec, 'I');

void use_utc() { checked_setenv("TZ", "UTC0"); }

// strftime gives 0 both for "too small" and for an empty result, so the
// buffer grows only up to a bound set by the format's length.
std::string format_time(const char* format, const struct tm* tm) {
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

// %N (nanoseconds, nine digits) and %3N (the first three) have no strftime
// conversion: they are written into the format before it is used.
std::string with_nanoseconds(const char* format, long nanoseconds) {
    char digits[16];
    snprintf(digits, sizeof digits, "%09ld", nanoseconds);
    std::string out;
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* q = p + 1;
        int width = 0;
        while (*q >= '0' && *q <= '9') width = width * 10 + (*q++ - '0');
        if (*q == 'N') {
            out.append(digits, width > 0 && width < 9 ? static_cast<size_t>(width) : 9);
            p = q;
        } else if (p[1] == '%') {
            out += "%%";
            p++;
        } else {
            out += '%';
        }
    }
    return out;
}

// -I's precision: the words of the classic tool, or a unique start of one.
int iso_precision(const char* word) {
    static constexpr char words[] = "date\0hours\0minutes\0seconds\0ns\0";
    if (!word) return 0;
    int found = -1;
    size_t length = strlen(word);
    int i = 0;
    for (const char* w = words; *w; w += strlen(w) + 1, i++) {
        if (strcmp(w, word) == 0) return i;
        if (length && strncmp(w, word, length) == 0) found = found == -1 ? i : -2;
    }
    if (found >= 0) return found;
    report_error("invalid argument '%s' for '--iso-8601'", word);
    show_usage_and_exit();
}

// ISO 8601 at a precision: 2024-01-01, or with T10, T10:00, T10:00:00 or
// T10:00:00,000000000 and the zone as +hh:mm.
std::string iso_text(int precision, const struct tm* tm, long nanoseconds) {
    static constexpr const char* formats[] = {"%Y-%m-%d", "%Y-%m-%dT%H", "%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S",
                                              "%Y-%m-%dT%H:%M:%S"};
    std::string text = format_time(formats[precision], tm);
    if (precision == 0) return text;
    char fraction[16];
    if (precision == 4) {
        snprintf(fraction, sizeof fraction, ",%09ld", nanoseconds);
        text += fraction;
    }
    std::string zone = format_time("%z", tm);
    if (zone.size() == 5) zone.insert(3, ":");
    return text + zone;
}

}  // namespace

int date_main(int, char** argv) {
    const char* set_text = nullptr;
    const char* show_text = nullptr;
    const char* reference = nullptr;
    const char* iso_word = nullptr;
    option_rules = "d--s:s--d";
    option_long_names = "ddate\0sset\0uutc\0uuniversal\0rreference\0Iiso-8601\0Rrfc-email\0";
    uint32_t opts = parse_options(argv, date_spec, &set_text, &show_text, &reference, &iso_word);
    if (opts & DATE_UTC) use_utc();
    argv += optind;

    const char* format = nullptr;
    if (*argv && **argv == '+') format = *argv++ + 1;
    if (*argv && !(opts & (DATE_SET | DATE_SHOW))) {
        set_text = *argv++;
        opts |= DATE_SET;
    }
    if (*argv) show_usage_and_exit();
    int precision = (opts & DATE_ISO) ? iso_precision(iso_word) : -1;
    if ((opts & DATE_ISO) && (format || (opts & DATE_RFC2822))) die("multiple output formats specified");
    const char* time_text = (opts & DATE_SET) ? set_text : show_text;

    struct timespec when;
    bool set_failed = false;
    if (opts & DATE_REFERENCE) {
        struct stat st;
        checked_stat(reference, &st);
        when = st.st_mtim;
    } else {
        clock_gettime(CLOCK_REALTIME, &when);
    }
    struct tm tm;
    localtime_r(&when.tv_sec, &tm);

    if (time_text) {
        tm.tm_sec = 0;
        when = parse_date_instant(time_text, &tm);
        if (opts & DATE_UTC) use_utc();
        localtime_r(&when.tv_sec, &tm);
        // The date is shown all the same; the status says the clock was not set.
        if ((opts & DATE_SET) && clock_settime(CLOCK_REALTIME, &when) != 0) {
            report_error_errno("can't set date");
            set_failed = true;
        }
    }

    std::string text;
    if (precision >= 0) {
        text = iso_text(precision, &tm, when.tv_nsec);
    } else {
        if (!format) {
            if (opts & DATE_RFC2822)
                format = (opts & DATE_UTC) ? "%a, %d %b %Y %H:%M:%S %Z" : "%a, %d %b %Y %H:%M:%S %z";
            else format = "%a %b %e %H:%M:%S %Z %Y";
        }
        if (strncmp(format, "%f", 2) == 0) format = "%Y.%m.%d-%H:%M:%S";
        text = format_time(with_nanoseconds(format, when.tv_nsec).c_str(), &tm);
    }
    printf("%s\n", text.c_str());
    flush_stdout_checked_and_exit(set_failed ? 1 : 0);
}
