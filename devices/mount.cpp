// mount: attach filesystems from the command line, /etc/fstab or /proc/mounts.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <mntent.h>
#include <netdb.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <string>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/options.h"
#include "common/paths.h"
#include "common/readers.h"
#include "common/strings.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "devices/mount_table.h"

namespace {

// Turns option words, operands and mount tables into mount calls. mount_main gathers the words
// from "--word", -o, -r and -w into one comma-separated text, then lists mounts, changes
// propagation, or hands entries from the command line or a table to mount_one. There the text is
// split into kernel flags and leftover data for the filesystem, and image files get a loop device
// before the kernel is called. attached_loop must name a newly bound device while mounting is
// tried, since mount_with_fallback may end the applet. Errors travel in errno, so mount_one saves
// it around the cleanup.
enum class word_effect : uint8_t { set, clear };

// An entry with no bits, such as "loop" or "_netdev", still matters: the word is recognised and so
// doesn't end up in the data for the filesystem.
struct option_word {
    const char* word;
    word_effect effect;
    uint32_t bits;
};

// Searched in this order; the first match counts.
constexpr option_word mount_option_words[] = {
    {"loop", word_effect::set, 0},
    {"defaults", word_effect::set, 0},
    {"noauto", word_effect::set, noauto_bit},
    {"sw", word_effect::set, swap_bit},
    {"swap", word_effect::set, swap_bit},
    {"_netdev", word_effect::set, 0},
    {"nosuid", word_effect::set, MS_NOSUID},
    {"suid", word_effect::clear, MS_NOSUID},
    {"dev", word_effect::clear, MS_NODEV},
    {"nodev", word_effect::set, MS_NODEV},
    {"exec", word_effect::clear, MS_NOEXEC},
    {"noexec", word_effect::set, MS_NOEXEC},
    {"sync", word_effect::set, MS_SYNCHRONOUS},
    {"dirsync", word_effect::set, MS_DIRSYNC},
    {"async", word_effect::clear, MS_SYNCHRONOUS},
    {"atime", word_effect::clear, MS_NOATIME},
    {"noatime", word_effect::set, MS_NOATIME},
    {"diratime", word_effect::clear, MS_NODIRATIME},
    {"nodiratime", word_effect::set, MS_NODIRATIME},
    {"mand", word_effect::set, MS_MANDLOCK},
    {"nomand", word_effect::clear, MS_MANDLOCK},
    {"relatime", word_effect::set, MS_RELATIME},
    {"norelatime", word_effect::clear, MS_RELATIME},
    {"loud", word_effect::clear, MS_SILENT},
    {"rbind", word_effect::set, MS_BIND | MS_REC},
    // Linux has no union flag; its old number now means nosymfollow, which
    // would quietly stop symbolic links on the mount.
    {"union", word_effect::set, 0},
    {"bind", word_effect::set, MS_BIND},
    {"move", word_effect::set, MS_MOVE},
    {"make-shared", word_effect::set, MS_SHARED},
    {"make-slave", word_effect::set, MS_SLAVE},
    {"make-private", word_effect::set, MS_PRIVATE},
    {"make-unbindable", word_effect::set, MS_UNBINDABLE},
    {"make-rshared", word_effect::set, MS_SHARED | MS_REC},
    {"make-rslave", word_effect::set, MS_SLAVE | MS_REC},
    {"make-rprivate", word_effect::set, MS_PRIVATE | MS_REC},
    {"make-runbindable", word_effect::set, MS_UNBINDABLE | MS_REC},
    {"ro", word_effect::set, MS_RDONLY},
    {"rw", word_effect::clear, MS_RDONLY},
    {"remount", word_effect::set, MS_REMOUNT},
};

constexpr uint32_t propagation_flags = MS_SHARED | MS_SLAVE | MS_PRIVATE | MS_UNBINDABLE;
// Per-mount flags that a plain remount resets unless they are given again.
constexpr uint32_t kept_on_remount = MS_NOSUID | MS_NODEV | MS_NOEXEC;

// word points into a longer list and has no terminator, so the lengths are compared first; without
// that "no" would match "noauto".
const option_word* find_option_word(const char* word, size_t len) {
    for (const option_word& w : mount_option_words)
        if (strlen(w.word) == len && strncasecmp(w.word, word, len) == 0) return &w;
    return nullptr;
}

// Calls visit(word, length) for each non-empty comma-separated word.
template <typename F>
void for_each_word(const char* text, F visit) {
    if (!text) return;
    for (const char* p = text;;) {
        // strchrnul gives the end of the text when no comma is left, so the last word needs no
        // case of its own. "ro,,nosuid" yields "ro" and "nosuid".
        const char* comma = strchrnul(p, ',');
        if (comma > p) visit(p, static_cast<size_t>(comma - p));
        if (!*comma) break;
        p = comma + 1;
    }
}

// Compares with regard to case, unlike find_option_word and word_named. A null text holds no
// words.
bool has_word(const char* text, const char* word, size_t len) {
    bool found = false;
    for_each_word(text, [&](const char* w, size_t n) {
        if (n == len && strncmp(w, word, len) == 0) found = true;
    });
    return found;
}

}  // namespace

