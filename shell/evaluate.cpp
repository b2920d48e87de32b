// The evaluator: command trees, simple commands, lookup, exec and redirections.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io.h"
#include "core/messages.h"
#include "core/scope.h"
#include "shell/shell.h"

// Walks parsed command trees and runs them, from the read loop down to exec. run_command_loop and
// evaluate_text parse one command at a time and hand it to evaluate_tree, which recurses by node
// kind; a simple command is expanded, redirected, looked up and run as a function, a builtin or a
// child process. Results travel in shared globals: exit_status holds $?, and skip_state holds a
// pending break, continue or return that must be tested between subtrees. Errors and interrupts
// travel as a thrown shell_unwind, with scope_exit objects undoing redirections and locals.
// EVAL_EXIT means nothing follows in this process; EVAL_TESTED holds back errexit.
int exit_status;
int skip_state;
// Loop levels still to settle for a pending break or continue. With "break 2" the inner loop
// lowers it to 1 and ends, then the outer loop lowers it to 0, clears skip_state and ends too.
int skip_count;
int loop_depth;
int function_depth;
// A nesting count, not a flag, so a function that holds interrupts can call another that does the
// same.
int interrupts_off;
volatile int interrupt_pending;
// Line of the command being run, for messages; zero or less leaves the line number out.
static int command_line;

void set_command_line(int line) { command_line = line; }

// ---- errors ----

void unwind_to_handler(int kind) { throw shell_unwind{kind}; }

static void print_shell_message(const char* text) {
    std::string prefix;
    if (script_name && arg0 && strcmp(script_name, arg0) != 0) {
        prefix += script_name;
        prefix += ": ";
    }
    if ((!option_on(OPT_INTERACTIVE) || reading_from_file()) && command_line > 0) {
        char line[32];
        snprintf(line, sizeof line, "line %d: ", command_line);
        prefix += line;
    }
    if (builtin_name) {
        prefix += builtin_name;
        prefix += ": ";
    }
    // report_error runs with current_applet set to the shell's own name; the old value goes back
    // afterwards because run_builtin sets it to the builtin's name.
    const char* saved = current_applet;
    current_applet = arg0 ? arg0 : "sh";
    report_error("%s%s", prefix.c_str(), text);
    current_applet = saved;
}

// Copies the malloc'd text into a std::string and frees it here, so that a caller which throws
// afterwards, as shell_error does, leaks nothing.
static std::string format_text(const char* fmt, va_list args) {
    char* text = nullptr;
    if (vasprintf(&text, fmt, args) < 0) return "out of memory";
    std::string out = text;
    free(text);
    return out;
}

// Does not return. The status is set to 2 before the throw, and handlers such as
// run_simple_builtin keep it as the command's status; va_end has to come before the throw as well.
void shell_error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = format_text(fmt, args);
    va_end(args);
    print_shell_message(text.c_str());
    exit_status = 2;
    unwind_to_handler(EXC_ERROR);
}

void shell_warning(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = format_text(fmt, args);
    va_end(args);
    print_shell_message(text.c_str());
}

// Deep recursion (a function calling itself, nested parentheses) ends in a
// shell error while the stack still has room, not in a crash.
static char* stack_base;
// Bytes the stack may grow below stack_base before check_stack_depth raises an error.
static size_t stack_room;

// Takes the stack limit, or 8 MiB when it is unknown or unlimited, and caps it at 64 MiB. Above
// 512 KiB a reserve of 384 KiB is kept for reporting the error and unwinding: 8 MiB leaves 8388608
// - 393216 = 7995392 bytes. Smaller stacks may use half.
void note_stack_base(char* base) {
    stack_base = base;
    struct rlimit limit;
    size_t size = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) size = limit.rlim_cur;
    if (size > (64u << 20)) size = 64u << 20;
    stack_room = size > (512u << 10) ? size - (384u << 10) : size / 2;
}

// The address of a local stands for the current stack top; the subtraction relies on a stack that
// grows downwards from stack_base. Nothing is checked until note_stack_base has run.
void check_stack_depth() {
    char here;
    if (stack_base && static_cast<size_t>(stack_base - &here) > stack_room) shell_error("nesting too deep");
}

void interrupts_hold() { interrupts_off++; }
void interrupts_resume() {
    if (interrupts_off > 0) interrupts_off--;
}

// Called before forks and exec: text left in the stdio buffer would be printed again by a forked
// child, or lost when exec replaces the process.
void flush_stdout_status() {
    // Most of the time nothing is buffered: stdio's state is then not touched
    // (a page written after every fork is a page copied).
    if (__fpending(stdout) == 0 && !ferror(stdout)) return;
    // A write error is dropped here so that the next builtin is not blamed for it.
    if (fflush(stdout) != 0) clearerr(stdout);
}

// ---- function definitions ----

static size_t measure_tree(const node* n) {
    // Must count exactly the bytes that copy_tree consumes, with the same rounding to 8. For text,
    // (length + 8) & ~7 is length + 1 rounded up: 7 characters take 8 bytes, 8 characters take 16.
    size_t size = 0;
    for (; n; n = n->next) {
        size += (sizeof(node) + 7) & ~size_t{7};
        if (n->text) size += (strlen(n->text) + 8) & ~size_t{7};
        size += measure_tree(n->a) + measure_tree(n->b) + measure_tree(n->c) + measure_tree(n->commands);
    }
    return size;
}

