// cat: copy inputs to standard output.
#include <cerrno>
#include <cstdlib>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/concatenate.h"

// A regular file goes through the kernel without being copied in and out:
// file to file with copy_file_range, else with sendfile.
// 0: all sent; 1: the kernel cannot do this pair, nothing was sent; -1: failed.
static int send_whole_file(int fd, bool to_file) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    bool sent_any = false;
    bool ranges = to_file;
    for (;;) {
        ssize_t sent = ranges ? copy_file_range(fd, nullptr, STDOUT_FILENO, nullptr, 1 << 30, 0)
                              : sendfile(STDOUT_FILENO, fd, nullptr, 1 << 30);
        if (sent < 0 && ranges && !sent_any &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            ranges = false;
            continue;
        }
        if (sent == 0) return 0;
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (!sent_any && (errno == EINVAL || errno == ENOSYS)) return 1;
            report_error_errno("write error");
            return -1;
        }
        sent_any = true;
    }
}

// Larger than copy_fd's buffer: whole files go through here.
static bool copy_to_stdout(int fd, bool to_file) {
    int sent = send_whole_file(fd, to_file);
    if (sent <= 0) return sent == 0;
    static constexpr size_t chunk = 128 * 1024;
    static char* buffer = static_cast<char*>(checked_malloc(chunk));
    for (;;) {
        ssize_t got = read_retrying(fd, buffer, chunk);
        if (got == 0) return true;
        if (got < 0) {
            report_error_errno("read error");
            return false;
        }
        if (write_all(STDOUT_FILENO, buffer, static_cast<size_t>(got)) != got) {
            report_error_errno("write error");
            return false;
        }
    }
}

int concatenate_files(char** names) {
    names = operands_or_standard_input(names);
    flush_all_output();
    struct stat out;
    bool out_is_file = fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode);
    int status = 0;
    for (; *names; names++) {
        int fd = open_input_or_warn(*names);
        if (fd < 0) {
            status = 1;
            continue;
        }
        struct stat in;
        // Copying a file onto its own end would never finish.
        if (out_is_file && fstat(fd, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino &&
            lseek(STDOUT_FILENO, 0, SEEK_CUR) < in.st_size) {
            report_error("%s: input file is output file", *names);
            status = 1;
            close_input(fd);
            continue;
        }
        if (!copy_to_stdout(fd, out_is_file)) status = 1;
        close_input(fd);
    }
    return status;
}

int cat_main(int, char** argv) {
    parse_options(argv, "u");  // -u: output is never buffered anyway
    return concatenate_files(argv + optind);
}
