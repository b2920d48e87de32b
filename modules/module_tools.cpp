// insmod, rmmod, lsmod, modprobe and depmod: one entry, told apart by the
// first letter of the applet name. Modules are found by scanning their bytes
// for the markers the kernel's module build leaves ("alias=", "depends=",
// "__ksymtab_"); the result is cached in modules.dep.bb.
#include "modules/module_tools.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/file_tree.h"
#include "common/options.h"
#include "common/paths.h"
#include "common/readers.h"
#include "common/strings.h"
#include "compression/gzip_io.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr char dep_file_name[] = "modules.dep.bb";
constexpr char new_dep_file_name[] = "modules.dep.bb.new";
constexpr size_t scan_size_limit = 67108864;

constexpr char module_spec[] = "qrfsvwb";
constexpr uint32_t MODULE_QUIET = option_bit(module_spec, 'q'), MODULE_REMOVE = option_bit(module_spec, 'r');
constexpr char depmod_spec[] = "naAeF:qru";
constexpr uint32_t DEPMOD_TO_STDOUT = option_bit(depmod_spec, 'n');

struct module_record {
    char* path = nullptr;
    char* aliases = nullptr;  // null until scanned
    char* deps = nullptr;
    bool handled = false;  // already loaded or removed in this run (stops cycles)
};

struct module_tools_state {
    std::vector<module_record> table;
    const char* load_options;  // of the request whose file the walk looks for
    bool dep_file_read;
    bool dep_file_written;
    long found;
    const char* wanted_name;
};

module_tools_state state;
char applet_kind;
bool removing;
bool quiet;
bool depmod_to_stdout;
bool have_module_tree = true;
int exit_status;

void replace_char(char* text, char from, char to) {
    for (; *text; text++)
        if (*text == from) *text = to;
}

bool ends_with(const char* text, const char* suffix) {
    size_t a = strlen(text), b = strlen(suffix);
    return a >= b && strcmp(text + a - b, suffix) == 0;
}

bool blacklisted(const char* options) { return options && strstr(options, "blacklist"); }

// A ".gz" name without the gzip magic would end the applet inside the
// unpacking helper; such a file is just unreadable here.
char* read_module_file(const char* path, size_t limit, size_t* size) {
    struct stat st;
    // Known before reading, so that the failure is told once, by the caller.
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    if (ends_with(path, ".gz")) {
        unsigned char magic[2];
        ssize_t got = read_file_all(path, magic, 2);
        if (got < 0) return nullptr;
        if (got != 2 || (magic[0] | (magic[1] << 8)) != gzip_magic) {
            errno = ENOEXEC;
            return nullptr;
        }
    }
    *size = limit;
    errno = 0;
    char* image = read_maybe_gzipped_file(path, size);
    if (!image && errno == 0) errno = EIO;
    return image;
}

size_t add_record(const char* path) {
    state.table.push_back({checked_strdup(path)});
    return state.table.size() - 1;
}

void scan_record(module_record* record) {
    size_t size;
    char* image = read_module_file(record->path, scan_size_limit, &size);
    free(record->aliases);
    free(record->deps);
    if (!image) {
        record->aliases = checked_strdup("");
        record->deps = checked_strdup("");
        return;
    }
    scan_module_image(image, size, &record->aliases, &record->deps);
    free(image);
}

bool name_matches(const char* path, const char* name) {
    char* own = module_name_alloc(path);
    bool same = strcmp(own, name) == 0;
    free(own);
    return same;
}

void clear_table() {
    for (module_record& record : state.table) {
        free(record.path);
        free(record.aliases);
        free(record.deps);
    }
    state.table.clear();
}

bool read_dep_file() {
    FILE* in = fopen(dep_file_name, "r");
    if (!in) return false;
    state.dep_file_read = true;
    clear_table();
    while (char* line = read_line_alloc(in)) {
        if (!*line) {
            free(line);
            continue;
        }
        char* blank = strchr(line, ' ');
        if (blank) *blank = '\0';
        size_t index = add_record(line);
        module_record* record = &state.table[index];
        record->aliases = checked_strdup(blank ? blank + 1 : "");
        free(line);
        char* deps = read_line_alloc(in);
        record->deps = deps ? deps : checked_strdup("");
        if (*record->deps) {
            char* after = read_line_alloc(in);
            if (after && *after) die("error in %s at '%s'", dep_file_name, after);
            free(after);
        }
    }
    fclose(in);
    return true;
}

