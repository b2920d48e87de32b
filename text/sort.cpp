// sort: order all lines of all inputs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"

enum : uint32_t {
    SORT_N = 1 << 0,
    SORT_G = 1 << 1,
    SORT_M = 1 << 2,
    SORT_U = 1 << 3,
    SORT_C = 1 << 4,
    SORT_S = 1 << 5,
    SORT_Z = 1 << 6,
    SORT_B = 1 << 7,
    SORT_R = 1 << 8,
    SORT_D = 1 << 9,
    SORT_F = 1 << 10,
    SORT_I = 1 << 11,
    SORT_BIG_M = 1 << 12,
    SORT_BIG_S = 1 << 13,
    SORT_BIG_T = 1 << 14,
    SORT_O = 1 << 15,
    SORT_K = 1 << 16,
    SORT_T = 1 << 17,
};

struct sort_line {
    const char* text;
    uint64_t key;  // first eight bytes, big-endian, or the number with -n
    uint32_t length;
    uint32_t index;  // input order, for -s
};

static bool numeric, reverse, stable;

// The leading decimal number as atoi reads it, kept from overflowing.
static int64_t leading_number(const char* p, const char* end) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) p++;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++)
        if (value < (INT64_MAX - 9) / 10) value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

static int compare_bytes(const sort_line* a, const sort_line* b) {
    if (a->key != b->key) return a->key < b->key ? -1 : 1;
    size_t n = a->length < b->length ? a->length : b->length;
    int r = n > 8 ? memcmp(a->text + 8, b->text + 8, n - 8) : 0;
    if (r == 0 && n <= 8) r = memcmp(a->text, b->text, n);
    if (r) return r;
    return a->length < b->length ? -1 : a->length > b->length;
}

// Keys only, without the whole-line fallback (what -u groups by).
static int compare_keys(const sort_line* a, const sort_line* b) {
    if (numeric) {
        int64_t x = static_cast<int64_t>(a->key), y = static_cast<int64_t>(b->key);
        return x < y ? -1 : x > y;
    }
    return compare_bytes(a, b);
}

static int compare_lines(const void* pa, const void* pb) {
    const sort_line* a = static_cast<const sort_line*>(pa);
    const sort_line* b = static_cast<const sort_line*>(pb);
    int r = compare_keys(a, b);
    if (r == 0 && numeric && !stable) {
        // Equal numbers: the whole lines decide.
        size_t n = a->length < b->length ? a->length : b->length;
        r = memcmp(a->text, b->text, n);
        if (r == 0) r = a->length < b->length ? -1 : a->length > b->length;
    }
    if (reverse) r = -r;
    // The C library's qsort need not be stable; input order breaks ties.
    if (r == 0) r = a->index < b->index ? -1 : a->index > b->index;
    return r;
}

static uint64_t prefix_key(const char* p, uint32_t n) {
    uint64_t key = 0;
    for (uint32_t i = 0; i < 8; i++) key = key << 8 | (i < n ? static_cast<unsigned char>(p[i]) : 0);
    return key;
}

int sort_main(int, char** argv) {
    exit_failure_code = 2;
    char *buffer_size = nullptr, *temp_dir = nullptr, *output_name = nullptr, *separator = nullptr;
    text_list* keys = nullptr;
    option_rules = "o--o:t--t:k::";
    uint32_t opts = parse_options(argv, "ngMucszbrdfimS:T:o:k:t:", &buffer_size, &temp_dir, &output_name,
                                  &keys, &separator);
    if (opts & (SORT_G | SORT_M)) die("unknown sort type");
    numeric = opts & SORT_N;
    reverse = opts & SORT_R;
    stable = opts & SORT_S;
    char delimiter = (opts & SORT_Z) ? '\0' : '\n';

    argv += optind;
    static char dash[] = "-";
    static char* only_stdin[] = {dash, nullptr};
    if (!*argv) argv = only_stdin;
    sort_line* lines = nullptr;
    size_t count = 0, capacity = 0;
    for (; *argv; argv++) {
        int fd = open_input_or_die(*argv);
        size_t size;
        char* data = read_whole_fd_alloc(fd, &size);
        if (!data) die_errno("%s", *argv);
        if (fd != STDIN_FILENO) close(fd);
        const char* p = data;
        const char* end = data + size;
        while (p < end) {
            const char* stop = static_cast<const char*>(memchr(p, delimiter, static_cast<size_t>(end - p)));
            if (!stop) stop = end;
            if (count == capacity) {
                capacity = capacity ? capacity * 2 : 4096;
                lines = static_cast<sort_line*>(checked_realloc(lines, capacity * sizeof(sort_line)));
            }
            sort_line& line = lines[count];
            line.text = p;
            line.length = static_cast<uint32_t>(stop - p);
            line.index = static_cast<uint32_t>(count);
            line.key = numeric ? static_cast<uint64_t>(leading_number(p, stop)) : prefix_key(p, line.length);
            count++;
            p = stop + 1;
        }
    }
    qsort(lines, count, sizeof(sort_line), compare_lines);

    // -o is applied only now, so the output may be one of the inputs.
    if (opts & SORT_O) {
        int fd = checked_open(output_name, O_WRONLY | O_CREAT | O_TRUNC);
        checked_dup2(fd, STDOUT_FILENO);
        if (fd != STDOUT_FILENO) close(fd);
    }
    for (size_t i = 0; i < count; i++) {
        if ((opts & SORT_U) && i > 0 && compare_keys(&lines[i - 1], &lines[i]) == 0) {
            lines[i] = lines[i - 1];  // the run keeps its first line for later comparisons
            continue;
        }
        fwrite_unlocked(lines[i].text, 1, lines[i].length, stdout);
        putchar_unlocked(delimiter);
    }
    flush_stdout_checked_and_exit(0);
}
