// The variable table, positional parameters, options, locals and start-up.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io.h"
#include "core/messages.h"
#include "shell/shell.h"

// ---- the table ----

static variable* variable_table[39];

// The sum stops at "=", so a bare name and a full NAME=value text land in the same bucket. For
// "A=1" it is 65 * 16 + 65 = 1105, and 1105 % 39 gives bucket 13.
static unsigned variable_hash(const char* text) {
    unsigned h = static_cast<unsigned char>(*text) * 16u;
    for (const char* p = text; *p && *p != '='; p++) h += static_cast<unsigned char>(*p);
    return h % 39;
}

// Either side may be a bare name or NAME=value. "AB=1" matches "AB", but "A" does not match "AB",
// because both sides must be at their end when the loop stops.
static bool same_name(const char* a, const char* b) {
    while (*a && *a != '=' && *a == *b) {
        a++;
        b++;
    }
    return (*a == '\0' || *a == '=') && (*b == '\0' || *b == '=');
}

static size_t name_length(const char* text) { return strchrnul(text, '=') - text; }

// The argument may carry a value as well, so assignment texts can be passed as they are.
variable* find_variable(const char* name) {
    for (variable* v = variable_table[variable_hash(name)]; v; v = v->next)
        if (same_name(v->text, name)) return v;
    return nullptr;
}

// Null means that there is no value, whether the variable is flagged unset or its text has no "=".
// "X=" gives an empty string, which is a value.
const char* variable_value(const variable* v) {
    if (v->flags & VAR_UNSET) return nullptr;
    const char* eq = strchr(v->text, '=');
    return eq ? eq + 1 : nullptr;
}

// ---- RANDOM ----

static uint32_t random_register, random_generator;
// Set by an assignment or by the first read, whichever comes first, so that a seed given by the
// script is not overwritten.
static bool random_seeded;

// Does nothing once RANDOM has lost VAR_DYNAMIC through unset_variable: from then on it is an
// ordinary variable.
static void random_assigned(const char* value) {
    variable* v = find_variable("RANDOM");
    if (!v || !(v->flags & VAR_DYNAMIC) || !value) return;
    uint32_t n = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    // A shift register holding 0 would stay 0 for good, so 0 becomes 1 here. The other generator
    // can start from 0.
    random_register = n ? n : 1;
    random_generator = n;
    random_seeded = true;
}

// Replaces the text with a new number, so text pointers taken earlier are no longer valid. After
// RANDOM=0 the register goes from 1 to 2 and the generator from 0 to 1013904223; the difference
// masked to 15 bits is 3235.
static void refresh_random(variable* v) {
    if (!random_seeded) {
        random_register = static_cast<uint32_t>(getpid());
        if (!random_register) random_register = 1;
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        random_generator = static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(ts.tv_sec);
        random_seeded = true;
    }
    // The top bit is read before the shift drops it, and decides whether the feedback is mixed in.
    // 0x80000000 shifts to 0 and then becomes 0x8000000B.
    bool top = random_register & 0x80000000u;
    random_register <<= 1;
    if (top) random_register ^= 0x8000000Bu;
    random_generator = random_generator * 1664525u + 1013904223u;
    unsigned value = (random_register - random_generator) & 0x7FFF;
    char text[32];
    snprintf(text, sizeof text, "RANDOM=%u", value);
    // The flags left out include VAR_UNSET and the two that say the text is not ours. The new text
    // has a value and comes from strdup.
    unsigned keep = v->flags & (VAR_EXPORT | VAR_READONLY | VAR_FIXED_RECORD | VAR_DYNAMIC);
    // This looks at the old flags, so it must come before they are replaced.
    if (!(v->flags & (VAR_FIXED_TEXT | VAR_ON_STACK))) free(v->text);
    v->text = strdup(text);
    v->flags = keep;
}

// ---- fixed variables ----

static void optind_assigned(const char*) { reset_getopts(); }

