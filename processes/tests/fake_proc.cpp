/*
 * Builds an imitation /proc on disk from process descriptions and runs an applet with that tree
 * mounted over the real one. A test fills a fake_tree through add and write, then hands it to
 * run_on_tree or run_on_tree_booted. These compose a shell script that mounts the real /proc
 * aside, binds the tree and fixed passwd and group files into place, and executes the applet. The
 * script runs in namespaces through testkit, and the tree must still exist while it does.
 */
#include "processes/tests/fake_proc.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fakeproc {

const char fixture_passwd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "ann:x:1000:1000::/home/ann:/bin/sh\n"
    "averyverylongname:x:1001:1001::/:/bin/sh\n";

// No entry has gid 1000, so ann's primary group has no name in these fixtures.
const char fixture_group[] =
    "root:x:0:\n"
    "users:x:100:\n"
    "averyverylonggroup:x:1001:\n";

// Fields are positional, as in the kernel's stat file, so a value added or dropped shifts
// everything after it. The start time must stay field 22 and the cpu field 39.
std::string stat_line(const fake_process& p) {
    char line[1024];
    snprintf(line, sizeof line,
             "%u (%s) %c %u %u %u %d -1 4194304 0 0 0 0 %lu %lu 0 0 20 %ld 1 0 %lu %lu %lu "
             "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 %d 0 0 0 0 0\n",
             p.pid, p.comm.c_str(), p.state, p.ppid, p.pgid, p.sid, p.tty, p.utime, p.stime, p.nice, p.start, p.vsize,
             p.rss_pages, p.cpu);
    return line;
}

// The process's own entries lead to a real /proc mounted aside, for the
// runtime (and sanitizers) that read /proc/self; the scanner skips them.
constexpr char real_proc[] = "/run/real-proc";
// A shell fragment that fails if either step fails, so whatever follows it should be joined with
// "&&".
const std::string mount_real_proc = std::string("mkdir -p ") + real_proc + " && mount -t proc proc " + real_proc;

// Mode 0755 lets processes of other users enter the tree. The two links dangle until the script
// has mounted the real /proc at their target.
fake_tree::fake_tree() {
    chmod(dir_.path().c_str(), 0755);
    for (const char* own : {"self", "thread-self"})
        if (symlink((std::string(real_proc) + "/" + own).c_str(), (dir_ / own).c_str()) != 0) perror("symlink");
}

void fake_tree::write(const std::string& relative, const std::string& content) const {
    testkit::write_file(dir_ / relative, content);
}

// Creates the directory of one process. Its mode is 0555 from the start, so adding files to it
// needs a caller that bypasses permission bits, as root does.
void fake_tree::add(const fake_process& p) {
    std::string dir = dir_ / std::to_string(p.pid);
    mkdir(dir.c_str(), 0555);
    write(std::to_string(p.pid) + "/stat", stat_line(p));
    write(std::to_string(p.pid) + "/cmdline", p.cmdline);
    // A negative ruid or rgid means "same as the effective id". With uid 0 and ruid 1000, the Uid
    // line starts with 1000 and then 0, as for a set-uid program.
    unsigned ruid = p.ruid < 0 ? p.uid : static_cast<unsigned>(p.ruid);
    unsigned rgid = p.rgid < 0 ? p.gid : static_cast<unsigned>(p.rgid);
    write(std::to_string(p.pid) + "/status", "Name:\t" + p.comm + "\nUid:\t" + std::to_string(ruid) + "\t" +
                                                 std::to_string(p.uid) + "\t0\t0\nGid:\t" + std::to_string(rgid) +
                                                 "\t" + std::to_string(p.gid) + "\t0\t0\n");
    if (!p.smaps.empty()) write(std::to_string(p.pid) + "/smaps", p.smaps);
    if (!p.thread_ids.empty()) {
        std::string task = dir + "/task";
        mkdir(task.c_str(), 0555);
        // The main thread is listed under task as well, as in a real /proc, so thread_ids should
        // name only the additional threads.
        std::vector<unsigned> ids = {p.pid};
        ids.insert(ids.end(), p.thread_ids.begin(), p.thread_ids.end());
        for (unsigned id : ids) {
            std::string thread_dir = task + "/" + std::to_string(id);
            mkdir(thread_dir.c_str(), 0555);
            fake_process thread = p;
            thread.pid = id;
            // Additional threads get distinguishable names: for pid 10 named "app", thread 11 is
            // "app-11". Their other stat values are copied from the process.
            if (id != p.pid) thread.comm = p.comm + "-" + std::to_string(id);
            testkit::write_file(thread_dir + "/stat", stat_line(thread));
            if (chown(thread_dir.c_str(), p.uid, p.gid) != 0) perror("chown");
        }
    }
    // As in a real /proc, the directory's owner shows the effective user and group.
    if (chown(dir.c_str(), p.uid, p.gid) != 0) perror("chown");
}

// The leak checker of a sanitizer build walks /proc by pid, which the tree hides.
static testkit::run_options without_leak_check(testkit::run_options options) {
    // Options already in the environment are kept and the new one is appended after a colon, so
    // "a=1" becomes "a=1:detect_leaks=0".
    const char* asan = getenv("ASAN_OPTIONS");
    options.env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                          "detect_leaks=0");
    return options;
}

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so the
// word is closed, an escaped quote added and the word reopened: it's becomes 'it'\''s'.
static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The real /proc is mounted aside before the tree covers it.
static std::string replace_proc(const fake_tree& tree, const std::string& applet,
                                const std::vector<std::string>& args) {
    // Static because the returned script names these files and runs only after this function has
    // returned.
    static testkit::scratch_dir etc;
    etc.write("passwd", fixture_passwd);
    etc.write("group", fixture_group);
    // The steps are chained with "&&", so if a mount fails the applet is not started against the
    // machine's own /proc.
    std::string inner = mount_real_proc + " && mount --bind " + quoted(tree.root()) + " /proc && mount --bind " +
                        quoted(etc / "passwd") + " /etc/passwd && mount --bind " + quoted(etc / "group") +
                        " /etc/group && exec " + quoted(testkit::applet_link_dir() + "/" + applet);
    for (const std::string& arg : args) inner += " " + quoted(arg);
    return inner;
}

testkit::run_result run_on_tree(const fake_tree& tree, const std::string& applet, const std::vector<std::string>& args,
                                const testkit::run_options& options) {
    return testkit::run_script_in_namespaces(replace_proc(tree, applet, args) + "\n", {}, without_leak_check(options));
}

// Like run_on_tree, but inside a time namespace whose boot clock is shifted by boot_offset
// seconds. The inner script already contains quoted words and is quoted once more as a whole, to
// reach sh -c as a single argument.
testkit::run_result run_on_tree_booted(const fake_tree& tree, long boot_offset, const std::string& applet,
                                       const std::vector<std::string>& args, const testkit::run_options& options) {
    // unshare needs the real /proc to set the offset, so the tree comes inside.
    std::string script = "exec /usr/bin/unshare --time --boottime " + std::to_string(boot_offset) + " /bin/sh -c " +
                         quoted(replace_proc(tree, applet, args)) + "\n";
    return testkit::run_script_in_namespaces(script, {}, without_leak_check(options));
}

// Keeps embedded NUL bytes, which separate the arguments in a cmdline: bytes("sh\0-c", 5) has five
// characters, while converting the literal directly would stop after "sh".
std::string bytes(const char* text, size_t size) { return std::string(text, size); }

}  // namespace fakeproc
