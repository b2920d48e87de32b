// find: walk directory trees and evaluate an expression on every entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_tree.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

enum class find_kind : uint8_t { name, print, print0, exec, type };

struct find_action {
    find_kind kind;
    bool fold_case;
    mode_t type;
    const char* pattern;
    char** command;     // template words, null-terminated
    int* brace_counts;  // number of "{}" in each word
};

// Actions of a group are joined by AND, groups by OR.
struct find_group {
    find_action* actions;
    int count;
};

static find_group* groups;
static int group_count;
static bool print_at_end = true;
static bool following;
static bool loop_found;

struct directory_id {
    dev_t device;
    ino_t inode;
};
// The directories above the entry being visited, by depth, for -follow.
static directory_id* ancestors;
static int ancestors_capacity;

static void add_group() {
    groups =
        static_cast<find_group*>(checked_realloc(groups, (static_cast<size_t>(group_count) + 1) * sizeof(find_group)));
    groups[group_count++] = {nullptr, 0};
}

static find_action* new_action(find_kind kind) {
    if (group_count == 0) add_group();
    find_group& g = groups[group_count - 1];
    g.actions =
        static_cast<find_action*>(checked_realloc(g.actions, (static_cast<size_t>(g.count) + 1) * sizeof(find_action)));
    find_action* a = &g.actions[g.count++];
    *a = {};
    a->kind = kind;
    return a;
}

// "-o": the actions so far form a group of their own.
static void start_group() {
    if (group_count == 0) add_group();
    add_group();
}

static int count_braces(const char* word) {
    int n = 0;
    for (const char* p = word; (p = strstr(p, "{}")); p += 2) n++;
    return n;
}

static void parse_expression(char** words) {
    static constexpr const char* type_letters = "bcdpfls";
    static constexpr mode_t type_bits[] = {S_IFBLK, S_IFCHR, S_IFDIR, S_IFIFO, S_IFREG, S_IFLNK, S_IFSOCK};
    for (char** w = words; *w; w++) {
        const char* word = *w;
        if (strcmp(word, "-follow") == 0) {
            following = true;
        } else if (strcmp(word, "-a") == 0) {
        } else if (strcmp(word, "-o") == 0) {
            start_group();
        } else if (strcmp(word, "-print") == 0 || strcmp(word, "-print0") == 0) {
            new_action(word[6] ? find_kind::print0 : find_kind::print);
            print_at_end = false;
        } else if (strcmp(word, "-exec") == 0) {
            char** end = w + 1;
            while (*end && strcmp(*end, ";") != 0 && strcmp(*end, "+") != 0) end++;
            if (!*end || end == w + 1) die("%s requires an argument", word);
            find_action* a = new_action(find_kind::exec);
            size_t n = static_cast<size_t>(end - (w + 1));
            a->command = static_cast<char**>(checked_zalloc((n + 1) * sizeof(char*)));
            a->brace_counts = static_cast<int*>(checked_zalloc(n * sizeof(int)));
            for (size_t i = 0; i < n; i++) {
                a->command[i] = w[1 + i];
                a->brace_counts[i] = count_braces(w[1 + i]);
            }
            print_at_end = false;
            w = end;
        } else if (strcmp(word, "-name") == 0 || strcmp(word, "-iname") == 0 || strcmp(word, "-type") == 0) {
            if (!w[1]) die("%s requires an argument", word);
            const char* argument = *++w;
            if (word[1] == 't') {
                const char* hit = argument[0] && !argument[1] ? strchr(type_letters, argument[0]) : nullptr;
                if (!hit) die("invalid argument '%s' to '%s'", argument, "-type");
                new_action(find_kind::type)->type = type_bits[hit - type_letters];
            } else {
                find_action* a = new_action(find_kind::name);
                a->pattern = argument;
                a->fold_case = word[1] == 'i';
            }
        } else {
            report_error("unrecognized: %s", word);
            show_usage_and_exit();
        }
    }
}

