// Input sources, the token and word readers, here-documents and the grammar.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/line_editor.h"
#include "core/io.h"
#include "core/scope.h"
#include "shell/shell.h"

// ---- character classes ----

namespace {
// Packs four class codes into one 16-bit value, four bits each: base in bits 0 to 3, dquote in 4
// to 7, squote in 8 to 11, arith in 12 to 15. class_of shifts by syntax * 4 to get one back, so
// the order here has to agree with the SYNTAX_ numbering, and a class above 15 would spill into
// its neighbour.
constexpr uint16_t row(int base, int dquote, int squote, int arith) {
    return static_cast<uint16_t>(base | dquote << 4 | squote << 8 | arith << 12);
}
// The position of a character here selects the entry of special_rows at the same position: '(' is
// at index 8, where special_rows holds 2, the row for an opening parenthesis.
constexpr char special_chars[] = "\t\n !\"$&'()*-/:;<=>?[\\]`|}~";
// The columns follow the arguments of row. Parentheses get classes of their own in the arithmetic
// column alone, so elsewhere they end a word or are plain text. Backslash is CLASS_NEEDS_ESCAPE in
// the single-quote column, which is how read_word gets to see it inside $'...'.
constexpr uint16_t class_rows[] = {
    row(CLASS_WORD, CLASS_WORD, CLASS_WORD, CLASS_WORD),                         // 0 ordinary
    row(CLASS_SPECIAL, CLASS_WORD, CLASS_WORD, CLASS_WORD),                      // 1 blanks, &;<>|
    row(CLASS_SPECIAL, CLASS_WORD, CLASS_WORD, CLASS_LPAREN),                    // 2 (
    row(CLASS_SPECIAL, CLASS_WORD, CLASS_WORD, CLASS_RPAREN),                    // 3 )
    row(CLASS_NEWLINE, CLASS_NEWLINE, CLASS_NEWLINE, CLASS_NEWLINE),             // 4 newline
    row(CLASS_WORD, CLASS_NEEDS_ESCAPE, CLASS_NEEDS_ESCAPE, CLASS_WORD),         // 5 glob and =:~
    row(CLASS_DQUOTE, CLASS_END_QUOTE, CLASS_WORD, CLASS_WORD),                  // 6 "
    row(CLASS_SQUOTE, CLASS_WORD, CLASS_END_QUOTE, CLASS_WORD),                  // 7 '
    row(CLASS_DOLLAR, CLASS_DOLLAR, CLASS_WORD, CLASS_DOLLAR),                   // 8 $
    row(CLASS_BACKSLASH, CLASS_BACKSLASH, CLASS_NEEDS_ESCAPE, CLASS_BACKSLASH),  // 9 backslash
    row(CLASS_BACKQUOTE, CLASS_BACKQUOTE, CLASS_WORD, CLASS_BACKQUOTE),          // 10 backquote
    row(CLASS_END_VAR, CLASS_END_VAR, CLASS_WORD, CLASS_END_VAR),                // 11 }
};
// Row of each character of special_chars, in order.
constexpr uint8_t special_rows[] = {1, 4, 1, 5, 6, 8, 1, 7, 2, 3, 5, 5, 5, 5, 1, 1, 5, 1, 5, 5, 9, 5, 10, 1, 11, 5};
// The -1 leaves out the terminating NUL. Adding a character to one list without the other stops
// the build instead of shifting every later class by one.
static_assert(sizeof special_rows == sizeof special_chars - 1);

// Expands the short lists into one entry per byte value, at compile time, so classifying a byte is
// one load and one shift.
struct class_table {
    uint16_t rows[256];
    constexpr class_table() : rows() {
        for (int c = 0; c < 256; c++) rows[c] = class_rows[0];
        // Runs after the default fill, because it overwrites the entries of the special
        // characters. The index goes through unsigned char so that it cannot be negative.
        for (int i = 0; special_chars[i]; i++)
            rows[static_cast<unsigned char>(special_chars[i])] = class_rows[special_rows[i]];
        // These eight byte values need an escape in all four syntaxes, single quotes included, so
        // one that comes from the input gets MARK_ESCAPE before it in the word text. A literal
        // here-document body is the exception: read_word leaves it unmarked.
        for (int c = 0x81; c <= 0x88; c++)
            rows[c] = row(CLASS_NEEDS_ESCAPE, CLASS_NEEDS_ESCAPE, CLASS_NEEDS_ESCAPE, CLASS_NEEDS_ESCAPE);
    }
};
constexpr class_table classes;
}  // namespace

// The two pseudo characters are tested before the table, since c & 0xff would turn them into the
// class of some ordinary byte. The end of an alias text separates words in the base syntax and is
// skipped inside quotes and arithmetic.
__attribute__((always_inline)) static inline int class_of(int c, int syntax) {
    if (c == CHAR_EOF) return CLASS_EOF;
    if (c == CHAR_ALIAS_END) return syntax == SYNTAX_BASE ? CLASS_SPECIAL : CLASS_IGNORE;
    return (classes.rows[c & 0xff] >> (syntax * 4)) & 0xf;
}

int char_class(int c, int syntax) { return class_of(c, syntax); }

// The whole text has to be a name: "a1" passes, while "1a", "a=b" and the empty string do not, the
// last because name_end returns its argument unchanged.
bool is_valid_name(const char* text) {
    const char* end = name_end(text);
    return end != text && *end == '\0';
}

