/*
 * Checks the tree walk, recursive removal, the inode table and directory creation against real
 * files built by a shell in scratch directories. The walk tests give walk_tree callbacks that
 * write visits into a log reached through its void pointer, then compare that log with what is
 * expected, sorting it where the order is left to the file system. Two tests swap a directory for
 * a link in the middle of the work, one from inside a callback and one while a forked child waits
 * for an answer, and check that the link's target is left alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/file_tree.h"
#include "common/inode_table.h"
#include "core/testing/runner.h"

namespace {

// ASSERT_EQ returns from this function only, so a failing command marks the test as failed but the
// caller runs on.
void shell(const std::string& command) { ASSERT_EQ(system(command.c_str()), 0) << command; }

// The callbacks get this through their void pointer. An entry reads kind, depth, path, as in "f2
// t/sub/f". An empty swap_path equals no visited path, so the swap is off unless a test sets it.
struct visit_log {
    std::vector<std::string> visits;
    std::string swap_path;  // replaced by a link to swap_target when visited
    std::string swap_target;
};

int record_file(const char* path, const struct stat*, void* data, int depth) {
    static_cast<visit_log*>(data)->visits.push_back("f" + std::to_string(depth) + " " + path);
    return 1;
}

int record_dir(const char* path, const struct stat*, void* data, int depth) {
    auto* log = static_cast<visit_log*>(data);
    log->visits.push_back("d" + std::to_string(depth) + " " + path);
    if (path == log->swap_path) {
        // Between the walk's check and its open, the directory becomes a link.
        std::string aside = log->swap_path + ".aside";
        // The directory is moved away first, since symlink fails on a name that exists.
        if (rename(path, aside.c_str()) != 0 || symlink(log->swap_target.c_str(), path) != 0) return 0;
    }
    return 1;
}

// The 1 at depth 0 lets the walk into the starting directory; a directory below it answers 2 and
// stays closed.
int skip_dir(const char*, const struct stat*, void*, int depth) { return depth == 0 ? 1 : 2; }

TEST(WalkTree, OrderDepthAndFlags) {
    testkit::scratch_dir dir;
    shell("cd " + dir.path() + " && mkdir -p t/sub && touch t/sub/f && ln -s sub t/l && ln -s missing t/dangling");
    std::string t = dir / "t";
    std::string sub = t + "/sub";
    struct row {
        uint32_t flags;
        std::vector<std::string> expected;  // sorted
        // 0 in the rows that follow links without walk_dangling_ok, because t/dangling has no
        // target; the remaining entries are visited all the same.
        int result;
    } rows[] = {
        {0, {"d0 " + t}, 1},
        {walk_recurse, {"d0 " + t, "d1 " + sub, "f1 " + t + "/dangling", "f1 " + t + "/l", "f2 " + sub + "/f"}, 1},
        {walk_recurse | walk_depth_first,
         {"d0 " + t, "d1 " + sub, "f1 " + t + "/dangling", "f1 " + t + "/l", "f2 " + sub + "/f"},
         1},
        {walk_recurse | walk_follow_links | walk_quiet,
         {"d0 " + t, "d1 " + sub, "d1 " + t + "/l", "f2 " + sub + "/f", "f2 " + t + "/l/f"},
         0},
        {walk_recurse | walk_follow_links | walk_dangling_ok,
         {"d0 " + t, "d1 " + sub, "d1 " + t + "/l", "f1 " + t + "/dangling", "f2 " + sub + "/f", "f2 " + t + "/l/f"},
         1},
        {walk_recurse | walk_type_only,
         {"d0 " + t, "d1 " + sub, "f1 " + t + "/dangling", "f1 " + t + "/l", "f2 " + sub + "/f"},
         1},
        {walk_recurse | walk_follow_links | walk_quiet | walk_type_only,
         {"d0 " + t, "d1 " + sub, "d1 " + t + "/l", "f2 " + sub + "/f", "f2 " + t + "/l/f"},
         0},
        {walk_recurse | walk_follow_links | walk_dangling_ok | walk_type_only,
         {"d0 " + t, "d1 " + sub, "d1 " + t + "/l", "f1 " + t + "/dangling", "f2 " + sub + "/f", "f2 " + t + "/l/f"},
         1},
    };
    for (const auto& r : rows) {
        visit_log log;
        int result = walk_tree(t.c_str(), r.flags, record_file, record_dir, &log, 0);
        EXPECT_EQ(result, r.result) << r.flags;
        std::sort(log.visits.begin(), log.visits.end());
        // The rows name t/sub before t/l, which is not sorted order, so both sides are sorted
        // alike.
        std::vector<std::string> expected = r.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(log.visits, expected) << r.flags;
    }
    // Pre-order puts a directory before its contents, depth-first after.
    visit_log pre, post;
    walk_tree(sub.c_str(), walk_recurse, record_file, record_dir, &pre, 0);
    walk_tree(sub.c_str(), walk_recurse | walk_depth_first, record_file, record_dir, &post, 0);
    EXPECT_EQ(pre.visits, (std::vector<std::string>{"d0 " + sub, "f1 " + sub + "/f"}));
    EXPECT_EQ(post.visits, (std::vector<std::string>{"f1 " + sub + "/f", "d0 " + sub}));
    // A directory callback answering 2 skips the contents.
    visit_log skipped;
    // skip_dir logs nothing, so the log holds files only, and none may come from inside sub.
    EXPECT_EQ(walk_tree(t.c_str(), walk_recurse, record_file, skip_dir, &skipped, 0), 1);
    for (const auto& v : skipped.visits) EXPECT_EQ(v.find("/sub/"), std::string::npos) << v;
    // Missing callbacks count as success; a missing start is a failure.
    EXPECT_EQ(walk_tree(t.c_str(), walk_recurse, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(walk_tree((dir / "none").c_str(), walk_quiet, nullptr, nullptr, nullptr, 0), 0);
    // Following only the top: the command-line link is entered, inner ones not.
    visit_log top;
    std::string link = t + "/l";
    walk_tree(link.c_str(), walk_recurse | walk_follow_top, record_file, record_dir, &top, 0);
    EXPECT_EQ(top.visits, (std::vector<std::string>{"d0 " + link, "f1 " + link + "/f"}));
}

TEST(WalkTree, NeverEntersADirectorySwappedForALink) {
    for (uint32_t extra : {0u, uint32_t{walk_type_only}}) {
        // The swap changes the tree, so each round builds its own.
        testkit::scratch_dir dir;
        shell("cd " + dir.path() + " && mkdir -p t/sub outside && touch outside/secret");
        visit_log log;
        log.swap_path = dir / "t/sub";
        log.swap_target = dir / "outside";
        int result =
            walk_tree((dir / "t").c_str(), walk_recurse | walk_quiet | extra, record_file, record_dir, &log, 0);
        EXPECT_EQ(result, 0) << "the swapped directory is a failure, not skipped silently; flags " << extra;
        for (const auto& v : log.visits) EXPECT_EQ(v.find("secret"), std::string::npos) << v;
    }
}

// What each callback received, by path.
struct record_log {
    std::vector<std::string> order;
    std::map<std::string, struct stat> records;
};

int keep_record(const char* path, const struct stat* st, void* data, int) {
    auto* log = static_cast<record_log*>(data);
    log->order.push_back(path);
    // Copied out, so that the record can be compared after the walk has ended.
    log->records[path] = *st;
    return 1;
}

// Walks one tree with and without walk_type_only and holds the results against each other: same
// order, same file types, and full records wherever the directory entry alone does not settle the
// type or the path is a directory.
TEST(WalkTree, TypeOnlyKeepsOrderTypesAndFullDirectoryRecords) {
    testkit::scratch_dir dir;
    shell("cd " + dir.path() + " && mkdir -p t/d/e && touch t/f t/d/g && mkfifo t/p && ln -s d t/l && ln -s none t/x");
    std::string t = dir / "t/";  // a trailing slash is not doubled in the entries' paths
    // The types this file system's directory entries tell, to know which
    // records the walk may leave unexamined.
    std::map<std::string, unsigned char> told;
    // t/l is a link to t/d and opendir goes through it, so the entries are also listed under the
    // t/l paths that a following walk reports.
    for (std::string d : {t, t + "d", t + "d/e", t + "l", t + "l/e"}) {
        DIR* listing = opendir(d.c_str());
        ASSERT_NE(listing, nullptr);
        while (struct dirent* e = readdir(listing)) told[(d.back() == '/' ? d : d + "/") + e->d_name] = e->d_type;
        closedir(listing);
    }
    // walk_dangling_ok goes with following, or the dangling t/x would turn the expected result 1
    // into 0.
    for (uint32_t follow : {0u, uint32_t{walk_follow_links | walk_dangling_ok}}) {
        SCOPED_TRACE(follow);
        record_log full, typed;
        ASSERT_EQ(walk_tree(t.c_str(), walk_recurse | follow, keep_record, keep_record, &full, 0), 1);
        ASSERT_EQ(walk_tree(t.c_str(), walk_recurse | follow | walk_type_only, keep_record, keep_record, &typed, 0), 1);
        EXPECT_EQ(typed.order, full.order);
        EXPECT_NE(std::find(full.order.begin(), full.order.end(), t + "d/g"), full.order.end());
        for (const auto& [path, st] : full.records) {
            const struct stat& got = typed.records[path];
            EXPECT_EQ(got.st_mode & S_IFMT, st.st_mode & S_IFMT) << path;
            // The entry says only that it is a link, so when links are followed the target must be
            // examined to learn its type.
            bool followed_link = follow && told[path] == DT_LNK;
            // For example, t/f told as a regular file may be skipped, while t/d may not, being a
            // directory. A path missing from told gets 0 from operator[], which is DT_UNKNOWN and
            // so demands a full record.
            bool may_skip = !S_ISDIR(st.st_mode) && !followed_link && told[path] != DT_UNKNOWN && path != t;
            if (may_skip) {
                EXPECT_EQ(got.st_ino, 0u) << path << " was examined though its entry told the type";
            } else {
                EXPECT_EQ(got.st_ino, st.st_ino) << path;
                EXPECT_EQ(got.st_mode, st.st_mode) << path;
                EXPECT_EQ(got.st_nlink, st.st_nlink) << path;
            }
        }
    }
}

// Runs remove_tree in a child whose standard input and error are pipes, so
// the test can act at the moment a question is asked.
TEST(RemoveTree, NeverFollowsADirectorySwappedWhileAsking) {
    testkit::scratch_dir dir;
    shell("cd " + dir.path() + " && mkdir -p t/sub outside && touch t/sub/x outside/keep");
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 2);
        close(to_child[1]);
        close(from_child[0]);
        std::string t = dir / "t";
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // parent.
        _exit(remove_tree(t.c_str(), REMOVE_RECURSIVE | REMOVE_INTERACTIVE) == 0 ? 0 : 1);
    }
    close(to_child[0]);
    // The parent's copy of the write end has to go, or the last read loop would never see the end
    // of the pipe.
    close(from_child[1]);
    std::string err;
    // Reads byte by byte and stops as soon as the text is complete, so the parent can act while
    // the child still waits for its answer. False means the pipe ended first.
    auto wait_for = [&](const std::string& text) {
        char c;
        while (err.find(text) == std::string::npos && read(from_child[0], &c, 1) == 1) err += c;
        return err.find(text) != std::string::npos;
    };
    ASSERT_TRUE(wait_for("descend into directory '" + dir.path() + "/t'? "));
    ASSERT_EQ(write(to_child[1], "y\n", 2), 2);
    ASSERT_TRUE(wait_for("descend into directory '" + dir.path() + "/t/sub'? ")) << err;
    ASSERT_EQ(rename((dir / "t/sub").c_str(), (dir / "aside").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "t/sub").c_str()), 0);
    // The first y answers the question about t/sub, the others any that follow. Closing the pipe
    // then gives a further question end of input instead of a hang.
    ASSERT_EQ(write(to_child[1], "y\ny\ny\ny\n", 8), 8);
    close(to_child[1]);
    char c;
    while (read(from_child[0], &c, 1) == 1) err += c;
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(testkit::path_exists(dir / "outside/keep")) << err;
    EXPECT_NE(err.find("can't open '" + dir.path() + "/t/sub'"), std::string::npos) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(InodeTable, GrowsAndFindsEveryEntry) {
    // The calls name no table because they share one, so it is emptied before counting on its
    // contents.
    inode_table_reset();
    struct stat st {};
    // The largest inode is 99999 * 7919 = 791892081, which fits in 32 bits, so nothing wraps and
    // no two entries share a key.
    for (unsigned i = 0; i < 100000; i++) {
        st.st_dev = i % 3;
        st.st_ino = i * 7919u;
        // A null name is found again as an empty string, which keeps an entry without a name apart
        // from a missing one, answered with null.
        inode_table_add(&st, i % 2 ? "odd" : nullptr);
    }
    for (unsigned i = 0; i < 100000; i += 997) {
        st.st_dev = i % 3;
        st.st_ino = i * 7919u;
        const char* name = inode_table_find(&st);
        ASSERT_NE(name, nullptr) << i;
        EXPECT_STREQ(name, i % 2 ? "odd" : "");
    }
    // Inode 7919 was added at i = 1 with device 1; no entry has device 5.
    st.st_dev = 5;
    st.st_ino = 7919;
    EXPECT_EQ(inode_table_find(&st), nullptr) << "the device is part of the key";
    inode_table_reset();
    // Device 0 with inode 0 was the first entry added, so a null answer shows that the reset
    // dropped it.
    st.st_dev = 0;
    st.st_ino = 0;
    EXPECT_EQ(inode_table_find(&st), nullptr);
}

TEST(MakeDirs, ParentsAndModes) {
    testkit::scratch_dir dir;
    std::string base = dir.path();
    // The mask belongs to the whole process: a fixed value makes the test independent of the
    // environment, and the old one is put back below.
    mode_t saved = umask(022);
    EXPECT_EQ(make_dirs((base + "/a//b/").c_str(), -1, MAKE_DIRS_PARENTS), 0);
    EXPECT_TRUE(path_is_directory((base + "/a/b").c_str(), false));
    EXPECT_EQ(make_dirs((base + "/a").c_str(), -1, MAKE_DIRS_PARENTS), 0) << "an existing directory is fine";
    EXPECT_EQ(make_dirs(".", -1, 0), 0);
    EXPECT_EQ(make_dirs((base + "/m").c_str(), 02750, 0), 0);
    struct stat st;
    ASSERT_EQ(stat((base + "/m").c_str(), &st), 0);
    // 07777 keeps the set-group-ID bit in the comparison along with the permissions.
    EXPECT_EQ(st.st_mode & 07777, 02750u);
    umask(saved);
    EXPECT_FALSE(path_is_directory((base + "/none").c_str(), true));
}

}  // namespace

namespace {

int count_visit(const char*, const struct stat*, void* data, int) {
    ++*static_cast<int*>(data);
    return 1;
}

// Serves as the separate descend check, not as a directory callback: it logs nothing and only says
// whether to go in.
int descend_only_top(const char*, const struct stat*, void*, int depth) { return depth == 0 ? 1 : 2; }

}  // namespace

TEST(WalkTree, ReadsDirectoriesLargerThanOneBuffer) {
    testkit::scratch_dir dir;
    // The 3000 names of 61 to 64 bytes come to about 190000 bytes. Redirecting the shell's
    // built-in ":" creates each file without starting a process.
    shell("cd " + dir.path() + " && mkdir big && cd big && for i in $(seq 3000); do : > " + std::string(60, 'n') +
          "$i; done");
    for (uint32_t extra : {0u, uint32_t{walk_type_only}, uint32_t{walk_depth_first}}) {
        int visits = 0;
        EXPECT_EQ(walk_tree((dir / "big").c_str(), walk_recurse | extra, count_visit, count_visit, &visits, 0), 1);
        // The 3000 files and the directory big itself.
        EXPECT_EQ(visits, 3001) << extra;
    }
}

TEST(WalkTree, LoopsAreReportedAndSkipped) {
    testkit::scratch_dir dir;
    // up leads from t/a/b back to t, which makes the loop; same leads only sideways to b.
    shell("cd " + dir.path() + " && mkdir -p t/a/b && touch t/a/b/f && ln -s ../.. t/a/b/up && ln -s b t/a/same");
    struct run {
        visit_log log;
        int result;
    };
    auto walk = [&](uint32_t flags) {
        visit_log log;
        int result = walk_tree((dir / "t").c_str(), flags, record_file, record_dir, &log, 0);
        std::sort(log.visits.begin(), log.visits.end());
        return run{log, result};
    };
    std::string top = dir / "t";
    // The messages go to standard error, so this walk runs in a child whose output is captured.
    // The status is what walk_tree returned, so 0 stands for a failed walk here, not for a
    // successful exit.
    auto walked = testkit::run_in_child(
        [](void* data) {
            const std::string& t = *static_cast<std::string*>(data);
            visit_log log;
            return walk_tree(t.c_str(), walk_recurse | walk_follow_links, record_file, record_dir, &log, 0);
        },
        &top);
    EXPECT_EQ(walked.status, 0) << "a loop is a failure of the walk";
    // The loop is met once through a/b and once through its link a/same.
    std::string via_b = "quorlin: file system loop detected at '" + top + "/a/b/up'\n";
    std::string via_same = "quorlin: file system loop detected at '" + top + "/a/same/up'\n";
    EXPECT_TRUE(walked.err == via_b + via_same || walked.err == via_same + via_b) << walked.err;
    // A link to a sibling is no loop: it is walked like the directory itself.
    run followed = walk(walk_recurse | walk_follow_links | walk_quiet);
    EXPECT_EQ(followed.result, 0);
    std::string t = dir / "t";
    EXPECT_EQ(followed.log.visits,
              (std::vector<std::string>{"d0 " + t, "d1 " + t + "/a", "d2 " + t + "/a/b", "d2 " + t + "/a/same",
                                        "f3 " + t + "/a/b/f", "f3 " + t + "/a/same/f"}));
    EXPECT_EQ(std::count(followed.log.visits.begin(), followed.log.visits.end(), "d3 " + t + "/a/b/up"), 0);
    // Without following, links are just links.
    run plain = walk(walk_recurse | walk_quiet);
    EXPECT_EQ(plain.result, 1);
    // These are t, a, b, f, up and same, the two links counted as files.
    EXPECT_EQ(plain.log.visits.size(), 6u);
}

// Depth-first calls the directory callback after the contents, too late to keep the walk out, so
// the decision comes from a check of its own. t/a is still reported, but t/a/g and t/a/b are not.
TEST(WalkTree, DescendCheckDecidesInEitherOrder) {
    testkit::scratch_dir dir;
    shell("cd " + dir.path() + " && mkdir -p t/a/b && touch t/f t/a/g t/a/b/h");
    for (uint32_t order : {0u, uint32_t{walk_depth_first}}) {
        visit_log log;
        EXPECT_EQ(
            walk_tree((dir / "t").c_str(), walk_recurse | order, record_file, record_dir, &log, 0, descend_only_top),
            1);
        std::sort(log.visits.begin(), log.visits.end());
        std::string t = dir / "t";
        EXPECT_EQ(log.visits, (std::vector<std::string>{"d0 " + t, "d1 " + t + "/a", "f1 " + t + "/f"})) << order;
    }
}
