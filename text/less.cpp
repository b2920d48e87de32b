// less: a pager that keeps what it read, to scroll both ways, jump and search.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "common/line_editor.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "text/concatenate.h"

namespace {

constexpr char less_spec[] = "EMmN~I";
constexpr uint32_t LESS_N = option_bit(less_spec, 'N'), LESS_NO_TILDE = option_bit(less_spec, '~'),
                   LESS_I = option_bit(less_spec, 'I');

constexpr unsigned max_records = 9999999;
constexpr size_t read_block = 8193;
constexpr char standout_on[] = "\033[7m";
constexpr char standout_off[] = "\033[0m";

// One screen-wide piece of an input line.
struct display_line {
    char* text;
    unsigned line_number;
};

enum class input_state { more, would_block, ended, failed };

struct pager_state {
    std::vector<display_line> lines;
    unsigned top;
    unsigned rows;  // text rows less one: rows 0..rows hold text
    unsigned width, height;
    char** files;
    int file_count, file_index;
    const char* name;
    bool numbers, ignore_case;
    const char* filler;
    bool has_pattern, backward;
    regex_t pattern;
    std::vector<unsigned> matches;  // indexes of the records that match
    int current_match;              // -1: none chosen yet
    int wanted_match;               // -1: no search waits for input
    input_state input;
    // The input line being cut into pieces.
    std::string piece;
    unsigned column, line_number;
    bool open;  // the last record is an unfinished piece of the line
    int tty;
    struct termios saved, raw;
    key_reader keys;
    std::string out;
    char clear_status[32];  // moves to the status line and clears it
};

pager_state pager;
volatile sig_atomic_t resize_pending;
// SIGWINCH stays blocked but while waiting for a key, so none slips by
// between the check of resize_pending and the wait.
sigset_t wait_mask;

void flush_out() {
    write_all(STDOUT_FILENO, pager.out.data(), pager.out.size());
    pager.out.clear();
}

void restore_terminal() { tcsetattr(pager.tty, TCSANOW, &pager.saved); }

void end_on_signal(int signal_number) {
    restore_terminal();
    (void)!write(STDOUT_FILENO, pager.clear_status, strlen(pager.clear_status));
    die_by_signal(signal_number);
}

void note_resize(int) { resize_pending = 1; }

// Ctrl-Z: the shell gets its terminal back as it was, and on return the
// pager takes its own settings again and redraws.
void on_stop(int signal_number) {
    int saved_errno = errno;
    restore_terminal();
    (void)!write(STDOUT_FILENO, pager.clear_status, strlen(pager.clear_status));
    signal(signal_number, SIG_DFL);
    unblock_signal(signal_number);
    kill(getpid(), signal_number);
    // Continued (or the stop was discarded, in an orphaned process group).
    set_signal_handler_norestart(signal_number, on_stop);
    tcsetattr(pager.tty, TCSANOW, &pager.raw);
    resize_pending = 1;
    errno = saved_errno;
}

[[noreturn]] void quit_pager() {
    pager.out += pager.clear_status;
    flush_out();
    restore_terminal();
    exit(0);
}

unsigned record_count() { return static_cast<unsigned>(pager.lines.size()); }
unsigned match_count() { return static_cast<unsigned>(pager.matches.size()); }

unsigned usable_width() { return pager.width - (pager.numbers ? 8 : 0); }

bool record_matches(unsigned index) { return regexec(&pager.pattern, pager.lines[index].text, 0, nullptr, 0) == 0; }

void add_match(unsigned index) { pager.matches.push_back(index); }

void push_record(const std::string& text, unsigned line_number) {
    if (record_count() >= max_records) return;
    pager.lines.push_back({checked_strndup(text.data(), text.size()), line_number});
    unsigned index = record_count() - 1;
    if (pager.has_pattern && record_matches(index)) add_match(index);
}

void finish_piece() {
    push_record(pager.piece, pager.line_number);
    pager.piece.clear();
    pager.column = 0;
}

// A byte as kept in a record: a tab takes the columns to the next stop.
void add_stored_byte(char c) {
    unsigned next = c == '\t' ? (pager.column | 7) + 1 : pager.column + 1;
    if (next >= usable_width() && !pager.piece.empty()) {
        finish_piece();
        next = c == '\t' ? 8 : 1;
    }
    pager.piece += c;
    pager.column = next;
}

void add_input_byte(char c) {
    if (c == '\n') {
        finish_piece();
        pager.line_number++;
        return;
    }
    if (c == '\0') {
        c = '\n';  // a record is a C string: NUL is kept as byte 10
    } else if (c == '\b' && !pager.piece.empty() && pager.piece.back() != '\t') {
        // Overstrike: the character typed last wins.
        pager.piece.pop_back();
        pager.column--;
        return;
    }
    add_stored_byte(c);
}

// Takes back the unfinished last record so that reading continues it.
void reopen_last_piece() {
    if (!pager.open) return;
    pager.open = false;
    free(pager.lines.back().text);
    pager.lines.pop_back();
    while (!pager.matches.empty() && pager.matches.back() >= record_count()) pager.matches.pop_back();
}

void keep_unfinished_piece() {
    if (pager.piece.empty() || record_count() >= max_records) return;
    push_record(pager.piece, pager.line_number);
    pager.open = true;
}

bool search_waiting() { return pager.wanted_match >= 0 && static_cast<unsigned>(pager.wanted_match) >= match_count(); }

// Reads until WANTED records exist (or a waiting search finds its match),
// the input has nothing more for now, or the record limit is reached.
void read_more_lines(unsigned wanted) {
    static char* block = static_cast<char*>(checked_malloc(read_block));
    reopen_last_piece();
    bool retrying = false;
    time_t second = 0;
    int changes = 0;
    for (;;) {
        unsigned have = record_count() + (pager.piece.empty() ? 0 : 1);
        bool waiting = search_waiting();
        if ((!waiting && have >= wanted) || have >= max_records) break;
        set_nonblocking(STDIN_FILENO);
        ssize_t got = read(STDIN_FILENO, block, read_block);
        int error = errno;
        clear_nonblocking(STDIN_FILENO);
        if (got > 0) {
            pager.input = input_state::more;
            retrying = false;
            for (ssize_t i = 0; i < got; i++) add_input_byte(block[i]);
            continue;
        }
        if (got < 0 && error == EINTR) continue;
        if (got < 0 && error != EAGAIN) {
            pager.input = input_state::failed;
            break;
        }
        pager.input = got == 0 ? input_state::ended : input_state::would_block;
        if (!waiting) break;
        // A search waits: give the writer a second or two.
        time_t now = time(nullptr);
        if (!retrying) {
            retrying = true;
            second = now;
        } else if (now != second) {
            second = now;
            if (++changes >= 2) break;
        }
        poll(nullptr, 0, 10);
    }
    keep_unfinished_piece();
}

void append_format(const char* fmt, unsigned a, unsigned b = 0) {
    char text[48];
    snprintf(text, sizeof text, fmt, a, b);
    pager.out += text;
}

bool is_control(unsigned char c) { return (c >= 1 && c <= 8) || (c >= 10 && c <= 31) || c == 127 || c == 155; }

// Text under a pattern: control characters as ".".
void append_plain(const char* text, size_t n) {
    for (size_t i = 0; i < n; i++) pager.out += is_control(static_cast<unsigned char>(text[i])) ? '.' : text[i];
}

void append_text(const char* text) {
    if (!pager.has_pattern) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
            if (!is_control(*p)) {
                pager.out += static_cast<char>(*p);
                continue;
            }
            pager.out += standout_on;
            pager.out += *p == 127 ? '?' : *p == 155 ? '{' : static_cast<char>(64 + *p);
            pager.out += standout_off;
        }
        return;
    }
    const char* p = text;
    int flags = 0;
    regmatch_t m;
    while (*p && regexec(&pager.pattern, p, 1, &m, flags) == 0) {
        size_t start = static_cast<size_t>(m.rm_so), end = static_cast<size_t>(m.rm_eo);
        if (end == start) {
            // An empty match marks nothing; step over one character.
            if (!p[start]) break;
            append_plain(p, start + 1);
            p += start + 1;
        } else {
            append_plain(p, start);
            pager.out += standout_on;
            append_plain(p + start, end - start);
            pager.out += standout_off;
            p += end;
        }
        flags = REG_NOTBOL;
    }
    append_plain(p, strlen(p));
}

