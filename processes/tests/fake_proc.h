// Fake /proc trees for the tests: crafted stat lines, command lines and
// system files, bound over /proc inside a private namespace.
#pragma once
#include <string>
#include <vector>

#include "core/testing/namespaces.h"

namespace fakeproc {

struct fake_process {
    unsigned pid = 0;
    std::string comm;
    char state = 'S';
    unsigned ppid = 0, pgid = 0, sid = 0;
    int tty = 0;
    unsigned long utime = 0, stime = 0;
    long nice = 0;
    unsigned long start = 0;  // clock ticks after boot
    unsigned long vsize = 0;  // bytes
    unsigned long rss_pages = 0;
    int cpu = 0;
    std::string cmdline;               // with its NUL separators
    unsigned uid = 0, gid = 0;         // owner of the directory, the effective ids of status
    int ruid = -1, rgid = -1;          // the real ids of status, when not the same
    std::string smaps;                 // none when empty
    std::vector<unsigned> thread_ids;  // task entries; the pid itself is added first
};

std::string stat_line(const fake_process& p);

// A tree in a scratch directory; files are written as they are added.
class fake_tree {
public:
    fake_tree();
    const std::string& root() const { return dir_.path(); }
    void add(const fake_process& p);
    void write(const std::string& relative, const std::string& content) const;

private:
    testkit::scratch_dir dir_;
};

// /etc/passwd and /etc/group inside the namespace.
extern const char fixture_passwd[];
extern const char fixture_group[];

// Runs APPLET with /proc replaced by the tree (and a fixture /etc/passwd).
testkit::run_result run_on_tree(const fake_tree& tree, const std::string& applet, const std::vector<std::string>& args,
                                const testkit::run_options& options = {});

// The same in a time namespace whose clocks since boot run boot_offset seconds ahead.
testkit::run_result run_on_tree_booted(const fake_tree& tree, long boot_offset, const std::string& applet,
                                       const std::vector<std::string>& args, const testkit::run_options& options = {});

std::string bytes(const char* text, size_t size);

}  // namespace fakeproc
