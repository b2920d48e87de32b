// ls: list files and directory contents in columns, lines or long format.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "common/modes.h"
#include "common/numbers.h"
#include "common/options.h"
#include "common/paths.h"
#include "common/process_scanner.h"
#include "common/strings.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

namespace {

constexpr char ls_spec[] = "Cadil1gnsxQAkcetuSXrvhT:w:";
constexpr uint32_t LS_C = option_bit(ls_spec, 'C'), LS_a = option_bit(ls_spec, 'a'), LS_d = option_bit(ls_spec, 'd'),
                   LS_i = option_bit(ls_spec, 'i'), LS_l = option_bit(ls_spec, 'l'), LS_1 = option_bit(ls_spec, '1'),
                   LS_g = option_bit(ls_spec, 'g'), LS_n = option_bit(ls_spec, 'n'), LS_s = option_bit(ls_spec, 's'),
                   LS_x = option_bit(ls_spec, 'x'), LS_Q = option_bit(ls_spec, 'Q'), LS_A = option_bit(ls_spec, 'A'),
                   LS_c = option_bit(ls_spec, 'c'), LS_e = option_bit(ls_spec, 'e'), LS_t = option_bit(ls_spec, 't'),
                   LS_u = option_bit(ls_spec, 'u'), LS_S = option_bit(ls_spec, 'S'), LS_X = option_bit(ls_spec, 'X'),
                   LS_r = option_bit(ls_spec, 'r'), LS_v = option_bit(ls_spec, 'v'), LS_h = option_bit(ls_spec, 'h'),
                   LS_w = option_bit(ls_spec, 'w');

enum class list_style { columns, across, single, long_form };
enum class sort_key { name, mtime, ctime, atime, size, extension, version };
enum class shown_time { mtime, ctime, atime };

struct ls_entry {
    std::string name;  // displayed name
    std::string path;  // for examining and reading links
    struct stat st;
};

// Settings of this run, decided once after option parsing.
struct {
    uint32_t opts;
    list_style style;
    sort_key key;
    shown_time time;
    bool reverse;
    unsigned width;
    time_t now;
    int status;
} ls;

bool long_form() { return ls.style == list_style::long_form; }

// The name as shown: control bytes as "?", with -Q quoted and escaped.
std::string display_name(const char* name) {
    const char* printable = printable_copy(name);
    if (!(ls.opts & LS_Q)) return printable;
    std::string text = "\"";
    for (const char* p = printable; *p; p++) {
        if (*p == '"' || *p == '\\') text += '\\';
        text += *p;
    }
    text += '"';
    return text;
}

time_t entry_time(const struct stat& st, shown_time which) {
    switch (which) {
    case shown_time::ctime: return st.st_ctime;
    case shown_time::atime: return st.st_atime;
    case shown_time::mtime: break;
    }
    return st.st_mtime;
}

const char* extension_of(const char* name) {
    const char* dot = strchr(name, '.');
    return dot ? dot : "";
}

template <typename T>
int descending(T a, T b) {
    return a < b ? 1 : (a > b ? -1 : 0);
}

int compare_entries(const void* left, const void* right) {
    const ls_entry* a = *static_cast<const ls_entry* const*>(left);
    const ls_entry* b = *static_cast<const ls_entry* const*>(right);
    int result = 0;
    switch (ls.key) {
    case sort_key::name: break;
    case sort_key::mtime: result = descending(a->st.st_mtime, b->st.st_mtime); break;
    case sort_key::ctime: result = descending(a->st.st_ctime, b->st.st_ctime); break;
    case sort_key::atime: result = descending(a->st.st_atime, b->st.st_atime); break;
    case sort_key::size: result = descending(a->st.st_size, b->st.st_size); break;
    case sort_key::extension: result = strcmp(extension_of(a->name.c_str()), extension_of(b->name.c_str())); break;
    case sort_key::version: result = strverscmp(a->name.c_str(), b->name.c_str()); break;
    }
    if (result == 0) result = strcmp(a->name.c_str(), b->name.c_str());
    return ls.reverse ? -result : result;
}

// The order to show entries in; qsort over pointers keeps the records in place.
std::vector<const ls_entry*> sorted(const std::vector<ls_entry>& list) {
    std::vector<const ls_entry*> order;
    order.reserve(list.size());
    for (const ls_entry& e : list) order.push_back(&e);
    if (order.size() > 1) qsort(order.data(), order.size(), sizeof(const ls_entry*), compare_entries);
    return order;
}

// Formats one entry into text; the layout pads it.
std::string entry_text(const ls_entry* e) {
    char buf[128];
    std::string text;
    const struct stat& st = e->st;
    if (ls.opts & LS_i) {
        snprintf(buf, sizeof buf, "%7llu ", static_cast<unsigned long long>(st.st_ino));
        text += buf;
    }
    if (ls.opts & LS_s) {
        snprintf(buf, sizeof buf, "%6lu ", static_cast<unsigned long>(st.st_blocks / 2));
        text += buf;
    }
    if (long_form()) {
        snprintf(buf, sizeof buf, "%-10s %4lu ", mode_text(st.st_mode), static_cast<unsigned long>(st.st_nlink));
        text += buf;
        bool owner_too = !(ls.opts & LS_g);
        if (ls.opts & LS_n) {
            if (owner_too) {
                snprintf(buf, sizeof buf, "%-8u ", static_cast<unsigned>(st.st_uid));
                text += buf;
            }
            snprintf(buf, sizeof buf, "%-8u ", static_cast<unsigned>(st.st_gid));
        } else {
            if (owner_too) {
                snprintf(buf, sizeof buf, "%-8.8s ", cached_user_name(st.st_uid));
                text += buf;
            }
            snprintf(buf, sizeof buf, "%-8.8s ", cached_group_name(st.st_gid));
        }
        text += buf;
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            snprintf(buf, sizeof buf, "%4u, %3u ", major(st.st_rdev), minor(st.st_rdev));
        else if (ls.opts & LS_h)
            snprintf(buf, sizeof buf, "%7s ", format_size(static_cast<uint64_t>(st.st_size), 1, 0));
        else snprintf(buf, sizeof buf, "%9lu ", static_cast<unsigned long>(st.st_size));
        text += buf;
        time_t when = entry_time(st, ls.time);
        char when_text[32];
        const char* c = ctime_r(&when, when_text);
        if (!c) c = "??? ??? ?? ??:??:?? ????";
        if (ls.opts & LS_e) {
            snprintf(buf, sizeof buf, "%.24s ", c);
        } else {
            long long age = static_cast<long long>(ls.now) - static_cast<long long>(when);
            if (age >= -899 && age <= 15767999) snprintf(buf, sizeof buf, "%.6s %.5s ", c + 4, c + 11);
            else snprintf(buf, sizeof buf, "%.6s  %.4s ", c + 4, c + 20);
        }
        text += buf;
    }
    text += display_name(e->name.c_str());
    if (long_form() && S_ISLNK(st.st_mode)) {
        char* target = read_link_or_warn(e->path.c_str());
        if (target) {
            text += " -> ";
            text += display_name(target);
            free(target);
        }
    }
    return text;
}

void put_text(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

void show_list(const std::vector<ls_entry>& entries) {
    if (entries.empty()) return;
    std::vector<const ls_entry*> list = sorted(entries);
    if (ls.style != list_style::columns && ls.style != list_style::across) {
        for (const ls_entry* e : list) {
            put_text(entry_text(e));
            putchar('\n');
        }
        return;
    }
    std::vector<std::string> texts;
    size_t widest = 0;
    for (const ls_entry* e : list) {
        texts.push_back(entry_text(e));
        if (texts.back().size() > widest) widest = texts.back().size();
    }
    // Two blanks between the widest entries; a row never passes the width.
    size_t pitch = widest + 2;
    size_t columns = (ls.width + 2) / pitch;
    if (columns < 1) columns = 1;
    size_t count = texts.size();
    size_t rows = (count + columns - 1) / columns;
    if (ls.style == list_style::columns) columns = (count + rows - 1) / rows;
    for (size_t r = 0; r < rows; r++) {
        size_t position = 0;
        for (size_t c = 0; c < columns; c++) {
            size_t index = ls.style == list_style::columns ? r + c * rows : r * columns + c;
            if (index >= count) break;
            if (c > 0) {
                size_t start = c * pitch;
                for (; position < start; position++) putchar(' ');
            }
            put_text(texts[index]);
            position += texts[index].size();
        }
        putchar('\n');
    }
}

bool shown_entry_name(const char* name) {
    if (name[0] != '.') return true;
    if (ls.opts & LS_a) return true;
    bool dots = name[1] == '\0' || (name[1] == '.' && name[2] == '\0');
    return (ls.opts & LS_A) && !dots;
}

void list_directory(const char* path) {
    DIR* dir = opendir_or_warn(path);
    if (!dir) {
        ls.status = 1;
        return;
    }
    std::vector<ls_entry> list;
    while (struct dirent* d = readdir(dir)) {
        if (!shown_entry_name(d->d_name)) continue;
        char* full = join_path(path, d->d_name);
        struct stat st;
        if (lstat(full, &st) != 0) {
            report_error_text(full);
            ls.status = 1;
        } else {
            list.push_back({d->d_name, full, st});
        }
        free(full);
    }
    closedir(dir);
    show_list(list);
}

void decide_style(uint32_t opts) {
    ls.style = isatty(STDOUT_FILENO) ? list_style::columns : list_style::single;
    if (opts & LS_C) ls.style = list_style::columns;
    if (opts & LS_l) ls.style = list_style::long_form;
    if (opts & LS_1) ls.style = list_style::single;
    // -g and -n ask for the long format, but an explicit column style wins.
    if ((opts & (LS_g | LS_n)) && !(opts & (LS_C | LS_x))) ls.style = list_style::long_form;
    if (opts & LS_x) ls.style = list_style::across;
}

void decide_sort(uint32_t opts) {
    ls.key = sort_key::name;
    static constexpr struct {
        uint32_t bit;
        sort_key key;
    } order[] = {{LS_c, sort_key::ctime}, {LS_t, sort_key::mtime},     {LS_u, sort_key::atime},
                 {LS_S, sort_key::size},  {LS_X, sort_key::extension}, {LS_v, sort_key::version}};
    for (const auto& o : order)
        if (opts & o.bit) ls.key = o.key;
    if (opts & LS_c) ls.key = sort_key::ctime;
    if (opts & LS_u) ls.key = sort_key::atime;
    ls.time = (opts & LS_c) ? shown_time::ctime : (opts & LS_u) ? shown_time::atime : shown_time::mtime;
    ls.reverse = opts & LS_r;
}

}  // namespace

int ls_main(int argc, char** argv) {
    char* ignored_tab = nullptr;
    unsigned width_arg = 0;
    // -l and -1 cancel each other too, and -e (which implies -l) clears the
    // other styles as -l does: the last of -C, -x, -l, -e and -1 wins.
    option_rules = "el-xC1:t-S:S-t:C-xl:x-Cl:l-xC1:C-1:1-Cl:x-1:1-x:c-u:u-c:w+";
    uint32_t opts = parse_options(argv, ls_spec, &ignored_tab, &width_arg);
    ls.opts = opts;
    decide_style(opts);
    decide_sort(opts);
    unsigned width = 80;
    terminal_size(STDIN_FILENO, &width, nullptr);
    ls.width = width > 0 ? width - 1 : 0;
    if (opts & LS_w) ls.width = width_arg;
    ls.now = time(nullptr);

    static char dot[] = ".";
    static char* default_operands[] = {dot, nullptr};
    char** operands = argc > optind ? argv + optind : default_operands;
    bool headers = argc - optind > 1;
    bool use_lstat = long_form() || (opts & LS_s);

    std::vector<ls_entry> files, dirs;
    for (char** p = operands; *p; p++) {
        struct stat st;
        if ((use_lstat ? lstat(*p, &st) : stat(*p, &st)) != 0) {
            report_error_text(*p);
            ls.status = 1;
            continue;
        }
        bool listed_inside = S_ISDIR(st.st_mode) && !(opts & LS_d);
        (listed_inside ? dirs : files).push_back({*p, *p, st});
    }
    bool printed = !files.empty();
    show_list(files);
    for (const ls_entry* d : sorted(dirs)) {
        if (printed) putchar('\n');
        if (headers) printf("%s:\n", printable_copy(d->name.c_str()));
        printed = true;
        list_directory(d->path.c_str());
    }
    if (fflush(stdout) != 0 || ferror(stdout)) die_errno("standard output");
    return ls.status;
}
