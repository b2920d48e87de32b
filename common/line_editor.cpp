// Interactive line editing: keys, prompt, history, completion, redraw.
#include "common/line_editor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "common/accounts.h"
#include "common/strings.h"
#include "core/io.h"
#include "core/process.h"
#include "core/wrappers.h"

// ---- characters ----

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits alone decide. ASCII and
// lead bytes fail the test.
bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Bytes a UTF-8 sequence starting with lead should have; 1 for a byte that
// starts none, which then stands for one character of its own.
int sequence_length(unsigned char lead) {
    // Lead bytes 0xc0 and 0xc1 could only begin overlong forms, and those above 0xf4 would pass
    // the end of Unicode, so they fall through to 1 like a stray continuation byte.
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 1;
}

// Length of the character at text[i] (i < length): a whole sequence, or a
// single byte where the sequence is broken.
int char_length(const char* text, int i, int length) {
    int n = sequence_length(static_cast<unsigned char>(text[i]));
    // A sequence cut off by the end of the text counts as broken. The result is at least 1 either
    // way, so loops that step by it always advance.
    if (n > length - i) return 1;
    for (int k = 1; k < n; k++)
        if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return 1;
    return n;
}

struct code_range {
    unsigned first, last;
};

// Characters a terminal draws two cells wide (East Asian wide and
// full-width forms, emoji shown as pictures).
// clang-format off
constexpr code_range wide_characters[] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},   {0x23f0, 0x23f0},
    {0x23f3, 0x23f3},   {0x25fd, 0x25fe},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267f, 0x267f},
    {0x2693, 0x2693},   {0x26a1, 0x26a1},   {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},
    {0x26ce, 0x26ce},   {0x26d4, 0x26d4},   {0x26ea, 0x26ea},   {0x26f2, 0x26f3},   {0x26f5, 0x26f5},
    {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},   {0x2728, 0x2728},
    {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27b0, 0x27b0},   {0x27bf, 0x27bf},   {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},
    {0x2e80, 0x303e},   {0x3041, 0x3247},   {0x3250, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},
    {0xa960, 0xa97f},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe10, 0xfe19},   {0xfe30, 0xfe6f},
    {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x16fe0, 0x16fe4}, {0x17000, 0x18cff}, {0x1aff0, 0x1b2ff},
    {0x1f004, 0x1f004}, {0x1f0cf, 0x1f0cf}, {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a}, {0x1f200, 0x1f202},
    {0x1f210, 0x1f23b}, {0x1f240, 0x1f248}, {0x1f250, 0x1f251}, {0x1f260, 0x1f265}, {0x1f300, 0x1f320},
    {0x1f32d, 0x1f335}, {0x1f337, 0x1f37c}, {0x1f37e, 0x1f393}, {0x1f3a0, 0x1f3ca}, {0x1f3cf, 0x1f3d3},
    {0x1f3e0, 0x1f3f0}, {0x1f3f4, 0x1f3f4}, {0x1f3f8, 0x1f43e}, {0x1f440, 0x1f440}, {0x1f442, 0x1f4fc},
    {0x1f4ff, 0x1f53d}, {0x1f54b, 0x1f54e}, {0x1f550, 0x1f567}, {0x1f57a, 0x1f57a}, {0x1f595, 0x1f596},
    {0x1f5a4, 0x1f5a4}, {0x1f5fb, 0x1f64f}, {0x1f680, 0x1f6c5}, {0x1f6cc, 0x1f6cc}, {0x1f6d0, 0x1f6d2},
    {0x1f6d5, 0x1f6d7}, {0x1f6dc, 0x1f6df}, {0x1f6eb, 0x1f6ec}, {0x1f6f4, 0x1f6fc}, {0x1f7e0, 0x1f7eb},
    {0x1f7f0, 0x1f7f0}, {0x1f90c, 0x1f93a}, {0x1f93c, 0x1f945}, {0x1f947, 0x1f9ff}, {0x1fa70, 0x1faff},
    {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};
// clang-format on

// Marks drawn on the character before them, and invisible format characters.
// clang-format off
constexpr code_range zero_width_characters[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x05bf, 0x05bf},   {0x05c1, 0x05c2},
    {0x05c4, 0x05c5}, {0x05c7, 0x05c7}, {0x0610, 0x061a}, {0x064b, 0x065f},   {0x0670, 0x0670},
    {0x06d6, 0x06dc}, {0x06df, 0x06e4}, {0x06e7, 0x06e8}, {0x06ea, 0x06ed},   {0x0e31, 0x0e31},
    {0x0e34, 0x0e3a}, {0x0e47, 0x0e4e}, {0x1160, 0x11ff}, {0x1ab0, 0x1aff},   {0x1dc0, 0x1dff},
    {0x200b, 0x200f}, {0x2060, 0x2064}, {0x20d0, 0x20ff}, {0x302a, 0x302d},   {0x3099, 0x309a},
    {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xfeff, 0xfeff}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
    {0xe0100, 0xe01ef},
};
// clang-format on

bool in_ranges(unsigned code, const code_range* ranges, size_t count) {
    size_t low = 0, high = count;
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (code > ranges[mid].last) low = mid + 1;
        else if (code < ranges[mid].first) high = mid;
        else return true;
    }
    return false;
}

// Cells the character at text[i] takes on the screen: 0, 1 or 2. A broken
// sequence is one byte that the terminal shows as one cell.
unsigned char_cells(const char* text, int i, int length) {
    int n = char_length(text, i, length);
    // Plain ASCII leaves here as well, so a control byte also counts as one cell.
    if (n == 1) return 1;
    const auto* p = reinterpret_cast<const unsigned char*>(text + i);
    // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07
    // for four. For the bytes e4 b8 ad this gives 0x4, then 0x138, then 0x4e2d, which lies in a
    // wide range and takes 2 cells.
    unsigned code = p[0] & (0x7f >> n);
    for (int k = 1; k < n; k++) code = code << 6 | (p[k] & 0x3f);
    // The zero-width table has to be asked first, since some of its marks, such as 0x302a to
    // 0x302d and 0x3099, also lie inside ranges of the wide table.
    if (in_ranges(code, zero_width_characters, std::size(zero_width_characters))) return 0;
    if (in_ranges(code, wide_characters, std::size(wide_characters))) return 2;
    return 1;
}

// Length of the character at text[i] with the marks that follow it: the
// cursor steps over them as one, and deletes them as one.
int cluster_length(const char* text, int i, int length) {
    // The first character is taken whatever its width, so a mark with nothing before it still
    // forms a cluster and the result is never 0 for i < length.
    int end = i + char_length(text, i, length);
    while (end < length && char_cells(text, end, length) == 0) end += char_length(text, end, length);
    return end - i;
}

