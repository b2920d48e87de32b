// sysctl: read and write kernel parameters under /proc/sys.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/config_reader.h"
#include "common/options.h"
#include "common/paths.h"
#include "common/readers.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr char sysctl_spec[] = "+neAapw";
// -n and -e are inverted after parsing: these bits mean "on unless given".
constexpr uint32_t SHOW_KEYS = option_bit(sysctl_spec, 'n'), REPORT_UNKNOWN = option_bit(sysctl_spec, 'e'),
                   OPT_ALL_SHOWN = option_bit(sysctl_spec, 'A'), OPT_ALL = option_bit(sysctl_spec, 'a'),
                   OPT_FILE = option_bit(sysctl_spec, 'p'), OPT_WRITE = option_bit(sysctl_spec, 'w');

constexpr char sysctl_root[] = "/proc/sys";
constexpr char default_config[] = "/etc/sysctl.conf";

// Replaces as few '.' by '/' as needed for the name to exist, so a component
// that itself holds a dot (eth0.100) keeps it.
void name_to_path(char* name) {
    // Each round settles one separator. The name is cut at its dots from the right, so the longest
    // prefix that exists wins, and the search restarts after it. For
    // "net.ipv4.conf.eth0.100.rp_filter" the rounds settle "net", "net/ipv4", "net/ipv4/conf" and
    // then "net/ipv4/conf/eth0.100", which is tried before "net/ipv4/conf/eth0". The tests are
    // relative to the working directory, so the change to sysctl_root must come first.
    char* rest = name;
    for (;;) {
        char* dot = nullptr;
        for (char* p = name + strlen(name); p > rest;) {
            --p;
            if (*p != '.') continue;
            *p = '\0';
            bool exists = access(name, F_OK) == 0;
            *p = '.';
            if (exists) {
                dot = p;
                break;
            }
        }
        // No remaining prefix exists, or no dot is left. An unknown name keeps its remaining dots
        // and fails later, when it is opened.
        if (!dot) return;
        *dot = '/';
        rest = dot + 1;
    }
}

