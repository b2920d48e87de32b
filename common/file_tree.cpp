// Engines of the file utilities: copy, remove and walk trees, make
// directories, ask questions.
#include "common/file_tree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "common/inode_table.h"
#include "common/paths.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/scope.h"
#include "core/wrappers.h"

namespace {

// Copies, removes and walks trees by recursion, and makes chains of directories. copy_tree
// examines both ends and hands the source to a helper for directories, links, special files or
// data; copy_directory calls copy_tree again for its entries. Both share the inode table, which
// remembers destination directories, to stop a copy descending into itself, and files with several
// names, to link them again. Removing and walking work relative to an open parent descriptor and
// compare device and inode before entering a directory. A failed entry spoils the final result,
// but its siblings still get their turn.
bool same_file(const struct stat* a, const struct stat* b) { return a->st_dev == b->st_dev && a->st_ino == b->st_ino; }

// Opens a directory that was examined as *expected, refusing one that was
// swapped (for a symbolic link or another directory) since. Reports failures.
DIR* open_examined_directory(int parent_fd, const char* name, const char* path, const struct stat* expected,
                             bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = openat(parent_fd, name, flags);
    if (fd < 0) {
        report_error_errno("can't open '%s'", path);
        return nullptr;
    }
    struct stat now;
    // The check is made on the open descriptor, not on the name, so nothing can be swapped between
    // the check and the reading.
    if (fstat(fd, &now) != 0 || !same_file(&now, expected)) {
        close(fd);
        report_error("can't open '%s': directory changed while being read", path);
        return nullptr;
    }
    // On success the stream owns fd and closedir will close it; on failure fd is still ours to
    // close.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        report_error_errno("can't open '%s'", path);
        close(fd);
    }
    return dir;
}

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Before a retry: 1 retry, 0 declined (skip), -1 failed (reported).
int replace_rule(const char* dest, uint32_t flags, bool confirmed) {
    int saved = errno;
    if (!(flags & (COPY_FORCE | COPY_INTERACTIVE)) && !confirmed) {
        errno = saved;
        report_error_errno("can't create '%s'", dest);
        return -1;
    }
    if ((flags & COPY_INTERACTIVE) && !confirmed) {
        fprintf(stderr, "%s: overwrite '%s'? ", current_applet, dest);
        if (!ask_yes_no()) return 0;
    }
    if (unlink(dest) != 0) {
        errno = saved;
        report_error_errno("can't create '%s'", dest);
        return -1;
    }
    return 1;
}

// Whether path names an entry of the current directory.
bool in_current_directory(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash) return true;
    std::string directory(path, slash == path ? 1 : static_cast<size_t>(slash - path));
    struct stat here, there;
    return stat(".", &here) == 0 && stat(directory.c_str(), &there) == 0 && same_file(&here, &there);
}

int make_link(const char* source, const char* dest, uint32_t flags) {
    // A relative target is read from the link's own directory: elsewhere it
    // would not lead to the source.
    if ((flags & COPY_SYMLINK) && source[0] != '/' && !in_current_directory(dest)) {
        report_error("%s: can make relative symbolic links only in current directory", dest);
        return -1;
    }
    // A hard link is to what a followed link leads to, as a copy would be.
    int link_flags = (flags & (COPY_DEREFERENCE | COPY_DEREFERENCE_TOP)) ? AT_SYMLINK_FOLLOW : 0;
    auto attempt = [&] {
        return (flags & COPY_SYMLINK) ? symlink(source, dest) : linkat(AT_FDCWD, source, AT_FDCWD, dest, link_flags);
    };
    if (attempt() == 0) return 0;
    int rule = replace_rule(dest, flags, false);
    if (rule <= 0) return rule;
    if (attempt() == 0) return 0;
    report_error_errno("can't create link '%s'", dest);
    return -1;
}

// Both times to the nanosecond, so that the copy is neither newer nor older.
void preserve_times(const char* dest, const struct stat* src, int at_flags) {
    const struct timespec times[2] = {src->st_atim, src->st_mtim};
    if (utimensat(AT_FDCWD, dest, times, at_flags) != 0) report_error_errno("can't preserve %s of '%s'", "times", dest);
}

