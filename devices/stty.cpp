// stty: show or change terminal settings. Arguments are checked completely
// before anything is changed.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <vector>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "common/numbers.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "devices/baud_table.h"

namespace {

// Shows or changes the settings of the terminal on standard input, or of a device that is moved
// there first. stty_main walks the arguments twice: the first pass checks them against the tables
// and parses values into a scratch termios, the second applies them in order to the settings read
// from the terminal. Both passes must consume the same operands, or they would disagree on what is
// a mode and what is a value. Flag changes collect in one termios and are written once at the end,
// while window sizes go to the kernel at once. Output passes through wrapping_print, which shares
// its column and width in stty_state.
enum class mode_field : uint8_t { combination, control, input, output, local };

// SANE_SET and SANE_CLEAR give the state that "sane" establishes, and show_modes measures
// deviations against them. An entry with neither is left alone by "sane" and listed only with -a.
// NEGATABLE permits a leading dash; NOT_SHOWN hides aliases and composites from the listing.
enum : uint8_t { SANE_SET = 0x1, SANE_CLEAR = 0x2, NEGATABLE = 0x4, NOT_SHOWN = 0x8 };

// A mask of 0 marks an independent flag, switched by bits alone. A nonzero mask marks a field of
// several bits in which bits is one value: cs7 means that the bits under 0x30 equal 0x20. The name
// array leaves room for eight characters and the terminator.
struct mode_entry {
    char name[9];
    mode_field field;
    uint8_t flags;
    uint16_t mask;
    uint32_t bits;
};

constexpr mode_field C = mode_field::control, I = mode_field::input, O = mode_field::output, L = mode_field::local,
                     X = mode_field::combination;

// The first 17 entries are the composite settings, in the order of their switch below.
constexpr mode_entry mode_table[] = {
    {"evenp", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"parity", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"oddp", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"nl", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"ek", X, NOT_SHOWN, 0, 0},
    {"sane", X, NOT_SHOWN, 0, 0},
    {"cooked", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"raw", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"pass8", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"litout", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"cbreak", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"crt", X, NOT_SHOWN, 0, 0},
    {"dec", X, NOT_SHOWN, 0, 0},
    {"decctlq", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"tabs", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"lcase", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"LCASE", X, NEGATABLE | NOT_SHOWN, 0, 0},
    {"parenb", C, NEGATABLE, 0, 0x100},
    {"parodd", C, NEGATABLE, 0, 0x200},
    {"cs5", C, 0, 0x30, 0x0},
    {"cs6", C, 0, 0x30, 0x10},
    {"cs7", C, 0, 0x30, 0x20},
    {"cs8", C, 0, 0x30, 0x30},
    {"hupcl", C, NEGATABLE, 0, 0x400},
    {"hup", C, NEGATABLE | NOT_SHOWN, 0, 0x400},
    {"cstopb", C, NEGATABLE, 0, 0x40},
    {"cread", C, SANE_SET | NEGATABLE, 0, 0x80},
    {"clocal", C, NEGATABLE, 0, 0x800},
    {"crtscts", C, NEGATABLE, 0, 0x80000000},
    {"ignbrk", I, SANE_CLEAR | NEGATABLE, 0, 0x1},
    {"brkint", I, SANE_SET | NEGATABLE, 0, 0x2},
    {"ignpar", I, NEGATABLE, 0, 0x4},
    {"parmrk", I, NEGATABLE, 0, 0x8},
    {"inpck", I, NEGATABLE, 0, 0x10},
    {"istrip", I, NEGATABLE, 0, 0x20},
    {"inlcr", I, SANE_CLEAR | NEGATABLE, 0, 0x40},
    {"igncr", I, SANE_CLEAR | NEGATABLE, 0, 0x80},
    {"icrnl", I, SANE_SET | NEGATABLE, 0, 0x100},
    {"ixon", I, NEGATABLE, 0, 0x400},
    {"ixoff", I, SANE_CLEAR | NEGATABLE, 0, 0x1000},
    {"tandem", I, NEGATABLE | NOT_SHOWN, 0, 0x1000},
    {"iuclc", I, SANE_CLEAR | NEGATABLE, 0, 0x200},
    {"ixany", I, SANE_CLEAR | NEGATABLE, 0, 0x800},
    {"imaxbel", I, SANE_SET | NEGATABLE, 0, 0x2000},
    {"iutf8", I, SANE_CLEAR | NEGATABLE, 0, 0x4000},
    {"opost", O, SANE_SET | NEGATABLE, 0, 0x1},
    {"olcuc", O, SANE_CLEAR | NEGATABLE, 0, 0x2},
    {"ocrnl", O, SANE_CLEAR | NEGATABLE, 0, 0x8},
    {"onlcr", O, SANE_SET | NEGATABLE, 0, 0x4},
    {"onocr", O, SANE_CLEAR | NEGATABLE, 0, 0x10},
    {"onlret", O, SANE_CLEAR | NEGATABLE, 0, 0x20},
    {"ofill", O, SANE_CLEAR | NEGATABLE, 0, 0x40},
    {"ofdel", O, SANE_CLEAR | NEGATABLE, 0, 0x80},
    {"nl1", O, SANE_CLEAR, 0x100, 0x100},
    {"nl0", O, SANE_SET, 0x100, 0x0},
    {"cr3", O, SANE_CLEAR, 0x600, 0x600},
    {"cr2", O, SANE_CLEAR, 0x600, 0x400},
    {"cr1", O, SANE_CLEAR, 0x600, 0x200},
    {"cr0", O, SANE_SET, 0x600, 0x0},
    {"tab3", O, SANE_CLEAR, 0x1800, 0x1800},
    {"tab2", O, SANE_CLEAR, 0x1800, 0x1000},
    {"tab1", O, SANE_CLEAR, 0x1800, 0x800},
    {"tab0", O, SANE_SET, 0x1800, 0x0},
    {"bs1", O, SANE_CLEAR, 0x2000, 0x2000},
    {"bs0", O, SANE_SET, 0x2000, 0x0},
    {"vt1", O, SANE_CLEAR, 0x4000, 0x4000},
    {"vt0", O, SANE_SET, 0x4000, 0x0},
    {"ff1", O, SANE_CLEAR, 0x8000, 0x8000},
    {"ff0", O, SANE_SET, 0x8000, 0x0},
    {"isig", L, SANE_SET | NEGATABLE, 0, 0x1},
    {"icanon", L, SANE_SET | NEGATABLE, 0, 0x2},
    {"iexten", L, SANE_SET | NEGATABLE, 0, 0x8000},
    {"echo", L, SANE_SET | NEGATABLE, 0, 0x8},
    {"echoe", L, SANE_SET | NEGATABLE, 0, 0x10},
    {"crterase", L, NEGATABLE | NOT_SHOWN, 0, 0x10},
    {"echok", L, SANE_SET | NEGATABLE, 0, 0x20},
    {"echonl", L, SANE_CLEAR | NEGATABLE, 0, 0x40},
    {"noflsh", L, SANE_CLEAR | NEGATABLE, 0, 0x80},
    {"xcase", L, SANE_CLEAR | NEGATABLE, 0, 0x4},
    {"tostop", L, SANE_CLEAR | NEGATABLE, 0, 0x100},
    {"echoprt", L, SANE_CLEAR | NEGATABLE, 0, 0x400},
    {"prterase", L, NEGATABLE | NOT_SHOWN, 0, 0x400},
    {"echoctl", L, SANE_SET | NEGATABLE, 0, 0x200},
    {"ctlecho", L, NEGATABLE | NOT_SHOWN, 0, 0x200},
    {"echoke", L, SANE_SET | NEGATABLE, 0, 0x800},
    {"crtkill", L, NEGATABLE | NOT_SHOWN, 0, 0x800},
};
// Guards only the count, not the order. A composite that is added or moved needs the same change
// in the enum below, since its table position is its case number.
static_assert(sizeof mode_table / sizeof mode_table[0] == 86);

enum : int {
    MODE_EVENP,
    MODE_PARITY,
    MODE_ODDP,
    MODE_NL,
    MODE_EK,
    MODE_SANE,
    MODE_COOKED,
    MODE_RAW,
    MODE_PASS8,
    MODE_LITOUT,
    MODE_CBREAK,
    MODE_CRT,
    MODE_DEC,
    MODE_DECCTLQ,
    MODE_TABS,
    MODE_LCASE,
    MODE_LCASE_UPPER,
};

// sane is the value that "sane" stores, and index is the slot in c_cc.
struct control_char_entry {
    char name[7];
    uint8_t sane;
    uint8_t index;
};

// The first 15 are shown as characters, "min" and "time" as numbers.
constexpr control_char_entry control_char_table[] = {
    {"intr", 3, VINTR},      {"quit", 28, VQUIT},   {"erase", 127, VERASE},  {"kill", 21, VKILL},
    {"eof", 4, VEOF},        {"eol", 0, VEOL},      {"eol2", 0, VEOL2},      {"swtch", 0, VSWTC},
    {"start", 17, VSTART},   {"stop", 19, VSTOP},   {"susp", 26, VSUSP},     {"rprnt", 18, VREPRINT},
    {"werase", 23, VWERASE}, {"lnext", 22, VLNEXT}, {"flush", 15, VDISCARD}, {"min", 1, VMIN},
    {"time", 0, VTIME},
};
// Covers "intr" to "flush"; show_modes prints the two entries after them separately, so new
// character entries must go before "min" and raise this count.
constexpr int shown_char_count = 15;

enum : int { PARAM_LINE, PARAM_ROWS, PARAM_COLS, PARAM_COLUMNS, PARAM_SIZE, PARAM_SPEED, PARAM_ISPEED, PARAM_OSPEED };
// In the order of the PARAM_ values above, because find_parameter returns the index as the
// parameter; its loop bound of 8 must follow the length of this list.
constexpr const char* parameter_names[] = {"line", "rows", "cols", "columns", "size", "speed", "ispeed", "ospeed"};

constexpr suffix_entry stty_suffixes[] = {{"b", 512}, {"k", 1024}, {"B", 1024}, {"", 0}};

// STATE_NO_SETTINGS starts out set and is cleared by the first argument that is a setting or a
// query such as "size". If it survives the first pass, the settings are shown.
enum : unsigned {
    STATE_SET_ATTRIBUTES = 0x1,
    STATE_SPEED_SET = 0x2,
    STATE_SHOW_ALL = 0x4,
    STATE_RECOVERABLE = 0x8,
    STATE_NO_SETTINGS = 0x10,
};

enum class speed_direction { input, output, both };

// column counts what wrapping_print has put on the current line, width is where it breaks, and
// device_name heads the error messages. shown_char is the buffer behind visible_char's result.
struct stty_state_record {
    const char* device_name = "standard input";
    unsigned width = 80;
    unsigned column = 0;
    char shown_char[10];
};
stty_state_record stty_state;

const mode_entry* find_mode(const char* name) {
    for (const mode_entry& entry : mode_table)
        if (strcmp(entry.name, name) == 0) return &entry;
    return nullptr;
}

const control_char_entry* find_control_char(const char* name) {
    for (const control_char_entry& entry : control_char_table)
        if (strcmp(entry.name, name) == 0) return &entry;
    return nullptr;
}

int find_parameter(const char* name) {
    for (int i = 0; i < 8; i++)
        if (strcmp(parameter_names[i], name) == 0) return i;
    return -1;
}

// The result points into *t, so callers change the settings through it. Null means a composite
// entry, which has no single word.
tcflag_t* field_word(mode_field field, termios* t) {
    switch (field) {
    case mode_field::control: return &t->c_cflag;
    case mode_field::input: return &t->c_iflag;
    case mode_field::output: return &t->c_oflag;
    case mode_field::local: return &t->c_lflag;
    default: return nullptr;
    }
}

void set_combination(int index, bool negated, termios* t) {
    switch (index) {
    case MODE_EVENP:
    case MODE_PARITY:
    case MODE_ODDP:
        if (negated) {
            t->c_cflag = (t->c_cflag & ~(CSIZE | PARENB)) | CS8;
        } else {
            t->c_cflag = (t->c_cflag & ~(CSIZE | PARENB | PARODD)) | PARENB | CS7;
            if (index == MODE_ODDP) t->c_cflag |= PARODD;
        }
        break;
    case MODE_NL:
        if (negated) {
            t->c_iflag = (t->c_iflag & ~(INLCR | IGNCR | ICRNL)) | ICRNL;
            t->c_oflag = (t->c_oflag & ~(ONLCR | OCRNL | ONLRET)) | ONLCR;
        } else {
            t->c_iflag &= ~ICRNL;
            t->c_oflag &= ~ONLCR;
        }
        break;
    case MODE_EK:
        t->c_cc[VERASE] = 127;
        t->c_cc[VKILL] = 21;
        break;
    case MODE_SANE:
        for (const control_char_entry& entry : control_char_table) t->c_cc[entry.index] = entry.sane;
        for (const mode_entry& entry : mode_table) {
            tcflag_t* word = field_word(entry.field, t);
            if (!word) continue;
            if (entry.flags & SANE_SET) *word = (*word & ~static_cast<tcflag_t>(entry.mask)) | entry.bits;
            else if (entry.flags & SANE_CLEAR) *word &= ~entry.bits & ~static_cast<tcflag_t>(entry.mask);
        }
        break;
    case MODE_COOKED:
    case MODE_RAW:
        if ((index == MODE_RAW) == negated) {
            t->c_iflag |= BRKINT | IGNPAR | ISTRIP | ICRNL | IXON;
            t->c_oflag |= OPOST;
            t->c_lflag |= ISIG | ICANON;
        } else {
            t->c_iflag = 0;
            t->c_oflag &= ~OPOST;
            t->c_lflag &= ~(ISIG | ICANON | XCASE);
            t->c_cc[VMIN] = 1;
            t->c_cc[VTIME] = 0;
        }
        break;
    case MODE_PASS8:
    case MODE_LITOUT:
        if (negated) {
            t->c_cflag = (t->c_cflag & ~(CSIZE | PARENB)) | PARENB | CS7;
            t->c_iflag |= ISTRIP;
            if (index == MODE_LITOUT) t->c_oflag |= OPOST;
        } else {
            t->c_cflag = (t->c_cflag & ~(CSIZE | PARENB)) | CS8;
            t->c_iflag &= ~ISTRIP;
            if (index == MODE_LITOUT) t->c_oflag &= ~OPOST;
        }
        break;
    case MODE_CBREAK:
        if (negated) t->c_lflag |= ICANON;
        else t->c_lflag &= ~ICANON;
        break;
    case MODE_DEC:
        t->c_cc[VINTR] = 3;
        t->c_cc[VERASE] = 127;
        t->c_cc[VKILL] = 21;
        t->c_iflag &= ~IXANY;
        [[fallthrough]];
    case MODE_CRT: t->c_lflag |= ECHOE | ECHOCTL | ECHOKE; break;
    case MODE_DECCTLQ:
        if (negated) t->c_iflag |= IXANY;
        else t->c_iflag &= ~IXANY;
        break;
    case MODE_TABS: t->c_oflag = (t->c_oflag & ~TABDLY) | (negated ? TAB3 : TAB0); break;
    case MODE_LCASE:
    case MODE_LCASE_UPPER:
        if (negated) {
            t->c_lflag &= ~XCASE;
            t->c_iflag &= ~IUCLC;
            t->c_oflag &= ~OLCUC;
        } else {
            t->c_lflag |= XCASE;
            t->c_iflag |= IUCLC;
            t->c_oflag |= OLCUC;
        }
        break;
    }
}

// Applies one table entry to *t. Entries without a word of their own go to set_combination,
// identified by their position in the table.
void set_mode_entry(const mode_entry* entry, bool negated, termios* t) {
    tcflag_t* word = field_word(entry->field, t);
    if (!word) {
        set_combination(static_cast<int>(entry - mode_table), negated, t);
        return;
    }
    tcflag_t mask = entry->mask;
    // Negation is let through by the first pass only for NEGATABLE entries. Those have a mask of 0
    // in the table, so in practice just the entry's own bits are cleared.
    if (negated) *word = *word & ~entry->bits & ~mask;
    else *word = (*word & ~mask) | entry->bits;
}

// The order of the tests decides the meaning. "5" for "intr" is the character with code 53, but
// "10" is the number 10. An empty text gives 0, the same as "undef".
void set_control_char(const control_char_entry* entry, const char* text, termios* t) {
    unsigned value;
    size_t length = strlen(text);
    // These two are counts, not characters, so they are tested first: "min 5" must store 5, not
    // 53.
    if (entry->index == VMIN || entry->index == VTIME) {
        value = parse_number(text, 10, 0, 255, stty_suffixes);
    } else if (length <= 1) {
        // The cast keeps bytes from 128 up from turning negative where char is signed.
        value = static_cast<unsigned char>(text[0]);
    } else if (strcmp(text, "^-") == 0 || strcmp(text, "undef") == 0) {
        value = 0;
    } else if (text[0] == '^' && length == 2) {
        // Keeping the low five bits maps both cases of a letter to one control code: "^C" is 67 &
        // 0x1F = 3, and "^c" is 99 & 0x1F = 3. "^?" needs its own case, since 63 & 0x1F would be
        // 31.
        value = text[1] == '?' ? 127 : static_cast<unsigned char>(text[1]) & 0x1F;
    } else {
        value = parse_number(text, 10, 0, 255, stty_suffixes);
    }
    t->c_cc[entry->index] = static_cast<cc_t>(value);
}

// Each test excludes only the opposite direction, so "both" passes the two of them. An unknown
// rate leaves *t unchanged; the first pass has already refused such arguments.
void set_line_speed(speed_direction direction, const char* text, termios* t) {
    int code = speed_code_for_value(text);
    if (code < 0) return;
    if (direction != speed_direction::output) cfsetispeed(t, static_cast<speed_t>(code));
    if (direction != speed_direction::input) cfsetospeed(t, static_cast<speed_t>(code));
}

// One field of the recoverable form: hexadecimal digits only, within max.
// What -g prints never holds signs, blanks or "0x", so anything else is refused.
const char* scan_hex_field(const char* text, unsigned long max, unsigned long* value) {
    unsigned long v = 0;
    const char* p = text;
    for (;; p++) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else break;
        // Tests before multiplying, so v can neither pass max nor wrap. With max 255, "ff" passes,
        // as 15 is not above (255 - 15) / 16 = 15, but a third digit after "10" fails, as 16 is
        // above 15.
        if (v > (max - static_cast<unsigned long>(digit)) / 16) return nullptr;
        v = v * 16 + static_cast<unsigned long>(digit);
    }
    // No digit at all is an error, so an empty field between two colons is refused.
    if (p == text) return nullptr;
    *value = v;
    return p;
}

