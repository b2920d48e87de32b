// rm, ln, mkdir and rmdir as users meet them.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/testing/faults.h"
#include "core/testing/namespaces.h"
#include "core/testing/pty.h"
#include "core/testing/runner.h"
#include "files/tests/tree_snapshot.h"

using files_testing::sh;
using files_testing::snapshot;
using testkit::run_applet;

namespace {

// Every row starts from: a file "f", a directory "d" holding "d/x" and
// "d/sub/y", an empty directory "e" and a symbolic link "l" to "d".
constexpr const char* fixture = "echo f > f && mkdir -p d/sub e && echo x > d/x && echo y > d/sub/y && ln -s d l";

// Compared whole against standard error in the rows that give no operands, so the option summary
// here has to match the applet's own usage text character for character.
const std::string rm_usage = testkit::usage_text("rm", "[-irf] FILE...");
const std::string ln_usage = testkit::usage_text("ln", "[OPTIONS] TARGET... LINK|DIR");
const std::string mkdir_usage = testkit::usage_text("mkdir", "[OPTIONS] DIRECTORY...");
const std::string rmdir_usage = testkit::usage_text("rmdir", "[OPTIONS] DIRECTORY...");

// The fixture as a snapshot with fields 0 shows it: one line for each path in sorted order, then
// d, f or l for directory, file or symbolic link. The link l is not entered, so there is no "l/x"
// line. A row expecting this string proves that no name or type changed, not that contents stayed.
constexpr const char* untouched = ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n";

// ARGS given to the classic PROGRAM in one copy of the fixture and to ours in another: the same output,
// status and tree.
void agree_with_classic(const std::string& applet, const std::string& program, const std::vector<std::string>& args,
                        const std::string& setup) {
    // The label is the command line, for example "ln -sf f d/x", so a failed comparison tells
    // which argument list caused it.
    std::string label = applet;
    for (const auto& a : args) label += " " + a;
    // Both programs change their tree, so each gets a directory of its own, built by the same
    // setup. Operands must be relative: an absolute path would lead both runs to the same place.
    testkit::scratch_dir ours, theirs;
    sh("cd " + ours.path() + " && " + setup);
    sh("cd " + theirs.path() + " && " + setup);
    // The applet name goes in as argv[0], while the binary to run is passed separately as the
    // program path.
    std::vector<std::string> argv = {applet};
    argv.insert(argv.end(), args.begin(), args.end());
    auto classic = testkit::run_program(program, argv, {.cwd = theirs.path()});
    auto r = run_applet(applet, args, {.cwd = ours.path()});
    // Output, status and tree are compared. Standard error is not: it is only printed when the
    // status differs, so the two tools may word their errors differently.
    EXPECT_EQ(r.out, classic.out) << label;
    EXPECT_EQ(r.status, classic.status) << label << "\n" << r.err << classic.err;
    // Names and types alone would not tell a hard link to a file from a fresh copy of it. The
    // content and link fields also show file data, symbolic link targets and which names share one
    // file.
    unsigned fields = files_testing::SNAP_CONTENT | files_testing::SNAP_LINKS;
    EXPECT_EQ(snapshot(ours.path(), fields), snapshot(theirs.path(), fields)) << label;
}

// A row reads: label, arguments, standard input, expected output, status and standard error, then
// the tree afterwards. A refusal by the user is no error, so "n" leaves status 0, while a missing
// operand gives 1 unless -f is present. A failing operand does not stop the later ones. "l/"
// removes the link itself and leaves d whole, and names ending in "." or ".." are refused even
// with -f.
TEST(Rm, Rows) {
    files_testing::check_tree_rows(
        "rm",
        {
            {{"file", {"f"}, "", "", 0, ""}, ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nl l\n"},
            {{"missing", {"missing"}, "", "", 1, "rm: can't remove 'missing': No such file or directory\n"}, untouched},
            {{"missing forced", {"-f", "missing"}, "", "", 0, ""}, untouched},
            {{"directory without -r", {"e"}, "", "", 1, "rm: e: is a directory\n"}, untouched},
            {{"tree", {"-r", "d"}, "", "", 0, ""}, ". d\ne d\nf f\nl l\n"},
            {{"tree -R", {"-R", "d", "e"}, "", "", 0, ""}, ". d\nf f\nl l\n"},
            {{"link to directory", {"-r", "l"}, "", "", 0, ""}, ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\n"},
            {{"link with slash", {"-r", "l/"}, "", "", 0, ""}, ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\n"},
            {{"dot", {"-r", "d/."}, "", "", 1, "rm: can't remove '.' or '..'\n"}, untouched},
            {{"dot dot", {"-rf", "d/sub/.."}, "", "", 1, "rm: can't remove '.' or '..'\n"}, untouched},
            {{"root", {"-rf", "/"}, "", "", 1, "rm: can't remove '/'\n"}, untouched},
            {{"no operands", {}, "", "", 1, rm_usage}, untouched},
            {{"no operands forced", {"-f"}, "", "", 0, ""}, untouched},
            {{"several, one failing",
              {"f", "missing", "e"},
              "",
              "",
              1,
              "rm: can't remove 'missing': No such file or directory\nrm: e: is a directory\n"},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nl l\n"},
            {{"interactive no", {"-i", "f"}, "n\n", "", 0, "rm: remove 'f'? "}, untouched},
            {{"interactive yes", {"-i", "f"}, "y\n", "", 0, "rm: remove 'f'? "},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nl l\n"},
            {{"-f after -i", {"-i", "-f", "f"}, "", "", 0, ""}, ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nl l\n"},
            {{"-v is accepted and quiet", {"-v", "f"}, "", "", 0, ""},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nl l\n"},
        },
        fixture, 0);
}

TEST(Rm, InteractiveTreeAsksAtEveryStep) {
    // The questions carry no newline, so they stand one after another on standard error. Their
    // order is the walk: enter t, enter t/sub, remove the file, then the directories from the
    // inside out.
    const std::string all_questions =
        "rm: descend into directory 't'? rm: descend into directory 't/sub'? rm: remove 't/sub/y'? "
        "rm: remove directory 't/sub'? rm: remove directory 't'? ";
    const std::string kept = ". d\nt d\nt/sub d\nt/sub/y f\n";
    // One input line answers one question. With "y\nn\nn\n" the second answer skips t/sub, so
    // nothing is asked about its file or about removing t/sub itself, and the third answer goes to
    // removing t. With "n\n" at the top the walk ends after a single question. Declining leaves
    // status 0 in these rows.
    files_testing::check_tree_rows(
        "rm",
        {
            {{"file kept", {"-ri", "t"}, "y\ny\nn\nn\nn\n", "", 0, all_questions}, kept},
            {{"inner directory not entered",
              {"-ri", "t"},
              "y\nn\nn\n",
              "",
              0,
              "rm: descend into directory 't'? rm: descend into directory 't/sub'? rm: remove directory 't'? "},
             kept},
            {{"all removed", {"-ri", "t"}, "y\ny\ny\ny\ny\n", "", 0, all_questions}, ". d\n"},
            {{"top not entered", {"-ri", "t"}, "n\n", "", 0, "rm: descend into directory 't'? "}, kept},
        },
        "mkdir -p t/sub && touch t/sub/y", 0);
    // Here the answers contradict each other: the file is kept but removing t/sub is agreed to, so
    // the removal itself fails and the status becomes 1, unlike in the rows above.
    testkit::scratch_dir dir;
    sh("mkdir -p " + dir / "t/sub" + " && touch " + dir / "t/sub/y");
    auto r = run_applet("rm", {"-ri", "t"}, {.input = "y\ny\nn\ny\n", .cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << "removing a directory still holding a kept file fails";
    // Searched for rather than compared whole, because the questions are on standard error too and
    // the message follows directly after one of them.
    EXPECT_NE(r.err.find("rm: can't remove 't/sub': Directory not empty\n"), std::string::npos) << r.err;
}

TEST(Rm, NeverFollowsLinksOutOfTheTree) {
    testkit::scratch_dir dir;
    // A symbolic link resolves from the directory that holds it. From tree/inner, "../victim"
    // means tree/victim, which does not exist, so v dangles, while "../../victim" reaches the real
    // victim. Both kinds must be unlinked as names, without being entered.
    sh("cd " + dir.path() +
       " && mkdir -p victim tree/inner && echo keep > victim/file && ln -s ../victim tree/inner/v"
       " && ln -s ../../victim tree/inner/w");
    auto r = run_applet("rm", {"-rf", "tree"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The content field shows that victim/file survived with its data, not merely that a file of
    // that name exists.
    EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_CONTENT), ". d\nvictim d\nvictim/file f 'keep\n'\n");
}

TEST(RmAsUser, UnreadableDirectoryIsReported) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    // The script acts as user 65534, who does not own this directory and needs write permission
    // for others to create anything in it.
    chmod(dir.path().c_str(), 0777);
    // Root bypasses permission bits, so setpriv drops to an ordinary user for every step that
    // matters. Mode 0 stops rm from reading t/closed, and -f does not hide that. In ro, mode 555
    // lets x be listed but not unlinked, since unlinking needs write permission on the directory
    // rather than on the file. Standard input from /dev/null is no terminal, so the second rm asks
    // nothing and goes straight to the failure.
    auto r = testkit::run_script_in_namespaces(
        "cd " + dir.path() +
        " && U='setpriv --reuid=65534 --regid=65534 --clear-groups' &&"
        " $U mkdir -p t/closed && $U touch t/closed/x && $U chmod 0 t/closed && $U rm -rf t; echo $?;"
        " $U chmod 755 t/closed; $U mkdir ro && $U touch ro/x && $U chmod 555 ro && $U rm -r ro </dev/null; echo $?");
    EXPECT_EQ(r.out, "1\n1\n");
    // A failure inside a directory is reported first, then the directory that could not be emptied
    // because of it. An unreadable directory gets the "can't open" line alone, with no second line
    // about removing it.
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
    // The script command runs rm on a pseudo-terminal and copies what appears there to its own
    // standard output, so the question is looked for in r.out although rm writes its questions to
    // standard error elsewhere.
    EXPECT_NE(r.out.find("rm: descend into directory 'ro'? "), std::string::npos) << r.out << r.err;
    // This comes from the final "ls ro" and shows that x is still there.
    EXPECT_NE(r.out.find("x\n"), std::string::npos) << r.out;
}

// The trees here show names and types, so "d/x l" means that a file was replaced by a symbolic
// link. With one operand the link takes the last component of its target: "/x/y" makes y in the
// current directory. A backup keeps the old file under its name plus "~", or plus the -S suffix.
// Sameness is judged by the file reached and not by spelling: d/x and d/../d/x are one name, and
// moving it aside for a backup would take the source away.
TEST(Ln, Rows) {
    files_testing::check_tree_rows(
        "ln",
        {
            {{"hard link", {"f", "g"}, "", "", 0, ""}, ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\ng f\nl l\n"},
            {{"into directory", {"f", "e"}, "", "", 0, ""},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\ne/f f\nf f\nl l\n"},
            {{"symbolic, one operand", {"-s", "/x/y"}, "", "", 0, ""},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\ny l\n"},
            {{"missing source", {"nope", "g"}, "", "", 1, "ln: nope: No such file or directory\n"}, untouched},
            {{"existing target", {"f", "d/x"}, "", "", 1, "ln: d/x: File exists\n"}, untouched},
            {{"forced", {"-sf", "f", "d/x"}, "", "", 0, ""}, ". d\nd d\nd/sub d\nd/sub/y f\nd/x l\ne d\nf f\nl l\n"},
            {{"link to directory followed", {"-s", "f", "l"}, "", "", 0, ""},
             ". d\nd d\nd/f l\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n"},
            {{"-n replaces the link itself", {"-sfn", "f", "l"}, "", "", 0, ""},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n"},
            {{"backup", {"-b", "f", "d/x"}, "", "", 0, ""},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\nd/x~ f\ne d\nf f\nl l\n"},
            {{"backup suffix", {"-b", "-S", ".old", "f", "d/x"}, "", "", 0, ""},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\nd/x.old f\ne d\nf f\nl l\n"},
            {{"no operands", {}, "", "", 1, ln_usage}, untouched},
            {{"forced onto itself", {"-f", "f", "f"}, "", "", 1, "ln: 'f' and 'f' are the same file\n"}, untouched},
            {{"symbolic forced onto itself", {"-sf", "f", "./f"}, "", "", 1, "ln: 'f' and './f' are the same file\n"},
             untouched},
            {{"backup onto itself",
              {"-b", "d/x", "d/../d/x"},
              "",
              "",
              1,
              "ln: 'd/x' and 'd/../d/x' are the same file\n"},
             untouched},
        },
        fixture, 0);
}

// The four commands build on each other in one directory. "-b a b" moves the old b to b~ and makes
// b a second name of a, which is the state that the later "-f a b" needs in order to replace one
// name of a file by another name of the same file.
TEST(Ln, TargetsAndBackupContent) {
    testkit::scratch_dir dir;
    dir.write("a", "new");
    dir.write("b", "old");
    EXPECT_EQ(run_applet("ln", {"-s", "/x/y"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(run_applet("ln", {"-b", "a", "b"}, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(run_applet("ln", {"-sfn", "a", "c"}, {.cwd = dir.path()}).status, 0);
    // Another name of the same file may be replaced; only the source's own name is refused.
    EXPECT_EQ(run_applet("ln", {"-f", "a", "b"}, {.cwd = dir.path()}).status, 0);
    // In this form "=a" marks b as a hard link to a, and "->" gives the stored text of a symbolic
    // link. The text "/x/y" is kept although nothing exists there. The quoted contents show that
    // b~ has the old data and b the new.
    EXPECT_EQ(snapshot(dir.path(), files_testing::SNAP_CONTENT | files_testing::SNAP_LINKS),
              ". d\na f 'new'\nb f 'new' =a\nb~ f 'old'\nc l -> a\ny l -> /x/y\n");
}

TEST(Ln, VerboseTargetsAndDereferencingAgreeWithTheClassicTool) {
    // The fixture is a plain character pointer, so the second part has to be a std::string for the
    // addition to compile. It adds lf, a link to a file, and dangling, a link to nothing, for the
    // -L and -P cases.
    const std::string setup = fixture + std::string(" && ln -s f lf && ln -s nowhere dangling");
    // No results are written down: they come from the installed /bin/ln at run time. With -P the
    // hard link is made to the symbolic link itself, with -L to the file it points to, and the
    // link field of the snapshot tells these apart. "-LP" and "-PL" give both options in either
    // order, so precedence between them is compared as well.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-v", "f", "g"},
                                                                                      {"-sv", "f", "g"},
                                                                                      {"-v", "f", "e"},
                                                                                      {"-sfv", "f", "d/x"},
                                                                                      {"-bv", "f", "d/x"},
                                                                                      {"-sT", "f", "e"},
                                                                                      {"-sTv", "f", "new"},
                                                                                      {"-T", "f", "e/"},
                                                                                      {"-L", "lf", "hard"},
                                                                                      {"-P", "lf", "hard"},
                                                                                      {"-LP", "lf", "hard"},
                                                                                      {"-PL", "lf", "hard"},
                                                                                      {"-P", "dangling", "hard"},
                                                                                      {"-L", "dangling", "hard"}})
        agree_with_classic("ln", "/bin/ln", args, setup);
    // The comparison above leaves out standard error, so these rows pin the messages. -T takes
    // exactly two operands and treats the second as a plain name: "-T f e" fails because e exists,
    // where "f e" without -T would make e/f.
    files_testing::check_tree_rows(
        "ln",
        {
            {{"-T with three operands", {"-T", "f", "g", "h"}, "", "", 1, ln_usage}, untouched},
            {{"-T with one", {"-T", "f"}, "", "", 1, ln_usage}, untouched},
            {{"-T onto a directory", {"-T", "f", "e"}, "", "", 1, "ln: e: File exists\n"}, untouched},
        },
        fixture, 0);
}

TEST(Ln, ForcedLinkThatCannotBeMadeKeepsTheOldFile) {
    // Shared by the two rows whose last operand is the regular file d/x.
    const std::string not_a_directory = "ln: target 'd/x' is not a directory\n";
    // Contents are part of these trees because a file replaced by another file would look the same
    // by type. In the last row the links hold the operand text unchanged: e/x stores "d/x", which
    // from inside e would mean e/d/x. The rows check the stored text, not whether it resolves.
    files_testing::check_tree_rows(
        "ln",
        {
            // A hard link to a directory is refused by the kernel: f stays.
            {{"forced hard link to a directory", {"-f", "d", "f"}, "", "", 1, "ln: f: Operation not permitted\n"},
             ". d\nd d\nd/sub d\nd/sub/y f 'y\n'\nd/x f 'x\n'\ne d\nf f 'f\n'\nl l -> d\n"},
            // Several sources need a directory: none may land on one name after another.
            {{"several onto a file", {"f", "e", "d/x"}, "", "", 1, not_a_directory},
             ". d\nd d\nd/sub d\nd/sub/y f 'y\n'\nd/x f 'x\n'\ne d\nf f 'f\n'\nl l -> d\n"},
            {{"several forced onto a file", {"-sf", "f", "e", "d/x"}, "", "", 1, not_a_directory},
             ". d\nd d\nd/sub d\nd/sub/y f 'y\n'\nd/x f 'x\n'\ne d\nf f 'f\n'\nl l -> d\n"},
            {{"several onto a missing name",
              {"-s", "f", "e", "new"},
              "",
              "",
              1,
              "ln: target 'new' is not a directory\n"},
             ". d\nd d\nd/sub d\nd/sub/y f 'y\n'\nd/x f 'x\n'\ne d\nf f 'f\n'\nl l -> d\n"},
            {{"several forced into a directory", {"-sf", "f", "d/x", "e"}, "", "", 0, ""},
             ". d\nd d\nd/sub d\nd/sub/y f 'y\n'\nd/x f 'x\n'\ne d\ne/f l -> f\ne/x l -> d/x\nf f 'f\n'\nl l -> d\n"},
        },
        fixture, files_testing::SNAP_CONTENT);
}

TEST(LnAcrossFileSystems, ForcedHardLinkKeepsTheOldFile) {
    REQUIRE_NAMESPACES();
    testkit::scratch_dir dir;
    dir.write("old", "keep");
    dir.write("other", "data");
    testkit::disk_fault disk;
    // The setup puts the source on the separate disk that the script reaches as $DISK, while old
    // and other lie in the scratch directory, so the first link crosses file systems and the
    // second does not.
    disk.setup = "echo new > new";
    // A hard link cannot cross file systems; the name it was to replace stays.
    auto r = testkit::run_on_faulty_disk(
        "cd " + dir.path() + " && ln -f $DISK/new old; echo $?; cat old; ln -f other old; echo $?; cat old", disk);
    // The files were written without a final newline, so "keep" runs straight into the next
    // status. The first ln fails with 1 and old still reads "keep"; the second gives 0 and old
    // then reads "data".
    EXPECT_EQ(r.out, "1\nkeep0\ndata");
    EXPECT_EQ(r.err, "ln: old: Invalid cross-device link\n");
}

// With -p an existing directory is a success, but a file in the path is still an error, and the
// message names the path up to that component with its slash: "f/" for "f/x". A bad mode is
// refused before anything is made. A plain "." succeeds without -p, unlike the existing e. After a
// failing operand the next one is still made.
TEST(Mkdir, Rows) {
    files_testing::check_tree_rows(
        "mkdir",
        {
            {{"parents", {"-p", "a/b/c"}, "", "", 0, ""},
             ". d\na d\na/b d\na/b/c d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n"},
            {{"doubled and trailing slashes", {"-p", "a//b/"}, "", "", 0, ""},
             ". d\na d\na/b d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\n"},
            {{"existing with -p", {"-p", "e", "d/sub"}, "", "", 0, ""}, untouched},
            {{"existing", {"e"}, "", "", 1, "mkdir: can't create directory 'e': File exists\n"}, untouched},
            {{"missing parent", {"a/b"}, "", "", 1, "mkdir: can't create directory 'a/b': No such file or directory\n"},
             untouched},
            {{"file in the way", {"-p", "f/x"}, "", "", 1, "mkdir: can't create directory 'f/': File exists\n"},
             untouched},
            {{"bad mode", {"-m", "bad", "a"}, "", "", 1, "mkdir: invalid mode 'bad'\n"}, untouched},
            {{"dot", {"."}, "", "", 0, ""}, untouched},
            {{"no operands", {}, "", "", 1, mkdir_usage}, untouched},
            {{"one failing of two", {"e", "n"}, "", "", 1, "mkdir: can't create directory 'e': File exists\n"},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\ne d\nf f\nl l\nn d\n"},
        },
        fixture, 0);
}

// The verbose lines go to standard output and are compared as text, so for "e/x//y/" the spelling
// of each reported path counts too, and the existing e must be handled alike. The mode bits of the
// two mode cases are not part of this snapshot; the next test checks such bits.
TEST(Mkdir, VerboseAgreesWithTheClassicTool) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-v", "a"},
                                                                                      {"-pv", "a/b/c"},
                                                                                      {"-pv", "e/x//y/"},
                                                                                      {"-v", "e"},
                                                                                      {"-v", "-m", "700", "m"},
                                                                                      {"--parents", "--verbose", "p/q"},
                                                                                      {"--mode=750", "n"}})
        agree_with_classic("mkdir", "/bin/mkdir", args, fixture);
}

TEST(Mkdir, ModesAreExactWhateverTheUmask) {
    // Symbolic modes start from 0777, not from what the umask leaves: "u-w" gives 0577, and
    // "g+s,o=" goes from 0777 to 2777 and then to 2770. For "-p -m 750 p/q/r" the path checked is
    // the last directory, the one that -m applies to.
    struct mode_row {
        testkit::applet_row run;
        const char* path;
        mode_t mode;
    } rows[] = {
        {{"octal", {"-m", "700", "private"}}, "private", 0700},
        {{"symbolic from 0777", {"-m", "u-w", "a"}}, "a", 0577},
        {{"sticky", {"-m", "1777", "sticky"}}, "sticky", 01777},
        {{"set-group-id", {"-m", "g+s,o=", "s"}}, "s", 02770},
        {{"with parents", {"-p", "-m", "750", "p/q/r"}}, "p/q/r", 0750},
    };
    // The kernel removes the umask bits from the mode given to mkdir: 0750 under 077 would come
    // out as 0700. Running every row under three masks shows that an explicit mode does not depend
    // on them.
    for (const char* umask_text : {"077", "000", "022"}) {
        for (const auto& row : rows) {
            testkit::scratch_dir dir;
            // The umask is set in a shell, which then replaces itself with mkdir, so mkdir
            // inherits the mask and its status is the one returned. The second "sh" fills $0;
            // without it the path of mkdir would be taken for $0 and be missing from "$@".
            std::vector<std::string> argv = {"sh", "-c", std::string("umask ") + umask_text + "; exec \"$@\"", "sh",
                                             testkit::applet_link_dir() + "/mkdir"};
            argv.insert(argv.end(), row.run.args.begin(), row.run.args.end());
            files_testing::expect_row(row.run, testkit::run_program("/bin/sh", argv, {.cwd = dir.path()}));
            struct stat st;
            // Fatal on failure, because st is not filled in then and the next check would read
            // indeterminate values.
            ASSERT_EQ(stat((dir / row.path).c_str(), &st), 0) << row.path;
            // The mask 07777 drops the file type but keeps the set-id and sticky bits, which the
            // 01777 and 02770 rows depend on.
            EXPECT_EQ(st.st_mode & 07777, row.mode) << row.run.label << " under umask " << umask_text;
        }
    }
}

TEST(Mkdir, IntermediateDirectoriesStayUsable) {
    testkit::scratch_dir dir;
    // Under umask 0577 a new directory gets 0777 without those bits, which is 0200: writable but
    // not searchable. An ordinary user could not create a/b inside such an a. The directories on
    // the way therefore get write and search permission for their owner, 0300, while the last one
    // keeps the plain 0200.
    auto r = testkit::run_program(
        "/bin/sh", {"sh", "-c", "umask 0577; exec \"$@\"", "sh", testkit::applet_link_dir() + "/mkdir", "-p", "a/b/c"},
        {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Stat each one: a directory of mode 0300 cannot be listed by its owner
    // unless that is root.
    for (auto [path, mode] : {std::pair{"a", 0300}, {"a/b", 0300}, {"a/b/c", 0200}}) {
        struct stat st;
        ASSERT_EQ(stat((dir / path).c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        // The mode in the pair is deduced as int, and the cast avoids comparing signed with
        // unsigned.
        EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode)) << path;
    }
}

// A failing operand does not stop the next: after the missing nope, e is still removed and the
// status is 1.
TEST(Rmdir, Rows) {
    files_testing::check_tree_rows(
        "rmdir",
        {
            {{"empty", {"e"}, "", "", 0, ""}, ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\nf f\nl l\n"},
            {{"not empty", {"d"}, "", "", 1, "rmdir: 'd': Directory not empty\n"}, untouched},
            {{"missing", {"nope", "e"}, "", "", 1, "rmdir: 'nope': No such file or directory\n"},
             ". d\nd d\nd/sub d\nd/sub/y f\nd/x f\nf f\nl l\n"},
            {{"no operands", {}, "", "", 1, rmdir_usage}, untouched},
        },
        fixture, 0);
    // With -p the parents go too, from the innermost outwards. The first chain disappears
    // completely. In the second, z and y go, then x still holds a file, so the message names x and
    // not the operand x/y/z, and what was already removed stays removed.
    testkit::scratch_dir dir;
    sh("cd " + dir.path() + " && mkdir -p a/b/c x/y/z && touch x/file");
    auto r = run_applet("rmdir", {"-p", "a/b/c", "x/y/z"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rmdir: 'x': Directory not empty\n");
    EXPECT_EQ(snapshot(dir.path(), 0), ". d\nx d\nx/file f\n");
}

}  // namespace
