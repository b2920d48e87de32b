// Password hashing (every crypt form in common/crypt_hashes.h), the password prompt and
// check, and the safe rewrite of one account's password field.
#include "common/passwords.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include "common/crypt_hashes.h"
#include "common/paths.h"
#include "common/readers.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

const char* shadow_file_path = "/etc/shadow";

namespace {

constexpr size_t password_buffer_size = 128;

// strchr also finds the terminating zero, so without the first test '\0' would count as a member.
bool in_crypt_alphabet(char c) { return c && strchr(crypt_alphabet, c); }

// "applet: system error text", the form used when a rewrite step fails.
void report_errno_only(const char* fmt, ...) {
    // Formatting and writing the message may change errno, so it is saved first and put back for
    // the caller.
    int saved = errno;
    va_list args;
    va_start(args, fmt);
    emit_message(fmt, args, strerror(saved));
    va_end(args);
    errno = saved;
}

// Does nothing, but has to be a real handler: an ignored signal would not make a blocked read fail
// with EINTR.
void interrupt_read(int) {}

}  // namespace

// Stops at the first zero byte, so anything stored behind the terminator stays as it was. Null is
// accepted.
void wipe_text(char* text) {
    if (!text) return;
    // volatile so the clearing is not dropped as a dead store.
    for (volatile char* p = text; *p; p++) *p = '\0';
}

namespace {

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool is_bcrypt(const char* salt) {
    return starts_with(salt, "$2") && salt[2] && strchr("abxy", salt[2]) && salt[3] == '$';
}

// Fills buffer from the kernel's generator, or dies: a salt must not be guessable from the pid and clock.
void random_bytes(unsigned char* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = getrandom(buffer + got, size - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == ENOSYS) {
            // Kernels before 3.17.
            int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            if (fd < 0 || read_all(fd, buffer + got, size - got) != static_cast<ssize_t>(size - got))
                die_errno("can't read %s", "/dev/urandom");
            close(fd);
            return;
        } else if (n < 0 && errno != EINTR) {
            die_errno("getrandom");
        }
    }
}

bool equal_in_constant_time(const char* computed, const char* stored) {
    size_t computed_length = strlen(computed), stored_length = strlen(stored);
    unsigned difference = computed_length != stored_length;
    for (size_t i = 0; i < stored_length; i++)
        difference |=
            static_cast<unsigned char>(stored[i]) ^ static_cast<unsigned char>(i < computed_length ? computed[i] : 0);
    return difference == 0;
}

}  // namespace

// Every hash keeps its work on the stack or in memory it wipes, so
// nothing lasts between calls and release_tables has nothing left to free.
char* hash_password(const char* clear, const char* salt, bool) {
    char hash[crypt_output_size];
    bool usable = true;
    if (starts_with(salt, "$1$")) {
        usable = md5_crypt(clear, salt + 3, hash);
    } else if (starts_with(salt, "$5$") || starts_with(salt, "$6$")) {
        usable = sha_crypt(clear, salt, hash);
    } else if (is_bcrypt(salt)) {
        usable = bcrypt_crypt(clear, salt, hash);
    } else if (starts_with(salt, "$y$")) {
        usable = yescrypt_crypt(clear, salt, hash);
    } else if (salt[0] == '$') {
        usable = false;
    } else {
        // Classic DES crypt: two salt characters (the first twice when the
        // second is missing); one outside the alphabet counts as '.'.
        char first = salt[0] ? salt[0] : '.';
        char second = salt[0] && salt[1] ? salt[1] : first;
        char usable_salt[3] = {in_crypt_alphabet(first) ? first : '.', in_crypt_alphabet(second) ? second : '.', 0};
        des_crypt(clear, usable_salt, hash);
        hash[0] = first;
        hash[1] = second;
    }
    char* result = usable ? checked_strdup(hash) : nullptr;
    explicit_bzero(hash, sizeof hash);
    return result;
}

int password_algorithm_by_name(const char* name) {
    static constexpr const char* names[] = {"des", "md5", "sha256", "sha512", "yescrypt"};
    for (int i = 0; i < static_cast<int>(sizeof names / sizeof names[0]); i++)
        if (strcasecmp(name, names[i]) == 0) return i;
    return -1;
}

