// grep: matching rules, names, counts and exit statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "core/testing/runner.h"
#include "core/testing/rows.h"

using testkit::check_rows;

// Four of the five lines contain foo. In the last one the first foo is part of a longer word and
// the second stands alone, so -w has to go on after a rejected match.
static const char* const words = "foo\nbar\nfoobar\na foo b\nfoobar foo\n";

TEST(Grep, MatchingRules) {
    // A file larger than the read buffer fills it whole, with the regular
    // expression engine looking at lines up to its very end.
    testkit::scratch_dir dir;
    std::string many;
    // The lines add up to 428890 bytes, and the numbers make each line different.
    for (int i = 0; i < 40000; i++) many += "line " + std::to_string(i) + "\n";
    dir.write("many", many);
    // One number in ten ends in 7, so 40000 lines give 4000. A line lost or split where one buffer
    // ends and the next begins could change the count.
    check_rows("grep", {{"regex over a large file", {"-c", "^line [0-9]*7$", "many"}, "", "4000\n"}},
               {.cwd = dir.path()});
    // Columns are label, arguments, standard input, expected output, then status and error text
    // where given. For -w with "a\|a b" on "a bc", the longer match "a b" runs into c and fails,
    // so the shorter "a", followed by a blank, must be tried. For -o with "\<a" on "aa ab", the
    // second a is no word start, which the search can tell only if it still knows the character
    // before it. With several patterns, -o takes the earliest match: in "ab abc", b first and then
    // abc, not the b inside it.
    check_rows("grep",
               {
                   {"substring", {"foo"}, words, "foo\nfoobar\na foo b\nfoobar foo\n"},
                   {"regex", {"^f.*r$"}, words, "foobar\n"},
                   {"-w tries every match", {"-w", "foo"}, words, "foo\na foo b\nfoobar foo\n"},
                   {"-w a shorter match from the same start", {"-w", "a\\|a b"}, "a bc\n", "a bc\n"},
                   {"-w with -F", {"-Fw", "foo"}, words, "foo\na foo b\nfoobar foo\n"},
                   {"-o -w shows only words", {"-ow", "foo"}, "foobar foo\n", "foo\n"},
                   {"-o shows the matches of every pattern", {"-o", "-e", "b", "-e", "abc"}, "ab abc\n", "b\nabc\n"},
                   {"-o -v has no matches to show", {"-ov", "x"}, "a\nx\n", ""},
                   {"-q -c writes nothing", {"-qc", "x"}, "a\n", "", 1},
                   {"-x whole line", {"-x", "foo"}, words, "foo\n"},
                   {"-x with a regex needs offsets", {"-x", "fo*"}, words, "foo\n"},
                   {"-x literal", {"-x", "a foo b"}, words, "a foo b\n"},
                   {"-F", {"-F", "a.b"}, "a.b\naxb\n", "a.b\n"},
                   {"-F -x", {"-Fx", "a.b"}, "a.b\na.bc\n", "a.b\n"},
                   {"-i", {"-i", "FOO"}, "Foo\nbar\n", "Foo\n"},
                   {"-i literal", {"-iF", "fOo"}, "xFOOy\nfo\n", "xFOOy\n"},
                   {"-v", {"-v", "foo"}, words, "bar\n"},
                   {"-n", {"-n", "bar"}, words, "2:bar\n3:foobar\n5:foobar foo\n"},
                   {"-c", {"-c", "foo"}, words, "4\n"},
                   {"-o each match", {"-o", "o*b"}, "foob xob\nab\n", "oob\nob\nb\n"},
                   {"-o empty matches print nothing", {"-o", "x*"}, "abc\n", ""},
                   {"-o word start seen after a match", {"-o", "\\<a"}, "aa ab\n", "a\na\n"},
                   {"-o -F", {"-oF", "ab"}, "abab\n", "ab\nab\n"},
                   {"-m", {"-m", "2", "foo"}, words, "foo\nfoobar\n"},
                   {"-m 0", {"-m", "0", "foo"}, words, "", 1},
                   {"several -e", {"-e", "bar", "-e", "^a"}, words, "bar\nfoobar\na foo b\nfoobar foo\n"},
                   {"newline in a pattern makes two", {"-e", "bar\n^a"}, words, "bar\nfoobar\na foo b\nfoobar foo\n"},
                   {"last line without newline", {"b"}, "a\nb", "b\n"},
                   {"empty pattern matches all", {""}, "a\n\n", "a\n\n"},
                   {"-q", {"-q", "foo"}, words, ""},
                   {"-a and -I accepted", {"-aI", "bar"}, "bar\n", "bar\n"},
                   {"no match is 1", {"zzz"}, words, "", 1},
                   {"bad regex is 2", {"a\\{"}, "", "", 2, "grep: bad regex 'a\\{': Unmatched \\{\n"},
                   {"no pattern is a usage error with 2",
                    {},
                    "",
                    "",
                    2,
                    testkit::usage_text("grep", "[-HhnlLoqvsrRiwFE] [-m N] PATTERN/-e PATTERN.../-f FILE [FILE]...")},
               });
}

