// sed: running the command list over the input lines.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/sed/sed.h"

sed_output sed_stdout = {stdout, '\n', nullptr, nullptr};

namespace {

constexpr size_t stream_buffer_size = 65536;

bool fill(sed_input* in) {
    if (in->at_eof) return false;
    if (in->begin == in->end) in->begin = in->end = 0;
    if (in->end == stream_buffer_size) {
        memmove(in->buffer, in->buffer + in->begin, in->end - in->begin);
        in->end -= in->begin;
        in->begin = 0;
    }
    ssize_t got = read_retrying(in->fd, in->buffer + in->end, stream_buffer_size - in->end);
    if (got <= 0) {
        if (got < 0) {
            report_error_errno("read error on %s", in->name);
            sed.input_failed = true;
        }
        in->at_eof = true;
        return false;
    }
    in->end += static_cast<size_t>(got);
    return true;
}

void close_stream(sed_input* in) {
    if (in->fd != STDIN_FILENO) close(in->fd);
    free(in->buffer);
    in->buffer = nullptr;
}

// Ends a line written without its newline, before other text follows.
void finish_line(sed_output* out) {
    if (out->last == '\n' || out->last == '\0') return;
    putc_unlocked('\n', out->stream);
    out->last = '\n';
    if (ferror(out->stream)) die_write_error();
}

// Text of a, i and c. An empty one writes nothing but the newline a last
// line lacked: sed '$a\' ends a file with one.
void emit_text(const char* text, sed_output* out) {
    if (!*text) finish_line(out);
    else emit_line(text, strlen(text), out, line_end::newline);
}

// In the append queue an empty text of a stands as a lone newline, which no
// line of an r file can be.
constexpr char only_finish_line[] = "\n";

void write_append_queue() {
    for (const std::string& text : sed.append_queue) {
        if (text == only_finish_line) finish_line(sed.out);
        else emit_line(text.data(), text.size(), sed.out, line_end::newline);
    }
    sed.append_queue.clear();
}

// The next line up to a newline or a NUL, across the queued streams.
bool next_input_line(sed_input_line* line) {
    write_append_queue();
    line->text.clear();
    while (sed.current_input < sed.inputs.size()) {
        sed_input* in = &sed.inputs[sed.current_input];
        bool got_any = false;
        for (;;) {
            if (in->begin == in->end && !fill(in)) break;
            got_any = true;
            const char* start = in->buffer + in->begin;
            const char* limit = in->buffer + in->end;
            // Whichever comes first of a newline and a NUL ends the line.
            const char* stop = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(limit - start)));
            if (!stop) stop = limit;
            const char* nul = static_cast<const char*>(memchr(start, '\0', static_cast<size_t>(stop - start)));
            if (nul) stop = nul;
            line->text.append(start, static_cast<size_t>(stop - start));
            in->begin = static_cast<size_t>(stop - in->buffer);
            if (stop == limit) continue;
            char terminator = *stop;
            in->begin++;
            if (terminator == '\n') {
                line->end = line_end::newline;
            } else {
                bool more = in->begin < in->end || fill(in);
                line->end = more ? line_end::nul_with_more : line_end::nul_at_end;
            }
            return true;
        }
        if (got_any && !line->text.empty()) {
            line->end = line_end::nothing;
            return true;
        }
        close_stream(in);
        sed.current_input++;
    }
    return false;
}

void read_look_ahead() { sed.have_look_ahead = next_input_line(&sed.look_ahead); }

bool regex_matches(regex_t* regex, const std::string& text) {
    if (regex == &previous_regex_mark) {
        if (!sed.previous_regex) die("no previous regexp");
        regex = sed.previous_regex;
    }
    return regexec(regex, text.c_str(), 0, nullptr, 0) == 0;
}

// The regex a command's begin address leaves as the previous one.
void remember_regex(regex_t* regex) {
    if (regex && regex != &previous_regex_mark) sed.previous_regex = regex;
}

