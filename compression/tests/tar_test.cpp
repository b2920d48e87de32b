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

// One member of a hand-made archive. header() lays the fields out without judging them, so a test
// can describe members that a sane writer would not produce. Tests name just the fields they care
// about, in the order declared here, as designated initializers require; the default time is the
// 2023-11-14 22:13:20 UTC seen in the expected listings.
struct tar_entry {
    std::string name;
    // The type byte of the header: '0' a regular file, '1' a hard link, '2' a symbolic link, '3' a
    // character device, '5' a directory, '6' a fifo. The types 'x', 'g', 'L' and 'K' describe
    // other members and are made by describing().
    char type = '0';
    std::string data;
    std::string link;
    unsigned mode = 0644;
    // Goes to the separate prefix field; a reader joins it to the name with a slash, so
    // "some/prefix" and "long" list as "some/prefix/long".
    std::string prefix;
    std::string uname = "user";
    std::string gname = "group";
    long long mtime = 1700000000;
    // Sums the header bytes as signed chars. This differs from the unsigned sum only when a byte
    // is 0x80 or above.
    bool signed_checksum = false;
    long long base256_size = -1;  // size field in base 256 when >= 0
    // When false the header still announces its size but no data follows, which lets a test claim
    // 5 GiB with a single 512-byte block.
    bool write_data = true;
    std::string raw_size;  // the 12 bytes of the size field as they stand, when not empty
};

// Writes width - 1 digits padded with zeros and leaves the field's last byte alone, which is the
// NUL from the zero-filled block. Mode 0644 in 8 bytes becomes "0000644". The value must fit in
// those digits, since just the first width - 1 characters are copied.
void put_octal(std::string& block, size_t at, size_t width, unsigned long long value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), value);
    block.replace(at, width - 1, buf, width - 1);
}

// Builds one 512-byte header block. The checksum covers the whole block, so it has to come last,
// after each other field has its final bytes.
std::string header(const tar_entry& e) {
    std::string b(512, '\0');
    // A name longer than the field is cut to its first 100 bytes, and one of exactly 100 has no
    // NUL after it, as the format allows. Full names then have to come from the prefix or a
    // describing member.
    b.replace(0, std::min<size_t>(e.name.size(), 100), e.name.substr(0, 100));
    put_octal(b, 100, 8, e.mode);
    put_octal(b, 108, 8, 1000);
    put_octal(b, 116, 8, 1000);
    if (e.base256_size >= 0) {
        // Base 256: the top bit of the first byte marks the form, and the other eleven bytes hold
        // the number with the most significant byte first, filled here from the end. 5368709120 is
        // 0x140000000, so the last five bytes are 01 40 00 00 00.
        unsigned long long v = static_cast<unsigned long long>(e.base256_size);
        b[124] = static_cast<char>(0x80);
        for (int i = 11; i >= 1; i--) {
            b[124 + i] = static_cast<char>(v & 0xff);
            v >>= 8;
        }
    } else {
        put_octal(b, 124, 12, e.data.size());
    }
    // Overrides whichever form was written above. It must be exactly 12 bytes, because another
    // length would shift the later fields and change the block's size.
    if (!e.raw_size.empty()) b.replace(124, 12, e.raw_size);
    put_octal(b, 136, 12, static_cast<unsigned long long>(e.mtime));
    b[156] = e.type;
    b.replace(157, std::min<size_t>(e.link.size(), 100), e.link.substr(0, 100));
    // The magic and version as GNU tar writes them, two blanks and a NUL. The length is passed
    // because the literal contains that NUL.
    b.replace(257, 8, "ustar  \0", 8);
    // Owner, group and prefix are not cut to their fields, so a test has to keep them short
    // enough: 32 bytes for each of the names and 155 for the prefix.
    b.replace(265, e.uname.size(), e.uname);
    b.replace(297, e.gname.size(), e.gname);
    b.replace(345, e.prefix.size(), e.prefix);
    // By the format's rule the checksum is taken with its own field filled with blanks.
    b.replace(148, 8, "        ");
    int sum = 0;
    // In "caf\xc3\xa9" the byte 0xc3 counts as 195 unsigned but as -61 signed. Each such byte
    // lowers the signed sum by 256, so the two sums differ by 512 for that name and are equal for
    // plain ASCII ones.
    for (char c : b) sum += e.signed_checksum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
    char buf[8];
    // Six octal digits and a NUL replace seven of the eight blanks; the last blank stays, which is
    // the usual layout of this field.
    snprintf(buf, sizeof buf, "%06o", static_cast<unsigned>(sum) & 0777777);
    b.replace(148, 7, buf, 7);
    return b;
}

// Joins the members, each with its data padded to whole blocks, and closes with two zero blocks
// unless END is false. Describing members need no special care here: they are entries like the
// others and apply by standing in front of the member they describe.
std::string archive(const std::vector<tar_entry>& entries, bool end = true) {
    std::string out;
    for (const tar_entry& e : entries) {
        out += header(e);
        if (e.write_data && !e.data.empty()) {
            out += e.data;
            // 1000 bytes of data leave 488 in their last block and get 24 zeros. The outer
            // remainder turns the 512 that a full last block would give into 0.
            out += std::string((512 - e.data.size() % 512) % 512, '\0');
        }
    }
    if (end) out += std::string(1024, '\0');
    return out;
}

// One pax record: its length counts its own digits.
std::string pax_record(const std::string& keyword, const std::string& value) {
    // The blank after the length belongs to the record and is counted.
    std::string body = " " + keyword + "=" + value + "\n";
    // The search starts at the shortest possible length, one digit, and grows until the number and
    // its own digits agree. For uid=4321 the body is 10 bytes: 11 fails because two digits make
    // 12, and 12 fits, giving "12 uid=4321" and a newline.
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) length++;
    return std::to_string(length) + body;
}

// A pax header (type 'x' or 'g') or a GNU long name ('L') or link ('K').
tar_entry describing(char type, const std::string& data) {
    // The name given here is a mere placeholder, as real writers use; what matters to a reader is
    // the type and the data.
    return {.name = type == 'L' || type == 'K' ? "././@LongLink" : "PaxHeaders/x", .type = type, .data = data};
}