// Lays nodes and their strings one after another in a single block, so one free releases the whole
// tree. The cursor is passed by reference so that each recursive call carries on where the last
// one ended. Siblings are followed by the loop, children by recursion.
static node* copy_tree(const node* n, char*& cursor) {
    node* head = nullptr;
    node** tail = &head;
    for (; n; n = n->next) {
        node* copy = reinterpret_cast<node*>(cursor);
        cursor += (sizeof(node) + 7) & ~size_t{7};
        *copy = *n;
        if (n->text) {
            size_t length = strlen(n->text);
            memcpy(cursor, n->text, length + 1);
            copy->text = cursor;
            cursor += (length + 8) & ~size_t{7};
        }
        copy->a = copy_tree(n->a, cursor);
        copy->b = copy_tree(n->b, cursor);
        copy->c = copy_tree(n->c, cursor);
        copy->commands = copy_tree(n->commands, cursor);
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

// The parser's tree lives in stack memory that is released after each command, so a function needs
// its own copy. The measured size also covers the commands after the body, which makes the block
// at least large enough for the body alone.
static function_definition* make_function(node* body) {
    size_t size = measure_tree(body);
    auto* def = static_cast<function_definition*>(malloc(sizeof(function_definition)));
    char* block = static_cast<char*>(malloc(size ? size : 8));
    if (!def || !block) shell_error("out of memory");
    char* cursor = block;
    // Only the body itself is copied, not the commands after it.
    node saved = *body;
    saved.next = nullptr;
    def->body = copy_tree(&saved, cursor);
    def->block = block;
    // Zero stands for the command table's own hold; each running call adds one.
    def->references = 0;
    return def;
}

// Frees when the count falls below zero. If a function unsets itself while running, the count goes
// from 1 to 0 and the body stays; the end of the call takes it to -1 and frees it.
static void release_function(function_definition* def) {
    if (--def->references < 0) {
        free(def->block);
        free(def);
    }
}

// ---- the command table ----

static command_entry* command_table[31];

// The first character weighs 17 times, the others once, so swapped letters usually part: "ab"
// gives 97*16 + 97 + 98 = 1747 and bucket 11, "ba" gives 1763 and bucket 27.
static unsigned command_hash(const char* name) {
    unsigned h = static_cast<unsigned char>(*name) * 16u;
    for (const char* p = name; *p; p++) h += static_cast<unsigned char>(*p);
    return (h & 0x7fff) % 31;
}

command_entry* find_command_entry(const char* name) {
    for (command_entry* e = command_table[command_hash(name)]; e; e = e->next)
        if (strcmp(e->name, name) == 0) return e;
    return nullptr;
}

// Returns the existing entry unchanged when there is one, so callers must look at its kind before
// overwriting it. The name is stored in the same allocation, directly in the entry.
static command_entry* add_command_entry(const char* name) {
    command_entry* e = find_command_entry(name);
    if (e) return e;
    size_t length = strlen(name);
    e = static_cast<command_entry*>(calloc(1, sizeof(command_entry) + length));
    memcpy(e->name, name, length + 1);
    e->kind = CMD_UNKNOWN;
    unsigned h = command_hash(name);
    e->next = command_table[h];
    command_table[h] = e;
    return e;
}

// Walks the links rather than the entries, so removing the first entry of a bucket needs no
// special case. A function's definition is released with its entry, though a running call can keep
// it alive.
static void delete_command_entry(command_entry* target) {
    for (command_entry** link = &command_table[command_hash(target->name)]; *link; link = &(*link)->next) {
        if (*link == target) {
            *link = target->next;
            if (target->kind == CMD_FUNCTION) release_function(target->function);
            free(target);
            return;
        }
    }
}

void for_each_command(void (*fn)(command_entry*)) {
    for (auto* bucket : command_table)
        for (command_entry* e = bucket; e;) {
            // Read before fn runs, because fn may delete the entry it is given.
            command_entry* next = e->next;
            fn(e);
            e = next;
        }
}

// Functions stay, since they are definitions rather than remembered lookups and could not be found
// again.
void clear_command_table() {
    for_each_command([](command_entry* e) {
        if (e->kind != CMD_FUNCTION) delete_command_entry(e);
    });
}

// Marked entries are not trusted by locate_command: it searches the path again, then stores the
// new index and clears the mark, or deletes the entry if the command is gone.
void mark_for_rehash() {
    for_each_command([](command_entry* e) {
        if (e->kind == CMD_EXTERNAL) e->rehash = true;
    });
}

// A stored path_index is a position in the old PATH, so every remembered lookup goes stale
// together.
void path_changed(const char*) { clear_command_table(); }

void define_function(const char* name, node* body) {
    // Copied before the table is touched: if memory runs out, the error leaves an earlier function
    // of that name in place.
    function_definition* def = make_function(body);
    interrupts_hold();
    command_entry* e = add_command_entry(name);
    // Drops only the table's hold on the old body; a function that redefines itself goes on
    // running the old one.
    if (e->kind == CMD_FUNCTION) release_function(e->function);
    e->kind = CMD_FUNCTION;
    e->function = def;
    e->rehash = false;
    interrupts_resume();
}

int unset_function(const char* name) {
    command_entry* e = find_command_entry(name);
    if (!e || e->kind != CMD_FUNCTION) return 1;
    delete_command_entry(e);
    return 0;
}

// One PATH entry into out ("" is the current directory); returns the "%" suffix or "".
const char* next_path_entry(const char** path, std::string& out) {
    // Splits off one entry and moves the caller's pointer, to null after the last one.
    // "/lib%func:/bin" yields "/lib" with suffix "%func", then "/bin" with an empty suffix; a
    // trailing colon yields one more, empty entry. The returned suffix is a static buffer that
    // holds until the next call.
    const char* p = *path;
    const char* end = strchrnul(p, ':');
    out.assign(p, end);
    *path = *end ? end + 1 : nullptr;
    size_t percent = out.find('%');
    static std::string suffix;
    if (percent == std::string::npos) {
        suffix.clear();
    } else {
        suffix = out.substr(percent);
        out.resize(percent);
    }
    return suffix.c_str();
}

static bool path_has_builtin_entry(const char* path) {
    for (const char* p = path; p && *p;) {
        std::string dir;
        const char* suffix = next_path_entry(&p, dir);
        if (strncmp(suffix, "%builtin", 8) == 0) return true;
    }
    return false;
}

// Decides what a name runs, in this order: a name with a slash, a function, a remembered entry, a
// builtin, then the path entries from left to right. On failure the kind stays CMD_UNKNOWN, and a
// message is printed only with LOOKUP_REPORT.
void locate_command(const char* name, command_lookup* out, int flags, const char* path) {
    out->kind = CMD_UNKNOWN;
    out->path_index = -1;
    if (strchr(name, '/')) {
        struct stat st;
        // Without LOOKUP_ABSOLUTE a missing file is still reported as external, and the failure
        // shows up at exec.
        if ((flags & LOOKUP_ABSOLUTE) && stat(name, &st) != 0) return;
        out->kind = CMD_EXTERNAL;
        return;
    }
    const char* current_path = path_value();
    // Remembered entries belong to the shell's current PATH. A lookup in another one, such as
    // "PATH=/x cmd" or "command -p", must neither use nor store them.
    bool default_path = path == current_path || strcmp(path, current_path) == 0;
    command_entry* e = find_command_entry(name);
    if (e && e->kind == CMD_FUNCTION && !(flags & LOOKUP_NO_FUNCTIONS)) {
        out->kind = CMD_FUNCTION;
        out->function = e->function;
        return;
    }
    if (e && e->kind == CMD_EXTERNAL && !e->rehash && default_path) {
        out->kind = CMD_EXTERNAL;
        out->path_index = e->path_index;
        return;
    }
    if (e && e->kind == CMD_BUILTIN && !e->rehash && default_path) {
        out->kind = CMD_BUILTIN;
        out->builtin = e->builtin;
        return;
    }
    const builtin_entry* b = find_builtin(name);
    // A builtin flagged neither regular nor special gives up its precedence when the path has a
    // %builtin entry; its place in the path then decides between it and an external file.
    bool builtin_in_path = b && !(builtin_flags(b) & BUILTIN_REGULAR) && (builtin_flags(b) & BUILTIN_SPECIAL) == 0 &&
                           path_has_builtin_entry(path);
    if (b && !builtin_in_path) {
        out->kind = CMD_BUILTIN;
        out->builtin = b;
        // With LOOKUP_NO_FUNCTIONS a function of the same name may sit in the entry; overwriting
        // it would lose the definition.
        if (default_path && !(e && e->kind == CMD_FUNCTION)) {
            command_entry* entry = add_command_entry(name);
            entry->kind = CMD_BUILTIN;
            entry->builtin = b;
            entry->rehash = false;
        }
        return;
    }
    // The error to report if nothing is found. A more telling one, such as a directory that may
    // not be searched, is not overwritten by a later plain "not found".
    int remembered = ENOENT;
    // Counts every path entry, also the % ones and those skipped, because exec_candidates counts
    // the same way and starts from this index.
    int index = 0;
    for (const char* p = path; p; index++) {
        std::string dir;
        const char* suffix = next_path_entry(&p, dir);
        if (strncmp(suffix, "%builtin", 8) == 0) {
            if (b) {
                out->kind = CMD_BUILTIN;
                out->builtin = b;
                return;
            }
            continue;
        }
        std::string candidate = dir.empty() ? name : dir + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) remembered = errno;
            continue;
        }
        if (strncmp(suffix, "%func", 5) == 0) {
            if (!S_ISREG(st.st_mode)) continue;
            // The file found in a %func directory is sourced in this shell and must define a
            // function with the name searched for; otherwise the lookup ends in a shell error. The
            // name is quoted because it passes through the parser.
            evaluate_string((". " + single_quote(candidate.c_str())).c_str(), 0);
            command_entry* f = find_command_entry(name);
            if (!f || f->kind != CMD_FUNCTION) shell_error("%s not defined in %s", name, candidate.c_str());
            out->kind = CMD_FUNCTION;
            out->function = f->function;
            return;
        }
        if (*suffix) continue;
        if (!S_ISREG(st.st_mode)) {
            remembered = EACCES;
            continue;
        }
        // Execute permission is not tested here. If exec refuses this file, exec_external goes on
        // with the later path entries.
        out->kind = CMD_EXTERNAL;
        out->path_index = index;
        if (default_path) {
            interrupts_hold();
            command_entry* entry = add_command_entry(name);
            // A function entry is left alone; it can be present when the caller asked to bypass
            // functions.
            if (entry->kind == CMD_UNKNOWN || entry->kind == CMD_EXTERNAL) {
                entry->kind = CMD_EXTERNAL;
                entry->path_index = index;
                entry->rehash = false;
            }
            interrupts_resume();
        }
        return;
    }
    // The remembered location no longer holds, so the entry goes and a later lookup starts afresh.
    if (e && e->kind == CMD_EXTERNAL) delete_command_entry(e);
    if (flags & LOOKUP_REPORT) {
        const char* text = remembered == ENOENT ? "not found" : strerror(remembered);
        shell_warning("%s: %s", name, text);
    }
}