// The order matters: fixed_names runs parallel to it, and the positions 0, 1 and 6 are used
// directly elsewhere. The texts are literals, so VAR_FIXED_TEXT is what keeps them from being
// freed.
static variable fixed_variables[] = {
    {nullptr, VAR_FIXED_RECORD | VAR_FIXED_TEXT, const_cast<char*>("IFS= \t\n"), nullptr},
    {nullptr, VAR_FIXED_RECORD | VAR_FIXED_TEXT, const_cast<char*>("PATH=/sbin:/usr/sbin:/bin:/usr/bin"), path_changed},
    {nullptr, VAR_FIXED_RECORD | VAR_FIXED_TEXT, const_cast<char*>("PS1=$ "), nullptr},
    {nullptr, VAR_FIXED_RECORD | VAR_FIXED_TEXT, const_cast<char*>("PS2=> "), nullptr},
    {nullptr, VAR_FIXED_RECORD | VAR_FIXED_TEXT, const_cast<char*>("PS4=+ "), nullptr},
    {nullptr, VAR_FIXED_RECORD | VAR_FIXED_TEXT, const_cast<char*>("OPTIND=1"), optind_assigned},
    {nullptr, VAR_FIXED_RECORD | VAR_FIXED_TEXT | VAR_UNSET | VAR_DYNAMIC, const_cast<char*>("RANDOM"),
     random_assigned},
};
// unset_variable lets a record's text point here, finding the name by the record's position in
// fixed_variables.
static const char* const fixed_names[] = {"IFS", "PATH", "PS1", "PS2", "PS4", "OPTIND", "RANDOM"};
// These pointers stay good for the whole run, since a record with VAR_FIXED_RECORD is never freed,
// only marked unset.
static variable* ifs_record = &fixed_variables[0];
static variable* path_record = &fixed_variables[1];

// May run only once: linking a record a second time could make its chain a loop.
void init_fixed_variables() {
    for (auto& v : fixed_variables) {
        unsigned h = variable_hash(v.text);
        v.next = variable_table[h];
        variable_table[h] = &v;
    }
}

const char* path_value() {
    const char* v = variable_value(path_record);
    return v ? v : "";
}

// Unlike path_value this gives null when the variable is unset, so the caller can tell that from
// an empty IFS.
const char* ifs_value() { return variable_value(ifs_record); }

// A VAR_DYNAMIC variable passes even when it is read only, the same exception as in
// set_variable_text.
void check_assignable(const char* text) {
    variable* v = find_variable(text);
    if (v && (v->flags & VAR_READONLY) && !(v->flags & VAR_DYNAMIC))
        shell_error("%.*s: is read only", static_cast<int>(name_length(text)), text);
}

// ---- assignment ----

variable* set_variable_text(const char* text, unsigned flags) {
    // With allexport on, each assignment exports its variable. restore_entries puts the saved
    // export bit back afterwards.
    if (option_on(OPT_ALLEXPORT)) flags |= VAR_EXPORT;
    variable* v = find_variable(text);
    const char* eq = strchr(text, '=');
    if (v) {
        if ((v->flags & VAR_READONLY) && !(v->flags & VAR_DYNAMIC)) {
            if (flags & VAR_NO_COPY) free(const_cast<char*>(text));
            shell_error("%.*s: is read only", static_cast<int>(name_length(text)), text);
        }
        // VAR_NO_SET turns the call into a lookup that neither changes nor creates anything; an
        // unknown name gives null.
        if (flags & VAR_NO_SET) return v;
        // The callback runs while the record still holds the old text, so it has to use its
        // argument and not read the variable.
        if (v->callback && !(flags & VAR_NO_CALLBACK)) v->callback(eq ? eq + 1 : nullptr);
        // The flags still describe the old text here. Clearing them first would free a literal or
        // a borrowed string.
        if (!(v->flags & (VAR_FIXED_TEXT | VAR_ON_STACK))) free(v->text);
        v->flags &= ~(VAR_FIXED_TEXT | VAR_ON_STACK | VAR_NO_COPY | VAR_UNSET);
    } else {
        if (flags & VAR_NO_SET) return nullptr;
        // Zeroed memory means no flags and no callback.
        v = static_cast<variable*>(calloc(1, sizeof(variable)));
        unsigned h = variable_hash(text);
        v->next = variable_table[h];
        variable_table[h] = v;
    }
    // The three masked bits only steer this call. VAR_FIXED_TEXT and VAR_ON_STACK are kept,
    // because they decide later whether the text may be freed.
    v->flags |= flags & ~(VAR_NO_CALLBACK | VAR_NO_SET | VAR_NO_COPY);
    // A text without "=" records the name and its flags with no value.
    if (!eq) v->flags |= VAR_UNSET;
    // Fixed and stack texts stay the caller's and must live as long as the record uses them. A
    // VAR_NO_COPY text is a heap string that the record takes over and later frees.
    if (flags & (VAR_FIXED_TEXT | VAR_ON_STACK | VAR_NO_COPY)) v->text = const_cast<char*>(text);
    else v->text = strdup(text);
    return v;
}

