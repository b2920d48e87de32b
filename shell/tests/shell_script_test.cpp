// The shell as scripts meet it: tables of (script, input, output, errors, status).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/rows.h"
#include "core/testing/runner.h"

using testkit::run_applet;

namespace {

// Runs a table of scripts through the sh applet, with one set of options shared by the whole
// table. A row's arguments are the script, its expected output, then the exit status, the expected
// error text and the standard input; rows that leave off the tail expect status 0, no error text
// and get no input. HOME, PATH and IFS are fixed because expected texts depend on them: a plain ~
// must print /home/tester, for example. QSH lets a row start a second copy of the shell, as in
// $QSH -c 'echo $0 $1' a b.
void check_scripts(const std::vector<testkit::applet_row>& rows, const std::string& cwd = "") {
    testkit::run_options options;
    // Tables that use known files pass the path of a scratch directory. Its rows then share that
    // directory, so a file made by one row can be seen by later ones; new rows should use fresh
    // names, as the redirection table does with f3, f4 and so on, or rely on row order knowingly.
    options.cwd = cwd;
    // Peers come from the system; $QSH is this shell.
    options.env = {"HOME=/home/tester", "PATH=/bin:/usr/bin", "IFS= \t\n", "QSH=" + testkit::applet_link_dir() + "/sh"};
    // The applet name also becomes $0 of the scripts, which is why the expected messages start
    // with "sh:" followed by the line number.
    testkit::check_rows("sh", rows, options);
}

TEST(ShellParser, SyntaxErrorsNameTheToken) {
    // Similar mistakes have distinct messages, depending on how far the parser got. ${x with no
    // operator is a bad substitution, while ${x:-a has a valid operator and a word, so only the
    // closing brace is missing. A here-document delimiter is taken literally and may not contain
    // an expansion such as $x; the row with 80 letters E shows that an overlong delimiter is
    // refused with the same message. ${x: -1} is rejected here, so a negative offset is no way to
    // count from the end.
    check_scripts({
        testkit::script_row("if true; then fi", "", 2, "sh: line 1: syntax error: unexpected \"fi\"\n"),
        testkit::script_row("echo a | | b", "", 2, "sh: line 1: syntax error: unexpected \"|\"\n"),
        testkit::script_row("{ echo a; )", "", 2, "sh: line 1: syntax error: unexpected \")\" (expecting \"}\")\n"),
        testkit::script_row("case x in", "", 2, "sh: line 1: syntax error: unexpected end of file (expecting word)\n"),
        testkit::script_row("for 1 in a; do :; done", "", 2, "sh: line 1: syntax error: bad for loop variable\n"),
        testkit::script_row("export() { :; }", "", 2, "sh: line 1: syntax error: bad function name\n"),
        testkit::script_row("echo \"open", "", 2, "sh: line 1: syntax error: unterminated quoted string\n"),
        testkit::script_row("echo ${x", "", 2, "sh: line 1: syntax error: bad substitution\n"),
        testkit::script_row("echo ${#x-y}", "", 2, "sh: line 1: syntax error: bad substitution\n"),
        testkit::script_row("echo ${x: -1}", "", 2, "sh: line 1: syntax error: bad substitution\n"),
        testkit::script_row("echo ${x:-a", "", 2, "sh: line 1: syntax error: missing '}'\n"),
        testkit::script_row("echo $((1+2", "", 2, "sh: line 1: syntax error: missing '))'\n"),
        testkit::script_row("echo `echo", "", 2, "sh: line 1: syntax error: EOF in backquote substitution\n"),
        testkit::script_row("cat <<$x\nx\n", "", 2,
                            "sh: line 1: syntax error: illegal eof marker for << redirection\n"),
        testkit::script_row("cat <<" + std::string(80, 'E') + "\n", "", 2,
                            "sh: line 1: syntax error: illegal eof marker for << redirection\n"),
        testkit::script_row("echo ok\n\nwhile do", "ok\n", 2, "sh: line 3: syntax error: unexpected \"do\"\n"),
        testkit::script_row("echo a;;", "", 2, "sh: line 1: syntax error: unexpected \";;\"\n"),
    });
}

// Quoting and position decide what a word means. In "echo 2>/dev/null '2'>/dev/null" the bare 2 is
// a descriptor number, but the quoted one is an argument, so the second redirection applies to
// standard output and only the later x appears. In "a=1 b=2 echo a=3" the words before the command
// are assignments for that command alone, the one after it is plain text, and a is unset again
// afterwards. A newline after && or || continues the list.
TEST(ShellParser, GrammarAndWords) {
    // Aliases are defined on one line and used on a later one, because they are replaced while a
    // line is parsed. An alias is not expanded again inside its own text, so r='r' reaches the
    // function r, and a value ending in a blank makes the next word eligible too, giving "x two".
    // A PATH entry marked %func holds files that define functions: f/greet is loaded on the first
    // call and used again on the second, while f/nodef defines nothing under its name and stops
    // the script with status 2.
    check_scripts({
        testkit::script_row("case x in x) ;; esac; echo $?", "0\n"),
        testkit::script_row("case a in (a) echo paren;; esac", "paren\n"),
        testkit::script_row("case ab in a|b) echo one;; ab|c) echo two;; esac", "two\n"),
        testkit::script_row("f() { :; }; f; echo $?", "0\n"),
        testkit::script_row("if false; then echo 1; elif true; then echo 2; else echo 3; fi", "2\n"),
        testkit::script_row("echo a &&\necho b ||\necho c", "a\nb\n"),
        testkit::script_row("a=1 b=2 echo a=3; echo ${a-u}", "a=3\nu\n"),
        testkit::script_row("echo 2>/dev/null '2'>/dev/null; echo x", "x\n"),
        testkit::script_row("echo a\\ b \"c d\" 'e f'", "a b c d e f\n"),
        testkit::script_row("echo \"a\\\"b\" 'c\"d' \"e\\$f\" \"g\\\\h\" \"i\\j\"", "a\"b c\"d e$f g\\h i\\j\n"),
        testkit::script_row("echo $'a\\tb\\x41\\101\\n'x", "a\tbAA\nx\n"),
        testkit::script_row("echo `echo \\`echo nested\\``", "nested\n"),
        testkit::script_row("echo # comment\necho after", "\nafter\n"),
        testkit::script_row("printf 'a\\0b' | od -An -c | tr -s ' '", " a \\0 b\n"),
        testkit::script_row("eval \"echo a$(printf '\\001')b\" | od -An -c | tr -s ' '", " a 001 b \\n\n"),
        testkit::script_row("alias say='echo said'\nsay it", "said it\n"),
        testkit::script_row("alias a1='echo x ' a2=two\na1 a2", "x two\n"),
        testkit::script_row("alias r='r'\nr() { echo func; }\nr", "func\n"),
        testkit::script_row("[[ a && b ]] 2>/dev/null; echo $?", "0\n"),
        testkit::script_row("alias a='unalias a; echo x'\na\na", "x\n", 127, "sh: line 3: a: not found\n"),
        testkit::script_row("PATH=/bin ls > /dev/null; hash", ""),
        testkit::script_row(
            "mkdir f; echo 'greet() { echo hi $1; }' > f/greet; echo : > f/nodef; PATH=\"f%func:$PATH\"; "
            "greet a; greet b; nodef; echo no",
            "hi a\nhi b\n", 2, "sh: line 1: nodef not defined in f/nodef\n"),
    });
}

// Quoting even part of the delimiter turns expansion off for the whole body: <<E"OF" still ends at
// a line EOF, and $x stays as written. With <<- leading tabs are removed both from the body and
// from the closing line. If the delimiter never comes, the body ends with the input, and no
// newline is added to "no end".
TEST(ShellParser, HereDocuments) {
    // Two here-documents on one line take their bodies in the order of their operators, first A,
    // then B. A body inside a function is expanded at each call, hence "in one" and "in two". In
    // an unquoted body a backslash is special before $ and before another backslash but is kept
    // before a, and double quotes are ordinary characters. The last row counts 6000 substituted
    // bytes plus the newline that ends the body line, 6001 in total.
    check_scripts({
        testkit::script_row("cat <<EOF\nbody $HOME\nEOF", "body /home/tester\n"),
        testkit::script_row("cat <<'EOF'\nliteral $HOME \\n\nEOF", "literal $HOME \\n\n"),
        testkit::script_row("cat <<E\"OF\"\n$x\nEOF", "$x\n"),
        testkit::script_row("cat <<-EOF\n\t\ttabbed\n\tEOF\necho after", "tabbed\nafter\n"),
        testkit::script_row("cat <<EOF\nno end", "no end"),
        // The delimiter on the last line without a newline still ends the body.
        testkit::script_row("cat <<EOF\nbody\nEOF", "body\n"),
        testkit::script_row("cat <<A; cat <<B\na\nA\nb\nB", "a\nb\n"),
        testkit::script_row("f() { cat <<EOF\nin $1\nEOF\n}; f one; f two", "in one\nin two\n"),
        testkit::script_row("x=\"$(cat <<EOF\ninside\nEOF\n)\"; echo \"$x\"", "inside\n"),
        testkit::script_row("cat <<EOF\n\\$x \\\\ \\a \"q\"\nEOF", "$x \\ \\a \"q\"\n"),
        testkit::script_row("cat <<EOF | wc -c\n$(head -c 6000 /dev/zero | tr '\\0' a)\nEOF", "6001\n"),
    });
}

// The colon in a parameter operator makes an empty value count like an unset one. With u unset,
// ${u-def} gives def and ${u+alt} gives nothing; with u empty, ${u-def} gives the empty value,
// which vanishes as an unquoted word, while ${u:-def2} still gives def2. The word after the
// operator is expanded only when it is needed: with x set, the substitution that would write
// notrun to the error output must not run.
TEST(ShellExpansion, Parameters) {
    // $10 reads both digits, so with ten arguments it is the tenth, j, and not $1 followed by 0.
    // For v=abcabc, # removes the shortest match abc and leaves abc, ## removes everything, %
    // removes bc and leaves abca, and %% removes bcabc and leaves a; the empty second result
    // disappears, giving "abc abca a". Substring offsets must be plain numbers after expansion, so
    // $n works but the bare name x is an illegal number. Unsetting RANDOM turns it into an
    // ordinary variable that keeps the assigned 7.
    check_scripts({
        testkit::script_row("set -- a b c d e f g h i j; echo $10 ${10}", "j j\n"),
        testkit::script_row("x=abc; echo ${#x} ${#} ${x:1:1} ${x::2}", "3 0 b ab\n"),
        testkit::script_row("x=a/b/c; echo ${x#*/} ${x##*/} ${x%/*} ${x%%/*}", "b/c c a/b a\n"),
        testkit::script_row("x=aXbXc; echo ${x/X/-} ${x//X/-}", "a-bXc a-b-c\n"),
        testkit::script_row("echo ${u-def} ${u:-def2} ${u+alt} x${u:+alt}", "def def2 x\n"),
        testkit::script_row("u=; echo ${u-def} ${u:-def2} ${u+alt} x${u:+alt}", "def2 alt x\n"),
        testkit::script_row("echo ${u=assigned}; echo $u", "assigned\nassigned\n"),
        testkit::script_row("x=hello; echo ${x:1} ${x:10}x ${x:1:100}", "ello x ello\n"),
        testkit::script_row("n=2; v=abcdef; echo ${v:$n} ${v:1:$n}", "cdef bc\n"),
        testkit::script_row("v=abc; echo ${v:1:x}", "", 2, "sh: line 1: Illegal number: x\n"),
        testkit::script_row("echo ${x?custom message}", "", 2, "sh: line 1: x: custom message\n"),
        testkit::script_row("echo ${x:?}", "", 2, "sh: line 1: x: parameter not set or null\n"),
        testkit::script_row("set -u; echo $undefined; echo no", "", 2, "sh: line 1: undefined: parameter not set\n"),
        testkit::script_row("set -u; echo \"$@\" ok", "ok\n"),
        testkit::script_row("v=abcabc; echo ${v#a*c} ${v##a*c} ${v%b*c} ${v%%b*c}", "abc abca a\n"),
        testkit::script_row("x='*'; echo \"${x#\\*}\" \"${x#\"*\"}\"", " \n"),
        testkit::script_row("x=abc; echo \"${x#*b}\"", "c\n"),
        testkit::script_row("echo \"${u-\"}\"}\" \"${u:-\"a}b\"}\" \"${u-'q'}\" ${u-'a  b'}", "} a}b 'q' a  b\n"),
        testkit::script_row("echo ${x:-$(echo cmd)} ${y-`echo bq`}", "cmd bq\n"),
        testkit::script_row("x=set; echo ${x:-$(echo notrun >&2)}", "set\n"),
        testkit::script_row("echo $# $0", "0 sh\n"),
        testkit::script_row("echo ~ ~/x \"~\" '~' ~nosuchuser", "/home/tester /home/tester/x ~ ~ ~nosuchuser\n"),
        testkit::script_row("x=~/a:~/b; echo $x", "/home/tester/a:/home/tester/b\n"),
        testkit::script_row("RANDOM=5; a=$RANDOM; RANDOM=5; b=$RANDOM; test $a = $b && echo same", "same\n"),
        testkit::script_row("unset RANDOM; RANDOM=7; echo $RANDOM", "7\n"),
        testkit::script_row("echo $$ | grep -c '^[0-9][0-9]*$'", "1\n"),
        testkit::script_row("$QSH -c 'echo $0 $1' a b", "a b\n"),
    });
}

// Blanks in IFS merge, while other IFS characters each delimit a field. So a::b split at colons
// gives three fields with an empty middle one, but 'a : b' split with IFS=' :' gives two, because
// the blanks around the colon belong to the same delimiter. Leading and trailing blanks make no
// fields. An unquoted empty value yields no field at all; a quoted one yields exactly one empty
// field.
TEST(ShellExpansion, FieldSplitting) {
    // With no positional parameters "$@" produces no words, so its loop body never runs, while
    // "$*" is one empty word and the count becomes 1. "$*" joins with the first character of IFS,
    // giving a-b, and with nothing when IFS is empty, giving ab. "$@" keeps its separate words
    // even nested in "${1+...}", so two parameters passed both ways make four arguments. The last
    // variable of read takes the unsplit rest, here 3:4.
    check_scripts({
        testkit::script_row("IFS=:; x=a::b; set -- $x; echo $#; for a; do echo \"[$a]\"; done", "3\n[a]\n[]\n[b]\n"),
        testkit::script_row("IFS=' :'; x='a : b'; set -- $x; echo $#", "2\n"),
        testkit::script_row("x=''; set -- $x; echo $#; set -- \"$x\"; echo $#", "0\n1\n"),
        testkit::script_row("set --; for a in \"$@\"; do echo x; done; set -- \"$*\"; echo $#", "1\n"),
        testkit::script_row("set -- 'a b' c; for x in \"$@\"; do echo \"<$x>\"; done", "<a b>\n<c>\n"),
        testkit::script_row("set -- 'a b' c; for x in $@; do echo \"<$x>\"; done", "<a>\n<b>\n<c>\n"),
        testkit::script_row("set -- 'a b' c; for x in \"$*\"; do echo \"<$x>\"; done", "<a b c>\n"),
        testkit::script_row("set -- a b; IFS=-; echo \"$*\"; IFS=; echo \"$*\"", "a-b\nab\n"),
        testkit::script_row("set -- '' ''; echo $#; set -- \"$@\"; echo $#", "2\n2\n"),
        testkit::script_row("x=\" a b \"; set -- $x; echo $#", "2\n"),
        testkit::script_row("echo \"${x:-a b}\" | wc -w; echo ${x:-a b} | wc -w", "2\n2\n"),
        testkit::script_row("set -- a b; f() { echo $#; }; f \"$@\" \"${1+\"$@\"}\"", "4\n"),
        testkit::script_row("echo $(printf 'a\\n\\n')", "a\n"),
        testkit::script_row("x=$(printf 'a\\nb'); echo \"$x\"", "a\nb\n"),
        testkit::script_row("IFS=: read a b c <<EOF\n1:2:3:4\nEOF\necho \"$a $b $c\"", "1 2 3:4\n"),
    });
}

// A word that is one variable alone takes a shorter road: it must give the
// same fields as the general one.
TEST(ShellExpansion, LoneVariables) {
    testkit::scratch_dir dir;
    // The unquoted pattern a?c has to find this file and become abc, while the quoted one stays
    // a?c. No file named x is made, so [x] matches nothing and is left as text.
    dir.write("abc", "");
    // The rows pair $x with "$x", since only the unquoted form is split and matched against file
    // names. Words are expanded before a command's own assignments take effect, so "x=1; x=2 echo
    // $x" prints 1. An empty IFS stops splitting, which leaves 'a b' as one field. Unset variables
    // must still be caught under set -u, even though the word consists of nothing else.
    check_scripts(
        {
            testkit::script_row("x=1; x=2 echo $x \"$x\"", "1 1\n"),
            testkit::script_row("y='a b'; set -- $y; echo $#; set -- \"$y\"; echo $#", "2\n1\n"),
            testkit::script_row(
                "z=; set -- $z; echo $#; set -- \"$z\"; echo $#; set -- $unset; echo $#; set -- \"$unset\"; echo $#",
                "0\n1\n0\n1\n"),
            testkit::script_row("IFS=:; w=a:b; set -- $w; echo $#; IFS=; v='a b'; set -- $v; echo $#", "2\n1\n"),
            testkit::script_row("s='[x]'; echo $s \"$s\"; q='a?c'; echo $q \"$q\"", "[x] [x]\nabc a?c\n"),
            testkit::script_row("t='a\\\\b'; printf '%s\\n' $t \"$t\"", "a\\\\b\na\\\\b\n"),
            testkit::script_row("set -u; x=ok; echo $x \"$x\"; echo \"$nope\"", "ok ok\n", 2,
                                "sh: line 1: nope: parameter not set\n"),
            testkit::script_row("w=abc; case $w in abc) echo hit;; esac; case \"$w\" in a*) echo glob;; esac",
                                "hit\nglob\n"),
        },
        dir.path());
}

TEST(ShellExpansion, Pathnames) {
    testkit::scratch_dir dir;
    // This file is made before a.txt, yet the rows expect a.txt first: matches must be sorted and
    // not left in the order of creation.
    dir.write("b.txt", "");
    dir.write("a.txt", "");
    // A name with a leading dot is matched only when the pattern spells the dot out, as .h* does.
    dir.write(".hidden", "");
    // A pattern without a match stays as written, and quoting any pattern character, directly or
    // through a quoted variable, makes it literal in words and in case patterns alike. The long
    // path row counts one character for the dot, 12 times 201 for each slash and 200-digit
    // directory name, two for /f and one for the newline: 1 + 2412 + 2 + 1 = 2416.
    check_scripts(
        {
            testkit::script_row("echo *.txt", "a.txt b.txt\n"),
            testkit::script_row("echo *.none", "*.none\n"),
            testkit::script_row("set -f; echo *.txt", "*.txt\n"),
            testkit::script_row("echo .h*", ".hidden\n"),
            testkit::script_row("echo \"*\".txt '*'.txt \\*.txt", "*.txt *.txt *.txt\n"),
            testkit::script_row("x='*.txt'; echo $x \"$x\"", "a.txt b.txt *.txt\n"),
            // Matched paths far longer than any fixed buffer.
            testkit::script_row(
                "d=$(printf '%0200d' 0); p=.; for i in 1 2 3 4 5 6 7 8 9 10 11 12; do p=$p/$d; done; mkdir -p $p; "
                ": > $p/f; echo ./*/*/*/*/*/*/*/*/*/*/*/*/f | wc -c",
                "2416\n"),
            testkit::script_row("echo ./[ab].txt", "./a.txt ./b.txt\n"),
            testkit::script_row("echo [", "[\n"),
            testkit::script_row("case abc in a*) echo match;; esac; case '*' in \\*) echo lit;; esac", "match\nlit\n"),
            testkit::script_row("x='*'; case abc in $x) echo globvar;; esac; case abc in \"$x\") echo no;; esac",
                                "globvar\n"),
        },
        dir.path());
}

// Arithmetic is signed 64-bit and wraps around: 9223372036854775807+1 becomes the smallest value,
// and 1 << 64 is 1 because the shift count is taken modulo 64. Dividing the smallest value by -1
// has no representable result and can trap in hardware, so the shell must give the wrapped value,
// and 0 for the remainder. Division truncates towards zero, so -7 / 2 is -3 with remainder -1,
// while -8 >> 1 keeps the sign and gives -4.
TEST(ShellArithmetic, ValuesAndOperators) {
    // A variable's text is evaluated as an expression of its own: with x='y+1' and y=2, x*2 is 3*2
    // = 6, not y+1*2 = 4. That makes x=x endless, hence the loop error. Branches not taken are
    // parsed but have no effects, so y stays unset and 1/0 there is no error. The assignment row
    // carries i from one expansion to the next, left to right: 5, 7, 6, 12, 4, 1, 4, 2, 10. let
    // returns 1 when its value is 0.
    check_scripts({
        testkit::script_row("echo $((2**10)) $((010)) $((0x10)) $(( )) $((1?2:3)) $((1 << 33)) $((1 << 64))",
                            "1024 8 16 0 2 8589934592 1\n"),
        testkit::script_row("echo $((2147483647+1)) $((0x7fffffff*2)) $((9223372036854775807+1))",
                            "2147483648 4294967294 -9223372036854775808\n"),
        testkit::script_row("x=-9223372036854775807; echo $(( (x-1) / -1 )) $(( (x-1) % -1 ))",
                            "-9223372036854775808 0\n"),
        testkit::script_row("x=3; echo $((x++)) $x $((++x)) $((x--)) $((--x))", "3 4 5 5 3\n"),
        testkit::script_row("x='y+1'; y=2; echo $((x*2))", "6\n"),
        testkit::script_row("echo $((0 && (y=5))) $((1 || (y=6))) $((1 ? 7 : (y=8))) ${y-unset}", "0 1 7 unset\n"),
        testkit::script_row("echo $((0 && 1/0)) $((1 ? 2 : 1/0)) $((1 ? y=9 : 3)) $y", "0 2 9 9\n"),
        testkit::script_row(
            "i=5; echo $((i+=2)) $((i-=1)) $((i*=2)) $((i/=3)) $((i%=3)) $((i<<=2)) $((i>>=1)) $((i|=8))",
            "7 6 12 4 1 4 2 10\n"),
        testkit::script_row("echo $((5>3)) $((5<3)) $((5>=5)) $((5<=4)) $((5==5)) $((5!=5)) $((!0)) $((~0)) $((-3))",
                            "1 0 1 0 1 0 1 -1 -3\n"),
        testkit::script_row("echo $((1 ? 2 ? 3 : 4 : 5)) $((0 ? 1 : 0 ? 2 : 3))", "3 3\n"),
        testkit::script_row("echo $(( -7 / 2 )) $(( -7 % 2 )) $(( -8 >> 1 )) $(( (2+3) * (4-1) ))", "-3 -1 -4 15\n"),
        testkit::script_row("echo $(( $((1+1)) * 3 )) $(( $(echo 3) + 4 ))", "6 7\n"),
        testkit::script_row("let x=3+4; echo $x; let 0; echo $?", "7\n1\n"),
        testkit::script_row("echo $((2**-1))", "", 2, "sh: line 1: exponent less than 0\n"),
        testkit::script_row("echo $((1/0))", "", 2, "sh: line 1: divide by zero\n"),
        testkit::script_row("echo $((1%0))", "", 2, "sh: line 1: divide by zero\n"),
        testkit::script_row("x=x; echo $((x))", "", 2, "sh: line 1: expression recursion loop detected\n"),
        testkit::script_row("echo $(( 1 2 ))", "", 2, "sh: line 1: arithmetic syntax error\n"),
        testkit::script_row("echo $((1?2))", "", 2, "sh: line 1: malformed ?: operator\n"),
        testkit::script_row("echo $((1a 1a 1a 1a))", "", 2, "sh: line 1: arithmetic syntax error\n"),
        testkit::script_row("echo $((!!!!!!!!1)) $((- - -1))", "1 -1\n"),
        testkit::script_row("echo $((3=4))", "", 2, "sh: line 1: arithmetic syntax error\n"),
        testkit::script_row("let", "", 2, "sh: line 1: let: expression expected\n"),
    });
}

// set -e ends the shell on a failing command unless its status is being tested: as a condition, on
// the left of && or ||, or under !. The exemption reaches into a function called that way, and a
// pipeline counts by its last command unless pipefail is set. A failing subshell or an assignment
// whose substitution fails does end the script. The EXIT trap still runs then, and the shell keeps
// status 1.
TEST(ShellEvaluator, StatusesAndControl) {
    // A subshell runs its own EXIT trap and not the one of its parent, yet $(trap) lists the
    // parent's traps so that they can be saved. Assignments before the special builtin : stay in
    // force, while those before true are undone. A command that is not found gives 127, one found
    // but not executable 126, and death by a signal 128 plus its number, so TERM gives 143. In the
    // 200000-parenthesis row, %.0s uses up one seq argument without printing it, leaving one ( for
    // each.
    check_scripts({
        testkit::script_row("false && true; echo $?", "1\n"),
        testkit::script_row("false | true; echo $?; set -o pipefail; false | true; echo $?", "0\n1\n"),
        testkit::script_row("! false; echo $?; ! true; echo $?", "0\n1\n"),
        testkit::script_row("set -e; false || true; ! false; if false; then :; fi; echo reached", "reached\n"),
        testkit::script_row("set -e; false; echo notreached", "", 1),
        testkit::script_row("set -e; f() { false; echo in; }; f; echo no", "", 1),
        testkit::script_row(
            "set -e; false && true; false | true; { false; } || echo handled; while false; do :; done; echo ok",
            "handled\nok\n"),
        testkit::script_row("set -e; f() { return 1; }; if f; then :; fi; ! f; echo tested", "tested\n"),
        testkit::script_row("set -e; (false); echo no", "", 1),
        testkit::script_row("set -e; x=$(false); echo no", "", 1),
        testkit::script_row("set -e; trap 'echo exiting' EXIT; false", "exiting\n", 1),
        testkit::script_row("(trap 'echo sub-exit' EXIT; echo in-sub); trap 'echo outer' EXIT; (echo sub)",
                            "in-sub\nsub-exit\nsub\nouter\n"),
        testkit::script_row("f() { echo in-f; exit 5; }; (f); echo $?", "in-f\n5\n"),
        testkit::script_row("var=1; f() { var=2; }; f | cat; echo $var", "1\n"),
        testkit::script_row("set -o vi; set -o | grep '^vi'", "vi              off\n"),
        testkit::script_row("set -x; x=1; echo $x", "1\n", 0, "+ x=1\n+ echo 1\n"),
        testkit::script_row(
            "for i in 1 2 3; do for j in a b; do if [ $j = b ]; then continue 2; fi; echo $i$j; done; done",
            "1a\n2a\n3a\n"),
        testkit::script_row("for i in 1 2; do for j in a; do break 5; done; echo no; done; echo after", "after\n"),
        testkit::script_row("continue; echo fine", "fine\n"),
        testkit::script_row("i=0; while [ $i -lt 3 ]; do i=$((i+1)); done; echo $i", "3\n"),
        testkit::script_row("while false; do :; done; echo $?", "0\n"),
        testkit::script_row("f() { return 3; }; f; echo $?", "3\n"),
        // Runaway recursion is an error while the stack still has room.
        testkit::script_row("f() { f; }; f; echo no", "", 2, "sh: line 1: nesting too deep\n"),
        testkit::script_row("eval \"$(printf '%.0s(' $(seq 200000))\"", "", 2, "sh: line 1: eval: nesting too deep\n"),
        testkit::script_row("f() { local x=inner; echo $x; }; x=outer; f; echo $x", "inner\nouter\n"),
        testkit::script_row("f() { local x; x=2; }; unset x; f; echo ${x-unset}", "unset\n"),
        testkit::script_row("f() { local -; set -f; }; f; case $- in *f*) echo on;; *) echo off;; esac", "off\n"),
        testkit::script_row("f() { x=changed; }; x=orig; f; echo $x", "changed\n"),
        testkit::script_row("(exit 3); echo $?", "3\n"),
        testkit::script_row("(x=1; echo $x); echo ${x-unset}", "1\nunset\n"),
        testkit::script_row("nonexistent_command_xyz; echo $?", "127\n", 0,
                            "sh: line 1: nonexistent_command_xyz: not found\n"),
        testkit::script_row("/etc; echo $?", "126\n", 0, "sh: line 1: /etc: Permission denied\n"),
        testkit::script_row("x=$(exit 3); echo $?", "3\n"),
        testkit::script_row("y=tmp :; echo ${y-unset}", "tmp\n"),
        testkit::script_row("y=tmp true; echo ${y-unset}", "unset\n"),
        testkit::script_row("y=tmp env | grep '^y='", "y=tmp\n"),
        testkit::script_row("IFS=: read a b <<EOF\nx:y\nEOF\necho \"$a|$b|$IFS\" | od -c | head -1 | tr -s ' '",
                            "0000000 x | y | \\t \\n \\n\n"),
        testkit::script_row("kill -TERM $$; echo no", "", 143),
        testkit::script_row("$QSH -c 'kill -TERM $$'; echo $?", "143\n", 0, "Terminated\n"),
        testkit::script_row("trap 'echo got USR1' USR1; kill -USR1 $$; echo after", "got USR1\nafter\n"),
        testkit::script_row("trap 'echo bye' EXIT; echo main", "main\nbye\n"),
        testkit::script_row("trap 'echo bye; exit 5' EXIT; exit 2", "bye\n", 5),
        testkit::script_row("trap 'echo x' EXIT; trap", "trap -- 'echo x' EXIT\nx\n"),
        testkit::script_row("trap 'echo x' EXIT; echo $(trap)", "trap -- 'echo x' EXIT\nx\n"),
        testkit::script_row("trap '' INT; trap", "trap -- '' INT\n"),
        testkit::script_row("trap x BADSIG; echo $?", "1\n", 0,
                            "sh: line 1: trap: BADSIG: invalid signal specification\n"),
        testkit::script_row("sleep 0 & wait; echo waited $?", "waited 0\n"),
        testkit::script_row("(exit 7) & wait $!; echo $?", "7\n"),
        testkit::script_row("wait 99999; echo $?", "127\n"),
        testkit::script_row("echo $(( $(echo 2) * 2 ))", "4\n"),
    });
}

// Redirections apply from left to right. In "echo err 2>&1 >&- | cat" the error output is first
// joined to the pipe, then standard output is closed, so the write error itself travels through
// cat and shows up as normal output. A redirection on a simple command is undone after it:
// descriptor 3, closed by exec, is open for "echo keep 3>f4" only, and the next use fails.
TEST(ShellEvaluator, Redirections) {
    testkit::scratch_dir dir;
    // Under set -C a plain > must leave this file alone, so "old" is still there; /dev/null is
    // accepted because it is not a regular file. The next row overwrites the file through >|, so
    // it has to stay after the one that expects the old text.
    dir.write("existing", "old\n");
    // A failed redirection costs an ordinary command status 1 and the script goes on, but on the
    // special builtin : it ends the shell with status 2, so its echo $? prints nothing. A
    // redirection written after a function body belongs to the function and is applied when f is
    // called. The command after a here-document operator on the same line, as in "cat <<EOF >f9;
    // cat f9", runs once the body has been read.
    check_scripts(
        {
            testkit::script_row("exec 3>f3; echo via3 >&3; exec 3>&-; cat f3", "via3\n"),
            testkit::script_row("exec 3>&-; echo keep 3>f4; echo x >&3; echo $?", "keep\n1\n", 0,
                                "sh: line 1: 3: Bad file descriptor\n"),
            testkit::script_row("echo a > f5; echo b >> f5; cat < f5", "a\nb\n"),
            testkit::script_row("set -C; echo x > existing; echo $?; cat existing", "1\nold\n", 0,
                                "sh: line 1: can't create existing: File exists\n"),
            testkit::script_row("set -C; echo ok > /dev/null; echo fine >| existing; cat existing", "fine\n"),
            testkit::script_row("cat < nonexist; echo $?", "1\n", 0, "sh: line 1: can't open nonexist: no such file\n"),
            testkit::script_row("echo > nodir/x; echo $?", "1\n", 0,
                                "sh: line 1: can't create nodir/x: nonexistent directory\n"),
            testkit::script_row("echo both &> f6; cat f6", "both\n"),
            testkit::script_row("{ echo out; echo err >&2; } >& f7; cat f7", "out\nerr\n"),
            testkit::script_row("f() { echo in f; } > f8; f; cat f8", "in f\n"),
            testkit::script_row("{ echo grouped; } > /dev/null; echo $?", "0\n"),
            testkit::script_row("exec > /dev/null; echo hidden", ""),
            testkit::script_row("echo err 2>&1 >&- | cat", "sh: line 1: echo: write error\n", 0),
            testkit::script_row("cat <<EOF >f9; cat f9\nx\nEOF", "x\n"),
            testkit::script_row("exec 4<>f10; echo rw >&4; cat f10", "rw\n"),
            testkit::script_row("x=f11; echo v > $x; cat f11", "v\n"),
            testkit::script_row("echo a | { read x; echo got $x; }", "got a\n"),
            testkit::script_row("echo 'a b c' | while read x y; do echo \"$y\"; done", "b c\n"),
            testkit::script_row("printf 'a\\nb\\n' | while read l; do echo \"<$l>\"; done", "<a>\n<b>\n"),
            testkit::script_row("while read line; do echo \"[$line]\"; done <<EOF\na\nb\nEOF", "[a]\n[b]\n"),
            testkit::script_row("exit 3 > /dev/null", "", 3),
            testkit::script_row(": > nodir/x; echo $?", "", 2,
                                "sh: line 1: can't create nodir/x: nonexistent directory\n"),
        },
        dir.path());
}

TEST(ShellStartup, ScriptsAndOptions) {
    testkit::scratch_dir dir;
    dir.write("s1.sh", "echo line1\necho $0 $1\n\n  x=$((1/0))\necho next\n");
    dir.write("s2.sh", "f() {\n  echo in f\n  nosuch\n}\nf\n. ./s3.sh\necho end\n");
    dir.write("s3.sh", "echo sourced $0\necho ${bad\n");
    // The file is executable but has no #! line, so the kernel refuses to execute it and the shell
    // must interpret it itself, passing foo on as $1.
    dir.write("noshebang", "echo no shebang $1\n", 0755);
    testkit::run_options options;
    options.cwd = dir.path();
    auto r = run_applet("sh", {"s1.sh", "arg"}, options);
    EXPECT_EQ(r.out, "line1\ns1.sh arg\n");
    EXPECT_EQ(r.err, "s1.sh: line 4: divide by zero\n");
    EXPECT_EQ(r.status, 2);
    r = run_applet("sh", {"s2.sh"}, options);
    EXPECT_EQ(r.out, "in f\nsourced s2.sh\n");
    EXPECT_EQ(r.err, "s2.sh: line 3: nosuch: not found\ns2.sh: ./s3.sh: line 2: syntax error: bad substitution\n");
    EXPECT_EQ(r.status, 2);
    // The length 9 is given explicitly because the text contains a NUL; built from the literal
    // alone, the string would stop after "ec". The shell drops the NUL while reading, so the line
    // becomes echo hi.
    dir.write("nul.sh", std::string("ec\0ho hi\n", 9));
    r = run_applet("sh", {"nul.sh"}, options);
    EXPECT_EQ(r.out, "hi\n");
    r = run_applet("sh", {"-c", "./noshebang foo; echo $?"}, options);
    EXPECT_EQ(r.out, "no shebang foo\n0\n");
    r = run_applet("sh", {"missing.sh"}, options);
    EXPECT_EQ(r.err, "sh: can't open 'missing.sh'\n");
    EXPECT_EQ(r.status, 2);
    // Without arguments the script itself comes from standard input, and exit 4 must stop the
    // shell before the last line is run.
    options.input = "echo from stdin\nexit 4\necho no\n";
    r = run_applet("sh", {}, options);
    EXPECT_EQ(r.out, "from stdin\n");
    EXPECT_EQ(r.status, 4);
    // The options object is shared by the calls in this test, so the script left from the previous
    // call is cleared before the option checks.
    options.input = "";
    r = run_applet("sh", {"-c"}, options);
    EXPECT_EQ(r.err, "sh: -c requires an argument\n");
    EXPECT_EQ(r.status, 2);
    r = run_applet("sh", {"-Z"}, options);
    EXPECT_EQ(r.err, "sh: illegal option -Z\n");
    EXPECT_EQ(r.status, 2);
    // With -n commands are parsed but not run. The unfinished if still yields status 2, which
    // shows that parsing takes place, and the empty output shows that the echo before it was not
    // executed.
    r = run_applet("sh", {"-n", "-c", "echo not run; if"}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    // Option letters may be combined: -ec sets errexit and takes the next argument as the command
    // text, so false ends the shell with status 1.
    r = run_applet("sh", {"-ec", "false; echo no"}, options);
    EXPECT_EQ(r.status, 1);
    r = run_applet("sh", {"-xc", "echo traced"}, options);
    EXPECT_EQ(r.err, "+ echo traced\n");
    options.input = "echo hi\n";
    // PS1 is set so that the prompts on the error output are known. Two are expected, one before
    // the command is read and one before the end of the input is seen. As the input is no
    // terminal, an interactive shell first reports that job control is off.
    options.env = {"PS1=$ "};
    r = run_applet("sh", {"-i"}, options);
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.err, "sh: can't access tty; job control turned off\n$ $ ");
    options.env = {};
    options.input = "echo 'a\\tb'\n";
    // -v copies each input line to the error output as it was read, so the backslash and t appear
    // there unchanged, while echo turns them into a tab on standard output.
    r = run_applet("sh", {"-v"}, options);
    EXPECT_EQ(r.out, "a\tb\n");
    EXPECT_EQ(r.err, "echo 'a\\tb'\n");
}

// A trapped signal during the read of the script runs the trap; reading goes on.
// The signal comes once the shell sleeps (in that read), the rest once the trap ran.
TEST(ShellStartup, InterruptedReadOfTheScriptContinues) {
    // The outer braces print a script piecemeal into $QSH. Its first line sets the trap; its
    // second starts a background subshell, where $$ is still the reading shell, that polls the
    // third field of /proc/$$/stat until it is S and then sends USR1. The writer holds back the
    // last line until the trap has created the file gotten, so the signal lands while the shell is
    // blocked on the pipe. The limit of 6000 sleeps of 0.01 seconds, about a minute, keeps a
    // failure from hanging the test.
    check_scripts({
        testkit::script_row("{ echo 'trap \"echo got; : >gotten\" USR1'\n"
                            "  echo '(until read -r p n state rest </proc/$$/stat; [ \"$state\" = S ]; do :; done\n"
                            "    kill -USR1 $$) &'\n"
                            "  n=0; until [ -e gotten ] || [ $n = 6000 ]; do sleep 0.01; n=$((n+1)); done\n"
                            "  echo 'echo after'; } | $QSH",
                            "got\nafter\n"),
    });
}

TEST(ShellStartup, LoginProfileFromHome) {
    testkit::scratch_dir home;
    // The shell starts in this second, empty directory, so a .profile looked up in the current
    // directory instead of HOME would not be found.
    testkit::scratch_dir elsewhere;
    home.write(".profile", "echo profile read\n");
    testkit::run_options options;
    options.cwd = elsewhere.path();
    options.env = {"HOME=" + home.path()};
    // -l makes this a login shell, and the profile must be read before the -c command runs, hence
    // the order of the two output lines.
    auto r = run_applet("sh", {"-l", "-c", "echo main"}, options);
    EXPECT_EQ(r.out, "profile read\nmain\n");
}

// Errors in special builtins such as set, unset and export end the script, whereas running them
// through command turns the error into a plain status: "unset x" on a readonly variable stops the
// shell with 1, "command unset x" prints 1 and continues. A shift beyond the argument count fails
// with 1 and leaves the arguments as they were. A bare exit in an EXIT trap returns the status
// from before the trap, so 'false; exit' after exit 5 still gives 5.
TEST(ShellBuiltins, VariablesAndOptions) {
    // OPTIND moves on only when an argument is used up. For -ab -carg -d x, a leaves it at 1
    // because b is still to come, b moves it to 2, c with its attached arg to 3 and d to 4, the
    // index of the operand x, where getopts ends with ? in o. The listing of set -o is counted as
    // 15 non-empty lines, so adding an option to it changes that row. set - switches tracing off
    // and keeps the arguments, while set + c replaces them with c.
    check_scripts({
        testkit::script_row("x=1; readonly x; x=2; echo after", "", 2, "sh: line 1: x: is read only\n"),
        testkit::script_row("readonly x=1; command unset x; echo $? $x", "1 1\n", 0,
                            "sh: line 1: unset: x: is read only\n"),
        testkit::script_row("readonly x=1; unset x; echo not reached", "", 1, "sh: line 1: unset: x: is read only\n"),
        testkit::script_row("export FOO; export -p | grep FOO", "export FOO\n"),
        testkit::script_row("export V='it'\"'\"'s'; export -p | grep V=", "export V='it'\"'\"'s'\n"),
        testkit::script_row("a=\"x y\"; readonly a; readonly -p | grep a=", "readonly a='x y'\n"),
        testkit::script_row("set -o | grep -c .; set +o | head -2", "15\nset +o errexit\nset +o noglob\n"),
        testkit::script_row("set -o errexit; set +o | grep errexit; set -o | grep '^errexit'",
                            "set -o errexit\nerrexit         on\n"),
        testkit::script_row("set -o nonopt; echo not reached", "", 1, "sh: line 1: set: illegal option -o nonopt\n"),
        testkit::script_row("command set -o nonopt; echo $?", "1\n", 0, "sh: line 1: set: illegal option -o nonopt\n"),
        testkit::script_row("set -- 1 2 3; shift; echo $@ $#; shift 2; echo $#; shift; echo $?", "2 3 2\n0\n1\n", 0,
                            "sh: line 1: shift: can't shift that many\n"),
        testkit::script_row("set -- a b; shift 3; echo $? $# $1", "1 2 a\n", 0,
                            "sh: line 1: shift: can't shift that many\n"),
        testkit::script_row(
            "set -- a b; set -; echo $# $1; set -x -; echo $# $-; set +; echo $# $1; set + c; echo $# $1",
            "2 a\n2\n2 a\n1 c\n"),
        testkit::script_row("set -n; echo not run\necho nor this", ""),
        testkit::script_row("export 1x=2", "", 2, "sh: line 1: export: 1x: bad variable name\n"),
        testkit::script_row(
            "set -- -ab -carg -d x; while getopts abc:d o; do echo \"$o ${OPTARG-u} $OPTIND\"; done; echo $o $OPTIND",
            "a u 1\nb u 2\nc arg 3\nd u 4\n? 4\n"),
        testkit::script_row("trap 'false; exit' EXIT; exit 5", "", 5),
        testkit::script_row("trap 'false; exit' EXIT; true", "", 0),
        testkit::script_row("trap 'exit 3' EXIT; exit 5", "", 3),
        testkit::script_row("trap 'false; exit' USR1; (exit 4); kill -USR1 $$; echo not reached", "", 0),
        testkit::script_row("set -- a b; set --; echo $#", "0\n"),
        testkit::script_row("x=' a'; set | grep '^x='", "x=' a'\n"),
        testkit::script_row("unset -f nosuch; unset -v x; echo $?", "0\n"),
        testkit::script_row("f() { echo f; }; unset f; f", "", 127, "sh: line 1: f: not found\n"),
        testkit::script_row("getopts ab: o -a; echo $o $OPTIND", "a 2\n"),
        testkit::script_row("set -- -a -b arg c; while getopts ab: o; do echo \"$o ${OPTARG-}\"; done; echo $OPTIND",
                            "a \nb arg\n4\n"),
        testkit::script_row("getopts :ab: o -b; echo \"$o $OPTARG\"", ": b\n"),
        testkit::script_row("getopts ab: o -c; echo \"$o ${OPTARG-unset}\"", "? unset\n", 0, "Illegal option -c\n"),
        testkit::script_row("getopts ab: o -b; echo \"$o\"", "?\n", 0, "No arg for -b option\n"),
        testkit::script_row("getopts", "", 2, "sh: line 1: getopts: usage: getopts optstring var [arg]\n"),
        testkit::script_row("eval 'echo e1; echo e2'; x=10; eval \"y=\\$x\"; echo $y", "e1\ne2\n10\n"),
        testkit::script_row("for i in 1 2 3; do eval break; done; echo $i", "1\n"),
        testkit::script_row("echo 'echo sourced $1' > s.sh; . ./s.sh arg; set -- z; . ./s.sh; echo $1",
                            "sourced arg\nsourced z\nz\n"),
        testkit::script_row(". ./nonexist", "", 2, "sh: line 1: .: can't open './nonexist'\n"),
        testkit::script_row("printf 'echo in; return 3; echo no\\n' > r.sh; f() { . ./r.sh; echo after $?; }; f",
                            "in\nafter 3\n"),
        testkit::script_row("exit abc", "", 2, "sh: line 1: exit: Illegal number: abc\n"),
        testkit::script_row("break 0", "", 2, "sh: line 1: break: Illegal number: 0\n"),
        // Loops of the caller are out of reach of a function's break or continue.
        testkit::script_row(
            "f() { break; }; g() { for j in a; do continue 3; done; echo g; }; for i in 1 2; do f; g; echo $i; done",
            "g\n1\ng\n2\n"),
        testkit::script_row("local x", "", 2, "sh: line 1: local: not in a function\n"),
    });
}

// The last variable of read gets the rest of the line, with its closing delimiter removed only if
// that rest is a single field. a:b: gives b, but a:b:: keeps b::, and an escaped colon is data and
// stays. In "a b c:" the rest b c: holds two fields, so its colon stays too, while trailing blanks
// are dropped. echo has no -n option here and prints it, but it does interpret escapes: \c ends
// the output at once, so neither the word e nor a newline follows.
TEST(ShellBuiltins, ReadEchoAndCommands) {
    // Symbolic umask modes work on the permissions, the inverse of the mask. From 022 (755), g=u
    // gives 775 and mask 0002; from 077 (700), +r gives 744 and 0033; then go=u-w gives 755 and
    // 0022. A trailing comma is accepted, a lone one is not. The second ulimit -f value is 2 to
    // the 55th, which fits 64 bits, but in 512-byte blocks it would be 2 to the 64th bytes and is
    // refused. A cd that finds its target through CDPATH prints the new directory, which is what
    // the file out captures.
    check_scripts({
        testkit::script_row("read a b; echo \"$a|$b\"", "one|two three\n", 0, "", "one two three\n"),
        testkit::script_row("read -r a; echo \"$a\"", "back\\slash\n", 0, "", "back\\slash\n"),
        testkit::script_row("read a; echo \"$a\"", "backslash\n", 0, "", "back\\slash\n"),
        testkit::script_row("read a; echo \"$a\"", "joined\n", 0, "", "join\\\ned\n"),
        testkit::script_row("read; echo \"[$REPLY]\"", "[  x  ]\n", 0, "", "  x  \n"),
        testkit::script_row("read a; echo $? \"$a\"", "1 partial\n", 0, "", "partial"),
        testkit::script_row("read -n 3 a; echo \"$a\"", "abc\n", 0, "", "abcdef\n"),
        testkit::script_row("read 1x; echo $?", "1\n", 0, "sh: line 1: read: '1x': not a valid identifier\n"),
        testkit::script_row("read -t 0.5 x", "", 2, "sh: line 1: read: invalid timeout\n"),
        // A single last field loses the one delimiter that closes it.
        testkit::script_row("IFS=': ' read x y; echo \"[$x][$y]\"", "[a][b]\n", 0, "", "a:b:\n"),
        testkit::script_row("IFS=': ' read x y; echo \"[$x][$y]\"", "[a][b]\n", 0, "", "a:b : \n"),
        testkit::script_row("IFS=: read x y; echo \"[$x][$y]\"", "[a][b::]\n", 0, "", "a:b::\n"),
        testkit::script_row("IFS=: read x y; echo \"[$x][$y]\"", "[a][b:]\n", 0, "", "a:b\\:\n"),
        testkit::script_row("IFS=': ' read x y; echo \"[$x][$y]\"", "[a][b c:]\n", 0, "", "a b c:\n"),
        testkit::script_row("IFS=': ' read x y; echo \"[$x][$y]\"", "[a][b c]\n", 0, "", "a b c  \n"),
        testkit::script_row("IFS=: read x y; echo \"[$x][$y]\"", "[a][]\n", 0, "", "a::\n"),
        testkit::script_row("read -n x a", "", 2, "sh: line 1: read: invalid count\n"),
        testkit::script_row("read -u 9 a", "", 2, "sh: line 1: read: invalid file descriptor\n"),
        testkit::script_row("read -q a", "", 2, "sh: line 1: read: illegal option -q\n"),
        testkit::script_row("read -p", "", 2, "sh: line 1: read: no arg for -p option\n"),
        testkit::script_row("echo -n x; echo 'a\\tb' 'c\\cd' e", "-n x\na\tb c"),
        testkit::script_row("echo '\\0101\\101\\x41\\q\\e'", "AAA\\q\033\n"),
        testkit::script_row("echo > /dev/full", "", 1, "sh: line 1: echo: write error\n"),
        testkit::script_row("command echo via command; command -v echo; command -v sh; command -v nosuch; echo $?",
                            "via command\necho\n/bin/sh\n127\n"),
        testkit::script_row("f() { echo func; }; command f", "", 127, "sh: line 1: f: not found\n"),
        testkit::script_row(
            "type cd export if; type nosuch; echo $?",
            "cd is a shell builtin\nexport is a special shell builtin\nif is a shell keyword\nnosuch: not found\n127\n"),
        testkit::script_row("f() { :; }; alias al='x y'; type f al", "f is a shell function\nal is an alias for x y\n"),
        testkit::script_row("hash sh; hash; type sh", "/bin/sh\nsh is a tracked alias for /bin/sh\n"),
        testkit::script_row("hash -r; hash; hash nosuch; echo $?", "1\n", 0, "sh: line 1: hash: nosuch: not found\n"),
        testkit::script_row("hash -x; echo $?; hash -- sh; hash", "2\n/bin/sh\n", 0,
                            "sh: line 1: hash: illegal option -x\n"),
        // -p searches the standard path, and a slashed name must exist to be described.
        testkit::script_row("PATH=/nonexist; command -pv sh; command -pV sh; type ./nosuch /bin/sh; echo $?",
                            "/bin/sh\nsh is /bin/sh\n./nosuch: not found\n/bin/sh is /bin/sh\n127\n"),
        testkit::script_row("alias x='echo 1' y='a b'; alias; alias x; alias nope; echo $?",
                            "x='echo 1'\ny='a b'\nx='echo 1'\n1\n", 0, "alias: nope not found\n"),
        testkit::script_row("alias x=1; unalias x; unalias x; echo $?; alias z=1; unalias -a; alias", "1\n", 0,
                            "unalias: x not found\n"),
        testkit::script_row("cd /; cd tmp; echo $PWD; cd ..; echo $PWD; cd - ; pwd", "/tmp\n/\n/tmp\n/tmp\n"),
        testkit::script_row("cd /nonexist", "", 2, "sh: line 1: cd: can't cd to /nonexist\n"),
        // A PWD that no longer names the current directory is not trusted.
        testkit::script_row("mkdir -p d/e; PWD=/usr; pwd | grep -c '^/usr$'; cd d; pwd | grep -c '/d$'; "
                            "case $OLDPWD in /usr) echo trusted;; *) echo checked;; esac",
                            "0\n1\nchecked\n"),
        testkit::script_row(
            "mkdir -p d; unset PWD; cd d; test -n \"$OLDPWD\" && echo old; cd -P ..; test -d d && echo back",
            "old\nback\n"),
        // A removed directory is still known by its logical name.
        testkit::script_row(
            "mkdir gone; cd gone; rmdir ../gone; pwd | grep -c '/gone$'; cd ..; test -d gone || echo back",
            "1\nback\n"),
        testkit::script_row(
            "mkdir -p d/e; CDPATH=/nonexist:d; cd e > out; pwd | grep -c '/d/e$'; grep -c '/d/e$' ../../out", "1\n1\n"),
        testkit::script_row("umask 022; umask; umask -S; umask u=rwx,g=rx,o=; umask; umask 9",
                            "0022\nu=rwx,g=rx,o=rx\n0027\n", 2, "sh: line 1: umask: Illegal number: 9\n"),
        testkit::script_row("umask a+q", "", 2, "sh: line 1: umask: illegal mode: a+q\n"),
        testkit::script_row(
            "umask 022; umask u+x,g=u; umask; umask 077; umask +r; umask; umask go=u-w,; umask; umask ,",
            "0002\n0033\n0022\n", 2, "sh: line 1: umask: illegal mode: ,\n"),
        testkit::script_row("ulimit -n 64; ulimit -n; ulimit -Sn; ulimit -Hn", "64\n64\n64\n"),
        testkit::script_row("ulimit -f 99999999999999999999", "", 2,
                            "sh: line 1: ulimit: invalid number '99999999999999999999'\n"),
        testkit::script_row("ulimit -f 36028797018963968; echo $?", "2\n", 0,
                            "sh: line 1: ulimit: invalid number '36028797018963968'\n"),
        testkit::script_row("ulimit -a | grep -c '^-[a-z]: '", "13\n"),
        testkit::script_row("times | grep -c '^[0-9]*m[0-9]*\\.[0-9][0-9][0-9]s [0-9]*m[0-9]*\\.[0-9][0-9][0-9]s$'",
                            "2\n"),
        testkit::script_row("test 1 -eq 1 && [ a = a ] && echo yes; [ a = b ] || echo no", "yes\nno\n"),
        testkit::script_row("printf '%s-%s\\n' a b c", "a-b\nc-\n"),
        testkit::script_row("jobs; sleep 100 & jobs; kill %1; wait %1; echo $?",
                            "[1]+  Running                    sleep 100\n143\n"),
        testkit::script_row("fg", "", 2, "sh: line 1: fg: No current job\n"),
        testkit::script_row("fg %5", "", 2, "sh: line 1: fg: %5: no such job\n"),
    });
}

// Listings are meant to be read back by the shell, and jobs may be piped.
TEST(ShellBuiltins, ListingsReadBack) {
    // Each listing is captured, the original is removed and the text is run through eval, so
    // quoting must survive quotes, blanks and newlines. A single quote is written by closing the
    // string, adding the quote inside double quotes and reopening, as in it'"'"'s. The restored
    // EXIT trap then runs at the end and prints a b and q. env proves that N is exported again,
    // not merely set. jobs must show the parent's jobs even in a pipeline, and the final kill %1
    // keeps the sleep from outliving its row.
    check_scripts({
        testkit::script_row(
            "trap \"echo \\\"a b\\\"; echo 'q'\" EXIT INT; x=$(trap); trap - EXIT INT; eval \"$x\"; trap",
            "trap -- 'echo \"a b\"; echo '\"'\"'q'\"'\" EXIT\ntrap -- 'echo \"a b\"; echo '\"'\"'q'\"'\" INT\na b\nq\n"),
        testkit::script_row(
            "export N=\"it's\nx\"; x=$(export -p); unset N; eval \"$x\"; echo \"$N\"; env | grep -c '^N='",
            "it's\nx\n1\n"),
        testkit::script_row("readonly R='a b'; readonly -p | grep ' R='", "readonly R='a b'\n"),
        testkit::script_row("sleep 100 & jobs -p | grep -c .; jobs %1 | cat; jobs -l | grep -c ' Running '; kill %1",
                            "1\n[1]+  Running                    sleep 100\n1\n"),
    });
}

}  // namespace

