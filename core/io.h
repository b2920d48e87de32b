// Retrying reads and writes, descriptor copying and stream checks.
#pragma once
#include <cstdio>
#include <sys/types.h>

ssize_t read_retrying(int fd, void* buf, size_t n);
ssize_t write_retrying(int fd, const void* buf, size_t n);
ssize_t read_all(int fd, void* buf, size_t n);
ssize_t write_all(int fd, const void* buf, size_t n);
void write_exact(int fd, const void* buf, size_t n);
void write_exact_string(int fd, const char* text);
void read_exact(int fd, void* buf, size_t n);
unsigned char read_exact_byte(int fd);
ssize_t read_all_then_close(int fd, void* buf, size_t n);
// Opens path read-only first; returns -1 with errno from open on failure.
ssize_t read_file_all(const char* path, void* buf, size_t n);

// size 0: to end of file; size > 0: exactly size bytes; size < 0: exactly
// |size| bytes, reading on to the end of the count after a write failure.
off_t copy_fd(int src, int dst, off_t size);
off_t copy_fd_to_eof(int src, int dst);
off_t copy_fd_exact(int src, int dst, off_t size);
void copy_fd_exact_or_die(int src, int dst, off_t size);

ssize_t read_nonblocking_safe(int fd, void* buf, size_t n, bool retry_eintr);
int poll_retrying(struct pollfd* fds, unsigned long nfds, int timeout);

void check_stream_or_die(FILE* stream, const char* name);
void check_stdout_or_die();
int close_input_stream(FILE* stream);
[[noreturn]] void flush_stdout_checked_and_exit(int code);
void flush_all_output();
void write_error_char(char c);
