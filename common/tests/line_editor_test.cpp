// The line editor on a real pseudo-terminal: a forked child reads lines with
// it and reports each result; the parent types keys and replays what the
// terminal received through a small screen model.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/accounts.h"
#include "common/line_editor.h"
#include "core/testing/runner.h"

namespace {

// Monotonic time, so a change of the wall clock does not move the deadlines.
long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Bytes of a reported line, with controls and backslashes made visible.
std::string visible(const std::string& text) {
    // Backslashes are doubled so that a typed backslash and n can't be taken for a newline. Bytes
    // from 128 up pass unchanged, which lets UTF-8 text stand in the expected strings as it is.
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c < 32 || c == 127) {
            // The longest result is four characters and the NUL, such as \x1b.
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

// A VT100-like screen, enough for what the editor sends.
struct screen_model {
    int rows, cols;
    // One char per cell and each row cols long, which is why multibyte and wide characters are
    // drawn as ASCII marks.
    std::vector<std::string> lines;
    int row = 0, col = 0;
    // Set when a character lands in the last column: the cursor stays there, and only the next
    // printed character moves to the row below.
    bool pending_wrap = false;
    int beeps = 0;

    screen_model(int r, int c) : rows(r), cols(c), lines(r, std::string(c, ' ')) {}

    // Drops the top row and adds a blank one, so that row stays a valid index into lines. The
    // callers move down one row at a time, so one scroll is enough.
    void scroll_if_needed() {
        if (row >= rows) {
            lines.erase(lines.begin());
            lines.emplace_back(cols, ' ');
            row = rows - 1;
        }
    }
    // Rows are cut or padded where they are; nothing is wrapped again, and the cursor is pulled
    // back inside the new width.
    void resize(int c) {
        for (auto& l : lines) l.resize(c, ' ');
        cols = c;
        if (col >= cols) col = cols - 1;
        pending_wrap = false;
    }
    void feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); i++) {
            unsigned char c = bytes[i];
            // Digits and semicolons after ESC [ are gathered, the byte behind them picks the
            // action, and i is moved onto that byte so that the loop steps past it.
            if (c == 27 && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t j = i + 2;
                std::string params;
                while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';'))
                    params += bytes[j++];
                if (j >= bytes.size()) return;
                csi(bytes[j], params);
                i = j;
            } else if (c == '\r') {
                col = 0;
                pending_wrap = false;
            } else if (c == '\n') {
                // Only moves down; going back to column 0 takes a separate \r.
                row++;
                scroll_if_needed();
                pending_wrap = false;
            } else if (c == '\b') {
                if (col > 0) col--;
                pending_wrap = false;
            } else if (c == '\a') {
                beeps++;
            } else if ((c & 0xc0) == 0x80) {
                // A UTF-8 continuation byte: part of the character before.
            } else if (c >= 32 && c != 127) {
                int cells = c < 0x80 ? 1 : width_of(code_point(bytes, i));
                // A combining accent belongs to the cell before, so it draws nothing and leaves
                // the cursor alone.
                if (cells == 0) continue;
                // With 20 columns, a wide character at column 19 has one cell left, so it goes to
                // column 0 of the next row and column 19 keeps what it had.
                if (pending_wrap || (cells == 2 && col == cols - 1)) {
                    col = 0;
                    row++;
                    scroll_if_needed();
                    pending_wrap = false;
                }
                // A multibyte character shows as "*", a wide one as "[]".
                if (cells == 2) {
                    lines[row][col] = '[';
                    lines[row][++col] = ']';
                } else {
                    lines[row][col] = c < 0x80 ? static_cast<char>(c) : '*';
                }
                // In 20 columns the cursor stays at 19 after the twentieth character, and
                // pending_wrap tells this apart from standing on 19 before anything is written
                // there.
                if (col == cols - 1) pending_wrap = true;
                else col++;
            }
        }
    }
    // The lead byte gives the length n, and 0x7f >> n strips its length bits. For e6 97 a5, n is 3
    // and the code grows from 6 to 0x197 to 0x65e5, which width_of counts as wide. If the bytes
    // end early, the result is made from those present.
    static unsigned code_point(const std::string& bytes, size_t i) {
        unsigned char lead = bytes[i];
        int n = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        unsigned code = lead & (0x7f >> n);
        for (int k = 1; k < n && i + k < bytes.size(); k++) code = code << 6 | (bytes[i + k] & 0x3f);
        return code;
    }
    // The few ranges the tests type: CJK and emoji are wide, accents combine.
    static int width_of(unsigned code) {
        if (code >= 0x300 && code <= 0x36f) return 0;
        if ((code >= 0x3000 && code <= 0x9fff) || (code >= 0x1f300 && code <= 0x1f64f)) return 2;
        return 1;
    }
    void csi(char final, const std::string& params) {
        // atoi stops at a semicolon, so only the first number counts, and a missing one means 1.
        // 'H' ignores its parameters and goes to the top left; 'J' and 'K' clear from the cursor
        // onward whatever their number.
        int n = params.empty() ? 1 : atoi(params.c_str());
        pending_wrap = false;
        switch (final) {
        case 'A': row = std::max(0, row - n); break;
        case 'B': row = std::min(rows - 1, row + n); break;
        case 'C': col = std::min(cols - 1, col + n); break;
        case 'D': col = std::max(0, col - n); break;
        case 'H': row = col = 0; break;
        case 'K': lines[row].replace(col, cols - col, cols - col, ' '); break;
        case 'J':
            lines[row].replace(col, cols - col, cols - col, ' ');
            for (int r = row + 1; r < rows; r++) lines[r] = std::string(cols, ' ');
            break;
        // Colour changes end in 'm' and land here, so they put no text on the screen.
        default: break;
        }
    }
    std::string line(int r) const {
        std::string l = lines[r];
        // Cutting trailing blanks makes the prompt "$ " read back as "$", so tests that care about
        // the blank look at col. On a blank row find_last_not_of gives npos, npos + 1 is 0, and
        // the result is empty.
        l.erase(l.find_last_not_of(' ') + 1);
        return l;
    }
};

// What a session's child is started with. The fork gives the child its own copy, and run_driver
// never returns, so the pointers it takes into these strings stay valid for the child's whole
// life.
struct driver_options {
    std::string prompt = "$ ";
    std::string shown_prompt;  // what the prompt looks like, when not the text itself
    unsigned flags = LINE_EDIT_HISTORY | LINE_EDIT_COMPLETION | LINE_EDIT_CALLER_PATH;
    std::string path;  // search path for commands
    std::string cwd;
    std::string passwd;  // account file for the user's name and home
    // Size of the line buffer, which also has to hold the newline and the NUL.
    int size = 1024;
    bool echo_off = false;
    int rows = 24, cols = 80;
};

