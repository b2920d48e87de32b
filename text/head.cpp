// head: the first lines or bytes of each input.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

static constexpr suffix_entry head_suffixes[] = {{"b", 512}, {"k", 1024}, {"m", 1048576}, {"", 0}};

// -n and -c cancel each other: the last one given counts.
constexpr char head_spec[] = "n:c:";
constexpr uint32_t HEAD_C = option_bit(head_spec, 'c');

// Writes the first count lines (or bytes) of fd; on a seekable input the
// unused rest of the last read is given back, so a following reader starts
// right after.
static bool copy_first(int fd, uint64_t count, bool bytes) {
    char buffer[65536];
    while (count > 0) {
        size_t wanted = bytes && count < sizeof buffer ? static_cast<size_t>(count) : sizeof buffer;
        ssize_t got = read_retrying(fd, buffer, wanted);
        if (got == 0) return true;
        if (got < 0) {
            report_error_errno("read error");
            return false;
        }
        size_t used = 0, n = static_cast<size_t>(got);
        if (bytes) {
            used = n;
            count -= n;
        }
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

// The historic first operand "-N" (lines), "-Nc" (bytes) or "-Nl".
static bool historic_count(const char* word, uint64_t* count, bool* bytes) {
    if (word[0] != '-' || word[1] < '0' || word[1] > '9') return false;
    const char* p = word + 1;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    if (*p == 'c' || *p == 'l') *bytes = *p++ == 'c';
    if (*p) die("invalid number '%s'", word + 1);
    *count = value;
    return true;
}

int head_main(int, char** argv) {
    uint64_t count = 10;
    bool bytes = false;
    // getopt starts after argv[0]: skipping the historic count makes it argv[0].
    if (argv[0] && argv[1] && historic_count(argv[1], &count, &bytes)) argv++;
    char *lines_text = nullptr, *bytes_text = nullptr;
    option_rules = "n-c:c-n";
    uint32_t opts = parse_options(argv, head_spec, &lines_text, &bytes_text);
    if (lines_text || bytes_text) {
        bytes = opts & HEAD_C;
        count = parse_number(bytes ? bytes_text : lines_text, 10, 0, UINT32_MAX, head_suffixes);
    }
    argv = operands_or_standard_input(argv + optind);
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
        if (!copy_first(fd, count, bytes)) status = 1;
        close_input(fd);
    }
    flush_stdout_checked_and_exit(status);
}
