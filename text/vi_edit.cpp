// vi: the text buffer, motions, operators and the command-mode keys.
#include <cctype>
#include <cstring>
#include <poll.h>

#include "common/line_editor.h"
#include "core/wrappers.h"
#include "text/vi.h"

namespace vi {

// ---- text ----

size_t line_begin(size_t p) {
    // Positions past the end are pulled back to the text length first, so the loop never reads
    // beyond the text. A position that sits on a newline belongs to the line which that newline
    // ends.
    if (p > editor.buffer.length) p = editor.buffer.length;
    while (p > 0 && editor.buffer.text[p - 1] != '\n') p--;
    return p;
}

// Gives the index of the newline that ends the line, or buffer.length when the last line has none,
// so the result must be compared with the length before the text there is read.
size_t line_end(size_t p) {
    while (p < editor.buffer.length && editor.buffer.text[p] != '\n') p++;
    return p;
}

// When no line follows, the result is the start of p's own line, and callers use "next == line" as
// their stop test. A final newline opens no further line: in "a\nb\n" (length 4), p = 2 gives end
// = 3, and since 4 < 4 fails the answer is 2 again.
size_t next_line(size_t p) {
    size_t end = line_end(p);
    return end + 1 < editor.buffer.length ? end + 1 : line_begin(p);
}

// On the first line this gives 0, the line's own start, so upward loops test for 0 to stop.
// Otherwise begin - 1 is the newline of the line above.
size_t prev_line(size_t p) {
    size_t begin = line_begin(p);
    return begin == 0 ? 0 : line_begin(begin - 1);
}

// On a line of blanks alone this stops at its newline, or at the text length when there is none.
size_t first_nonblank(size_t p) {
    p = line_begin(p);
    while (p < editor.buffer.length && (editor.buffer.text[p] == ' ' || editor.buffer.text[p] == '\t')) p++;
    return p;
}

// The range is half open: a newline at end itself is not counted. Callers with an inclusive last
// position pass last + 1.
unsigned count_newlines(size_t first, size_t end) {
    unsigned n = 0;
    if (end > editor.buffer.length) end = editor.buffer.length;
    for (size_t i = first; i < end; i++) n += editor.buffer.text[i] == '\n';
    return n;
}

unsigned line_number(size_t p) { return count_newlines(0, p) + 1; }

// A last line without its newline still counts: "a\nb" and "a\nb\n" both give 2, and an empty text
// gives 0.
unsigned total_lines() {
    unsigned n = count_newlines(0, editor.buffer.length);
    if (editor.buffer.length && editor.buffer.text[editor.buffer.length - 1] != '\n') n++;
    return n;
}

// Lines count from 1. A number past the last line settles on the start of the last line, and 0
// acts like 1.
size_t find_line(unsigned n) {
    size_t p = 0;
    for (unsigned i = 1; i < n; i++) {
        size_t end = line_end(p);
        if (end + 1 >= editor.buffer.length) break;
        p = end + 1;
    }
    return p;
}

// The text counts as changed while the two counters differ; a complete write sets them equal. Code
// that edits the buffer without delete_range or open_gap has to raise modification_count itself.
bool is_modified() { return editor.modification_count != editor.saved_count; }

// Opens n blanks at p, which must not exceed the length. The text may move to a new block, so
// pointers into editor.buffer.text are stale after a successful call; keep offsets instead. On
// failure the text, length and counters are unchanged.
bool open_gap(size_t p, size_t n) {
    if (editor.buffer.length + n > editor.buffer.capacity) {
        // Running out must not end the editor and take the text with it.
        size_t capacity = editor.buffer.length + n + 10240;
        // The comparison catches a sum that wrapped round to a small number. A failed realloc
        // leaves the old block valid, which is why the result goes into a local pointer before it
        // replaces buffer.text.
        char* grown =
            capacity > editor.buffer.length ? static_cast<char*>(realloc(editor.buffer.text, capacity)) : nullptr;
        if (!grown) {
            set_error_status("out of memory");
            return false;
        }
        editor.buffer.text = grown;
        editor.buffer.capacity = capacity;
    }
    // The tail is moved while length still holds the old value, since its size is length - p.
    // Raising length first would move n bytes too many.
    memmove(editor.buffer.text + p + n, editor.buffer.text + p, editor.buffer.length - p);
    memset(editor.buffer.text + p, ' ', n);
    editor.buffer.length += n;
    editor.modification_count++;
    return true;
}

// Both ends are inclusive. With length 10, deleting 2..4 moves the 5 bytes from index 5 down to 2
// and leaves length 7. A start past the end is ignored, a last past the end is cut back, and the
// whole deletion counts as one modification.
void delete_range(size_t first, size_t last) {
    if (first > last || first >= editor.buffer.length) return;
    if (last >= editor.buffer.length) last = editor.buffer.length - 1;
    memmove(editor.buffer.text + first, editor.buffer.text + last + 1, editor.buffer.length - last - 1);
    editor.buffer.length -= last - first + 1;
    editor.modification_count++;
}

// Inserting nothing succeeds without counting as a change. The source must not point into the
// buffer, because open_gap may move the block before the copy; callers that duplicate buffer text
// take a std::string copy first.
bool insert_text_quiet(size_t p, const char* text, size_t n) {
    if (!n) return true;
    if (!open_gap(p, n)) return false;
    memcpy(editor.buffer.text + p, text, n);
    return true;
}

// Registers 0 to 25 show as a to z; the two special registers get capitals, so they can't be
// mistaken for named ones.
char register_name(int r) {
    if (r == register_default) return 'D';
    if (r == register_line) return 'U';
    return static_cast<char>('a' + r);
}

// The message names editor.current_register, not the place the string came from, so a caller that
// inserts from another register has to switch current_register around the call.
void insert_string(size_t p, const std::string& text) {
    if (!insert_text_quiet(p, text.data(), text.size())) return;
    unsigned lines = 0;
    for (char c : text) lines += c == '\n';
    set_status("Put %u lines (%zu chars) from [%c]", lines, text.size(), register_name(editor.current_register));
}

// Fills the current register with first..last, both inclusive and in either order, and deletes the
// range if asked. The return value is the lower end, where the cursor belongs afterwards.
size_t cut_or_copy_range(size_t first, size_t last, bool whole_lines, bool remove) {
    if (first > last) std::swap(first, last);
    if (last >= editor.buffer.length) last = editor.buffer.length - 1;
    if (!whole_lines) {
        // A character range never takes a newline.
        const void* newline = memchr(editor.buffer.text + first, '\n', last - first + 1);
        if (newline) {
            size_t at = static_cast<size_t>(static_cast<const char*>(newline) - editor.buffer.text);
            // A character range that begins on a newline takes nothing and empties the register.
            // Otherwise it stops before the first newline: in "ab\ncd" the range 1..3 finds the
            // newline at 2, so just "b" is taken.
            if (at == first) {
                editor.registers[editor.current_register].clear();
                return first;
            }
            last = at - 1;
        }
    }
    // The copy has to come before the deletion, which moves later text over the range.
    editor.registers[editor.current_register].assign(editor.buffer.text + first, last - first + 1);
    if (remove) delete_range(first, last);
    return first;
}

void clamp_cursor() {
    // The editor keeps at least one newline in the text so that length - 1 is a usable position.
    // The decrement cancels the change counted by open_gap, so this filler newline does not mark
    // the text as modified.
    if (editor.buffer.length == 0) {
        insert_text_quiet(0, "\n", 1);
        editor.modification_count--;
    }
    if (editor.cursor_pos >= editor.buffer.length) editor.cursor_pos = editor.buffer.length - 1;
    if (editor.screen_top >= editor.buffer.length) editor.screen_top = line_begin(editor.buffer.length - 1);
}

static bool chars_equal(char a, char b) {
    // tolower is undefined for negative values other than EOF, so plain chars are cast to unsigned
    // char first.
    if (editor.opt_ignorecase) return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
    return a == b;
}

static bool matches_at(size_t p, const std::string& pattern) {
    // A pattern that would run past the end can't match, and this test keeps the loop below inside
    // the text.
    if (p + pattern.size() > editor.buffer.length) return false;
    for (size_t i = 0; i < pattern.size(); i++)
        if (!chars_equal(editor.buffer.text[p + i], pattern[i])) return false;
    return true;
}

// Forward: positions start..limit-1; backward: start down to limit.
long plain_search(size_t start, const std::string& pattern, bool forward, size_t limit) {
    if (pattern.empty()) return -1;
    if (forward) {
        for (size_t p = start; p < limit && p < editor.buffer.length; p++)
            if (matches_at(p, pattern)) return static_cast<long>(p);
        return -1;
    }
    if (start >= editor.buffer.length) start = editor.buffer.length - 1;
    // The test comes before the decrement, so an unsigned position can count down to 0. With start
    // 2 and limit 0 the body sees 2, 1 and 0, then the test 0 > 0 ends the loop. A match has to
    // start at or before start, but it may extend beyond it.
    for (size_t p = start + 1; p-- > limit;)
        if (matches_at(p, pattern)) return static_cast<long>(p);
    return -1;
}

// ---- motions ----

namespace {

enum : int { CLASS_BLANK, CLASS_WORD, CLASS_PUNCT };

// Sorts the character at p for the word motions; p must lie inside the text. Bytes from 128 up
// count as word characters, which keeps UTF-8 letters in one piece. With big set, punctuation
// joins the word class, so blanks are the sole separators.
int char_class(size_t p, bool big) {
    unsigned char c = static_cast<unsigned char>(editor.buffer.text[p]);
    if (c == ' ' || c == '\t' || c == '\n') return CLASS_BLANK;
    if (big) return CLASS_WORD;
    if (isalnum(c) || c == '_' || c >= 128) return CLASS_WORD;
    return CLASS_PUNCT;
}

// An empty text gives 0 rather than letting the unsigned length wrap.
size_t last_position() { return editor.buffer.length ? editor.buffer.length - 1 : 0; }

// Skips the run of the starting class, then blanks and newlines. In "foo(bar" a step from 0 stops
// at 3, where the class changes; with big set there is no change and it runs to the last position,
// 6.
size_t word_forward(size_t p, bool big) {
    int start_class = char_class(p, big);
    if (start_class != CLASS_BLANK)
        while (p < last_position() && char_class(p, big) == start_class) p++;
    while (p < last_position() && char_class(p, big) == CLASS_BLANK) p++;
    return p;
}

// Stepping forward first lets a repeat leave the word end it already stands on. In "ab cd" from 1:
// p becomes 2, the blank is skipped to 3, and the word runs on to 4.
size_t word_end(size_t p, bool big) {
    if (p < last_position()) p++;
    while (p < last_position() && char_class(p, big) == CLASS_BLANK) p++;
    int c = char_class(p, big);
    while (p < last_position() && char_class(p + 1, big) == c) p++;
    return p;
}

// The mirror of word_end: step back first, skip blanks, then go to the front of the run. In "ab
// cd" position 4 gives 3, and 3 gives 0.
size_t word_back(size_t p, bool big) {
    if (p > 0) p--;
    while (p > 0 && char_class(p, big) == CLASS_BLANK) p--;
    int c = char_class(p, big);
    while (p > 0 && char_class(p - 1, big) == c) p--;
    return p;
}

// The position on line LINE shown at (or just before) screen column COLUMN.
size_t position_at_column(size_t line, unsigned column) {
    // p trails the scan, so a line too short for the column gives its last character and an empty
    // line gives its own start.
    size_t end = line_end(line), p = line;
    unsigned shown = 0;
    for (size_t q = line; q < end && shown <= column; q++) {
        p = q;
        unsigned char c = static_cast<unsigned char>(editor.buffer.text[q]);
        // A tab fills up to the next stop: with a tabstop of 8 and 3 columns shown it adds 5.
        // Control characters count as two columns.
        if (c == '\t') shown += editor.opt_tabstop - shown % editor.opt_tabstop;
        else if (c < ' ' || c == 127) shown += 2;
        else shown++;
    }
    return p;
}

// Zero means c is no bracket, which find_matching_bracket turns into its failure result.
int bracket_partner(char c) {
    switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    }
    return 0;
}

}  // namespace