void write_dep_file(int fd) {
    bool to_stdout = fd == STDOUT_FILENO;
    FILE* out = to_stdout ? stdout : checked_fdopen_write(fd);
    for (const module_record& r : state.table) {
        // A blank or newline in the path cannot be told apart from the
        // record's own separators when the file is read back.
        if (strpbrk(r.path, " \n")) continue;
        fprintf(out, "%s%s%s\n%s%s\n", r.path, *r.aliases ? " " : "", r.aliases, r.deps, *r.deps ? "\n" : "");
    }
    bool failed;
    if (to_stdout) {
        failed = fflush(out) != 0 || ferror(out);
    } else {
        failed = ferror(out) != 0;
        failed = (fclose(out) != 0) || failed;
        if (!failed) failed = rename(new_dep_file_name, dep_file_name) != 0;
    }
    if (failed) {
        report_error_errno("can't create '%s'", dep_file_name);
        if (!to_stdout) unlink(new_dep_file_name);
        return;
    }
    state.dep_file_written = true;
}

void sleep_50_ms() {
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// Exclusive creation tells concurrent writers apart; -1 when nothing is to be
// written. Sets *reread when another writer's file has been read meanwhile.
int open_new_dep_file(bool* reread) {
    *reread = false;
    if (state.dep_file_read || state.dep_file_written) return -1;
    if (applet_kind == 'd' && depmod_to_stdout) return STDOUT_FILENO;
    constexpr int exclusive = O_WRONLY | O_CREAT | O_TRUNC | O_EXCL;
    int fd = open(new_dep_file_name, exclusive, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
        // A read-only tree only costs modprobe its cache; depmod has failed.
        if (applet_kind == 'd') report_error_errno("can't create '%s'", dep_file_name);
        return -1;
    }
    for (int tries = 0; tries < 100; tries++) {
        sleep_50_ms();
        if (applet_kind == 'd') {
            // depmod rebuilds: the old file is no answer, only our own write is.
            fd = open(new_dep_file_name, exclusive, 0644);
            if (fd >= 0) return fd;
        } else if (read_dep_file()) {
            *reread = true;
            return -1;
        }
    }
    report_error("deleting stale %s", new_dep_file_name);
    fd = open(new_dep_file_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) report_error_errno("can't open '%s'", new_dep_file_name);
    return fd;
}

bool any_alias_matches(const char* aliases, const char* name) {
    char* copy = checked_strdup(aliases);
    bool matched = false;
    char* save = nullptr;
    for (char* alias = strtok_r(copy, " ", &save); alias && !matched; alias = strtok_r(nullptr, " ", &save))
        matched = fnmatch(alias, name, 0) == 0;
    free(copy);
    return matched;
}

long find_module(const char* name) {
    int fd;
    for (;;) {
        for (size_t i = 0; i < state.table.size(); i++) {
            if (name_matches(state.table[i].path, name)) {
                if (!state.table[i].aliases) scan_record(&state.table[i]);
                return static_cast<long>(i);
            }
        }
        bool reread;
        fd = open_new_dep_file(&reread);
        if (!reread) break;
    }
    long result = -1;
    for (size_t i = 0; i < state.table.size(); i++) {
        module_record* record = &state.table[i];
        if (!record->aliases) scan_record(record);
        if (result < 0 && any_alias_matches(record->aliases, name)) {
            result = static_cast<long>(i);
            if (fd < 0) return result;
        }
    }
    if (fd >= 0) write_dep_file(fd);
    return result;
}

// 0 loaded, 1 refused by the kernel (errno), -1 unreadable (errno).
int load_module_file(const char* path, const char* options) {
    size_t size;
    char* image = read_module_file(path, INT_MAX, &size);
    if (!image) return -1;
    long result = syscall(SYS_init_module, image, size, options ? options : "");
    int saved = errno;
    free(image);
    errno = saved;
    return result == 0 ? 0 : 1;
}

int visit_module_file(const char* path, const struct stat*, void*, int) {
    if (strncmp(path, "./", 2) == 0) path += 2;
    if (!strstr(last_path_component(path), ".ko")) return 1;
    size_t index = add_record(path);
    if (name_matches(path, state.wanted_name)) {
        state.found = static_cast<long>(index);
        scan_record(&state.table[index]);
        // Found by its file name: load it now if it needs nothing else.
        if (!removing && !blacklisted(state.load_options) && load_module_file(path, state.load_options) == 0) exit(0);
    }
    return 1;
}

char* read_option_file(const char* name) {
    // A name from the kernel or a module file must not lead out of /etc/modules.
    if (strchr(name, '/')) return nullptr;
    char* path = checked_asprintf("/etc/modules/%s", name);
    char* text = read_file_alloc(path, nullptr);
    free(path);
    if (text) replace_char(text, '\n', ' ');
    return text;
}

// Joined with a blank; takes both, either may be null.
char* join_options(char* first, char* second) {
    if (!first) return second;
    if (!second) return first;
    char* joined = checked_asprintf("%s %s", first, second);
    free(first);
    free(second);
    return joined;
}

void handle_module(const char* requested, const char* command_line_options) {
    char* name = checked_strdup(requested);
    replace_char(name, '-', '_');
    char* options = nullptr;
    if (!removing)
        options =
            join_options(command_line_options ? checked_strdup(command_line_options) : nullptr, read_option_file(name));
    long index = -1;
    if (have_module_tree) {
        if (state.table.empty()) {
            state.found = -1;
            state.wanted_name = name;
            state.load_options = options;
            walk_tree(".", walk_recurse, visit_module_file, nullptr, nullptr, 0);
            state.load_options = nullptr;
            index = state.found;
        }
        if (index < 0) index = find_module(name);
    }
    // The table may be read anew while dependencies are looked up.
    char* path = nullptr;
    char* deps = nullptr;
    if (index >= 0) {
        module_record* record = &state.table[index];
        if (record->handled) goto done;
        record->handled = true;
        path = checked_strdup(record->path);
        deps = checked_strdup(record->deps ? record->deps : "");
    }
    if (removing) {
        // Found by an alias, the module goes by the name of its file.
        char* loaded_name = path ? module_name_alloc(path) : checked_strdup(name);
        long removed = syscall(SYS_delete_module, loaded_name, O_NONBLOCK | O_EXCL);
        if (removed != 0 && !quiet) report_error_errno("remove '%s'", loaded_name);
        free(loaded_name);
        if (removed != 0) {
            exit_status = 1;
            goto done;
        }
    }
    if (!path) {
        if (!removing && applet_kind != 'd') {
            report_error("module '%s' not found", name);
            exit_status = 1;
        }
        goto done;
    }
    // depmod only looks: the name it asks for matches nothing but a pattern.
    if (applet_kind == 'd') goto done;
    if (!removing) {
        // Asked for by an alias, the module's own file applies as well.
        char* own_name = module_name_alloc(path);
        if (strcmp(own_name, name) != 0) options = join_options(options, read_option_file(own_name));
        free(own_name);
    }
    {
        char* save = nullptr;
        for (char* dep = strtok_r(deps, " ", &save); dep; dep = strtok_r(nullptr, " ", &save))
            handle_module(dep, nullptr);
    }
    if (!removing && !blacklisted(options)) {
        errno = 0;
        int result = load_module_file(path, options);
        if (result != 0 && errno != EEXIST) {
            report_error("'%s': %s", path, result < 0 ? strerror(errno) : module_error_text(errno));
            exit_status = 1;
        }
    }
done:
    free(path);
    free(deps);
    free(options);
    free(name);
}

int list_modules() {
    int fd = open("/proc/modules", O_RDONLY);
    if (fd < 0) die_errno("can't open '%s'", "/proc/modules");
    int status = copy_fd_to_eof(fd, STDOUT_FILENO) < 0 ? 1 : 0;
    close(fd);
    return status;
}

}  // namespace