// ---- exec ----

std::vector<char*> exported_environment() {
    std::vector<char*> env = list_variables(VAR_EXPORT, VAR_UNSET);
    // execve needs a null pointer after the last entry.
    env.push_back(nullptr);
    return env;
}

extern void run_script_in_place(const char* path, char** argv);

// Returns only when execve failed for a reason other than an unknown format, with errno still set
// for the caller. The script path never returns: it ends in a new program or in exit_shell.
static void try_exec(const char* path, char** argv, char** env) {
    execve(path, argv, env);
    if (errno != ENOEXEC) return;
    // A file without a known format is a script for a new shell.
    int argc = 0;
    while (argv[argc]) argc++;
    // The script's path takes the place of argv[0]: {"build", "-v"} found as /usr/bin/build is run
    // as "ash /usr/bin/build -v".
    std::vector<char*> args;
    args.push_back(const_cast<char*>("ash"));
    args.push_back(const_cast<char*>(path));
    for (int i = 1; i < argc; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    execve("/proc/self/exe", args.data(), env);
    // No /proc yet (early boot, chroot): this process becomes that shell.
    run_script_in_place(path, argv);
}

// The files to try, in order, starting at path position index. With "/a:/b%func:/c" and index 1
// the result is just "/c/name", since entries with a suffix are counted but not tried. A name with
// a slash is its own sole candidate.
std::vector<std::string> exec_candidates(const char* name, const char* path, int index) {
    std::vector<std::string> out;
    if (strchr(name, '/')) {
        out.emplace_back(name);
        return out;
    }
    int i = 0;
    for (const char* p = path; p; i++) {
        std::string dir;
        const char* suffix = next_path_entry(&p, dir);
        if (i < index || *suffix) continue;
        out.push_back(dir.empty() ? std::string(name) : dir + "/" + name);
    }
    return out;
}

// The usual shell statuses: 127 for a command that was not found, 126 for one that may not be run,
// and 2 for other failures.
static int exec_status_of(int error) { return error == ENOENT || error == ENOTDIR ? 127 : error == EACCES ? 126 : 2; }

void report_exec_failure(const char* name, int error) {
    const char* text = error == ENOENT || error == ENOTDIR ? "not found" : strerror(error);
    shell_warning("%s: %s", name, text);
}

// Does not return: either a candidate replaces the process, or the failure is reported and the
// process ends through _exit, without running traps. Clearing the frames first closes the saved
// copies while leaving the redirected descriptors in force for the new program.
void exec_external(char** argv, const char* path, int index, char** env) {
    clear_redirections();
    flush_stdout_status();
    int error = ENOENT;
    for (const auto& candidate : exec_candidates(argv[0], path, index)) {
        try_exec(candidate.c_str(), argv, env);
        // A "not found" from one directory must not hide an earlier "permission denied"; status
        // 126 depends on that.
        if (errno != ENOENT && errno != ENOTDIR) error = errno;
    }
    report_exec_failure(argv[0], error);
    exit_status = exec_status_of(error);
    _exit(exit_status);
}

// ---- redirections ----

struct saved_pair {
    int fd;
    int saved;  // a copy at 10 or above, -3 when the fd was closed
};
// What one command's redirections replaced. Frames form a stack through prev, and within a frame
// each descriptor is saved at most once, in order of first use.
struct redirection_frame {
    redirection_frame* prev;
    std::vector<saved_pair> pairs;
};
static redirection_frame* redirection_frames;

// Stores the expanded target in the node, in stack memory that the caller's snapshot later
// releases, so this must run again each time the command does. Here-documents are expanded in
// heredoc_pipe.
void expand_redirections(node* list) {
    for (node* r = list; r; r = r->next) {
        if (r->kind == NODE_HEREDOC || r->kind == NODE_HEREDOC_LITERAL) continue;
        // A target_fd of -2 marks a duplication whose target is a word, such as ">&$fd"; a number
        // known while parsing needs no expansion.
        if ((r->kind == NODE_REDIR_DUP_OUT || r->kind == NODE_REDIR_DUP_IN) && r->target_fd != -2) continue;
        if (!r->a) continue;
        std::string text = expand_single(r->a, EXPAND_TILDE | EXPAND_REDIRECTION);
        r->text = stack_strdup(text.c_str());
    }
}

// Lets apply_redirections refuse ">&10" when 10 is merely the shell's own backup and looks closed
// to the script.
static bool is_saved_copy(const redirection_frame* frame, int fd) {
    if (!frame) return false;
    for (const auto& p : frame->pairs)
        if (p.saved == fd) return true;
    return false;
}

// Without a frame nothing is saved and the redirection is permanent, as in a subshell's process.
static void save_fd(redirection_frame* frame, int fd, int above) {
    if (!frame) return;
    for (const auto& p : frame->pairs)
        if (p.fd == fd) return;
    // Copies start at 10 to keep out of the script's usual range. They also start above the
    // duplication source: for ">&12" with 12 closed, a backup landing on 12 would make the later
    // dup2 succeed instead of failing.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, above > 10 ? above + 1 : 10);
    if (copy < 0) {
        if (errno != EBADF) shell_error("%d: %s", fd, strerror(errno));
        copy = -3;
    }
    frame->pairs.push_back({fd, copy});
}

// Returns the read end of a pipe that delivers the here-document; the caller owns the descriptor.
static int heredoc_pipe(node* r) {
    int fds[2];
    if (pipe(fds) != 0) shell_error("pipe call failed");
    std::string body;
    if (r->a) body = r->kind == NODE_HEREDOC_LITERAL ? std::string(r->a->text) : expand_single(r->a, 0);
    // A body this small fits in an empty pipe, so writing it before any reader exists cannot
    // block. A larger one could fill the pipe and hang the shell, so a child writes it while the
    // command reads.
    if (body.size() <= 4096) {
        write_all(fds[1], body.data(), body.size());
    } else {
        flush_stdout_status();
        pid_t pid = fork_for_job(nullptr, nullptr, FORK_NO_JOB);
        if (pid == 0) {
            // With its own read end closed, the writer gets an error instead of blocking for good
            // when the command stops reading early. SIGPIPE is ignored for the same case, so that
            // it leaves through _exit.
            close(fds[0]);
            for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGPIPE}) signal(sig, SIG_IGN);
            write_all(fds[1], body.data(), body.size());
            _exit(0);
        }
    }
    // A write end left open here would keep the reader from ever seeing end of file.
    close(fds[1]);
    return fds[0];
}

