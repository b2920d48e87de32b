// stty on real pseudo-terminals, compared with GNU stty where the formats are the classic ones.
#include <gtest/gtest.h>
#include <termios.h>

#include "core/testing/pty.h"
#include "core/testing/rows.h"
#include "core/testing/runner.h"
#include "devices/tests/device_helpers.h"

using device_tests::pty_pair;
using device_tests::run_host;
using testkit::run_applet;
using testkit::usage_text;

namespace {

// Runs stty on real pseudo-terminals and checks what it prints, what it changes and what it
// refuses. A test opens a pty_pair, runs the applet on it through stty_on, and reads the result
// back from the pair itself or through the system's stty with gnu_on, so that a mistake shared by
// our reading and writing still shows. Settings stay on a pair from one command to the next, so
// the order of calls within a test matters. Tables that need a known start open a new pair for
// each row.
const char gnu_stty[] = "/bin/stty";
// The width decides where lines break, so it is fixed for both tools and does not depend on where
// the tests run.
const testkit::run_options fixed_width = {.env = {"COLUMNS=80"}};

// Puts "-F path" before the arguments, so the tests write only the settings. args is taken by
// value, and the insertion leaves the list of the caller alone.
testkit::run_result stty_on(const pty_pair& tty, std::vector<std::string> args) {
    args.insert(args.begin(), {"-F", tty.path()});
    return run_applet("stty", args, fixed_width);
}

// The same call for the system's stty, with the same width, so the results of the two can be
// compared directly.
testkit::run_result gnu_on(const pty_pair& tty, std::vector<std::string> args) {
    args.insert(args.begin(), {"-F", tty.path()});
    return run_host(gnu_stty, args, fixed_width);
}

// What -a prints for a new pair at 80 columns. Despite the name this is not quite the sane state:
// brkint and imaxbel are off here, and the plain form reports them as differences.
const char sane_all[] =
    "speed 38400 baud; rows 0; columns 0; line = 0;\n"
    "intr = ^C; quit = ^\\; erase = ^?; kill = ^U; eof = ^D; eol = <undef>;\n"
    "eol2 = <undef>; swtch = <undef>; start = ^Q; stop = ^S; susp = ^Z; rprnt = ^R;\n"
    "werase = ^W; lnext = ^V; flush = ^O; min = 1; time = 0;\n"
    "-parenb -parodd cs8 -hupcl -cstopb cread -clocal -crtscts\n"
    "-ignbrk -brkint -ignpar -parmrk -inpck -istrip -inlcr -igncr icrnl ixon -ixoff\n"
    "-iuclc -ixany -imaxbel -iutf8\n"
    "opost -olcuc -ocrnl onlcr -onocr -onlret -ofill -ofdel nl0 cr0 tab0 bs0 vt0 ff0\n"
    "isig icanon iexten echo echoe echok -echonl -noflsh -xcase -tostop -echoprt\n"
    "echoctl echoke\n";

// The same three lines as in sane_all, for the tests of the plain form. A change to one has to be
// made in the other.
const char sane_chars[] =
    "intr = ^C; quit = ^\\; erase = ^?; kill = ^U; eof = ^D; eol = <undef>;\n"
    "eol2 = <undef>; swtch = <undef>; start = ^Q; stop = ^S; susp = ^Z; rprnt = ^R;\n"
    "werase = ^W; lnext = ^V; flush = ^O; min = 1; time = 0;\n";

// GNU knows a few modes more and calls "flush" "discard"; drop those to compare.
std::string without_gnu_extras(std::string text) {
    // Each pattern begins with a space that goes with the word, so the words around it stay one
    // space apart. The search starts again after each erase and ends when no match is left.
    for (const char* extra : {" -cmspar", " -flusho", " -extproc"})
        for (size_t at; (at = text.find(extra)) != std::string::npos;) text.erase(at, strlen(extra));
    // "flush" does not contain "discard", so each replacement leaves one match fewer and the loop
    // ends.
    for (size_t at; (at = text.find("discard")) != std::string::npos;) text.replace(at, 7, "flush");
    return text;
}

TEST(Stty, ShowsEverythingLikeTheClassicTool) {
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    auto ours = stty_on(tty, {"-a"});
    EXPECT_EQ(ours.out, sane_all);
    EXPECT_EQ(ours.err, "");
    EXPECT_EQ(ours.status, 0);
    auto gnu = gnu_on(tty, {"-a"});
    ASSERT_EQ(gnu.status, 0);
    // Compares with the system's tool as well as with the fixed text, so an error in sane_all
    // itself would show.
    EXPECT_EQ(ours.out, without_gnu_extras(gnu.out));

    // A narrow output wraps earlier, the same way.
    tty.set_size(30, 100);
    ours = run_applet("stty", {"-F", tty.path(), "-a"}, {.env = {"COLUMNS=40"}});
    gnu = run_host(gnu_stty, {"-F", tty.path(), "-a"}, {.env = {"COLUMNS=40"}});
    // Only the part before "-parenb" is compared. Further on, the extra modes of GNU take up room
    // on the line, and cutting them out of the text does not move its line breaks back.
    EXPECT_EQ(ours.out.substr(0, ours.out.find("-parenb")),
              without_gnu_extras(gnu.out.substr(0, gnu.out.find("-parenb"))));
    // "speed 38400 baud; rows 30; columns 100;" has 39 characters and just stays below the width
    // of 40, so "line = 0;" goes to the next line. With both newlines that makes 50.
    EXPECT_EQ(ours.out.substr(0, 50), "speed 38400 baud; rows 30; columns 100;\nline = 0;\n");
}

TEST(Stty, LinesStopShortOfTheLastColumn) {
    // An item that would end exactly at the width goes to the next line, so
    // that no terminal wraps on its own.
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    // raw turns icrnl, ixon and opost into their longer forms with a dash, which brings two lines
    // to exactly the critical length.
    ASSERT_EQ(run_host(gnu_stty, {"-F", tty.path(), "raw"}).status, 0);
    auto r = stty_on(tty, {"-a"});
    // The line up to -ixon has 73 characters, and " -ixoff" would make it 80, so it wraps. The
    // line up to vt0 has 76, and " ff0" would also make 80.
    EXPECT_NE(r.out.find("\n-ignbrk -brkint -ignpar -parmrk -inpck -istrip -inlcr -igncr -icrnl -ixon\n"
                         "-ixoff -iuclc -ixany -imaxbel -iutf8\n"
                         "-opost -olcuc -ocrnl onlcr -onocr -onlret -ofill -ofdel nl0 cr0 tab0 bs0 vt0\nff0\n"),
              std::string::npos)
        << r.out;
    size_t longest = 0;
    // Measures each line without its newline, since the newline takes no column.
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        longest = std::max(longest, end - start);
    EXPECT_LT(longest, 80u);
}

TEST(Stty, PlainFormShowsOnlyWhatDiffersFromSane) {
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    auto r = stty_on(tty, {});
    // A new pair has brkint and imaxbel off while sane has them on, so these two are listed. The
    // control characters are shown here although they do not differ.
    EXPECT_EQ(r.out, std::string("speed 38400 baud; line = 0;\n") + sane_chars + "-brkint -imaxbel\n");
    EXPECT_EQ(r.status, 0);

    termios t = tty.attributes();
    // Turning on BRKINT and IMAXBEL makes these two agree with sane, so they must vanish from the
    // output. IXANY takes their place as the input mode that differs.
    t.c_iflag |= BRKINT | IMAXBEL | IXANY;
    t.c_lflag &= ~ECHO;
    t.c_oflag |= TAB3;
    // HUPCL is set as well, yet the output expected below has no line for it.
    t.c_cflag |= HUPCL;
    // A value of 0 means that the character is switched off and is shown as <undef>. 0xE1 is 0x80
    // plus 0x61, the letter a, and is shown as M-a.
    t.c_cc[VINTR] = 0;
    t.c_cc[VQUIT] = 0xE1;
    tty.set_attributes(t);
    r = stty_on(tty, {});
    EXPECT_EQ(r.out,
              "speed 38400 baud; line = 0;\n"
              "intr = <undef>; quit = M-a; erase = ^?; kill = ^U; eof = ^D; eol = <undef>;\n"
              "eol2 = <undef>; swtch = <undef>; start = ^Q; stop = ^S; susp = ^Z; rprnt = ^R;\n"
              "werase = ^W; lnext = ^V; flush = ^O; min = 1; time = 0;\n"
              "ixany\ntab3\n-echo\n");
}

TEST(Stty, RecoverableFormMatchesGnuAndRestores) {
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    auto saved = stty_on(tty, {"-g"});
    EXPECT_EQ(saved.out, gnu_on(tty, {"-g"}).out);
    // Four flag words and then the 32 control characters, all in hexadecimal. The first field,
    // 500, is ICRNL (100) plus IXON (400); bf is the speed 38400 (f) with CS8 (30) and CREAD (80);
    // 7f, the third character, is erase.
    EXPECT_EQ(saved.out, "500:5:bf:8a3b:3:1c:7f:15:4:0:1:0:11:13:1a:0:12:f:17:16:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0\n");
    ASSERT_EQ(run_host(gnu_stty, {"-F", tty.path(), "raw", "-echo", "intr", "^A"}).status, 0);
    // Makes sure the terminal has really changed; otherwise the restore below would prove nothing.
    ASSERT_NE(gnu_on(tty, {"-g"}).out, saved.out);
    // Drops the newline, which would be trailing text and make the argument invalid.
    std::string text = saved.out.substr(0, saved.out.size() - 1);
    auto restore = stty_on(tty, {text});
    EXPECT_EQ(restore.err, "");
    EXPECT_EQ(restore.status, 0);
    EXPECT_EQ(gnu_on(tty, {"-g"}).out, saved.out);
    // GNU reads what we write.
    ASSERT_EQ(stty_on(tty, {"-echo", "erase", "^H"}).status, 0);
    std::string ours = stty_on(tty, {"-g"}).out;
    EXPECT_EQ(ours, gnu_on(tty, {"-g"}).out);
    // Moves the terminal away from the state held in ours, so that the erase and echo values
    // checked below can only come from the restored text.
    ASSERT_EQ(run_host(gnu_stty, {"-F", tty.path(), "sane"}).status, 0);
    ASSERT_EQ(stty_on(tty, {ours.substr(0, ours.size() - 1)}).status, 0);
    EXPECT_EQ(tty.attributes().c_cc[VERASE], 8);
    EXPECT_EQ(tty.attributes().c_lflag & ECHO, 0u);
    // Too few or too many fields, or trailing text, is no recoverable form.
    for (std::string bad : {text.substr(0, text.rfind(':')), text + ":0", text + "z", std::string("1:2:3")}) {
        // text has 36 fields, so the first two bad forms have 35 and 37. They are refused as a
        // whole, and the message quotes the full argument.
        auto r = stty_on(tty, {bad});
        EXPECT_EQ(r.err, "stty: invalid argument '" + bad + "'\n");
        EXPECT_EQ(r.status, 1);
    }
}

// A run that succeeds silently, and the bits it must leave under the mask.
struct flag_case {
    testkit::applet_row run;
    // A pointer to a member, so that one loop can check the input, output, control or local word,
    // whichever the row names.
    tcflag_t termios::*word;
    // Limits the check to the bits the row is about, since a setting such as raw or sane touches
    // many others.
    tcflag_t mask;
    tcflag_t expected;
};

TEST(Stty, ModesChangeTheRightBits) {
    // Settings in a row work from left to right, so "-echo echo" ends with ECHO on. Many rows
    // first spoil a bit so that the last word has something to put back. Delays are fields of
    // several bits: tab2 is checked under all of TABDLY, so a leftover bit of another delay fails.
    // raw must leave the whole input word 0, hence the mask ~0u, while another row shows that it
    // leaves ECHO on.
    const flag_case cases[] = {
        {{"-echo", {"-echo"}, "", ""}, &termios::c_lflag, ECHO, 0},
        {{"-echo echo", {"-echo", "echo"}, "", ""}, &termios::c_lflag, ECHO, ECHO},
        {{"-icanon -isig", {"-icanon", "-isig"}, "", ""}, &termios::c_lflag, ICANON | ISIG, 0},
        {{"tostop echonl", {"tostop", "echonl"}, "", ""}, &termios::c_lflag, TOSTOP | ECHONL, TOSTOP | ECHONL},
        {{"-crterase", {"-crterase"}, "", ""}, &termios::c_lflag, ECHOE, 0},
        {{"ixany -ixon iutf8", {"ixany", "-ixon", "iutf8"}, "", ""},
         &termios::c_iflag,
         IXANY | IXON | IUTF8,
         IXANY | IUTF8},
        {{"tandem", {"tandem"}, "", ""}, &termios::c_iflag, IXOFF, IXOFF},
        {{"-onlcr ocrnl", {"-onlcr", "ocrnl"}, "", ""}, &termios::c_oflag, ONLCR | OCRNL, OCRNL},
        {{"tab2", {"tab2"}, "", ""}, &termios::c_oflag, TABDLY, TAB2},
        {{"cr1 nl1", {"cr1", "nl1"}, "", ""}, &termios::c_oflag, CRDLY | NLDLY, CR1 | NL1},
        {{"tabs", {"tabs"}, "", ""}, &termios::c_oflag, TABDLY, TAB0},
        {{"-tabs", {"-tabs"}, "", ""}, &termios::c_oflag, TABDLY, TAB3},
        {{"hupcl clocal", {"hupcl", "clocal"}, "", ""}, &termios::c_cflag, HUPCL | CLOCAL, HUPCL | CLOCAL},
        {{"hup -hup", {"hup", "-hup"}, "", ""}, &termios::c_cflag, HUPCL, 0},
        {{"raw", {"raw"}, "", ""}, &termios::c_iflag, ~0u, 0},
        {{"raw", {"raw"}, "", ""}, &termios::c_lflag, ISIG | ICANON | XCASE | ECHO, ECHO},
        {{"raw", {"raw"}, "", ""}, &termios::c_oflag, OPOST, 0},
        {{"raw -raw", {"raw", "-raw"}, "", ""},
         &termios::c_iflag,
         BRKINT | IGNPAR | ISTRIP | ICRNL | IXON,
         BRKINT | IGNPAR | ISTRIP | ICRNL | IXON},
        {{"raw cooked", {"raw", "cooked"}, "", ""}, &termios::c_lflag, ISIG | ICANON, ISIG | ICANON},
        {{"-cooked", {"-cooked"}, "", ""}, &termios::c_oflag, OPOST, 0},
        {{"nl", {"nl"}, "", ""}, &termios::c_iflag, ICRNL, 0},
        {{"inlcr igncr -icrnl -nl", {"inlcr", "igncr", "-icrnl", "-nl"}, "", ""},
         &termios::c_iflag,
         INLCR | IGNCR | ICRNL,
         ICRNL},
        {{"onlret -nl", {"onlret", "-nl"}, "", ""}, &termios::c_oflag, ONLCR | OCRNL | ONLRET, ONLCR},
        {{"cbreak", {"cbreak"}, "", ""}, &termios::c_lflag, ICANON, 0},
        {{"cbreak -cbreak", {"cbreak", "-cbreak"}, "", ""}, &termios::c_lflag, ICANON, ICANON},
        {{"istrip pass8", {"istrip", "pass8"}, "", ""}, &termios::c_iflag, ISTRIP, 0},
        {{"litout", {"litout"}, "", ""}, &termios::c_oflag, OPOST, 0},
        {{"-echoe -echoctl -echoke crt", {"-echoe", "-echoctl", "-echoke", "crt"}, "", ""},
         &termios::c_lflag,
         ECHOE | ECHOCTL | ECHOKE,
         ECHOE | ECHOCTL | ECHOKE},
        {{"ixany dec", {"ixany", "dec"}, "", ""}, &termios::c_iflag, IXANY, 0},
        {{"ixany decctlq", {"ixany", "decctlq"}, "", ""}, &termios::c_iflag, IXANY, 0},
        {{"-decctlq", {"-decctlq"}, "", ""}, &termios::c_iflag, IXANY, IXANY},
        {{"lcase", {"lcase"}, "", ""}, &termios::c_lflag, XCASE, XCASE},
        {{"LCASE", {"LCASE"}, "", ""}, &termios::c_iflag, IUCLC, IUCLC},
        {{"lcase -LCASE", {"lcase", "-LCASE"}, "", ""}, &termios::c_oflag, OLCUC, 0},
        {{"-echo -icrnl ixoff tab3 sane", {"-echo", "-icrnl", "ixoff", "tab3", "sane"}, "", ""},
         &termios::c_lflag,
         ECHO,
         ECHO},
        {{"-echo -icrnl ixoff iutf8 sane", {"-echo", "-icrnl", "ixoff", "iutf8", "sane"}, "", ""},
         &termios::c_iflag,
         ICRNL | IXOFF | IUTF8 | BRKINT | IMAXBEL,
         ICRNL | BRKINT | IMAXBEL},
        {{"tab3 nl1 sane", {"tab3", "nl1", "sane"}, "", ""}, &termios::c_oflag, TABDLY | NLDLY, 0},
    };
    for (const auto& c : cases) {
        // Each row gets its own terminal, since a bit left over from the row before could make a
        // wrong result pass.
        pty_pair tty;
        ASSERT_TRUE(tty.ok());
        SCOPED_TRACE(c.run.label);
        testkit::expect_row(c.run, stty_on(tty, c.run.args));
        termios t = tty.attributes();
        EXPECT_EQ(t.*(c.word) & c.mask, c.expected);
    }
}

TEST(Stty, RefusalsOfTheDeviceAreReported) {
    // A pseudo-terminal keeps cs8 and cread without parity. The C library
    // refuses some of these itself; the read-back catches the others.
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    // Two messages are possible: the setting call itself fails, or it succeeds and reading the
    // terminal back shows that the change was not made.
    const std::string refused = "stty: " + tty.path() + ": Invalid argument\n";
    const std::string dropped = "stty: " + tty.path() + ": cannot perform all requested operations\n";
    // Each of these asks for parity, another character size or a receiver that is off, none of
    // which a pseudo-terminal takes on.
    for (std::string mode : {"evenp", "parity", "oddp", "cs7", "-pass8", "-litout", "-cread"}) {
        auto r = stty_on(tty, {mode});
        EXPECT_TRUE(r.err == refused || r.err == dropped) << mode << ": " << r.err;
        EXPECT_EQ(r.status, 1) << mode;
        // The system's tool has to fail too, which shows that the terminal refuses the mode and
        // not just our own checks.
        EXPECT_EQ(gnu_on(tty, {mode}).status, 1) << mode;
    }
    // These ask for what the terminal already has, so the check after setting must not report them
    // as dropped.
    for (std::string mode : {"-evenp", "-oddp", "-parity", "cs8", "pass8", "-parenb", "litout"}) {
        auto r = stty_on(tty, {mode});
        EXPECT_EQ(r.err, "") << mode;
        EXPECT_EQ(r.status, 0) << mode;
    }
    // The kernel keeps fewer control characters than the recoverable form
    // carries; one it drops must not pass for success.
    std::string saved = stty_on(tty, {"-g"}).out;
    // Cuts the last field and puts 1 in its place. The number of fields stays 36, so the text is
    // accepted as a form and only the read-back can notice the loss.
    auto r = stty_on(tty, {saved.substr(0, saved.rfind(':')) + ":1"});
    EXPECT_EQ(r.err, dropped);
    EXPECT_EQ(r.status, 1);
}

TEST(Stty, ControlCharacters) {
    // index is the place in c_cc and value the byte expected there. A single character stands for
    // itself, so werase 0 stores '0', which is 48, while more digits form a decimal number, as in
    // start 65. min and time are counts, so there even one digit is a number. After ^ a letter
    // counts in either case: ^a gives 1. ^-, undef and an empty word all store 0.
    const struct {
        testkit::applet_row run;
        int index;
        int value;
    } cases[] = {
        {{"intr ^C", {"intr", "^C"}, "", ""}, VINTR, 3},
        {{"intr ^a", {"intr", "^a"}, "", ""}, VINTR, 1},
        {{"erase ^?", {"erase", "^?"}, "", ""}, VERASE, 127},
        {{"kill x", {"kill", "x"}, "", ""}, VKILL, 'x'},
        {{"eof ^-", {"eof", "^-"}, "", ""}, VEOF, 0},
        {{"quit undef", {"quit", "undef"}, "", ""}, VQUIT, 0},
        {{"start 65", {"start", "65"}, "", ""}, VSTART, 65},
        {{"stop ", {"stop", ""}, "", ""}, VSTOP, 0},
        {{"min 5", {"min", "5"}, "", ""}, VMIN, 5},
        {{"time 20", {"time", "20"}, "", ""}, VTIME, 20},
        {{"susp 255", {"susp", "255"}, "", ""}, VSUSP, 255},
        {{"flush ^O", {"flush", "^O"}, "", ""}, VDISCARD, 15},
        {{"werase 0", {"werase", "0"}, "", ""}, VWERASE, '0'},
        {{"min 1", {"min", "1"}, "", ""}, VMIN, 1},
        {{"eol ^[", {"eol", "^["}, "", ""}, VEOL, 27},
        {{"ek", {"ek"}, "", ""}, VERASE, 127},
        {{"eol2 10", {"eol2", "10"}, "", ""}, VEOL2, 10},
        {{"rprnt ^R", {"rprnt", "^R"}, "", ""}, VREPRINT, 18},
        {{"lnext M", {"lnext", "M"}, "", ""}, VLNEXT, 'M'},
        {{"swtch ^Z", {"swtch", "^Z"}, "", ""}, VSWTC, 26},
    };
    for (const auto& c : cases) {
        pty_pair tty;
        ASSERT_TRUE(tty.ok());
        termios t = tty.attributes();
        // A new terminal has erase at 127, which is what the rows "erase ^?" and "ek" expect.
        // Starting from 8 makes them fail if the command does nothing.
        t.c_cc[VERASE] = 8;
        tty.set_attributes(t);
        SCOPED_TRACE(c.run.label);
        testkit::expect_row(c.run, stty_on(tty, c.run.args));
        EXPECT_EQ(tty.attributes().c_cc[c.index], c.value);
    }
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    ASSERT_EQ(stty_on(tty, {"intr", "undef", "quit", "^?", "stop", "200"}).status, 0);
    auto shown = stty_on(tty, {});
    EXPECT_NE(shown.out.find("intr = <undef>; quit = ^?;"), std::string::npos) << shown.out;
    // 200 is 0x80 plus 72, the letter H, so it is shown as M-H.
    EXPECT_NE(shown.out.find("stop = M-H;"), std::string::npos) << shown.out;
    // The dec and sane settings put the characters back.
    ASSERT_EQ(stty_on(tty, {"dec"}).status, 0);
    EXPECT_EQ(tty.attributes().c_cc[VINTR], 3);
    ASSERT_EQ(stty_on(tty, {"sane"}).status, 0);
    // After sane the plain form ends with the characters: the -brkint -imaxbel line of a new
    // terminal is gone.
    EXPECT_EQ(stty_on(tty, {}).out, std::string("speed 38400 baud; line = 0;\n") + sane_chars);
}

TEST(Stty, SpeedsAndLine) {
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    auto r = stty_on(tty, {"9600"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    termios t = tty.attributes();
    // Reads the speed from the terminal itself, so that the two printed values below are not the
    // only evidence.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(stty_on(tty, {"speed"}).out, "9600\n");
    EXPECT_EQ(gnu_on(tty, {"speed"}).out, "9600\n");
    ASSERT_EQ(stty_on(tty, {"ospeed", "115200"}).status, 0);
    EXPECT_EQ(gnu_on(tty, {"speed"}).out, "115200\n");
    // The first line has 28 characters and its newline is the 29th; the i that follows is the
    // start of "intr". Setting a speed must not add a line of differences.
    EXPECT_EQ(stty_on(tty, {}).out.substr(0, 30), "speed 115200 baud; line = 0;\ni");
    ASSERT_EQ(stty_on(tty, {"ispeed", "50", "ospeed", "50"}).status, 0);
    EXPECT_EQ(stty_on(tty, {"speed"}).out, "50\n");
    // speed and size only show; they may sit among settings.
    EXPECT_EQ(stty_on(tty, {"speed", "-echo", "speed"}).out, "50\n50\n");

    ASSERT_EQ(stty_on(tty, {"line", "0"}).status, 0);
    EXPECT_EQ(tty.attributes().c_line, 0);
    // The line number is kept in one byte, so 256 is refused rather than stored as 0.
    EXPECT_EQ(stty_on(tty, {"line", "256"}).err, "stty: number 256 is not in 0..255 range\n");
}

TEST(Stty, WindowSize) {
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    auto r = stty_on(tty, {"rows", "30", "cols", "100"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tty.size().ws_row, 30);
    EXPECT_EQ(tty.size().ws_col, 100);
    EXPECT_EQ(stty_on(tty, {"size"}).out, "30 100\n");
    EXPECT_EQ(gnu_on(tty, {"size"}).out, "30 100\n");
    // The suffix k multiplies by 1024. The kernel sets both dimensions in one call, so the rows
    // have to be read first and passed back, or the 30 would be lost.
    ASSERT_EQ(stty_on(tty, {"columns", "1k"}).status, 0);
    EXPECT_EQ(tty.size().ws_col, 1024);
    EXPECT_EQ(tty.size().ws_row, 30);
    EXPECT_NE(stty_on(tty, {"-a"}).out.find("rows 30; columns 1024;"), std::string::npos);

    // Standard input on the terminal, as users meet it.
    auto screen = testkit::run_on_pty("stty", {"size"}, {{"", 300}}, 24, 80);
    // The command writes a bare newline; the terminal's own output processing turns it into
    // "\r\n".
    EXPECT_EQ(screen.screen, "24 80\r\n");
    EXPECT_EQ(screen.status, 0);
}

TEST(Stty, RefusesBadArguments) {
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    // The full state before the refusals. It is compared again after the tables, because a refused
    // command must leave no trace.
    const std::string before = gnu_on(tty, {"-g"}).out;
    // Dashes are refused before words that have no opposite, such as ek and sane. A number outside
    // its range is quoted as it was typed: 64k is 65536, one more than the limit. Speeds must
    // match a known one in full, so 12345, "9600," and "38400 " are refused.
    const std::vector<testkit::applet_row> rows = {
        {"-ek", {"-ek"}, "", "", 1, "stty: invalid argument '-ek'\n"},
        {"-sane", {"-sane"}, "", "", 1, "stty: invalid argument '-sane'\n"},
        {"-x", {"-x"}, "", "", 1, "stty: invalid argument '-x'\n"},
        {"-ax", {"-ax"}, "", "", 1, "stty: invalid argument '-ax'\n"},
        {"bogus", {"bogus"}, "", "", 1, "stty: invalid argument 'bogus'\n"},
        {"12345", {"12345"}, "", "", 1, "stty: invalid argument '12345'\n"},
        {"9600x", {"9600x"}, "", "", 1, "stty: invalid argument '9600x'\n"},
        {"-a echo", {"-a", "echo"}, "", "", 1, "stty: modes may not be set when -a or -g is used\n"},
        {"-g -echo", {"-g", "-echo"}, "", "", 1, "stty: modes may not be set when -a or -g is used\n"},
        {"-a -g", {"-a", "-g"}, "", "", 1, "stty: -a and -g are mutually exclusive\n"},
        {"-ga", {"-ga"}, "", "", 1, "stty: -a and -g are mutually exclusive\n"},
        {"intr", {"intr"}, "", "", 1, "stty: intr requires an argument\n"},
        {"rows", {"rows"}, "", "", 1, "stty: rows requires an argument\n"},
        {"ispeed", {"ispeed"}, "", "", 1, "stty: ispeed requires an argument\n"},
        {"rows 0", {"rows", "0"}, "", "", 1, "stty: number 0 is not in 1..65535 range\n"},
        {"cols 65536", {"cols", "65536"}, "", "", 1, "stty: number 65536 is not in 1..65535 range\n"},
        {"columns 64k", {"columns", "64k"}, "", "", 1, "stty: number 64k is not in 1..65535 range\n"},
        {"cols x", {"cols", "x"}, "", "", 1, "stty: invalid number 'x'\n"},
        {"min 256", {"min", "256"}, "", "", 1, "stty: number 256 is not in 0..255 range\n"},
        {"time 1b", {"time", "1b"}, "", "", 1, "stty: number 1b is not in 0..255 range\n"},
        {"quit ^CC", {"quit", "^CC"}, "", "", 1, "stty: invalid number '^CC'\n"},
        {"ispeed fast", {"ispeed", "fast"}, "", "", 1, "stty: invalid number 'fast'\n"},
        {"ospeed 12345", {"ospeed", "12345"}, "", "", 1, "stty: invalid argument '12345'\n"},
        {"-F /dev/null -F /dev/null",
         {"-F", "/dev/null", "-F", "/dev/null"},
         "",
         "",
         1,
         "stty: only one device may be specified\n"},
        {"-F/dev/null -F/dev/null",
         {"-F/dev/null", "-F/dev/null"},
         "",
         "",
         1,
         "stty: only one device may be specified\n"},
        // Everything is checked before anything changes.
        {"-echo raw bogus", {"-echo", "raw", "bogus"}, "", "", 1, "stty: invalid argument 'bogus'\n"},
        {"-", {"-"}, "", "", 1, "stty: invalid argument '-'\n"},
        {"9600,", {"9600,"}, "", "", 1, "stty: invalid argument '9600,'\n"},
        {"echo 38400 ", {"echo", "38400 "}, "", "", 1, "stty: invalid argument '38400 '\n"},
    };
    // The rows share one terminal, which works because none of them may change it.
    testkit::check_rows(rows, [&](const testkit::applet_row& row) { return stty_on(tty, row.args); });
    EXPECT_EQ(gnu_on(tty, {"-g"}).out, before);

    // A recoverable form is taken only as -g writes it: hexadecimal fields
    // that fit, so nothing is cut short or applied halfway.
    const std::string chars = ":3:1c:7f:15:4:0:1:0:11:13:1a:0:12:f:17:16:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0";
    // chars holds 31 of the 32 characters, and the last field is added in each form. The forms
    // break one rule each: 1ff does not fit a byte, 100000000 does not fit 32 bits, and a space, a
    // 0x prefix, a minus sign, a closing colon, a missing field and an empty field are not what -g
    // writes.
    for (const std::string& bad :
         {"500:5:bf:8a3b" + chars + ":1ff", "500:5:bf:8a3b" + chars + ": 1", "500:5:bf:8a3b" + chars + ":0x1",
          "500:5:1bf:-1" + chars + ":0", "500:5:100000000:8a3b" + chars + ":0",
          "500:5:bf:8a3b" + chars + ":0:", "500:5:bf:8a3b" + chars, "500:5::8a3b" + chars + ":0"}) {
        auto r = stty_on(tty, {bad});
        EXPECT_EQ(r.err, "stty: invalid argument '" + bad + "'\n");
        EXPECT_EQ(r.status, 1) << bad;
    }
    EXPECT_EQ(gnu_on(tty, {"-g"}).out, before);
    // A dash as a character's value is no option.
    EXPECT_EQ(stty_on(tty, {"erase", "-"}).status, 0);
    EXPECT_EQ(tty.attributes().c_cc[VERASE], '-');
    // Upper-case digits are accepted, although -g writes lower-case ones.
    EXPECT_EQ(stty_on(tty, {"500:5:BF:8A3B" + chars + ":0"}).status, 0);
    EXPECT_EQ(tty.attributes().c_cflag, 0xbfu);

    auto r = run_applet("stty", {"-F"});
    EXPECT_EQ(r.err, "stty: -F requires an argument\n");
    EXPECT_EQ(r.status, 1);
    r = run_applet("stty", {"-F", "/nonexistent/tty"});
    EXPECT_EQ(r.err, "stty: can't open '/nonexistent/tty': No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    // /dev/null can be opened, so the failure comes later, when its terminal settings are asked
    // for. The message then names the device instead of saying that it cannot be opened.
    r = run_applet("stty", {"-F", "/dev/null", "-a"});
    EXPECT_EQ(r.err, "stty: /dev/null: Inappropriate ioctl for device\n");
    EXPECT_EQ(r.status, 1);
    // Without -F the terminal is standard input, and the message calls it that because there is no
    // path to name.
    r = run_applet("stty", {}, {.input = "not a terminal\n"});
    EXPECT_EQ(r.err, "stty: standard input: Inappropriate ioctl for device\n");
    EXPECT_EQ(r.status, 1);
}

// Output that cannot be written is a failure, not a quiet success.
TEST(Stty, LostOutputIsAnError) {
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    // The shell makes the redirection to /dev/full, so the applet is started by the path of its
    // link and not through run_applet.
    const std::string stty = testkit::applet_link_dir() + "/stty";
    // Each form that prints something is tried; the empty one is the plain display. Writes to
    // /dev/full fail with ENOSPC.
    for (const char* args : {"-a", "-g", "", "size", "speed"}) {
        auto r = run_host("/bin/sh", {"-c", stty + " -F " + tty.path() + " " + args + " >/dev/full"});
        EXPECT_EQ(r.err, "stty: standard output: No space left on device\n") << args;
        EXPECT_EQ(r.status, 1) << args;
    }
}

TEST(Stty, DeviceNameInOneArgumentAndOnStandardInput) {
    pty_pair tty;
    ASSERT_TRUE(tty.ok());
    // The device name may be joined to -F in one argument. This leaves echo off, which the next
    // command turns on again.
    auto r = run_applet("stty", {"-F" + tty.path(), "-echo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tty.attributes().c_lflag & ECHO, 0u);
    // -F may come after the settings.
    r = run_applet("stty", {"echo", "-F", tty.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tty.attributes().c_lflag & ECHO, static_cast<tcflag_t>(ECHO));

    // Here no -F is given and the command finds the terminal on its standard input, which the
    // session provides.
    testkit::pty_session session("stty", {"-echo"});
    EXPECT_EQ(session.wait(), 0);
    // The command has ended, but the session still holds the master side, so the terminal and its
    // settings live on and can be read through the slave. O_NOCTTY keeps the test program from
    // taking it as its controlling terminal.
    int slave = open(ptsname(session.master_fd()), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t{};
    tcgetattr(slave, &t);
    close(slave);
    EXPECT_EQ(t.c_lflag & ECHO, 0u);
}

}  // namespace
