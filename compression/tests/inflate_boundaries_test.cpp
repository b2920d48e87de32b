// The decoder where its fast paths end: a half of the window filling up
// at every offset around the end of an input buffer, and copies that run
// over a half's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "compression/gzip_io.h"
#include "compression/tests/fixtures.h"

namespace {

// Decodes a member from memory; the output, or "failed".
std::string gunzip_member(const std::string& member) {
    int in = memfd_create("inflate-in", 0);
    int out = memfd_create("inflate-out", 0);
    if (in < 0 || out < 0) return "no memfd";
    if (write(in, member.data(), member.size()) != static_cast<ssize_t>(member.size())) return "short write";
    lseek(in, 0, SEEK_SET);
    unpack_info info{};
    info.check_magic = true;
    int result = gunzip_stream(&info, in, out);
    std::string data(static_cast<size_t>(lseek(out, 0, SEEK_END)), '\0');
    if (pread(out, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) data = "short read";
    close(in);
    close(out);
    return result == 0 ? data : "failed";
}

}  // namespace

// Literals of 8 and 9 bits and short matches put the end of the first two
// halves of the window (32 and 64 KiB of output) at every bit around the
// end of the second to fourth 16 KiB input buffers; more data follows.
TEST(InflateBoundaries, HalvesFillingAsAnInputBufferEnds) {
    unsigned checked = 0;
    for (unsigned matches = 0; matches < 48; matches += 3) {
        for (unsigned wide = 0; wide < 8; wide++) {
            fixtures::bit_writer w;
            w.put(1, 1);  // last block
            w.put(1, 2);  // fixed code
            std::string data;
            for (unsigned i = 0; data.size() < 65536 + 300; i++) {
                if (i < matches) {
                    // "xyz" again: a match of 3 at distance 3 after the first.
                    if (i == 0) {
                        for (char c : std::string("xyz")) fixtures::put_fixed_symbol(w, static_cast<unsigned char>(c));
                    } else {
                        fixtures::put_fixed_symbol(w, 257);
                        w.put_code(2, 5);  // distance code 2: distance 3
                    }
                    data += "xyz";
                    continue;
                }
                // Mostly 8-bit literals, a few 9-bit ones early on.
                unsigned char c = i < matches + wide ? 0xc8 : static_cast<unsigned char>('a' + i % 26);
                fixtures::put_fixed_symbol(w, c);
                data += static_cast<char>(c);
            }
            fixtures::put_fixed_symbol(w, 256);
            std::string member = fixtures::member(w.finish(), data);
            ASSERT_EQ(gunzip_member(member), data) << matches << " " << wide;
            checked++;
        }
    }
    EXPECT_EQ(checked, 16u * 8u);
}

// Long matches ending on, and running over, the end of each half.
TEST(InflateBoundaries, CopiesOverAHalfsEnd) {
    for (unsigned offset = 0; offset < 300; offset += 7) {
        fixtures::bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        std::string data;
        for (unsigned i = 0; i < 32768 - 258 - 300 + offset; i++) {
            unsigned char c = static_cast<unsigned char>('a' + (i * 7) % 26);
            fixtures::put_fixed_symbol(w, c);
            data += static_cast<char>(c);
        }
        // Matches of 258 at distance 1000 until past 64 KiB.
        while (data.size() < 65536 + 600) {
            fixtures::put_fixed_symbol(w, 285);
            w.put_code(19, 5);  // distance code 19: 769 + 8 extra bits
            w.put(1000 - 769, 8);
            data += data.substr(data.size() - 1000, 258);
        }
        fixtures::put_fixed_symbol(w, 256);
        ASSERT_EQ(gunzip_member(fixtures::member(w.finish(), data)), data) << offset;
    }
}