#include "core/testing/namespaces.h"

namespace {

// Early in boot or in a chroot there is no /proc to run this executable again.
TEST(ShellStartup, ScriptWithoutInterpreterRunsWithoutProc) {
    REQUIRE_NAMESPACES();
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer itself cannot run without /proc";
#endif
    testkit::scratch_dir dir;
    // The script prints its argument and its own name and exits with 3, so that the single output
    // shows whether arguments, $0 and status all survive when the shell interprets the file
    // itself.
    dir.write("noshebang", "echo ran $1 $0\nexit 3\n", 0755);
    testkit::namespace_options ns;
    // An empty tmpfs mounted over /proc hides /proc/self/exe, the path through which a process can
    // execute its own binary again.
    ns.setup = "mount -t tmpfs none /proc";
    testkit::run_options options;
    options.cwd = dir.path();
    // The command first checks that /proc/self/exe is really gone; without the line "no proc" the
    // rest would pass without having tested this case.
    auto r = testkit::run_in_namespaces("sh", {"-c", "test -e /proc/self/exe || echo no proc; ./noshebang x; echo $?"},
                                        ns, options);
    EXPECT_EQ(r.out, "no proc\nran x ./noshebang\n3\n");
    // The shell has to manage without /proc silently: a correct result with a message on the error
    // output still counts as a failure.
    EXPECT_EQ(r.err, "");
}

}  // namespace