// Keys stay inside the tree: no absolute paths, no ".." components.
bool key_stays_inside(const char* path) {
    if (path[0] == '/') return false;
    // Only a component of exactly two dots is refused: "kernel/../x" fails, while "a..b" passes.
    for (const char* p = path; *p;) {
        const char* end = strchrnul(p, '/');
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

// A key the user gave that points outside the tree is refused as given.
bool refuse_outside_key(const char* text) {
    // When writing, only the part before '=' is a name, so a value may hold slashes or "..".
    size_t name_length = option_flags & OPT_WRITE ? strcspn(text, "=") : strlen(text);
    char* name = checked_strndup(text, name_length);
    bool inside = key_stays_inside(name);
    free(name);
    if (inside) return false;
    if (option_flags & OPT_WRITE) report_error("error: malformed setting '%s'", text);
    else if (option_flags & REPORT_UNKNOWN) report_error("error: '%s' is an unknown key", text);
    return true;
}

// Takes over fd and closes it on both paths. The key is repeated for each line of the value:
// "a\nb\n" under key k prints "k = a" and "k = b", and an empty value prints nothing.
int show_value(const char* key, int fd) {
    char* value = read_fd_alloc(fd, nullptr);
    close(fd);
    if (!value) {
        report_error_errno("error reading key '%s'", key);
        return 1;
    }
    for (char* line = value; *line;) {
        char* end = strchrnul(line, '\n');
        if (option_flags & SHOW_KEYS) printf("%s = ", key);
        printf("%.*s\n", static_cast<int>(end - line), line);
        line = *end ? end + 1 : end;
    }
    free(value);
    return 0;
}

// Reads or writes one parameter and returns 0 on success, 1 on failure. When writing, path must be
// a modifiable "name=value" string, and it is cut at the '=' in place. An unknown key still gives
// 1 when its message is switched off.
int handle_setting(char* path) {
    bool writing = option_flags & OPT_WRITE;
    // The key is the dotted form used in output and messages, while path keeps its slashes for
    // open().
    char* key = checked_strdup(path);
    for (char* p = key; *p; p++)
        if (*p == '/') *p = '.';
    char* value = nullptr;
    int result = 1;
    if (writing) {
        char* equals = strchr(key, '=');
        if (!equals) {
            report_error("error: '%s' must be of the form name=value", key);
            free(key);
            return 1;
        }
        *equals = '\0';
        // The value is written as given: only the name had its '/' turned into '.'.
        char* path_equals = path + (equals - key);
        *path_equals = '\0';
        // Swapping '/' for '.' keeps the length, so an offset in key is also valid in path. For
        // "net/ipv4/ip_forward=1" the '=' is at offset 19 in both, and the value starts at 20.
        // Taking the value from key would turn its slashes into dots.
        value = path_equals + 1;
        // The name is checked again because name_to_path can create a ".." component:
        // "kernel....foo" passes as a single component, then becomes "kernel/...foo" and finally
        // "kernel/../foo".
        if (key[0] == '\0' || value[0] == '\0' || !key_stays_inside(path)) {
            report_error("error: malformed setting '%s=%s'", key, value);
            free(key);
            return 1;
        }
    } else if (!key_stays_inside(path)) {
        if (option_flags & REPORT_UNKNOWN) report_error("error: '%s' is an unknown key", key);
        free(key);
        return 1;
    }
    // Parameters are files the kernel made; writing never creates one.
    int fd = open(path, writing ? O_WRONLY | O_TRUNC : O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT) {
            if (option_flags & REPORT_UNKNOWN) report_error("error: '%s' is an unknown key", key);
        } else {
            // The format supplies the common ending, giving "setting" or "reading".
            report_error_errno("error %sing key '%s'", writing ? "sett" : "read", key);
        }
    } else if (writing) {
        size_t length = strlen(value);
        if (write_all(fd, value, length) != static_cast<ssize_t>(length)) die("short write");
        close(fd);
        if (option_flags & SHOW_KEYS) printf("%s = ", key);
        printf("%s\n", value);
        result = 0;
    } else {
        result = show_value(key, fd);
    }
    free(key);
    return result;
}

// Walks a directory recursively and passes anything else to handle_setting. Settings to write go
// there directly, as do names that leave the tree, so that they are refused there and never
// listed.
int handle_path(char* path) {
    struct stat st;
    bool directory = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    if (!directory || (option_flags & OPT_WRITE) || !key_stays_inside(path)) return handle_setting(path);
    DIR* stream = opendir(path);
    if (!stream) return -1;
    // Results are combined with OR, so one failing key marks the whole walk as failed without
    // stopping it.
    int result = 0;
    while (struct dirent* entry = readdir(stream)) {
        char* child = join_subpath(path, entry->d_name);
        if (!child) continue;
        // The walk over everything starts at ".", so its first children look like "./kernel".
        // Without dropping the "./", the printed key would be "..kernel".
        char* shown = strncmp(child, "./", 2) == 0 ? child + 2 : child;
        result |= handle_path(shown);
        free(child);
    }
    closedir(stream);
    return result;
}

// Applies each name and value pair of a configuration file. It expects OPT_WRITE to be set
// already, since both refuse_outside_key and handle_setting choose their parsing by it. Results of
// single settings are not collected.
[[noreturn]] void apply_file(const char* file) {
    // The file is opened before the directory change, so a relative file name refers to the
    // caller's directory.
    config_reader* reader = config_reader_open_with(file, fopen_input_or_die);
    checked_chdir(sysctl_root);
    char* tokens[2];
    while (config_reader_next(
        reader, tokens, config_token_counts(2, 2) | config_collapse_delims | config_skip_leading | config_greedy_last,
        "# \t=")) {
        // The pair is joined as the user would have typed it, so that the check sees the name
        // before its dots are converted.
        char* setting = checked_asprintf("%s=%s", tokens[0], tokens[1]);
        bool refused = refuse_outside_key(setting);
        free(setting);
        if (refused) continue;
        // Only the name token is converted, which leaves the dots of the value alone. The setting
        // is then built again from the changed token.
        name_to_path(tokens[0]);
        setting = checked_asprintf("%s=%s", tokens[0], tokens[1]);
        handle_path(setting);
        free(setting);
    }
    config_reader_close(reader);
    flush_stdout_checked_and_exit(0);
}

}  // namespace

int sysctl_main(int argc, char** argv) {
    (void)argc;
    uint32_t flags = parse_options(argv, sysctl_spec);
    // The XOR flips both bits: without -n, SHOW_KEYS goes from 0 to 1, and with -n from 1 to 0.
    // Tests on flags below see the options as given, while the helpers see the flipped set.
    option_flags = flags ^ (SHOW_KEYS | REPORT_UNKNOWN);
    char** operands = argv + optind;
    if (flags & OPT_FILE) {
        option_flags |= OPT_WRITE;
        // Does not return, so -p takes precedence over -a and -A.
        apply_file(operands[0] ? operands[0] : default_config);
    }
    checked_chdir(sysctl_root);
    int result = 0;
    if (flags & (OPT_ALL | OPT_ALL_SHOWN)) {
        // An array rather than a literal, because handle_path takes a modifiable string.
        char everything[] = ".";
        result = handle_path(everything);
    } else {
        if (!operands[0]) show_usage_and_exit();
        for (; *operands; operands++) {
            if (refuse_outside_key(*operands)) {
                result |= 1;
                continue;
            }
            // Only the name is a path; the dots of a value stay.
            char* equals = option_flags & OPT_WRITE ? strchr(*operands, '=') : nullptr;
            // Cutting the operand here makes name_to_path see the name alone. The conversion keeps
            // the length, so the '=' can be put back at the same place.
            if (equals) *equals = '\0';
            name_to_path(*operands);
            if (equals) *equals = '=';
            result |= handle_path(*operands);
        }
    }
    check_stdout_or_die();
    return result;
}