// Reads lines until the editor returns a negative count, and answers each with
// <<count|text|errno>>, where errno is 0 unless the count is negative. Exit status 0 means that
// end was reached, 3 a failed chdir and 4 a failed write.
[[noreturn]] void run_driver(const driver_options& o) {
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(3);
    if (!o.passwd.empty()) passwd_file_path = o.passwd.c_str();
    // Without terminal echo the editor reads in its plain fallback way, as FallbackWithoutEcho
    // shows.
    if (o.echo_off) {
        struct termios t;
        tcgetattr(0, &t);
        t.c_lflag &= ~ECHO;
        tcsetattr(0, TCSANOW, &t);
    }
    line_edit_state* state = line_edit_state_new(o.flags);
    state->search_path = o.path.c_str();
    std::vector<char> buffer(o.size);
    for (;;) {
        errno = 0;
        int n = line_editor_read(state, o.prompt.c_str(), buffer.data(), o.size, -1);
        // Kept at once, before building the report can change errno. With errno cleared ahead of
        // the call, end of input reports -1 with 0 and so differs from an error.
        int error = errno;
        std::string report = "<<" + std::to_string(n) + "|" + (n > 0 ? visible(buffer.data()) : "") + "|" +
                             std::to_string(n < 0 ? error : 0) + ">>\n";
        // A count of 0 has to come with an empty string; other contents change the report, so a
        // comparison with "0||0" fails.
        if (n == 0 && buffer[0] != '\0') report = "<<0|not empty|0>>\n";
        if (write(1, report.data(), report.size()) < 0) _exit(4);
        if (n < 0) _exit(0);
    }
}

