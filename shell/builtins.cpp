// The shell's builtin commands and their table.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <termios.h>
#include <unistd.h>

#include "common/numbers.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/scope.h"
#include "shell/shell.h"
#include "shell/standalone_builtins.h"

// Implements the shell's builtins as functions that take argc and argv and return an exit status,
// and finds them by name through a binary search of one sorted table. Builtins with letter options
// first call start_options, then next_option until it yields 0, after which builtin_args points at
// the first operand; these variables are shared, so one reader runs at a time. Control builtins
// change flow through skip_state, skip_count and exit_status, or by unwinding to a handler. The
// code relies on shell_error not returning, so the lines after such a call assume valid input.
char** builtin_args;
// Set when next_option returns a letter marked with a colon. Other letters leave the previous
// value in place, so read it right after the letter that owns it.
char* option_argument;
// Place inside a cluster such as -rs. Null, or a pointer to the terminating zero, tells
// next_option to move on to the next word.
static char* option_position;

// ---- the option reader of builtins ----

void start_options(char** argv) {
    // Skips the command name. Clearing the position matters because an earlier builtin may have
    // stopped in the middle of a cluster, and its leftover letters would otherwise be read first.
    builtin_args = argv + 1;
    option_position = nullptr;
    option_argument = nullptr;
}

// Returns the next option letter, or 0 at the end of the options. A colon after a letter in the
// list means it takes an argument: with "n:", both "-n5" and "-n 5" return 'n' with
// option_argument "5".
int next_option(const char* letters) {
    if (!option_position || !*option_position) {
        char* arg = *builtin_args;
        // A missing word, a word without a dash and a lone "-" end the options without being
        // consumed, so they stay as operands. The "--" below is consumed first and then ends them.
        if (!arg || arg[0] != '-' || !arg[1]) return 0;
        builtin_args++;
        if (strcmp(arg, "--") == 0) return 0;
        option_position = arg + 1;
    }
    // The cast keeps bytes above 127 from becoming negative ints.
    int c = static_cast<unsigned char>(*option_position++);
    const char* found = strchr(letters, c);
    // A colon is a marker in the list and would be found by strchr, so it has to be refused as an
    // option letter explicitly.
    if (!found || c == ':') shell_error("illegal option -%c", c);
    if (found[1] == ':') {
        if (*option_position) {
            option_argument = option_position;
        } else if (*builtin_args) {
            option_argument = *builtin_args++;
        } else {
            shell_error("no arg for -%c option", c);
        }
        // The argument used up the rest of the word, or a whole word of its own, so the next call
        // must start on a fresh word.
        option_position = nullptr;
    }
    return c;
}

// Accepts plain decimal digits from 0 to INT_MAX and stops with an error on anything else.
int parse_strict_number(const char* text) {
    size_t n = strlen(text);
    // strtol alone would accept leading blanks and a sign, and would stop quietly at the first bad
    // character. Checking the digits first refuses "+3", " 3" and "3x".
    if (n == 0 || strspn(text, "0123456789") != n) shell_error("Illegal number: %s", text);
    errno = 0;
    long value = strtol(text, nullptr, 10);
    // errno catches values too large for a long; the comparison catches those that fit a long but
    // not an int, such as 2147483648 where long has 64 bits.
    if (errno || value > INT_MAX) shell_error("Illegal number: %s", text);
    return static_cast<int>(value);
}

static void write_text(const std::string& text) { write_all(STDOUT_FILENO, text.data(), text.size()); }

// ---- control ----

static int true_builtin(int, char**) { return 0; }
static int false_builtin(int, char**) { return 1; }

// Serves both break and continue. The loops are not left here: the function records how many
// levels are affected and what to do.
static int break_builtin(int argc, char** argv) {
    int n = argc > 1 ? parse_strict_number(argv[1]) : 1;
    if (n <= 0) shell_error("Illegal number: %s", argv[1]);
    // Outside a loop the command succeeds and does nothing, though a bad number has already been
    // refused above.
    if (loop_depth == 0) return 0;
    // A count beyond the nesting is cut to it: "break 5" inside two loops sets skip_count to 2.
    skip_count = n < loop_depth ? n : loop_depth;
    // The command's own first letter tells continue from break, since both table rows lead here.
    skip_state = argv[0][0] == 'c' ? SKIP_CONTINUE : SKIP_BREAK;
    return 0;
}

extern int file_return_depth;

static int return_builtin(int argc, char** argv) {
    // Without an operand the status of the last command is passed on. The mask below keeps the low
    // eight bits, so "return 256" gives 0.
    int status = argc > 1 ? parse_strict_number(argv[1]) : exit_status;
    // Inside a sourced file (and no deeper function) return leaves the file.
    skip_state = function_depth > 0 && function_depth != file_return_depth ? SKIP_FUNCTION_RETURN : SKIP_FILE_RETURN;
    return status & 0xff;
}

unsigned long commands_run;
// A negative value means no status is held for a trap; exit_builtin uses the value from 0 upwards.
int status_before_trap = -1;

static int exit_builtin(int argc, char** argv) {
    // The warning is given once; an exit right after it leaves.
    static unsigned long warned_at = ~0UL;
    if (have_stopped_jobs() && warned_at + 1 != commands_run) {
        warned_at = commands_run;
        write_all(STDERR_FILENO, "You have stopped jobs.\n", 23);
        return 0;
    }
    if (argc > 1) exit_status = parse_strict_number(argv[1]) & 0xff;
    else if (status_before_trap >= 0)
        exit_status = status_before_trap;  // a bare exit in the trap keeps the status that ended the shell
    unwind_to_handler(EXC_EXIT);
}

