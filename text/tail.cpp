// tail: the last lines or bytes of each input, optionally following growth.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

constexpr char tail_spec[] = "fc:n:";
constexpr uint32_t TAIL_F = option_bit(tail_spec, 'f'), TAIL_C = option_bit(tail_spec, 'c'),
                   TAIL_N = option_bit(tail_spec, 'n');

struct tail_input {
    const char* name;
    int fd;
    off_t position;  // for following: where the next read starts
};

static int tail_status;

// Digits with an optional "b" (512), "k" or "m"; "+" counts from the start, "-" is
// ignored. Huge counts saturate instead of wrapping.
static uint64_t parse_tail_count(const char* text, bool* from_start) {
    const char* p = text;
    *from_start = false;
    if (*p == '+') {
        *from_start = true;
        p++;
    } else if (*p == '-') {
        p++;
    }
    if (*p < '0' || *p > '9') die("invalid number '%s'", text);
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    uint64_t unit = *p == 'b' ? 512 : *p == 'k' ? 1024 : *p == 'm' ? 1048576 : 1;
    if (unit > 1) {
        value = value > UINT64_MAX / unit ? UINT64_MAX : value * unit;
        p++;
    }
    if (*p) die("invalid number '%s'", text);
    return value;
}

// The historic first operand: "-N" or "+N", then "b" (512-byte blocks), "c"
// (bytes) or "l" (lines), then "f" to follow. "+N" is a count only when at
// most one operand follows it, so a file may still be named "+2".
static bool historic_count(char** argv, uint64_t* count, bool* bytes, bool* from_start, bool* following) {
    const char* word = argv[1];
    if ((word[0] != '-' && word[0] != '+') || word[1] < '0' || word[1] > '9') return false;
    if (word[0] == '+' && argv[2] && argv[3]) return false;
    const char* p = word + 1;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    bool in_bytes = false;
    if (*p == 'b') {
        value = value > UINT64_MAX / 512 ? UINT64_MAX : value * 512;
        in_bytes = true;
        p++;
    } else if (*p == 'c' || *p == 'l') {
        in_bytes = *p++ == 'c';
    }
    bool follow_too = *p == 'f';
    if (follow_too) p++;
    if (*p) {
        if (word[0] == '+') return false;
        die("invalid number '%s'", word + 1);
    }
    *count = value;
    *bytes = in_bytes;
    *from_start = word[0] == '+';
    *following = follow_too;
    return true;
}

static void write_out(const char* data, size_t n) { fwrite_unlocked(data, 1, n, stdout); }

// Offset where the last count lines of data begin; a final line without
// newline counts as a line.
static size_t last_lines_start(const char* data, size_t n, uint64_t count) {
    if (count == 0) return n;
    size_t end = n;
    // The newline at the very end closes the last line and opens none. For "a\nb\nc\n" and count 2
    // the search finds the newlines at 3 and 1 and returns 2, where "b" starts.
    if (end > 0 && data[end - 1] == '\n') end--;
    while (end > 0) {
        const char* nl = static_cast<const char*>(memrchr(data, '\n', end));
        if (!nl) return 0;
        end = static_cast<size_t>(nl - data);
        if (--count == 0) return end + 1;
    }
    return 0;
}

// Copies fd from where it stands to its end; returns false on a read error.
static bool copy_rest(tail_input* in) {
    char buffer[65536];
    for (;;) {
        ssize_t got = read_retrying(in->fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            report_error_errno("read error");
            tail_status = 1;
            return false;
        }
        write_out(buffer, static_cast<size_t>(got));
        in->position += got;
    }
}