// Opens the target of one redirection and raises a shell error on failure, so a caller that gets a
// descriptor has a usable one.
static int open_redirection(node* r, node_kind kind) {
    const char* name = r->text ? r->text : "";
    int fd;
    switch (kind) {
    case NODE_REDIR_OUT:
    case NODE_REDIR_OUT_ERR:
        // With noclobber an existing regular file is refused, while something like /dev/null may
        // still be opened.
        if (option_on(OPT_NOCLOBBER)) {
            struct stat st;
            if (stat(name, &st) == 0) {
                if (S_ISREG(st.st_mode)) shell_error("can't create %s: %s", name, "File exists");
                fd = open(name, O_WRONLY | O_CREAT, 0666);
                struct stat again;
                // The name may have been replaced between stat and open, so the opened file is
                // checked again: it must not be regular and must have the same inode number.
                if (fd >= 0 && (fstat(fd, &again) != 0 || S_ISREG(again.st_mode) || again.st_ino != st.st_ino)) {
                    close(fd);
                    shell_error("can't create %s: %s", name, "File exists");
                }
            } else {
                // O_EXCL makes the open fail if another process creates the file after the stat
                // above.
                fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
            }
            if (fd < 0) break;
            return fd;
        }
        [[fallthrough]];
    case NODE_REDIR_CLOBBER: fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666); break;
    case NODE_REDIR_APPEND: fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0666); break;
    case NODE_REDIR_INOUT: fd = open(name, O_RDWR | O_CREAT, 0666); break;
    case NODE_REDIR_IN:
        fd = open(name, O_RDONLY);
        if (fd < 0) shell_error("can't open %s: %s", name, errno == ENOENT ? "no such file" : strerror(errno));
        return fd;
    default: return -1;
    }
    if (fd < 0) shell_error("can't create %s: %s", name, errno == ENOENT ? "nonexistent directory" : strerror(errno));
    return fd;
}

// Works from left to right, so ">f 2>&1" sends both streams to f while "2>&1 >f" leaves stderr on
// the old stdout. Failure is a thrown shell error, not a false result. The frame is linked in
// before the first change, so the caller can undo a list that failed halfway.
bool apply_redirections(node* list, bool push_frame, bool) {
    redirection_frame* frame = nullptr;
    if (push_frame) {
        frame = new redirection_frame{redirection_frames, {}};
        redirection_frames = frame;
    }
    for (node* r = list; r; r = r->next) {
        int fd = r->fd;
        node_kind kind = r->kind;
        int source;
        if (kind == NODE_REDIR_DUP_OUT || kind == NODE_REDIR_DUP_IN) {
            // A descriptor number, or a code: -2 for a word still to be read, -1 for closing, and
            // -4 for a word that turned out to be a file name.
            int target = r->target_fd;
            if (target == -2) {
                const char* text = r->text ? r->text : "";
                size_t n = strlen(text);
                // At most nine digits, so that atoi stays within int.
                bool digits = n >= 1 && n <= 9 && strspn(text, "0123456789") == n;
                if (digits) {
                    target = atoi(text);
                } else if (strcmp(text, "-") == 0) {
                    target = -1;
                } else if (fd == 1 && kind == NODE_REDIR_DUP_OUT) {
                    // ">&word" with a word that is neither a number nor "-" sends both stdout and
                    // stderr to that file.
                    kind = NODE_REDIR_OUT_ERR;
                    target = -4;
                } else {
                    shell_error("redir error");
                }
            }
            if (target != -4) {
                if (target == fd) continue;
                if (target >= 0 && is_saved_copy(frame, target)) shell_error("%d: %s", target, strerror(EBADF));
                save_fd(frame, fd, target);
                if (target < 0) {
                    close(fd);
                } else if (dup2(target, fd) < 0) {
                    shell_error("%d: %s", target, strerror(errno));
                }
                continue;
            }
        }
        // Saved first: the new file may land on the very descriptor when it was closed.
        save_fd(frame, fd, 0);
        if (kind == NODE_REDIR_OUT_ERR) save_fd(frame, 2, 0);
        if (kind == NODE_HEREDOC || kind == NODE_HEREDOC_LITERAL) source = heredoc_pipe(r);
        else source = open_redirection(r, kind);
        // When fd was closed, open can return that very number; the file is then already in place,
        // and closing source would undo the redirection.
        if (source != fd) {
            if (dup2(source, fd) < 0) {
                int saved = errno;
                close(source);
                shell_error("%d: %s", fd, strerror(saved));
            }
            close(source);
        }
        // Runs after fd itself is in place, so both descriptors share one open file and one
        // offset.
        if (kind == NODE_REDIR_OUT_ERR) dup2(fd, 2);
    }
    return true;
}

// Undoes the newest frame, or with drop just closes the backups, so that after "exec >log" stdout
// stays on log.
void pop_redirections(bool drop) {
    redirection_frame* frame = redirection_frames;
    if (!frame) return;
    interrupts_hold();
    redirection_frames = frame->prev;
    // Backwards, because a later save may have moved an earlier backup. For ">a 10>b" stdout may
    // be saved on 10, and then 10 itself on 11; 10 has to be restored from 11 before stdout can be
    // restored from 10.
    for (size_t i = frame->pairs.size(); i-- > 0;) {
        const saved_pair& p = frame->pairs[i];
        if (drop) {
            if (p.saved >= 0) close(p.saved);
        } else if (p.saved >= 0) {
            dup2(p.saved, p.fd);
            close(p.saved);
        } else if (p.saved == -3) {
            close(p.fd);
        }
    }
    delete frame;
    interrupts_resume();
}

void clear_redirections() {
    while (redirection_frames) pop_redirections(true);
}

// Pops the frames pushed since mark was taken, and stops quietly when the stack is already empty.
static void pop_redirections_to(redirection_frame* mark, bool drop) {
    while (redirection_frames && redirection_frames != mark) pop_redirections(drop);
}

// ---- children ----

void run_in_child(node* n, int flags) {
    try {
        evaluate_tree(n, flags | EVAL_EXIT);
    } catch (shell_unwind& u) {
        // Dying from the signal itself, rather than exiting, lets the parent see that the child
        // was interrupted.
        if (u.kind == EXC_INTERRUPT) {
            signal(SIGINT, SIG_DFL);
            raise(SIGINT);
        }
    }
    exit_shell();
}

// ---- tree evaluation ----

static void evaluate_simple(node* n, int flags);

// EVAL_TESTED marks conditions, the left side of && and ||, and negated commands, where a failing
// status is an answer and not an error.
static void check_errexit(int flags) {
    if (exit_status != 0 && option_on(OPT_ERREXIT) && !(flags & EVAL_TESTED)) unwind_to_handler(EXC_EXIT);
}

// After a loop body: settles a pending break or continue for this loop and
// says whether the loop ends here (a return or an outer level also ends it).
static bool loop_body_ends_loop() {
    // For "continue 2" the inner loop lowers the count to 1 and ends; the outer loop lowers it to
    // 0, clears the state and goes on with its next round.
    if (skip_state & SKIP_CONTINUE) {
        if (--skip_count > 0) return true;
        skip_state = 0;
        return false;
    }
    if (skip_state & SKIP_BREAK) {
        if (--skip_count <= 0) skip_state = 0;
        return true;
    }
    return skip_state != 0;
}

