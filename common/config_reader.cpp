/*
 * Splits configuration lines into tokens without copying them. Each call to config_reader_next
 * joins continued physical lines in the reader's own buffer, writes terminators over the
 * separators and hands out pointers into that buffer. Tokens therefore last only until the next
 * call or the close.
 */
#include "common/config_reader.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "core/messages.h"
#include "core/wrappers.h"

config_reader* config_reader_open_with(const char* path, FILE* (*opener)(const char* path)) {
    FILE* stream = opener(path);
    if (!stream) return nullptr;
    // Zeroed memory matters: getline allocates its buffer itself when given a null pointer and
    // zero capacity.
    config_reader* reader = static_cast<config_reader*>(checked_zalloc(sizeof(config_reader)));
    reader->stream = stream;
    return reader;
}

config_reader* config_reader_open(const char* path) { return config_reader_open_with(path, fopen_input_or_warn); }

void config_reader_close(config_reader* reader) {
    if (!reader) return;
    fclose(reader->stream);
    free(reader->line);
    free(reader->continuation);
    free(reader);
}

static void drop_newline(char* text, ssize_t* length) {
    if (*length > 0 && text[*length - 1] == '\n') text[--*length] = '\0';
}

// One logical line: physical lines ending in a backslash are joined.
static bool read_logical_line(config_reader* reader) {
    ssize_t length = getline(&reader->line, &reader->line_capacity, reader->stream);
    if (length < 0) return false;
    reader->line_number++;
    drop_newline(reader->line, &length);
    // Joins "a \" and "b" into "a b". The test repeats on the joined text, so a continuation may
    // itself be continued.
    while (length > 0 && reader->line[length - 1] == '\\') {
        reader->line[--length] = '\0';
        ssize_t more = getline(&reader->continuation, &reader->continuation_capacity, reader->stream);
        // A backslash on the file's last line still yields the text before it.
        if (more < 0) break;
        reader->line_number++;
        drop_newline(reader->continuation, &more);
        size_t needed = static_cast<size_t>(length + more + 1);
        if (needed > reader->line_capacity) {
            reader->line = static_cast<char*>(checked_realloc(reader->line, needed));
            reader->line_capacity = needed;
        }
        // The extra byte brings the terminator along.
        memcpy(reader->line + length, reader->continuation, static_cast<size_t>(more) + 1);
        length += more;
    }
    return true;
}

// The test of c is needed because strchr also finds the terminator.
static bool is_separator(char c, const char* seps) { return c && strchr(seps, c); }

int config_reader_next(config_reader* reader, char** tokens, uint32_t flags, const char* delims) {
    if (!reader) return 0;
    int max = static_cast<int>(flags & 0xff);
    int min = static_cast<int>((flags >> 8) & 0xff);
    // An empty first character turns comments off. delims would then look like an empty set to
    // strcspn, hence the separate choice of stops.
    char comment = delims[0];
    const char* seps = delims + 1;
    // The characters that end an ordinary token.
    const char* stops = comment ? delims : seps;
    for (;;) {
        for (int i = 0; i < max; i++) tokens[i] = nullptr;
        if (!read_logical_line(reader)) return 0;
        char* p = reader->line;
        if (flags & config_skip_leading) p += strspn(p, seps);
        if (*p == '\0' || *p == comment) continue;

        int found = 0;
        while (found < max && *p && *p != comment) {
            tokens[found++] = p;
            // The last token keeps its inner separators. With at most 2 tokens, delims "# =" and
            // the collapse, skip and greedy flags, "key = a b # c" gives "key" and "a b".
            if (found == max && (flags & config_greedy_last)) {
                char* end = comment ? strchrnul(p, comment) : p + strlen(p);
                *end = '\0';
                if (flags & config_skip_leading)
                    while (end > p && is_separator(end[-1], seps)) *--end = '\0';
                break;
            }
            char* end = p + strcspn(p, stops);
            if (*end == '\0') break;
            if (*end == comment) {
                *end = '\0';
                break;
            }
            *end = '\0';
            p = end + 1;
            // Without collapsing, "a::b" with ':' as separator gives "a", an empty token and "b".
            if (flags & config_collapse_delims) p += strspn(p, seps);
        }
        if (found >= min) return found;
        // The number is that of the last physical line joined. The short line is then skipped
        // unless the flag makes it fatal.
        report_error("bad line %u: %d tokens found, %d needed", reader->line_number, found, min);
        if (flags & config_die_on_short) fatal_exit();
    }
}