const char* module_error_text(int error) {
    switch (error) {
    case ENOEXEC: return "invalid module format";
    case ENOENT: return "unknown symbol in module or invalid parameter";
    case ESRCH: return "module has wrong symbol version";
    case EINVAL: return "invalid parameter";
    default: return strerror(error);
    }
}

char* module_name_alloc(const char* path) {
    char* name = checked_strdup(last_path_component(path));
    const char* cut = last_occurrence(name, ".ko");
    if (cut) name[cut - name] = '\0';
    replace_char(name, '-', '_');
    return name;
}

// The text after a marker, to its NUL: a newline in it (the marker may be
// found in any bytes, a message text for one) would break the record
// structure of modules.dep.bb, so the text ends there too.
static size_t marker_text_length(const char* text) { return strcspn(text, "\n"); }

void scan_module_image(const char* image, size_t size, char** aliases, char** deps) {
    static constexpr char alias_marker[] = "alias=";
    static constexpr char symbol_marker[] = "__ksymtab_";
    std::string found;
    // All aliases first, then all symbols, each pass over the whole image.
    const char* end = image + size;
    for (const char* pos = image;;) {
        const char* hit = static_cast<const char*>(memmem(pos, static_cast<size_t>(end - pos), alias_marker, 6));
        if (!hit) break;
        pos = hit + 6;
        found.append(pos, marker_text_length(pos));
        found += ' ';
    }
    for (const char* pos = image;;) {
        const char* hit = static_cast<const char*>(memmem(pos, static_cast<size_t>(end - pos), symbol_marker, 10));
        if (!hit) break;
        pos = hit + 10;
        if (strcmp(pos, "gpl") == 0 || strcmp(pos, "strings") == 0) continue;
        found += "symbol:";
        found.append(pos, marker_text_length(pos));
        found += ' ';
    }
    if (!found.empty() && found.back() == ' ') found.pop_back();
    *aliases = checked_strdup(found.c_str());
    replace_char(*aliases, '-', '_');

    const char* dep_text = static_cast<const char*>(memmem(image, size, "depends=", 8));
    *deps = dep_text ? checked_strndup(dep_text + 8, marker_text_length(dep_text + 8)) : checked_strdup("");
    replace_char(*deps, ',', ' ');
    replace_char(*deps, '-', '_');
}

