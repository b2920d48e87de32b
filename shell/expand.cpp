// Word expansion: tilde, parameters, command substitution, arithmetic,
// field splitting, pathname expansion and quote removal.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io.h"
#include "shell/shell.h"

int last_cmdsub_status;
std::vector<std::string>* command_assignment_texts;

namespace {

struct split_region {
    size_t start;
    size_t end;
    bool nul_only;
};

struct expansion {
    std::string out;
    std::vector<split_region> regions;
    node* commands;  // next command substitution cell
    int flags;
    bool keep_escapes;
};

void add_region(expansion& e, size_t start, bool nul_only) {
    if (start >= e.out.size() && !nul_only) return;
    if (!e.regions.empty() && !nul_only && !e.regions.back().nul_only && e.regions.back().end == start) {
        e.regions.back().end = e.out.size();
        return;
    }
    e.regions.push_back({start, e.out.size(), nul_only});
}

bool escape_needed(unsigned char c, bool quoted) {
    int cls = char_class(c, quoted ? SYNTAX_DQUOTE : SYNTAX_BASE);
    return cls == CLASS_NEEDS_ESCAPE || cls == CLASS_BACKSLASH;
}

void append_value(expansion& e, const char* value, size_t length, bool quoted, bool keep_nul = false) {
    e.out.reserve(e.out.size() + length);
    if (!e.keep_escapes && keep_nul) {
        e.out.append(value, length);
        return;
    }
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '\0' && !keep_nul) continue;
        if (e.keep_escapes && escape_needed(c, quoted)) e.out += static_cast<char>(MARK_ESCAPE);
        e.out += static_cast<char>(c);
    }
}

void append_value(expansion& e, const std::string& value, bool quoted, bool keep_nul = false) {
    append_value(e, value.data(), value.size(), quoted, keep_nul);
}

// Skips an operand (up to its MARK_END_VAR) and the command substitutions in it.
const char* skip_operand(expansion& e, const char* p) {
    int depth = 0;
    for (;; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0') return p;
        if (c == MARK_ESCAPE) {
            if (p[1]) p++;
            continue;
        }
        if (c == MARK_CMDSUB || c == MARK_CMDSUB_QUOTED) {
            if (e.commands) e.commands = e.commands->next;
            continue;
        }
        if (c == MARK_VAR) {
            int subtype = static_cast<unsigned char>(p[1]) & 0xf;
            p++;
            while (p[1] && p[1] != '=') p++;
            p++;
            if (subtype != SUB_PLAIN) depth++;
            continue;
        }
        if (c == MARK_END_VAR) {
            if (depth == 0) return p + 1;
            depth--;
        }
    }
}

void expand_part(expansion& e, const char*& p, int flags, bool in_operand);

std::string dollar_text(int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return text;
}

// Fetches a parameter's value; false when it is unset.
bool fetch_value(const std::string& name, bool quoted_at, std::string& value, bool* multiple) {
    *multiple = false;
    if (name.size() == 1 && !isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') {
        char c = name[0];
        switch (c) {
        case '!':
            if (last_background_pid <= 0) return false;
            value = dollar_text(last_background_pid);
            return true;
        case '#': value = dollar_text(positionals.count); return true;
        case '$': value = dollar_text(static_cast<int>(root_pid)); return true;
        case '?': value = dollar_text(exit_status); return true;
        case '-': value = option_letters(); return true;
        case '@':
        case '*': {
            const char* ifs = ifs_value();
            std::string separator;
            if (quoted_at && c == '@')
                separator.assign(1, '\0');
            else if (!ifs)
                separator = " ";
            else if (*ifs)
                separator.assign(1, *ifs);
            value.clear();
            for (int i = 0; i < positionals.count; i++) {
                if (i) value += separator;
                value += positionals.items[i];
            }
            *multiple = true;
            return true;
        }
        default: break;
        }
    }
    if (isdigit(static_cast<unsigned char>(name[0]))) {
        long n = strtol(name.c_str(), nullptr, 10);
        if (n == 0) {
            value = arg0 ? arg0 : "";
            return true;
        }
        if (n > positionals.count || n < 0) return false;
        value = positionals.items[n - 1];
        return true;
    }
    // Assignments of the same command come first.
    const char* found = nullptr;
    if (command_assignment_texts) {
        for (const auto& t : *command_assignment_texts) {
            const char* text = t.c_str();
            if (strncmp(text, name.c_str(), name.size()) == 0 && text[name.size()] == '=') found = text + name.size() + 1;
        }
    }
    if (!found) found = lookup_variable(name.c_str());
    if (!found) return false;
    value = found;
    return true;
}