// The last component; a path ending in "/" keeps that slash.
static const char* name_part(const char* path) {
    size_t n = strlen(path);
    if (n <= 1) return path;
    size_t end = path[n - 1] == '/' ? n - 1 : n;
    while (end > 0 && path[end - 1] != '/') end--;
    return path + end;
}

static bool run_command(const find_action* a, const char* path) {
    int words = 0;
    while (a->command[words]) words++;
    char** argv = static_cast<char**>(checked_zalloc((static_cast<size_t>(words) + 1) * sizeof(char*)));
    for (int i = 0; i < words; i++) {
        if (a->brace_counts[i] == 0) {
            argv[i] = a->command[i];
            continue;
        }
        std::string word;
        for (const char* p = a->command[i]; *p;) {
            if (p[0] == '{' && p[1] == '}') {
                word += path;
                p += 2;
            } else {
                word += *p++;
            }
        }
        argv[i] = checked_strdup(word.c_str());
    }
    pid_t pid = spawn(argv);
    bool ok;
    if (pid < 0) {
        report_error_errno("%s", argv[0]);
        ok = false;
    } else {
        ok = wait_child_status(pid) == 0;
    }
    for (int i = 0; i < words; i++)
        if (a->brace_counts[i]) free(argv[i]);
    free(argv);
    return ok;
}

static bool run_action(const find_action* a, const char* path, const struct stat* st) {
    switch (a->kind) {
    case find_kind::name: return fnmatch(a->pattern, name_part(path), a->fold_case ? FNM_CASEFOLD : 0) == 0;
    case find_kind::type: return (st->st_mode & S_IFMT) == a->type;
    case find_kind::print:
        fputs_unlocked(path, stdout);
        putchar_unlocked('\n');
        return true;
    case find_kind::print0:
        fputs_unlocked(path, stdout);
        putchar_unlocked('\0');
        return true;
    case find_kind::exec: return run_command(a, path);
    }
    return false;
}

static bool expression_true(const char* path, const struct stat* st) {
    if (group_count == 0) return true;
    for (int g = 0; g < group_count; g++) {
        bool all = true;
        for (int i = 0; i < groups[g].count && all; i++) all = run_action(&groups[g].actions[i], path, st);
        if (all) return true;
    }
    return false;
}

static int evaluate_expression(const char* path, const struct stat* st, void*, int depth) {
    if (following && S_ISDIR(st->st_mode)) {
        // Links can lead back to a directory above: stop there instead of walking forever.
        for (int d = 0; d < depth && d < ancestors_capacity; d++) {
            if (ancestors[d].device == st->st_dev && ancestors[d].inode == st->st_ino) {
                fflush(stdout);
                report_error("file system loop detected at '%s'", path);
                loop_found = true;
                return 2;
            }
        }
        if (depth >= ancestors_capacity) {
            ancestors_capacity = depth + 64;
            ancestors = static_cast<directory_id*>(
                checked_realloc(ancestors, static_cast<size_t>(ancestors_capacity) * sizeof(directory_id)));
        }
        ancestors[depth] = {st->st_dev, st->st_ino};
    }
    if (expression_true(path, st) && print_at_end) {
        fputs_unlocked(path, stdout);
        putchar_unlocked('\n');
    }
    return 1;
}

int find_main(int, char** argv) {
    argv++;
    char** paths = argv;
    while (*argv && (*argv)[0] != '-') argv++;
    char** expression = argv;
    parse_expression(expression);
    *expression = nullptr;  // ends the list of paths
    static char dot[] = ".";
    static char* only_dot[] = {dot, nullptr};
    if (!*paths) paths = only_dot;
    // Every test and action needs at most the type of what is not a
    // directory, and the loop check looks only at directories.
    uint32_t flags = walk_recurse | walk_type_only;
    if (following) flags |= walk_follow_links | walk_dangling_ok;
    int status = 0;
    for (; *paths; paths++)
        if (!walk_tree(*paths, flags, evaluate_expression, evaluate_expression, nullptr, 0)) status = 1;
    if (loop_found) status = 1;
    flush_stdout_checked_and_exit(status);
}