// Cut to the width: a status line that wrapped would scroll the screen.
void append_message(const char* text) {
    pager.out += pager.clear_status;
    pager.out += standout_on;
    // A file name may hold anything; its control bytes must not reach the
    // terminal as commands.
    for (size_t i = 0, n = strnlen(text, pager.width - 1); i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        pager.out += c < 32 || c == 127 ? '?' : text[i];
    }
    pager.out += standout_off;
}

bool view_at_end() { return pager.top + pager.rows + 1 >= record_count(); }

void append_status() {
    if (pager.input == input_state::failed) {
        append_message("read error");
        return;
    }
    if (pager.top == 0) {
        if (pager.file_count > 1) {
            char text[64];
            snprintf(text, sizeof text, " (file %i of %i)", pager.file_index + 1, pager.file_count);
            append_message((std::string(pager.name) + text).c_str());
        } else {
            append_message(pager.name);
        }
    } else if (view_at_end() && pager.input != input_state::more) {
        append_message("(END)");
    } else {
        pager.out += pager.clear_status;
        pager.out += ':';
    }
}

void draw() {
    pager.out += "\033[1;1H";
    for (unsigned row = 0; row <= pager.rows; row++) {
        unsigned index = pager.top + row;
        pager.out += "\033[K";
        if (index < record_count()) {
            if (pager.numbers) {
                unsigned number = pager.lines[index].line_number + 1;
                if (number > 9999999) append_format("%07u ", number % 10000000);
                else append_format("%7u ", number);
            }
            append_text(pager.lines[index].text);
        } else {
            if (pager.numbers) pager.out += "        ";
            pager.out += pager.filler;
        }
        pager.out += '\n';
    }
    append_status();
    flush_out();
}

