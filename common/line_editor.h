// Interactive line editing on a terminal, and the key reader under it.
//
// Use from the shell (or any prompting applet):
//
//     line_edit_state* edit = line_edit_state_new(LINE_EDIT_HISTORY | LINE_EDIT_COMPLETION
//                                                 | LINE_EDIT_CALLER_PATH);
//     for (;;) {
//         edit->search_path = path_value;        // only with LINE_EDIT_CALLER_PATH
//         char line[1024];
//         int n = line_editor_read(edit, ps1, line, sizeof line, -1);
//         if (n < 0) break;                      // end of input (errno 0: ^D typed)
//         if (n == 0) continue;                  // ^C: line dropped
//         ...                                    // line holds n bytes, "\n" included
//     }
//
// The prompt takes the escapes \u \h \w \W \$ \e \E \! \xHH, \[ ... \] around
// text that takes no room on the screen, and the usual \n \t \\ and octal.
// When standard input is not a terminal that echoes, the expanded prompt is
// printed and one line is read as it comes. The editor writes to descriptor 1.
#pragma once
#include <csignal>

// Key codes from read_key: bytes 0-255 as read, or one of these.
enum : int {
    KEY_END_OF_INPUT = -1,  // end of file or a read error
    KEY_UP = -2,
    KEY_DOWN = -3,
    KEY_RIGHT = -4,
    KEY_LEFT = -5,
    KEY_HOME = -6,
    KEY_END = -7,
    KEY_INSERT = -8,
    KEY_DELETE = -9,
    KEY_PAGE_UP = -10,
    KEY_PAGE_DOWN = -11,
    KEY_ALT_RIGHT = -36,
    KEY_ALT_LEFT = -37,
    KEY_CTRL_RIGHT = -68,
    KEY_CTRL_LEFT = -69,
    KEY_CURSOR_REPORT = -256,  // "ESC [ row ; column R": see key_reader
    KEY_TIMEOUT = -257,        // nothing arrived within the timeout
    KEY_INTERRUPTED = -258,    // a signal arrived while waiting for the first byte
};

// Bytes read ahead but not yet returned, and the last cursor report.
// Zero-initialise one per input and keep it across calls.
struct key_reader {
    unsigned char pending[8];
    unsigned pending_count;
    unsigned report_row, report_column;  // 1-based, set with KEY_CURSOR_REPORT
};

// Reads one key from fd. timeout_ms < 0 waits for ever. After ESC each
// further byte of a sequence must come within 50 ms; a sequence that matches
// nothing is dropped, a lone ESC is 27.
int read_key(int fd, key_reader* reader, int timeout_ms);
// While set, the signal mask of the wait for a key's first byte: a caller
// blocks the signals whose flags it checks before the wait, and they come
// in only there (as ppoll lets them), so none is missed in between.
extern const sigset_t* key_wait_mask;

enum : unsigned {
    LINE_EDIT_HISTORY = 1,
    LINE_EDIT_COMPLETION = 2,
    LINE_EDIT_CALLER_PATH = 0x10,  // complete commands from search_path, not $PATH
};

constexpr int line_edit_history_max = 255;

// Made once by the caller and passed to every read.
struct line_edit_state {
    unsigned flags;
    const char* search_path;  // read with LINE_EDIT_CALLER_PATH; may be null
    int history_count;
    int history_current;
    int history_max;
    unsigned accepted_lines;  // shown by \! (plus one)
    // One slot more than history_max: the line being edited while browsing.
    char* history[line_edit_history_max + 1];
    key_reader keys;
    // Asked when a signal arrives while waiting for a key (may be null):
    // true when the caller has news to print, such as a finished job. The
    // editor then leaves the line, calls show_news, and draws it again below.
    bool (*news_pending)();
    void (*show_news)();
};

line_edit_state* line_edit_state_new(unsigned flags);
void line_edit_state_free(line_edit_state* state);

// Reads one line into buffer (at most size - 1 bytes, NUL-terminated, size
// capped at 1024). Returns its length including the final "\n" of Enter;
// 0 with an empty buffer for the interrupt character (^C); -1 at end of input,
// with errno 0 when the end-of-file character (^D) was typed on an empty line
// or the input ended, else the read error (EIO once the terminal is gone):
// callers treat every -1 as the end, or they spin on a dead terminal.
// timeout_ms < 0 waits for ever; otherwise -1 with errno EAGAIN when no key
// arrives in time.
int line_editor_read(line_edit_state* state, const char* prompt, char* buffer, int size, int timeout_ms);

// The prompt with its escapes expanded: new memory for the caller, and the
// count of characters that take room on the last line of the screen.
char* expand_prompt_alloc(const char* prompt, unsigned history_number, unsigned* visible_length);
