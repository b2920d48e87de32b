// The dispatcher as users meet it: names, help, lists, links.
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/applet_table.h"
#include "core/testing/runner.h"

using testkit::run_applet;
using testkit::run_program;

namespace {

// The tests below compare whole output strings against this line, so a build that prints a
// different version or time breaks them until it is changed here too. The help texts follow it
// after one blank line.
const std::string banner = "Quorlin v1.20.0 (2022-04-20 14:54:07 EDT) multi-call binary.\n";

// Reads the names by table index, so the result keeps table order. The list and help tests compare
// against it as a vector, which catches a missing, repeated or misplaced name.
std::vector<std::string> applet_names() {
    std::vector<std::string> names;
    for (unsigned i = 0; i < applet_count; i++) names.emplace_back(applet_name(static_cast<int>(i)));
    return names;
}

// A final newline adds no empty last line, while a last line without one still counts: "a\n\nb"
// gives "a", "" and "b", and empty text gives no lines. The line counts compared with applet_count
// rely on this.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(Dispatch, NameSelectsTheApplet) {
    EXPECT_EQ(run_applet("true", {}).status, 0);
    EXPECT_EQ(run_applet("false", {}).status, 1);
    // A leading "-" (login shells) and directories in front are dropped.
    EXPECT_EQ(run_applet("false", {}, {.argv0 = "-false"}).status, 1);
    EXPECT_EQ(run_applet("false", {}, {.argv0 = "/usr/local/bin/false"}).status, 1);
    // The operand after "quorlin" is treated like argv[0]: its directories are dropped before the
    // lookup.
    auto through_quorlin = run_program(testkit::binary_path(), {"quorlin", "/usr/bin/false"});
    EXPECT_EQ(through_quorlin.status, 1);
    EXPECT_EQ(through_quorlin.err, "");
    // Any name that begins with "quorlin" is the multi-call entry.
    EXPECT_EQ(run_program(testkit::binary_path(), {"quorlin-static", "false"}).status, 1);
    // The multi-call name is accepted as an operand of itself, and the dispatch then goes on to
    // the next word.
    EXPECT_EQ(run_program(testkit::binary_path(), {"quorlin", "quorlin", "true"}).status, 0);
}