// Screen cells taken by text when nothing wraps.
unsigned count_cells(const char* text, int length) {
    unsigned cells = 0;
    // Steps by character, not by cluster; marks add 0, so the sum is the same.
    for (int i = 0; i < length; i += char_length(text, i, length)) cells += char_cells(text, i, length);
    return cells;
}

}  // namespace

// ---- key reader ----

const sigset_t* key_wait_mask;

namespace {

// The bytes after ESC, the last one with its top bit set, then minus the code.
// clang-format off
constexpr unsigned char escape_sequences[] = {
    'O', 'A' | 0x80, 2,   'O', 'B' | 0x80, 3,   'O', 'C' | 0x80, 4,   'O', 'D' | 0x80, 5,
    'O', 'H' | 0x80, 6,   'O', 'F' | 0x80, 7,   '[', 'A' | 0x80, 2,   '[', 'B' | 0x80, 3,
    '[', 'C' | 0x80, 4,   '[', 'D' | 0x80, 5,   '[', 'H' | 0x80, 6,   '[', 'F' | 0x80, 7,
    '[', '1', '~' | 0x80, 6,   '[', '2', '~' | 0x80, 8,   '[', '3', '~' | 0x80, 9,
    '[', '4', '~' | 0x80, 7,   '[', '5', '~' | 0x80, 10,  '[', '6', '~' | 0x80, 11,
    '[', '7', '~' | 0x80, 6,   '[', '8', '~' | 0x80, 7,
    '[', '1', ';', '5', 'C' | 0x80, 68,   '[', '1', ';', '5', 'D' | 0x80, 69,
    '[', '1', ';', '3', 'C' | 0x80, 36,   '[', '1', ';', '3', 'D' | 0x80, 37,
};
// clang-format on

constexpr int sequence_byte_ms = 50;

// Walks the packed table entry by entry and returns the negated code, or 0 for no match. For ESC [
// 3 ~ the caller passes the three bytes "[3~" and gets -9. Negative results cannot collide with
// ordinary bytes, which are 0 to 255.
int lookup_sequence(const unsigned char* seq, unsigned length) {
    const unsigned char* p = escape_sequences;
    const unsigned char* end = escape_sequences + sizeof escape_sequences;
    while (p < end) {
        unsigned n = 0;
        while (!(p[n] & 0x80)) n++;
        // Now n counts the bytes of the entry including the marked last one, so p[n] is its code
        // and the next entry starts at p + n + 1.
        n++;
        bool same = n == length;
        for (unsigned i = 0; same && i < n; i++)
            if ((p[i] & 0x7f) != seq[i]) same = false;
        if (same) return -static_cast<int>(p[n]);
        p += n + 1;
    }
    return 0;
}

// One byte, from the read-ahead first. timeout_ms < 0 waits for ever.
// A signal while waiting gives KEY_INTERRUPTED only when interruptible.
int next_byte(int fd, key_reader* reader, int timeout_ms, bool interruptible) {
    if (reader->pending_count) {
        int c = reader->pending[0];
        reader->pending_count--;
        memmove(reader->pending, reader->pending + 1, reader->pending_count);
        return c;
    }
    const sigset_t* mask = interruptible ? key_wait_mask : nullptr;
    for (;;) {
        if (timeout_ms >= 0 || mask) {
            struct pollfd p = {fd, POLLIN, 0};
            timespec limit = {timeout_ms / 1000, timeout_ms % 1000 * 1000000L};
            int ready = ppoll(&p, 1, timeout_ms >= 0 ? &limit : nullptr, mask);
            if (ready < 0) {
                if (errno == EINTR && !interruptible) continue;
                return errno == EINTR ? KEY_INTERRUPTED : KEY_END_OF_INPUT;
            }
            if (ready == 0) {
                errno = EAGAIN;
                return KEY_TIMEOUT;
            }
        }
        unsigned char c;
        ssize_t n = read(fd, &c, 1);
        if (n == 1) return c;
        if (n == 0) {
            errno = 0;
            return KEY_END_OF_INPUT;
        }
        if (errno == EINTR) {
            if (interruptible) return KEY_INTERRUPTED;
            continue;
        }
        if (errno == EAGAIN) {
            struct pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
            continue;
        }
        return KEY_END_OF_INPUT;
    }
}

void push_back(key_reader* reader, int c) {
    if (reader->pending_count < sizeof reader->pending)
        reader->pending[reader->pending_count++] = static_cast<unsigned char>(c);
}

// "row;column" of a cursor position report; false when it is not one.
bool parse_cursor_report(const unsigned char* params, unsigned length, key_reader* reader) {
    // The field pointer moves from row to column at the semicolon, and digits tells whether the
    // current field has had a digit. "12;40" gives row 12 and column 40, while "12", ";40" and
    // "12;" are refused.
    unsigned row = 0, column = 0, *field = &row;
    bool digits = false;
    for (unsigned i = 0; i < length; i++) {
        if (params[i] == ';' && field == &row && digits) {
            field = &column;
            digits = false;
        } else if (params[i] >= '0' && params[i] <= '9') {
            *field = *field * 10 + (params[i] - '0');
            // Checked after each digit, so a value is at most 100000 before it is multiplied again
            // and cannot overflow.
            if (*field > 100000) return false;
            digits = true;
        } else {
            return false;
        }
    }
    if (field != &column || !digits) return false;
    // The reader is written only once the whole report has been accepted; a refused one leaves the
    // earlier values alone.
    reader->report_row = row;
    reader->report_column = column;
    return true;
}

}  // namespace

