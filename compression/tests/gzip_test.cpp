// gzip, gunzip and zcat as users meet them.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "compression/tests/fixtures.h"
#include "core/testing/pty.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"

using testkit::run_applet;
using testkit::run_program;
using testkit::scratch_dir;

namespace {

// Keeps the low eight bits of each generator value, so all 256 byte values occur and deflate finds
// next to nothing to shorten. The same seed gives the same bytes again.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Words from a small vocabulary: compresses like prose.
std::string text_like(size_t n, unsigned seed) {
    // The modulus 20 below has to match the number of words here; a larger one would read past the
    // end of the array.
    static const char* const words[] = {"the",    "archive", "window", "of",    "block",  "and",      "a",
                                        "stream", "member",  "header", "code",  "length", "distance", "to",
                                        "in",     "deflate", "byte",   "table", "with",   "file"};
    std::mt19937 gen(seed);
    std::string s;
    // The last word and its separator may overshoot n, and the resize after the loop cuts them
    // back, so the length is exactly n even if that splits a word.
    while (s.size() < n) {
        s += words[gen() % 20];
        s += (gen() % 13 == 0) ? ".\n" : " ";
    }
    s.resize(n);
    return s;
}

struct corpus {
    const char* name;
    std::string data;
};

// The inputs for the round trips, chosen around what deflate treats differently: no data, a single
// literal, bytes that do not shrink, one long run, and text on either side of the 32768-byte
// window. The mixed one changes character midway, so one code table does not suit the whole of it.
// Built once, at the first call.
const std::vector<corpus>& corpora() {
    static const std::vector<corpus> all = {
        {"empty", ""},
        {"one byte", "x"},
        {"random", random_bytes(100000, 1)},
        {"one byte repeated", std::string(300000, 'a')},
        {"text beyond the window", text_like(200000, 2)},
        {"exactly one window", text_like(32768, 3)},
        {"mixed", text_like(50000, 4) + random_bytes(40000, 5) + std::string(70000, '\0') + text_like(90000, 6)},
    };
    return all;
}

// Tests ask this before they compare with the host's gzip; without it they skip that half or the
// whole test, and checks of our own applets can still run.
bool have_gnu_gzip() { return access("/usr/bin/gzip", X_OK) == 0; }

// Feeds the input through standard input, so no file name or file time is there for GNU gzip to
// store.
testkit::run_result gnu_gzip(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {"gzip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program("/usr/bin/gzip", argv, {.input = input});
}

// Gives the mode in octal without a leading zero, so 0751 reads "751". The mask 07777 keeps the
// set-user-id bit in view: a file that still had it would read "4751" and fail the comparison with
// "751".
std::string file_mode_and_size(const std::string& path, off_t* size = nullptr) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "missing";
    if (size) *size = st.st_size;
    char buf[16];
    snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return buf;
}

}  // namespace

// Each corpus goes three ways: packed and unpacked by our applets, packed by ours and read by GNU
// gzip, and packed by GNU gzip and read by our zcat. A fault that our encoder and decoder share
// would pass the first way and show up in the other two.
TEST(GzipRoundTrip, EveryCorpusThroughOursAndGnu) {
    for (const corpus& c : corpora()) {
        SCOPED_TRACE(c.name);
        auto packed = run_applet("gzip", {"-c"}, {.input = c.data});
        // Without a good packed stream the checks below would only repeat the same failure, so the
        // test ends here.
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, "");
        auto ours = run_applet("gunzip", {"-c"}, {.input = packed.out});
        EXPECT_EQ(ours.status, 0) << ours.err;
        // EXPECT_TRUE on a comparison reports a mismatch in one line; EXPECT_EQ would print both
        // corpora, up to 300000 bytes each.
        EXPECT_TRUE(ours.out == c.data) << "our gunzip changed the data";
        if (!have_gnu_gzip()) continue;
        auto gnu = gnu_gzip({"-dc"}, packed.out);
        EXPECT_EQ(gnu.status, 0) << gnu.err;
        EXPECT_TRUE(gnu.out == c.data) << "GNU gzip read other data";
        // The levels make GNU gzip search for matches with different effort, so our decoder meets
        // differently built streams for the same data.
        for (const char* level : {"-1", "-6", "-9"}) {
            auto theirs = gnu_gzip({"-c", level}, c.data);
            auto back = run_applet("zcat", {}, {.input = theirs.out});
            EXPECT_EQ(back.status, 0) << level << back.err;
            EXPECT_TRUE(back.out == c.data) << "our zcat misread GNU gzip " << level;
        }
    }
}