void preserve_attributes(const char* dest, const struct stat* src) {
    preserve_times(dest, src, 0);
    mode_t mode = src->st_mode;
    if (chown(dest, src->st_uid, src->st_gid) != 0) {
        // Set-id bits must not survive onto a file of another owner.
        mode &= ~(S_ISUID | S_ISGID);
        report_error_errno("can't preserve %s of '%s'", "ownership", dest);
    }
    if (chmod(dest, mode & 07777) != 0) report_error_errno("can't preserve %s of '%s'", "permissions", dest);
}

// Regular-file data: the kernel's in-place copy where it can, else read/write.
int copy_data(int src_fd, int dest_fd, bool regular) {
    if (regular) {
        bool copied_any = false;
        for (;;) {
            // Null offsets make the kernel use and advance the descriptors' own positions. If a
            // later round has to fall back to copy_fd, it goes on from where this loop stopped,
            // without repeating or losing data.
            ssize_t n = copy_file_range(src_fd, nullptr, dest_fd, nullptr, 1 << 30, 0);
            if (n > 0) {
                copied_any = true;
                continue;
            }
            // Some pseudo files claim to be empty here; read/write tells the truth.
            if (n == 0 && copied_any) return 0;
            if (n == 0) break;
            if (errno == EINTR) continue;
            // These mean that this pair of files cannot be copied in the kernel, for instance
            // because they are on different file systems. Other errors are real and end the copy.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
                errno == EPERM || errno == ETXTBSY)
                break;
            report_error_errno("write error");
            return -1;
        }
    }
    return copy_fd(src_fd, dest_fd, 0) < 0 ? -1 : 0;
}

// A directory by identity, for the loop checks of the copy and the walk.
struct directory_id {
    dev_t device;
    ino_t inode;
};

// The source directories being copied, outermost first: a followed link
// back to one of them would copy forever.
std::vector<directory_id> copy_ancestors;

int copy_directory(const char* source, const char* dest, const struct stat* src_st, bool dest_exists,
                   const struct stat* dest_st, uint32_t flags) {
    if (!(flags & COPY_RECURSIVE)) {
        report_error("omitting directory '%s'", source);
        return -1;
    }
    for (const directory_id& above : copy_ancestors) {
        if (above.device == src_st->st_dev && above.inode == src_st->st_ino) {
            report_error("file system loop detected at '%s'", source);
            return -1;
        }
    }
    if (inode_table_find(src_st)) {
        report_error("recursion detected, omitting directory '%s'", source);
        return -1;
    }
    mode_t old_umask = 0;
    struct stat made;
    if (dest_exists) {
        if (!S_ISDIR(dest_st->st_mode)) {
            report_error("target '%s' is not a directory", dest);
            return -1;
        }
        made = *dest_st;
    } else {
        old_umask = umask(0);
        mode_t mode = src_st->st_mode & 07777;
        if (!(flags & COPY_PRESERVE)) mode &= ~old_umask;
        int made_ok = mkdir(dest, mode | 0700);
        int saved = errno;
        umask(old_umask);
        errno = saved;
        if (made_ok != 0) {
            report_error_errno("can't create directory '%s'", dest);
            return -1;
        }
        if (lstat(dest, &made) != 0) {
            report_error_errno("can't stat '%s'", dest);
            return -1;
        }
    }
    // A copy into the source itself then stops one level down.
    inode_table_add(&made, "");
    int status = 0;
    bool follow = flags & (COPY_DEREFERENCE | COPY_DEREFERENCE_TOP);
    DIR* dir = open_examined_directory(AT_FDCWD, source, source, src_st, follow);
    if (!dir) {
        status = -1;
    } else {
        copy_ancestors.push_back({src_st->st_dev, src_st->st_ino});
        while (struct dirent* entry = readdir(dir)) {
            if (is_dot_or_dotdot(entry->d_name)) continue;
            char* from = join_path(source, entry->d_name);
            char* to = join_path(dest, entry->d_name);
            if (copy_tree(from, to, flags & ~COPY_DEREFERENCE_TOP) < 0) status = -1;
            free(from);
            free(to);
        }
        copy_ancestors.pop_back();
        closedir(dir);
    }
    if (!dest_exists && chmod(dest, src_st->st_mode & 07777 & ~old_umask) != 0)
        report_error_errno("can't preserve %s of '%s'", "permissions", dest);
    if (flags & COPY_PRESERVE) preserve_attributes(dest, src_st);
    return status;
}

