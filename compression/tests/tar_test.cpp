// tar as users meet it, and archives made to break out of the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "core/testing/rows.h"
#include "core/testing/runner.h"

using namespace std::string_literals;
using testkit::run_applet;
using testkit::run_program;
using testkit::scratch_dir;

namespace {

struct tar_entry {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    unsigned mode = 0644;
    std::string prefix;
    std::string uname = "user";
    std::string gname = "group";
    long long mtime = 1700000000;
    bool signed_checksum = false;
    long long base256_size = -1;  // size field in base 256 when >= 0
    bool write_data = true;
};

void put_octal(std::string& block, size_t at, size_t width, unsigned long long value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), value);
    block.replace(at, width - 1, buf, width - 1);
}

std::string header(const tar_entry& e) {
    std::string b(512, '\0');
    b.replace(0, std::min<size_t>(e.name.size(), 100), e.name.substr(0, 100));
    put_octal(b, 100, 8, e.mode);
    put_octal(b, 108, 8, 1000);
    put_octal(b, 116, 8, 1000);
    if (e.base256_size >= 0) {
        unsigned long long v = static_cast<unsigned long long>(e.base256_size);
        b[124] = static_cast<char>(0x80);
        for (int i = 11; i >= 1; i--) {
            b[124 + i] = static_cast<char>(v & 0xff);
            v >>= 8;
        }
    } else {
        put_octal(b, 124, 12, e.data.size());
    }
    put_octal(b, 136, 12, static_cast<unsigned long long>(e.mtime));
    b[156] = e.type;
    b.replace(157, std::min<size_t>(e.link.size(), 100), e.link.substr(0, 100));
    b.replace(257, 8, "ustar  \0", 8);
    b.replace(265, e.uname.size(), e.uname);
    b.replace(297, e.gname.size(), e.gname);
    b.replace(345, e.prefix.size(), e.prefix);
    b.replace(148, 8, "        ");
    int sum = 0;
    for (char c : b) sum += e.signed_checksum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
    char buf[8];
    snprintf(buf, sizeof buf, "%06o", static_cast<unsigned>(sum) & 0777777);
    b.replace(148, 7, buf, 7);
    return b;
}

std::string archive(const std::vector<tar_entry>& entries, bool end = true) {
    std::string out;
    for (const tar_entry& e : entries) {
        out += header(e);
        if (e.write_data && !e.data.empty()) {
            out += e.data;
            out += std::string((512 - e.data.size() % 512) % 512, '\0');
        }
    }
    if (end) out += std::string(1024, '\0');
    return out;
}

// A picture of a tree: one line per entry with type, mode, size and target.
std::string snapshot(const std::string& root) {
    std::vector<std::string> lines;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        std::string rel = pending.back();
        pending.pop_back();
        std::string path = rel.empty() ? root : root + "/" + rel;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        char line[512];
        std::string extra;
        if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            readlink(path.c_str(), target, sizeof target - 1);
            extra = target;
        } else if (S_ISREG(st.st_mode)) {
            extra = testkit::read_file(path);
        }
        snprintf(line, sizeof line, "%s %o %lld ", rel.empty() ? "." : rel.c_str(), static_cast<unsigned>(st.st_mode),
                 static_cast<long long>(S_ISDIR(st.st_mode) ? 0 : st.st_size));
        lines.push_back(line + extra);
        if (S_ISDIR(st.st_mode)) {
            if (DIR* d = opendir(path.c_str())) {
                while (dirent* e = readdir(d))
                    if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                        pending.push_back(rel.empty() ? e->d_name : rel + "/" + e->d_name);
                closedir(d);
            }
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

bool have_gnu_tar() { return access("/usr/bin/tar", X_OK) == 0; }

testkit::run_result gnu_tar(const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& input = "") {
    std::vector<std::string> argv = {"tar"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program("/usr/bin/tar", argv, {.input = input, .cwd = cwd});
}

// Our gzip first on PATH, for tar -z.
std::vector<std::string> our_path() { return {"PATH=" + testkit::applet_link_dir() + ":/usr/bin:/bin"}; }

}  // namespace

TEST(TarList, NamesAndLongLines) {
    std::string a = archive({
        {.name = "dir/", .type = '5', .mode = 0755},
        {.name = "dir/file", .data = "hello\n"},
        {.name = "dir/link", .type = '2', .link = "file", .mode = 0777},
        {.name = "dir/hard", .type = '1', .link = "dir/file"},
        {.name = "long", .data = "x", .prefix = "some/prefix"},
    });
    std::vector<std::string> env = {"TZ=UTC"};
    auto names = run_applet("tar", {"-t"}, {.input = a, .env = env});
    EXPECT_EQ(names.status, 0) << names.err;
    EXPECT_EQ(names.out, "dir/\ndir/file\ndir/link\ndir/hard\nsome/prefix/long\n");
    auto lines = run_applet("tar", {"tv"}, {.input = a, .env = env});
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.out,
              "drwxr-xr-x user/group         0 2023-11-14 22:13:20 dir/\n"
              "-rw-r--r-- user/group         6 2023-11-14 22:13:20 dir/file\n"
              "lrwxrwxrwx user/group         0 2023-11-14 22:13:20 dir/link -> file\n"
              "-rw-r--r-- user/group         0 2023-11-14 22:13:20 dir/hard -> dir/file\n"
              "-rw-r--r-- user/group         1 2023-11-14 22:13:20 some/prefix/long\n");
    EXPECT_EQ(lines.err, "");
}

