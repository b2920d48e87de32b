// Creating ustar archives, optionally through an external gzip.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "common/file_tree.h"
#include "common/process_scanner.h"
#include "compression/tar/tar.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

namespace {

// Writes a ustar archive block by block to one descriptor, directly or through a gzip child.
// create_archive fills the shared state in creating and then walks the operands. For each entry
// found, add_to_archive writes a header, and for a regular file its data padded to a full block.
// Headers are built in a zeroed 512-byte buffer, whose checksum has to come last. What does not
// fit the fixed fields goes into a pax header written before the member's own. Failures on single
// files are remembered and turn into the exit status, while the walk goes on.
constexpr size_t block_size = 512;

// Device and inode together identify a file. The name is the one stored in the archive, after the
// leading path was dropped, so a later link's target matches a member.
struct hardlink_entry {
    dev_t device;
    ino_t inode;
    std::string name;
};

// The walk callback reaches its output and settings through this, not through its arguments. Once
// error is set it stays set for the rest of the run.
struct create_state {
    int archive;
    int verbosity;
    bool error;
    std::vector<hardlink_entry> links;
    dev_t archive_device;
    ino_t archive_inode;
};

create_state creating;

}  // namespace

// A value too large for the octal digits is never cut short.
void put_number_field(char* field, unsigned width, uint64_t value) {
    // One byte is kept for the NUL, so width 8 gives seven digits and holds values below 2097152
    // (8 to the 7th). The test for 22 digits comes first because a shift by 64 bits or more is
    // undefined.
    int digits = static_cast<int>(width) - 1;
    if (digits >= 22 || value < (uint64_t{1} << (3 * digits))) {
        snprintf(field, width, "%0*llo", digits, static_cast<unsigned long long>(value));
        return;
    }
    // Big-endian base 256, with 0x80 in the first byte to tell it from octal digits. In width 8,
    // 2097152 (0x200000) becomes 80 00 00 00 00 20 00 00.
    memset(field, 0, width);
    for (unsigned i = width; i-- > 1;) {
        field[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    field[0] = static_cast<char>(0x80);
}

namespace {

// A time before 1970 in base 256, two's complement, as GNU tar writes it.
void put_time_field(char* field, unsigned width, int64_t value) {
    if (value >= 0) {
        put_number_field(field, width, static_cast<uint64_t>(value));
        return;
    }
    // The right shift keeps the sign, so bytes beyond the eight of the value fill with 0xff: -1
    // becomes 0xff throughout.
    for (unsigned i = width; i-- > 1;) {
        field[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    field[0] = static_cast<char>(0xff);
}

void write_zeros(int fd, size_t n) {
    static const char zeros[block_size * 2] = {};
    while (n) {
        size_t chunk = n < sizeof zeros ? n : sizeof zeros;
        write_exact(fd, zeros, chunk);
        n -= chunk;
    }
}

// Checksum, then the block goes out.
void finish_and_write_block(char* block) {
    // The checksum is taken with its own field counted as eight spaces, so every other field must
    // be final before this call. The largest possible sum, 512 * 255 = 130560, is 377000 in octal
    // and fits six digits.
    memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < block_size; i++) sum += static_cast<unsigned char>(block[i]);
    // Six digits and a NUL; the eighth byte stays a space.
    snprintf(block + 148, 7, "%06o", sum);
    block[154] = '\0';
    write_exact(creating.archive, block, block_size);
}

// The name in the name field, or split at a "/" into prefix and name;
// false when it fits neither way.
bool put_name(char* block, const std::string& name) {
    size_t length = name.size();
    // A name of exactly 100 bytes fills the field without a closing NUL.
    if (length <= 100) {
        memcpy(block, name.data(), length);
        return true;
    }
    // Starting at length - 101 leaves at most 100 bytes after the slash, and stopping at 155 keeps
    // the prefix within its field. For 150 bytes the search starts at 49. A final slash, as
    // directories have, is never the split point, since the name part would be empty. The slash
    // itself is not stored.
    for (size_t slash = length - 101; slash < length - 1 && slash <= 155; slash++) {
        if (name[slash] != '/') continue;
        memcpy(block + 345, name.data(), slash);
        memcpy(block, name.data() + slash + 1, length - slash - 1);
        return true;
    }
    return false;
}

// One "LENGTH keyword=value\n" record; the length counts its own digits.
void add_pax_record(std::string& records, const char* keyword, const std::string& value) {
    size_t body = strlen(keyword) + value.size() + 3;  // " ", "=" and "\n"
    // The length is raised until it agrees with its own digit count. With a body of 98, 99 would
    // need 98 + 2 = 100 and 100 would need 98 + 3 = 101, so the loop settles on 101.
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length) length++;
    records += std::to_string(length) + " " + keyword + "=" + value + "\n";
}

// A pax header of RECORDS for the member that follows it.
void write_pax_header(const std::string& name, const struct stat& st, const std::string& records) {
    char block[block_size] = {};
    size_t base = name.find_last_of('/');
    std::string header_name = "PaxHeaders/" + name.substr(base == std::string::npos ? 0 : base + 1);
    memcpy(block, header_name.data(), header_name.size() < 100 ? header_name.size() : 100);
    put_number_field(block + 100, 8, 0644);
    put_number_field(block + 108, 8, st.st_uid);
    put_number_field(block + 116, 8, st.st_gid);
    put_number_field(block + 124, 12, records.size());
    // This field is only a stand-by for the time: the exact one, negative or not, is in the mtime
    // record.
    put_number_field(block + 136, 12, st.st_mtime < 0 ? 0 : static_cast<uint64_t>(st.st_mtime));
    block[156] = 'x';
    memcpy(block + 257,
           "ustar\0"
           "00",
           8);
    finish_and_write_block(block);
    write_exact(creating.archive, records.data(), records.size());
    // Records are padded like file data: 110 bytes are followed by 402 zeros, and an exact
    // multiple of 512 by none.
    size_t tail = records.size() % block_size;
    if (tail) write_zeros(creating.archive, block_size - tail);
}

// false: the member was not written (reported). A name beyond what the
// header holds, or a link target beyond its 100 bytes, goes into a pax
// header in front; such members, and those whose name uses the prefix,
// carry the POSIX magic, since readers take the prefix only with it.
bool write_member_header(const char* path, const std::string& name, const struct stat& st, const char* hard_target) {
    // Starting from zeros ends the user and group names below, as strncpy copies at most 31 bytes
    // into fields of 32.
    char block[block_size] = {};
    put_number_field(block + 100, 8, st.st_mode & 07777);
    put_number_field(block + 108, 8, st.st_uid);
    put_number_field(block + 116, 8, st.st_gid);
    // The size stays 0 for everything but a regular file stored with its data, so a reader expects
    // the next header right after this one.
    put_number_field(block + 124, 12, 0);
    put_time_field(block + 136, 12, st.st_mtime);
    strncpy(block + 265, cached_user_name(st.st_uid), 31);
    strncpy(block + 297, cached_group_name(st.st_gid), 31);
    std::string stored_name = name;
    std::string link;
    // Tested before the file type, so a further link to a symlink or device also becomes a hard
    // link entry.
    if (hard_target) {
        block[156] = '1';
        link = hard_target;
    } else if (S_ISLNK(st.st_mode)) {
        char* target = read_link_or_warn(path);
        // Nothing has been written yet, so giving up here leaves no partial member in the archive.
        if (!target) return false;
        block[156] = '2';
        link = target;
        free(target);
    } else if (S_ISDIR(st.st_mode)) {
        block[156] = '5';
        stored_name += '/';
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        block[156] = S_ISCHR(st.st_mode) ? '3' : '4';
        put_number_field(block + 329, 8, major(st.st_rdev));
        put_number_field(block + 337, 8, minor(st.st_rdev));
    } else if (S_ISFIFO(st.st_mode)) {
        block[156] = '6';
    } else if (S_ISREG(st.st_mode)) {
        block[156] = '0';
        put_number_field(block + 124, 12, static_cast<uint64_t>(st.st_size));
    } else {
        report_error("%s: unknown file type", path);
        return false;
    }
    std::string records;
    if (!put_name(block, stored_name)) {
        add_pax_record(records, "path", stored_name);
        // Readers that ignore pax records still get the first 100 bytes. put_name fails only on
        // longer names, so that many are there.
        memcpy(block, stored_name.data(), 100);
    }
    memcpy(block + 157, link.data(), link.size() < 100 ? link.size() : 100);
    if (link.size() > 100) add_pax_record(records, "linkpath", link);
    if (!records.empty()) {
        // Readers take a pax member's time as exact: give it in full.
        char when[48];
        // For example, -1.25 is held as (-2, 750000000) and comes out as "-1.250000000".
        long long seconds = st.st_mtim.tv_sec;
        long nanoseconds = st.st_mtim.tv_nsec;
        // Before 1970 the fraction counts towards zero: -0.5 is (-1, 500000000).
        if (seconds < 0 && nanoseconds)
            snprintf(when, sizeof when, "-%lld.%09ld", -(seconds + 1), 1000000000 - nanoseconds);
        else snprintf(when, sizeof when, "%lld.%09ld", seconds, nanoseconds);
        add_pax_record(records, "mtime", when);
        write_pax_header(stored_name, st, records);
    }
    if (!records.empty() || block[345])
        memcpy(block + 257,
               "ustar\0"
               "00",
               8);
    else memcpy(block + 257, "ustar  ", 8);
    finish_and_write_block(block);
    if (creating.verbosity) {
        // With the archive on standard output, names printed there would mix with its data.
        FILE* out = creating.archive == STDOUT_FILENO ? stderr : stdout;
        fprintf(out, "%s\n", stored_name.c_str());
    }
    return true;
}

// The size the header gave: a file that shrank meanwhile is padded with
// zeros, so the archive stays whole for the members after it.
void copy_file_data(const char* path, int fd, uint64_t size) {
    static char buffer[65536];
    uint64_t left = size;
    // Starts above zero so that the loop is entered; afterwards 0 means an early end of file and a
    // negative value a read error.
    ssize_t got = 1;
    while (left && got > 0) {
        size_t chunk = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
        got = read_retrying(fd, buffer, chunk);
        if (got < 0) report_error_errno("read error from '%s'", path);
        if (got <= 0) break;
        write_exact(creating.archive, buffer, static_cast<size_t>(got));
        left -= static_cast<uint64_t>(got);
    }
    // A file that grew is cut at the size in the header, since no more than that is ever read.
    if (!left) return;
    if (got == 0)
        report_error("%s: file shrank by %llu bytes; padding with zeros", path, static_cast<unsigned long long>(left));
    // Both a short file and a read error end up here. The member is still completed with zeros,
    // but the run will exit with 1.
    creating.error = true;
    while (left) {
        size_t chunk = left < 2 * block_size ? static_cast<size_t>(left) : 2 * block_size;
        write_zeros(creating.archive, chunk);
        left -= chunk;
    }
}

// Called for files and directories alike. Returns 1 for a member written or deliberately skipped,
// 0 when it could not be opened or its header could not be written.
int add_to_archive(const char* path, const struct stat* st, void*, int) {
    std::string name = path;
    drop_unsafe_leading_path(name);
    if (name.empty()) return 1;
    if (S_ISSOCK(st->st_mode)) {
        report_error("%s: socket ignored", path);
        return 1;
    }
    const hardlink_entry* matched = nullptr;
    bool first_of_links = false;
    // Directories are left out because their link count does not mean a second name for the same
    // content.
    if (!S_ISDIR(st->st_mode) && st->st_nlink > 1) {
        for (const hardlink_entry& e : creating.links)
            if (e.device == st->st_dev && e.inode == st->st_ino) {
                matched = &e;
                break;
            }
        first_of_links = !matched;
    }
    // Reading the archive while appending to it would feed it its own output.
    if (st->st_dev == creating.archive_device && st->st_ino == creating.archive_inode) {
        report_error("%s: file is the archive; skipping", path);
        return 1;
    }
    int fd = -1;
    if (S_ISREG(st->st_mode) && !matched) {
        // Opened before the header goes out, so an unreadable file leaves no header without data
        // behind.
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            report_error_errno("can't open '%s'", path);
            return 0;
        }
    }
    if (!write_member_header(path, name, *st, matched ? matched->name.c_str() : nullptr)) {
        if (fd >= 0) close(fd);
        return 0;
    }
    if (fd >= 0) {
        copy_file_data(path, fd, static_cast<uint64_t>(st->st_size));
        // A file of 1000 bytes has a tail of 488 and gets 24 zeros, so the next header starts on a
        // block boundary.
        size_t tail = static_cast<size_t>(st->st_size % block_size);
        if (tail) write_zeros(creating.archive, block_size - tail);
        close(fd);
    }
    // Only a member really written may be the target of later links.
    if (first_of_links) creating.links.push_back({st->st_dev, st->st_ino, std::move(name)});
    return 1;
}

// Set by the vfork child when gzip could not be started.
volatile int compressor_exec_errno;

pid_t start_gzip_compressor(int archive) {
    // If gzip dies early, writing to the pipe then fails with EPIPE instead of killing this
    // process.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    checked_pipe(fds);
    compressor_exec_errno = 0;
    // After vfork the parent waits until the child has called exec or _exit, and both share
    // memory. That is how the errno stored by the child is already readable below.
    pid_t pid = vfork();
    if (pid < 0) die_errno("vfork");
    if (pid == 0) {
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        dup2(archive, STDOUT_FILENO);
        char gzip_name[] = "gzip";
        char force[] = "-f";
        char* args[] = {gzip_name, force, nullptr};
        execvp(args[0], args);
        compressor_exec_errno = errno;
        _exit(1);
    }
    // While the parent held a read end too, the death of gzip would not show up as a write error.
    close(fds[0]);
    // The archive's descriptor number now has to lead to the pipe, because creating.archive and
    // create_archive go on using it.
    move_fd(fds[1], archive);
    if (compressor_exec_errno) {
        errno = compressor_exec_errno;
        die_errno("can't execute '%s'", "gzip");
    }
    return pid;
}

}  // namespace

// Closes fd when done. Returns 0 when everything succeeded, 1 after any recorded error.
int create_archive(int fd, int verbosity, bool follow_links, char** operands, bool compress) {
    struct stat st;
    if (fstat(fd, &st) != 0) die_errno("can't stat tar file");
    creating.archive = fd;
    creating.verbosity = verbosity;
    // Taken before the compressor starts, while fd still refers to the real archive and not to the
    // pipe.
    creating.archive_device = st.st_dev;
    creating.archive_inode = st.st_ino;
    pid_t compressor = compress ? start_gzip_compressor(fd) : 0;
    uint32_t walk_flags = walk_recurse;
    if (follow_links) walk_flags |= walk_follow_links;
    for (char** op = operands; *op; op++)
        if (!walk_tree(*op, walk_flags, add_to_archive, add_to_archive, nullptr, 0)) creating.error = true;
    // Two zero blocks mark the end of a tar archive.
    write_zeros(fd, 2 * block_size);
    // gzip finishes only at the end of its input, so this must come before the wait or both
    // processes would wait for each other.
    close(fd);
    if (creating.error) report_error("error exit delayed from previous errors");
    if (compressor) {
        int status;
        if (waitpid_retrying(compressor, &status, 0) < 0) report_error_errno("waitpid");
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) creating.error = true;
    }
    return creating.error ? 1 : 0;
}