std::string run_command_substitution(node* tree);

std::string pattern_of(const std::string& expanded) { return remove_escapes(expanded, true); }

bool match_at(const std::string& pattern, const std::string& candidate) {
    return fnmatch(pattern.c_str(), candidate.c_str(), 0) == 0;
}

// Candidates are made by cutting one copy of the value in place.
std::string trim(const std::string& value, const std::string& pattern, int subtype) {
    size_t n = value.size();
    std::string buffer = value;
    char* text = buffer.data();
    const char* glob = pattern.c_str();
    auto prefix_matches = [&](size_t i) {
        char saved = text[i];
        text[i] = '\0';
        bool matched = fnmatch(glob, text, 0) == 0;
        text[i] = saved;
        return matched;
    };
    auto suffix_matches = [&](size_t i) { return fnmatch(glob, text + n - i, 0) == 0; };
    switch (subtype) {
    case SUB_TRIM_PREFIX:
        for (size_t i = 0; i <= n; i++)
            if (prefix_matches(i)) return value.substr(i);
        break;
    case SUB_TRIM_PREFIX_LONGEST:
        for (size_t i = n + 1; i-- > 0;)
            if (prefix_matches(i)) return value.substr(i);
        break;
    case SUB_TRIM_SUFFIX:
        for (size_t i = 0; i <= n; i++)
            if (suffix_matches(i)) return value.substr(0, n - i);
        break;
    case SUB_TRIM_SUFFIX_LONGEST:
        for (size_t i = n + 1; i-- > 0;)
            if (suffix_matches(i)) return value.substr(0, n - i);
        break;
    }
    return value;
}

std::string replace(const std::string& value, const std::string& operand, bool all) {
    // The pattern ends at the first unescaped slash.
    size_t slash = std::string::npos;
    for (size_t i = 0; i < operand.size(); i++) {
        if (static_cast<unsigned char>(operand[i]) == MARK_ESCAPE) {
            i++;
            continue;
        }
        if (operand[i] == '/') {
            slash = i;
            break;
        }
    }
    std::string pattern_text = operand.substr(0, slash);
    std::string replacement = slash == std::string::npos ? "" : remove_escapes(operand.substr(slash + 1), false);
    std::string pattern = pattern_of(pattern_text);
    if (pattern.empty()) return value;
    std::string out;
    size_t i = 0;
    bool replaced = false;
    while (i < value.size()) {
        if (!replaced || all) {
            size_t found = 0;
            for (size_t len = value.size() - i; len > 0; len--) {
                if (match_at(pattern, value.substr(i, len))) {
                    found = len;
                    break;
                }
            }
            if (found) {
                out += replacement;
                i += found;
                replaced = true;
                continue;
            }
        }
        out += value[i++];
    }
    return out;
}

std::string expand_operand(expansion& e, const char*& p, int flags) {
    expansion sub;
    sub.commands = e.commands;
    sub.flags = flags;
    sub.keep_escapes = (flags & (EXPAND_FULL | EXPAND_REDIRECTION | EXPAND_CASE_PATTERN)) != 0;
    expand_part(sub, p, flags, true);
    e.commands = sub.commands;
    return sub.out;
}