// Words act from left to right, so "ro,rw" ends writable. Unknown words are joined in *collected,
// which must start null or heap-allocated and belongs to the caller afterwards; with a null
// collected they are dropped. "nosuid,size=10m,mode=755" gives MS_SILENT | MS_NOSUID and the data
// "size=10m,mode=755".
uint32_t mount_options_to_flags(const char* text, char** collected) {
    uint32_t flags = MS_SILENT;
    for_each_word(text, [&](const char* word, size_t len) {
        if (const option_word* w = find_option_word(word, len)) {
            if (w->effect == word_effect::set) flags |= w->bits;
            else flags &= ~w->bits;
        } else if (collected) {
            char* old = *collected;
            *collected =
                old ? checked_asprintf("%s,%.*s", old, static_cast<int>(len), word) : checked_strndup(word, len);
            free(old);
        }
    });
    return flags;
}

// *text must be null or heap-allocated, as it is freed and replaced. Adding "ro,noatime" to
// "rw,noatime" gives "rw,noatime,ro", which mounts read-only because the later word acts last.
void add_mount_option_text(char** text, const char* more) {
    if (!more) return;
    if (!*text || !**text) {
        free(*text);
        *text = checked_strdup(more);
        return;
    }
    for_each_word(more, [&](const char* word, size_t len) {
        if (has_word(*text, word, len)) return;
        char* old = *text;
        *text = checked_asprintf("%s,%.*s", old, static_cast<int>(len), word);
        free(old);
    });
}

bool match_type_list(const char* type, const char* list) { return name_list_matches(list, type ? type : ""); }

// ENXIO is the driver's answer for a device with no file bound. On success info describes the
// bound file for the caller; on another error it stays zeroed, so no old values get compared.
static bool loop_is_free(int fd, loop_info64* info) {
    memset(info, 0, sizeof *info);
    return ioctl(fd, LOOP_GET_STATUS64, info) != 0 && errno == ENXIO;
}