// The loop's status is that of the last body run, or 0 when there was none; the condition's
// failing status must not leak out, hence the separate variable.
static void evaluate_loop(node* n, int flags) {
    loop_depth++;
    int status = 0;
    for (;;) {
        // EVAL_EXIT is removed for both parts, as the loop has more to do after each of them.
        evaluate_tree(n->a, (flags & ~EVAL_EXIT) | EVAL_TESTED);
        if (skip_state) break;
        bool condition = exit_status == 0;
        if (n->kind == NODE_UNTIL) condition = !condition;
        if (!condition) break;
        evaluate_tree(n->b, flags & ~EVAL_EXIT);
        status = exit_status;
        if (loop_body_ends_loop()) break;
    }
    loop_depth--;
    exit_status = status;
}

// All words are expanded before the first round, so changes the body makes to variables do not
// alter the list.
static void evaluate_for(node* n, int flags) {
    std::vector<std::string> items;
    for (node* w = n->a; w; w = w->next) {
        expand_word(w, &items, EXPAND_FULL | EXPAND_TILDE, nullptr);
        if (skip_state) return;
    }
    // $? in the body is the status from before the loop until a command runs there.
    if (items.empty()) exit_status = 0;
    loop_depth++;
    for (const auto& item : items) {
        set_variable(n->text, item.c_str(), 0);
        evaluate_tree(n->b, flags & ~EVAL_EXIT);
        if (loop_body_ends_loop()) break;
    }
    loop_depth--;
}

static void evaluate_case(node* n, int flags) {
    std::string subject = expand_single(n->a, EXPAND_TILDE);
    // The body sees the status from before the case in $? (configure scripts
    // test it in "case e in e) case $? in"); no match leaves 0.
    for (node* item = n->b; item; item = item->next) {
        for (node* pattern = item->b; pattern; pattern = pattern->next) {
            // Bytes between MARK_ESCAPE and MARK_QUOTE are the parser's marks for quoting and
            // expansions, and a leading ~ may need tilde expansion; with neither present the
            // expansion step is skipped.
            bool plain = pattern->text[0] != '~';
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern->text); plain && *p; p++)
                plain = *p < MARK_ESCAPE || *p > MARK_QUOTE;
            // A pattern without quoting or expansions is matched as written.
            bool matched;
            if (plain) {
                matched = pattern_match(pattern->text, subject.c_str());
            } else {
                std::string text = expand_single(pattern, EXPAND_CASE_PATTERN | EXPAND_TILDE);
                matched = pattern_match(remove_escapes(text, true).c_str(), subject.c_str());
            }
            if (matched) {
                // The flags pass through with EVAL_EXIT, since nothing of the case runs after the
                // chosen body.
                if (item->a) evaluate_tree(item->a, flags);
                else exit_status = 0;
                return;
            }
        }
    }
    exit_status = 0;
}

// Forks one child per command, each reading from the pipe of the one before. previous_read carries
// that read end to the next round; all children belong to one job, whose status becomes $?.
static void evaluate_pipeline(node* n, int flags) {
    int count = 0;
    for (node* c = n->a; c; c = c->next) count++;
    flush_stdout_status();
    job* j = new_job(n, count);
    int previous_read = -1;
    for (node* cell = n->a; cell; cell = cell->next) {
        int fds[2] = {-1, -1};
        if (cell->next && pipe(fds) != 0) {
            if (previous_read >= 0) close(previous_read);
            shell_error("pipe call failed");
        }
        // The hash table learns the command here, not only in the child.
        node* c = cell->a;
        // Called without LOOKUP_REPORT, so a missing command is reported once, by the child that
        // tries to run it.
        if (c->kind == NODE_SIMPLE && c->b && is_valid_name(c->b->text)) {
            command_lookup ignored;
            locate_command(c->b->text, &ignored, 0, path_value());
        }
        pid_t pid = fork_for_job(j, cell->a, n->background ? FORK_BACKGROUND : FORK_FOREGROUND);
        if (pid == 0) {
            // With 0 or 1 closed a pipe end may already be the descriptor it goes to.
            if (fds[0] >= 0) close(fds[0]);
            // A value of 0 means the pipe already sits on stdin, and -1 that there is no earlier
            // command; neither needs a dup2.
            if (previous_read > 0) {
                dup2(previous_read, 0);
                close(previous_read);
            }
            if (fds[1] > 1) {
                dup2(fds[1], 1);
                close(fds[1]);
            }
            // A pipeline where -e is ignored (an if condition, left of &&) ignores it in each command.
            run_in_child(cell->a, EVAL_EXIT | (n->background ? 0 : (flags & EVAL_TESTED)));
        }
        // The parent keeps just the read end for the next child. Holding on to a write end would
        // stop the readers from reaching end of file.
        if (previous_read >= 0) close(previous_read);
        if (fds[1] >= 0) close(fds[1]);
        previous_read = fds[0];
    }
    if (n->background) announce_background_job(j);
    exit_status = n->background ? 0 : await_job(j);
}

static void evaluate_subshell(node* n, int flags) {
    bool background = n->kind == NODE_BACKGROUND;
    // For this node target_fd holds the line number, not a descriptor.
    if (n->c) set_command_line(n->target_fd);
    expand_redirections(n->c);
    // When nothing follows and no traps are set, this process can serve as the subshell. No frame
    // is pushed since there is nothing to go back to, and evaluate_tree ends the process because
    // EVAL_EXIT is set.
    if (!background && (flags & EVAL_EXIT) && !have_traps()) {
        apply_redirections(n->c, false, false);
        evaluate_tree(n->a, flags);
        return;
    }
    flush_stdout_status();
    job* j = new_job(n, 1);
    pid_t pid = fork_for_job(j, n, background ? FORK_BACKGROUND : FORK_FOREGROUND);
    if (pid == 0) {
        try {
            apply_redirections(n->c, false, false);
        } catch (shell_unwind&) {
            // The error was already printed and left its status in exit_status; the child ends
            // with it without running the body.
            exit_shell();
        }
        run_in_child(n->a, EVAL_EXIT | (background ? 0 : (flags & EVAL_TESTED)));
    }
    if (background) announce_background_job(j);
    exit_status = background ? 0 : await_job(j);
}

// Expands and applies a command's redirections in a new frame; false when
// a shell error stopped them (the command then does not run).
static bool redirect_for_command(node* list, bool save_stderr) {
    // The frame may already be pushed when this returns false; both callers hold a scope_exit that
    // removes it.
    try {
        expand_redirections(list);
        apply_redirections(list, true, save_stderr);
    } catch (shell_unwind& u) {
        if (u.kind != EXC_ERROR) throw;
        return false;
    }
    return true;
}

// EVAL_EXIT is not passed down, so control comes back here and the descriptors are restored before
// evaluate_tree ends the process. A failed redirection gives status 1 in place of the 2 from
// shell_error.
static void evaluate_redirected(node* n, int flags) {
    stack_snapshot mark = take_stack_snapshot();
    bool failed;
    {
        redirection_frame* frames = redirection_frames;
        scope_exit undo([frames] { pop_redirections_to(frames, false); });
        set_command_line(n->target_fd);
        failed = !redirect_for_command(n->c, false);
        if (!failed) evaluate_tree(n->a, flags & EVAL_TESTED);
    }
    restore_stack_snapshot(mark);
    if (failed) exit_status = 1;
}

