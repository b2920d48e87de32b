/*
 * Checks the account parsers on single lines, then the lookups over whole files. The table tests
 * copy each line into a writable string, parse it and compare the fields only when the line is
 * accepted. AccountFiles writes a passwd and a group file into a scratch directory and points the
 * library's two global paths at them, so its tests read the same small set of awkward lines;
 * TearDown puts the old paths back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/accounts.h"
#include "core/testing/runner.h"

namespace {

// Rejected rows give only line and valid; the other members are then zero and not read.
struct passwd_case {
    const char* line;
    bool valid;
    const char* name;
    unsigned uid, gid;
    const char* home;
    const char* shell;
};

// The uid limit is tested on both sides: 4294967295 fits 32 bits and 4294967296 does not. The
// shell may be empty but the name may not, and there must be exactly seven fields.
constexpr passwd_case passwd_cases[] = {
    {"root:x:0:0:root:/root:/bin/sh", true, "root", 0, 0, "/root", "/bin/sh"},
    {"ann:*:1000:100:Ann A,,,:/home/ann:", true, "ann", 1000, 100, "/home/ann", ""},
    {"big:x:4294967295:1::/:/bin/sh", true, "big", 4294967295u, 1, "/", "/bin/sh"},
    {"over:x:4294967296:1::/:/bin/sh", false},
    {"bad:x:1a:1::/:/bin/sh", false},
    {"bad:x::1::/:/bin/sh", false},
    {"bad:x:-1:1::/:/bin/sh", false},
    {"bad:x:1:1::/", false},
    {"bad:x:1:1::/:/bin/sh:extra", false},
    {":x:1:1::/:/bin/sh", false},
    {"short", false},
};

TEST(AccountParser, PasswdLines) {
    for (const auto& row : passwd_cases) {
        // The parser takes a writable char*, so the literal is copied first, anew for each row.
        std::string line = row.line;
        user_record user{};
        bool ok = parse_passwd_line(line.data(), &user);
        ASSERT_EQ(ok, row.valid) << row.line;
        if (!ok) continue;
        EXPECT_STREQ(user.name, row.name);
        EXPECT_EQ(user.uid, row.uid) << row.line;
        EXPECT_EQ(user.gid, row.gid) << row.line;
        EXPECT_STREQ(user.home, row.home);
        EXPECT_STREQ(user.shell, row.shell);
    }
}

struct group_case {
    const char* line;
    bool valid;
    unsigned gid;
    std::vector<std::string> members;
};

// An empty member list is valid, but an empty name between commas or after the last one is not,
// nor is a blank inside the list.
const group_case group_cases[] = {
    {"wheel:x:10:root,ann", true, 10, {"root", "ann"}},
    {"users:x:100:", true, 100, {}},
    {"one:x:5:bob", true, 5, {"bob"}},
    {"gap:x:5:a,,b", false},
    {"trail:x:5:a,", false},
    {"blank:x:5: a", false},
    {"tab:x:5:a,\tb", false},
    {"nogid:x::a", false},
    {"extra:x:5:a:b", false},
    {"short:x:5", false},
};

TEST(AccountParser, GroupLines) {
    for (const auto& row : group_cases) {
        std::string line = row.line;
        char* space[8];
        group_record group{};
        bool ok = parse_group_line(line.data(), &group, space, 8);
        ASSERT_EQ(ok, row.valid) << row.line;
        if (!ok) continue;
        EXPECT_EQ(group.gid, row.gid);
        std::vector<std::string> got;
        // members ends with a null pointer, which takes a slot of space as well.
        for (char** m = group.members; *m; m++) got.push_back(*m);
        EXPECT_EQ(got, row.members) << row.line;
    }
}

TEST(AccountParser, MembersMustFitTheSpace) {
    std::string line = "g:x:1:a,b,c";
    char* space[3];
    group_record group{};
    EXPECT_FALSE(parse_group_line(line.data(), &group, space, 3)) << "three members and the end mark need four slots";
    // The text is set again because the first call was free to change it.
    line = "g:x:1:a,b,c";
    char* room[4];
    EXPECT_TRUE(parse_group_line(line.data(), &group, room, 4));
}

// Lookups over fixture files: the library reads whatever these paths name.
class AccountFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("passwd",
                  "#root:x:0:0::/:/bin/false\n"
                  "\n"
                  " indented:x:7:7::/:/bin/sh\n"
                  "root:x:0:0:root:/root:/bin/ash\n"
                  "broken:x:zz:1::/:/bin/sh\n"
                  "ann:x:1000:100:Ann:/home/ann:/bin/sh\n"
                  "twin:x:1000:101:Second:/:/bin/sh\n"
                  "long:x:2000:2000:" +
                      std::string(300, 'c') +
                      ":/:/bin/sh\n"
                      "after:x:3000:3000::/:/bin/sh\n"
                      "123:x:4000:4000::/:/bin/sh");
        // Gid 10 appears twice, to show which line wins, and ann is listed in users, wheel, staff
        // and again.
        dir.write("group",
                  "root:x:0:\n"
                  "users:x:100:ann\n"
                  "wheel:x:10:root,ann\n"
                  "bad:x:11:ann,,x\n"
                  "staff:x:50:bob,ann\n"
                  "again:x:10:ann\n");
        saved_passwd = passwd_file_path;
        saved_group = group_file_path;
        passwd_path = dir / "passwd";
        group_path = dir / "group";
        // The globals borrow c_str() of members, so those strings must not change or go away until
        // TearDown has restored the paths.
        passwd_file_path = passwd_path.c_str();
        group_file_path = group_path.c_str();
    }
    void TearDown() override {
        passwd_file_path = saved_passwd;
        group_file_path = saved_group;
    }
    testkit::scratch_dir dir;
    std::string passwd_path, group_path;
    const char* saved_passwd = nullptr;
    const char* saved_group = nullptr;
};

TEST_F(AccountFiles, LookupsSkipCommentsBlankLedLongAndBrokenLines) {
    const user_record* root = user_by_uid(0);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->shell, "/bin/ash") << "the commented root line must be ignored";
    EXPECT_EQ(user_by_name("indented"), nullptr);
    EXPECT_EQ(user_by_name("broken"), nullptr);
    EXPECT_EQ(user_by_name("long"), nullptr) << "a line longer than the buffer is skipped";
    ASSERT_NE(user_by_name("after"), nullptr) << "the rest of a long line must not be parsed as a line";
    EXPECT_EQ(user_by_name("after")->uid, 3000u);
    ASSERT_NE(user_by_name("123"), nullptr) << "a last line without newline counts";
}

TEST_F(AccountFiles, FirstMatchWins) {
    const user_record* u = user_by_uid(1000);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->name, "ann");
    const group_record* g = group_by_gid(10);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "wheel");
}

TEST_F(AccountFiles, NamesOrNumbers) {
    EXPECT_STREQ(user_name_or_number(1000), "ann");
    EXPECT_STREQ(user_name_or_number(4242), "4242");
    EXPECT_STREQ(group_name_or_number(50), "staff");
    EXPECT_STREQ(group_name_or_number(11), "11") << "an invalid group line is skipped";
}

TEST_F(AccountFiles, GroupListPutsPrimaryFirstWithoutRepeat) {
    // The primary 100 comes first and the users line is skipped as a repeat of it; wheel, staff
    // and again follow in file order. Only the primary is filtered, so 10 appears twice.
    EXPECT_EQ(user_group_list("ann", 100), (std::vector<gid_t>{100, 10, 50, 10}));
    EXPECT_EQ(user_group_list("nobody", 7), (std::vector<gid_t>{7}));
}

TEST_F(AccountFiles, OwnerParsing) {
    // With numbers set, digits are an id: 1000 takes gid 100 from ann's line, while 5555 has no
    // line and serves as its own gid. Without it, "123" is looked up as a name and gives 4000.
    struct row {
        const char* text;
        bool numbers;
        unsigned uid, gid;
    } rows[] = {
        {"ann", true, 1000, 100},   {"ann:wheel", true, 1000, 10}, {"1000", true, 1000, 100},
        {"5555", true, 5555, 5555}, {"ann:77", true, 1000, 77},    {"root:staff", false, 0, 50},
        {"123", false, 4000, 4000},
    };
    for (const auto& r : rows) {
        owner_ids ids{};
        parse_owner_or_die(r.text, r.numbers, &ids);
        EXPECT_EQ(ids.uid, r.uid) << r.text;
        EXPECT_EQ(ids.gid, r.gid) << r.text;
    }
}

TEST_F(AccountFiles, DyingFormsName) {
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run; the
    // text is matched against the child's stderr.
    EXPECT_EXIT(checked_user_by_name("nosuch"), ::testing::ExitedWithCode(1), "unknown user nosuch");
    EXPECT_EXIT(checked_group_by_gid(4711), ::testing::ExitedWithCode(1), "unknown gid 4711");
    owner_ids ids{};
    EXPECT_EXIT(parse_owner_or_die("ann:nogroup", true, &ids), ::testing::ExitedWithCode(1),
                "unknown user/group ann:nogroup");
    EXPECT_EQ(checked_uid_from_text("ann"), 1000u);
    EXPECT_EQ(checked_uid_from_text("77"), 77u);
    EXPECT_EQ(checked_gid_from_text("staff"), 50u);
}

}  // namespace