TEST(Dispatch, UnknownApplets) {
    struct row {
        std::vector<std::string> argv;
        std::string err;
    };
    // Directories are cut from the name in the message as well, and a later operand such as "-l"
    // changes nothing. An empty argv[0] and an absent one both come out as an empty name before
    // the colon.
    const row rows[] = {
        {{"nosuch"}, "nosuch: applet not found\n"},
        {{"/usr/bin/nosuch"}, "nosuch: applet not found\n"},
        {{"quorlin", "nosuch"}, "nosuch: applet not found\n"},
        {{"quorlin", "/x/nosuch", "-l"}, "nosuch: applet not found\n"},
        {{""}, ": applet not found\n"},
        {{}, ": applet not found\n"},  // no argv[0] at all
    };
    for (const row& r : rows) {
        auto result = run_program(testkit::binary_path(), r.argv);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST(Dispatch, HelpOptionShowsUsageOnStderr) {
    auto yes_help = run_applet("yes", {"--help"});
    EXPECT_EQ(yes_help.status, 1);
    EXPECT_EQ(yes_help.out, "");
    EXPECT_EQ(yes_help.err, banner + "\nUsage: yes [STRING]\n\n");
    auto true_help = run_applet("true", {"--help"});
    // The usage text of true is empty, yet the space after the name is still printed.
    EXPECT_EQ(true_help.err, banner + "\nUsage: true \n\n");
    auto through_quorlin = run_program(testkit::binary_path(), {"quorlin", "--help", "yes"});
    EXPECT_EQ(through_quorlin.status, 1);
    EXPECT_EQ(through_quorlin.err, yes_help.err);
    // Only the single argument "--help" asks for usage.
    auto more_arguments = run_applet("false", {"--help", "x"});
    EXPECT_EQ(more_arguments.status, 1);
    EXPECT_EQ(more_arguments.err, "");
    // For test, "--help" is an expression: one non-empty string, which is true, hence status 0 and
    // no usage. Its sibling "[" does show usage for the same argument. The guard skips all this in
    // a build whose table has no test.
    if (lookup_applet("test") >= 0) {
        EXPECT_EQ(run_program(testkit::binary_path(), {"quorlin", "--help", "test"}).status, 0);
        EXPECT_EQ(run_applet("test", {"--help"}).err, "");
        EXPECT_EQ(run_applet("[", {"--help"}).err, banner + "\nUsage: [ EXPRESSION ]\n\n");
    }
}

// COLUMNS is fixed at 40 so that the expected breaks don't depend on the terminal the tests run
// in. The listing is parsed back into names, and each line is checked both for running too long
// and for breaking too early.
TEST(Dispatch, FullHelpWrapsTheNamesAtTheTerminalWidth) {
    auto plain = run_program(testkit::binary_path(), {"quorlin"}, {.env = {"COLUMNS=40"}});
    auto asked = run_program(testkit::binary_path(), {"quorlin", "--help"}, {.env = {"COLUMNS=40"}});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, asked.out);
    EXPECT_EQ(plain.out.rfind(banner, 0), 0u);
    const std::string heading = "Currently defined functions:\n";
    size_t list_start = plain.out.find(heading);
    ASSERT_NE(list_start, std::string::npos);
    EXPECT_NE(plain.out.find("Usage: quorlin [function] [arguments]...\n   or: quorlin --list[-full]\n"
                             "   or: quorlin --install [-s] [DIR]\n   or: function [arguments]...\n\n"
                             "\tQuorlin is a multi-call binary"),
              std::string::npos);
    std::string list = plain.out.substr(list_start + heading.size());
    // Without this stop a shorter list would make the unsigned size() - 2 below wrap around.
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.substr(list.size() - 2), "\n\n");
    // Each line: a tab (six columns), names joined by ", ", a "," before each
    // break; a line breaks only when the next name would reach the limit.
    std::vector<std::string> lines = split_lines(list.substr(0, list.size() - 2));
    std::vector<std::string> listed;
    // One less than COLUMNS: a name has to end, separator included, before column 39.
    const int limit = 39;
    for (size_t i = 0; i < lines.size(); i++) {
        ASSERT_EQ(lines[i][0], '\t');
        std::string body = lines[i].substr(1);
        if (i + 1 < lines.size()) {
            ASSERT_EQ(body.back(), ',');
            body.pop_back();
        }
        // Mirrors the column count of the wrapping: each name adds its length plus two for the
        // separator. After "cat" the column is 6 + 3 + 2 = 11, so a next name of length n may
        // share the line only if 11 < 39 - (n + 2), that is, up to 25 characters.
        int column = 6;
        size_t start = 0;
        for (;;) {
            size_t comma = body.find(", ", start);
            std::string name = body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // The first name of a line is exempt, as it has to go somewhere even if it is too
            // long.
            if (start > 0) {
                EXPECT_LT(column, limit - static_cast<int>(name.size() + 2)) << name;
            }
            listed.push_back(name);
            column += static_cast<int>(name.size()) + 2;
            if (comma == std::string::npos) break;
            start = comma + 2;
        }
        if (i + 1 < lines.size()) {
            // Length of the first name on the next line. The added comma gives find something to
            // stop at when that line holds one last name: "yes" becomes "yes," and yields 3. With
            // column at 35 the break is then right, since 35 >= 39 - 5.
            int next = static_cast<int>(split_lines(lines[i + 1].substr(1) + ",")[0].find(','));
            EXPECT_GE(column, limit - (next + 2)) << "line " << i << " broke early";
        }
    }
    EXPECT_EQ(listed, applet_names());
}