// Runs the driver on the far side of a pseudo-terminal. Output is collected in transcript_, which
// has two independent marks: seen_ is how far expect has matched, fed_ how much the screen model
// has drawn. Waiting for text therefore takes nothing from the screen, nor the other way round.
class editor_session {
public:
    explicit editor_session(const driver_options& options = {}) : screen_(options.rows, options.cols) {
        struct winsize size = {};
        size.ws_row = static_cast<unsigned short>(options.rows);
        size.ws_col = static_cast<unsigned short>(options.cols);
        // Flushed before the fork, so the child holds no copy of pending output.
        fflush(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        // run_driver does not return, so the child never reaches the code below.
        if (pid_ == 0) run_driver(options);
        // Non-blocking, so that read_for can take what is there and stop, and send can turn to
        // reading when the terminal accepts no more.
        fcntl(master_, F_SETFL, O_NONBLOCK);
        prompt_ = options.shown_prompt.empty() ? options.prompt : options.shown_prompt;
    }
    ~editor_session() {
        // pid_ is -1 once exit_status has collected the child, and kill with -1 would signal every
        // process this one may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    editor_session(const editor_session&) = delete;
    editor_session& operator=(const editor_session&) = delete;

    void send(const std::string& keys) {
        size_t done = 0;
        long long deadline = now_ms() + 5000;
        // While the terminal takes no more keys, output is read instead, so that a child blocked
        // on writing can go on and read them. After five seconds the remaining keys are left
        // unsent.
        while (done < keys.size() && now_ms() < deadline) {
            ssize_t put = write(master_, keys.data() + done, keys.size() - done);
            if (put > 0) done += static_cast<size_t>(put);
            else read_for(10);
        }
    }
    // Waits until text shows up after what was waited for before.
    bool expect(const std::string& text, int deadline_ms = 10000) {
        long long deadline = now_ms() + deadline_ms;
        for (;;) {
            // The search starts at seen_ and a match moves it past the text, so one occurrence
            // satisfies one wait, and waits have to follow the order of the output.
            size_t found = transcript_.find(text, seen_);
            if (found != std::string::npos) {
                seen_ = found + text.size();
                return true;
            }
            // Checked after the search, so text that came with the last read still counts.
            if (now_ms() >= deadline) return false;
            read_for(20);
        }
    }
    // Waits for the prompt (the editor is then reading), types the keys and
    // returns the report of the line they end.
    std::string submit(const std::string& keys) {
        if (!wait_prompt()) return "no prompt";
        send(keys);
        return next_report();
    }
    // Redrawing a line can print the prompt again. Those copies stand before the line's report,
    // and next_report moves seen_ past them, so the next call finds the new prompt.
    bool wait_prompt() { return expect(prompt_); }
    // Returns what stands between << and >>, such as 6|hello\n|0 for hello. The first >> ends it,
    // so a test line must not hold << or >> itself.
    std::string next_report() {
        if (!expect("<<")) return "no report: " + visible(transcript_.substr(seen_));
        size_t start = seen_;
        if (!expect(">>")) return "unfinished report";
        return transcript_.substr(start, seen_ - 2 - start);
    }
    void resize(int rows, int cols) {
        struct winsize size = {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(cols);
        // Output already received was laid out for the old width, so it is drawn before the model
        // changes.
        screen();
        ioctl(master_, TIOCSWINSZ, &size);
        screen_.resize(cols);
    }
    // Waits until the screen shows what done looks for, or the deadline.
    bool wait_screen(const std::function<bool(const screen_model&)>& done, int deadline_ms = 10000) {
        long long deadline = now_ms() + deadline_ms;
        for (;;) {
            if (done(screen())) return true;
            if (now_ms() >= deadline) return false;
            read_for(20);
        }
    }
    std::string dump() {
        std::string text;
        const screen_model& s = screen();
        for (int r = 0; r < s.rows; r++) text += "|" + s.line(r) + "\n";
        return text + "cursor " + std::to_string(s.row) + "," + std::to_string(s.col);
    }
    // Feeds only what came since the last call. The reference is to the session's one model, so a
    // screen kept in a variable changes with later calls.
    const screen_model& screen() {
        screen_.feed(transcript_.substr(fed_));
        fed_ = transcript_.size();
        return screen_;
    }
    const std::string& transcript() const { return transcript_; }
    int exit_status() {
        long long deadline = now_ms() + 10000;
        while (now_ms() < deadline) {
            // Reading on keeps the child from blocking on a full terminal before it can exit.
            read_for(20);
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal is given as 128 plus its number; the -1 at the end means the
                // child was still running after ten seconds.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

private:
    // Waits up to ms for output and takes what has come.
    void read_for(int ms) {
        struct pollfd p = {master_, POLLIN, 0};
        // Only the first bytes are waited for. The loop below then takes all that is queued, until
        // read finds nothing more or fails because the child's side is closed.
        if (poll(&p, 1, ms) <= 0) return;
        char buffer[4096];
        ssize_t got;
        while ((got = read(master_, buffer, sizeof buffer)) > 0) transcript_.append(buffer, static_cast<size_t>(got));
    }
    int master_ = -1;
    pid_t pid_ = -1;
    std::string transcript_;
    size_t seen_ = 0, fed_ = 0;
    std::string prompt_;
    screen_model screen_;
};

// The report expected for a line read without error. The count includes the newline, so "hello"
// gives 6.
std::string report(const std::string& line) {
    return std::to_string(line.size() + 1) + "|" + visible(line + "\n") + "|0";
}

struct key_case {
    const char* keys;
    const char* line;
};

TEST(LineEditor, EditingKeys) {
    // A literal is split after a hex escape when a hex digit follows, since "\x01a" would be read
    // as a single escape. The rows show what each key does: "abc", two ^B and X give "aXbc", and
    // ^W after "foo bar  baz" leaves "foo bar  ", blanks included.
    const key_case cases[] = {
        {"hello\r", "hello"},
        {"hello\n", "hello"},
        {"abc\x02\x02X\r", "aXbc"},
        {"bc\x01"
         "a\r",
         "abc"},
        {"ac\x01\x05"
         "d\r",
         "acd"},
        {"ac\x02\x06"
         "d\r",
         "acd"},
        {"abc\033[D\033[DX\r", "aXbc"},
        {"abc\033OD\033OD\033OC_\r", "ab_c"},
        {"abc\033[H_\r", "_abc"},
        {"abc\033OH_\r", "_abc"},
        {"abc\033[1~_\r", "_abc"},
        {"abc\033[7~_\r", "_abc"},
        {"abc\001\033[F_\r", "abc_"},
        {"abc\001\033OF_\r", "abc_"},
        {"abc\001\033[4~_\r", "abc_"},
        {"abc\001\033[8~_\r", "abc_"},
        {"abc\x7f\r", "ab"},
        {"abc\x02\x08\r", "ac"},
        {"\x7f\x08"
         "a\r",
         "a"},
        {"abc\001\033[3~\r", "bc"},
        {"abc\033[3~\r", "abc"},
        {"abc\001\x04\r", "bc"},
        {"abcdef\x02\x02\x02\x0b\r", "abc"},
        {"abcdef\x02\x02\x15\r", "ef"},
        {"foo bar  baz\x17\r", "foo bar  "},
        {"foo bar  \x17\r", "foo "},
        {"one two-three\033[1;5DX\r", "one two-Xthree"},
        {"one two-three\033[1;5D\033[1;5DX\r", "one Xtwo-three"},
        {"one two-three\033[1;3DX\r", "one two-Xthree"},
        {"one two\001\033[1;5CX\r", "one Xtwo"},
        {"one two\001\033[1;3CX\r", "one Xtwo"},
        {"ab\033[2~c\r", "abc"},
        {"a\033[5~\033[6~b\r", "ab"},
        {"a\033[15~b\r", "ab"},
        {"a\033OPb\r", "ab"},
        {"a\033b\r", "ab"},
        {"a\033\033b\r", "ab"},
        {"a\tb\x01\x07\r", "ab"},
        {"x\x0c"
         "y\r",
         "xy"},
        {"\xc3\xa9t\xc3\xa9\r", "\xc3\xa9t\xc3\xa9"},
        // A multibyte character is one step for the cursor and one deletion.
        {"a\xc3\xa9"
         "b\x02\x7f\r",
         "ab"},
        {"a\xc3\xa9\x02X\r", "aX\xc3\xa9"},
        {"\xe2\x86\x92"
         "b\x01\x06X\r",
         "\xe2\x86\x92Xb"},
        {"\xc3\xa9"
         "b\x01\x04\r",
         "b"},
        {"\xf0\x9f\x98\x80x\x01\033[3~\r", "x"},
        {"ab\x02\xc3\xa9\r",
         "a\xc3\xa9"
         "b"},
        // A letter and the accents on it are one step and one deletion.
        {"e\xcc\x81\x7f\r", ""},
        {"ae\xcc\x81\x02X\r", "aXe\xcc\x81"},
        {"e\xcc\x81\xcc\x88"
         "b\x01\x04\r",
         "b"},
        {"\xe6\x97\xa5\xe6\x9c\xac\x02\x7f\r", "\xe6\x9c\xac"},
        // A sequence cut short stays as the bytes that came.
        {"\xc3x\r", "\xc3x"},
        {"\xc3x\x7f\x7f\r", ""},
    };
    driver_options options;
    // Completion is left off, so Tab is ignored; the row with "a\tb" relies on it.
    options.flags = LINE_EDIT_HISTORY;
    editor_session session(options);
    // The cases share one session, so each starts from what the one before left behind, history
    // included.
    for (const key_case& c : cases) EXPECT_EQ(session.submit(c.keys), report(c.line)) << visible(c.keys);
}

TEST(LineEditor, InterruptAndEndOfInput) {
    editor_session session;
    // ^C gives 0 and an empty buffer although text had been typed.
    EXPECT_EQ(session.submit("abc\x03"), "0||0");
    // At the end of a line with text ^D does nothing. On an empty line it ends the input with -1
    // and errno 0, after which the driver exits.
    EXPECT_EQ(session.submit("x\x04\x04\r"), report("x"));
    EXPECT_EQ(session.submit("\x04"), "-1||0");
    EXPECT_EQ(session.exit_status(), 0);
}

TEST(LineEditor, LineLengthIsBounded) {
    driver_options options;
    // Eight bytes hold six characters, the newline and the NUL. Four keys of the first line find
    // no room, and so do X and Y in the second, which makes six beeps.
    options.size = 8;
    editor_session session(options);
    EXPECT_EQ(session.submit("abcdefghij\r"), report("abcdef"));
    EXPECT_EQ(session.submit("abcdef\001XY\r"), report("abcdef"));
    // Each key that finds no room beeps, at the end as in the middle.
    EXPECT_EQ(session.screen().beeps, 6);
}

TEST(LineEditor, History) {
    editor_session session;
    EXPECT_EQ(session.submit("one\r"), report("one"));
    EXPECT_EQ(session.submit("two\r"), report("two"));
    EXPECT_EQ(session.submit("two\r"), report("two"));
    // The repeated "two" was stored once: two steps back reach "one".
    EXPECT_EQ(session.submit("\033[A\033[A\r"), report("one"));
    // The list is now one, two, one. ^P brings one, which repeats the newest entry and is not
    // stored again, so two steps on the next line reach two.
    EXPECT_EQ(session.submit("\x10\r"), report("one"));
    EXPECT_EQ(session.submit("\x10\x10\r"), report("two"));
    // The line being typed is kept while browsing.
    EXPECT_EQ(session.submit("draft\033[A\033[B\r"), report("draft"));
    // Up recalls draft, the first ^N returns to the empty line, and the second has nowhere to go.
    // Its beep comes before the count is taken below.
    EXPECT_EQ(session.submit("\033OA\x0e\x0e"
                             "z\r"),
              report("z"));
    int beeps_before = session.screen().beeps;
    // History: one two one two draft z; seven steps up hit the end once.
    EXPECT_EQ(session.submit("\033[A\033[A\033[A\033[A\033[A\033[A\033[A\r"), report("one"));
    EXPECT_EQ(session.screen().beeps, beeps_before + 1);
    // Down from the line being typed has nothing to bring, so it beeps and the line stays empty.
    EXPECT_EQ(session.submit("\033[B\r"), "1|\\n|0");
    EXPECT_EQ(session.screen().beeps, beeps_before + 2);
}

TEST(LineEditor, HistoryKeepsTheLast255) {
    editor_session session;
    // Of 300 different lines the last 255 stay, l45 to l299, since 300 - 255 = 45.
    for (int i = 0; i < 300; i++) {
        std::string line = "l" + std::to_string(i);
        ASSERT_EQ(session.submit(line + "\r"), report(line));
    }
    std::string up;
    for (int i = 0; i < 255; i++) up += "\033[A";
    EXPECT_EQ(session.submit(up + "\r"), report("l45"));
    // Taking l45 again dropped the oldest entry, which was l45 itself.
    int beeps = session.screen().beeps;
    // One step more than the list holds: the 256th beeps and the oldest entry stays on the line.
    EXPECT_EQ(session.submit(up + "\033[A\r"), report("l46"));
    EXPECT_EQ(session.screen().beeps, beeps + 1);
}

TEST(LineEditor, NoHistoryWithoutTheFlag) {
    driver_options options;
    options.flags = 0;
    editor_session session(options);
    EXPECT_EQ(session.submit("one\r"), report("one"));
    // Up leaves nothing in the line when there is no history, and neither does Tab below without
    // completion.
    EXPECT_EQ(session.submit("\033[Ax\r"), report("x"));
    EXPECT_EQ(session.submit("ab\tc\r"), report("abc"));
}

// A directory with the files completion is tried on, and an account file
// whose home is that directory.
struct completion_fixture {
    testkit::scratch_dir dir;
    driver_options options;
    // The names are chosen to collide or to need quoting: alpha.txt and alpine share their start,
    // while the blank, the newline and the question mark can't be inserted as they are.
    completion_fixture() {
        dir.write("alpha.txt", "");
        mkdir((dir / "alpine").c_str(), 0755);
        dir.write("beta file", "");
        dir.write("nl\nname", "");
        dir.write("q?x", "");
        mkdir((dir / "docs").c_str(), 0755);
        dir.write("docs/readme", "");
        dir.write("docs/report", "");
        mkdir((dir / "many").c_str(), 0755);
        for (int i = 1; i <= 12; i++) {
            char name[32];
            snprintf(name, sizeof name, "many/file%02d", i);
            dir.write(name, "");
        }
        // This name ends in c3 a8, the next two go on with c3 a9. The first byte is shared, so a
        // comparison by bytes alone would split a character.
        dir.write("many/x\xc3\xa8", "");
        dir.write(
            "many/x\xc3\xa9"
            "1",
            "");
        dir.write(
            "many/x\xc3\xa9"
            "2",
            "");
        mkdir((dir / "bin").c_str(), 0755);
        dir.write("bin/mytool", "", 0755);
        dir.write("bin/mytest", "", 0755);
        mkdir((dir / "bin2").c_str(), 0755);
        // mytool stands in both directories of the search path and must still count as one match:
        // "mytoo" completes to "mytool ".
        dir.write("bin2/mytool", "", 0755);
        dir.write("bin2/othercmd", "", 0755);
        // Gives the current user the scratch directory as home, so that ~ leads to these files.
        dir.write("passwd", "tester:x:" + std::to_string(geteuid()) + ":" + std::to_string(getegid()) +
                                ":Tester:" + dir.path() + ":/bin/sh\n");
        options.cwd = dir.path();
        options.path = dir / "bin" + ":" + dir / "bin2";
        options.passwd = dir / "passwd";
    }
};

TEST(LineEditor, CompletesFilesDirectoriesAndCommands) {
    completion_fixture f;
    // A single match is finished with a blank, or with a slash for a directory; several only fill
    // in what they share, so "cat docs/re" stays as typed. Commands are completed where one can
    // start, as after |, ;, ( and if, or after assignments such as LC_ALL=C, but not as an
    // argument of echo.
    const key_case cases[] = {
        {"cat be\t\r", "cat beta\\ file "},
        {"cat 'beta f\t\r", "cat beta\\ file "},
        {"cat \"bet\t\r", "cat beta\\ file "},
        {"cat alpha\t\r", "cat alpha.txt "},
        {"cat alpi\t\r", "cat alpine/"},
        {"cd a\t\r", "cd alpine/"},
        {"cd d\t\r", "cd docs/"},
        {"cat d\t\r", "cat docs/"},
        {"cat docs/rea\t\r", "cat docs/readme "},
        {"cat docs/re\t\r", "cat docs/re"},
        {"cat q\t\r", "cat q\\?x "},
        {"echo x > alph\t\r", "echo x > alpha.txt "},
        {"echo x 2>&1 >alph\t\r", "echo x 2>&1 >alpha.txt "},
        {"cat ~/alpha\t\r", "cat ~/alpha.txt "},
        {"myto\t\r", "mytool "},
        {"mytoo\t -x\r", "mytool  -x"},
        {"myt\t\r", "myt"},
        {"oth\t\r", "othercmd "},
        {"ls | oth\t\r", "ls | othercmd "},
        {"ls; oth\t\r", "ls; othercmd "},
        {"(oth\t\r", "(othercmd "},
        {"if oth\t\r", "if othercmd "},
        {"echo oth\t\r", "echo oth"},
        {"LC_ALL=C oth\t\r", "LC_ALL=C othercmd "},
        {"A=1 B=2 oth\t\r", "A=1 B=2 othercmd "},
        {"echo A=1 oth\t\r", "echo A=1 oth"},
        {"cat zzz\t\r", "cat zzz"},
        {"./alph\t\r", "./alpha.txt "},
        // A newline in a name is inserted quoted, never raw.
        {"cat nl\t\r", "cat nl$'\\n'name "},
        {"cat $'nl\\n\t\r", "cat nl$'\\n'name "},
        // The common part of "x\xc3\xa8" and "x\xc3\xa9..." stops before the
        // character they differ in, not inside it.
        {"cat many/x\t\r", "cat many/x"},
        {"cat many/x\xc3\xa9\t\r", "cat many/x\xc3\xa9"},
    };
    editor_session session(f.options);
    for (const key_case& c : cases) EXPECT_EQ(session.submit(c.keys), report(c.line)) << visible(c.keys);
}

TEST(LineEditor, SecondTabListsInColumns) {
    completion_fixture f;
    editor_session session(f.options);
    ASSERT_TRUE(session.wait_prompt());
    session.send("ls many/f\t");
    // The common part is inserted with a beep.
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) { return s.line(s.row) == "$ ls many/file" && s.beeps; }))
        << session.dump();
    // A second Tab lists the twelve names below the line and draws it again.
    session.send("\t");
    // Row 3 is the least possible: the first line, two rows of names and the line drawn again.
    // Column 14 is two cells of prompt and twelve of text.
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 3 && s.line(s.row) == "$ ls many/file" && s.col == 14;
    })) << session.dump();
    const screen_model& s = session.screen();
    // Names run down the columns: file01 and file02 make the first, so the odd numbers fill the
    // upper row.
    EXPECT_EQ(s.line(s.row - 1), "file02  file04  file06  file08  file10  file12");
    EXPECT_EQ(s.line(s.row - 2), "file01  file03  file05  file07  file09  file11");
    EXPECT_EQ(s.line(s.row - 3), "$ ls many/file");
    // Only the first prompt has been waited for, so submit finds the redrawn one, which still lies
    // ahead of seen_.
    EXPECT_EQ(session.submit("1\r"), report("ls many/file1"));
}