int eval_builtin(int argc, char** argv) {
    if (argc < 2) return 0;
    std::string text;
    for (int i = 1; i < argc; i++) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    // $? in the text is the status from before eval; with no command in it the status is 0.
    bool ran = false;
    evaluate_string(text.c_str(), ~0, builtin_tested, &ran);
    return ran ? exit_status : 0;
}

// Without a command there is nothing to run, so it succeeds. Otherwise the interactive and monitor
// options are cleared and job control is switched off before the program takes over the process.
int exec_builtin(int argc, char** argv) {
    if (argc < 2) return 0;
    shell_options[OPT_INTERACTIVE] = 0;
    shell_options[OPT_MONITOR] = 0;
    switch_job_control(false);
    std::vector<char*> env = list_variables(VAR_EXPORT, VAR_UNSET);
    // The environment array handed to an exec call must end in a null pointer. The vector has to
    // stay alive until that call, as its storage is passed directly.
    env.push_back(nullptr);
    exec_external(argv + 1, path_value(), 0, env.data());
}

// Returns the first regular file of that name along PATH, or an empty string. It does not ask for
// execute permission, since the file is to be read by the shell.
static std::string find_in_path(const char* name) {
    const char* path = path_value();
    for (const char* p = path; p;) {
        std::string dir;
        const char* suffix = next_path_entry(&p, dir);
        // Entries that carry a suffix after the directory are passed over here.
        if (*suffix) continue;
        // An empty entry stands for the current directory, so the bare name is used and no slash
        // is put in front of it.
        std::string candidate = dir.empty() ? name : dir + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return "";
}

int dot_builtin(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string path = argv[1];
    if (!strchr(argv[1], '/')) {
        path = find_in_path(argv[1]);
        if (path.empty()) shell_error("%s: not found", argv[1]);
    }
    push_input_file(path.c_str(), false);
    scope_exit close_file([] { pop_input(); });
    positional_params saved = positionals;
    bool replaced = argc > 2;
    if (replaced) {
        positionals = {0, nullptr, false};
        set_positionals(argc - 2, argv + 2);
    }
    scope_exit restore_parameters([&] {
        if (replaced) {
            free_positionals(positionals);
            positionals = saved;
        }
    });
    char* name_copy = strdup(path.c_str());
    scope_exit free_name([&] { free(name_copy); });
    temporary_value<const char*> message_name(script_name, name_copy);
    temporary_value<const char*> no_builtin_name(builtin_name, nullptr);
    temporary_value<int> return_depth(file_return_depth, function_depth);
    exit_status = 0;
    run_command_loop(false);
    skip_state &= ~SKIP_FILE_RETURN;
    return exit_status;
}

// ---- variables ----

static int export_builtin(int, char** argv) {
    // export and readonly share this code and differ in the flag, chosen by the first letter of
    // the command name.
    unsigned flag = argv[0][0] == 'e' ? VAR_EXPORT : VAR_READONLY;
    start_options(argv);
    bool list = false;
    int c;
    while ((c = next_option("p")) != 0) list = true;
    if (list || !*builtin_args) {
        show_variables(argv[0], flag, 0);
        return 0;
    }
    for (char** a = builtin_args; *a; a++) {
        if (strchr(*a, '=')) {
            const char* end = name_end(*a);
            // Refuses an empty name, as in "=1", and a name broken off before the equals sign, as
            // in "a-b=1".
            if (end == *a || *end != '=')
                shell_error("%.*s: bad variable name", static_cast<int>(strchr(*a, '=') - *a), *a);
            set_variable_text(*a, flag);
            continue;
        }
        variable* v = find_variable(*a);
        if (v) {
            // Without an equals sign an existing variable gains the flag and keeps its value; an
            // unknown one is created with the flag and a null value.
            v->flags |= flag;
        } else {
            set_variable(*a, nullptr, flag);
        }
    }
    return 0;
}

static int unset_builtin(int, char** argv) {
    start_options(argv);
    int mode = 0;
    int c;
    while ((c = next_option("vf")) != 0) mode = c;
    bool failed = false;
    for (char** a = builtin_args; *a; a++) {
        if (mode != 'f') {
            int r = unset_variable(*a);
            if (r == 1) {
                shell_warning("%s: is read only", *a);
                failed = true;
            }
            if (r != 2 || mode == 'v') continue;
        }
        unset_function(*a);
    }
    // An error of a special builtin: a script stops here.
    if (failed) {
        exit_status = 1;
        unwind_to_handler(EXC_ERROR);
    }
    return 0;
}

int local_builtin(int, char** argv) {
    if (function_depth == 0) shell_error("not in a function");
    // Reads no options: each word after the command name goes to make_local, in order.
    for (char** a = argv + 1; *a; a++) make_local(*a);
    return 0;
}

static int set_builtin(int argc, char** argv) {
    if (argc < 2) {
        show_variables("", 0, VAR_UNSET);
        return 0;
    }
    int parsed = parse_shell_options(argv + 1, false, nullptr, nullptr);
    bool failed = parsed < 0;
    if (failed) parsed = -1 - parsed;
    char** rest = argv + 1 + parsed;
    // Only "--" with nothing after it clears them; a lone "-" keeps them.
    bool ended_by_dashes = parsed > 0 && strcmp(argv[parsed], "--") == 0;
    if (*rest || ended_by_dashes) set_positionals(argc - 1 - parsed, rest);
    options_changed();
    // An unknown option name is an error of a special builtin: a script stops here.
    if (failed) {
        exit_status = 1;
        unwind_to_handler(EXC_ERROR);
    }
    return 0;
}

static int shift_builtin(int argc, char** argv) {
    int n = argc > 1 ? parse_strict_number(argv[1]) : 1;
    if (n > positionals.count) {
        // Nothing is shifted, and the script learns why.
        shell_warning("can't shift that many");
        return 1;
    }
    // Holds interrupts while the array contains freed pointers and a count that does not match it
    // yet.
    interrupts_hold();
    if (positionals.owned)
        for (int i = 0; i < n; i++) free(positionals.items[i]);
    // The extra element moves the closing null pointer as well. Shifting 1 of 3 moves three
    // pointers: two parameters and the null.
    memmove(positionals.items, positionals.items + n, sizeof(char*) * static_cast<size_t>(positionals.count - n + 1));
    positionals.count -= n;
    interrupts_resume();
    // The stored getopts position refers to words that have just moved, so it has to start over.
    reset_getopts();
    return 0;
}

static int let_builtin(int argc, char** argv) {
    if (argc < 2) shell_error("expression expected");
    int64_t value = 0;
    for (int i = 1; i < argc; i++) value = arith_evaluate_shell(argv[i]);
    return value != 0 ? 0 : 1;
}

static int getopts_builtin(int argc, char** argv) {
    if (argc < 3) shell_error("usage: getopts optstring var [arg]");
    const char* optstring = argv[1];
    const char* var = argv[2];
    char** args = argc > 3 ? argv + 3 : positionals.items;
    int count = argc > 3 ? argc - 3 : positionals.count;
    const char* optind_text = lookup_variable("OPTIND");
    int optind = optind_text ? atoi(optind_text) : 1;
    if (optind < 1) optind = 1;
    bool silent = optstring[0] == ':';
    if (silent) optstring++;
    auto finish = [&](const char* value, int status) {
        char number[16];
        snprintf(number, sizeof number, "%d", optind);
        // A failed assignment starts the scan over.
        scope_exit reset([] { getopts_offset = 0; });
        set_variable("OPTIND", number, VAR_NO_CALLBACK);
        set_variable(var, value, 0);
        reset.dismiss();
        return status;
    };
    if (optind > count) {
        getopts_offset = 0;
        return finish("?", 1);
    }
    char* arg = args[optind - 1];
    if (getopts_offset == 0) {
        if (arg[0] != '-' || arg[1] == '\0') return finish("?", 1);
        if (strcmp(arg, "--") == 0) {
            optind++;
            return finish("?", 1);
        }
        getopts_offset = 1;
    }
    if (getopts_offset >= static_cast<int>(strlen(arg))) {
        getopts_offset = 0;
        optind++;
        return finish("?", 1);
    }
    char c = arg[getopts_offset++];
    auto advance = [&]() {
        if (!arg[getopts_offset]) {
            getopts_offset = 0;
            optind++;
        }
    };
    const char* found = c == ':' ? nullptr : strchr(optstring, c);
    char letter[2] = {c, 0};
    if (!found) {
        advance();
        if (silent) {
            set_variable("OPTARG", letter, 0);
        } else {
            char text[32];
            snprintf(text, sizeof text, "Illegal option -%c\n", c);
            write_all(STDERR_FILENO, text, strlen(text));
            unset_variable("OPTARG");
        }
        return finish("?", 0);
    }
    if (found[1] == ':') {
        if (arg[getopts_offset]) {
            set_variable("OPTARG", arg + getopts_offset, 0);
            getopts_offset = 0;
            optind++;
        } else if (optind < count) {
            set_variable("OPTARG", args[optind], 0);
            getopts_offset = 0;
            optind += 2;
        } else {
            getopts_offset = 0;
            optind++;
            if (silent) {
                set_variable("OPTARG", letter, 0);
                return finish(":", 0);
            }
            char text[32];
            snprintf(text, sizeof text, "No arg for -%c option\n", c);
            write_all(STDERR_FILENO, text, strlen(text));
            unset_variable("OPTARG");
            return finish("?", 0);
        }
        return finish(letter, 0);
    }
    advance();
    // No stale argument of an earlier option is left behind.
    unset_variable("OPTARG");
    return finish(letter, 0);
}

// ---- read ----

namespace {
// Puts terminal settings back when it goes out of scope. A negative fd means nothing was changed
// and there is nothing to restore.
struct terminal_restorer {
    int fd = -1;
    struct termios saved {};
    ~terminal_restorer() {
        if (fd >= 0) tcsetattr(fd, TCSANOW, &saved);
    }
};
}  // namespace

struct read_request {
    bool raw = false;
    bool silent = false;
    int fd = 0;
    long count = -1;
    long timeout = -1;
    const char* prompt = nullptr;
};

static long read_number_option(long limit, const char* message) {
    char* end;
    long n = strtol(option_argument, &end, 10);
    if (!*option_argument || *end || n < 0 || n > limit) shell_error("%s", message);
    return n;
}

static read_request read_options(char** argv) {
    read_request request;
    start_options(argv);
    int c;
    while ((c = next_option("p:u:rt:n:s")) != 0) {
        switch (c) {
        case 'p': request.prompt = option_argument; break;
        case 'r': request.raw = true; break;
        case 's': request.silent = true; break;
        case 'u':
            request.fd = static_cast<int>(read_number_option(INT_MAX, "invalid file descriptor"));
            if (fcntl(request.fd, F_GETFD) < 0) shell_error("invalid file descriptor");
            break;
        case 'n': request.count = read_number_option(LONG_MAX, "invalid count"); break;
        case 't': request.timeout = read_number_option(0x1FFFFF, "invalid timeout"); break;
        }
    }
    return request;
}

// -n reads byte by byte, -s without echo: the terminal is set for it (and
// put back by the restorer).
static void prepare_terminal(const read_request& request, terminal_restorer& terminal) {
    if ((request.count < 0 && !request.silent) || !isatty(request.fd)) return;
    struct termios t;
    if (tcgetattr(request.fd, &t) != 0) return;
    terminal.saved = t;
    terminal.fd = request.fd;
    if (request.count >= 0) {
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    }
    if (request.silent) t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    tcsetattr(request.fd, TCSANOW, &t);
}

// One line of input as read sees it: the bytes, and for each whether a
// backslash made it literal.
struct read_line {
    std::string text;
    std::vector<bool> literal;
    bool escaped = false;

    // Adds one input character; true when it ends the line.
    bool take(char ch, bool raw) {
        if (ch == '\0') return false;
        if (escaped) {
            escaped = false;
            if (ch != '\n') {
                text += ch;
                literal.push_back(true);
            }
            return false;
        }
        if (!raw && ch == '\\') {
            escaped = true;
            return false;
        }
        if (ch == '\n') return true;
        text += ch;
        literal.push_back(false);
        return false;
    }
};

enum : int { READ_TIMED_OUT = -1 };

// Reads the line; the status of read (1 at end of input, 128 + a signal), or READ_TIMED_OUT.
static int read_input_line(const read_request& request, read_line& line) {
    int fd = request.fd;
    uint64_t deadline = request.timeout >= 0 ? clock_ms() + static_cast<uint64_t>(request.timeout) * 1000 : 0;
    // From a regular file a block is read and the offset put back after the
    // line, so that the next reader starts where this one stopped.
    char block[512];
    ssize_t block_length = 0, block_position = 0;
    bool seekable = request.timeout < 0 && lseek(fd, 0, SEEK_CUR) >= 0 && !isatty(fd);
    struct stat file_info;
    if (seekable && (fstat(fd, &file_info) != 0 || !S_ISREG(file_info.st_mode))) seekable = false;
    scope_exit put_back([&] {
        if (block_position < block_length) lseek(fd, block_position - block_length, SEEK_CUR);
    });
    while (request.count < 0 || static_cast<long>(line.text.size()) < request.count) {
        if (seekable) {
            if (block_position == block_length) {
                block_length = read(fd, block, sizeof block);
                block_position = 0;
                if (block_length < 0 && errno == EINTR) {
                    block_length = 0;
                    check_interrupts();
                    continue;
                }
                if (block_length <= 0) {
                    block_length = 0;
                    return 1;
                }
            }
            if (line.take(block[block_position++], request.raw)) return 0;
            continue;
        }
        if (request.timeout >= 0) {
            uint64_t now = clock_ms();
            int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
            struct pollfd p = {fd, POLLIN, 0};
            int r = poll(&p, 1, left);
            if (r < 0 && errno == EINTR) {
                check_interrupts();
                continue;
            }
            if (r == 0) return READ_TIMED_OUT;
        }
        char ch;
        ssize_t n = read(fd, &ch, 1);
        if (n < 0 && errno == EINTR) {
            check_interrupts();
            if (signal_pending) return 128 + signal_pending;
            continue;
        }
        if (n <= 0) return 1;
        if (line.take(ch, request.raw)) return 0;
    }
    return 0;
}

// Splits the line into the named variables as field splitting does; the
// last one takes the rest of the line.
static void assign_read_fields(const read_line& line, char** names) {
    const std::string& text = line.text;
    const char* ifs_text = ifs_value();
    std::string ifs = ifs_text ? ifs_text : " \t\n";
    auto is_ifs = [&](size_t i) { return !line.literal[i] && ifs.find(text[i]) != std::string::npos; };
    auto is_white = [&](size_t i) { return is_ifs(i) && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'); };
    size_t i = 0;
    for (char** a = names; *a; a++) {
        while (i < text.size() && is_white(i)) i++;
        if (!a[1]) {
            size_t end = text.size();
            while (end > i && is_white(end - 1)) end--;
            // A single field closed by one delimiter loses that delimiter, as "b" from "a:b:".
            size_t field = i;
            while (field < end && !is_ifs(field)) field++;
            size_t k = field;
            while (k < end && is_white(k)) k++;
            if (k + 1 == end && is_ifs(k) && !is_white(k)) end = field;
            set_variable(*a, text.substr(i, end - i).c_str(), 0);
            break;
        }
        size_t start = i;
        while (i < text.size() && !is_ifs(i)) i++;
        set_variable(*a, text.substr(start, i - start).c_str(), 0);
        if (i < text.size()) {
            bool white = is_white(i);
            i++;
            while (i < text.size() && is_white(i)) i++;
            if (white && i < text.size() && is_ifs(i) && !is_white(i)) i++;
        }
    }
}

static int read_builtin(int, char** argv) {
    read_request request = read_options(argv);
    for (char** a = builtin_args; *a; a++) {
        if (!is_valid_name(*a)) {
            shell_warning("'%s': not a valid identifier", *a);
            return 1;
        }
    }
    terminal_restorer terminal;
    prepare_terminal(request, terminal);
    // Shown once the terminal is in the mode of this read.
    if (request.prompt && isatty(request.fd)) write_all(STDERR_FILENO, request.prompt, strlen(request.prompt));
    read_line line;
    int status = read_input_line(request, line);
    if (status == READ_TIMED_OUT) return 1;
    if (!*builtin_args) set_variable("REPLY", line.text.c_str(), 0);
    else assign_read_fields(line, builtin_args);
    return status;
}

// ---- echo ----

static int echo_builtin(int argc, char** argv) {
    std::string out;
    bool stop = false;
    for (int i = 1; i < argc && !stop; i++) {
        if (i > 1) out += ' ';
        for (const char* p = argv[i]; *p; p++) {
            if (*p != '\\' || !p[1]) {
                out += *p;
                continue;
            }
            char c = *++p;
            switch (c) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'c': stop = true; break;
            case 'e': out += '\033'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                int value = 0, digits = 0;
                while (digits < 2 && isxdigit(static_cast<unsigned char>(p[1]))) {
                    char d = *++p;
                    value = value * 16 + (isdigit(static_cast<unsigned char>(d)) ? d - '0' : (d | 0x20) - 'a' + 10);
                    digits++;
                }
                if (digits == 0) out += "\\x";
                else out += static_cast<char>(value);
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int value = c - '0';
                    int more = c == '0' ? 3 : 2;
                    while (more-- > 0 && p[1] >= '0' && p[1] <= '7') value = value * 8 + (*++p - '0');
                    out += static_cast<char>(value & 0xff);
                } else {
                    out += '\\';
                    out += c;
                }
            }
            if (stop) break;
        }
    }
    if (!stop) out += '\n';
    if (write_all(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        shell_warning("write error");
        return 1;
    }
    return 0;
}

// ---- directories ----

static std::string physical_directory() {
    // With a null buffer getcwd allocates the result, which has to be freed here. On failure the
    // function returns an empty string, which callers test for.
    char* cwd = getcwd(nullptr, 0);
    std::string out = cwd ? cwd : "";
    free(cwd);
    return out;
}

// PWD while it still names the current directory: a script may have
// assigned it, or the directory may have moved. When the directory was
// removed PWD is the best there is.
static std::string logical_directory() {
    const char* pwd = lookup_variable("PWD");
    bool absolute = pwd && pwd[0] == '/';
    struct stat named, here;
    // Two paths name the same directory when device and inode agree. This accepts a PWD that goes
    // through symbolic links and refuses one that has become stale.
    if (absolute && stat(pwd, &named) == 0 && stat(".", &here) == 0 && named.st_dev == here.st_dev &&
        named.st_ino == here.st_ino)
        return pwd;
    std::string cwd = physical_directory();
    return cwd.empty() && absolute ? pwd : cwd;
}

static std::string logical_path(const std::string& base, const std::string& operand) {
    std::string path =
        operand[0] == '/' ? operand : (!base.empty() && base.back() == '/' ? base : base + "/") + operand;
    bool double_slash = path.size() >= 2 && path[0] == '/' && path[1] == '/' && (path.size() == 2 || path[2] != '/');
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out = double_slash ? "/" : "";
    for (const auto& p : parts) out += "/" + p;
    if (out.empty() || out == "/") out = double_slash ? "//" : "/";
    return out;
}

static int cd_builtin(int, char** argv) {
    start_options(argv);
    bool physical = false;
    int c;
    while ((c = next_option("LP")) != 0) physical = c == 'P';
    const char* operand = *builtin_args;
    bool print = false;
    std::string dir;
    if (!operand) {
        const char* home = lookup_variable("HOME");
        dir = home ? home : "";
    } else if (strcmp(operand, "-") == 0) {
        const char* old = lookup_variable("OLDPWD");
        dir = old ? old : "";
        print = true;
    } else {
        dir = operand;
    }
    if (dir.empty()) dir = ".";
    std::string target = dir;
    bool relative_special =
        dir[0] == '/' || dir.compare(0, 2, "./") == 0 || dir.compare(0, 3, "../") == 0 || dir == "." || dir == "..";
    const char* cdpath = lookup_variable("CDPATH");
    if (!relative_special && cdpath) {
        for (const char* p = cdpath; p;) {
            std::string entry;
            const char* end = strchrnul(p, ':');
            entry.assign(p, end);
            p = *end ? end + 1 : nullptr;
            std::string candidate = entry.empty() ? dir : entry + "/" + dir;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                target = candidate;
                if (!entry.empty()) print = true;
                break;
            }
        }
    }
    std::string pwd = logical_directory();
    // Without a known current directory a relative path can only be taken as it is.
    if (pwd.empty() && target[0] != '/') physical = true;
    std::string new_pwd;
    if (!physical) new_pwd = logical_path(pwd, target);
    if (chdir(physical ? target.c_str() : new_pwd.c_str()) != 0) shell_error("can't cd to %s", dir.c_str());
    if (physical) {
        new_pwd = physical_directory();
        if (new_pwd.empty()) new_pwd = target;
    }
    set_variable("OLDPWD", pwd.c_str(), VAR_EXPORT);
    set_variable("PWD", new_pwd.c_str(), VAR_EXPORT);
    mark_for_rehash();
    if (print) write_text(new_pwd + "\n");
    return 0;
}

