#include "files/tests/tree_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/testing/runner.h"

namespace files_testing {

namespace {

// The name is stored before the entry is examined, so a directory that cannot be opened still gets
// its line, just without children.
void collect(const std::string& root, const std::string& rel, std::vector<std::string>* names) {
    names->push_back(rel);
    std::string full = rel == "." ? root : root + "/" + rel;
    struct stat st;
    // lstat sees a link as a link, so one that points back up the tree cannot cause endless
    // recursion.
    if (lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    DIR* dir = opendir(full.c_str());
    if (!dir) return;
    while (struct dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        collect(root, rel == "." ? name : rel + "/" + name, names);
    }
    closedir(dir);
}

char type_letter(mode_t m) {
    if (S_ISREG(m)) return 'f';
    if (S_ISDIR(m)) return 'd';
    if (S_ISLNK(m)) return 'l';
    if (S_ISFIFO(m)) return 'p';
    if (S_ISCHR(m)) return 'c';
    if (S_ISBLK(m)) return 'b';
    if (S_ISSOCK(m)) return 's';
    return '?';
}

}  // namespace

std::string snapshot(const std::string& root, unsigned fields) {
    std::vector<std::string> names;
    collect(root, ".", &names);
    std::sort(names.begin(), names.end());
    std::map<std::pair<dev_t, ino_t>, std::string> first_name;
    std::string out;
    char buf[64];
    for (const auto& rel : names) {
        std::string full = rel == "." ? root : root + "/" + rel;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        out += rel + " " + type_letter(st.st_mode);
        if (fields & SNAP_MODE) {
            snprintf(buf, sizeof buf, " %04o", static_cast<unsigned>(st.st_mode & 07777));
            out += buf;
        }
        if (fields & SNAP_OWNER) {
            snprintf(buf, sizeof buf, " %u:%u", static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
            out += buf;
        }
        if ((fields & SNAP_MTIME) && !S_ISLNK(st.st_mode)) {
            snprintf(buf, sizeof buf, " @%lld", static_cast<long long>(st.st_mtime));
            out += buf;
        }
        if (fields & SNAP_CONTENT) {
            if (S_ISREG(st.st_mode)) {
                out += " '" + testkit::read_file(full) + "'";
            } else if (S_ISLNK(st.st_mode)) {
                char target[4096];
                ssize_t n = readlink(full.c_str(), target, sizeof target);
                out += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
            } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
                snprintf(buf, sizeof buf, " %llx", static_cast<unsigned long long>(st.st_rdev));
                out += buf;
            }
        }
        if ((fields & SNAP_LINKS) && !S_ISDIR(st.st_mode) && st.st_nlink > 1) {
            auto key = std::make_pair(st.st_dev, st.st_ino);
            auto found = first_name.find(key);
            if (found == first_name.end()) first_name[key] = rel;
            else out += " =" + found->second;
        }
        out += "\n";
    }
    return out;
}

void sh(const std::string& command) {
    int status = system(command.c_str());
    // A failed assertion leaves this function but not its caller, which carries on with the test
    // marked as failed.
    ASSERT_EQ(status, 0) << command;
}

void expect_row(const testkit::applet_row& row, const testkit::run_result& result) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
}

void check_tree_rows(const std::string& applet, const std::vector<tree_row>& rows, const std::string& fixture,
                     unsigned fields) {
    for (const tree_row& row : rows) {
        testkit::scratch_dir dir;
        sh("cd " + dir.path() + " && " + fixture);
        testkit::check_rows(applet, {row.run}, {.cwd = dir.path()});
        EXPECT_EQ(snapshot(dir.path(), fields), row.picture) << applet << ": " << row.run.label;
    }
}

}  // namespace files_testing