char* make_salt(char buffer[salt_buffer_size], int algorithm) {
    // Prefix and number of random characters of each algorithm.
    static constexpr struct {
        const char* prefix;
        size_t characters;
    } forms[] = {{"", 2}, {"$1$", 8}, {"$5$", 16}, {"$6$", 16}};
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    if (algorithm == ALGORITHM_YESCRYPT) {
        yescrypt_setting(bytes, sizeof bytes, buffer, salt_buffer_size);
        explicit_bzero(bytes, sizeof bytes);
        return buffer + 7;
    }
    const auto& form = forms[algorithm];
    size_t prefix_length = strlen(form.prefix);
    memcpy(buffer, form.prefix, prefix_length);
    char* random_start = buffer + prefix_length;
    // 64 divides 256: each character is equally likely.
    for (size_t i = 0; i < form.characters; i++) random_start[i] = crypt_alphabet[bytes[i] & 63];
    random_start[form.characters] = '\0';
    explicit_bzero(bytes, sizeof bytes);
    return random_start;
}

stored_hash_kind classify_stored_hash(const char* stored) {
    if (!stored[0]) return HASH_EMPTY;
    if (stored[0] == '!' || stored[0] == '*') return HASH_LOCKED;
    static constexpr const char* prefixes[] = {"$1$", "$5$", "$6$", "$y$"};
    for (const char* prefix : prefixes)
        if (starts_with(stored, prefix)) return HASH_KNOWN;
    if (is_bcrypt(stored)) return HASH_KNOWN;
    if (strlen(stored) == 13 && strspn(stored, crypt_alphabet) == 13) return HASH_KNOWN;
    return HASH_UNKNOWN;
}

bool password_matches(const char* clear, const char* stored, const char* account) {
    stored_hash_kind kind = classify_stored_hash(stored);
    if (kind == HASH_EMPTY) return clear[0] == '\0';
    if (kind == HASH_LOCKED) return false;
    char* hash = kind == HASH_KNOWN ? hash_password(clear, stored, true) : nullptr;
    if (!hash) {
        // The user sees a wrong password; the administrator learns why.
        if (account) syslog(LOG_ERR, "unknown password hash format for %s", account);
        return false;
    }
    bool matches = equal_in_constant_time(hash, stored);
    wipe_text(hash);
    free(hash);
    return matches;
}

char* ask_password(int fd, unsigned timeout_seconds, const char* prompt) {
    static char* buffer;
    if (!buffer) buffer = static_cast<char*>(checked_malloc(password_buffer_size));

    fputs(prompt, stdout);
    flush_all_output();
    // Drops whatever was typed before the prompt appeared, so that it is not taken as part of the
    // password.
    tcflush(fd, TCIFLUSH);

    struct termios saved, quiet;
    // Fails when fd is not a terminal, such as a pipe; the password is then read without any
    // change of echo.
    bool have_terminal = tcgetattr(fd, &saved) == 0;
    if (have_terminal) {
        quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        tcsetattr(fd, TCSANOW, &quiet);
    }

    struct sigaction interrupt, old_int, old_alarm;
    // The zeroed sa_flags leave out SA_RESTART. With it, read would resume after Ctrl-C or the
    // alarm and the prompt would never give up.
    memset(&interrupt, 0, sizeof interrupt);
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_handler = interrupt_read;
    sigaction(SIGINT, &interrupt, &old_int);
    // With echo off, ^\ or ^Z must not end or stop us and leave the
    // terminal silent.
    struct sigaction ignore = {}, old_quit, old_stop;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigaction(SIGTSTP, &ignore, &old_stop);
    if (timeout_seconds) {
        sigaction(SIGALRM, &interrupt, &old_alarm);
        alarm(timeout_seconds);
    }

    char* result = buffer;
    size_t length = 0;
    for (;;) {
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0) {
            result = nullptr;
            break;
        }
        // End of input counts like a line end and returns what has arrived, possibly an empty
        // text; only a failed read gives null. The length limit keeps the last byte for the
        // terminator.
        if (got == 0 || c == '\r' || c == '\n' || length == password_buffer_size - 1) break;
        buffer[length++] = c;
    }
    buffer[length] = '\0';
    // A cancelled entry may have left part of a password here, and the static buffer outlives the
    // call, so all of it is cleared.
    if (!result) explicit_bzero(buffer, password_buffer_size);

    if (timeout_seconds) {
        // The alarm is cancelled before the old handler returns; otherwise a late SIGALRM could
        // reach that handler or end the process.
        alarm(0);
        sigaction(SIGALRM, &old_alarm, nullptr);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTSTP, &old_stop, nullptr);
    if (have_terminal) tcsetattr(fd, TCSANOW, &saved);
    // The user's own Enter was not echoed, so the cursor is still on the prompt line.
    putchar('\n');
    flush_all_output();
    return result;
}