// Searches from the character after an opening bracket, or before a closing one, and gives -1 when
// the text ends first. Just the one kind of bracket is counted: in "([)]" the partner of position
// 0 is 2.
static long find_matching_bracket(size_t p, char bracket) {
    char partner = static_cast<char>(bracket_partner(bracket));
    if (!partner) return -1;
    bool forward = bracket == '(' || bracket == '[' || bracket == '{';
    // The starting bracket is already counted, so the partner is where depth falls back to 0;
    // nested pairs of the same kind raise and lower it in between.
    int depth = 1;
    for (;;) {
        if (forward) {
            if (++p >= editor.buffer.length) return -1;
        } else {
            if (p == 0) return -1;
            p--;
        }
        char c = editor.buffer.text[p];
        if (c == bracket) depth++;
        else if (c == partner && --depth == 0) return static_cast<long>(p);
    }
}

namespace {

// Moves the window by n lines, down for positive n, and then brings the cursor along, so that it
// stays within the lines shown. Scrolling stops with the last line at the top, or at the start of
// the text.
void scroll_lines(long n) {
    for (; n > 0; n--) {
        size_t next = next_line(editor.screen_top);
        if (next == editor.screen_top) break;
        editor.screen_top = next;
    }
    for (; n < 0 && editor.screen_top > 0; n++) editor.screen_top = prev_line(editor.screen_top);
    size_t bottom = editor.screen_top;
    // One screen row is not used for text, so the last shown line lies rows - 2 steps below the
    // top: 22 steps with 24 rows. Writing i + 2 < rows keeps a tiny row count from wrapping below
    // zero.
    for (unsigned i = 0; i + 2 < editor.rows; i++) bottom = next_line(bottom);
    if (editor.cursor_pos < editor.screen_top) editor.cursor_pos = editor.screen_top;
    if (editor.cursor_pos > line_end(bottom)) editor.cursor_pos = bottom;
}

// An index past the last line settles on the last line, so H, L and M may ask for more lines than
// the text has.
size_t screen_line(unsigned index) {
    size_t p = editor.screen_top;
    for (unsigned i = 0; i < index; i++) {
        size_t next = next_line(p);
        if (next == p) break;
        p = next;
    }
    return p;
}

// Never less than 1 and at most rows - 1; a short text gives the number of lines from screen_top
// on.
unsigned screen_lines_shown() {
    unsigned n = 1;
    size_t p = editor.screen_top;
    while (n < editor.rows - 1) {
        size_t next = next_line(p);
        if (next == p) break;
        p = next;
        n++;
    }
    return n;
}

void search_and_report(bool forward, const std::string& pattern) {
    if (pattern.empty()) {
        set_error_status("No previous search");
        return;
    }
    // The search starts one position away from the cursor, so a match under the cursor isn't found
    // again at once. At position 0 a backward search skips this pass, since cursor_pos - 1 would
    // wrap.
    long found = forward ? plain_search(editor.cursor_pos + 1, pattern, true, editor.buffer.length)
                         : (editor.cursor_pos == 0 ? -1 : plain_search(editor.cursor_pos - 1, pattern, false, 0));
    if (found >= 0) {
        editor.cursor_pos = static_cast<size_t>(found);
        return;
    }
    // The second pass covers the whole text, including the cursor's own position, so a pattern
    // that occurs once is found again in place, with the wrap message.
    found = forward ? plain_search(0, pattern, true, editor.buffer.length)
                    : plain_search(editor.buffer.length - 1, pattern, false, 0);
    if (found >= 0) {
        editor.cursor_pos = static_cast<size_t>(found);
        set_status(forward ? "search hit BOTTOM, continuing at TOP" : "search hit TOP, continuing at BOTTOM");
        return;
    }
    set_error_status("Pattern not found");
}

// Moves the cursor for one motion key (count times); false when the key is
// no motion or it could not be done.
bool do_motion(int key, int n) {
    // The motion works on the copy p, and the cursor is set just at the end, so a false return
    // leaves it where it was. motion_range relies on this.
    size_t p = editor.cursor_pos;
    size_t begin = line_begin(p), end = line_end(p);
    switch (key) {
    case 'h':
    case 8:
    case 127:
    case KEY_LEFT:
        if (p == begin) return false;
        // Comparing the distance with n avoids an unsigned underflow: with begin 10, p 12 and n 5,
        // 2 > 5 fails and the cursor goes to 10.
        p = p - begin > static_cast<size_t>(n) ? p - n : begin;
        break;
    case 'l':
    case ' ':
    case KEY_RIGHT:
        // The cursor stops on the last character before the newline, so this fails there and on an
        // empty line. Operators need that last character too, which is why motion_range handles
        // these keys itself.
        if (p + 1 >= end) return false;
        p = p + n < end ? p + n : end - 1;
        break;
    case 'j':
    case 10:
    case KEY_DOWN:
    case 13:
    case '+': {
        // The screen column is taken once, before the lines are walked, so short lines on the way
        // do not pull the cursor to the left.
        unsigned column = visual_column(p);
        size_t line = begin;
        for (int i = 0; i < n; i++) {
            size_t next = next_line(line);
            if (next == line) {
                // The motion fails if there is no line below at all; a count larger than the lines
                // left moves as far as it can.
                if (i == 0) return false;
                break;
            }
            line = next;
        }
        p = (key == 13 || key == '+') ? first_nonblank(line) : position_at_column(line, column);
        break;
    }
    case 'k':
    case KEY_UP:
    case '-': {
        if (begin == 0) return false;
        unsigned column = visual_column(p);
        size_t line = begin;
        for (int i = 0; i < n && line > 0; i++) line = prev_line(line);
        p = key == '-' ? first_nonblank(line) : position_at_column(line, column);
        break;
    }
    case '0':
    case KEY_HOME: p = begin; break;
    case '^': p = first_nonblank(p); break;
    case '$':
    case KEY_END: {
        size_t line = begin;
        // A count goes down n - 1 lines first, so 2$ ends on the last character of the next line.
        // On an empty line the cursor lands on the newline itself.
        for (int i = 1; i < n && next_line(line) != line; i++) line = next_line(line);
        end = line_end(line);
        p = end > line ? end - 1 : line;
        break;
    }
    case '|': {
        p = position_at_column(begin, static_cast<unsigned>(n - 1));
        break;
    }
    case 'w':
    case 'W':
        for (int i = 0; i < n && p < last_position(); i++) p = word_forward(p, key == 'W');
        break;
    case 'b':
    case 'B':
        if (p == 0) return false;
        for (int i = 0; i < n && p > 0; i++) p = word_back(p, key == 'B');
        break;
    case 'e':
    case 'E':
        for (int i = 0; i < n && p < last_position(); i++) p = word_end(p, key == 'E');
        break;
    case 'f':
    case 't':
    case ';':
    case ',': {
        if (key == 'f' || key == 't') {
            int c = get_key();
            if (c < 0 || c == 27) return false;
            // Zero means there is nothing for ; and , to repeat, and they fail when they see it.
            editor.last_find_char = key == 't' ? 0 : c;
            bool found = false;
            for (int i = 0; i < n; i++) {
                // t stops one short of its target, so its first search skips the adjacent
                // character; a cursor already in front of a target would not move otherwise. In
                // "a,b,x" from 0, t with a comma starts at 2, finds the comma at 3 and ends on 2.
                size_t q = p + 1 + (key == 't' && i == 0 ? 1 : 0);
                while (q < end && editor.buffer.text[q] != c) q++;
                // A count larger than the matches left on the line settles for the last one found;
                // the motion fails if there was none.
                if (q >= end) break;
                p = q;
                found = true;
            }
            if (!found) return false;
            if (key == 't') p--;
        } else {
            if (!editor.last_find_char) return false;
            bool found = false;
            for (int i = 0; i < n; i++) {
                size_t q = p;
                if (key == ';') {
                    q++;
                    while (q < end && editor.buffer.text[q] != editor.last_find_char) q++;
                    if (q >= end) break;
                } else {
                    bool hit = false;
                    while (q > begin) {
                        q--;
                        if (editor.buffer.text[q] == editor.last_find_char) {
                            hit = true;
                            break;
                        }
                    }
                    if (!hit) break;
                }
                p = q;
                found = true;
            }
            if (!found) return false;
        }
        break;
    }
    case '%': {
        // The cursor needn't be on a bracket: the first one from the cursor to the end of the line
        // is used.
        size_t q = p;
        while (q < end && !strchr("()[]{}", editor.buffer.text[q])) q++;
        if (q >= end) return false;
        long partner = find_matching_bracket(q, editor.buffer.text[q]);
        if (partner < 0) return false;
        p = static_cast<size_t>(partner);
        break;
    }
    case '{':
    case '}':
        for (int i = 0; i < n; i++) {
            long found;
            if (key == '}') {
                found = plain_search(p, "\n\n", true, editor.buffer.length);
                if (found >= 0 && static_cast<size_t>(found) + 1 == p)
                    found = plain_search(p + 1, "\n\n", true, editor.buffer.length);
            } else {
                // Standing on an empty line, the pair of newlines that marks it begins at p - 1.
                // Starting at p - 2 passes over that pair and finds an earlier one.
                found = p >= 2 ? plain_search(p - 2, "\n\n", false, 0) : -1;
            }
            if (found < 0) {
                // No empty line that way: the text ends the paragraph.
                size_t edge = key == '}' ? last_position() : 0;
                if (i == 0 && line_begin(p) == line_begin(edge)) return false;
                p = edge;
                break;
            }
            // The pair is found at the newline ending the line above, and one further is the empty
            // line: in "a\n\nb" the match is at 1 and the cursor goes to 2.
            p = static_cast<size_t>(found) + 1;
        }
        break;
    // editor.count is read here instead of n, because n is already 1 when no count was typed and G
    // alone must go to the last line.
    case 'G': p = first_nonblank(find_line(editor.count ? static_cast<unsigned>(editor.count) : total_lines())); break;
    case 'H': p = first_nonblank(screen_line(static_cast<unsigned>(n - 1))); break;
    case 'L': {
        unsigned shown = screen_lines_shown();
        unsigned from_bottom = static_cast<unsigned>(n - 1);
        // The count runs up from the bottom: with 10 lines shown, 3L gives index 10 - 1 - 2 = 7. A
        // count beyond the lines shown goes to the top line.
        p = first_nonblank(screen_line(from_bottom < shown ? shown - 1 - from_bottom : 0));
        break;
    }
    case 'M': p = first_nonblank(screen_line((screen_lines_shown() - 1) / 2)); break;
    default: return false;
    }
    editor.cursor_pos = p;
    return true;
}

bool is_motion_key(int key) {
    // The range test must come before strchr, which converts its argument to char and would also
    // match its own terminating zero for key 0.
    return key == 8 || key == 127 || key == 10 || key == 13 ||
           (key > 0 && key < 128 && strchr("hljk+-0^$|wWbBeEft;,%{}GHLM", key));
}

// The range an operator works on; false when the key gives none.
bool motion_range(int op, int key, int n, size_t& first, size_t& last, bool& whole) {
    size_t old = editor.cursor_pos;
    whole = false;
    // A doubled operator such as dd takes n whole lines from the cursor's line, fewer if the text
    // ends. last may equal the text length when the last line has no newline; run_operator cuts it
    // back.
    if (key == op || (key > 0 && key < 128 && strchr("cdy><", key))) {
        first = line_begin(old);
        size_t line = first;
        for (int i = 1; i < n && next_line(line) != line; i++) line = next_line(line);
        last = line_end(line);
        whole = true;
        return true;
    }
    if (key == 'l' || key == ' ' || key == KEY_RIGHT) {
        // Counted characters from the cursor, the last one of the line too.
        size_t end = line_end(old);
        if (old >= end) return false;
        first = old;
        // The range is inclusive and stays on the line: from position 4 with the newline at 6, a
        // count of 5 would reach 8, so it ends at 5.
        last = old + static_cast<size_t>(n) - 1 < end ? old + static_cast<size_t>(n) - 1 : end - 1;
        return true;
    }
    bool upward = key > 0 && key < 128 && strchr("H-k{", key);
    bool downward = key == 13 || key == 10 || (key > 0 && key < 128 && strchr("L+j}", key));
    if (!do_motion(key, n)) return false;
    size_t now = editor.cursor_pos;
    // do_motion has moved the cursor to find the other end. It is put back here, as the operators
    // decide for themselves where the cursor goes.
    editor.cursor_pos = old;
    if (upward || downward) {
        // Vertical motions work on whole lines, from the start of the upper line to the end of the
        // lower one, whichever of them holds the cursor.
        first = line_begin(upward ? now : old);
        last = line_end(upward ? old : now);
        whole = true;
        return true;
    }
    first = old < now ? old : now;
    last = old < now ? now : old;
    if (key == 'w' || key == 'W') {
        // w lands on the start of the next word, which must not be taken: in "foo bar" from 0 it
        // lands on 4, so the range ends at 3 and covers "foo " with its blank.
        if (now > old && char_class(now, key == 'W') != CLASS_BLANK && now != last_position()) last = now - 1;
        else if (now > old && now == last_position() && char_class(now, key == 'W') == CLASS_BLANK) last = now - 1;
        const void* newline = memchr(editor.buffer.text + first, '\n', last - first + 1);
        if (newline) {
            size_t at = static_cast<size_t>(static_cast<const char*>(newline) - editor.buffer.text);
            // The motion may have run on to the next line, but the operator stays on this one: in
            // "ab\ncd" from 0 the range ends before the newline, at 1.
            last = at > first ? at - 1 : first;
        }
        if (op == 'c') {
            // cw keeps the blanks after the word.
            while (last > first && char_class(last, key == 'W') == CLASS_BLANK) last--;
        }
    } else if (now < old && (key == '^' || key == '0' || key == 'b' || key == 'B' || key == 'h' || key == 8 ||
                             key == 127 || key == KEY_LEFT)) {
        // Backward motions leave out the character under the cursor: b from 4 to 0 gives the range
        // 0..3.
        last = old - 1;
    } else if (key == '^' || key == '0') {
        // Already there: nothing to take. From inside the indent, ^ takes
        // the blanks only.
        if (now == old) return false;
        last = now - 1;
    }
    if (key == 'G' || key == 'H' || key == 'L' || key == 'M') {
        // These keys can go either way, so they are handled after first and last have been put in
        // order, and widened to whole lines.
        first = line_begin(first);
        last = line_end(last);
        whole = true;
        return true;
    }
    // count_newlines leaves out its end position, hence last + 1 to include a newline at last
    // itself.
    if (count_newlines(first, last + 1)) {
        // A range over several lines works on whole lines.
        first = line_begin(first);
        last = line_end(last);
        whole = true;
    }
    return true;
}

void begin_insert() { editor.mode = edit_mode::insert; }

void report_lines(const char* what, int r) {
    const std::string& text = editor.registers[r];
    // Lines are counted by their newlines, so a yank within one line reports 0 lines.
    unsigned lines = 0;
    for (char c : text) lines += c == '\n';
    set_status("%s %u lines (%zu chars) using [%c]", what, lines, text.size(), register_name(r));
}

void shift_lines(size_t first, size_t last, bool right) {
    size_t line = line_begin(first);
    // The number of lines is fixed before editing, because each change shifts the text and makes
    // last stale. For "a\nb\n" with last = 3 the newline at 3 is left out, so 1 + 1 gives 2 lines.
    unsigned lines = count_newlines(line, last) + 1;
    for (unsigned i = 0; i < lines; i++) {
        if (right) {
            // Empty lines get no tab, which would leave trailing blanks on them.
            if (line_end(line) > line) insert_text_quiet(line, "\t", 1);
        } else if (editor.buffer.text[line] == '\t') {
            delete_range(line, line);
        } else {
            // Takes at most one tabstop of leading blanks: with a tabstop of 8, an indent of 10
            // spaces keeps 2. A line with less loses what it has.
            size_t q = line;
            while (q < editor.buffer.length && editor.buffer.text[q] == ' ' && q - line < editor.opt_tabstop) q++;
            if (q > line) delete_range(line, q - 1);
        }
        size_t next = next_line(line);
        if (next == line) break;
        line = next;
    }
    editor.cursor_pos = first_nonblank(first);
}

void run_operator(int op, int n) {
    int key = get_key();
    // Escape or an interrupt drops the operator without a beep; a key it can't use beeps.
    if (key == 27 || key == KEY_INTERRUPTED) return;
    if (op != '<' && op != '>') {
        bool allowed = key == 8 || key == 127 || key == 13 || key == 10 ||
                       (key > 0 && key < 128 && strchr("^0bBeEft%$ lhwWcdykjHL+-{}", key));
        if (!allowed) {
            signal_error();
            return;
        }
    }
    size_t first, last;
    bool whole;
    if (!motion_range(op, key, n, first, last, whole)) {
        signal_error();
        return;
    }
    // line_end gives the text length for a last line without a newline, but from here on last must
    // be the index of a real character.
    if (last >= editor.buffer.length) last = editor.buffer.length - 1;
    if (whole && last < editor.buffer.length && editor.buffer.text[last] != '\n' && last + 1 < editor.buffer.length)
        last = line_end(last);
    if (op == '<' || op == '>') {
        // The lines are copied before the shift, so the register holds them with their old indent.
        cut_or_copy_range(first, last, true, false);
        shift_lines(first, last, op == '>');
        return;
    }
    if (op == 'y') {
        cut_or_copy_range(first, last, whole, false);
        editor.cursor_pos = first;
        report_lines("Yank", editor.current_register);
        return;
    }
    if (op == 'd') {
        cut_or_copy_range(first, last, whole, true);
        // Deleting may empty the text, and clamp_cursor then puts a newline back. It has to run
        // before the line below, whose length - 1 would wrap on an empty text.
        clamp_cursor();
        editor.cursor_pos = first < editor.buffer.length ? first : editor.buffer.length - 1;
        if (whole) editor.cursor_pos = first_nonblank(editor.cursor_pos);
        report_lines("Delete", editor.current_register);
        return;
    }
    // c: a line-wise change leaves one empty line to insert into.
    if (whole) {
        // The register gets the lines with their last newline, but that newline stays in the text
        // as the empty line: for cc on "ab\ncd\n" the register holds "ab\n" and just 0..1 is
        // deleted. A line that is already empty has nothing to delete.
        editor.registers[editor.current_register].assign(editor.buffer.text + first, last - first + 1);
        if (editor.buffer.text[last] == '\n' && last > first) delete_range(first, last - 1);
        else if (editor.buffer.text[last] != '\n') delete_range(first, last);
        editor.cursor_pos = first;
    } else {
        editor.cursor_pos = cut_or_copy_range(first, last, false, true);
    }
    clamp_cursor();
    if (editor.cursor_pos > editor.buffer.length) editor.cursor_pos = editor.buffer.length;
    begin_insert();
}

void put_register(bool after, int n) {
    const std::string& text = editor.registers[editor.current_register];
    if (text.empty()) {
        set_error_status("Nothing in register %c", register_name(editor.current_register));
        return;
    }
    // A mistyped count must not eat all memory.
    if (text.size() * static_cast<size_t>(n) > (size_t{1} << 28)) {
        set_error_status("out of memory");
        return;
    }
    std::string all;
    for (int i = 0; i < n; i++) all += text;
    // A newline anywhere in the register makes this a put of whole lines, above or below the
    // current one; other text goes in at the cursor.
    if (text.find('\n') != std::string::npos) {
        size_t at;
        if (after) {
            size_t end = line_end(editor.cursor_pos);
            if (end >= editor.buffer.length) {
                // A last line without a newline gets one first, or the put text would be joined to
                // it. end then names this newline, and end + 1 is the new text length, a valid
                // place to append.
                insert_text_quiet(editor.buffer.length, "\n", 1);
                end = editor.buffer.length - 1;
            }
            at = end + 1;
        } else {
            at = line_begin(editor.cursor_pos);
        }
        insert_string(at, all);
        editor.cursor_pos = first_nonblank(at);
        return;
    }
    size_t at = editor.cursor_pos;
    // On an empty line the cursor stands on the newline, and stepping past it would put the text
    // on the next line.
    if (after && editor.buffer.text[at] != '\n') at++;
    insert_string(at, all);
    // The cursor ends on the last character put: 6 characters at position 5 leave it on 10.
    editor.cursor_pos = at + all.size() - 1;
}

void show_matching(size_t closing) {
    long partner = find_matching_bracket(closing, editor.buffer.text[closing]);
    if (partner < 0) {
        signal_error();
        return;
    }
    // Draws the screen with the cursor on the partner, then waits up to 400 ms. poll ends early
    // when input is ready but reads nothing, so the key is still there for the next get_key. The
    // cursor is put back in any case.
    size_t saved = editor.cursor_pos;
    editor.cursor_pos = static_cast<size_t>(partner);
    refresh_screen(false);
    flush_output();
    struct pollfd p = {0, POLLIN, 0};
    poll(&p, 1, 400);
    editor.cursor_pos = saved;
}

// One key typed in insert mode; returns the new position.
size_t insert_char(size_t p, int key) {
    if (key == 22) {
        // Key 22 takes the next key literally. A "^" is inserted and drawn as a placeholder, then
        // overwritten in place by that key; if get_key returns a negative value, the "^" stays.
        if (!insert_text_quiet(p, "^", 1)) return p;
        size_t saved = editor.cursor_pos;
        editor.cursor_pos = p;
        refresh_screen(false);
        editor.cursor_pos = saved;
        int literal = get_key();
        if (literal < 0) literal = '^';
        editor.buffer.text[p] = static_cast<char>(literal);
        return p + 1;
    }
    if (key == 27) {
        editor.mode = edit_mode::command;
        editor.count = 0;
        editor.recording = false;
        invalidate_status();
        // In command mode the cursor rests on a character, not after it, so leaving insert mode
        // steps back by one, but not over the start of the line.
        if (p > 0 && editor.buffer.text[p - 1] != '\n') p--;
        return p;
    }
    if (key == editor.erase_char || key == 8 || key == 127) {
        // Erasing stops at the start of the line and never joins it to the line above.
        if (p > 0 && editor.buffer.text[p - 1] != '\n') {
            delete_range(p - 1, p - 1);
            p--;
        }
        return p;
    }
    if (key == 13) key = '\n';
    char c = static_cast<char>(key);
    if (!insert_text_quiet(p, &c, 1)) return p;
    p++;
    if (key == '\n' && editor.opt_autoindent) {
        // p - 1 is the newline just typed, so this finds the start of the line it ended, and the
        // blanks in front there are repeated on the new line.
        size_t previous = line_begin(p - 1);
        size_t q = previous;
        while (q < editor.buffer.length && (editor.buffer.text[q] == ' ' || editor.buffer.text[q] == '\t')) q++;
        if (q > previous) {
            // The indent is copied out first, since the insertion can move the buffer.
            std::string indent(editor.buffer.text + previous, q - previous);
            insert_text_quiet(p, indent.data(), indent.size());
            p += indent.size();
        }
    }
    if (editor.opt_showmatch && (key == ')' || key == ']' || key == '}')) {
        // show_matching saves and restores the cursor, so the cursor must already stand after the
        // bracket.
        editor.cursor_pos = p;
        show_matching(p - 1);
    }
    return p;
}

void not_implemented(int key) { set_error_status("'%s' is not implemented", printable_key(key).c_str()); }

void open_line(bool below) {
    if (below) {
        size_t end = line_end(editor.cursor_pos);
        // Going through insert_char gives the new line the indent of the current one when
        // autoindent is on.
        editor.cursor_pos = insert_char(end, '\n');
    } else {
        size_t begin = line_begin(editor.cursor_pos);
        // The newline goes in at the start of the line and pushes it down, so the new empty line
        // begins at begin and the old line at begin + 1. The indent is therefore read from the
        // line below.
        insert_text_quiet(begin, "\n", 1);
        editor.cursor_pos = begin;
        if (editor.opt_autoindent) {
            size_t below_line = begin + 1, q = below_line;
            while (q < editor.buffer.length && (editor.buffer.text[q] == ' ' || editor.buffer.text[q] == '\t')) q++;
            if (q > below_line) {
                std::string indent(editor.buffer.text + below_line, q - below_line);
                insert_text_quiet(begin, indent.data(), indent.size());
                editor.cursor_pos = begin + indent.size();
            }
        }
    }
    begin_insert();
}

void write_and_leave() {
    const char* name = editor.has_current_file ? editor.current_file.c_str() : nullptr;
    // Without changes nothing is written; the file is simply left.
    if (!is_modified()) {
        editor.leave_file = true;
        return;
    }
    if (editor.readonly_state && name) {
        set_error_status("\"%s\" File is read only", name);
        return;
    }
    long written = write_text(name, 0, editor.buffer.length);
    // A write counts as done just when all bytes went out. Then the counters are made equal, so
    // the text no longer counts as modified. A result of -2 adds no message here.
    if (written == static_cast<long>(editor.buffer.length)) {
        editor.saved_count = editor.modification_count;
        editor.leave_file = true;
    } else if (written != -2) {
        set_error_status("Write error: %s", strerror(editor.write_errno));
    }
}

void command_key(int key) {
    // n serves keys for which no count means 1; editor.count stays 0 then, and G and gg read it
    // directly to tell the two apart.
    int n = editor.count ? editor.count : 1;
    size_t begin = line_begin(editor.cursor_pos);
    switch (key) {
    case 27: signal_error(); return;
    case 2:
    // A page is one line less than the text rows, which leaves a line in common: 22 of 23 with 24
    // rows. The cast to long comes before the minus sign so that the step is a negative number.
    case KEY_PAGE_UP: scroll_lines(-static_cast<long>(editor.rows - 2) * n); return;
    case 6:
    case KEY_PAGE_DOWN: scroll_lines(static_cast<long>(editor.rows - 2) * n); return;
    case 4: scroll_lines(static_cast<long>(editor.rows - 2) / 2); return;
    case 21: scroll_lines(-static_cast<long>(editor.rows - 2) / 2); return;
    case 5: scroll_lines(n); return;
    case 25: scroll_lines(-n); return;
    case 12:
    case 18:
        put_text("\033[1;1H\033[J");
        editor.full_redraw_wanted = true;
        return;
    case 7: invalidate_status(); return;
    case 'z': {
        int c = get_key();
        unsigned text_rows = editor.rows - 1;
        unsigned back = c == '.' ? text_rows / 2 : c == '-' ? text_rows - 1 : 0;
        editor.screen_top = line_begin(editor.cursor_pos);
        for (unsigned i = 0; i < back; i++) editor.screen_top = prev_line(editor.screen_top);
        return;
    }
    case 'm': {
        int c = get_key();
        // Upper and lower case name the same mark, index 0 to 25. A mark is a plain offset into
        // the text, and a negative one is unset.
        if (c > 0 && c < 128 && isalpha(c)) editor.marks[tolower(c) - 'a'] = static_cast<long>(editor.cursor_pos);
        else signal_error();
        return;
    }
    case '\'': {
        int c = get_key();
        if (c > 0 && c < 128 && isalpha(c) && editor.marks[tolower(c) - 'a'] >= 0) {
            size_t p = static_cast<size_t>(editor.marks[tolower(c) - 'a']);
            // Deletions may have left the mark past the end, so it is pulled back to the last
            // character.
            editor.cursor_pos = first_nonblank(p < editor.buffer.length ? p : editor.buffer.length - 1);
        } else {
            signal_error();
        }
        return;
    }
    case '"': {
        int c = get_key();
        // The choice lasts for one command: run_normal_command goes back to the default register
        // after any command key but this one.
        if (c > 0 && c < 128 && isalpha(c)) editor.current_register = tolower(c) - 'a';
        else signal_error();
        return;
    }
    case '/':
    case '?': {
        std::string line = read_command_line(key == '/' ? "/" : "?");
        if (line.empty()) return;  // the prompt was erased
        // The line starts with the prompt character. A prompt alone repeats the previous pattern
        // in the new direction: after "/foo", entering "?" makes it "?foo".
        if (line.size() > 1) editor.last_search = line;
        else if (!editor.last_search.empty()) editor.last_search[0] = line[0];
        else editor.last_search = line;
        search_and_report(editor.last_search[0] == '/', editor.last_search.substr(1));
        return;
    }
    case 'n':
    case 'N':
        if (editor.last_search.size() < 2) {
            set_error_status("No previous search");
            return;
        }
        // n keeps the stored direction and N turns it round: with "?foo", N compares false with
        // false, which is true, so it searches forward.
        search_and_report((editor.last_search[0] == '/') == (key == 'n'), editor.last_search.substr(1));
        return;
    case ':': {
        std::string line = read_command_line(":");
        if (!line.empty()) colon_command(line);
        return;
    }
    case 'i':
    case KEY_INSERT: begin_insert(); return;
    case 'a':
        // The cursor may now stand on the newline, so that typing goes after the last character;
        // insert mode allows this position.
        if (editor.cursor_pos < editor.buffer.length && editor.buffer.text[editor.cursor_pos] != '\n')
            editor.cursor_pos++;
        begin_insert();
        return;
    case 'I':
        editor.cursor_pos = first_nonblank(editor.cursor_pos);
        begin_insert();
        return;
    case 'A':
        editor.cursor_pos = line_end(editor.cursor_pos);
        begin_insert();
        return;
    case 'o':
    case 'O': open_line(key == 'o'); return;
    case 'R': editor.mode = edit_mode::replace; return;
    case 'r': {
        int c = get_key();
        if (c < 0 || c == 27) return;
        if (c == 13) c = '\n';
        size_t end = line_end(editor.cursor_pos);
        // All n characters must exist on the line, or nothing is changed: 3r with two characters
        // left just beeps.
        if (editor.cursor_pos + n > end) {
            signal_error();
            return;
        }
        for (int i = 0; i < n; i++) editor.buffer.text[editor.cursor_pos + i] = static_cast<char>(c);
        editor.modification_count++;
        editor.cursor_pos += n - 1;
        return;
    }
    case 'x':
    case KEY_DELETE:
    case 's': {
        size_t end = line_end(editor.cursor_pos);
        // On an empty line there is nothing to cut, and the register keeps its text, but s still
        // goes into insert mode.
        if (editor.cursor_pos < end) {
            size_t last = editor.cursor_pos + n - 1 < end ? editor.cursor_pos + n - 1 : end - 1;
            cut_or_copy_range(editor.cursor_pos, last, false, true);
        }
        if (key == 's') begin_insert();
        return;
    }
    case 'X':
        if (editor.cursor_pos > begin) {
            size_t first = editor.cursor_pos - begin > static_cast<size_t>(n) ? editor.cursor_pos - n : begin;
            cut_or_copy_range(first, editor.cursor_pos - 1, false, true);
            editor.cursor_pos = first;
        }
        return;
    case 'C':
    case 'D': {
        size_t end = line_end(editor.cursor_pos);
        for (int i = 1; i < n; i++) {
            size_t next = next_line(end);
            // next_line gives the start of the same line when there is none below, which is not
            // beyond end.
            if (next <= end) break;
            end = line_end(next);
        }
        if (end > editor.cursor_pos) {
            // cut_or_copy_range would stop a character range at its first newline, so a range over
            // several lines is copied and deleted directly. Either way the newline at end stays.
            if (count_newlines(editor.cursor_pos, end)) {
                editor.registers[editor.current_register].assign(editor.buffer.text + editor.cursor_pos,
                                                                 end - editor.cursor_pos);
                delete_range(editor.cursor_pos, end - 1);
            } else {
                cut_or_copy_range(editor.cursor_pos, end - 1, false, true);
            }
        }
        if (key == 'C') begin_insert();
        return;
    }
    case 'J':
        for (int i = 0; i < n; i++) {
            size_t end = line_end(editor.cursor_pos);
            // The last line has nothing to join. With a count, the joins already made stay when
            // this beeps.
            if (end + 1 >= editor.buffer.length) {
                signal_error();
                return;
            }
            // The newline becomes a space and the next line's own indent is removed, so the join
            // adds a single blank. Writing over the newline changes no length, so the modification
            // is counted by hand.
            editor.buffer.text[end] = ' ';
            size_t q = end + 1;
            while (q < editor.buffer.length && (editor.buffer.text[q] == ' ' || editor.buffer.text[q] == '\t')) q++;
            if (q > end + 1) delete_range(end + 1, q - 1);
            editor.modification_count++;
            editor.cursor_pos = end;
        }
        return;
    case '~': {
        size_t end = line_end(editor.cursor_pos);
        for (int i = 0; i < n && editor.cursor_pos < end; i++) {
            unsigned char c = static_cast<unsigned char>(editor.buffer.text[editor.cursor_pos]);
            if (isalpha(c)) {
                editor.buffer.text[editor.cursor_pos] = static_cast<char>(islower(c) ? toupper(c) : tolower(c));
                editor.modification_count++;
            }
            // The cursor stops on the last character of the line, so a large count doesn't run on
            // to the next one.
            if (editor.cursor_pos + 1 < end) editor.cursor_pos++;
            else break;
        }
        return;
    }
    case 'c':
    case 'd':
    case 'y':
    case '<':
    case '>': run_operator(key, n); return;
    case 'Y': {
        size_t first = begin, line = begin;
        for (int i = 1; i < n && next_line(line) != line; i++) line = next_line(line);
        cut_or_copy_range(first, line_end(line), true, false);
        report_lines("Yank", editor.current_register);
        return;
    }
    case 'p':
    case 'P': put_register(key == 'p', n); return;
    case 'U': {
        if (editor.registers[register_line].empty()) return;
        size_t end = line_end(editor.cursor_pos);
        // The line goes together with its newline if it has one; the text from the register then
        // takes its place at begin.
        delete_range(begin, end < editor.buffer.length ? end : end - 1);
        // The register is switched for the call so that the message names the line register, then
        // restored.
        int saved_register = editor.current_register;
        editor.current_register = register_line;
        insert_string(begin, editor.registers[register_line]);
        editor.current_register = saved_register;
        editor.cursor_pos = first_nonblank(begin);
        return;
    }
    case '.':
        // The recorded keys go in front of those still queued, so the repeat comes before the rest
        // of the queue.
        if (!editor.repeat_buffer.empty()) editor.replay_queue = editor.repeat_buffer + editor.replay_queue;
        return;
    case 'Z': {
        int c = get_key();
        if (c == 'Z') write_and_leave();
        else signal_error();
        return;
    }
    case 'g': {
        int c = get_key();
        if (c == 'g')
            editor.cursor_pos = first_nonblank(find_line(editor.count ? static_cast<unsigned>(editor.count) : 1));
        else not_implemented(c);
        return;
    }
    }
    if (is_motion_key(key) || key == KEY_LEFT || key == KEY_RIGHT || key == KEY_UP || key == KEY_DOWN ||
        key == KEY_HOME || key == KEY_END) {
        if (!do_motion(key, n)) signal_error();
        return;
    }
    not_implemented(key);
}

}  // namespace

