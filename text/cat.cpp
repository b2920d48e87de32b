// cat: copy inputs to standard output.
#include <cerrno>
#include <cstdlib>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/concatenate.h"

// A regular file goes through the kernel without being copied in and out:
// file to file with copy_file_range, else with sendfile.
// 0: all sent; 1: the kernel cannot do this pair, nothing was sent; -1: failed.
static int send_whole_file(int fd, bool to_file) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    bool sent_any = false;
    bool ranges = to_file;
    for (;;) {
        ssize_t sent = ranges ? copy_file_range(fd, nullptr, STDOUT_FILENO, nullptr, 1 << 30, 0)
                              : sendfile(STDOUT_FILENO, fd, nullptr, 1 << 30);
        if (sent < 0 && ranges && !sent_any &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            ranges = false;
            continue;
        }
        if (sent == 0) return 0;
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (!sent_any && (errno == EINVAL || errno == ENOSYS)) return 1;
            report_error_errno("write error");
            return -1;
        }
        sent_any = true;
    }
}

// Larger than copy_fd's buffer: whole files go through here.
static bool copy_to_stdout(int fd, bool to_file) {
    int sent = send_whole_file(fd, to_file);
    if (sent <= 0) return sent == 0;
    static constexpr size_t chunk = 128 * 1024;
    static char* buffer = static_cast<char*>(checked_malloc(chunk));
    for (;;) {
        ssize_t got = read_retrying(fd, buffer, chunk);
        if (got == 0) return true;
        if (got < 0) {
            report_error_errno("read error");
            return false;
        }
        if (write_all(STDOUT_FILENO, buffer, static_cast<size_t>(got)) != got) {
            report_error_errno("write error");
            return false;
        }
    }
}

// What cat -n, -b, -s, -v, -E and -T change, kept across the operands as one
// stream: a file that ends inside a line continues it in the next one.
struct shown_stream {
    bool number_lines, number_nonblank, squeeze, visible, mark_ends, show_tabs;
    bool at_line_start = true;
    int blank_run = 0;  // empty lines seen in a row
    unsigned long long line_number = 0;
};

static shown_stream* shown;  // null: plain copies

static void put_visible(unsigned char c, const shown_stream& how) {
    if (c == '\t') {
        if (how.show_tabs) fputs_unlocked("^I", stdout);
        else putchar_unlocked('\t');
        return;
    }
    if (!how.visible) {
        putchar_unlocked(c);
        return;
    }
    if (c >= 128) {
        fputs_unlocked("M-", stdout);
        c = static_cast<unsigned char>(c - 128);
    }
    if (c == 127) {
        fputs_unlocked("^?", stdout);
    } else if (c < 32) {
        putchar_unlocked('^');
        putchar_unlocked(c + 64);
    } else {
        putchar_unlocked(c);
    }
}

static void show_bytes(shown_stream& how, const char* data, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (how.at_line_start) {
            if (c == '\n') {
                if (how.squeeze && how.blank_run > 0) continue;
                how.blank_run++;
                if (how.number_lines && !how.number_nonblank) printf("%6llu\t", ++how.line_number);
            } else {
                how.blank_run = 0;
                if (how.number_lines) printf("%6llu\t", ++how.line_number);
            }
            how.at_line_start = false;
        }
        if (c == '\n') {
            if (how.mark_ends) putchar_unlocked('$');
            putchar_unlocked('\n');
            how.at_line_start = true;
        } else {
            put_visible(c, how);
        }
    }
}

static bool show_input(int fd) {
    static char buffer[65536];
    for (;;) {
        ssize_t got = read_retrying(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            report_error_errno("read error");
            return false;
        }
        show_bytes(*shown, buffer, static_cast<size_t>(got));
    }
}

int concatenate_files(char** names) {
    names = operands_or_standard_input(names);
    flush_all_output();
    struct stat out;
    bool out_is_file = fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode);
    int status = 0;
    for (; *names; names++) {
        int fd = open_input_or_warn(*names);
        if (fd < 0) {
            status = 1;
            continue;
        }
        struct stat in;
        // Copying a file onto its own end would never finish.
        if (out_is_file && fstat(fd, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino &&
            lseek(STDOUT_FILENO, 0, SEEK_CUR) < in.st_size) {
            report_error("%s: input file is output file", *names);
            status = 1;
            close_input(fd);
            continue;
        }
        if (!(shown ? show_input(fd) : copy_to_stdout(fd, out_is_file))) status = 1;
        close_input(fd);
    }
    return status;
}

// -u: plain copies are never buffered anyway. -A is -vET, -e is -vE, -t is -vT.
constexpr char cat_spec[] = "unbsvETAet";
constexpr uint32_t CAT_N = option_bit(cat_spec, 'n'), CAT_B = option_bit(cat_spec, 'b'),
                   CAT_S = option_bit(cat_spec, 's'), CAT_V = option_bit(cat_spec, 'v'),
                   CAT_BIG_E = option_bit(cat_spec, 'E'), CAT_BIG_T = option_bit(cat_spec, 'T'),
                   CAT_A = option_bit(cat_spec, 'A'), CAT_E = option_bit(cat_spec, 'e'),
                   CAT_T = option_bit(cat_spec, 't');

int cat_main(int, char** argv) {
    uint32_t opts = parse_options(argv, cat_spec);
    static shown_stream how;
    how.number_lines = opts & (CAT_N | CAT_B);
    how.number_nonblank = opts & CAT_B;
    how.squeeze = opts & CAT_S;
    how.visible = opts & (CAT_V | CAT_A | CAT_E | CAT_T);
    how.mark_ends = opts & (CAT_BIG_E | CAT_A | CAT_E);
    how.show_tabs = opts & (CAT_BIG_T | CAT_A | CAT_T);
    if (how.number_lines || how.squeeze || how.visible || how.mark_ends || how.show_tabs) shown = &how;
    int status = concatenate_files(argv + optind);
    if (shown) flush_stdout_checked_and_exit(status);
    return status;
}