TEST(Grep, OptionalPartsOfAPatternAreNotRequired) {
    // Candidate lines are found by a string every match must contain; parts
    // that may be absent must not be taken for it.
    std::string lines = "ac\nb\nxy\nc\nabc\na.c\nzz\n";
    // For "ab*c" the line "ac" must be found, so "b" or "abc" cannot serve as the required string.
    // In "a\{1\}c" the digit is a count, so "a1c" is no match and "ac" is. A "]" placed first in a
    // bracket is an ordinary member, so "a[]]*c" matches "ac" but not "a.c", which has a dot in
    // between. "\(ab\)*c" needs only the c.
    check_rows("grep", {
                           {"starred character", {"ab*c"}, lines, "ac\nabc\n"},
                           {"optional character", {"ab\\?c"}, lines, "ac\nabc\n"},
                           {"repeated character", {"b\\+c"}, lines, "abc\n"},
                           {"interval from zero", {"a\\{0,1\\}b"}, lines, "b\nabc\n"},
                           {"interval digits are no text", {"a\\{1\\}c"}, "a1c\nac\n", "ac\n"},
                           {"starred bracket", {"x[ab]*y"}, lines, "xy\n"},
                           {"starred group", {"\\(ab\\)*c"}, lines, "ac\nc\nabc\na.c\n"},
                           {"any character", {"a.c"}, lines, "abc\na.c\n"},
                           {"escaped dot", {"a\\.c"}, lines, "a.c\n"},
                           {"class", {"[[:alpha:]]z"}, lines, "zz\n"},
                           {"bracket with ]", {"a[]]*c"}, lines, "ac\n"},
                           {"-i on the required string", {"-i", "A.C"}, lines, "abc\na.c\n"},
                           {"-n counts skipped lines", {"-n", "x.y\\|zz"}, lines, "7:zz\n"},
                           {"-n with a required string", {"-n", "z[z]"}, lines, "7:zz\n"},
                       });
}

