// md5sum: MD5 digests (RFC 1321) of inputs, and checking of digest lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/md5.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"

constexpr char md5sum_spec[] = "scwbt";
constexpr uint32_t MD5_S = option_bit(md5sum_spec, 's'), MD5_C = option_bit(md5sum_spec, 'c'),
                   MD5_W = option_bit(md5sum_spec, 'w');

// Writes two lowercase digits for each digest byte, high half first, and then the NUL; 0xa5
// becomes "a5".
static void md5_end_hex(md5_state* s, char hex[33]) {
    unsigned char digest[16];
    md5_end(s, digest);
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[32] = '\0';
}

// Digest of a named input ("-": standard input); false after reporting.
static bool digest_file(const char* name, char hex[33]) {
    int fd = open_input_or_warn(name);
    if (fd < 0) return false;
    // The buffer is shared by all calls, so two digests cannot be computed at the same time.
    static unsigned char buffer[65536];
    md5_state state;
    md5_begin(&state);
    bool ok = true;
    for (;;) {
        ssize_t got = read_retrying(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            report_error_errno("%s", name);
            ok = false;
            break;
        }
        md5_add(&state, buffer, static_cast<size_t>(got));
    }
    close_input(fd);
    // After a read error hex stays unwritten, so callers may look at it only when the result is
    // true.
    if (ok) md5_end_hex(&state, hex);
    return ok;
}

static bool is_hex_digest(std::string_view text) {
    if (text.size() < 32) return false;
    for (int i = 0; i < 32; i++) {
        char c = text[i];
        // Setting bit 0x20 turns 'A'..'F' into 'a'..'f', so one range test accepts both cases.
        if (!((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))) return false;
    }
    return true;
}

// Hashes the file named on each line of one list. The counters run on over several lists, because
// md5sum_main prints one warning for them all. Mismatches do not show in the result; they reach
// the exit status through *failed.
static int check_list(const char* list_name, uint32_t opts, int* failed, int* total) {
    int fd = open_input_or_warn(list_name);
    if (fd < 0) return 1;
    line_reader reader;
    line_reader_open(&reader, fd);
    std::string_view line;
    int lines = 0;
    while (line_reader_next(&reader, '\n', &line, nullptr)) {
        ++lines;
        ++*total;
        // A line is 32 digits, a space, then a space or "*", and a name of at least one byte from
        // offset 34 on, hence 35 as the shortest. A malformed line counts as failed even without
        // -w, which only adds the message.
        if (!is_hex_digest(line) || line.size() < 35 || line[32] != ' ' || (line[33] != ' ' && line[33] != '*')) {
            ++*failed;
            if (opts & MD5_W) report_error("invalid format");
            continue;
        }
        char* name = checked_strndup(line.data() + 34, line.size() - 34);
        char hex[33];
        // hex is compared only once digest_file has filled it. The line view still holds, since
        // the reader is not called in between.
        bool same = digest_file(name, hex) && strncasecmp(hex, line.data(), 32) == 0;
        if (!same) ++*failed;
        if (!(opts & MD5_S)) printf(same ? "%s: OK\n" : "%s: FAILED\n", name);
        free(name);
    }
    int status = 0;
    if (reader.failed) {
        report_error_errno("%s", list_name);
        status = 1;
    } else if (lines == 0) {
        // An empty list checks nothing: that is no success.
        report_error("%s: no properly formatted checksum lines found",
                     strcmp(list_name, "-") == 0 ? standard_input_name : list_name);
        status = 1;
    }
    line_reader_close(&reader);
    close_input(fd);
    return status;
}

int md5sum_main(int, char** argv) {
    uint32_t opts = parse_options(argv, md5sum_spec);
    if (!(opts & MD5_C)) {
        if (opts & MD5_S) die("-%c is meaningful only with -c", 's');
        if (opts & MD5_W) die("-%c is meaningful only with -c", 'w');
    }
    argv += optind;
    argv = operands_or_standard_input(argv);
    int status = 0;
    if (opts & MD5_C) {
        int failed = 0, total = 0;
        for (; *argv; argv++) status |= check_list(*argv, opts, &failed, &total);
        if (failed) {
            status = 1;
            if (!(opts & MD5_S)) {
                // The result lines waiting in stdout's buffer go out first, so that the warning
                // follows them when both streams end in the same place.
                fflush(stdout);
                report_error("WARNING: %d of %d computed checksums did NOT match", failed, total);
            }
        }
    } else {
        for (; *argv; argv++) {
            char hex[33];
            if (digest_file(*argv, hex)) printf("%s  %s\n", hex, *argv);
            else status = 1;
        }
    }
    flush_stdout_checked_and_exit(status);
}