void expand_parameter(expansion& e, const char*& p) {
    int subtype = static_cast<unsigned char>(*p++);
    const char* name_start = p;
    while (*p != '=') p++;
    std::string name(name_start, p);
    p++;
    bool quoted = subtype & SUB_FLAG_QUOTED;
    bool colon = subtype & SUB_FLAG_COLON;
    int base = subtype & 0xf;
    bool splitting = (e.flags & EXPAND_FULL) != 0;
    std::string value;
    bool multiple;
    bool set = fetch_value(name, quoted && splitting, value, &multiple);
    if (set && colon && value.empty()) set = false;
    bool simple = !quoted || (name == "@" && positionals.count > 0);
    int operand_flags = EXPAND_TILDE | (quoted ? EXPAND_QUOTED : (e.flags & EXPAND_FULL ? EXPAND_WORD_OF_PARAM : 0)) |
                        (e.flags & (EXPAND_FULL | EXPAND_CASE_PATTERN | EXPAND_REDIRECTION));

    auto emit_value = [&](const std::string& v) {
        size_t start = e.out.size();
        bool nul_split = quoted && name == "@" && splitting;
        append_value(e, v, quoted, nul_split);
        if (simple && (e.flags & EXPAND_FULL)) add_region(e, start, nul_split);
    };

    switch (base) {
    case SUB_ALTERNATE:
        if (set) {
            expand_part(e, p, operand_flags, true);
        } else {
            p = skip_operand(e, p);
        }
        return;
    case SUB_DEFAULT:
        if (set) {
            p = skip_operand(e, p);
            emit_value(value);
        } else {
            expand_part(e, p, operand_flags, true);
        }
        return;
    case SUB_ASSIGN:
        if (set) {
            p = skip_operand(e, p);
            emit_value(value);
        } else {
            std::string operand = expand_operand(e, p, EXPAND_TILDE);
            set_variable(name.c_str(), operand.c_str(), 0);
            fetch_value(name, false, value, &multiple);
            emit_value(value);
        }
        return;
    case SUB_ERROR:
        if (set) {
            p = skip_operand(e, p);
            emit_value(value);
        } else {
            std::string operand = expand_operand(e, p, EXPAND_TILDE);
            if (operand.empty())
                shell_error("%.*s: %s%s", static_cast<int>(name.size()), name.c_str(), "parameter not set",
                            colon ? " or null" : "");
            shell_error("%.*s: %s%s", static_cast<int>(name.size()), name.c_str(), operand.c_str(), "");
        }
        return;
    default: break;
    }
    if (!set && option_on(OPT_NOUNSET) && name != "@" && name != "*")
        shell_error("%.*s: %s%s", static_cast<int>(name.size()), name.c_str(), "parameter not set", "");
    switch (base) {
    case SUB_PLAIN:
        if (set) emit_value(value);
        return;
    case SUB_LENGTH:
        p = skip_operand(e, p);
        emit_value(dollar_text(set ? static_cast<int>(value.size()) : 0));
        return;
    case SUB_TRIM_SUFFIX:
    case SUB_TRIM_SUFFIX_LONGEST:
    case SUB_TRIM_PREFIX:
    case SUB_TRIM_PREFIX_LONGEST: {
        std::string operand = expand_operand(e, p, EXPAND_CASE_PATTERN | EXPAND_TILDE);
        if (set) emit_value(trim(value, pattern_of(operand), base));
        return;
    }
    case SUB_SUBSTRING: {
        std::string operand = expand_operand(e, p, 0);
        if (!set) return;
        size_t colon_at = operand.find(':');
        long offset = atol(operand.substr(0, colon_at).c_str());
        long size = static_cast<long>(value.size());
        if (offset < 0) offset = std::max(0L, size + offset);
        long length = size;
        if (colon_at != std::string::npos) length = parse_strict_number(operand.c_str() + colon_at + 1);
        if (offset >= size) {
            emit_value("");
            return;
        }
        length = std::min(length, size - offset);
        emit_value(value.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
        return;
    }
    case SUB_REPLACE:
    case SUB_REPLACE_ALL: {
        std::string operand = expand_operand(e, p, EXPAND_CASE_PATTERN);
        if (set) emit_value(replace(value, operand, base == SUB_REPLACE_ALL));
        return;
    }
    default: return;
    }
}

void expand_tilde(expansion& e, const char*& p, bool assignment) {
    const char* start = p + 1;
    const char* q = start;
    while (*q && *q != '/' && static_cast<unsigned char>(*q) != MARK_END_VAR && !(assignment && *q == ':')) {
        unsigned char c = static_cast<unsigned char>(*q);
        if (c == MARK_ESCAPE || c == MARK_QUOTE || c == MARK_VAR || c == MARK_CMDSUB || c == MARK_CMDSUB_QUOTED ||
            c == MARK_ARITH)
            return;
        q++;
    }
    std::string user(start, q);
    const char* home;
    if (user.empty()) {
        home = lookup_variable("HOME");
    } else {
        struct passwd* pw = getpwnam(user.c_str());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return;
    size_t region_start = e.out.size();
    for (const char* h = home; *h; h++) {
        if (e.keep_escapes && char_class(static_cast<unsigned char>(*h), SYNTAX_SQUOTE) == CLASS_NEEDS_ESCAPE)
            e.out += static_cast<char>(MARK_ESCAPE);
        e.out += *h;
    }
    if (e.flags & EXPAND_FULL) add_region(e, region_start, false);
    p = q;
}

void expand_part(expansion& e, const char*& p, int flags, bool in_operand) {
    int saved_flags = e.flags;
    e.flags = flags | (saved_flags & (EXPAND_FULL | EXPAND_CASE_PATTERN | EXPAND_REDIRECTION));
    bool in_quotes = flags & EXPAND_QUOTED;
    bool assignment = flags & EXPAND_ASSIGNMENT;
    bool seen_equals = false;
    std::vector<std::pair<size_t, bool>> arith_starts;
    if ((flags & EXPAND_TILDE) && *p == '~') expand_tilde(e, p, assignment);
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case MARK_ESCAPE:
            p++;
            if (!*p) break;
            if (e.keep_escapes) e.out += static_cast<char>(MARK_ESCAPE);
            e.out += *p++;
            continue;
        case MARK_QUOTE: {
            // "$@" alone with no parameters gives no field at all.
            static const char quoted_all[] = {static_cast<char>(MARK_QUOTE), static_cast<char>(MARK_VAR),
                                              static_cast<char>(SUB_PLAIN | SUB_FLAG_QUOTED), '@', '=',
                                              static_cast<char>(MARK_QUOTE), 0};
            if (!in_quotes && positionals.count == 0 && strncmp(p, quoted_all, 6) == 0) {
                p += 6;
                continue;
            }
            in_quotes = !in_quotes;
            if (e.keep_escapes) e.out += static_cast<char>(MARK_QUOTE);
            p++;
            continue;
        }
        case MARK_VAR:
            p++;
            expand_parameter(e, p);
            continue;
        case MARK_END_VAR:
            p++;
            if (in_operand) {
                e.flags = saved_flags;
                return;
            }
            continue;
        case MARK_CMDSUB:
        case MARK_CMDSUB_QUOTED: {
            p++;
            node* cell = e.commands;
            if (cell) e.commands = cell->next;
            std::string output = run_command_substitution(cell ? cell->a : nullptr);
            size_t start = e.out.size();
            bool quoted = c == MARK_CMDSUB_QUOTED;
            append_value(e, output, quoted);
            if (!quoted && (e.flags & EXPAND_FULL)) add_region(e, start, false);
            continue;
        }
        case MARK_ARITH:
            p++;
            arith_starts.push_back({e.out.size(), *p == '"'});
            if (*p) p++;
            continue;
        case MARK_END_ARITH: {
            p++;
            if (arith_starts.empty()) continue;
            auto [start, quoted] = arith_starts.back();
            arith_starts.pop_back();
            std::string text = e.out.substr(start);
            while (!e.regions.empty() && e.regions.back().end > start) {
                if (e.regions.back().start >= start) {
                    e.regions.pop_back();
                } else {
                    e.regions.back().end = start;
                    break;
                }
            }
            if (e.keep_escapes) text = remove_escapes(text, false);
            e.out.resize(start);
            int32_t value = arith_evaluate_shell(text.c_str());
            append_value(e, dollar_text(value), quoted);
            if (!quoted && (e.flags & EXPAND_FULL)) add_region(e, start, false);
            continue;
        }
        default: break;
        }
        if (assignment && ((c == '=' && !seen_equals) || c == ':')) {
            if (c == '=') seen_equals = true;
            e.out += static_cast<char>(c);
            p++;
            if (*p == '~' && (seen_equals || c == '=')) expand_tilde(e, p, true);
            continue;
        }
        size_t start = e.out.size();
        e.out += static_cast<char>(c);
        p++;
        if ((e.flags & EXPAND_WORD_OF_PARAM) && !in_quotes) add_region(e, start, false);
    }
    e.flags = saved_flags;
}

