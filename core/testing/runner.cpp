/*
 * Starts applets as child processes in a fixed environment and collects their output and exit
 * status, and holds the file helpers that tests use around such runs. run_applet refuses dangerous
 * invocations and passes the rest to run_program, which fills a child_spec and makes a scratch
 * directory if the caller named none. run_child then forks, feeds the pipes and reaps the child,
 * while exec_child does the child's side. The directory of applet links is made once per process,
 * on first use, and leads PATH in the environments built here unless a caller clears or replaces
 * it.
 */
#include "core/testing/runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/testing/process_io.h"

namespace testkit {

// Library code runs inside the test process too (option parsing, patterns,
// dates): it gets the same fixed settings as the applets, and only the
// variables that say where things are or how a sanitizer runs survive.
__attribute__((constructor)) static void settle_test_environment() {
    // Entries ending in '=' match one variable exactly; GTEST_ has none, so every variable with
    // that prefix is kept.
    static const char* const kept[] = {
        "PATH=", "TMPDIR=", "QUORLIN_TEST_BINARY=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=", "GTEST_"};
    std::vector<std::string> keep;
    for (char** e = environ; *e; e++)
        for (const char* prefix : kept)
            if (strncmp(*e, prefix, strlen(prefix)) == 0) keep.emplace_back(*e);
    clearenv();
    // putenv stores the pointer it is given, so each entry needs a copy that outlives this
    // function; the copies are never freed.
    for (auto& entry : keep) putenv(strdup(entry.c_str()));
    setenv("HOME", "/", 1);
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    umask(022);
}

std::string binary_path() {
    const char* override_path = getenv("QUORLIN_TEST_BINARY");
    return override_path && *override_path ? override_path : QUORLIN_BINARY;
}

static std::string make_temp_dir(const char* tag) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorlin-" + tag + "-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
    // own terminating null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        // On failure the caller gets /tmp itself, which remove_tree_for_tests refuses to delete.
        return "/tmp";
    }
    return buffer.data();
}

namespace {
struct link_dir_owner {
    std::string path;
    // Runs at normal exit of the test process, since the one owner is a function-local static.
    // Children that leave through _exit skip it, so they do not delete links that the parent still
    // uses.
    ~link_dir_owner() {
        if (!path.empty()) remove_tree_for_tests(path);
    }
};
}  // namespace