// Symbolic links, devices, FIFOs and sockets made anew rather than read.
int recreate_special(const char* source, const char* dest, const struct stat* src_st, bool dest_exists,
                     const struct stat* dest_st, uint32_t flags) {
    if (dest_exists) {
        // A link put in place of what it leads to would lead only to itself.
        struct stat led_to;
        if (S_ISLNK(src_st->st_mode) && stat(source, &led_to) == 0 && same_file(&led_to, dest_st)) {
            report_error("'%s' and '%s' are the same file", source, dest);
            return -1;
        }
        // What is in the way goes, as a copied file overwrites one (after the
        // question with -i); a directory stays.
        errno = EEXIST;
        int rule = replace_rule(dest, flags, !S_ISDIR(dest_st->st_mode) && !(flags & COPY_INTERACTIVE));
        if (rule <= 0) return rule;
    }
    mode_t mode = src_st->st_mode;
    if (S_ISLNK(mode)) {
        char* target = read_link_or_warn(source);
        if (!target) return 0;
        int made = symlink(target, dest);
        free(target);
        if (made != 0) {
            report_error_errno("can't create symlink '%s'", dest);
            return -1;
        }
        if (flags & COPY_PRESERVE) {
            if (lchown(dest, src_st->st_uid, src_st->st_gid) != 0)
                report_error_errno("can't preserve %s of '%s'", "ownership", dest);
            preserve_times(dest, src_st, AT_SYMLINK_NOFOLLOW);
        }
        return 0;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
        if (mknod(dest, mode, src_st->st_rdev) != 0) {
            report_error_errno("can't create '%s'", dest);
            return -1;
        }
        if (flags & COPY_PRESERVE) preserve_attributes(dest, src_st);
        return 0;
    }
    report_error("unrecognized file '%s' with mode %x", source, static_cast<unsigned>(mode));
    return -1;
}

// A symbolic link whose target is missing: opening it would create the
// target, wherever the link points.
bool dangling_link(const char* path, const struct stat* st) {
    struct stat target;
    return S_ISLNK(st->st_mode) && stat(path, &target) != 0 && errno == ENOENT;
}

