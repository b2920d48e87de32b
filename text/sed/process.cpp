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

sed_output* sed_out;
bool sed_input_failed;
bool sed_quit;
sed_output sed_stdout = {stdout, '\n', nullptr, nullptr};

namespace {

struct input_line {
    std::string text;
    line_end end;
};

// Input streams read one after another as one stream of lines.
struct input_stream {
    int fd;
    char* buffer;
    size_t begin, end;
    bool at_eof;
};

input_stream* streams;
size_t stream_count, stream_capacity, current_stream;

int line_number;
std::string pattern_space;
line_end pattern_end;
std::string hold_space;
regex_t* previous_regex;
bool substituted;
input_line look_ahead;
bool have_look_ahead;
bool stop_reading;
std::string* append_queue;
size_t append_count, append_capacity;

constexpr size_t stream_buffer_size = 65536;

bool fill(input_stream* in) {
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
            report_error_errno("read error");
            sed_input_failed = true;
        }
        in->at_eof = true;
        return false;
    }
    in->end += static_cast<size_t>(got);
    return true;
}

void close_stream(input_stream* in) {
    if (in->fd != STDIN_FILENO) close(in->fd);
    free(in->buffer);
    in->buffer = nullptr;
}

void write_append_queue() {
    for (size_t i = 0; i < append_count; i++)
        emit_line(append_queue[i].data(), append_queue[i].size(), sed_out, line_end::newline);
    append_count = 0;
}

void queue_append(std::string text) {
    if (append_count == append_capacity) {
        append_capacity = append_capacity ? append_capacity * 2 : 8;
        std::string* grown = new std::string[append_capacity];
        for (size_t i = 0; i < append_count; i++) grown[i] = std::move(append_queue[i]);
        delete[] append_queue;
        append_queue = grown;
    }
    append_queue[append_count++] = std::move(text);
}

// The next line up to a newline or a NUL, across the queued streams.
bool next_input_line(input_line* line) {
    write_append_queue();
    line->text.clear();
    while (current_stream < stream_count) {
        input_stream* in = &streams[current_stream];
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
        current_stream++;
    }
    return false;
}

void read_look_ahead() { have_look_ahead = !stop_reading && next_input_line(&look_ahead); }

bool regex_matches(regex_t* regex, const std::string& text) {
    if (regex == &previous_regex_mark) {
        if (!previous_regex) die("no previous regexp");
        regex = previous_regex;
    }
    return regexec(regex, text.c_str(), 0, nullptr, 0) == 0;
}

// The regex a command's begin address leaves as the previous one.
void remember_regex(regex_t* regex) {
    if (regex && regex != &previous_regex_mark) previous_regex = regex;
}

bool command_applies(sed_command* c) {
    bool applies;
    if (c->in_range) {
        applies = true;
    } else if (c->begin_line > 0) {
        applies = (c->end_line || c->end_regex) ? line_number >= c->begin_line : line_number == c->begin_line;
    } else if (c->begin_line == address_none && !c->begin_regex && !c->end_line && !c->end_regex) {
        applies = true;
    } else if (c->begin_regex && regex_matches(c->begin_regex, pattern_space)) {
        applies = true;
        remember_regex(c->begin_regex);
    } else {
        applies = c->begin_line == address_last && !have_look_ahead;
    }
    if (applies) {
        bool was_in_range = c->in_range;
        if (c->begin_line > 0) c->begin_line = address_fired;
        bool over = (c->end_line == address_last && !have_look_ahead) ||
                    (c->end_line > 0 && c->end_line <= line_number) || (!c->end_line && !c->end_regex) ||
                    (c->end_regex && was_in_range && regex_matches(c->end_regex, pattern_space));
        c->in_range = !over;
    }
    return applies != c->invert;
}

sed_command* find_label(const char* label) {
    if (!label) return nullptr;
    for (sed_command* c = sed_script; c; c = c->next)
        if (c->letter == ':' && c->text && strcmp(c->text, label) == 0) return c;
    die("can't find label for jump to '%s'", label);
}

// The replacement with & and \1..\9 filled in; m holds offsets into text.
void append_replacement(std::string* out, const char* replacement, const char* text, const regmatch_t* m) {
    for (const char* r = replacement; *r; r++) {
        if (*r == '&') {
            out->append(text + m[0].rm_so, static_cast<size_t>(m[0].rm_eo - m[0].rm_so));
        } else if (*r == '\\' && r[1]) {
            r++;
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
        for (int i = 1; i < 10; i++) m[i].rm_so = m[i].rm_eo = -1;
        return true;
    }
    m[0].rm_so = static_cast<regoff_t>(from);
    m[0].rm_eo = static_cast<regoff_t>(length);
    return regexec(regex, text, 10, m, REG_STARTEND | (from ? REG_NOTBOL : 0)) == 0;
}

void substitute(sed_command* c) {
    regex_t* regex = c->sub_regex ? c->sub_regex : previous_regex;
    if (!regex) die("no previous regexp");
    previous_regex = regex;
    const char* text = pattern_space.c_str();
    size_t length = pattern_space.size();
    regmatch_t m[10];
    if (!find_match(c, regex, text, length, 0, m)) return;
    static std::string result;
    result.clear();
    size_t position = 0;
    int count = 0;
    bool replaced = false;
    for (;;) {
        size_t match_start = static_cast<size_t>(m[0].rm_so);
        size_t match_end = static_cast<size_t>(m[0].rm_eo);
        if (count > 0 && match_start == match_end && match_start == position) {
            // An empty match right where the last one ended is not used.
            result += text[position++];
        } else {
            count++;
            if (c->which_match != 0 && count != c->which_match) {
                result.append(text + position, match_end - position);
            } else {
                result.append(text + position, match_start - position);
                append_replacement(&result, c->text, text, m);
                replaced = true;
                if (c->which_match != 0) {
                    position = match_end;
                    break;
                }
            }
            position = match_end;
        }
        if (position >= length) break;
        if (!find_match(c, regex, text, length, position, m)) break;
    }
    result.append(text + position, length - position);
    if (!replaced) return;
    substituted = true;
    pattern_space.swap(result);
    if (c->print) emit_line(pattern_space.data(), pattern_space.size(), sed_out, line_end::newline);
    if (c->write_file) emit_line(pattern_space.data(), pattern_space.size(), c->write_file, line_end::newline);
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
        queue_append(text.substr(start, nl - start));
        start = nl + 1;
    }
}

