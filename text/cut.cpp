// cut: selected bytes or fields of each line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"

// Prints the chosen bytes or fields of every line read from the operands. The position list is
// parsed once into a global table of sorted, disjoint ranges, and the options then pick one of
// three line cutters. Each input is read line by line and every line goes to that cutter, which
// relies on the table's order to go through it only once. An input that fails sets the exit
// status, and the remaining ones are still processed.
constexpr char cut_spec[] = "b:c:f:d:sn";
constexpr uint32_t CUT_B = option_bit(cut_spec, 'b'), CUT_C = option_bit(cut_spec, 'c'),
                   CUT_F = option_bit(cut_spec, 'f'), CUT_D = option_bit(cut_spec, 'd'),
                   CUT_S = option_bit(cut_spec, 's');

struct position_range {
    // Positions count from 1 and both ends are inclusive, with first never above last.
    uint32_t first;
    uint32_t last;  // UINT32_MAX: to the end of the line
};

static position_range* ranges;
static size_t range_count;
static char delimiter = '\t';
static bool only_delimited;
static uint32_t line_number;  // of the current input, for the newline delimiter

// Compares instead of subtracting, since a difference of two uint32_t values may not fit an int.
// Ranges with equal starts may land in either order; merging keeps the larger end.
static int compare_ranges(const void* a, const void* b) {
    uint32_t x = static_cast<const position_range*>(a)->first;
    uint32_t y = static_cast<const position_range*>(b)->first;
    return x < y ? -1 : x > y;
}

static uint32_t parse_position(const char* text) { return parse_decimal_range(text, 1, UINT32_MAX); }

// "N", "N-M", "N-", "-M", comma-separated; kept sorted and merged so every
// position is printed once, in increasing order.
static void parse_position_list(char* list) {
    // One more than the number of commas is an upper bound: strtok skips empty items, so "1,,3"
    // reserves three slots and fills two.
    size_t items = 1;
    for (char* p = list; *p; p++) items += *p == ',';
    ranges = static_cast<position_range*>(checked_malloc(items * sizeof(position_range)));
    for (char* item = strtok(list, ","); item; item = strtok(nullptr, ",")) {
        position_range r;
        char* dash = strchr(item, '-');
        if (!dash) {
            r.first = r.last = parse_position(item);
        } else {
            *dash = '\0';
            r.first = *item ? parse_position(item) : 1;
            r.last = dash[1] ? parse_position(dash + 1) : UINT32_MAX;
            // The dash is now a terminator, so the message puts the two halves together again.
            if (r.last < r.first) die("invalid range '%s-%s'", item, dash + 1);
        }
        ranges[range_count++] = r;
    }
    if (range_count == 0) die("missing list of positions");
    qsort(ranges, range_count, sizeof(position_range), compare_ranges);
    size_t merged = 0;
    for (size_t i = 1; i < range_count; i++) {
        position_range& last = ranges[merged];
        // Overlapping and adjacent ranges join: "1-3,4-6,5" becomes 1-6, as 4 follows 3 directly
        // and 5 already lies inside.
        if (ranges[i].first <= last.last || (last.last != UINT32_MAX && ranges[i].first == last.last + 1)) {
            if (ranges[i].last > last.last) last.last = ranges[i].last;
        } else {
            ranges[++merged] = ranges[i];
        }
    }
    range_count = merged + 1;
}

static void cut_bytes(std::string_view line) {
    size_t n = line.size();
    for (size_t i = 0; i < range_count; i++) {
        size_t first = ranges[i].first - 1;
        // Later ranges start even further right, so none of them can match either.
        if (first >= n) break;
        // Turns the range into a half-open one clipped to the line: 2-9 on a 5-byte line gives
        // offsets 1 to 5, four bytes.
        size_t last = ranges[i].last >= n ? n : ranges[i].last;
        fwrite_unlocked(line.data() + first, 1, last - first, stdout);
    }
    putchar_unlocked('\n');
}

