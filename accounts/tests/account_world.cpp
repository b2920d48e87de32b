#include "accounts/tests/account_world.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Started as "shell" or "-shell": report how, then end.
__attribute__((constructor)) void act_as_account_shell() {
    static char buffer[8192];
    FILE* file = fopen("/proc/self/cmdline", "re");
    if (!file) return;
    size_t size = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[size] = '\0';
    const char* base = strrchr(buffer, '/');
    base = base ? base + 1 : buffer;
    if (strcmp(base, "shell") != 0 && strcmp(base, "-shell") != 0) return;
    std::vector<char*> argv = {
        const_cast<char*>("sh"), const_cast<char*>("-c"),
        const_cast<char*>("echo \"SHELL-RAN 0=$0 args=$* uid=$(id -u) gid=$(id -g) groups=$(id -G) pwd=$(pwd)\"\n"
                          "env | grep -E '^(HOME|USER|LOGNAME|SHELL|TERM|PATH|KEEP)=' | sort | tr '\\n' ' '\n"
                          "echo END-ENV\n"
                          "echo \"TTY-MODE $(stat -L -c %a:%u /proc/self/fd/0)\"\n")};
    for (char* p = buffer; p < buffer + size; p += strlen(p) + 1) argv.push_back(p);
    argv.push_back(nullptr);
    execv("/bin/sh", argv.data());
    _exit(127);
}

}  // namespace

namespace accounts_test {

// A template: the constructor replaces the hashes, SHELL and HOME. The accounts cover different
// cases: eve has an empty password, lou is locked, and sam's hash is in the shadow file only.
const char fixture_passwd[] =
    "root:$1$rootsalt$yOy5U8ZD9EaF7yLpSL5qC/:0:0:root:/root:SHELL\n"
    "ann:$1$annsalt$HASH_ANN:1000:1000:Ann:HOME/ann:SHELL\n"
    "bob:BOBDES:1001:1001:Bob:HOME/bob:SHELL\n"
    "eve::1002:1002:Eve:HOME/eve:SHELL\n"
    "lou:!$1$lousalt$x:1003:1003:Lou:HOME/lou:SHELL\n"
    "sam:x:1004:1004:Sam:/nonexistent:SHELL\n";

static std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // Goes on after the inserted text, so a replacement that contains the searched text is not
    // replaced again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Gets the hash from perl, independently of the program under test. Both arguments stand in single
// quotes, which keeps the '$' signs in a salt from the shell, so neither may contain a single
// quote. The result is empty if perl gives no output.
static std::string crypt_of(const std::string& clear, const std::string& salt) {
    std::string command = "perl -e 'print crypt($ARGV[0], $ARGV[1])' '" + clear + "' '" + salt + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[64] = "";
    if (pipe) {
        if (!fgets(buffer, sizeof buffer, pipe)) buffer[0] = '\0';
        pclose(pipe);
    }
    return buffer;
}

account_world::account_world() {
    // The accounts' user ids must be able to pass through this directory to reach their homes and
    // the shell.
    chmod(dir_.path().c_str(), 0755);
    mkdir((dir_ / "etc").c_str(), 0755);
    mkdir((dir_ / "home").c_str(), 0755);
    for (const char* user : {"ann", "bob", "eve", "lou"}) {
        mkdir((dir_ / "home/" + user).c_str(), 0755);
    }
    chown((dir_ / "home/ann").c_str(), 1000, 1000);
    std::string passwd = fixture_passwd;
    passwd = replace_all(passwd, "$1$rootsalt$yOy5U8ZD9EaF7yLpSL5qC/", crypt_of("rootpw", "$1$rootsalt$"));
    passwd = replace_all(passwd, "$1$annsalt$HASH_ANN", crypt_of("annpass", "$1$annsalt$"));
    passwd = replace_all(passwd, "BOBDES", crypt_of("bobpass", "bo"));
    passwd = replace_all(passwd, "SHELL", dir_ / "shell");
    passwd = replace_all(passwd, "HOME", dir_ / "home");
    set_etc("passwd", passwd);
    set_etc("shadow", "sam:" + crypt_of("sampass", "$1$samsalt$") + ":19000:0:99999:7:::\n");
    set_etc("group", "root:x:0:\nann:x:1000:\nbob:x:1001:\nstaff:x:50:ann,bob\nwheel:x:10:bob\n");
    set_etc("motd", "Message of the day\n");
    // After C++ unescaping the file holds \n and \l, which print_issue_file turns into the host
    // name and the terminal.
    set_etc("issue", "Welcome to \\n on \\l\n100%% sure\n");
    // These must exist, even if empty, because start bind-mounts each of them over a system path.
    dir_.write("utmp", "");
    dir_.write("wtmp", "");
    dir_.write("console", "");
    // The account shell is this test program under the name "shell", so
    // that its argument 0 (which a script would lose) can be shown.
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        if (symlink(self, (dir_ / "shell").c_str()) != 0) ADD_FAILURE() << "symlink shell";
    }
    dir_.write("other_shell", "#!/bin/sh\necho OTHER-SHELL \"$0\" \"$@\"\n", 0755);