// Only the part of name before a "=" is used, and a null value makes the variable unset. The text
// is built in a local string, so flags must not hold VAR_FIXED_TEXT, VAR_ON_STACK or VAR_NO_COPY:
// the record would keep a pointer to freed memory.
variable* set_variable(const char* name, const char* value, unsigned flags) {
    const char* end = name_end(name);
    if (end == name || (*end && *end != '='))
        shell_error("%.*s: bad variable name", static_cast<int>(name_length(name)), name);
    size_t n = static_cast<size_t>(end - name);
    std::string text(name, n);
    if (value) {
        text += '=';
        text += value;
    }
    return set_variable_text(text.c_str(), flags);
}

// The result points into the record and lasts until the variable is next changed. For RANDOM a
// further lookup is already such a change.
const char* lookup_variable(const char* name) {
    variable* v = find_variable(name);
    if (!v) return nullptr;
    if (v->flags & VAR_DYNAMIC) refresh_random(v);
    return variable_value(v);
}

// Gives 0 when the variable is gone, 1 when it is read only and 2 when there was none.
int unset_variable(const char* name) {
    variable* v = find_variable(name);
    if (!v) return 2;
    if (v->flags & VAR_READONLY) return 1;
    v->flags &= ~VAR_DYNAMIC;
    // A fixed record that is unset and not exported has nothing left to undo.
    if ((v->flags & VAR_UNSET) && !(v->flags & VAR_EXPORT) && (v->flags & VAR_FIXED_RECORD)) return 0;
    // Between the free and the new pointer or unlinking, the table is not fit for use, so
    // interrupts wait until it is whole again.
    interrupts_hold();
    v->flags &= ~VAR_DYNAMIC;
    // A null argument tells the callback that the value is going away. RANDOM is left out.
    if (v->callback && v != &fixed_variables[6]) v->callback(nullptr);
    if (v->flags & VAR_FIXED_RECORD) {
        if (!(v->flags & (VAR_FIXED_TEXT | VAR_ON_STACK))) free(v->text);
        // A static record cannot be freed, so it stays in the table with its bare name as text. An
        // assignment later finds it again, callback included.
        v->text = const_cast<char*>(fixed_names[v - fixed_variables]);
        v->flags = (v->flags | VAR_UNSET | VAR_FIXED_TEXT) & ~(VAR_EXPORT | VAR_ON_STACK);
    } else {
        // link is the pointer that leads to the record, so the first record of a bucket needs no
        // case of its own.
        for (variable** link = &variable_table[variable_hash(name)]; *link; link = &(*link)->next) {
            if (*link == v) {
                *link = v->next;
                break;
            }
        }
        if (!(v->flags & (VAR_FIXED_TEXT | VAR_ON_STACK))) free(v->text);
        free(v);
    }
    interrupts_resume();
    return 0;
}

// Picks variables that have all the bits in "on" and none of those in "off". The texts still
// belong to the table, so the list is good only until a variable changes.
std::vector<char*> list_variables(unsigned on, unsigned off) {
    std::vector<char*> out;
    for (auto* bucket : variable_table)
        for (variable* v = bucket; v; v = v->next)
            if ((v->flags & on) == on && !(v->flags & off)) {
                // The refresh frees the old text, so it has to happen before the pointer is
                // stored.
                if (v->flags & VAR_DYNAMIC) refresh_random(v);
                out.push_back(v->text);
            }
    return out;
}

// Writes the value so that the shell can read it back as one word. Runs of single quotes go inside
// double quotes and the rest inside single quotes: it's becomes 'it'"'"'s'. An empty value becomes
// '' so that it does not vanish.
std::string single_quote(const char* text) {
    std::string out;
    if (!*text) return "''";
    const char* p = text;
    while (*p) {
        if (*p == '\'') {
            out += '"';
            while (*p == '\'') out += *p++;
            out += '"';
        } else {
            out += '\'';
            while (*p && *p != '\'') out += *p++;
            out += '\'';
        }
    }
    return out;
}

