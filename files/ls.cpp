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
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

namespace {

// The letter 001 is --color, which has no short form.
constexpr char ls_spec[] = "Cadil1gnsxQAkcetuSXrvhT:w:RFpHLfq\001::mo";
constexpr uint64_t LS_C = option_bit(ls_spec, 'C'), LS_a = option_bit(ls_spec, 'a'), LS_d = option_bit(ls_spec, 'd'),
                   LS_i = option_bit(ls_spec, 'i'), LS_l = option_bit(ls_spec, 'l'), LS_1 = option_bit(ls_spec, '1'),
                   LS_g = option_bit(ls_spec, 'g'), LS_n = option_bit(ls_spec, 'n'), LS_s = option_bit(ls_spec, 's'),
                   LS_x = option_bit(ls_spec, 'x'), LS_Q = option_bit(ls_spec, 'Q'), LS_A = option_bit(ls_spec, 'A'),
                   LS_c = option_bit(ls_spec, 'c'), LS_e = option_bit(ls_spec, 'e'), LS_t = option_bit(ls_spec, 't'),
                   LS_u = option_bit(ls_spec, 'u'), LS_S = option_bit(ls_spec, 'S'), LS_X = option_bit(ls_spec, 'X'),
                   LS_r = option_bit(ls_spec, 'r'), LS_v = option_bit(ls_spec, 'v'), LS_h = option_bit(ls_spec, 'h'),
                   LS_w = option_bit(ls_spec, 'w'), LS_R = option_bit(ls_spec, 'R'), LS_F = option_bit(ls_spec, 'F'),
                   LS_p = option_bit(ls_spec, 'p'), LS_H = option_bit(ls_spec, 'H'), LS_L = option_bit(ls_spec, 'L'),
                   LS_f = option_bit(ls_spec, 'f'), LS_color = option_bit(ls_spec, '\001'),
                   LS_m = option_bit(ls_spec, 'm'), LS_o = option_bit(ls_spec, 'o');

enum class list_style { columns, across, single, long_form, commas };
enum class sort_key { name, mtime, ctime, atime, size, extension, version, directory_order };
// Chooses the time printed in the long format; sorting uses sort_key instead.
enum class shown_time { mtime, ctime, atime };

struct ls_entry {
    std::string name;  // displayed name
    std::string path;  // for examining and reading links
    struct stat st;
};

// A directory by identity: -R with -L must not list a loop forever.
struct directory_id {
    dev_t device;
    ino_t inode;
};

// Settings of this run, decided once after option parsing.
struct {
    uint64_t opts;
    list_style style;
    sort_key key;
    shown_time time;
    bool reverse;
    bool color;
    bool color_started;  // the reset that opens coloured output was written
    char indicators[8];  // after names by file type (-F, -p): "" for none
    unsigned width;
    time_t now;
    int status;
    std::vector<directory_id> listing;  // directories being listed by -R
} ls;

// Classic default colours: SGR codes by file type and mode.
const char* color_of(const struct stat& st) {
    mode_t m = st.st_mode;
    if (S_ISDIR(m)) {
        if ((m & S_ISVTX) && (m & S_IWOTH)) return "30;42";
        if (m & S_IWOTH) return "34;42";
        if (m & S_ISVTX) return "37;44";
        return "01;34";
    }
    if (S_ISLNK(m)) return "01;36";
    if (S_ISFIFO(m)) return "33";
    if (S_ISSOCK(m)) return "01;35";
    if (S_ISBLK(m) || S_ISCHR(m)) return "01;33";
    if (m & S_ISUID) return "37;41";
    if (m & S_ISGID) return "30;43";
    if (m & 0111) return "01;32";
    return nullptr;
}

// The character -F or -p puts after a name of this type, or 0.
char indicator_of(const struct stat& st) {
    mode_t m = st.st_mode;
    if (S_ISDIR(m)) return ls.indicators[0];
    if (S_ISLNK(m)) return ls.indicators[1];
    if (S_ISFIFO(m)) return ls.indicators[2];
    if (S_ISSOCK(m)) return ls.indicators[3];
    if (S_ISREG(m) && (m & 0111)) return ls.indicators[4];
    return 0;
}

// A piece of an entry's text; colour codes do not count for the layout.
struct shown_text {
    std::string text;
    size_t width = 0;