// The hub of the recursion. Parts with something after them are run without EVAL_EXIT, the last
// part inherits it, and this function does not return normally when it is set.
void evaluate_tree(node* n, int flags) {
    // After "set -n" a script is only read; an interactive shell ignores it here.
    if (option_on(OPT_NOEXEC) && !option_on(OPT_INTERACTIVE)) n = nullptr;
    if (!n) {
        if (flags & EVAL_EXIT) exit_shell();
        return;
    }
    check_interrupts();
    check_stack_depth();
    try {
        switch (n->kind) {
        case NODE_SIMPLE:
            evaluate_simple(n, flags);
            check_errexit(flags);
            break;
        case NODE_PIPELINE:
            evaluate_pipeline(n, flags);
            check_errexit(flags);
            break;
        case NODE_REDIRECTED: evaluate_redirected(n, flags); break;
        case NODE_BACKGROUND:
        case NODE_SUBSHELL:
            evaluate_subshell(n, flags);
            if (n->kind == NODE_SUBSHELL) check_errexit(flags);
            break;
        case NODE_AND:
        case NODE_OR:
            evaluate_tree(n->a, (flags & ~EVAL_EXIT) | EVAL_TESTED);
            if (skip_state) break;
            // Stops when the left status already decides: for && a failure (false != true), for ||
            // a success (true != false). The left status then stays as the result.
            if ((exit_status == 0) != (n->kind == NODE_AND)) break;
            evaluate_tree(n->b, flags);
            break;
        case NODE_SEQUENCE:
            evaluate_tree(n->a, flags & ~EVAL_EXIT);
            if (skip_state) break;
            evaluate_tree(n->b, flags);
            break;
        case NODE_IF:
            evaluate_tree(n->a, (flags & ~EVAL_EXIT) | EVAL_TESTED);
            if (skip_state) break;
            if (exit_status == 0) evaluate_tree(n->b, flags);
            else if (n->c) evaluate_tree(n->c, flags);
            else exit_status = 0;
            break;
        case NODE_WHILE:
        case NODE_UNTIL: evaluate_loop(n, flags); break;
        case NODE_FOR: evaluate_for(n, flags); break;
        case NODE_CASE: evaluate_case(n, flags); break;
        case NODE_FUNCTION_DEF:
            define_function(n->text, n->a);
            exit_status = 0;
            break;
        case NODE_NOT:
            evaluate_tree(n->a, (flags & ~EVAL_EXIT) | EVAL_TESTED);
            // ! return 3 returns 3: a break, continue or return is not negated.
            if (!skip_state) exit_status = !exit_status;
            break;
        default: break;
        }
    } catch (shell_unwind& u) {
        // EXC_SIGNAL only breaks off the current command; the trap runs below and evaluation goes
        // on.
        if (u.kind != EXC_SIGNAL) throw;
    }
    if (signal_pending) run_pending_traps();
    // The shell ends after this command: straight to the exit, without
    // unwinding every frame (the commands above it have nothing left to do).
    if (flags & EVAL_EXIT) exit_shell();
}

// ---- simple commands ----

static bool is_assignment_text(const char* text) {
    const char* end = name_end(text);
    return end != text && *end == '=';
}

// Runs the body with its own parameters, getopts state, locals and loop depth. The guards are
// undone in reverse order, also on an exception, so the definition is released last.
static void call_function(function_definition* def, std::vector<char*>& argv, int flags) {
    check_stack_depth();
    // argv ends with a null pointer, so "f a b" has four elements, argc is 3 and two parameters
    // are set.
    int argc = static_cast<int>(argv.size()) - 1;
    char** items = static_cast<char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
    for (int i = 1; i < argc; i++) items[i - 1] = strdup(argv[static_cast<size_t>(i)]);
    // Keeps the body in memory if the function unsets or redefines itself while it runs.
    def->references++;
    scope_exit release([def] {
        // A return ends here, at the function it belongs to; other pending states pass on to the
        // caller.
        skip_state &= ~SKIP_FUNCTION_RETURN;
        release_function(def);
    });
    positional_params saved = positionals;
    positionals = {argc - 1, items, true};
    scope_exit restore_parameters([saved] {
        // Frees whatever is current, which need not be the list built above, since the body can
        // replace its parameters.
        free_positionals(positionals);
        positionals = saved;
    });
    temporary_value<int> getopts_state(getopts_offset, 0);
    local_entry* mark = locals_mark();
    scope_exit restore_locals([mark] { pop_locals_to(mark); });
    temporary_value<int> depth(function_depth, function_depth + 1);
    // A break in the body never leaves a loop of the caller.
    temporary_value<int> loops(loop_depth, 0);
    evaluate_tree(def->body, flags & EVAL_TESTED);
}

const char* builtin_name;
// Whether the running builtin was called where errexit is held back; run_command_loop passes it on
// to the commands it reads for that builtin.
int builtin_tested;
int file_return_depth = -1;

static int run_builtin(const builtin_entry* b, std::vector<char*>& argv) {
    int argc = static_cast<int>(argv.size()) - 1;
    int status;
    {
        temporary_value<const char*> message_name(builtin_name, argv[0]);
        temporary_value<const char*> applet_name(current_applet, argv[0]);
        // Covers the exception path, where output already produced is still written. On the normal
        // path it is dismissed, because the flush below also has to turn a write error into a
        // status.
        scope_exit flush_on_error([] { flush_stdout_status(); });
        status = b->function(argc, argv.data());
        flush_on_error.dismiss();
    }
    // Most builtins leave nothing buffered: no need to enter stdio to flush.
    if ((__fpending(stdout) > 0 && fflush(stdout) != 0) || ferror(stdout)) {
        // Without this the error flag would make the next builtin fail too. A failed write changes
        // only a status of 0; the builtin's own failure status is kept.
        clearerr(stdout);
        if (status == 0) status = 1;
    }
    return status;
}

extern unsigned long commands_run;

// The words of a simple command as fields; an assignment builtin (export,
// readonly, local) takes its name=value words as assignments, unsplit.
static std::vector<std::string> expand_arguments(node* arg) {
    std::vector<std::string> fields;
    if (!arg) return fields;
    size_t words = 0;
    for (node* w = arg; w; w = w->next) words++;
    fields.reserve(words);
    // The first word is expanded alone, because the command name may itself come from an expansion
    // and decides how the remaining words are treated.
    expand_word(arg, &fields, EXPAND_FULL | EXPAND_TILDE, nullptr);
    arg = arg->next;
    bool assignment_builtin = false;
    // A quick filter by first letter that saves a builtin search for most commands. A new
    // assignment builtin starting with another letter must be added here, or its words would be
    // split.
    if (!fields.empty() && strchr("aelr", fields[0][0])) {
        const builtin_entry* b = find_builtin(fields[0].c_str());
        assignment_builtin = b && (builtin_flags(b) & BUILTIN_ASSIGNMENT);
        if (b && strcmp(fields[0].c_str(), "command") == 0) assignment_builtin = false;
    }
    for (; arg; arg = arg->next) {
        if (assignment_builtin && is_assignment_text(arg->text))
            fields.push_back(expand_single(arg, EXPAND_TILDE | EXPAND_ASSIGNMENT));
        else expand_word(arg, &fields, EXPAND_FULL | EXPAND_TILDE, nullptr);
    }
    return fields;
}

// The assignment words, each seeing the ones before it; a PATH among them
// is the path the command is looked up in.
static std::vector<std::string> expand_assignments(node* words, std::string& path_override, bool* path_given) {
    std::vector<std::string> assignments;
    // Makes the growing list visible to expansion, so that in "A=1 B=$A" the second word finds the
    // first. The old pointer comes back even if an expansion throws.
    temporary_value<std::vector<std::string>*> visible(command_assignment_texts, &assignments);
    for (node* w = words; w; w = w->next) {
        assignments.push_back(expand_single(w, EXPAND_TILDE | EXPAND_ASSIGNMENT));
        if (strncmp(assignments.back().c_str(), "PATH=", 5) == 0) {
            path_override = assignments.back().substr(5);
            *path_given = true;
        }
    }
    return assignments;
}