void show_variables(const char* prefix, unsigned on, unsigned off) {
    std::vector<char*> texts = list_variables(on, off);
    // Only the names are compared. Over the full texts "A1=x" would come before "A=x", because "1"
    // sorts before "="; here A comes first as the shorter name.
    std::sort(texts.begin(), texts.end(), [](const char* a, const char* b) {
        size_t la = name_length(a), lb = name_length(b);
        int c = memcmp(a, b, std::min(la, lb));
        return c ? c < 0 : la < lb;
    });
    std::string out;
    for (char* text : texts) {
        out += prefix;
        if (*prefix) out += ' ';
        const char* eq = strchr(text, '=');
        // A variable without a value is listed by its bare name, not as an empty assignment.
        if (eq) {
            out.append(text, static_cast<size_t>(eq - text) + 1);
            out += single_quote(eq + 1);
        } else {
            out += text;
        }
        out += '\n';
    }
    write_all(STDOUT_FILENO, out.data(), out.size());
}

// The table keeps pointers into env without copying, so those strings must outlive their
// variables.
void import_environment(char** env) {
    for (char** e = env; *e; e++) {
        if (!strchr(*e, '=')) continue;
        // An inherited IFS would split the script's words its own way: the shell starts with the default.
        if (strncmp(*e, "IFS=", 4) == 0) set_variable_text("IFS= \t\n", VAR_EXPORT | VAR_FIXED_TEXT);
        else set_variable_text(*e, VAR_EXPORT | VAR_FIXED_TEXT);
    }
}

// ---- local variables ----

struct local_entry {
    local_entry* next;
    char* name;        // none: the options were saved
    char* saved_text;  // none: the variable did not exist
    // Only the export, read-only, dynamic and unset bits are taken from here on restoring. The
    // ownership bits of the old text do not fit the heap copy in saved_text.
    unsigned saved_flags;
    uint8_t saved_options[OPTION_COUNT];
};
// Newest first. Locals and command assignments have separate lists, so each can be unwound to its
// own mark.
static local_entry* local_list;
static local_entry* temporary_list;

// The present head serves as the mark for pop_locals_to. Null stands for an empty list, and
// popping to it restores everything.
local_entry* locals_mark() { return local_list; }

// Takes "-" for the options, NAME, or NAME=value, and saves the old state before it changes
// anything.
static void save_entry(local_entry*& list, const char* arg) {
    auto* e = static_cast<local_entry*>(calloc(1, sizeof(local_entry)));
    if (strcmp(arg, "-") == 0) {
        memcpy(e->saved_options, shell_options, sizeof shell_options);
        e->next = list;
        list = e;
        return;
    }
    const char* end = name_end(arg);
    if (end == arg || (*end && *end != '=')) {
        free(e);
        shell_error("%.*s: bad variable name", static_cast<int>(name_length(arg)), arg);
    }
    e->name = strndup(arg, static_cast<size_t>(end - arg));
    variable* v = find_variable(e->name);
    if (v) {
        // Gives RANDOM a text with a number in it, so the copy below has a value to bring back.
        if (v->flags & VAR_DYNAMIC) refresh_random(v);
        e->saved_text = strdup(v->text);
        e->saved_flags = v->flags;
    }
    // The entry is on the list before the assignment. If that raises an error, unwinding still
    // finds the entry and frees it.
    e->next = list;
    list = e;
    if (*end == '=') {
        set_variable_text(arg, 0);
    } else if (!v) {
        // A new name without a value is entered as unset. One that already exists keeps its
        // current value.
        set_variable_text(e->name, 0);
    }
}