bool command_applies(sed_command* c) {
    bool applies;
    if (c->in_range && c->end_line > 0 && sed.line_number > c->end_line) {
        // The last line of the range was read by N: the range ended before this line.
        c->in_range = false;
        applies = false;
    } else if (c->in_range) {
        applies = true;
    } else if (c->begin_line > 0) {
        // A range whose first line went by unseen (inside a block, or read by
        // N) still starts, unless its last line went by too.
        applies = sed.line_number == c->begin_line ||
                  (sed.line_number > c->begin_line && (c->end_regex || c->end_line == address_last ||
                                                       (c->end_line > 0 && sed.line_number <= c->end_line)));
    } else if (c->begin_line == address_none && !c->begin_regex && !c->end_line && !c->end_regex) {
        applies = true;
    } else if (c->begin_regex && regex_matches(c->begin_regex, sed.pattern_space)) {
        applies = true;
        remember_regex(c->begin_regex);
    } else {
        applies = c->begin_line == address_last && !sed.have_look_ahead;
    }
    if (applies) {
        bool was_in_range = c->in_range;
        // A range starts once; a single line number matches its line however
        // often the script comes back to it (D, branches).
        if (c->begin_line > 0 && (c->end_line || c->end_regex)) c->begin_line = address_fired;
        bool over = (c->end_line == address_last && !sed.have_look_ahead) ||
                    (c->end_line > 0 && c->end_line <= sed.line_number) || (!c->end_line && !c->end_regex) ||
                    (c->end_regex && was_in_range && regex_matches(c->end_regex, sed.pattern_space));
        c->in_range = !over;
    }
    return applies != c->invert;
}

// The replacement with & and \1..\9 filled in; m holds offsets into text.
void append_replacement(std::string* out, const char* replacement, const char* text, const regmatch_t* m) {
    for (const char* r = replacement; *r; r++) {
        if (*r == '&') {
            out->append(text + m[0].rm_so, static_cast<size_t>(m[0].rm_eo - m[0].rm_so));
        } else if (*r == '\\' && r[1]) {
            r++;
            // \0 is the whole match like &. A group that took no part has offset -1 and adds
            // nothing.
            if (*r >= '0' && *r <= '9') {
                const regmatch_t& sub = m[*r - '0'];
                if (sub.rm_so >= 0) out->append(text + sub.rm_so, static_cast<size_t>(sub.rm_eo - sub.rm_so));
            } else {
                *out += *r;
            }
        } else {
            *out += *r;
        }
    }
}

// The first match at or after from, as offsets into text: regexec, or a
// plain search when the command's regex is plain text. The text before from
// still gives the context that \< and \b look at.
bool find_match(sed_command* c, regex_t* regex, const char* text, size_t length, size_t from, regmatch_t* m) {
    if (c->literal && regex == c->sub_regex) {
        const char* hit = static_cast<const char*>(memmem(text + from, length - from, c->literal, c->literal_length));
        if (!hit) return false;
        m[0].rm_so = static_cast<regoff_t>(hit - text);
        m[0].rm_eo = m[0].rm_so + static_cast<regoff_t>(c->literal_length);
        // Plain text has no groups, so \1 to \9 must read as unset and not as leftovers of an
        // earlier match.
        for (int i = 1; i < 10; i++) m[i].rm_so = m[i].rm_eo = -1;
        return true;
    }
    // REG_STARTEND takes the search bounds from m[0], so these must be set before each call.
    // REG_NOTBOL stops ^ from matching in the middle of the text on later searches.
    m[0].rm_so = static_cast<regoff_t>(from);
    m[0].rm_eo = static_cast<regoff_t>(length);
    return regexec(regex, text, 10, m, REG_STARTEND | (from ? REG_NOTBOL : 0)) == 0;
}

