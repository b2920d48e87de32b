// The shell's own glob matcher must agree with fnmatch (no flags, C locale),
// and case, ${x#pat} and ${x/pat/} must keep their answers through it.
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/runner.h"
#include "shell/shell.h"

namespace {

// Runs a table of patterns and subjects through pattern_match and the C library's fnmatch,
// checking each answer against the other and against a result written in the row. The second test
// takes the same kind of patterns through whole scripts in the sh applet, where quoting and
// expansion come before matching. The two tests share no state.
struct match_case {
    const char* pattern;
    const char* subject;
    bool expected;
};

TEST(ShellPattern, AgreesWithFnmatch) {
    // A bracket that is never closed stands for itself, so "[a" matches the text "[a". A lone
    // backslash at the end matches nothing, not even a backslash, and the reversed range "[c-a]"
    // is empty.
    const std::vector<match_case> cases = {
        {"", "", true},
        {"", "a", false},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"*", "", true},
        {"*7", "127", true},
        {"*7", "172", false},
        {"1*", "1", true},
        {"*/", "/usr/lib/", true},
        {"*[02468]", "1234", true},
        {"*[02468]", "1235", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*a*", "bab", true},
        {"?", "", false},
        {"??", "ab", true},
        {"[!a]", "a", false},
        {"[!a]", "b", true},
        {"[^a]", "b", true},
        {"[]a]", "]", true},
        {"[!]a]", "]", false},
        {"[a-c]", "b", true},
        {"[c-a]", "b", false},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"[\\]]", "]", true},
        {"a\\", "a", false},
        {"a\\", "a\\", false},
        {"[", "[", true},
        {"[a", "[a", true},
        {"[]", "[]", true},
        {"*[", "x[", true},
        {"[[:digit:]]", "5", true},
        {"[[:alpha:]]*", "5x", false},
        {"[[:bogus:]]", "b", false},
        {"*\xe9", "caf\xe9", true},
        {"[\x80-\xff]", "\xe9", true},
        {"*.*", "libexample.so", true},
        {"*.", "a.b", false},
    };
    for (const match_case& c : cases) {
        bool ours = pattern_match(c.pattern, c.subject);
        bool theirs = fnmatch(c.pattern, c.subject, 0) == 0;
        EXPECT_EQ(ours, theirs) << c.pattern << " / " << c.subject;
        // Agreement alone would also pass if both matchers gave the same unwanted answer.
        EXPECT_EQ(ours, c.expected) << c.pattern << " / " << c.subject;
    }
    // Only the first length bytes of the subject take part.
    EXPECT_TRUE(pattern_match_length("ab", "abc", 2));
    EXPECT_FALSE(pattern_match_length("abc", "abc", 2));
    // The whole of "abc" does not end in b, so this fails if the matcher reads on to the
    // terminating null.
    EXPECT_TRUE(pattern_match_length("*b", "abc", 2));
}

TEST(ShellPattern, CaseAndTrimForms) {
    struct script_row {
        std::string script;
        std::string out;
    };
    // In the row with $((x=1)), the value abc is taken before the pattern is expanded, hence
    // abc-1. In the case loop the first fitting branch wins: 30 prints e although 3* fits too.
    const std::vector<script_row> rows = {
        {"p=/usr/local/lib/libx.so.1; echo ${p##*/} ${p%/*} ${p#*.} ${p%%.*} ${p%.*}",
         "libx.so.1 /usr/local/lib so.1 /usr/local/lib/libx /usr/local/lib/libx.so\n"},
        {"p=aXbXc; echo ${p#*X} ${p##*X} ${p%X*} ${p%%X*} ${p#a} ${p%c} ${p#c} ${p%a}",
         "bXc c aXb a XbXc aXbX aXbXc aXbXc\n"},
        {"p=abc; echo ${p#} ${p%''} ${p#\\a} ${p#'*'} ${p#[ab]} ${p##[ab]*} ${p%[!a]}", "abc abc bc abc bc ab\n"},
        {"p='a*b'; echo \"${p#a\\*}\" \"${p%\\*b}\" \"${p#*\\*}\"", "b a b\n"},
        {"x=abc; echo ${x#$((x=1))}-$x", "abc-1\n"},
        {"y=abcabc; echo ${y/b/-} ${y//b/-} ${y//[ac]/.} ${y/*/x} ${y//?c/-}", "a-cabc a-ca-c .b..b. x a-a-\n"},
        {"for w in 7 12 21 30 5 x17; do case $w in *7) echo s;; *[02468]) echo e;; 1*|3*) echo o;; *) echo -;; esac; done",
         "s\ne\n-\ne\n-\ns\n"},
        {"case 'a\\b' in 'a\\b') echo q;; esac; case '*' in \\*) echo star;; esac; case x in [) echo no;; *) echo other;; esac",
         "q\nstar\nother\n"},
        {"case '[' in [) echo bracket;; esac; case ab in [a-]b) echo range;; esac", "bracket\nrange\n"},
    };
    for (const script_row& row : rows) {
        auto r = testkit::run_applet("sh", {"-c", row.script}, {});
        EXPECT_EQ(r.out, row.out) << row.script;
        EXPECT_EQ(r.status, 0) << row.script;
        EXPECT_EQ(r.err, "") << row.script;
    }
}

}  // namespace