// The result is either the account's own field or the static copy, so callers must not free it. If
// the shadow file cannot be opened or has no entry for the user, the "x" itself is returned.
const char* account_password_hash(const user_record* user) {
    static char* hash;
    if (strcmp(user->password, "x") != 0) return user->password;
    FILE* file = fopen(shadow_file_path, "re");
    if (!file) return user->password;
    size_t name_length = strlen(user->name);
    const char* found = user->password;
    while (char* line = read_line_alloc(file)) {
        // The colon test keeps "bob" from matching "bobby:". Reading line[name_length] stays
        // within the line because the whole name has just matched.
        if (strncmp(line, user->name, name_length) == 0 && line[name_length] == ':') {
            char* field = line + name_length + 1;
            char* end = strchr(field, ':');
            if (end) *end = '\0';
            // The previous hash is wiped before it is freed, and a pointer returned by an earlier
            // call ends here.
            if (hash) {
                wipe_text(hash);
                free(hash);
            }
            hash = checked_strdup(field);
            found = hash;
            wipe_text(line);
            free(line);
            break;
        }
        free(line);
    }
    fclose(file);
    return found;
}

int check_password(const user_record* user) {
    const char* stored = user ? account_password_hash(user) : nullptr;
    if (stored && !stored[0]) return 1;
    char* typed = ask_password(STDIN_FILENO, 0, "Password: ");
    if (!typed) return 0;
    int matches;
    if (user) {
        matches = password_matches(typed, stored, user->name);
    } else {
        // An unknown user costs the same kind of work as a known one.
        char* hash = hash_password(typed, "$6$unknown.account", true);
        wipe_text(hash);
        free(hash);
        matches = 0;
    }
    wipe_text(typed);
    return matches;
}

