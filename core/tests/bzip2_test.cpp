// The usage text's bzip2 decoder against the reference compressor.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/bzip2_unpack.h"

namespace {

std::vector<unsigned char> packed(const std::string& text, int level = 1) {
    std::vector<unsigned char> stream(text.size() + text.size() / 100 + 1024);
    unsigned size = static_cast<unsigned>(stream.size());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(stream.data()), &size, const_cast<char*>(text.data()),
                                 static_cast<unsigned>(text.size()), level, 0, 30) != BZ_OK)
        return {};
    stream.resize(size);
    return stream;
}

bool unpacks_to(const std::vector<unsigned char>& stream, const std::string& text, size_t room) {
    std::string out(room, '\0');
    size_t size = room;
    if (!bzip2_unpack(stream.data(), stream.size(), out.data(), &size)) return false;
    return out.substr(0, size) == text;
}

std::string scrambled(size_t n, unsigned seed) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245 + 12345;
        s += static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace

TEST(Bzip2Unpack, RoundTrips) {
    std::string words;
    for (int i = 0; i < 2000; i++) words += "usage [-abc] FILE... " + std::to_string(i % 37) + '\n';
    const std::string texts[] = {
        "",
        "a",
        "aaaa",  // a run of four: a count of zero follows
        "aaaaa",
        std::string(1000, 'x'),  // runs longer than one count can hold
        std::string("\0\0\0\0\0\1\1\1\1", 9) + std::string(300, '\xff'),
        words,
        scrambled(250000, 7),  // three blocks of the smallest size
    };
    for (const std::string& text : texts) {
        auto stream = packed(text);
        ASSERT_FALSE(stream.empty());
        EXPECT_TRUE(unpacks_to(stream, text, text.size() + 1)) << text.size();
    }
    // A larger block size than the usage text's.
    auto stream = packed(words + scrambled(150000, 3), 9);
    EXPECT_TRUE(unpacks_to(stream, words + scrambled(150000, 3), words.size() + 150000));
}

TEST(Bzip2Unpack, RefusesDamageAndShortRoom) {
    std::string text;
    for (int i = 0; i < 500; i++) text += "line " + std::to_string(i * 7919 % 1000) + '\n';
    auto stream = packed(text);
    ASSERT_TRUE(unpacks_to(stream, text, text.size()));
    EXPECT_FALSE(unpacks_to(stream, text, text.size() - 1));
    auto cut = stream;
    cut.resize(cut.size() - 5);
    EXPECT_FALSE(unpacks_to(cut, text, text.size()));
    // Every byte of the block, changed, is caught by a check or the format.
    for (size_t at = 10; at < stream.size() - 10; at += 7) {
        auto damaged = stream;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(unpacks_to(damaged, text, text.size() * 2)) << at;
    }
    auto wrong_magic = stream;
    wrong_magic[0] = 'C';
    EXPECT_FALSE(unpacks_to(wrong_magic, text, text.size()));
}