TEST(Grep, FilesNamesAndStatuses) {
    testkit::scratch_dir dir;
    dir.write("a", "foo\nx\n");
    // foo appears once in a and twice in b, so counts, -m1 and -l all give different results for
    // these two files.
    dir.write("b", "y\nfoo\nfoo\n");
    // Serves both as a file without lines and as a pattern file without patterns. The latter
    // selects nothing, unlike an empty pattern, which matches every line.
    dir.write("empty", "");
    // x occurs only in a and y only in b, so both patterns must be read for both files to give a
    // line.
    dir.write("pats", "x\ny\n");
    // With -l and -c together, a matching file gives only its name, while one without a match
    // still prints its zero count, hence "a" and then "empty:0". A file that cannot be opened
    // makes the status 2 even when another one matches, with or without -s. Only -q turns that
    // into 0 once a match is found, and the message for the missing file is still written.
    check_rows("grep",
               {
                   {"names with two files", {"foo", "a", "b"}, "", "a:foo\nb:foo\nb:foo\n"},
                   {"-h hides them", {"-h", "foo", "a", "b"}, "", "foo\nfoo\nfoo\n"},
                   {"-H shows them", {"-H", "foo", "a"}, "", "a:foo\n"},
                   {"later of -H and -h wins", {"-h", "-H", "foo", "a"}, "", "a:foo\n"},
                   {"-c with names", {"-c", "foo", "a", "b"}, "", "a:1\nb:2\n"},
                   {"-c with one file", {"-c", "foo", "b"}, "", "2\n"},
                   {"-n with names", {"-n", "foo", "a", "b"}, "", "a:1:foo\nb:2:foo\nb:3:foo\n"},
                   {"-l", {"-l", "foo", "a", "b", "empty"}, "", "a\nb\n"},
                   {"-L", {"-L", "x", "a", "b", "empty"}, "", "b\nempty\n"},
                   {"-l outranks -c", {"-l", "-c", "foo", "a", "empty"}, "", "a\nempty:0\n"},
                   {"-m stops each file", {"-c", "-m1", "foo", "a", "b"}, "", "a:1\nb:1\n"},
                   {"stdin name", {"-H", "z"}, "z\n", "(standard input):z\n"},
                   {"dash is stdin", {"-c", "z", "-", "a"}, "z\n", "(standard input):1\na:0\n"},
                   {"-f patterns", {"-f", "pats", "a", "b"}, "", "a:x\nb:y\n"},
                   {"empty -f selects nothing", {"-f", "empty", "a"}, "", "", 1},
                   {"empty -f with -v selects all", {"-v", "-f", "empty", "a"}, "", "foo\nx\n"},
                   {"missing file is 2",
                    {"foo", "nope", "a"},
                    "",
                    "a:foo\n",
                    2,
                    "grep: can't open 'nope': No such file or directory\n"},
                   {"-s hides the message", {"-s", "foo", "nope", "a"}, "", "a:foo\n", 2},
                   {"-q matches despite an earlier failure",
                    {"-q", "foo", "nope", "a"},
                    "",
                    "",
                    0,
                    "grep: can't open 'nope': No such file or directory\n"},
                   {"unreadable -f is 2",
                    {"-f", "nope", "a"},
                    "",
                    "",
                    2,
                    "grep: can't open 'nope': No such file or directory\n"},
                   {"directory without -r is 2", {"foo", "."}, "", "", 2, "grep: .: Is a directory\n"},
               },
               {.cwd = dir.path()});
}