    // Non-blocking, so log_lines can stop when the queue is empty instead of waiting for another
    // message.
    log_socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = dir_ / "log.sock";
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(log_socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "can't bind the log socket";
    // Programs that have given up root must still be able to write to the log.
    chmod(path.c_str(), 0666);
}

account_world::~account_world() {
    if (log_socket_ >= 0) close(log_socket_);
}

// Makes one shell word of any text: the word it's becomes 'it'\''s', closing the quote, adding an
// escaped one and opening it again.
static std::string quoted(const std::string& text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

std::unique_ptr<testkit::pty_session> account_world::start(const std::string& command_line,
                                                           const std::vector<std::string>& env) {
    // Every step must work (set -e) before anything runs: the terminal bound
    // over /dev/ttyS0 must be a pseudo-terminal (major 136) and /etc is the
    // scratch one, so nothing reaches the host's console, log or accounts.
    std::string script =
        "set -e\nexport PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "S=" +
        quoted(dir_.path()) +
        "\n"
        "TTY=$(tty)\n"
        "mount -t tmpfs -o mode=755 none /run\n"
        "mkdir -p \"$S/.hostdev\"\n"
        "mount --rbind /dev \"$S/.hostdev\"\n"
        "mount -t tmpfs -o mode=755 none /dev\n"
        "for n in null zero tty ptmx urandom random full; do touch /dev/$n; mount --bind \"$S/.hostdev/$n\" /dev/$n; done\n"
        "mkdir /dev/pts\n"
        "mount --bind \"$S/.hostdev/pts\" /dev/pts\n"
        "touch /dev/console /dev/log /dev/ttyS0\n"
        "mount --bind \"$S/console\" /dev/console\n"
        "mount --bind \"$S/log.sock\" /dev/log\n"
        "mount --bind \"$TTY\" /dev/ttyS0\n"
        "test \"$(stat -c %t /dev/ttyS0)\" = 88\n"
        "mount --bind \"$S/wtmp\" /var/log/wtmp\n"
        "touch /run/utmp\n"
        "mount --bind \"$S/utmp\" /run/utmp\n"
        "hostname testhost\n"
        "mkdir /run/q\n"
        "cp " +
        quoted(testkit::binary_path()) +
        " /run/q/quorlin\n"
        "chmod 4755 /run/q/quorlin\n"
        "for a in su passwd login getty; do ln -s quorlin /run/q/$a; done\n"
        "mkdir /run/p\n"
        "cp " +
        quoted(testkit::binary_path()) +
        " /run/p/quorlin\n"
        "for a in su passwd login getty who; do ln -s quorlin /run/p/$a; done\n"
        "Q=/run/q P=/run/p\n"
        "mount --bind \"$S/etc\" /etc\n"
        "test ! -e /etc/hostname\n"
        "trap : INT QUIT\n"
        "set +e\n" +
        command_line + "\nexit $?\n";
    testkit::run_options options;
    options.env = env;
    options.cwd = dir_.path();
    std::vector<std::string> args = {
        "--mount",       "--pid",   "--fork",       "--mount-proc", "--ipc", "--uts", "--net",
        "--propagation", "private", "--kill-child", "/bin/sh",      "-c",    script,  "sh"};
    return std::make_unique<testkit::pty_session>("/usr/bin/unshare", args, 24, 80, options);
}

// Each datagram becomes one line. Reading empties the queue, so a second call returns only what
// was logged since the first.
std::vector<std::string> account_world::log_lines() {
    std::vector<std::string> lines;
    char buffer[2048];
    for (;;) {
        ssize_t got = recv(log_socket_, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        lines.emplace_back(buffer, static_cast<size_t>(got));
    }
    return lines;
}

std::vector<struct utmp> account_world::records(const std::string& name) const {
    std::string bytes = dir_.read(name);
    // The division drops an incomplete record at the end of the file.
    std::vector<struct utmp> list(bytes.size() / sizeof(struct utmp));
    if (!list.empty()) memcpy(list.data(), bytes.data(), list.size() * sizeof(struct utmp));
    return list;
}

std::string account_world::passwd_field(const std::string& user, int index) const {
    std::string text = etc("passwd");
    // The leading newline and the colon make the whole name match, so "ann" is not found inside
    // "joann".
    size_t at = text.find("\n" + user + ":");
    // The first line has no newline before it and is tested on its own. Elsewhere 1 is added to
    // step over the newline that was found.
    at = text.compare(0, user.size() + 1, user + ":") == 0 ? 0 : (at == std::string::npos ? at : at + 1);
    if (at == std::string::npos) return "<no " + user + ">";
    std::string line = text.substr(at, text.find('\n', at) - at);
    // Each turn cuts one field off the front, so index 0 is the name and 1 the password. Past the
    // last colon find gives npos, npos + 1 wraps to 0 and the last field stays.
    for (int i = 0; i < index; i++) line = line.substr(line.find(':') + 1);
    return line.substr(0, line.find(':'));
}

// A password prompt discards what was typed before it (type-ahead is not
// taken as a password), so the keys go only once echo is off, after that.
static void wait_until_echo_is_off(testkit::pty_session& session) {
    if (!session.wait_for_silent_lines()) ADD_FAILURE() << "echo never went off at the password prompt";
}

world_result run_with_keys(account_world& world, const std::string& command_line,
                           const std::vector<std::pair<std::string, std::string>>& prompts_and_keys,
                           const std::vector<std::string>& env) {
    auto session = world.start(command_line, env);
    for (auto& [prompt, keys] : prompts_and_keys) {
        if (!prompt.empty()) {
            EXPECT_TRUE(session->expect(prompt)) << "no '" << prompt << "' in\n" << session->transcript();
        }
        if (prompt.size() >= 9 && prompt.compare(prompt.size() - 9, 9, "assword: ") == 0)
            wait_until_echo_is_off(*session);
        session->send(keys);
    }
    world_result result;
    result.status = session->wait();
    result.screen = session->transcript();
    return result;
}

std::vector<format_account> add_accounts_in_every_format(account_world& world) {
    if (access("/usr/bin/mkpasswd", X_OK) != 0) return {};
    struct {
        const char* name;
        std::vector<std::string> method;
    } forms[] = {
        {"yes", {"-m", "yescrypt"}},
        {"sha512", {"-m", "sha512crypt"}},
        {"rounds", {"-m", "sha512crypt", "-R", "7000"}},
        {"sha256", {"-m", "sha256crypt"}},
        {"bcrypt", {"-m", "bcrypt"}},
        {"bcrypty", {"-m", "bcrypt"}},
        {"md5", {"-m", "md5crypt"}},
        {"des", {"-m", "descrypt"}},
    };
    std::vector<format_account> accounts;
    std::string lines;
    unsigned uid = 2000;
    for (auto& form : forms) {
        std::vector<std::string> argv = {"mkpasswd"};
        argv.insert(argv.end(), form.method.begin(), form.method.end());
        argv.push_back("--stdin");
        auto made = testkit::run_program("/usr/bin/mkpasswd", argv, {.input = std::string("pw-") + form.name + "\n"});
        std::string hash = made.out.substr(0, made.out.find('\n'));
        // $2y$ is the same hash as $2b$ under the name other systems write.
        if (std::string(form.name) == "bcrypty" && hash.rfind("$2b$", 0) == 0) hash[2] = 'y';
        if (made.status != 0 || hash.empty()) ADD_FAILURE() << "mkpasswd " << form.name << ": " << made.err;
        accounts.push_back({form.name, hash, uid});
        lines += std::string(form.name) + ":" + hash + ":" + std::to_string(uid++) +
                 ":1000::/:" + world.dir() / "shell" + "\n";
    }
    accounts.push_back({"odd", "$9$someday$X1b2c3d4", uid});
    lines += "odd:$9$someday$X1b2c3d4:" + std::to_string(uid) + ":1000::/:" + world.dir() / "shell" + "\n";
    world.set_etc("passwd", world.etc("passwd") + lines);
    return accounts;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Matches do not overlap: "aa" is counted once in "aaa".
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) n++;
    return n;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace accounts_test