bool is_ifs_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void split_fields(const expansion& e, std::vector<std::string>& fields) {
    const std::string& s = e.out;
    if (e.regions.empty()) {
        if (!s.empty()) fields.push_back(s);
        return;
    }
    const char* ifs_text = ifs_value();
    std::string ifs = ifs_text ? ifs_text : " \t\n";
    std::string current;
    bool started = false;
    size_t pos = 0;
    bool last_nul_only = false;
    for (const auto& r : e.regions) {
        if (r.start > pos) {
            current.append(s, pos, r.start - pos);
            started = true;
        }
        pos = r.start;
        last_nul_only = r.nul_only;
        size_t i = r.start;
        while (i < r.end) {
            char c = s[i];
            bool escaped = static_cast<unsigned char>(c) == MARK_ESCAPE && i + 1 < r.end;
            char examined = escaped ? s[i + 1] : c;
            bool separator = r.nul_only ? c == '\0' : (examined != '\0' && ifs.find(examined) != std::string::npos);
            if (!separator) {
                current += c;
                if (escaped) current += s[i + 1];
                i += escaped ? 2 : 1;
                started = true;
                continue;
            }
            size_t width = escaped ? 2 : 1;
            if (r.nul_only) {
                fields.push_back(current);
                current.clear();
                started = false;
                i += 1;
                continue;
            }
            bool white = is_ifs_white(examined);
            if (white && !started && current.empty()) {
                i += width;
                continue;
            }
            fields.push_back(current);
            current.clear();
            started = false;
            i += width;
            auto white_at = [&](size_t k) { return k < r.end && is_ifs_white(s[k]) && ifs.find(s[k]) != std::string::npos; };
            while (white_at(i)) i++;
            if (white && i < r.end && ifs.find(s[i]) != std::string::npos && !is_ifs_white(s[i])) {
                i++;
                while (white_at(i)) i++;
            }
        }
        pos = r.end;
    }
    if (pos < s.size()) {
        current.append(s, pos, std::string::npos);
        started = true;
    }
    if (!current.empty() || last_nul_only) fields.push_back(current);
}

