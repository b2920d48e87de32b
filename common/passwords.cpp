// Password hashing (DES and MD5 crypt), the password prompt and
// check, and the safe rewrite of one account's password field.
#include "common/passwords.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "common/crypt_hashes.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/readers.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

const char* shadow_file_path = "/etc/shadow";

namespace {

constexpr size_t password_buffer_size = 128;

bool in_crypt_alphabet(char c) { return c && strchr(crypt_alphabet, c); }

// "applet: system error text", the form used when a rewrite step fails.
void report_errno_only(const char* fmt, ...) {
    int saved = errno;
    va_list args;
    va_start(args, fmt);
    emit_message(fmt, args, strerror(saved));
    va_end(args);
    errno = saved;
}

void interrupt_read(int) {}

}  // namespace

void wipe_text(char* text) {
    if (!text) return;
    // volatile so the clearing is not dropped as a dead store.
    for (volatile char* p = text; *p; p++) *p = '\0';
}

// Both hashes keep their work on the stack and wipe it, so nothing lasts
// between calls and release_tables has nothing left to free.
char* hash_password(const char* clear, const char* salt, bool) {
    char hash[md5_crypt_size > des_crypt_size ? md5_crypt_size : des_crypt_size];
    char* result;
    if (strncmp(salt, "$1$", 3) == 0) {
        // A refused salt gives a text no stored field can equal.
        result = checked_strdup(md5_crypt(clear, salt + 3, hash) ? hash : "!");
    } else {
        // Classic DES crypt: two salt characters (the first twice when the
        // second is missing); one outside the alphabet counts as '.'.
        char first = salt[0] ? salt[0] : '.';
        char second = salt[0] && salt[1] ? salt[1] : first;
        char usable[3] = {in_crypt_alphabet(first) ? first : '.', in_crypt_alphabet(second) ? second : '.', 0};
        des_crypt(clear, usable, hash);
        result = checked_strdup(hash);
        result[0] = first;
        result[1] = second;
    }
    explicit_bzero(hash, sizeof hash);
    return result;
}

char* make_salt(char* buffer, const char* algorithm) {
    uint32_t x;
    // Salts need only be unlikely to repeat; the kernel's pool does that
    // best, the clock and pid are the fallback.
    if (getrandom(&x, sizeof x, GRND_NONBLOCK) != sizeof x)
        x = static_cast<uint32_t>(getpid()) + static_cast<uint32_t>(clock_us());
    char* p = buffer;
    int pairs = 1;
    if (algorithm[0] != 'd') {
        memcpy(p, "$1$", 3);
        p += 3;
        pairs = 4;
    }
    char* random_start = p;
    while (pairs--) {
        x = x * 1664525u + 1013904223u;
        *p++ = crypt_alphabet[(x >> 16) & 0x3f];
        *p++ = crypt_alphabet[(x >> 22) & 0x3f];
    }
    *p = '\0';
    return random_start;
}

char* ask_password(int fd, unsigned timeout_seconds, const char* prompt) {
    static char* buffer;
    if (!buffer) buffer = static_cast<char*>(checked_malloc(password_buffer_size));

    fputs(prompt, stdout);
    flush_all_output();
    tcflush(fd, TCIFLUSH);

    struct termios saved, quiet;
    bool have_terminal = tcgetattr(fd, &saved) == 0;
    if (have_terminal) {
        quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        tcsetattr(fd, TCSANOW, &quiet);
    }

    struct sigaction interrupt, old_int, old_alarm;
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
        if (got == 0 || c == '\r' || c == '\n' || length == password_buffer_size - 1) break;
        buffer[length++] = c;
    }
    buffer[length] = '\0';
    if (!result) explicit_bzero(buffer, password_buffer_size);

    if (timeout_seconds) {
        alarm(0);
        sigaction(SIGALRM, &old_alarm, nullptr);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTSTP, &old_stop, nullptr);
    if (have_terminal) tcsetattr(fd, TCSANOW, &saved);
    putchar('\n');
    flush_all_output();
    return result;
}