void substitute(sed_command* c) {
    regex_t* regex = c->sub_regex ? c->sub_regex : sed.previous_regex;
    if (!regex) die("no previous regexp");
    sed.previous_regex = regex;
    const char* text = sed.pattern_space.c_str();
    size_t length = sed.pattern_space.size();
    regmatch_t m[10];
    if (!find_match(c, regex, text, length, 0, m)) return;
    std::string& result = sed.substitution;
    result.clear();
    size_t position = 0;
    size_t last_end = 0;  // where the last match used ended
    int count = 0;
    bool replaced = false;
    for (;;) {
        size_t match_start = static_cast<size_t>(m[0].rm_so);
        size_t match_end = static_cast<size_t>(m[0].rm_eo);
        if (count > 0 && match_start == match_end && match_start == last_end) {
            // An empty match right where the last one ended is not used;
            // after a character copied since, it is.
            if (match_start >= length) break;
            result.append(text + position, match_start + 1 - position);
            position = match_start + 1;
        } else {
            count++;
            if (count < c->which_match) {
                result.append(text + position, match_end - position);
            } else {
                result.append(text + position, match_start - position);
                append_replacement(&result, c->text, text, m);
                replaced = true;
            }
            position = last_end = match_end;
            if (replaced && !c->global) break;
        }
        // The search after the first never matches "^" again.
        if (position > length || !find_match(c, regex, text, length, position, m)) break;
    }
    result.append(text + position, length - position);
    if (!replaced) return;
    sed.substituted = true;
    sed.pattern_space.swap(result);
    if (c->print) emit_line(sed.pattern_space.data(), sed.pattern_space.size(), sed.out, line_end::newline);
    if (c->write_file) emit_line(sed.pattern_space.data(), sed.pattern_space.size(), c->write_file, line_end::newline);
}

// l: the pattern space unambiguously, folded at width - 1 characters with a
// backslash (width 0 or 1 never folds), ended by "$".
void list_pattern_space(int width) {
    std::string out;
    size_t column = 0;
    auto put = [&](const char* piece, size_t n) {
        if (width > 1 && column + n > static_cast<size_t>(width - 1)) {
            out += "\\\n";
            column = 0;
        }
        out.append(piece, n);
        column += n;
    };
    static constexpr char escaped[] = "\\\a\b\f\n\r\t\v";
    static constexpr char letters[] = "\\abfnrtv";
    for (unsigned char ch : sed.pattern_space) {
        char piece[5];
        const char* hit = ch ? strchr(escaped, ch) : nullptr;
        if (hit) {
            piece[0] = '\\';
            piece[1] = letters[hit - escaped];
            put(piece, 2);
        } else if (ch < 32 || ch >= 127) {
            snprintf(piece, sizeof piece, "\\%03o", ch);
            put(piece, 4);
        } else {
            piece[0] = static_cast<char>(ch);
            put(piece, 1);
        }
    }
    out += '$';
    emit_line(out.data(), out.size(), sed.out, line_end::newline);
}

