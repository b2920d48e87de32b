#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/modes.h"

namespace {

struct mode_case {
    const char* text;
    mode_t before;
    bool valid;
    // Not read when valid is false: such rows expect before to come back unchanged.
    mode_t after;
};

// Rows run under umask 022 so texts without class letters are predictable.
constexpr mode_case mode_cases[] = {
    {"u+x,go=r", S_IFREG | 0644, true, S_IFREG | 0744},
    {"g=u", S_IFREG | 0640, true, S_IFREG | 0660},
    {"=rx", S_IFREG | 0777, true, S_IFREG | 0555},
    {"+X", S_IFREG | 0644, true, S_IFREG | 0644},
    {"+X", S_IFREG | 0744, true, S_IFREG | 0755},
    {"a+X", S_IFDIR | 0600, true, S_IFDIR | 0711},
    {"u", S_IFREG | 0644, false, 0},
    {"u+q", S_IFREG | 0644, false, 0},
    {"8", S_IFREG | 0644, false, 0},
    {"10000", S_IFREG | 0644, false, 0},
    {"0755x", S_IFREG | 0644, false, 0},
    {"755", S_IFREG | 0600, true, S_IFREG | 0755},
    {"07777", S_IFDIR | 0, true, S_IFDIR | 07777},
    {"0", S_IFREG | 0644, true, S_IFREG | 0},
    {"u-w", S_IFDIR | 0777, true, S_IFDIR | 0577},
    {"+w", S_IFREG | 0444, true, S_IFREG | 0644},
    {"a+w", S_IFREG | 0444, true, S_IFREG | 0666},
    {"-x", S_IFREG | 0755, true, S_IFREG | 0644},
    {"u+s,g+s", S_IFREG | 0755, true, S_IFREG | 06755},
    {"o+t", S_IFDIR | 0777, true, S_IFDIR | 01777},
    {"o=", S_IFDIR | 01777, true, S_IFDIR | 0770},
    {"u=", S_IFREG | 04755, true, S_IFREG | 055},
    {"+t", S_IFDIR | 0777, true, S_IFDIR | 01777},
    {"o=g", S_IFREG | 0750, true, S_IFREG | 0755},
    {"go-rwx", S_IFREG | 0777, true, S_IFREG | 0700},
    {"u=rw,g=r,o=", S_IFREG | 0777, true, S_IFREG | 0640},
    {"u+r-w+x", S_IFREG | 0200, true, S_IFREG | 0500},
    {",,u+x,", S_IFREG | 0600, true, S_IFREG | 0700},
    {"ug=w", S_IFREG | 06777, true, S_IFREG | 0227},
    {"", S_IFREG | 0640, true, S_IFREG | 0640},
    {"a", S_IFREG | 0640, false, 0},
    {"u+rw,x", S_IFREG | 0640, false, 0},
    {"u*x", S_IFREG | 0640, false, 0},
};

TEST(ParseMode, TableOfTexts) {
    // With 022 masked, "+w" turns 0444 into 0644, while "a+w" ignores the mask and gives 0666.
    mode_t saved = umask(022);
    for (const auto& row : mode_cases) {
        mode_t mode = row.before;
        bool ok = parse_mode(row.text, &mode);
        EXPECT_EQ(ok, row.valid) << row.text;
        mode_t expected = row.valid ? row.after : row.before;
        // EXPECT rather than ASSERT lets a failing row continue to the umask restore below.
        EXPECT_EQ(mode, expected) << row.text << " gave 0" << std::oct << mode;
    }
    umask(saved);
}

TEST(ParseMode, NoClassLettersFollowTheUmask) {
    mode_t saved = umask(077);
    mode_t mode = S_IFREG | 0;
    EXPECT_TRUE(parse_mode("+rw", &mode));
    EXPECT_EQ(mode, S_IFREG | 0600);
    // The umask can only be read by setting it, so this one call both restores the old value and
    // returns what parse_mode left behind.
    EXPECT_EQ(umask(saved), 077u) << "parse_mode must restore the umask";
}

struct text_case {
    mode_t mode;
    const char* text;
};

constexpr text_case text_cases[] = {
    {S_IFREG | 04755, "-rwsr-xr-x"},
    {S_IFDIR | 01777, "drwxrwxrwt"},
    {S_IFREG | 02640, "-rw-r-S---"},
    {S_IFREG | 04644, "-rwSr--r--"},
    {S_IFDIR | 01776, "drwxrwxrwT"},
    {S_IFLNK | 0777, "lrwxrwxrwx"},
    {S_IFCHR | 0620, "crw--w----"},
    {S_IFBLK | 0660, "brw-rw----"},
    {S_IFIFO | 0644, "prw-r--r--"},
    {S_IFSOCK | 0755, "srwxr-xr-x"},
    {0, "?---------"},
    {S_IFREG | 02750, "-rwxr-s---"},
};

TEST(ModeText, TableOfModes) {
    for (const auto& row : text_cases) EXPECT_STREQ(mode_text(row.mode), row.text) << std::oct << row.mode;
}

}  // namespace