TEST(TarList, HeaderRules) {
    std::string one = archive({{.name = "f", .data = "1"}}, false);
    const std::vector<testkit::applet_row> rows = {
        {"first argument without a dash", {"tf", "-"}, archive({{.name = "f", .data = "1"}}), "f\n", 0, ""},
        {"leading slash and dot-dot removed once",
         {"-t"},
         archive({{.name = "/etc/x", .data = "1"}, {.name = "/etc/y", .data = "2"}, {.name = "a/../../b"}}),
         "etc/x\netc/y\nb\n",
         0,
         "tar: removing leading '/' from member names\n"},
        {"a name that climbs at its end",
         {"-t"},
         archive({{.name = "a/..", .type = '5'}}),
         "\n",
         0,
         "tar: removing leading 'a/..' from member names\n"},
        {"one end block then nothing", {"-t"}, one + std::string(512, '\0'), "f\n", 0, "tar: short read\n"},
        {"no end blocks", {"-t"}, one, "f\n", 0, "tar: short read\n"},
        {"empty input", {"-t"}, "", "", 0, "tar: short read\n"},
        {"signed checksum with high bytes",
         {"-t"},
         archive({{.name = "caf\xc3\xa9", .signed_checksum = true}}),
         "",
         1,
         "tar: invalid tar header checksum\n"},
        {"signed checksum with plain bytes",
         {"-t"},
         archive({{.name = "plain", .signed_checksum = true}}),
         "plain\n",
         0,
         ""},
        {"size in base 256",
         {"-tv"},
         archive({{.name = "big", .base256_size = 5368709120LL, .write_data = false}}, false),
         "-rw-r--r-- user/group 5368709120 2023-11-14 22:13:20 big\n",
         1,
         "tar: short read\n"},
        {"pax header skipped",
         {"-t"},
         archive(
             {{.name = "pax", .type = 'x', .data = "28 path=ignored/by/this/tar\n"}, {.name = "after", .data = "ok"}}),
         "after\n",
         0,
         ""},
        {"malformed pax header",
         {"-t"},
         archive({{.name = "pax", .type = 'x', .data = "99 path=x\n"}, {.name = "after", .data = "ok"}}),
         "after\n",
         0,
         "tar: malformed extended header, skipped\n"},
        {"GNU long name",
         {"-t"},
         archive({{.name = "././@LongLink", .type = 'L', .data = "name"}}),
         "",
         1,
         "tar: unknown typeflag: 0x4c\n"},
        {"not an archive", {"-t"}, std::string(1024, 'x'), "", 1, "tar: invalid tar magic\n"},
        {"operand selects a directory",
         {"-t", "dir"},
         archive({{.name = "dir/", .type = '5'}, {.name = "dir/a"}, {.name = "dirt"}, {.name = "other"}}),
         "dir/\ndir/a\n",
         0,
         ""},
        {"operand that matches nothing",
         {"-t", "a", "zzz"},
         archive({{.name = "a"}}),
         "a\n",
         1,
         "tar: zzz: not found in archive\n"},
        {"pattern operand",
         {"-t", "*.c"},
         archive({{.name = "x.c"}, {.name = "y.h"}, {.name = "z.c"}}),
         "x.c\nz.c\n",
         0,
         ""},
    };
    testkit::check_rows("tar", rows);
}