// Returns the first byte after the leading name, or text itself when no name starts there, so
// callers compare the result with text. For "x1=5" it points at the '='. The ranges are plain
// ASCII and do not depend on the locale.
const char* name_end(const char* text) {
    const char* p = text;
    if (!(*p == '_' || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return text;
    while (*p == '_' || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) p++;
    return p;
}

// ---- the reader's state ----

namespace {
// Characters given back to the reader, newest last; a newline remembers
// whether reading it counted a line.
struct unread_chars {
    // Also the index of the next free slot: push_back_char stores at count and next_char_slow
    // takes from count - 1, so the newest comes out first.
    int count;
    int chars[4];
    bool counted[4];
};

// Text that is read before the rest of its input_file: the value of an alias, or the part of a
// line that is_delimiter_line read too far. They form a stack through prev, with the innermost
// read first.
struct pushed_string {
    pushed_string* prev;
    const char* start;
    const char* pos;
    const char* end;
    // Null for text that is no alias. Otherwise the record's flag 1 stays set while this string is
    // on the stack, which keeps remove_alias from freeing it under this pointer.
    alias_record* alias;
    // A private heap copy that start, pos and end point into; pop_pushed_string frees it.
    char* owned;
    // Makes CHAR_ALIAS_END come once: the next read past the end pops the string instead.
    bool gave_end;
    unread_chars unread_below;  // given back before this string was pushed: read after it
};

// One source of characters with its own line counter, pushed strings and given-back characters.
// Pushing a new source therefore sets all of these aside untouched, and pop_input brings them
// back.
struct input_file {
    input_file* prev;
    int line_number;
    // -1 for a source that is a string: its text is already complete, so running out of it is the
    // end of input and not a reason to read more.
    int fd;
    // Stays set once a read fails or finds the end, so later calls give CHAR_EOF without reading
    // again until clear_input_end resets it.
    bool at_eof;
    char* buffer;
    const char* pos;
    const char* end;
    pushed_string* pushed;
    unread_chars unread;
    bool from_buffer;  // the last character came from pos[-1]: giving it back is one step back
};

// A body still to be read. parse_redirection_target queues it and read_pending_heredocs fills
// redirection->a at the next newline. It lives on the memory stack beside the tree, so nothing
// frees it singly.
struct heredoc_request {
    heredoc_request* next;
    node* redirection;
    char* delimiter;
    bool strip_tabs;
};

// Everything the reader and the grammar keep from one call to the next.
struct parser_state {
    // Aliases as the reader sees them.
    alias_record* alias_table[39];
    // Counts the linked records, including those marked for removal but still expanding, since the
    // count drops in free_alias.
    int alias_records;  // most shells have none: no lookup per word then
    // The input sources; the bottom one is standard input and stays.
    char base_buffer[1024];
    input_file base_input;
    // The source being read now; following prev from here leads back to base_input.
    input_file* input;
    // Prompts.
    const char* current_prompt;
    bool prompting;
    // Set after a newline token and acted on by the next read_token, so the second prompt is
    // chosen when the command turns out to need another line. parse_command_line clears it before
    // it chooses the first prompt.
    bool prompt_due;
    line_edit_state* editor;
    // The token reader: which checks the next word gets, the last token and
    // what it held, whether it was given back.
    int check_words;
    int token_checks;  // the checks the last token has had
    int last_token;
    // One token can be given back. Its text, quoting and commands stay in the fields below until
    // another word is read.
    bool token_pushed_back;
    char* token_text;
    bool word_was_quoted;
    node* token_commands;
    node* token_redirection;
    // The line on which the last token started; syntax errors and the line numbers stored in nodes
    // come from here.
    int token_line;
    // Above zero while the text of a backquote is parsed. read_word then lets the end of that text
    // close an open quote without an error.
    int in_backquote;
    // Here-documents whose bodies follow the next newline.
    heredoc_request* heredoc_queue;
    // The link that the next request goes into: heredoc_queue itself while the queue is empty,
    // otherwise the next field of the last request. Whoever empties or swaps the queue has to set
    // both.
    heredoc_request** heredoc_tail;
};
}  // namespace

static parser_state parser = {
    .alias_table = {},
    .alias_records = 0,
    .base_buffer = {},
    .base_input =
        {nullptr, 1, 0, false, parser.base_buffer, parser.base_buffer, parser.base_buffer, nullptr, {}, false},
    .input = &parser.base_input,
    .current_prompt = "",
    .prompting = false,
    .prompt_due = false,
    .editor = nullptr,
    .check_words = 0,
    .token_checks = 0,
    .last_token = 0,
    .token_pushed_back = false,
    .token_text = nullptr,
    .word_was_quoted = false,
    .token_commands = nullptr,
    .token_redirection = nullptr,
    .token_line = 0,
    .in_backquote = 0,
    .heredoc_queue = nullptr,
    .heredoc_tail = &parser.heredoc_queue,
};

// ---- aliases ----

static unsigned alias_hash(const char* name) {
    // The first byte counts sixteen times, and then once more in the sum. For "ll", 108 * 16 =
    // 1728 plus 216 is 1944, and 1944 % 39 gives bucket 33. The divisor has to equal the size of
    // alias_table.
    unsigned h = static_cast<unsigned char>(*name) * 16u;
    for (const char* p = name; *p; p++) h += static_cast<unsigned char>(*p);
    return h % 39;
}

// Records with flag 2 are passed over: they were removed during their own expansion and stay
// linked until it ends, but no longer count as aliases.
alias_record* find_alias(const char* name) {
    if (!parser.alias_records) return nullptr;
    for (alias_record* a = parser.alias_table[alias_hash(name)]; a; a = a->next)
        if (!(a->flags & 2) && strcmp(a->name, name) == 0) return a;
    return nullptr;
}

// Compares addresses and not names, because a removed record that is still expanding can share its
// bucket with a newer one of the same name.
static void unlink_alias(alias_record* target) {
    for (alias_record** link = &parser.alias_table[alias_hash(target->name)]; *link; link = &(*link)->next) {
        if (*link == target) {
            *link = target->next;
            break;
        }
    }
}

// The record has to be out of its bucket already; callers run unlink_alias first, which needs the
// name that is freed here.
static void free_alias(alias_record* a) {
    parser.alias_records--;
    free(a->name);
    free(a->value);
    free(a);
}

// Replaces the value of a known alias or links a new record at the head of its bucket. Interrupts
// are held so that none can arrive between freeing the old value and storing the new one, or while
// a record is half built.
void set_alias(const char* name, const char* value) {
    interrupts_hold();
    alias_record* a = find_alias(name);
    if (a) {
        free(a->value);
        // Works even while this alias is being expanded, because push_string_source reads from its
        // own copy of the old value.
        a->value = strdup(value);
        a->flags &= ~2;
    } else {
        a = static_cast<alias_record*>(calloc(1, sizeof *a));
        parser.alias_records++;
        a->name = strdup(name);
        a->value = strdup(value);
        unsigned h = alias_hash(name);
        a->next = parser.alias_table[h];
        parser.alias_table[h] = a;
    }
    interrupts_resume();
}

// Returns 1 for an unknown name and 0 otherwise, also when the record is just marked and freed
// later by release_alias.
int remove_alias(const char* name) {
    alias_record* a = find_alias(name);
    if (!a) return 1;
    interrupts_hold();
    if (a->flags & 1) {
        a->flags |= 2;  // freed when its expansion ends
    } else {
        unlink_alias(a);
        free_alias(a);
    }
    interrupts_resume();
    return 0;
}

void remove_all_aliases() {
    for (auto& bucket : parser.alias_table) {
        alias_record* a = bucket;
        while (a) {
            // Taken before the removal, since remove_alias may free the record.
            alias_record* next = a->next;
            remove_alias(a->name);
            a = next;
        }
    }
}

// Called when an alias text has been read to its end or dropped. Clearing flag 1 lets the name
// expand again, and a removal that came in the meantime is carried out now.
void release_alias(alias_record* a) {
    a->flags &= ~1;
    if (a->flags & 2) {
        unlink_alias(a);
        free_alias(a);
    }
}

void print_alias(const alias_record* a) {
    std::string line = a->name;
    line += '=';
    line += single_quote(a->value);
    line += '\n';
    write_all(STDOUT_FILENO, line.data(), line.size());
}

// Collects the live records from all buckets first, as the hash order means nothing to a reader,
// then prints them sorted by name.
void list_aliases() {
    std::vector<alias_record*> all;
    for (auto* bucket : parser.alias_table)
        for (alias_record* a = bucket; a; a = a->next)
            if (!(a->flags & 2)) all.push_back(a);
    // An insertion sort on the collected pointers in strcmp order. The buckets themselves keep
    // their order.
    for (size_t i = 1; i < all.size(); i++)
        for (size_t j = i; j > 0 && strcmp(all[j - 1]->name, all[j]->name) > 0; j--) std::swap(all[j - 1], all[j]);
    for (auto* a : all) print_alias(a);
}

// ---- input sources ----

enum : int { CHECK_ALIAS = 1, CHECK_KEYWORD = 2, CHECK_NEWLINES = 4, CHECK_ALL = 7 };

static void pop_pushed_string() {
    pushed_string* p = parser.input->pushed;
    parser.input->pushed = p->prev;
    // Characters given back before this string was pushed become the next to be read again, ahead
    // of whatever lies below.
    parser.input->unread = p->unread_below;
    if (p->alias) {
        // An alias value that ends in a blank makes the following word a candidate for alias
        // expansion too. next_token works out its checks after read_token returns, so it sees the
        // bit set here. The length test guards end[-1] for an empty value.
        if (p->end > p->start && (p->end[-1] == ' ' || p->end[-1] == '\t')) parser.check_words |= CHECK_ALIAS;
        release_alias(p->alias);
    }
    free(p->owned);
    free(p);
}

// Puts text in front of everything the current source still has. It is copied because it can go
// away before it is read: is_delimiter_line passes a local string, and an alias may get a new
// value during its expansion.
static void push_string_source(const char* text, size_t length, alias_record* alias) {
    auto* p = static_cast<pushed_string*>(calloc(1, sizeof(pushed_string)));
    p->owned = static_cast<char*>(malloc(length + 1));
    memcpy(p->owned, text, length);
    p->owned[length] = '\0';
    p->start = p->pos = p->owned;
    p->end = p->owned + length;
    p->alias = alias;
    p->prev = parser.input->pushed;
    // next_char_slow gives unread characters before pushed strings, so those already waiting are
    // set aside here; left in place, they would come out before the new text.
    p->unread_below = parser.input->unread;
    parser.input->unread.count = 0;
    parser.input->pushed = p;
}

// 0 selects an empty prompt, 1 PS1 and any other value PS2. An unset variable counts as empty, so
// current_prompt is not null.
void choose_prompt(int which) {
    if (which == 0) {
        parser.current_prompt = "";
        return;
    }
    const char* value = lookup_variable(which == 1 ? "PS1" : "PS2");
    parser.current_prompt = value ? value : "";
}

// Fills the buffer of the current source from one of two places: the line editor when the shell is
// interactive on a terminal, plain read otherwise. Returns the number of bytes, 0 at the end and a
// negative value on failure; refill treats the last two alike.
static ssize_t read_input_chunk() {
    // Prompts belong to the bottom source on descriptor 0. A file or string pushed on top of it is
    // read without one, even in an interactive shell.
    bool interactive = option_on(OPT_INTERACTIVE) && parser.input == &parser.base_input && parser.input->fd == 0;
    if (interactive && !isatty(0)) {
        // Not a terminal: the prompt still goes to standard error, never into the output.
        flush_stdout_status();
        unsigned visible;
        char* shown = expand_prompt_alloc(parser.current_prompt, 0, &visible);
        if (shown) {
            write_all(STDERR_FILENO, shown, strlen(shown));
            free(shown);
        }
    } else if (interactive) {
        flush_stdout_status();
        // Created at the first interactive read and kept for the following ones.
        if (!parser.editor)
            parser.editor = line_edit_state_new(LINE_EDIT_HISTORY | LINE_EDIT_COMPLETION | LINE_EDIT_CALLER_PATH);
        bool notify = option_on(OPT_NOTIFY) && job_control;
        parser.editor->news_pending = notify ? have_job_news : nullptr;
        parser.editor->show_news = notify ? show_changed_jobs : nullptr;
        for (;;) {
            // Set again for each attempt, so a changed search path is seen at the next prompt.
            parser.editor->search_path = path_value();
            if (notify) {
                watch_children_at_prompt(true);
                // A child that ended before the handler was in place.
                show_changed_jobs();
            }
            int n = line_editor_read(parser.editor, parser.current_prompt, parser.input->buffer, 1024, -1);
            // Switched off as soon as the editor returns, before any of the ways out of the loop,
            // so the watching covers just the time at the prompt.
            if (notify) watch_children_at_prompt(false);
            if (n > 0) return n;
            // An errno of 0 or EIO is the plain end of the input; anything else is a failure. A
            // result of 0 falls through to the handling of ^C.
            if (n < 0) return errno == 0 || errno == EIO ? 0 : -1;
            // ^C on the prompt: with an INT trap it is an empty line and the signal.
            if (trap_actions[SIGINT]) {
                parser.input->buffer[0] = '\n';
                raise(SIGINT);
                return 1;
            }
            // As after a command cut short by ^C.
            exit_status = 128 + SIGINT;
        }
    }
    // At most 1023 bytes are asked for, within the 1024 that push_input_fd allocates. A read cut
    // short by a signal is repeated after interrupts and traps have been dealt with; other errors
    // end the input.
    for (;;) {
        ssize_t n = read(parser.input->fd, parser.input->buffer, 1023);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
        // A trapped signal ran its trap; the read goes on.
        check_interrupts();
        run_pending_traps();
    }
}

// Loads the next chunk and resets pos and end. A chunk of nothing but NUL bytes leaves pos equal
// to end and still returns true, and the loop in next_char_slow then reads again.
static bool refill() {
    ssize_t n = read_input_chunk();
    if (n <= 0) return false;
    // NUL bytes are dropped from the input (seldom there: looked for first).
    char* out = parser.input->buffer + n;
    if (memchr(parser.input->buffer, '\0', static_cast<size_t>(n))) {
        out = parser.input->buffer;
        for (ssize_t i = 0; i < n; i++)
            if (parser.input->buffer[i] != '\0') *out++ = parser.input->buffer[i];
    }
    parser.input->pos = parser.input->buffer;
    parser.input->end = out;
    // Echoed after the NUL bytes are gone and before any of the chunk is parsed.
    if (option_on(OPT_VERBOSE))
        write_all(STDERR_FILENO, parser.input->buffer, static_cast<size_t>(out - parser.input->buffer));
    return true;
}

static int next_char_slow();

// The usual case inline: a byte of the current line with nothing pushed.
__attribute__((always_inline)) static inline int next_char() {
    input_file* in = parser.input;
    if (!in->pushed && !in->unread.count && in->pos < in->end) {
        // The cast keeps bytes of 0x80 and above positive, in the range 0 to 255.
        int c = static_cast<unsigned char>(*in->pos++);
        if (c == '\n') in->line_number++;
        in->from_buffer = true;
        return c;
    }
    return next_char_slow();
}

// Looks at the sources in order: characters given back, the innermost pushed string, the buffer,
// then a new chunk. The order matters, because each holds text that stands before the next one's.
static int next_char_slow() {
    parser.input->from_buffer = false;
    if (parser.input->unread.count) {
        int i = --parser.input->unread.count;
        // push_back_char took this newline off the line count when it was given back, so reading
        // it again counts it again.
        if (parser.input->unread.counted[i]) parser.input->line_number++;
        return parser.input->unread.chars[i];
    }
    for (;;) {
        pushed_string* p = parser.input->pushed;
        if (p) {
            if (p->pos < p->end) return static_cast<unsigned char>(*p->pos++);
            // The marker keeps the last word or operator of an alias value apart from what
            // follows: a value ending in '&' does not join a '&' after it into "&&". A value
            // ending in a blank is separated already, and an empty one has nothing to separate.
            if (p->alias && !p->gave_end && p->end > p->start && p->end[-1] != ' ' && p->end[-1] != '\t') {
                p->gave_end = true;
                return CHAR_ALIAS_END;
            }
            pop_pushed_string();
            // The popped string may have uncovered characters that were given back before it was
            // pushed; they come before the string or buffer below.
            if (parser.input->unread.count) return next_char_slow();
            continue;
        }
        if (parser.input->pos < parser.input->end) {
            int c = static_cast<unsigned char>(*parser.input->pos++);
            if (c == '\n') parser.input->line_number++;
            parser.input->from_buffer = true;
            return c;
        }
        if (parser.input->fd < 0 || parser.input->at_eof) return CHAR_EOF;
        if (!refill()) {
            parser.input->at_eof = true;
            return CHAR_EOF;
        }
    }
}

// For places where the end of an alias text means nothing, such as inside quotes, escapes and
// substitutions.
static int next_char_no_alias_end() {
    int c;
    do c = next_char();
    while (c == CHAR_ALIAS_END);
    return c;
}

// Gives the last character read back; up to four can wait.
static void push_back_char(int c) {
    // The end needs no storing: a source at its end reports it again at the next read.
    if (c == CHAR_EOF) return;
    input_file* in = parser.input;
    // The cheap way back, when the last character came straight from the buffer. The flag is
    // cleared so that a second character given back goes to the unread list instead of moving pos
    // once more.
    if (in->from_buffer) {
        in->pos--;
        if (c == '\n') in->line_number--;
        in->from_buffer = false;
        return;
    }
    unread_chars& u = parser.input->unread;
    if (u.count == 4) return;
    // A newline read from a pushed string counted no line.
    bool counted = c == '\n' && !parser.input->pushed;
    if (counted) parser.input->line_number--;
    u.chars[u.count] = c;
    u.counted[u.count] = counted;
    u.count++;
}

// Outside single quotes a backslash-newline is removed before anything else
// sees the input: inside operators, reserved words and expansions alike.
static int next_char_after_backslash();

__attribute__((always_inline)) static inline int next_char_joined() {
    int c = next_char();
    return c == '\\' ? next_char_after_backslash() : c;
}

// A backslash was read: it is given as it is, unless a newline follows.
static int next_char_after_backslash() {
    // Goes round once for each backslash-newline in a row, so a backslash, newline, backslash,
    // newline and x give just x. When something else follows the backslash, that character is
    // given back and the backslash itself is returned.
    for (;;) {
        int d = next_char_no_alias_end();
        if (d != '\n') {
            push_back_char(d);
            return '\\';
        }
        // The line goes on, so the next chunk is asked for with the second prompt.
        if (parser.prompting) choose_prompt(2);
        int c = next_char();
        if (c != '\\') return c;
    }
}

static int next_char_joined_no_alias_end() {
    int c;
    do c = next_char_joined();
    while (c == CHAR_ALIAS_END);
    return c;
}

// Moves a descriptor to the lowest free number from 10 up, away from the low numbers that
// redirections name, and marks it close-on-exec. The old descriptor is closed whether or not this
// works.
static int move_fd_high(int fd) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (high < 0) {
        close(fd);
        shell_error("out of file descriptors");
    }
    close(fd);
    return high;
}

// Takes over buffer, which pop_input frees, and fd, which it closes when not negative. A length of
// 0 makes the first read go to refill.
static void push_input_record(int fd, char* buffer, const char* text, size_t length) {
    auto* in = static_cast<input_file*>(calloc(1, sizeof(input_file)));
    in->prev = parser.input;
    in->line_number = 1;
    in->fd = fd;
    in->buffer = buffer;
    in->pos = text;
    in->end = text + length;
    parser.input = in;
}

// Copies the text, so the caller's string need not outlive the parse. The descriptor of -1 makes
// the end of the text the end of this source.
void push_input_string(const char* text, bool) {
    size_t length = strlen(text);
    char* copy = static_cast<char*>(malloc(length + 1));
    memcpy(copy, text, length + 1);
    push_input_record(-1, copy, copy, length);
}

void push_input_fd(int fd) {
    char* buffer = static_cast<char*>(malloc(1024));
    push_input_record(fd, buffer, buffer, 0);
}

// Returns false just for a missing file that the caller tolerates. Other failures end in
// shell_error, which does not return.
bool push_input_file(const char* path, bool tolerate_missing) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (tolerate_missing && (errno == ENOENT || errno == ENOTDIR)) return false;
        shell_error("can't open '%s'", path);
    }
    push_input_fd(move_fd_high(fd));
    return true;
}