// A picture of a tree: one line per entry with type, mode, size and target.
std::string snapshot(const std::string& root) {
    // The walk keeps paths relative to the root, so trees in different places give equal text when
    // they hold the same things. Content of regular files and targets of links are part of each
    // line, which makes comparing two strings a comparison of two trees.
    std::vector<std::string> lines;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        std::string rel = pending.back();
        pending.pop_back();
        std::string path = rel.empty() ? root : root + "/" + rel;
        struct stat st;
        // lstat and not stat: a symbolic link must appear as a link, and following one could leave
        // the tree or go round in circles.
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
        // Directories count as size 0, because their real size depends on the file system and its
        // history. The content is appended outside the fixed buffer, so its length is not limited
        // by it.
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
    // readdir gives no particular order, so two equal trees would differ without the sort.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The snapshot with every entry's modification time to the nanosecond.
std::string snapshot_with_times(const std::string& root) {
    // Kept apart from snapshot() because times are comparable only between trees extracted from
    // the same archive, or where the archive format carries them in full.
    std::string plain = snapshot(root), all;
    for (size_t at = 0; at < plain.size();) {
        size_t end = plain.find('\n', at);
        std::string line = plain.substr(at, end - at);
        // The path is taken as the text up to the first blank, so names in trees compared this way
        // must not contain blanks.
        std::string rel = line.substr(0, line.find(' '));
        // Zeroed first, so that a line whose path cannot be examined still gets the same text in
        // both trees.
        struct stat st {};
        lstat((rel == "." ? root : root + "/" + rel).c_str(), &st);
        all += line + " @" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
        at = end + 1;
    }
    return all;
}

// A relative path of exactly LENGTH characters under START, made of
// components of at most 60 characters; the directories are created.
std::string path_of_length(const std::string& root, const std::string& start, size_t length, char fill) {
    // For length 99 from "src/99/f" (8 characters), the loop adds a component of 29, reaching 38;
    // the last one then gets 99 - 38 - 1 = 60 characters. The components in between are sized to
    // leave room for that last one. START and they are created as directories, while the last is
    // left for the caller to make as a file, directory or link. Errors from mkdir are ignored, as
    // START may exist already.
    std::string path = start;
    mkdir((root + "/" + path).c_str(), 0755);
    while (path.size() + 61 < length) {
        path += "/" + std::string(std::min<size_t>(60, length - path.size() - 62), fill);
        mkdir((root + "/" + path).c_str(), 0755);
    }
    return path + "/" + std::string(length - path.size() - 1, fill);
}

bool have_gnu_tar() { return access("/usr/bin/tar", X_OK) == 0; }

// The program is given by its full path, so the applet directory that some tests put on PATH
// cannot stand in for it; the first argument is just the name it sees.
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
    // Listings print local time, so the zone is fixed to make the expected text hold on every
    // machine.
    std::vector<std::string> env = {"TZ=UTC"};
    auto names = run_applet("tar", {"-t"}, {.input = a, .env = env});
    EXPECT_EQ(names.status, 0) << names.err;
    EXPECT_EQ(names.out, "dir/\ndir/file\ndir/link\ndir/hard\nsome/prefix/long\n");
    // The options are given without a dash here, the old style of tar. A hard link is listed like
    // a regular file of size 0 with its target after an arrow, since its data is stored with the
    // first name.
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
    // No end blocks: the rows below append none or a single one.
    std::string one = archive({{.name = "f", .data = "1"}}, false);
    // The rows separate what is tolerated from what is refused. An archive that ends between
    // members gets a message but status 0, while a bad checksum, a bad magic or missing data gives
    // status 1. The note about removed prefixes appears once per run, even for three changed
    // names, and quotes the first part removed. The 5 GiB member is listed before its missing data
    // is noticed, so its line is expected along with the failure.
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
    // Each row is a title, the arguments, the standard input, then the expected output, status and
    // messages; messages are compared as a whole, so an extra warning fails the row.
    testkit::check_rows("tar", rows);
}

// What no reader may take for a clean end: member data cut short in a file,
// sizes that would seek backwards, a listing that could not be written.
TEST(TarList, CutOrHostileArchivesAndListingsThatCannotBeWritten) {
    scratch_dir dir;
    // 612 bytes are the header and the first 100 of 1000 data bytes. It is tried as a file and as
    // a pipe because a file's data can be skipped by seeking, and a seek past the end succeeds
    // without any error, while a pipe has to be read.
    std::string cut = archive({{.name = "a", .data = std::string(1000, 'x')}}, false).substr(0, 612);
    dir.write("cut.tar", cut);
    // All bits set is -1 in the two's complement reading of a base 256 field.
    std::string minus_one(12, '\xff');
    dir.write("negative.tar", archive({{.name = "a", .raw_size = minus_one}, {.name = "b"}}));
    // These 12 bytes read as -512. Added to the position after the header, that leads back to the
    // header itself, so a reader that obeyed it would list the same member for ever. The explicit
    // length keeps the zero byte of the literal.
    std::string minus_512 = std::string(10, '\xff') + std::string("\xfe\x00", 2);
    dir.write("backwards.tar", archive({{.name = "a", .raw_size = minus_512}, {.name = "b"}}));
    // The number is above 9223372036854775807, the largest signed 64-bit file offset, yet still
    // fits an unsigned 64-bit integer, so a parser that checks just for overflow of the latter
    // would let it through.
    dir.write("pax.tar",
              archive({describing('x', pax_record("size", "9999999999999999999")), {.name = "a"}, {.name = "b"}}));
    dir.write("good.tar", archive({{.name = "a", .data = "1"}}));
    const std::string bad_field = "tar: corrupted octal value in tar header\n";
    // The deadline turns an endless loop over a backwards size into a failed row instead of a hung
    // test run.
    testkit::check_rows("tar",
                        {
                            {"data cut short in a file", {"-tf", "cut.tar"}, "", "a\n", 1, "tar: short read\n"},
                            {"and in a pipe", {"-t"}, cut, "a\n", 1, "tar: short read\n"},
                            {"size -1", {"-tf", "negative.tar"}, "", "", 1, bad_field},
                            {"size -512 would read a header again", {"-tf", "backwards.tar"}, "", "", 1, bad_field},
                            {"pax size beyond file offsets", {"-tf", "pax.tar"}, "", "", 1, bad_field},
                        },
                        {.cwd = dir.path(), .deadline_seconds = 10});
    // /dev/full can be opened but every write to it fails with "No space left on device". The
    // shell is there for the redirection, and the PATH makes its "tar" ours. The listing is one
    // line, so an error that appears only when buffered output is flushed at the end has to be
    // noticed too.
    for (const char* option : {"-tf", "-tvf"}) {
        auto full = run_program("/bin/sh", {"sh", "-c", std::string("tar ") + option + " good.tar >/dev/full"},
                                {.env = our_path(), .cwd = dir.path()});
        EXPECT_EQ(full.status, 1) << option;
        EXPECT_EQ(full.err, "tar: standard output: No space left on device\n") << option;
    }
}