int read_key(int fd, key_reader* reader, int timeout_ms) {
    for (;;) {
        // Only this first byte uses the caller's timeout and may be broken off by a signal. Once
        // ESC has arrived, signals no longer end the read, so a sequence is not split by one.
        int c = next_byte(fd, reader, timeout_ms, true);
        if (c != 27) return c;
        int first = next_byte(fd, reader, sequence_byte_ms, false);
        if (first == KEY_TIMEOUT || first == KEY_END_OF_INPUT) return 27;
        if (first != '[' && first != 'O') {
            // ESC then an unrelated key (ESC ESC, ESC j in vi): keep the key.
            push_back(reader, first);
            return 27;
        }
        // Holds the bytes after ESC, with '[' or 'O' at index 0.
        unsigned char seq[16];
        unsigned length = 0;
        seq[length++] = static_cast<unsigned char>(first);
        bool complete = false;
        for (;;) {
            int b = next_byte(fd, reader, sequence_byte_ms, false);
            if (b < 0) break;  // too slow or the end: nothing that matches
            // After 'O' the very next byte ends the sequence. After '[' a byte from 0x40 to 0x7e
            // ends it, and bytes from 0x20 to 0x3f are parameters that keep it going.
            if (first == 'O' || (b >= 0x40 && b <= 0x7e)) {
                if (length < sizeof seq) seq[length++] = static_cast<unsigned char>(b);
                // Surplus parameter bytes are not stored, and the final byte then fills the last
                // slot. A full array therefore means a sequence that may have been cut, which is
                // dropped rather than looked up.
                complete = length < sizeof seq;
                break;
            }
            if (b < 0x20 || b > 0x3f) {
                // Not part of any sequence: drop what came so far, keep the byte.
                push_back(reader, b);
                break;
            }
            if (length < sizeof seq - 1) seq[length++] = static_cast<unsigned char>(b);
        }
        // Slow, broken or overlong sequences produce no key; reading starts again with a fresh
        // timeout.
        if (!complete) continue;
        int code = lookup_sequence(seq, length);
        if (code) return code;
        // The length minus 2 leaves out the '[' and the 'R', so ESC [ 5 ; 10 R passes on "5;10".
        // The table is tried first, and a report is the only other sequence that yields a key.
        if (first == '[' && seq[length - 1] == 'R' && parse_cursor_report(seq + 1, length - 2, reader))
            return KEY_CURSOR_REPORT;
        // Unknown sequence (F-keys and the like): dropped, read on.
    }
}

// ---- prompt ----