// Where the last count lines of a regular file of this size begin (not
// before floor, where reading stands), found by reading backwards until
// enough newlines were seen, so long lines are never cut into a fragment.
static off_t seek_last_lines(int fd, off_t floor, off_t size, uint64_t count) {
    if (count == 0) return size;
    char buffer[65536];
    off_t end = size;
    bool skip_final_newline = true;
    while (end > floor) {
        // Blocks are taken from the end towards floor, and the last one may be shorter: 100000
        // bytes from 0 are read as 34464 to 100000, then 0 to 34464. count carries over between
        // blocks.
        off_t start = end - floor > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : floor;
        size_t n = static_cast<size_t>(end - start);
        // pread leaves the descriptor's offset alone, so the caller can still fall back to plain
        // reading. A short read, for example after the file shrank, counts as failure.
        if (pread(fd, buffer, n, start) != static_cast<ssize_t>(n)) return -1;
        size_t scan = n;
        if (skip_final_newline) {
            skip_final_newline = false;
            // Only the last byte of the file gets this treatment; in earlier blocks a newline at
            // the end separates two lines and must be counted.
            if (buffer[n - 1] == '\n') scan--;
        }
        while (scan > 0) {
            char* nl = static_cast<char*>(memrchr(buffer, '\n', scan));
            if (!nl) break;
            scan = static_cast<size_t>(nl - buffer);
            if (--count == 0) return start + static_cast<off_t>(scan) + 1;
        }
        end = start;
    }
    return floor;
}

// Input that cannot be sized: keep only what may still be among the last
// units. The buffer grows with the input, never with the count.
static bool tail_by_reading(tail_input* in, uint64_t count, bool bytes) {
    std::vector<char> kept(65536);
    size_t used = 0;
    size_t trim_at = 1 << 20;
    bool ok = true;
    for (;;) {
        if (kept.size() - used < 8192) kept.resize(kept.size() * 2);
        char* data = kept.data();
        ssize_t got = read_retrying(in->fd, data + used, kept.size() - used);
        if (got == 0) break;
        if (got < 0) {
            report_error_errno("read error");
            tail_status = 1;
            ok = false;
            break;
        }
        used += static_cast<size_t>(got);
        in->position += got;
        size_t drop = 0;
        if (bytes) {
            if (used > count && used - count > 65536) drop = used - static_cast<size_t>(count);
        } else if (used >= trim_at) {
            drop = last_lines_start(data, used, count);
            trim_at = (used - drop) * 2 > (1u << 20) ? (used - drop) * 2 : (1u << 20);
        }
        if (drop) {
            memmove(data, data + drop, used - drop);
            used -= drop;
        }
    }
    const char* data = kept.data();
    size_t start = bytes ? (used > count ? used - static_cast<size_t>(count) : 0) : last_lines_start(data, used, count);
    write_out(data + start, used - start);
    return ok;
}

static void skip_from_start(tail_input* in, uint64_t skip, bool bytes, bool seekable) {
    if (skip == 0) return;
    if (bytes && seekable) {
        off_t room = INT64_MAX - in->position;
        // Seeking past the end is fine: the read that follows finds nothing to print. The step is
        // limited so that the new offset cannot exceed INT64_MAX.
        in->position = lseek(in->fd, skip > static_cast<uint64_t>(room) ? room : static_cast<off_t>(skip), SEEK_CUR);
        return;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = read_retrying(in->fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0) {
                report_error_errno("read error");
                tail_status = 1;
            }
            return;
        }
        in->position += got;
        size_t n = static_cast<size_t>(got), used = 0;
        if (bytes) {
            used = skip < n ? static_cast<size_t>(skip) : n;
            skip -= used;
        } else {
            while (skip > 0 && used < n) {
                char* nl = static_cast<char*>(memchr(buffer + used, '\n', n - used));
                if (!nl) {
                    used = n;
                    break;
                }
                used = static_cast<size_t>(nl - buffer) + 1;
                skip--;
            }
        }
        // The block that completes the skip may also hold wanted text, already consumed from the
        // descriptor. It is written here, and copy_rest goes on after it.
        if (skip == 0) {
            write_out(buffer + used, n - used);
            return;
        }
    }
}

