// unexpand: turn runs of blanks into tabs.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"

constexpr char unexpand_spec[] = "ft:a";
constexpr uint32_t UNEXPAND_F = option_bit(unexpand_spec, 'f'), UNEXPAND_T = option_bit(unexpand_spec, 't'),
                   UNEXPAND_A = option_bit(unexpand_spec, 'a');

// One tab size (stops at its multiples) or the columns of the stops, in
// ascending order (none after the last).
static std::vector<size_t> tab_stops = {8};

static size_t next_stop(size_t column) {
    if (tab_stops.size() == 1) return (column / tab_stops[0] + 1) * tab_stops[0];
    for (size_t stop : tab_stops)
        if (stop > column) return stop;
    return SIZE_MAX;
}

// "N", or columns "N,M,..." (commas or blanks between them).
static void parse_tab_stops(char* text) {
    tab_stops.clear();
    for (char* item = strtok(text, ", \t"); item; item = strtok(nullptr, ", \t")) {
        size_t stop = parse_decimal_range(item, 1, UINT32_MAX);
        if (!tab_stops.empty() && stop <= tab_stops.back()) die("tab stops must be ascending");
        tab_stops.push_back(stop);
    }
    if (tab_stops.empty()) die("invalid tab stops '%s'", text);
}

static void unexpand_line(std::string_view line, bool everywhere) {
    size_t column = 0, i = 0, n = line.size();
    while (i < n) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            size_t run_start = i, start_column = column;
            for (; i < n && (line[i] == ' ' || line[i] == '\t'); i++) {
                size_t stop = line[i] == '\t' ? next_stop(column) : SIZE_MAX;
                column = stop != SIZE_MAX ? stop : column + 1;
            }
            size_t tabs = 0, last_stop = start_column;
            for (size_t stop = next_stop(start_column); stop <= column; stop = next_stop(stop)) {
                tabs++;
                last_stop = stop;
            }
            if (tabs == 0) {
                fwrite_unlocked(line.data() + run_start, 1, i - run_start, stdout);
                continue;
            }
            for (size_t s = 0; s < tabs; s++) putchar_unlocked('\t');
            for (size_t s = last_stop; s < column; s++) putchar_unlocked(' ');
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
    if (opts & UNEXPAND_T) parse_tab_stops(tab_text);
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
            unexpand_line(line, everywhere);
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