// A gzip file may hold several members in a row, and their contents join into one output. Here
// each member also carries a file name, which the decoder has to step over again at each member
// start, not just at the first.
TEST(GzipRoundTrip, GnuMembersWithNamesAndManyMembers) {
    if (!have_gnu_gzip()) GTEST_SKIP() << "no GNU gzip";
    scratch_dir dir;
    std::string data = text_like(70000, 21);
    dir.write("named.txt", data);
    // GNU gzip stores the file name (FNAME) when it compresses a file.
    auto packed = run_program("/usr/bin/gzip", {"gzip", "-k", "named.txt"}, {.cwd = dir.path()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    std::string member = dir.read("named.txt.gz");
    // Byte 3 of the header holds the flags and 0x08 marks a stored name. If the host's gzip left
    // the name out, the rest would pass without testing it, so this is an ASSERT.
    ASSERT_TRUE(member[3] & 0x08);
    auto back = run_applet("zcat", {}, {.input = member + member + member});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == data + data + data);
}

TEST(GzipOutput, SizesFollowTheData) {
    // Empty input still makes a whole member of 20 bytes: 10 of header, 2 of deflate data and 8 of
    // trailer. The two data bytes 03 00 hold the final bit, block type 1 in two bits and the seven
    // zero bits of the end code, padded to a byte.
    auto empty = run_applet("gzip", {"-c"}, {.input = ""});
    // Header, one fixed block with only the end code, zero CRC and size.
    EXPECT_EQ(empty.out.substr(10), std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10));
    // Magic, method 8 for deflate, and no flags, so no optional field follows the header. Bytes 4
    // to 7 hold the time and are left out of these checks.
    EXPECT_EQ(empty.out.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
    EXPECT_EQ(empty.out.substr(8, 2), std::string("\x02\x03", 2));

    std::string random = random_bytes(100000, 7);
    auto packed = run_applet("gzip", {"-c"}, {.input = random});
    // Stored blocks: a few bytes per block of at most 8191 symbols.
    EXPECT_LE(packed.out.size(), random.size() + 18 + 5 * (random.size() / 8000 + 1));

    auto run = run_applet("gzip", {"-c"}, {.input = std::string(1000000, 'z')});
    // A match covers at most 258 bytes, so a million equal bytes need about 3876 matches. In the
    // fixed code each would take 8 + 5 bits, some 6300 bytes in all; staying under 2500 takes a
    // dynamic block with short codes for the one repeated match.
    EXPECT_LT(run.out.size(), 2500u);

    auto plain = run_applet("gzip", {"-c"}, {.input = text_like(100000, 8)});
    // Levels are accepted but must not change the result. The comparison starts at byte 10, so it
    // covers the deflate data and the trailer and leaves the header out.
    for (const char* level : {"-1", "-9"}) {
        auto other = run_applet("gzip", {"-c", level}, {.input = text_like(100000, 8)});
        EXPECT_TRUE(other.out.substr(10) == plain.out.substr(10)) << level << " changed the output";
    }
}

TEST(GzipFiles, CompressReplacesTheFile) {
    scratch_dir dir;
    dir.write("x", "some text\n", 04751);
    // The mode given at creation is subject to the umask, and chmod is not, so this makes sure
    // that the file really starts with 04751.
    chmod((dir / "x").c_str(), 04751);
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // Has to come after the write, which would set the modification time to now. The first entry
    // is the access time, the second the modification time.
    utimensat(AT_FDCWD, (dir / "x").c_str(), times, 0);
    auto r = run_applet("gzip", {"x"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(testkit::path_exists(dir / "x"));
    // The permission bits come along; set-user-id never does.
    EXPECT_EQ(file_mode_and_size(dir / "x.gz"), "751");
    std::string packed = dir.read("x.gz");
    // The header stores the modification time in four bytes, low byte first: 1000000000 is
    // 0x3b9aca00, so 00 ca 9a 3b.
    EXPECT_EQ(packed.substr(4, 4), fixtures::le32(1000000000));

    auto back = run_applet("gunzip", {"x.gz"}, {.cwd = dir.path()});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_FALSE(testkit::path_exists(dir / "x.gz"));
    EXPECT_EQ(dir.read("x"), "some text\n");
    EXPECT_EQ(file_mode_and_size(dir / "x"), "751");
    struct stat st;
    ASSERT_EQ(stat((dir / "x").c_str(), &st), 0);
    // Unpacking creates a new file, which would carry the current time unless gunzip set the old
    // one again.
    EXPECT_EQ(st.st_mtime, 1000000000);
}

namespace {

// "data\n" packed, with a fixed time in the member for listings.
const std::string& packed_data() {
    // Runs the gzip applet once, at the first call, and keeps the result. Overwriting the time in
    // bytes 4 to 7 leaves the member valid, because the CRC in the trailer covers only the
    // unpacked data.
    static const std::string packed = [] {
        std::string p = run_applet("gzip", {"-c"}, {.input = "data\n"}).out;
        return p.replace(4, 4, fixtures::le32(1000000000));
    }();
    return packed;
}

// Files a row starts with, made the same in each directory.
void make_files(const std::string& dir, const std::vector<std::string>& names) {
    // The name alone decides what a file holds, so a row needs only a list of names. The special
    // names come first in the chain: l.gz, g.gz and z.gz contain a dot and would otherwise be
    // plain members like x.gz, x.tgz or x.Z. A name without a dot gets the text "data\n".
    const std::string& packed = packed_data();
    for (const std::string& f : names) {
        std::string path = dir + "/" + f;
        if (f == "l.gz") symlink("x.gz", path.c_str());
        else if (f == "fifo") mkfifo(path.c_str(), 0644);
        else if (f == "link") symlink("x", path.c_str());
        else if (f == "d") mkdir(path.c_str(), 0755);
        else if (f == "plain") testkit::write_file(path, "plain\n");
        else if (f == "g.gz") testkit::write_file(path, packed + "garbage\n");
        else if (f == "z.gz") testkit::write_file(path, packed + std::string(600, '\0'));
        else if (f.find('.') != std::string::npos) testkit::write_file(path, packed);
        else testkit::write_file(path, "data\n");
    }
}

// One line per file: its name and what it is ("gz" for gzip data).
std::string file_state(const std::string& dir) {
    // Describes a directory as one string, so a row can state the whole result, including files
    // that should be gone and files that should not have appeared.
    std::vector<std::string> lines;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = dir + "/" + name;
            struct stat st;
            // lstat looks at a link itself, not its target. Sorting out FIFOs by type before the
            // read matters too: opening one for reading would block until a writer came.
            lstat(path.c_str(), &st);
            std::string what = S_ISDIR(st.st_mode)    ? "dir"
                               : S_ISFIFO(st.st_mode) ? "fifo"
                               : S_ISLNK(st.st_mode)  ? "link"
                                                      : testkit::read_file(path);
            // Compressed bytes may differ between encoders and carry a time, so gzip data is
            // reduced to one word that compares equal for both programs.
            if (what.compare(0, 2, "\x1f\x8b") == 0) what = "gz";
            lines.push_back(name + " " + what);
        }
        closedir(d);
    }
    // readdir returns names in no particular order, so the lines are sorted before they are
    // compared.
    std::sort(lines.begin(), lines.end());
    std::string all;
    // Text files bring their own newline and the fixed words do not; adding one only where it is
    // absent gives both the same form. A line is never empty, since it holds at least a name and a
    // space, so back() is valid.
    for (const std::string& l : lines) all += l.back() == '\n' ? l : l + "\n";
    return all;
}

}  // namespace

// Every option as a row: what our applet prints and leaves, and, where the
// meanings agree, the same as GNU gzip on the same files.
TEST(GzipFiles, OptionsAndFilesAgainstGnuGzip) {
    // The run part holds label, arguments, standard input, expected output, status and message, in
    // that order. after is the expected file_state once the applet has ended.
    struct file_row {
        std::string applet;
        testkit::applet_row run;  // out "(gz)": gzip data
        std::vector<std::string> setup;
        std::string after;  // file_state afterwards
        // Set to false where GNU gzip answers the same situation with another result; the row then
        // checks our applet alone.
        bool like_gnu = true;
    };
    // The ratio counts the deflate data without the 18 bytes of header and trailer: 25 - 18 = 7
    // bytes for 5 bytes of text, and (5 - 7) / 5 is -40.0%. The 7 bytes come from 3 + 5 * 8 + 7 =
    // 50 bits in a fixed block.
    const std::string listing =
        "         compressed        uncompressed  ratio uncompressed_name\n"
        "                 25                   5 -40.0% x\n";
    // With -q the message goes but the status stays, as the FIFO and garbage rows show. In the
    // totals of two files the 18 bytes are taken off once, not twice: 50 - 18 = 32, and (10 - 32)
    // / 10 is -220.0%. The date in the -lvN row is the time 1000000000 in UTC, which packed_data
    // puts into the member.
    const std::vector<file_row> rows = {
        {"gzip", {"-c keeps the input", {"-c", "x"}, "", "(gz)", 0, ""}, {"x"}, "x data\n"},
        {"gzip",
         {"existing output", {"x"}, "", "", 1, "gzip: can't open 'x.gz': File exists\n"},
         {"x", "x.gz"},
         "x data\nx.gz gz\n",
         false},
        {"gzip", {"-f replaces", {"-f", "x"}, "", "", 0, ""}, {"x", "x.gz"}, "x.gz gz\n"},
        {"gunzip",
         {"gunzip onto existing", {"x.gz"}, "", "", 1, "gunzip: can't open 'x': File exists\n"},
         {"x", "x.gz"},
         "x data\nx.gz gz\n",
         false},
        {"gunzip", {"-f replaces", {"-f", "x.gz"}, "", "", 0, ""}, {"x", "x.gz"}, "x data\n"},
        {"gunzip",
         {"unknown suffix", {"x"}, "", "", 1, "gunzip: x: unknown suffix - ignored\n"},
         {"x"},
         "x data\n",
         false},
        {"gunzip",
         {"suffix .Z", {"x.Z"}, "", "", 1, "gunzip: x.Z: unknown suffix - ignored\n"},
         {"x.Z"},
         "x.Z gz\n",
         false},
        {"gunzip", {"tgz gives tar", {"x.tgz"}, "", "", 0, ""}, {"x.tgz"}, "x.tar data\n"},
        {"zcat", {"zcat keeps", {"x.gz"}, "", "data\n", 0, ""}, {"x.gz"}, "x.gz gz\n"},
        {"gunzip", {"test writes nothing", {"-t", "x.gz"}, "", "", 0, ""}, {"x.gz"}, "x.gz gz\n"},
        {"gzip", {"gzip -t hands over", {"-t", "x.gz"}, "", "", 0, ""}, {"x.gz"}, "x.gz gz\n"},
        {"gzip", {"gzip -d hands over", {"-d", "x.gz"}, "", "", 0, ""}, {"x.gz"}, "x data\n"},
        {"gunzip",
         {"missing file",
          {"nope.gz"},
          "",
          "",
          1,
          "gunzip: nope.gz: No such file or directory\ngunzip: can't open 'nope.gz': No such file or directory\n"},
         {},
         ""},
        // -k, -S and the long names.
        {"gzip", {"-k keeps the input", {"-k", "x"}, "", "", 0, ""}, {"x"}, "x data\nx.gz gz\n"},
        {"gzip", {"--keep", {"--keep", "x"}, "", "", 0, ""}, {"x"}, "x data\nx.gz gz\n"},
        {"gunzip", {"-k keeps the input", {"-k", "x.gz"}, "", "", 0, ""}, {"x.gz"}, "x data\nx.gz gz\n"},
        {"gzip", {"-S another suffix", {"-S", ".z", "x"}, "", "", 0, ""}, {"x"}, "x.z gz\n"},
        {"gzip", {"--suffix=", {"--suffix=_z", "x"}, "", "", 0, ""}, {"x"}, "x_z gz\n"},
        {"gunzip", {"-S another suffix", {"-S", ".z", "x.z"}, "", "", 0, ""}, {"x.z"}, "x data\n"},
        {"gunzip", {"-S and still .gz", {"-S", ".z", "x.gz"}, "", "", 0, ""}, {"x.gz"}, "x data\n"},
        {"gzip",
         {"--stdout --decompress", {"--stdout", "--decompress", "x.gz"}, "", "data\n", 0, ""},
         {"x.gz"},
         "x.gz gz\n"},
        // Levels, names and times: accepted, one encoder.
        {"gzip", {"-1", {"-1", "x"}, "", "", 0, ""}, {"x"}, "x.gz gz\n"},
        {"gzip", {"-9 -n", {"-9", "-n", "x"}, "", "", 0, ""}, {"x"}, "x.gz gz\n"},
        {"gzip", {"--best -N", {"--best", "-N", "x"}, "", "", 0, ""}, {"x"}, "x.gz gz\n"},
        {"gzip", {"--fast", {"--fast", "x"}, "", "", 0, ""}, {"x"}, "x.gz gz\n"},
        {"gunzip", {"-n -N", {"-n", "-N", "x.gz"}, "", "", 0, ""}, {"x.gz"}, "x data\n"},
        {"zcat", {"levels", {"-9", "x.gz"}, "", "data\n", 0, ""}, {"x.gz"}, "x.gz gz\n"},
        // What follows the last member; -q.
        {"gunzip",
         {"trailing garbage: kept output, warning",
          {"g.gz"},
          "",
          "",
          2,
          "gunzip: g.gz: decompression OK, trailing garbage ignored\n"},
         {"g.gz"},
         "g data\n"},
        {"gunzip", {"-q: the warning unsaid", {"-q", "g.gz"}, "", "", 2, ""}, {"g.gz"}, "g data\n"},
        {"zcat",
         {"trailing garbage to standard output",
          {"g.gz"},
          "",
          "data\n",
          2,
          "zcat: g.gz: decompression OK, trailing garbage ignored\n"},
         {"g.gz"},
         "g.gz gz\n"},
        {"zcat",
         {"trailing garbage on standard input",
          {},
          packed_data() + "garbage",
          "data\n",
          2,
          "zcat: stdin: decompression OK, trailing garbage ignored\n"},
         {},
         ""},
        {"zcat", {"trailing zeros are padding", {"z.gz"}, "", "data\n", 0, ""}, {"z.gz"}, "z.gz gz\n"},
        // zgrep, zdiff and zmore read with gzip -cdfq: what is not gzip passes.
        {"gzip", {"-cdfq, not gzip", {"-cdfq", "--", "plain"}, "", "plain\n", 0, ""}, {"plain"}, "plain plain\n"},
        {"gzip", {"-cdfq, gzip", {"-cdfq", "--", "x.gz"}, "", "data\n", 0, ""}, {"x.gz"}, "x.gz gz\n"},
        {"zcat", {"-f, not gzip", {"-f", "plain"}, "", "plain\n", 0, ""}, {"plain"}, "plain plain\n"},
        {"zcat", {"not gzip", {"plain"}, "", "", 1, "zcat: plain: invalid magic\n"}, {"plain"}, "plain plain\n"},
        // What is not a regular file.
        {"gzip",
         {"a FIFO", {"fifo"}, "", "", 2, "gzip: fifo is not a regular file - ignored\n"},
         {"fifo"},
         "fifo fifo\n"},
        {"gzip",
         {"a FIFO with -f", {"-f", "fifo"}, "", "", 2, "gzip: fifo is not a regular file - ignored\n"},
         {"fifo"},
         "fifo fifo\n"},
        {"gzip", {"a FIFO with -q", {"-q", "fifo"}, "", "", 2, ""}, {"fifo"}, "fifo fifo\n"},
        {"gzip",
         {"a symbolic link", {"link"}, "", "", 1, "gzip: link is a symbolic link - ignored\n"},
         {"x", "link"},
         "link link\nx data\n"},
        {"gzip", {"a symbolic link with -f", {"-f", "link"}, "", "", 0, ""}, {"x", "link"}, "link.gz gz\nx data\n"},
        {"gzip", {"a symbolic link with -c", {"-c", "link"}, "", "(gz)", 0, ""}, {"x", "link"}, "link link\nx data\n"},
        {"gunzip",
         {"a symbolic link", {"l.gz"}, "", "", 1, "gunzip: l.gz is a symbolic link - ignored\n"},
         {"x.gz", "l.gz"},
         "l.gz link\nx.gz gz\n"},
        {"gzip", {"a directory", {"d"}, "", "", 2, "gzip: d is a directory -- ignored\n"}, {"d"}, "d dir\n"},
        // The listing.
        {"gzip", {"-l", {"-l", "x.gz"}, "", listing, 0, ""}, {"x.gz"}, "x.gz gz\n"},
        {"gunzip", {"-l", {"-l", "x.gz"}, "", listing, 0, ""}, {"x.gz"}, "x.gz gz\n"},
        {"gzip",
         {"--list --quiet", {"--list", "--quiet", "x.gz"}, "", listing.substr(listing.find('\n') + 1), 0, ""},
         {"x.gz"},
         "x.gz gz\n"},
        {"gzip",
         {"-lvN: the member's time",
          {"-lvN", "x.gz"},
          "",
          "method  crc     date  time           compressed        uncompressed  ratio uncompressed_name\n"
          "defla e6c1c582 Sep  9 01:46                  25                   5 -40.0% x\n",
          0,
          ""},
         {"x.gz"},
         "x.gz gz\n"},
        {"gzip",
         {"-l of two, with totals",
          {"-l", "x.gz", "x.tgz"},
          "",
          listing + "                 25                   5 -40.0% x.tar\n"
                    "                 50                  10 -220.0% (totals)\n",
          0,
          ""},
         {"x.gz", "x.tgz"},
         "x.gz gz\nx.tgz gz\n"},
        {"gzip",
         {"-l of garbage", {"-l", "g.gz"}, "", "", 2, "gzip: g.gz: decompression OK, trailing garbage ignored\n"},
         {"g.gz"},
         "g.gz gz\n"},
        {"gzip", {"-d -q", {"-d", "-q", "x.gz"}, "", "", 0, ""}, {"x.gz"}, "x data\n"},
    };
    for (const file_row& r : rows) {
        SCOPED_TRACE(r.applet + " " + r.run.label);
        // Each program gets its own directory with the same files, because many rows remove or
        // replace their input and the second run would find a changed one.
        scratch_dir ours, gnu;
        make_files(ours.path(), r.setup);
        auto got = run_applet(r.applet, r.run.args, {.input = r.run.input, .cwd = ours.path()});
        EXPECT_EQ(got.err, r.run.err);
        EXPECT_EQ(got.status, r.run.status);
        // For rows that print compressed data only the magic is checked; the exact bytes depend on
        // the encoder and on the time in the header.
        if (r.run.out == "(gz)") {
            EXPECT_EQ(got.out.substr(0, 2), "\x1f\x8b");
        } else {
            EXPECT_EQ(got.out, r.run.out);
        }
        EXPECT_EQ(file_state(ours.path()), r.after);
        // From here on the row is repeated with the host's program. Only status, output and files
        // are compared; the host's messages may be worded differently and are just shown when the
        // status differs.
        if (!r.like_gnu || !have_gnu_gzip()) continue;
        make_files(gnu.path(), r.setup);
        std::vector<std::string> argv = {r.applet};
        argv.insert(argv.end(), r.run.args.begin(), r.run.args.end());
        auto theirs = run_program("/usr/bin/" + r.applet, argv, {.input = r.run.input, .cwd = gnu.path()});
        EXPECT_EQ(theirs.status, got.status) << theirs.err;
        if (r.run.out != "(gz)") {
            EXPECT_EQ(theirs.out, got.out);
        }
        // Both states are read from disk after the runs, so this also catches a file that only one
        // of the two programs left behind.
        EXPECT_EQ(file_state(gnu.path()), file_state(ours.path()));
    }
}

TEST(GzipFiles, UsageErrors) {
    // After a bad option the error line is followed by the usage text; the empty suffix gets the
    // error line alone. With an empty suffix the output name would equal the input name, so it has
    // to be refused.
    const std::vector<testkit::applet_row> rows = {
        {"unknown option",
         {"-x"},
         "",
         "",
         1,
         "gzip: invalid option -- 'x'\n" + testkit::usage_text("gzip", "[-cfdklq] [-S SUF] [FILE]...")},
        {"-S without its suffix",
         {"-S"},
         "",
         "",
         1,
         "gzip: option requires an argument -- 'S'\n" + testkit::usage_text("gzip", "[-cfdklq] [-S SUF] [FILE]...")},
        {"an empty suffix", {"-S", "", "x"}, "", "", 1, "gzip: invalid suffix ''\n"},
    };
    testkit::check_rows("gzip", rows);
    // gunzip has a usage line of its own, with -t where gzip has -d, so it needs its own expected
    // text.
    testkit::check_rows("gunzip", {{"unknown option",
                                    {"-x"},
                                    "",
                                    "",
                                    1,
                                    "gunzip: invalid option -- 'x'\n" +
                                        testkit::usage_text("gunzip", "[-cftklq] [-S SUF] [FILE]...")}});
}

TEST(GzipFiles, AListingThatCannotBeWrittenFails) {
    testkit::scratch_dir dir;
    dir.write("f", "data\n");
    ASSERT_EQ(testkit::run_applet("gzip", {"f"}, {.cwd = dir.path()}).status, 0);
    // /dev/full fails each write with "No space left on device". The redirection needs a shell,
    // and the applet directory stands first on PATH so that the shell finds our gzip and not the
    // host's. To pass, the applet has to notice a failed write even if it comes with the last
    // flush.
    auto full =
        testkit::run_program("/bin/sh", {"sh", "-c", "gzip -l f.gz >/dev/full"},
                             {.env = {"PATH=" + testkit::applet_link_dir() + ":/usr/bin:/bin"}, .cwd = dir.path()});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "gzip: standard output: No space left on device\n");
}

