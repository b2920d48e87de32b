/*
 * Hands out delimited lines as views into one growing buffer, where the unread bytes lie between
 * begin and end. line_reader_next searches those bytes and calls line_reader_fill when no
 * delimiter is among them; fill moves the unread bytes to the front, makes room and reads once.
 * The at_eof and failed flags stop further reading, and closing the descriptor is left to the
 * caller. read_whole_fd_alloc works apart from the reader and collects an input in one heap block.
 */
#include "text/line_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/io.h"
#include "core/wrappers.h"

static constexpr size_t read_chunk = 65536;

void line_reader_open(line_reader* reader, int fd) {
    *reader = line_reader{};
    reader->fd = fd;
}

void line_reader_close(line_reader* reader) {
    free(reader->data);
    *reader = line_reader{};
}

bool line_reader_fill(line_reader* reader) {
    if (reader->at_eof || reader->failed) return false;
    if (reader->begin > 0) {
        memmove(reader->data, reader->data + reader->begin, reader->end - reader->begin);
        reader->end -= reader->begin;
        reader->begin = 0;
    }
    if (reader->capacity - reader->end < read_chunk) {
        // The first fill gets two chunks of room. Later, with capacity 131072 and end at 70000,
        // only 61072 bytes are free, so the buffer grows to 262144.
        size_t wanted = reader->capacity ? reader->capacity * 2 : read_chunk * 2;
        while (wanted - reader->end < read_chunk) wanted *= 2;
        reader->data = static_cast<char*>(checked_realloc(reader->data, wanted));
        reader->capacity = wanted;
    }
    ssize_t got = read_retrying(reader->fd, reader->data + reader->end, reader->capacity - reader->end);
    if (got < 0) {
        reader->failed = true;
        return false;
    }
    if (got == 0) {
        reader->at_eof = true;
        return false;
    }
    reader->end += static_cast<size_t>(got);
    return true;
}

bool line_reader_next(line_reader* reader, char delimiter, std::string_view* line, bool* terminated) {
    size_t scanned = reader->begin;
    for (;;) {
        char* start = reader->data + scanned;
        char* found =
            scanned < reader->end ? static_cast<char*>(memchr(start, delimiter, reader->end - scanned)) : nullptr;
        if (found) {
            size_t length = static_cast<size_t>(found - (reader->data + reader->begin));
            *line = std::string_view(reader->data + reader->begin, length);
            reader->begin += length + 1;
            if (terminated) *terminated = true;
            return true;
        }
        size_t pending = reader->end - reader->begin;
        // A fill that returns false may still have moved the text, so the last line is built from
        // begin again and not from start.
        if (!line_reader_fill(reader)) {
            if (pending == 0) return false;
            *line = std::string_view(reader->data + reader->begin, pending);
            reader->begin = reader->end;
            if (terminated) *terminated = false;
            return true;
        }
        // After a fill the unread text starts at 0 again.
        scanned = pending;
    }
}

char* read_whole_fd_alloc(int fd, size_t* size) {
    struct stat st;
    size_t capacity = 65536;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) capacity = static_cast<size_t>(st.st_size) + 1;
    char* data = static_cast<char*>(checked_malloc(capacity));
    size_t used = 0;
    for (;;) {
        // One byte is for input and one for the NUL. With less room the read would ask for zero
        // bytes, and its 0 would look like the end of input.
        if (capacity - used < 2) {
            capacity *= 2;
            data = static_cast<char*>(checked_realloc(data, capacity));
        }
        ssize_t got = read_retrying(fd, data + used, capacity - used - 1);
        if (got < 0) {
            int saved = errno;
            free(data);
            errno = saved;
            return nullptr;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    data[used] = '\0';
    *size = used;
    return data;
}
