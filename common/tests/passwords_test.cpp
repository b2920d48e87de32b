#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

#include "common/login_records.h"
#include "common/passwords.h"
#include "core/messages.h"
#include "core/testing/namespaces.h"
#include "core/testing/runner.h"

namespace {

std::string hash_of(const char* clear, const char* salt) {
    char* hash = hash_password(clear, salt, true);
    std::string text = hash ? hash : "<none>";
    free(hash);
    return text;
}

// What the system's own crypt(3) says, through perl, as a peer.
std::string peer_des(const std::string& clear, const std::string& salt) {
    // Single quotes keep the shell from expanding $ARGV and the two arguments, so neither clear
    // nor salt may itself contain a single quote.
    std::string command = "perl -e 'print crypt($ARGV[0], $ARGV[1])' '" + clear + "' '" + salt + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[64] = "";
    if (pipe) {
        // When perl is absent or prints nothing, the result is an empty string, which cannot equal
        // a 13-character hash, so the comparison fails instead of passing unnoticed.
        if (!fgets(buffer, sizeof buffer, pipe)) buffer[0] = '\0';
        pclose(pipe);
    }
    return buffer;
}

TEST(HashPassword, DesMatchesTheSystemCryptAndKeepsTheSaltAsGiven) {
    struct {
        const char* clear;
        const char* salt;
    } rows[] = {{"secret", "ab"}, {"", "zz"}, {"longer than eight", "./"}, {"Pa55:w0rd", "Q9"}};
    for (auto& row : rows) {
        std::string hash = hash_of(row.clear, row.salt);
        // Two salt characters, then 64 bits of result at six bits a character, which takes 11: 13
        // in all.
        EXPECT_EQ(hash.size(), 13u) << row.salt;
        EXPECT_EQ(hash.substr(0, 2), row.salt);
        EXPECT_EQ(hash, peer_des(row.clear, row.salt)) << row.clear;
    }
    // Only the first eight characters count in DES.
    EXPECT_EQ(hash_of("12345678", "ab"), hash_of("123456789xyz", "ab"));
    // A one-character salt is the character twice.
    EXPECT_EQ(hash_of("secret", "a"), hash_of("secret", "aa"));
    // Characters outside the alphabet count as '.', and stay as given.
    std::string odd = hash_of("secret", "!a");
    // The two halves are checked apart: the prefix repeats the salt as typed, while the other 11
    // characters must equal those computed with ".a".
    EXPECT_EQ(odd.substr(0, 2), "!a");
    EXPECT_EQ(odd.substr(2), hash_of("secret", ".a").substr(2));
}

TEST(HashPassword, Md5UsesAtMostEightSaltCharacters) {
    // Ten salt digits go in and the expected hash carries the first eight, 01234567.
    std::string hash = hash_of("secret", "$1$0123456789");
    EXPECT_EQ(hash, "$1$01234567$Ny7c34eheM1R0I3inzIJP.");  // openssl passwd -1 -salt 01234567 secret
    // The second '$' ends the salt, so "cd" plays no part and the salt is "ab".
    EXPECT_EQ(hash_of("secret", "$1$ab$cd"), "$1$ab$dslkcXxVH.x8LwW1W/oAB/");
    // A stored hash is its own salt.
    EXPECT_EQ(hash_of("secret", hash.c_str()), hash);
    EXPECT_NE(hash_of("Secret", hash.c_str()), hash);
}

// Fixed vectors, as the system's crypt(3) and openssl passwd -1 give them.
TEST(HashPassword, KnownVectors) {
    struct {
        const char* clear;
        const char* salt;
        const char* hash;
    } rows[] = {
        {"", "ab", "abmF1QH4PEr.E"},
        {"a", "..", "..4/MD05HLWjI"},
        {"password", "zz", "zzXUHfURnGg8I"},
        {"passwordXYZ", "zz", "zzXUHfURnGg8I"},  // DES reads 8 bytes only
        {"\xe9t\xe9\xff", "Z/", "Z/vw28dEZgslo"},
        {"12345678", "./", "./qw5JW./79Vg"},
        {"ABCDEFGH", "9z", "9zswogTvKPglE"},
        {"password", "$1$", "$1$$I2o9Z7NcvQAKp7wyCTlia0"},
        {"password", "$1$$", "$1$$I2o9Z7NcvQAKp7wyCTlia0"},
        {"password", "$1$a", "$1$a$ST5kqD4oZxgiNWF1.mkWu1"},
        {"password", "$1$abcdefgh", "$1$abcdefgh$G//4keteveJp0qb8z2DxG/"},
        {"password", "$1$abcdefghijk", "$1$abcdefgh$G//4keteveJp0qb8z2DxG/"},
        {"password", "$1$ab$cd", "$1$ab$oKsM6dtDD2L1bKowOBX.7."},
        {"", "$1$ab", "$1$ab$rn6aQS/o7141mj179E/zA."},
        {"a very long password that goes well past sixteen bytes", "$1$xyZ/.9", "$1$xyZ/.9$UmixZW9XqWw2GWDwAENzV/"},
        {"\xe9t\xe9\xff", "$1$Q1w2", "$1$Q1w2$VizrdEOx.mn2gywAFxynb/"},
        // Salts the hash refuses give no hash.
        {"password", "$1$a:b$", "<none>"},
        {"password", "$1$abcdefg\xe9", "<none>"},
        {"password", "$1$a b", "<none>"},
        // DES salt edge cases keep the characters as given.
        {"password", "", "..UZoIyj/Hy/c"},
        {"password", "!", "!!UZoIyj/Hy/c"},
    };
    for (auto& row : rows) EXPECT_EQ(hash_of(row.clear, row.salt), row.hash) << row.clear << " / " << row.salt;
}

std::string hex_of(const std::string& text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: byte 0xe9 must give digits[14] and digits[9], "e9", while a
    // negative char shifted right would index before the table.
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Many random passwords (empty, longer than 8, any byte but NUL) and salts
// (DES pairs; MD5 salts of 0..12 characters, some ended by '$' and more),
// each compared with what perl's crypt gives for the same pair.
TEST(HashPassword, RandomPairsMatchTheSystemCrypt) {
    const char* alphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    uint32_t x = 12345;
    auto next = [&x](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    std::vector<std::pair<std::string, std::string>> cases;
    for (int i = 0; i < 400; i++) {
        std::string clear;
        size_t length = next(4) == 0 ? 0 : next(24);
        for (size_t n = 0; n < length; n++) clear += static_cast<char>(next(3) ? 32 + next(95) : 1 + next(255));
        std::string salt;
        if (i % 2 == 0) {
            salt += alphabet[next(64)];
            salt += alphabet[next(64)];
        } else {
            salt = "$1$";
            size_t salt_length = next(13);
            for (size_t n = 0; n < salt_length; n++) salt += alphabet[next(64)];
            if (next(3) == 0) salt += "$xyz";
        }
        cases.emplace_back(clear, salt);
    }
    std::string command =
        "perl -e 'for (@ARGV) { my ($p, $s) = split /:/, $_, -1; "
        "print crypt(pack(\"H*\", $p), pack(\"H*\", $s)), \"\\n\" }'";
    for (auto& [clear, salt] : cases) command += " " + hex_of(clear) + ":" + hex_of(salt);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    size_t compared = 0;
    char line[128];
    for (auto& [clear, salt] : cases) {
        if (!fgets(line, sizeof line, pipe)) break;
        line[strcspn(line, "\n")] = '\0';
        EXPECT_EQ(hash_of(clear.c_str(), salt.c_str()), line) << hex_of(clear) << " / " << salt;
        compared++;
    }
    pclose(pipe);
    EXPECT_EQ(compared, cases.size());
}

TEST(MakeSalt, DesAndMd5Forms) {
    char des[salt_buffer_size], md5[salt_buffer_size];
    EXPECT_EQ(make_salt(des, ALGORITHM_DES), des);
    EXPECT_EQ(make_salt(md5, ALGORITHM_MD5), md5 + 3);
    std::string hash = hash_of("x", md5);
    EXPECT_EQ(hash.size(), 34u);
    EXPECT_EQ(hash.substr(0, 12), std::string(md5) + "$");
    EXPECT_EQ(hash_of("x", des).substr(0, 2), des);
}

// "ann" is a prefix of "annie", so a match on less than the whole name would change the wrong
// line. "bare" has nothing after its password, so there the field ends at the newline instead of a
// colon.
const char fixture[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "ann:$1$old$hash:1000:1000:Ann:/home/ann:/bin/sh\n"
    "annie:old:1001:1001::/home/annie:/bin/sh\n"
    "bare:old\n";

struct update_case {
    const char* user;
    const char* hash;
    // Expected return value of update_passwd_file: 1 when the user's line was replaced, 0 when no
    // line has that name.
    int changed;
    const char* expected;
};

TEST(UpdatePasswdFile, ReplacesOnlyThatUsersFieldAndKeepsABackup) {
    const update_case rows[] = {
        {"ann", "NEW", 1,
         "root:x:0:0:root:/root:/bin/sh\nann:NEW:1000:1000:Ann:/home/ann:/bin/sh\n"
         "annie:old:1001:1001::/home/annie:/bin/sh\nbare:old\n"},
        {"bare", "", 1,
         "root:x:0:0:root:/root:/bin/sh\nann:$1$old$hash:1000:1000:Ann:/home/ann:/bin/sh\n"
         "annie:old:1001:1001::/home/annie:/bin/sh\nbare:\n"},
        {"nobody", "NEW", 0, fixture},
    };
    for (auto& row : rows) {
        testkit::scratch_dir dir;
        dir.write("passwd", fixture, 0640);
        EXPECT_EQ(update_passwd_file((dir / "passwd").c_str(), row.user, row.hash), row.changed) << row.user;
        EXPECT_EQ(dir.read("passwd"), row.expected);
        EXPECT_EQ(dir.read("passwd-"), fixture);
        EXPECT_FALSE(testkit::path_exists(dir / "passwd+"));
        EXPECT_FALSE(testkit::path_exists(dir / "passwd.lock"));
        struct stat st;
        ASSERT_EQ(stat((dir / "passwd").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

TEST(UpdatePasswdFile, FollowsALinkToTheRealFile) {
    testkit::scratch_dir dir;
    dir.write("real", fixture);
    ASSERT_EQ(symlink("real", (dir / "passwd").c_str()), 0);
    EXPECT_EQ(update_passwd_file((dir / "passwd").c_str(), "annie", "N"), 1);
    EXPECT_NE(dir.read("real").find("annie:N:1001:"), std::string::npos);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not tell whether the link had
    // been replaced by a plain file.
    ASSERT_EQ(lstat((dir / "passwd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Carries the path through the void pointer that run_in_child hands to its function.
struct failing_update {
    std::string path;
};

int update_in_child(void* context) {
    current_applet = "passwd";
    auto* c = static_cast<failing_update*>(context);
    // A negative result becomes 3, which the tests can tell from the exit status 1 of a fatal
    // message.
    return update_passwd_file(c->path.c_str(), "ann", "NEW") < 0 ? 3 : 0;
}

int update_over_size_limit(void* context) {
    // Room for the copy of the first line only: the write must fail cleanly.
    struct rlimit limit = {40, 40};
    // The first fixture line takes 30 bytes, so a limit of 40 is reached inside ann's line. It is
    // set in the child, since it would otherwise bind the test process as well. Passing the limit
    // also raises SIGXFSZ, which kills a process by default, so the expected status 3 depends on
    // that signal not being fatal.
    setrlimit(RLIMIT_FSIZE, &limit);
    return update_in_child(context);
}

TEST(UpdatePasswdFile, AFailedRewriteLeavesTheFileAndNoPartialCopy) {
    testkit::scratch_dir dir;
    dir.write("passwd", fixture);
    failing_update context{dir / "passwd"};
    auto r = testkit::run_in_child(update_over_size_limit, &context);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "passwd: File too large\n");
    EXPECT_EQ(dir.read("passwd"), fixture);
    EXPECT_FALSE(testkit::path_exists(dir / "passwd+"));
    EXPECT_FALSE(testkit::path_exists(dir / "passwd.lock"));
}

// A process that has ended (and been reaped): its pid names nobody.
pid_t pid_of_a_gone_process() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

TEST(UpdatePasswdFile, ALockLeftByAProcessThatIsGoneIsTakenOverAndSaidSo) {
    testkit::scratch_dir dir;
    dir.write("passwd", fixture);
    pid_t gone = pid_of_a_gone_process();
    // What a run killed after taking the lock leaves: the lock, its own
    // pid file and a half-written new file.
    dir.write("passwd.lock", std::to_string(gone));
    dir.write("passwd." + std::to_string(gone), std::to_string(gone));
    dir.write("passwd+", "half written\n");
    failing_update context{dir / "passwd"};
    auto r = testkit::run_in_child(update_in_child, &context);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "passwd: warning: '" + dir.path() + "/passwd.lock' was left by process " + std::to_string(gone) +
                         ", which is gone: taken over\n");
    EXPECT_NE(dir.read("passwd").find("ann:NEW:1000:"), std::string::npos);
    for (const std::string& left : std::vector<std::string>{"passwd.lock", "passwd+", "passwd." + std::to_string(gone)})
        EXPECT_FALSE(testkit::path_exists(dir / left)) << left;

    // A lock naming no process cannot be a live one (a lock is complete
    // when it appears): taken over too.
    dir.write("passwd.lock", "");
    r = testkit::run_in_child(update_in_child, &context);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "passwd: warning: '" + dir.path() + "/passwd.lock' names no process: taken over\n");
}

TEST(UpdatePasswdFile, ALiveHolderIsWaitedForAndReportedWhenItKeepsTheLock) {
    testkit::scratch_dir dir;
    dir.write("passwd", fixture);
    // This test process holds the lock for half a second: the update waits.
    dir.write("passwd.lock", std::to_string(getpid()));
    pid_t releaser = fork();
    if (releaser == 0) {
        usleep(500000);
        unlink((dir / "passwd.lock").c_str());
        _exit(0);
    }
    failing_update context{dir / "passwd"};
    auto r = testkit::run_in_child(update_in_child, &context);
    waitpid(releaser, nullptr, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(dir.read("passwd").find("ann:NEW:1000:"), std::string::npos);
    EXPECT_FALSE(testkit::path_exists(dir / "passwd.lock"));

    // Held for good: after ten seconds it gives up, naming the holder.
    dir.write("passwd", fixture);
    dir.write("passwd.lock", std::to_string(getpid()));
    r = testkit::run_in_child(update_in_child, &context);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "passwd: '" + dir.path() + "/passwd' is locked by process " + std::to_string(getpid()) + "\n");
    EXPECT_EQ(dir.read("passwd"), fixture);
    EXPECT_EQ(dir.read("passwd.lock"), std::to_string(getpid()));
}

TEST(UpdatePasswdFile, MissingFileFails) {
    testkit::scratch_dir dir;
    failing_update context{dir / "passwd"};
    auto r = testkit::run_in_child(update_in_child, &context);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "passwd: can't open '" + dir.path() + "/passwd': No such file or directory\n");
    EXPECT_FALSE(testkit::path_exists(dir / "passwd+"));
    EXPECT_FALSE(testkit::path_exists(dir / "passwd.lock"));
}

TEST(AccountPasswordHash, ShadowedAccountsUseTheShadowField) {
    testkit::scratch_dir dir;
    dir.write("shadow", "ann:$1$s$h:19000:0:99999:7:::\nbob::1::::::\n");
    // The path is a global shared with the other tests in this process, and it will point into a
    // local string, so it must be restored before that string goes away. The checks between use
    // EXPECT, which does not return early.
    const char* saved = shadow_file_path;
    std::string path = dir / "shadow";
    shadow_file_path = path.c_str();
    char name[] = "ann", x[] = "x", direct[] = "ab123", empty[] = "", home[] = "/", bob[] = "bob", eve[] = "eve";
    // An "x" in the password field sends the lookup to the shadow file. Bob's entry there is
    // empty, and the empty text is returned, not the "x".
    user_record ann{name, x, 1000, 1000, empty, home, empty};
    EXPECT_STREQ(account_password_hash(&ann), "$1$s$h");
    user_record bobby{bob, x, 1001, 1001, empty, home, empty};
    EXPECT_STREQ(account_password_hash(&bobby), "");
    // With no shadow line for the name, the account's own field comes back unchanged.
    user_record missing{eve, x, 1002, 1002, empty, home, empty};
    EXPECT_STREQ(account_password_hash(&missing), "x");
    // Ann has a shadow line, but a field other than "x" is used directly.
    user_record plain{name, direct, 1000, 1000, empty, home, empty};
    EXPECT_STREQ(account_password_hash(&plain), "ab123");
    shadow_file_path = saved;
}

TEST(LoginRecordId, FromTheLineName) {
    struct {
        const char* line;
        const char* id;
    } rows[] = {{"tty1", "1"},       {"pts/3", "p/3"}, {"ttyS0", "S0"},     {"ttyUSB10", "USB1"},
                {"pts/123", "p/12"}, {"abc", "abc"},   {"console", "sole"}, {"p1", "pp1"}};
    for (auto& row : rows) {
        char id[5] = {};
        login_record_id(row.line, id);
        EXPECT_EQ(std::string(id, strnlen(id, 4)), row.id) << row.line;
    }
}

// The login records are fixed paths: these run in a private mount namespace
// with a fresh /run and a scratch wtmp bound over the real one.
struct record_context {
    std::string wtmp;
    int step;
};

// Fixed-size utmp fields need not end in NUL when full, so the size bounds the scan.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

int records_in_namespace(void* context) {
    auto* c = static_cast<record_context*>(context);
    if (unshare(CLONE_NEWNS) != 0) return 90;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
    if (mount("none", "/run", "tmpfs", 0, "mode=755") != 0) return 92;
    if (mount(c->wtmp.c_str(), _PATH_WTMP, nullptr, MS_BIND, nullptr) != 0) return 93;
    if (access(_PATH_UTMP, F_OK) == 0) return 94;

    // No record for a dead process: nothing is created but the empty file.
    update_login_record(4242, DEAD_PROCESS, "tty1", "x", nullptr);
    struct stat st;
    if (stat(_PATH_UTMP, &st) != 0 || st.st_size != 0) return 95;
    printf("mode %o\n", st.st_mode & 0777);

    update_login_record(4242, LOGIN_PROCESS, "/dev/tty1", "LOGIN", "far.away");
    update_login_record(4242, USER_PROCESS, nullptr, "ann", nullptr);
    append_login_record(77, USER_PROCESS, "/dev/pts/3", "bob", "h");
    update_login_record(4242, DEAD_PROCESS, nullptr, nullptr, nullptr);
    utmpname(_PATH_UTMP);
    setutent();
    while (struct utmp* r = getutent())
        printf("%d %d %s %s %s %s\n", r->ut_type, r->ut_pid, field(r->ut_line, 32).c_str(), field(r->ut_id, 4).c_str(),
               field(r->ut_user, 32).c_str(), field(r->ut_host, 256).c_str());
    endutent();
    return 0;
}

TEST(LoginRecords, CreateUpdateAndAppendToTheHistory) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // The file has to exist before the child starts, as it is the source of the bind mount.
    dir.write("wtmp", "");
    record_context context{dir / "wtmp", 0};
    auto r = testkit::run_in_child(records_in_namespace, &context);
    ASSERT_EQ(r.status, 0) << r.err;
    // The user stage keeps the host of the login stage; the dead stage,
    // coming after, is no stale record either.
    EXPECT_EQ(r.out,
              "mode 664\n"
              "8 4242 tty1 1 ann far.away\n"
              "7 77 pts/3 p/3 bob h\n");
    std::string history = dir.read("wtmp");
    // Checked first so that the division below is exact. The child makes five record calls and the
    // history is expected to hold four entries.
    ASSERT_EQ(history.size() % sizeof(struct utmp), 0u);
    EXPECT_EQ(history.size() / sizeof(struct utmp), 4u);
}

int drop_as_set_uid(void*) {
    setenv("LD_PRELOAD", "/evil.so", 1);
    setenv("IFS", "x", 1);
    setenv("HOME", "/evil", 1);
    setenv("KEEP", "1", 1);
    printf("plain %d\n", drop_unsafe_environment());
    // Real id 1000 with effective id 0 is the state of a set-uid root program run by an ordinary
    // user. Before this the two ids agreed and the call returned 0.
    if (setreuid(1000, 0) != 0) return 90;
    printf("set-uid %d\n", drop_unsafe_environment());
    const char* names[] = {"LD_PRELOAD", "IFS", "HOME", "KEEP", "PATH"};
    // A dash stands for an unset variable, so the expected text can tell a removed name from an
    // empty one.
    for (const char* name : names) printf("%s=%s\n", name, getenv(name) ? getenv(name) : "-");
    return 0;
}

TEST(Identity, SetUidRunsDropTheUnsafeEnvironment) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act set-uid";
    auto r = testkit::run_in_child(drop_as_set_uid);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "plain 0\nset-uid 1\nLD_PRELOAD=-\nIFS=-\nHOME=-\nKEEP=1\nPATH=/sbin:/usr/sbin:/bin:/usr/bin\n");
}

struct identity_context {
    std::string group_file;
    std::string home;
    // ENV_ bits passed on to setup_user_environment.
    unsigned flags;
};

int become_user(void* context) {
    auto* c = static_cast<identity_context*>(context);
    current_applet = "login";
    group_file_path = c->group_file.c_str();
    char name[] = "ann", empty[] = "", shell[] = "";
    std::string home = c->home;
    user_record ann{name, empty, 1000, 1000, empty, home.data(), shell};
    // Starts from an empty environment, so what is printed later comes from the two settings below
    // or from the functions under test.
    clearenv();
    setenv("TERM", "vt100", 1);
    setenv("KEEP", "1", 1);
    // The identity changes first, so the move to the home directory that follows is made with the
    // user's rights, not root's.
    set_user_identity(&ann);
    // The shell is empty here, and the expected output shows SHELL=/bin/sh in its place.
    setup_user_environment(ann.shell, c->flags, &ann);
    gid_t groups[8];
    // getgroups returns -1 if there are more than eight groups, and the loop below then prints
    // none.
    int count = getgroups(8, groups);
    printf("uid %u gid %u groups", getuid(), getgid());
    for (int i = 0; i < count; i++) printf(" %u", groups[i]);
    char cwd[256];
    printf("\ncwd %s\n", getcwd(cwd, sizeof cwd));
    for (const char* n : {"TERM", "KEEP", "PATH", "USER", "LOGNAME", "HOME", "SHELL"})
        printf("%s=%s\n", n, getenv(n) ? getenv(n) : "-");
    return 0;
}

TEST(Identity, GroupsIdsAndTheEnvironmentOfTheUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
    testkit::scratch_dir dir;
    // Ann belongs to 1000 by her own gid and to 50 by the member list; 60 lists bob alone and must
    // not appear.
    dir.write("group", "ann:x:1000:\nstaff:x:50:bob,ann\nother:x:60:bob\n");
    identity_context clear{dir / "group", "/", ENV_CLEAR | ENV_CHANGE};
    auto r = testkit::run_in_child(become_user, &clear);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "uid 1000 gid 1000 groups 50 1000\ncwd /\nTERM=vt100\nKEEP=-\nPATH=/bin:/usr/bin\n"
              "USER=ann\nLOGNAME=ann\nHOME=/\nSHELL=/bin/sh\n");

    // Without ENV_CLEAR, KEEP survives and PATH stays unset, since become_user had emptied the
    // environment. The missing home gives a warning and the fallback moves to /tmp.
    identity_context missing_home{dir / "group", "/nonexistent/home", ENV_CHANGE | ENV_TMP_FALLBACK};
    r = testkit::run_in_child(become_user, &missing_home);
    EXPECT_EQ(r.err, "login: can't chdir to home directory '/nonexistent/home'\n");
    EXPECT_NE(r.out.find("cwd /tmp\nTERM=vt100\nKEEP=1\nPATH=-\nUSER=ann\nLOGNAME=ann\nHOME=/nonexistent/home\n"),
              std::string::npos)
        << r.out;
}

int groups_without_privilege(void* context) {
    // Called as root, setuid gives up the real, effective and saved ids together, so setting
    // groups afterwards is refused.
    if (setuid(1000) != 0) return 90;
    return become_user(context);
}

TEST(Identity, GroupsThatCannotBeSetAreFatal) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop it";
    testkit::scratch_dir dir;
    dir.write("group", "staff:x:50:ann\n");
    identity_context context{dir / "group", "/", ENV_CHANGE};
    auto r = testkit::run_in_child(groups_without_privilege, &context);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "login: can't set groups: Operation not permitted\n");
    // No output means the process ended inside set_user_identity, before the ids were printed.
    EXPECT_EQ(r.out, "");
}

int update_while_locked(void* context) {
    auto* c = static_cast<failing_update*>(context);
    current_applet = "passwd";
    // The return value is passed on as it is, so status 1 here means one line was replaced, not an
    // error.
    return update_passwd_file(c->path.c_str(), "annie", "L");
}

TEST(UpdatePasswdFile, NoBackupOrNoLockIsOnlyAWarning) {
    testkit::scratch_dir dir;
    dir.write("passwd", fixture);
    // A directory in the backup's place cannot be replaced.
    mkdir((dir / "passwd-").c_str(), 0755);
    // The lock is held by this process, so the child's attempt fails.
    int fd = open((dir / "passwd").c_str(), O_RDWR);
    // fcntl locks belong to a process and are not inherited by a child, so the child meets this
    // one as a conflict. Zero start and length cover the whole file.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    failing_update context{dir / "passwd"};
    auto r = testkit::run_in_child(update_while_locked, &context);
    // Only after the child has finished: closing any descriptor of the file drops this process's
    // lock on it.
    close(fd);
    EXPECT_EQ(r.status, 1);
    // The order of the two warnings is part of the check: the backup is tried before the lock.
    EXPECT_EQ(r.err, "passwd: warning: can't create backup copy '" + dir.path() +
                         "/passwd-': Is a directory\npasswd: warning: can't lock '" + dir.path() +
                         "/passwd': Resource temporarily unavailable\n");
    EXPECT_NE(dir.read("passwd").find("annie:L:1001:"), std::string::npos);
}

}  // namespace
