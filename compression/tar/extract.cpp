// Extraction. Every name is resolved one component at a time from the
// directory we started in, never following a symbolic link, so that no
// member can write, chmod or chown anything outside that directory.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "common/accounts.h"
#include "compression/tar/tar.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

int target_fd = -1;
// The directory of the previous member, kept open for the next one.
std::string cached_dir_path;
int cached_dir_fd = -1;

void forget_cached_dir() {
    if (cached_dir_fd >= 0) close(cached_dir_fd);
    cached_dir_fd = -1;
    cached_dir_path.clear();
}

enum class parent_result { ok, refused, failed };

// Opens the directory holding the last component of name; *base gets that
// component ("." for the target itself). Creates missing directories when
// asked.
parent_result open_parent(char* name, bool create, int* dir_fd, const char** base) {
    if (target_fd < 0) {
        target_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (target_fd < 0) die_errno("can't open '%s'", ".");
    }
    // Drop "." components and repeated slashes.
    char* out = name;
    const char* in = name;
    while (*in) {
        while (*in == '/') in++;
        const char* end = strchrnul(in, '/');
        size_t len = static_cast<size_t>(end - in);
        if (len == 0 || (len == 1 && in[0] == '.')) {
            in = end;
            continue;
        }
        if (out != name) *out++ = '/';
        memmove(out, in, len);
        out += len;
        in = end;
    }
    *out = '\0';
    char* slash = strrchr(name, '/');
    if (!*name) {
        *dir_fd = target_fd;
        *base = ".";
        return parent_result::ok;
    }
    if (!slash) {
        *dir_fd = target_fd;
        *base = name;
        return parent_result::ok;
    }
    *slash = '\0';
    *base = slash + 1;
    if (cached_dir_fd >= 0 && cached_dir_path == name) {
        *slash = '/';
        *dir_fd = cached_dir_fd;
        return parent_result::ok;
    }
    forget_cached_dir();
    int fd = target_fd;
    char* component = name;
    parent_result result = parent_result::ok;
    for (;;) {
        char* next = strchr(component, '/');
        if (next) *next = '\0';
        if (strcmp(component, "..") == 0) {
            result = parent_result::refused;
            errno = EPERM;
        } else {
            int sub = openat(fd, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 && errno == ENOENT && create) {
                mkdirat(fd, component, 0777);
                sub = openat(fd, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (sub < 0) {
                struct stat st;
                result = (errno == ELOOP || errno == ENOTDIR) &&
                                 fstatat(fd, component, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
                             ? parent_result::refused
                             : parent_result::failed;
            } else {
                if (fd != target_fd) close(fd);
                fd = sub;
            }
        }
        if (next) *next = '/';
        if (result != parent_result::ok || !next) break;
        component = next + 1;
    }
    if (result != parent_result::ok) {
        if (fd != target_fd) close(fd);
        *slash = '/';
        return result;
    }
    cached_dir_path = name;
    cached_dir_fd = fd;
    *slash = '/';
    *dir_fd = fd;
    return parent_result::ok;
}

// Reports a member that cannot be placed; false.
bool report_unplaceable(const char* name, parent_result result) {
    if (result == parent_result::refused) report_error("%s: path through a symlink or '..', skipped", name);
    else report_error_errno("can't create '%s'", name);
    return false;
}

// Ids of the names in the header when the account files know them; the
// last lookups are kept, members mostly share their owner.
uid_t owner_uid(const member_header& h) {
    static std::string last_name;
    static uid_t last_uid;
    static bool last_known;
    if (h.user_name.empty()) return h.uid;
    if (last_name != h.user_name) {
        last_name = h.user_name;
        const user_record* user = user_by_name(h.user_name.c_str());
        last_known = user != nullptr;
        if (user) last_uid = user->uid;
    }
    return last_known ? last_uid : h.uid;
}

gid_t owner_gid(const member_header& h) {
    static std::string last_name;
    static gid_t last_gid;
    static bool last_known;
    if (h.group_name.empty()) return h.gid;
    if (last_name != h.group_name) {
        last_name = h.group_name;
        const group_record* group = group_by_name(h.group_name.c_str());
        last_known = group != nullptr;
        if (group) last_gid = group->gid;
    }
    return last_known ? last_gid : h.gid;
}

// The member's modification time, and its access time when the archive
// recorded one (otherwise it stays the time of extraction).
void member_times(const member_header& h, struct timespec times[2]) {
    times[0] = h.has_atime ? timespec{static_cast<time_t>(h.atime), h.atime_nsec} : timespec{0, UTIME_OMIT};
    times[1] = {static_cast<time_t>(h.mtime), h.mtime_nsec};
}

// Directories get their times after the last member, since every member
// written into one changes its time again.
struct directory_time {
    std::string path;
    struct timespec times[2];
};
std::vector<directory_time> directory_times;

// Owner, mode and times, through fd when there is one, else by name in
// dir_fd without following a link.
void apply_attributes(archive_reader& r, int fd, int dir_fd, const char* base) {
    const member_header& h = r.header;
    mode_t mode = h.mode & 07777;
    bool owner_set = false;
    if (!(r.flags & EXTRACT_KEEP_OWNER)) {
        uid_t uid = owner_uid(h);
        gid_t gid = owner_gid(h);
        owner_set = (fd >= 0 ? fchown(fd, uid, gid) : fchownat(dir_fd, base, uid, gid, AT_SYMLINK_NOFOLLOW)) == 0;
    }
    // Set-id bits only on a file that really belongs to the archived owner.
    if (!owner_set) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (!(r.flags & EXTRACT_KEEP_MODE)) {
        if (fd >= 0) fchmod(fd, mode);
        else fchmodat(dir_fd, base, mode, AT_SYMLINK_NOFOLLOW);
    }
    if (r.flags & EXTRACT_RESTORE_TIME) {
        struct timespec times[2];
        member_times(h, times);
        if (S_ISDIR(h.mode)) {
            // Also when the run ends early, for what was extracted so far.
            if (directory_times.empty()) atexit(finish_extraction);
            directory_times.push_back({h.name, {times[0], times[1]}});
        } else if (fd >= 0) futimens(fd, times);
        else utimensat(dir_fd, base, times, AT_SYMLINK_NOFOLLOW);
    }
}

}  // namespace

void extract_member(archive_reader& r) {
    member_header& h = r.header;
    // Placing the member rewrites the path in place.
    std::string path = h.name;
    char* name = path.data();
    // Nothing is left of a name that pointed outside (such as "/" or "..").
    // Anything but a directory also needs a name of its own.
    bool empty = true;
    for (const char* p = name; *p; p++)
        if (*p != '/' && (*p != '.' || S_ISDIR(h.mode))) empty = false;
    if (empty && (!S_ISDIR(h.mode) || !*name)) {
        skip_member_data(r);
        return;
    }
    const std::string& shown = h.name;
    int dir_fd;
    const char* base;
    parent_result placed = open_parent(name, r.flags & EXTRACT_MAKE_PARENTS, &dir_fd, &base);
    if (placed != parent_result::ok) {
        report_unplaceable(shown.c_str(), placed);
        r.failed = true;
        skip_member_data(r);
        return;
    }
    bool hard_link = S_ISREG(h.mode) && !h.link_target.empty();
    std::string target;
    if (hard_link) {
        target = h.link_target;
        drop_unsafe_leading_path(target);
    }
    if (r.flags & EXTRACT_REPLACE) {
        if (hard_link && target == shown) return;
        if (!S_ISDIR(h.mode) && unlinkat(dir_fd, base, 0) != 0 && errno != ENOENT)
            die_errno("can't remove old file %s", shown.c_str());
    }
    if (hard_link) {
        // The target is placed by the same rules; a cached directory may be
        // replaced by its lookup, so the member's own directory is kept open.
        int own_dir = dup(dir_fd);
        const std::string own_base = base;
        std::string target_path = target;
        int target_dir;
        const char* target_base;
        parent_result found = open_parent(target_path.data(), false, &target_dir, &target_base);
        if (own_dir < 0 || found != parent_result::ok ||
            linkat(target_dir, target_base, own_dir, own_base.c_str(), 0) != 0) {
            if (found == parent_result::refused) errno = ELOOP;
            report_error_errno("can't create %slink from %s to %s", "hard", shown.c_str(), target.c_str());
            r.failed = true;
        }
        if (own_dir >= 0) close(own_dir);
        return;
    }
    switch (h.mode & S_IFMT) {
    case S_IFREG: {
        int fd = openat(dir_fd, base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, h.mode & 0777);
        if (fd < 0) die_errno("can't open '%s'", shown.c_str());
        copy_exact_or_die(r.fd, fd, h.size);
        apply_attributes(r, fd, dir_fd, base);
        checked_close(fd);
        break;
    }
    case S_IFDIR: {
        if (mkdirat(dir_fd, base, h.mode & 0777) != 0 && errno != EEXIST && errno != EISDIR) {
            report_error_errno("can't make dir %s", shown.c_str());
            r.failed = true;
            break;
        }
        // What exists under the name may be a symbolic link: never follow it.
        int fd = openat(dir_fd, base, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            report_error_errno("can't make dir %s", shown.c_str());
            r.failed = true;
            break;
        }
        apply_attributes(r, fd, dir_fd, base);
        close(fd);
        break;
    }
    case S_IFLNK:
        if (symlinkat(h.link_target.c_str(), dir_fd, base) != 0) {
            report_error_errno("can't create %slink from %s to %s", "sym", shown.c_str(), h.link_target.c_str());
            r.failed = true;
        } else if (r.flags & EXTRACT_RESTORE_TIME) {
            struct timespec times[2];
            member_times(h, times);
            utimensat(dir_fd, base, times, AT_SYMLINK_NOFOLLOW);
        }
        break;
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
    case S_IFSOCK:
        if (mknodat(dir_fd, base, h.mode & (S_IFMT | 0777), h.device) != 0) {
            report_error_errno("can't create node %s", shown.c_str());
            r.failed = true;
            break;
        }
        apply_attributes(r, -1, dir_fd, base);
        break;
    default: die("unrecognized file type");
    }
}

void finish_extraction() {
    // Placed again by the same rules: nothing outside the target is touched.
    for (directory_time& d : directory_times) {
        int dir_fd;
        const char* base;
        if (open_parent(d.path.data(), false, &dir_fd, &base) == parent_result::ok)
            utimensat(dir_fd, base, d.times, AT_SYMLINK_NOFOLLOW);
    }
    directory_times.clear();
}