const char* account_password_hash(const user_record* user) {
    static char* hash;
    if (strcmp(user->password, "x") != 0) return user->password;
    FILE* file = fopen(shadow_file_path, "re");
    if (!file) return user->password;
    size_t name_length = strlen(user->name);
    const char* found = user->password;
    while (char* line = read_line_alloc(file)) {
        if (strncmp(line, user->name, name_length) == 0 && line[name_length] == ':') {
            char* field = line + name_length + 1;
            char* end = strchr(field, ':');
            if (end) *end = '\0';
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
    // Two characters no hash can equal; they also serve as the salt, so an
    // unknown user costs the same as a known one.
    const char* stored = user ? account_password_hash(user) : "aa";
    if (!stored[0]) return 1;
    char* typed = ask_password(STDIN_FILENO, 0, "Password: ");
    if (!typed) return 0;
    char* hash = hash_password(typed, stored, true);
    int matches = strcmp(hash, stored) == 0;
    free(hash);
    wipe_text(typed);
    return matches;
}

int update_passwd_file(const char* path_given, const char* user, const char* new_hash) {
    char* path = follow_links_alloc(path_given);
    if (!path) return -1;
    char* new_name = checked_asprintf("%s+", path);
    char* backup_name = checked_asprintf("%s-", path);
    char* prefix = checked_asprintf("%s:", user);
    size_t prefix_length = strlen(prefix);
    int result = -1;
    int new_fd = -1;
    FILE* out = nullptr;
    struct flock lock;
    struct stat st;
    // Past a size limit a write should fail and be cleaned up, not kill us.
    struct sigaction ignore_size, old_size;
    memset(&ignore_size, 0, sizeof ignore_size);
    ignore_size.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore_size, &old_size);

    FILE* old = fopen(path, "r+e");
    if (!old) goto done;

    for (int attempt = 0;; attempt++) {
        new_fd = open(new_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (new_fd >= 0 || errno != EEXIST || attempt == 29) break;
        usleep(100000);
    }
    if (new_fd < 0) {
        report_error_errno("can't create '%s'", new_name);
        fclose(old);
        goto done;
    }
    if (fstat(fileno(old), &st) == 0) {
        if (fchmod(new_fd, st.st_mode & 0777) != 0) {}
        if (fchown(new_fd, st.st_uid, st.st_gid) != 0) {}
    }
    if ((unlink(backup_name) != 0 && errno != ENOENT) || link(path, backup_name) != 0)
        report_error_errno("warning: can't create backup copy '%s'", backup_name);

    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fileno(old), F_SETLK, &lock) != 0) report_error_errno("warning: can't lock '%s'", path);

    out = fdopen(new_fd, "w");
    if (!out) {
        close(new_fd);
        unlink(new_name);
        report_errno_only("");
        fclose(old);
        goto done;
    }
    {
        int changed = 0;
        while (char* line = read_line_alloc(old)) {
            if (strncmp(line, prefix, prefix_length) == 0) {
                const char* rest = strchr(line + prefix_length, ':');
                fprintf(out, "%s%s%s\n", prefix, new_hash, rest ? rest : "");
                changed++;
            } else {
                fprintf(out, "%s\n", line);
            }
            free(line);
        }
        lock.l_type = F_UNLCK;
        fcntl(fileno(old), F_SETLK, &lock);
        bool failed = ferror(old) != 0;
        errno = failed ? EIO : 0;
        if (failed || ferror(out) || fflush(out) != 0 || fsync(fileno(out)) != 0) failed = true;
        int saved = errno;
        if (fclose(out) != 0 && !failed) {
            failed = true;
            saved = errno;
        }
        if (!failed && rename(new_name, path) != 0) {
            failed = true;
            saved = errno;
        }
        fclose(old);
        if (failed) {
            if (saved == 0) saved = EIO;
            unlink(new_name);
            errno = saved;
            report_errno_only("");
        } else {
            result = changed;
        }
    }
done:
    sigaction(SIGXFSZ, &old_size, nullptr);
    free(prefix);
    free(backup_name);
    free(new_name);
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

void set_user_identity(const user_record* user) {
    if (set_user_groups(user->name, user->gid) != 0) die_errno("can't set groups");
    checked_setgid(user->gid);
    checked_setuid(user->uid);
}

void setup_user_environment(const char* shell, unsigned flags, const user_record* user) {
    if (!shell || !*shell) shell = "/bin/sh";
    if (chdir(user->home) != 0) {
        checked_chdir((flags & ENV_TMP_FALLBACK) ? "/tmp" : "/");
        report_error("can't chdir to home directory '%s'", user->home);
    }
    if (flags & ENV_CLEAR) {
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
        if (user->uid != 0) {
            checked_setenv("USER", user->name);
            checked_setenv("LOGNAME", user->name);
        }
        checked_setenv("HOME", user->home);
        checked_setenv("SHELL", shell);
    }
}

void delay_seconds(unsigned n) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        sleep(n);
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec - start.tv_sec < static_cast<time_t>(n));
}
