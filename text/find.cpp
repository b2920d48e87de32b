// find: walk directory trees and evaluate an expression on every entry.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/accounts.h"
#include "common/file_tree.h"
#include "common/modes.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

namespace {

enum class find_kind : uint8_t {
    and_node,
    or_node,
    not_node,
    name,
    path,
    type,
    newer,
    perm,
    size,
    age,
    user,
    group,
    no_user,
    no_group,
    links,
    inode,
    empty,
    prune,
    constant,
    print,
    print0,
    exec,
    exec_batch,
    ok,
    remove,
};

// How a numeric argument compares: "+N" more than, "-N" less than, "N" exactly.
enum class comparison : uint8_t { exactly, more, less };

struct find_node;

// The paths gathered for one "-exec ... {} +" and the bytes they take.
struct exec_batch {
    std::vector<std::string> paths;
    size_t bytes;
};

struct find_node {
    find_kind kind;
    find_node* left;  // operands of and, or, not
    find_node* right;
    const char* pattern;  // -name, -path
    int match_flags;      // FNM_CASEFOLD for -iname and -ipath
    const char* suffix;   // -name "*SUFFIX" without other pattern characters: compared directly
    mode_t mode;          // -type, -perm
    char perm_kind;       // -perm: '=' exactly, '-' all of, '/' any of
    comparison compare;
    long long number;       // -size units, -links, -inum, -mtime days, -mmin minutes, -user uid...
    long long unit;         // -size bytes per unit; -mtime/-mmin seconds per unit
    int time_field;         // -atime 'a', -ctime 'c', -mtime 'm'
    struct timespec newer;  // -newer: the reference time
    char** command;         // -exec, -ok: template words, null-terminated
    exec_batch* batch;      // -exec ... {} +
    bool value;             // -true, -false
};

struct find_settings {
    bool following;
    bool depth_first;
    bool depth_asked;  // -depth itself, not implied by -delete
    bool prune_used;
    bool delete_used;
    bool same_device;
    bool needs_examination;  // some test looks at more than the file type
    int max_depth = INT_MAX;
    int min_depth;
    struct timespec now;
};

find_settings settings;
find_node* expression;
std::vector<find_node*> batches;
bool failed;
// Set by -prune while the current entry is evaluated.
bool prune_current;

find_node* new_node(find_kind kind) {
    auto* node = static_cast<find_node*>(checked_zalloc(sizeof(find_node)));
    node->kind = kind;
    return node;
}

find_node* join(find_kind kind, find_node* left, find_node* right) {
    find_node* node = new_node(kind);
    node->left = left;
    node->right = right;
    return node;
}

[[noreturn]] void bad_argument(const char* argument, const char* primary) {
    die("invalid argument '%s' to '%s'", argument, primary);
}

// "+N", "-N" or "N"; digits only after the sign.
long long parse_compared(const char* text, const char* primary, comparison* compare, const char** rest = nullptr) {
    const char* p = text;
    *compare = comparison::exactly;
    if (*p == '+') *compare = comparison::more, p++;
    else if (*p == '-') *compare = comparison::less, p++;
    if (*p < '0' || *p > '9') bad_argument(text, primary);
    errno = 0;
    char* end;
    long long value = strtoll(p, &end, 10);
    if (errno || value < 0 || (!rest && *end)) bad_argument(text, primary);
    if (rest) *rest = end;
    return value;
}

bool compare_number(comparison compare, long long actual, long long wanted) {
    switch (compare) {
    case comparison::more: return actual > wanted;
    case comparison::less: return actual < wanted;
    case comparison::exactly: break;
    }
    return actual == wanted;
}

// -perm: "MODE" exactly, "-MODE" all of its bits, "/MODE" any of them.
// Symbolic modes start from no bits, whatever the umask.
void parse_perm(find_node* node, const char* text) {
    const char* p = text;
    node->perm_kind = '=';
    if (*p == '-' || *p == '/') node->perm_kind = *p++;
    mode_t mode = 0;
    mode_t mask = umask(0);
    bool ok = *p && parse_mode(p, &mode);
    umask(mask);
    if (!ok) bad_argument(text, "-perm");
    node->mode = mode & 07777;
}

void parse_size(find_node* node, const char* text) {
    const char* rest;
    node->number = parse_compared(text, "-size", &node->compare, &rest);
    static constexpr char units[] = "cwbkMG";
    static constexpr long long bytes[] = {1, 2, 512, 1024, 1024 * 1024, 1024 * 1024 * 1024};
    node->unit = 512;
    if (*rest) {
        const char* hit = rest[1] ? nullptr : strchr(units, *rest);
        if (!hit) bad_argument(text, "-size");
        node->unit = bytes[hit - units];
    }
}

void parse_name(find_node* node, const char* pattern, int flags) {
    node->pattern = pattern;
    node->match_flags = flags;
    // "*.h" and the like: the commonest patterns need no matcher.
    if (pattern[0] == '*' && !strpbrk(pattern + 1, "*?[\\")) node->suffix = pattern + 1;
}

bool is_word(const char* word, const char* text) { return word && strcmp(word, text) == 0; }

// The words of an expression, read by recursive descent with the usual
// precedence: "!" binds tightest, then "-a" (or nothing), then "-o".
struct parser {
    char** words;