void print_pattern_space() {
    if (!sed_quiet) emit_line(pattern_space.data(), pattern_space.size(), sed_out, pattern_end);
}

enum class cycle_result { print, no_print, quit_print, stop };

// Runs the list over the pattern space once.
cycle_result run_script() {
restart:
    for (sed_command* c = sed_script; c; c = c->next) {
        if (!command_applies(c)) {
            if (c->letter == '{') {
                int depth = 1;
                for (c = c->next; c; c = c->next) {
                    if (c->letter == '{') depth++;
                    else if (c->letter == '}' && --depth == 0) break;
                }
                if (!c) die("unterminated {");
            }
            continue;
        }
        remember_regex(c->begin_regex);
        switch (c->letter) {
        case '=': {
            char number[16];
            int n = snprintf(number, sizeof number, "%d", line_number);
            emit_line(number, static_cast<size_t>(n), sed_out, line_end::newline);
            break;
        }
        case 'p': emit_line(pattern_space.data(), pattern_space.size(), sed_out, line_end::newline); break;
        case 'P': {
            size_t nl = pattern_space.find('\n');
            emit_line(pattern_space.data(), nl == std::string::npos ? pattern_space.size() : nl, sed_out,
                      line_end::newline);
            break;
        }
        case 'D': {
            size_t nl = pattern_space.find('\n');
            if (nl == std::string::npos) return cycle_result::no_print;
            pattern_space.erase(0, nl + 1);
            write_append_queue();
            goto restart;
        }
        case 'd': return cycle_result::no_print;
        case 's': substitute(c); break;
        case 'a': queue_append(c->text); break;
        case 'r': read_file_into_queue(c->text); break;
        case 'i': emit_line(c->text, strlen(c->text), sed_out, line_end::newline); break;
        case 'c':
            if (!c->in_range) emit_line(c->text, strlen(c->text), sed_out, line_end::newline);
            return cycle_result::no_print;
        case 'w': emit_line(pattern_space.data(), pattern_space.size(), c->write_file, line_end::newline); break;
        case 'n':
            print_pattern_space();
            if (!have_look_ahead) return cycle_result::stop;
            pattern_space.swap(look_ahead.text);
            pattern_end = look_ahead.end;
            line_number++;
            substituted = false;
            read_look_ahead();
            break;
        case 'N':
            if (!have_look_ahead) return cycle_result::quit_print;
            pattern_space += '\n';
            pattern_space += look_ahead.text;
            pattern_end = look_ahead.end;
            line_number++;
            read_look_ahead();
            break;
        case 'q':
            have_look_ahead = false;
            sed_quit = true;
            return cycle_result::quit_print;
        case 'g': pattern_space = hold_space; break;
        case 'G':
            pattern_space += '\n';
            pattern_space += hold_space;
            pattern_end = line_end::newline;
            break;
        case 'h': hold_space = pattern_space; break;
        case 'H':
            hold_space += '\n';
            hold_space += pattern_space;
            break;
        case 'x':
            pattern_space.swap(hold_space);
            pattern_end = line_end::newline;
            break;
        case 'y':
            for (char& ch : pattern_space) ch = static_cast<char>(c->translation[static_cast<unsigned char>(ch)]);
            break;
        case 'b':
        case 't':
        case 'T': {
            bool jump = c->letter == 'b' || (c->letter == 't' ? substituted : !substituted);
            if (c->letter == 't' && substituted) substituted = false;
            if (!jump) break;
            sed_command* target = find_label(c->text);
            if (!target) return cycle_result::print;
            c = target;
            break;
        }
        default: break;  // : { } l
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

void queue_input(int fd) {
    if (stream_count == stream_capacity) {
        stream_capacity = stream_capacity ? stream_capacity * 2 : 8;
        streams = static_cast<input_stream*>(checked_realloc(streams, stream_capacity * sizeof(input_stream)));
    }
    streams[stream_count++] = {fd, static_cast<char*>(checked_malloc(stream_buffer_size)), 0, 0, false};
}

void restore_begin_lines() {
    for (sed_command* c = sed_script; c; c = c->next) c->begin_line = c->saved_begin_line;
}

void reset_line_number() { line_number = 0; }

void process_input() {
    stop_reading = false;
    input_line current;
    if (!next_input_line(&current)) {
        stream_count = current_stream = 0;
        return;
    }
    read_look_ahead();
    for (;;) {
        pattern_space.swap(current.text);
        pattern_end = current.end;
        line_number++;
        substituted = false;
        cycle_result result = run_script();
        if (result == cycle_result::print || result == cycle_result::quit_print) print_pattern_space();
        write_append_queue();
        if (result == cycle_result::quit_print || result == cycle_result::stop) break;
        if (!have_look_ahead) break;
        current.text.swap(look_ahead.text);
        current.end = look_ahead.end;
        read_look_ahead();
    }
    // Input left unread (after q) is closed all the same.
    for (; current_stream < stream_count; current_stream++) close_stream(&streams[current_stream]);
    stream_count = current_stream = 0;
}
