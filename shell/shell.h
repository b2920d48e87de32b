// The shell's shared records, globals and operations (sh, ash).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// ---- memory stack: parse trees and expansion texts of one command line ----
struct stack_block;
struct stack_snapshot {
    stack_block* block;
    char* next;
    size_t left;
};
void* stack_alloc(size_t n);
char* stack_strdup(const char* text, size_t length);
char* stack_strdup(const char* text);
stack_snapshot take_stack_snapshot();
void restore_stack_snapshot(const stack_snapshot& mark);

// ---- unwinding ----
enum : int { EXC_INTERRUPT = 0, EXC_ERROR = 1, EXC_EXEC_FAILED = 3, EXC_EXIT = 4, EXC_SIGNAL = 5 };
struct shell_unwind {
    int kind;
};
[[noreturn]] void unwind_to_handler(int kind);
[[noreturn]] void shell_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void shell_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
extern int interrupts_off;
extern volatile int interrupt_pending;
void interrupts_hold();
void interrupts_resume();
// Takes a pending interrupt or runs nothing; called at the safe points.
void check_interrupts();
void note_stack_base(char* base);
void check_stack_depth();

// ---- encoded words ----
enum : unsigned char {
    MARK_ESCAPE = 0x81,
    MARK_VAR = 0x82,
    MARK_END_VAR = 0x83,
    MARK_CMDSUB = 0x84,
    MARK_CMDSUB_QUOTED = 0x85,
    MARK_ARITH = 0x86,
    MARK_END_ARITH = 0x87,
    MARK_QUOTE = 0x88,
};
enum : int {
    SUB_PLAIN = 1,
    SUB_DEFAULT = 2,
    SUB_ALTERNATE = 3,
    SUB_ERROR = 4,
    SUB_ASSIGN = 5,
    SUB_TRIM_SUFFIX = 6,
    SUB_TRIM_SUFFIX_LONGEST = 7,
    SUB_TRIM_PREFIX = 8,
    SUB_TRIM_PREFIX_LONGEST = 9,
    SUB_LENGTH = 10,
    SUB_SUBSTRING = 12,
    SUB_REPLACE = 13,
    SUB_REPLACE_ALL = 14,
    SUB_FLAG_COLON = 0x10,
    SUB_FLAG_QUOTED = 0x80,
};

enum : int { SYNTAX_BASE = 0, SYNTAX_DQUOTE = 1, SYNTAX_SQUOTE = 2, SYNTAX_ARITH = 3 };
enum : int {
    CLASS_WORD,
    CLASS_NEWLINE,
    CLASS_BACKSLASH,
    CLASS_SQUOTE,
    CLASS_DQUOTE,
    CLASS_END_QUOTE,
    CLASS_BACKQUOTE,
    CLASS_DOLLAR,
    CLASS_END_VAR,
    CLASS_LPAREN,
    CLASS_RPAREN,
    CLASS_EOF,
    CLASS_NEEDS_ESCAPE,
    CLASS_SPECIAL,
    CLASS_IGNORE,
};
enum : int { CHAR_EOF = 256, CHAR_ALIAS_END = 257 };
int char_class(int c, int syntax);

// ---- command tree ----
enum node_kind : uint8_t {
    NODE_SIMPLE,
    NODE_PIPELINE,
    NODE_REDIRECTED,
    NODE_BACKGROUND,
    NODE_SUBSHELL,
    NODE_AND,
    NODE_OR,
    NODE_SEQUENCE,
    NODE_IF,
    NODE_WHILE,
    NODE_UNTIL,
    NODE_FOR,
    NODE_CASE,
    NODE_CASE_ITEM,
    NODE_FUNCTION_DEF,
    NODE_WORD,
    NODE_REDIR_OUT,
    NODE_REDIR_OUT_ERR,
    NODE_REDIR_CLOBBER,
    NODE_REDIR_IN,
    NODE_REDIR_INOUT,
    NODE_REDIR_APPEND,
    NODE_REDIR_DUP_OUT,
    NODE_REDIR_DUP_IN,
    NODE_HEREDOC_LITERAL,
    NODE_HEREDOC,
    NODE_NOT,
    NODE_CELL,  // a {next, command} link of pipelines and command lists
};

