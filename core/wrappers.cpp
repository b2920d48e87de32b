/*
 * Wraps C library and system calls so that applets needn't test each result. Most functions come
 * in one of two forms: the checked and or_die ones end the process through the message functions,
 * while the or_warn ones report and hand back the failed value. The input openers build on the
 * plain openers and add "-" as a name for standard input, which close_input then leaves open.
 * Strings and buffers returned by the allocating functions belong to the caller and are released
 * with free.
 */
#include "core/wrappers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "core/messages.h"

// Recognized by its address as well as usable as text, so callers have to pass this very array to
// mean standard input.
const char standard_input_name[] = "standard input";

void* checked_malloc(size_t n) {
    void* p = malloc(n);
    // malloc(0) may return null without having failed, so null is fatal only when bytes were asked
    // for.
    if (!p && n) die_out_of_memory();
    return p;
}

void* checked_zalloc(size_t n) {
    void* p = checked_malloc(n);
    memset(p, 0, n);
    return p;
}

void* checked_realloc(void* p, size_t n) {
    void* q = realloc(p, n);
    // With n zero, realloc may free p and return null, which is passed on as a normal result. On
    // success the old pointer must no longer be used.
    if (!q && n) die_out_of_memory();
    return q;
}

char* checked_strdup(const char* s) {
    // Null passes through as null, so an optional string can be copied without a test.
    if (!s) return nullptr;
    char* copy = strdup(s);
    if (!copy) die_out_of_memory();
    return copy;
}

char* checked_strndup(const char* s, size_t n) {
    // Looks at no more than n bytes, so s needs no terminator within them. "abcdef" with n = 3
    // gives "abc" in a 4-byte buffer.
    size_t len = strnlen(s, n);
    char* copy = static_cast<char*>(checked_malloc(len + 1));
    memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

char* checked_asprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* text = nullptr;
    int len = vasprintf(&text, fmt, args);
    va_end(args);
    // Any negative result, a formatting error included, ends as out of memory.
    if (len < 0) die_out_of_memory();
    return text;
}

void* malloc_or_warn(size_t n) {
    void* p = malloc(n);
    if (!p && n) report_error("out of memory");
    return p;
}

void checked_setenv(const char* name, const char* value) {
    if (setenv(name, value, 1) != 0) die_out_of_memory();
}

int checked_open(const char* path, int flags, mode_t mode) {
    int fd = open(path, flags, mode);
    if (fd < 0) die_errno("can't open '%s'", path);
    return fd;
}

int open_or_warn(const char* path, int flags, mode_t mode) {
    int fd = open(path, flags, mode);
    if (fd < 0) report_error_errno("can't open '%s'", path);
    return fd;
}

// The second test compares pointers, not text: a file really called "standard input" and named by
// the user is still opened as a file.
static bool names_standard_input(const char* path) { return strcmp(path, "-") == 0 || path == standard_input_name; }

int open_input_or_warn(const char* path) {
    if (names_standard_input(path)) return STDIN_FILENO;
    return open_or_warn(path, O_RDONLY);
}

int open_input_or_die(const char* path) {
    int fd = open_input_or_warn(path);
    // The failed open has already been reported, so this exits without a second message.
    if (fd < 0) fatal_exit();
    return fd;
}

char** operands_or_standard_input(char** operands) {
    // With no operands the result is a static list holding just "-", which the input openers turn
    // into standard input. The caller must not free it.
    static char dash[] = "-";
    static char* only_standard_input[] = {dash, nullptr};
    return *operands ? operands : only_standard_input;
}

void close_input(int fd) {
    // Descriptor 0 stays open because it wasn't opened here, and a later "-" operand may need it
    // again.
    if (fd != STDIN_FILENO) close(fd);
}

FILE* checked_fopen(const char* path, const char* mode) {
    FILE* f = fopen(path, mode);
    if (!f) die_errno("can't open '%s'", path);
    return f;
}

FILE* fopen_or_warn(const char* path, const char* mode) {
    FILE* f = fopen(path, mode);
    if (!f) report_error_errno("can't open '%s'", path);
    return f;
}

FILE* fopen_input_or_warn(const char* path) {
    if (names_standard_input(path)) return stdin;
    return fopen_or_warn(path, "r");
}

FILE* fopen_input_or_die(const char* path) {
    FILE* f = fopen_input_or_warn(path);
    if (!f) fatal_exit();
    return f;
}

FILE* fopen_for_read(const char* path) { return fopen(path, "r"); }
FILE* fopen_for_write(const char* path) { return fopen(path, "w"); }

FILE* checked_fdopen_read(int fd) {
    FILE* f = fdopen(fd, "r");
    if (!f) die_out_of_memory();
    return f;
}

FILE* checked_fdopen_write(int fd) {
    FILE* f = fdopen(fd, "w");
    if (!f) die_out_of_memory();
    return f;
}

DIR* checked_opendir(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) die_errno("can't open '%s'", path);
    return dir;
}

DIR* opendir_or_warn(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) report_error_errno("can't open '%s'", path);
    return dir;
}

void checked_close(int fd) {
    // A close can be the first place where an earlier write error shows, so its result counts too.
    if (close(fd) != 0) die_errno("close failed");
}

void checked_stat(const char* path, struct stat* st) {
    if (stat(path, st) != 0) die_errno("can't stat '%s'", path);
}

