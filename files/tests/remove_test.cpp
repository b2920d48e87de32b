// rm, ln, mkdir and rmdir as users meet them.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/testing/namespaces.h"
#include "core/testing/pty.h"
#include "core/testing/runner.h"
#include "files/tests/tree_snapshot.h"

using files_testing::sh;
using files_testing::snapshot;
using testkit::run_applet;

namespace {

struct row {
    const char* name;
    const char* applet;
    std::vector<std::string> args;
    const char* input;
    int status;
    const char* err;      // null: a usage text is expected
    const char* picture;  // names and types of the scratch dir afterwards
};

// Every row starts from: a file "f", a directory "d" holding "d/x" and
// "d/sub/y", an empty directory "e" and a symbolic link "l" to "d".
void fixture(const testkit::scratch_dir& dir) {
    sh("cd " + dir.path() + " && echo f > f && mkdir -p d/sub e && echo x > d/x && echo y > d/sub/y && ln -s d l");
}

constexpr const char* untouched = ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n";

void run_rows(const std::vector<row>& rows) {
    for (const auto& r : rows) {
        testkit::scratch_dir dir;
        fixture(dir);
        auto result = run_applet(r.applet, r.args, {.input = r.input, .cwd = dir.path()});
        EXPECT_EQ(result.status, r.status) << r.name;
        if (r.err) {
            EXPECT_EQ(result.err, r.err) << r.name;
        } else {
            EXPECT_NE(result.err.find("Usage"), std::string::npos) << r.name << ": " << result.err;
        }
        EXPECT_EQ(snapshot(dir.path(), 0), r.picture) << r.name;
    }
}

TEST(Rm, Rows) {
    run_rows({
        {"file", "rm", {"f"}, "", 0, "", ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nl l\n"},
        {"missing", "rm", {"missing"}, "", 1, "rm: can't remove 'missing': No such file or directory\n", untouched},
        {"missing forced", "rm", {"-f", "missing"}, "", 0, "", untouched},
        {"directory without -r", "rm", {"e"}, "", 1, "rm: e: is a directory\n", untouched},
        {"tree", "rm", {"-r", "d"}, "", 0, "", ". d\ne d\nf f\nl l\n"},
        {"tree -R", "rm", {"-R", "d", "e"}, "", 0, "", ". d\nf f\nl l\n"},
        {"link to directory", "rm", {"-r", "l"}, "", 0, "", ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\n"},
        {"link with slash", "rm", {"-r", "l/"}, "", 0, "", ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\n"},
        {"dot", "rm", {"-r", "d/."}, "", 1, "rm: can't remove '.' or '..'\n", untouched},
        {"dot dot", "rm", {"-rf", "d/sub/.."}, "", 1, "rm: can't remove '.' or '..'\n", untouched},
        {"root", "rm", {"-rf", "/"}, "", 1, "rm: can't remove '/'\n", untouched},
        {"no operands", "rm", {}, "", 1, nullptr, untouched},
        {"no operands forced", "rm", {"-f"}, "", 0, "", untouched},
        {"several, one failing",
         "rm",
         {"f", "missing", "e"},
         "",
         1,
         "rm: can't remove 'missing': No such file or directory\nrm: e: is a directory\n",
         ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nl l\n"},
        {"interactive no", "rm", {"-i", "f"}, "n\n", 0, "rm: remove 'f'? ", untouched},
        {"interactive yes",
         "rm",
         {"-i", "f"},
         "y\n",
         0,
         "rm: remove 'f'? ",
         ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nl l\n"},
        {"-f after -i", "rm", {"-i", "-f", "f"}, "", 0, "", ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nl l\n"},
    });
}

TEST(Rm, InteractiveTreeAsksAtEveryStep) {
    struct answer_row {
        const char* input;
        const char* err;
        const char* picture;
    } rows[] = {
        {"y\ny\nn\nn\nn\n",
         "rm: descend into directory 't'? rm: descend into directory 't/sub'? rm: remove 't/sub/y'? "
         "rm: remove directory 't/sub'? rm: remove directory 't'? ",
         ". d\nt d\nt/sub d\nt/sub/y f\n"},
        {"y\nn\nn\n", "rm: descend into directory 't'? rm: descend into directory 't/sub'? rm: remove directory 't'? ",
         ". d\nt d\nt/sub d\nt/sub/y f\n"},
        {"y\ny\ny\ny\ny\n",
         "rm: descend into directory 't'? rm: descend into directory 't/sub'? rm: remove 't/sub/y'? "
         "rm: remove directory 't/sub'? rm: remove directory 't'? ",
         ". d\n"},
        {"n\n", "rm: descend into directory 't'? ", ". d\nt d\nt/sub d\nt/sub/y f\n"},
    };
    for (const auto& row : rows) {
        testkit::scratch_dir dir;
        sh("mkdir -p " + dir / "t/sub" + " && touch " + dir / "t/sub/y");
        auto r = run_applet("rm", {"-ri", "t"}, {.input = row.input, .cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << row.input;
        EXPECT_EQ(r.err, row.err) << row.input;
        EXPECT_EQ(snapshot(dir.path(), 0), row.picture) << row.input;
    }
    testkit::scratch_dir dir;
    sh("mkdir -p " + dir / "t/sub" + " && touch " + dir / "t/sub/y");
    auto r = run_applet("rm", {"-ri", "t"}, {.input = "y\ny\nn\ny\n", .cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << "removing a directory still holding a kept file fails";
    EXPECT_NE(r.err.find("rm: can't remove 't/sub': Directory not empty\n"), std::string::npos) << r.err;
}

TEST(Rm, NeverFollowsLinksOutOfTheTree) {
    testkit::scratch_dir dir;
    sh("cd " + dir.path() +
       " && mkdir -p victim tree/inner && echo keep > victim/file && ln -s ../victim tree/inner/v"
       " && ln -s ../../victim tree/inner/w");
    auto r = run_applet("rm", {"-rf", "tree"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_CONTENT), ". d\nvictim d\nvictim/file f 'keep\n'\n");
}

TEST(RmAsUser, UnreadableDirectoryIsReported) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    chmod(dir.path().c_str(), 0777);
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && U='setpriv --reuid=65534 --regid=65534 --clear-groups' &&"
        " $U mkdir -p t/closed && $U touch t/closed/x && $U chmod 0 t/closed && $U rm -rf t; echo $?;"
        " $U chmod 755 t/closed; $U mkdir ro && $U touch ro/x && $U chmod 555 ro && $U rm -r ro </dev/null; echo $?");
    EXPECT_EQ(r.out, "1\n1\n");
    EXPECT_EQ(r.err,
              "rm: can't open 't/closed': Permission denied\n"
              "rm: can't remove 't': Directory not empty\n"
              "rm: can't remove 'ro/x': Permission denied\n"
              "rm: can't remove 'ro': Directory not empty\n");
}

TEST(RmAsUser, UnwritableDirectoryOnTerminalAsks) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    chmod(dir.path().c_str(), 0777);
    // The question comes only from a terminal; the answer "n" keeps the tree.
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && U='setpriv --reuid=65534 --regid=65534 --clear-groups' &&"
        " $U mkdir -p ro && $U touch ro/x && $U chmod 555 ro && echo n | script -qec \"$U rm -r ro\" /dev/null;"
        " ls ro");
    EXPECT_NE(r.out.find("rm: descend into directory 'ro'? "), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("x\n"), std::string::npos) << r.out;
}

TEST(Ln, Rows) {
    run_rows({
        {"hard link", "ln", {"f", "g"}, "", 0, "", ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\ng f\nl l\n"},
        {"into directory", "ln", {"f", "e"}, "", 0, "", ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\ne/f f\nf f\nl l\n"},
        {"symbolic, one operand",
         "ln",
         {"-s", "/x/y"},
         "",
         0,
         "",
         ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\ny l\n"},
        {"missing source", "ln", {"nope", "g"}, "", 1, "ln: nope: No such file or directory\n", untouched},
        {"existing target", "ln", {"f", "d/x"}, "", 1, "ln: d/x: File exists\n", untouched},
        {"forced", "ln", {"-sf", "f", "d/x"}, "", 0, "", ". d\nd d\nd/sub d\nd/sub/y f\nd/x l\ne d\nf f\nl l\n"},
        {"link to directory followed",
         "ln",
         {"-s", "f", "l"},
         "",
         0,
         "",
         ". d\nd d\nd/f l\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n"},
        {"-n replaces the link itself",
         "ln",
         {"-sfn", "f", "l"},
         "",
         0,
         "",
         ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n"},
        {"backup", "ln", {"-b", "f", "d/x"}, "", 0, "", ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\nd/x~ f\ne d\nf f\nl l\n"},
        {"backup suffix",
         "ln",
         {"-b", "-S", ".old", "f", "d/x"},
         "",
         0,
         "",
         ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\nd/x.old f\ne d\nf f\nl l\n"},
        {"no operands", "ln", {}, "", 1, nullptr, untouched},
        {"forced onto itself", "ln", {"-f", "f", "f"}, "", 1, "ln: 'f' and 'f' are the same file\n", untouched},
        {"symbolic forced onto itself",
         "ln",
         {"-sf", "f", "./f"},
         "",
         1,
         "ln: 'f' and './f' are the same file\n",
         untouched},
        {"backup onto itself",
         "ln",
         {"-b", "d/x", "d/../d/x"},
         "",
         1,
         "ln: 'd/x' and 'd/../d/x' are the same file\n",
         untouched},
    });
}

TEST(Ln, TargetsAndBackupContent) {
    testkit::scratch_dir dir;
    dir.write("a", "new");
    dir.write("b", "old");
    EXPECT_EQ(run_applet("ln", {"-s", "/x/y"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(run_applet("ln", {"-b", "a", "b"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(run_applet("ln", {"-sfn", "a", "c"}, {.cwd = dir.path()}).status, 0);
    // Another name of the same file may be replaced; only the source's own name is refused.
    EXPECT_EQ(run_applet("ln", {"-f", "a", "b"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_CONTENT | files_testing::SNAP_LINKS),
              ". d\na f 'new'\nb f 'new' =a\nb~ f 'old'\nc l -> a\ny l -> /x/y\n");
}

TEST(Mkdir, Rows) {
    run_rows({
        {"parents",
         "mkdir",
         {"-p", "a/b/c"},
         "",
         0,
         "",
         ". d\na d\na/b d\na/b/c d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n"},
        {"doubled and trailing slashes",
         "mkdir",
         {"-p", "a//b/"},
         "",
         0,
         "",
         ". d\na d\na/b d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n"},
        {"existing with -p", "mkdir", {"-p", "e", "d/sub"}, "", 0, "", untouched},
        {"existing", "mkdir", {"e"}, "", 1, "mkdir: can't create directory 'e': File exists\n", untouched},
        {"missing parent",
         "mkdir",
         {"a/b"},
         "",
         1,
         "mkdir: can't create directory 'a/b': No such file or directory\n",
         untouched},
        {"file in the way",
         "mkdir",
         {"-p", "f/x"},
         "",
         1,
         "mkdir: can't create directory 'f/': File exists\n",
         untouched},
        {"bad mode", "mkdir", {"-m", "bad", "a"}, "", 1, "mkdir: invalid mode 'bad'\n", untouched},
        {"dot", "mkdir", {"."}, "", 0, "", untouched},
        {"no operands", "mkdir", {}, "", 1, nullptr, untouched},
        {"one failing of two",
         "mkdir",
         {"e", "n"},
         "",
         1,
         "mkdir: can't create directory 'e': File exists\n",
         ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\nn d\n"},
    });
}

TEST(Mkdir, ModesAreExactWhateverTheUmask) {
    struct mode_row {
        std::vector<std::string> args;
        const char* path;
        mode_t mode;
    } rows[] = {
        {{"-m", "700", "private"}, "private", 0700},   {{"-m", "u-w", "a"}, "a", 0577},
        {{"-m", "1777", "sticky"}, "sticky", 01777},   {{"-m", "g+s,o=", "s"}, "s", 02770},
        {{"-p", "-m", "750", "p/q/r"}, "p/q/r", 0750},
    };
    for (const char* umask_text : {"077", "000", "022"}) {
        for (const auto& row : rows) {
            testkit::scratch_dir dir;
            std::vector<std::string> argv = {"sh", "-c", std::string("umask ") + umask_text + "; exec \"$@\"", "sh",
                                             testkit::applet_link_dir() + "/mkdir"};
            argv.insert(argv.end(), row.args.begin(), row.args.end());
            auto r = testkit::run_program("/bin/sh", argv, {.cwd = dir.path()});
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat st;
            ASSERT_EQ(stat((dir / row.path).c_str(), &st), 0) << row.path;
            EXPECT_EQ(st.st_mode & 07777, row.mode) << row.path << " under umask " << umask_text;
        }
    }
}

TEST(Mkdir, IntermediateDirectoriesStayUsable) {
    testkit::scratch_dir dir;
    auto r = testkit::run_program(
        "/bin/sh", {"sh", "-c", "umask 0577; exec \"$@\"", "sh", testkit::applet_link_dir() + "/mkdir", "-p", "a/b/c"},
        {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(dir / "a"), ". d 0300\nb d 0300\nb/c d 0200\n");
}

TEST(Rmdir, Rows) {
    run_rows({
        {"empty", "rmdir", {"e"}, "", 0, "", ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\nf f\nl l\n"},
        {"not empty", "rmdir", {"d"}, "", 1, "rmdir: 'd': Directory not empty\n", untouched},
        {"missing",
         "rmdir",
         {"nope", "e"},
         "",
         1,
         "rmdir: 'nope': No such file or directory\n",
         ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\nf f\nl l\n"},
        {"no operands", "rmdir", {}, "", 1, nullptr, untouched},
    });
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir -p a/b/c x/y/z && touch x/file");
    auto r = run_applet("rmdir", {"-p", "a/b/c", "x/y/z"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rmdir: 'x': Directory not empty\n");
    EXPECT_EQ(snapshot(dir.path(), 0), ". d\nx d\nx/file f\n");
}

}  // namespace
