// catv: copy inputs making control and high bytes visible.
#include <cstdio>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

constexpr char catv_spec[] = "etv";
constexpr uint32_t CATV_E = option_bit(catv_spec, 'e'), CATV_T = option_bit(catv_spec, 't'),
                   CATV_V = option_bit(catv_spec, 'v');

static void put_visible(unsigned char c, uint32_t opts) {
    if (c > 126) {
        if (opts & CATV_V) {
            putchar_unlocked(c);
            return;
        }
        if (c == 127) {
            fputs_unlocked("^?", stdout);
            return;
        }
        fputs_unlocked("M-", stdout);
        // High bytes are shown as M- and then as their low 7 bits: 129 becomes 1 and prints as
        // "M-^A", 255 becomes 127 and prints as "M-^?".
        c = static_cast<unsigned char>(c - 128);
        if (c == 127) {
            fputs_unlocked("^?", stdout);
            return;
        }
    }
    if (c == '\n') {
        if (opts & CATV_E) putchar_unlocked('$');
        putchar_unlocked('\n');
    } else if (c == '\t') {
        if (opts & CATV_T) fputs_unlocked("^I", stdout);
        else putchar_unlocked('\t');
    } else if (c < 32 && !(opts & CATV_V)) {
        putchar_unlocked('^');
        putchar_unlocked(c + 64);
    } else {
        putchar_unlocked(c);
    }
}

int catv_main(int, char** argv) {
    uint32_t opts = parse_options(argv, catv_spec);
    argv += optind;
    argv = operands_or_standard_input(argv);
    int status = 0;
    char buffer[8193];
    for (; *argv; argv++) {
        int fd = open_input_or_warn(*argv);
        if (fd < 0) {
            status = 1;
            continue;
        }
        for (;;) {
            ssize_t got = read_retrying(fd, buffer, sizeof buffer);
            if (got == 0) break;
            if (got < 0) {
                report_error_errno("read error");
                status = 1;
                break;
            }
            for (ssize_t i = 0; i < got; i++) put_visible(static_cast<unsigned char>(buffer[i]), opts);
        }
        close_input(fd);
    }
    flush_stdout_checked_and_exit(status);
}