namespace {

constexpr int lock_attempts = 100;  // 100 ms apart: a live holder has 10 s
constexpr useconds_t lock_pause_us = 100000;

// The process named in a lock file (0 when there is none or it is not a
// number) and the file's inode; false when there is no lock file.
bool read_lock_holder(const char* lock_name, pid_t* pid, ino_t* inode) {
    int fd = open(lock_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st = {};
    char text[24] = "";
    ssize_t got = fstat(fd, &st) == 0 ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    *inode = st.st_ino;
    text[got > 0 ? got : 0] = '\0';
    char* end;
    long value = strtol(text, &end, 10);
    *pid = end != text && value > 0 && value <= INT32_MAX ? static_cast<pid_t>(value) : 0;
    return true;
}

bool holder_is_gone(pid_t pid) { return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH); }

// Removes the lock of a holder that is gone, unless someone did so first:
// the directory's own lock makes the check and the removal one step, so two
// takers cannot both remove, the second one a fresh lock.
void take_over_lock(const char* path, const char* lock_name, pid_t pid, ino_t inode) {
    char* directory = checked_strdup(path);
    char* slash = strrchr(directory, '/');
    if (slash) *(slash == directory ? slash + 1 : slash) = '\0';
    int dir_fd = open(slash ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(directory);
    if (dir_fd < 0 || flock(dir_fd, LOCK_EX) != 0) {
        if (dir_fd >= 0) close(dir_fd);
        return;
    }
    pid_t now_pid;
    ino_t now_inode;
    if (read_lock_holder(lock_name, &now_pid, &now_inode) && now_inode == inode && now_pid == pid &&
        unlink(lock_name) == 0) {
        if (pid > 0) {
            report_error("warning: '%s' was left by process %d, which is gone: taken over", lock_name,
                         static_cast<int>(pid));
            char* litter = checked_asprintf("%s.%d", path, static_cast<int>(pid));
            unlink(litter);
            free(litter);
        } else {
            report_error("warning: '%s' names no process: taken over", lock_name);
        }
    }
    close(dir_fd);
}

// Locks path the way the classic account tools do: a file "PATH.PID" holding
// our process id is hard-linked to "PATH.lock", which succeeds for one taker
// only and is complete the moment it exists. A lock whose holder is gone is
// taken over. The lock's name (to give to unlock_account_file), or null
// after reporting.
char* lock_account_file(const char* path) {
    char* lock_name = checked_asprintf("%s.lock", path);
    char* own_name = checked_asprintf("%s.%d", path, static_cast<int>(getpid()));
    unlink(own_name);
    int fd = open(own_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    char pid_text[16];
    int length = snprintf(pid_text, sizeof pid_text, "%d", static_cast<int>(getpid()));
    bool written = fd >= 0 && write_all(fd, pid_text, static_cast<size_t>(length)) == length;
    if (fd >= 0 && close(fd) != 0) written = false;
    bool locked = false;
    if (!written) {
        report_error_errno("can't create '%s'", own_name);
    } else {
        pid_t holder = 0;
        bool reported = false;
        for (int attempt = 1; !locked && !reported && attempt <= lock_attempts; attempt++) {
            ino_t inode;
            if (link(own_name, lock_name) == 0) {
                locked = true;
            } else if (errno != EEXIST) {
                report_error_errno("can't create '%s'", lock_name);
                reported = true;
            } else if (!read_lock_holder(lock_name, &holder, &inode)) {
                // Gone meanwhile (released): try again at once.
                reported = errno != ENOENT;
                if (reported) report_error_errno("can't read '%s'", lock_name);
            } else if (holder_is_gone(holder)) {
                take_over_lock(path, lock_name, holder, inode);
            } else if (attempt < lock_attempts) {
                usleep(lock_pause_us);
            }
        }
        if (!locked && !reported) report_error("'%s' is locked by process %d", path, static_cast<int>(holder));
    }
    unlink(own_name);
    free(own_name);
    if (!locked) {
        free(lock_name);
        return nullptr;
    }
    return lock_name;
}

void unlock_account_file(char* lock_name) {
    unlink(lock_name);
    free(lock_name);
}

// "applet: error text" with the first error seen, EIO when none was told.
void report_rewrite_error(int error) {
    errno = error ? error : EIO;
    report_errno_only("");
}

// The copy of the locked file with user's password field replaced, renamed
// over it: the number of lines changed, or -1 after reporting.
int rewrite_locked_file(const char* path, const char* user, const char* new_hash) {
    // Opened only now that the lock is held, so it is the latest version.
    FILE* old = fopen(path, "r+e");
    if (!old) {
        report_error_errno("can't open '%s'", path);
        return -1;
    }
    char* new_name = checked_asprintf("%s+", path);
    char* backup_name = checked_asprintf("%s-", path);
    char* prefix = checked_asprintf("%s:", user);
    size_t prefix_length = strlen(prefix);
    int result = -1;
    // A new file left by a crashed run is garbage: the lock is ours.
    unlink(new_name);
    int new_fd = open(new_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FILE* out = new_fd >= 0 ? fdopen(new_fd, "w") : nullptr;
    if (!out) {
        report_error_errno("can't create '%s'", new_name);
        if (new_fd >= 0) {
            close(new_fd);
            unlink(new_name);
        }
    } else {
        struct stat st;
        if (fstat(fileno(old), &st) == 0) {
            if (fchmod(new_fd, st.st_mode & 0777) != 0) {}
            if (fchown(new_fd, st.st_uid, st.st_gid) != 0) {}
        }
        if ((unlink(backup_name) != 0 && errno != ENOENT) || link(path, backup_name) != 0)
            report_error_errno("warning: can't create backup copy '%s'", backup_name);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fileno(old), F_SETLK, &lock) != 0) report_error_errno("warning: can't lock '%s'", path);

        int changed = 0;
        int error = 0;  // the first one, so the message names the real cause
        errno = 0;
        while (char* line = read_line_alloc(old)) {
            int written;
            if (strncmp(line, prefix, prefix_length) == 0) {
                const char* rest = strchr(line + prefix_length, ':');
                written = fprintf(out, "%s%s%s\n", prefix, new_hash, rest ? rest : "");
                changed++;
            } else {
                written = fprintf(out, "%s\n", line);
            }
            if (written < 0 && !error) error = errno ? errno : EIO;
            free(line);
        }
        if (ferror(old) && !error) error = errno ? errno : EIO;
        if (!error && fflush(out) != 0) error = errno;
        if (!error && fsync(new_fd) != 0) error = errno;
        if (fclose(out) != 0 && !error) error = errno;
        if (!error && rename(new_name, path) != 0) error = errno;
        lock.l_type = F_UNLCK;
        fcntl(fileno(old), F_SETLK, &lock);
        if (error) {
            unlink(new_name);
            report_rewrite_error(error);
        } else {
            result = changed;
        }
    }
    fclose(old);
    free(prefix);
    free(backup_name);
    free(new_name);
    return result;
}

}  // namespace

// Every update of the account files (passwd, shadow, group) goes through
// here: lock, then open, copy with the change, sync, and rename over.
int update_passwd_file(const char* path_given, const char* user, const char* new_hash) {
    char* path = follow_links_alloc(path_given);
    if (!path) return -1;
    int result = -1;
    // Past a size limit a write should fail and be cleaned up, not kill us.
    struct sigaction ignore_size = {}, old_size;
    ignore_size.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore_size, &old_size);
    char* lock_name = lock_account_file(path);
    if (lock_name) {
        result = rewrite_locked_file(path, user, new_hash);
        unlock_account_file(lock_name);
    }
    sigaction(SIGXFSZ, &old_size, nullptr);
    free(path);
    return result;
}