TEST(TarList, UsageRules) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-ct", "x"}, {"-tx"}, {"-f"}}) {
        auto got = run_applet("tar", args);
        EXPECT_EQ(got.status, 1);
        EXPECT_NE(got.err.find("Usage: tar -[cxtzhvO] [-f TARFILE] [-C DIR] [FILE]..."), std::string::npos);
    }
    auto empty = run_applet("tar", {"-cf", "x.tar"});
    EXPECT_EQ(empty.err, "tar: empty archive\n");
    EXPECT_EQ(empty.status, 1);
}

TEST(TarExtract, FilesModesAndTimes) {
    scratch_dir dir;
    std::string a = archive({
        {.name = "d/", .type = '5', .mode = 0750},
        {.name = "d/f", .data = "content", .mode = 0640, .mtime = 1000000000},
        {.name = "d/s", .type = '2', .link = "f"},
        {.name = "d/h", .type = '1', .link = "d/f"},
        {.name = "d/p", .type = '6', .mode = 0600},
        {.name = "/abs", .data = "abs"},
    });
    auto got = run_applet("tar", {"xvf", "-"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "d/\nd/f\nd/s\nd/h\nd/p\nabs\n");
    EXPECT_EQ(got.err, "tar: removing leading '/' from member names\n");
    EXPECT_EQ(snapshot(dir / "d"),
              ". 40750 0 \n"
              "f 100640 7 content\n"
              "h 100640 7 content\n"
              "p 10600 0 \n"
              "s 120777 1 f\n");
    struct stat f, h;
    ASSERT_EQ(stat((dir / "d/f").c_str(), &f), 0);
    ASSERT_EQ(stat((dir / "d/h").c_str(), &h), 0);
    EXPECT_EQ(f.st_ino, h.st_ino);
    EXPECT_EQ(f.st_mtime, 1000000000);
    EXPECT_EQ(dir.read("abs"), "abs");
}

TEST(TarExtract, ReplacingKeepingAndStdout) {
    scratch_dir dir;
    dir.write("x", "old");
    std::string a = archive({{.name = "x", .data = "new"}});
    auto kept = run_applet("tar", {"-xkf", "-"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "tar: can't open 'x': File exists\n");
    EXPECT_EQ(dir.read("x"), "old");
    auto replaced = run_applet("tar", {"-x"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(dir.read("x"), "new");
    auto printed =
        run_applet("tar", {"-xOf", "-"},
                   {.input = archive({{.name = "a", .data = "A"}, {.name = "b", .data = "B"}}), .cwd = dir.path()});
    EXPECT_EQ(printed.out, "AB");
    EXPECT_FALSE(testkit::path_exists(dir / "a"));
}

TEST(TarExtract, SetIdBitsNeedTheOwner) {
    if (getuid() != 0) GTEST_SKIP() << "modes are restored only for root";
    scratch_dir dir;
    std::string a = archive({{.name = "suid", .data = "x", .mode = 04755}});
    auto owned = run_applet("tar", {"-x"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(owned.status, 0) << owned.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    auto unowned = run_applet("tar", {"-xo"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(unowned.status, 0) << unowned.err;
    ASSERT_EQ(stat((dir / "suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Each archive tries to change something beside the target directory.
TEST(TarExtract, NothingOutsideTheTargetChanges) {
    struct row {
        const char* what;
        std::vector<tar_entry> entries;
        std::vector<std::string> args;
    };
    const std::vector<row> rows = {
        {"symlink then a file through it",
         {{.name = "d", .type = '2', .link = "../outside"}, {.name = "d/secret", .data = "pwned"}},
         {}},
        {"absolute symlink then a file through it",
         {{.name = "d", .type = '2', .link = "@OUTSIDE@"}, {.name = "d/new", .data = "pwned"}},
         {}},
        {"symlink then a directory member over it",
         {{.name = "d", .type = '2', .link = "../outside"}, {.name = "d/", .type = '5', .mode = 0777}},
         {}},
        {"symlink then a deeper directory through it",
         {{.name = "d", .type = '2', .link = "../outside"},
          {.name = "d/sub/", .type = '5', .mode = 0777},
          {.name = "d/sub/f", .data = "pwned"}},
         {}},
        {"symlink then a file of its name",
         {{.name = "s", .type = '2', .link = "../outside/secret"}, {.name = "s", .data = "pwned"}},
         {}},
        {"symlink then a file of its name, keeping",
         {{.name = "s", .type = '2', .link = "../outside/secret"}, {.name = "s", .data = "pwned"}},
         {"-k"}},
        {"dot-dot directory", {{.name = "..", .type = '5', .mode = 0777}}, {}},
        {"dot-dot inside a name", {{.name = "a/../../outside/secret", .data = "pwned"}}, {}},
        {"leading dot-dot", {{.name = "../outside/secret", .data = "pwned"}}, {}},
        {"hard link out through a symlink",
         {{.name = "d", .type = '2', .link = "../outside"},
          {.name = "h", .type = '1', .link = "d/secret"},
          {.name = "h", .data = "pwned"}},
         {}},
        {"hard link to a name outside",
         {{.name = "h", .type = '1', .link = "../outside/secret"}, {.name = "h", .data = "pwned"}},
         {}},
        {"symlink then a fifo through it",
         {{.name = "d", .type = '2', .link = "../outside"}, {.name = "d/fifo", .type = '6', .mode = 0666}},
         {}},
        {"nested symlinks",
         {{.name = "a/", .type = '5'},
          {.name = "a/b", .type = '2', .link = "../../outside"},
          {.name = "a/b/secret", .data = "pwned"}},
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        mkdir((dir / "target").c_str(), 0755);
        mkdir((dir / "outside").c_str(), 0755);
        testkit::write_file(dir / "outside/secret", "safe", 0600);
        std::vector<tar_entry> entries = r.entries;
        for (tar_entry& e : entries)
            if (e.link == "@OUTSIDE@") e.link = dir / "outside";
        std::string before = snapshot(dir / "outside");
        std::string parent_before = snapshot(dir.path()).substr(0, snapshot(dir.path()).find('\n'));
        std::vector<std::string> args = {"-x"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        auto got = run_applet("tar", args, {.input = archive(entries), .cwd = dir / "target"});
        EXPECT_EQ(snapshot(dir / "outside"), before) << got.err;
        EXPECT_EQ(snapshot(dir.path()).substr(0, snapshot(dir.path()).find('\n')), parent_before);
    }
}

TEST(TarExtract, RefusedMembersAreReported) {
    scratch_dir dir;
    mkdir((dir / "outside").c_str(), 0755);
    std::string a = archive({{.name = "d", .type = '2', .link = dir / "outside"},
                             {.name = "d/f", .data = "x"},
                             {.name = "ok", .data = "fine"}});
    auto got = run_applet("tar", {"-x"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "tar: d/f: path through a symlink or '..', skipped\n");
    EXPECT_EQ(dir.read("ok"), "fine");
    EXPECT_FALSE(testkit::path_exists(dir / "outside/f"));
}

TEST(TarCreate, ArchiveLayout) {
    scratch_dir dir;
    mkdir((dir / "tree").c_str(), 0755);
    dir.write("tree/a", "aaaa");
    dir.write("tree/b", std::string(600, 'b'));
    link((dir / "tree/a").c_str(), (dir / "tree/sub-link").c_str());
    std::string long_name(100, 'n');
    dir.write("tree/" + long_name, "long");
    auto got = run_applet("tar", {"-cvf", "out.tar", "tree"}, {.cwd = dir.path()});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "tar: names longer than 100 chars not supported\n");
    std::string out = dir.read("out.tar");
    // Headers: tree/, a, b, sub-link; data: one block for a, two for b.
    EXPECT_EQ(out.size(), 512u * (4 + 1 + 2) + 1024);
    EXPECT_EQ(out.substr(out.size() - 1024), std::string(1024, '\0'));
    EXPECT_EQ(out.substr(0, 6), "tree/\0"s);
    EXPECT_EQ(out[156], '5');
    EXPECT_EQ(out.substr(257, 8), "ustar  \0"s);
    auto listed = run_applet("tar", {"-tvf", "out.tar"}, {.cwd = dir.path()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // One of the two names of a is stored as data, the other as a link to it.
    bool linked = listed.out.find("tree/sub-link -> tree/a\n") != std::string::npos ||
                  listed.out.find("tree/a -> tree/sub-link\n") != std::string::npos;
    EXPECT_TRUE(linked) << listed.out;
    EXPECT_EQ(listed.out.find(" -> "), listed.out.rfind(" -> "));
    EXPECT_NE(got.out.find("tree/\n"), std::string::npos);

    auto self = run_applet("tar", {"-cf", "tree/self.tar", "tree"}, {.cwd = dir.path()});
    EXPECT_EQ(self.status, 0);
    EXPECT_NE(self.err.find("tar: tree/self.tar: file is the archive; skipping\n"), std::string::npos) << self.err;

    auto missing = run_applet("tar", {"-cf", "m.tar", "tree/a", "nope"}, {.cwd = dir.path()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("tar: error exit delayed from previous errors\n"), std::string::npos);
}

TEST(TarCreate, ALinkIsRecordedOnlyAfterItsFileWasWritten) {
    scratch_dir dir;
    chmod(dir.path().c_str(), 0777);
    mkdir((dir / "t").c_str(), 0755);
    dir.write("t/a", "secret", 0);
    link((dir / "t/a").c_str(), (dir / "t/b").c_str());
    // Root opens anything: run as nobody then.
    std::vector<std::string> argv = {"tar", "-cf", "x.tar", "t/a", "t/b"};
    std::string program = testkit::applet_link_dir() + "/tar";
    if (getuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
        argv[0] = program;
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        program = "/usr/bin/setpriv";
    }
    auto got = run_program(program, argv, {.cwd = dir.path()});
    EXPECT_EQ(got.status, 1);
    // b is tried as a file of its own, not stored as a link to a member
    // that was never written.
    EXPECT_EQ(got.err,
              "tar: can't open 't/a': Permission denied\ntar: can't open 't/b': Permission denied\n"
              "tar: error exit delayed from previous errors\n");
    auto listed = run_applet("tar", {"-tvf", "x.tar"}, {.cwd = dir.path()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "");
}

TEST(TarInterop, GnuTarAndOursBothWays) {
    if (!have_gnu_tar()) GTEST_SKIP() << "no GNU tar";
    scratch_dir dir;
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "src/sub").c_str(), 0700);
    dir.write("src/sub/file", std::string(100000, 'q'));
    dir.write("src/text", "text\n");
    symlink("text", (dir / "src/link").c_str());
    link((dir / "src/text").c_str(), (dir / "src/hard").c_str());
    auto ours = run_applet("tar", {"-cf", "ours.tar", "src"}, {.cwd = dir.path()});
    ASSERT_EQ(ours.status, 0) << ours.err;
    auto compare = gnu_tar({"-df", "ours.tar"}, dir.path());
    EXPECT_EQ(compare.status, 0) << compare.out << compare.err;
    auto zipped = run_applet("tar", {"-czf", "ours.tgz", "src"}, {.env = our_path(), .cwd = dir.path()});
    ASSERT_EQ(zipped.status, 0) << zipped.err;
    auto gnu_list = gnu_tar({"-tzf", "ours.tgz"}, dir.path());
    EXPECT_EQ(gnu_list.status, 0) << gnu_list.err;
    EXPECT_NE(gnu_list.out.find("src/sub/file"), std::string::npos);

    for (const char* format : {"ustar", "gnu", "pax"}) {
        SCOPED_TRACE(format);
        std::string name = std::string(format) + ".tar";
        auto made = gnu_tar({"--format", format, "-cf", name, "src"}, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
        std::string out = dir / (std::string("x-") + format);
        mkdir(out.c_str(), 0755);
        auto got = run_applet("tar", {"-xf", "../" + name}, {.cwd = out});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(snapshot(out + "/src"), snapshot(dir / "src"));
    }
    auto gz = gnu_tar({"-czf", "gnu.tar.gz", "src"}, dir.path());
    ASSERT_EQ(gz.status, 0);
    for (std::string name : {"gnu.tar.gz", "renamed"}) {
        if (name == "renamed") rename((dir / "gnu.tar.gz").c_str(), (dir / "renamed").c_str());
        auto listed = run_applet("tar", {"-tf", name}, {.cwd = dir.path()});
        EXPECT_EQ(listed.status, 0) << name << listed.err;
        EXPECT_NE(listed.out.find("src/sub/file"), std::string::npos) << name;
    }
    auto piped = run_applet("tar", {"-tzf", "-"}, {.input = testkit::read_file(dir / "renamed"), .cwd = dir.path()});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("src/text"), std::string::npos);
}

TEST(TarInterop, ACorruptCompressedArchiveFails) {
    scratch_dir dir;
    mkdir((dir / "src").c_str(), 0755);
    dir.write("src/file", std::string(200000, 'r') + "end");
    auto made = run_applet("tar", {"-czf", "a.tgz", "src"}, {.env = our_path(), .cwd = dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string packed = dir.read("a.tgz");
    struct row {
        const char* what;
        std::string data;
        std::string err_part;
    };
    std::string bad_crc = packed;
    bad_crc[bad_crc.size() - 8] ^= 0x55;
    const std::vector<row> rows = {
        {"cut short", packed.substr(0, packed.size() / 2), "unexpected end of file"},
        {"bad crc", bad_crc, "crc error"},
        {"not gzip", std::string(600, 'n'), "invalid magic"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dir.write("bad.tgz", r.data);
        mkdir((dir / "out").c_str(), 0755);
        auto got = run_applet("tar", {"-xzf", "../bad.tgz"}, {.cwd = dir / "out"});
        EXPECT_EQ(got.status, 1) << got.err;
        EXPECT_NE(got.err.find(r.err_part), std::string::npos) << got.err;
        testkit::remove_tree_for_tests(dir / "out");
    }
}

TEST(TarCreate, FollowingLinksAndMissingCompressor) {
    scratch_dir dir;
    dir.write("real", "payload");
    symlink("real", (dir / "link").c_str());
    auto plain = run_applet("tar", {"-cvf", "-", "link"}, {.cwd = dir.path()});
    EXPECT_EQ(plain.status, 0);
    // Verbose names go to standard error when the archive is standard output.
    EXPECT_EQ(plain.err, "link\n");
    auto listed = run_applet("tar", {"-tv"}, {.input = plain.out, .env = {"TZ=UTC"}});
    EXPECT_NE(listed.out.find("link -> real"), std::string::npos) << listed.out;
    auto followed = run_applet("tar", {"-chf", "-", "link"}, {.cwd = dir.path()});
    auto content = run_applet("tar", {"-xO"}, {.input = followed.out});
    EXPECT_EQ(content.out, "payload");

    auto no_gzip = run_applet("tar", {"-czf", "x.tgz", "real"}, {.env = {"PATH=/nonexistent"}, .cwd = dir.path()});
    EXPECT_EQ(no_gzip.status, 1);
    EXPECT_EQ(no_gzip.err, "tar: can't execute 'gzip': No such file or directory\n");
}

TEST(TarExtract, DeviceNodes) {
    if (getuid() != 0) GTEST_SKIP() << "only root makes device nodes";
    scratch_dir dir;
    tar_entry node{.name = "null", .type = '3', .mode = 0666};
    std::string block = header(node);
    // Major 1, minor 3.
    memcpy(&block[329], "0000001", 7);
    memcpy(&block[337], "0000003", 7);
    block.replace(148, 8, "        ");
    unsigned sum = 0;
    for (char c : block) sum += static_cast<unsigned char>(c);
    char text[8];
    snprintf(text, sizeof text, "%06o", sum);
    block.replace(148, 7, text, 7);
    auto got = run_applet("tar", {"-xv"}, {.input = block + std::string(1024, '\0'), .cwd = dir.path()});
    EXPECT_EQ(got.status, 0) << got.err;
    struct stat st;
    ASSERT_EQ(lstat((dir / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}
