/*
 * Runs commands under faults and reports how they ended. The disk faults are turned into shell
 * text for a namespace run, the plain size limit is set on a child directly, and the timed kill
 * forks its own child and polls a file's size until the threshold is reached. That last path reaps
 * its child before returning a result, whether or not a signal was sent.
 */
#include "core/testing/faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/testing/namespaces.h"
#include "core/testing/process_io.h"

namespace testkit {

run_result run_on_faulty_disk(const std::string& script, const disk_fault& fault, const run_options& options) {
    namespace_options ns;
    ns.setup =
        "DISK=/run/disk; export DISK; mkdir -p $DISK\n"
        "mount -t tmpfs -o size=" +
        std::to_string(fault.size_kib) + "k,mode=755 disk $DISK\n";
    // The subshell keeps the cd local, and the newline before the closing parenthesis keeps a
    // trailing comment in the setup from swallowing it. This must come before the read-only
    // remount, as it writes to the disk.
    if (!fault.setup.empty()) ns.setup += "(cd $DISK && " + fault.setup + "\n)\n";
    if (fault.read_only) ns.setup += "mount -o remount,ro $DISK\n";
    std::string body = script;
    // The shell counts in 512-byte blocks and the limit is rounded up: 1000 bytes become 2 blocks,
    // or 1024 bytes.
    if (fault.file_size_limit > 0)
        body = "ulimit -f " + std::to_string((fault.file_size_limit + 511) / 512) + "\n" + body;
    return run_script_in_namespaces(body, ns, options);
}

run_result run_with_file_size_limit(const std::string& script, off_t limit, const run_options& options) {
    std::string scratch;
    child_spec spec;
    spec.program = "/bin/sh";
    spec.argv = {"sh", "-c", script};
    spec.env = build_environment(options);
    spec.cwd = options.cwd;
    spec.before_exec = [limit] {
        // This limit is in bytes, so it is exact; setting the hard limit too keeps an unprivileged
        // script from raising it.
        struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &rl);
    };
    return run_child(spec, options.input, options.deadline_seconds);
}

namespace {

// The size of PATH, or with a "*" in its last component the largest size
// of the files it matches (temporary names); -1 when there is none.
off_t watched_size(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string pattern = path.substr(slash + 1);
    struct stat st;
    if (pattern.find('*') == std::string::npos) return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    std::string dir = path.substr(0, slash);
    // Staying at -1 without a match keeps a missing file apart from an empty one, which a
    // threshold of 0 relies on.
    off_t largest = -1;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (fnmatch(pattern.c_str(), e->d_name, 0) == 0 && stat((dir + "/" + e->d_name).c_str(), &st) == 0)
                largest = std::max(largest, st.st_size);
        closedir(d);
    }
    return largest;
}

}  // namespace

kill_result kill_when_file_grows(const std::string& applet, const std::vector<std::string>& args,
                                 const std::string& cwd, const std::string& watched, off_t bytes, int signal,
                                 const std::string& input) {
    run_options options;
    options.cwd = cwd;
    child_spec spec;
    spec.program = applet.find('/') == std::string::npos ? applet_link_dir() + "/" + applet : applet;
    spec.argv = {applet};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = build_environment(options);
    spec.cwd = cwd;
    int in_pipe[2];
    // Close-on-exec drops the child's spare pipe ends. If it kept the write end, it would never
    // see end of file on its own input.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        exec_child(spec);
    }
    // With the parent's read end closed and SIGPIPE ignored, writing to a child that has already
    // ended fails with an error instead of ending the test process.
    close(in_pipe[0]);
    ::signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) {}
    close(in_pipe[1]);
    std::string path = cwd + "/" + watched;
    kill_result result;
    struct timespec pause = {0, 100000};
    for (long spins = 0;; spins++) {
        int status;
        // The child is checked before the file, so no signal goes to a pid that has been reaped.
        // An end by signal 9 is reported as 128 + 9 = 137.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return result;
        }
        if (!result.killed && watched_size(path) >= bytes) {
            kill(pid, signal);
            result.killed = true;
        }
        // 600000 pauses of 100 microseconds make 60 seconds, plus the time spent polling. Setting
        // killed stops a second failure report while the loop goes on to reap the child.
        if (spins > 600000 && !result.killed) {  // about a minute: the moment never came
            kill(pid, SIGKILL);
            ADD_FAILURE() << "killed " << applet << " after a minute: " << watched << " never reached " << bytes;
            result.killed = true;
        }
        nanosleep(&pause, nullptr);
    }
}

}  // namespace testkit