// Removes the top source with everything it owns. The bottom one is a static record and stays,
// which also ends the loop in pop_all_inputs. Popping the pushed strings first clears the in-use
// flags of their aliases.
void pop_input() {
    if (parser.input == &parser.base_input) return;
    interrupts_hold();
    input_file* in = parser.input;
    while (in->pushed) pop_pushed_string();
    parser.input = in->prev;
    if (in->fd >= 0) close(in->fd);
    free(in->buffer);
    free(in);
    interrupts_resume();
}

void pop_all_inputs() {
    while (parser.input != &parser.base_input) pop_input();
}

// False for a string and for the bottom source of an interactive shell; true for a script, a
// sourced file or a non-interactive standard input.
bool reading_from_file() {
    return parser.input->fd >= 0 && !(parser.input == &parser.base_input && option_on(OPT_INTERACTIVE));
}
// Looks from the innermost source outwards for a descriptor above 2, skipping strings and the
// standard ones, and returns -1 when there is none.
int input_fd() {
    for (input_file* in = parser.input; in; in = in->prev)
        if (in->fd > 2) return in->fd;
    return -1;
}
// ^D on a terminal ends one read, not the input: the next read prompts again.
void clear_input_end() {
    if (parser.input == &parser.base_input && isatty(parser.input->fd)) parser.input->at_eof = false;
}

// Drops what is left of the current line after an error in an interactive shell.
static void discard_input() {
    while (parser.input->pushed) pop_pushed_string();
    parser.input->unread.count = 0;
    // Throws away the rest of the buffered chunk, so the next read asks for a new line.
    parser.input->pos = parser.input->end;
}

// ---- tokens ----

enum : int {
    // The numbering is used in several places: token_names and token_closes_list are indexed by
    // it, T_BANG to T_RBRACE have to stay one unbroken run of reserved words, and unexpected
    // prints everything up to T_WORD without quotes. A new token needs an entry in both tables at
    // the same position.
    T_EOF,
    T_NEWLINE,
    T_REDIRECTION,
    T_WORD,
    T_SEMI,
    T_AMP,
    T_AND,
    T_OR,
    T_PIPE,
    T_LPAREN,
    T_RPAREN,
    T_DSEMI,
    T_BACKQUOTE,
    T_BANG,
    T_CASE,
    T_DO,
    T_DONE,
    T_ELIF,
    T_ELSE,
    T_ESAC,
    T_FI,
    T_FOR,
    T_IF,
    T_IN,
    T_THEN,
    T_UNTIL,
    T_WHILE,
    T_LBRACE,
    T_RBRACE,
};
static constexpr const char* token_names[] = {
    "end of file", "newline", "redirection", "word", ";",    "&",     "&&",    "||",   "|",    "(",
    ")",           ";;",      "`",           "!",    "case", "do",    "done",  "elif", "else", "esac",
    "fi",          "for",     "if",          "in",   "then", "until", "while", "{",    "}",
};
// Tokens that end an inner list without belonging to it, such as "then", "done", ";;" and ")".
// parse_list stops in front of them and leaves the check for the right one to its caller.
static constexpr bool token_closes_list[] = {
    true, false, false, false, false, false, false, false, false, false, true,  true,  true,  false, false,
    true, true,  true,  true,  true,  true,  false, false, false, true,  false, false, false, true,
};

bool is_keyword(const char* text) {
    for (int t = T_BANG; t <= T_RBRACE; t++)
        if (strcmp(token_names[t], text) == 0) return true;
    return false;
}