    const char* peek() const { return *words; }
    const char* next() { return *words ? *words++ : nullptr; }
    const char* argument(const char* primary) {
        if (!*words) die("%s requires an argument", primary);
        return *words++;
    }

    find_node* parse_or() {
        find_node* left = parse_and();
        while (is_word(peek(), "-o") || is_word(peek(), "-or")) {
            next();
            find_node* right = parse_and();
            if (!right) die("invalid expression; nothing after '-o'");
            left = join(find_kind::or_node, left, right);
        }
        return left;
    }

    find_node* parse_and() {
        find_node* left = parse_not();
        if (!left) return nullptr;
        for (;;) {
            const char* w = peek();
            if (!w || is_word(w, "-o") || is_word(w, "-or") || is_word(w, ")")) return left;
            bool explicit_and = is_word(w, "-a") || is_word(w, "-and");
            if (explicit_and) next();
            find_node* right = parse_not();
            if (!right) die("invalid expression; nothing after '%s'", explicit_and ? w : "-a");
            left = join(find_kind::and_node, left, right);
        }
    }

    find_node* parse_not() {
        const char* w = peek();
        if (is_word(w, "!") || is_word(w, "-not")) {
            next();
            find_node* operand = parse_not();
            if (!operand) die("invalid expression; nothing after '%s'", w);
            return join(find_kind::not_node, operand, nullptr);
        }
        if (is_word(w, "(")) {
            next();
            find_node* inner = parse_or();
            if (!inner) die("invalid expression; empty parentheses are not allowed");
            if (!is_word(next(), ")")) die("invalid expression; expected ')'");
            return inner;
        }
        return parse_primary();
    }