static int pwd_builtin(int, char** argv) {
    start_options(argv);
    bool physical = false;
    int c;
    while ((c = next_option("LP")) != 0) physical = c == 'P';
    std::string pwd = physical ? physical_directory() : logical_directory();
    if (pwd.empty()) shell_error("getcwd: %s", strerror(errno));
    write_text(pwd + "\n");
    return 0;
}

// ---- command inspection ----

static std::string external_path(const char* name, int index, const char* path) {
    if (strchr(name, '/')) return name;
    int i = 0;
    for (const char* p = path; p; i++) {
        std::string dir;
        next_path_entry(&p, dir);
        if (i == index) return dir.empty() ? name : dir + "/" + name;
    }
    return name;
}

// mode: 'V' describe, 'v' name or path only. Returns the status.
static int describe_command(const char* name, int mode, const char* path) {
    std::string out = mode == 'v' ? "" : std::string(name);
    if (is_keyword(name)) {
        out += mode == 'v' ? std::string(name) : " is a shell keyword";
    } else if (alias_record* a = find_alias(name)) {
        out += mode == 'v' ? "alias " + std::string(name) + "=" + single_quote(a->value)
                           : " is an alias for " + std::string(a->value);
    } else {
        command_entry* hashed = find_command_entry(name);
        bool tracked = hashed && hashed->kind == CMD_EXTERNAL && strcmp(path, path_value()) == 0;
        command_lookup found;
        // A name with a slash is described only when the file exists.
        locate_command(name, &found, LOOKUP_ABSOLUTE, path);
        switch (found.kind) {
        case CMD_FUNCTION: out += mode == 'v' ? std::string(name) : " is a shell function"; break;
        case CMD_BUILTIN:
            if (mode == 'v') out += name;
            else
                out += std::string(" is a ") + ((builtin_flags(found.builtin) & BUILTIN_SPECIAL) ? "special " : "") +
                       "shell builtin";
            break;
        case CMD_EXTERNAL: {
            std::string full = external_path(name, found.path_index, path);
            if (mode == 'v') out += full;
            else out += std::string(" is") + (tracked ? " a tracked alias for" : "") + " " + full;
            break;
        }
        default:
            if (mode != 'v') {
                out += ": not found\n";
                write_text(out);
            }
            return 127;
        }
    }
    write_text(out + "\n");
    return 0;
}