// The keyword a word is, or -1; most words are ruled out by their first bytes.
static int keyword_token(const char* text) {
    // The first byte is known from the switch, so just the rest is compared. The short words "do",
    // "fi" and "if" are told by their second byte from "done", "for" and "in", which share their
    // first.
    auto is = [text](const char* rest, int token) { return strcmp(text + 1, rest) == 0 ? token : -1; };
    switch (text[0]) {
    case '!': return is("", T_BANG);
    case '{': return is("", T_LBRACE);
    case '}': return is("", T_RBRACE);
    case 'c': return is("ase", T_CASE);
    case 'd': return text[1] == 'o' && !text[2] ? T_DO : is("one", T_DONE);
    case 'e':
        if (text[1] == 'l') return text[2] == 'i' ? is("lif", T_ELIF) : is("lse", T_ELSE);
        return is("sac", T_ESAC);
    case 'f': return text[1] == 'i' ? is("i", T_FI) : is("or", T_FOR);
    case 'i': return text[1] == 'f' ? is("f", T_IF) : is("n", T_IN);
    case 't': return is("hen", T_THEN);
    case 'u': return is("ntil", T_UNTIL);
    case 'w': return is("hile", T_WHILE);
    default: return -1;
    }
}

// An address that is neither null nor that of a node from the memory stack, so the caller can tell
// the end of input from an empty line. It is for comparing and must not be read as a node.
node* const end_of_input_marker = reinterpret_cast<node*>(&parser.base_input);

void set_command_line(int line);

[[noreturn]] static void syntax_error(const char* text) {
    set_command_line(parser.token_line);
    shell_error("syntax error: %s", text);
}

// With an expected token the message names both: unexpected(T_FI, T_THEN) gives: unexpected "fi"
// (expecting "then"). The default of -1 leaves the second part out.
[[noreturn]] static void unexpected(int token, int expected = -1) {
    std::string text = "unexpected ";
    auto name = [](int t) {
        return t <= T_WORD ? std::string(token_names[t]) : "\"" + std::string(token_names[t]) + "\"";
    };
    text += name(token);
    if (expected >= 0) text += " (expecting " + name(expected) + ")";
    syntax_error(text.c_str());
}

static node* parse_list(int mode);
static node* parse_command();

// A command substitution is parsed with a queue of here-documents of its own:
// those of the line around it have their bodies after that line.
static node* parse_substitution(node* (*parse)(bool), bool argument) {
    heredoc_request* outer = parser.heredoc_queue;
    heredoc_request** outer_tail = parser.heredoc_tail;
    // The tail has to move together with the queue, or a request made inside the substitution
    // would be linked onto the outer list.
    parser.heredoc_queue = nullptr;
    parser.heredoc_tail = &parser.heredoc_queue;
    scope_exit restore([&] {
        parser.heredoc_queue = outer;
        parser.heredoc_tail = outer_tail;
    });
    return parse(argument);
}

// ---- the word reader ----

static void append_command(node**& tail, node* tree) {
    // The tree goes into a cell of its own, so its next field is not used and an empty
    // substitution can be held as a null tree. The tail is taken by reference and moves on for the
    // caller.
    node* cell = new_node(NODE_CELL);
    cell->a = tree;
    *tail = cell;
    tail = &cell->next;
}

// Works in two steps: the text up to the closing backquote is copied with one level of backslashes
// removed, then parsed as a string source. Removing one level makes nesting work: a backquote
// written with a backslash comes out bare in the copy and opens an inner substitution there.
static node* parse_backquote(bool in_dquote) {
    std::string copy;
    for (;;) {
        int c = next_char_no_alias_end();
        if (c == '`') break;
        if (c == CHAR_EOF) syntax_error("EOF in backquote substitution");
        if (c == '\\') {
            int next = next_char_no_alias_end();
            if (next == CHAR_EOF) syntax_error("EOF in backquote substitution");
            if (next == '\n') continue;
            // Before other characters the backslash is kept in the copy. The double quote is on
            // the list just when the whole substitution stands in double quotes.
            if (next == '$' || next == '\\' || next == '`' || (in_dquote && next == '"')) {
                copy += static_cast<char>(next);
                continue;
            }
            copy += '\\';
            c = next;
        }
        if (c == '\n' && parser.prompting) choose_prompt(2);
        copy += static_cast<char>(c);
    }
    // The copy starts counting at this line instead of 1, which keeps line numbers close to those
    // of the source around it.
    int saved_line = parser.input->line_number;
    // The text is complete by now, so no line inside it may bring up a prompt.
    temporary_value<bool> no_prompts(parser.prompting, false);
    push_input_string(copy.c_str(), true);
    parser.input->line_number = saved_line;
    parser.in_backquote++;
    // The counter and the pushed source are undone together when the function is left, after the
    // final token has been checked.
    scope_exit done([] {
        parser.in_backquote--;
        pop_input();
    });
    node* tree = parse_list(2);
    parser.check_words = 0;
    // parse_list leaves its closing token pushed back.
    parser.token_pushed_back = false;
    if (parser.last_token != T_EOF) unexpected(parser.last_token, T_EOF);
    return tree;
}

static int read_token();
static int next_token();

// $( list ): the list, then its closing parenthesis.
static node* parse_dollar_paren(bool) {
    node* tree = parse_list(2);
    parser.check_words = 0;
    int t = next_token();
    if (t != T_RPAREN) unexpected(t, T_RPAREN);
    return tree;
}

static int decode_escape(int c, std::string& out) {
    // Decodes the character after a backslash in $'...'; returns the byte or -1 when kept as is.
    switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 'b': return '\b';
    case 't': return '\t';
    case 'f': return '\f';
    case 'a': return '\a';
    case 'v': return '\v';
    case '\\': return '\\';
    case '\'': return '\'';
    case '"': return '"';
    case 'x': {
        int value = 0, digits = 0;
        for (; digits < 2; digits++) {
            int d = next_char_no_alias_end();
            int v = (d >= '0' && d <= '9')   ? d - '0'
                    : (d >= 'a' && d <= 'f') ? d - 'a' + 10
                    : (d >= 'A' && d <= 'F') ? d - 'A' + 10
                                             : -1;
            // The first character that is no hex digit belongs to the text after the escape.
            // "\x4g" gives 4 and then g, while "\x41" gives 4 * 16 + 1 = 65.
            if (v < 0) {
                push_back_char(d);
                break;
            }
            value = value * 16 + v;
        }
        // Without any digit the two characters stay as written: the backslash goes out here and
        // the x as the result.
        if (digits == 0) {
            out += '\\';
            return 'x';
        }
        return value & 0xff;
    }
    default:
        if (c >= '0' && c <= '7') {
            int value = c - '0';
            // A leading 0 may be followed by three more octal digits, any other digit by two, so
            // "\101" and "\0101" both give 65. The mask below keeps the value in a byte: "\777" is
            // 511 and becomes 255.
            for (int i = 0; i < (c == '0' ? 3 : 2); i++) {
                int d = next_char_no_alias_end();
                if (d < '0' || d > '7') {
                    push_back_char(d);
                    break;
                }
                value = value * 8 + d - '0';
            }
            return value & 0xff;
        }
        return -1;
    }
}

// Asks the single-quote column, where glob characters, backslash and the bytes 0x81 to 0x88 are
// all marked, whatever syntax the word is in at the moment.
static bool needs_escape(int c) { return char_class(c, SYNTAX_SQUOTE) == CLASS_NEEDS_ESCAPE; }

// What to go back to at the closing brace of one ${name operator word}. A plain ${name} gets no
// frame, because read_dollar takes its brace itself.
struct var_frame {
    int syntax;
    bool dquote;
    // Set when a double quote inside the braces does not close the outer string but just switches
    // inner_quote.
    bool operand_in_dquote;
    bool inner_quote;  // inside "..." within a double-quoted ${...}: } is text
};

// What the word reader keeps while it reads one word.
struct word_state {
    std::string out;
    node* commands = nullptr;
    // Points into this object or into its last cell, so a word_state must not be copied or moved
    // while in use.
    node** commands_tail = &commands;
    int syn = SYNTAX_BASE;
    bool heredoc = false;
    bool literal_heredoc = false;
    bool dquote = false;
    bool quoted = false;
    bool dollar_squote = false;
    std::vector<var_frame> vars;
    // Is 0 or 1: a $(( within arithmetic is counted in paren_depth instead.
    int arith_depth = 0;
    int paren_depth = 0;
    int arith_saved_syntax = SYNTAX_BASE;
    bool arith_saved_dquote = false;
};

// At the start of a line of a here-document body (C its first character):
// whether the line is the delimiter; if not, what was read of it is read again.
static bool is_delimiter_line(int& c, const char* delimiter, bool strip_tabs) {
    while (c == CHAR_ALIAS_END) c = next_char();
    if (strip_tabs)
        while (c == '\t') c = next_char();
    // Nothing past C has been read at this point, so there is nothing to put back. Tabs skipped
    // above are gone for good, as wanted for a body with its tabs stripped.
    if (c != static_cast<unsigned char>(delimiter[0])) return false;
    std::string seen;
    const char* rest = delimiter + 1;
    int d;
    size_t i = 0;
    for (;;) {
        d = next_char_no_alias_end();
        if (!rest[i] || d != static_cast<unsigned char>(rest[i])) break;
        seen += static_cast<char>(d);
        i++;
    }
    // The delimiter must fill the whole line; the last line of the input may lack its newline.
    if (!rest[i] && (d == '\n' || d == CHAR_EOF)) return true;
    if (d != CHAR_EOF) seen += static_cast<char>(d);
    // With the delimiter END and a line "ENx", C stays 'E' and "Nx" is read again. A pushed string
    // is used because a delimiter can be much longer than the four characters push_back_char
    // holds.
    if (!seen.empty()) push_string_source(seen.data(), seen.size(), nullptr);
    return false;
}