int copy_file(const char* source, const char* dest, const struct stat* src_st, bool dest_exists,
              const struct stat* dest_st, uint32_t flags) {
    bool dereferencing = flags & (COPY_DEREFERENCE | COPY_DEREFERENCE_TOP);
    if (!dereferencing) {
        if (S_ISLNK(src_st->st_mode)) return recreate_special(source, dest, src_st, dest_exists, dest_st, flags);
        // Only files with several names can meet themselves again.
        if (src_st->st_nlink > 1) {
            const char* first = inode_table_find(src_st);
            if (first) {
                if (link(first, dest) == 0) return 0;
                // A file in the way is replaced, as a copy would overwrite it
                // (after the question with -i).
                bool overwrite =
                    errno == EEXIST && dest_exists && !S_ISDIR(dest_st->st_mode) && !(flags & COPY_INTERACTIVE);
                int rule = replace_rule(dest, flags, overwrite);
                if (rule <= 0) return rule;
                if (link(first, dest) == 0) return 0;
                report_error_errno("can't create link '%s'", dest);
                return -1;
            }
            inode_table_add(src_st, dest);
        }
    }
    if (dest_exists) {
        // A link to the source itself would be truncated before it is read.
        struct stat target;
        if (stat(dest, &target) == 0 && same_file(&target, src_st)) {
            report_error("'%s' and '%s' are the same file", source, dest);
            return -1;
        }
    }
    bool confirmed = false;
    if (dest_exists && dangling_link(dest, dest_st)) {
        if (!(flags & COPY_FORCE)) {
            report_error("not writing through dangling symlink '%s'", dest);
            return -1;
        }
        // Forced: the link itself is replaced by the copy.
        if (unlink(dest) != 0) {
            report_error_errno("can't remove '%s'", dest);
            return -1;
        }
        dest_exists = false;
    }
    if (dest_exists && (flags & COPY_INTERACTIVE)) {
        // Ask before the destination is truncated, not after.
        fprintf(stderr, "%s: overwrite '%s'? ", current_applet, dest);
        if (!ask_yes_no()) return 0;
        confirmed = true;
    }
    int src_fd = open_or_warn(source, O_RDONLY | O_CLOEXEC | (dereferencing ? 0 : O_NOFOLLOW));
    if (src_fd < 0) return -1;
    bool regular = S_ISREG(src_st->st_mode);
    // Set-id bits never reach a new file owned by whoever copies: only the
    // preserving chmod after chown puts them back.
    mode_t create_mode = regular ? (src_st->st_mode & 07777 & ~(S_ISUID | S_ISGID)) : 0666;
    // O_EXCL for a name that was free: a file made by this copy is ours to
    // remove again if the copy fails.
    bool made_here = !dest_exists;
    int dest_fd = open(dest, O_WRONLY | O_CREAT | O_CLOEXEC | (made_here ? O_EXCL : O_TRUNC), create_mode);
    if (dest_fd < 0) {
        int rule = replace_rule(dest, flags, confirmed);
        if (rule <= 0) {
            close(src_fd);
            return rule;
        }
        dest_fd = open_or_warn(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        if (dest_fd < 0) {
            close(src_fd);
            return -1;
        }
        made_here = true;
    }
    int status = copy_data(src_fd, dest_fd, regular);
    close(src_fd);
    if (close(dest_fd) != 0) {
        report_error_errno("error writing to '%s'", dest);
        status = -1;
    }
    if (status < 0) {
        // A half-written new file must not pass for a copy.
        if (made_here) unlink(dest);
        return status;
    }
    // Devices read as data keep the new file's own attributes.
    if (!regular) return status;
    if (flags & COPY_PRESERVE) preserve_attributes(dest, src_st);
    return status;
}

}  // namespace

int copy_tree(const char* source, const char* dest, uint32_t flags) {
    struct stat src_st;
    int examined = (flags & (COPY_DEREFERENCE | COPY_DEREFERENCE_TOP)) ? stat(source, &src_st) : lstat(source, &src_st);
    if (examined != 0) {
        if (flags & (COPY_HARD_LINK | COPY_SYMLINK)) return make_link(source, dest, flags);
        report_error_errno("can't stat '%s'", source);
        return -1;
    }
    struct stat dest_st;
    bool dest_exists = false;
    if (lstat(dest, &dest_st) == 0) {
        dest_exists = true;
        if (same_file(&src_st, &dest_st)) {
            report_error("'%s' and '%s' are the same file", source, dest);
            return -1;
        }
    } else if (errno != ENOENT) {
        report_error_errno("can't stat '%s'", dest);
        return -1;
    }
    if (dest_exists && !S_ISDIR(src_st.st_mode)) {
        if (flags & COPY_NO_CLOBBER) return 0;
        const struct timespec &from = src_st.st_mtim, &to = dest_st.st_mtim;
        bool source_newer = from.tv_sec > to.tv_sec || (from.tv_sec == to.tv_sec && from.tv_nsec > to.tv_nsec);
        if ((flags & COPY_UPDATE) && !source_newer) return 0;
    }
    if (S_ISDIR(src_st.st_mode)) return copy_directory(source, dest, &src_st, dest_exists, &dest_st, flags);
    if (flags & (COPY_HARD_LINK | COPY_SYMLINK)) return make_link(source, dest, flags);
    if ((flags & COPY_RECURSIVE) && !S_ISREG(src_st.st_mode))
        return recreate_special(source, dest, &src_st, dest_exists, &dest_st, flags);
    return copy_file(source, dest, &src_st, dest_exists, &dest_st, flags);
}

