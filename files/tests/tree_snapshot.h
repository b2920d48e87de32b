// Text pictures of file trees, so tests compare whole trees before and after.
#pragma once
#include <string>

namespace files_testing {

enum : unsigned {
    SNAP_MODE = 1,      // permission bits
    SNAP_OWNER = 2,     // uid:gid
    SNAP_MTIME = 4,     // modification time in seconds
    SNAP_LINKS = 8,     // "=first/name" for files sharing an inode
    SNAP_CONTENT = 16,  // file contents and link targets
    SNAP_DEFAULT = SNAP_MODE | SNAP_LINKS | SNAP_CONTENT,
};

// One line per entry below root (root itself is "."), sorted by path:
// "path type [mode] [uid:gid] [mtime] [content] [=hardlink]".
std::string snapshot(const std::string& root, unsigned fields = SNAP_DEFAULT);

// Runs a shell command (for fixtures only); fails the test when it fails.
void sh(const std::string& command);

}  // namespace files_testing
