// head: the first lines of each input.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

static constexpr suffix_entry head_suffixes[] = {{"b", 512}, {"", 0}};

// Writes the first count lines of fd; on a seekable input the unused rest of
// the last read is given back, so a following reader starts right after.
static bool copy_first_lines(int fd, uint64_t count) {
    char buffer[65536];
    while (count > 0) {
        ssize_t got = read_retrying(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            report_error_errno("read error");
            return false;
        }
        size_t used = 0, n = static_cast<size_t>(got);
        while (count > 0 && used < n) {
            char* nl = static_cast<char*>(memchr(buffer + used, '\n', n - used));
            if (!nl) {
                used = n;
                break;
            }
            used = static_cast<size_t>(nl - buffer) + 1;
            count--;
        }
        fwrite_unlocked(buffer, 1, used, stdout);
        if (used < n) lseek(fd, -static_cast<off_t>(n - used), SEEK_CUR);
    }
    return true;
}

int head_main(int, char** argv) {
    char* count_text = nullptr;
    parse_options(argv, "n:", &count_text);
    uint64_t count = count_text ? parse_number(count_text, 10, 0, UINT32_MAX, head_suffixes) : 10;
    argv += optind;
    argv = operands_or_standard_input(argv);
    bool headers = argv[1] != nullptr;
    bool first = true;
    int status = 0;
    for (; *argv; argv++) {
        int fd = open_input_or_warn(*argv);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (headers) {
            const char* name = strcmp(*argv, "-") == 0 ? standard_input_name : *argv;
            printf(first ? "==> %s <==\n" : "\n==> %s <==\n", name);
            first = false;
        }
        if (!copy_first_lines(fd, count)) status = 1;
        close_input(fd);
    }
    flush_stdout_checked_and_exit(status);
}