// --- the decoder on crafted input ---

namespace {

// gunzip -c on crafted input: the row's input is the stream.
testkit::applet_row stream_row(const char* what, const std::string& input, const std::string& out,
                               const std::string& err, int status) {
    // Puts the arguments into the order of applet_row, where the status comes before the message.
    // With -c and no file name the applet reads standard input, so messages carry "stdin" or no
    // name at all.
    return {what, {"-c"}, input, out, status, err};
}

// Builds one deflate block by hand: the final bit, type 1 for the fixed code in two bits, the
// symbols, then the end code 256. It writes neither extra bits nor distances, so a valid length
// symbol needs a bit_writer of its own.
std::string fixed_stream(const std::vector<unsigned>& symbols) {
    fixtures::bit_writer w;
    w.put(1, 1);
    w.put(1, 2);
    for (unsigned s : symbols) fixtures::put_fixed_symbol(w, s);
    fixtures::put_fixed_symbol(w, 256);
    return w.finish();
}

// Literal lengths: 'a' and 'b' and the end code, all 2 bits, plus
// length 3 (symbol 257) for a complete code of four.
fixtures::dynamic_block small_block() {
    fixtures::dynamic_block b;
    // 258 entries cover symbols 0 to 257, and a length of 0 means that the symbol is unused. Four
    // codes of two bits fill the code space exactly: 4 * 1/4 = 1. The tests below start from this
    // valid block and spoil one thing at a time.
    b.literal_lengths.assign(258, 0);
    b.literal_lengths['a'] = 2;
    b.literal_lengths['b'] = 2;
    b.literal_lengths[256] = 2;
    b.literal_lengths[257] = 2;
    b.distance_lengths = {1, 1};
    return b;
}

}  // namespace

