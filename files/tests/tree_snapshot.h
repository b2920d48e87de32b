// Text pictures of file trees, so tests compare whole trees before and after.
#pragma once
#include <string>
#include <vector>

#include "core/testing/rows.h"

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

// An applet row and the picture of the scratch directory after it ran.
struct tree_row {
    testkit::applet_row run;
    std::string picture;  // snapshot(scratch dir, fields)
};

// Compares what a run gave with what the row expects (for runs that
// check_rows cannot make, such as those in namespaces).
void expect_row(const testkit::applet_row& row, const testkit::run_result& result);

// Runs each row in a fresh scratch directory that FIXTURE (shell commands run
// there) prepares, and compares the outputs, the status and the picture.
void check_tree_rows(const std::string& applet, const std::vector<tree_row>& rows, const std::string& fixture,
                     unsigned fields);

}  // namespace files_testing
