// Reading lines and whole files into new memory (freed by the caller).
#pragma once
#include <cstddef>
#include <cstdio>

// One line without its newline; null at end of file with nothing read.
char* read_line_alloc(FILE* stream);
// The same, keeping the "\n" when there was one.
char* read_line_alloc_keep_newline(FILE* stream);

// Whole contents, NUL-terminated. size_limit (in: the most to read, out: the
// size read) may be null for the default of 2 GiB less 4096. Null on a read error.
char* read_fd_alloc(int fd, size_t* size_limit);
// Null without a message when the file cannot be opened or read.
char* read_file_alloc(const char* path, size_t* size_limit);
// Dies with "can't read '%s'" instead.
char* read_file_alloc_or_die(const char* path, size_t* size_limit);

// Flushes all output, copies the stream's descriptor to standard output, closes it.
void copy_stream_to_stdout(FILE* stream);