int drop_unsafe_environment() {
    static constexpr const char* unsafe[] = {
        "ENV",
        "BASH_ENV",
        "HOME",
        "IFS",
        "SHELL",
        "LD_LIBRARY_PATH",
        "LD_PRELOAD",
        "LD_TRACE_LOADED_OBJECTS",
        "LD_BIND_NOW",
        "LD_AOUT_LIBRARY_PATH",
        "LD_AOUT_PRELOAD",
        "LD_NOWARN",
        "LD_KEEPDIR",
    };
    if (getuid() == geteuid()) return 0;
    for (const char* name : unsafe) unsetenv(name);
    checked_setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin");
    return 1;
}

// The order matters: once setuid has given up root, the process may no longer change its groups or
// group ID.
void set_user_identity(const user_record* user) {
    if (set_user_groups(user->name, user->gid) != 0) die_errno("can't set groups");
    checked_setgid(user->gid);
    checked_setuid(user->uid);
}

void setup_user_environment(const char* shell, unsigned flags, const user_record* user) {
    if (!shell || !*shell) shell = "/bin/sh";
    // A missing home directory is reported but does not stop the caller, who continues in "/tmp"
    // or "/".
    if (chdir(user->home) != 0) {
        checked_chdir((flags & ENV_TMP_FALLBACK) ? "/tmp" : "/");
        report_error("can't chdir to home directory '%s'", user->home);
    }
    if (flags & ENV_CLEAR) {
        // getenv points into the environment that clearenv discards, so TERM is copied first.
        const char* term = getenv("TERM");
        char* kept_term = term ? checked_strdup(term) : nullptr;
        clearenv();
        if (kept_term) checked_setenv("TERM", kept_term);
        free(kept_term);
        checked_setenv("PATH", user->uid != 0 ? "/bin:/usr/bin" : "/sbin:/usr/sbin:/bin:/usr/bin");
        checked_setenv("USER", user->name);
        checked_setenv("LOGNAME", user->name);
        checked_setenv("HOME", user->home);
        checked_setenv("SHELL", shell);
    } else if (flags & ENV_CHANGE) {
        // For uid 0, USER and LOGNAME keep the values of the calling user; HOME and SHELL change
        // for every account.
        if (user->uid != 0) {
            checked_setenv("USER", user->name);
            checked_setenv("LOGNAME", user->name);
        }
        checked_setenv("HOME", user->home);
        checked_setenv("SHELL", shell);
    }
}

// A signal can cut sleep short, in which case the loop sleeps for the full n again. The monotonic
// clock keeps changes of the system time out of the count.
void delay_seconds(unsigned n) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        sleep(n);
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec - start.tv_sec < static_cast<time_t>(n));
}
