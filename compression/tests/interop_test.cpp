// gzip and gunzip against other compressors run as black boxes: GNU gzip,
// pigz, libdeflate, zopfli and python's zlib module.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "compression/tests/fixtures.h"
#include "core/testing/runner.h"

using testkit::run_applet;
using testkit::run_program;
using testkit::scratch_dir;

namespace {

constexpr const char* gnu_gzip = "/usr/bin/gzip";
constexpr const char* pigz = "/usr/bin/pigz";
constexpr const char* libdeflate_gzip = "/usr/bin/libdeflate-gzip";
constexpr const char* libdeflate_gunzip = "/usr/bin/libdeflate-gunzip";
constexpr const char* zopfli = "/usr/bin/zopfli";
constexpr const char* python = "/usr/bin/python3";

bool have(const char* program) { return access(program, X_OK) == 0; }

#define REQUIRE_PEER(program) \
    if (!have(program)) GTEST_SKIP() << program << " is not installed (Debian package of that name)"

std::string prose(size_t n, unsigned seed) {
    static const char* const words[] = {"member", "of",     "the",   "window", "stream", "and",  "block",
                                        "a",      "header", "table", "to",     "length", "code", "in"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += words[gen() % 14];
        s += (gen() % 11 == 0) ? ",\n" : " ";
    }
    s.resize(n);
    return s;
}

std::string noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

struct sample {
    const char* name;
    std::string data;
};

// Small enough for zopfli, large enough for several blocks and a slide.
const std::vector<sample>& samples() {
    static const std::vector<sample> all = {
        {"empty", ""},
        {"prose", prose(150000, 11)},
        {"noise", noise(70000, 12)},
        {"runs and prose", std::string(40000, 'q') + prose(30000, 13) + std::string(5000, '\0')},
    };
    return all;
}

// argv of a peer that writes the gzip form of FILE to standard output.
struct packer {
    const char* program;
    std::vector<std::string> args;  // the file name is appended
};

void expect_we_unpack(const packer& p, const sample& s, scratch_dir& dir) {
    SCOPED_TRACE(std::string(p.program) + " " + (p.args.empty() ? "" : p.args[0]) + " on " + s.name);
    dir.write("in", s.data);
    std::vector<std::string> argv = {p.program};
    argv.insert(argv.end(), p.args.begin(), p.args.end());
    argv.push_back(dir / "in");
    auto packed = run_program(p.program, argv);
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_GE(packed.out.size(), 18u);
    auto back = run_applet("gunzip", {"-c"}, {.input = packed.out});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_TRUE(back.out == s.data) << "our gunzip read other data";
}

void expect_we_unpack_all(const packer& p) {
    scratch_dir dir;
    for (const sample& s : samples()) expect_we_unpack(p, s, dir);
}

}  // namespace

TEST(GzipInterop, PeersUnpackOurOutput) {
    struct unpacker {
        const char* program;
        std::vector<std::string> argv;
    };
    const std::vector<unpacker> peers = {
        {gnu_gzip, {"gzip", "-dc"}},
        {pigz, {"pigz", "-dc"}},
        {libdeflate_gunzip, {"libdeflate-gunzip", "-c"}},
        {python,
         {"python3", "-c", "import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), 31))"}},
    };
    std::vector<std::string> missing;
    for (const sample& s : samples()) {
        auto packed = run_applet("gzip", {"-c"}, {.input = s.data});
        ASSERT_EQ(packed.status, 0) << packed.err;
        for (const unpacker& peer : peers) {
            if (!have(peer.program)) continue;
            SCOPED_TRACE(std::string(peer.program) + " on " + s.name);
            auto back = run_program(peer.program, peer.argv, {.input = packed.out});
            EXPECT_EQ(back.status, 0) << back.err;
            EXPECT_TRUE(back.out == s.data) << "the peer read other data";
        }
    }
    for (const unpacker& peer : peers)
        if (!have(peer.program)) missing.push_back(peer.program);
    if (!missing.empty()) GTEST_SKIP() << "not installed, not checked: " << testing::PrintToString(missing);
}