const std::string& applet_link_dir() {
    static link_dir_owner owner;
    if (owner.path.empty()) {
        owner.path = make_temp_dir("bin");
        std::string command = binary_path() + " --list";
        FILE* list = popen(command.c_str(), "r");
        char name[64];
        while (list && fgets(name, sizeof name, list)) {
            name[strcspn(name, "\n")] = '\0';
            std::string link = owner.path + "/" + name;
            if (symlink(binary_path().c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink " << link;
        }
        if (list) pclose(list);
    }
    return owner.path;
}

run_result run_applet(const std::string& applet, const std::vector<std::string>& args, const run_options& options) {
    // Checked before anything is started; a refused call fails the test and returns a default
    // result.
    if (invocation_is_dangerous(applet, args)) {
        ADD_FAILURE() << "refused: '" << applet
                      << "' with these arguments may reach outside the test; run it in namespaces";
        return {};
    }
    std::vector<std::string> argv;
    argv.push_back(options.argv0.empty() ? applet : options.argv0);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string program = applet_link_dir() + "/" + applet;
    if (applet.find('/') != std::string::npos) program = applet;
    return run_program(program, argv, options);
}

run_result run_program(const std::string& program, const std::vector<std::string>& argv, const run_options& options) {
    std::string scratch;
    std::string cwd = options.cwd;
    // scratch stays empty when the caller gave a directory, so the cleanup below removes only what
    // was made here.
    if (cwd.empty()) {
        scratch = make_temp_dir("run");
        cwd = scratch;
    }
    child_spec spec;
    spec.program = program;
    spec.argv = argv;
    spec.env = build_environment(options);
    spec.cwd = cwd;
    spec.stdin_closed = options.stdin_closed;
    run_result result = run_child(spec, options.input, options.deadline_seconds);
    if (!scratch.empty()) remove_tree_for_tests(scratch);
    return result;
}

// Every applet starts from the same small environment, whatever the machine's
// own holds: a test sees only what it sets itself.
std::vector<std::string> build_environment(const run_options& options) {
    std::vector<std::string> env;
    if (!options.clear_env) {
        // The applets' own links come first, so scripts find our tools.
        env = {"PATH=" + applet_link_dir() + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/",
               "LC_ALL=C", "TZ=UTC"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    for (auto& setting : options.env) {
        // The comparison takes in the '=', so "TZ=CET" replaces "TZ=UTC" but leaves an entry such
        // as "TZDIR=x" alone. Settings apply in order, so the last one for a name wins.
        std::string name = setting.substr(0, setting.find('='));
        bool replaced = false;
        for (auto& entry : env)
            if (entry.compare(0, name.size() + 1, name + "=") == 0) {
                entry = setting;
                replaced = true;
            }
        if (!replaced) env.push_back(setting);
    }
    return env;
}

static std::vector<char*> to_vector(std::vector<std::string>& strings) {
    std::vector<char*> vector;
    // The pointers lead into the strings themselves, which must stay alive and unchanged until
    // execve has taken them.
    for (auto& s : strings) vector.push_back(s.data());
    vector.push_back(nullptr);
    return vector;
}

[[noreturn]] void exec_child(child_spec& spec) {
    // To the parent a failed chdir shows as status 125 and a failed execve as 127, since the child
    // has no other way to report them.
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(125);
    umask(022);
    // A suite started under nice must not show it in what applets report
    // (ps's state column); only root may lower it, which is enough for
    // the tests that look.
    if (getpriority(PRIO_PROCESS, 0) > 0) setpriority(PRIO_PROCESS, 0, 0);
    // An ignored signal and a blocked mask both survive execve. run_child ignores SIGPIPE in the
    // test process, so without this reset later applets would inherit that.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv = to_vector(spec.argv);
    std::vector<char*> env = to_vector(spec.env);
    execve(spec.program.c_str(), argv.data(), env.data());
    _exit(127);
}

static long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

run_result run_child(child_spec& spec, const std::string& input, int deadline_seconds) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the applet from holding spare pipe ends, such as the write end of its
    // own input, which would keep it from seeing end of file. The copies dup2 makes on 0, 1 and 2
    // lack the flag and stay open.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (spec.stdin_closed) close(0);
        else dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The hook sees the final descriptors and need not return: run_in_child ends the process
        // inside it.
        if (spec.before_exec) spec.before_exec();
        exec_child(spec);
    }
    // The parent must drop the child's ends; with a write end still open here, the reads below
    // would never see end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A child that does not read its input must not stall the loop, which has to keep emptying
        // its output pipes meanwhile.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    long long deadline = now_ms() + deadline_seconds * 1000LL;
    bool killed = false;
    // Writing to a child that has stopped reading then fails with EPIPE instead of ending the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    // The loop lasts until both output pipes reach end of file, not until the child exits, so
    // output from processes it left behind is collected too.
    while (out_fd >= 0 || err_fd >= 0) {
        struct pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        long long left = deadline - now_ms();
        if (left <= 0) {
            // The flag makes the kill and the failure message happen once; later rounds poll for
            // up to a second to gather what is left.
            if (!killed) {
                kill(pid, SIGKILL);
                killed = true;
                ADD_FAILURE() << "applet killed after " << deadline_seconds << " s: " << spec.program;
            }
            left = 1000;
        }
        if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            // A hang-up without data also sets revents; the read then returns 0 and the descriptor
            // is closed and dropped from the next poll.
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                ssize_t put = write(in_fd, input.data() + written, input.size() - written);
                if (put > 0) written += static_cast<size_t>(put);
                // EAGAIN keeps the position for the next round, while any other error gives up the
                // rest of the input by marking it as written.
                if (put < 0 && errno != EAGAIN) written = input.size();
                if (written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fd);
                if (fd == out_fd) out_fd = -1;
                else err_fd = -1;
                continue;
            }
            (fd == out_fd ? result.out : result.err).append(buffer, static_cast<size_t>(got));
        }
    }
    if (in_fd >= 0) close(in_fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A signal death is reported the way a shell does it: SIGTERM (15) gives 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

scratch_dir::scratch_dir() : path_(make_temp_dir("scratch")) {}
scratch_dir::~scratch_dir() { remove_tree_for_tests(path_); }
void scratch_dir::write(const std::string& name, const std::string& content, int mode) const {
    write_file(*this / name, content, mode);
}
std::string scratch_dir::read(const std::string& name) const { return read_file(*this / name); }

void write_file(const std::string& path, const std::string& content, int mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        ADD_FAILURE() << "can't write " << path << ": " << strerror(errno);
        return;
    }
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        ADD_FAILURE() << "short write to " << path;
    // open applies the umask and ignores the mode for a file that exists. Under umask 022 a new
    // file asked for with 0666 starts as 0644, and fchmod makes it 0666.
    fchmod(fd, static_cast<mode_t>(mode));
    close(fd);
}

std::string read_file(const std::string& path) {
    std::string content;
    int fd = open(path.c_str(), O_RDONLY);
    // A file that cannot be opened reads as empty, without a test failure; the /proc readers for
    // terminal tests count on that when a process has gone.
    if (fd < 0) return content;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(got));
    close(fd);
    return content;
}

