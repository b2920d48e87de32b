// The shell as scripts meet it: tables of (script, input, output, errors, status).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/runner.h"

using testkit::run_applet;

namespace {

struct script_case {
    std::string script;
    std::string out;
    int status = 0;
    std::string err = "";
    std::string input = "";
};

void run_cases(const std::vector<script_case>& cases, const std::string& cwd = "") {
    for (const script_case& c : cases) {
        testkit::run_options options;
        options.input = c.input;
        options.cwd = cwd;
        // Peers come from the system; $QSH is this shell.
        options.env = {"HOME=/home/tester", "PATH=/bin:/usr/bin", "IFS= \t\n",
                       "QSH=" + testkit::applet_link_dir() + "/sh"};
        auto r = run_applet("sh", {"-c", c.script}, options);
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
}

TEST(ShellParser, SyntaxErrorsNameTheToken) {
    run_cases({
        {"if true; then fi", "", 2, "sh: line 1: syntax error: unexpected \"fi\"\n"},
        {"echo a | | b", "", 2, "sh: line 1: syntax error: unexpected \"|\"\n"},
        {"{ echo a; )", "", 2, "sh: line 1: syntax error: unexpected \")\" (expecting \"}\")\n"},
        {"case x in", "", 2, "sh: line 1: syntax error: unexpected end of file (expecting word)\n"},
        {"for 1 in a; do :; done", "", 2, "sh: line 1: syntax error: bad for loop variable\n"},
        {"export() { :; }", "", 2, "sh: line 1: syntax error: bad function name\n"},
        {"echo \"open", "", 2, "sh: line 1: syntax error: unterminated quoted string\n"},
        {"echo ${x", "", 2, "sh: line 1: syntax error: bad substitution\n"},
        {"echo ${#x-y}", "", 2, "sh: line 1: syntax error: bad substitution\n"},
        {"echo ${x: -1}", "", 2, "sh: line 1: syntax error: bad substitution\n"},
        {"echo ${x:-a", "", 2, "sh: line 1: syntax error: missing '}'\n"},
        {"echo $((1+2", "", 2, "sh: line 1: syntax error: missing '))'\n"},
        {"echo `echo", "", 2, "sh: line 1: syntax error: EOF in backquote substitution\n"},
        {"cat <<$x\nx\n", "", 2, "sh: line 1: syntax error: illegal eof marker for << redirection\n"},
        {"cat <<" + std::string(80, 'E') + "\n", "", 2,
         "sh: line 1: syntax error: illegal eof marker for << redirection\n"},
        {"echo ok\n\nwhile do", "ok\n", 2, "sh: line 3: syntax error: unexpected \"do\"\n"},
        {"echo a;;", "", 2, "sh: line 1: syntax error: unexpected \";;\"\n"},
    });
}

TEST(ShellParser, GrammarAndWords) {
    run_cases({
        {"case x in x) ;; esac; echo $?", "0\n"},
        {"case a in (a) echo paren;; esac", "paren\n"},
        {"case ab in a|b) echo one;; ab|c) echo two;; esac", "two\n"},
        {"f() { :; }; f; echo $?", "0\n"},
        {"if false; then echo 1; elif true; then echo 2; else echo 3; fi", "2\n"},
        {"echo a &&\necho b ||\necho c", "a\nb\n"},
        {"a=1 b=2 echo a=3; echo ${a-u}", "a=3\nu\n"},
        {"echo 2>/dev/null '2'>/dev/null; echo x", "x\n"},
        {"echo a\\ b \"c d\" 'e f'", "a b c d e f\n"},
        {"echo \"a\\\"b\" 'c\"d' \"e\\$f\" \"g\\\\h\" \"i\\j\"", "a\"b c\"d e$f g\\h i\\j\n"},
        {"echo $'a\\tb\\x41\\101\\n'x", "a\tbAA\nx\n"},
        {"echo `echo \\`echo nested\\``", "nested\n"},
        {"echo # comment\necho after", "\nafter\n"},
        {"printf 'a\\0b' | od -An -c | tr -s ' '", " a \\0 b\n"},
        {"eval \"echo a$(printf '\\001')b\" | od -An -c | tr -s ' '", " a 001 b \\n\n"},
        {"alias say='echo said'\nsay it", "said it\n"},
        {"alias a1='echo x ' a2=two\na1 a2", "x two\n"},
        {"alias r='r'\nr() { echo func; }\nr", "func\n"},
        {"[[ a && b ]] 2>/dev/null; echo $?", "0\n"},
        {"alias a='unalias a; echo x'\na\na", "x\n", 127, "sh: line 3: a: not found\n"},
        {"PATH=/bin ls > /dev/null; hash", ""},
        {"mkdir f; echo 'greet() { echo hi $1; }' > f/greet; echo : > f/nodef; PATH=\"f%func:$PATH\"; "
         "greet a; greet b; nodef; echo no",
         "hi a\nhi b\n", 2, "sh: line 1: nodef not defined in f/nodef\n"},
    });
}

TEST(ShellParser, HereDocuments) {
    run_cases({
        {"cat <<EOF\nbody $HOME\nEOF", "body /home/tester\n"},
        {"cat <<'EOF'\nliteral $HOME \\n\nEOF", "literal $HOME \\n\n"},
        {"cat <<E\"OF\"\n$x\nEOF", "$x\n"},
        {"cat <<-EOF\n\t\ttabbed\n\tEOF\necho after", "tabbed\nafter\n"},
        {"cat <<EOF\nno end", "no end"},
        // The delimiter on the last line without a newline still ends the body.
        {"cat <<EOF\nbody\nEOF", "body\n"},
        {"cat <<A; cat <<B\na\nA\nb\nB", "a\nb\n"},
        {"f() { cat <<EOF\nin $1\nEOF\n}; f one; f two", "in one\nin two\n"},
        {"x=\"$(cat <<EOF\ninside\nEOF\n)\"; echo \"$x\"", "inside\n"},
        {"cat <<EOF\n\\$x \\\\ \\a \"q\"\nEOF", "$x \\ \\a \"q\"\n"},
        {"cat <<EOF | wc -c\n$(head -c 6000 /dev/zero | tr '\\0' a)\nEOF", "6001\n"},
    });
}

TEST(ShellExpansion, Parameters) {
    run_cases({
        {"set -- a b c d e f g h i j; echo $10 ${10}", "j j\n"},
        {"x=abc; echo ${#x} ${#} ${x:1:1} ${x::2}", "3 0 b ab\n"},
        {"x=a/b/c; echo ${x#*/} ${x##*/} ${x%/*} ${x%%/*}", "b/c c a/b a\n"},
        {"x=aXbXc; echo ${x/X/-} ${x//X/-}", "a-bXc a-b-c\n"},
        {"echo ${u-def} ${u:-def2} ${u+alt} x${u:+alt}", "def def2 x\n"},
        {"u=; echo ${u-def} ${u:-def2} ${u+alt} x${u:+alt}", "def2 alt x\n"},
        {"echo ${u=assigned}; echo $u", "assigned\nassigned\n"},
        {"x=hello; echo ${x:1} ${x:10}x ${x:1:100}", "ello x ello\n"},
        {"n=2; v=abcdef; echo ${v:$n} ${v:1:$n}", "cdef bc\n"},
        {"v=abc; echo ${v:1:x}", "", 2, "sh: line 1: Illegal number: x\n"},
        {"echo ${x?custom message}", "", 2, "sh: line 1: x: custom message\n"},
        {"echo ${x:?}", "", 2, "sh: line 1: x: parameter not set or null\n"},
        {"set -u; echo $undefined; echo no", "", 2, "sh: line 1: undefined: parameter not set\n"},
        {"set -u; echo \"$@\" ok", "ok\n"},
        {"v=abcabc; echo ${v#a*c} ${v##a*c} ${v%b*c} ${v%%b*c}", "abc abca a\n"},
        {"x='*'; echo \"${x#\\*}\" \"${x#\"*\"}\"", " \n"},
        {"x=abc; echo \"${x#*b}\"", "c\n"},
        {"echo \"${u-\"}\"}\" \"${u:-\"a}b\"}\" \"${u-'q'}\" ${u-'a  b'}", "} a}b 'q' a  b\n"},
        {"echo ${x:-$(echo cmd)} ${y-`echo bq`}", "cmd bq\n"},
        {"x=set; echo ${x:-$(echo notrun >&2)}", "set\n"},
        {"echo $# $0", "0 sh\n"},
        {"echo ~ ~/x \"~\" '~' ~nosuchuser", "/home/tester /home/tester/x ~ ~ ~nosuchuser\n"},
        {"x=~/a:~/b; echo $x", "/home/tester/a:/home/tester/b\n"},
        {"RANDOM=5; a=$RANDOM; RANDOM=5; b=$RANDOM; test $a = $b && echo same", "same\n"},
        {"unset RANDOM; RANDOM=7; echo $RANDOM", "7\n"},
        {"echo $$ | grep -c '^[0-9][0-9]*$'", "1\n"},
        {"$QSH -c 'echo $0 $1' a b", "a b\n"},
    });
}

TEST(ShellExpansion, FieldSplitting) {
    run_cases({
        {"IFS=:; x=a::b; set -- $x; echo $#; for a; do echo \"[$a]\"; done", "3\n[a]\n[]\n[b]\n"},
        {"IFS=' :'; x='a : b'; set -- $x; echo $#", "2\n"},
        {"x=''; set -- $x; echo $#; set -- \"$x\"; echo $#", "0\n1\n"},
        {"set --; for a in \"$@\"; do echo x; done; set -- \"$*\"; echo $#", "1\n"},
        {"set -- 'a b' c; for x in \"$@\"; do echo \"<$x>\"; done", "<a b>\n<c>\n"},
        {"set -- 'a b' c; for x in $@; do echo \"<$x>\"; done", "<a>\n<b>\n<c>\n"},
        {"set -- 'a b' c; for x in \"$*\"; do echo \"<$x>\"; done", "<a b c>\n"},
        {"set -- a b; IFS=-; echo \"$*\"; IFS=; echo \"$*\"", "a-b\nab\n"},
        {"set -- '' ''; echo $#; set -- \"$@\"; echo $#", "2\n2\n"},
        {"x=\" a b \"; set -- $x; echo $#", "2\n"},
        {"echo \"${x:-a b}\" | wc -w; echo ${x:-a b} | wc -w", "2\n2\n"},
        {"set -- a b; f() { echo $#; }; f \"$@\" \"${1+\"$@\"}\"", "4\n"},
        {"echo $(printf 'a\\n\\n')", "a\n"},
        {"x=$(printf 'a\\nb'); echo \"$x\"", "a\nb\n"},
        {"IFS=: read a b c <<EOF\n1:2:3:4\nEOF\necho \"$a $b $c\"", "1 2 3:4\n"},
    });
}

// A word that is one variable alone takes a shorter road: it must give the
// same fields as the general one.
TEST(ShellExpansion, LoneVariables) {
    testkit::scratch_dir dir;
    dir.write("abc", "");
    run_cases(
        {
            {"x=1; x=2 echo $x \"$x\"", "1 1\n"},
            {"y='a b'; set -- $y; echo $#; set -- \"$y\"; echo $#", "2\n1\n"},
            {"z=; set -- $z; echo $#; set -- \"$z\"; echo $#; set -- $unset; echo $#; set -- \"$unset\"; echo $#",
             "0\n1\n0\n1\n"},
            {"IFS=:; w=a:b; set -- $w; echo $#; IFS=; v='a b'; set -- $v; echo $#", "2\n1\n"},
            {"s='[x]'; echo $s \"$s\"; q='a?c'; echo $q \"$q\"", "[x] [x]\nabc a?c\n"},
            {"t='a\\\\b'; printf '%s\\n' $t \"$t\"", "a\\\\b\na\\\\b\n"},
            {"set -u; x=ok; echo $x \"$x\"; echo \"$nope\"", "ok ok\n", 2, "sh: line 1: nope: parameter not set\n"},
            {"w=abc; case $w in abc) echo hit;; esac; case \"$w\" in a*) echo glob;; esac", "hit\nglob\n"},
        },
        dir.path());
}

TEST(ShellExpansion, Pathnames) {
    testkit::scratch_dir dir;
    dir.write("b.txt", "");
    dir.write("a.txt", "");
    dir.write(".hidden", "");
    run_cases(
        {
            {"echo *.txt", "a.txt b.txt\n"},
            {"echo *.none", "*.none\n"},
            {"set -f; echo *.txt", "*.txt\n"},
            {"echo .h*", ".hidden\n"},
            {"echo \"*\".txt '*'.txt \\*.txt", "*.txt *.txt *.txt\n"},
            {"x='*.txt'; echo $x \"$x\"", "a.txt b.txt *.txt\n"},
            // Matched paths far longer than any fixed buffer.
            {"d=$(printf '%0200d' 0); p=.; for i in 1 2 3 4 5 6 7 8 9 10 11 12; do p=$p/$d; done; mkdir -p $p; "
             ": > $p/f; echo ./*/*/*/*/*/*/*/*/*/*/*/*/f | wc -c",
             "2416\n"},
            {"echo ./[ab].txt", "./a.txt ./b.txt\n"},
            {"echo [", "[\n"},
            {"case abc in a*) echo match;; esac; case '*' in \\*) echo lit;; esac", "match\nlit\n"},
            {"x='*'; case abc in $x) echo globvar;; esac; case abc in \"$x\") echo no;; esac", "globvar\n"},
        },
        dir.path());
}

TEST(ShellArithmetic, ValuesAndOperators) {
    run_cases({
        {"echo $((2**10)) $((010)) $((0x10)) $(( )) $((1?2:3)) $((1 << 33)) $((1 << 64))",
         "1024 8 16 0 2 8589934592 1\n"},
        {"echo $((2147483647+1)) $((0x7fffffff*2)) $((9223372036854775807+1))",
         "2147483648 4294967294 -9223372036854775808\n"},
        {"x=-9223372036854775807; echo $(( (x-1) / -1 )) $(( (x-1) % -1 ))", "-9223372036854775808 0\n"},
        {"x=3; echo $((x++)) $x $((++x)) $((x--)) $((--x))", "3 4 5 5 3\n"},
        {"x='y+1'; y=2; echo $((x*2))", "6\n"},
        {"echo $((0 && (y=5))) $((1 || (y=6))) $((1 ? 7 : (y=8))) ${y-unset}", "0 1 7 unset\n"},
        {"echo $((0 && 1/0)) $((1 ? 2 : 1/0)) $((1 ? y=9 : 3)) $y", "0 2 9 9\n"},
        {"i=5; echo $((i+=2)) $((i-=1)) $((i*=2)) $((i/=3)) $((i%=3)) $((i<<=2)) $((i>>=1)) $((i|=8))",
         "7 6 12 4 1 4 2 10\n"},
        {"echo $((5>3)) $((5<3)) $((5>=5)) $((5<=4)) $((5==5)) $((5!=5)) $((!0)) $((~0)) $((-3))",
         "1 0 1 0 1 0 1 -1 -3\n"},
        {"echo $((1 ? 2 ? 3 : 4 : 5)) $((0 ? 1 : 0 ? 2 : 3))", "3 3\n"},
        {"echo $(( -7 / 2 )) $(( -7 % 2 )) $(( -8 >> 1 )) $(( (2+3) * (4-1) ))", "-3 -1 -4 15\n"},
        {"echo $(( $((1+1)) * 3 )) $(( $(echo 3) + 4 ))", "6 7\n"},
        {"let x=3+4; echo $x; let 0; echo $?", "7\n1\n"},
        {"echo $((2**-1))", "", 2, "sh: line 1: exponent less than 0\n"},
        {"echo $((1/0))", "", 2, "sh: line 1: divide by zero\n"},
        {"echo $((1%0))", "", 2, "sh: line 1: divide by zero\n"},
        {"x=x; echo $((x))", "", 2, "sh: line 1: expression recursion loop detected\n"},
        {"echo $(( 1 2 ))", "", 2, "sh: line 1: arithmetic syntax error\n"},
        {"echo $((1?2))", "", 2, "sh: line 1: malformed ?: operator\n"},
        {"echo $((1a 1a 1a 1a))", "", 2, "sh: line 1: arithmetic syntax error\n"},
        {"echo $((!!!!!!!!1)) $((- - -1))", "1 -1\n"},
        {"echo $((3=4))", "", 2, "sh: line 1: arithmetic syntax error\n"},
        {"let", "", 2, "sh: line 1: let: expression expected\n"},
    });
}

TEST(ShellEvaluator, StatusesAndControl) {
    run_cases({
        {"false && true; echo $?", "1\n"},
        {"false | true; echo $?; set -o pipefail; false | true; echo $?", "0\n1\n"},
        {"! false; echo $?; ! true; echo $?", "0\n1\n"},
        {"set -e; false || true; ! false; if false; then :; fi; echo reached", "reached\n"},
        {"set -e; false; echo notreached", "", 1},
        {"set -e; f() { false; echo in; }; f; echo no", "", 1},
        {"set -e; false && true; false | true; { false; } || echo handled; while false; do :; done; echo ok",
         "handled\nok\n"},
        {"set -e; f() { return 1; }; if f; then :; fi; ! f; echo tested", "tested\n"},
        {"set -e; (false); echo no", "", 1},
        {"set -e; x=$(false); echo no", "", 1},
        {"set -e; trap 'echo exiting' EXIT; false", "exiting\n", 1},
        {"(trap 'echo sub-exit' EXIT; echo in-sub); trap 'echo outer' EXIT; (echo sub)",
         "in-sub\nsub-exit\nsub\nouter\n"},
        {"f() { echo in-f; exit 5; }; (f); echo $?", "in-f\n5\n"},
        {"var=1; f() { var=2; }; f | cat; echo $var", "1\n"},
        {"set -o vi; set -o | grep '^vi'", "vi              off\n"},
        {"set -x; x=1; echo $x", "1\n", 0, "+ x=1\n+ echo 1\n"},
        {"for i in 1 2 3; do for j in a b; do if [ $j = b ]; then continue 2; fi; echo $i$j; done; done",
         "1a\n2a\n3a\n"},
        {"for i in 1 2; do for j in a; do break 5; done; echo no; done; echo after", "after\n"},
        {"continue; echo fine", "fine\n"},
        {"i=0; while [ $i -lt 3 ]; do i=$((i+1)); done; echo $i", "3\n"},
        {"while false; do :; done; echo $?", "0\n"},
        {"f() { return 3; }; f; echo $?", "3\n"},
        // Runaway recursion is an error while the stack still has room.
        {"f() { f; }; f; echo no", "", 2, "sh: line 1: nesting too deep\n"},
        {"eval \"$(printf '%.0s(' $(seq 200000))\"", "", 2, "sh: line 1: eval: nesting too deep\n"},
        {"f() { local x=inner; echo $x; }; x=outer; f; echo $x", "inner\nouter\n"},
        {"f() { local x; x=2; }; unset x; f; echo ${x-unset}", "unset\n"},
        {"f() { local -; set -f; }; f; case $- in *f*) echo on;; *) echo off;; esac", "off\n"},
        {"f() { x=changed; }; x=orig; f; echo $x", "changed\n"},
        {"(exit 3); echo $?", "3\n"},
        {"(x=1; echo $x); echo ${x-unset}", "1\nunset\n"},
        {"nonexistent_command_xyz; echo $?", "127\n", 0, "sh: line 1: nonexistent_command_xyz: not found\n"},
        {"/etc; echo $?", "126\n", 0, "sh: line 1: /etc: Permission denied\n"},
        {"x=$(exit 3); echo $?", "3\n"},
        {"y=tmp :; echo ${y-unset}", "tmp\n"},
        {"y=tmp true; echo ${y-unset}", "unset\n"},
        {"y=tmp env | grep '^y='", "y=tmp\n"},
        {"IFS=: read a b <<EOF\nx:y\nEOF\necho \"$a|$b|$IFS\" | od -c | head -1 | tr -s ' '",
         "0000000 x | y | \\t \\n \\n\n"},
        {"kill -TERM $$; echo no", "", 143},
        {"$QSH -c 'kill -TERM $$'; echo $?", "143\n", 0, "Terminated\n"},
        {"trap 'echo got USR1' USR1; kill -USR1 $$; echo after", "got USR1\nafter\n"},
        {"trap 'echo bye' EXIT; echo main", "main\nbye\n"},
        {"trap 'echo bye; exit 5' EXIT; exit 2", "bye\n", 5},
        {"trap 'echo x' EXIT; trap", "trap -- 'echo x' EXIT\nx\n"},
        {"trap 'echo x' EXIT; echo $(trap)", "trap -- 'echo x' EXIT\nx\n"},
        {"trap '' INT; trap", "trap -- '' INT\n"},
        {"trap x BADSIG; echo $?", "1\n", 0, "sh: line 1: trap: BADSIG: invalid signal specification\n"},
        {"sleep 0 & wait; echo waited $?", "waited 0\n"},
        {"(exit 7) & wait $!; echo $?", "7\n"},
        {"wait 99999; echo $?", "127\n"},
        {"echo $(( $(echo 2) * 2 ))", "4\n"},
    });
}

TEST(ShellEvaluator, Redirections) {
    testkit::scratch_dir dir;
    dir.write("existing", "old\n");
    run_cases(
        {
            {"exec 3>f3; echo via3 >&3; exec 3>&-; cat f3", "via3\n"},
            {"exec 3>&-; echo keep 3>f4; echo x >&3; echo $?", "keep\n1\n", 0, "sh: line 1: 3: Bad file descriptor\n"},
            {"echo a > f5; echo b >> f5; cat < f5", "a\nb\n"},
            {"set -C; echo x > existing; echo $?; cat existing", "1\nold\n", 0,
             "sh: line 1: can't create existing: File exists\n"},
            {"set -C; echo ok > /dev/null; echo fine >| existing; cat existing", "fine\n"},
            {"cat < nonexist; echo $?", "1\n", 0, "sh: line 1: can't open nonexist: no such file\n"},
            {"echo > nodir/x; echo $?", "1\n", 0, "sh: line 1: can't create nodir/x: nonexistent directory\n"},
            {"echo both &> f6; cat f6", "both\n"},
            {"{ echo out; echo err >&2; } >& f7; cat f7", "out\nerr\n"},
            {"f() { echo in f; } > f8; f; cat f8", "in f\n"},
            {"{ echo grouped; } > /dev/null; echo $?", "0\n"},
            {"exec > /dev/null; echo hidden", ""},
            {"echo err 2>&1 >&- | cat", "sh: line 1: echo: write error\n", 0},
            {"cat <<EOF >f9; cat f9\nx\nEOF", "x\n"},
            {"exec 4<>f10; echo rw >&4; cat f10", "rw\n"},
            {"x=f11; echo v > $x; cat f11", "v\n"},
            {"echo a | { read x; echo got $x; }", "got a\n"},
            {"echo 'a b c' | while read x y; do echo \"$y\"; done", "b c\n"},
            {"printf 'a\\nb\\n' | while read l; do echo \"<$l>\"; done", "<a>\n<b>\n"},
            {"while read line; do echo \"[$line]\"; done <<EOF\na\nb\nEOF", "[a]\n[b]\n"},
            {"exit 3 > /dev/null", "", 3},
            {": > nodir/x; echo $?", "", 2, "sh: line 1: can't create nodir/x: nonexistent directory\n"},
        },
        dir.path());
}

TEST(ShellStartup, ScriptsAndOptions) {
    testkit::scratch_dir dir;
    dir.write("s1.sh", "echo line1\necho $0 $1\n\n  x=$((1/0))\necho next\n");
    dir.write("s2.sh", "f() {\n  echo in f\n  nosuch\n}\nf\n. ./s3.sh\necho end\n");
    dir.write("s3.sh", "echo sourced $0\necho ${bad\n");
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
    dir.write("nul.sh", std::string("ec\0ho hi\n", 9));
    r = run_applet("sh", {"nul.sh"}, options);
    EXPECT_EQ(r.out, "hi\n");
    r = run_applet("sh", {"-c", "./noshebang foo; echo $?"}, options);
    EXPECT_EQ(r.out, "no shebang foo\n0\n");
    r = run_applet("sh", {"missing.sh"}, options);
    EXPECT_EQ(r.err, "sh: can't open 'missing.sh'\n");
    EXPECT_EQ(r.status, 2);
    options.input = "echo from stdin\nexit 4\necho no\n";
    r = run_applet("sh", {}, options);
    EXPECT_EQ(r.out, "from stdin\n");
    EXPECT_EQ(r.status, 4);
    options.input = "";
    r = run_applet("sh", {"-c"}, options);
    EXPECT_EQ(r.err, "sh: -c requires an argument\n");
    EXPECT_EQ(r.status, 2);
    r = run_applet("sh", {"-Z"}, options);
    EXPECT_EQ(r.err, "sh: illegal option -Z\n");
    EXPECT_EQ(r.status, 2);
    r = run_applet("sh", {"-n", "-c", "echo not run; if"}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    r = run_applet("sh", {"-ec", "false; echo no"}, options);
    EXPECT_EQ(r.status, 1);
    r = run_applet("sh", {"-xc", "echo traced"}, options);
    EXPECT_EQ(r.err, "+ echo traced\n");
    options.input = "echo hi\n";
    options.env = {"PS1=$ "};
    r = run_applet("sh", {"-i"}, options);
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.err, "sh: can't access tty; job control turned off\n$ $ ");
    options.env = {};
    options.input = "echo 'a\\tb'\n";
    r = run_applet("sh", {"-v"}, options);
    EXPECT_EQ(r.out, "a\tb\n");
    EXPECT_EQ(r.err, "echo 'a\\tb'\n");
}

// A trapped signal during the read of the script runs the trap; reading goes on.
TEST(ShellStartup, InterruptedReadOfTheScriptContinues) {
    run_cases({
        {"{ echo 'trap \"echo got\" USR1'; echo '(sleep 1; kill -USR1 $$) &'; sleep 2; echo 'echo after'; } | $QSH",
         "got\nafter\n"},
    });
}

TEST(ShellStartup, LoginProfileFromHome) {
    testkit::scratch_dir home;
    testkit::scratch_dir elsewhere;
    home.write(".profile", "echo profile read\n");
    testkit::run_options options;
    options.cwd = elsewhere.path();
    options.env = {"HOME=" + home.path()};
    auto r = run_applet("sh", {"-l", "-c", "echo main"}, options);
    EXPECT_EQ(r.out, "profile read\nmain\n");
}

TEST(ShellBuiltins, VariablesAndOptions) {
    run_cases({
        {"x=1; readonly x; x=2; echo after", "", 2, "sh: line 1: x: is read only\n"},
        {"readonly x=1; command unset x; echo $? $x", "1 1\n", 0, "sh: line 1: unset: x: is read only\n"},
        {"readonly x=1; unset x; echo not reached", "", 1, "sh: line 1: unset: x: is read only\n"},
        {"export FOO; export -p | grep FOO", "export FOO\n"},
        {"export V='it'\"'\"'s'; export -p | grep V=", "export V='it'\"'\"'s'\n"},
        {"a=\"x y\"; readonly a; readonly -p | grep a=", "readonly a='x y'\n"},
        {"set -o | grep -c .; set +o | head -2", "15\nset +o errexit\nset +o noglob\n"},
        {"set -o errexit; set +o | grep errexit; set -o | grep '^errexit'", "set -o errexit\nerrexit         on\n"},
        {"set -o nonopt; echo not reached", "", 1, "sh: line 1: set: illegal option -o nonopt\n"},
        {"command set -o nonopt; echo $?", "1\n", 0, "sh: line 1: set: illegal option -o nonopt\n"},
        {"set -- 1 2 3; shift; echo $@ $#; shift 2; echo $#; shift; echo $?", "2 3 2\n0\n1\n", 0,
         "sh: line 1: shift: can't shift that many\n"},
        {"set -- a b; shift 3; echo $? $# $1", "1 2 a\n", 0, "sh: line 1: shift: can't shift that many\n"},
        {"set -- a b; set -; echo $# $1; set -x -; echo $# $-; set +; echo $# $1; set + c; echo $# $1",
         "2 a\n2\n2 a\n1 c\n"},
        {"set -n; echo not run\necho nor this", ""},
        {"export 1x=2", "", 2, "sh: line 1: export: 1x: bad variable name\n"},
        {"set -- -ab -carg -d x; while getopts abc:d o; do echo \"$o ${OPTARG-u} $OPTIND\"; done; echo $o $OPTIND",
         "a u 1\nb u 2\nc arg 3\nd u 4\n? 4\n"},
        {"trap 'false; exit' EXIT; exit 5", "", 5},
        {"trap 'false; exit' EXIT; true", "", 0},
        {"trap 'exit 3' EXIT; exit 5", "", 3},
        {"trap 'false; exit' USR1; (exit 4); kill -USR1 $$; echo not reached", "", 0},
        {"set -- a b; set --; echo $#", "0\n"},
        {"x=' a'; set | grep '^x='", "x=' a'\n"},
        {"unset -f nosuch; unset -v x; echo $?", "0\n"},
        {"f() { echo f; }; unset f; f", "", 127, "sh: line 1: f: not found\n"},
        {"getopts ab: o -a; echo $o $OPTIND", "a 2\n"},
        {"set -- -a -b arg c; while getopts ab: o; do echo \"$o ${OPTARG-}\"; done; echo $OPTIND", "a \nb arg\n4\n"},
        {"getopts :ab: o -b; echo \"$o $OPTARG\"", ": b\n"},
        {"getopts ab: o -c; echo \"$o ${OPTARG-unset}\"", "? unset\n", 0, "Illegal option -c\n"},
        {"getopts ab: o -b; echo \"$o\"", "?\n", 0, "No arg for -b option\n"},
        {"getopts", "", 2, "sh: line 1: getopts: usage: getopts optstring var [arg]\n"},
        {"eval 'echo e1; echo e2'; x=10; eval \"y=\\$x\"; echo $y", "e1\ne2\n10\n"},
        {"for i in 1 2 3; do eval break; done; echo $i", "1\n"},
        {"echo 'echo sourced $1' > s.sh; . ./s.sh arg; set -- z; . ./s.sh; echo $1", "sourced arg\nsourced z\nz\n"},
        {". ./nonexist", "", 2, "sh: line 1: .: can't open './nonexist'\n"},
        {"printf 'echo in; return 3; echo no\\n' > r.sh; f() { . ./r.sh; echo after $?; }; f", "in\nafter 3\n"},
        {"exit abc", "", 2, "sh: line 1: exit: Illegal number: abc\n"},
        {"break 0", "", 2, "sh: line 1: break: Illegal number: 0\n"},
        // Loops of the caller are out of reach of a function's break or continue.
        {"f() { break; }; g() { for j in a; do continue 3; done; echo g; }; for i in 1 2; do f; g; echo $i; done",
         "g\n1\ng\n2\n"},
        {"local x", "", 2, "sh: line 1: local: not in a function\n"},
    });
}

TEST(ShellBuiltins, ReadEchoAndCommands) {
    run_cases({
        {"read a b; echo \"$a|$b\"", "one|two three\n", 0, "", "one two three\n"},
        {"read -r a; echo \"$a\"", "back\\slash\n", 0, "", "back\\slash\n"},
        {"read a; echo \"$a\"", "backslash\n", 0, "", "back\\slash\n"},
        {"read a; echo \"$a\"", "joined\n", 0, "", "join\\\ned\n"},
        {"read; echo \"[$REPLY]\"", "[  x  ]\n", 0, "", "  x  \n"},
        {"read a; echo $? \"$a\"", "1 partial\n", 0, "", "partial"},
        {"read -n 3 a; echo \"$a\"", "abc\n", 0, "", "abcdef\n"},
        {"read 1x; echo $?", "1\n", 0, "sh: line 1: read: '1x': not a valid identifier\n"},
        {"read -t 0.5 x", "", 2, "sh: line 1: read: invalid timeout\n"},
        // A single last field loses the one delimiter that closes it.
        {"IFS=': ' read x y; echo \"[$x][$y]\"", "[a][b]\n", 0, "", "a:b:\n"},
        {"IFS=': ' read x y; echo \"[$x][$y]\"", "[a][b]\n", 0, "", "a:b : \n"},
        {"IFS=: read x y; echo \"[$x][$y]\"", "[a][b::]\n", 0, "", "a:b::\n"},
        {"IFS=: read x y; echo \"[$x][$y]\"", "[a][b:]\n", 0, "", "a:b\\:\n"},
        {"IFS=': ' read x y; echo \"[$x][$y]\"", "[a][b c:]\n", 0, "", "a b c:\n"},
        {"IFS=': ' read x y; echo \"[$x][$y]\"", "[a][b c]\n", 0, "", "a b c  \n"},
        {"IFS=: read x y; echo \"[$x][$y]\"", "[a][]\n", 0, "", "a::\n"},
        {"read -n x a", "", 2, "sh: line 1: read: invalid count\n"},
        {"read -u 9 a", "", 2, "sh: line 1: read: invalid file descriptor\n"},
        {"read -q a", "", 2, "sh: line 1: read: illegal option -q\n"},
        {"read -p", "", 2, "sh: line 1: read: no arg for -p option\n"},
        {"echo -n x; echo 'a\\tb' 'c\\cd' e", "-n x\na\tb c"},
        {"echo '\\0101\\101\\x41\\q\\e'", "AAA\\q\033\n"},
        {"echo > /dev/full", "", 1, "sh: line 1: echo: write error\n"},
        {"command echo via command; command -v echo; command -v sh; command -v nosuch; echo $?",
         "via command\necho\n/bin/sh\n127\n"},
        {"f() { echo func; }; command f", "", 127, "sh: line 1: f: not found\n"},
        {"type cd export if; type nosuch; echo $?",
         "cd is a shell builtin\nexport is a special shell builtin\nif is a shell keyword\nnosuch: not found\n127\n"},
        {"f() { :; }; alias al='x y'; type f al", "f is a shell function\nal is an alias for x y\n"},
        {"hash sh; hash; type sh", "/bin/sh\nsh is a tracked alias for /bin/sh\n"},
        {"hash -r; hash; hash nosuch; echo $?", "1\n", 0, "sh: line 1: hash: nosuch: not found\n"},
        {"hash -x; echo $?; hash -- sh; hash", "2\n/bin/sh\n", 0, "sh: line 1: hash: illegal option -x\n"},
        // -p searches the standard path, and a slashed name must exist to be described.
        {"PATH=/nonexist; command -pv sh; command -pV sh; type ./nosuch /bin/sh; echo $?",
         "/bin/sh\nsh is /bin/sh\n./nosuch: not found\n/bin/sh is /bin/sh\n127\n"},
        {"alias x='echo 1' y='a b'; alias; alias x; alias nope; echo $?", "x='echo 1'\ny='a b'\nx='echo 1'\n1\n", 0,
         "alias: nope not found\n"},
        {"alias x=1; unalias x; unalias x; echo $?; alias z=1; unalias -a; alias", "1\n", 0, "unalias: x not found\n"},
        {"cd /; cd tmp; echo $PWD; cd ..; echo $PWD; cd - ; pwd", "/tmp\n/\n/tmp\n/tmp\n"},
        {"cd /nonexist", "", 2, "sh: line 1: cd: can't cd to /nonexist\n"},
        // A PWD that no longer names the current directory is not trusted.
        {"mkdir -p d/e; PWD=/usr; pwd | grep -c '^/usr$'; cd d; pwd | grep -c '/d$'; "
         "case $OLDPWD in /usr) echo trusted;; *) echo checked;; esac",
         "0\n1\nchecked\n"},
        {"mkdir -p d; unset PWD; cd d; test -n \"$OLDPWD\" && echo old; cd -P ..; test -d d && echo back",
         "old\nback\n"},
        // A removed directory is still known by its logical name.
        {"mkdir gone; cd gone; rmdir ../gone; pwd | grep -c '/gone$'; cd ..; test -d gone || echo back", "1\nback\n"},
        {"mkdir -p d/e; CDPATH=/nonexist:d; cd e > out; pwd | grep -c '/d/e$'; grep -c '/d/e$' ../../out", "1\n1\n"},
        {"umask 022; umask; umask -S; umask u=rwx,g=rx,o=; umask; umask 9", "0022\nu=rwx,g=rx,o=rx\n0027\n", 2,
         "sh: line 1: umask: Illegal number: 9\n"},
        {"umask a+q", "", 2, "sh: line 1: umask: illegal mode: a+q\n"},
        {"umask 022; umask u+x,g=u; umask; umask 077; umask +r; umask; umask go=u-w,; umask; umask ,",
         "0002\n0033\n0022\n", 2, "sh: line 1: umask: illegal mode: ,\n"},
        {"ulimit -n 64; ulimit -n; ulimit -Sn; ulimit -Hn", "64\n64\n64\n"},
        {"ulimit -f 99999999999999999999", "", 2, "sh: line 1: ulimit: invalid number '99999999999999999999'\n"},
        {"ulimit -f 36028797018963968; echo $?", "2\n", 0, "sh: line 1: ulimit: invalid number '36028797018963968'\n"},
        {"ulimit -a | grep -c '^-[a-z]: '", "13\n"},
        {"times | grep -c '^[0-9]*m[0-9]*\\.[0-9][0-9][0-9]s [0-9]*m[0-9]*\\.[0-9][0-9][0-9]s$'", "2\n"},
        {"test 1 -eq 1 && [ a = a ] && echo yes; [ a = b ] || echo no", "yes\nno\n"},
        {"printf '%s-%s\\n' a b c", "a-b\nc-\n"},
        {"jobs; sleep 1 & jobs; kill %1; wait %1; echo $?", "[1]+  Running                    sleep 1\n143\n"},
        {"fg", "", 2, "sh: line 1: fg: No current job\n"},
        {"fg %5", "", 2, "sh: line 1: fg: %5: no such job\n"},
    });
}

// Listings are meant to be read back by the shell, and jobs may be piped.
TEST(ShellBuiltins, ListingsReadBack) {
    run_cases({
        {"trap \"echo \\\"a b\\\"; echo 'q'\" EXIT INT; x=$(trap); trap - EXIT INT; eval \"$x\"; trap",
         "trap -- 'echo \"a b\"; echo '\"'\"'q'\"'\" EXIT\ntrap -- 'echo \"a b\"; echo '\"'\"'q'\"'\" INT\na b\nq\n"},
        {"export N=\"it's\nx\"; x=$(export -p); unset N; eval \"$x\"; echo \"$N\"; env | grep -c '^N='",
         "it's\nx\n1\n"},
        {"readonly R='a b'; readonly -p | grep ' R='", "readonly R='a b'\n"},
        {"sleep 1 & jobs -p | grep -c .; jobs %1 | cat; jobs -l | grep -c ' Running '; kill %1",
         "1\n[1]+  Running                    sleep 1\n1\n"},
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
    dir.write("noshebang", "echo ran $1 $0\nexit 3\n", 0755);
    testkit::namespace_options ns;
    ns.setup = "mount -t tmpfs none /proc";
    testkit::run_options options;
    options.cwd = dir.path();
    auto r = testkit::run_in_namespaces("sh", {"-c", "test -e /proc/self/exe || echo no proc; ./noshebang x; echo $?"},
                                        ns, options);
    EXPECT_EQ(r.out, "no proc\nran x ./noshebang\n3\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