TEST(TarList, LongNamesAndExtendedHeaders) {
    // 154 characters, beyond the 100 of the name field, so the header can hold just its beginning.
    // The tests put that cut name in the header and expect the full one from the describing
    // member.
    const std::string long_name = "dir/" + std::string(150, 'n');
    const std::string long_target = std::string(140, 't');
    // Some long names end in a NUL and some do not, and both must be read. Fields of a describing
    // member win over those of the header after it: a uid record shows as a number when there is
    // no owner name, and the header's gid 1000 is kept beside it. An empty uname in a global
    // header cancels the earlier global one, so "d" goes back to its own "user". A describing
    // member that is malformed or too large is dropped whole, and the member behind it keeps its
    // own name.
    const std::vector<testkit::applet_row> rows = {
        {"GNU long name and long link target",
         {"-tv"},
         archive({describing('L', long_name + std::string(1, '\0')),
                  {.name = long_name.substr(0, 100), .data = "data"},
                  describing('L', "dir/link"),
                  describing('K', long_target + std::string(1, '\0')),
                  {.name = "dir/link", .type = '2', .link = long_target.substr(0, 100)}}),
         "-rw-r--r-- user/group         4 2023-11-14 22:13:20 " + long_name + "\n" +
             "lrw-r--r-- user/group         0 2023-11-14 22:13:20 dir/link -> " + long_target + "\n",
         0,
         ""},
        {"pax path, linkpath, owner, time and size",
         {"-tv"},
         archive({describing('x', pax_record("path", long_name) + pax_record("uname", "alice") +
                                      pax_record("gname", "staff") + pax_record("mtime", "1000000000.5") +
                                      pax_record("size", "3") + pax_record("comment", "ignored")),
                  {.name = "cut", .data = "abc"},
                  describing('x', pax_record("linkpath", long_target) + pax_record("uid", "4321")),
                  {.name = "l", .type = '2', .link = "short", .uname = "", .gname = ""}}),
         "-rw-r--r-- alice/staff         3 2001-09-09 01:46:40 " + long_name + "\n" +
             "lrw-r--r-- 4321/1000         0 2023-11-14 22:13:20 l -> " + long_target + "\n",
         0,
         ""},
        {"pax global header for every later member, extended header for one",
         {"-tv"},
         archive({describing('g', pax_record("uname", "global")),
                  {.name = "a"},
                  describing('x', pax_record("uname", "local")),
                  {.name = "b"},
                  {.name = "c"},
                  describing('g', pax_record("uname", "")),
                  {.name = "d"}}),
         "-rw-r--r-- global/group         0 2023-11-14 22:13:20 a\n"
         "-rw-r--r-- local/group         0 2023-11-14 22:13:20 b\n"
         "-rw-r--r-- global/group         0 2023-11-14 22:13:20 c\n"
         "-rw-r--r-- user/group         0 2023-11-14 22:13:20 d\n",
         0,
         ""},
        {"a long name holding dot-dot or a leading slash",
         {"-t"},
         archive({describing('L', "/abs/" + long_name),
                  {.name = "x"},
                  describing('x', pax_record("path", "a/../../" + long_name)),
                  {.name = "y"}}),
         "abs/" + long_name + "\n" + long_name + "\n",
         0,
         "tar: removing leading '/' from member names\n"},
        {"malformed pax header skipped as a whole",
         {"-t"},
         archive({describing('x', pax_record("uname", "u") + "99 path=x\n"), {.name = "after", .data = "ok"}}),
         "after\n",
         0,
         "tar: malformed extended header, skipped\n"},
        {"a pax record without its newline",
         {"-t"},
         archive({describing('x', "11 path=abc"), {.name = "after"}}),
         "after\n",
         0,
         "tar: malformed extended header, skipped\n"},
        {"long name too large to hold",
         {"-t"},
         archive({describing('L', std::string(1048576, 'n')), {.name = "after"}}),
         "after\n",
         0,
         "tar: warning: skipping header 'L'\n"},
        {"a long name describes the next member only",
         {"-t"},
         archive({describing('L', long_name), {.name = "one"}, {.name = "two"}}),
         long_name + "\ntwo\n",
         0,
         ""},
    };
    testkit::check_rows("tar", rows);
}

TEST(TarList, UsageRules) {
    // No arguments at all, two operations at once in two ways, and an option without any
    // operation: each must end in the usage text.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-ct", "x"}, {"-tx"}, {"-f"}}) {
        auto got = run_applet("tar", args);
        EXPECT_EQ(got.status, 1);
        EXPECT_NE(got.err.find("Usage: tar -[cxtzhvO] [-f TARFILE] [-C DIR] [FILE]..."), std::string::npos);
    }
    // A valid operation with nothing to archive gets its own message and not the usage text.
    auto empty = run_applet("tar", {"-cf", "x.tar"});
    EXPECT_EQ(empty.err, "tar: empty archive\n");
    EXPECT_EQ(empty.status, 1);
}

// One archive with each common type of member, extracted once; the checks then look at the tree,
// at shared inodes and at times separately.
TEST(TarExtract, FilesModesAndTimes) {
    scratch_dir dir;
    // The hard link carries the default mode 0644 and time 1700000000, different from those of the
    // file it names. Both names share one inode, so the values of d/f checked below also prove
    // that the link's own were not applied to it.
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
    // Verbose output shows the names as they are extracted, with the leading slash gone.
    EXPECT_EQ(got.out, "d/\nd/f\nd/s\nd/h\nd/p\nabs\n");
    EXPECT_EQ(got.err, "tar: removing leading '/' from member names\n");
    // The modes are octal with the type bits: 40000 a directory, 100000 a regular file, 10000 a
    // fifo, 120000 a symbolic link, whose size is the length of its target. The permissions chosen
    // for the directory, file and fifo are the same after a umask of 022, so that umask does not
    // change the result.
    EXPECT_EQ(snapshot(dir / "d"),
              ". 40750 0 \n"
              "f 100640 7 content\n"
              "h 100640 7 content\n"
              "p 10600 0 \n"
              "s 120777 1 f\n");
    struct stat f, h;
    ASSERT_EQ(stat((dir / "d/f").c_str(), &f), 0);
    ASSERT_EQ(stat((dir / "d/h").c_str(), &h), 0);
    // The same inode number shows a real hard link and not a second copy with equal content.
    EXPECT_EQ(f.st_ino, h.st_ino);
    EXPECT_EQ(f.st_mtime, 1000000000);
    // No access time in the archive: it stays the time of extraction.
    EXPECT_GT(f.st_atime, 1700000000);
    EXPECT_EQ(dir.read("abs"), "abs");
    // The directory's time holds after its members were written, and a
    // symbolic link gets its own.
    struct stat d, s;
    ASSERT_EQ(stat((dir / "d").c_str(), &d), 0);
    ASSERT_EQ(lstat((dir / "d/s").c_str(), &s), 0);
    EXPECT_EQ(d.st_mtime, 1700000000);
    EXPECT_EQ(s.st_mtime, 1700000000);
}

TEST(TarExtract, ExactTimesFromPaxRecords) {
    scratch_dir dir;
    // An 'x' header is used up by the one member after it, so the same records are repeated in
    // front of each of the three members.
    std::string times = pax_record("mtime", "1234567890.123456789") + pax_record("atime", "1111111111.5");
    std::string a = archive({
        describing('x', times),
        {.name = "d/", .type = '5', .mode = 0755},
        describing('x', times),
        {.name = "d/f", .data = "x"},
        describing('x', times),
        {.name = "d/s", .type = '2', .link = "f"},
        describing('x', pax_record("mtime", "-1.25")),
        {.name = "old", .data = "y"},
    });
    // Members after their directory, and an archive cut short: the
    // directory's time is set all the same.
    auto got = run_applet("tar", {"-x"}, {.input = a.substr(0, a.size() - 1024), .cwd = dir.path()});
    // Cutting the last 1024 bytes removes just the two end blocks: all members are complete, hence
    // the message with status 0.
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "tar: short read\n");
    // lstat, so that "d/s" is checked for its own times and not for those of the file it points
    // to, which would be equal and hide a mistake.
    for (const char* name : {"d", "d/f", "d/s"}) {
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
        EXPECT_EQ(st.st_atim.tv_sec, 1111111111);
        // A fraction with fewer than nine digits is scaled up: ".5" is 500000000 nanoseconds.
        EXPECT_EQ(st.st_atim.tv_nsec, 500000000);
    }
    struct stat old;
    ASSERT_EQ(stat((dir / "old").c_str(), &old), 0);
    // Nanoseconds count forward from the second and cannot be negative, so -1.25 is stored as -2
    // seconds plus 0.75.
    EXPECT_EQ(old.st_mtim.tv_sec, -2);
    EXPECT_EQ(old.st_mtim.tv_nsec, 750000000);
}

