/*
 * Reads lines and whole files into heap memory that grows as data arrives, and copies a stream to
 * standard output. Both line readers share read_line_raw, and the file readers stack up: the dying
 * form calls the path form, which opens the file and calls the descriptor form.
 */
#include "common/readers.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

static char* read_line_raw(FILE* stream, size_t* length) {
    char* buffer = nullptr;
    size_t count = 0;
    for (;;) {
        // One byte more than the step, so the NUL always has room.
        if (count % 256 == 0) buffer = static_cast<char*>(checked_realloc(buffer, count + 257));
        int c = getc(stream);
        if (c == EOF) break;
        buffer[count++] = static_cast<char>(c);
        // A NUL byte ends a line just as a newline does, and is counted in the length.
        if (c == '\n' || c == '\0') break;
    }
    if (count == 0) {
        free(buffer);
        return nullptr;
    }
    buffer[count] = '\0';
    *length = count;
    return static_cast<char*>(checked_realloc(buffer, count + 1));
}

char* read_line_alloc_keep_newline(FILE* stream) {
    size_t length;
    return read_line_raw(stream, &length);
}

char* read_line_alloc(FILE* stream) {
    size_t length = 0;
    char* line = read_line_raw(stream, &length);
    // A line that is not null has at least one byte, so length - 1 is a valid index.
    if (line && line[length - 1] == '\n') line[length - 1] = '\0';
    return line;
}

static size_t round_up_1k(size_t n) { return (n + 1023) / 1024 * 1024; }

char* read_fd_alloc(int fd, size_t* size_limit) {
    size_t remaining = size_limit ? *size_limit : 2147479552;
    size_t chunk = 1024;
    struct stat st;
    // A file of 5000 bytes asks for 5120, so the first read comes back short and ends the loop.
    if (fstat(fd, &st) == 0 && st.st_size > 0) chunk = round_up_1k(static_cast<size_t>(st.st_size));
    char* buffer = nullptr;
    size_t size = 0;
    for (;;) {
        if (chunk > remaining) chunk = remaining;
        buffer = static_cast<char*>(checked_realloc(buffer, size + chunk + 1));
        ssize_t got = read_all(fd, buffer + size, chunk);
        if (got < 0) {
            free(buffer);
            return nullptr;
        }
        size += static_cast<size_t>(got);
        remaining -= static_cast<size_t>(got);
        if (static_cast<size_t>(got) < chunk || remaining == 0) break;
        // With more to read, the step is an eighth of the size so far, from 1 KB up to 64 KB.
        chunk = round_up_1k(size / 8);
        if (chunk > 65536) chunk = 65536;
    }
    buffer = static_cast<char*>(checked_realloc(buffer, size + 1));
    buffer[size] = '\0';
    if (size_limit) *size_limit = size;
    return buffer;
}

char* read_file_alloc(const char* path, size_t* size_limit) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return nullptr;
    char* contents = read_fd_alloc(fd, size_limit);
    // close may change errno, which read_file_alloc_or_die still needs for its message.
    int saved = errno;
    close(fd);
    errno = saved;
    return contents;
}

char* read_file_alloc_or_die(const char* path, size_t* size_limit) {
    char* contents = read_file_alloc(path, size_limit);
    if (!contents) die_errno("can't read '%s'", path);
    return contents;
}

void copy_stream_to_stdout(FILE* stream) {
    // The copy goes straight to the descriptor, so text still buffered would otherwise come out
    // after it.
    flush_all_output();
    if (copy_fd_to_eof(fileno(stream), STDOUT_FILENO) < 0) fatal_exit();
    fclose(stream);
}