static int type_builtin(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; i++)
        if (describe_command(argv[i], 'V', path_value()) != 0) status = 127;
    return status;
}

int command_builtin(int, char** argv) {
    start_options(argv);
    int mode = 0;
    const char* path = path_value();
    int c;
    while ((c = next_option("pvV")) != 0) {
        if (c == 'p') path = "/bin:/usr/bin";
        else mode = c;
    }
    if (!*builtin_args) return 0;
    if (mode) {
        int status = 0;
        for (char** a = builtin_args; *a; a++)
            if (describe_command(*a, mode, path) != 0) status = 127;
        return status;
    }
    // Reached only when the evaluator could not resolve the command itself.
    return 0;
}

static int hash_builtin(int, char** argv) {
    start_options(argv);
    if (next_option("r") == 'r') {
        clear_command_table();
        return 0;
    }
    if (!*builtin_args) {
        std::string out;
        // The callback captures nothing, so it reaches the output through this static pointer,
        // which is set anew on each call and used only while out exists.
        static std::string* collected;
        collected = &out;
        for_each_command([](command_entry* e) {
            if (e->kind != CMD_EXTERNAL) return;
            *collected += external_path(e->name, e->path_index, path_value());
            if (e->rehash) *collected += '*';
            *collected += '\n';
        });
        write_text(out);
        return 0;
    }
    int status = 0;
    for (char** a = builtin_args; *a; a++) {
        command_entry* e = find_command_entry(*a);
        // Marks a remembered location as due for a new search before the lookup below, so that the
        // command is located again.
        if (e && e->kind == CMD_EXTERNAL) e->rehash = true;
        command_lookup found;
        locate_command(*a, &found, LOOKUP_REPORT, path_value());
        if (found.kind == CMD_UNKNOWN) status = 1;
    }
    return status;
}