// ---- pathname expansion ----

bool has_glob_chars(const std::string& field) {
    for (size_t i = 0; i < field.size(); i++) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c == MARK_ESCAPE) {
            i++;
            continue;
        }
        if (c == '*' || c == '?' || c == '[') return true;
    }
    return false;
}

// A component has metacharacters when it holds *, ? or a [ closed by ].
bool component_has_meta(const std::string& component) {
    for (size_t i = 0; i < component.size(); i++) {
        char c = component[i];
        if (c == '\\') {
            i++;
            continue;
        }
        if (c == '*' || c == '?') return true;
        if (c == '[' && component.find(']', i + 1) != std::string::npos) return true;
    }
    return false;
}

std::string unescape_component(const std::string& component) {
    std::string out;
    for (size_t i = 0; i < component.size(); i++) {
        if (component[i] == '\\' && i + 1 < component.size()) i++;
        out += component[i];
    }
    return out;
}

void walk(const std::string& prefix, const std::vector<std::string>& parts, size_t index, std::vector<std::string>& results) {
    std::string path = prefix;
    while (index < parts.size() && !component_has_meta(parts[index])) {
        path += unescape_component(parts[index]);
        if (index + 1 < parts.size()) path += '/';
        index++;
    }
    if (index == parts.size()) {
        struct stat st;
        if (!path.empty() && lstat(path.c_str(), &st) == 0) results.push_back(path);
        return;
    }
    const std::string& component = parts[index];
    DIR* dir = opendir(path.empty() ? "." : path.c_str());
    if (!dir) return;
    bool last = index + 1 == parts.size();
    bool dot_ok = component[0] == '.' || (component[0] == '\\' && component.size() > 1 && component[1] == '.');
    while (struct dirent* entry = readdir(dir)) {
        if (interrupt_pending) break;
        if (entry->d_name[0] == '.' && !dot_ok) continue;
        if (fnmatch(component.c_str(), entry->d_name, 0) != 0) continue;
        std::string next = path + entry->d_name;
        if (last) {
            results.push_back(next);
        } else {
            walk(next + "/", parts, index + 1, results);
        }
    }
    closedir(dir);
}

