// vi: entry, terminal modes, keys, the screen image and the status line.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/line_editor.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "text/vi.h"

namespace vi {

editor_state editor;

const char features_text[] =
    "These features are available:\n"
    "\tPattern searches with / and ?\n"
    "\tLast command repeat with .\n"
    "\tLine marking with 'x\n"
    "\tNamed buffers with \"x\n"
    "\tReadonly if vi is called as \"view\"\n"
    "\tSome colon mode commands with :\n"
    "\tSettable options with \":set\"\n"
    "\tSignal catching- ^C\n"
    "\tJob suspend and resume with ^Z\n"
    "\tAdapt to window re-sizes\n";

namespace {

// Indexed by the numeric value of mode, so the order must follow edit_mode.
constexpr char mode_letters[] = "-IR-";

// Set by the signal handlers, so kept apart from the editor record.
volatile sig_atomic_t got_interrupt, got_winch, got_continue;

void on_interrupt(int) { got_interrupt = 1; }
void on_winch(int) { got_winch = 1; }
void on_stop(int);

// Without SA_RESTART, so that a key wait sees the signal and redraws.
void catch_signal(int number, void (*handler)(int)) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

void on_continue(int) {
    if (editor.have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &editor.raw_termios);
    catch_signal(SIGTSTP, on_stop);
    got_continue = 1;
}

// Runs in the handler: only async-signal-safe calls.
void on_stop(int) {
    char move[32];
    int n = snprintf(move, sizeof move, "\033[%u;1H\033[K", editor.rows);
    if (n > 0) (void)!write(STDOUT_FILENO, move, static_cast<size_t>(n));
    if (editor.have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &editor.saved_termios);
    catch_signal(SIGCONT, on_continue);
    catch_signal(SIGTSTP, SIG_DFL);
    // Unblocked, or the stop would wait for the handler's end and find it back.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    kill(getpid(), SIGTSTP);
    // Back here after SIGCONT, or at once when the stop was discarded
    // (an orphaned process group): either way the editor goes on raw.
    if (editor.have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &editor.raw_termios);
    catch_signal(SIGTSTP, on_stop);
    got_continue = 1;
}

void new_screen_image() {
    editor.screen_image.assign(static_cast<size_t>(editor.rows) * editor.columns, ' ');
    editor.full_redraw_wanted = true;
}

void read_size_from_terminal() {
    unsigned width = 80, height = 24;
    editor.size_from_terminal = terminal_size(STDIN_FILENO, &width, &height) == 0;
    editor.rows = height > max_screen ? max_screen : height;
    editor.columns = width > max_screen ? max_screen : width;
}

// Asks the terminal itself when the kernel does not know its size.
void query_size() {
    editor.rows = 24;
    editor.columns = 80;
    read_size_from_terminal();
    if (editor.size_from_terminal) return;
    put_text("\033[999;999H\033[6n");
    flush_output();
    int key = read_key(STDIN_FILENO, &editor.keys, 100);
    if (key == KEY_CURSOR_REPORT) {
        editor.rows = editor.keys.report_row > max_screen ? max_screen : editor.keys.report_row;
        editor.columns = editor.keys.report_column > max_screen ? max_screen : editor.keys.report_column;
        if (editor.rows < 2) editor.rows = 2;
        if (editor.columns < 2) editor.columns = 2;
    } else if (key >= 0) {
        editor.replay_queue.push_back(static_cast<char>(key));
    }
}

void apply_signals() {
    if (got_winch) {
        // Cleared before the work, so that a resize arriving during the redraw is noticed next
        // time.
        got_winch = 0;
        read_size_from_terminal();
        new_screen_image();
        refresh_screen(true);
        draw_status_line();
    }
    if (got_continue) {
        got_continue = 0;
        // Other programs may have written on the screen during the stop, so it is cleared before
        // everything is drawn again.
        put_text("\033[1;1H\033[J");
        new_screen_image();
        refresh_screen(true);
        draw_status_line();
    }
}

bool keys_waiting() {
    if (!editor.replay_queue.empty() || editor.keys.pending_count) return true;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// draw_status_line compares this sum to tell whether its row needs writing. "ab" gives 97 + 98 + 2
// = 197.
unsigned byte_sum(const std::string& s) {
    unsigned sum = 0;
    for (unsigned char c : s) sum += c;
    return sum + static_cast<unsigned>(s.size());
}

void format_status(const char* fmt, va_list args, bool standout) {
    char* text = nullptr;
    if (vasprintf(&text, fmt, args) < 0) return;
    editor.status_text = text;
    free(text);
    editor.status_pending = true;
    editor.status_standout = standout;
}

// The characters a line shows, from its start to its end.
std::string format_line(size_t p) {
    std::string shown;
    size_t end = line_end(p);
    for (; p < end; p++) {
        unsigned char c = static_cast<unsigned char>(editor.buffer.text[p]);
        if (c == '\t') {
            do shown.push_back(' ');
            while (shown.size() % editor.opt_tabstop);
        } else if (c < ' ' || c == 127) {
            shown.push_back('^');
            shown.push_back(c == 127 ? '?' : static_cast<char>(c + '@'));
        } else if (c == 155) {
            shown.push_back('.');
        } else {
            shown.push_back(static_cast<char>(c));
        }
    }
    return shown;
}

}  // namespace

void put_text(const char* s, size_t n) { editor.output.append(s, n); }
void put_text(const char* s) { editor.output.append(s); }

void flush_output() {
    if (editor.output.empty()) return;
    write_all(STDOUT_FILENO, editor.output.data(), editor.output.size());
    editor.output.clear();
}

void enter_raw_mode() {
    if (!editor.have_termios) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &editor.raw_termios);
}

void leave_raw_mode() {
    flush_output();
    if (editor.have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &editor.saved_termios);
}

// The next key: the replay queue first, then the keyboard. A key typed
// while a change is being recorded is added to the repeat buffer.
int get_key() {
    editor.replaying_key = false;
    if (!editor.replay_queue.empty()) {
        int key = static_cast<unsigned char>(editor.replay_queue[0]);
        editor.replay_queue.erase(0, 1);
        editor.replaying_key = true;
        return key;
    }
    for (;;) {
        // The signals whose flags are checked here come in only while the
        // key is waited for: one that comes after the checks ends the wait.
        sigset_t checked, open;
        sigemptyset(&checked);
        sigaddset(&checked, SIGINT);
        sigaddset(&checked, SIGWINCH);
        sigaddset(&checked, SIGCONT);
        sigprocmask(SIG_BLOCK, &checked, &open);
        apply_signals();
        flush_output();
        // An interrupt that came while busy ends the command at once.
        if (got_interrupt) {
            sigprocmask(SIG_SETMASK, &open, nullptr);
            return KEY_INTERRUPTED;
        }
        key_wait_mask = &open;
        int key = read_key(STDIN_FILENO, &editor.keys, -1);
        key_wait_mask = nullptr;
        sigprocmask(SIG_SETMASK, &open, nullptr);
        if (key == KEY_INTERRUPTED || key == KEY_TIMEOUT) {
            apply_signals();
            if (got_interrupt) return KEY_INTERRUPTED;
            continue;
        }
        if (key == KEY_CURSOR_REPORT) continue;
        if (key == KEY_END_OF_INPUT) {
            move_terminal_cursor(editor.rows - 1, 0, false);
            put_text("\033[K");
            leave_raw_mode();
            die("can't read user input");
        }
        if (editor.recording && key >= 0) {
            if (editor.repeat_buffer.size() < repeat_max) {
                editor.repeat_buffer.push_back(static_cast<char>(key));
            } else if (!editor.repeat_overrun) {
                set_error_status("last_modifying_cmd overrun");  // once, not for every key after
                editor.repeat_overrun = true;
            }
        }
        return key;
    }
}

// Key 1 gives "^A", key 200 gives "M-H" because 200 - 128 is 72, and a newline gives "^J$".
std::string printable_key(int key) {
    std::string shown;
    if (key < 0) return "?";
    if (key >= 128) {
        shown = "M-";
        key -= 128;
    }
    if (key < ' ' || key == 127) {
        shown.push_back('^');
        shown.push_back(key == 127 ? '?' : static_cast<char>(key + '@'));
        if (key == '\n') shown.push_back('$');
    } else {
        shown.push_back(static_cast<char>(key));
    }
    return shown;
}

void set_status(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    format_status(fmt, args, false);
    va_end(args);
}

void set_error_status(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    format_status(fmt, args, true);
    va_end(args);
}

void invalidate_status() { editor.last_status_sum = ~0u; }
void forget_line_count() { editor.lines_counted_at = ~0ul; }

void signal_error() {
    if (!editor.opt_flash) {
        put_text("\007");
        return;
    }
    put_text("\033[7m");
    refresh_screen(true);
    flush_output();
    poll(nullptr, 0, 100);
    put_text("\033[0m");
    refresh_screen(true);
}

void move_terminal_cursor(unsigned row, unsigned column, bool optimise) {
    if (row >= editor.rows) row = editor.rows - 1;
    if (column >= editor.columns) column = editor.columns - 1;
    char absolute[32];
    snprintf(absolute, sizeof absolute, "\033[%u;%uH", row + 1, column + 1);
    std::string best = absolute;
    if (optimise && column < 16 && row + 5 >= editor.last_cursor_row && row <= editor.last_cursor_row + 5) {
        std::string relative;
        for (unsigned r = row; r < editor.last_cursor_row; r++) relative += "\033[A";
        for (unsigned r = editor.last_cursor_row; r < row; r++) relative += "\n";
        relative += "\r";
        relative.append(editor.screen_image, static_cast<size_t>(row) * editor.columns, column);
        if (relative.size() < best.size()) best = relative;
    }
    editor.output += best;
    editor.last_cursor_row = row;
}

void clear_last_row() {
    move_terminal_cursor(editor.rows - 1, 0, false);
    put_text("\033[K");
    invalidate_status();
}

unsigned visual_column(size_t p) {
    size_t begin = line_begin(p);
    unsigned column = 0;
    for (size_t i = begin; i < p && i < editor.buffer.length; i++) {
        unsigned char c = static_cast<unsigned char>(editor.buffer.text[i]);
        if (c == '\n') break;
        if (c == '\t') column += editor.opt_tabstop - column % editor.opt_tabstop;
        else if (c < ' ' || c == 127) column += 2;
        else column++;
    }
    return column;
}

void refresh_screen(bool full) {
    if (editor.size_from_terminal) {
        unsigned old_rows = editor.rows, old_columns = editor.columns;
        read_size_from_terminal();
        if (editor.rows != old_rows || editor.columns != old_columns) new_screen_image();
    }
    if (editor.full_redraw_wanted) {
        full = true;
        editor.full_redraw_wanted = false;
        invalidate_status();
    }
    unsigned text_rows = editor.rows - 1;
    // Keep the cursor's line on the screen.
    unsigned cursor_line = line_number(editor.cursor_pos);
    editor.screen_top = line_begin(editor.screen_top);
    unsigned top_line = line_number(editor.screen_top);
    if (cursor_line < top_line) {
        editor.screen_top = line_begin(editor.cursor_pos);
    } else if (cursor_line >= top_line + text_rows) {
        unsigned below = cursor_line - (top_line + text_rows - 1);
        if (below <= text_rows / 2) {
            for (unsigned i = 0; i < below; i++) editor.screen_top = next_line(editor.screen_top);
        } else {
            unsigned top = cursor_line > text_rows / 2 ? cursor_line - text_rows / 2 : 1;
            editor.screen_top = find_line(top);
        }
    }
    unsigned column = visual_column(editor.cursor_pos);
    if (column < editor.horizontal_offset) editor.horizontal_offset = column;
    else if (column >= editor.horizontal_offset + editor.columns)
        editor.horizontal_offset = column - editor.columns + 1;
    bool offset_changed = editor.horizontal_offset != editor.last_offset;
    editor.last_offset = editor.horizontal_offset;

    size_t p = editor.screen_top;
    bool past_end = false;
    for (unsigned row = 0; row < text_rows; row++) {
        std::string shown;
        if (past_end) {
            shown = "~";
        } else {
            shown = format_line(p);
            shown = editor.horizontal_offset < shown.size() ? shown.substr(editor.horizontal_offset) : std::string();
            size_t end = line_end(p);
            if (end + 1 >= editor.buffer.length) past_end = true;
            else p = end + 1;
        }
        shown.resize(editor.columns, ' ');
        char* image = &editor.screen_image[static_cast<size_t>(row) * editor.columns];
        unsigned first = 0, last = editor.columns;
        if (!full && !offset_changed) {
            while (first < editor.columns && image[first] == shown[first]) first++;
            if (first == editor.columns) continue;
            while (last > first && image[last - 1] == shown[last - 1]) last--;
        }
        memcpy(image + first, shown.data() + first, last - first);
        move_terminal_cursor(row, first, true);
        put_text(shown.data() + first, last - first);
        // At the last column terminals differ on where the cursor is left.
        if (last == editor.columns) editor.last_cursor_row = ~0u - 8;
    }
    unsigned cursor_row = 0;
    for (size_t q = editor.screen_top; q < line_begin(editor.cursor_pos) && cursor_row < text_rows; q = next_line(q))
        cursor_row++;
    move_terminal_cursor(cursor_row, column - editor.horizontal_offset, true);
}

void draw_status_line() {
    std::string line;
    bool standout = false;
    if (editor.status_pending) {
        line = editor.status_text;
        standout = editor.status_standout;
        editor.status_pending = false;
        if (line.size() > editor.columns) {
            // Too long for one row: let it be read before going on.
            clear_last_row();
            if (standout) put_text("\033[7m");
            put_text(line.c_str());
            if (standout) put_text("\033[0m");
            put_text("\r\n");
            hit_return_to_continue();
            return;
        }
    } else {
        if (editor.lines_counted_at != editor.modification_count) {
            editor.lines_cached = total_lines();
            editor.lines_counted_at = editor.modification_count;
        }
        unsigned current = line_number(editor.cursor_pos);
        unsigned percent = editor.lines_cached ? current * 100 / editor.lines_cached : 100;
        char text[200];
        snprintf(text, sizeof text, "%c %s%s%s %u/%u %u%%", mode_letters[static_cast<int>(editor.mode)],
                 editor.has_current_file ? editor.current_file.c_str() : "No file",
                 editor.readonly_state ? " [Readonly]" : "", is_modified() ? " [Modified]" : "", current,
                 editor.lines_cached, percent);
        line = text;
        if (line.size() > editor.columns) line.resize(editor.columns);
    }
    unsigned sum = byte_sum(line) + (standout ? 1 : 0);
    if (sum == editor.last_status_sum) return;
    editor.last_status_sum = sum;
    move_terminal_cursor(editor.rows - 1, 0, false);
    put_text("\033[K");
    if (standout) put_text("\033[7m");
    put_text(line.c_str());
    if (standout) put_text("\033[0m");
    // Back to where the cursor was.
    size_t cursor_row = 0;
    for (size_t q = editor.screen_top; q < line_begin(editor.cursor_pos) && cursor_row + 1 < editor.rows;
         q = next_line(q))
        cursor_row++;
    move_terminal_cursor(static_cast<unsigned>(cursor_row), visual_column(editor.cursor_pos) - editor.horizontal_offset,
                         false);
}

void hit_return_to_continue() {
    put_text("\033[7m[Hit return to continue]\033[0m");
    for (;;) {
        int key = get_key();
        if (key == '\r' || key == '\n' || key == KEY_INTERRUPTED) break;
    }
    // The message may have scrolled the terminal, so the image is no longer valid and the whole
    // screen is drawn again.
    new_screen_image();
    put_text("\033[1;1H\033[J");
    refresh_screen(true);
}

std::string read_command_line(const char* prompt) {
    clear_last_row();
    std::string line = prompt;
    put_text(prompt);
    for (;;) {
        int key = get_key();
        if (key == '\r' || key == '\n' || key == 27) break;
        if (key == KEY_INTERRUPTED) {
            line.clear();
            break;
        }
        if (key == editor.erase_char || key == 8 || key == 127) {
            line.pop_back();
            put_text("\b \b");
            if (line.empty()) break;
            continue;
        }
        if (key < 0 || line.size() >= 128) continue;
        line.push_back(static_cast<char>(key));
        char c = static_cast<char>(key);
        put_text(&c, 1);
    }
    invalidate_status();
    return line;
}

namespace {

// Abandons whatever was going on; back to the top of the text.
void abandon_after_interrupt() {
    got_interrupt = 0;
    editor.cursor_pos = 0;
    editor.screen_top = 0;
    editor.replay_queue.clear();
    editor.recording = false;
    editor.count = 0;
    editor.current_register = register_default;
    refresh_screen(false);
    draw_status_line();
}

void edit_one_file(const char* name, const char* initial[2]) {
    editor.have_termios = tcgetattr(STDIN_FILENO, &editor.saved_termios) == 0;
    if (editor.have_termios) {
        editor.raw_termios = editor.saved_termios;
        editor.erase_char = editor.raw_termios.c_cc[VERASE];
        editor.raw_termios.c_lflag &= ~(ICANON | ECHO | ECHONL);
        editor.raw_termios.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR);
        editor.raw_termios.c_oflag &= ~ONLCR;
        editor.raw_termios.c_cc[VMIN] = 1;
        editor.raw_termios.c_cc[VTIME] = 0;
        enter_raw_mode();
    }
    query_size();
    new_screen_image();
    editor.last_cursor_row = 0;
    load_file(name);
    // The yank register stays, so text can be carried to the next file;
    // the line kept for U belongs to the old one.
    editor.registers[register_line].clear();
    got_interrupt = 0;
    got_winch = 0;
    got_continue = 0;
    catch_signal(SIGINT, on_interrupt);
    catch_signal(SIGWINCH, on_winch);
    catch_signal(SIGTSTP, on_stop);
    editor.mode = edit_mode::command;
    editor.count = 0;
    editor.opt_tabstop = 8;
    editor.horizontal_offset = 0;
    editor.last_offset = 0;
    editor.replay_queue.clear();
    editor.repeat_buffer.clear();
    editor.recording = false;
    editor.leave_file = false;
    if (!editor.tag_address.empty()) {
        go_to_tag_address(editor.tag_address);
        editor.tag_address.clear();
    }
    for (int i = 0; i < 2; i++) {
        if (!initial[i]) continue;
        std::string lines = initial[i];
        size_t start = 0;
        while (start <= lines.size() && !editor.leave_file) {
            size_t end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size();
            if (end > start) colon_command(lines.substr(start, end - start));
            start = end + 1;
        }
    }
    put_text("\033[1;1H\033[J");
    refresh_screen(true);
    draw_status_line();
    size_t last_line_start = ~static_cast<size_t>(0);
    unsigned last_line_total = 0, lines_now = 0;
    unsigned long last_line_changes = ~0ul;
    while (!editor.leave_file) {
        int key = get_key();
        if (got_interrupt) {
            abandon_after_interrupt();
            continue;
        }
        // A line is another one when it starts elsewhere or lines came or
        // went: after dd the next line sits where the deleted one was.
        size_t start = line_begin(editor.cursor_pos);
        if (editor.modification_count != last_line_changes) {
            last_line_changes = editor.modification_count;
            lines_now = count_newlines(0, editor.buffer.length);
        }
        if (start != last_line_start || lines_now != last_line_total) {
            last_line_start = start;
            last_line_total = lines_now;
            size_t end = line_end(editor.cursor_pos);
            editor.registers[register_line].assign(editor.buffer.text + start,
                                                   end < editor.buffer.length ? end - start + 1 : end - start);
        }
        if (editor.mode == edit_mode::command && key > 0 && key < 128 && strchr("cCdDJoOpPrRxX<>~", key) &&
            !editor.recording && !editor.replaying_key) {
            editor.recording = true;
            editor.repeat_overrun = false;
            editor.repeat_buffer.clear();
            if (editor.count) editor.repeat_buffer = std::to_string(editor.count);
            editor.repeat_buffer.push_back(static_cast<char>(key));
        }
        run_normal_command(key);
        if (got_interrupt) {
            // Seen inside the command (at a prompt, say): not one key later.
            abandon_after_interrupt();
            continue;
        }
        if (editor.mode == edit_mode::command && editor.recording && !(key >= '0' && key <= '9') && key != '"') {
            editor.recording = false;
        }
        if (!editor.recording && editor.repeat_overrun) {
            editor.repeat_buffer.clear();
            editor.repeat_overrun = false;
        }
        if (!keys_waiting()) {
            refresh_screen(false);
            draw_status_line();
        }
    }
    move_terminal_cursor(editor.rows - 1, 0, false);
    put_text("\033[K");
    leave_raw_mode();
    signal(SIGINT, SIG_DFL);
    signal(SIGWINCH, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
}

}  // namespace

}  // namespace vi