// ---- aliases ----

static int alias_builtin(int argc, char** argv) {
    if (argc < 2) {
        list_aliases();
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        char* eq = strchr(argv[i], '=');
        // A word that begins with an equals sign has no name to define, so it is looked up as an
        // alias instead.
        if (eq && eq != argv[i]) {
            std::string name(argv[i], eq);
            set_alias(name.c_str(), eq + 1);
            continue;
        }
        alias_record* a = find_alias(argv[i]);
        if (a) {
            print_alias(a);
        } else {
            // One unknown name sets the status, but the words after it are still handled.
            report_error("%s not found", argv[i]);
            status = 1;
        }
    }
    return status;
}

static int unalias_builtin(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "-a") == 0) {
        remove_all_aliases();
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        if (remove_alias(argv[i]) != 0) {
            report_error("%s not found", argv[i]);
            status = 1;
        }
    }
    return status;
}

// ---- process settings ----

static int times_builtin(int, char**) {
    struct tms t;
    times(&t);
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) ticks = 100;
    clock_t values[4] = {t.tms_utime, t.tms_stime, t.tms_cutime, t.tms_cstime};
    std::string out;
    for (int i = 0; i < 4; i++) {
        // Converts to milliseconds before splitting: 12345 ticks at 100 per second are 123450 ms,
        // printed as 2m3.450s. The shell's user and system times share the first line, those of
        // its children the second.
        unsigned long ms = static_cast<unsigned long>(values[i]) * 1000 / static_cast<unsigned long>(ticks);
        char text[64];
        snprintf(text, sizeof text, "%lum%lu.%03lus%c", ms / 60000, ms / 1000 % 60, ms % 1000, i % 2 ? '\n' : ' ');
        out += text;
    }
    write_text(out);
    return 0;
}