void show_message(const char* text) {
    draw();
    append_message(text);
    flush_out();
}

// Keeps the last record on the last text row at the lowest.
void limit_top() {
    if (pager.top + pager.rows + 1 > record_count())
        pager.top = record_count() > pager.rows + 1 ? record_count() - pager.rows - 1 : 0;
}

void go_to_record(unsigned index) {
    pager.top = index;
    read_more_lines(pager.top + pager.rows + 1);
    limit_top();
}

void move_down(unsigned n) { go_to_record(pager.top + n); }

void move_up(unsigned n) { pager.top = pager.top > n ? pager.top - n : 0; }

void go_to_end() {
    read_more_lines(max_records);
    pager.top = record_count() > pager.rows + 1 ? record_count() - pager.rows - 1 : 0;
}

// ---- the terminal size ----

// Cuts the kept text again for a new width, keeping the top input line.
void rewrap() {
    std::vector<display_line> old;
    old.swap(pager.lines);
    unsigned old_count = static_cast<unsigned>(old.size());
    bool was_open = pager.open;
    unsigned top_line = old_count ? old[pager.top].line_number : 0;
    pager.matches.clear();
    pager.current_match = -1;
    pager.piece.clear();
    pager.column = 0;
    pager.open = false;
    for (unsigned i = 0; i < old_count; i++) {
        if (i > 0 && old[i].line_number != old[i - 1].line_number) finish_piece();
        pager.line_number = old[i].line_number;
        for (const char* p = old[i].text; *p; p++) add_stored_byte(*p);
        free(old[i].text);
    }
    if (old_count && !was_open) {
        finish_piece();
        pager.line_number++;
    }
    keep_unfinished_piece();
    pager.top = 0;
    while (pager.top + 1 < record_count() && pager.lines[pager.top].line_number < top_line) pager.top++;
}

// Takes the size the terminal has now; too small a size is not taken.
void take_terminal_size() {
    unsigned width, height;
    terminal_size(pager.tty, &width, &height);
    if (width <= 19 || height <= 2) return;
    bool new_width = width != pager.width;
    pager.width = width;
    pager.height = height;
    pager.rows = height - 2;
    snprintf(pager.clear_status, sizeof pager.clear_status, "\033[%u;0H\033[K", height);
    if (new_width && record_count()) rewrap();
    read_more_lines(pager.top + pager.rows + 1);
    limit_top();
}

// ---- keys ----