// After a $: a parameter, command or arithmetic substitution, $'...', or a
// plain $. True when C is already the next character to handle.
static bool read_dollar(word_state& w, int& c) {
    c = next_char_joined_no_alias_end();
    bool special = c != CHAR_EOF && strchr("!#$*-?@", c);
    if (c == '{' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || special) {
        // The text of a parameter is MARK_VAR, one byte for the kind, the name and '='. After
        // these, kinds other than the plain one have their word and MARK_END_VAR: ${x-ab} becomes
        // the mark, SUB_DEFAULT, "x=ab" and the end mark.
        w.out += static_cast<char>(MARK_VAR);
        // An index and not a pointer, as appending can move the string. The byte put here is a
        // placeholder until the operator after the name has been read.
        size_t subtype_at = w.out.size();
        w.out += '\1';
        int subtype = 0;
        bool braces = c == '{';
        if (braces) {
            c = next_char_joined_no_alias_end();
            if (c == '#') {
                c = next_char_joined_no_alias_end();
                if (c == '}') {
                    w.out += "#=";
                    subtype = SUB_PLAIN;
                    if (w.dquote || w.syn == SYNTAX_ARITH) subtype |= SUB_FLAG_QUOTED;
                    w.out[subtype_at] = static_cast<char>(subtype);
                    return false;
                }
                // ${#name} and ${#-} are lengths; ${#-word}, ${#:-word}, ${#%word} are $# with an operator.
                bool length = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                if (!length && c != CHAR_EOF && strchr("!#$*-?@", c)) {
                    int d = next_char_joined_no_alias_end();
                    push_back_char(d);
                    length = d == '}';
                }
                if (length) {
                    subtype = SUB_LENGTH;
                } else {
                    // The '#' was the parameter name after all. The character after it is given
                    // back and read again below as the operator.
                    push_back_char(c);
                    c = '#';
                }
            }
        }
        // The parameter name.
        if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            while (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                w.out += static_cast<char>(c);
                c = next_char_joined_no_alias_end();
            }
        } else if (c >= '0' && c <= '9') {
            while (c >= '0' && c <= '9') {
                w.out += static_cast<char>(c);
                c = next_char_joined_no_alias_end();
            }
        } else if (c != CHAR_EOF && strchr("!#$*-?@", c)) {
            w.out += static_cast<char>(c);
            c = next_char_joined_no_alias_end();
        } else {
            syntax_error("bad substitution");
        }
        w.out += '=';
        if (!braces) {
            subtype = SUB_PLAIN;
            // Without braces the first character after the name belongs to the following text.
            push_back_char(c);
        } else if (subtype == SUB_LENGTH) {
            if (c != '}') syntax_error("bad substitution");
            // The brace is given back on purpose: a length is not SUB_PLAIN, so a frame is pushed
            // below, and the main loop then closes it and writes MARK_END_VAR as for the other
            // operators.
            push_back_char(c);
        } else {
            int d;
            switch (c) {
            case '}': subtype = SUB_PLAIN; break;
            case '%':
            case '#':
            case '/':
                // A doubled operator character selects the longest match or, for '/', replacing
                // all matches. Otherwise the second character is the start of the pattern and goes
                // back.
                d = next_char_joined_no_alias_end();
                if (d == c) {
                    subtype = c == '%' ? SUB_TRIM_SUFFIX_LONGEST : c == '#' ? SUB_TRIM_PREFIX_LONGEST : SUB_REPLACE_ALL;
                } else {
                    push_back_char(d);
                    subtype = c == '%' ? SUB_TRIM_SUFFIX : c == '#' ? SUB_TRIM_PREFIX : SUB_REPLACE;
                }
                break;
            case ':':
                d = next_char_joined_no_alias_end();
                // A digit, '$' or ':' after the colon starts the operand of a substring and is
                // given back. A '-' always means a default value, so ${x:2} is a substring and
                // ${x:-2} is not.
                if (d == ':' || d == '$' || (d >= '0' && d <= '9')) {
                    subtype = SUB_SUBSTRING;
                    push_back_char(d);
                } else if (d == '-' || d == '+' || d == '?' || d == '=') {
                    subtype = SUB_FLAG_COLON | (d == '-'   ? SUB_DEFAULT
                                                : d == '+' ? SUB_ALTERNATE
                                                : d == '?' ? SUB_ERROR
                                                           : SUB_ASSIGN);
                } else {
                    syntax_error("bad substitution");
                }
                break;
            case '-': subtype = SUB_DEFAULT; break;
            case '+': subtype = SUB_ALTERNATE; break;
            case '?': subtype = SUB_ERROR; break;
            case '=': subtype = SUB_ASSIGN; break;
            default: syntax_error("bad substitution");
            }
        }
        // Tells the later expansion that the result stands in quotes; arithmetic counts as quoted
        // here.
        if (w.dquote || w.syn == SYNTAX_ARITH) subtype |= SUB_FLAG_QUOTED;
        w.out[subtype_at] = static_cast<char>(subtype);
        // The operation sits in the low four bits, with the flags above them.
        int base = subtype & 0xf;
        if (base != SUB_PLAIN) {
            // Filled before the syntax changes below, since it has to hold the state that the
            // closing brace brings back.
            var_frame frame{w.syn, w.dquote, w.dquote, false};
            bool pattern = base >= SUB_TRIM_SUFFIX && base != SUB_LENGTH;
            // Patterns are not w.quoted by surrounding double quotes.
            if (pattern && (w.syn == SYNTAX_DQUOTE || w.syn == SYNTAX_ARITH)) {
                w.syn = SYNTAX_BASE;
                w.dquote = false;
                frame.operand_in_dquote = false;
            } else if (w.syn == SYNTAX_ARITH) {
                // Inside arithmetic the word reads as inside double quotes.
                w.syn = SYNTAX_DQUOTE;
                w.dquote = true;
                frame.operand_in_dquote = true;
            }
            w.vars.push_back(frame);
        }
    } else if (c == '(') {
        int d = next_char_joined_no_alias_end();
        if (d == '(') {
            if (w.arith_depth == 0) {
                w.arith_depth = 1;
                w.arith_saved_syntax = w.syn;
                w.arith_saved_dquote = w.dquote;
                w.out += static_cast<char>(MARK_ARITH);
                // The byte after the mark records whether the arithmetic stands in double quotes.
                w.out += w.dquote ? '"' : ' ';
                w.syn = SYNTAX_ARITH;
            } else {
                // $((e)) inside arithmetic is the same as ((e)): two
                // parentheses that its closing )) match.
                w.paren_depth += 2;
                w.out += "((";
            }
        } else {
            // A single parenthesis starts a command substitution. The character after it is the
            // first of the list, so it goes back before the parser runs.
            push_back_char(d);
            node* tree = parse_substitution(parse_dollar_paren, false);
            append_command(w.commands_tail, tree);
            // One mark stands in the text for the whole command. Marks and cells are added in the
            // same order, so the first mark belongs to the first cell, and so on.
            w.out += static_cast<char>((w.dquote || w.syn == SYNTAX_ARITH) ? MARK_CMDSUB_QUOTED : MARK_CMDSUB);
        }
    } else if (c == '\'' && w.syn == SYNTAX_BASE) {
        // C still holds the quote, and the main loop opens a single-quoted part with it. The flag
        // makes backslashes be decoded there until the closing quote clears it.
        w.dollar_squote = true;
        return true;  // read as an opening quote
    } else {
        w.out += '$';
        return true;
    }
    return false;
}