// Returns 0 when a device was newly bound, 1 when an existing binding is shared, and -1 on
// failure, with the reason in errno. A null *device asks for a search from /dev/loop0 upwards and
// receives the found name, which the caller then owns; a name given there is the one device tried.
int setup_loop_device(char** device, const char* file, unsigned long long offset) {
    int mode = O_RDWR;
    int file_fd = open(file, O_RDWR | O_CLOEXEC);
    if (file_fd < 0) {
        // A file that can't be opened for writing is attached read-only, and the device is then
        // opened in the same mode.
        mode = O_RDONLY;
        file_fd = open(file, O_RDONLY | O_CLOEXEC);
        if (file_fd < 0) return -1;
    }
    struct stat file_st;
    if (fstat(file_fd, &file_st) != 0) {
        close(file_fd);
        return -1;
    }
    bool asked = *device != nullptr;
    int result = -1;
    int saved = ENXIO;
    for (unsigned n = 0; n < 1048576; ++n) {
        char* name = asked ? checked_strdup(*device) : checked_asprintf("/dev/loop%u", n);
        struct stat st;
        if (stat(name, &st) != 0) {
            // A private mode: the node gives the image's contents to whoever may read it.
            if (asked || errno != ENOENT || mknod(name, S_IFBLK | 0600, makedev(7, n)) != 0) {
                saved = errno;
                free(name);
                break;
            }
        } else if (!S_ISBLK(st.st_mode)) {
            saved = ENOTBLK;
            free(name);
            break;
        }
        int dev_fd = open(name, mode | O_CLOEXEC);
        if (dev_fd < 0 && errno == EROFS) dev_fd = open(name, O_RDONLY | O_CLOEXEC);
        if (dev_fd >= 0) {
            loop_info64 info;
            if (loop_is_free(dev_fd, &info)) {
                // Another process may have bound the device since the check; then this fails and a
                // search goes on with the next number.
                if (ioctl(dev_fd, LOOP_SET_FD, file_fd) == 0) {
                    memset(&info, 0, sizeof info);
                    copy_bounded(reinterpret_cast<char*>(info.lo_file_name), file, LO_NAME_SIZE);
                    info.lo_offset = offset;
                    if (ioctl(dev_fd, LOOP_SET_STATUS64, &info) == 0) result = 0;
                    else {
                        saved = errno;
                        // Undoes the binding, which would otherwise keep the device busy without
                        // the right offset. errno is saved first because this call can change it.
                        ioctl(dev_fd, LOOP_CLR_FD, 0);
                    }
                } else {
                    saved = errno;
                }
            } else if (info.lo_inode == file_st.st_ino && info.lo_device == file_st.st_dev &&
                       info.lo_offset == offset) {
                // The same file at the same offset: share the device. The
                // stored name is cut at 64 bytes, so the inode decides.
                result = 1;
            }
            close(dev_fd);
        } else {
            saved = errno;
        }
        if (result >= 0) {
            if (!asked) *device = name;
            else free(name);
            break;
        }
        free(name);
        if (asked) break;
    }
    close(file_fd);
    if (result < 0) errno = saved;
    return result;
}

