// Copying, removing and walking file trees; making directories; questions.
#pragma once
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// Copy flags; the values are cp's option bits after its adjustments.
enum : uint32_t {
    COPY_PRESERVE = 0x1,           // times, owner, group and mode of the source
    COPY_DEREFERENCE = 0x2,        // follow symbolic links everywhere
    COPY_RECURSIVE = 0x4,          // copy directories, re-create special files
    COPY_FORCE = 0x8,              // remove a destination that cannot be opened
    COPY_INTERACTIVE = 0x10,       // ask before replacing
    COPY_HARD_LINK = 0x20,         // make hard links instead of copies
    COPY_SYMLINK = 0x40,           // make symbolic links instead of copies
    COPY_DEREFERENCE_TOP = 0x100,  // follow the top-level source only
    COPY_NO_CLOBBER = 0x10000,     // leave an existing destination alone
    COPY_UPDATE = 0x20000,         // replace only a destination older than the source
};

// Remove flags.
enum : uint32_t {
    REMOVE_RECURSIVE = 0x4,
    REMOVE_FORCE = 0x8,
    REMOVE_INTERACTIVE = 0x10,
};

// Walk flags.
enum : uint32_t {
    walk_recurse = 0x1,
    walk_follow_links = 0x2,
    walk_follow_top = 0x4,
    walk_depth_first = 0x8,
    walk_quiet = 0x20,
    walk_dangling_ok = 0x40,
    // The callbacks need only the file type of what is not a directory: where
    // the directory entry tells it, the record passed holds just st_mode's
    // type bits and the entry is not examined. Directories, the starting path,
    // links being followed and entries of unknown type get the full record.
    walk_type_only = 0x80,
    // Directories on another file system than the starting path are passed
    // to the callbacks but not read.
    walk_same_device = 0x100,
};

// 0 success (a declined question too), -1 failure (already reported).
int copy_tree(const char* source, const char* dest, uint32_t flags);
// 0 or -1.
int remove_tree(const char* path, uint32_t flags);

// Callbacks return 0 for failure, 1 for success; a directory callback called
// before the contents may return 2 to skip them. A null callback returns 1.
using walk_action = int (*)(const char* path, const struct stat* st, void* user_data, int depth);
// 1 success, 0 failure. depth is 0 for the starting path. descend_check, when
// given, is asked before a directory's contents are read, in either order:
// 1 reads them, 2 skips them, 0 is a failure. A directory met again below
// itself (a followed link or a bind mount leading back up) is reported as
// "file system loop detected at '%s'" and skipped, as a failure.
int walk_tree(const char* path, uint32_t flags, walk_action file_action, walk_action dir_action, void* user_data,
              int depth, walk_action descend_check = nullptr);

enum : uint32_t {
    MAKE_DIRS_PARENTS = 0x4,
    MAKE_DIRS_VERBOSE = 0x8,  // "created directory" on standard output for each one made
};
// mode -1 leaves the mode alone (umask applies); 0 or -1.
int make_dirs(const char* path, long mode, uint32_t flags);

// stat (follow) or lstat, then whether it is a directory; false on error.
bool path_is_directory(const char* path, bool follow);

// One line from standard input: true when its first non-blank is y or Y.
bool ask_yes_no();