// Runs one key according to the mode, then puts the state in order for the next: the count is
// cleared, an empty text gets its newline and the cursor is brought back into range. Digits return
// early to keep the count, and an interrupted read changes nothing.
void run_normal_command(int key) {
    if (key == KEY_INTERRUPTED) return;
    if (editor.mode == edit_mode::replace) {
        if (key == KEY_INSERT) {
            editor.mode = edit_mode::insert;
        } else if (key == 27) {
            editor.cursor_pos = insert_char(editor.cursor_pos, 27);
        } else if (key == 13 || key == 10) {
            editor.cursor_pos = insert_char(editor.cursor_pos, '\n');
        } else if (key >= ' ' && key != 127) {
            // At the end of a line there is no character to replace, so the mode changes to insert
            // and the line grows instead of losing its newline. Elsewhere the old character is
            // deleted before the new one goes in.
            if (editor.cursor_pos >= editor.buffer.length || editor.buffer.text[editor.cursor_pos] == '\n')
                editor.mode = edit_mode::insert;
            else delete_range(editor.cursor_pos, editor.cursor_pos);
            editor.cursor_pos = insert_char(editor.cursor_pos, key);
        }
    } else if (editor.mode == edit_mode::insert) {
        if (key == KEY_INSERT) {
            editor.mode = edit_mode::replace;
        } else if (key == KEY_UP || key == KEY_DOWN || key == KEY_LEFT || key == KEY_RIGHT || key == KEY_PAGE_UP ||
                   key == KEY_PAGE_DOWN || key == KEY_HOME || key == KEY_END) {
            // Moving keys work the same while typing, and the mode stays as it is.
            command_key(key);
        } else if (key == KEY_DELETE) {
            if (editor.cursor_pos < line_end(editor.cursor_pos)) delete_range(editor.cursor_pos, editor.cursor_pos);
        } else if (key > 0) {
            editor.cursor_pos = insert_char(editor.cursor_pos, key);
        }
    } else if (key >= 128) {
        not_implemented(key);
    } else if ((key >= '1' && key <= '9') || (key == '0' && editor.count)) {
        // Large enough for any text, small enough not to overflow.
        if (editor.count < 100000000) editor.count = editor.count * 10 + (key - '0');
        // The return skips the reset below, so the next digit adds to the count. The largest value
        // is 99999999 * 10 + 9 = 999999999, which fits in 32 bits. A 0 gets here just after
        // another digit; alone it is the motion to the start of the line.
        return;
    } else {
        command_key(key);
        // A register named with the quote key has to survive until the command after it, so that
        // key alone skips the reset.
        if (key != '"') editor.current_register = register_default;
    }
    editor.count = 0;
    // An empty text gets its newline back; the cursor stays inside.
    if (editor.buffer.length == 0) clamp_cursor();
    // Inserting may go on past the end: after a last line without its newline.
    bool open_end = editor.mode != edit_mode::command;
    // While typing, the position just after the last character is allowed; in command mode the
    // cursor must be on a character.
    if (editor.cursor_pos >= editor.buffer.length + (open_end ? 1 : 0)) {
        signal_error();
        editor.cursor_pos = editor.buffer.length - 1;
    }
    if (editor.mode == edit_mode::command && editor.cursor_pos >= editor.buffer.length)
        editor.cursor_pos = editor.buffer.length - 1;
    // In command mode the cursor rests on a newline just when the line is empty: for "ab\n" a
    // cursor at 2 goes back to 1.
    if (editor.mode == edit_mode::command && editor.buffer.text[editor.cursor_pos] == '\n' &&
        editor.cursor_pos > line_begin(editor.cursor_pos))
        editor.cursor_pos--;
}

}  // namespace vi