// -w (the window size of slow terminals) is taken and has no effect.
constexpr char vi_spec[] = "hCRHc:rt:w:";
constexpr uint32_t VI_H = option_bit(vi_spec, 'h'), VI_C = option_bit(vi_spec, 'C'), VI_R = option_bit(vi_spec, 'R'),
                   VI_FEATURES = option_bit(vi_spec, 'H'), VI_RECOVER = option_bit(vi_spec, 'r');

int vi_main(int argc, char** argv) {
    (void)argc;
    char *command = nullptr, *tag = nullptr, *window = nullptr;
    uint32_t options = parse_options(argv, vi_spec, &command, &tag, &window);
    // No copies are kept while editing, so there is never anything to recover.
    if ((options & VI_RECOVER) && !argv[optind]) {
        puts("No files to recover");
        return 0;
    }
    if (options & VI_FEATURES) {
        fputs(vi::features_text, stdout);
        fflush(stdout);
        show_usage_and_exit();
    }
    if (options & (VI_H | VI_C)) show_usage_and_exit();
    if (options & VI_R) vi::editor.readonly_state |= 2;
    // Past a file size limit a write must fail and say so, not end the
    // editor and take the text with it.
    signal(SIGXFSZ, SIG_IGN);
    // At most 128 characters each, as typed.
    static char exinit_text[129], command_text[129];
    const char* initial[2] = {nullptr, nullptr};
    if (const char* exinit = getenv("EXINIT")) {
        snprintf(exinit_text, sizeof exinit_text, "%s", exinit);
        initial[0] = exinit_text;
    }
    if (command) {
        snprintf(command_text, sizeof command_text, "%s", command);
        initial[1] = command_text;
    }
    vi::editor.file_names = argv + optind;
    vi::editor.file_count = argc - optind;
    static std::string tag_file;
    static char* tag_files[2];
    if (tag) {
        if (vi::find_tag(tag, tag_file, vi::editor.tag_address)) {
            tag_files[0] = tag_file.data();
            vi::editor.file_names = tag_files;
            vi::editor.file_count = 1;
        } else {
            report_error("tag '%s' not found", tag);
            return 1;
        }
    }
    if (vi::editor.file_count == 0) {
        vi::edit_one_file(nullptr, initial);
        return 0;
    }
    for (vi::editor.file_index = 0; vi::editor.file_index < vi::editor.file_count; vi::editor.file_index++) {
        if (vi::editor.file_index < 0) vi::editor.file_index = 0;
        vi::edit_one_file(vi::editor.file_names[vi::editor.file_index], initial);
    }
    return 0;
}