TEST(TarExtract, ReplacingKeepingAndStdout) {
    scratch_dir dir;
    dir.write("x", "old");
    std::string a = archive({{.name = "x", .data = "new"}});
    // With -k an existing file is an error for that member, not a silent skip: the status is 1 and
    // the old content stays.
    auto kept = run_applet("tar", {"-xkf", "-"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "tar: can't open 'x': File exists\n");
    EXPECT_EQ(dir.read("x"), "old");
    auto replaced = run_applet("tar", {"-x"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(dir.read("x"), "new");
    // With -O the data of the members is joined with nothing in between, and no file is made.
    auto printed =
        run_applet("tar", {"-xOf", "-"},
                   {.input = archive({{.name = "a", .data = "A"}, {.name = "b", .data = "B"}}), .cwd = dir.path()});
    EXPECT_EQ(printed.out, "AB");
    EXPECT_FALSE(testkit::path_exists(dir / "a"));
}

// A set-user-ID bit gives a program the rights of the file's owner. If the owner in the archive is
// not restored, the file belongs to whoever extracts, root here, and keeping the bit would hand
// out root's rights instead of those of the recorded owner.
TEST(TarExtract, SetIdBitsNeedTheOwner) {
    if (getuid() != 0) GTEST_SKIP() << "modes are restored only for root";
    scratch_dir dir;
    std::string a = archive({{.name = "suid", .data = "x", .mode = 04755}});
    auto owned = run_applet("tar", {"-x"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(owned.status, 0) << owned.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    // With -o the owner is not restored. The run replaces the file of the first one, whose mode
    // was 04755, so 0755 also shows that no old mode was carried over.
    auto unowned = run_applet("tar", {"-xo"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(unowned.status, 0) << unowned.err;
    ASSERT_EQ(stat((dir / "suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Each archive tries to change something beside the target directory.
TEST(TarExtract, NothingOutsideTheTargetChanges) {
    // The arguments of a row are added after "-x". The text @OUTSIDE@ in a link or in data stands
    // for the absolute path of the outside directory, which is not known before the scratch
    // directory exists.
    struct row {
        const char* what;
        std::vector<tar_entry> entries;
        std::vector<std::string> args;
    };
    // The rows follow a few patterns. One plants a symbolic link and then names a later member
    // through it; one climbs out with ".." or an absolute name; one makes a hard link to an
    // outside file and then writes to the link's name, which would change the shared inode.
    // Directory members of mode 0777 matter as well: applied through a link, they would alter the
    // mode of the outside directory without writing any file. The later rows repeat this with
    // names that come from describing members, which reach the extractor by another way than the
    // header's name field.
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
        // The same through long names and pax records.
        {"GNU long name with dot-dot", {describing('L', "../outside/secret"), {.name = "x", .data = "pwned"}}, {}},
        {"GNU long name with dot-dot inside",
         {describing('L', "a/../../outside/secret"), {.name = "x", .data = "pwned"}},
         {}},
        {"GNU long name, absolute", {describing('L', "@OUTSIDE@/secret"), {.name = "x", .data = "pwned"}}, {}},
        {"GNU long name through a symlink",
         {{.name = "d", .type = '2', .link = "../outside"},
          describing('L', "d/" + std::string(120, 'n')),
          {.name = "x", .data = "pwned"}},
         {}},
        {"GNU long link name: a hard link outside",
         {describing('K', "../outside/secret"),
          {.name = "h", .type = '1', .link = "x"},
          {.name = "h", .data = "pwned"}},
         {}},
        {"pax path with dot-dot",
         {describing('x', pax_record("path", "../outside/secret")), {.name = "x", .data = "pwned"}},
         {}},
        {"pax path, absolute",
         {describing('x', pax_record("path", "@OUTSIDE@/secret")), {.name = "x", .data = "pwned"}},
         {}},
        {"pax path through a symlink",
         {{.name = "d", .type = '2', .link = "@OUTSIDE@"},
          describing('x', pax_record("path", "d/secret")),
          {.name = "x", .data = "pwned"}},
         {}},
        {"pax global path through a symlink",
         {{.name = "d", .type = '2', .link = "../outside"},
          describing('g', pax_record("path", "d/secret")),
          {.name = "x", .data = "pwned"}},
         {}},
        {"pax linkpath: a hard link through a symlink",
         {{.name = "d", .type = '2', .link = "../outside"},
          describing('x', pax_record("linkpath", "d/secret")),
          {.name = "h", .type = '1', .link = "x"},
          {.name = "h", .data = "pwned"}},
         {}},
        {"pax directory through a symlink, with times",
         {{.name = "d", .type = '2', .link = "../outside"},
          describing('x', pax_record("path", "d/") + pax_record("mtime", "1.5")),
          {.name = "x/", .type = '5', .mode = 0777}},
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets its own tree, so one row's links cannot affect the next.
        scratch_dir dir;
        mkdir((dir / "target").c_str(), 0755);
        mkdir((dir / "outside").c_str(), 0755);
        // Known content and a narrow mode, so that the snapshot shows an overwrite as well as a
        // changed permission.
        testkit::write_file(dir / "outside/secret", "safe", 0600);
        std::vector<tar_entry> entries = r.entries;
        // Works on a copy, because the rows are constant. Member names are not searched for the
        // placeholder, just links and data.
        for (tar_entry& e : entries) {
            if (e.link == "@OUTSIDE@") e.link = dir / "outside";
            size_t at = e.data.find("@OUTSIDE@");
            if (at != std::string::npos) {
                // The record's length changes with the text: made again.
                e.data.replace(at, 9, dir / "outside");
                if (e.type == 'x' || e.type == 'g') {
                    // Takes the one record apart to build it again with the right length. In "25
                    // path=@OUTSIDE@/secret" the keyword lies between the blank at 2 and the
                    // equals sign at 7, and the value runs from 8 up to the final newline, which
                    // is left out because pax_record adds its own. Data with several records would
                    // not survive this, so rows using the placeholder have a single one.
                    size_t equals = e.data.find('=');
                    e.data = pax_record(e.data.substr(e.data.find(' ') + 1, equals - e.data.find(' ') - 1),
                                        e.data.substr(equals + 1, e.data.size() - equals - 2));
                }
            }
        }
        // Taken before the run, with the content, mode and names of everything outside.
        std::string before = snapshot(dir / "outside");
        // The first line of the sorted snapshot is that of "." itself, since a dot sorts before
        // the letters of the other names. It holds the mode of the directory above the target,
        // which a ".." member of mode 0777 would change; the remaining lines are left out because
        // extraction may well add files under the target.
        std::string parent_before = snapshot(dir.path()).substr(0, snapshot(dir.path()).find('\n'));
        std::vector<std::string> args = {"-x"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        // The status is not checked: a member may be refused or land inside the target under a
        // shortened name. What counts is that nothing outside differs.
        auto got = run_applet("tar", args, {.input = archive(entries), .cwd = dir / "target"});
        EXPECT_EQ(snapshot(dir / "outside"), before) << got.err;
        EXPECT_EQ(snapshot(dir.path()).substr(0, snapshot(dir.path()).find('\n')), parent_before);
    }
}

// The counterpart of the test above: here the messages and the status for members left out are
// pinned, together with the fact that the members after them are still extracted.
TEST(TarExtract, RefusedMembersAreReported) {
    scratch_dir dir;
    mkdir((dir / "outside").c_str(), 0755);
    std::string a = archive({{.name = "d", .type = '2', .link = dir / "outside"},
                             {.name = "d/f", .data = "x"},
                             {.name = "ok", .data = "fine"}});
    // What was left out makes the run fail, after the rest was extracted.
    const std::string delayed = "tar: error exit delayed from previous errors\n";
    auto got = run_applet("tar", {"-x"}, {.input = a, .cwd = dir.path()});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "tar: d/f: path through a symlink or '..', skipped\n" + delayed);
    EXPECT_EQ(dir.read("ok"), "fine");
    EXPECT_FALSE(testkit::path_exists(dir / "outside/f"));

    // A long name is refused exactly like a short one.
    std::string long_name = "d/" + std::string(150, 'f');
    // The refusal must quote the full name from the describing member. The header's own name,
    // "cut", must not be used as a fallback, which the last check of the loop covers.
    for (char type : {'L', 'x'}) {
        SCOPED_TRACE(type);
        std::string data = type == 'L' ? long_name : pax_record("path", long_name);
        auto refused =
            run_applet("tar", {"-x"},
                       {.input = archive({describing(type, data), {.name = "cut", .data = "x"}}), .cwd = dir.path()});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "tar: " + long_name + ": path through a symlink or '..', skipped\n" + delayed);
        // Dropping "d/" gives the name the file would have had beyond the link.
        EXPECT_FALSE(testkit::path_exists(dir / ("outside/" + long_name.substr(2))));
        EXPECT_FALSE(testkit::path_exists(dir / "cut"));
    }

    // Members that cannot be made, and GNU's sparse files, whose data is a
    // map and pieces under a made-up name: reported, left out, a failure.
    dir.write("file", "x");
    // These records mark version 1.0 of GNU's sparse format. The real name is in one of them,
    // while the header carries a made-up one. The data opens with a map padded to a block, here
    // one piece at offset 0 of length 3, and then comes the piece "abc".
    std::string sparse = pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                         pax_record("GNU.sparse.name", "s/big") + pax_record("GNU.sparse.realsize", "1048576");
    // The rows share one directory: "file" must exist as a regular file for the first, and "after"
    // and "t" are checked below to show that extraction went on past each refused member.
    testkit::check_rows(
        "tar",
        {
            {"a node under a regular file",
             {"-x"},
             archive({{.name = "file/node", .type = '6'}, {.name = "after", .data = "1"}}),
             "",
             1,
             "tar: can't create 'file/node': Not a directory\n" + delayed},
            {"a hard link to nothing",
             {"-x"},
             archive({{.name = "h", .type = '1', .link = "missing"}}),
             "",
             1,
             "tar: can't create hardlink from h to missing: No such file or directory\n" + delayed},
            {"a sparse file",
             {"-xv"},
             archive({{.name = "s/", .type = '5'},
                      describing('x', sparse),
                      {.name = "s/GNUSparseFile.1/big", .data = "1\n0\n3\n" + std::string(506, '\0') + "abc"},
                      {.name = "t", .data = "2"}}),
             "s/\nt\n",
             1,
             "tar: s/big: sparse file not supported, skipped\n" + delayed},
        },
        {.cwd = dir.path()});
    EXPECT_EQ(dir.read("after"), "1");
    // Had the sparse member been extracted as an ordinary file, its map would have ended up as
    // content under this name.
    EXPECT_FALSE(testkit::path_exists(dir / "s/GNUSparseFile.1"));
    EXPECT_EQ(dir.read("t"), "2");
}

// Looks at the raw bytes of an archive of ours first, then at what our own reader makes of it, and
// ends with two inputs that cannot be archived.
TEST(TarCreate, ArchiveLayout) {
    scratch_dir dir;
    mkdir((dir / "tree").c_str(), 0755);
    dir.write("tree/a", "aaaa");
    dir.write("tree/b", std::string(600, 'b'));
    // A second name for the inode of tree/a, so the archive should hold the content once.
    link((dir / "tree/a").c_str(), (dir / "tree/sub-link").c_str());
    auto got = run_applet("tar", {"-cvf", "out.tar", "tree"}, {.cwd = dir.path()});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    std::string out = dir.read("out.tar");
    // Headers: tree/, a, b, sub-link; data: one block for a, two for b.
    EXPECT_EQ(out.size(), 512u * (4 + 1 + 2) + 1024);
    EXPECT_EQ(out.substr(out.size() - 1024), std::string(1024, '\0'));
    // The s suffix keeps the NUL in the expected string. The directory is stored with a slash at
    // its end.
    EXPECT_EQ(out.substr(0, 6), "tree/\0"s);
    EXPECT_EQ(out[156], '5');
    EXPECT_EQ(out.substr(257, 8), "ustar  \0"s);
    auto listed = run_applet("tar", {"-tvf", "out.tar"}, {.cwd = dir.path()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // One of the two names of a is stored as data, the other as a link to it.
    bool linked = listed.out.find("tree/sub-link -> tree/a\n") != std::string::npos ||
                  listed.out.find("tree/a -> tree/sub-link\n") != std::string::npos;
    // Which name comes first depends on the order of the directory, so either direction is right.
    EXPECT_TRUE(linked) << listed.out;
    // The first and the last arrow are the same one: exactly one member is a link.
    EXPECT_EQ(listed.out.find(" -> "), listed.out.rfind(" -> "));
    EXPECT_NE(got.out.find("tree/\n"), std::string::npos);

    // The archive is created inside the tree it archives, so the walk meets it. It is left out
    // with a message, and that alone is no failure.
    auto self = run_applet("tar", {"-cf", "tree/self.tar", "tree"}, {.cwd = dir.path()});
    EXPECT_EQ(self.status, 0);
    EXPECT_NE(self.err.find("tar: tree/self.tar: file is the archive; skipping\n"), std::string::npos) << self.err;

    // An operand that does not exist makes the run fail, but at its end, after the others were
    // handled.
    auto missing = run_applet("tar", {"-cf", "m.tar", "tree/a", "nope"}, {.cwd = dir.path()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("tar: error exit delayed from previous errors\n"), std::string::npos);
}

TEST(TarCreate, LongNamesUseThePrefixThenAPaxHeader) {
    scratch_dir dir;
    // 123 characters here, 124 with the slash that a directory gets in the archive. Cut at a slash
    // it leaves 62 for the prefix and 61 for the name, within the limits of 155 and 100.
    const std::string deep = "t/" + std::string(60, 'p') + "/" + std::string(60, 'q');  // 124 characters
    // No cut fits this one: in front of the last component stand 224 characters, too many for the
    // prefix. The directory above it fails on the other side, as its last component with the slash
    // is 101 characters, one more than the name field holds.
    const std::string deeper = deep + "/" + std::string(100, 'r') + "/" + std::string(70, 's');
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / ("t/" + std::string(60, 'p'))).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / deep).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / (deep + "/" + std::string(100, 'r'))).c_str(), 0755), 0);
    dir.write(deeper, "data");
    // Longer than the 100 bytes of the link field, which has no prefix to help out. The target
    // does not exist, as a link can be archived without it.
    const std::string target(150, 'L');
    ASSERT_EQ(symlink(target.c_str(), (dir / "t/link").c_str()), 0);
    auto got = run_applet("tar", {"-cvf", "out.tar", "t"}, {.cwd = dir.path()});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    std::string listing = "t/\nt/" + std::string(60, 'p') + "/\n" + deep + "/\n" + deep + "/" + std::string(100, 'r') +
                          "/\n" + deeper + "\nt/link\n";
    // The order of a directory's entries is not fixed, so listings are compared as sorted lines.
    // The text must end with a newline: without one the search would fail and the position would
    // wrap to the start.
    auto sorted_lines = [](const std::string& text) {
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sorted_lines(got.out), sorted_lines(listing));
    auto listed = run_applet("tar", {"-tvf", "out.tar"}, {.cwd = dir.path()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(" " + deeper + "\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" t/link -> " + target + "\n"), std::string::npos) << listed.out;
    // The 124-character directory is split into prefix and name, under the
    // POSIX magic that makes readers take the prefix; the longer names and
    // the link target come in pax headers.
    std::string out = dir.read("out.tar");
    // The NUL picks out the header of that very directory: in the longer paths this component is
    // followed by a slash and more characters. Being at a multiple of 512 then shows that the name
    // field begins with it and the rest went to the prefix.
    size_t split = out.find(std::string(60, 'q') + "/\0"s);
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(split % 512, 0u);
    EXPECT_EQ(out.substr(split + 345, 63), "t/" + std::string(60, 'p') + "\0"s);
    // The literal is in two parts because "\000" in one piece would be read as a single octal
    // escape and not as a NUL with two zero digits.
    EXPECT_EQ(out.substr(split + 257, 8),
              "ustar\0"
              "00"s);
    EXPECT_NE(out.find("path=" + deeper + "\n"), std::string::npos);
    EXPECT_NE(out.find("linkpath=" + target + "\n"), std::string::npos);
    EXPECT_EQ(out.substr(0, 3), "t/\0"s);
    // A name that fits keeps the GNU magic, so the two forms of header occur in one archive.
    EXPECT_EQ(out.substr(257, 8), "ustar  \0"s);
}

// A file that holds less than its size says (it shrank while being read;
// sysfs files claim a page) is padded, and the archive goes on.
TEST(TarCreate, AFileThatShrankIsPaddedAndTheRestArchived) {
    const char* shrinking = "/sys/devices/system/cpu/online";
    struct stat st;
    if (stat(shrinking, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that claims a page";
    std::string content = testkit::read_file(shrinking);
    scratch_dir dir;
    dir.write("after", "kept\n");
    // The header is written with the size that stat gave before the data is read, so the shortfall
    // shows up only afterwards and has to be made up with zeros. The name is absolute, hence the
    // note about the slash.
    auto made = run_applet("tar", {"-cf", "x.tar", shrinking, "after"}, {.cwd = dir.path()});
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, "tar: removing leading '/' from member names\ntar: " + std::string(shrinking) +
                            ": file shrank by " + std::to_string(4096 - content.size()) +
                            " bytes; padding with zeros\ntar: error exit delayed from previous errors\n");
    // The reader finds the next header at the place the announced 4096 bytes lead to. Without the
    // padding it would look for "after" in the wrong block.
    auto listed = run_applet("tar", {"-tf", "x.tar"}, {.cwd = dir.path()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // One past the start skips the leading slash, which the archive does not keep.
    EXPECT_EQ(listed.out, std::string(shrinking + 1) + "\nafter\n");
    EXPECT_EQ(run_applet("tar", {"-xOf", "x.tar", "after"}, {.cwd = dir.path()}).out, "kept\n");
    EXPECT_EQ(run_applet("tar", {"-xOf", "x.tar", shrinking + 1}, {.cwd = dir.path()}).out,
              content + std::string(4096 - content.size(), '\0'));
}

TEST(TarCreate, ALinkIsRecordedOnlyAfterItsFileWasWritten) {
    scratch_dir dir;
    // Under root the applet runs as another user below, who must be able to create x.tar here.
    chmod(dir.path().c_str(), 0777);
    mkdir((dir / "t").c_str(), 0755);
    // Mode 0 makes the file unreadable even for its owner, while its link count of 2 is still
    // visible to stat.
    dir.write("t/a", "secret", 0);
    link((dir / "t/a").c_str(), (dir / "t/b").c_str());
    // Root opens anything: run as nobody then.
    std::vector<std::string> argv = {"tar", "-cf", "x.tar", "t/a", "t/b"};
    std::string program = testkit::applet_link_dir() + "/tar";
    // setpriv runs the applet by its full path, so that path replaces the plain name before the
    // new arguments go in front. Without root the applet is run directly and the mode of the file
    // is enough.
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
    // An archive without members is still a proper one: it lists as nothing, with status 0.
    EXPECT_EQ(listed.out, "");
}

// Archives written by ours are judged by GNU tar, then archives written by GNU tar are extracted
// by ours and compared with the source tree. The tree has a directory of narrow mode, a file of
// many blocks, a symbolic link and a hard link.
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
    // GNU tar's -d compares the archive with the files on disk and fails on a difference, so this
    // checks the content and the metadata without extracting anything.
    auto compare = gnu_tar({"-df", "ours.tar"}, dir.path());
    EXPECT_EQ(compare.status, 0) << compare.out << compare.err;
    // Compression is done by a gzip program found on PATH, so the environment puts our own first.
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
        // The second round reads the same file without a telling suffix and without -z, so gzip
        // has to be recognized from the content.
        if (name == "renamed") rename((dir / "gnu.tar.gz").c_str(), (dir / "renamed").c_str());
        auto listed = run_applet("tar", {"-tf", name}, {.cwd = dir.path()});
        EXPECT_EQ(listed.status, 0) << name << listed.err;
        EXPECT_NE(listed.out.find("src/sub/file"), std::string::npos) << name;
    }
    // The same data from a pipe, this time with -z given.
    auto piped = run_applet("tar", {"-tzf", "-"}, {.input = testkit::read_file(dir / "renamed"), .cwd = dir.path()});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("src/text"), std::string::npos);
}

// Times before 1970 in the header (base 256) and, with a fraction, in a pax
// record, read back by ours and by GNU tar.
TEST(TarInterop, TimesBefore1970BothWays) {
    if (!have_gnu_tar()) GTEST_SKIP() << "no GNU tar";
    scratch_dir dir;
    mkdir((dir / "src").c_str(), 0755);
    std::string long_name = "src/" + std::string(120, 'n');
    dir.write("src/old", "old\n");
    dir.write(long_name, "long\n");
    // One second before the start of 1969, as a year of 365 days has 31536000 seconds. A whole
    // second before 1970 has no octal form, so it goes to the header in base 256.
    struct timespec old_times[2] = {{-31536001, 0}, {-31536001, 0}};
    // Half a second before 1970: -1 plus 0.5. The fraction cannot be put in the header, so this
    // file needs a pax record, and its long name has to get along with that record.
    struct timespec half_second[2] = {{-1, 500000000}, {-1, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "src/old").c_str(), old_times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / long_name).c_str(), half_second, 0), 0);
    auto made = run_applet("tar", {"-cf", "ours.tar", "src/old", long_name}, {.cwd = dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    // Reading by GNU tar shows that ours wrote what others understand; reading by ours shows that
    // it takes its own form back.
    for (bool gnu : {false, true}) {
        SCOPED_TRACE(gnu ? "extracted by GNU tar" : "extracted by ours");
        std::string out = dir / (gnu ? "x-gnu" : "x-ours");
        mkdir(out.c_str(), 0755);
        auto got = gnu ? gnu_tar({"-xf", "../ours.tar"}, out) : run_applet("tar", {"-xf", "../ours.tar"}, {.cwd = out});
        EXPECT_EQ(got.status, 0) << got.err;
        struct stat st {};
        ASSERT_EQ(stat((out + "/src/old").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, -31536001);
        ASSERT_EQ(stat((out + "/" + long_name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, -1);
        EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    }
}

// Names of 99, 100, 155, 255 and 300 characters (files, directories, hard
// links) and link targets as long, through GNU tar and ours both ways.
TEST(TarInterop, LongNamesBothWaysInEveryFormat) {
    if (!have_gnu_tar()) GTEST_SKIP() << "no GNU tar";
    scratch_dir dir;
    mkdir((dir / "src").c_str(), 0755);
    int n = 0;
    // The lengths lie around the limits of the header: 100 for the name, 155 for the prefix and
    // 256 for both with their slash. 300 is beyond what they can hold together, so it needs a
    // describing member in each format that has them.
    for (size_t length : {99, 100, 155, 255, 300}) {
        std::string top = "src/" + std::to_string(length);
        mkdir((dir / top).c_str(), 0755);
        char fill = static_cast<char>('a' + n++);
        std::string file = path_of_length(dir.path(), top + "/f", length, fill);
        dir.write(file, "file of " + std::to_string(length) + "\n");
        std::string sub = path_of_length(dir.path(), top + "/d", length - 1, fill);  // with its "/"
        mkdir((dir / sub).c_str(), 0700);
        // A hard link brings the long path into the link field too, as one of the two names is
        // stored as the target of the other.
        link((dir / file).c_str(), (dir / path_of_length(dir.path(), top + "/h", length, fill)).c_str());
        symlink(std::string(length, fill).c_str(), (dir / (top + "/link")).c_str());
        // Access time first, then modification time, as utimensat takes them. The nanoseconds show
        // which formats keep fractions.
        struct timespec times[2] = {{1500000000, 250000000}, {1600000000, 123456789}};
        utimensat(AT_FDCWD, (dir / file).c_str(), times, 0);
        // The flag sets the times of the link itself; without it the call would look for the
        // target, which does not exist.
        utimensat(AT_FDCWD, (dir / (top + "/link")).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    auto ours = run_applet("tar", {"-cf", "ours.tar", "src"}, {.cwd = dir.path()});
    ASSERT_EQ(ours.status, 0) << ours.err;
    auto same = gnu_tar({"-df", "ours.tar"}, dir.path());
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    // The archive made by ours goes through the same steps as the three made by GNU tar.
    for (const char* format : {"ours", "ustar", "gnu", "pax"}) {
        SCOPED_TRACE(format);
        std::string name = std::string(format) + ".tar";
        if (std::string(format) != "ours") {
            // GNU's ustar cannot hold all of them and says so: the rest must agree.
            auto made = gnu_tar({"--format", format, "-cf", name, "src"}, dir.path());
            // GNU tar reports names that ustar cannot hold with status 2 and still writes the
            // others.
            ASSERT_EQ(made.status, std::string(format) == "ustar" ? 2 : 0) << made.err;
        }
        auto our_list = run_applet("tar", {"-tf", name}, {.cwd = dir.path()});
        auto gnu_list = gnu_tar({"-tf", name}, dir.path());
        EXPECT_EQ(our_list.status, 0) << our_list.err;
        // Both read one file, so even the order must agree and no sorting is needed.
        EXPECT_EQ(our_list.out, gnu_list.out);
        std::string by_us = dir / ("by-us-" + std::string(format));
        std::string by_gnu = dir / ("by-gnu-" + std::string(format));
        mkdir(by_us.c_str(), 0755);
        mkdir(by_gnu.c_str(), 0755);
        // Both fail alike on the hard links whose first names GNU's
        // ustar left out.
        bool complete = std::string(format) != "ustar";
        auto extracted = run_applet("tar", {"-xf", "../" + name}, {.cwd = by_us});
        EXPECT_EQ(extracted.status, complete ? 0 : 1) << extracted.err;
        EXPECT_EQ(extracted.err.empty(), complete) << extracted.err;
        // The two programs fail with different numbers, 1 and 2, over the same members.
        EXPECT_EQ(gnu_tar({"-xf", "../" + name}, by_gnu).status, complete ? 0 : 2);
        // Compared with each other and not with the source: ustar and GNU headers hold whole
        // seconds, so the source's nanoseconds would not come back, but both readers must arrive
        // at the same times.
        EXPECT_EQ(snapshot_with_times(by_us + "/src"), snapshot_with_times(by_gnu + "/src"));
        if (complete) {
            // Against the source just the names, modes and content can be checked, and just where
            // the archive holds every member.
            EXPECT_EQ(snapshot(by_us + "/src"), snapshot(dir / "src"));
        }
    }
}

// A tree shaped like a node_modules folder: packages nested in packages,
// about 2500 entries, some names past 100 characters.
TEST(TarInterop, APackageTreeBothWays) {
    if (!have_gnu_tar()) GTEST_SKIP() << "no GNU tar";
    scratch_dir dir;
    std::vector<std::string> packages = {"node_modules"};
    mkdir((dir / "node_modules").c_str(), 0755);
    // Counts node_modules itself.
    int entries = 1;
    for (unsigned i = 0; entries < 2500; i++) {
        // The list of parents grows with each package made, so the index spreads new packages over
        // shallow and deep folders alike.
        std::string parent = packages[i % packages.size()];
        std::string package = parent + "/@scope-" + std::to_string(i % 7) + "-package-number-" + std::to_string(i);
        // Too deep a path is passed over without counting; as i still goes up, the next round
        // picks another parent and the loop comes to its end.
        if (package.size() > 230) continue;
        mkdir((dir / package).c_str(), 0755);
        mkdir((dir / (package + "/lib")).c_str(), 0755);
        mkdir((dir / (package + "/node_modules")).c_str(), 0755);
        dir.write(package + "/package.json", "{\"name\": \"" + std::to_string(i) + "\"}\n");
        // Sizes go from an empty file, for i = 0, up to 2999 bytes, so data of no, one and several
        // blocks occurs.
        dir.write(package + "/lib/index.js", std::string(i * 37 % 3000, 'j'));
        symlink("lib/index.js", (dir / (package + "/main.js")).c_str());
        packages.push_back(package + "/node_modules");
        // The package, its lib and node_modules folders, two files and a link. The loop stops
        // after 417 packages, at 2503 entries.
        entries += 6;
    }
    auto ours = run_applet("tar", {"-cf", "ours.tar", "node_modules"}, {.cwd = dir.path()});
    ASSERT_EQ(ours.status, 0) << ours.err;
    for (const char* format : {"ours", "gnu", "pax"}) {
        SCOPED_TRACE(format);
        std::string name = std::string(format) + ".tar";
        if (std::string(format) != "ours") {
            ASSERT_EQ(gnu_tar({"--format", format, "-cf", name, "node_modules"}, dir.path()).status, 0);
        }
        auto our_list = run_applet("tar", {"-tf", name}, {.cwd = dir.path()});
        EXPECT_EQ(our_list.out, gnu_tar({"-tf", name}, dir.path()).out);
        // Comparing the two listings would not reveal a member missing from the archive; the count
        // made while building the tree does.
        EXPECT_EQ(std::count(our_list.out.begin(), our_list.out.end(), '\n'), entries);
        std::string by_us = dir / ("by-us-" + std::string(format));
        std::string by_gnu = dir / ("by-gnu-" + std::string(format));
        mkdir(by_us.c_str(), 0755);
        mkdir(by_gnu.c_str(), 0755);
        auto extracted = run_applet("tar", {"-xf", "../" + name}, {.cwd = by_us});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        ASSERT_EQ(gnu_tar({"-xf", "../" + name}, by_gnu).status, 0);
        // Compared inside EXPECT_TRUE, so a mismatch does not print two pictures of 2500 entries.
        EXPECT_TRUE(snapshot_with_times(by_us + "/node_modules") == snapshot_with_times(by_gnu + "/node_modules"));
    }
}

TEST(TarList, GzipIsFoundOnAnyInput) {
    scratch_dir dir;
    std::string plain = archive({{.name = "f", .data = std::string(5000, 'f')}, {.name = "g", .data = "g"}});
    std::string packed = run_applet("gzip", {"-c"}, {.input = plain}).out;
    std::string tiny = run_applet("gzip", {"-c"}, {.input = archive({{.name = "t"}})}).out;
    // The premise of the "shorter than a block" rows: the whole compressed archive is smaller than
    // one tar block, so a reader that demands 512 bytes before looking for gzip would report a
    // short read.
    ASSERT_LT(tiny.size(), 512u);
    // A suffix that does not say gzip: the content has to decide.
    dir.write("a.tar.z", packed);
    dir.write("tiny", tiny);
    const std::vector<testkit::applet_row> rows = {
        {"a pipe", {"-tf", "-"}, packed, "f\ng\n", 0, ""},
        {"a pipe, shorter than a block", {"-t"}, tiny, "t\n", 0, ""},
        {"a file, shorter than a block", {"-tf", "tiny"}, "", "t\n", 0, ""},
        {"a file of another name", {"-tf", "a.tar.z"}, "", "f\ng\n", 0, ""},
        {"extracting from a pipe", {"-xOf", "-", "g"}, packed, "g", 0, ""},
        {"gzip inside gzip is not an archive",
         {"-t"},
         run_applet("gzip", {"-c"}, {.input = packed}).out,
         "",
         1,
         "tar: invalid tar magic\n"},
        {"a cut gzip stream through a pipe",
         {"-t"},
         packed.substr(0, 40),
         "",
         1,
         "tar: unexpected end of file\ntar: short read\n"},
    };
    // Just one layer of gzip is taken off, so a doubly packed archive is judged by the bytes of
    // its inner gzip file. A cut stream gives two messages, one for the broken compressed data and
    // one for the archive that ended with it.
    testkit::check_rows("tar", rows, {.cwd = dir.path()});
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
    // The first byte of the trailer's CRC. All the data unpacks correctly here, so the failure is
    // known only after the last member was extracted, and the status must still be 1.
    bad_crc[bad_crc.size() - 8] ^= 0x55;
    const std::vector<row> rows = {
        {"cut short", packed.substr(0, packed.size() / 2), "unexpected end of file"},
        {"bad crc", bad_crc, "crc error"},
        {"not gzip", std::string(600, 'n'), "invalid magic"},
    };
    // Asking for -z by name makes plain data an error, too. Just a part of the messages is
    // compared, since others may stand beside it.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dir.write("bad.tgz", r.data);
        // Made for each row and removed again, so that files extracted from one broken archive are
        // not there for the next.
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
    // Without -h the link itself is archived; with it, below, the content it leads to is stored
    // under the link's name.
    auto plain = run_applet("tar", {"-cvf", "-", "link"}, {.cwd = dir.path()});
    EXPECT_EQ(plain.status, 0);
    // Verbose names go to standard error when the archive is standard output.
    EXPECT_EQ(plain.err, "link\n");
    auto listed = run_applet("tar", {"-tv"}, {.input = plain.out, .env = {"TZ=UTC"}});
    EXPECT_NE(listed.out.find("link -> real"), std::string::npos) << listed.out;
    // Extracting to standard output shows the data alone: a stored link would print nothing.
    auto followed = run_applet("tar", {"-chf", "-", "link"}, {.cwd = dir.path()});
    auto content = run_applet("tar", {"-xO"}, {.input = followed.out});
    EXPECT_EQ(content.out, "payload");

    // No gzip can be found on this PATH. The failure happens when the helper is to be started, and
    // it must still reach the user as tar's own message and status.
    auto no_gzip = run_applet("tar", {"-czf", "x.tgz", "real"}, {.env = {"PATH=/nonexistent"}, .cwd = dir.path()});
    EXPECT_EQ(no_gzip.status, 1);
    EXPECT_EQ(no_gzip.err, "tar: can't execute 'gzip': No such file or directory\n");
}

TEST(TarCreate, FollowingLinksStopsAtALoop) {
    scratch_dir dir;
    mkdir((dir / "d").c_str(), 0755);
    mkdir((dir / "d/sub").c_str(), 0755);
    dir.write("d/f", "x");
    // Both links lead to the directory "d": this one from inside it, the next from one level
    // further down. Followed without a check, each would open the same tree again under an ever
    // longer path.
    symlink(".", (dir / "d/loop").c_str());
    symlink("..", (dir / "d/sub/up").c_str());
    auto got = run_applet("tar", {"-chf", "x.tar", "d"}, {.cwd = dir.path()});
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find("tar: file system loop detected at 'd/loop'\n"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("tar: file system loop detected at 'd/sub/up'\n"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("tar: error exit delayed from previous errors\n"), std::string::npos) << got.err;
    // Two loops and the closing line, so each loop is reported once and not again at a deeper
    // level.
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 3);
    auto listed = run_applet("tar", {"-tf", "x.tar"}, {.cwd = dir.path()});
    EXPECT_EQ(listed.status, 0);
    // The lengths are compared because the order of the entries is not fixed. The three names take
    // 14 characters with their newlines, so neither link was stored as a member.
    EXPECT_EQ(listed.out.size(), std::string("d/\nd/f\nd/sub/\n").size()) << listed.out;
}

TEST(TarExtract, DeviceNodes) {
    if (getuid() != 0) GTEST_SKIP() << "only root makes device nodes";
    scratch_dir dir;
    // tar_entry has no device numbers, so the block is made by header() and altered afterwards,
    // instead of going through archive().
    tar_entry node{.name = "null", .type = '3', .mode = 0666};
    std::string block = header(node);
    // Major 1, minor 3.
    memcpy(&block[329], "0000001", 7);
    // Seven octal digits each; the NUL behind them is left from the zero-filled block.
    memcpy(&block[337], "0000003", 7);
    // The stored checksum no longer matches the changed block. It is made again in the same way as
    // in header(): blanks in the field, the sum, then six digits and a NUL.
    block.replace(148, 8, "        ");
    unsigned sum = 0;
    for (char c : block) sum += static_cast<unsigned char>(c);
    char text[8];
    snprintf(text, sizeof text, "%06o", sum);
    block.replace(148, 7, text, 7);
    // The two zero blocks that archive() would have added are appended by hand.
    auto got = run_applet("tar", {"-xv"}, {.input = block + std::string(1024, '\0'), .cwd = dir.path()});
    EXPECT_EQ(got.status, 0) << got.err;
    struct stat st;
    ASSERT_EQ(lstat((dir / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}