// Reads what show_recoverable writes: four flag words and then NCCS characters, separated by
// colons. *t is written only after the whole text has passed, so callers can try this first and
// treat the argument as a speed when it returns false.
bool parse_recoverable(const char* text, termios* t) {
    unsigned long words[4];
    unsigned long chars[NCCS];
    const char* p = text;
    for (int i = 0; i < 4 + NCCS; i++) {
        // The first field has no colon before it. A plain "9600" scans as one hexadecimal field
        // and then fails here for want of a colon.
        if (i > 0 && *p++ != ':') return false;
        p = i < 4 ? scan_hex_field(p, static_cast<tcflag_t>(-1), &words[i]) : scan_hex_field(p, 255, &chars[i - 4]);
        if (!p) return false;
    }
    // Trailing text after the last field is refused too.
    if (*p) return false;
    t->c_iflag = static_cast<tcflag_t>(words[0]);
    t->c_oflag = static_cast<tcflag_t>(words[1]);
    t->c_cflag = static_cast<tcflag_t>(words[2]);
    t->c_lflag = static_cast<tcflag_t>(words[3]);
    for (int i = 0; i < NCCS; i++) t->c_cc[i] = static_cast<cc_t>(chars[i]);
    return true;
}

// A bare rate: the whole argument must be the decimal number.
int whole_speed_code(const char* text) {
    for (const char* p = text; *p; p++)
        if (*p < '0' || *p > '9') return -1;
    // An empty argument has no offending character, so it needs its own refusal.
    return *text ? speed_code_for_value(text) : -1;
}