// Goes from the newest entry back to the mark. When a variable was saved twice the oldest value
// wins: with X=1, then local values 2 and 3, X is set back to 2 and then to 1.
static void restore_entries(local_entry*& list, local_entry* mark) {
    while (list && list != mark) {
        local_entry* e = list;
        list = e->next;
        if (!e->name) {
            memcpy(shell_options, e->saved_options, sizeof shell_options);
            // Restoring the bytes alone would leave signal handling and job control set for the
            // old options.
            options_changed();
        } else if (!e->saved_text) {
            variable* v = find_variable(e->name);
            if (v) {
                // unset_variable refuses a read-only variable, which would leave the local one
                // behind.
                v->flags &= ~VAR_READONLY;
                unset_variable(e->name);
            }
        } else {
            variable* v = find_variable(e->name);
            if (v) v->flags &= ~VAR_READONLY;
            unsigned keep = e->saved_flags & (VAR_EXPORT | VAR_READONLY | VAR_DYNAMIC | VAR_UNSET);
            // The record takes over saved_text here, so the entry's pointer is cleared below
            // before the frees. The callback is held back until the flags are right.
            variable* r = set_variable_text(e->saved_text, VAR_NO_COPY | VAR_NO_CALLBACK);
            r->flags = (r->flags & ~(VAR_EXPORT | VAR_READONLY | VAR_DYNAMIC | VAR_UNSET)) | keep;
            // Runs after the flags are restored, because random_assigned ignores the call unless
            // VAR_DYNAMIC is set.
            if (r->callback) r->callback(variable_value(r));
            e->saved_text = nullptr;
        }
        free(e->name);
        free(e->saved_text);
        free(e);
    }
}

void make_local(const char* arg) { save_entry(local_list, arg); }
void pop_locals_to(local_entry* mark) { restore_entries(local_list, mark); }

// Assignments in front of a regular builtin last only for that command.
local_entry* make_temporary_assignments(const std::vector<std::string>& texts) {
    local_entry* mark = temporary_list;
    for (const auto& text : texts) save_entry(temporary_list, text.c_str());
    return mark;
}

void pop_temporaries(local_entry* mark) { restore_entries(temporary_list, mark); }

// ---- positional parameters ----

positional_params positionals = {0, nullptr, false};
char* arg0;
const char* script_name;
int getopts_offset;

// Words that are not owned are left alone. The reset to an empty set makes a second call harmless.
void free_positionals(positional_params& p) {
    if (p.owned) {
        for (int i = 0; i < p.count; i++) free(p.items[i]);
        free(p.items);
    }
    p = {0, nullptr, false};
}

void set_positionals(int count, char** items) {
    interrupts_hold();
    // The copy is complete before the old set is freed, so items may point into the current
    // parameters. The extra zeroed slot is the closing null pointer.
    char** copy = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    for (int i = 0; i < count; i++) copy[i] = strdup(items[i]);
    free_positionals(positionals);
    positionals = {count, copy, true};
    interrupts_resume();
    // The getopts position belonged to the old words.
    reset_getopts();
}

void reset_getopts() { getopts_offset = 0; }

// ---- options ----

uint8_t shell_options[OPTION_COUNT];
// The row number is also the index into shell_options, so the order must match the OPT_ constants.
// A letter of 0 marks an option that has only a long name.
const option_name option_table[OPTION_COUNT] = {
    {'e', "errexit"}, {'f', "noglob"}, {'I', "ignoreeof"}, {'i', "interactive"}, {'m', "monitor"},   {'n', "noexec"},
    {'s', "stdin"},   {'x', "xtrace"}, {'v', "verbose"},   {'C', "noclobber"},   {'a', "allexport"}, {'b', "notify"},
    {'u', "nounset"}, {0, "vi"},       {0, "pipefail"},
};

// Walks the table backwards, so errexit and xtrace together give "xe". Only the value 1 counts,
// not the 2 that start-up uses for undecided.
std::string option_letters() {
    std::string out;
    for (int i = OPTION_COUNT - 1; i >= 0; i--)
        if (option_table[i].letter && shell_options[i] == 1) out += option_table[i].letter;
    return out;
}

// With minus it prints a table to read, such as "errexit" padded and followed by "on". Otherwise
// it prints commands such as "set -o errexit" that the shell can run to bring the state back.
static void print_option_table(bool minus) {
    std::string out;
    char line[80];
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (minus) snprintf(line, sizeof line, "%-16s%s\n", option_table[i].name, shell_options[i] == 1 ? "on" : "off");
        else snprintf(line, sizeof line, "set %co %s\n", shell_options[i] == 1 ? '-' : '+', option_table[i].name);
        out += line;
    }
    write_all(STDOUT_FILENO, out.data(), out.size());
}