    void add(const std::string& visible) {
        text += visible;
        width += visible.size();
    }
    void add_colored(const std::string& visible, const char* code) {
        if (code) {
            if (!ls.color_started) {
                text += "\033[0m";
                ls.color_started = true;
            }
            text += "\033[";
            text += code;
            text += 'm';
        }
        add(visible);
        if (code) text += "\033[0m";
    }
};

bool long_form() { return ls.style == list_style::long_form; }

// The name as shown: control bytes as "?", with -Q quoted and escaped.
std::string display_name(const char* name) {
    const char* printable = printable_copy(name);
    if (!(ls.opts & LS_Q)) return printable;
    std::string text = "\"";
    // Control bytes have already been replaced, so only quotes and backslashes need escaping: a"b
    // is shown as "a\"b".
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

// Starts at the first dot, not the last: "a.tar.gz" gives ".tar.gz". A name without a dot gives an
// empty string and so sorts ahead of those with one.
const char* extension_of(const char* name) {
    const char* dot = strchr(name, '.');
    return dot ? dot : "";
}

// Puts the larger value first, hence newest and biggest at the top. Comparing rather than
// subtracting avoids overflow and the loss of high bits in an int result.
template <typename T>
int descending(T a, T b) {
    return a < b ? 1 : (a > b ? -1 : 0);
}

// Newer first to the nanosecond: files made within one second keep their order.
int newer_first(const struct timespec& a, const struct timespec& b) {
    int by_seconds = descending(a.tv_sec, b.tv_sec);
    return by_seconds ? by_seconds : descending(a.tv_nsec, b.tv_nsec);
}

int compare_entries(const void* left, const void* right) {
    const ls_entry* a = *static_cast<const ls_entry* const*>(left);
    const ls_entry* b = *static_cast<const ls_entry* const*>(right);
    int result = 0;
    switch (ls.key) {
    case sort_key::name: break;
    case sort_key::mtime: result = newer_first(a->st.st_mtim, b->st.st_mtim); break;
    case sort_key::ctime: result = newer_first(a->st.st_ctim, b->st.st_ctim); break;
    case sort_key::atime: result = newer_first(a->st.st_atim, b->st.st_atim); break;
    case sort_key::size: result = descending(a->st.st_size, b->st.st_size); break;
    case sort_key::extension: result = strcmp(extension_of(a->name.c_str()), extension_of(b->name.c_str())); break;
    case sort_key::version: result = strverscmp(a->name.c_str(), b->name.c_str()); break;
    case sort_key::directory_order: return 0;
    }
    if (result == 0) result = strcmp(a->name.c_str(), b->name.c_str());
    return ls.reverse ? -result : result;
}

// The order to show entries in; qsort over pointers keeps the records in place.
std::vector<const ls_entry*> sorted(const std::vector<ls_entry>& list) {
    std::vector<const ls_entry*> order;
    order.reserve(list.size());
    for (const ls_entry& e : list) order.push_back(&e);
    if (order.size() > 1 && ls.key != sort_key::directory_order)
        qsort(order.data(), order.size(), sizeof(const ls_entry*), compare_entries);
    return order;
}

// Formats one entry into text; the layout pads it.
shown_text entry_text(const ls_entry* e) {
    char buf[128];
    shown_text shown;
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
        bool group_too = !(ls.opts & LS_o);
        if (ls.opts & LS_n) {
            if (owner_too) {
                snprintf(buf, sizeof buf, "%-8u ", static_cast<unsigned>(st.st_uid));
                text += buf;
            }
            if (group_too) snprintf(buf, sizeof buf, "%-8u ", static_cast<unsigned>(st.st_gid));
        } else {
            if (owner_too) {
                snprintf(buf, sizeof buf, "%-8.8s ", cached_user_name(st.st_uid));
                text += buf;
            }
            if (group_too) snprintf(buf, sizeof buf, "%-8.8s ", cached_group_name(st.st_gid));
        }
        if (group_too) text += buf;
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
    shown.add(text);
    bool arrow = long_form() && S_ISLNK(st.st_mode);
    shown.add_colored(display_name(e->name.c_str()), ls.color ? color_of(st) : nullptr);
    // In the long format a link's arrow stands for its mark; -F marks the target.
    char mark = arrow ? 0 : indicator_of(st);
    if (mark) shown.add(std::string(1, mark));
    if (arrow) {
        char* target = read_link_or_warn(e->path.c_str());
        if (target) {
            shown.add(" -> ");
            shown.add(display_name(target));
            struct stat target_st;
            if ((ls.opts & LS_F) && stat(e->path.c_str(), &target_st) == 0) {
                char target_mark = indicator_of(target_st);
                if (target_mark) shown.add(std::string(1, target_mark));
            }
            free(target);
        }
    }
    return shown;
}

void put_text(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

// -m: entries across the line, separated by ", "; a line ends after the
// comma of the last entry that fits.
void show_with_commas(const std::vector<const ls_entry*>& list) {
    size_t position = 0;
    for (size_t i = 0; i < list.size(); i++) {
        shown_text shown = entry_text(list[i]);
        if (i > 0) {
            bool fits = position + 2 + shown.width + 1 <= ls.width;
            put_text(fits ? ", " : ",\n");
            position = fits ? position + 2 : 0;
        }
        put_text(shown.text);
        position += shown.width;
    }
    putchar('\n');
}

void show_list(const std::vector<const ls_entry*>& list) {
    if (list.empty()) return;
    if (ls.style == list_style::commas) {
        show_with_commas(list);
        return;
    }
    if (ls.style != list_style::columns && ls.style != list_style::across) {
        for (const ls_entry* e : list) {
            put_text(entry_text(e).text);
            putchar('\n');
        }
        return;
    }
    std::vector<shown_text> texts;
    size_t widest = 0;
    for (const ls_entry* e : list) {
        texts.push_back(entry_text(e));
        if (texts.back().width > widest) widest = texts.back().width;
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
            put_text(texts[index].text);
            position += texts[index].width;
        }
        putchar('\n');
    }
}

// -a shows everything, while -A still hides "." and "..". A name like "..x" is not one of those
// two and is shown by -A.
bool shown_entry_name(const char* name) {
    if (name[0] != '.') return true;
    if (ls.opts & LS_a) return true;
    bool dots = name[1] == '\0' || (name[1] == '.' && name[2] == '\0');
    return (ls.opts & LS_A) && !dots;
}

// -L shows what links lead to; a link that leads nowhere (or in a loop)
// shows as itself.
int examine(const char* path, struct stat* st, bool follow) {
    if (!follow) return lstat(path, st);
    if (stat(path, st) == 0) return 0;
    return errno == ENOENT || errno == ELOOP ? lstat(path, st) : -1;
}

bool listed_above(const struct stat& st) {
    for (const directory_id& above : ls.listing)
        if (above.device == st.st_dev && above.inode == st.st_ino) return true;
    return false;
}

void list_directory(const char* path, const struct stat& dir_st) {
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
        if (examine(full, &st, ls.opts & LS_L) != 0) {
            report_error_text(full);
            ls.status = 1;
        } else {
            list.push_back({d->d_name, full, st});
        }
        free(full);
    }
    closedir(dir);
    std::vector<const ls_entry*> order = sorted(list);
    show_list(order);
    if (!(ls.opts & LS_R)) return;
    ls.listing.push_back({dir_st.st_dev, dir_st.st_ino});
    for (const ls_entry* e : order) {
        const char* n = e->name.c_str();
        if (!S_ISDIR(e->st.st_mode) || (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))) continue;
        if (listed_above(e->st)) {
            fflush(stdout);
            report_error("file system loop detected at '%s'", e->path.c_str());
            ls.status = 1;
            continue;
        }
        printf("\n%s:\n", printable_copy(e->path.c_str()));
        list_directory(e->path.c_str(), e->st);
    }
    ls.listing.pop_back();
}

