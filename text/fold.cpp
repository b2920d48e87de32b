// fold: break long lines at a column width.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

// Breaks lines that would pass a column width by inserting newlines, copying all other bytes
// unchanged. fold_main turns the options into a width and a counting mode, then runs fold_input on
// each operand in turn. fold_input holds back the unfinished output line, because where to break
// it is known only once a byte goes past the width.
constexpr char fold_spec[] = "bsw:";
constexpr uint32_t FOLD_B = option_bit(fold_spec, 'b'), FOLD_S = option_bit(fold_spec, 's'),
                   FOLD_W = option_bit(fold_spec, 'w');

static bool count_bytes;

// Returns the column after c. A tab moves to the next multiple of 8: from column 5 to 8, from 8 to
// 16.
static size_t advance_column(size_t column, unsigned char c) {
    if (count_bytes) return column + 1;
    switch (c) {
    case '\t': return (column / 8 + 1) * 8;
    case '\b': return column ? column - 1 : 0;
    case '\r': return 0;
    default: return column + 1;
    }
}

static size_t width_of(const std::string& text) {
    size_t column = 0;
    for (unsigned char c : text) column = advance_column(column, c);
    return column;
}

static void emit(const char* data, size_t n) { fwrite_unlocked(data, 1, n, stdout); }

static bool fold_input(int fd, size_t width, bool at_blanks) {
    // Lives outside the read loop, so a line that spans two reads folds the same way.
    std::string line;  // the part of the current output line not written yet
    size_t column = 0;
    char buffer[65536];
    for (;;) {
        ssize_t got = read_retrying(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) return false;
        for (ssize_t i = 0; i < got; i++) {
            unsigned char c = static_cast<unsigned char>(buffer[i]);
            if (c == '\n') {
                line += '\n';
                emit(line.data(), line.size());
                line.clear();
                column = 0;
                continue;
            }
            size_t next = advance_column(column, c);
            // Repeats because the tail kept after a blank can still be too wide. An empty line
            // ends it, so a tab with width 4 still gets placed. With -s and width 5, "ab cde"
            // breaks at the "e": "ab " goes out and "cd" stays.
            while (next > width && !line.empty()) {
                size_t blank = at_blanks ? line.find_last_of(" \t") : std::string::npos;
                if (blank != std::string::npos) {
                    emit(line.data(), blank + 1);
                    line.erase(0, blank + 1);
                } else {
                    emit(line.data(), line.size());
                    line.clear();
                }
                putchar_unlocked('\n');
                // Measured afresh, since a tab's width depends on where it now starts.
                column = width_of(line);
                next = advance_column(column, c);
            }
            line += static_cast<char>(c);
            column = next;
        }
    }
    // A last line without a newline gets none added.
    emit(line.data(), line.size());
    return true;
}

int fold_main(int, char** argv) {
    char* width_text = nullptr;
    uint32_t opts = parse_options(argv, fold_spec, &width_text);
    size_t width = (opts & FOLD_W) ? parse_decimal_range(width_text, 1, 10000) : 80;
    // Must be set before fold_input runs, as advance_column reads it.
    count_bytes = opts & FOLD_B;
    argv += optind;
    argv = operands_or_standard_input(argv);
    int status = 0;
    for (; *argv; argv++) {
        int fd = open_input_or_warn(*argv);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (!fold_input(fd, width, opts & FOLD_S)) {
            report_error_errno("%s", *argv);
            status = 1;
        }
        close_input(fd);
    }
    flush_stdout_checked_and_exit(status);
}