// One record for every kind; the fields used by a kind are named in the comments.
struct node {
    node_kind kind;
    bool background;  // NODE_PIPELINE
    bool quoted;      // heredoc delimiter had quoting
    int fd;           // redirections
    int target_fd;    // dups: -1 close, -2 a word; NODE_SIMPLE: its line number
    node* next;       // words, redirections, case items, cells
    node* a;          // simple: assignments; compound: first part; redir: target word; cell: command
    node* b;          // simple: arguments; second part; case item: patterns
    node* c;          // simple: redirections; third part / redirections of compound
    char* text;       // word text, loop variable, function name; redir: expanded file name
    node* commands;   // NODE_WORD: command substitution trees (cells)
};
node* new_node(node_kind kind);
bool is_redirection(const node* n);

// ---- input and parser ----
void push_input_string(const char* text, bool owned_copy);
bool push_input_file(const char* path, bool tolerate_missing);
void push_input_fd(int fd);
void pop_input();
void pop_all_inputs();
void clear_input_end();
bool reading_from_file();
int input_fd();
extern node* const end_of_input_marker;
node* parse_command_line(bool interactive);
void choose_prompt(int which);
void reset_parser_state();
void render_command_text(const node* n, std::string& out);
bool is_valid_name(const char* text);
const char* name_end(const char* text);
bool is_keyword(const char* text);

// ---- aliases ----
struct alias_record {
    alias_record* next;
    char* name;
    char* value;
    int flags;  // 1 being expanded, 2 removed while expanded
};
alias_record* find_alias(const char* name);
void set_alias(const char* name, const char* value);
int remove_alias(const char* name);
void remove_all_aliases();
void release_alias(alias_record* alias);
void list_aliases();
void print_alias(const alias_record* a);

// ---- variables ----
enum : unsigned {
    VAR_EXPORT = 0x1,
    VAR_READONLY = 0x2,
    VAR_FIXED_RECORD = 0x4,
    VAR_FIXED_TEXT = 0x8,
    VAR_ON_STACK = 0x10,
    VAR_UNSET = 0x20,
    VAR_NO_CALLBACK = 0x40,
    VAR_NO_SET = 0x80,
    VAR_NO_COPY = 0x100,
    VAR_DYNAMIC = 0x200,
};
struct variable {
    variable* next;
    unsigned flags;
    char* text;  // "name=value", or the name alone when unset
    void (*callback)(const char* value);
};
variable* find_variable(const char* name);
variable* set_variable(const char* name, const char* value, unsigned flags);
variable* set_variable_text(const char* text, unsigned flags);
// Raises the error of an assignment ("name=value") to a read-only variable.
void check_assignable(const char* text);
const char* lookup_variable(const char* name);
const char* variable_value(const variable* v);
int unset_variable(const char* name);
std::vector<char*> list_variables(unsigned on, unsigned off);
void show_variables(const char* prefix, unsigned on, unsigned off);
std::string single_quote(const char* text);
void import_environment(char** env);
void init_fixed_variables();
const char* path_value();
const char* ifs_value();

// Temporary assignments of the running command (the command environment).
struct local_entry;
void make_local(const char* arg);
void pop_locals_to(local_entry* mark);
local_entry* locals_mark();
// Assignment texts saved for one command; returns the mark to restore to.
local_entry* make_temporary_assignments(const std::vector<std::string>& texts);
void pop_temporaries(local_entry* mark);

