/*
 * Plays a scripted kernel log to klogd_run and prints what klogd sends to /dev/log. run_klogd
 * passes a run_context to run_body through testkit::run_in_child; run_body mounts a private /dev,
 * binds a datagram socket there and forks again. The forked process runs klogd_run, whose
 * kernel-log requests standin_control answers from the script, while its parent drains the socket
 * and prints. The socket must be bound before the fork, so that klogd's first message finds a
 * receiver.
 */
#include "logging/tests/kernel_log_standin.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/kernel_log.h"

namespace kernel_log_standin {
namespace {

struct run_context {
    script kernel;
    bool set_level;
    int level;
};

// standin_control takes no context argument, so the script reaches it through this global. It is
// set in the forked process before klogd_run starts and is used without a null check.
script* playing;

void note(const char* text) { (void)!write(STDERR_FILENO, text, strlen(text)); }

int standin_control(int action, char* buffer, int length) {
    char line[64];
    if (action != 2) {
        snprintf(line, sizeof line, "control %d %d\n", action, length);
        note(line);
        return 0;
    }
    snprintf(line, sizeof line, "read %d\n", length);
    note(line);
    // The request was noted above, so an interrupted read still counts as a "read" line on
    // standard error.
    if (playing->interrupted_reads > 0) {
        playing->interrupted_reads--;
        errno = EINTR;
        return -1;
    }
    if (!playing->reads.empty()) {
        std::string& next = playing->reads.front();
        // A short read leaves the rest of the entry for the next one: 8293 bytes read with length
        // 8192 leave 101.
        size_t n = std::min(next.size(), static_cast<size_t>(length));
        memcpy(buffer, next.data(), n);
        next.erase(0, n);
        if (next.empty()) playing->reads.erase(playing->reads.begin());
        return static_cast<int>(n);
    }
    if (playing->end_signal) {
        // As if the blocking read had been interrupted by the signal.
        raise(playing->end_signal);
        errno = EINTR;
        return -1;
    }
    errno = playing->end_errno;
    return -1;
}

const kernel_log_source standin_source = {standin_control};

void print_message(const char* data, ssize_t n) {
    std::string text(data, static_cast<size_t>(n));
    int priority = -1;
    if (text[0] == '<') priority = atoi(text.c_str() + 1);
    size_t at = text.find("kernel: ");
    std::string body = at == std::string::npos ? text : text.substr(at + 8);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    printf("%d|%s\n", priority, body.c_str());
}

int run_body(void* argument) {
    auto* context = static_cast<run_context*>(argument);
    // Everything below stays inside this child's own mount namespace.
    if (unshare(CLONE_NEWNS) != 0) return 90;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
    if (mount("none", "/dev", "tmpfs", 0, "mode=755") != 0) return 92;
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "/dev/log");
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 93;

    // Empties the stdio buffers before the fork, so pending output is not held by both processes.
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return 94;
    if (child == 0) {
        close(sock);
        playing = &context->kernel;
        _exit(klogd_run(standin_source, context->set_level, context->level));
    }
    static char buffer[65536];
    int status = 0;
    bool ended = false;
    for (;;) {
        struct pollfd watch = {sock, POLLIN, 0};
        // While klogd runs, poll waits up to 50 ms between checks for its end. Once it has ended
        // the timeout is 0: datagrams still queued are printed first, and only an empty socket
        // ends the loop.
        if (poll(&watch, 1, ended ? 0 : 50) > 0) {
            ssize_t n = recv(sock, buffer, sizeof buffer, 0);
            if (n > 0) print_message(buffer, n);
            continue;
        }
        if (ended) break;
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    if (WIFSIGNALED(status)) printf("status %d\n", 128 + WTERMSIG(status));
    else printf("status %d\n", WEXITSTATUS(status));
    return 0;
}

}  // namespace

testkit::run_result run_klogd(const script& kernel, bool set_console_level, int console_level) {
    run_context context{kernel, set_console_level, console_level};
    return testkit::run_in_child(run_body, &context);
}

}  // namespace kernel_log_standin