TEST(GunzipStreams, MembersAndTrailers) {
    using namespace fixtures;
    std::string hello = "hello\n";
    std::string one = member(stored_block(hello), hello);
    std::string two = member(stored_block("world\n"), "world\n");
    // The trailer is the last eight bytes, the CRC first and then the length, so size() - 8 and
    // size() - 4 are their first bytes. Flipping one bit in each breaks one check and leaves the
    // other intact.
    std::string bad_crc = one;
    bad_crc[bad_crc.size() - 8] ^= 1;
    std::string bad_length = one;
    bad_length[bad_length.size() - 4] ^= 1;
    std::string big_extra(40000, 'e');
    // The field starts with its own length, low byte first: 40000 is 0x9c40, so 40 9c.
    std::string extra_field = std::string("\x40\x9c", 2) + big_extra;  // 40000, longer than the input buffer
    // Strings with zero bytes are given with their length, as a C string would end at the first
    // one: "name\0comment\0" is 13 bytes. Flag 0x18 joins the name bit 0x08 and the comment bit
    // 0x10. In the stored-length row 5 should be followed by its complement fa ff, and fa fe
    // stands there. In the cut-short row the field claims 255 bytes and 3 follow. The byte 07 is
    // the final bit plus type 3.
    const std::vector<testkit::applet_row> rows = {
        stream_row("two members", one + two, "hello\nworld\n", "", 0),
        stream_row("trailing zeros", one + std::string(100, '\0'), hello, "", 0),
        stream_row("trailing garbage", one + "garbage", hello,
                   "gunzip: stdin: decompression OK, trailing garbage ignored\n", 2),
        stream_row("crc error, the data already written", bad_crc, hello, "gunzip: crc error\n", 1),
        stream_row("incorrect length, next member still read", bad_length + two, "hello\nworld\n",
                   "gunzip: incorrect length\n", 1),
        stream_row("not gzip", "plain text", "", "gunzip: invalid magic\n", 1),
        stream_row("empty input", "", "", "gunzip: invalid magic\n", 1),
        stream_row("method not deflate",
                   std::string("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x03", 10) + stored_block(hello) +
                       le32(crc_of(hello)) + le32(6),
                   "", "gunzip: corrupted data\n", 1),
        stream_row("name and comment", member(stored_block(hello), hello, 0x18, std::string("name\0comment\0", 13)),
                   hello, "", 0),
        stream_row("header crc skipped unchecked", member(stored_block(hello), hello, 0x02, "\x12\x34"), hello, "", 0),
        stream_row("reserved flags ignored", member(stored_block(hello), hello, 0xe0), hello, "", 0),
        stream_row("extra field longer than the buffer", member(stored_block(hello), hello, 0x04, extra_field), hello,
                   "", 0),
        stream_row("extra field cut short", gzip_header(0x04) + std::string("\xff\x00", 2) + "abc", "",
                   "gunzip: corrupted data\n", 1),
        stream_row("stored length not complemented",
                   gzip_header() + std::string("\x01\x05\x00\xfa\xfe", 5) + "hello" + le32(crc_of("hello")) + le32(5),
                   "", "gunzip: corrupted data\n", 1),
        stream_row("block type 3", gzip_header() + std::string("\x07\x00", 2) + le32(0) + le32(0), "",
                   "gunzip: corrupted data\n", 1),
    };
    testkit::check_rows("gunzip", rows);
}