TEST(LineEditor, ListingShowsControlBytesAsQuestionMarks) {
    completion_fixture f;
    editor_session session(f.options);
    EXPECT_EQ(session.submit("cat n\t\r"), report("cat nl$'\\n'name "));
    ASSERT_TRUE(session.wait_prompt());
    session.send("cat \t\t");
    // line() cuts the blank after cat, so only column 6 shows that it is there.
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 2 && s.line(s.row) == "$ cat" && s.col == 6 &&
               s.line(s.row - 1).find("q?x") != std::string::npos;
    })) << session.dump();
    const screen_model& t = session.screen();
    // Ten names make two rows of five. The widest, alpha.txt and beta file, take nine cells, so
    // each column is eleven wide with the two blanks between.
    EXPECT_EQ(t.line(t.row - 2), "alpha.txt  beta file  bin2/      many/      passwd");
    EXPECT_EQ(t.line(t.row - 1), "alpine/    bin/       docs/      nl?name    q?x");
    EXPECT_EQ(session.transcript().find("nl\nname"), std::string::npos);
    // A newline can reach the terminal as \r\n, so the raw output is searched for that form too.
    EXPECT_EQ(session.transcript().find("nl\r\nname"), std::string::npos);
}

// Columns are as wide as the names look, not as many bytes as they hold.
TEST(LineEditor, ListingPadsMultibyteNamesByCells) {
    completion_fixture f;
    f.options.cwd = f.dir / "many";
    // Room for two columns of five cells: three for the widest name and two blanks.
    f.options.cols = 10;
    editor_session session(f.options);
    ASSERT_TRUE(session.wait_prompt());
    session.send("ls x\t\t");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 3 && s.line(s.row) == "$ ls x" && s.col == 6 && s.line(s.row - 1) == "x*1";
    })) << session.dump();
    // The first name looks two cells wide though it has three bytes, so three blanks bring the
    // next one to column 5.
    EXPECT_EQ(session.screen().line(session.screen().row - 2), "x*   x*2");
}

