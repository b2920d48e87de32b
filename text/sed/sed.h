// sed: shared records of the compiler and the executor.
#pragma once
#include <cstdio>
#include <regex.h>
#include <string>

// What ended a line read from the input.
enum class line_end : uint8_t { newline, nul_with_more, nul_at_end, nothing };

// An output stream and the last byte written to it, so a line written
// without terminator gets its newline before anything follows it.
struct sed_output {
    FILE* stream;
    int last;  // '\n', '\0', or no_terminator
    char* name;
    sed_output* next;
};
constexpr int no_terminator = 256;

// Begin line values besides positive line numbers.
constexpr int address_none = 0;
constexpr int address_last = -1;
constexpr int address_fired = -2;

struct sed_command {
    sed_command* next;
    regex_t* begin_regex;
    regex_t* end_regex;
    regex_t* sub_regex;  // for s; null: the previous regex
    int begin_line;
    int saved_begin_line;
    int end_line;
    sed_output* write_file;
    char* text;     // a/i/c text, label, r file name, s replacement
    char* literal;  // s: the regex when it is plain text, searched without the engine
    size_t literal_length;
    unsigned char* translation;  // y: 256 bytes
    int which_match;             // s: 1 by default, 0 every match
    bool invert;
    bool in_range;
    bool print;
    char letter;
};

extern sed_command* sed_script;
extern int sed_quiet;
extern int sed_regex_flags;
extern sed_output* sed_out;
// Standard output; also what "w /dev/stdout" writes to.
extern sed_output sed_stdout;
// Stands for the previous regex in an address written as "//".
extern regex_t previous_regex_mark;

void parse_script_text(const char* text);
void parse_script_line(const char* line);
// Ends a pending continuation line.
void finish_script();
// Writes out the buffered w files; a failure is a write error.
void flush_write_files();

// Queues an input stream for process_input; the descriptor is closed when
// it has been read.
void queue_input(int fd);
// Set when reading an input failed; an in-place edit then keeps the original.
extern bool sed_input_failed;
// Set by q: no further input is read, not even the files still to edit.
extern bool sed_quit;
void process_input();
void restore_begin_lines();
void reset_line_number();
void emit_line(const char* text, size_t length, sed_output* out, line_end kind);
[[noreturn]] void die_write_error();
