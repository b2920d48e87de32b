// Reading compressed input from other applets: a child decodes into a pipe.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "compression/gzip_io.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

// Lets a caller read gzip data through an ordinary descriptor: a forked child decodes into a pipe,
// and the read end takes over the descriptor's number. The two magic bytes, read first, decide
// whether a child is started. One global holds the pid from the fork until somebody waits for the
// child, so a reader has to collect one child before it starts the next. The whole-file reader
// closes its descriptor first and then waits.
pid_t unpack_child_pid;

void start_unpack_child(int fd, bool check_magic, stream_transform* transform) {
    int fds[2];
    checked_pipe(fds);
    pid_t pid = checked_fork();
    if (pid == 0) {
        close(fds[0]);
        unpack_info info{};
        info.check_magic = check_magic;
        int result = transform(&info, fd, fds[1]);
        // A failed decode must not look like a clean end of the data.
        _exit(result == 0 ? 0 : 1);
    }
    // The parent must drop its write end, or its reads would never see an end of file after the
    // child exits.
    close(fds[1]);
    move_fd(fds[0], fd);
    unpack_child_pid = pid;
}

void start_unpack_child_after(int fd, const void* prefix, size_t length, stream_transform* transform) {
    int fds[2];
    checked_pipe(fds);
    pid_t pid = checked_fork();
    if (pid == 0) {
        close(fds[0]);
        // A feeder puts the bytes back in front of the rest.
        int feed[2];
        checked_pipe(feed);
        pid_t feeder = checked_fork();
        if (feeder == 0) {
            close(feed[0]);
            close(fds[1]);
            signal(SIGPIPE, SIG_DFL);
            bool fed =
                write_all(feed[1], prefix, length) == static_cast<ssize_t>(length) && copy_fd_to_eof(fd, feed[1]) >= 0;
            _exit(fed ? 0 : 1);
        }
        close(feed[1]);
        close(fd);
        unpack_info info{};
        info.check_magic = true;
        int result = transform(&info, feed[0], fds[1]);
        // The decoder may stop before the input ends: the feeder's end is
        // of no concern then.
        close(feed[0]);
        wait_child_status(feeder);
        _exit(result == 0 ? 0 : 1);
    }
    close(fds[1]);
    move_fd(fds[0], fd);
    unpack_child_pid = pid;
}

bool unpack_child_succeeded() {
    if (!unpack_child_pid) return true;
    int status = wait_child_status(unpack_child_pid);
    unpack_child_pid = 0;
    return status == 0;
}

int setup_gz_input(int fd, bool must_be_gzip) {
    unsigned char magic[2];
    if (read_all(fd, magic, 2) != 2) die("short read");
    if ((magic[0] | (magic[1] << 8)) == gzip_magic) {
        // The magic is consumed by now, so the child is told not to look for it.
        start_unpack_child(fd, false, gunzip_stream);
        return 0;
    }
    if (must_be_gzip) die("no gzip magic");
    checked_lseek(fd, -2, SEEK_CUR);
    return 1;
}

int open_maybe_gzipped(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return fd;
    const char* dot = strrchr(path, '.');
    if (dot && strcmp(dot + 1, "gz") == 0) setup_gz_input(fd, true);
    return fd;
}

char* read_maybe_gzipped_file(const char* path, size_t* size_limit) {
    int fd = open_maybe_gzipped(path);
    if (fd < 0) return nullptr;
    size_t limit = *size_limit;
    // Grown in place, not in a container: the caller owns and frees the
    // result, module images of megabytes that a final copy would double.
    size_t size = 0, capacity = 0;
    char* data = nullptr;
    bool failed = false;
    for (;;) {
        if (size == capacity) {
            capacity = capacity ? capacity * 2 : 4096;
            if (capacity > limit) capacity = limit;
            // The extra byte is for the terminating zero, which is needed even when the limit is
            // 0.
            data = static_cast<char*>(checked_realloc(data, capacity + 1));
        }
        if (size == limit) break;
        ssize_t got = read_retrying(fd, data + size, capacity - size);
        if (got < 0) {
            report_error_errno("read error from '%s'", path);
            failed = true;
            break;
        }
        if (got == 0) break;
        size += static_cast<size_t>(got);
    }
    bool stopped_early = size == limit;
    // Closed before the wait: a child blocked on a full pipe would otherwise never end.
    close(fd);
    if (unpack_child_pid) {
        pid_t pid = unpack_child_pid;
        unpack_child_pid = 0;
        int status = wait_child_status(pid);
        // Closing the pipe before its end kills the child with SIGPIPE.
        bool cut_short = stopped_early && status == 0x180 + SIGPIPE;
        if (status != 0 && !cut_short) failed = true;
    }
    if (failed) {
        free(data);
        return nullptr;
    }
    data[size] = '\0';
    *size_limit = size;
    return data;
}
