// sed: shared records of the compiler and the executor.
#pragma once
#include <cstdio>
#include <regex.h>
#include <string>
#include <vector>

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
    // Resolved when the script is complete: for "{" its "}", for b, t and T
    // the ":" of their label (null: the end of the script).
    sed_command* jump;
    int which_match;  // s: the first match replaced (1 by default); l: the line width
    bool global;      // s: every match from which_match on
    bool invert;
    bool in_range;
    bool print;
    char letter;
};

// Input streams read one after another as one stream of lines.
struct sed_input {
    int fd;
    char* buffer;
    size_t begin, end;
    bool at_eof;
    const char* name;  // for messages
};

struct sed_input_line {
    std::string text;
    line_end end;
};

// Everything a run of sed keeps: the compiled script, and the state of the
// executor between lines and files.
struct sed_state {
    // The script.
    sed_command* script;
    sed_command** script_tail = &script;
    int quiet;
    bool script_text_seen;  // "#n" counts only at the very start of the script
    int regex_flags;
    std::string pending_continuation;
    bool continuation_pending;
    std::vector<sed_command*> open_blocks;  // "{" not closed yet
    sed_output* write_files;

    // The run.
    sed_output* out;
    std::vector<sed_input> inputs;
    size_t current_input;
    int line_number;
    std::string pattern_space;
    line_end pattern_end;
    std::string hold_space;
    regex_t* previous_regex;
    bool substituted;
    sed_input_line look_ahead;
    bool have_look_ahead;
    std::vector<std::string> append_queue;  // a and r text, written after the cycle
    std::string substitution;               // the result being built by s
    bool input_failed;                      // reading an input failed: an in-place edit keeps the original
    bool quit;                              // q: no further input is read, not even the files still to edit
};

extern sed_state sed;
// Standard output; also what "w /dev/stdout" writes to.
extern sed_output sed_stdout;
// Stands for the previous regex in an address written as "//".
extern regex_t previous_regex_mark;

void parse_script_text(const char* text);
void parse_script_line(const char* line);
// Ends a pending continuation line and resolves blocks and labels.
void finish_script();
// Writes out the buffered w files; a failure is a write error.
void flush_write_files();

// Queues an input stream for process_input; the descriptor is closed when
// it has been read.
void queue_input(int fd, const char* name);
void process_input();
// Between files edited or read separately: line addresses and ranges start afresh.
void restore_begin_lines();
void emit_line(const char* text, size_t length, sed_output* out, line_end kind);
[[noreturn]] void die_write_error();