TEST(GunzipStreams, CodeTablesAreChecked) {
    using namespace fixtures;
    std::vector<testkit::applet_row> rows;
    // An empty message means that the block is good: the data is expected as output, with status
    // 0. Otherwise nothing may be written, not even literals decoded before the error. The trailer
    // is made from data, so a good block fails neither of its checks.
    auto add = [&](const char* what, const dynamic_block& b, const std::string& data, const std::string& err) {
        rows.push_back(stream_row(what, member(b.encode(), data), err.empty() ? data : "", err, err.empty() ? 0 : 1));
    };
    dynamic_block good = small_block();
    good.literals = {'a', 'b', 'a'};
    add("a small dynamic block", good, "aba", "");

    // A one-bit end code and literals of 2 to 15 bits: the first level is
    // cut to one bit and every other code goes through sub-tables.
    dynamic_block deep;
    deep.literal_lengths.assign(257, 0);
    deep.literal_lengths[256] = 1;
    // 'a' to 'n' get 2 to 15 bits, and 'o' a second code of 15. Together with the one-bit end code
    // the sum 1/2 + 1/4 + ... + 1/32768 + 1/32768 is exactly 1, so the code is complete.
    for (unsigned i = 0; i < 14; i++) deep.literal_lengths['a' + i] = static_cast<uint8_t>(2 + i);
    deep.literal_lengths['o'] = 15;
    deep.distance_lengths = {1, 1};
    std::string deep_text;
    // Pairs the alphabet from both ends, a o b n and so on, so short and long codes alternate and
    // each letter is decoded twice.
    for (unsigned c = 'a'; c <= 'o'; c++) {
        deep.literals.push_back(c);
        deep.literals.push_back('o' - (c - 'a'));
        deep_text += static_cast<char>(c);
        deep_text += static_cast<char>('o' - (c - 'a'));
    }
    add("deep code with a one-bit end code", deep, deep_text, "");

    // A lone one-bit distance code fills only half the code space, yet deflate permits it, so the
    // decoder may not reject it as incomplete. Symbol 257 copies 3 bytes, and distance symbol 0
    // means distance 1: 'a' becomes "aaaa".
    dynamic_block single = small_block();
    single.distance_lengths = {1};
    single.literals = {'a', 257};
    single.distance_symbols = {0};
    add("one distance code of one bit", single, "aaaa", "");

    // The only distance code has length 0. The block uses literals alone, and the decoder is still
    // expected to refuse it when it builds the tables.
    dynamic_block no_distances = small_block();
    no_distances.distance_lengths = {0};
    no_distances.literals = {'a'};
    add("no distance code at all", no_distances, "a", "gunzip: corrupted data\n");

    // A fifth code of two bits makes 5/4 of the code space, so two symbols would have to share a
    // bit pattern.
    dynamic_block over = small_block();
    over.literal_lengths['c'] = 2;
    add("over-subscribed literal code", over, "", "gunzip: corrupted data\n");

    // Without symbol 257 only 3/4 of the code space is used, and one bit pattern would lead
    // nowhere. Only the distance code may be incomplete, as in the case of the single code above.
    dynamic_block incomplete = small_block();
    incomplete.literal_lengths[257] = 0;
    add("incomplete literal code", incomplete, "", "gunzip: corrupted data\n");

    dynamic_block too_many = small_block();
    // The field counts from 257, so 30 announces 287 literal codes.
    too_many.hlit_field = 30;
    add("more than 286 literal codes", too_many, "", "gunzip: corrupted data\n");

    dynamic_block too_many_distances = small_block();
    // The field counts from 1, so 30 announces 31 distance codes.
    too_many_distances.hdist_field = 30;
    add("more than 30 distance codes", too_many_distances, "", "gunzip: corrupted data\n");

    dynamic_block past_end = small_block();
    // Symbol 18 writes 11 plus its extra value of zeros, here 138. The block has 258 + 2 = 260
    // lengths to fill, so the second repeat already runs past the end.
    past_end.ops = {{18, 127}, {18, 127}, {18, 127}};
    add("a repeat past the end", past_end, "", "gunzip: corrupted data\n");

    dynamic_block repeat_first = small_block();
    // 16 before any length repeats a zero; then the lengths as usual.
    repeat_first.ops = {{16, 0}};
    // Symbol 16 with extra value 0 repeats three times and so covers entries 0 to 2; the explicit
    // lengths go on from 3.
    for (size_t i = 3; i < repeat_first.literal_lengths.size(); i++)
        repeat_first.ops.push_back({repeat_first.literal_lengths[i], 0});
    // The two distance lengths of small_block. Given ops replace the usual encoding of both
    // tables, so these have to be spelled out as well.
    repeat_first.ops.push_back({1, 0});
    repeat_first.ops.push_back({1, 0});
    repeat_first.literals = {'b'};
    add("a repeat before any length", repeat_first, "b", "");

    // Fixed code: symbol 286 and distance code 30 do not exist.
    rows.push_back(
        stream_row("length symbol 286", member(fixed_stream({'a', 286}), "a"), "", "gunzip: corrupted data\n", 1));
    {
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        put_fixed_symbol(w, 'a');
        put_fixed_symbol(w, 257);
        // Distances in a fixed block are plain 5-bit codes, so 30 and 31 can be written although
        // deflate gives them no meaning. Only the decoder's own check stops them.
        w.put_code(30, 5);
        put_fixed_symbol(w, 256);
        rows.push_back(stream_row("distance code 30", member(w.finish(), "aaaa"), "", "gunzip: corrupted data\n", 1));
    }
    {
        // A reference before the first byte yields zeros, never old memory.
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        put_fixed_symbol(w, 'x');
        put_fixed_symbol(w, 257);
        // Only one byte has been written when the copy asks for distance 5, so its three source
        // bytes all lie before the start of the output.
        w.put_code(4, 5);  // distance code 4 with its extra bit 0: distance 5
        w.put(0, 1);
        put_fixed_symbol(w, 256);
        std::string expected = std::string("x") + std::string(3, '\0');
        rows.push_back(stream_row("reference before the start", member(w.finish(), expected), expected, "", 0));
    }
    testkit::check_rows("gunzip", rows);
}

