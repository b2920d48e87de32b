// more: show text one screen at a time, forward only.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "text/concatenate.h"

namespace {

constexpr char more_help[] = "(Enter:next line Space:next page Q:quit R:show the rest)";

int more_tty = -1;
struct termios more_saved_tty;

void restore_more_tty() { tcsetattr(more_tty, TCSANOW, &more_saved_tty); }

void more_on_signal(int) {
    static const char newline = '\n';
    (void)!write(STDOUT_FILENO, &newline, 1);
    restore_more_tty();
    _exit(1);
}

struct termios more_raw_tty;

// Ctrl-Z: the shell gets the terminal as it was; on return, ours again.
void more_on_stop(int signal_number) {
    int saved_errno = errno;
    restore_more_tty();
    signal(signal_number, SIG_DFL);
    unblock_signal(signal_number);
    kill(getpid(), signal_number);
    set_signal_handler_restart(signal_number, more_on_stop);
    tcsetattr(more_tty, TCSANOW, &more_raw_tty);
    errno = saved_errno;
}

// -c: each new page is drawn from the top of a cleared screen instead of
// scrolling; -s: runs of empty lines show as one; -n: lines per screen,
// the prompt's included.
bool clear_pages, squeeze_empty;
unsigned screen_lines;

struct more_page {
    unsigned width, page;  // page: screen rows for text
    unsigned column, lines;
    bool no_prompts;    // "r": the rest of this file without stopping
    bool page_started;  // the next character begins a new page
    long long size;     // -1 when not a regular file
};

void take_terminal_size(more_page* p) {
    unsigned width, height;
    terminal_size(more_tty, &width, &height);
    if (screen_lines) height = screen_lines;
    p->width = width;
    p->page = height > 1 ? height - 1 : 1;
}

// Shows the prompt and waits for an answer; false when the user quits.
bool ask_more(more_page* p, FILE* in) {
    char prompt[128];
    int length = snprintf(prompt, sizeof prompt, "--More-- ");
    if (p->size > 0) {
        long long position = ftello(in) - 1;  // the byte waiting to be shown is not counted
        // The exact ratio: a hundredth of a small file rounds to nothing.
        length += snprintf(prompt + length, sizeof prompt - length, "(%u%% of %lu bytes)",
                           static_cast<unsigned>(position * 100 / p->size), static_cast<unsigned long>(p->size));
    }
    fputs(prompt, stdout);
    for (;;) {
        fflush(stdout);
        unsigned char key;
        ssize_t got = read(more_tty, &key, 1);
        if (got <= 0) return false;  // the terminal is gone
        int c = tolower(key);
        if (c == '\n' || c == '\r' || c == ' ' || c == 'r' || c == 'q') {
            printf("\r%*s\r", length, "");
            if (c == 'q') return false;
            if (c == ' ') {
                p->lines = 0;
                p->page_started = true;
            } else if (c == 'r') p->no_prompts = true;
            else p->lines = p->page - 1;
            take_terminal_size(p);
            if (p->lines >= p->page) p->lines = p->page - 1;
            return true;
        }
        int help_length = static_cast<int>(sizeof more_help - 1);
        if (length + help_length < static_cast<int>(p->width)) {
            if (length < static_cast<int>(sizeof prompt) - help_length) {
                fputs(more_help, stdout);
                length += help_length;
            }
        } else {
            // Beside the prompt it would wrap and scroll the page: instead of it.
            int shown = help_length < static_cast<int>(p->width) ? help_length : static_cast<int>(p->width) - 1;
            printf("\r%*s\r%.*s", length, "", shown, more_help);
            length = shown;
        }
    }
}

// Writes one character; false when the user quits at a prompt.
bool put_more_char(more_page* p, FILE* in, int c) {
    if (c != '\n' && p->column >= p->width) {
        // The terminal wraps here: the rest counts as a line of its own.
        p->lines++;
        p->column = 0;
    }
    if (p->column == 0 && p->lines >= p->page && !p->no_prompts && !ask_more(p, in)) return false;
    if (p->page_started && clear_pages) fputs("\033[H\033[J", stdout);
    p->page_started = false;
    putchar(c);
    if (c == '\n') {
        p->lines++;
        p->column = 0;
    } else if (c == '\r') {
        p->column = 0;
    } else if (c == '\b') {
        if (p->column) p->column--;
    } else {
        p->column++;
    }
    return true;
}

// 0: shown, 1: read error, -1: the user quit.
int page_file(FILE* in) {
    more_page p = {};
    p.page_started = true;
    struct stat st;
    p.size = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    take_terminal_size(&p);
    bool at_line_start = true;
    unsigned empty_run = 0;
    for (int c; (c = getc(in)) != EOF;) {
        if (c == '\n' && at_line_start) {
            if (++empty_run > 1 && squeeze_empty) continue;
        } else if (c != '\n') {
            empty_run = 0;
        }
        at_line_start = c == '\n';
        if (c == '\t') {
            for (unsigned n = 8 - p.column % 8; n--;)
                if (!put_more_char(&p, in, ' ')) return -1;
        } else if (!put_more_char(&p, in, c)) {
            return -1;
        }
    }
    fflush(stdout);
    if (ferror(in)) {
        report_error_errno("read error");
        return 1;
    }
    return 0;
}

}  // namespace

// -e (end after the last file) is what it does anyway; -i (searches
// without case) and -u (no underlining) have nothing to change here.
constexpr char more_spec[] = "ceisun:";
constexpr uint32_t MORE_C = option_bit(more_spec, 'c'), MORE_S = option_bit(more_spec, 's');

int more_main(int, char** argv) {
    char* lines_text = nullptr;
    uint32_t opts = parse_options(argv, more_spec, &lines_text);
    clear_pages = opts & MORE_C;
    squeeze_empty = opts & MORE_S;
    if (lines_text) screen_lines = parse_decimal_range(lines_text, 1, 10000);
    char** files = argv + optind;
    if (!isatty(STDOUT_FILENO)) return concatenate_files(files);
    // The text would be read from the keyboard itself, in a mode where
    // nothing typed can end it.
    if (!*files && isatty(STDIN_FILENO)) show_usage_and_exit();
    more_tty = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (more_tty < 0 || tcgetattr(more_tty, &more_saved_tty) != 0) return concatenate_files(files);
    struct termios& raw = more_raw_tty;
    raw = more_saved_tty;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    set_signals_handler((1u << SIGINT) | (1u << SIGQUIT) | (1u << SIGTERM), more_on_signal);
    struct sigaction stop_action;
    // A shell without job control may have it ignored: then it stays so.
    if (sigaction(SIGTSTP, nullptr, &stop_action) == 0 && stop_action.sa_handler != SIG_IGN)
        set_signal_handler_restart(SIGTSTP, more_on_stop);
    tcsetattr(more_tty, TCSANOW, &raw);

    files = operands_or_standard_input(files);
    int status = 0;
    for (; *files; files++) {
        FILE* in = fopen_input_or_warn(*files);
        if (!in) {
            status = 1;
            continue;
        }
        int shown = page_file(in);
        if (in != stdin) fclose(in);
        if (shown < 0) break;
        if (shown > 0) status = 1;
    }
    fflush(stdout);
    restore_more_tty();
    return status;
}