int module_main(int, char** argv) {
    applet_kind = current_applet[0];
    if (applet_kind == 'l') return list_modules();

    if (applet_kind != 'i') {
        if (applet_kind == 'r') {
            // rmmod works by name; without a module tree it just has no dependencies.
            have_module_tree = chdir("/lib/modules") == 0;
        } else {
            checked_chdir("/lib/modules");
        }
    }
    struct utsname system;
    uname(&system);

    if (applet_kind == 'd') {
        char* ignored_file = nullptr;
        uint32_t opts = parse_options(argv, depmod_spec, &ignored_file);
        depmod_to_stdout = opts & DEPMOD_TO_STDOUT;
        checked_chdir(argv[optind] ? argv[optind] : system.release);
        handle_module("/", nullptr);
        return state.dep_file_written ? 0 : 1;
    }

    option_rules = "-1";
    uint32_t opts = parse_options(argv, module_spec);
    quiet = opts & MODULE_QUIET;
    removing = (opts & MODULE_REMOVE) || applet_kind == 'r';
    if (applet_kind != 'i' && have_module_tree) {
        if (applet_kind == 'r') have_module_tree = chdir(system.release) == 0;
        else checked_chdir(system.release);
    }
    char** operands = argv + optind;

    std::string joined;
    if (applet_kind != 'r') {
        for (char** arg = operands + 1; *arg; arg++) {
            joined += " \"";
            joined += *arg;
            joined += '"';
        }
        operands[1] = nullptr;
    }
    const char* options = joined.c_str();

    if (applet_kind == 'i') {
        size_t size;
        char* image = read_module_file(operands[0], INT_MAX, &size);
        if (!image) die_errno("can't read '%s'", operands[0]);
        if (syscall(SYS_init_module, image, size, options) != 0)
            die("can't insert '%s': %s", operands[0], module_error_text(errno));
        return 0;
    }

    if (have_module_tree) read_dep_file();
    for (char** arg = operands; *arg; arg++) handle_module(*arg, *options ? options + 1 : nullptr);
    return exit_status;
}
