/*
 * Moves bytes through descriptors so that callers need not deal with interrupted calls and short
 * transfers themselves. The retrying calls repeat one read or write on EINTR, read_all and
 * write_all loop over them to move a whole count, and the exact variants turn a shortfall into a
 * fatal message. copy_fd uses both layers to copy between descriptors. The stdio helpers near the
 * end look at a stream's error flag or at the result of a flush.
 */
#include "core/io.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "core/messages.h"

ssize_t read_retrying(int fd, void* buf, size_t n) {
    ssize_t got;
    do got = read(fd, buf, n);
    while (got < 0 && errno == EINTR);
    return got;
}

ssize_t write_retrying(int fd, const void* buf, size_t n) {
    ssize_t put;
    do put = write(fd, buf, n);
    while (put < 0 && errno == EINTR);
    return put;
}

ssize_t read_all(int fd, void* buf, size_t n) {
    size_t total = 0;
    char* p = static_cast<char*>(buf);
    while (total < n) {
        ssize_t got = read_retrying(fd, p + total, n - total);
        // An error after some bytes have arrived returns the partial count, and -1 means nothing
        // was read. Callers must compare the result with n to know that the buffer is full.
        if (got < 0) return total ? static_cast<ssize_t>(total) : -1;
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

ssize_t write_all(int fd, const void* buf, size_t n) {
    size_t total = 0;
    const char* p = static_cast<const char*>(buf);
    while (total < n) {
        ssize_t put = write_retrying(fd, p + total, n - total);
        // As in read_all, a failure part way through gives a short count instead of -1, so success
        // is a result equal to n.
        if (put < 0) return total ? static_cast<ssize_t>(total) : -1;
        if (put == 0) break;
        total += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(total);
}

void write_exact(int fd, const void* buf, size_t n) {
    if (n > 0 && write_all(fd, buf, n) != static_cast<ssize_t>(n)) die("short write");
}

void write_exact_string(int fd, const char* text) {
    size_t n = 0;
    while (text[n]) n++;
    write_exact(fd, text, n);
}

void read_exact(int fd, void* buf, size_t n) {
    if (n > 0 && read_all(fd, buf, n) != static_cast<ssize_t>(n)) die("short read");
}

unsigned char read_exact_byte(int fd) {
    unsigned char byte;
    read_exact(fd, &byte, 1);
    return byte;
}

ssize_t read_all_then_close(int fd, void* buf, size_t n) {
    ssize_t got = read_all(fd, buf, n);
    // close may change errno, and the caller needs the value left by the read.
    int saved = errno;
    close(fd);
    errno = saved;
    return got;
}

ssize_t read_file_all(const char* path, void* buf, size_t n) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return fd;
    return read_all_then_close(fd, buf, n);
}

off_t copy_fd(int src, int dst, off_t size) {
    bool keep_reading_after_write_error = false;
    if (size < 0) {
        // The sign only carries the wish to read on: -100 still copies 100 bytes.
        size = -size;
        keep_reading_after_write_error = true;
    }
    if (src < 0) return -1;
    char buffer[4096];
    off_t total = 0;
    // With size 0 the count in remaining is not consulted, and only end of file or an error ends
    // the loop.
    bool exact = size != 0;
    off_t remaining = size;
    while (!exact || remaining > 0) {
        size_t chunk = sizeof buffer;
        if (exact && remaining < static_cast<off_t>(chunk)) chunk = static_cast<size_t>(remaining);
        ssize_t got = read_retrying(src, buffer, chunk);
        if (got == 0) break;
        if (got < 0) {
            report_error_errno("read error");
            return -1;
        }
        if (dst >= 0) {
            ssize_t put = write_all(dst, buffer, static_cast<size_t>(got));
            if (put != got) {
                if (!keep_reading_after_write_error) {
                    report_error_errno("write error");
                    return -1;
                }
                // From here on the loop only reads, which leaves the source just past the counted
                // bytes. The returned total then includes bytes that were never written.
                dst = -1;
            }
        }
        total += got;
        remaining -= got;
    }
    return total;
}

off_t copy_fd_to_eof(int src, int dst) { return copy_fd(src, dst, 0); }

off_t copy_fd_exact(int src, int dst, off_t size) {
    // copy_fd takes 0 as "to end of file", so an empty copy has to stop here.
    if (size == 0) return 0;
    return copy_fd(src, dst, size);
}

void copy_fd_exact_or_die(int src, int dst, off_t size) {
    if (size == 0) return;
    off_t copied = copy_fd(src, dst, size);
    if (copied == size) return;
    // copy_fd has reported its own error when it returned -1.
    if (copied >= 0) die("short read");
    fatal_exit();
}

ssize_t read_nonblocking_safe(int fd, void* buf, size_t n, bool retry_eintr) {
    for (;;) {
        ssize_t got = retry_eintr ? read_retrying(fd, buf, n) : read(fd, buf, n);
        // A descriptor in non-blocking mode with no data yet is waited for, without a time limit,
        // and read again. With retry_eintr false an interrupted read returns to the caller, though
        // the wait itself carries on through signals.
        if (got >= 0 || errno != EAGAIN) return got;
        struct pollfd watch = {fd, POLLIN, 0};
        poll_retrying(&watch, 1, -1);
    }
}

int poll_retrying(struct pollfd* fds, unsigned long nfds, int timeout) {
    for (;;) {
        int result = poll(fds, nfds, timeout);
        if (result >= 0) return result;
        if (errno != EINTR && errno != ENOMEM) {
            report_error_errno("poll");
            return result;
        }
        // Each retry shortens the wait by a millisecond, so repeated signals cannot extend it
        // forever: 1000 with three interruptions continues at 997. A negative timeout stays
        // unlimited.
        if (timeout > 0) timeout--;
    }
}

void check_stream_or_die(FILE* stream, const char* name) {
    if (ferror(stream)) die("%s: I/O error", name);
}

void check_stdout_or_die() { check_stream_or_die(stdout, "standard output"); }

int close_input_stream(FILE* stream) {
    if (ferror(stream)) {
        errno = EIO;
        if (stream != stdin) fclose(stream);
        return EOF;
    }
    if (stream == stdin) return 0;
    return fclose(stream);
}

void flush_stdout_checked_and_exit(int code) {
    // exit would flush as well, but would ignore a failure such as a full disk.
    if (fflush(stdout) != 0) die_errno("standard output");
    exit(code);
}

void flush_all_output() { fflush(nullptr); }

void write_error_char(char c) { write_all(STDERR_FILENO, &c, 1); }