// Formats and prints one item, breaking the line before it would reach the width.
__attribute__((format(printf, 1, 2))) void wrapping_print(const char* fmt, ...) {
    char text[128];
    va_list args;
    va_start(args, fmt);
    int length = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // An item that is empty, fails to format or doesn't fit the buffer is dropped whole rather
    // than printed cut.
    if (length <= 0 || length >= static_cast<int>(sizeof text)) return;
    // A separator is needed only between items on one line. Text that starts with a newline skips
    // this, or end_line would leave a trailing blank.
    if (stty_state.column != 0 && text[0] != '\n') {
        stty_state.column++;
        // The column already counts the separating space. With width 80 and column 70, an item of
        // 9 gives 71 + 9 = 80 and moves to a new line, while one of 8 gives 79 and stays.
        if (stty_state.column + static_cast<unsigned>(length) >= stty_state.width) {
            putchar('\n');
            stty_state.column = 0;
        } else {
            putchar(' ');
        }
    }
    fputs(text, stdout);
    stty_state.column += static_cast<unsigned>(length);
    if (text[length - 1] == '\n') stty_state.column = 0;
}

// Does nothing at column 0, so callers may use it freely without producing blank lines.
void end_line() {
    if (stty_state.column != 0) wrapping_print("\n");
}