// ---- options ----
enum : int {
    OPT_ERREXIT,
    OPT_NOGLOB,
    OPT_IGNOREEOF,
    OPT_INTERACTIVE,
    OPT_MONITOR,
    OPT_NOEXEC,
    OPT_STDIN,
    OPT_XTRACE,
    OPT_VERBOSE,
    OPT_NOCLOBBER,
    OPT_ALLEXPORT,
    OPT_NOTIFY,
    OPT_NOUNSET,
    OPT_VI,
    OPT_PIPEFAIL,
    OPTION_COUNT,
};
extern uint8_t shell_options[OPTION_COUNT];
inline bool option_on(int which) { return shell_options[which] == 1; }
struct option_name {
    char letter;
    const char* name;
};
extern const option_name option_table[OPTION_COUNT];
// Returns the index of the first operand; -1 after "illegal option %co %s" (a warning).
int parse_shell_options(char** argv, bool startup, bool* command_mode, bool* login);
void options_changed();
std::string option_letters();

// ---- positional parameters ----
struct positional_params {
    int count;
    char** items;
    bool owned;
};
extern positional_params positionals;
extern char* arg0;
extern const char* script_name;  // name used in messages when it differs from $0
void set_positionals(int count, char** items);
void free_positionals(positional_params& p);
extern int getopts_offset;
void reset_getopts();

// ---- arithmetic ----
// Writes the decimal text of value and a NUL into buffer (24 bytes at least); returns the length.
size_t decimal_text(long long value, char* buffer);
int64_t arith_evaluate_shell(const char* text);

// ---- expansion ----
enum : int {
    EXPAND_FULL = 1,
    EXPAND_TILDE = 2,
    EXPAND_ASSIGNMENT = 4,
    EXPAND_REDIRECTION = 8,
    EXPAND_CASE_PATTERN = 0x10,
    EXPAND_WORD_OF_PARAM = 0x80,
    EXPAND_QUOTED = 0x100,
};
void expand_word(node* word, std::vector<std::string>* fields, int flags, std::string* single);
std::string expand_single(node* word, int flags);
void expand_here_document(node* body, int fd);
std::string remove_escapes(const std::string& text, bool glob_form);
bool pattern_match(const char* pattern_glob, const char* subject);
// Matches the first length bytes of subject, as fnmatch with no flags does in the C locale.
bool pattern_match_length(const char* pattern_glob, const char* subject, size_t length);
extern int last_cmdsub_status;
// Assignments of the command being expanded, visible to its later words.
extern std::vector<std::string>* command_assignment_texts;

// ---- evaluator ----
enum : int { EVAL_EXIT = 1, EVAL_TESTED = 2 };
enum : int {
    SKIP_BREAK = 1,
    SKIP_CONTINUE = 2,
    SKIP_FUNCTION_RETURN = 4,
    SKIP_FILE_RETURN = 8,
    SKIP_EXIT = 0x10,
};
extern int exit_status;
extern int skip_state;
extern int skip_count;
extern int loop_depth;
extern int function_depth;
extern int subshell_level;
extern pid_t shell_pid;
extern pid_t root_pid;
void evaluate_tree(node* n, int flags);
// EVAL_TESTED when the builtin running now was called where -e is ignored
// (an if condition, left of && or ||): eval and . pass it on to their commands.
extern int builtin_tested;
// Runs TEXT; RAN (when given) says whether it held any command.
int evaluate_string(const char* text, int skip_mask, int flags = 0, bool* ran = nullptr);
// The -c string: its last command may replace the shell (no fork).
void evaluate_command_string(const char* text);
bool string_input_used_up();
bool run_command_loop(bool top_level);
[[noreturn]] void exit_shell();
void flush_stdout_status();