TEST(LineEditor, DirectoriesOnlyAfterCd) {
    completion_fixture f;
    editor_session session(f.options);
    ASSERT_TRUE(session.wait_prompt());
    session.send("cd \t\t");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 1 && s.line(s.row) == "$ cd" && s.col == 5 &&
               s.line(s.row - 1).find("many/") != std::string::npos;
    })) << session.dump();
    const screen_model& s = session.screen();
    // The plain files are left out, and the five directories fit in one row.
    EXPECT_EQ(s.line(s.row - 1), "alpine/  bin/     bin2/    docs/    many/");
}

TEST(LineEditor, PromptEscapesAndHiddenText) {
    driver_options options;
    options.prompt = "\\[\\e[7m\\]>\\[\\e[0m\\] ";
    // expect searches the raw output, so this holds the real escape bytes and not the prompt's
    // notation.
    options.shown_prompt = "\033[7m>\033[0m ";
    options.cols = 20;
    editor_session session(options);
    ASSERT_TRUE(session.wait_prompt());
    std::string text = "abcdefghijklmnopqrstuvwxyz0123";
    session.send(text);
    // Only ">" and the blank take room: the line wraps after 18 characters.
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 1 && s.line(s.row) == "stuvwxyz0123" && s.col == 12;
    })) << session.dump();
    int r = session.screen().row;
    EXPECT_EQ(session.screen().line(r - 1), "> abcdefghijklmnopqr");
    // Inserting at the front pushes the letter r over to the second row, so both rows have to be
    // drawn again.
    session.send("\x01X");
    ASSERT_TRUE(session.wait_screen([r](const screen_model& s) {
        return s.row == r - 1 && s.col == 3 && s.line(r) == "rstuvwxyz0123";
    })) << session.dump();
    EXPECT_EQ(session.screen().line(r - 1), "> Xabcdefghijklmnopq");
    session.send("\r");
    EXPECT_EQ(session.next_report(), report("X" + text));
}

TEST(LineEditor, WrappedLineEditing) {
    driver_options options;
    options.cols = 20;
    editor_session session(options);
    ASSERT_TRUE(session.wait_prompt());
    // Each of the first two rows is filled exactly.
    session.send("aaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbb cccc");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 2 && s.line(s.row) == "cccc" && s.col == 4;
    })) << session.dump();
    int top = session.screen().row - 2;
    // Prompt, 17 letters and a blank make 20 cells; 19 letters and a blank fill the next row.
    // line() cuts both blanks.
    EXPECT_EQ(session.screen().line(top), "$ aaaaaaaaaaaaaaaaa");
    EXPECT_EQ(session.screen().line(top + 1), "bbbbbbbbbbbbbbbbbbb");
    // Two words on, then everything before the cursor goes.
    session.send("\x01\033[1;5C\033[1;5C\x15");
    ASSERT_TRUE(session.wait_screen([top](const screen_model& s) {
        return s.line(top) == "$ cccc" && s.row == top && s.col == 2;
    })) << session.dump();
    // Nothing of the old second and third rows may stay behind.
    EXPECT_EQ(session.screen().line(top + 1), "");
    EXPECT_EQ(session.screen().line(top + 2), "");
    // History is empty: ^P only beeps. What stays on the screen is the line.
    session.send("\x10\033[Fxy\x7f\r");
    EXPECT_EQ(session.next_report(), report("ccccx"));
    EXPECT_EQ(session.screen().line(top), "$ ccccx");
    EXPECT_EQ(session.screen().beeps, 1);
}

