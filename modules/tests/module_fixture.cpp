#include "modules/tests/module_fixture.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace module_tests {

std::string kernel_release() {
    struct utsname u;
    uname(&u);
    return u.release;
}

// A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string sh_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string module_bytes(const std::vector<std::string>& aliases, const std::string& depends,
                         const std::vector<std::string>& symbols) {
    // The explicit lengths here and below keep the embedded NULs, at which a plain C string would
    // end.
    std::string bytes("\177ELF\2\1\1\0\0\0\0\0\0\0\0\0", 16);
    for (const auto& a : aliases) bytes += "alias=" + a + std::string(1, '\0');
    bytes += "license=GPL" + std::string(1, '\0');
    bytes += "depends=" + depends + std::string(1, '\0');
    // Section names that begin like symbol markers, 14 + 18 bytes with their NULs; the scanner
    // must not report them as symbols.
    bytes += std::string("__ksymtab_gpl\0__ksymtab_strings\0", 32);
    for (const auto& s : symbols) bytes += "__ksymtab_" + s + std::string(1, '\0');
    return bytes;
}

// Where /lib is a symbolic link, the overlay has to name the directory behind it. An unresolvable
// path is returned unchanged.
static std::string real_dir(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : path;
}

module_fixture::module_fixture() {
    for (const char* d : {"tree", "etc-modules", "lib-up", "lib-work", "etc-up", "etc-work"})
        mkdir((dir / d).c_str(), 0755);
}

void module_fixture::add(const std::string& path, const std::string& bytes) const {
    std::string full = tree() + "/" + path;
    // Makes the parents from the top down: for kernel/fs/a.ko first kernel, then kernel/fs.
    // Failures for directories already there are ignored.
    for (size_t slash = full.find('/', tree().size() + 1); slash != std::string::npos;
         slash = full.find('/', slash + 1))
        mkdir(full.substr(0, slash).c_str(), 0755);
    std::string content = bytes;
    if (full.size() > 3 && full.compare(full.size() - 3, 3, ".ko") == 0) {
        std::string name = full.substr(full.rfind('/') + 1);
        name.resize(name.size() - 3);
        for (char& c : name)
            if (c == '-') c = '_';
        content += "name=" + name + std::string(1, '\0');
    }
    testkit::write_file(full, content);
}

void module_fixture::option_file(const std::string& module, const std::string& text) const {
    testkit::write_file(dir / ("etc-modules/" + module), text);
}

std::string module_fixture::read(const std::string& path) const { return testkit::read_file(tree() + "/" + path); }

bool module_fixture::exists(const std::string& path) const { return testkit::path_exists(tree() + "/" + path); }

testkit::run_result module_fixture::script(const std::string& body, const std::vector<std::string>& env) const {
    const std::string lib = real_dir("/lib");
    const std::string release_dir = "/lib/modules/" + kernel_release();
    std::string setup;
    setup += "mount -t overlay overlay -o lowerdir=" + lib + ",upperdir=" + dir / "lib-up" +
             ",workdir=" + dir / "lib-work" + " " + lib + "\n";
    if (bind_tree) {
        setup += "mkdir -p " + sh_quoted(release_dir) + "\n";
        setup += "mount --bind " + sh_quoted(tree()) + " " + sh_quoted(release_dir) + "\n";
    }
    setup += "mount -t overlay overlay -o lowerdir=/etc,upperdir=" + dir / "etc-up" + ",workdir=" + dir / "etc-work" +
             " /etc\n";
    setup += "mkdir -p /etc/modules\nmount --bind " + sh_quoted(dir / "etc-modules") + " /etc/modules\n";
    setup += "jail() { unshare --user \"$@\"; }\n";
    setup += "cd " + sh_quoted(release_dir) + " 2>/dev/null || cd /\n";
    testkit::namespace_options ns;
    ns.setup = setup;
    testkit::run_options options;
    options.env = env;
    return testkit::run_script_in_namespaces(body, ns, options);
}

testkit::run_result module_fixture::run(const std::string& applet, const std::vector<std::string>& args) const {
    std::string body = "jail " + applet;
    for (const auto& a : args) body += " " + sh_quoted(a);
    return script(body + "\n");
}

testkit::run_result module_fixture::supervised(const std::string& applet, const std::vector<std::string>& args,
                                               const std::string& replies, std::string* calls) const {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no NUL; a failure leaves an empty path.
    self[n > 0 ? n : 0] = '\0';
    const std::string log = dir / "calls";
    // The supervisor appends to its log, so lines of an earlier run in this fixture would be
    // counted again.
    unlink(log.c_str());
    // No jail here: the supervisor makes the user namespace for the command itself.
    std::string body = sh_quoted(self) + " " + applet;
    for (const auto& a : args) body += " " + sh_quoted(a);
    auto result = script(body + "\n", {"QUORLIN_MODULE_CALLS=" + log, "QUORLIN_MODULE_REPLIES=" + replies});
    *calls = testkit::path_exists(log) ? testkit::read_file(log) : "";
    return result;
}

// Probes in a forked child, since a process cannot go back to the user namespace it left. The
// result is kept in a slot for each kind of call, where 0 means not yet probed and -1 means no
// usable refusal.
int refusal_errno(bool removal) {
    static int known[2] = {0, 0};
    int& slot = known[removal];
    if (slot) return slot;
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWUSER) != 0) _exit(255);
        long r = removal ? syscall(SYS_delete_module, "quorlin_probe", O_NONBLOCK | O_EXCL)
                         : syscall(SYS_init_module, "", 0UL, "");
        // The exit status carries the error number to the parent; 254 stands for a call that
        // succeeded and 255 for a failed unshare.
        _exit(r == 0 ? 254 : errno);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    slot = code >= 254 || code == 0 ? -1 : code;
    return slot;
}

}  // namespace module_tests