bool path_exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink exists.
    return lstat(path.c_str(), &st) == 0;
}

static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    // Give back write and search rights that a test may have taken away.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) chmod(path, 0700);
    remove(path);
    return 0;
}

static int open_up_dir(const char* path, const struct stat* st, int type, struct FTW*) {
    // Adds the owner's rights and keeps the other bits, so 0055 becomes 0755.
    if (type == FTW_D || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | 0700);
    return 0;
}

void remove_tree_for_tests(const std::string& path) {
    // Refuses paths under six characters, such as an empty one or "/", and so also the /tmp that
    // make_temp_dir falls back to.
    if (path.size() < 6 || path == "/tmp") return;
    nftw(path.c_str(), open_up_dir, 32, FTW_PHYS);
    // Depth first, because a directory can be removed only once it is empty. FTW_PHYS keeps both
    // walks from following symlinks out of the tree.
    nftw(path.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS);
}

static bool has_arg(const std::vector<std::string>& args, const char* wanted) {
    for (auto& a : args)
        if (a == wanted) return true;
    return false;
}

bool invocation_is_dangerous(const std::string& applet_path, const std::vector<std::string>& args) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is kept;
    // "/x/kill" becomes "kill".
    std::string applet = applet_path.substr(applet_path.rfind('/') + 1);
    // As process 1 the caller heads its own PID namespace, and nothing is refused there.
    if (getpid() == 1) return false;
    static const char* const always[] = {"pkill", "halt",     "reboot", "poweroff", "init", "klogd",
                                         "getty", "microcom", "chvt",   "openvt",   "beep"};
    for (const char* name : always)
        if (applet == name) return true;
    if (applet == "kill") {
        if (has_arg(args, "-l")) return false;
        // The first word may be the signal; after it every pid must be one the
        // test started: never 0, 1, -1 or a negative group.
        size_t i = 0;
        // For -s TERM 0 this skips two words and the 0 is then refused; for -9 1234 it skips one
        // and 1234 passes. i may step past the end, so each later use checks it first.
        if (i < args.size() && (args[i] == "-s" || args[i] == "-n")) i += 2;
        else if (i < args.size() && args[i].size() > 1 && args[i][0] == '-' && args[i] != "--") i++;
        if (i < args.size() && args[i] == "--") i++;
        for (; i < args.size(); i++) {
            char* end = nullptr;
            long pid = strtol(args[i].c_str(), &end, 10);
            // Only words that are numbers throughout are judged; a job such as %1 passes.
            if (end && *end == '\0' && pid <= 1) return true;
        }
        return false;
    }
    if (applet == "date" || applet == "hwclock")
        return has_arg(args, "-s") || has_arg(args, "-w") || has_arg(args, "--systohc") || has_arg(args, "--hctosys");
    if (applet == "dmesg") return has_arg(args, "-c") || has_arg(args, "-n");
    if (applet == "sysctl") return has_arg(args, "-w") || has_arg(args, "-p");
    if (applet == "syslogd") return !has_arg(args, "--help");
    return false;
}

}  // namespace testkit

namespace testkit {

run_result run_in_child(int (*body)(void*), void* context, const std::string& input) {
    child_spec spec;
    spec.before_exec = [body, context]() {
        fflush(nullptr);
        int status = body(context);
        fflush(nullptr);
        // Ends the child before exec_child is reached, so the spec needs no program. _exit does
        // not flush stdio, hence the fflush just before it.
        _exit(status);
    };
    return run_child(spec, input, 60);
}

}  // namespace testkit