// Applies a symbolic mode to the permitted bits; false when it is invalid.
// No class letter means all three; "g=u" copies another class's bits.
static bool apply_symbolic(const char* text, mode_t& permitted) {
    const char* p = text;
    bool clauses = false;
    while (*p) {
        if (*p == ',') {
            p++;
            continue;
        }
        clauses = true;
        mode_t who = 0;
        for (; *p && strchr("ugoa", *p); p++) who |= *p == 'u' ? 0700 : *p == 'g' ? 070 : *p == 'o' ? 07 : 0777;
        if (!who) who = 0777;
        if (!*p || !strchr("+-=", *p)) return false;
        while (*p && strchr("+-=", *p)) {
            char op = *p++;
            mode_t bits = 0;
            if (*p && strchr("ugo", *p)) {
                int shift = *p == 'u' ? 6 : *p == 'g' ? 3 : 0;
                p++;
                bits = ((permitted >> shift) & 7) * 0111;
            } else {
                for (; *p && strchr("rwxXst", *p); p++) {
                    if (*p == 'r') bits |= 0444;
                    if (*p == 'w') bits |= 0222;
                    if (*p == 'x' || *p == 'X') bits |= 0111;
                }
            }
            bits &= who;
            if (op == '+') permitted |= bits;
            if (op == '-') permitted &= ~bits;
            if (op == '=') permitted = (permitted & ~who) | bits;
        }
        if (*p && *p != ',') return false;
    }
    return clauses;
}