// Waits for a key; with WATCH, new input at the end of the view is read
// and shown meanwhile.
int wait_key(bool watch) {
    for (;;) {
        if (resize_pending && watch) {  // not while a prompt is being typed
            resize_pending = 0;
            take_terminal_size();
            draw();
        }
        if (pager.keys.pending_count == 0) {
            bool watching = watch && pager.input == input_state::would_block && view_at_end();
            struct pollfd fds[2] = {{pager.tty, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            if (ppoll(fds, watching ? 2 : 1, nullptr, &wait_mask) < 0) continue;
            if (watching && fds[1].revents) {
                // At least one read, and on until the screen is full or the input stops.
                unsigned screen_end = pager.top + pager.rows + 1;
                read_more_lines(record_count() + 1 > screen_end ? record_count() + 1 : screen_end);
                draw();
                continue;
            }
            if (!fds[0].revents) continue;
        }
        int key = read_key(pager.tty, &pager.keys, -1);
        if (key == KEY_INTERRUPTED || key == KEY_TIMEOUT || key == KEY_CURSOR_REPORT) continue;
        if (key == KEY_END_OF_INPUT) quit_pager();  // the terminal is gone
        return key;
    }
}

// Control keys mean nothing as commands, except Return and Backspace.
int command_key() {
    for (;;) {
        int key = wait_key(true);
        if (key >= 0 && key < 32 && key != '\r' && key != '\n' && key != '\b') continue;
        return key;
    }
}

// Reads a line on the status line after PROMPT; Return ends it.
std::string read_prompt(const char* prompt) {
    pager.out += pager.clear_status;
    pager.out += prompt;
    flush_out();
    std::string text;
    size_t room = strlen(prompt);
    for (;;) {
        int key = wait_key(false);
        if (key == '\r' || key == '\n') break;
        if (key == '\b' || key == 127) {
            if (!text.empty()) {
                text.pop_back();
                pager.out += "\b \b";
            }
        } else if (key >= 32 && key < 256 && room + text.size() + 1 < pager.width) {
            text += static_cast<char>(key);
            pager.out += static_cast<char>(key);
        }
        flush_out();
    }
    return text;
}

// ---- searching ----

void go_to_match(int index) {
    pager.current_match = index;
    go_to_record(pager.matches[index]);
    draw();
}

// The first match after the top line, or the last one before it.
int match_from_top(bool backward) {
    if (backward) {
        for (unsigned i = match_count(); i-- > 0;)
            if (pager.matches[i] < pager.top) return static_cast<int>(i);
        return -1;
    }
    for (unsigned i = 0;; i++) {
        if (i == match_count()) {
            pager.wanted_match = static_cast<int>(i);
            read_more_lines(pager.top + pager.rows + 1);
            pager.wanted_match = -1;
            if (i == match_count()) return -1;
        }
        if (pager.matches[i] > pager.top) return static_cast<int>(i);
    }
}

// Moves STEPS matches on (negative: back).
void step_matches(long steps) {
    if (!pager.has_pattern) {
        show_message("No matches found");
        return;
    }
    int index;
    if (pager.current_match < 0) {
        index = match_from_top(steps < 0);
        if (index >= 0) steps += steps < 0 ? 1 : -1;
    } else {
        index = pager.current_match;
    }
    if (index >= 0) {
        long target = index + steps;
        if (target >= static_cast<long>(match_count()) && target < static_cast<long>(max_records)) {
            pager.wanted_match = static_cast<int>(target);
            read_more_lines(pager.top + pager.rows + 1);
            pager.wanted_match = -1;
        }
        index = target >= 0 && target < static_cast<long>(match_count()) ? static_cast<int>(target) : -1;
    }
    if (index < 0) show_message("No matches found");
    else go_to_match(index);
}

void drop_pattern() {
    if (pager.has_pattern) regfree(&pager.pattern);
    pager.has_pattern = false;
    pager.matches.clear();
    pager.current_match = -1;
}

void search(int key) {
    std::string text = read_prompt(key == '/' ? "/" : "?");
    drop_pattern();
    pager.backward = key == '?';
    if (text.empty()) {
        draw();
        return;
    }
    int error = regcomp(&pager.pattern, text.c_str(), pager.ignore_case ? REG_ICASE : 0);
    if (error) {
        char message[256];
        regerror(error, &pager.pattern, message, sizeof message);
        show_message(message);
        return;
    }
    pager.has_pattern = true;
    for (unsigned i = 0; i < record_count(); i++)
        if (record_matches(i)) add_match(i);
    int index = match_from_top(pager.backward);
    if (index < 0) show_message("No matches found");
    else go_to_match(index);
}

// ---- files ----

void free_records() {
    for (display_line& line : pager.lines) free(line.text);
    pager.lines.clear();
}

// Shows the file open on FD from its first line.
void show_file(int fd, const char* name) {
    move_fd(fd, STDIN_FILENO);
    free_records();
    pager.name = name;
    pager.top = 0;
    pager.piece.clear();
    pager.column = pager.line_number = 0;
    pager.open = false;
    pager.matches.clear();
    pager.current_match = -1;
    pager.input = input_state::more;
    read_more_lines(pager.rows + 1);
    draw();
}

bool show_file_at(int index) {
    int fd = open(pager.files[index], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        show_message("Cannot read this file");
        return false;
    }
    pager.file_index = index;
    show_file(fd, pager.files[index]);
    return true;
}

void examine() {
    std::string name = read_prompt("Examine: ");
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        show_message("Cannot read this file");
        return;
    }
    static char* only_file[2];
    free(only_file[0]);
    only_file[0] = checked_strdup(name.c_str());
    pager.files = only_file;
    pager.file_count = 1;
    pager.file_index = 0;
    show_file(fd, only_file[0]);
}

void drop_file() {
    if (pager.file_count <= 1) {
        draw();
        return;
    }
    int gone = pager.file_index;
    for (int i = gone; i + 1 < pager.file_count; i++) pager.files[i] = pager.files[i + 1];
    pager.file_count--;
    // Still in the list even when the file that takes the place fails to open.
    if (pager.file_index >= pager.file_count) pager.file_index = pager.file_count - 1;
    // The next file takes its place; after the last one, the one before.
    show_file_at(gone < pager.file_count ? gone : pager.file_count - 1);
}

void colon_command() {
    pager.out += pager.clear_status;
    pager.out += ':';
    flush_out();
    switch (command_key()) {
    case 'e': examine(); break;
    case 'n':
        if (pager.file_index + 1 < pager.file_count) show_file_at(pager.file_index + 1);
        else show_message("No next file");
        break;
    case 'p':
        if (pager.file_index > 0 && pager.file_count > 0) show_file_at(pager.file_index - 1);
        else show_message("No previous file");
        break;
    case 'x':
        if (pager.file_count > 0) show_file_at(0);
        else draw();
        break;
    case 'd': drop_file(); break;
    case 'q': quit_pager();
    default: draw();
    }
}

// Writes the input read so far: the pieces of a line joined again.
void save_log() {
    std::string name = read_prompt("Log file: ");
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat log, input;
    // Truncating the file being shown would lose what is not read yet.
    bool is_input = fd >= 0 && fstat(fd, &log) == 0 && fstat(STDIN_FILENO, &input) == 0 && log.st_dev == input.st_dev &&
                    log.st_ino == input.st_ino;
    if (fd < 0 || is_input || ftruncate(fd, 0) != 0) {
        if (fd >= 0) close(fd);
        show_message("Error opening log file");
        return;
    }
    bool failed = false;
    std::string text;
    for (unsigned i = 0; i < record_count(); i++) {
        for (const char* p = pager.lines[i].text; *p; p++) text += *p == '\n' ? '\0' : *p;
        bool line_ends =
            i + 1 < record_count() ? pager.lines[i + 1].line_number != pager.lines[i].line_number : !pager.open;
        if (line_ends) text += '\n';
        if (text.size() >= 65536 || i + 1 == record_count()) {
            if (write_all(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) failed = true;
            text.clear();
        }
    }
    if (close(fd) != 0) failed = true;
    show_message(failed ? "Error writing log file" : "Done");
}

// ---- counts ----

void count_command(int first_digit) {
    std::string digits(1, static_cast<char>(first_digit));
    pager.out += pager.clear_status;
    pager.out += ':';
    pager.out += digits;
    flush_out();
    int key;
    for (;;) {
        key = command_key();
        if (key < '0' || key > '9') break;
        if (digits.size() < 15) {
            digits += static_cast<char>(key);
            pager.out += static_cast<char>(key);
            flush_out();
        }
    }
    unsigned long long n = strtoull(digits.c_str(), nullptr, 10);
    if (n < 1 || n > max_records) {
        draw();
        return;
    }
    unsigned count = static_cast<unsigned>(n);
    switch (key) {
    case 'g':
    case 'G':
    case '<':
    case '>': go_to_record(count - 1); break;
    case 'p':
    case '%': go_to_record(static_cast<unsigned>(static_cast<unsigned long long>(record_count()) * count / 100)); break;
    case 'n': step_matches(pager.backward ? -static_cast<long>(count) : count); return;
    case 'b':
    case 'w':
    case 'u':
    case 'y':
    case 'k':
    case KEY_UP: move_up(count); break;
    case 'f':
    case 'e':
    case 'j':
    case 'd':
    case '\r':
    case '\n':
    case ' ':
    case 'z':
    case KEY_DOWN: move_down(count); break;
    case '/':
    case '?': search(key); return;
    }
    draw();
}

void run_commands() {
    for (;;) {
        int key = command_key();
        unsigned screen = pager.rows + 1;
        switch (key) {
        case 'q':
        case 'Q': quit_pager();
        case '\r':
        case '\n':
        case 'e':
        case 'j':
        case KEY_DOWN: move_down(1); break;
        case ' ':
        case 'f':
        case 'z':
        case KEY_PAGE_DOWN: move_down(screen); break;
        case 'd': move_down(screen / 2); break;
        case 'u': move_up(screen / 2); break;
        case 'b':
        case 'w':
        case KEY_PAGE_UP: move_up(screen); break;
        case 'k':
        case 'y':
        case KEY_UP: move_up(1); break;
        case 'g':
        case 'p':
        case '%':
        case '<':
        case KEY_HOME: pager.top = 0; break;
        case 'G':
        case '>':
        case KEY_END: go_to_end(); break;
        case 'R': take_terminal_size(); break;
        case '/':
        case '?': search(key); continue;
        case 'n': step_matches(pager.backward ? -1 : 1); continue;
        case 'N': step_matches(pager.backward ? 1 : -1); continue;
        case 'E': examine(); continue;
        case ':': colon_command(); continue;
        case 's': save_log(); continue;
        default:
            if (key >= '0' && key <= '9') count_command(key);
            continue;
        }
        draw();
    }
}

}  // namespace

int less_main(int, char** argv) {
    uint32_t opts = parse_options(argv, less_spec);
    char** files = argv + optind;
    if (!isatty(STDOUT_FILENO)) return concatenate_files(files);
    int file_count = 0;
    while (files[file_count]) file_count++;
    if (file_count == 0 && isatty(STDIN_FILENO)) {
        report_error("missing filename");
        show_usage_and_exit();
    }
    pager.tty = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (pager.tty >= 0 && pager.tty <= STDERR_FILENO) {
        // With standard input closed the keyboard would get descriptor 0,
        // which the file shown takes over: keys would be read from the text.
        int moved = fcntl(pager.tty, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(pager.tty);
        pager.tty = moved;
    }
    if (pager.tty < 0 || tcgetattr(pager.tty, &pager.saved) != 0) return concatenate_files(files);
    unsigned width, height;
    terminal_size(pager.tty, &width, &height);
    if (width <= 19 || height <= 2) {
        close(pager.tty);
        return concatenate_files(files);
    }
    pager.width = width;
    pager.height = height;
    pager.rows = height - 2;
    snprintf(pager.clear_status, sizeof pager.clear_status, "\033[%u;0H\033[K", height);
    pager.numbers = opts & LESS_N;
    pager.ignore_case = opts & LESS_I;
    pager.filler = opts & LESS_NO_TILDE ? "" : "~";
    pager.files = files;
    pager.file_count = file_count;
    pager.current_match = pager.wanted_match = -1;
    // Opened before the terminal changes, so that failing leaves it as it was.
    int fd = file_count ? open_input_or_die(files[0]) : STDIN_FILENO;

    pager.raw = pager.saved;
    pager.raw.c_lflag &= ~(ICANON | ECHO);
    pager.raw.c_iflag &= ~(IXON | ICRNL);
    pager.raw.c_cc[VMIN] = 1;
    pager.raw.c_cc[VTIME] = 0;
    // SIGTERM too: a plain kill must not leave the terminal raw.
    set_signals_handler((1u << SIGHUP) | (1u << SIGINT) | (1u << SIGQUIT) | (1u << SIGABRT) | (1u << SIGXCPU) |
                            (1u << SIGXFSZ) | (1u << SIGVTALRM) | (1u << SIGTERM),
                        end_on_signal);
    set_signal_handler_norestart(SIGWINCH, note_resize);
    struct sigaction stop_action;
    // A shell without job control may have it ignored: then it stays so.
    if (sigaction(SIGTSTP, nullptr, &stop_action) == 0 && stop_action.sa_handler != SIG_IGN)
        set_signal_handler_norestart(SIGTSTP, on_stop);
    sigprocmask(SIG_BLOCK, nullptr, &wait_mask);
    sigdelset(&wait_mask, SIGWINCH);
    block_signal(SIGWINCH);
    tcsetattr(pager.tty, TCSANOW, &pager.raw);
    show_file(fd, file_count ? files[0] : "standard input");
    run_commands();
    return 0;
}