void show_speed(const termios* t, bool fancy) {
    unsigned long input = speed_value_for_code(cfgetispeed(t));
    unsigned long output = speed_value_for_code(cfgetospeed(t));
    // An input speed code of 0 means the same rate as output, so one number is enough then.
    if (cfgetispeed(t) == 0 || cfgetispeed(t) == cfgetospeed(t)) {
        if (fancy) wrapping_print("speed %lu baud;", output);
        else wrapping_print("%lu\n", output);
    } else if (fancy) {
        wrapping_print("ispeed %lu baud; ospeed %lu baud;", input, output);
    } else {
        wrapping_print("%lu %lu\n", input, output);
    }
}

// Reports the system's error text alone, without a message before it.
void report_bare_errno(const char* empty, ...) {
    // Fetched first, before any other call can change errno.
    const char* text = strerror(errno);
    va_list args;
    va_start(args, empty);
    emit_message(empty, args, text);
    va_end(args);
}

void show_window_size(bool fancy) {
    winsize size;
    memset(&size, 0, sizeof size);
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) {
        // EINVAL is not reported in the full listing, which simply goes on without a size. A
        // direct "size" request does report it.
        if (errno != EINVAL) report_error_errno("%s", stty_state.device_name);
        else if (!fancy) report_bare_errno("");
        return;
    }
    if (fancy) wrapping_print("rows %u; columns %u;", size.ws_row, size.ws_col);
    else wrapping_print("%u %u\n", size.ws_row, size.ws_col);
}