    // A primary, or an option (which is always true); null at the end.
    find_node* parse_primary();
    find_node* parse_exec(const char* primary);
};

find_node* parser::parse_exec(const char* primary) {
    char** start = words;
    char** end = start;
    bool batch = false;
    for (; *end; end++) {
        if (strcmp(*end, ";") == 0) break;
        // "+" ends the command only right after a "{}" of its own.
        if (strcmp(*end, "+") == 0 && end > start && strcmp(end[-1], "{}") == 0 && primary[1] == 'e') {
            batch = true;
            break;
        }
    }
    if (!*end || end == start || (batch && end - 1 == start)) die("%s requires an argument", primary);
    size_t n = static_cast<size_t>(end - start) - (batch ? 1 : 0);
    find_node* node = new_node(batch ? find_kind::exec_batch : primary[1] == 'o' ? find_kind::ok : find_kind::exec);
    node->command = static_cast<char**>(checked_zalloc((n + 1) * sizeof(char*)));
    for (size_t i = 0; i < n; i++) node->command[i] = start[i];
    if (batch) {
        node->batch = new exec_batch{{}, 0};
        batches.push_back(node);
    }
    words = end + 1;
    return node;
}

find_node* parser::parse_primary() {
    static constexpr const char* type_letters = "bcdpfls";
    static constexpr mode_t type_bits[] = {S_IFBLK, S_IFCHR, S_IFDIR, S_IFIFO, S_IFREG, S_IFLNK, S_IFSOCK};
    const char* w = peek();
    if (!w || is_word(w, ")")) return nullptr;
    next();
    auto option = [] { return join(find_kind::constant, nullptr, nullptr); };
    auto examined = [](find_node* node) {
        settings.needs_examination = true;
        return node;
    };
    if (is_word(w, "-follow") || is_word(w, "-L")) {
        settings.following = true;
        find_node* node = option();
        node->value = true;
        return node;
    }
    find_node* node = nullptr;
    if (is_word(w, "-depth") || is_word(w, "-d")) {
        settings.depth_first = true;
        settings.depth_asked = true;
    } else if (is_word(w, "-xdev") || is_word(w, "-mount")) {
        settings.same_device = true;
    } else if (is_word(w, "-maxdepth") || is_word(w, "-mindepth")) {
        const char* text = argument(w);
        comparison compare;
        long long value = parse_compared(text, w, &compare);
        if (compare != comparison::exactly || value > INT_MAX) bad_argument(text, w);
        (w[2] == 'a' ? settings.max_depth : settings.min_depth) = static_cast<int>(value);
    } else if (is_word(w, "-noleaf") || is_word(w, "-ignore_readdir_race")) {
    } else if (is_word(w, "-true") || is_word(w, "-false")) {
        node = option();
        node->value = w[1] == 't';
        return node;
    } else if (is_word(w, "-name") || is_word(w, "-iname")) {
        node = new_node(find_kind::name);
        parse_name(node, argument(w), w[1] == 'i' ? FNM_CASEFOLD : 0);
        return node;
    } else if (is_word(w, "-path") || is_word(w, "-ipath") || is_word(w, "-wholename")) {
        node = new_node(find_kind::path);
        node->pattern = argument(w);
        node->match_flags = w[1] == 'i' ? FNM_CASEFOLD : 0;
        return node;
    } else if (is_word(w, "-type")) {
        const char* text = argument(w);
        const char* hit = text[0] && !text[1] ? strchr(type_letters, text[0]) : nullptr;
        if (!hit) bad_argument(text, "-type");
        node = new_node(find_kind::type);
        node->mode = type_bits[hit - type_letters];
        return node;
    } else if (is_word(w, "-newer")) {
        const char* file = argument(w);
        struct stat st;
        if ((settings.following ? stat(file, &st) : lstat(file, &st)) != 0) die_errno("%s", file);
        node = new_node(find_kind::newer);
        node->newer = st.st_mtim;
        return examined(node);
    } else if (is_word(w, "-perm")) {
        node = new_node(find_kind::perm);
        parse_perm(node, argument(w));
        return examined(node);
    } else if (is_word(w, "-size")) {
        node = new_node(find_kind::size);
        parse_size(node, argument(w));
        return examined(node);
    } else if (is_word(w, "-mtime") || is_word(w, "-atime") || is_word(w, "-ctime") || is_word(w, "-mmin") ||
               is_word(w, "-amin") || is_word(w, "-cmin")) {
        node = new_node(find_kind::age);
        node->number = parse_compared(argument(w), w, &node->compare);
        node->time_field = w[1];
        node->unit = strstr(w, "min") ? 60 : 86400;
        return examined(node);
    } else if (is_word(w, "-user")) {
        node = new_node(find_kind::user);
        node->number = checked_uid_from_text(argument(w));
        return examined(node);
    } else if (is_word(w, "-group")) {
        node = new_node(find_kind::group);
        node->number = checked_gid_from_text(argument(w));
        return examined(node);
    } else if (is_word(w, "-nouser") || is_word(w, "-nogroup")) {
        return examined(new_node(w[3] == 'u' ? find_kind::no_user : find_kind::no_group));
    } else if (is_word(w, "-links") || is_word(w, "-inum")) {
        node = new_node(w[1] == 'l' ? find_kind::links : find_kind::inode);
        node->number = parse_compared(argument(w), w, &node->compare);
        return examined(node);
    } else if (is_word(w, "-empty")) {
        return examined(new_node(find_kind::empty));
    } else if (is_word(w, "-prune")) {
        settings.prune_used = true;
        return new_node(find_kind::prune);
    } else if (is_word(w, "-print") || is_word(w, "-print0")) {
        return new_node(w[6] ? find_kind::print0 : find_kind::print);
    } else if (is_word(w, "-delete")) {
        settings.depth_first = true;
        settings.delete_used = true;
        return new_node(find_kind::remove);
    } else if (is_word(w, "-exec") || is_word(w, "-ok")) {
        return parse_exec(w);
    } else {
        report_error("unrecognized: %s", w);
        show_usage_and_exit();
    }
    // An option: true wherever it stands.
    node = option();
    node->value = true;
    return node;
}

bool has_action(const find_node* node) {
    if (!node) return false;
    switch (node->kind) {
    case find_kind::and_node:
    case find_kind::or_node:
    case find_kind::not_node: return has_action(node->left) || has_action(node->right);
    case find_kind::print:
    case find_kind::print0:
    case find_kind::exec:
    case find_kind::exec_batch:
    case find_kind::ok:
    case find_kind::remove: return true;
    default: return false;
    }
}

// The last component without trailing slashes, as basename gives it: "dir"
// for a starting path "dir/", "/" for "/".
std::string_view name_part(const char* path) {
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    size_t start = n;
    while (start > 0 && path[start - 1] != '/') start--;
    if (start == n) return {path + (n ? n - 1 : 0), n ? 1u : 0u};
    return {path + start, n - start};
}

bool name_matches(const find_node* node, const char* path) {
    std::string_view name = name_part(path);
    if (node->suffix) {
        size_t s = strlen(node->suffix);
        if (name.size() < s) return false;
        const char* tail = name.data() + name.size() - s;
        return node->match_flags ? strncasecmp(tail, node->suffix, s) == 0 : memcmp(tail, node->suffix, s) == 0;
    }
    // Only a starting path can end in "/": then the name is copied out.
    if (name.data()[name.size()] == '\0') return fnmatch(node->pattern, name.data(), node->match_flags) == 0;
    return fnmatch(node->pattern, std::string(name).c_str(), node->match_flags) == 0;
}

// The words of a command with every "{}" inside a word replaced by path.
std::vector<std::string> command_words(char** command, const char* path) {
    std::vector<std::string> words;
    for (char** w = command; *w; w++) {
        std::string word;
        for (const char* p = *w; *p;) {
            if (p[0] == '{' && p[1] == '}') {
                word += path;
                p += 2;
            } else {
                word += *p++;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Runs the words as a command; true when it exits with status 0.
bool run_words(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    // What was printed so far comes before what the command prints.
    fflush(stdout);
    pid_t pid = spawn(argv.data());
    if (pid < 0) {
        report_error_errno("%s", argv[0]);
        return false;
    }
    return wait_child_status(pid) == 0;
}

bool ask_to_run(const std::vector<std::string>& words) {
    fflush(stdout);
    std::string question = "<";
    for (const std::string& w : words) question += " " + w;
    fprintf(stderr, "%s > ? ", question.c_str());
    fflush(stderr);
    return ask_yes_no();
}

// Under the usual limit of the kernel for a command line, with room for
// the environment.
constexpr size_t batch_limit = 128 * 1024;

void run_batch(find_node* node) {
    exec_batch* batch = node->batch;
    if (batch->paths.empty()) return;
    std::vector<std::string> words;
    for (char** w = node->command; *w; w++) words.emplace_back(*w);
    for (std::string& p : batch->paths) words.push_back(std::move(p));
    if (!run_words(words)) failed = true;
    batch->paths.clear();
    batch->bytes = 0;
}

void add_to_batch(find_node* node, const char* path) {
    size_t length = strlen(path) + 1 + sizeof(char*);
    if (node->batch->bytes + length > batch_limit) run_batch(node);
    node->batch->paths.emplace_back(path);
    node->batch->bytes += length;
}

bool directory_is_empty(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) {
        report_error_errno("%s", path);
        failed = true;
        return false;
    }
    bool empty = true;
    while (struct dirent* entry = readdir(dir)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
        empty = false;
        break;
    }
    closedir(dir);
    return empty;
}

const struct timespec* time_of(const struct stat* st, int field) {
    return field == 'a' ? &st->st_atim : field == 'c' ? &st->st_ctim : &st->st_mtim;
}

// -mtime counts whole days as POSIX says (the remainder is dropped); -mmin
// counts minutes begun, as the GNU tools do: "-mmin 1" is up to a minute old.
bool age_matches(const find_node* node, const struct stat* st) {
    const struct timespec* t = time_of(st, node->time_field);
    if (node->unit == 86400) {
        long long days = (settings.now.tv_sec - t->tv_sec) / 86400;
        if (settings.now.tv_sec < t->tv_sec) days = -1 - (t->tv_sec - settings.now.tv_sec) / 86400;
        return compare_number(node->compare, days, node->number);
    }
    long double age = static_cast<long double>(settings.now.tv_sec - t->tv_sec) +
                      static_cast<long double>(settings.now.tv_nsec - t->tv_nsec) / 1e9L;
    long double limit = static_cast<long double>(node->number) * 60;
    switch (node->compare) {
    case comparison::more: return age > limit;
    case comparison::less: return age < limit;
    case comparison::exactly: break;
    }
    return age > limit - 60 && age <= limit;
}

bool remove_entry(const char* path, const struct stat* st) {
    // The starting point "." is kept, as the GNU tools do.
    if (strcmp(path, ".") == 0) return true;
    if (unlinkat(AT_FDCWD, path, S_ISDIR(st->st_mode) ? AT_REMOVEDIR : 0) == 0) return true;
    report_error_errno("can't delete '%s'", path);
    failed = true;
    return false;
}

bool evaluate(find_node* node, const char* path, const struct stat* st) {
    switch (node->kind) {
    case find_kind::and_node: return evaluate(node->left, path, st) && evaluate(node->right, path, st);
    case find_kind::or_node: return evaluate(node->left, path, st) || evaluate(node->right, path, st);
    case find_kind::not_node: return !evaluate(node->left, path, st);
    case find_kind::name: return name_matches(node, path);
    case find_kind::path: return fnmatch(node->pattern, path, node->match_flags) == 0;
    case find_kind::type: return (st->st_mode & S_IFMT) == node->mode;
    case find_kind::newer:
        return st->st_mtim.tv_sec > node->newer.tv_sec ||
               (st->st_mtim.tv_sec == node->newer.tv_sec && st->st_mtim.tv_nsec > node->newer.tv_nsec);
    case find_kind::perm: {
        mode_t mode = st->st_mode & 07777;
        if (node->perm_kind == '-') return (mode & node->mode) == node->mode;
        if (node->perm_kind == '/') return node->mode == 0 || (mode & node->mode) != 0;
        return mode == node->mode;
    }
    case find_kind::size: {
        long long size = st->st_size;
        long long units = (size + node->unit - 1) / node->unit;
        return compare_number(node->compare, units, node->number);
    }
    case find_kind::age: return age_matches(node, st);
    case find_kind::user: return st->st_uid == static_cast<uid_t>(node->number);
    case find_kind::group: return st->st_gid == static_cast<gid_t>(node->number);
    case find_kind::no_user: return user_by_uid(st->st_uid) == nullptr;
    case find_kind::no_group: return group_by_gid(st->st_gid) == nullptr;
    case find_kind::links: return compare_number(node->compare, static_cast<long long>(st->st_nlink), node->number);
    case find_kind::inode: return compare_number(node->compare, static_cast<long long>(st->st_ino), node->number);
    case find_kind::empty:
        if (S_ISREG(st->st_mode)) return st->st_size == 0;
        return S_ISDIR(st->st_mode) && directory_is_empty(path);
    case find_kind::prune: prune_current = true; return true;
    case find_kind::constant: return node->value;
    case find_kind::print:
        fputs_unlocked(path, stdout);
        putchar_unlocked('\n');
        return true;
    case find_kind::print0:
        fputs_unlocked(path, stdout);
        putchar_unlocked('\0');
        return true;
    case find_kind::exec: return run_words(command_words(node->command, path));
    case find_kind::ok: {
        std::vector<std::string> words = command_words(node->command, path);
        return ask_to_run(words) && run_words(words);
    }
    case find_kind::exec_batch: add_to_batch(node, path); return true;
    case find_kind::remove: return remove_entry(path, st);
    }
    return false;
}

int visit(const char* path, const struct stat* st, void*, int depth) {
    prune_current = false;
    if (depth >= settings.min_depth && expression) evaluate(expression, path, st);
    return 1;
}

// Directories before their contents: -prune and -maxdepth stop the descent.
int visit_directory(const char* path, const struct stat* st, void* data, int depth) {
    visit(path, st, data, depth);
    return prune_current || depth >= settings.max_depth ? 2 : 1;
}

// With -depth the contents come first; only -maxdepth can stop the descent.
int check_descent(const char*, const struct stat*, void*, int depth) { return depth >= settings.max_depth ? 2 : 1; }

}  // namespace

int find_main(int, char** argv) {
    argv++;
    uint32_t top_flags = 0;
    // Options before the paths: -H follows links named as paths, -L all links.
    for (; *argv; argv++) {
        if (strcmp(*argv, "-H") == 0) top_flags = walk_follow_top;
        else if (strcmp(*argv, "-L") == 0) settings.following = true;
        else if (strcmp(*argv, "-P") == 0) top_flags = 0, settings.following = false;
        else break;
    }
    char** paths = argv;
    // The expression begins at the first word that starts with "-", or "!" or "(".
    while (*argv && (*argv)[0] != '-' && !is_word(*argv, "!") && !is_word(*argv, "(")) argv++;
    char** words = argv;
    parser p{words};
    expression = p.parse_or();
    if (p.peek()) {
        if (is_word(p.peek(), ")")) die("invalid expression; ')' without '('");
        die("invalid expression");
    }
    // With the contents first nothing can be pruned: what the user meant to
    // keep out of a -delete would be deleted.
    if (settings.delete_used && settings.prune_used && !settings.depth_asked)
        die("-delete implies -depth, with which -prune does nothing; give -depth to go on anyway");
    // Without an action every entry for which the expression holds is printed.
    if (!has_action(expression)) {
        find_node* print = new_node(find_kind::print);
        expression = expression ? join(find_kind::and_node, expression, print) : print;
    }
    *words = nullptr;  // ends the list of paths
    clock_gettime(CLOCK_REALTIME, &settings.now);
    static char dot[] = ".";
    static char* only_dot[] = {dot, nullptr};
    if (!*paths) paths = only_dot;
    uint32_t flags = walk_recurse | top_flags;
    // Most expressions need only the type of what is not a directory.
    if (!settings.needs_examination) flags |= walk_type_only;
    if (settings.following) flags |= walk_follow_links | walk_dangling_ok;
    if (settings.depth_first) flags |= walk_depth_first;
    if (settings.same_device) flags |= walk_same_device;
    // Long lists go out in large writes; a terminal still sees each line.
    static char out_buffer[65536];
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    int status = 0;
    for (; *paths; paths++) {
        bool ok = settings.depth_first ? walk_tree(*paths, flags, visit, visit, nullptr, 0, check_descent)
                                       : walk_tree(*paths, flags, visit, visit_directory, nullptr, 0);
        if (!ok) status = 1;
    }
    for (find_node* node : batches) run_batch(node);
    if (failed) status = 1;
    flush_stdout_checked_and_exit(status);
}