static void trace_command(const std::vector<std::string>& assignments, const std::vector<std::string>& fields) {
    const char* ps4 = lookup_variable("PS4");
    std::string line = ps4 ? ps4 : "";
    bool first = true;
    for (const auto* list : {&assignments, &fields}) {
        for (const auto& word : *list) {
            if (!first) line += ' ';
            line += word;
            first = false;
        }
    }
    line += '\n';
    write_all(STDERR_FILENO, line.data(), line.size());
}

// Looks the command up, resolving "command [-p] [--] name" to the name
// (functions bypassed); false when it is not found (status 127).
static bool find_simple_command(std::vector<char*>& argv, command_lookup& found, const char*& path, bool& special,
                                bool& is_exec) {
    locate_command(argv[0], &found, LOOKUP_REPORT, path);
    if (found.kind == CMD_UNKNOWN) return false;
    if (found.kind != CMD_BUILTIN) return true;
    special = builtin_flags(found.builtin) & BUILTIN_SPECIAL;
    is_exec = strcmp(argv[0], "exec") == 0;
    // Loops because "command command ls" is allowed. The stored builtin name has one leading
    // character before the name proper, hence the + 1.
    while (found.kind == CMD_BUILTIN && strcmp(found.builtin->name + 1, "command") == 0) {
        size_t i = 1;
        const char* lookup_path = path;
        bool plain = true;
        while (argv[i] && argv[i][0] == '-') {
            if (strcmp(argv[i], "-p") == 0) {
                lookup_path = "/bin:/usr/bin";
            } else if (strcmp(argv[i], "--") == 0) {
                i++;
                break;
            } else {
                // Other options belong to the builtin itself, so argv is left untouched and
                // "command" runs as an ordinary builtin.
                plain = false;
                break;
            }
            i++;
        }
        if (!plain || !argv[i]) break;
        // Drops "command" and its options. special keeps the value it had for "command", so the
        // builtin behind it is not treated as special when it fails.
        argv.erase(argv.begin(), argv.begin() + static_cast<long>(i));
        path = lookup_path;
        locate_command(argv[0], &found, LOOKUP_REPORT | LOOKUP_NO_FUNCTIONS, path);
        if (found.kind == CMD_UNKNOWN) return false;
        if (found.kind == CMD_BUILTIN) is_exec = strcmp(argv[0], "exec") == 0;
    }
    return true;
}

// A builtin with the command's assignments: lasting for a special builtin
// (exported for exec with a command), temporary for the others.
static void run_simple_builtin(const builtin_entry* b, std::vector<char*>& argv,
                               const std::vector<std::string>& assignments, bool special, bool is_exec) {
    // The mark to go back to (null when there were none before).
    local_entry* temporaries = nullptr;
    // Kept apart from the pointer, since a null mark is valid and still has to be popped to.
    bool temporary = !special && !assignments.empty();
    if (special) {
        for (const auto& a : assignments)
            set_variable_text(a.c_str(), is_exec && argv.size() > 2 ? unsigned{VAR_EXPORT} : 0u);
    } else if (temporary) {
        temporaries = make_temporary_assignments(assignments);
    }
    scope_exit drop_temporaries([temporary, temporaries] {
        if (temporary) pop_temporaries(temporaries);
    });
    try {
        exit_status = run_builtin(b, argv);
    } catch (shell_unwind& u) {
        if (u.kind == EXC_EXIT) throw;
        // A shell error carries its own status (2, or what the builtin chose).
        exit_status = u.kind == EXC_INTERRUPT ? 130
                      : u.kind == EXC_SIGNAL  ? 128 + signal_pending
                      : u.kind == EXC_ERROR   ? exit_status
                                              : 2;
        // An error in a special builtin goes on up and ends a non-interactive shell; in other
        // builtins it ends here as a plain failing status, and the script continues.
        if (u.kind == EXC_INTERRUPT || special) throw;
    }
}

static void run_simple_external(node* n, int flags, std::vector<char*>& argv,
                                const std::vector<std::string>& assignments, const char* path, int path_index) {
    // With nothing left to run and no traps to serve, the program replaces this process. pid then
    // stays 0, and the code meant for a child runs in the shell itself.
    bool direct = (flags & EVAL_EXIT) && !have_traps();
    pid_t pid = 0;
    job* j = nullptr;
    if (!direct) {
        flush_stdout_status();
        j = new_job(n, 1);
        pid = spawn_external(j, n, argv.data(), assignments, path, path_index);
        // A negative result from spawn_external means the command has to be started by a fork
        // instead.
        if (pid < 0) pid = fork_for_job(j, n, FORK_FOREGROUND);
    }
    if (pid == 0) {
        // Runs only in the process about to become the program, so the shell's own variables do
        // not change. The environment is built afterwards to include these.
        for (const auto& a : assignments) set_variable_text(a.c_str(), VAR_EXPORT);
        std::vector<char*> env = exported_environment();
        exec_external(argv.data(), path, path_index, env.data());
    }
    exit_status = await_job(j);
}

// Runs an expanded simple command whose redirections are in place (or
// failed); true when it ran to the end. "exec" sets keep_redirections.
static bool run_simple(node* n, int flags, std::vector<std::string>& fields, bool redirect_failed,
                       bool& keep_redirections) {
    std::string path_override;
    bool path_given = false;
    std::vector<std::string> assignments = expand_assignments(n->a, path_override, &path_given);
    // A read-only variable ends the command before it is looked up or run, wherever it would run.
    if (!fields.empty())
        for (const auto& a : assignments) check_assignable(a.c_str());
    // May point into path_override, which therefore has to live until the command has run.
    const char* path = path_given ? path_override.c_str() : path_value();
    if (option_on(OPT_XTRACE)) trace_command(assignments, fields);
    if (fields.empty()) {
        for (const auto& a : assignments) set_variable_text(a.c_str(), 0);
        // An assignment alone takes the status of its command substitution: "x=$(false)" gives 1,
        // and "x=1" gives the 0 set in evaluate_simple.
        exit_status = redirect_failed ? 1 : last_cmdsub_status;
        return false;
    }
    std::vector<char*> argv;
    argv.reserve(fields.size() + 1);
    // These pointers refer to the strings in fields, which must not change while argv is in use.
    for (auto& f : fields) argv.push_back(f.data());
    argv.push_back(nullptr);
    command_lookup found;
    bool special = false, is_exec = false;
    if (!find_simple_command(argv, found, path, special, is_exec)) {
        exit_status = 127;
        return false;
    }
    // Handled after the lookup, since only then is it known whether the command is special, which
    // makes the failure a shell error rather than status 1.
    if (redirect_failed) {
        if (special) unwind_to_handler(EXC_ERROR);
        exit_status = 1;
        return false;
    }
    if (found.kind == CMD_FUNCTION) {
        for (const auto& a : assignments) set_variable_text(a.c_str(), 0);
        call_function(found.function, argv, flags);
    } else if (found.kind == CMD_BUILTIN) {
        temporary_value<int> tested(builtin_tested, flags & EVAL_TESTED);
        run_simple_builtin(found.builtin, argv, assignments, special, is_exec);
    } else {
        run_simple_external(n, flags, argv, assignments, path, found.path_index);
    }
    // Reached only after a normal run, so a failing exec that throws still has its redirections
    // undone.
    keep_redirections = is_exec;
    return true;
}