TEST(LineEditor, CursorAtTheWrapPoint) {
    driver_options options;
    options.cols = 20;
    editor_session session(options);
    ASSERT_TRUE(session.wait_prompt());
    session.send(std::string(18, 'a'));
    // The cursor stands on the next row, not waiting in the last column.
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 1 && s.line(s.row - 1) == "$ " + std::string(18, 'a') && s.col == 0 && !s.pending_wrap;
    })) << session.dump();
    int top = session.screen().row - 1;
    session.send("\x7f");
    ASSERT_TRUE(session.wait_screen([top](const screen_model& s) {
        return s.line(top) == "$ " + std::string(17, 'a') && s.row == top && s.col == 19;
    })) << session.dump();
    // The line becomes 17 a, x and y. Three steps left stand before the last a, and Z makes it 16
    // a, Z, a, x, y. Eighteen characters fit beside the prompt, and the cursor stands after Z at 2
    // + 17 = 19.
    session.send("xy\x02\x02\x02Z");
    ASSERT_TRUE(session.wait_screen([top](const screen_model& s) {
        return s.line(top) == "$ " + std::string(16, 'a') + "Za" && s.line(top + 1) == "xy" && s.row == top &&
               s.col == 19;
    })) << session.dump();
    session.send("\r");
    EXPECT_EQ(session.next_report(), report(std::string(16, 'a') + "Zaxy"));
    // Enter on a line that ends at the wrap point adds no empty row; the
    // report below it takes two rows.
    EXPECT_EQ(session.submit(std::string(18, 'b') + "\r"), report(std::string(18, 'b')));
    ASSERT_TRUE(session.wait_prompt());
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) { return s.row >= 3 && s.line(s.row) == "$"; }))
        << session.dump();
    // Counting up from the prompt come the two rows of the report and then the line itself.
    EXPECT_EQ(session.screen().line(session.screen().row - 3), "$ " + std::string(18, 'b'));
}

// Multibyte characters, in the prompt and in the line, take one cell each.
TEST(LineEditor, Utf8TakesOneCellPerCharacter) {
    driver_options options;
    // The arrow is three bytes but one cell, so this prompt is two cells wide; the model shows it
    // as "* ".
    options.prompt = "\xe2\x86\x92 ";
    options.cols = 20;
    editor_session session(options);
    ASSERT_TRUE(session.wait_prompt());
    std::string e_acute = "\xc3\xa9";
    std::string typed;
    for (int i = 0; i < 18; i++) typed += e_acute;
    session.send(typed);
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 1 && s.line(s.row - 1) == "* " + std::string(18, '*') && s.col == 0 && !s.pending_wrap;
    })) << session.dump();
    int top = session.screen().row - 1;
    session.send("\x7f");
    ASSERT_TRUE(session.wait_screen([top](const screen_model& s) {
        return s.line(top) == "* " + std::string(17, '*') && s.row == top && s.col == 19;
    })) << session.dump();
    // From behind X two steps right pass two characters of two bytes each, and the cursor moves by
    // cells: 2 + 1 + 2 = 5.
    session.send("\x01X\033[C\033[C");
    ASSERT_TRUE(session.wait_screen([top](const screen_model& s) {
        return s.line(top) == "* X" + std::string(17, '*') && s.row == top && s.col == 5;
    })) << session.dump();
    session.send("\r");
    std::string line = "X";
    for (int i = 0; i < 17; i++) line += e_acute;
    EXPECT_EQ(session.next_report(), report(line));
}

// East Asian characters and emoji take two cells; one that would start in
// the last column goes to the next row.
TEST(LineEditor, WideCharactersTakeTwoCells) {
    driver_options options;
    options.cols = 20;
    editor_session session(options);
    ASSERT_TRUE(session.wait_prompt());
    std::string sun = "\xe6\x97\xa5", book = "\xe6\x9c\xac", smile = "\xf0\x9f\x98\x80";
    std::string text;
    // Prompt 2, eight wide characters 16 and the a 1 make 19 cells, so book would have to start in
    // the last column and goes below.
    for (int i = 0; i < 8; i++) text += sun;
    session.send(text + "a" + book + "x");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 1 && s.line(s.row) == "[]x" && s.col == 3;
    })) << session.dump();
    int top = session.screen().row - 1;
    EXPECT_EQ(session.screen().line(top), "$ [][][][][][][][]a");
    session.send("\x01\x06\x06Z");
    ASSERT_TRUE(session.wait_screen([top](const screen_model& s) {
        return s.line(top) == "$ [][]Z[][][][][][]a" && s.line(top + 1) == "[]x" && s.row == top && s.col == 7;
    })) << session.dump();
    // Removes Z and the wide character before it. Then 2 + 14 + 1 + 2 + 1 = 20 cells, so book and
    // x come back up and just fill the row.
    session.send("\x7f\x7f");
    ASSERT_TRUE(session.wait_screen([top](const screen_model& s) {
        return s.line(top) == "$ [][][][][][][]a[]x" && s.line(top + 1) == "" && s.row == top && s.col == 4;
    })) << session.dump();
    // Three steps left pass smile, x and book, so the deletion takes the a. The first row then
    // holds 19 cells, and smile, which needs two, starts the next one.
    session.send("\x05" + smile + "\x02\x02\x02\x7f");
    ASSERT_TRUE(session.wait_screen([top](const screen_model& s) {
        return s.line(top) == "$ [][][][][][][][]x" && s.line(top + 1) == "[]" && s.row == top && s.col == 16;
    })) << session.dump();
    session.send("\r");
    // One wide character of three bytes was deleted, so seven of the eight are left.
    EXPECT_EQ(session.next_report(), report(text.substr(3) + book + "x" + smile));
}

// Enter leaves a line of multibyte characters on a row of its own, however
// many bytes it holds.
TEST(LineEditor, MultibyteLineIsLeftWhole) {
    driver_options options;
    options.cols = 20;
    editor_session session(options);
    std::string line;
    // Nine characters are 18 bytes but 9 cells. With the prompt, the bytes come to 20, just the
    // width of a row, while the line really ends at column 11.
    for (int i = 0; i < 9; i++) line += "\xc3\xa9";
    EXPECT_EQ(session.submit(line + "\r"), report(line));
    ASSERT_TRUE(session.wait_prompt());
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) { return s.row >= 2 && s.line(s.row) == "$"; }))
        << session.dump();
    EXPECT_EQ(session.screen().line(session.screen().row - 2), "$ *********") << session.dump();
    EXPECT_EQ(session.screen().line(session.screen().row - 1).substr(0, 5), "<<19|") << session.dump();
}

