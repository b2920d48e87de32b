/*
 * Checks the string and path helpers, mostly by running tables of inputs against exact results.
 * Where a helper returns a pointer into its argument, several tests compare addresses instead of
 * text. The path tests go from pure text work to real symbolic links in a scratch directory, and
 * one of them changes the working directory and puts it back.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/paths.h"
#include "common/strings.h"
#include "core/testing/runner.h"

namespace {

TEST(Blanks, SkipBothWays) {
    EXPECT_STREQ(skip_blanks(" \t\n\v\f\rx y"), "x y");
    EXPECT_STREQ(skip_blanks(""), "");
    EXPECT_STREQ(skip_nonblanks("abc\tdef"), "\tdef");
    EXPECT_STREQ(skip_nonblanks("abc"), "");
    char text[] = "  w";
    EXPECT_EQ(skip_blanks(text), text + 2);
}

TEST(Copies, BoundedAndOverlapping) {
    char buf[8];
    memset(buf, '#', sizeof buf);
    // The size counts the terminator: 5 leaves room for "abcd", 1 for the NUL alone, and 0 writes
    // nothing, so the '#' put back in buf[0] survives.
    copy_bounded(buf, "abcdefghij", 5);
    EXPECT_STREQ(buf, "abcd");
    copy_bounded(buf, "ab", 8);
    EXPECT_STREQ(buf, "ab");
    buf[0] = '#';
    copy_bounded(buf, "zz", 0);
    EXPECT_EQ(buf[0], '#');
    copy_bounded(buf, "zz", 1);
    EXPECT_EQ(buf[0], '\0');

    char text[] = "0123456789";
    copy_overlapping(text, text + 4);
    EXPECT_STREQ(text, "456789");
    copy_overlapping(text, text);
    EXPECT_STREQ(text, "456789");
}

// Matches may overlap: "aa" occurs in "aaaa" at 0, 1 and 2, and the last one counts. An empty
// needle is found at the terminator.
TEST(LastOccurrence, FindsTheLastOne) {
    const char* text = "abcabcab";
    EXPECT_EQ(last_occurrence(text, "ab"), text + 6);
    EXPECT_EQ(last_occurrence(text, "abc"), text + 3);
    EXPECT_EQ(last_occurrence(text, "aa"), nullptr);
    EXPECT_EQ(last_occurrence(text, ""), text + 8);
    const char* runs = "aaaa";
    EXPECT_EQ(last_occurrence(runs, "aa"), runs + 2);
}

TEST(StringLists, ItemsAndIndexes) {
    static constexpr char list[] = "one\0two\0\0";  // "" cannot be an item: it ends the list
    // The literal's own closing NUL follows the one after "blue" and so makes the empty item that
    // ends the list.
    static constexpr char words[] = "red\0green\0blue\0";
    EXPECT_STREQ(string_list_item(words, 0), "red");
    EXPECT_STREQ(string_list_item(words, 2), "blue");
    EXPECT_STREQ(string_list_item(words, 3), "");
    EXPECT_EQ(string_list_index(words, "green"), 1);
    EXPECT_EQ(string_list_index(words, "gree"), -1);
    EXPECT_EQ(string_list_index(words, ""), -1);
    EXPECT_EQ(string_list_index(list, "two"), 1);
}

TEST(PrintableCopy, ReplacesAndKeepsFourResults) {
    const char* clean = "plain text~";
    EXPECT_EQ(printable_copy(clean), clean);
    text_widths widths = {};
    const char* results[4];
    const char* inputs[4] = {"a\tb", "\x01\x7f", "caf\xc3\xa9", "\n"};
    const char* expected[4] = {"a?b", "??", "caf??", "?"};
    // All four calls come before the comparison, so no result may overwrite an earlier one. The
    // widths left behind are those of the last call, a single "?".
    for (int i = 0; i < 4; i++) results[i] = printable_copy(inputs[i], &widths);
    EXPECT_EQ(widths.columns, 1u);
    EXPECT_EQ(widths.bytes, 1u);
    EXPECT_EQ(widths.chars, 1u);
    for (int i = 0; i < 4; i++) EXPECT_STREQ(results[i], expected[i]);
    printable_copy("caf\xc3\xa9", &widths);
    EXPECT_EQ(widths.bytes, 5u);
}

TEST(ParseEscape, DecodesAndMovesTheCursor) {
    // The texts begin after the backslash, and used is how far the cursor moves. Octal takes up to
    // three digits while the value fits in a byte: 400 would be 256, so reading stops after "40",
    // which is 32. Hex takes at most two digits, so x123 gives 0x12. Anything else yields the
    // backslash itself and leaves the cursor where it was, so the following character is still to
    // be read.
    const struct {
        const char* text;
        int value;
        size_t used;
    } cases[] = {
        {"101", 65, 3},  {"400", 32, 2},  {"777", 63, 2},  {"0", 0, 1},       {"08", 0, 1},    {"1234", 83, 3},
        {"x41z", 65, 3}, {"xff", 255, 3}, {"xFz", 15, 2},  {"x123", 0x12, 3}, {"xg", '\\', 0}, {"x", '\\', 0},
        {"a", 7, 1},     {"b", 8, 1},     {"e", 27, 1},    {"f", 12, 1},      {"n", 10, 1},    {"r", 13, 1},
        {"t", 9, 1},     {"v", 11, 1},    {"\\", '\\', 1}, {"q", '\\', 0},    {"", '\\', 0},   {"8", '\\', 0},
    };
    for (const auto& c : cases) {
        const char* cursor = c.text;
        // Plain char may be signed, and 0xff would then compare as -1 instead of 255.
        EXPECT_EQ(static_cast<unsigned char>(parse_escape(&cursor)), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(cursor - c.text), c.used) << c.text;
    }
}

TEST(ParseEscape, UnescapesWholeStrings) {
    char out[64];
    char* end = unescape_string(out, "a\\tb\\q\\x41\\101\\\\c\\");
    EXPECT_STREQ(out, "a\tb\\qAA\\c\\");
    EXPECT_EQ(end, out + strlen(out));
}

TEST(GrowArray, GrowsOnMultiplesOfTheGranularity) {
    int* array = nullptr;
    for (size_t count = 0; count < 20; count++) {
        // The array grows when the count is a multiple of 8, here at 0, 8 and 16. The result must
        // replace the old pointer, since growing may move the block.
        array = static_cast<int*>(grow_array(array, count, 8, sizeof(int)));
        // The new elements are zeroed, including one past the granularity.
        if (count % 8 == 0) {
            for (size_t i = count; i < count + 9; i++) EXPECT_EQ(array[i], 0);
        }
        array[count] = static_cast<int>(count) + 100;
    }
    for (size_t i = 0; i < 20; i++) EXPECT_EQ(array[i], static_cast<int>(i) + 100);
    // The element after the last one in use is still zero, so the array can serve as a
    // zero-terminated list.
    EXPECT_EQ(array[20], 0);
    free(array);
}

TEST(SortStrings, ByteOrder) {
    char a[] = "pear", b[] = "Apple", c[] = "apple", d[] = "pea";
    char* words[] = {a, b, c, d};
    sort_strings(words, 4);
    EXPECT_STREQ(words[0], "Apple");
    EXPECT_STREQ(words[1], "apple");
    EXPECT_STREQ(words[2], "pea");
    EXPECT_STREQ(words[3], "pear");
}

TEST(NameList, MatchesAndNegates) {
    // Items match only as a whole, and a null list matches any word. A leading "no" turns the
    // entire list round: "nonfs,smbfs" refuses both nfs and smbfs and accepts ext4. The gap in
    // "a,,b" is an empty item, which the empty word matches.
    const struct {
        const char* list;
        const char* word;
        bool matches;
    } cases[] = {
        {nullptr, "ext4", true},
        {"ext4", "ext4", true},
        {"ext2,ext4", "ext4", true},
        {"ext2,ext4", "ext", false},
        {"ext2,ext4", "ext44", false},
        {"nonfs", "nfs", false},
        {"nonfs,smbfs", "smbfs", false},
        {"nonfs,smbfs", "ext4", true},
        {"", "x", false},
        {"a,,b", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_list_matches(c.list, c.word), c.matches) << (c.list ? c.list : "(null)") << " " << c.word;
}

TEST(Paths, JoinAndComponents) {
    // Exactly one slash ends up between the parts, whatever either side brings; a null or empty
    // directory therefore gives a path from the root.
    const struct {
        const char* dir;
        const char* name;
        const char* joined;
    } joins[] = {
        {"/bin/", "/ls", "/bin/ls"}, {"", "x", "/x"}, {nullptr, "a", "/a"}, {"a", "b", "a/b"}, {"a", "//b", "a/b"},
    };
    for (const auto& j : joins) {
        char* joined = join_path(j.dir, j.name);
        EXPECT_STREQ(joined, j.joined);
        free(joined);
    }
    // The entries "." and ".." give null instead of a path, while "..." is an ordinary name.
    EXPECT_EQ(join_subpath("d", "."), nullptr);
    EXPECT_EQ(join_subpath("d", ".."), nullptr);
    char* sub = join_subpath("d", "...");
    EXPECT_STREQ(sub, "d/...");
    free(sub);

    EXPECT_STREQ(path_basename("dir/"), "");
    EXPECT_STREQ(path_basename("a/b"), "b");
    EXPECT_STREQ(path_basename("b"), "b");
    EXPECT_STREQ(last_path_component("/"), "/");
    EXPECT_STREQ(last_path_component("/x"), "x");
    // The stripping form cuts the slashes off in the caller's own buffer, so it needs a writable
    // array; of "//" one slash must remain.
    char stripped[] = "a/b//";
    EXPECT_STREQ(last_path_component_stripped(stripped), "b");
    EXPECT_STREQ(stripped, "a/b");
    char root[] = "//";
    EXPECT_STREQ(last_path_component_stripped(root), "/");
    EXPECT_EQ(ends_with_char(nullptr, '/'), nullptr);
    EXPECT_EQ(ends_with_char("", '/'), nullptr);
    EXPECT_EQ(ends_with_char("ab", '/'), nullptr);
    const char* text = "ab/";
    EXPECT_EQ(ends_with_char(text, '/'), text + 2);
    EXPECT_STREQ(skip_dev_prefix("/dev/tty1"), "tty1");
    EXPECT_STREQ(skip_dev_prefix("/devx/tty1"), "/devx/tty1");
    EXPECT_STREQ(skip_dev_prefix("tty1"), "tty1");
}

TEST(Paths, NormaliseInPlace) {
    // A ".." with nothing left to remove is dropped, for relative paths too: "../x" becomes "x".
    // Only exact "." and ".." components are special, so "..." and "..c" stay.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},           {"//", "/"},
        {"/a/./b/", "/a/b"},  {"/a//b", "/a/b"},
        {"/a/../b", "/b"},    {"/../..", "/"},
        {"a/b/../../c", "c"}, {"./a/.", "a"},
        {"../x", "x"},        {"/a/b/c/../..", "/a"},
        {"/.../a", "/.../a"}, {"/ab/..c/d", "/ab/..c/d"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        normalize_path(text.data());
        // The string's own size still is that of the input, so the comparison goes by the new
        // terminator.
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
    testkit::scratch_dir dir;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    char* absolute = normalize_path_absolute_alloc("x/../y/");
    // The scratch path may itself lead through links, so the expected value is built from its
    // resolved form. Neither x nor y exists, which normalising does not mind.
    char* real_dir = canonical_path_alloc(".");
    EXPECT_EQ(std::string(absolute), std::string(real_dir) + "/y");
    free(absolute);
    free(real_dir);
    ASSERT_EQ(chdir(saved), 0);
}

TEST(Paths, FollowLinks) {
    testkit::scratch_dir dir;
    dir.write("file", "");
    ASSERT_EQ(symlink("file", (dir / "rel").c_str()), 0);
    ASSERT_EQ(symlink((dir / "rel").c_str(), (dir / "abs").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    // This path takes three links to resolve: up to abs, abs to rel, rel to file. Relative targets
    // count from the directory that holds the link.
    ASSERT_EQ(symlink("../abs", (dir / "sub/up").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
    // A chain of exactly 20 links is fine; 21 is too many.
    for (int i = 1; i <= 21; i++)
        ASSERT_EQ(
            symlink(i == 1 ? "file" : ("c" + std::to_string(i - 1)).c_str(), (dir / ("c" + std::to_string(i))).c_str()),
            0);

    const struct {
        std::string path;
        std::string expected;  // empty: null
    } cases[] = {
        {dir / "file", dir / "file"},
        {dir / "rel", dir / "file"},
        {dir / "abs", dir / "file"},
        {dir / "sub/up", dir / "file"},
        {dir / "dangling", dir / "missing"},
        {dir / "nothing", dir / "nothing"},
        {dir / "loop", ""},
        {dir / "c20", dir / "file"},
        {dir / "c21", ""},
        {dir / "file/x", ""},  // ENOTDIR is a real failure
    };
    for (const auto& c : cases) {
        char* result = follow_links_alloc(c.path.c_str());
        if (c.expected.empty()) {
            EXPECT_EQ(result, nullptr) << c.path << " " << (result ? result : "");
        } else {
            ASSERT_NE(result, nullptr) << c.path;
            // Relative targets are joined textually, so compare the final files.
            char* real_result = realpath(result, nullptr);
            char* real_expected = realpath(c.expected.c_str(), nullptr);
            // The final files of "dangling" and "nothing" do not exist, so realpath gives null for
            // them and the names are compared as text.
            if (real_expected) {
                ASSERT_NE(real_result, nullptr) << result;
                EXPECT_STREQ(real_result, real_expected) << c.path;
            } else {
                EXPECT_EQ(std::string(result), c.expected) << c.path;
            }
            free(real_result);
            free(real_expected);
        }
        free(result);
    }
    // The absolute target of abs replaces everything joined so far, so no "sub/.." is left and the
    // text can be compared exactly.
    char* chained = follow_links_alloc((dir / "sub/up").c_str());
    EXPECT_EQ(std::string(chained), dir / "file");
    free(chained);
    EXPECT_EQ(canonical_path_alloc((dir / "nothing").c_str()), nullptr);
}

}  // namespace