// Returns how many words were used, or -1 minus that number after an unknown long name, so 2 words
// give -3 and even 0 words stay distinct. The words --login, -c and -l are known only at start-up.
int parse_shell_options(char** argv, bool startup, bool* command_mode, bool* login) {
    int i = 0;
    bool failed = false;
    while (argv[i]) {
        const char* arg = argv[i];
        if (arg[0] != '-' && arg[0] != '+') break;
        if (arg[1] == '\0') {
            i++;
            // A lone "+" is an empty group; a lone "-" ends the options.
            if (arg[0] == '+') continue;
            shell_options[OPT_XTRACE] = shell_options[OPT_VERBOSE] = 0;
            break;
        }
        if (arg[0] == '-' && arg[1] == '-' && arg[2] == '\0') {
            i++;
            break;
        }
        if (startup && strcmp(arg, "--login") == 0) {
            if (login) *login = true;
            i++;
            continue;
        }
        // Moved on before the letters are read, so that "o" finds its name in the next word. "-eo
        // pipefail" sets errexit, then takes pipefail, and the result is 2.
        i++;
        uint8_t value = arg[0] == '-' ? 1 : 0;
        for (const char* p = arg + 1; *p; p++) {
            if (*p == 'o') {
                const char* name = argv[i];
                if (!name) {
                    // Without a name "o" lists the options, and the remaining letters of the group
                    // are still handled.
                    print_option_table(value == 1);
                    continue;
                }
                i++;
                int found = -1;
                for (int k = 0; k < OPTION_COUNT; k++)
                    if (strcmp(option_table[k].name, name) == 0) found = k;
                if (found < 0) {
                    shell_warning("illegal option %co %s", arg[0], name);
                    // An unknown name gives a warning and the scan goes on, while an unknown
                    // letter further down is raised as an error at once.
                    failed = true;
                    continue;
                }
                shell_options[found] = value;
                continue;
            }
            if (startup && *p == 'c') {
                if (command_mode) *command_mode = value;
                continue;
            }
            if (startup && *p == 'l') {
                if (login) *login = true;
                continue;
            }
            int found = -1;
            for (int k = 0; k < OPTION_COUNT; k++)
                if (option_table[k].letter == *p) found = k;
            if (found < 0) shell_error("illegal option %c%c", arg[0], *p);
            shell_options[found] = value;
        }
    }
    return failed ? -1 - i : i;
}

// Starts as neither 0 nor 1, so the first options_changed call sets up the signals in any case.
static uint8_t previous_interactive = 2;

void options_changed() {
    if (shell_options[OPT_INTERACTIVE] != previous_interactive) {
        previous_interactive = shell_options[OPT_INTERACTIVE];
        apply_signal_disposition(SIGINT);
        apply_signal_disposition(SIGQUIT);
        apply_signal_disposition(SIGTERM);
    }
    switch_job_control(option_on(OPT_MONITOR));
    // Whatever was asked for, the vi option is off again after this call.
    shell_options[OPT_VI] = 0;
}

// ---- start-up ----

