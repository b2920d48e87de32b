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

// A regular file goes through the kernel without being copied in and out.
// 0: all sent; 1: sendfile cannot do this pair, nothing was sent; -1: failed.
static int send_whole_file(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    bool sent_any = false;
    for (;;) {
        ssize_t sent = sendfile(STDOUT_FILENO, fd, nullptr, 1 << 30);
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
static bool copy_to_stdout(int fd) {
    int sent = send_whole_file(fd);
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
    static char dash[] = "-";
    static char* only_stdin[] = {dash, nullptr};
    if (!names || !*names) names = only_stdin;
    flush_all_output();
    int status = 0;
    for (; *names; names++) {
        int fd = open_input_or_warn(*names);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (!copy_to_stdout(fd)) status = 1;
        if (fd != STDIN_FILENO) close(fd);
    }
    return status;
}

int cat_main(int, char** argv) {
    parse_options(argv, "u");  // -u: output is never buffered anyway
    return concatenate_files(argv + optind);
}