namespace {

bool stdin_is_terminal() { return isatty(STDIN_FILENO); }

// Removes name within parent_fd; path is its full name for messages.
// Directories are entered by descriptor, so a component swapped for a
// symbolic link mid-way never leads outside the tree.
int remove_at(int parent_fd, const char* name, const char* path, uint32_t flags) {
    struct stat st;
    if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            if (flags & REMOVE_FORCE) return 0;
            report_error_errno("can't remove '%s'", path);
            return -1;
        }
        report_error_errno("can't stat '%s'", path);
        return -1;
    }
    bool interactive = flags & REMOVE_INTERACTIVE;
    bool forced = flags & REMOVE_FORCE;
    if (S_ISDIR(st.st_mode)) {
        if (!(flags & REMOVE_RECURSIVE)) {
            report_error("%s: is a directory", path);
            return -1;
        }
        if (interactive || (!forced && faccessat(parent_fd, name, W_OK, 0) != 0 && stdin_is_terminal())) {
            fprintf(stderr, "%s: descend into directory '%s'? ", current_applet, path);
            if (!ask_yes_no()) return 0;
        }
        DIR* dir = open_examined_directory(parent_fd, name, path, &st, false);
        if (!dir) return -1;
        int status = 0;
        int fd = dirfd(dir);
        while (struct dirent* entry = readdir(dir)) {
            if (is_dot_or_dotdot(entry->d_name)) continue;
            char* sub = join_path(path, entry->d_name);
            if (remove_at(fd, entry->d_name, sub, flags) < 0) status = -1;
            free(sub);
        }
        if (closedir(dir) != 0) {
            report_error_errno("can't close '%s'", path);
            status = -1;
        }
        if (interactive) {
            fprintf(stderr, "%s: remove directory '%s'? ", current_applet, path);
            if (!ask_yes_no()) return status;
        }
        if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) {
            report_error_errno("can't remove '%s'", path);
            return -1;
        }
        return status;
    }
    if (interactive ||
        (!forced && !S_ISLNK(st.st_mode) && faccessat(parent_fd, name, W_OK, 0) != 0 && stdin_is_terminal())) {
        fprintf(stderr, "%s: remove '%s'? ", current_applet, path);
        if (!ask_yes_no()) return 0;
    }
    if (unlinkat(parent_fd, name, 0) != 0) {
        report_error_errno("can't remove '%s'", path);
        return -1;
    }
    return 0;
}

}  // namespace

int remove_tree(const char* path, uint32_t flags) { return remove_at(AT_FDCWD, path, path, flags); }