static bool same_file(const char* a, const char* b) {
    // stat follows links, so two different paths to one directory compare equal by device and
    // inode. A path that cannot be read is never the same.
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static void read_profile(const char* path) {
    try {
        // A profile that cannot be opened is skipped, whether that shows as false or as an
        // exception.
        if (!push_input_file(path, true)) return;
    } catch (shell_unwind&) {
        return;
    }
    bool exit_requested = false;
    try {
        exit_requested = run_command_loop(false);
    } catch (shell_unwind& u) {
        // The input is popped on this way out too, or the shell would go on reading from the
        // profile.
        pop_input();
        // An exit, or an error in a shell that is not interactive, passes on to shell_main. An
        // interactive shell drops the rest of the profile and carries on.
        if (u.kind == EXC_EXIT || !option_on(OPT_INTERACTIVE)) throw;
        skip_state = 0;
        return;
    }
    pop_input();
    skip_state = 0;
    if (exit_requested) exit_shell();
}

static void run_startup(int argc, char** argv) {
    shell_pid = root_pid = getpid();
    // An ignored SIGCHLD can be inherited, and the system would then discard the children's
    // statuses before the shell could wait for them.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    init_fixed_variables();
    // Set before the environment is read, so an inherited PS1 replaces it.
    set_variable_text("PS1=\\w \\$ ", VAR_FIXED_TEXT | VAR_NO_CALLBACK);
    extern char** environ;
    import_environment(environ);
    char number[24];
    snprintf(number, sizeof number, "%d", static_cast<int>(getppid()));
    // Comes after the import, so an inherited PPID does not survive.
    set_variable("PPID", number, 0);
    const char* pwd = lookup_variable("PWD");
    // An inherited PWD is kept only if it is absolute and really names the current directory. This
    // preserves a path through symbolic links, which getcwd would resolve.
    if (!pwd || pwd[0] != '/' || !same_file(pwd, ".")) {
        char* cwd = getcwd(nullptr, 0);
        if (cwd) {
            set_variable("PWD", cwd, 0);
            free(cwd);
        }
    }
    init_signals();

    arg0 = argv[0];
    script_name = arg0;
    // 2 means that the command line has not said anything about the option. That lets an explicit
    // "+i" be told from no word at all.
    for (auto& o : shell_options) o = 2;
    bool command_mode = false, login = argv[0] && argv[0][0] == '-';
    int first = 1;
    if (argc > 1) {
        int parsed = parse_shell_options(argv + 1, true, &command_mode, &login);
        if (parsed < 0) {
            exit_status = 2;
            exit_shell();
        }
        // The count starts at argv[1]. For "sh -e script" it is 1, so the operands begin at
        // argv[2].
        first = parsed + 1;
    }
    char** operands = argv + first;
    int operand_count = argc - first;
    // With no operand the commands come from standard input, but -c needs its text.
    if (operand_count == 0) {
        if (command_mode) shell_error("%s requires an argument", "-c");
        shell_options[OPT_STDIN] = 1;
    }
    // Only an undecided option is turned on by a terminal, so "+i" holds even there.
    if (shell_options[OPT_INTERACTIVE] == 2 && shell_options[OPT_STDIN] == 1 && isatty(0) && isatty(1))
        shell_options[OPT_INTERACTIVE] = 1;
    // Job control follows interactive use unless it was set by hand.
    if (shell_options[OPT_MONITOR] == 2) shell_options[OPT_MONITOR] = shell_options[OPT_INTERACTIVE];
    for (auto& o : shell_options)
        if (o == 2) o = 0;

    const char* command_text = nullptr;
    if (command_mode) {
        // The first operand is the command text, the next one becomes arg0 and the rest are the
        // parameters. With -c TEXT name x y, arg0 is name and the parameters are x and y.
        command_text = operands[0];
        operands++;
        operand_count--;
        if (operand_count > 0) {
            arg0 = operands[0];
            script_name = arg0;
            operands++;
            operand_count--;
        }
    } else if (!option_on(OPT_STDIN)) {
        // The script is pushed before the profiles are read. Each profile is pushed and popped on
        // top of it, so the last loop finds the script waiting.
        push_input_file(operands[0], false);
        arg0 = operands[0];
        script_name = arg0;
        operands++;
        operand_count--;
    }
    set_positionals(operand_count, operands);
    // All options are 0 or 1 by now, and signals and job control are set before any profile runs.
    options_changed();

    if (login) {
        read_profile("/etc/profile");
        // A login shell started elsewhere still reads the profile of its home.
        const char* home = lookup_variable("HOME");
        std::string profile = home && *home ? std::string(home) + "/.profile" : ".profile";
        read_profile(profile.c_str());
    }
    if (option_on(OPT_INTERACTIVE)) {
        const char* env = lookup_variable("ENV");
        if (env && *env) read_profile(env);
    }
    if (command_text) {
        // With -s as well, the shell carries on reading commands after the text. Without it the
        // shell ends here.
        if (option_on(OPT_STDIN)) evaluate_string(command_text, 0);
        else evaluate_command_string(command_text);
        if (!option_on(OPT_STDIN)) exit_shell();
    }
    run_command_loop(true);
}

int shell_main(int argc, char** argv) {
    // The address of this local marks where the stack begins, so it is noted before anything
    // deeper runs.
    char base;
    note_stack_base(&base);
    current_applet = argv[0];
    try {
        run_startup(argc, argv);
    } catch (shell_unwind& u) {
        // An error that unwound the shell must not end in status 0; a status already set is kept.
        if (u.kind == EXC_ERROR && exit_status == 0) exit_status = 2;
    }
    exit_shell();
}