void decide_style(uint64_t opts) {
    ls.style = isatty(STDOUT_FILENO) ? list_style::columns : list_style::single;
    if (opts & LS_C) ls.style = list_style::columns;
    if (opts & LS_l) ls.style = list_style::long_form;
    if (opts & LS_1) ls.style = list_style::single;
    // -g, -n and -o ask for the long format, but an explicit column or
    // comma style wins.
    if ((opts & (LS_g | LS_n | LS_o)) && !(opts & (LS_C | LS_x | LS_m))) ls.style = list_style::long_form;
    if (opts & LS_x) ls.style = list_style::across;
    if (opts & LS_m) ls.style = list_style::commas;
}

void decide_sort(uint64_t opts) {
    ls.key = sort_key::name;
    static constexpr struct {
        uint64_t bit;
        sort_key key;
    } order[] = {{LS_c, sort_key::ctime}, {LS_t, sort_key::mtime},     {LS_u, sort_key::atime},
                 {LS_S, sort_key::size},  {LS_X, sort_key::extension}, {LS_v, sort_key::version}};
    for (const auto& o : order)
        if (opts & o.bit) ls.key = o.key;
    if (opts & LS_c) ls.key = sort_key::ctime;
    if (opts & LS_u) ls.key = sort_key::atime;
    ls.time = (opts & LS_c) ? shown_time::ctime : (opts & LS_u) ? shown_time::atime : shown_time::mtime;
    ls.reverse = opts & LS_r;
    // -f: entries as the directory holds them, hidden ones too.
    if (opts & LS_f) {
        ls.key = sort_key::directory_order;
        ls.reverse = false;
    }
}