void expand_pathname(const std::string& field, std::vector<std::string>& out) {
    std::string pattern = remove_escapes(field, true);
    std::vector<std::string> parts;
    std::string prefix;
    size_t start = 0;
    if (!pattern.empty() && pattern[0] == '/') {
        prefix = "/";
        start = 1;
    }
    for (size_t i = start; i <= pattern.size(); i++) {
        if (i == pattern.size() || pattern[i] == '/') {
            parts.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    bool any_meta = false;
    for (const auto& part : parts) any_meta = any_meta || component_has_meta(part);
    if (!any_meta) {
        // Nothing to match: the field is its own result whether it exists or not.
        out.push_back(remove_escapes(field, false));
        return;
    }
    std::vector<std::string> results;
    walk(prefix, parts, 0, results);
    if (results.empty()) {
        out.push_back(remove_escapes(field, false));
        return;
    }
    std::stable_sort(results.begin(), results.end(), [](const std::string& a, const std::string& b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    for (auto& r : results) out.push_back(std::move(r));
}

std::string run_command_substitution(node* tree) {
    if (!tree) {
        last_cmdsub_status = 0;
        return "";
    }
    int fds[2];
    if (pipe(fds) != 0) shell_error("pipe call failed");
    flush_stdout_status();
    pid_t pid = fork_for_job(nullptr, tree, FORK_NO_JOB);
    if (pid == 0) {
        close(fds[0]);
        if (fds[1] != STDOUT_FILENO) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[1]);
        }
        shell_options[OPT_ERREXIT] = 0;
        run_in_child(tree, EVAL_EXIT);
    }
    close(fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    last_cmdsub_status = wait_for_pid(pid);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

expansion start_expansion(node* word, int flags) {
    expansion e;
    e.commands = word->commands;
    e.flags = flags;
    e.keep_escapes = (flags & (EXPAND_FULL | EXPAND_REDIRECTION | EXPAND_CASE_PATTERN)) != 0;
    const char* p = word->text;
    expand_part(e, p, flags, false);
    return e;
}

}  // namespace

std::string remove_escapes(const std::string& text, bool glob_form) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == MARK_QUOTE) continue;
        if (c == MARK_ESCAPE) {
            if (i + 1 >= text.size()) break;
            char next = text[++i];
            if (glob_form && next != '/') out += '\\';
            out += next;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

bool pattern_match(const char* pattern_glob, const char* subject) { return fnmatch(pattern_glob, subject, 0) == 0; }

// A word without markers, tilde or glob characters expands to itself.
static bool is_plain_word(const char* text, int flags) {
    if ((flags & (EXPAND_TILDE | EXPAND_ASSIGNMENT)) && strchr(text, '~')) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if (*p >= MARK_ESCAPE && *p <= MARK_QUOTE) return false;
        if ((flags & EXPAND_FULL) && (*p == '*' || *p == '?' || *p == '[')) return false;
    }
    return true;
}

void expand_word(node* word, std::vector<std::string>* fields, int flags, std::string* single) {
    if (is_plain_word(word->text, flags)) {
        if (fields) {
            if (word->text[0] || !(flags & EXPAND_FULL)) fields->emplace_back(word->text);
        } else if (single) {
            *single = word->text;
        }
        return;
    }
    expansion e = start_expansion(word, flags);
    if (!fields) {
        if (single) *single = (flags & EXPAND_REDIRECTION) ? remove_escapes(e.out, false) : e.out;
        return;
    }
    if (!(flags & EXPAND_FULL)) {
        fields->push_back(e.keep_escapes ? remove_escapes(e.out, false) : e.out);
        return;
    }
    // One expansion making the whole word, with no separator or pattern in it.
    if (e.regions.size() == 1 && e.regions[0].start == 0 && e.regions[0].end == e.out.size() && !e.regions[0].nul_only) {
        const char* ifs_text = ifs_value();
        const char* ifs = ifs_text ? ifs_text : " \t\n";
        bool simple = !e.out.empty();
        for (unsigned char c : e.out)
            if (c >= MARK_ESCAPE || c == '*' || c == '?' || c == '[' || strchr(ifs, c)) simple = false;
        if (simple) {
            fields->push_back(std::move(e.out));
            return;
        }
    }
    std::vector<std::string> split;
    split_fields(e, split);
    for (auto& field : split) {
        if (!option_on(OPT_NOGLOB) && has_glob_chars(field)) {
            expand_pathname(field, *fields);
            continue;
        }
        bool marked = false;
        for (unsigned char c : field)
            if (c == MARK_ESCAPE || c == MARK_QUOTE) marked = true;
        fields->push_back(marked ? remove_escapes(field, false) : std::move(field));
    }
}

std::string expand_single(node* word, int flags) {
    std::string out;
    expand_word(word, nullptr, flags, &out);
    return out;
}

void expand_here_document(node* body, int fd) {
    if (!body) return;
    std::string text = expand_single(body, 0);
    write_all(fd, text.data(), text.size());
}