// A negative argument means leave that dimension alone. The current size is read first because
// TIOCSWINSZ replaces the whole structure, and setting only the rows would otherwise zero the
// columns.
void change_window_size(int rows, int columns) {
    winsize size;
    memset(&size, 0, sizeof size);
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) {
        if (errno != EINVAL) {
            report_error_errno("%s", stty_state.device_name);
            return;
        }
        // With EINVAL there is no size to build on, so the dimension not given becomes 0.
        memset(&size, 0, sizeof size);
    }
    if (rows >= 0) size.ws_row = static_cast<unsigned short>(rows);
    if (columns >= 0) size.ws_col = static_cast<unsigned short>(columns);
    if (ioctl(STDIN_FILENO, TIOCSWINSZ, &size) != 0) report_error_errno("%s", stty_state.device_name);
}

// The order of the words and the hexadecimal form must match parse_recoverable. The line
// discipline is not part of it.
void show_recoverable(const termios* t) {
    printf("%lx:%lx:%lx:%lx", static_cast<unsigned long>(t->c_iflag), static_cast<unsigned long>(t->c_oflag),
           static_cast<unsigned long>(t->c_cflag), static_cast<unsigned long>(t->c_lflag));
    for (int i = 0; i < NCCS; i++) printf(":%x", t->c_cc[i]);
    putchar('\n');
}