TEST(Grep, RecursiveWalk) {
    testkit::scratch_dir dir;
    // Lies outside d, so it must not turn up when only d is walked.
    dir.write("top", "match\n");
    // The / binds tighter than the +, so the path is joined first and then appended to the
    // command.
    ASSERT_EQ(system(("mkdir -p " + dir / "d/e").c_str()), 0);
    dir.write("d/one", "match\nno\n");
    dir.write("d/e/two", "no\nmatch\n");
    dir.write("d/e/none", "no\n");
    auto r = testkit::run_applet("grep", {"-r", "match", "d"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    std::string out = r.out;
    EXPECT_NE(out.find("d/one:match\n"), std::string::npos) << out;
    EXPECT_NE(out.find("d/e/two:match\n"), std::string::npos) << out;
    // Directory order is not fixed, so the two lines are looked for separately. The length check
    // then rules out anything further, such as a line from d/e/none.
    EXPECT_EQ(out.size(), std::string("d/one:match\nd/e/two:match\n").size()) << out;
    r = testkit::run_applet("grep", {"-rh", "-c", "match", "d/e"}, {.cwd = dir.path()});
    // Without names the counts of "two" and "none" cannot be told apart, so either order is
    // accepted. The file without a match must still give its 0.
    EXPECT_TRUE(r.out == "1\n0\n" || r.out == "0\n1\n") << r.out;
    r = testkit::run_applet("grep", {"-rl", "match", "top", "d/e"}, {.cwd = dir.path()});
    // Here the order is certain: operands are handled as given, and under d/e only one file
    // matches.
    EXPECT_EQ(r.out, "top\nd/e/two\n");
    // A link given as the operand is walked; a link met inside the tree is not.
    ASSERT_EQ(symlink("d/e", (dir / "link").c_str()), 0);
    // The target is relative to d/e and leads to the top file, which does contain a match.
    // Following this link would add a second line to the output below.
    ASSERT_EQ(symlink("../../top", (dir / "d/e/uplink").c_str()), 0);
    r = testkit::run_applet("grep", {"-r", "match", "link"}, {.cwd = dir.path()});
    // Names are built from the operand as typed, so the file shows up as link/two and not as
    // d/e/two.
    EXPECT_EQ(r.out, "link/two:match\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Grep, ExtendedExpressionsAndColor) {
    // Under -E a bare + repeats and \+ is a plain plus sign, so "a+b" finds "aab" and "a\+b" finds
    // "a+b". Whichever of -E and -F comes last decides: "a|b" is then either an alternation or
    // plain text. With --color=always each match is wrapped by itself, so the two o's of foo give
    // two marked pieces and not one. With -v the printed lines hold no match, so there is nothing
    // to mark.
    check_rows("grep", {
                           {"-E alternation", {"-E", "^b|r$"}, words, "bar\nfoobar\n"},
                           {"-E repetition and groups", {"-E", "(o)+b"}, words, "foobar\nfoobar foo\n"},
                           {"-E plain text with +", {"-E", "a\\+b"}, "a+b\naab\n", "a+b\n"},
                           {"-E + is a repetition", {"-E", "a+b"}, "a+b\naab\n", "aab\n"},
                           {"-E interval", {"-E", "o{2}b"}, words, "foobar\nfoobar foo\n"},
                           {"-E optional part is not required", {"-E", "xa?b"}, "xb\nxab\nab\n", "xb\nxab\n"},
                           {"-E -o", {"-Eo", "[0-9]+"}, "a12b3\n", "12\n3\n"},
                           {"-E -w", {"-Ew", "fo+"}, words, "foo\na foo b\nfoobar foo\n"},
                           {"-F after -E wins", {"-E", "-F", "a|b"}, "a|b\na\n", "a|b\n"},
                           {"-E after -F wins", {"-F", "-E", "a|b"}, "a|b\nc\n", "a|b\n"},
                           {"--color=never", {"--color=never", "foo"}, "a foo\n", "a foo\n"},
                           {"--color=auto off a terminal", {"--color=auto", "foo"}, "a foo\n", "a foo\n"},
                           {"bare --color is auto", {"--color", "foo"}, "a foo\n", "a foo\n"},
                           {"--colour", {"--colour=never", "-c", "foo"}, "a foo\n", "1\n"},
                           {"--color=always marks every match",
                            {"--color=always", "o"},
                            "foo\n",
                            "f\33[01;31m\33[Ko\33[m\33[K\33[01;31m\33[Ko\33[m\33[K\n"},
                           {"--color=always with -v marks nothing", {"--color=always", "-v", "o"}, "x\n", "x\n"},
                           {"bad --color",
                            {"--color=sometimes", "x"},
                            "",
                            "",
                            2,
                            "grep: invalid argument 'sometimes' for '--color'\n"},
                       });
}

TEST(Grep, NewOptionsAgreeWithGnu) {
    testkit::scratch_dir dir;
    // foo stands twice on the last line and "ba" occurs in two words, so the colour rows have to
    // mark more than one match in a line and matches from two patterns.
    dir.write("a", "foo bar\nbaz\nfoo foo\n");
    dir.write("b", "x1 foo\n12\n");
    // Tries the same two places as the wrappers below. The path is spelled out so that PATH, where
    // our applet links may come first, has no say in which grep is run.
    const char* gnu = access("/usr/bin/grep", X_OK) == 0 ? "/usr/bin/grep" : "/bin/grep";
    // Expected output is taken from the installed grep and not written down here, so the colour
    // codes around names, line numbers and separators are compared byte for byte.
    std::vector<std::vector<std::string>> rows = {
        {"-E", "fo+|[0-9]{2}", "a", "b"},
        {"-E", "-c", "^(foo|x)", "a", "b"},
        {"-E", "-n", "-v", "a|1", "a", "b"},
        {"-E", "-x", "[0-9]+", "a", "b"},
        {"-E", "-l", "z$", "a", "b"},
        {"-E", "-i", "FOO [fb]", "a", "b"},
        {"--color=always", "-n", "foo", "a", "b"},
        {"--color=always", "-c", "foo", "a", "b"},
        {"--color=always", "-l", "foo", "a", "b"},
        {"--color=always", "-o", "-E", "fo+|1", "a", "b"},
        {"--color=always", "-H", "-w", "foo", "a"},
        {"--color=always", "-e", "foo", "-e", "ba", "a"},
        {"--color=always", "-w", "-e", "fo*", "a"},
        {"--color=always", "-i", "F", "a"},
        {"--color=never", "-n", "foo", "a", "b"},
        {"-r", "--color=always", "-H", "1", "b"},
    };
    for (const auto& args : rows) {
        std::string label;
        for (const auto& a : args) label += " " + a;
        SCOPED_TRACE("grep" + label);
        std::vector<std::string> argv = {"grep"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Both runs start in the scratch directory, so the relative names a and b come out the
        // same in the two outputs.
        auto theirs = testkit::run_program(gnu, argv, {.cwd = dir.path()});
        auto ours = testkit::run_applet("grep", args, {.cwd = dir.path()});
        EXPECT_EQ(ours.out, theirs.out);
        EXPECT_EQ(ours.status, theirs.status);
    }
}

TEST(Grep, FollowingWalkStopsAtLoops) {
    testkit::scratch_dir dir;
    ASSERT_EQ(system(("mkdir -p " + dir / "d/e").c_str()), 0);
    dir.write("d/e/f", "match\n");
    dir.write("target", "match\n");
    // Resolved from d/e, ".." is d, a directory the walk is already inside. Following it would
    // give d/e/up/e/up and so on without end. The loop row expects status 2 although d/e/f was
    // found, because the loop counts as an error.
    ASSERT_EQ(symlink("..", (dir / "d/e/up").c_str()), 0);
    // This link is given as an operand and leads to a plain file, so -R -c reads the target and
    // prints a bare count, without a name.
    ASSERT_EQ(symlink("target", (dir / "t").c_str()), 0);
    // -r passes links inside the tree by; -R follows them, and a link back
    // up is reported once and skipped instead of walked for ever.
    check_rows("grep",
               {
                   {"-r", {"-r", "match", "d"}, "", "d/e/f:match\n"},
                   {"-R names a link's target", {"-R", "-c", "match", "t"}, "", "1\n"},
                   {"-R with a loop",
                    {"-R", "-l", "match", "d"},
                    "",
                    "d/e/f\n",
                    2,
                    "grep: file system loop detected at 'd/e/up'\n"},
               },
               {.cwd = dir.path()});
}

TEST(Grep, DebianWrappersRunOurs) {
    // egrep and fgrep are scripts that run "grep -E" and "grep -F" from PATH,
    // where the runner puts the applet links first.
    for (const char* wrapper : {"/usr/bin/egrep", "/usr/bin/fgrep", "/bin/egrep", "/bin/fgrep"}) {
        // Systems differ in which of these paths exist, so absent ones are passed over. Where /bin
        // is a link to /usr/bin, the same wrapper is simply run twice.
        if (access(wrapper, X_OK) != 0) continue;
        SCOPED_TRACE(wrapper);
        // The text "egrep" does not occur in either fgrep path, so searching the whole path is
        // enough to tell the two apart.
        bool extended = strstr(wrapper, "egrep") != nullptr;
        auto r =
            testkit::run_program(wrapper, {extended ? "egrep" : "fgrep", "-n", "a|b+"}, {.input = "a|b+\nbb\nc\n"});
        EXPECT_EQ(r.out, extended ? "1:a|b+\n2:bb\n" : "1:a|b+\n");
        EXPECT_EQ(r.status, 0);
        // The output above would look the same if the wrapper had found GNU grep. Asking the shell
        // which grep it finds on PATH shows that the name leads to our link.
        auto uses = testkit::run_program("/bin/sh", {"sh", "-c", "command -v grep"});
        EXPECT_EQ(uses.out, testkit::applet_link_dir() + "/grep\n");
    }
}