void checked_fstat(int fd, struct stat* st, const char* text) {
    if (fstat(fd, st) != 0) die_errno("%s", text);
}

off_t checked_lseek(int fd, off_t offset, int whence) {
    off_t result = lseek(fd, offset, whence);
    if (result == static_cast<off_t>(-1)) {
        // The offset is named only for SEEK_SET, where it is the absolute position asked for.
        if (whence == SEEK_SET) die_errno("lseek(%lu)", static_cast<unsigned long>(offset));
        die_errno("lseek");
    }
    return result;
}

void checked_dup2(int old_fd, int new_fd) {
    if (dup2(old_fd, new_fd) != new_fd) die_errno("can't duplicate file descriptor");
}

void move_fd(int from, int to) {
    // Without this, dup2 would change nothing and the close would then shut the very descriptor
    // the caller wants to keep.
    if (from == to) return;
    checked_dup2(from, to);
    close(from);
}

void checked_pipe(int fds[2]) {
    if (pipe(fds) != 0) die_errno("can't create pipe");
}

void checked_rename(const char* from, const char* to) {
    if (rename(from, to) != 0) die_errno("can't move '%s' to '%s'", from, to);
}

void checked_unlink(const char* path) {
    if (unlink(path) != 0) die_errno("can't remove file '%s'", path);
}

int checked_mkstemp(char* template_path) {
    // mkstemp writes the chosen name into template_path, so it must be a writable array ending in
    // XXXXXX, and the caller reads the file's name from it afterwards.
    int fd = mkstemp(template_path);
    if (fd < 0) die_errno("can't create temp file '%s'", template_path);
    return fd;
}

void checked_chdir(const char* path) {
    if (chdir(path) != 0) die_errno("chdir(%s)", path);
}

void checked_setuid(uid_t uid) {
    if (setuid(uid) != 0) die_errno("setuid");
}

void checked_setgid(gid_t gid) {
    if (setgid(gid) != 0) die_errno("setgid");
}

pid_t checked_fork() {
    pid_t pid = fork();
    if (pid < 0) die_errno("fork");
    return pid;
}

int checked_ioctl(int fd, unsigned long request, void* arg, const char* name) {
    int result = ioctl(fd, request, arg);
    // Only negative results are failures; others are returned, as some requests answer through the
    // return value. The name is passed as an argument to "%s", so a percent sign in it does no
    // harm.
    if (result < 0) die_errno("%s", name);
    return result;
}

int checked_socket(int domain, int type, int protocol) {
    int fd = socket(domain, type, protocol);
    if (fd < 0) die_errno("socket");
    return fd;
}

void checked_bind(int fd, const struct sockaddr* addr, socklen_t len) {
    if (bind(fd, addr, len) != 0) die_errno("bind");
}

void checked_tcsetattr_stdin(const struct termios* t) {
    if (tcsetattr(STDIN_FILENO, TCSANOW, t) != 0) die_errno("tcsetattr");
}

int open_device(const char* path, int flags) {
    int fd = -1;
    for (int attempt = 0; attempt < 5; attempt++) {
        // O_NONBLOCK keeps the open from waiting on the device, for example for a carrier on a
        // serial line. A failed open is tried up to five times with no pause between.
        fd = open(path, flags | O_NONBLOCK, 0600);
        if (fd >= 0) break;
    }
    // Drops the added flag again unless the caller asked for it. F_SETFL ignores the access mode
    // and creation bits in flags.
    if (fd >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
    return fd;
}

void set_close_on_exec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Reads the flags first so that others, such as O_APPEND, survive. The flag belongs to the open
// file, so duplicates of the descriptor change with it.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void clear_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

// The *_alloc results are C strings the callers release with free, so these
// two grow a malloc'd buffer by hand rather than a standard container.
char* read_link_alloc(const char* path) {
    size_t size = 0;
    char* buffer = nullptr;
    for (;;) {
        size += 80;
        buffer = static_cast<char*>(checked_realloc(buffer, size));
        ssize_t len = readlink(path, buffer, size);
        if (len < 0) {
            free(buffer);
            return nullptr;
        }
        // readlink cuts a long target silently, so a completely filled buffer may be incomplete
        // and is tried again 80 bytes larger. A 79-byte target fits the first 80 with its
        // terminator; one of exactly 80 takes a second round with 160.
        if (static_cast<size_t>(len) < size) {
            buffer[len] = '\0';
            return buffer;
        }
    }
}

char* read_link_or_warn(const char* path) {
    char* target = read_link_alloc(path);
    // readlink gives EINVAL when the path exists but isn't a link, and that gets a clearer text
    // than the system's.
    if (!target) report_error("%s: cannot read link: %s", path, errno == EINVAL ? "not a symlink" : strerror(errno));
    return target;
}

char* current_dir_alloc() {
    size_t size = 192;
    char* buffer = nullptr;
    for (;;) {
        buffer = static_cast<char*>(checked_realloc(buffer, size));
        if (getcwd(buffer, size)) break;
        // ERANGE means only that the buffer is too small, so the size grows from 192 to 256, 320
        // and so on. Any other error is reported and gives null.
        if (errno != ERANGE) {
            free(buffer);
            report_error_errno("getcwd");
            return nullptr;
        }
        size += 64;
    }
    // Trims the buffer to the path and its terminator; the size is at least 1, so this never
    // becomes a realloc to zero.
    return static_cast<char*>(checked_realloc(buffer, strlen(buffer) + 1));
}