namespace {

struct tree_walk {
    uint32_t flags;
    walk_action file_action;
    walk_action dir_action;
    walk_action descend_check;
    void* user_data;
    char* path;  // the entry being visited; entries below are appended in place
    size_t capacity;
    dev_t top_device;
    // The directories being read, outermost first: a directory met again
    // below itself (through a followed link or a bind mount) is a loop.
    std::vector<directory_id> above;
    // One buffer of directory entries per level, kept for the whole walk.
    std::vector<std::unique_ptr<char[]>> entry_buffers;
};

constexpr size_t entry_buffer_size = 32768;
// Below this many levels a directory being read stays open while its
// subdirectories are walked; deeper down it is closed meanwhile and opened
// again through "..", so a deep tree does not run out of descriptors (nor of
// memory: deeper levels read into small buffers).
constexpr size_t open_levels = 64;
constexpr size_t deep_entry_buffer_size = 4096;

// A directory being read below open_levels: handed to the walk of each
// entry, which may close it while walking a subdirectory and must then open
// it again at the same place.
struct released_parent {
    int fd;
    size_t path_length;  // its path is the first path_length bytes of the walk's path
    off_t position;      // where its reading stood
};

// The path handed over is the shared buffer, which changes with the next entry and may move when
// it grows. A callback that wants to keep the path must copy it.
int call_action(walk_action action, const tree_walk* w, const struct stat* st, int depth) {
    return action ? action(w->path, st, w->user_data, depth) : 1;
}

// File types a directory entry can tell without an examination. Directories
// are examined anyway (the callback and the swap check need the full record),
// and so is anything of a type not listed here.
mode_t told_type(unsigned char d_type) {
    switch (d_type) {
    case DT_REG:
    case DT_LNK:
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK: return DTTOIF(d_type);
    default: return 0;
    }
}

struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

int walk_entry(tree_walk* w, int parent_fd, const char* name, size_t length, unsigned char d_type, int depth,
               released_parent* parent = nullptr);

// Reads the open directory fd (examined as *st) and walks its entries.
// Entries are read straight from getdents64 into a buffer kept for the
// level: no stream set-up per directory. Deep down fd may be replaced by the
// same directory opened again (-1 if that failed).
int walk_contents(tree_walk* w, int& fd, size_t length, int depth) {
    size_t level = static_cast<size_t>(depth);
    bool deep = level >= open_levels;
    size_t buffer_size = deep ? deep_entry_buffer_size : entry_buffer_size;
    if (w->entry_buffers.size() <= level) w->entry_buffers.resize(level + 1);
    if (!w->entry_buffers[level]) w->entry_buffers[level].reset(new char[buffer_size]);
    char* buffer = w->entry_buffers[level].get();
    released_parent parent{fd, length, 0};
    int status = 1;
    // Entries are joined as join_path would: no second slash after one that ends the path.
    size_t base = length > 0 && w->path[length - 1] == '/' ? length : length + 1;
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buffer, buffer_size);
        if (got <= 0) {
            if (got < 0) {
                if (!(w->flags & walk_quiet)) report_error_text(w->path);
                status = 0;
            }
            break;
        }
        for (long offset = 0; offset < got;) {
            auto* entry = reinterpret_cast<linux_dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (is_dot_or_dotdot(entry->d_name)) continue;
            size_t name_length = strlen(entry->d_name);
            size_t sub_length = base + name_length;
            if (sub_length >= w->capacity) {
                w->capacity = sub_length * 2;
                w->path = static_cast<char*>(checked_realloc(w->path, w->capacity));
            }
            w->path[length] = '/';
            memcpy(w->path + base, entry->d_name, name_length + 1);
            if (!walk_entry(w, fd, entry->d_name, sub_length, entry->d_type, depth + 1, deep ? &parent : nullptr))
                status = 0;
            w->path[length] = '\0';
            if (parent.fd != fd) {
                // Closed and opened again by the walk of a subdirectory; the
                // entries left in the buffer are read on as they are.
                fd = parent.fd;
                if (fd < 0) return 0;
            }
        }
    }
    return status;
}

// Opens the released parent again after a subdirectory of it (open as
// child_fd) was walked: through "..", or by its path where ".." leads
// elsewhere (a followed link); it must be the directory it was.
void reopen_parent(tree_walk* w, released_parent* parent, int child_fd, bool follow) {
    const directory_id& id = w->above.back();
    auto same = [&id](int fd) {
        struct stat st;
        return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode;
    };
    int fd = openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!same(fd)) {
        if (fd >= 0) close(fd);
        std::string path(w->path, parent->path_length);
        fd = openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (!same(fd)) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    if (fd >= 0 && lseek(fd, parent->position, SEEK_SET) != parent->position) {
        close(fd);
        fd = -1;
    }
    if (fd < 0 && !(w->flags & walk_quiet)) {
        char saved = w->path[parent->path_length];
        w->path[parent->path_length] = '\0';
        errno = ESTALE;
        report_error_text(w->path);
        w->path[parent->path_length] = saved;
    }
    parent->fd = fd;
}

