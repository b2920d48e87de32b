// The shell against the rules of the POSIX Shell Command Language, one row per
// rule: the script, what it must print, its status and its errors. Each row
// is also run by dash, when the machine has it, and must print the same and
// end the same there, unless the row says where dash departs from POSIX.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/rows.h"
#include "core/testing/runner.h"

namespace {

using testkit::applet_row;

// These two phrases are both text for the reader and switches: check searches each label for them
// to decide how dash is treated. A label that contained one by chance would change how its row is
// run.
const char dash_departs[] = "dash departs from POSIX: ";
const char any_failure[] = "(any failing status)";

// A rule of the language as a row: TEXT names it when it fails.
applet_row rule(const std::string& text, const std::string& script, const std::string& out, int status = 0,
                const std::string& err = "") {
    // The script ends up in args[1] of the row, which is where check fetches it for dash.
    applet_row row = testkit::script_row(script, out, status, err);
    row.label = text;
    return row;
}

// A rule that dash does not follow (WHY says how): only this shell is held to it.
applet_row rule_dash_departs(const std::string& text, const std::string& why, const std::string& script,
                             const std::string& out, int status = 0, const std::string& err = "") {
    // The reason goes into the label, so it is on record beside the rule, and the phrase before it
    // makes check leave the row out of the dash run. The row still counts in full for this shell.
    return rule(text + " (" + dash_departs + why + ")", script, out, status, err);
}

// A rule whose failing status POSIX leaves open: dash must fail too, with any status.
applet_row rule_status_open(const std::string& text, const std::string& script, const std::string& out, int status,
                            const std::string& err) {
    // Status and err are still what this shell must give; the phrase added to the label loosens
    // the comparison for dash alone.
    return rule(text + " " + any_failure, script, out, status, err);
}

// Runs the rows twice: first all of them through this shell, then one by one through dash with the
// same script and input. The second pass guards the table itself, since a wrong expectation would
// show up as a difference from dash.
void check(const std::vector<applet_row>& rows) {
    testkit::check_rows("sh", rows);
    // On a machine without dash the test ends here quietly, with only this shell's results.
    if (!testkit::path_exists("/bin/dash")) return;
    for (const applet_row& row : rows) {
        if (row.label.find(dash_departs) != std::string::npos) continue;
        // Names the row and says that dash was running, because the EXPECT lines below would not
        // tell which script failed. The trace lasts for one turn of the loop.
        SCOPED_TRACE("dash: " + row.label);
        testkit::run_options options;
        options.input = row.input;
        auto r = testkit::run_program("/bin/dash", {"dash", "-c", row.args[1]}, options);
        EXPECT_EQ(r.out, row.out);
        // Any status but 0 will do for such a row, whereas other rows need the exact number.
        if (row.label.find(any_failure) != std::string::npos) EXPECT_NE(r.status, 0);
        else EXPECT_EQ(r.status, row.status);
        // Compares only whether something was written to standard error, because the two shells
        // word their messages differently. The text is printed when the check fails.
        EXPECT_EQ(r.err.empty(), row.err.empty()) << r.err;
    }
}

// 2.3, 2.4: a reserved word is recognised where the grammar allows one: after
// ;, a newline, && and the like, and after the end of a compound command.
TEST(PosixShell, ReservedWordsAfterCompoundCommands) {
    // In "fi fi" the second word closes the outer if without a ";", because the first has just
    // ended a compound command. After "echo" the same words are plain arguments. Where a word is
    // not reserved the shell looks for a command of that name, so a quoted "if" and "{echo}" give
    // 127; their messages go to /dev/null and only the printed status counts. "echo a; fi" expects
    // no output at all: the line is parsed as a whole before any of it runs, so the error also
    // stops the echo in front of it.
    check({
        rule("fi right after fi", "if true; then if true; then echo in; fi fi", "in\n"),
        rule("done right after done", "for i in 1; do for j in 2; do echo $i$j; done done", "12\n"),
        rule("esac right after fi", "case a in a) if true; then echo c; fi esac", "c\n"),
        rule("} right after }", "{ { echo br; } }", "br\n"),
        rule("fi right after }", "if true; then { echo H; } fi", "H\n"),
        rule("} right after done in a function body", "f() { for i in 1; do echo f$i; done }; f", "f1\n"),
        rule("then right after }", "if { echo foo; } then echo bar; fi", "foo\nbar\n"),
        rule("then right after )", "if (true) then echo p; fi", "p\n"),
        rule("do right after }", "while { false; } do :; done; echo w", "w\n"),
        rule("done right after esac", "for i in a; do case $i in a) echo a;; esac done", "a\n"),
        rule("elif and else right after fi and }",
             "if false; then :; elif { true; } then if :; then echo e; fi else :; fi", "e\n"),
        rule("a reserved word as an argument is a word", "echo if then fi done esac { }", "if then fi done esac { }\n"),
        rule("a quoted reserved word is a word", "\"if\" 2>/dev/null; echo $?", "127\n"),
        rule("a word after } is a syntax error", "{ echo a; } echo b", "", 2,
             "sh: line 1: syntax error: unexpected word\n"),
        rule("reserved words as case patterns", "case fi in done|fi) echo pat;; esac", "pat\n"),
        rule("an empty then-part is a syntax error", "if true; then fi", "", 2,
             "sh: line 1: syntax error: unexpected \"fi\"\n"),
        rule("! negates a pipeline", "! false && echo neg", "neg\n"),
        rule("{ is reserved only as a whole word", "echo {a}; {echo} 2>/dev/null; echo $?", "{a}\n127\n"),
        rule("a closing word after ; is an error of the whole line: none of it runs", "echo a; fi", "", 2,
             "sh: line 1: syntax error: unexpected \"fi\"\n"),
    });
}

// 2.2.1, 2.3: a backslash-newline is removed before the input is split into
// tokens, so it may stand inside operators, reserved words and expansions.
TEST(PosixShell, BackslashNewlineEverywhere) {
    // In these C++ strings "\\\n" is the pair the shell sees as backslash and newline. Most rows
    // put it in the middle of one token: if ">>" fell apart there, the second echo would not
    // append and f would not hold both lines. In the ">&" row, 2>&1 first points errors at
    // standard output, and >&2 then sends output to that same place, so "out" still arrives there.
    // In the alias row the backslash comes from the alias value and the newline from the input,
    // yet they join and "cont" becomes an argument of echo.
    check({
        rule("inside &&", "true &\\\n& echo andand", "andand\n"),
        rule("inside ||", "false |\\\n| echo oror", "oror\n"),
        rule("inside ;;", "case x in x) echo c1 ;\\\n; esac", "c1\n"),
        rule("inside >|", "echo x >\\\n| f; cat f", "x\n"),
        rule("inside >>", "echo a > f; echo b >\\\n> f; cat f", "a\nb\n"),
        rule("inside <&", "echo in > f; exec 3< f; cat <\\\n&3", "in\n"),
        rule("inside >&", "echo out 2>&1 >\\\n&2", "out\n"),
        rule("inside <<", "cat <\\\n<E\nhd\nE", "hd\n"),
        rule("inside <<-", "cat <<\\\n-E\n\thd\n\tE", "hd\n"),
        rule("inside a reserved word", "i\\\nf true; then echo kw; f\\\ni", "kw\n"),
        rule("inside a name", "ab\\\nc=1; echo $abc", "1\n"),
        rule("inside ${...}", "x=abc; echo ${x\\\n#a} $\\\n{x}", "bc abc\n"),
        rule("inside $((...))", "echo $((1\\\n+2)) $\\\n((3))", "3 3\n"),
        rule("inside $(...)", "echo $\\\n(echo cs)", "cs\n"),
        rule("inside double quotes", "echo \"a\\\nb\"", "ab\n"),
        rule("kept inside single quotes", "echo 'a\\\nb'", "a\\\nb\n"),
        rule("a comment ends at the newline", "# a comment \\\necho after", "after\n"),
        rule("an escaped backslash before a newline", "echo a\\\\\necho b", "a\\\nb\n"),
        rule("a line continuation from an alias", "alias lc='echo \\'\nlc\ncont", "cont\n"),
    });
}

// 2.6.5: field splitting.
TEST(PosixShell, FieldSplitting) {
    // printf repeats its format for each argument, so every pair of brackets is one field. The
    // exception is the row ending in "[]end": there the empty expansion gives no argument, and
    // printf still runs its format once. With IFS=: the value "a::b:" gives a, an empty field and
    // b; the last colon ends b but starts nothing new. "x$@y" with parameters a and b gives "xa"
    // and "by", since the surrounding text sticks to the outer fields. With IFS=1 the number 212
    // splits into 2 and 2. read gives the last name all that remains, separators included: "b:c".
    check({
        rule("unquoted $@ with an empty IFS: one field per parameter", "set -- a 'b c'; IFS=; printf '[%s]\\n' $@",
             "[a]\n[b c]\n"),
        rule("unquoted $* with an empty IFS: one field per parameter", "set -- a 'b c'; IFS=; printf '[%s]\\n' $*",
             "[a]\n[b c]\n"),
        rule("unquoted $@ with an empty IFS drops empty parameters", "set -- a '' b; IFS=; printf '[%s]' $@; echo",
             "[a][b]\n"),
        rule("text around unquoted $@ joins the first and last fields", "set -- a b; IFS=; printf '[%s]' x$@y; echo",
             "[xa][by]\n"),
        rule("$* in an assignment joins with nothing when IFS is empty", "set -- a b; IFS=; x=$*; echo \"$x\"", "ab\n"),
        rule("\"$*\" joins with the first character of IFS", "set -- a b c; IFS=:-; echo \"$*\"", "a:b:c\n"),
        rule("\"$@\" keeps each parameter whole", "set -- 'a b' c; IFS=; printf '[%s]' \"$@\"; echo", "[a b][c]\n"),
        rule("the result of tilde expansion is not split", "HOME='foo bar'; printf '[%s]\\n' ~", "[foo bar]\n"),
        rule("nor globbed", "HOME='*'; printf '[%s]\\n' ~", "[*]\n"),
        rule("an IFS inherited from the environment is not used", "x='a:b'; printf '[%s]' $x; echo", "[a:b]\n"),
        rule("a backslash in IFS splits like any character", "IFS='\\'; x='a\\b'; printf '[%s]' $x; echo", "[a][b]\n"),
        rule("IFS white space at the ends gives no empty field", "x='  a  b  '; printf '[%s]' $x; echo", "[a][b]\n"),
        rule("each non-white IFS character ends a field", "IFS=:; x='a::b:'; printf '[%s]' $x; echo", "[a][][b]\n"),
        rule("white space around a non-white separator is one separator", "IFS=' :'; x='a : b'; printf '[%s]' $x; echo",
             "[a][b]\n"),
        rule("an empty unquoted expansion gives no field", "x=; printf '[%s]' $x; echo end", "[]end\n"),
        rule("quoted empty text gives one field", "x=; set -- \"$x\"; echo $#", "1\n"),
        rule("literal text is not split", "IFS=a; echo banana", "banana\n"),
        rule("command substitution results are split", "printf '[%s]' $(echo 'a b'); echo", "[a][b]\n"),
        rule("arithmetic results are split by IFS", "IFS=1; printf '[%s]' $((212)); echo", "[2][2]\n"),
        rule("the word of ${x-word} is split when unquoted", "printf '[%s]' ${u-'a b' c}; echo", "[a b][c]\n"),
        rule("but not at a quoted blank in it", "k=1; printf '[%s]' ${k+a\\ b} ${u-\\ }; echo", "[a b][ ]\n"),
        rule("read splits with IFS too", "echo 'a:b:c' | { IFS=: read x y; echo \"$x|$y\"; }", "a|b:c\n"),
    });
}

// 2.6.4: arithmetic is signed long (64 bits here), with C's operators;
// && || and ?: leave the operand they skip unevaluated.
TEST(PosixShell, Arithmetic) {
    // Rows that skip an operand print the variable as well, so an assignment that ran by mistake
    // would show. In the row of assignment operators i goes 5, 7, 6, 12, 4, 1, 4, 12. For
    // precedence, 6&3==3 is 6&(3==3), that is 6&1 or 0, and 1|2^3&4 is 1|(2^(3&4)), that is 3. In
    // "n -$m" the text becomes "3 --7" in effect, read as 3 minus -7, which is 10. "n++1" is 3
    // plus +1, or 4, and n keeps its 3: there is no increment here. 1<<63 is the least value, and
    // taking 1 from it wraps to the greatest.
    check({
        rule("values past 32 bits", "echo $((1<<32)) $((3000000000)) $((2147483647+1))",
             "4294967296 3000000000 2147483648\n"),
        rule("file sizes past 2 GiB add up", "a=2147483648; b=2147483648; echo $((a+b))", "4294967296\n"),
        rule("signed 64-bit overflow wraps", "echo $((9223372036854775807+1))", "-9223372036854775808\n"),
        rule("&& skips its right operand", "a=0; echo $((0&&(a=5))) $a", "0 0\n"),
        rule("|| skips its right operand", "a=0; echo $((1||(a=5))) $a", "1 0\n"),
        rule("?: evaluates only the chosen operand", "a=0; b=0; echo $((1?2:(a=5))) $((0?(b=5):3)) $a $b", "2 3 0 0\n"),
        rule("a skipped division by zero is no error", "echo $((0 && 1/0)) $((1 || 1%0))", "0 1\n"),
        rule("assignment inside the middle of ?:", "echo $((1?a=2:3)) $a", "2 2\n"),
        rule("assignment of a conditional", "echo $((x=0?4:5)) $x", "5 5\n"),
        rule("?: associates to the right", "echo $((0?1:0?2:3)) $((1?0?4:5:6))", "3 5\n"),
        rule("assignment operators", "i=5; echo $((i+=2)) $((i-=1)) $((i*=2)) $((i/=3)) $((i%=3)) $((i<<=2)) $((i|=8))",
             "7 6 12 4 1 4 12\n"),
        rule("precedence as in C", "echo $((1+2*3)) $((1<<2+1)) $((6&3==3)) $((1|2^3&4))", "7 8 0 3\n"),
        rule("octal and hexadecimal constants", "echo $((010)) $((0x1F)) $((0XfF))", "8 31 255\n"),
        rule("a variable holding a constant", "x=-12; y=0x10; echo $((x*2)) $((y)) $(($y))", "-24 16 16\n"),
        rule("a variable name without $", "n=7; echo $((n*n))", "49\n"),
        rule("unset and empty variables are 0", "e=; echo $((u+e+1))", "1\n"),
        rule("division truncates toward zero", "echo $((-7/2)) $((-7%2)) $((7/-2))", "-3 -1 -3\n"),
        rule("shifts of 64-bit values", "echo $((1<<62)) $((-8>>1))", "4611686018427387904 -4\n"),
        rule("comparisons give 0 or 1", "echo $((5>3)) $((5<3)) $((5>=5)) $((5<=4)) $((5==5)) $((5!=5))",
             "1 0 1 0 1 0\n"),
        rule("unary operators", "echo $((!0)) $((!7)) $((~0)) $((-(-3))) $((+4))", "1 0 -1 3 4\n"),
        rule("division by zero is an error", "echo $((1/0)); echo no", "", 2, "sh: line 1: divide by zero\n"),
        rule("a syntax error ends the script", "echo $((1 2)); echo no", "", 2,
             "sh: line 1: arithmetic syntax error\n"),
        rule("expansions inside arithmetic", "x=3; echo $(( $x * $(echo 2) ))", "6\n"),
        rule("arithmetic inside arithmetic", "echo $(((1 ? $((1+1)) : (((1)))))) $(( ( $((1)) ) ))", "2 1\n"),
        rule("the word of ${x-word} inside arithmetic reads as in double quotes",
             "x=12; echo $(( ${u-\"3\"} + ${x%'2'} ))", "4\n"),
        rule("signs written twice before a value", "echo $((--1)) $((2++2)) $((2--1))", "1 4 3\n"),
        rule("and after a variable before a value", "n=3; m=-7; echo $((n -$m)) $((n++1)) $n", "10 4 3\n"),
        rule("the least value reads back", "x=$((1<<63)); echo $((x)) $((x-1))",
             "-9223372036854775808 9223372036854775807\n"),
        rule("printf %u and %x print 64-bit values whole", "printf '%u %x %d\\n' 4294967296 68719476735 -5000000000",
             "4294967296 fffffffff -5000000000\n"),
    });
}

// 2.3.1: aliases.
TEST(PosixShell, Aliases) {
    // An alias works on the text as it is read, so most rows define it on one line and use it on
    // the next; defined and used on the same line, "a" is still an unknown command and gives 127.
    // The value may be any piece of syntax: "f() {" comes from the alias and the rest of the
    // function from the line. In "e x x" the blank at the end of e's value opens the first x to
    // expansion, and the blank at the end of x's value opens the second. In the row with "&", wait
    // lets the background sleep finish before the script ends.
    check({
        rule("an alias for a reserved word", "alias c='case' e='echo'\nc x in x) e yes;; esac", "yes\n"),
        rule("a whole compound command", "alias c='case x in x) echo yes;; esac'\nc", "yes\n"),
        rule("an alias used inside a function body", "alias ll='echo listed'\nf() { ll; }\nf", "listed\n"),
        rule("an alias starting a function definition", "alias fdef='f() {'\nfdef echo body; }\nf", "body\n"),
        rule("an alias with an operator in it", "alias x='echo one;'\nx echo two", "one\ntwo\n"),
        rule("an alias ending in & puts the command in the background", "alias amp='sleep 0 & echo'\namp bg; wait",
             "bg\n"),
        rule("an alias to if ... then", "alias t='if true; then'\nt echo yes; fi", "yes\n"),
        rule("a value ending in a blank makes the next word eligible", "alias e='echo ' x='hello '\ne x x",
             "hello hello\n"),
        rule("without a trailing blank the next word is not", "alias e='echo' x='hello'\ne x", "x\n"),
        rule("an alias of an alias", "alias r1='r2' r2='echo r'\nr1", "r\n"),
        rule("an alias is not expanded in its own value", "alias echo='echo x'\necho y", "x y\n"),
        rule("an alias takes effect on the next line, not the same one", "alias a='echo A'; a 2>/dev/null; echo $?",
             "127\n"),
        rule("an alias may expand to a line continuation", "alias lc='echo \\'\nlc\ncont", "cont\n"),
        rule("a quoted word is not an alias", "alias a='echo A'\n'a' 2>/dev/null; echo $?", "127\n"),
        rule("unalias removes it", "alias a='echo A'\nunalias a\na 2>/dev/null; echo $?", "127\n"),
    });
}

// 2.8.1: what errors do to a shell that is not interactive.
TEST(PosixShell, ConsequencesOfErrors) {
    // Each script carries its own witness: "echo no" must stay silent when the error ends the
    // shell, and "|| echo failed" must print when the shell goes on. Status 0 in the second kind
    // is that of the echo. The same fault can fall on either side: a failed redirection ends the
    // shell before ":", a special builtin, but not before a function, a compound command or cat.
    // An assignment to a read-only variable is harsher and ends the shell whatever command
    // follows. Parentheses confine the damage to the subshell, and "command" takes away the
    // special builtin's power to end the shell.
    check({
        rule_status_open("a syntax error ends the shell", "echo a; eval 'if'; echo no", "a\n", 2,
                         "sh: line 1: eval: syntax error: unexpected end of file\n"),
        rule_status_open("an error of a special builtin ends the shell", "set -o nosuch; echo no", "", 1,
                         "sh: line 1: set: illegal option -o nosuch\n"),
        rule("through command it does not", "command set -o nosuch || echo failed", "failed\n", 0,
             "sh: line 1: set: illegal option -o nosuch\n"),
        rule("an error of another utility does not", "cd /nonexistent || echo failed", "failed\n", 0,
             "sh: line 1: cd: can't cd to /nonexistent\n"),
        rule_status_open("a redirection error before a special builtin ends the shell", ": > /nonexistent/x; echo no",
                         "", 2, "sh: line 1: can't create /nonexistent/x: nonexistent directory\n"),
        rule("before a compound command it does not", "{ :; } > /nonexistent/x || echo failed", "failed\n", 0,
             "sh: line 1: can't create /nonexistent/x: nonexistent directory\n"),
        rule("before a function it does not", "f() { :; }; f > /nonexistent/x || echo failed", "failed\n", 0,
             "sh: line 1: can't create /nonexistent/x: nonexistent directory\n"),
        rule("before another utility it does not", "cat < /nonexistent || echo failed", "failed\n", 0,
             "sh: line 1: can't open /nonexistent: no such file\n"),
        rule("a read-only assignment alone ends the shell", "readonly r=1; r=2; echo no", "", 2,
             "sh: line 1: r: is read only\n"),
        rule("before a special builtin", "readonly r=1; r=2 :; echo no", "", 2, "sh: line 1: r: is read only\n"),
        rule("before a regular builtin", "readonly r=1; r=2 true; echo no", "", 2, "sh: line 1: r: is read only\n"),
        rule("before a function", "readonly r=1; f() { :; }; r=2 f; echo no", "", 2, "sh: line 1: r: is read only\n"),
        rule("before an external command", "readonly r=1; r=2 /bin/true; echo no", "", 2,
             "sh: line 1: r: is read only\n"),
        rule("before a command that is not found", "readonly r=1; r=2 nosuchcommand; echo no", "", 2,
             "sh: line 1: r: is read only\n"),
        rule("in a subshell it ends the subshell", "readonly r=1; (r=2 /bin/true; echo no) || echo failed", "failed\n",
             0, "sh: line 1: r: is read only\n"),
        rule_status_open("unset of a read-only variable fails with a message and ends the shell",
                         "readonly r=1; unset r; echo no", "", 1, "sh: line 1: unset: r: is read only\n"),
        rule("through command it fails and goes on", "readonly r=1; command unset r || echo failed $r", "failed 1\n", 0,
             "sh: line 1: unset: r: is read only\n"),
        rule("an expansion error ends the shell", "echo ${x?boom}; echo no", "", 2, "sh: line 1: x: boom\n"),
        rule("in a subshell it ends the subshell", "(echo ${x?boom}) || echo failed", "failed\n", 0,
             "sh: line 1: x: boom\n"),
        rule("a command that is not found does not", "nosuchcommand; echo $?", "127\n", 0,
             "sh: line 1: nosuchcommand: not found\n"),
        rule("a for loop over a read-only variable", "readonly r=1; for r in 2; do :; done; echo no", "", 2,
             "sh: line 1: r: is read only\n"),
    });
}

// 2.5.2, 2.6.2: special parameters and parameter expansion.
TEST(PosixShell, Parameters) {
    // The first rows turn on whether "#" means a length or the parameter $#. "${#-x}" is $# with a
    // default, so three parameters give 3. "${##1}" takes $#, here 11, and trims one leading 1,
    // leaving 1; "${##}" is the length of "10", which is 2. "${#*}" counts the five characters of
    // "1 2 3". For x='a*b', the quoted pattern removes the literal "a*" and leaves "b", while the
    // unquoted one takes the shortest match, "a", and leaves "*b". The unused default writes to
    // standard error, which must stay empty, so a needless expansion would be noticed.
    check({
        rule("${#-word} is $# with a default", "set -- 1 2 3; echo ${#-\"\"} ${#-x}", "3 3\n"),
        rule("${#?word} is $# with an error word", "set -- 1 2 3; echo ${#?X}", "3\n"),
        rule("${#+word} is the word, $# being set", "set -- 1 2 3; echo ${#+x}", "x\n"),
        rule("${#=word} is $#", "set -- 1 2 3; echo ${#=x}", "3\n"),
        rule("${#:-word} is $# with a default", "set -- 1 2 3; echo ${#:-x}", "3\n"),
        rule("${##word} trims $#", "set -- 1 2 3 4 5 6 7 8 9 10 11; echo ${##1}", "1\n"),
        rule("${##} is the length of $#", "set -- 1 2 3 4 5 6 7 8 9 10; echo ${##}", "2\n"),
        rule("${#} is $#", "set -- a b; echo ${#}", "2\n"),
        rule("${#*} is the length of $*", "set -- 1 2 3; echo ${#*}", "5\n"),
        rule("${#name} is a length", "x=abcd; echo ${#x}", "4\n"),
        rule("${x-word} and ${x:-word}", "x=; echo [${x-d}] [${x:-d}] [${u-d}]", "[] [d] [d]\n"),
        rule("${x=word} assigns", "echo ${u=set} $u", "set set\n"),
        rule("${x+word} and ${x:+word}", "x=; echo [${x+a}] [${x:+a}]", "[a] []\n"),
        rule("${x?} names the parameter", "echo ${u?}", "", 2, "sh: line 1: u: parameter not set\n"),
        rule("prefix and suffix patterns", "x=a/b/c; echo ${x#*/} ${x##*/} ${x%/*} ${x%%/*}", "b/c c a/b a\n"),
        rule("a quoted pattern is literal", "x='a*b'; echo ${x#\"a*\"} ${x#a*}", "b *b\n"),
        rule("the word of a default is not expanded when unused", "x=1; echo ${x-$(echo no >&2)}", "1\n"),
        rule("${10} is parameter 10", "set -- a b c d e f g h i j; echo ${10}", "j\n"),
        rule("$- holds the option letters", "set -f; case $- in *f*) echo f;; esac", "f\n"),
        rule("$? after a command substitution in an assignment", "x=$(exit 3); echo $?", "3\n"),
        rule("$? inside eval is the status from before it; an empty eval gives 0",
             "false; eval 'echo $?'; false; eval ''; echo $?", "1\n0\n"),
    });
}

// 2.6.1, 2.6.3, 2.7: tilde expansion, command substitution and here-documents.
TEST(PosixShell, SubstitutionsAndHereDocuments) {
    // A here-document's body starts after the newline that ends the command line, not after one
    // inside a substitution on that line: in the first row "echo y" still belongs to $(...) and
    // "body" is the first line of text. Two documents on one line are read in the order of their
    // operators. The body line holding only a backslash joins with the "E" below it and becomes
    // the delimiter, so cat prints nothing. With set -e, false ends the substitution before "echo
    // no"; the assignment then takes status 1 and ends the outer shell too, hence no output.
    check({
        rule("a command substitution between << and its body", "cat <<E; echo $(echo x\necho y)\nbody\nE",
             "body\nx y\n"),
        rule("a multi-line command substitution as an argument of <<", "cat <<E - $(echo\n)\nbody\nE", "body\n"),
        rule("a backquoted substitution between << and its body", "cat <<E && echo `echo y`\nbody\nE", "body\ny\n"),
        rule("a here-document inside a command substitution", "x=$(cat <<E\nin\nE\n); echo $x", "in\n"),
        rule("two here-documents on one line", "cat <<A; cat <<B\na\nA\nb\nB", "a\nb\n"),
        rule("backslash-newline in an unquoted here-document", "cat <<E\na\\\nb\nE", "ab\n"),
        rule("kept in a quoted one", "cat <<'E'\na\\\nb\nE", "a\\\nb\n"),
        rule("<<- strips leading tabs", "cat <<-E\n\t\tx\n\tE", "x\n"),
        rule("a backslash-newline joins the first body line to the next, here the delimiter",
             "cat <<E\n\\\nE\necho after", "after\n"),
        rule("trailing newlines of a substitution are removed", "x=$(printf 'a\\n\\n'); echo \"[$x]\"", "[a]\n"),
        rule("nested substitutions", "echo $(echo $(echo deep))", "deep\n"),
        rule("a ) in a case pattern inside $(...)", "echo $(case x in x) echo pat;; esac)", "pat\n"),
        rule("tilde after = and : in an assignment", "HOME=/h; x=~/a:~/b; echo $x", "/h/a:/h/b\n"),
        rule("a quoted tilde is literal", "HOME=/h; echo \"~\" '~'/x", "~ ~/x\n"),
        rule("set -e holds inside a command substitution", "set -e; x=$(false; echo no); echo \"[$x]\"", "", 1),
        rule("-e is ignored in each command of a pipeline left of &&", "(set -e; false; echo h) | cat && :", "h\n"),
    });
}

// 2.11, 2.14: traps and the output of set.
TEST(PosixShell, TrapsAndOptions) {
    // In the second row the outer EXIT trap starts a subshell that sets a trap of its own, and
    // that one must run when the subshell ends. "exit 3" keeps its 3 although the echo in the trap
    // succeeds afterwards. Left of && a failing command does not trigger -e, and this reaches into
    // the text given to eval, so "echo a" runs after false. The set +o row saves the options as
    // commands, turns them off and evaluates the saved text; its pattern accepts the letters e and
    // u in either order.
    check({
        rule_dash_departs("trap with no operands in $(...) with an assignment before it lists the shell's traps",
                          "its $(trap) lists none", "trap 'echo t' INT; x=$(y=1 trap); echo \"$x\"",
                          "trap -- 'echo t' INT\n"),
        rule("an EXIT trap set in a subshell run from the EXIT trap", "trap '(trap \"echo inner\" EXIT)' EXIT",
             "inner\n"),
        rule("an EXIT trap runs once", "trap 'echo bye' EXIT; exit 3", "bye\n", 3),
        rule("an EXIT trap runs whole after break ends a subshell",
             "for i in 1; do (trap 'echo a; echo b' EXIT; break); done", "a\nb\n"),
        rule("-e is ignored inside eval where it is ignored", "set -e; eval 'false; echo a' && true; echo b", "a\nb\n"),
        rule_dash_departs("and inside .", "its . keeps -e", "set -e; echo 'false; echo a' > s; . ./s && true; echo b",
                          "a\nb\n"),
        rule("set +o prints commands that restore the options",
             "set -e -u; s=$(set +o); set +e +u; eval \"$s\"; case $- in *e*u*|*u*e*) echo restored;; esac",
             "restored\n"),
        rule("set +o lists errexit as set -o when it is on", "set -e; set +o | grep errexit", "set -o errexit\n"),
        rule("set -o takes long names", "set -o noglob; echo *", "*\n"),
    });
}

// 2.9: commands.
TEST(PosixShell, Commands) {
    // Redirections are applied from left to right: with "2>&1 >/dev/null" errors go to the
    // original output before output is thrown away, so only "e" is left. With standard input
    // closed, a new pipe can itself be given descriptor 0, which the shell must cope with when it
    // connects the reader. "false && echo a || echo b" groups as (false && echo a) || echo b and
    // prints b. Several rows begin with false to leave status 1: the body of a case or for still
    // sees it, but a case or loop that runs no command sets 0. "break 2" leaves both loops, so
    // "no" is not printed.
    check({
        rule("an assignment before a special builtin stays", "x=1 :; echo $x", "1\n"),
        rule("before a regular builtin it does not", "x=1 true; echo [${x-unset}]", "[unset]\n"),
        rule("an assignment alone with a command substitution takes its status", "x=$(false); echo $?", "1\n"),
        rule("a pipeline's status is the last command's", "false | true; echo $?", "0\n"),
        rule("a pipeline while standard input is closed", "exec <&-; echo x | { read l; echo \"got $l\"; }", "got x\n"),
        rule("&& and || have equal precedence, left to right", "false && echo a || echo b", "b\n"),
        rule("; and & separate commands", "echo a & wait; echo b", "a\nb\n"),
        rule("$? in a case body is the status from before the case", "false; case e in e) echo $?;; esac", "1\n"),
        rule("a case that matches nothing gives 0", "false; case e in x) ;; esac; echo $?", "0\n"),
        rule("an empty case item gives 0", "false; case e in e) ;; esac; echo $?", "0\n"),
        rule("$? in a for body is the status from before the loop", "false; for i in 1; do echo $?; done", "1\n"),
        rule("a for loop over nothing gives 0", "false; for i in; do :; done; echo $?", "0\n"),
        rule("an if without a taken branch gives 0", "if false; then :; fi; echo $?", "0\n"),
        rule("case falls through nothing", "case b in a) echo a;; b) echo b;; *) echo c;; esac", "b\n"),
        rule("case patterns with |", "case ab in x|a*) echo m;; esac", "m\n"),
        rule("a for loop without in takes the parameters", "set -- x y; for i do echo $i; done", "x\ny\n"),
        rule("break n leaves n loops", "for i in 1 2; do for j in 1 2; do break 2; done; echo no; done; echo out",
             "out\n"),
        rule("a function's positional parameters", "f() { echo $# $1; }; f a b; echo $#", "2 a\n0\n"),
        rule("return sets the status", "f() { return 3; }; f; echo $?", "3\n"),
        rule("! does not negate return, break or continue",
             "f() { ! return 3; }; f; echo $?; for i in 1; do ! break; done; echo $?", "3\n0\n"),
        rule("a subshell keeps its variables", "x=1; (x=2); echo $x", "1\n"),
        rule("a 2>&1 order matters", "{ echo o; echo e >&2; } 2>&1 >/dev/null", "e\n"),
        rule("redirections of a compound command", "{ echo a; echo b; } > f; cat f", "a\nb\n"),
        rule("a here-string of the shell: <> opens read-write", "echo hi > f; cat <> f", "hi\n"),
    });
}

}  // namespace
