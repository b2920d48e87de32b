// uniq: report or drop repeated adjacent lines.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"

constexpr char uniq_spec[] = "cduf:s:w:";
constexpr uint32_t UNIQ_C = option_bit(uniq_spec, 'c'), UNIQ_D = option_bit(uniq_spec, 'd'),
                   UNIQ_U = option_bit(uniq_spec, 'u'), UNIQ_W = option_bit(uniq_spec, 'w');

static unsigned skip_fields, skip_chars, compare_width;
static bool width_limited;

// Returns a view into line. A field is its leading blanks plus the non-blanks after them: skipping
// one field and one character of "a bc" leaves "bc". A line that is too short gives an empty key,
// so such lines equal one another.
static std::string_view line_key(std::string_view line) {
    size_t i = 0, n = line.size();
    for (unsigned f = 0; f < skip_fields; f++) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
        while (i < n && line[i] != ' ' && line[i] != '\t') i++;
    }
    i = i + skip_chars < n ? i + skip_chars : n;
    std::string_view key = line.substr(i);
    if (width_limited && key.size() > compare_width) key = key.substr(0, compare_width);
    return key;
}

static void print_group(const std::string& line, unsigned long size, uint32_t opts) {
    // With both -d and -u no group passes: one test drops size 1, the other every larger size.
    if ((opts & UNIQ_D) && size == 1) return;
    if ((opts & UNIQ_U) && size > 1) return;
    if (opts & UNIQ_C) printf("%7lu ", size);
    fwrite_unlocked(line.data(), 1, line.size(), stdout);
    putchar_unlocked('\n');
}

int uniq_main(int, char** argv) {
    option_rules = "f+:s+:w+:?2";
    uint32_t opts = parse_options(argv, uniq_spec, &skip_fields, &skip_chars, &compare_width);
    width_limited = opts & UNIQ_W;
    argv += optind;
    if (argv[0] && strcmp(argv[0], "-") != 0) {
        int fd = checked_open(argv[0], O_RDONLY);
        move_fd(fd, STDIN_FILENO);
    }
    if (argv[0] && argv[1] && strcmp(argv[1], "-") != 0) {
        int fd = checked_open(argv[1], O_WRONLY | O_CREAT | O_TRUNC);
        move_fd(fd, STDOUT_FILENO);
    }
    line_reader reader;
    line_reader_open(&reader, STDIN_FILENO);
    std::string current;
    unsigned long size = 0;
    std::string_view line;
    while (line_reader_next(&reader, '\n', &line, nullptr)) {
        if (size > 0 && line_key(line) == line_key(current)) {
            size++;
            continue;
        }
        if (size > 0) print_group(current, size, opts);
        current.assign(line.data(), line.size());
        size = 1;
    }
    if (reader.failed) die_errno("read error");
    if (size > 0) print_group(current, size, opts);
    flush_stdout_checked_and_exit(0);
}
