// md5sum and base64 with the standard test vectors.
#include <gtest/gtest.h>

#include "core/testing/runner.h"
#include "core/testing/rows.h"

using testkit::applet_row;
using testkit::check_rows;

// Hashes each input through standard input with no operands, which is why the expected name after
// the digest is "-". The empty row checks that no input at all still gives a digest and status 0.
TEST(Md5sum, Rfc1321Vectors) {
    struct vector_row {
        std::string input;
        std::string digest;
    };
    std::vector<vector_row> rows = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& row : rows) {
        // The rows share the same expectations, so the trace is what tells which input failed.
        SCOPED_TRACE(row.input);
        auto r = testkit::run_applet("md5sum", {}, {.input = row.input});
        EXPECT_EQ(r.out, row.digest + "  -\n");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Md5sum, BlockBoundaries) {
    // Padding crosses into a second block at 56 bytes and more.
    struct row {
        size_t length;
        std::string digest;
    };
    // MD5 works on 64-byte blocks and appends one marker byte and an 8-byte length. 55 + 1 + 8 =
    // 64 just fits in one block, while 56 spills into a second. At 64 the data fills its block and
    // the padding gets one of its own; 1000000 is 15625 whole blocks, so it ends the same way
    // after a long run.
    std::vector<row> rows = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {64, "014842d480b571495a4a0363793f7367"},
        {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        auto result = testkit::run_applet("md5sum", {}, {.input = std::string(r.length, 'a')});
        EXPECT_EQ(result.out, r.digest + "  -\n");
    }
}

TEST(Md5sum, FilesAndCheckLists) {
    testkit::scratch_dir dir;
    // The contents are two inputs of the vector test above, so the digests below are known
    // independently of this run. The empty "b" also serves later as a check list without lines.
    dir.write("a", "abc");
    dir.write("b", "");
    // Both separators must be accepted: two blanks, and a blank with "*".
    dir.write("good", "900150983cd24fb0d6963f7d28e17f72  a\nd41d8cd98f00b204e9800998ecf8427e *b\n");
    // Three kinds of line: a well-formed one with the wrong digest for "b", a malformed one, and a
    // right digest in upper case, which must still match. The malformed line counts as computed
    // and as failed, hence "2 of 3" in the warnings below.
    dir.write("bad", "900150983cd24fb0d6963f7d28e17f72  b\nnot a line\n900150983CD24FB0D6963F7D28E17F72  a\n");
    // Rows give a name, arguments, standard input and expected output, then status and error text
    // where a failure is expected. A missing file must not stop the files after it. With -s the
    // results and the mismatch warning vanish and only the status tells, yet a list without usable
    // lines is still reported.
    check_rows(
        "md5sum",
        {
            {"names", {"a", "b"}, "", "900150983cd24fb0d6963f7d28e17f72  a\nd41d8cd98f00b204e9800998ecf8427e  b\n"},
            {"missing file",
             {"nope", "a"},
             "",
             "900150983cd24fb0d6963f7d28e17f72  a\n",
             1,
             "md5sum: can't open 'nope': No such file or directory\n"},
            {"check ok", {"-c", "good"}, "", "a: OK\nb: OK\n"},
            {"check list on stdin", {"-c"}, "900150983cd24fb0d6963f7d28e17f72  a\n", "a: OK\n"},
            {"check failures",
             {"-c", "bad"},
             "",
             "b: FAILED\na: OK\n",
             1,
             "md5sum: WARNING: 2 of 3 computed checksums did NOT match\n"},
            {"-w reports the format",
             {"-cw", "bad"},
             "",
             "b: FAILED\na: OK\n",
             1,
             "md5sum: invalid format\nmd5sum: WARNING: 2 of 3 computed checksums did NOT match\n"},
            {"-s is silent", {"-cs", "bad"}, "", "", 1},
            {"an empty list checks nothing",
             {"-c", "b"},
             "",
             "",
             1,
             "md5sum: b: no properly formatted checksum lines found\n"},
            {"an empty list on stdin",
             {"-cs"},
             "",
             "",
             1,
             "md5sum: standard input: no properly formatted checksum lines found\n"},
            {"-s needs -c", {"-s", "a"}, "", "", 1, "md5sum: -s is meaningful only with -c\n"},
            {"-w needs -c", {"-w", "a"}, "", "", 1, "md5sum: -w is meaningful only with -c\n"},
            {"-b and -t accepted", {"-b", "-t", "b"}, "", "d41d8cd98f00b204e9800998ecf8427e  b\n"},
        },
        {.cwd = dir.path()});
}