// The result is either a literal or the shared buffer, which the next call overwrites, so it must
// be used before then. 3 gives "^C", 127 gives "^?", and 255 becomes "M-" followed by 127, which
// is "M-^?", the longest form.
const char* visible_char(unsigned code) {
    char* out = stty_state.shown_char;
    if (code == 0) return "<undef>";
    if (code >= 128) {
        *out++ = 'M';
        *out++ = '-';
        code -= 128;
    }
    if (code < 32) {
        *out++ = '^';
        *out++ = static_cast<char>(code + 64);
    } else if (code == 127) {
        *out++ = '^';
        *out++ = '?';
    } else {
        *out++ = static_cast<char>(code);
    }
    *out = '\0';
    return stty_state.shown_char;
}

// With all set, lists each shown mode that is on and each negatable one that is off. Otherwise it
// lists only deviations from "sane": modes that are on but should be clear, and negatable ones
// that are off but should be set.
void show_modes(const termios* t, bool all) {
    show_speed(t, true);
    if (all) show_window_size(true);
    wrapping_print("line = %u;\n", t->c_line);
    for (int i = 0; i < shown_char_count; i++)
        wrapping_print("%s = %s;", control_char_table[i].name, visible_char(t->c_cc[control_char_table[i].index]));
    wrapping_print("min = %u; time = %u;", t->c_cc[VMIN], t->c_cc[VTIME]);
    end_line();

    // No shown entry is a composite, so the first one always counts as a change of field. Each
    // change starts a new line, which relies on the table keeping the entries of one field
    // together.
    mode_field previous = mode_field::combination;
    for (const mode_entry& entry : mode_table) {
        if (entry.flags & NOT_SHOWN) continue;
        if (entry.field != previous) {
            end_line();
            previous = entry.field;
        }
        // field_word wants a writable termios; the word is only read here. Composites were skipped
        // above as NOT_SHOWN, so the pointer is not null.
        tcflag_t word = *field_word(entry.field, const_cast<termios*>(t));
        // A multi-bit field is compared under its full mask, so cr1 isn't reported when the field
        // holds cr3, whose bits include those of cr1. For a single flag the bits serve as the
        // mask.
        tcflag_t test = entry.mask ? entry.mask : entry.bits;
        bool on = (word & test) == entry.bits;
        if (on) {
            if (all || (entry.flags & SANE_CLEAR)) wrapping_print("%s", entry.name);
        } else if ((all && (entry.flags & NEGATABLE)) ||
                   (!all && (entry.flags & SANE_SET) && (entry.flags & NEGATABLE))) {
            wrapping_print("-%s", entry.name);
        }
    }
    end_line();
}