static int umask_builtin(int, char** argv) {
    start_options(argv);
    bool symbolic = false;
    int c;
    while ((c = next_option("S")) != 0) symbolic = true;
    // The mask can be read with this call only by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    const char* operand = *builtin_args;
    if (!operand) {
        char text[64];
        if (symbolic) {
            mode_t permitted = ~mask & 0777;
            std::string out;
            const char* who = "ugo";
            for (int i = 0; i < 3; i++) {
                if (i) out += ',';
                out += who[i];
                out += '=';
                // The shifts run 6, 3, 0 for u, g and o. With mask 022 the permitted bits are
                // 0755, printed as u=rwx,g=rx,o=rx.
                int shift = 6 - 3 * i;
                if (permitted & (04 << shift)) out += 'r';
                if (permitted & (02 << shift)) out += 'w';
                if (permitted & (01 << shift)) out += 'x';
            }
            write_text(out + "\n");
        } else {
            snprintf(text, sizeof text, "%.4o\n", static_cast<unsigned>(mask));
            write_text(text);
        }
        return 0;
    }
    if (isdigit(static_cast<unsigned char>(operand[0]))) {
        unsigned value = 0;
        for (const char* p = operand; *p; p++) {
            if (*p < '0' || *p > '7') shell_error("Illegal number: %s", operand);
            value = value * 8 + static_cast<unsigned>(*p - '0');
            // Tested after each digit, which also keeps a long operand from overflowing the value.
            if (value > 07777) shell_error("Illegal number: %s", operand);
        }
        umask(static_cast<mode_t>(value));
        return 0;
    }
    // Symbolic modes describe what is allowed, so the mask is inverted here and inverted back
    // afterwards.
    mode_t permitted = ~mask & 0777;
    if (!apply_symbolic(operand, permitted)) shell_error("illegal mode: %s", operand);
    umask(~permitted & 0777);
    return 0;
}

namespace {
struct limit_row {
    char letter;
    int resource;
    uint8_t shift;
    const char* text;
};
constexpr limit_row limit_rows[] = {
    {'f', RLIMIT_FSIZE, 9, "file size (blocks)"},
    {'t', RLIMIT_CPU, 0, "cpu time (seconds)"},
    {'d', RLIMIT_DATA, 10, "data seg size (kb)"},
    {'s', RLIMIT_STACK, 10, "stack size (kb)"},
    {'c', RLIMIT_CORE, 9, "core file size (blocks)"},
    {'m', RLIMIT_RSS, 10, "resident set size (kb)"},
    {'l', RLIMIT_MEMLOCK, 10, "locked memory (kb)"},
    {'p', RLIMIT_NPROC, 0, "processes"},
    {'n', RLIMIT_NOFILE, 0, "file descriptors"},
    {'v', RLIMIT_AS, 10, "address space (kb)"},
    {'w', RLIMIT_LOCKS, 0, "locks"},
    {'e', RLIMIT_NICE, 0, "scheduling priority"},
    {'r', RLIMIT_RTPRIO, 0, "real-time priority"},
};
}  // namespace

static std::string limit_text(rlim_t value, unsigned shift) {
    if (value == RLIM_INFINITY) return "unlimited";
    char text[32];
    // Shifting down drops a remainder, so a limit of 1000 bytes is shown as 1 block.
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value >> shift));
    return text;
}