TEST(GunzipStreams, TruncationAtEveryOffset) {
    // Text followed by random bytes, so the cuts fall into different kinds of compressed data. The
    // input is small because the loop starts one process for each byte of the packed stream.
    std::string data = text_like(3000, 11) + random_bytes(500, 12);
    std::string packed = run_applet("gzip", {"-c"}, {.input = data}).out;
    ASSERT_GT(packed.size(), 100u);
    size_t trailer = packed.size() - 8;
    // The message tells how far the decoder came: fewer than 2 bytes hold no magic, fewer than 10
    // no whole header, and a cut before the trailer ends inside the deflate data. With cut equal
    // to trailer the data is complete and the CRC is absent, which counts as corrupted again.
    for (size_t cut = 0; cut < packed.size(); cut++) {
        SCOPED_TRACE(cut);
        auto got = run_applet("gunzip", {"-c"}, {.input = packed.substr(0, cut)});
        EXPECT_EQ(got.status, 1);
        const char* expected = cut < 2         ? "gunzip: invalid magic\n"
                               : cut < 10      ? "gunzip: corrupted data\n"
                               : cut < trailer ? "gunzip: unexpected end of file\n"
                                               : "gunzip: corrupted data\n";
        EXPECT_EQ(got.err, expected);
    }
}