TEST(Dispatch, ListsInTableOrder) {
    auto list = run_program(testkit::binary_path(), {"quorlin", "--list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(split_lines(list.out), applet_names());
    std::vector<std::string> sorted = applet_names();
    // The table itself has to be in strcmp order, the byte order that the generator test below
    // also demands of the list file.
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    EXPECT_EQ(sorted, applet_names());
    auto full = run_program(testkit::binary_path(), {"quorlin", "--list-full"});
    // Whatever follows "--list" selects the full form, so an invented longer option has to print
    // the same as "--list-full".
    auto any_longer = run_program(testkit::binary_path(), {"quorlin", "--listing"});
    EXPECT_EQ(full.out, any_longer.out);
    std::vector<std::string> full_lines = split_lines(full.out);
    ASSERT_EQ(full_lines.size(), applet_count);
    for (unsigned i = 0; i < applet_count; i++) {
        // The + 1 skips the first character of the directory string, so paths are listed relative
        // to the root, as in "bin/true".
        const char* expected_dir = install_dir_strings[applet_install_dir(static_cast<int>(i))] + 1;
        EXPECT_EQ(full_lines[i], std::string(expected_dir) + applet_name(static_cast<int>(i)));
    }
    EXPECT_NE(full.out.find("bin/true\n"), std::string::npos);
}

TEST(Dispatch, InstallMakesLinksAndLeavesExistingFilesAlone) {
    testkit::scratch_dir dir;
    mkdir((dir / "sym").c_str(), 0755);
    mkdir((dir / "hard").c_str(), 0755);
    // Stands in the way of the link for true. Installing must keep its content and stay silent
    // about it, with status 0.
    dir.write("sym/true", "mine\n");
    auto symbolic = run_program(testkit::binary_path(), {"quorlin", "--install", "-s", dir / "sym"});
    EXPECT_EQ(symbolic.status, 0);
    EXPECT_EQ(symbolic.err, "");
    EXPECT_EQ(dir.read("sym/true"), "mine\n");
    struct stat st;
    ASSERT_EQ(lstat((dir / "sym/yes").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // readlink writes no terminator; the zeroed array and the size less one supply it. The target
    // is used again below as the path of the installed executable.
    char target[4096] = {};
    ASSERT_GT(readlink((dir / "sym/yes").c_str(), target, sizeof target - 1), 0);
    // An absolute target keeps the link valid whatever directory it sits in.
    EXPECT_EQ(target[0], '/');
    // Now every link exists already, and a second install must still succeed without a message.
    auto again = run_program(testkit::binary_path(), {"quorlin", "--install", "-s", dir / "sym"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");

    auto hard = run_program(testkit::binary_path(), {"quorlin", "--install", dir / "hard"});
    EXPECT_EQ(hard.status, 0);
    struct stat binary, linked;
    ASSERT_EQ(stat(target, &binary), 0);
    ASSERT_EQ(lstat((dir / "hard/false").c_str(), &linked), 0);
    EXPECT_TRUE(S_ISREG(linked.st_mode));
    // An equal inode number shows a hard link rather than a copy. Hard links can't cross
    // filesystems, so the scratch directory has to share one with the executable.
    EXPECT_EQ(linked.st_ino, binary.st_ino);
    auto runs = run_program(dir / "hard/false", {"false"});
    EXPECT_EQ(runs.status, 1);

    // A link that cannot be made is reported and the loop goes on.
    auto missing_dir = run_program(testkit::binary_path(), {"quorlin", "--install", "-s", dir / "none"});
    // Failed links don't change the exit status; they show only as messages, one line for each
    // applet.
    EXPECT_EQ(missing_dir.status, 0);
    EXPECT_NE(missing_dir.err.find("quorlin: " + (dir / "none") + "/true: No such file or directory\n"),
              std::string::npos);
    EXPECT_EQ(split_lines(missing_dir.err).size(), applet_count);
}

TEST(Dispatch, SetUidCopyRunsEveryAppletWithTheCallersRights) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-uid copy";
    testkit::scratch_dir dir;
    // The child that gives up root below must still be able to reach the copy and the links
    // directory.
    chmod(dir.path().c_str(), 0777);
    std::string copy = dir / "quorlin";
    ASSERT_EQ(system(("cp " + testkit::binary_path() + " " + copy).c_str()), 0);
    ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
    // This has to follow the chown, because Linux clears the set-uid bit when a file's owner is
    // changed.
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    mkdir((dir / "links").c_str(), 0777);
    // mkdir's mode is reduced by the umask: with 022 the directory would be 0755 and the
    // unprivileged caller could create nothing in it. chmod ignores the umask.
    chmod((dir / "links").c_str(), 0777);
    const uid_t nobody = 65534;
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, since after setuid the process may no longer change it. Exit codes
        // 90 and 91 tell a failed drop of rights from a failed exec.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(90);
        execl(copy.c_str(), "quorlin", "--install", "-s", (dir / "links").c_str(), nullptr);
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    // lstat looks at the link itself; stat would report the owner of the executable it points to.
    ASSERT_EQ(lstat((dir / "links/true").c_str(), &st), 0);
    // The links were made by the caller, not by root.
    EXPECT_EQ(st.st_uid, nobody);
}

// Each usage text ends in one null byte, so counting the nulls in the unpacked data counts the
// texts. The stored stream begins at the "h1" of a bzip2 header, leaving out the leading "BZ"; the
// 1 selects the smallest block size.
TEST(AppletList, PackedUsageMatchesTheList) {
    std::vector<char> usage(unpacked_usage_size + 1);
    ASSERT_TRUE(unpack_usage_text(usage.data()));
    size_t texts = 0;
    for (size_t i = 0; i < unpacked_usage_size; i++) texts += usage[i] == '\0';
    EXPECT_EQ(texts, applet_count);
    EXPECT_EQ(packed_usage_text[0], 'h');
    EXPECT_EQ(packed_usage_text[1], '1');
}

// Each registered applet's help shows exactly the text its list line holds.
TEST(AppletList, HelpShowsEachListedText) {
    std::string list = testkit::read_file(std::string(QUORLIN_SOURCE_DIR) + "/core/applets.list");
    ASSERT_FALSE(list.empty());
    unsigned checked = 0;
    for (const std::string& line : split_lines(list)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        size_t quote = line.find('"');
        ASSERT_NE(quote, std::string::npos) << line;
        std::string name = line.substr(0, tab), text;
        // Stops one short of the end because the last character of the line is the closing quote.
        for (size_t i = quote + 1; i + 1 < line.size(); i++) {
            if (line[i] != '\\') {
                text += line[i];
                continue;
            }
            char escaped = line[++i];
            // An escape other than n, b or t stands for the character itself, so \" gives a plain
            // quote.
            text += escaped == 'n' ? '\n' : escaped == 'b' ? '\b' : escaped == 't' ? '\t' : escaped;
        }
        if (name == "test") continue;  // test takes --help as an expression
        auto help = run_program(testkit::binary_path(), {"quorlin", "--help", name});
        // A text that starts with a backspace marks an applet without help, and the rest of it is
        // never shown.
        std::string expected = !text.empty() && text[0] == '\b' ? banner + "\nNo help available.\n\n"
                                                                : banner + "\nUsage: " + name + " " + text + "\n\n";
        EXPECT_EQ(help.err, expected) << name;
        checked++;
    }
    // Adds back the skipped test line when that applet is registered, so a list line without an
    // applet, or an applet without a line, upsets the sum.
    EXPECT_EQ(checked + (lookup_applet("test") >= 0 ? 1 : 0), applet_count);
}

TEST(AppletList, GeneratorRefusesBadLists) {
    testkit::scratch_dir dir;
    struct row {
        const char* list;
        const char* why;
    };
    const row rows[] = {
        {"yes yes_main bin \"\"\ntrue true_main bin \"\"\n", "names out of byte order"},
        {"true true_main bin \"\"\ntrue true_main bin \"\"\n", "repeated applet name"},
        {"true true_main usr \"\"\n", "install directory must be bin, sbin or root"},
        {"true true_main bin \"open\n", "bad usage literal"},
    };
    for (const row& r : rows) {
        dir.write("list", r.list);
        auto result = run_program(QUORLIN_GENERATOR, {"generate_applets", dir / "list", dir / "out.cpp"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(r.why), std::string::npos) << result.err;
        // A refused list must leave no output behind. The directory is shared by all rows, so a
        // file left by one row would fail the later ones too.
        EXPECT_FALSE(testkit::path_exists(dir / "out.cpp"));
    }
}