void read_file_into_queue(const char* name) {
    int fd = open(name, O_RDONLY);
    if (fd < 0) return;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t got = read_retrying(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        sed.append_queue.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

void print_pattern_space() {
    if (!sed.quiet) emit_line(sed.pattern_space.data(), sed.pattern_space.size(), sed.out, sed.pattern_end);
}

// print and no_print go on to the next line, quit_print and stop end the run; the pattern space is
// written for print and quit_print unless sed_quiet is set.
enum class cycle_result { print, no_print, quit_print, stop };

// Runs the list over the pattern space once.
cycle_result run_script() {
restart:
    for (sed_command* c = sed.script; c; c = c->next) {
        if (!command_applies(c)) {
            // A block that does not apply is passed over whole.
            if (c->letter == '{') c = c->jump;
            continue;
        }
        remember_regex(c->begin_regex);
        switch (c->letter) {
        case '=': {
            char number[16];
            int n = snprintf(number, sizeof number, "%d", sed.line_number);
            emit_line(number, static_cast<size_t>(n), sed.out, line_end::newline);
            break;
        }
        case 'p': emit_line(sed.pattern_space.data(), sed.pattern_space.size(), sed.out, line_end::newline); break;
        case 'P': {
            size_t nl = sed.pattern_space.find('\n');
            emit_line(sed.pattern_space.data(), nl == std::string::npos ? sed.pattern_space.size() : nl, sed.out,
                      line_end::newline);
            break;
        }
        case 'D': {
            size_t nl = sed.pattern_space.find('\n');
            if (nl == std::string::npos) return cycle_result::no_print;
            // Appended text waits for the next line read, which D does not do.
            sed.pattern_space.erase(0, nl + 1);
            goto restart;
        }
        case 'd': return cycle_result::no_print;
        case 's': substitute(c); break;
        case 'a': sed.append_queue.push_back(*c->text ? c->text : only_finish_line); break;
        case 'r': read_file_into_queue(c->text); break;
        case 'i': emit_text(c->text, sed.out); break;
        case 'c':
            if (!c->in_range) emit_text(c->text, sed.out);
            return cycle_result::no_print;
        case 'w':
            emit_line(sed.pattern_space.data(), sed.pattern_space.size(), c->write_file, line_end::newline);
            break;
        case 'n':
            print_pattern_space();
            if (!sed.have_look_ahead) return cycle_result::stop;
            sed.pattern_space.swap(sed.look_ahead.text);
            sed.pattern_end = sed.look_ahead.end;
            sed.line_number++;
            sed.substituted = false;
            read_look_ahead();
            break;
        case 'N':
            if (!sed.have_look_ahead) return cycle_result::quit_print;
            sed.pattern_space += '\n';
            sed.pattern_space += sed.look_ahead.text;
            sed.pattern_end = sed.look_ahead.end;
            sed.line_number++;
            // t and T look at substitutions since the last line read.
            sed.substituted = false;
            read_look_ahead();
            break;
        case 'q':
            sed.have_look_ahead = false;
            sed.quit = true;
            return cycle_result::quit_print;
        case 'g': sed.pattern_space = sed.hold_space; break;
        case 'G':
            sed.pattern_space += '\n';
            sed.pattern_space += sed.hold_space;
            sed.pattern_end = line_end::newline;
            break;
        case 'h': sed.hold_space = sed.pattern_space; break;
        case 'H':
            sed.hold_space += '\n';
            sed.hold_space += sed.pattern_space;
            break;
        case 'x':
            sed.pattern_space.swap(sed.hold_space);
            sed.pattern_end = line_end::newline;
            break;
        case 'y':
            for (char& ch : sed.pattern_space) ch = static_cast<char>(c->translation[static_cast<unsigned char>(ch)]);
            break;
        case 'b':
        case 't':
        case 'T': {
            bool jump = c->letter == 'b' || (c->letter == 't' ? sed.substituted : !sed.substituted);
            if (c->letter == 't' && sed.substituted) sed.substituted = false;
            if (!jump) break;
            if (!c->jump) return cycle_result::print;
            c = c->jump;
            break;
        }
        case 'l': list_pattern_space(c->which_match); break;
        default: break;  // : { }
        }
    }
    return cycle_result::print;
}

}  // namespace

void die_write_error() {
    exit_failure_code = 4;
    die("write error");
}

void emit_line(const char* text, size_t length, sed_output* out, line_end kind) {
    FILE* f = out->stream;
    if (out->last != '\n' && out->last != '\0') putc_unlocked('\n', f);
    fwrite_unlocked(text, 1, length, f);
    switch (kind) {
    case line_end::nothing:
        if (length) out->last = no_terminator;
        break;
    case line_end::newline:
        putc_unlocked('\n', f);
        out->last = '\n';
        break;
    case line_end::nul_with_more:
    case line_end::nul_at_end:
        putc_unlocked('\0', f);
        out->last = '\0';
        break;
    }
    if (ferror(f)) die_write_error();
}

void queue_input(int fd, const char* name) {
    sed.inputs.push_back({fd, static_cast<char*>(checked_malloc(stream_buffer_size)), 0, 0, false, name});
}

void restore_begin_lines() {
    // A range left open at the end of one file must not run on into the next.
    for (sed_command* c = sed.script; c; c = c->next) {
        c->begin_line = c->saved_begin_line;
        c->in_range = false;
    }
}

void process_input() {
    auto forget_inputs = [] {
        sed.inputs.clear();
        sed.current_input = 0;
    };
    sed_input_line current;
    if (!next_input_line(&current)) {
        forget_inputs();
        return;
    }
    read_look_ahead();
    for (;;) {
        sed.pattern_space.swap(current.text);
        sed.pattern_end = current.end;
        sed.line_number++;
        sed.substituted = false;
        cycle_result result = run_script();
        if (result == cycle_result::print || result == cycle_result::quit_print) print_pattern_space();
        write_append_queue();
        if (result == cycle_result::quit_print || result == cycle_result::stop) break;
        if (!sed.have_look_ahead) break;
        current.text.swap(sed.look_ahead.text);
        current.end = sed.look_ahead.end;
        read_look_ahead();
    }
    // Input left unread (after q) is closed all the same.
    for (; sed.current_input < sed.inputs.size(); sed.current_input++) close_stream(&sed.inputs[sed.current_input]);
    forget_inputs();
}
