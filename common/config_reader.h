// Tokenizer for line-oriented configuration files (/etc/inittab, /etc/sysctl.conf).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct config_reader {
    FILE* stream;
    char* line;
    char* continuation;
    size_t line_capacity;
    size_t continuation_capacity;
    unsigned line_number;  // physical lines read so far
};

// Flags: bits 0-7 the most tokens, bits 8-15 the fewest, and these.
enum : uint32_t {
    config_collapse_delims = 0x10000,
    config_skip_leading = 0x20000,
    config_greedy_last = 0x40000,
    config_die_on_short = 0x100000,
};
constexpr uint32_t config_token_counts(unsigned max, unsigned min) { return (max & 0xff) | (min & 0xff) << 8; }

// "-" is standard input; null after the warning when the file cannot be opened.
config_reader* config_reader_open(const char* path);
config_reader* config_reader_open_with(const char* path, FILE* (*opener)(const char* path));
// delims: the comment character, then the separators. Fills tokens (room for
// the most tokens) and returns their number; 0 at end of file or for null.
int config_reader_next(config_reader* reader, char** tokens, uint32_t flags, const char* delims);
void config_reader_close(config_reader* reader);