// Line discipline, window sizes: a count with the size suffixes, within
// what the kernel's fields hold (a byte, a 16-bit count) so nothing is cut.
unsigned parameter_number(int parameter, const char* text) {
    // The standard discipline is 0.
    if (parameter == PARAM_LINE) return parse_number(text, 10, 0, 255, stty_suffixes);
    // The lower bound of 1 refuses a window size of 0.
    return parse_number(text, 10, 1, 65535, stty_suffixes);
}

// The fields the kernel keeps; the C library's speed copies may lag behind the flag words.
bool same_settings(const termios* a, const termios* b) {
    return a->c_iflag == b->c_iflag && a->c_oflag == b->c_oflag && a->c_cflag == b->c_cflag &&
           a->c_lflag == b->c_lflag && a->c_line == b->c_line && memcmp(a->c_cc, b->c_cc, sizeof a->c_cc) == 0;
}

// Both passes of stty_main depend on this split: "size" and "speed" print and take no operand.
bool takes_argument(int parameter) { return parameter != PARAM_SIZE && parameter != PARAM_SPEED; }

// The first pass: every argument is checked before anything changes. Takes
// the device of -F out of ARGS; returns the STATE_ bits of what was asked.
unsigned check_arguments(std::vector<const char*>* args, const char** device) {
    unsigned state = STATE_NO_SETTINGS;
    termios scratch;
    memset(&scratch, 0, sizeof scratch);
    for (size_t k = 0; k < args->size(); k++) {
        const char* arg = (*args)[k];
        bool has_next = k + 1 < args->size();
        // A lone dash is neither a mode nor options.
        if (arg[0] == '-' && !arg[1]) die("invalid argument '%s'", arg);
        if (arg[0] == '-') {
            if (const mode_entry* entry = find_mode(arg + 1)) {
                if (!(entry->flags & NEGATABLE)) die("invalid argument '%s'", arg);
                state &= ~STATE_NO_SETTINGS;
                continue;
            }
            for (const char* letter = arg + 1; *letter; letter++) {
                if (*letter == 'a') {
                    state |= STATE_SHOW_ALL;
                } else if (*letter == 'g') {
                    state |= STATE_RECOVERABLE;
                } else if (*letter == 'F') {
                    if (*device) die("only one device may be specified");
                    if (letter[1]) {
                        *device = letter + 1;
                    } else {
                        if (!has_next) die("%s requires an argument", "-F");
                        *device = (*args)[k + 1];
                        args->erase(args->begin() + static_cast<long>(k) + 1);
                    }
                    break;
                } else {
                    die("invalid argument '%s'", arg);
                }
            }
            continue;
        }
        if (find_mode(arg)) {
            state &= ~STATE_NO_SETTINGS;
            continue;
        }
        if (const control_char_entry* entry = find_control_char(arg)) {
            if (!has_next) die("%s requires an argument", arg);
            set_control_char(entry, (*args)[++k], &scratch);
            state &= ~STATE_NO_SETTINGS;
            continue;
        }
        int parameter = find_parameter(arg);
        if (parameter >= 0) {
            if (takes_argument(parameter)) {
                if (!has_next) die("%s requires an argument", arg);
                const char* value = (*args)[++k];
                if (parameter == PARAM_ISPEED || parameter == PARAM_OSPEED) {
                    parse_number(value, 10, 0, UINT32_MAX);
                    // An unknown rate would otherwise be dropped without a word.
                    if (speed_code_for_value(value) < 0) die("invalid argument '%s'", value);
                } else {
                    parameter_number(parameter, value);
                }
            }
            state &= ~STATE_NO_SETTINGS;
            continue;
        }
        if (!parse_recoverable(arg, &scratch) && whole_speed_code(arg) < 0) die("invalid argument '%s'", arg);
        state &= ~STATE_NO_SETTINGS;
    }
    if ((state & STATE_SHOW_ALL) && (state & STATE_RECOVERABLE)) die("-a and -g are mutually exclusive");
    if ((state & (STATE_SHOW_ALL | STATE_RECOVERABLE)) && !(state & STATE_NO_SETTINGS))
        die("modes may not be set when -a or -g is used");
    return state;
}