static void cut_fields(std::string_view line) {
    const char* p = line.data();
    const char* end = p + line.size();
    // A line without the delimiter is printed whole, whatever fields were asked for, or dropped
    // entirely with -s.
    if (!memchr(p, delimiter, line.size())) {
        if (!only_delimited) {
            fwrite_unlocked(p, 1, line.size(), stdout);
            putchar_unlocked('\n');
        }
        return;
    }
    uint32_t field = 1;
    size_t r = 0;
    bool printed = false;
    // Fields and ranges advance together. For "a:b:c" with ':' and fields 1,3: "a" is printed,
    // field 2 moves on to the second range but lies before it, then field 3 prints ":c".
    while (r < range_count) {
        const char* stop = static_cast<const char*>(memchr(p, delimiter, static_cast<size_t>(end - p)));
        if (!stop) stop = end;
        while (r < range_count && ranges[r].last < field) r++;
        if (r == range_count) break;
        if (field >= ranges[r].first) {
            // The delimiter goes before every printed field but the first, so skipped fields leave
            // no stray ones.
            if (printed) putchar_unlocked(delimiter);
            fwrite_unlocked(p, 1, static_cast<size_t>(stop - p), stdout);
            printed = true;
        }
        // After a trailing delimiter p equals end, which still counts as one last, empty field.
        if (stop == end) break;
        p = stop + 1;
        field++;
    }
    putchar_unlocked('\n');
}

// Newline as delimiter: the fields are whole lines.
static void cut_whole_lines(std::string_view line) {
    // Counts every line, selected or not, because the ranges refer to line numbers here.
    uint32_t number = ++line_number;
    for (size_t i = 0; i < range_count; i++) {
        if (number >= ranges[i].first && number <= ranges[i].last) {
            fwrite_unlocked(line.data(), 1, line.size(), stdout);
            putchar_unlocked('\n');
            return;
        }
    }
}

int cut_main(int, char** argv) {
    char *byte_list = nullptr, *char_list = nullptr, *field_list = nullptr, *delimiter_text = nullptr;
    option_rules = "b--cf:c--bf:f--bc";
    uint32_t opts = parse_options(argv, cut_spec, &byte_list, &char_list, &field_list, &delimiter_text);
    if (!(opts & (CUT_B | CUT_C | CUT_F))) die("expected a list of bytes, characters, or fields");
    if (opts & CUT_D) {
        // The length is in bytes, so an empty string and a multibyte UTF-8 character are both
        // refused.
        if (strlen(delimiter_text) != 1) die("the delimiter must be a single character");
        delimiter = delimiter_text[0];
    }
    if (!(opts & CUT_F)) {
        if (opts & CUT_S) die("suppressing non-delimited lines makes sense%s", " only when operating on fields");
        if (opts & CUT_D) die("a delimiter may be specified%s", " only when operating on fields");
    }
    char* list = (opts & CUT_F) ? field_list : (opts & CUT_C) ? char_list : byte_list;
    // Splits the argument text in place and must run before the first line is cut.
    parse_position_list(list);
    only_delimited = opts & CUT_S;
    // -c shares the byte cutter with -b.
    void (*cut_line)(std::string_view) = !(opts & CUT_F) ? cut_bytes : delimiter == '\n' ? cut_whole_lines : cut_fields;

    argv += optind;
    argv = operands_or_standard_input(argv);
    int status = 0;
    for (; *argv; argv++) {
        int fd = open_input_or_warn(*argv);
        if (fd < 0) {
            status = 1;
            continue;
        }
        line_reader reader;
        line_reader_open(&reader, fd);
        std::string_view line;
        line_number = 0;
        while (line_reader_next(&reader, '\n', &line, nullptr)) cut_line(line);
        // Lines read before the failure are already printed; the error is reported before the
        // closing calls, which could change errno.
        if (reader.failed) {
            report_error_errno("%s", *argv);
            status = 1;
        }
        line_reader_close(&reader);
        close_input(fd);
    }
    flush_stdout_checked_and_exit(status);
}