// Reads one word (or a here-document body when delimiter is given) into token_text.
static void read_word(int c, int syntax, const char* delimiter, bool strip_tabs) {
    // All progress lives in this local object because a substitution inside the word runs the
    // whole parser again and overwrites token_text, word_was_quoted and token_commands; they are
    // set for this word at the very end. In the loop below, break goes on to read the next
    // character, while continue is used when C already holds it.
    word_state w;
    w.syn = syntax;
    w.heredoc = delimiter != nullptr;
    w.literal_heredoc = w.heredoc && syntax == SYNTAX_SQUOTE;
    w.dquote = syntax == SYNTAX_DQUOTE;
    bool at_line_start = w.heredoc;

    for (;;) {
        if (at_line_start) {
            at_line_start = false;
            if (is_delimiter_line(c, delimiter, strip_tabs)) break;
        }
        // A body whose delimiter never comes ends with the input, without an error.
        if (w.heredoc && c == CHAR_EOF) break;
        switch (class_of(c, w.syn)) {
        case CLASS_WORD: {
            w.out += static_cast<char>(c);
            // The plain bytes after it on the current line are copied in one go.
            if (parser.input->pushed || parser.input->unread.count) break;
            // Reading the buffer directly is right just because nothing pushed or given back waits
            // before it. Newlines are left to next_char, which counts them.
            const char* start = parser.input->pos;
            const char* p = start;
            while (p < parser.input->end && *p != '\n' && class_of(static_cast<unsigned char>(*p), w.syn) == CLASS_WORD)
                p++;
            if (p > start) {
                w.out.append(start, static_cast<size_t>(p - start));
                parser.input->pos = p;
            }
            break;
        }
        case CLASS_NEWLINE:
            // A bare newline ends a word, while inside quotes or a body it is part of the text and
            // another line follows.
            if (w.syn == SYNTAX_BASE && !w.heredoc) goto word_end;
            w.out += '\n';
            if (parser.prompting) choose_prompt(2);
            if (w.heredoc) at_line_start = true;
            break;
        case CLASS_BACKSLASH:
            c = next_char();
            if (c == CHAR_EOF) {
                w.out += static_cast<char>(MARK_ESCAPE);
                w.out += '\\';
                // C is still CHAR_EOF, so the next round ends the word or reports what is left
                // open. The backslash itself is kept as a literal one.
                continue;
            }
            if (c == '\n') {
                if (parser.prompting) choose_prompt(2);
                break;
            }
            if (c == CHAR_ALIAS_END) c = next_char_no_alias_end();
            // In double quotes a backslash quotes few characters and otherwise stays: "\n" gives
            // an escaped backslash and then n. In a here-document body it also stays before a
            // double quote, and within ${...} it can quote the closing brace.
            if (w.dquote && c != '\\' && c != '`' && c != '$' && (c != '"' || w.heredoc) &&
                !(c == '}' && !w.vars.empty())) {
                w.out += static_cast<char>(MARK_ESCAPE);
                w.out += '\\';
            }
            // The word of ${name-word} is split like an expansion, so a
            // quoted blank in it needs the mark as well.
            if (needs_escape(c) || !w.vars.empty()) w.out += static_cast<char>(MARK_ESCAPE);
            w.out += static_cast<char>(c);
            w.quoted = true;
            break;
        case CLASS_SQUOTE:
            w.syn = SYNTAX_SQUOTE;
            if (!w.heredoc) w.out += static_cast<char>(MARK_QUOTE);
            break;
        case CLASS_DQUOTE:
            w.syn = SYNTAX_DQUOTE;
            w.dquote = true;
            if (!w.heredoc) w.out += static_cast<char>(MARK_QUOTE);
            break;
        case CLASS_END_QUOTE:
            // Double quotes are ordinary text in a here-document body, except within ${...} or
            // arithmetic.
            if (w.heredoc && w.vars.empty() && w.arith_depth == 0) {
                w.out += static_cast<char>(c);
                break;
            }
            w.quoted = true;
            w.dollar_squote = false;
            // In "${x-"a}b"}" the inner quotes just toggle this flag, so the first brace is text
            // and the second closes the expansion. The outer string remains open throughout.
            if (w.syn == SYNTAX_DQUOTE && !w.vars.empty() && w.vars.back().operand_in_dquote) {
                w.vars.back().inner_quote = !w.vars.back().inner_quote;
            } else {
                w.syn = SYNTAX_BASE;
                w.dquote = false;
            }
            if (!w.heredoc) w.out += static_cast<char>(MARK_QUOTE);
            break;
        case CLASS_NEEDS_ESCAPE:
            if (w.dollar_squote && c == '\\') {
                int e = next_char_no_alias_end();
                if (e == CHAR_EOF) syntax_error("unterminated quoted string");
                int decoded = decode_escape(e, w.out);
                // An unknown escape such as \q keeps both its backslash and its character.
                if (decoded < 0) {
                    w.out += static_cast<char>(MARK_ESCAPE);
                    w.out += '\\';
                    decoded = e;
                }
                if (needs_escape(decoded)) w.out += static_cast<char>(MARK_ESCAPE);
                w.out += static_cast<char>(decoded);
                break;
            }
            if (!w.literal_heredoc) w.out += static_cast<char>(MARK_ESCAPE);
            w.out += static_cast<char>(c);
            break;
        case CLASS_BACKQUOTE: {
            node* tree = parse_substitution(parse_backquote, w.dquote);
            append_command(w.commands_tail, tree);
            w.out += static_cast<char>((w.dquote || w.syn == SYNTAX_ARITH) ? MARK_CMDSUB_QUOTED : MARK_CMDSUB);
            break;
        }
        case CLASS_DOLLAR:
            if (read_dollar(w, c)) continue;
            break;
        case CLASS_END_VAR:
            // Returns to the syntax and quoting in force before the expansion. A brace with no
            // open frame, or inside inner quotes, is plain text.
            if (!w.vars.empty() && !w.vars.back().inner_quote) {
                w.syn = w.vars.back().syntax;
                w.dquote = w.vars.back().dquote;
                w.vars.pop_back();
                w.out += static_cast<char>(MARK_END_VAR);
            } else {
                w.out += static_cast<char>(c);
            }
            break;
        case CLASS_LPAREN:
            // Inside arithmetic, plain parentheses are counted so that they do not end it: in $((
            // (1+2)*3 )) the count goes to 1 and back to 0 before the final pair is met.
            w.paren_depth++;
            w.out += '(';
            break;
        case CLASS_RPAREN:
            if (w.paren_depth > 0) {
                w.paren_depth--;
                w.out += ')';
            } else {
                int d = next_char_joined_no_alias_end();
                if (d == ')') {
                    if (w.arith_depth == 0) {
                        w.out += "))";
                    } else {
                        w.arith_depth = 0;
                        // Arithmetic may start inside double quotes, so the state from before it
                        // is restored and not simply the base syntax.
                        w.syn = w.arith_saved_syntax;
                        w.dquote = w.arith_saved_dquote;
                        w.out += static_cast<char>(MARK_END_ARITH);
                    }
                } else {
                    // A lone closing parenthesis stays in the expression as text.
                    push_back_char(d);
                    w.out += ')';
                }
            }
            break;
        case CLASS_IGNORE: break;
        case CLASS_EOF:
        case CLASS_SPECIAL:
            // Blanks and operators inside ${...} belong to its word, so ${x-a b} stays one token.
            if (!w.vars.empty() && c != CHAR_EOF && c != CHAR_ALIAS_END) {
                w.out += static_cast<char>(c);
                break;
            }
            // The input ended inside the expression; other special characters count as plain text
            // in arithmetic.
            if (w.syn == SYNTAX_ARITH) syntax_error("missing '))'");
            if (w.syn != SYNTAX_BASE && !parser.in_backquote && !w.heredoc) syntax_error("unterminated quoted string");
            goto word_end;
        }
        // Within single quotes a backslash-newline is text, so the plain reader is used there.
        // Elsewhere the pair has to vanish before the next character is classified.
        c = w.syn == SYNTAX_SQUOTE ? next_char() : next_char_joined();
    }
    // Leaving the loop by break means the end of a here-document body, whose delimiter line is
    // used up, so no character goes back.
    c = -1;
word_end:
    if (!w.vars.empty()) syntax_error("missing '}'");
    // The character that ended the word is the start of the next token.
    if (c >= 0) push_back_char(c);
    // Copied to the memory stack, where the text lives as long as the tree that points to it. The
    // length is passed along because the builder knows it already.
    parser.token_text = stack_strdup(w.out.data(), w.out.size());
    parser.word_was_quoted = w.quoted;
    parser.token_commands = w.commands;
}

// Picks up what the last word left in the parser state, so it has to be called before another word
// is read.
static node* make_word() {
    node* w = new_node(NODE_WORD);
    w->text = parser.token_text;
    w->commands = parser.token_commands;
    return w;
}

static void read_pending_heredocs() {
    while (parser.heredoc_queue) {
        heredoc_request* request = parser.heredoc_queue;
        // Taken off before its body is read. When it was the last one, the tail must go back to
        // the queue head, or the next request would be linked behind a finished one.
        parser.heredoc_queue = request->next;
        if (!parser.heredoc_queue) parser.heredoc_tail = &parser.heredoc_queue;
        bool literal = request->redirection->kind == NODE_HEREDOC_LITERAL;
        // Like every later line, the first of an unquoted body starts after a backslash-newline.
        read_word(literal ? next_char() : next_char_joined(), literal ? SYNTAX_SQUOTE : SYNTAX_DQUOTE,
                  request->delimiter, request->strip_tabs);
        request->redirection->a = make_word();
    }
}

