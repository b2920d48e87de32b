// The test executable doubles as a supervisor of the module system calls:
// started with QUORLIN_MODULE_CALLS set, it runs the command under a seccomp
// filter that hands every init_module, finit_module and delete_module to it
// instead of the kernel. It writes each call to that file and answers with
// the error numbers of QUORLIN_MODULE_REPLIES ("NAME=ERRNO" for loads,
// "-NAME=ERRNO" for removals; 0 otherwise). No call reaches the kernel's
// module loader; the command also runs in a user namespace of its own.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
// Call numbers differ between architectures, so the filter compares this value before it looks at
// a number.
constexpr unsigned native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
#else
#error "no audit architecture for this machine"
#endif

// Returns the listener descriptor on which the held calls arrive, or -1. From then on a module
// call of this process sleeps until someone answers it there.
int install_filter() {
    // Jump offsets count from the next instruction. The test for __NR_init_module is at index 4,
    // so its 3 leads to 4 + 1 + 3 = 8, the notifying return; the next two reach 8 with 2 and 1,
    // and no match falls through to the allow at 7. An added instruction shifts these offsets.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_init_module, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_finit_module, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_delete_module, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without this flag the kernel takes a filter only from a process with CAP_SYS_ADMIN in its
    // user namespace.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Runs in the forked child, hence _exit on failure. The descriptor travels as ancillary data,
// which a stream socket carries only along with at least one ordinary byte.
void send_fd(int socket, int fd) {
    char byte = 0;
    struct iovec iov = {&byte, 1};
    char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // The length leaves out the trailing padding that CMSG_SPACE reserves in the buffer.
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (sendmsg(socket, &msg, 0) != 1) _exit(123);
}

// Gives this process its own descriptor for the sent file, or -1, also when the peer closed
// without sending: recvmsg then returns 0.
int receive_fd(int socket) {
    char byte;
    struct iovec iov = {&byte, 1};
    char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(socket, &msg, 0) != 1) return -1;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// Returns what could be copied: fewer bytes than asked after a partial read, none after a failure.
std::string read_memory(pid_t pid, unsigned long address, size_t length) {
    std::string bytes(length, '\0');
    struct iovec local = {bytes.data(), length};
    struct iovec remote = {reinterpret_cast<void*>(address), length};
    ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

// Reads up to 16 * 256 = 4096 bytes and ends at the NUL, at a short read or at that limit,
// whichever comes first.
std::string read_text(pid_t pid, unsigned long address) {
    std::string text;
    // Page by page would be exact; texts here are short and far from page ends.
    for (size_t chunk = 0; chunk < 16; chunk++) {
        std::string part = read_memory(pid, address + chunk * 256, 256);
        size_t nul = part.find('\0');
        if (nul != std::string::npos) return text + part.substr(0, nul);
        if (part.size() < 256) return text + part;
        text += part;
    }
    return text;
}

// The first item whose text before '=' equals the key decides: with "mbcache=17 ext2=2" the key
// "ext2" gives 2 and "-ext2" gives 0. Items without '=' are passed over.
int reply_for(const std::string& key) {
    const char* replies = getenv("QUORLIN_MODULE_REPLIES");
    std::string list = replies ? replies : "";
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(' ', pos);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(pos, end - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos && item.substr(0, eq) == key) return atoi(item.c_str() + eq + 1);
        pos = end + 1;
    }
    return 0;
}

// One call: its line in the log and the answer.
int answer(const struct seccomp_notif& call, FILE* log) {
    pid_t pid = static_cast<pid_t>(call.pid);
    const auto* args = call.data.args;
    if (call.data.nr == __NR_delete_module) {
        std::string name = read_text(pid, args[0]);
        unsigned long flags = args[1];
        fprintf(log, "delete_module %s %s\n", name.c_str(),
                flags == (O_NONBLOCK | O_EXCL) ? "O_NONBLOCK|O_EXCL" : std::to_string(flags).c_str());
        // The '-' keeps replies to removals apart from those to loads of the same name.
        return reply_for("-" + name);
    }
    if (call.data.nr == __NR_finit_module) {
        fprintf(log, "finit_module\n");
        // This call brings a descriptor instead of an image in memory, so no name can be read; it
        // gets ENOSYS whatever the replies say.
        return ENOSYS;
    }
    // At most 1 MiB is copied for the name search, while the log line gives the full length the
    // caller passed.
    std::string image = read_memory(pid, args[0], args[1] < (1u << 20) ? args[1] : (1u << 20));
    std::string name = "?";
    size_t at = image.find(std::string("name=", 5));
    if (at != std::string::npos) name = image.c_str() + at + 5;
    fprintf(log, "init_module %s %zu [%s]\n", name.c_str(), static_cast<size_t>(args[1]),
            read_text(pid, args[2]).c_str());
    return reply_for(name);
}

[[noreturn]] void supervise(char** command, const char* log_path) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(120);
    pid_t child = fork();
    if (child == 0) {
        close(pair[0]);
        // Done before the filter goes in and before the command starts, so the command lives in
        // the new user namespace from its first instruction.
        if (unshare(CLONE_NEWUSER) != 0) _exit(124);
        int listener = install_filter();
        if (listener < 0) _exit(125);
        send_fd(pair[1], listener);
        close(listener);
        close(pair[1]);
        execvp(command[0], command);
        _exit(127);
    }
    // With this copy left open, receive_fd would wait forever for a child that exited before
    // sending.
    close(pair[1]);
    int listener = receive_fd(pair[0]);
    close(pair[0]);
    FILE* log = fopen(log_path, "a");
    if (!log || listener < 0) _exit(121);
    int status = 0;
    for (;;) {
        struct pollfd p = {listener, POLLIN, 0};
        // The timeout brings the loop round to waitpid, so that the end of the child is noticed
        // even if the listener reports no hangup.
        int ready = poll(&p, 1, 100);
        if (ready > 0 && (p.revents & POLLIN)) {
            // The kernel rejects the receive request unless the structure is zeroed.
            struct seccomp_notif call = {};
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
            struct seccomp_notif_resp response = {};
            response.id = call.id;
            // The kernel wants a negative error number here; 0 makes the call return the
            // response's val, also 0, as a success.
            response.error = -answer(call, log);
            // Flushed before the caller is released, so the line is in the file by the time the
            // command goes on.
            fflush(log);
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
            continue;
        }
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) break;
        if (waitpid(child, &status, WNOHANG) == child) {
            // Marks the child as reaped, so that the wait after the loop is skipped.
            child = 0;
            break;
        }
    }
    if (child) waitpid(child, &status, 0);
    fclose(log);
    // Passes the command's result on as a shell would: exit status 1 stays 1, death by signal 9
    // becomes 137.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Runs before main, and supervise does not return, so under supervision the tests themselves never
// start.
__attribute__((constructor)) void supervise_when_asked(int argc, char** argv, char**) {
    const char* log_path = getenv("QUORLIN_MODULE_CALLS");
    if (!log_path || argc < 2) return;
    supervise(argv + 1, log_path);
}

}  // namespace