// Command table.
enum : int { CMD_UNKNOWN = -1, CMD_EXTERNAL = 0, CMD_FUNCTION = 1, CMD_BUILTIN = 2 };
struct builtin_entry {
    const char* name;  // first character: flag digit
    int (*function)(int argc, char** argv);
};
enum : int { BUILTIN_SPECIAL = 1, BUILTIN_REGULAR = 2, BUILTIN_ASSIGNMENT = 4 };
inline int builtin_flags(const builtin_entry* b) { return b->name[0] - '0'; }
const builtin_entry* find_builtin(const char* name);
struct function_definition {
    int references;
    node* body;
    void* block;  // the one heap block holding the copied tree
};
struct command_entry {
    command_entry* next;
    int kind;
    int path_index;
    const builtin_entry* builtin;
    function_definition* function;
    bool rehash;
    char name[1];
};
struct command_lookup {
    int kind;
    int path_index;
    const builtin_entry* builtin;
    function_definition* function;
};
enum : int { LOOKUP_REPORT = 1, LOOKUP_ABSOLUTE = 2, LOOKUP_NO_FUNCTIONS = 4 };
void locate_command(const char* name, command_lookup* out, int flags, const char* path);
void define_function(const char* name, node* body);
int unset_function(const char* name);
command_entry* find_command_entry(const char* name);
void clear_command_table();
void for_each_command(void (*fn)(command_entry*));
void mark_for_rehash();
void path_changed(const char* new_path);
const char* next_path_entry(const char** path, std::string& out);
[[noreturn]] void exec_external(char** argv, const char* path, int index, char** env);

// Redirections.
bool apply_redirections(node* list, bool push_frame, bool save_stderr);
void pop_redirections(bool drop);
void clear_redirections();
void expand_redirections(node* list);

// ---- jobs, traps and signals ----
enum : int { FORK_FOREGROUND = 0, FORK_BACKGROUND = 1, FORK_NO_JOB = 2 };
struct job;
job* new_job(node* n, int process_count);
void announce_background_job(job* j);
pid_t fork_for_job(job* j, node* n, int mode);
// Starts an external command of a foreground job with vfork; -1 when it
// needs a full fork (a script for a new shell run in this process).
pid_t spawn_external(job* j, node* n, char** argv, const std::vector<std::string>& assignments, const char* path,
                     int index);
std::vector<char*> exported_environment();
// The PATH candidates for an external command, from the hashed index on.
std::vector<std::string> exec_candidates(const char* name, const char* path, int index);
void report_exec_failure(const char* name, int error);
int await_job(job* j);
int wait_for_children(bool block, job* interest);
// Waits for one jobless child; its status as $? would show it.
int wait_for_pid(pid_t pid);
[[noreturn]] void run_in_child(node* n, int flags);
void free_job(job* j);
void forget_jobs();
bool have_stopped_jobs();
void show_changed_jobs();
// While a trap action runs: the status from before it (-1 otherwise).
extern int status_before_trap;
bool have_job_news();
void watch_children_at_prompt(bool on);
extern pid_t last_background_pid;
extern bool job_control;
void switch_job_control(bool on);
extern char* trap_actions[65];
extern bool traps_may_be_set;
extern volatile uint8_t signal_arrived[65];
extern volatile int signal_pending;
void set_trap(int sig, const char* action);
void apply_signal_disposition(int sig);
void init_signals();
void run_pending_traps();
void reset_traps_in_child(bool keep_for_printing);
bool have_traps();
int jobs_builtin(int argc, char** argv);
int fg_builtin(int argc, char** argv);
int wait_builtin(int argc, char** argv);
int kill_builtin(int argc, char** argv);
int trap_builtin(int argc, char** argv);
extern bool keep_traps_in_child;

// ---- builtins ----
extern char** builtin_args;  // arguments after options
extern char* option_argument;
extern const char* builtin_name;  // command name used in messages
int next_option(const char* letters);
void start_options(char** argv);
int parse_strict_number(const char* text);
int dot_builtin(int argc, char** argv);
int eval_builtin(int argc, char** argv);
int exec_builtin(int argc, char** argv);
int command_builtin(int argc, char** argv);
int local_builtin(int argc, char** argv);

// The builtins of the test and printf applets (they return inside the shell).
int test_main(int argc, char** argv);
int printf_main(int argc, char** argv);
int shell_main(int argc, char** argv);
