// tee: copy standard input to standard output and files.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

// Copies standard input in chunks to a table of outputs that starts with standard output. Each
// entry keeps its own first failure, so a failed output drops out while the others go on receiving
// data. Open and read failures are reported at once; write and close failures wait until the input
// ends. Any of them makes the status 1.
constexpr char tee_spec[] = "ia";
constexpr uint32_t TEE_I = option_bit(tee_spec, 'i'), TEE_A = option_bit(tee_spec, 'a');

struct tee_output {
    int fd;
    const char* name;
    int error;  // errno of the first failure, 0 while fine
};

int tee_main(int, char** argv) {
    uint32_t opts = parse_options(argv, tee_spec);
    // With the signal ignored, writing to a pipe without a reader fails with EPIPE instead of
    // killing the process, so the other outputs still get their data.
    signal(SIGPIPE, SIG_IGN);
    if (opts & TEE_I) signal(SIGINT, SIG_IGN);
    argv += optind;
    int operands = 0;
    while (argv[operands]) operands++;
    // One slot more than the operands, for standard output.
    tee_output* outputs =
        static_cast<tee_output*>(checked_malloc(sizeof(tee_output) * (static_cast<size_t>(operands) + 1)));
    int count = 0;
    int status = 0;
    outputs[count++] = {STDOUT_FILENO, "standard output", 0};
    int flags = O_WRONLY | O_CREAT | ((opts & TEE_A) ? O_APPEND : O_TRUNC);
    for (int i = 0; i < operands; i++) {
        if (strcmp(argv[i], "-") == 0) {
            outputs[count++] = {STDOUT_FILENO, "standard output", 0};
            continue;
        }
        int fd = open_or_warn(argv[i], flags);
        if (fd < 0) {
            status = 1;
            continue;
        }
        outputs[count++] = {fd, argv[i], 0};
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = read_retrying(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            report_error_errno("%s", standard_input_name);
            status = 1;
            break;
        }
        for (int i = 0; i < count; i++) {
            if (outputs[i].error) continue;
            if (write_all(outputs[i].fd, buffer, static_cast<size_t>(got)) != got)
                outputs[i].error = errno ? errno : EIO;
        }
    }
    for (int i = 0; i < count; i++) {
        // Standard output may be listed several times through "-", so it is not closed here. A
        // close failure never replaces an earlier write error.
        if (outputs[i].fd != STDOUT_FILENO && close(outputs[i].fd) != 0 && !outputs[i].error) outputs[i].error = errno;
        if (outputs[i].error) {
            errno = outputs[i].error;
            report_error_errno("%s", outputs[i].name);
            status = 1;
        }
    }
    return status;
}