TEST(LineEditor, RedrawAfterRecallOfAWrappedLine) {
    driver_options options;
    options.cols = 20;
    editor_session session(options);
    // The 50 letters take 18 cells beside the prompt, then 20, then 12.
    std::string longline(50, 'w');
    EXPECT_EQ(session.submit(longline + "\r"), report(longline));
    ASSERT_TRUE(session.wait_prompt());
    session.send("short\033[A");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 2 && s.line(s.row) == std::string(12, 'w') && s.col == 12;
    })) << session.dump();
    const screen_model& s = session.screen();
    int top = s.row - 2;
    EXPECT_EQ(s.line(top), "$ " + std::string(18, 'w'));
    EXPECT_EQ(s.line(top + 1), std::string(20, 'w'));
    // Back down from the end of the long line: drawn again from its first row.
    session.send("\033[B");
    ASSERT_TRUE(session.wait_screen([top](const screen_model& s) {
        return s.line(top) == "$ short" && s.row == top && s.col == 7;
    })) << session.dump();
    // Both rows the long line had below its first are blank again.
    EXPECT_EQ(session.screen().line(session.screen().row + 1), "");
    EXPECT_EQ(session.screen().line(session.screen().row + 2), "");
    // ^L moves the line to the top of a cleared screen and keeps its text.
    session.send("\x0c");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row == 0 && s.line(0) == "$ short" && s.col == 7;
    })) << session.dump();
    EXPECT_EQ(session.screen().line(1), "");
    session.send("\r");
    EXPECT_EQ(session.next_report(), report("short"));
}

TEST(LineEditor, RedrawWithAPromptOfTwoLines) {
    driver_options options;
    options.prompt = "top\\n> ";
    // Only the last line of the prompt is waited for, as the newline before it can arrive as \r\n.
    options.shown_prompt = "> ";
    editor_session session(options);
    EXPECT_EQ(session.submit("first\r"), report("first"));
    ASSERT_TRUE(session.wait_prompt());
    session.send("x\033[A");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 2 && s.line(s.row) == "> first" && s.col == 7;
    })) << session.dump();
    // With the rows counted right, "top" stands once above the line, and the previous report is
    // still there above it.
    EXPECT_EQ(session.screen().line(session.screen().row - 1), "top");
    EXPECT_EQ(session.screen().line(session.screen().row - 2), "<<6|first\\n|0>>");
    session.send("\x0c");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row == 1 && s.line(0) == "top" && s.line(1) == "> first" && s.col == 7;
    })) << session.dump();
    EXPECT_EQ(session.screen().line(2), "");
    session.send("\r");
    EXPECT_EQ(session.next_report(), report("first"));
}

// ^L clears what stood on the rows the prompt's first lines are drawn on.
TEST(LineEditor, ClearScreenUnderAPromptOfTwoLines) {
    driver_options options;
    options.prompt = "top\\n> ";
    options.shown_prompt = "> ";
    // Each round takes three rows, two of prompt and one of report, so three rounds scroll this
    // screen and leave old text on the rows ^L has to clear.
    options.rows = 4;
    editor_session session(options);
    for (const char* line : {"one", "two", "three"}) EXPECT_EQ(session.submit(std::string(line) + "\r"), report(line));
    ASSERT_TRUE(session.wait_prompt());
    session.send("x\x0c");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) { return s.row == 1 && s.line(1) == "> x"; }))
        << session.dump();
    EXPECT_EQ(session.screen().line(0), "top") << session.dump();
    EXPECT_EQ(session.screen().line(2), "");
    session.send("\r");
    EXPECT_EQ(session.next_report(), report("x"));
}

TEST(LineEditor, WindowSizeChange) {
    editor_session session;
    ASSERT_TRUE(session.wait_prompt());
    session.send("0123456789");
    // Waits until the digits are drawn, so that they are laid out for the old width of 80.
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) { return s.line(s.row) == "$ 0123456789"; }));
    session.resize(24, 20);
    session.send("abcdefghijklmno");
    // The 25 characters take 18 cells beside the prompt and 7 below, so the editor has to be using
    // the new width by now.
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.row >= 1 && s.line(s.row) == "ijklmno" && s.col == 7;
    })) << session.dump();
    EXPECT_EQ(session.screen().line(session.screen().row - 1), "$ 0123456789abcdefgh");
    // Deleting the 0 at the front pulls the letter i up from the second row.
    session.send("\001\033[3~");
    ASSERT_TRUE(session.wait_screen([](const screen_model& s) {
        return s.line(s.row) == "$ 123456789abcdefghi" && s.col == 2;
    })) << session.dump();
    EXPECT_EQ(session.screen().line(session.screen().row + 1), "jklmno");
    session.send("\r");
    EXPECT_EQ(session.next_report(), report("123456789abcdefghijklmno"));
}

TEST(LineEditor, FallbackWithoutEcho) {
    driver_options options;
    options.echo_off = true;
    editor_session session(options);
    ASSERT_TRUE(session.wait_prompt());
    // ^B stays in the line as a plain byte, since the fallback does no editing.
    session.send("typed\x02X\n");
    EXPECT_EQ(session.next_report(), report("typed\x02X"));
    // On an empty line the terminal itself turns ^D into end of input.
    session.send("\x04");
    EXPECT_EQ(session.next_report(), "-1||0");
}