// --color's WHEN: no argument is always; auto colours only a terminal.
bool decide_color(uint64_t opts, const char* when) {
    if (!(opts & LS_color)) return false;
    if (!when || string_list_index("always\0yes\0force\0", when) >= 0) return true;
    if (string_list_index("never\0no\0none\0", when) >= 0) return false;
    if (string_list_index("auto\0tty\0if-tty\0", when) >= 0) return isatty(STDOUT_FILENO);
    report_error("invalid argument '%s' for '--color'", when);
    show_usage_and_exit();
}

}  // namespace

int ls_main(int argc, char** argv) {
    char* ignored_tab = nullptr;
    unsigned width_arg = 0;
    char* color_when = nullptr;
    // -l and -1 cancel each other too, and -e (which implies -l) clears the
    // other styles as -l does: the last of -C, -x, -l, -e, -1 and -m wins; so
    // does the last of -F and -p, and of -H and -L.
    option_rules =
        "el-xC1m:t-S:S-t:C-xlm:x-Clm:l-xC1m:C-1:1-Clm:x-1:1-x:m-Cxl1:g-m:n-m:o-m:c-u:u-c:w+:F-p:p-F:H-L:L-H:fa";
    option_long_names = "\001color\0";
    uint64_t opts = parse_options(argv, ls_spec, &ignored_tab, &width_arg, &color_when);
    ls.opts = opts;
    decide_style(opts);
    decide_sort(opts);
    ls.color = decide_color(opts, color_when);
    if (opts & LS_F) memcpy(ls.indicators, "/@|=*", 5);
    if (opts & LS_p) ls.indicators[0] = '/';
    unsigned width = 80;
    terminal_size(STDIN_FILENO, &width, nullptr);
    ls.width = width > 0 ? width - 1 : 0;
    if (opts & LS_w) ls.width = width_arg;
    ls.now = time(nullptr);

    static char dot[] = ".";
    static char* default_operands[] = {dot, nullptr};
    char** operands = argc > optind ? argv + optind : default_operands;
    bool headers = argc - optind > 1 || (opts & LS_R);
    // Operands that are links are followed unless their own record is shown
    // (-l, -s, -F); -H and -L follow them always.
    bool follow_operands = (opts & (LS_H | LS_L)) || !(long_form() || (opts & (LS_s | LS_F)));

    std::vector<ls_entry> files, dirs;
    for (char** p = operands; *p; p++) {
        struct stat st;
        // A link -H or -L cannot follow shows as itself; plain ls calls it missing.
        int examined =
            (opts & (LS_H | LS_L)) ? examine(*p, &st, true) : (follow_operands ? stat(*p, &st) : lstat(*p, &st));
        if (examined != 0) {
            report_error_text(*p);
            ls.status = 1;
            continue;
        }
        bool listed_inside = S_ISDIR(st.st_mode) && !(opts & LS_d);
        (listed_inside ? dirs : files).push_back({*p, *p, st});
    }
    bool printed = !files.empty();
    show_list(sorted(files));
    for (const ls_entry* d : sorted(dirs)) {
        if (printed) putchar('\n');
        if (headers) printf("%s:\n", printable_copy(d->name.c_str()));
        printed = true;
        list_directory(d->path.c_str(), d->st);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) die_errno("standard output");
    return ls.status;
}