// The device of -F becomes standard input.
void open_device(const char* device) {
    // Looking at a line must not make it our controlling terminal.
    int fd = checked_open(device, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    move_fd(fd, STDIN_FILENO);
    clear_nonblocking(STDIN_FILENO);
    stty_state.device_name = device;
}

// The second pass over the checked arguments: the settings go into
// ATTRIBUTES, "size" and "speed" print. Returns the STATE_ bits to apply.
unsigned apply_arguments(const std::vector<const char*>& args, termios* attributes) {
    unsigned state = 0;
    for (size_t k = 0; k < args.size(); k++) {
        const char* arg = args[k];
        if (arg[0] == '-') {
            if (const mode_entry* entry = find_mode(arg + 1)) {
                set_mode_entry(entry, true, attributes);
                state |= STATE_SET_ATTRIBUTES;
            }
            continue;
        }
        if (const mode_entry* entry = find_mode(arg)) {
            set_mode_entry(entry, false, attributes);
            state |= STATE_SET_ATTRIBUTES;
            continue;
        }
        if (const control_char_entry* entry = find_control_char(arg)) {
            set_control_char(entry, args[++k], attributes);
            state |= STATE_SET_ATTRIBUTES;
            continue;
        }
        int parameter = find_parameter(arg);
        switch (parameter) {
        case PARAM_LINE:
            attributes->c_line = static_cast<cc_t>(parameter_number(parameter, args[++k]));
            state |= STATE_SET_ATTRIBUTES;
            continue;
        case PARAM_ROWS: change_window_size(static_cast<int>(parameter_number(parameter, args[++k])), -1); continue;
        case PARAM_COLS:
        case PARAM_COLUMNS: change_window_size(-1, static_cast<int>(parameter_number(parameter, args[++k]))); continue;
        case PARAM_SIZE: show_window_size(false); continue;
        case PARAM_SPEED: show_speed(attributes, false); continue;
        case PARAM_ISPEED:
        case PARAM_OSPEED:
            set_line_speed(parameter == PARAM_ISPEED ? speed_direction::input : speed_direction::output, args[++k],
                           attributes);
            state |= STATE_SET_ATTRIBUTES | STATE_SPEED_SET;
            continue;
        default: break;
        }
        if (!parse_recoverable(arg, attributes)) {
            set_line_speed(speed_direction::both, arg, attributes);
            state |= STATE_SPEED_SET;
        }
        state |= STATE_SET_ATTRIBUTES;
    }
    return state;
}

// Sets the attributes and reads them back: a setting the line dropped is a failure.
void write_attributes(const termios* attributes, bool speed_set) {
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, attributes) != 0) die_errno("%s", stty_state.device_name);
    termios actual;
    memset(&actual, 0, sizeof actual);
    // Without a failing read-back, the message stands alone.
    if (tcgetattr(STDIN_FILENO, &actual) == 0) errno = 0;
    if (same_settings(attributes, &actual)) return;
    // The kernel may report the input speed bits differently from what was asked.
    actual.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
    if (speed_set || !same_settings(attributes, &actual))
        die_errno("%s: cannot perform all requested operations", stty_state.device_name);
}

}  // namespace

int stty_main(int argc, char** argv) {
    std::vector<const char*> args(argv + 1, argv + argc);
    const char* device = nullptr;
    unsigned asked = check_arguments(&args, &device);
    if (device) open_device(device);
    termios attributes;
    memset(&attributes, 0, sizeof attributes);
    if (tcgetattr(STDIN_FILENO, &attributes) != 0) die_errno("%s", stty_state.device_name);

    if (asked & (STATE_SHOW_ALL | STATE_RECOVERABLE | STATE_NO_SETTINGS)) {
        terminal_size(STDOUT_FILENO, &stty_state.width, nullptr);
        if (asked & STATE_RECOVERABLE) show_recoverable(&attributes);
        else show_modes(&attributes, asked & STATE_SHOW_ALL);
        flush_stdout_checked_and_exit(0);
    }
    unsigned done = apply_arguments(args, &attributes);
    if (done & STATE_SET_ATTRIBUTES) write_attributes(&attributes, done & STATE_SPEED_SET);
    // "size" and "speed" print.
    flush_stdout_checked_and_exit(0);
}