// Nothing is reported, and errno may change, so mount_one saves it around the call.
void release_loop_device(const char* device) {
    // Anything but a loop device is left unopened: a FIFO would block and a
    // terminal line could become ours.
    struct stat st;
    if (stat(device, &st) != 0 || !S_ISBLK(st.st_mode) || major(st.st_rdev) != 7) return;
    int fd = open(device, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    ioctl(fd, LOOP_CLR_FD, 0);
    close(fd);
}

namespace {

// Entries from next_entry own their four strings and go to free_entry; one built from the command
// line borrows its operands. mount_one takes a copy and points its fields elsewhere, which leaves
// the caller's pointers fit for free_entry.
struct mount_entry {
    char* source;
    char* target;
    char* type;
    char* options;
};

char* filter_words;  // -O
// NUL-separated (the terminator of c_str() ends the list), built on first use.
std::string filesystem_types;
bool filesystem_types_read;

// Lines of /etc/filesystems, then /proc/filesystems, without the nodev ones.
const char* filesystem_type_list() {
    if (filesystem_types_read) return filesystem_types.c_str();
    // Set before reading, so that an empty result is kept too and the files aren't read again.
    filesystem_types_read = true;
    static constexpr const char* type_files[] = {"/etc/filesystems", "/proc/filesystems"};
    for (const char* path : type_files) {
        FILE* f = fopen(path, "r");
        if (!f) continue;
        while (char* line = read_line_alloc(f)) {
            // /proc/filesystems has lines such as "nodev", a tab and "proc", or a tab and "ext4";
            // the first kind takes no block device, so trying it on one is pointless.
            if (strncmp(line, "nodev", 5) == 0 && (line[5] == ' ' || line[5] == '\t')) {
                free(line);
                continue;
            }
            char* name = skip_blanks(line);
            char* end = name + strlen(name);
            while (end > name && (end[-1] == ' ' || (end[-1] >= 9 && end[-1] <= 13))) *--end = '\0';
            // The length plus one stores the terminator as separator, so "ext4" and "vfat" are
            // kept as ten bytes, and c_str() adds the empty name that ends mount_one's walk.
            if (*name && *name != '#' && *name != '*') filesystem_types.append(name, strlen(name) + 1);
            free(line);
        }
        fclose(f);
    }
    return filesystem_types.c_str();
}

// The loop device this run attached for the mount under way: a refusal
// that ends the applet must not leave the image bound to it.
const char* attached_loop;

// Calls mount, retrying read-only on write-protected media.
int mount_with_fallback(const mount_entry& e, uint32_t flags, const char* data) {
    // mount_all tests these two bits; they must not reach the kernel.
    flags &= ~(noauto_bit | swap_bit);
    int rc = mount(e.source, e.target, e.type, flags, data);
    if (rc != 0 && !(flags & MS_RDONLY) && (errno == EACCES || errno == EROFS)) {
        if (!(flags & MS_SILENT)) report_error("%s is write-protected, mounting read-only", e.source);
        // flags is this call's own copy, so the next type tried by mount_one starts again without
        // read-only.
        flags |= MS_RDONLY;
        rc = mount(e.source, e.target, e.type, flags, data);
    }
    if (rc != 0 && errno == EPERM) {
        if (attached_loop) release_loop_device(attached_loop);
        die("permission denied (are you root?)");
    }
    return rc;
}

// As the table reads words: without regard to case.
bool word_named(const char* text, const char* word) {
    size_t len = strlen(word);
    bool found = false;
    for_each_word(text, [&](const char* w, size_t n) {
        if (n == len && strncasecmp(w, word, len) == 0) found = true;
    });
    return found;
}

// A plain remount resets nosuid, nodev and noexec that are not given again;
// keep those of the mount unless the words ask to drop them.
uint32_t keep_flags_on_remount(const mount_entry& e, uint32_t flags) {
    if (!(flags & MS_REMOUNT) || (flags & MS_BIND)) return flags;
    struct statvfs vfs;
    if (statvfs(e.target, &vfs) != 0) return flags;
    // If the mount has nosuid and nodev and the words are "remount,dev", the result gains
    // MS_NOSUID but not MS_NODEV.
    if ((vfs.f_flag & ST_NOSUID) && !word_named(e.options, "suid")) flags |= MS_NOSUID;
    if ((vfs.f_flag & ST_NODEV) && !word_named(e.options, "dev")) flags |= MS_NODEV;
    if ((vfs.f_flag & ST_NOEXEC) && !word_named(e.options, "exec")) flags |= MS_NOEXEC;
    return flags;
}

// A new bind takes the flags of the mount it copies and ignores the asked
// ones; give those to the bind with a second call, keeping what it has.
int apply_bind_flags(const mount_entry& e, uint32_t flags) {
    constexpr uint32_t atime_flags = MS_NOATIME | MS_RELATIME;
    uint32_t asked = flags & (MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NODIRATIME | atime_flags);
    if (!(flags & MS_BIND) || (flags & (MS_REMOUNT | MS_MOVE)) || !asked) return 0;
    struct statvfs vfs;
    if (statvfs(e.target, &vfs) != 0) return -1;
    // statvfs numbers some flags differently from mount, relatime for one, so they are translated
    // pair by pair.
    static constexpr struct {
        unsigned long st;
        uint32_t ms;
    } kept[] = {{ST_RDONLY, MS_RDONLY},    {ST_NOSUID, MS_NOSUID},         {ST_NODEV, MS_NODEV},
                {ST_NOEXEC, MS_NOEXEC},    {ST_NODIRATIME, MS_NODIRATIME}, {ST_NOATIME, MS_NOATIME},
                {ST_RELATIME, MS_RELATIME}};
    uint32_t current = 0;
    for (const auto& k : kept)
        if (vfs.f_flag & k.st) current |= k.ms;
    if ((current & asked) == asked) return 0;
    // The access-time modes exclude each other, so an asked one replaces the current one: a
    // relatime mount bound with "ro,noatime" is remounted with MS_RDONLY | MS_NOATIME, without
    // MS_RELATIME.
    if (asked & atime_flags) current &= ~atime_flags;
    // MS_REMOUNT with MS_BIND changes the flags of this one mount, not of the filesystem, and
    // replaces them as a set, hence current goes in as well.
    if (mount(nullptr, e.target, nullptr, MS_REMOUNT | MS_BIND | current | asked, nullptr) == 0) return 0;
    // Not left behind with fewer restrictions than asked.
    int saved = errno;
    // This may overwrite errno, which mount_one goes on to report.
    umount2(e.target, MNT_DETACH);
    errno = saved;
    return -1;
}

// The host part of an NFS source as a dotted address, or the applet ends.
char* nfs_address_alloc(const char* source) {
    char* host = checked_strndup(source, strcspn(source, ":"));
    in_addr address;
    if (inet_pton(AF_INET, host, &address) != 1) {
        addrinfo hints{};
        // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) die("bad address '%s'", host);
        address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    free(host);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    return checked_strdup(text);
}

int mount_one(mount_entry e, bool ignore_busy) {
    // Cleared so that a loop failure which sets no errno can be told apart and reported as EINVAL.
    errno = 0;
    char* data = nullptr;
    uint32_t flags = mount_options_to_flags(e.options, &data);
    if (e.type && strcmp(e.type, "auto") == 0) e.type = nullptr;
    int rc = -1;
    char* loop_device = nullptr;
    if (strchr(e.source, ':') && (!e.type || strncmp(e.type, "nfs", 3) == 0)) {
        if (!e.type) e.type = const_cast<char*>("nfs");
        char* address = nfs_address_alloc(e.source);
        // The kernel doesn't look up host names, so the address goes in as an option: data
        // "vers=3" becomes "vers=3,addr=" and the address.
        char* with_address = checked_asprintf("%s%saddr=%s", data ? data : "", data ? "," : "", address);
        rc = mount_with_fallback(e, flags, with_address);
    } else {
        struct stat st;
        bool attached = false;
        // For a bind, move or remount the source isn't taken as a filesystem image, so it gets no
        // loop device even if it is a regular file.
        if (stat(e.source, &st) == 0 && !(flags & (MS_BIND | MS_MOVE | MS_REMOUNT))) {
            if (S_ISREG(st.st_mode)) {
                char* file = normalize_path_absolute_alloc(e.source);
                int loop = file ? setup_loop_device(&loop_device, file, 0) : -1;
                if (loop < 0) {
                    int failure = errno ? errno : EINVAL;
                    if (failure == EPERM || failure == EACCES) report_error("permission denied (are you root?)");
                    else report_error_errno("can't setup loop device");
                    return 1;
                }
                // A device shared with another mount is not ours to release.
                attached = loop == 0;
                // Set before the first mount call, as mount_with_fallback may end the applet
                // there.
                if (attached) attached_loop = loop_device;
                e.source = loop_device;
            } else if (S_ISDIR(st.st_mode) && !e.type) {
                flags |= MS_BIND;
            }
        }
        flags = keep_flags_on_remount(e, flags);
        if (e.type || (flags & (MS_BIND | MS_MOVE | MS_REMOUNT))) {
            // strsep cuts the list in place, hence the copy: "ext4,vfat" tries ext4, then vfat.
            // Without a type cursor is null and the loop runs once. e.type points into the copy
            // and is stale after the free, so what follows must not read it.
            char* types = e.type ? checked_strdup(e.type) : nullptr;
            char* cursor = types;
            do {
                e.type = cursor ? strsep(&cursor, ",") : nullptr;
                rc = mount_with_fallback(e, flags, data);
            } while (rc != 0 && cursor);
            free(types);
            if (rc == 0) rc = apply_bind_flags(e, flags);
        } else {
            const char* names = filesystem_type_list();
            // Said when there is no type at all to try.
            errno = ENODEV;
            for (const char* name = names; *name && rc != 0; name += strlen(name) + 1) {
                e.type = const_cast<char*>(name);
                rc = mount_with_fallback(e, flags, data);
            }
        }
        // From here on the cleanup below releases the device, and the pointer must not outlast
        // this mount, as mount_all goes on to others.
        attached_loop = nullptr;
        if (rc != 0 && attached) {
            int saved = errno;
            release_loop_device(loop_device);
            errno = saved;
        }
    }
    // mount_all asks for this: an entry already mounted is no failure there.
    if (rc != 0 && errno == EBUSY && ignore_busy) return 0;
    if (rc != 0) {
        report_error_errno("mounting %s on %s failed", e.source, e.target);
        return 1;
    }
    return 0;
}

// Copies of the fields, which the reader overwrites on the next call.
bool next_entry(FILE* table, mount_entry* e) {
    mntent m;
    // One buffer serves both tables: target_is_mounted reads the mounts while mount_all is partway
    // through its own table, which works because the fields are copied out.
    static char buffer[mount_line_size];
    if (!getmntent_r(table, &m, buffer, sizeof buffer)) return false;
    e->source = checked_strdup(m.mnt_fsname);
    e->target = checked_strdup(m.mnt_dir);
    e->type = checked_strdup(m.mnt_type);
    e->options = checked_strdup(m.mnt_opts);
    return true;
}

void free_entry(mount_entry* e) {
    free(e->source);
    free(e->target);
    free(e->type);
    free(e->options);
}

FILE* open_table_or_die(const char* path) {
    FILE* table = setmntent(path, "r");
    if (!table) die_errno("can't read '%s'", path);
    return table;
}

bool target_is_mounted(const char* target) {
    FILE* mounts = setmntent(proc_mounts_path, "r");
    if (!mounts) return false;
    bool found = false;
    mount_entry e;
    // found is tested first, so no further entry is read, and left unfreed, after the match.
    while (!found && next_entry(mounts, &e)) {
        found = strcmp(e.target, target) == 0;
        free_entry(&e);
    }
    endmntent(mounts);
    return found;
}

// Each word must be an option of the entry; "noX" (X not itself a known
// word such as "noatime") asks that X is not.
bool passes_filter(const char* options) {
    bool pass = true;
    for_each_word(filter_words, [&](const char* word, size_t len) {
        // With "no_netdev" the entry must lack "_netdev"; "noatime" is a table word, so the entry
        // must have it. Without -O there are no words and each entry passes.
        if (len > 2 && strncmp(word, "no", 2) == 0 && !find_option_word(word, len)) {
            if (has_word(options, word + 2, len - 2)) pass = false;
        } else if (!has_word(options, word, len)) {
            pass = false;
        }
    });
    return pass;
}

int mount_all(const char* table_name, const char* type_list) {
    FILE* table = open_table_or_die(table_name);
    unsigned failures = 0;
    mount_entry e;
    while (next_entry(table, &e)) {
        uint32_t flags = mount_options_to_flags(e.options, nullptr);
        // The list of mounts is read last, for entries that pass the cheaper tests, and anew each
        // time, so it shows what earlier entries mounted.
        if (match_type_list(e.type, type_list) && !(flags & (noauto_bit | swap_bit)) &&
            strcasecmp(e.type, "swap") != 0 && passes_filter(e.options) && !target_is_mounted(e.target)) {
            if (mount_one(e, true) != 0) ++failures;
        }
        free_entry(&e);
    }
    endmntent(table);
    // A count of 256 must not read as success.
    return failures > 255 ? 255 : static_cast<int>(failures);
}

[[noreturn]] void list_mounts(const char* type) {
    FILE* mounts = setmntent(proc_mounts_path, "r");
    if (!mounts) die("no %s", proc_mounts_path);
    mount_entry e;
    while (next_entry(mounts, &e)) {
        if (!type || strcmp(e.type, type) == 0)
            printf("%s on %s type %s (%s)\n", e.source, e.target, e.type, e.options);
        free_entry(&e);
    }
    endmntent(mounts);
    flush_stdout_checked_and_exit(0);
}

constexpr char mount_spec[] = "o:t:rwanfvsiO:";
constexpr uint32_t OPT_r = option_bit(mount_spec, 'r'), OPT_w = option_bit(mount_spec, 'w'),
                   OPT_a = option_bit(mount_spec, 'a');

}  // namespace

// Set-user-id copies need no guard here: the dispatcher gives borrowed ids
// back before any applet but passwd and su runs.
int mount_main(int argc, char** argv) {
    char* options = nullptr;
    // "--bind" and the like are option words.
    int kept = 1;
    // Compacts argv in place: "mount --bind a b" becomes "mount a b" with kept at 3, and options
    // holds "bind".
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--", 2) == 0) {
            if (argv[i][2]) add_mount_option_text(&options, argv[i] + 2);
        } else {
            argv[kept++] = argv[i];
        }
    }
    // parse_options gets no count, so the null must mark the new end.
    argv[kept] = nullptr;

    text_list* o_list = nullptr;
    char* type = nullptr;
    option_rules = "?2:o::";
    // The pointers follow the order in mount_spec of the letters that take a value: o, t, O.
    uint32_t opts = parse_options(argv, mount_spec, &o_list, &type, &filter_words);
    for (text_list* item = o_list; item; item = item->next) add_mount_option_text(&options, item->text);
    // Added after the -o words so that it acts later: "-o rw -r" gives "rw,ro", which is
    // read-only.
    if (opts & OPT_r) add_mount_option_text(&options, "ro");
    if (opts & OPT_w) add_mount_option_text(&options, "rw");
    char** operands = argv + optind;
    int count = kept - optind;

    if (count == 2) {
        mount_entry e = {operands[0], operands[1], type, options};
        return mount_one(e, false);
    }
    if (count == 0 && !(opts & OPT_a)) list_mounts(type);

    uint32_t flags = mount_options_to_flags(options, nullptr);
    // A propagation change is a call of its own, so other flags are masked out: "--make-rshared"
    // leaves MS_SHARED | MS_REC | MS_SILENT.
    if (flags & propagation_flags) {
        if (count == 0) show_usage_and_exit();
        if (mount("", operands[0], "", flags & (propagation_flags | MS_REC | MS_SILENT), "") != 0)
            die_errno("%s", operands[0]);
        return 0;
    }
    const char* table_name = (flags & MS_REMOUNT) ? proc_mounts_path : fstab_path;
    if (count == 1) {
        char* absolute = normalize_path_absolute_alloc(operands[0]);
        FILE* table = open_table_or_die(table_name);
        mount_entry found = {};
        bool have = false;
        mount_entry e;
        while (next_entry(table, &e)) {
            bool match = strcmp(e.source, operands[0]) == 0 || strcmp(e.target, operands[0]) == 0 ||
                         (absolute && (strcmp(e.source, absolute) == 0 || strcmp(e.target, absolute) == 0));
            if (!match) {
                free_entry(&e);
                continue;
            }
            // The last match wins: of two mounts on one directory, the later in the table covers
            // the earlier.
            if (have) free_entry(&found);
            found = e;
            have = true;
        }
        endmntent(table);
        if (!have) die("can't find %s in %s", operands[0], table_name);
        // The command line's words go behind the table's: "ro" with "remount,rw" becomes
        // "ro,remount,rw" and ends writable.
        add_mount_option_text(&found.options, options);
        return mount_one(found, false);
    }
    return mount_all(table_name, type);
}