// Empty text passes too, which read_token needs for a redirection without a number. A limit of 9
// digits keeps the value within an int for atoi.
static bool digits_only(const char* text, size_t max) {
    size_t n = strlen(text);
    if (n > max) return false;
    for (size_t i = 0; i < n; i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

static int read_token() {
    if (parser.token_pushed_back) {
        parser.token_pushed_back = false;
        return parser.last_token;
    }
    if (parser.prompt_due) {
        choose_prompt(2);
        parser.prompt_due = false;
    }
    for (;;) {
        // Taken again for each round, so blanks, comments and joined lines before a token do not
        // count as its start.
        parser.token_line = parser.input->line_number;
        int c = next_char_joined();
        switch (c) {
        case ' ':
        case '\t':
        case CHAR_ALIAS_END: continue;
        case '#':
            // Uses the plain reader, so a backslash at the end of a comment does not continue it.
            // The newline goes back and becomes a token of its own.
            while ((c = next_char()) != '\n' && c != CHAR_EOF) {}
            push_back_char(c);
            continue;
        case '\n':
            if (parser.prompting) {
                parser.prompt_due = true;
                if (parser.heredoc_queue) choose_prompt(2);
            }
            // Bodies start right after the newline and are read before the token is returned, so
            // the redirections on that line are complete when the grammar sees it end.
            read_pending_heredocs();
            return parser.last_token = T_NEWLINE;
        case CHAR_EOF: read_pending_heredocs(); return parser.last_token = T_EOF;
        case '(': return parser.last_token = T_LPAREN;
        case ')': return parser.last_token = T_RPAREN;
        case ';': {
            int d = next_char_joined();
            if (d == ';') return parser.last_token = T_DSEMI;
            push_back_char(d);
            return parser.last_token = T_SEMI;
        }
        case '|': {
            int d = next_char_joined();
            if (d == '|') return parser.last_token = T_OR;
            push_back_char(d);
            return parser.last_token = T_PIPE;
        }
        case '&': {
            int d = next_char_joined();
            if (d == '&') return parser.last_token = T_AND;
            push_back_char(d);
            // For "&>" the code goes on to the word reader with C as '&'. That ends at once with
            // empty text and gives '&' back in front of '>', and the redirection part below then
            // reads the pair.
            if (d != '>') return parser.last_token = T_AMP;
            break;
        }
        default: break;
        }
        // A word, or a redirection operator with its optional fd digits.
        read_word(c, SYNTAX_BASE, nullptr, false);
        int d = next_char_joined();
        // An operator gets here with empty text, or with the digits written right before it: "2>"
        // gives the text "2" and d as '>'. Quoted digits or other text make a plain word, and the
        // operator is given back for the next call.
        if ((d == '<' || d == '>' || d == '&') && !parser.word_was_quoted && digits_only(parser.token_text, 9)) {
            int e = next_char_joined();
            node_kind kind;
            bool strip = false;
            if (d == '&') {
                // Not the combined redirection, or a word stands directly before the '&'. E goes
                // back first, so that D is read first again.
                if (e != '>' || parser.token_text[0]) {
                    push_back_char(e);
                    push_back_char(d);
                    return parser.last_token = T_WORD;
                }
                kind = NODE_REDIR_OUT_ERR;
            } else if (d == '>') {
                if (e == '>') {
                    kind = NODE_REDIR_APPEND;
                } else if (e == '|') {
                    kind = NODE_REDIR_CLOBBER;
                } else if (e == '&') {
                    kind = NODE_REDIR_DUP_OUT;
                } else {
                    push_back_char(e);
                    kind = NODE_REDIR_OUT;
                }
            } else {
                if (e == '<') {
                    int f = next_char_joined();
                    if (f == '-') strip = true;
                    else push_back_char(f);
                    kind = NODE_HEREDOC;
                } else if (e == '>') {
                    kind = NODE_REDIR_INOUT;
                } else if (e == '&') {
                    kind = NODE_REDIR_DUP_IN;
                } else {
                    push_back_char(e);
                    kind = NODE_REDIR_IN;
                }
            }
            node* r = new_node(kind);
            bool out_default = kind == NODE_REDIR_OUT || kind == NODE_REDIR_OUT_ERR || kind == NODE_REDIR_CLOBBER ||
                               kind == NODE_REDIR_APPEND || kind == NODE_REDIR_DUP_OUT;
            // Without a number, output operators default to descriptor 1 and input operators to 0.
            r->fd = parser.token_text[0] ? atoi(parser.token_text) : (out_default ? 1 : 0);
            if (kind == NODE_REDIR_OUT_ERR) r->fd = 1;
            r->quoted = strip;  // strip-tabs until the delimiter is read
            parser.token_redirection = r;
            return parser.last_token = T_REDIRECTION;
        }
        push_back_char(d);
        return parser.last_token = T_WORD;
    }
}

// A token given back is checked again with the checks in force now: after
// "fi", "done", "esac", "}" or ")" the next word stands where a reserved
// word is recognised, though it was first read as a plain word.
static int next_token() {
    int t;
    for (;;) {
        if (parser.token_pushed_back) {
            parser.token_pushed_back = false;
            t = parser.last_token;
        } else {
            t = read_token();
            parser.token_checks = 0;
        }
        // The reader of a token says whether newlines count; where the grammar allows a line
        // break, they are skipped here.
        if (t == T_NEWLINE && (parser.check_words & CHECK_NEWLINES)) continue;
        // Only the checks this token has not had yet.
        int fresh = parser.check_words & ~parser.token_checks;
        parser.token_checks |= parser.check_words;
        if (t == T_WORD && !parser.word_was_quoted && fresh) {
            // strchr also finds the terminating NUL, so the second test is what rules out an empty
            // text.
            if ((fresh & CHECK_KEYWORD) && strchr("!cdefituw{}", parser.token_text[0]) && parser.token_text[0]) {
                int k = keyword_token(parser.token_text);
                if (k >= 0) {
                    // Stored in last_token as well, so a keyword that is given back comes again as
                    // a keyword.
                    t = parser.last_token = k;
                    break;
                }
            }
            if (fresh & CHECK_ALIAS) {
                alias_record* a = find_alias(parser.token_text);
                // Flag 1 is set while the alias is being expanded, which stops an alias for ls
                // with the value "ls -l" from expanding itself without end.
                if (a && !(a->flags & 1) && a->value[0]) {
                    a->flags |= 1;
                    // The loop now reads the first word of the value with the same checks still in
                    // force, so it may be a keyword or another alias.
                    push_string_source(a->value, strlen(a->value), a);
                    continue;
                }
            }
        }
        break;
    }
    // Checks hold for one token. Callers set them before each call, and a forgotten setting means
    // that the next word is taken as plain.
    parser.check_words = 0;
    return t;
}

static void push_back_token() { parser.token_pushed_back = true; }

// The token stays for the next call, and token_checks remembers what was already tried on it, so
// the same lookup is not made twice.
static int peek_token(int checks) {
    parser.check_words = checks;
    int t = next_token();
    push_back_token();
    return t;
}

static void expect(int wanted) {
    parser.check_words = CHECK_ALL;
    int t = next_token();
    if (t != wanted) unexpected(t, wanted);
}

// ---- grammar ----

static void parse_redirection_target(node* r) {
    parser.check_words = 0;
    int t = next_token();
    if (t != T_WORD) unexpected(t);
    if (r->kind == NODE_REDIR_DUP_OUT || r->kind == NODE_REDIR_DUP_IN) {
        if (parser.token_text[0] && digits_only(parser.token_text, 9)) {
            // The target of a duplication ends up in target_fd: a number as it is, -1 for "-" and
            // -2 for a word in a that has to be expanded first.
            r->target_fd = atoi(parser.token_text);
        } else if (strcmp(parser.token_text, "-") == 0) {
            r->target_fd = -1;
        } else {
            r->target_fd = -2;
            r->a = make_word();
        }
        return;
    }
    if (r->kind == NODE_HEREDOC) {
        // Saved first, because quoted changes its meaning below: until here it says to strip tabs,
        // afterwards that the delimiter was quoted.
        bool strip = r->quoted;
        std::string delimiter;
        for (const char* p = parser.token_text; *p; p++) {
            unsigned char ch = static_cast<unsigned char>(*p);
            if (ch == MARK_VAR || ch == MARK_CMDSUB || ch == MARK_CMDSUB_QUOTED || ch == MARK_ARITH)
                syntax_error("illegal eof marker for << redirection");
            // Quote marks are dropped and an escaped byte is taken without its mark, so 'E'OF is
            // compared as EOF. Expansions have no fixed text to compare with and were refused
            // above.
            if (ch == MARK_QUOTE) continue;
            if (ch == MARK_ESCAPE) {
                if (p[1]) delimiter += *++p;
                continue;
            }
            delimiter += *p;
        }
        if (delimiter.empty() || delimiter.size() > 79) syntax_error("illegal eof marker for << redirection");
        r->quoted = parser.word_was_quoted;
        if (parser.word_was_quoted) r->kind = NODE_HEREDOC_LITERAL;
        auto* request = static_cast<heredoc_request*>(stack_alloc(sizeof(heredoc_request)));
        request->next = nullptr;
        request->redirection = r;
        request->delimiter = stack_strdup(delimiter.c_str());
        request->strip_tabs = strip;
        *parser.heredoc_tail = request;
        // Added at the end, because several bodies follow a line in the order of their operators.
        parser.heredoc_tail = &request->next;
        return;
    }
    r->a = make_word();
}

static bool is_assignment(const char* text) {
    const char* end = name_end(text);
    return end != text && *end == '=';
}

// Collects one simple command: assignments in a, words in b, redirections in c, each in source
// order. It also spots a function definition and then returns that in place of the command.
static node* parse_simple() {
    node* n = new_node(NODE_SIMPLE);
    // For this kind of node the field holds the line number. It moves to the line of each word
    // read up to and including the command name.
    n->target_fd = parser.token_line;
    node** assign_tail = &n->a;
    node** arg_tail = &n->b;
    node** redir_tail = &n->c;
    int words = 0;
    bool in_double_bracket = false;
    for (;;) {
        // Just the command name can be an alias. Assignments before it do not add to words, so the
        // check stays on after them.
        parser.check_words = words == 0 ? CHECK_ALIAS : 0;
        int t = next_token();
        if (words == 0 && t == T_WORD) n->target_fd = parser.token_line;
        if (t == T_WORD) {
            if (words == 0 && is_assignment(parser.token_text)) {
                *assign_tail = make_word();
                assign_tail = &(*assign_tail)->next;
                continue;
            }
            if (words == 0 && !parser.word_was_quoted && strcmp(parser.token_text, "[[") == 0) in_double_bracket = true;
            if (in_double_bracket && words > 0 && !parser.word_was_quoted && strcmp(parser.token_text, "]]") == 0)
                in_double_bracket = false;
            *arg_tail = make_word();
            arg_tail = &(*arg_tail)->next;
            words++;
        } else if (t == T_REDIRECTION) {
            node* r = parser.token_redirection;
            parse_redirection_target(r);
            *redir_tail = r;
            redir_tail = &r->next;
        } else if (in_double_bracket && (t == T_AND || t == T_OR)) {
            // Inside [[ ]] the operators join tests and not commands, so they become words: [[ a
            // && b ]] is stored as [[ a -a b ]].
            node* w = new_node(NODE_WORD);
            w->text = stack_strdup(t == T_AND ? "-a" : "-o");
            *arg_tail = w;
            arg_tail = &w->next;
            words++;
        } else if (t == T_LPAREN && words == 1 && !n->a && !n->c) {
            parser.check_words = 0;
            int u = next_token();
            if (u != T_RPAREN) unexpected(u, T_RPAREN);
            const char* name = n->b->text;
            const builtin_entry* b = find_builtin(name);
            // The name must be a valid identifier and may not hide a special builtin.
            if (!is_valid_name(name) || (b && (builtin_flags(b) & BUILTIN_SPECIAL))) syntax_error("bad function name");
            node* f = new_node(NODE_FUNCTION_DEF);
            f->text = n->b->text;
            parser.check_words = CHECK_ALL;
            // The body is any single command, compound or simple, and may start on a later line
            // because CHECK_ALL skips newlines.
            f->a = parse_command();
            return f;
        } else {
            push_back_token();
            break;
        }
    }
    return n;
}

// Gathers the redirections after a compound command. Without any, the node comes back unchanged; a
// subshell keeps them in its own c, and other kinds are wrapped in a NODE_REDIRECTED.
static node* parse_compound_redirections(node* n) {
    node* redirs = nullptr;
    node** tail = &redirs;
    int line = 0;
    for (;;) {
        parser.check_words = 0;
        int t = next_token();
        if (t != T_REDIRECTION) {
            push_back_token();
            break;
        }
        if (!line) line = parser.token_line;
        node* r = parser.token_redirection;
        parse_redirection_target(r);
        *tail = r;
        tail = &r->next;
    }
    if (!redirs) return n;
    // The line of the redirections names them in error messages.
    if (n->kind == NODE_SUBSHELL) {
        n->c = redirs;
        n->target_fd = line;
        return n;
    }
    node* wrapped = new_node(NODE_REDIRECTED);
    wrapped->a = n;
    wrapped->c = redirs;
    wrapped->target_fd = line;
    return wrapped;
}

static node* parse_command() {
    // Nested commands come back here once per level, so this is where deep nesting is caught.
    check_stack_depth();
    parser.check_words = CHECK_ALL;
    int t = next_token();
    node* n;
    switch (t) {
    case T_WORD:
    // parse_simple reads this token again. Its keyword and alias checks are already done, so they
    // are not repeated.
    case T_REDIRECTION: push_back_token(); return parse_simple();
    case T_LPAREN:
        n = new_node(NODE_SUBSHELL);
        n->a = parse_list(1);
        expect(T_RPAREN);
        break;
    case T_LBRACE:
        // Braces just group and leave no node of their own; redirections after them are added by
        // the wrapper at the end.
        n = parse_list(1);
        expect(T_RBRACE);
        break;
    case T_IF: {
        n = new_node(NODE_IF);
        node* current = n;
        for (;;) {
            current->a = parse_list(1);
            expect(T_THEN);
            current->b = parse_list(1);
            parser.check_words = CHECK_ALL;
            int u = next_token();
            if (u == T_ELIF) {
                node* nested = new_node(NODE_IF);
                // An "elif" becomes an if in the else part of the one before it. The loop goes
                // down this chain, and a single "fi" closes all of it.
                current->c = nested;
                current = nested;
                continue;
            }
            if (u == T_ELSE) {
                current->c = parse_list(1);
                expect(T_FI);
            } else if (u != T_FI) {
                unexpected(u, T_FI);
            }
            break;
        }
        break;
    }
    case T_WHILE:
    case T_UNTIL:
        n = new_node(t == T_WHILE ? NODE_WHILE : NODE_UNTIL);
        n->a = parse_list(1);
        expect(T_DO);
        n->b = parse_list(1);
        expect(T_DONE);
        break;
    case T_FOR: {
        n = new_node(NODE_FOR);
        // No checks here, so even a reserved word can be the name of the variable.
        parser.check_words = 0;
        int u = next_token();
        if (u != T_WORD || parser.word_was_quoted || !is_valid_name(parser.token_text))
            syntax_error("bad for loop variable");
        n->text = parser.token_text;
        parser.check_words = CHECK_ALL;
        u = next_token();
        if (u == T_IN) {
            node** tail = &n->a;
            for (;;) {
                parser.check_words = 0;
                u = next_token();
                if (u != T_WORD) break;
                *tail = make_word();
                tail = &(*tail)->next;
            }
            if (u != T_NEWLINE && u != T_SEMI) unexpected(u);
        } else {
            node* w = new_node(NODE_WORD);
            // The stored form of "$@", quoted: a loop without "in" goes over the positional
            // parameters one by one. A missing separator means the token already belongs to what
            // follows and goes back.
            const char all_params[] = {static_cast<char>(MARK_VAR), static_cast<char>(SUB_PLAIN | SUB_FLAG_QUOTED), '@',
                                       '=', 0};
            w->text = stack_strdup(all_params);
            n->a = w;
            if (u != T_NEWLINE && u != T_SEMI) push_back_token();
        }
        expect(T_DO);
        n->b = parse_list(1);
        expect(T_DONE);
        break;
    }
    case T_CASE: {
        n = new_node(NODE_CASE);
        parser.check_words = 0;
        int u = next_token();
        if (u != T_WORD) unexpected(u, T_WORD);
        n->a = make_word();
        expect(T_IN);
        node** item_tail = &n->b;
        for (;;) {
            parser.check_words = CHECK_ALL;
            u = next_token();
            if (u == T_ESAC) break;
            // Other keywords are ordinary patterns here: "done)", "fi)".
            if (u >= T_BANG) u = T_WORD;
            node* item = new_node(NODE_CASE_ITEM);
            *item_tail = item;
            item_tail = &item->next;
            if (u == T_LPAREN) {
                // After the optional parenthesis even "esac" is an ordinary pattern; without it,
                // "esac" ends the case.
                parser.check_words = 0;
                u = next_token();
            }
            node** pattern_tail = &item->b;
            for (;;) {
                if (u != T_WORD) unexpected(u, T_WORD);
                *pattern_tail = make_word();
                pattern_tail = &(*pattern_tail)->next;
                parser.check_words = 0;
                u = next_token();
                if (u == T_PIPE) {
                    parser.check_words = 0;
                    u = next_token();
                    continue;
                }
                if (u != T_RPAREN) unexpected(u, T_RPAREN);
                break;
            }
            // Mode 2, as the commands of an item may be missing, which gives a null tree.
            item->a = parse_list(2);
            parser.check_words = CHECK_ALL;
            u = next_token();
            // The last item may leave out its ";;".
            if (u == T_ESAC) break;
            if (u != T_DSEMI) unexpected(u, T_ESAC);
        }
        break;
    }
    default: unexpected(t);
    }
    return parse_compound_redirections(n);
}

// Relies on the caller having set check_words, since "!" is recognised just as a keyword.
static node* parse_pipeline() {
    int t = next_token();
    bool negate = t == T_BANG;
    if (!negate) push_back_token();
    node* first = parse_command();
    node* result = first;
    parser.check_words = 0;
    t = next_token();
    if (t == T_PIPE) {
        node* p = new_node(NODE_PIPELINE);
        node** tail = &p->a;
        // With a pipe, the first command goes into a cell like the others. A single command is
        // returned bare, without a pipeline node.
        append_command(tail, first);
        do {
            append_command(tail, parse_command());
            parser.check_words = 0;
            t = next_token();
        } while (t == T_PIPE);
        result = p;
    }
    push_back_token();
    if (negate) {
        // The negation covers the whole pipeline and not its first command.
        node* n = new_node(NODE_NOT);
        n->a = result;
        result = n;
    }
    return result;
}

// Both operators have the same rank and group from the left: a && b || c becomes an OR whose left
// side is the AND. After an operator the next command may stand on a later line.
static node* parse_and_or() {
    node* left = parse_pipeline();
    for (;;) {
        parser.check_words = 0;
        int t = next_token();
        if (t != T_AND && t != T_OR) {
            push_back_token();
            return left;
        }
        parser.check_words = CHECK_ALL;
        node* right = parse_pipeline();
        node* n = new_node(t == T_AND ? NODE_AND : NODE_OR);
        n->a = left;
        n->b = right;
        left = n;
    }
}

// Uses the node at hand where it can: a pipeline has a flag for it, and a redirected command
// already has the command in a and its redirections in c. Other nodes are wrapped.
static node* make_background(node* n) {
    if (n->kind == NODE_PIPELINE) {
        n->background = true;
        return n;
    }
    if (n->kind == NODE_REDIRECTED) {
        n->kind = NODE_BACKGROUND;
        return n;
    }
    node* b = new_node(NODE_BACKGROUND);
    b->a = n;
    return b;
}

// mode 0: top level, 1: inner, 2: inner and may be empty.
static node* parse_list(int mode) {
    parser.check_words = CHECK_ALL;
    if (mode == 2) {
        int t = peek_token(CHECK_ALL);
        if (token_closes_list[t]) return nullptr;
    }
    node* result = nullptr;
    for (;;) {
        parser.check_words = CHECK_ALL;
        node* n = parse_and_or();
        parser.check_words = 0;
        int t = next_token();
        if (t == T_AMP) n = make_background(n);
        // Sequences grow to the left: a; b; c becomes a sequence of (a; b) and c.
        if (result) {
            node* s = new_node(NODE_SEQUENCE);
            s->a = result;
            s->b = n;
            result = s;
        } else {
            result = n;
        }
        if (t == T_SEMI || t == T_AMP) {
            t = peek_token(CHECK_ALIAS | CHECK_KEYWORD);
            if (t == T_NEWLINE) {
                // The newline is used up here, and T then takes the newline path below.
                parser.token_pushed_back = false;
            } else {
                // At the top a closing word after ; or & is an error of the
                // whole line, found before any of the line runs.
                if (token_closes_list[t] && (mode != 0 || t == T_EOF)) return result;
                if (token_closes_list[t]) unexpected(next_token());
                continue;
            }
        }
        if (t == T_NEWLINE) {
            // At the top level one line is one command, so the newline ends it. Inner lists skip
            // blank lines and go on until a closing word.
            if (mode == 0) return result;
            t = peek_token(CHECK_ALL);
            if (token_closes_list[t]) return result;
            continue;
        }
        if (t == T_EOF) {
            push_back_token();
            return result;
        }
        // Inner lists hand the token to their caller, which knows what should close the list. At
        // the top nobody is waiting for one.
        if (mode == 0) unexpected(t);
        push_back_token();
        return result;
    }
}

// Returns null for an empty line and end_of_input_marker when there is nothing more to read, so
// the caller has to test for both before using the tree.
node* parse_command_line(bool interactive) {
    parser.prompting = interactive;
    parser.prompt_due = false;
    if (interactive) choose_prompt(1);
    // CHECK_NEWLINES is left out, so an empty line comes back to the caller instead of being
    // skipped.
    parser.check_words = CHECK_ALIAS | CHECK_KEYWORD;
    int t = next_token();
    if (t == T_EOF) return end_of_input_marker;
    if (t == T_NEWLINE) return nullptr;
    push_back_token();
    node* tree = parse_list(0);
    parser.check_words = 0;
    // A remembered end would be returned by the next call without asking the source again.
    if (parser.token_pushed_back && parser.last_token == T_EOF) parser.token_pushed_back = false;
    return tree;
}

// Brings the parser back to a fresh start after a parse that was cut short. The queued requests
// need no freeing, as they lie on the memory stack. Pushed sources are left alone; dropping those
// is the work of pop_all_inputs.
void reset_parser_state() {
    parser.token_pushed_back = false;
    parser.check_words = 0;
    parser.heredoc_queue = nullptr;
    parser.heredoc_tail = &parser.heredoc_queue;
    parser.in_backquote = 0;
    parser.prompt_due = false;
    if (option_on(OPT_INTERACTIVE) && parser.input == &parser.base_input) discard_input();
}

// Each place that can still hold something is looked at: pushed strings, characters given back,
// the text itself and a token given back. A source with a descriptor never counts as used up here.
bool string_input_used_up() {
    return parser.input->fd < 0 && !parser.input->pushed && !parser.input->unread.count &&
           parser.input->pos >= parser.input->end && !parser.token_pushed_back;
}