// Collects requests from all words before acting, so that -H and -S apply wherever they stand. It
// reads words itself because a resource letter may or may not have a value.
static int ulimit_builtin(int argc, char** argv) {
    bool hard = false, soft = false, all = false;
    struct request {
        const limit_row* row;
        const char* value;
    };
    std::vector<request> requests;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] != '-' || !arg[1]) {
            requests.push_back({&limit_rows[0], arg});
            continue;
        }
        if (strcmp(arg, "--") == 0) continue;
        for (const char* p = arg + 1; *p; p++) {
            if (*p == 'H') {
                hard = true;
                continue;
            }
            if (*p == 'S') {
                soft = true;
                continue;
            }
            if (*p == 'a') {
                all = true;
                continue;
            }
            const limit_row* row = nullptr;
            for (const auto& r : limit_rows)
                if (r.letter == *p) row = &r;
            if (!row) shell_error("illegal option -%c", *p);
            const char* value = nullptr;
            if (p[1]) {
                // The rest of the word is the value, as in -n256. Hence H and S must come before
                // the resource letter within a word: -Hn works as two options.
                value = p + 1;
            } else if (i + 1 < argc && argv[i + 1][0] != '-') {
                value = argv[++i];
            }
            requests.push_back({row, value});
            if (value && p[1]) break;
        }
    }
    // -a prints the whole list and ignores the other requests.
    if (all) {
        std::string out;
        for (const auto& r : limit_rows) {
            struct rlimit rl;
            getrlimit(r.resource, &rl);
            char text[64];
            snprintf(text, sizeof text, "-%c: %-30s ", r.letter, r.text);
            out += text;
            out += limit_text(hard ? rl.rlim_max : rl.rlim_cur, r.shift);
            out += '\n';
        }
        write_text(out);
        return 0;
    }
    if (requests.empty()) requests.push_back({&limit_rows[0], nullptr});
    int status = 0;
    for (const auto& req : requests) {
        struct rlimit rl;
        // Loads both limits first, so that setting one writes the other back unchanged.
        getrlimit(req.row->resource, &rl);
        if (!req.value) {
            write_text(limit_text(hard ? rl.rlim_max : rl.rlim_cur, req.row->shift) + "\n");
            continue;
        }
        rlim_t value;
        if (strcmp(req.value, "unlimited") == 0) {
            value = RLIM_INFINITY;
        } else {
            size_t n = strlen(req.value);
            if (n == 0 || strspn(req.value, "0123456789") != n) shell_error("invalid number '%s'", req.value);
            errno = 0;
            unsigned long long number = strtoull(req.value, nullptr, 10);
            // A value whose unit conversion does not fit is refused, not wrapped.
            if (errno || (req.row->shift && number > (~0ULL >> req.row->shift)) ||
                (number << req.row->shift) >= static_cast<unsigned long long>(RLIM_INFINITY))
                shell_error("invalid number '%s'", req.value);
            value = static_cast<rlim_t>(number << req.row->shift);
        }
        // With neither -H nor -S, or with both, the two limits are set together; one flag alone
        // changes just its own.
        if (hard || !soft) rl.rlim_max = value;
        if (soft || !hard) rl.rlim_cur = value;
        // A refused limit is reported and the remaining requests still run.
        if (setrlimit(req.row->resource, &rl) != 0) {
            shell_warning("error setting limit: %s", strerror(errno));
            status = 1;
        }
    }
    return status;
}

// ---- test and printf run in the shell's own process ----

static int test_builtin(int argc, char** argv) { return test_main(argc, argv); }

static int printf_builtin(int argc, char** argv) {
    printf_is_builtin = true;
    int status = printf_main(argc, argv);
    printf_is_builtin = false;
    return status;
}

// ---- the table, sorted by name after the flag digit ----

static constexpr builtin_entry builtin_table[] = {
    {"3.", dot_builtin},           {"3:", true_builtin},         {"2[", test_builtin},
    {"2[[", test_builtin},         {"6alias", alias_builtin},    {"2bg", fg_builtin},
    {"3break", break_builtin},     {"2cd", cd_builtin},          {"0chdir", cd_builtin},
    {"2command", command_builtin}, {"3continue", break_builtin}, {"2echo", echo_builtin},
    {"3eval", eval_builtin},       {"3exec", exec_builtin},      {"3exit", exit_builtin},
    {"7export", export_builtin},   {"2false", false_builtin},    {"2fg", fg_builtin},
    {"2getopts", getopts_builtin}, {"0hash", hash_builtin},      {"2jobs", jobs_builtin},
    {"2kill", kill_builtin},       {"0let", let_builtin},        {"4local", local_builtin},
    {"2printf", printf_builtin},   {"0pwd", pwd_builtin},        {"2read", read_builtin},
    {"7readonly", export_builtin}, {"3return", return_builtin},  {"3set", set_builtin},
    {"3shift", shift_builtin},     {"3source", dot_builtin},     {"2test", test_builtin},
    {"3times", times_builtin},     {"3trap", trap_builtin},      {"2true", true_builtin},
    {"0type", type_builtin},       {"0ulimit", ulimit_builtin},  {"2umask", umask_builtin},
    {"2unalias", unalias_builtin}, {"3unset", unset_builtin},    {"2wait", wait_builtin},
};

const builtin_entry* find_builtin(const char* name) {
    size_t low = 0, high = sizeof builtin_table / sizeof builtin_table[0];
    while (low < high) {
        size_t mid = (low + high) / 2;
        int cmp = strcmp(name, builtin_table[mid].name + 1);
        if (cmp == 0) return &builtin_table[mid];
        if (cmp < 0) high = mid;
        else low = mid + 1;
    }
    return nullptr;
}
