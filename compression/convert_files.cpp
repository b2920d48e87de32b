// The per-file driver of gzip, gunzip and zcat. No file appears under its
// final name before it is complete: the output is written to a temporary
// file beside it and renamed at the end; the temporary is removed on every
// failure, at any exit and on the signals that end a run.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/options.h"
#include "compression/gzip_io.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// The temporary output of the moment, for the signal handler and exit.
char temporary_path[PATH_MAX];
volatile sig_atomic_t temporary_live;

void remove_temporary() {
    if (temporary_live) unlink(temporary_path);
    temporary_live = 0;
}

void remove_temporary_and_end(int signal_number) {
    remove_temporary();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void guard_temporaries() {
    static bool installed;
    if (installed) return;
    installed = true;
    atexit(remove_temporary);
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigfillset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        struct sigaction old {};
        // A signal ignored by the caller (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
}

// Blocks every signal while a temporary comes or goes.
struct signals_held {
    sigset_t saved;
    signals_held() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
};

// The temporary output beside NAME with MODE; -1 (errno set) on failure.
int create_temporary(const std::string& name, mode_t mode) {
    guard_temporaries();
    size_t slash = name.rfind('/');
    std::string path = (slash == std::string::npos ? "" : name.substr(0, slash + 1)) + "." + current_applet + "XXXXXX";
    if (path.size() >= sizeof temporary_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd;
    {
        signals_held held;
        memcpy(temporary_path, path.c_str(), path.size() + 1);
        fd = mkostemp(temporary_path, O_CLOEXEC);
        if (fd >= 0) temporary_live = 1;
    }
    if (fd >= 0) fchmod(fd, mode);
    return fd;
}

// Gives the finished temporary its final NAME; without -f never over a
// file that appeared meanwhile. false (reported) on failure.
bool commit_temporary(const std::string& name, bool replace) {
    signals_held held;
    int result;
    if (replace) {
        result = rename(temporary_path, name.c_str());
    } else {
        result = renameat2(AT_FDCWD, temporary_path, AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without it: a link refuses an existing name too.
            result = link(temporary_path, name.c_str());
            if (result == 0) unlink(temporary_path);
        }
    }
    if (result != 0) {
        report_error_errno("can't open '%s'", name.c_str());
        remove_temporary();
        return false;
    }
    temporary_live = 0;
    return true;
}

// The run's status: an error (1) outweighs a warning (2).
void mark(int& status, int severity) {
    if (status != 1) status = severity;
}

void warn(int& status, const char* fmt, const char* name) {
    if (!(option_flags & CONVERT_QUIET)) report_error(fmt, name);
    mark(status, 2);
}

const char* shown_input(const char* name) { return name ? name : "stdin"; }

// While a file is converted, messages of the engines name it ("gunzip:
// x.gz: crc error"): with several operands one must know which failed.
struct named_messages {
    std::string prefix;
    const char* saved;
    explicit named_messages(const char* name) : saved(current_applet) {
        if (!name) return;
        prefix = std::string(current_applet) + ": " + name;
        current_applet = prefix.c_str();
    }
    ~named_messages() { current_applet = saved; }
    named_messages(const named_messages&) = delete;
    named_messages& operator=(const named_messages&) = delete;
};

// Opens NAME onto descriptor 0 when it may be read; reports otherwise.
// A file that is to be replaced must be a regular file and, without -f,
// not a symbolic link.
bool open_input(const char* name, bool replacing, struct stat& st, int& status) {
    const uint32_t flags = option_flags;
    if (lstat(name, &st) != 0) {
        report_error_errno("%s", name);
        mark(status, 1);
    } else {
        if (S_ISLNK(st.st_mode) && replacing && !(flags & CONVERT_FORCE)) {
            report_error("%s is a symbolic link - ignored", name);
            mark(status, 1);
            return false;
        }
        if (S_ISLNK(st.st_mode)) stat(name, &st);
        if (S_ISDIR(st.st_mode)) {
            warn(status, "%s is a directory -- ignored", name);
            return false;
        }
        if (replacing && !S_ISREG(st.st_mode)) {
            warn(status, "%s is not a regular file - ignored", name);
            return false;
        }
    }
    // Not blocking on a FIFO put in its place since.
    int open_flags = O_RDONLY | (replacing ? O_NONBLOCK : 0) | (replacing && !(flags & CONVERT_FORCE) ? O_NOFOLLOW : 0);
    int fd = open(name, open_flags);
    if (fd < 0) {
        if (errno == ELOOP && replacing) report_error("%s is a symbolic link - ignored", name);
        else report_error_errno("can't open '%s'", name);
        mark(status, 1);
        return false;
    }
    if (replacing) {
        struct stat now;
        if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
            close(fd);
            warn(status, "%s is not a regular file - ignored", name);
            return false;
        }
        fcntl(fd, F_SETFL, O_RDONLY);
    }
    move_fd(fd, STDIN_FILENO);
    return true;
}

// gunzip -cf: what is not gzip data goes through unchanged, as cat would.
int unpack_or_copy(unpack_info* info, int source, int destination) {
    unsigned char magic[2];
    ssize_t got = read_all(source, magic, 2);
    if (got == 2 && (magic[0] | (magic[1] << 8)) == gzip_magic) {
        info->check_magic = false;
        return gunzip_stream(info, source, destination);
    }
    if (got < 0) {
        report_error_errno("read error");
        return -1;
    }
    if (write_all(destination, magic, static_cast<size_t>(got)) != got || copy_fd_to_eof(source, destination) < 0) {
        report_error_errno("write");
        return -1;
    }
    return 0;
}

// After the last member: zero bytes are padding, anything else garbage.
bool garbage_follows(const unpack_info& info, int source) {
    if (info.after_members & AFTER_GARBAGE) return true;
    if (!(info.after_members & AFTER_ZEROS)) return false;
    char buffer[4096];
    ssize_t got;
    while ((got = read_retrying(source, buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < got; i++)
            if (buffer[i]) return true;
    return false;
}

// The classic listing of gzip -l: every file is unpacked to be sure of it.
struct listing {
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t header_bytes = 0;  // of the last file: the ratio of the totals counts them
    bool heading_shown = false;
};

void print_sizes(uint64_t compressed, uint64_t uncompressed, uint64_t header_bytes, const char* name) {
    double ratio = 0;
    if (uncompressed) {
        double packed = static_cast<double>(compressed) - static_cast<double>(header_bytes);
        ratio = (static_cast<double>(uncompressed) - packed) * 100 / static_cast<double>(uncompressed);
    }
    printf("%19llu %19llu %5.1f%% %s\n", static_cast<unsigned long long>(compressed),
           static_cast<unsigned long long>(uncompressed), ratio, name);
}

void list_input(const char* name, const std::string& shown, listing& totals, int& status) {
    const bool verbose = option_flags & CONVERT_VERBOSE;
    int fd = STDIN_FILENO;
    struct stat st {};
    fstat(fd, &st);
    // The time shown is the file's, or with -N the member's.
    time_t mtime = st.st_mtime;
    if (!S_ISREG(st.st_mode)) {
        // Its size is wanted: a pipe is held in memory first.
        fd = memfd_create("gzip-list", MFD_CLOEXEC);
        if (fd < 0 || copy_fd_to_eof(STDIN_FILENO, fd) < 0 || fstat(fd, &st) != 0) {
            report_error_errno("read error");
            mark(status, 1);
            if (fd >= 0) close(fd);
            return;
        }
        lseek(fd, 0, SEEK_SET);
    }
    unpack_info info{};
    info.check_magic = true;
    int sink = checked_open("/dev/null", O_WRONLY);
    int result;
    {
        named_messages named(name);
        result = gunzip_stream(&info, fd, sink);
    }
    close(sink);
    bool garbage = result == 0 && garbage_follows(info, fd);
    close_input(fd);
    if (result != 0) {
        mark(status, 1);
        return;
    }
    if (garbage) {
        totals.header_bytes = 0;
        warn(status, "%s: decompression OK, trailing garbage ignored", shown_input(name));
        return;
    }
    // Bytes around the deflate data count only for a lone member.
    uint64_t header_bytes = info.members == 1 && !info.after_members ? info.header_bytes + 8 : 0;
    if (!totals.heading_shown && !(option_flags & CONVERT_QUIET)) {
        if (verbose) fputs("method  crc     date  time  ", stdout);
        puts("         compressed        uncompressed  ratio uncompressed_name");
    }
    totals.heading_shown = true;
    if (verbose) {
        char when[32];
        if ((option_flags & CONVERT_NAME) && info.mtime) mtime = info.mtime;
        struct tm tm {};
        localtime_r(&mtime, &tm);
        strftime(when, sizeof when, "%b %e %H:%M", &tm);
        printf("defla %08x %s ", static_cast<unsigned>(info.crc), when);
    }
    print_sizes(static_cast<uint64_t>(st.st_size), info.size, header_bytes, shown.c_str());
    totals.compressed += static_cast<uint64_t>(st.st_size);
    totals.uncompressed += info.size;
    totals.header_bytes = header_bytes;
}

}  // namespace

std::string gunzip_output_name(const char* name, const char* suffix) {
    std::string text = name;
    size_t length = text.size();
    if (suffix && *suffix && length > strlen(suffix) &&
        text.compare(length - strlen(suffix), std::string::npos, suffix) == 0)
        return text.substr(0, length - strlen(suffix));
    size_t dot = text.rfind('.');
    if (dot == std::string::npos) return "";
    std::string extension = text.substr(dot + 1);
    if (extension == "gz") return text.substr(0, dot);
    if (extension == "tgz") return text.substr(0, dot) + ".tar";
    return "";
}

int convert_files(char** operands, stream_transform* transform, make_output_name* name_maker, const char* suffix) {
    const uint32_t flags = option_flags;
    const bool to_stdout = flags & CONVERT_TO_STDOUT;
    const bool test = flags & CONVERT_TEST;
    const bool list = flags & CONVERT_LIST;
    if (transform == gunzip_stream && to_stdout && (flags & CONVERT_FORCE)) transform = unpack_or_copy;
    mode_t mask = umask(0);
    umask(mask);
    int status = 0;
    listing totals;
    unsigned inputs = 0;
    for (char** operand = operands_or_standard_input(operands); *operand; operand++) {
        inputs++;
        const char* name = strcmp(*operand, "-") == 0 ? nullptr : *operand;
        // Only a file that is converted in place is checked for its kind.
        bool replacing = name && !to_stdout && !test && !list;
        struct stat st {};
        if (name && !open_input(name, replacing, st, status)) continue;
        if (!(flags & CONVERT_FORCE) && isatty(0)) die("compressed data not read from terminal, use -f to force it");
        if (list) {
            std::string shown = name ? gunzip_output_name(name, suffix) : "stdout";
            list_input(name, shown.empty() ? name : shown, totals, status);
            continue;
        }
        std::string output_name;
        if (test) {
            int null = open("/dev/null", O_WRONLY);
            if (null < 0) {
                report_error_errno("can't open '%s'", "/dev/null");
                mark(status, 1);
                continue;
            }
            move_fd(null, STDOUT_FILENO);
        } else if (replacing) {
            output_name = name_maker(name, suffix);
            if (output_name.empty()) {
                report_error("%s: unknown suffix - ignored", name);
                mark(status, 1);
                continue;
            }
            struct stat existing;
            if (!(flags & CONVERT_FORCE) && lstat(output_name.c_str(), &existing) == 0) {
                errno = EEXIST;
                report_error_errno("can't open '%s'", output_name.c_str());
                mark(status, 1);
                continue;
            }
            // Only the permission bits: never set-user-id or set-group-id.
            int fd = create_temporary(output_name, st.st_mode & 0777 & ~mask);
            if (fd < 0) {
                report_error_errno("can't open '%s'", output_name.c_str());
                mark(status, 1);
                continue;
            }
            move_fd(fd, STDOUT_FILENO);
        }
        unpack_info info{};
        info.check_magic = true;
        int result;
        {
            named_messages named(name);
            result = transform(&info, STDIN_FILENO, STDOUT_FILENO);
        }
        if (result < 0) mark(status, 1);
        if (result == 0 && transform != compress_gz_stream && garbage_follows(info, STDIN_FILENO))
            warn(status, "%s: decompression OK, trailing garbage ignored", shown_input(name));
        if (to_stdout) continue;
        if (!replacing) {
            checked_close(STDOUT_FILENO);
            continue;
        }
        if (result != 0) {
            close(STDOUT_FILENO);
            remove_temporary();
            continue;
        }
        if (info.mtime) {
            struct timespec times[2] = {{static_cast<time_t>(info.mtime), 0}, {static_cast<time_t>(info.mtime), 0}};
            futimens(STDOUT_FILENO, times);
        }
        checked_close(STDOUT_FILENO);
        if (!commit_temporary(output_name, flags & CONVERT_FORCE)) {
            mark(status, 1);
            continue;
        }
        if (!(flags & CONVERT_KEEP) && unlink(name) != 0) die_errno("can't remove file '%s'", name);
    }
    if (list) {
        if (inputs > 1) {
            if (flags & CONVERT_VERBOSE) fputs("                            ", stdout);
            print_sizes(totals.compressed, totals.uncompressed, totals.header_bytes, "(totals)");
        }
        // A listing that could not be written is no success.
        if (fflush(stdout) != 0) die_errno("standard output");
        return status;
    }
    if (to_stdout) checked_close(STDOUT_FILENO);
    return status;
}