TEST(GunzipFiles, FailureRemovesTheOutputAndKeepsTheInput) {
    using namespace fixtures;
    std::string bad = member(stored_block("hello\n"), "hello\n");
    // Only the CRC is wrong, so the data unpacks in full and the error shows at the very end. By
    // then the output has been produced, and it must still not remain as x.
    bad[bad.size() - 8] ^= 1;
    scratch_dir dir;
    dir.write("x.gz", bad);
    auto r = run_applet("gunzip", {"x.gz"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gunzip: x.gz: crc error\n");
    EXPECT_TRUE(testkit::path_exists(dir / "x.gz"));
    EXPECT_FALSE(testkit::path_exists(dir / "x"));
}

TEST(GunzipFiles, MultipleOperandsGoOnAfterAFailure) {
    scratch_dir dir;
    auto packed = run_applet("gzip", {"-c"}, {.input = "one\n"}).out;
    dir.write("a.gz", packed);
    // The bad file stands between two good ones: c shows that the work goes on after the failure,
    // and the status that a later success does not cover it up.
    dir.write("b.gz", "not gzip at all");
    dir.write("c.gz", packed);
    auto r = run_applet("gunzip", {"a.gz", "b.gz", "c.gz"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    // The message names the file that failed.
    EXPECT_EQ(r.err, "gunzip: b.gz: invalid magic\n");
    EXPECT_EQ(dir.read("a"), "one\n");
    EXPECT_EQ(dir.read("c"), "one\n");
    EXPECT_TRUE(testkit::path_exists(dir / "b.gz"));
    EXPECT_FALSE(testkit::path_exists(dir / "b"));
}

TEST(GzipTerminal, CompressedDataIsNotReadFromATerminal) {
    for (const char* applet : {"gunzip", "gzip", "zcat"}) {
        SCOPED_TRACE(applet);
        // Started without arguments and with a terminal as standard input, each of the three has
        // to refuse at once. The screen is searched, not compared whole, since the terminal may
        // add characters such as carriage returns.
        auto r = testkit::run_on_pty(applet, {}, {{"", 200}});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.screen.find(std::string(applet) + ": compressed data not read from terminal, use -f to force it"),
                  std::string::npos)
            << r.screen;
    }
}

// Debian's z-scripts call gzip -cdfq, grep, sed and more: with our applets
// first on PATH they must give what they give with the host's tools.
TEST(GzipInterop, HostScriptsWithOurApplets) {
    if (access("/usr/bin/zgrep", X_OK) != 0 || !have_gnu_gzip()) GTEST_SKIP() << "no zgrep or GNU gzip";
    scratch_dir dir;
    dir.write("a", "alpha\nbeta\ngamma\n");
    dir.write("b", "alpha\nBETA\ngamma\ndelta\n");
    // The same lines as a, so zdiff and zcmp of a.gz with plain find no difference, while b
    // differs from a in one line and has one more.
    dir.write("plain", "alpha\nbeta\ngamma\n");
    for (const char* name : {"a", "b"}) {
        // Packed by the host's gzip, so both runs of a command below read the same members,
        // whoever unpacks them.
        auto packed = run_program("/usr/bin/gzip", {"gzip", "-k", name}, {.cwd = dir.path()});
        ASSERT_EQ(packed.status, 0) << packed.err;
    }
    // Our links come first and the system directories after them, so the scripts themselves and
    // tools that we do not have are still found.
    std::string ours = "PATH=" + testkit::applet_link_dir() + ":/usr/bin:/bin";
    for (const char* command :
         {"zgrep beta a.gz", "zgrep -i beta a.gz b.gz", "zgrep -c a a.gz plain", "zegrep 'be|ga' a.gz",
          "zgrep -l gamma a.gz b.gz", "zgrep nomatch a.gz", "zgrep -h alpha - <b.gz", "zdiff a.gz b.gz",
          "zdiff a.gz plain", "zcmp a.gz b.gz", "zcmp a.gz plain", "zmore a.gz", "gunzip -l a.gz b.gz", "gzip -lv a.gz",
          "zcat a.gz b.gz plain", "gunzip -c a.gz | gzip -c | gunzip -c"}) {
        SCOPED_TRACE(command);
        // Both runs share one directory, which works because the commands only read the files and
        // write to standard output. A command added here must not change them, or the second run
        // would start from another state.
        auto host = run_program("/bin/sh", {"sh", "-c", command}, {.env = {"PATH=/usr/bin:/bin"}, .cwd = dir.path()});
        auto with_ours = run_program("/bin/sh", {"sh", "-c", command}, {.env = {ours}, .cwd = dir.path()});
        EXPECT_EQ(with_ours.out, host.out);
        // The status matters as much as the output: grep reports "nothing found" and cmp "files
        // differ" only through it, and scripts branch on that.
        EXPECT_EQ(with_ours.status, host.status) << with_ours.err;
    }
}