TEST(GunzipInterop, GnuGzipEveryLevelAndManyMembers) {
    REQUIRE_PEER(gnu_gzip);
    for (int level = 1; level <= 9; level++) expect_we_unpack_all({gnu_gzip, {"-" + std::to_string(level), "-c"}});
    // Members of different levels, one after another.
    std::string joined, expected;
    for (const char* level : {"-1", "-9", "-5"}) {
        const std::string& data = samples()[1].data;
        joined += run_program(gnu_gzip, {"gzip", level, "-c"}, {.input = data}).out;
        expected += data;
    }
    joined += run_program(gnu_gzip, {"gzip", "-c"}, {.input = ""}).out;
    auto back = run_applet("gunzip", {"-c"}, {.input = joined});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == expected);
}

TEST(GunzipInterop, PigzBlocksFlushesAndLevels) {
    REQUIRE_PEER(pigz);
    const std::vector<packer> rows = {
        {pigz, {"-c"}},
        // Small blocks over several threads: joined by sync flushes (empty
        // stored blocks) in the middle of the deflate data.
        {pigz, {"-b", "32", "-p", "4", "-c"}},
        // Independent blocks: the dictionary is reset at every block.
        {pigz, {"-i", "-b", "32", "-p", "4", "-c"}},
        {pigz, {"-1", "-c"}},
        {pigz, {"-9", "-c"}},
        {pigz, {"-11", "-c"}},
        // Raw stored-only deflate in a gzip member.
        {pigz, {"-0", "-c"}},
    };
    for (const packer& p : rows) expect_we_unpack_all(p);
}

TEST(GunzipInterop, LibdeflateEveryLevel) {
    REQUIRE_PEER(libdeflate_gzip);
    for (int level = 1; level <= 12; level++)
        expect_we_unpack_all({libdeflate_gzip, {"-" + std::to_string(level), "-c"}});
}

TEST(GunzipInterop, Zopfli) {
    REQUIRE_PEER(zopfli);
    expect_we_unpack_all({zopfli, {"--i3", "-c"}});
}

// Our gunzip and libdeflate agree on damaged members too: neither takes a
// bad CRC, a bad length or a truncation for success.
TEST(GunzipInterop, DamageIsRefusedLikeLibdeflate) {
    REQUIRE_PEER(libdeflate_gunzip);
    std::string good = run_applet("gzip", {"-c"}, {.input = samples()[3].data}).out;
    ASSERT_GT(good.size(), 40u);
    struct damage {
        const char* name;
        std::string member;
        const char* message;
    };
    std::string bad_crc = good, bad_length = good;
    bad_crc[good.size() - 8] ^= 1;
    bad_length[good.size() - 2] ^= 1;
    const std::vector<damage> rows = {
        {"bad crc", bad_crc, "gunzip: crc error\n"},
        {"bad length", bad_length, "gunzip: incorrect length\n"},
        {"no trailer", good.substr(0, good.size() - 8), "gunzip: corrupted data\n"},
        {"half the data", good.substr(0, good.size() / 2), "gunzip: unexpected end of file\n"},
    };
    for (const damage& d : rows) {
        SCOPED_TRACE(d.name);
        auto ours = run_applet("gunzip", {"-c"}, {.input = d.member});
        EXPECT_EQ(ours.status, 1);
        EXPECT_EQ(ours.err, d.message);
        auto theirs = run_program(libdeflate_gunzip, {"libdeflate-gunzip", "-c"}, {.input = d.member});
        EXPECT_NE(theirs.status, 0);
    }
}

// The encoder has one configuration: the same input always gives the same
// bytes, and faster code must keep them. The CRC of the member after its
// header (MTIME varies) pins them.
TEST(GzipOutput, BytesArePinned) {
    struct pinned {
        const char* name;
        std::string data;
        uint32_t member_crc;
        size_t member_size;
    };
    const std::vector<pinned> rows = {
        {"prose", prose(400000, 31), 140163158u, 67026},
        {"runs and noise", std::string(70000, 'r') + noise(50000, 32) + prose(90000, 33) + std::string(300, '\0'),
         493382994u, 66804},
    };
    for (const pinned& p : rows) {
        SCOPED_TRACE(p.name);
        auto packed = run_applet("gzip", {"-c"}, {.input = p.data});
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(fixtures::crc_of(packed.out.substr(10)), p.member_crc);
        EXPECT_EQ(packed.out.size(), p.member_size);
    }
}