TEST(LineEditor, FallbackReadsOnlyItsLineFromAPipe) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child's own copy of the write end has to go, or its last read would wait for ever
        // instead of finding the end.
        close(in[1]);
        close(out[0]);
        line_edit_state* state = line_edit_state_new(LINE_EDIT_HISTORY);
        char line[64];
        // The prompt is expanded in the fallback too: \x41 comes out as A.
        int n = line_editor_read(state, "P\\x41> ", line, sizeof line, -1);
        std::string got = "[" + std::to_string(n) + ":" + visible(n > 0 ? line : "") + "]";
        // What follows the line must still be there for the next reader.
        char rest[64];
        ssize_t r = read(0, rest, sizeof rest);
        got += "[" + std::string(rest, r > 0 ? r : 0) + "]";
        n = line_editor_read(state, "", line, sizeof line, -1);
        got += "[" + std::to_string(n) + "]";
        if (write(1, got.data(), got.size()) < 0) _exit(1);
        _exit(0);
    }
    close(in[0]);
    // The read loop below ends only when no write end is left, so the parent gives up its own.
    close(out[1]);
    ASSERT_EQ(write(in[1], "first\nsecond\n", 13), 13);
    close(in[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(output, "PA> [6:first\\n][second\n][-1]");
}

// ---- key reader on a pipe: everything written, then the end ----

struct sequence_case {
    const char* bytes;
    std::vector<int> keys;
};

TEST(KeyReader, EscapeSequences) {
    // A complete but unknown sequence such as ESC [ 15 ~ gives no key, while ESC before an
    // ordinary character is a key followed by that character. A sequence broken by a control byte
    // gives that byte, and one cut off after ESC [ gives nothing, though a lone ESC comes through
    // as 27.
    const sequence_case cases[] = {
        {"\033OA\033OB\033OC\033OD\033OH\033OF", {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT, KEY_HOME, KEY_END}},
        {"\033[A\033[B\033[C\033[D\033[H\033[F", {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT, KEY_HOME, KEY_END}},
        {"\033[1~\033[2~\033[3~\033[4~", {KEY_HOME, KEY_INSERT, KEY_DELETE, KEY_END}},
        {"\033[5~\033[6~\033[7~\033[8~", {KEY_PAGE_UP, KEY_PAGE_DOWN, KEY_HOME, KEY_END}},
        {"\033[1;5C\033[1;5D\033[1;3C\033[1;3D", {KEY_CTRL_RIGHT, KEY_CTRL_LEFT, KEY_ALT_RIGHT, KEY_ALT_LEFT}},
        {"a\033[15~b\033OPc", {'a', 'b', 'c'}},
        {"\033\033x", {27, 27, 'x'}},
        {"\033x", {27, 'x'}},
        {"\033[1;\x01z", {1, 'z'}},
        {"\033", {27}},
        {"\033[", {}},
        {"\xff\x80 ", {255, 128, ' '}},
        {"\033[12;40R", {KEY_CURSOR_REPORT}},
        {"\033[12R", {}},
    };
    for (const sequence_case& c : cases) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        size_t n = strlen(c.bytes);
        ASSERT_EQ(write(p[1], c.bytes, n), static_cast<ssize_t>(n));
        // Closed before reading, so the end of input follows the bytes and a read without a
        // timeout can't wait for ever.
        close(p[1]);
        // Zeroed for each case, so that nothing kept from one shows up in the next.
        key_reader reader = {};
        std::vector<int> got;
        for (int key; (key = read_key(p[0], &reader, -1)) != KEY_END_OF_INPUT;) got.push_back(key);
        close(p[0]);
        EXPECT_EQ(got, c.keys) << visible(c.bytes);
        if (c.keys == std::vector<int>{KEY_CURSOR_REPORT}) {
            EXPECT_EQ(reader.report_row, 12u);
            EXPECT_EQ(reader.report_column, 40u);
        }
    }
}

TEST(KeyReader, Timeout) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    key_reader reader = {};
    // The pipe is empty but its write end is still open, so the answer is a timeout and not the
    // end of input.
    EXPECT_EQ(read_key(p[0], &reader, 0), KEY_TIMEOUT);
    ASSERT_EQ(write(p[1], "k", 1), 1);
    EXPECT_EQ(read_key(p[0], &reader, 0), 'k');
    close(p[0]);
    close(p[1]);
}

// ---- prompt expansion ----

class PromptExpansion : public ::testing::Test {
protected:
    // Makes the scratch directory the current user's home through an account file of its own. That
    // file's path and the working directory belong to the whole process, so both are saved here
    // and put back in TearDown.
    void SetUp() override {
        dir_.write("passwd", "tester:x:" + std::to_string(geteuid()) + ":0:T:" + dir_.path() + ":/bin/sh\n");
        mkdir((dir_ / "sub").c_str(), 0755);
        saved_passwd_ = passwd_file_path;
        // passwd_file_path holds a bare pointer, so the string lives in a member for as long as
        // the test runs.
        passwd_path_ = dir_ / "passwd";
        passwd_file_path = passwd_path_.c_str();
        char* cwd = getcwd(nullptr, 0);
        saved_cwd_ = cwd;
        free(cwd);
    }
    void TearDown() override {
        passwd_file_path = saved_passwd_;
        if (chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }
    testkit::scratch_dir dir_;
    const char* saved_passwd_ = nullptr;
    std::string passwd_path_, saved_cwd_;
};

struct prompt_case {
    const char* prompt;
    std::string shown;
    // Cells taken by the last line of the prompt, without the text between \[ and \].
    unsigned visible;
};

TEST_F(PromptExpansion, Escapes) {
    ASSERT_EQ(chdir((dir_ / "sub").c_str()), 0);
    char host[256] = "";
    gethostname(host, sizeof host);
    // \h shows the host name up to its first dot. The 8 in that row counts "tester@" and the blank
    // at the end.
    std::string short_host(host, strcspn(host, "."));
    std::string dollar = geteuid() == 0 ? "#" : "$";
    // "a\nbc" counts 2 because only what follows the newline matters for the cursor. Escape bytes
    // outside \[ and \] count one each, which gives 5 for ESC [1m ESC. \x takes at most two
    // digits, so \x4a2 is J and then 2.
    const prompt_case cases[] = {
        {"$ ", "$ ", 2},
        {"\\u@\\h ", "tester@" + short_host + " ", static_cast<unsigned>(8 + short_host.size())},
        {"\\w \\$ ", "~/sub " + dollar + " ", 8},
        {"\\W>", "sub>", 4},
        {"\\x41\\x4a2\\xZ", "AJ2?Z", 5},
        {"\\e[1m\\E", "\033[1m\033", 5},
        {"\\[\\e[1m\\]x\\[\\e[0m\\]", "\033[1mx\033[0m", 1},
        {"a\\nbc", "a\nbc", 2},
        {"\\t\\\\\\101\\q\\", "\t\\A\\q\\", 6},
        {"\\!", "7", 1},
        // A multibyte character takes one cell.
        {"\xe2\x86\x92 \xc3\xa9", "\xe2\x86\x92 \xc3\xa9", 3},
        // A wide one takes two, an accent none.
        {"\xe6\x97\xa5"
         "e\xcc\x81> ",
         "\xe6\x97\xa5"
         "e\xcc\x81> ",
         5},
    };
    for (const prompt_case& c : cases) {
        unsigned length = 0;
        // The 7 is the number that \! shows. The string is allocated for the caller, who frees it.
        char* shown = expand_prompt_alloc(c.prompt, 7, &length);
        EXPECT_EQ(shown, c.shown) << c.prompt;
        EXPECT_EQ(length, c.visible) << c.prompt;
        free(shown);
    }
}

TEST_F(PromptExpansion, HomeOnlyAsAWholeComponent) {
    // The home path with an x added starts with the same characters but is another directory, so
    // it must be shown in full and not as ~x.
    std::string sibling = dir_.path() + "x";
    ASSERT_EQ(mkdir(sibling.c_str(), 0755), 0);
    ASSERT_EQ(chdir(sibling.c_str()), 0);
    char* shown = expand_prompt_alloc("\\w", 1, nullptr);
    EXPECT_EQ(shown, sibling);
    free(shown);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    shown = expand_prompt_alloc("\\w|\\W", 1, nullptr);
    EXPECT_EQ(std::string(shown), "~|~");
    free(shown);
    // It lies beside the scratch directory and not in it, so it is removed by hand, after the
    // working directory has moved out of it.
    rmdir(sibling.c_str());
}

}  // namespace
