// unexpand: turn runs of blanks into tabs.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"

constexpr char unexpand_spec[] = "ft:a";
constexpr uint32_t UNEXPAND_F = option_bit(unexpand_spec, 'f'), UNEXPAND_T = option_bit(unexpand_spec, 't'),
                   UNEXPAND_A = option_bit(unexpand_spec, 'a');

static void unexpand_line(std::string_view line, size_t tab_size, bool everywhere) {
    size_t column = 0, i = 0, n = line.size();
    while (i < n) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            size_t run_start = i, start_column = column;
            for (; i < n && (line[i] == ' ' || line[i] == '\t'); i++)
                column = line[i] == '\t' ? (column / tab_size + 1) * tab_size : column + 1;
            size_t stops = column / tab_size - start_column / tab_size;
            if (stops == 0) {
                fwrite_unlocked(line.data() + run_start, 1, i - run_start, stdout);
                continue;
            }
            for (size_t s = 0; s < stops; s++) putchar_unlocked('\t');
            for (size_t s = column / tab_size * tab_size; s < column; s++) putchar_unlocked(' ');
            continue;
        }
        if (!everywhere) {
            fwrite_unlocked(line.data() + i, 1, n - i, stdout);
            return;
        }
        putchar_unlocked(c);
        column = c == '\b' ? (column ? column - 1 : 0) : column + 1;
        i++;
    }
}

int unexpand_main(int, char** argv) {
    char* tab_text = nullptr;
    option_rules = "ta";
    uint32_t opts = parse_options(argv, unexpand_spec, &tab_text);
    size_t tab_size = (opts & UNEXPAND_T) ? parse_decimal_range(tab_text, 1, UINT32_MAX) : 8;
    bool everywhere = (opts & UNEXPAND_A) && !(opts & UNEXPAND_F);
    argv += optind;
    argv = operands_or_standard_input(argv);
    int status = 0;
    bool used_stdin = false;
    for (; *argv; argv++) {
        int fd = open_input_or_warn(*argv);
        if (fd < 0) {
            status = 1;
            continue;
        }
        used_stdin |= fd == STDIN_FILENO;
        line_reader reader;
        line_reader_open(&reader, fd);
        std::string_view line;
        bool terminated;
        while (line_reader_next(&reader, '\n', &line, &terminated)) {
            unexpand_line(line, tab_size, everywhere);
            if (terminated) putchar_unlocked('\n');
        }
        if (reader.failed) {
            report_error_errno("%s", *argv);
            status = 1;
        }
        line_reader_close(&reader);
        close_input(fd);
    }
    if (used_stdin && close(STDIN_FILENO) != 0) die_errno("%s", standard_input_name);
    flush_stdout_checked_and_exit(status);
}
