// dd: copy blocks between files, with skip, seek and record counts.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/strings.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr suffix_entry dd_suffixes[] = {
    {"c", 1},           {"w", 2},           {"b", 512},        {"kB", 1000},    {"kD", 1000},
    {"k", 1024},        {"K", 1024},        {"MB", 1000000},   {"MD", 1000000}, {"M", 1048576},
    {"GB", 1000000000}, {"GD", 1000000000}, {"G", 1073741824}, {"", 0},
};

// Counters read by the signal handler too.
volatile unsigned long full_in, partial_in, full_out, partial_out;

char* put_number(char* p, unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) *p++ = digits[--n];
    return p;
}

// Async-signal-safe: formatted by hand, one write.
void print_statistics() {
    char text[128];
    char* p = text;
    p = put_number(p, full_in);
    *p++ = '+';
    p = put_number(p, partial_in);
    memcpy(p, " records in\n", 12);
    p += 12;
    p = put_number(p, full_out);
    *p++ = '+';
    p = put_number(p, partial_out);
    memcpy(p, " records out\n", 13);
    p += 13;
    int saved = errno;
    write_all(STDERR_FILENO, text, static_cast<size_t>(p - text));
    errno = saved;
}

void on_usr1(int) { print_statistics(); }

}  // namespace

int dd_main(int, char** argv) {
    static constexpr char keys[] = "bs\0count\0seek\0skip\0if\0of\0";
    size_t block_size = 512;
    uint64_t count = UINT64_MAX, seek = 0, skip = 0;
    const char* input_path = nullptr;
    const char* output_path = nullptr;
    for (char** arg = argv + 1; *arg; arg++) {
        char* eq = strchr(*arg, '=');
        if (!eq) show_usage_and_exit();
        *eq = '\0';
        int key = string_list_index(keys, *arg);
        *eq = '=';
        const char* value = eq + 1;
        switch (key) {
        case 0: block_size = parse_number(value, 10, 1, 2147483647, dd_suffixes); break;
        case 1: count = parse_number(value, 10, 0, UINT32_MAX, dd_suffixes); break;
        case 2: seek = parse_number(value, 10, 0, UINT32_MAX, dd_suffixes); break;
        case 3: skip = parse_number(value, 10, 0, UINT32_MAX, dd_suffixes); break;
        case 4: input_path = value; break;
        case 5: output_path = value; break;
        default: show_usage_and_exit();
        }
    }
    // Page-aligned: the kernel copies to and from it noticeably faster.
    void* aligned = nullptr;
    if (posix_memalign(&aligned, 4096, block_size) != 0) die_out_of_memory();
    char* buffer = static_cast<char*>(aligned);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_usr1;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);

    const char* input_name = "standard input";
    const char* output_name = "standard output";
    if (input_path) {
        move_fd(checked_open(input_path, O_RDONLY), STDIN_FILENO);
        input_name = input_path;
    }
    off_t seek_bytes = static_cast<off_t>(seek * block_size);
    if (output_path) {
        move_fd(checked_open(output_path, O_WRONLY | O_CREAT | (seek ? 0 : O_TRUNC)), STDOUT_FILENO);
        output_name = output_path;
        if (seek && ftruncate(STDOUT_FILENO, seek_bytes) != 0) {
            struct stat st;
            // Devices and pipes cannot be cut; only a file that should be is an error.
            if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                die_errno_text(output_path);
        }
    }
    if (skip) {
        if (lseek(STDIN_FILENO, static_cast<off_t>(skip * block_size), SEEK_CUR) < 0) {
            for (uint64_t i = 0; i < skip; i++) {
                ssize_t got = read_retrying(STDIN_FILENO, buffer, block_size);
                if (got < 0) die_errno_text(input_name);
                if (got == 0) break;
            }
        }
    }
    if (seek && lseek(STDOUT_FILENO, seek_bytes, SEEK_CUR) < 0) die_errno_text(output_name);

    for (uint64_t blocks = 0; blocks < count; blocks++) {
        ssize_t got = read_retrying(STDIN_FILENO, buffer, block_size);
        if (got == 0) break;
        if (got < 0) die_errno_text(input_name);
        if (static_cast<size_t>(got) == block_size) full_in = full_in + 1;
        else partial_in = partial_in + 1;
        ssize_t put = write_all(STDOUT_FILENO, buffer, static_cast<size_t>(got));
        if (put < 0 || put != got) {
            report_error_errno("writing '%s'", output_name);
            print_statistics();
            exit(1);
        }
        if (static_cast<size_t>(put) == block_size) full_out = full_out + 1;
        else if (put > 0) partial_out = partial_out + 1;
    }
    if (close(STDIN_FILENO) != 0) die_errno_text(input_name);
    if (close(STDOUT_FILENO) != 0) die_errno_text(output_name);
    print_statistics();
    free(buffer);
    return 0;
}
