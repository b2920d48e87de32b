// The vi editor's shared state and procedures, split by phase:
// vi.cpp (entry, terminal, screen), vi_edit.cpp (text and commands),
// vi_colon.cpp (files and the ":" commands).
#pragma once
#include <cstddef>
#include <string>
#include <termios.h>

#include "common/line_editor.h"

namespace vi {

// The whole text in one allocation; positions are offsets into it, so
// nothing has to be moved along when it grows.
struct edit_buffer {
    char* text;
    size_t length;
    size_t capacity;
};

enum class edit_mode { command, insert, replace };

constexpr int register_default = 26;
constexpr int register_line = 27;
constexpr size_t repeat_max = 127;
constexpr int max_screen = 512;

// Everything the editor keeps while it runs, in one record.
struct editor_state {
    edit_buffer buffer;
    size_t cursor_pos;
    size_t screen_top;
    unsigned horizontal_offset;
    std::string registers[28];
    int current_register = register_default;
    long marks[28];  // -1 when unset
    edit_mode mode;
    bool opt_autoindent, opt_showmatch, opt_ignorecase = true, opt_flash;
    unsigned opt_tabstop = 8;
    unsigned readonly_state;  // bit 1: -R, bit 0: the file is not writable
    unsigned long modification_count;
    unsigned long saved_count;  // modification_count when last written or loaded
    std::string repeat_buffer;
    bool recording;
    bool repeat_overrun;  // the change did not fit: "." must not replay a part of it
    bool replaying_key;
    std::string replay_queue;
    std::string last_search;
    int last_find_char;
    int count;
    std::string current_file;  // empty: no name
    bool has_current_file;
    bool leave_file;  // set by the commands that end this file's editing
    int file_index;
    int file_count;
    char** file_names;
    std::string tag_address;  // -t: where the first file opens, until it has
    int write_errno;          // why the last write_text failed
    const char* write_note;   // why the last one wrote over the file in place, or null

    // The terminal and the screen.
    struct termios saved_termios, raw_termios;
    bool have_termios;
    unsigned char erase_char = 127;
    key_reader keys;
    unsigned rows = 24, columns = 80;
    bool size_from_terminal;
    std::string output;        // waiting to be written
    std::string screen_image;  // rows x columns characters
    unsigned last_cursor_row;
    unsigned last_offset;
    bool full_redraw_wanted;
    std::string status_text;
    bool status_pending, status_standout;
    unsigned last_status_sum = ~0u;
    unsigned long lines_counted_at = ~0ul;
    unsigned lines_cached;
};

extern editor_state editor;

// Text.
size_t line_begin(size_t p);
size_t line_end(size_t p);  // the newline at or after p, or the text length
size_t next_line(size_t p);
size_t prev_line(size_t p);
size_t first_nonblank(size_t p);
unsigned line_number(size_t p);
unsigned total_lines();
size_t find_line(unsigned n);
unsigned count_newlines(size_t first, size_t end);  // in [first, end)
bool open_gap(size_t p, size_t n);                  // false (and a message) when out of memory
void delete_range(size_t first, size_t last);       // inclusive
size_t cut_or_copy_range(size_t first, size_t last, bool whole_lines, bool remove);
void insert_string(size_t p, const std::string& text);
bool insert_text_quiet(size_t p, const char* text, size_t n);
bool is_modified();
long plain_search(size_t start, const std::string& pattern, bool forward, size_t limit);
char register_name(int r);
void clamp_cursor();

// Terminal and screen.
int get_key();
void put_text(const char* s, size_t n);
void put_text(const char* s);
void flush_output();
void refresh_screen(bool full);
void move_terminal_cursor(unsigned row, unsigned column, bool optimise);
void draw_status_line();
void set_status(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_error_status(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void signal_error();
void invalidate_status();
void forget_line_count();  // a new text: count its lines again
std::string read_command_line(const char* prompt);
void hit_return_to_continue();
void clear_last_row();
std::string printable_key(int key);
unsigned visual_column(size_t p);
void leave_raw_mode();
void enter_raw_mode();
extern const char features_text[];

// Commands.
void run_normal_command(int key);
void colon_command(const std::string& line);
bool load_file(const char* name);  // false when the file is there but could not be read
long insert_file(const char* name, size_t position, bool update_readonly);
long write_text(const char* name, size_t first, size_t end);
// -t: the file and address of TAG in the tags file of the current directory.
bool find_tag(const char* tag, std::string& file, std::string& address);
void go_to_tag_address(const std::string& address);

}  // namespace vi