namespace {

struct prompt_text {
    std::string shown;    // bytes to write
    std::string visible;  // the characters that take room, with the newlines
};

// The result is the directory with the home part shown as "~".
std::string current_directory_for_prompt(const char* home) {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return "(unknown)";
    std::string dir = cwd;
    free(cwd);
    size_t n = home ? strlen(home) : 0;
    // The character after the prefix must be a slash or the end. With home /home/a, the directory
    // /home/a/src becomes ~/src but /home/ab stays as it is.
    if (n && dir.compare(0, n, home) == 0 && (dir.size() == n || dir[n] == '/')) dir.replace(0, n, "~");
    return dir;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 folds upper case onto lower case, so 'A' (0x41) becomes 'a' (0x61) and
    // gives 10.
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes the backslash escapes in one pass and builds two strings side by side. Text between \[
// and \] goes to shown but not to visible, so colour sequences placed there do not upset the
// column arithmetic. A null prompt gives two empty strings.
prompt_text expand_prompt(const char* prompt, unsigned history_number, const char* user, const char* home) {
    prompt_text result;
    bool hidden = false;
    auto add = [&](const std::string& text) {
        result.shown += text;
        if (!hidden) result.visible += text;
    };
    for (const char* p = prompt ? prompt : ""; *p;) {
        if (*p != '\\') {
            add(std::string(1, *p++));
            continue;
        }
        p++;
        char c = *p;
        // A backslash at the very end has nothing to escape and is shown as itself.
        if (c == '\0') {
            add("\\");
            break;
        }
        p++;
        switch (c) {
        case 'u': add(user ? user : ""); break;
        case 'h': {
            char host[256];
            if (gethostname(host, sizeof host) != 0) host[0] = '\0';
            host[sizeof host - 1] = '\0';
            add(std::string(host, strcspn(host, ".")));
            break;
        }
        case 'w': add(current_directory_for_prompt(home)); break;
        case 'W': {
            std::string dir = current_directory_for_prompt(home);
            size_t slash = dir.find_last_of('/');
            // Keeps the last part of the path, so ~/src becomes src. The size test spares the root
            // directory, which would otherwise turn into an empty string.
            if (slash != std::string::npos && dir.size() > 1) dir.erase(0, slash + 1);
            add(dir);
            break;
        }
        case '$': add(geteuid() == 0 ? "#" : "$"); break;
        case 'e':
        case 'E': add("\033"); break;
        case '!': add(std::to_string(history_number)); break;
        case 'x': {
            int value = 0, digits = 0;
            while (digits < 2 && hex_digit(*p) >= 0) {
                value = value * 16 + hex_digit(*p++);
                digits++;
            }
            // At most two digits are taken, so \x1b4 is byte 0x1b followed by the character 4. A
            // value of 0, or no digit at all, becomes '?' because a zero byte would end the text
            // early where it is used as a C string.
            add(std::string(1, value ? static_cast<char>(value) : '?'));
            break;
        }
        case '[': hidden = true; break;
        case ']': hidden = false; break;
        default: {
            // The cursor points at the character after the backslash. If parse_escape leaves it
            // there, the sequence was not recognised.
            const char* cursor = p - 1;
            char decoded = parse_escape(&cursor);
            if (cursor == p - 1) {
                // Not an escape: the backslash stands, the character follows.
                add("\\");
                p--;
            } else {
                add(std::string(1, decoded));
                p = cursor;
            }
            break;
        }
        }
    }
    return result;
}

}  // namespace

// The returned copy belongs to the caller. If visible_length is not null it receives the cells of
// the last prompt line alone, since that is the line the input shares.
char* expand_prompt_alloc(const char* prompt, unsigned history_number, unsigned* visible_length) {
    const user_record* me = user_by_uid(geteuid());
    std::string user = me ? me->name : "";
    std::string home = me ? me->home : "";
    prompt_text text = expand_prompt(prompt, history_number, user.c_str(), home.c_str());
    if (visible_length) {
        size_t nl = text.visible.rfind('\n');
        size_t start = nl == std::string::npos ? 0 : nl + 1;
        *visible_length = count_cells(text.visible.data() + start, static_cast<int>(text.visible.size() - start));
    }
    return checked_strdup(text.shown.c_str());
}

// ---- editing state ----

line_edit_state* line_edit_state_new(unsigned flags) {
    // The zeroed block gives empty history slots, no bytes waiting in the key reader and null
    // callbacks, which the rest of the code tests for.
    auto* state = static_cast<line_edit_state*>(checked_zalloc(sizeof(line_edit_state)));
    state->flags = flags;
    state->history_max = line_edit_history_max;
    return state;
}

void line_edit_state_free(line_edit_state* state) {
    if (!state) return;
    // Walks the whole array rather than history_count entries, so a line still parked in the
    // editing slot is freed too; free accepts the null slots.
    for (char* entry : state->history) free(entry);
    free(state);
}

namespace {

// The signal handler does no more than set this flag. line_editor_read looks at it after each key
// and does the redraw outside the handler.
volatile sig_atomic_t window_changed;

void note_window_change(int) { window_changed = 1; }

constexpr char word_breaks[] = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
constexpr char needs_backslash[] = " `\"#$%^&*()=+{}[]:;'|\\<>?";

// One call of line_editor_read.
struct edit_session {
    line_edit_state* state;
    char* buf;
    int size;  // the buffer's size; the line holds at most size - 2 bytes
    int len;
    int cursor;
    int at;  // index of the character under the terminal's cursor
    unsigned width;
    prompt_text prompt;
    unsigned prompt_len;          // room taken on the prompt's last line
    unsigned prompt_rows_before;  // rows of the lines before that one
    std::string user, home;
    std::vector<std::string> candidates;
    size_t candidate_name_offset;  // where the listed part of a candidate starts
    bool listing_armed;            // the last key was a Tab that found several
    std::string out;
    unsigned char intr_char, eof_char;
    char partial[4];  // a typed UTF-8 sequence not yet complete
    int partial_length;
};

// The helpers below all work on this one session, so a second line_editor_read must not start
// before the first has returned. Between steps ed.at must match where the terminal's cursor really
// is, because movements are worked out from it.
edit_session ed;

// Output is gathered in ed.out and sent in one go, so a redraw made of many small pieces does not
// reach the terminal bit by bit.
void flush_output() {
    if (!ed.out.empty()) write_all(STDOUT_FILENO, ed.out.data(), ed.out.size());
    ed.out.clear();
}

void emit(const char* text) { ed.out += text; }

void emitf(const char* format, unsigned n) {
    char text[32];
    snprintf(text, sizeof text, format, n);
    ed.out += text;
}

void beep() { ed.out += '\a'; }

// Depends on ed.width and has to run again whenever that changes. Only the visible text is
// measured.
void measure_prompt() {
    const std::string& v = ed.prompt.visible;
    size_t last_nl = v.rfind('\n');
    ed.prompt_rows_before = 0;
    if (last_nl != std::string::npos) {
        size_t start = 0;
        while (start <= last_nl) {
            size_t nl = v.find('\n', start);
            unsigned length = count_cells(v.data() + start, static_cast<int>(nl - start));
            // Rounds up to whole rows, with an empty line still taking one. At width 80, 80 cells
            // give (80 + 79) / 80 = 1 row and 81 give 2.
            ed.prompt_rows_before += length == 0 ? 1 : (length + ed.width - 1) / ed.width;
            start = nl + 1;
        }
        ed.prompt_len = count_cells(v.data() + last_nl + 1, static_cast<int>(v.size() - last_nl - 1));
    } else {
        ed.prompt_len = count_cells(v.data(), static_cast<int>(v.size()));
    }
}

// Steps by cluster, so a letter and its combining marks are passed together. At the end of the
// line it stays at ed.len.
int next_char(int i) { return i < ed.len ? i + cluster_length(ed.buf, i, ed.len) : ed.len; }

// The first character boundary at or after i: edits can join bytes into
// one character (a lead byte meeting its continuation), and the cursor must
// never stand inside one.
int boundary_from(int i) {
    int at = 0;
    while (at < i && at < ed.len) at = next_char(at);
    return at;
}

// The start of the character that holds buf[i].
int char_start(int i) {
    int at = 0;
    while (at < ed.len) {
        int next = next_char(at);
        if (next > i) break;
        at = next;
    }
    return at;
}

// Any byte of the previous cluster will do for char_start, and i - 1 is its last one.
int previous_char(int i) { return i <= 0 ? 0 : char_start(i - 1); }

// A wide character never straddles two rows: one that would start in the
// last column goes to the next row, and that column stays blank.
bool wraps_early(unsigned position, unsigned cells) {
    return cells == 2 && ed.width > 1 && position % ed.width == ed.width - 1;
}

// Screen cells from the start of the prompt's last line to buf[index].
unsigned position_of(int index) {
    unsigned position = ed.prompt_len;
    for (int i = 0; i < index && i < ed.len; i = next_char(i)) {
        unsigned cells = char_cells(ed.buf, i, ed.len);
        // At width 80 with a prompt of 78 cells, "a" moves the position to 79. A wide character
        // next would start in the last column, so it is counted from 80 and ends at 82, which is
        // row 1, column 2.
        if (wraps_early(position, cells)) position++;
        position += cells;
    }
    return position;
}
unsigned row_of(int index) { return position_of(index) / ed.width; }
unsigned column_of(int index) { return position_of(index) % ed.width; }

// Writes the text from the terminal's position up to index to; the line
// wraps with a carriage return and newline, never on the terminal's own.
void put_text_to(int to) {
    // Computed once and then advanced by the same rules as position_of. The two must stay in step,
    // or later cursor movements land in the wrong cell.
    unsigned position = position_of(ed.at);
    while (ed.at < to) {
        int next = next_char(ed.at);
        unsigned cells = char_cells(ed.buf, ed.at, ed.len);
        if (wraps_early(position, cells)) {
            // The space blanks the column that is left free, which may still show an older
            // character.
            emit(" \r\n");
            position++;
        }
        ed.out.append(ed.buf + ed.at, next - ed.at);
        ed.at = next;
        position += cells;
        // A full row is ended at once, so the terminal's cursor really stands where row_of and
        // column_of say. The test on cells keeps a zero-width character at the start of a row from
        // adding a second line break.
        if (cells && position % ed.width == 0) emit("\r\n");
    }
}

void move_to(int index) {
    // Forward movement rewrites the text in between, which also carries the cursor across row
    // ends. Backward movement uses cursor sequences and writes no text.
    if (index > ed.at) {
        put_text_to(index);
        return;
    }
    if (index == ed.at) return;
    unsigned row = row_of(ed.at), column = column_of(ed.at);
    unsigned to_row = row_of(index), to_column = column_of(index);
    if (to_row == row) {
        unsigned n = column - to_column;
        // Up to four backspaces are no longer than the sequence ESC [ 4 D, which is itself four
        // bytes.
        if (n <= 4) ed.out.append(n, '\b');
        else emitf("\033[%uD", n);
    } else {
        // The index is smaller and the row differs, so the target row is above and the count is at
        // least 1. The column is then counted from the left edge; 0 is skipped because terminals
        // read a count of 0 as 1.
        emitf("\r\033[%uA", row - to_row);
        if (to_column) emitf("\033[%uC", to_column);
    }
    ed.at = index;
}

// With the terminal's cursor at the start of the prompt's first row.
void draw_all() {
    emit("\r");
    ed.out += ed.prompt.shown;
    // A prompt that fills its last row exactly leaves the cursor waiting to wrap.
    if (ed.prompt_len && ed.prompt_len % ed.width == 0) emit("\r\n");
    // Printing the prompt leaves the cursor where the first byte of the line belongs.
    ed.at = 0;
    put_text_to(ed.len);
    // Clears what an earlier, longer line may have left behind the text.
    emit("\033[J");
    move_to(ed.cursor);
}

void go_to_first_row() {
    // The cursor's row within the input plus the prompt lines above it. Width and buffer must
    // still be those the screen was drawn with, so callers use this before changing either. The
    // column is left alone, as draw_all starts with a carriage return.
    unsigned up = row_of(ed.at) + ed.prompt_rows_before;
    if (up) emitf("\033[%uA", up);
}

// Rewrites the line from index from on after a change there; the screen
// before from still shows the text.
void redraw_rest(int from) {
    move_to(from);
    put_text_to(ed.len);
    emit("\033[J");
    move_to(ed.cursor);
}

// Replaces remove bytes at from by count bytes of text and redraws.
void replace_text(int from, int remove, const char* text, int count) {
    // Two bytes stay free for the newline and the terminating zero that line_editor_read adds.
    // With a size of 1024 the line can hold 1022 bytes. A change that does not fit is refused
    // whole.
    if (ed.len - remove + count > ed.size - 2) {
        beep();
        return;
    }
    // Has to come before the buffer changes, because move_to works out rows and columns from the
    // text that is on the screen.
    if (ed.at > from) move_to(from);
    // Moves the tail first, in either direction, which opens or closes the gap for the new bytes.
    // The text must not point into ed.buf, since this would shift it.
    memmove(ed.buf + from + count, ed.buf + from + remove, ed.len - from - remove);
    memcpy(ed.buf + from, text, count);
    ed.len += count - remove;
    ed.buf[ed.len] = '\0';
    // A cursor behind the replaced part moves along with the tail: replacing 2 bytes at 3 by 4
    // bytes takes it from 5 to 7. One inside the replaced part falls back to its start.
    if (ed.cursor >= from + remove) ed.cursor += count - remove;
    else if (ed.cursor > from) ed.cursor = from;
    ed.cursor = boundary_from(ed.cursor);
    // The character before from may have taken in bytes of the new text.
    from = char_start(from);
    redraw_rest(from);
}

void delete_range(int from, int to) {
    if (from >= to) return;
    // With the cursor already at from, replace_text has no reason to shift it. An empty range has
    // returned before this without a redraw.
    ed.cursor = from;
    replace_text(from, to - from, "", 0);
}

void set_cursor(int index) {
    ed.cursor = index;
    move_to(index);
}

void move_past_line() {
    move_to(ed.len);
    unsigned pos = position_of(ed.len);
    // When the text ends exactly at the right edge, put_text_to has already gone to the next row,
    // and another line break would leave a blank one. Position 0 is an empty line with no prompt,
    // which still needs its break.
    if (pos == 0 || pos % ed.width != 0) emit("\r\n");
}

bool is_break(char c) { return strchr(word_breaks, c) != nullptr; }

// Skips separators to the left and then the word before them. In "ls a-b" the stops from the end
// are 5 and then 3.
int word_left() {
    int i = ed.cursor;
    while (i > 0 && is_break(ed.buf[i - 1])) i--;
    while (i > 0 && !is_break(ed.buf[i - 1])) i--;
    return i;
}

// Skips the rest of the word and then the separators, so it stops at the start of the next word;
// in "ls a-b" index 3 leads to 5.
int word_right() {
    int i = ed.cursor;
    while (i < ed.len && !is_break(ed.buf[i])) i++;
    while (i < ed.len && is_break(ed.buf[i])) i++;
    return i;
}

// ---- history ----

void history_step(int direction) {
    // The slot at history_count is not an entry but a place for the line being typed. It is filled
    // when the user steps away from it, so stepping down again brings the unfinished line back.
    line_edit_state* st = ed.state;
    int target = st->history_current + direction;
    if (!(st->flags & LINE_EDIT_HISTORY) || target < 0 || target > st->history_count || !st->history[target]) {
        beep();
        return;
    }
    // The text as it stands replaces the slot being left, so edits made to an older entry are kept
    // in the history even if another line is accepted.
    free(st->history[st->history_current]);
    st->history[st->history_current] = checked_strndup(ed.buf, ed.len);
    st->history_current = target;
    const char* entry = st->history[target];
    size_t n = strlen(entry);
    if (n > static_cast<size_t>(ed.size - 2)) {
        // Cut to a smaller buffer, but never through a character.
        n = ed.size - 2;
        while (n > 0 && is_continuation(static_cast<unsigned char>(entry[n]))) n--;
    }
    // Up to the first row while the screen still shows the line being left.
    go_to_first_row();
    memcpy(ed.buf, entry, n);
    ed.len = ed.cursor = static_cast<int>(n);
    ed.buf[ed.len] = '\0';
    draw_all();
}

// Empties the editing slot, which must be null again before the next read or before history_count
// grows onto it.
void forget_edited_line() {
    line_edit_state* st = ed.state;
    free(st->history[st->history_count]);
    st->history[st->history_count] = nullptr;
}

void remember_line() {
    line_edit_state* st = ed.state;
    forget_edited_line();
    if (!(st->flags & LINE_EDIT_HISTORY) || ed.len == 0) return;
    // A line equal to the newest entry is not stored again. The comparison relies on ed.buf not
    // having its newline yet.
    if (st->history_count && strcmp(st->history[st->history_count - 1], ed.buf) == 0) return;
    int max = std::clamp(st->history_max, 1, line_edit_history_max);
    while (st->history_count >= max) {
        free(st->history[0]);
        // Moves history_count pointers, which takes in the empty editing slot. With 3 entries,
        // slots 1 to 3 go to 0 to 2, then slot 3 is cleared and the count drops to 2.
        memmove(st->history, st->history + 1, sizeof(char*) * st->history_count);
        st->history[st->history_count--] = nullptr;
    }
    st->history[st->history_count++] = checked_strdup(ed.buf);
}

// ---- completion ----

enum class completion_kind { command, directory, file };

struct word_at_cursor {
    int start;          // where the word begins in the buffer
    std::string value;  // with the quoting removed
    completion_kind kind;
};

bool starts_command(const std::string& word) {
    // After one of these words a command is still expected, so find_word does not count them as
    // the command name.
    static constexpr const char* keywords[] = {"!", "if", "then", "else", "elif", "do", "while", "until", "time"};
    for (const char* k : keywords)
        if (word == k) return true;
    return false;
}

// NAME=value before a command: the command is the word after it.
bool is_assignment(const std::string& word) {
    size_t eq = word.find('=');
    // "A1=x" passes, while "=x", "1A=x" and "a-b=c" do not and count as ordinary words.
    if (eq == 0 || eq == std::string::npos || (word[0] >= '0' && word[0] <= '9')) return false;
    for (size_t i = 0; i < eq; i++)
        if (!isalnum(static_cast<unsigned char>(word[i])) && word[i] != '_') return false;
    return true;
}

// The word before the cursor, honouring quotes, backslashes and $'...'.
word_at_cursor find_word() {
    // Scans from the start of the line to the cursor, since quoting can only be known from there.
    // At each unquoted delimiter the word is dropped and a new one begins; what is left at the end
    // is the word to complete, and the words counted so far decide its kind.
    word_at_cursor w{0, "", completion_kind::command};
    int words_in_command = 0;
    std::string command_name;
    bool in_word = false, redirect_pending = false;
    char quote = 0;
    const char* b = ed.buf;
    for (int i = 0; i < ed.cursor; i++) {
        char c = b[i];
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else w.value += c;
            continue;
        }
        if (quote == '$') {
            if (c == '\'') {
                quote = 0;
            } else if (c == '\\' && i + 1 < ed.cursor) {
                // The copy ends at the cursor, so parse_escape cannot take in text to the right of
                // it.
                std::string rest(b + i + 1, ed.cursor - i - 1);
                const char* cursor = rest.c_str();
                if (*cursor == '\'' || *cursor == '"') {
                    w.value += *cursor++;
                } else {
                    char decoded = parse_escape(&cursor);
                    if (cursor == rest.c_str()) cursor++;  // unknown: backslash stays, char follows
                    w.value += decoded;
                }
                i += static_cast<int>(cursor - rest.c_str());
            } else {
                w.value += c;
            }
            continue;
        }
        // Within double quotes a backslash escapes only the four characters tested below; before
        // any other it stays part of the word.
        if (quote == '"') {
            if (c == '"') quote = 0;
            else if (c == '\\' && i + 1 < ed.cursor && strchr("\"\\$`", b[i + 1])) w.value += b[++i];
            else w.value += c;
            continue;
        }
        if (c == '\\') {
            // The next character is taken literally, so an escaped space does not end the word. A
            // backslash right before the cursor adds nothing.
            if (i + 1 < ed.cursor) w.value += b[++i];
            in_word = true;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            // Set on the opening quote, so that an empty pair of quotes still counts as a word.
            in_word = true;
            continue;
        }
        if (c == '$' && i + 1 < ed.cursor && b[i + 1] == '\'') {
            quote = '$';
            in_word = true;
            i++;
            continue;
        }
        bool blank = c == ' ' || c == '\t';
        bool separator = strchr(";&|({", c) != nullptr;
        bool redirect = c == '<' || c == '>';
        // ">&" and "<&" stay one operator.
        if (c == '&' && i > 0 && (b[i - 1] == '>' || b[i - 1] == '<')) separator = false, redirect = true;
        if (!blank && !separator && !redirect) {
            w.value += c;
            in_word = true;
            continue;
        }
        if (in_word) {
            // The target of a redirection is not a word of the command. In "<in gr" the word "gr"
            // is therefore still completed as a command.
            if (redirect_pending) {
                redirect_pending = false;
            } else {
                if (words_in_command == 0) command_name = w.value;
                // Keywords and assignments leave the count at 0, so in "if gr" and "A=1 gr" the
                // word "gr" is in command position.
                if (!(words_in_command == 0 && (starts_command(w.value) || is_assignment(w.value)))) words_in_command++;
            }
        }
        w.value.clear();
        in_word = false;
        // The start lies before any opening quote, so the replaced range later covers the raw text
        // with its quoting and not just the value.
        w.start = i + 1;
        if (separator) {
            words_in_command = 0;
            command_name.clear();
            redirect_pending = false;
        }
        if (redirect) redirect_pending = true;
    }
    if (redirect_pending || words_in_command > 0) {
        // An argument of cd offers directories only, but "cd >" is followed by a file name like
        // any other redirection.
        w.kind = command_name == "cd" && !redirect_pending ? completion_kind::directory : completion_kind::file;
    } else if (w.value.find('/') != std::string::npos) {
        // A command typed with a slash is a path and is not looked up in the search path.
        w.kind = completion_kind::file;
    }
    return w;
}

bool is_directory(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as one.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds the names in dir that start with prefix, as shown + name.
void collect_from(const std::string& dir, const std::string& shown, const std::string& prefix, bool directories_only) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        // With nothing typed, "." and ".." are left out, but other names with a leading dot are
        // still offered.
        if (prefix.empty() && (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)) continue;
        if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        std::string path = dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
        bool directory = is_directory(path);
        if (directories_only && !directory) continue;
        // The slash shows in the listing and also tells complete that the word can go on.
        ed.candidates.push_back(shown + name + (directory ? "/" : ""));
    }
    closedir(d);
}

void collect_candidates(const word_at_cursor& w) {
    ed.candidates.clear();
    ed.candidate_name_offset = 0;
    if (w.kind == completion_kind::command) {
        const char* path = (ed.state->flags & LINE_EDIT_CALLER_PATH) ? ed.state->search_path : getenv("PATH");
        // With no search path at all there are no candidates, and complete answers with a beep.
        if (path) {
            for (const char* p = path;;) {
                const char* colon = strchrnul(p, ':');
                // An empty element stands for the current directory, so "a::b" searches a, then
                // ".", then b.
                collect_from(colon == p ? "." : std::string(p, colon - p), "", w.value, false);
                if (!*colon) break;
                p = colon + 1;
            }
        }
    } else {
        size_t slash = w.value.rfind('/');
        std::string shown = slash == std::string::npos ? "" : w.value.substr(0, slash + 1);
        std::string prefix = w.value.substr(shown.size());
        // The directory is opened with home filled in, while candidates keep the form that was
        // typed. For "~/sr" and home /home/a, shown is "~/", the prefix is "sr" and the directory
        // read is /home/a/.
        std::string dir = shown;
        if (dir.compare(0, 2, "~/") == 0) dir.replace(0, 1, ed.home);
        collect_from(dir, shown, prefix, w.kind == completion_kind::directory);
        ed.candidate_name_offset = shown.size();
    }
    // The order serves three purposes: unique needs equal names side by side, the listing is
    // alphabetical, and complete compares just the first and last candidate. A command found in
    // two directories ends up listed once.
    std::sort(ed.candidates.begin(), ed.candidates.end());
    ed.candidates.erase(std::unique(ed.candidates.begin(), ed.candidates.end()), ed.candidates.end());
}

// The text to insert for a candidate: specials behind a backslash, control
// characters in $'...' so that no raw newline lands in the line.
std::string escape_candidate(const std::string& text, bool whole_word) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = text[i];
        if (c < 32 || c == 127) {
            static constexpr char letters[] = "abtnvfr";
            char seq[8];
            // Codes 7 to 13 have letter escapes: 10 picks letters[3], which is 'n'. Other control
            // characters are written in hex, such as \x1b for 27.
            if (c >= 7 && c <= 13) snprintf(seq, sizeof seq, "\\%c", letters[c - 7]);
            else snprintf(seq, sizeof seq, "\\x%02x", c);
            out += "$'";
            out += seq;
            out += "'";
        } else if (strchr(needs_backslash, c) || (c == '~' && i == 0 && whole_word)) {
            // A tilde is escaped only at the start of a whole word, where it would be taken for a
            // home directory. In a word typed as "~/..." it stays bare so that it keeps that
            // meaning.
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Control characters become '?' so that a file name cannot move the cursor or break the columns.
std::string shown_name(const std::string& candidate) {
    std::string name = candidate.substr(ed.candidate_name_offset);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return name;
}

void list_candidates() {
    size_t longest = 0;
    std::vector<std::string> names;
    std::vector<size_t> cells;
    for (const std::string& c : ed.candidates) {
        names.push_back(shown_name(c));
        cells.push_back(count_cells(names.back().data(), static_cast<int>(names.back().size())));
        longest = std::max(longest, cells.back());
    }
    size_t count = names.size();
    // Two cells separate the columns. At width 80 with a longest name of 10, 80 / 12 gives 6
    // columns, and 20 names need (20 + 5) / 6 = 4 rows. Names too long for the width give 0
    // columns, which becomes one name per row.
    size_t columns = ed.width / (longest + 2);
    size_t rows = count;
    if (columns > 1) rows = (count + columns - 1) / columns;
    else columns = 1;
    move_past_line();
    for (size_t k = 0; k < rows; k++) {
        for (size_t c = 0; c < columns; c++) {
            // Names run down the columns, so the neighbour to the right is rows entries further
            // on.
            size_t i = k + c * rows;
            if (i >= count) break;
            bool last = c + 1 == columns || i + rows >= count;
            ed.out += names[i];
            if (last) {
                ed.out += '\n';
                break;
            }
            // Pads by cells and not by bytes, so names with multibyte or wide characters still
            // line up.
            ed.out.append(longest + 2 - cells[i], ' ');
        }
    }
    draw_all();
}

void complete() {
    word_at_cursor w = find_word();
    collect_candidates(w);
    if (ed.candidates.empty()) {
        beep();
        ed.listing_armed = false;
        return;
    }
    bool whole_word = w.kind == completion_kind::command || ed.candidate_name_offset == 0;
    std::string insert;
    if (ed.candidates.size() == 1) {
        insert = escape_candidate(ed.candidates[0], whole_word);
        // A finished word gets a space, while a directory does not, so that typing can continue
        // below it.
        if (insert.back() != '/') insert += ' ';
        ed.listing_armed = false;
    } else {
        // A second Tab in a row shows the list; handle_key disarms it on any other key.
        if (ed.listing_armed) {
            list_candidates();
            return;
        }
        beep();
        // In a sorted list, what the first and last entries share is shared by all between them,
        // so "makefile" and "makeinfo" at the ends give "make".
        const std::string& first = ed.candidates.front();
        const std::string& last = ed.candidates.back();
        size_t n = 0;
        while (n < first.size() && n < last.size() && first[n] == last[n]) n++;
        // Never half a character: back to the start of one that differs.
        if (n < first.size() && is_continuation(static_cast<unsigned char>(first[n])))
            while (n > 0 && is_continuation(static_cast<unsigned char>(first[n]))) n--;
        insert = escape_candidate(first.substr(0, n), whole_word);
        ed.listing_armed = true;
    }
    int old_length = ed.cursor - w.start;
    // When nothing would change, the redraw is skipped.
    if (old_length == static_cast<int>(insert.size()) && memcmp(ed.buf + w.start, insert.data(), insert.size()) == 0)
        return;
    replace_text(w.start, old_length, insert.data(), static_cast<int>(insert.size()));
}

// ---- the read loop ----

void update_width() {
    unsigned width = 80;
    terminal_size(STDIN_FILENO, &width, nullptr);
    // The width is a divisor throughout the code, so it must never be 0. The value of 80 stands
    // when the size is not known.
    ed.width = width ? width : 80;
}

void apply_window_change() {
    // Cleared before the size is read, so a further change during the redraw sets it again and is
    // handled after the next key.
    window_changed = 0;
    unsigned old_width = ed.width;
    update_width();
    if (ed.width == old_width) return;
    unsigned new_width = ed.width;
    // The rows on the screen were counted with the old width, so it is put back for the way up.
    // The prompt is then measured anew before draw_all relies on it.
    ed.width = old_width;
    go_to_first_row();
    ed.width = new_width;
    measure_prompt();
    draw_all();
}

// Fallback: no echoing terminal. Bytes are read one at a time so that
// nothing after the line is taken from the input.
int read_plain_line(const prompt_text& prompt, char* buffer, int size) {
    fputs(prompt.shown.c_str(), stdout);
    fflush(stdout);
    int n = 0;
    // One byte is kept for the terminating zero. A longer line is returned in pieces, and its rest
    // stays in the input for the next call.
    while (n < size - 1) {
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = 0;
            break;
        }
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    // The newline is kept and counted, so an empty line gives 1. With no byte read the result is
    // -1, and errno is 0 at the end of input.
    return n ? n : -1;
}

enum class key_result { go_on, accepted, interrupted, end_of_input, timed_out, failed };

void insert_bytes(const char* text, int count) {
    if (ed.len + count > ed.size - 2) {
        beep();
        return;
    }
    // At the end of the line there is no tail to move or clear, so typing there sends only the new
    // character.
    if (ed.cursor == ed.len) {
        memcpy(ed.buf + ed.len, text, count);
        ed.len += count;
        ed.buf[ed.len] = '\0';
        // Bytes joining the character before them redraw it whole.
        int start = char_start(ed.cursor);
        ed.cursor = ed.len;
        if (start < ed.at) move_to(start);
        put_text_to(ed.len);
    } else {
        replace_text(ed.cursor, 0, text, count);
    }
}

// The bytes of a multibyte character arrive one by one; the terminal is
// sent the character only when it is whole, so that no cursor movement
// lands in the middle of it.
void insert_typed(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (ed.partial_length && is_continuation(byte)) {
        ed.partial[ed.partial_length++] = c;
        // At most 4 bytes are ever gathered, which is the size of the array. For c3 a9 the first
        // byte waits, and the second reaches the length of 2 and inserts both.
        if (ed.partial_length == sequence_length(static_cast<unsigned char>(ed.partial[0]))) {
            insert_bytes(ed.partial, ed.partial_length);
            ed.partial_length = 0;
        }
        return;
    }
    if (sequence_length(byte) > 1) {
        ed.partial[0] = c;
        ed.partial_length = 1;
        return;
    }
    // ASCII, and bytes that cannot belong to a sequence, go in at once.
    insert_bytes(&c, 1);
}

// A sequence cut short by another key goes in as the bytes that came.
void flush_partial() {
    if (!ed.partial_length) return;
    int n = ed.partial_length;
    ed.partial_length = 0;
    insert_bytes(ed.partial, n);
}

key_result handle_key(int key) {
    if (key != 9) ed.listing_armed = false;
    // A continuation byte extends the waiting sequence. Signals and cursor reports are not typed
    // keys, so they leave it waiting too; anything else first inserts the bytes that came.
    bool continues = key >= 0x80 && key <= 0xbf && ed.partial_length;
    if (!continues && key != KEY_INTERRUPTED && key != KEY_CURSOR_REPORT) flush_partial();
    // Signals from the keyboard are off while editing, so the interrupt character arrives as an
    // ordinary byte. Testing it and the end-of-file character ahead of the switch lets the
    // terminal's own settings win over the fixed keys.
    if (key >= 0 && key == ed.intr_char && ed.intr_char != _POSIX_VDISABLE) {
        move_past_line();
        ed.len = ed.cursor = 0;
        ed.buf[0] = '\0';
        return key_result::interrupted;
    }
    if (key >= 0 && key == ed.eof_char && ed.eof_char != _POSIX_VDISABLE) {
        // The end-of-file character ends the input only on an empty line. Otherwise it deletes the
        // character under the cursor, and at the end of the line that range is empty.
        if (ed.len == 0) return key_result::end_of_input;
        delete_range(ed.cursor, next_char(ed.cursor));
        return key_result::go_on;
    }
    switch (key) {
    case 10:
    case 13: move_past_line(); return key_result::accepted;
    case 8:
    case 127:
        if (ed.cursor > 0) delete_range(previous_char(ed.cursor), ed.cursor);
        break;
    case 1:
    case KEY_HOME: set_cursor(0); break;
    case 2:
    case KEY_LEFT:
        if (ed.cursor > 0) set_cursor(previous_char(ed.cursor));
        break;
    case 5:
    case KEY_END: set_cursor(ed.len); break;
    case 6:
    case KEY_RIGHT:
        if (ed.cursor < ed.len) set_cursor(next_char(ed.cursor));
        break;
    case 11: delete_range(ed.cursor, ed.len); break;
    case 21: delete_range(0, ed.cursor); break;
    case 23: {
        // Words here are separated by blanks alone, unlike in word_left: at the end of "ls a-b"
        // this deletes all of "a-b".
        int i = ed.cursor;
        while (i > 0 && (ed.buf[i - 1] == ' ' || ed.buf[i - 1] == '\t')) i--;
        while (i > 0 && ed.buf[i - 1] != ' ' && ed.buf[i - 1] != '\t') i--;
        delete_range(i, ed.cursor);
        break;
    }
    case 12:
        // Clear it all: rows of a prompt of several lines are not redrawn in full.
        emit("\033[H\033[J");
        draw_all();
        break;
    case 16:
    case KEY_UP: history_step(-1); break;
    case 14:
    case KEY_DOWN: history_step(1); break;
    case KEY_DELETE:
        if (ed.cursor < ed.len) delete_range(ed.cursor, next_char(ed.cursor));
        break;
    case KEY_CTRL_LEFT:
    case KEY_ALT_LEFT: set_cursor(word_left()); break;
    case KEY_CTRL_RIGHT:
    case KEY_ALT_RIGHT: set_cursor(word_right()); break;
    case 9:
        if (ed.state->flags & LINE_EDIT_COMPLETION) complete();
        break;
    case KEY_END_OF_INPUT: return key_result::failed;
    case KEY_TIMEOUT: return key_result::timed_out;
    case KEY_INTERRUPTED:
        // A signal ended the wait, which is the chance to print messages while the user is idle.
        // The output is flushed first so that the news appears below the line being edited, and
        // the prompt and line are then drawn afresh.
        if (ed.state->news_pending && ed.state->show_news && ed.state->news_pending()) {
            move_past_line();
            flush_output();
            ed.state->show_news();
            draw_all();
        }
        break;
    default:
        // Control characters without a binding are ignored, so none of them enters the line from
        // the keyboard.
        if (key >= 32 && key <= 255) insert_typed(static_cast<char>(key));
        break;
    }
    return key_result::go_on;
}

}  // namespace

int line_editor_read(line_edit_state* state, const char* prompt, char* buffer, int size, int timeout_ms) {
    if (size <= 0) return -1;
    if (size > 1024) size = 1024;
    ed = edit_session{};
    ed.state = state;
    const user_record* me = user_by_uid(geteuid());
    if (me) {
        ed.user = me->name ? me->name : "";
        ed.home = me->home ? me->home : "";
    }
    fflush(stdout);
    ed.prompt = expand_prompt(prompt, state->accepted_lines + 1, ed.user.c_str(), ed.home.c_str());

    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0 || !(saved.c_lflag & ECHO) || size < 3) {
        int n = read_plain_line(ed.prompt, buffer, size);
        ed = edit_session{};
        return n;
    }
    struct termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    ed.intr_char = saved.c_cc[VINTR];
    ed.eof_char = saved.c_cc[VEOF];