// Whether the directory is one of those being read above it; reported.
bool is_loop(const tree_walk* w, const struct stat* st) {
    for (const directory_id& id : w->above) {
        if (id.device == st->st_dev && id.inode == st->st_ino) {
            if (!(w->flags & walk_quiet)) {
                fflush(stdout);
                report_error("file system loop detected at '%s'", w->path);
            }
            return true;
        }
    }
    return false;
}

// Visits w->path, the first `length` bytes of the buffer, which is `name`
// within parent_fd. Working relative to the open parent spares the kernel a
// walk of the whole path for every entry. d_type is DT_UNKNOWN at the top.
int walk_entry(tree_walk* w, int parent_fd, const char* name, size_t length, unsigned char d_type, int depth,
               released_parent* parent) {
    uint32_t flags = w->flags;
    bool follow = (flags & walk_follow_links) || (depth == 0 && (flags & walk_follow_top));
    bool report = !(flags & walk_quiet);
    bool pre_order = !(flags & walk_depth_first) && w->dir_action;
    int open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    struct stat st;
    if (flags & walk_type_only) {
        mode_t type = told_type(d_type);
        if (type && !(follow && S_ISLNK(type))) {
            st = {};
            st.st_mode = type;
            return call_action(w->file_action, w, &st, depth);
        }
    }
    int fd = -1;
    if (d_type == DT_DIR && (flags & walk_recurse) && !pre_order) {
        // Nothing runs between the examination and the reading: the open
        // directory itself is examined, one look-up instead of two.
        fd = openat(parent_fd, name, open_flags);
        if (fd >= 0 && fstat(fd, &st) != 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        if (fstatat(parent_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
            if ((flags & walk_dangling_ok) && follow && errno == ENOENT &&
                fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                return call_action(w->file_action, w, &st, depth);
            if (report) report_error_text(w->path);
            return 0;
        }
        if (!S_ISDIR(st.st_mode)) return call_action(w->file_action, w, &st, depth);
        if (!(flags & walk_recurse)) return call_action(w->dir_action, w, &st, depth);
    }
    auto close_fd = scope_exit([&fd] {
        if (fd >= 0) close(fd);
    });
    if (depth == 0) w->top_device = st.st_dev;
    if (is_loop(w, &st)) return 0;
    if (pre_order) {
        int result = call_action(w->dir_action, w, &st, depth);
        if (result == 0) {
            if (report) report_error_text(w->path);
            return 0;
        }
        if (result == 2) return 1;
    }
    bool descend = !((flags & walk_same_device) && st.st_dev != w->top_device);
    if (descend && w->descend_check) {
        int result = call_action(w->descend_check, w, &st, depth);
        if (result == 0) return 0;
        descend = result == 1;
    }
    int status = 1;
    if (descend) {
        if (fd < 0) {
            // The directory must still be the one examined: a swap for a link
            // (or another directory) since then would lead the walk outside
            // the tree.
            fd = openat(parent_fd, name, open_flags);
            struct stat now;
            if (fd >= 0 && (fstat(fd, &now) != 0 || !same_file(&now, &st))) {
                close(fd);
                fd = -1;
                errno = ESTALE;
            }
            if (fd < 0) {
                bool swapped = errno == ESTALE;
                if (report) report_error_text(w->path);
                // A directory that cannot be read is still visited after
                // (what there is of) its contents.
                if (!swapped && (flags & walk_depth_first) && w->dir_action) call_action(w->dir_action, w, &st, depth);
                return 0;
            }
        }
        // Deep down, the directory being read above waits closed.
        bool released = false;
        if (parent) {
            parent->position = lseek(parent->fd, 0, SEEK_CUR);
            if (parent->position >= 0) {
                close(parent->fd);
                released = true;
            }
        }
        w->above.push_back({st.st_dev, st.st_ino});
        status = walk_contents(w, fd, length, depth);
        w->above.pop_back();
        if (released) reopen_parent(w, parent, fd, follow);
    }
    close(fd);
    fd = -1;
    if ((flags & walk_depth_first) && w->dir_action) {
        if (call_action(w->dir_action, w, &st, depth) == 0) {
            if (report) report_error_text(w->path);
            return 0;
        }
    }
    return status;
}

}  // namespace

int walk_tree(const char* path, uint32_t flags, walk_action file_action, walk_action dir_action, void* user_data,
              int depth, walk_action descend_check) {
    size_t length = strlen(path);
    tree_walk w{flags, file_action, dir_action, descend_check, user_data, nullptr, length + 256, 0, {}, {}};
    w.path = static_cast<char*>(checked_malloc(w.capacity));
    memcpy(w.path, path, length + 1);
    int result = walk_entry(&w, AT_FDCWD, path, length, DT_UNKNOWN, depth);
    free(w.path);
    return result;
}

namespace {

// After mkdir failed: is path a directory already? errno is kept for the report.
// A parent is named without the slashes that follow it.
void report_created(const char* path, bool parent) {
    int length = static_cast<int>(strlen(path));
    while (parent && length > 1 && path[length - 1] == '/') length--;
    printf("%s: created directory '%.*s'\n", current_applet, length, path);
}

// After mkdir failed: is path a directory already? errno is kept for the report.
bool existing_directory_after_failure(const char* path) {
    int saved = errno;
    struct stat st;
    // stat follows links, so a symbolic link to a directory is accepted as one.
    bool ok = (saved == EEXIST || saved == EISDIR) && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    errno = saved;
    return ok;
}

}  // namespace

int make_dirs(const char* path, long mode, uint32_t flags) {
    if (strcmp(path, ".") == 0) return 0;
    // The directory is born with no more than the asked bits; chmod then makes
    // them exact (the umask may have taken some, and mkdir ignores set-id bits).
    mode_t create_mode = mode == -1 ? 0777 : static_cast<mode_t>(mode) & 0777;
    bool created = false;
    if (!(flags & MAKE_DIRS_PARENTS)) {
        if (mkdir(path, create_mode) != 0) {
            report_error_errno("can't %s directory '%s'", "create", path);
            return -1;
        }
        created = true;
    } else {
        char* copy = checked_strdup(path);
        mode_t old_umask = 0;
        bool umask_lowered = false;
        int status = 0;
        char* p = copy;
        while (*p == '/') p++;
        for (;;) {
            char* slash = strchr(p, '/');
            char* after = slash;
            if (after)
                while (*after == '/') after++;
            if (!slash || !*after) break;  // p starts the last component
            char saved = *after;
            *after = '\0';
            if (!umask_lowered) {
                old_umask = umask(0);
                umask(old_umask & ~0300);
                umask_lowered = true;
            }
            if (mkdir(copy, 0777) == 0) {
                if (flags & MAKE_DIRS_VERBOSE) report_created(copy, true);
            } else if (!existing_directory_after_failure(copy)) {
                report_error_errno("can't %s directory '%s'", "create", copy);
                status = -1;
            }
            *after = saved;
            if (status < 0) break;
            p = after;
        }
        if (umask_lowered) umask(old_umask);
        free(copy);
        if (status < 0) return -1;
        if (mkdir(path, create_mode) == 0) {
            created = true;
        } else if (!existing_directory_after_failure(path)) {
            report_error_errno("can't %s directory '%s'", "create", path);
            return -1;
        }
    }
    if (created && (flags & MAKE_DIRS_VERBOSE)) report_created(path, false);
    if (created && mode != -1 && chmod(path, static_cast<mode_t>(mode)) != 0) {
        report_error_errno("can't %s directory '%s'", "set permissions of", path);
        return -1;
    }
    return 0;
}

bool path_is_directory(const char* path, bool follow) {
    struct stat st;
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) return false;
    return S_ISDIR(st.st_mode);
}

bool ask_yes_no() {
    char* line = nullptr;
    size_t size = 0;
    // Reads the whole line, so the rest of an answer such as "yes" does not reach the next
    // question. End of input or an error counts as no.
    ssize_t len = getline(&line, &size, stdin);
    bool yes = false;
    if (len > 0) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        yes = *p == 'y' || *p == 'Y';
    }
    // getline may have allocated the buffer even when it failed.
    free(line);
    return yes;
}
