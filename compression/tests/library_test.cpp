// The library parts: CRC tables, name cleaning, number fields, and the
// services other applets read compressed files through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compression/gzip_io.h"
#include "compression/tar/tar.h"
#include "compression/tests/fixtures.h"
#include "core/testing/runner.h"

// Both bit orders of the CRC-32 table are checked against published constants first. The byte-wise
// update is then trusted as the reference for the wide one, so a failure in the last loop points
// at crc32_update_fast alone.
TEST(Crc32, KnownValues) {
    uint32_t reflected[256], msb[256];
    make_crc32_table(reflected, false);
    make_crc32_table(msb, true);
    // Entry 1 tells the two bit orders apart. With the most significant bit first, the single set
    // bit leaves the register on the eighth shift, so the entry is the polynomial itself; in the
    // reflected table it is met on the first step and goes through seven more.
    EXPECT_EQ(reflected[1], 0x77073096u);
    EXPECT_EQ(msb[1], 0x04C11DB7u);
    const std::string check = "123456789";
    // crc32_update works on the raw register: the all-ones start and the final complement that
    // make it a standard CRC-32 are the caller's job.
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, check.data(), check.size(), reflected), 0xCBF43926u);
    // The bzip2 form: most significant bit first, same start and end.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : check) c = (c << 8) ^ msb[(c >> 24) ^ b];
    EXPECT_EQ(~c, 0xFC891918u);
    // The furthest read below starts at 8 and takes 991 bytes, so it ends at byte 999 of these
    // 1000.
    std::string long_text;
    for (int i = 0; i < 1000; i++) long_text += static_cast<char>(i * 7);
    // Lengths around the widths of the wide paths, at every alignment.
    for (size_t at : {0u, 1u, 3u, 8u})
        for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 991u})
            for (uint32_t start : {0xFFFFFFFFu, 0x12345678u})
                EXPECT_EQ(crc32_update_fast(start, long_text.data() + at, n),
                          crc32_update(start, long_text.data() + at, n, reflected))
                    << at << " " << n;
}

// The name is edited in place, and nothing is resolved: whatever stands up to and including the
// last ".." component is cut off, so "a/b/../c" becomes "c" and not "a/c". Names that merely
// contain two dots, such as "..x" and "..b", stay as they are.
TEST(DropUnsafeLeadingPath, Table) {
    struct row {
        const char* in;
        const char* out;
    };
    const row rows[] = {
        {"plain/name", "plain/name"},
        {"/etc/passwd", "etc/passwd"},
        {"//x", "x"},
        {"../x", "x"},
        {"../../x", "x"},
        {"a/../../b", "b"},
        {"a/b/../c", "c"},
        {"..", ""},
        {"a/..", ""},
        {"..x/y", "..x/y"},
        {"./a", "./a"},
        {"a/..b", "a/..b"},
    };
    for (const row& r : rows) {
        std::string name = r.in;
        drop_unsafe_leading_path(name);
        EXPECT_EQ(name, r.out) << r.in;
    }
}

// The rows sit on both sides of what a field can hold in octal with one byte kept for the NUL:
// seven digits in 8 bytes end at 2097151, eleven digits in 12 bytes end at 8589934591.
TEST(TarNumberFields, OctalUntilItDoesNotFit) {
    struct row {
        unsigned width;
        uint64_t value;
        const char* octal;  // null: base 256
    };
    const row rows[] = {
        {8, 0644, "0000644"},
        {8, 2097151, "7777777"},
        {8, 2097152, nullptr},
        {12, 0, "00000000000"},
        {12, 4294967296ull, "40000000000"},
        {12, 8589934591ull, "77777777777"},
        {12, 8589934592ull, nullptr},
        {12, 1ull << 40, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        char field[12];
        // Filled with a non-digit so that a missing terminator or an unwritten byte shows in the
        // string comparison.
        memset(field, 'x', sizeof field);
        put_number_field(field, r.width, r.value);
        if (r.octal) {
            EXPECT_STREQ(field, r.octal);
        } else {
            EXPECT_EQ(static_cast<unsigned char>(field[0]), 0x80);
        }
        EXPECT_EQ(parse_number_field(reinterpret_cast<unsigned char*>(field), r.width), r.value);
    }
    // Blanks before the digits are skipped and the blank after them ends the number: octal 17 is
    // 15.
    const unsigned char blanks[8] = {' ', ' ', '1', '7', ' ', 0, 0, 0};
    EXPECT_EQ(parse_number_field(blanks, 8), 15u);
}

TEST(GzipServices, ReadMaybeGzippedFile) {
    testkit::scratch_dir dir;
    std::string text = "module data\n";
    dir.write("plain.ko", text);
    dir.write("packed.ko.gz", fixtures::member(fixtures::stored_block(text), text));
    std::string bad = fixtures::member(fixtures::stored_block(text), text);
    // The gzip trailer is four bytes of CRC and four of length, so this flips a bit of the CRC
    // while the deflate data still decodes in full.
    bad[bad.size() - 8] ^= 1;
    dir.write("bad.ko.gz", bad);
    dir.write("notgz.gz", "plain text");
    struct row {
        const char* name;
        bool found;
    };
    for (const row& r : {row{"plain.ko", true}, row{"packed.ko.gz", true}, row{"missing", false}}) {
        SCOPED_TRACE(r.name);
        // The size goes in as the limit and comes back as the length read, so it has to be set
        // again for each row.
        size_t size = 1 << 20;
        char* data = read_maybe_gzipped_file((dir / r.name).c_str(), &size);
        ASSERT_EQ(data != nullptr, r.found);
        if (data) {
            EXPECT_EQ(std::string(data, size), text);
            free(data);
        }
    }
    // A limit below the 12 bytes of text is no error: the first six come back.
    size_t small = 6;
    char* head = read_maybe_gzipped_file((dir / "packed.ko.gz").c_str(), &small);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(std::string(head, small), "module");
    free(head);
    // A decode that fails is never passed on as data (its message goes to
    // standard error from the child).
    testing::internal::CaptureStderr();
    size_t size = 1 << 20;
    EXPECT_EQ(read_maybe_gzipped_file((dir / "bad.ko.gz").c_str(), &size), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("crc error"), std::string::npos) << err;
}

TEST(GzipServicesDeathTest, NamedGzipMustBeGzip) {
    testkit::scratch_dir dir;
    dir.write("notgz.gz", "plain text");
    EXPECT_EXIT(open_maybe_gzipped((dir / "notgz.gz").c_str()), testing::ExitedWithCode(1), "no gzip magic");
}