    struct sigaction winch, old_winch;
    memset(&winch, 0, sizeof winch);
    winch.sa_handler = note_window_change;
    sigemptyset(&winch.sa_mask);
    sigaction(SIGWINCH, &winch, &old_winch);
    window_changed = 0;
    // A resize, or a job's end that the caller reports at once (SIGCHLD),
    // comes in only while the key is waited for: one that comes after the
    // checks still ends that wait, instead of waiting for the next key.
    sigset_t checked, open;
    sigemptyset(&checked);
    sigaddset(&checked, SIGWINCH);
    sigaddset(&checked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &checked, &open);
    key_wait_mask = &open;

    ed.buf = buffer;
    ed.size = size;
    ed.buf[0] = '\0';
    forget_edited_line();
    state->history_current = state->history_count;
    update_width();
    measure_prompt();
    draw_all();

    key_result result;
    for (;;) {
        flush_output();
        int key = read_key(STDIN_FILENO, &state->keys, timeout_ms);
        if (window_changed) apply_window_change();
        result = handle_key(key);
        if (result != key_result::go_on) break;
    }
    int saved_errno = errno;
    int length = -1;
    switch (result) {
    case key_result::accepted:
        remember_line();
        state->accepted_lines++;
        ed.buf[ed.len++] = '\n';
        ed.buf[ed.len] = '\0';
        length = ed.len;
        break;
    case key_result::interrupted: length = 0; break;
    case key_result::end_of_input: saved_errno = 0; break;
    case key_result::timed_out: saved_errno = EAGAIN; break;
    default: break;
    }
    if (result != key_result::accepted) forget_edited_line();
    flush_output();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    key_wait_mask = nullptr;
    sigprocmask(SIG_SETMASK, &open, nullptr);
    sigaction(SIGWINCH, &old_winch, nullptr);
    ed = edit_session{};
    errno = saved_errno;
    return length;
}