static void tail_one(tail_input* in, uint64_t count, bool bytes, bool from_start) {
    struct stat st;
    bool seekable = fstat(in->fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(in->fd, 0, SEEK_CUR) >= 0;
    in->position = seekable ? lseek(in->fd, 0, SEEK_CUR) : 0;
    // Files of /proc and /sys say 0 or one block, whatever they hold: a
    // file of no more than a block is read through like a pipe.
    if (seekable && st.st_size <= st.st_blksize) seekable = false;
    if (from_start) {
        skip_from_start(in, count > 0 ? count - 1 : 0, bytes, seekable);
        copy_rest(in);
        return;
    }
    if (seekable) {
        off_t size = st.st_size > in->position ? st.st_size : in->position;
        off_t floor = in->position;
        off_t start;
        if (bytes) start = count >= static_cast<uint64_t>(size - floor) ? floor : size - static_cast<off_t>(count);
        else start = seek_last_lines(in->fd, floor, size, count);
        if (start >= 0 && lseek(in->fd, start, SEEK_SET) == start) {
            in->position = start;
            copy_rest(in);
            return;
        }
        lseek(in->fd, in->position, SEEK_SET);
    }
    tail_by_reading(in, count, bytes);
}

static void print_header(const char* name, bool first) { printf(first ? "==> %s <==\n" : "\n==> %s <==\n", name); }

[[noreturn]] static void follow(tail_input* inputs, int count, bool headers) {
    char buffer[65536];
    for (;;) {
        // Output that cannot be written ends the following, said so.
        if (fflush(stdout) != 0) die_errno("standard output");
        sleep(1);
        for (int i = 0; i < count; i++) {
            tail_input* in = &inputs[i];
            struct stat st;
            // A file that shrank below where we were is read again from its start.
            if (fstat(in->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < in->position) {
                lseek(in->fd, 0, SEEK_SET);
                in->position = 0;
            }
            bool announced = false;
            for (;;) {
                ssize_t got = read_retrying(in->fd, buffer, sizeof buffer);
                if (got == 0) break;
                if (got < 0) {
                    report_error_errno("read error");
                    tail_status = 1;
                    break;
                }
                if (headers && !announced) {
                    print_header(in->name, false);
                    announced = true;
                }
                write_out(buffer, static_cast<size_t>(got));
                in->position += got;
            }
        }
    }
}

int tail_main(int, char** argv) {
    bool bytes = false, from_start = false, following = false;
    uint64_t count = 10;
    // getopt starts after argv[0]: skipping the historic count makes it argv[0].
    if (argv[0] && argv[1] && historic_count(argv, &count, &bytes, &from_start, &following)) argv++;
    char* bytes_text = nullptr;
    char* lines_text = nullptr;
    option_rules = "c-n:n-c";
    uint32_t opts = parse_options(argv, tail_spec, &bytes_text, &lines_text);
    if (opts & TAIL_C) {
        bytes = true;
        count = parse_tail_count(bytes_text, &from_start);
    } else if (opts & TAIL_N) {
        bytes = false;
        count = parse_tail_count(lines_text, &from_start);
    }
    following |= (opts & TAIL_F) != 0;

    argv += optind;
    if (!*argv) {
        struct stat st;
        if (fstat(STDIN_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) following = false;
    }
    argv = operands_or_standard_input(argv);
    int operands = 0;
    while (argv[operands]) operands++;
    tail_input* inputs = static_cast<tail_input*>(checked_malloc(sizeof(tail_input) * static_cast<size_t>(operands)));
    int opened = 0;
    for (int i = 0; i < operands; i++) {
        int fd = open_input_or_warn(argv[i]);
        if (fd < 0) {
            tail_status = 1;
            continue;
        }
        const char* name = strcmp(argv[i], "-") == 0 ? standard_input_name : argv[i];
        inputs[opened++] = {name, fd, 0};
    }
    if (opened == 0) die("no files");
    bool headers = operands > 1;
    for (int i = 0; i < opened; i++) {
        if (headers) print_header(inputs[i].name, i == 0);
        tail_one(&inputs[i], count, bytes, from_start);
    }
    if (following) follow(inputs, opened, headers);
    flush_stdout_checked_and_exit(tail_status);
}