TEST(Md5sum, ChangedFileFails) {
    testkit::scratch_dir dir;
    dir.write("f", "one");
    // The list must be made while "f" still holds its first content. The new content has the same
    // length, so only the digest can reveal the change.
    auto list = testkit::run_applet("md5sum", {"f"}, {.cwd = dir.path()});
    dir.write("list", list.out);
    dir.write("f", "two");
    auto r = testkit::run_applet("md5sum", {"-c", "list"}, {.cwd = dir.path()});
    EXPECT_EQ(r.out, "f: FAILED\n");
    EXPECT_EQ(r.err, "md5sum: WARNING: 1 of 1 computed checksums did NOT match\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Base64, Rfc4648Vectors) {
    // The lengths run through every remainder modulo three: one byte left over gives "==", two
    // give "=", none gives no padding. Empty input encodes to nothing, not even a newline.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""},
        {"f", "Zg==\n"},
        {"fo", "Zm8=\n"},
        {"foo", "Zm9v\n"},
        {"foob", "Zm9vYg==\n"},
        {"fooba", "Zm9vYmE=\n"},
        {"foobar", "Zm9vYmFy\n"},
    };
    for (const auto& [plain, encoded] : rows) {
        SCOPED_TRACE(plain);
        auto e = testkit::run_applet("base64", {}, {.input = plain});
        EXPECT_EQ(e.out, encoded);
        EXPECT_EQ(e.status, 0);
        // The encoded text goes in with its final newline, so decoding must skip it.
        auto d = testkit::run_applet("base64", {"-d"}, {.input = encoded});
        EXPECT_EQ(d.out, plain);
        EXPECT_EQ(d.status, 0);
    }
}

TEST(Base64, LinesOf76AndDecodingRules) {
    std::string bytes;
    // Every byte value once, including NUL and those above 127, so nothing may treat the data as
    // text.
    for (int i = 0; i < 256; i++) bytes += static_cast<char>(i);
    auto e = testkit::run_applet("base64", {}, {.input = bytes});
    ASSERT_EQ(e.status, 0);
    // 76 characters and the newline; a full line carries 57 bytes, as 76 / 4 * 3 = 57.
    EXPECT_EQ(e.out.substr(0, 77), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\n");
    EXPECT_EQ(e.out.size(), 4u * 77 + 41);  // four full lines and 28 bytes in 40 characters
    auto d = testkit::run_applet("base64", {"-d"}, {.input = e.out});
    EXPECT_EQ(d.out, bytes);
    std::string padded_groups;
    // Each "QQ=" is three characters and decodes to one "A", so a group has to end at its padding
    // rather than at a multiple of four characters.
    for (int i = 0; i < 100000; i++) padded_groups += "QQ=";
    // Decoding goes on after padding: "Zg==" gives "f" and "Zm8=" gives "fo", together "ffo". An
    // unpadded partial group at the end is an error, but the whole groups before it are still
    // written: "Zm9vYm" gives "foo" and status 1.
    check_rows("base64",
               {
                   {"many short padded groups", {"-d"}, padded_groups, std::string(100000, 'A')},
                   {"blanks and junk ignored", {"-d"}, "Zm9v\n  YmFy !\n", "foobar"},
                   {"padded groups in a row", {"-d"}, "Zg==Zm8=", "ffo"},
                   {"0xFF is just a byte outside the alphabet", {"-d"}, "Zm9v\xffYmFy\n", "foobar"},
                   {"truncated after whole groups", {"-d"}, "Zm9vYm", "foo", 1, "base64: truncated base64 input\n"},
                   {"one operand at most", {"a", "b"}, "", "", 1, testkit::usage_text("base64", "[-d] [FILE]")},
                   {"missing file", {"nope"}, "", "", 1, "base64: can't open 'nope': No such file or directory\n"},
               });
}

TEST(Base64, GroupsGatheredAcrossShortReads) {
    // Input arriving a few bytes at a time still makes full 76-character lines.
    std::string command =
        "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do printf abc; sleep 0; done | " +
        testkit::applet_link_dir() + "/base64";
    // Twenty times "abc" is 60 bytes: 57 fill the first line and the last three make "YWJj" on the
    // second. Encoding each short read by itself could break the lines elsewhere.
    auto r = testkit::run_program("/bin/sh", {"sh", "-c", command});
    EXPECT_EQ(r.out, "YWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJj\nYWJj\n");
}