// Expands the words, then redirects, then assigns and runs. The inner block ends before the stack
// memory is released, and its guard restores the descriptors on an exception too.
static void evaluate_simple(node* n, int flags) {
    commands_run++;
    stack_snapshot mark = take_stack_snapshot();
    last_cmdsub_status = 0;
    command_line = n->target_fd;
    std::vector<std::string> fields = expand_arguments(n->b);
    bool completed;
    {
        redirection_frame* frames = redirection_frames;
        bool keep_redirections = false;
        // Captures by reference, because run_simple decides later whether the redirections stay.
        scope_exit undo([&] { pop_redirections_to(frames, keep_redirections); });
        bool redirect_failed = n->c && !redirect_for_command(n->c, true);
        completed = run_simple(n, flags, fields, redirect_failed, keep_redirections);
    }
    // A completed command has at least one field, so back() is valid.
    if (completed && option_on(OPT_INTERACTIVE) && function_depth == 0) set_variable("_", fields.back().c_str(), 0);
    restore_stack_snapshot(mark);
}

// ---- strings and the command loop ----

// Parses and runs the commands of TEXT; the last may replace the shell when LAST_MAY_EXIT.
static bool evaluate_text(const char* text, bool last_may_exit, int flags) {
    push_input_string(text, true);
    scope_exit done([] { pop_input(); });
    bool ran = false;
    for (;;) {
        stack_snapshot mark = take_stack_snapshot();
        node* n = parse_command_line(false);
        if (n == end_of_input_marker) break;
        ran = ran || n;
        // Asked after parsing: if the text is used up, this was its last command and it may
        // replace the shell.
        evaluate_tree(n, flags | (last_may_exit && string_input_used_up() ? EVAL_EXIT : 0));
        restore_stack_snapshot(mark);
        if (skip_state) break;
    }
    return ran;
}

// Returns the pending states that skip_mask lets through, and clears the others. A mask of 0
// confines a break or return to the string.
int evaluate_string(const char* text, int skip_mask, int flags, bool* ran) {
    bool any = evaluate_text(text, false, flags);
    if (ran) *ran = any;
    skip_state &= skip_mask;
    return skip_state;
}

void evaluate_command_string(const char* text) { evaluate_text(text, true, 0); }

// Resets what an exception can leave behind, since loop_depth and interrupts_off are raised and
// lowered by plain statements that a throw skips.
static void recover_interactive(const shell_unwind& u) {
    if (u.kind == EXC_INTERRUPT) {
        write_all(STDERR_FILENO, "\n", 1);
        exit_status = 130;
    }
    pop_all_inputs();
    clear_redirections();
    loop_depth = 0;
    skip_state = 0;
    builtin_name = nullptr;
    interrupts_off = 0;
    reset_parser_state();
}

// Reads and runs commands until the input ends or a skip stops it; true means an exit is pending.
// Called with top_level false, it passes exceptions on to its caller.
bool run_command_loop(bool top_level) {
    int ends = 0;
    bool warned_stopped = false;
    for (;;) {
        stack_snapshot mark = take_stack_snapshot();
        try {
            bool interactive = top_level && option_on(OPT_INTERACTIVE);
            if (interactive && job_control) show_changed_jobs();
            node* n = parse_command_line(interactive);
            if (n == end_of_input_marker) {
                if (!top_level) break;
                // Counts ends of input in a row, and any command resets it. The 51st ends the
                // shell even with ignoreeof, so a terminal that is gone cannot keep it looping.
                if (!option_on(OPT_INTERACTIVE) || ++ends > 50) break;
                if (have_stopped_jobs() && !warned_stopped) {
                    warned_stopped = true;
                    write_all(STDERR_FILENO, "You have stopped jobs.\n", 23);
                    clear_input_end();
                    continue;
                }
                if (option_on(OPT_IGNOREEOF)) {
                    const char text[] = "\nUse \"exit\" to leave shell.\n";
                    write_all(STDERR_FILENO, text, sizeof text - 1);
                    clear_input_end();
                    continue;
                }
                break;
            }
            ends = 0;
            if (n && !option_on(OPT_NOEXEC)) evaluate_tree(n, top_level ? 0 : builtin_tested);
            if (signal_pending) run_pending_traps();
        } catch (shell_unwind& u) {
            if (!top_level || u.kind == EXC_EXIT || !option_on(OPT_INTERACTIVE)) {
                if (u.kind == EXC_INTERRUPT && !option_on(OPT_INTERACTIVE)) {
                    // A non-interactive shell dies from SIGINT itself, so that its parent sees the
                    // interrupt.
                    signal(SIGINT, SIG_DFL);
                    raise(SIGINT);
                }
                throw;
            }
            recover_interactive(u);
        }
        restore_stack_snapshot(mark);
        if (skip_state) {
            // A stray break or return at the prompt is dropped; in a script or a sourced file it
            // ends the loop.
            if (top_level && option_on(OPT_INTERACTIVE) && !(skip_state & SKIP_EXIT)) {
                skip_state = 0;
                continue;
            }
            break;
        }
    }
    return (skip_state & SKIP_EXIT) != 0;
}

// A script without "#!" when this executable cannot be run again: this
// process starts over as a new shell reading it.
void run_script_in_place(const char* path, char** argv) {
    // Copied first, as the state that path comes from is about to be torn down.
    std::string script = path;
    int argc = 0;
    while (argv[argc]) argc++;
    clear_command_table();
    // clear_command_table leaves functions in place, so they are removed separately.
    for_each_command([](command_entry* e) {
        if (e->kind == CMD_FUNCTION) unset_function(e->name);
    });
    remove_all_aliases();
    // Exported variables stay, just as they would across an exec; the others go. The read-only
    // flag is cleared first so that it cannot block the unset.
    for (char* text : list_variables(0, VAR_EXPORT)) {
        std::string name(text, strchrnul(text, '=') - text);
        variable* v = find_variable(name.c_str());
        if (v && !(v->flags & VAR_FIXED_RECORD)) {
            v->flags &= ~VAR_READONLY;
            unset_variable(name.c_str());
        }
    }
    for (auto& o : shell_options) o = 0;
    arg0 = strdup(script.c_str());
    script_name = arg0;
    set_positionals(argc - 1, argv + 1);
    pop_all_inputs();
    try {
        push_input_file(arg0, false);
        run_command_loop(true);
    } catch (shell_unwind&) {}
    exit_shell();
}

// Does not return. Runs the EXIT trap if this process still owes it, flushes, and ends with
// exit_status.
void exit_shell() {
    // Each process runs its EXIT trap once; a subshell forked by the trap
    // action runs the one it sets itself.
    static pid_t exiting_in;
    // A child that kept the traps only to list them does not run them.
    if (trap_actions[0] && exiting_in != getpid() && !(keep_traps_in_child && subshell_level > 0)) {
        exiting_in = getpid();
        char* action = trap_actions[0];
        // Taken out of the table before it runs, so the action can set a new trap without freeing
        // the text being executed; it is freed once the action is done.
        trap_actions[0] = nullptr;
        int saved = exit_status;
        status_before_trap = saved;
        // A break or return that ended the subshell does not cut the action short.
        skip_state = 0;
        try {
            evaluate_string(action, 0);
            exit_status = saved;
        } catch (shell_unwind& u) {
            // An exit inside the action picks the final status; after other errors the status from
            // before the trap is restored.
            if (u.kind != EXC_EXIT) exit_status = saved;
        }
        free(action);
    }
    flush_stdout_status();
    // A subshell must not run the exit handlers it inherited from the parent, and its output was
    // flushed just above.
    if (subshell_level > 0) _exit(exit_status);
    switch_job_control(false);
    exit(exit_status);
}
