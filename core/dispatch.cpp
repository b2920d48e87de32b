// Process entry: picks the applet from the name we were started under.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <unistd.h>

#include "common/paths.h"
#include "core/applet_table.h"
#include "core/bzip2_unpack.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

// The positions are the 4-bit codes stored in applet_install_dirs: the generator writes 0 for
// root, 1 for bin and 2 for sbin, so a new order here needs the same change there.
const char* const install_dir_strings[3] = {"/", "/bin/", "/sbin/"};

const char* applet_name(int index) { return applet_name_text + applet_name_offsets[index]; }

unsigned applet_install_dir(int index) {
    // Two applets share a byte. If the first byte is 0x21, applet 0 takes the low half, 1 for
    // "/bin/", and applet 1 takes the high half, 2 for "/sbin/".
    uint8_t pair = applet_install_dirs[index / 2];
    return (index & 1) ? pair >> 4 : pair & 0x0f;
}

// bsearch passes the key first and the array element second, so name is the plain string while
// offset points into applet_name_offsets.
static int compare_with_applet(const void* name, const void* offset) {
    return strcmp(static_cast<const char*>(name), applet_name_text + *static_cast<const uint16_t*>(offset));
}

int lookup_applet(const char* name) {
    const void* found =
        bsearch(name, applet_name_offsets, applet_count, sizeof applet_name_offsets[0], compare_with_applet);
    if (!found) return -1;
    return static_cast<int>(static_cast<const uint16_t*>(found) - applet_name_offsets);
}

static void write_text(int fd, const char* text) { write_all(fd, text, strlen(text)); }

bool unpack_usage_text(char* buffer) {
    size_t stream_size = packed_usage_size + 2;
    unsigned char* stream = static_cast<unsigned char*>(malloc_or_warn(stream_size));
    if (!stream) return false;
    stream[0] = 'B';
    stream[1] = 'Z';
    memcpy(stream + 2, packed_usage_text, packed_usage_size);
    size_t size = unpacked_usage_size + 1;
    bool unpacked = bzip2_unpack(stream, stream_size, buffer, &size);
    free(stream);
    if (!unpacked || size != unpacked_usage_size) {
        report_error("out of memory");
        return false;
    }
    buffer[size] = '\0';
    return true;
}

void show_usage_and_exit() {
    char* usage = static_cast<char*>(malloc_or_warn(unpacked_usage_size + 1));
    if (!usage || !unpack_usage_text(usage)) fatal_exit();
    int index = lookup_applet(current_applet);
    if (index < 0) fatal_exit();
    const char* text = usage;
    for (int i = 0; i < index; i++) text += strlen(text) + 1;
    write_text(STDERR_FILENO, version_banner);
    write_text(STDERR_FILENO, " multi-call binary.\n");
    if (*text == '\b') {
        write_text(STDERR_FILENO, "\nNo help available.\n\n");
    } else {
        write_text(STDERR_FILENO, "\nUsage: ");
        write_text(STDERR_FILENO, current_applet);
        write_text(STDERR_FILENO, " ");
        write_text(STDERR_FILENO, text);
        write_text(STDERR_FILENO, "\n\n");
    }
    fatal_exit();
}

// One executable serves every applet, and passwd and su are installed
// set-uid root; every other applet runs with the caller's own ids.
static void drop_borrowed_privileges(const char* name) {
    if (strcmp(name, "passwd") == 0 || strcmp(name, "su") == 0) return;
    uid_t uid, euid, suid;
    gid_t gid, egid, sgid;
    if (getresuid(&uid, &euid, &suid) != 0 || getresgid(&gid, &egid, &sgid) != 0) die_errno("getresuid");
    if (uid == euid && gid == egid) return;
    if (setresgid(gid, gid, gid) != 0) die_errno("setgid");
    if (setresuid(uid, uid, uid) != 0) die_errno("setuid");
    if (geteuid() != uid || getegid() != gid) die("can't drop privileges");
}

void run_applet_by_index(int index, char** argv) {
    int argc = 0;
    while (argv[argc]) argc++;
    exit_failure_code = 1;
    current_applet = applet_name(index);
    drop_borrowed_privileges(current_applet);
    if (argc == 2 && strcmp(argv[1], "--help") == 0 && strcmp(current_applet, "test") != 0) show_usage_and_exit();
    exit(applet_entries[index](argc, argv));
}

// Returns only if name is no applet and does not begin with "quorlin"; both callers then print the
// "applet not found" message.
void run_applet_by_name(const char* name, char** argv) {
    int index = lookup_applet(name);
    if (index >= 0) run_applet_by_index(index, argv);
    if (strncmp(name, "quorlin", 7) == 0) multi_call_main(argv);
}

[[noreturn]] static void show_full_help() {
    unsigned width = 80;
    terminal_size(STDIN_FILENO, &width, nullptr);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    write_text(STDERR_FILENO, version_banner);
    write_text(STDERR_FILENO, " multi-call binary.\n");
    write_text(STDERR_FILENO,
               "Copyright (C) 2022 the Quorlin developers.\n"
               "Licensed under the GNU General Public License version 2.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n"
               "\n"
               "Usage: quorlin [function] [arguments]...\n"
               "   or: quorlin --list[-full]\n"
               "   or: quorlin --install [-s] [DIR]\n"
               "   or: function [arguments]...\n"
               "\n"
               "\tQuorlin is a multi-call binary that combines many common Unix\n"
               "\tutilities into a single executable.  Most people will create a\n"
               "\tlink to quorlin for each function they wish to use and Quorlin\n"
               "\twill act like whatever it was invoked as.\n"
               "\n"
               "Currently defined functions:\n");
    int limit = static_cast<int>(width) - 1;
    int column = 0;
    for (unsigned i = 0; i < applet_count; i++) {
        const char* name = applet_name(static_cast<int>(i));
        int length = static_cast<int>(strlen(name));
        if (column >= limit - (length + 2)) {
            write_text(STDERR_FILENO, ",\n\t");
            column = 6;
        } else if (column == 0) {
            write_text(STDERR_FILENO, "\t");
            column = 6;
        } else {
            write_text(STDERR_FILENO, ", ");
        }
        write_text(STDERR_FILENO, name);
        column += length + 2;
    }
    write_text(STDERR_FILENO, "\n\n");
    exit(0);
}

[[noreturn]] static void list_applets(bool with_directories) {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    for (unsigned i = 0; i < applet_count; i++) {
        if (with_directories)
            write_text(STDERR_FILENO, install_dir_strings[applet_install_dir(static_cast<int>(i))] + 1);
        write_text(STDERR_FILENO, applet_name(static_cast<int>(i)));
        write_text(STDERR_FILENO, "\n");
    }
    exit(0);
}

[[noreturn]] static void install_links(char** argv) {
    char* exe_path = read_link_alloc("/proc/self/exe");
    if (!exe_path) {
        // A relative path would not do as a link target, since a symbolic link resolves it from
        // the link's own directory.
        if (!argv[0] || argv[0][0] != '/') die("'%s' is not an absolute path", argv[0] ? argv[0] : "");
        exe_path = argv[0];
    }
    bool symbolic = argv[2] && strcmp(argv[2], "-s") == 0;
    const char* dir = symbolic ? argv[3] : argv[2];
    for (unsigned i = 0; i < applet_count; i++) {
        const char* name = applet_name(static_cast<int>(i));
        // A DIR argument replaces the table's directories, so all links then land in that one
        // place.
        char* link_path = join_path(dir ? dir : install_dir_strings[applet_install_dir(static_cast<int>(i))], name);
        int result = symbolic ? symlink(exe_path, link_path) : link(exe_path, link_path);
        // A name that already exists is left as it is without a message, and a failure does not
        // stop the remaining links.
        if (result != 0 && errno != EEXIST) report_error_text(link_path);
        free(link_path);
    }
    exit(0);
}

void multi_call_main(char** argv) {
    // The listing, help and link making run with the caller's own rights.
    drop_borrowed_privileges("quorlin");
    if (!argv[1]) show_full_help();
    if (strncmp(argv[1], "--list", 6) == 0) list_applets(argv[1][6] != '\0');
    if (strcmp(argv[1], "--install") == 0) install_links(argv);
    // The applet's vector starts at its own name: "quorlin ls -l" runs ls with "ls", "-l".
    char** vector = argv + 1;
    if (strcmp(argv[1], "--help") == 0) {
        if (!argv[2]) show_full_help();
        // Rewrites "quorlin --help ls" as "ls", "--help", which run_applet_by_index recognises as
        // a request for usage.
        argv[0] = argv[2];
        argv[1] = const_cast<char*>("--help");
        argv[2] = nullptr;
        vector = argv;
    }
    current_applet = last_path_component(vector[0]);
    run_applet_by_name(current_applet, vector);
    write_text(STDERR_FILENO, current_applet);
    write_text(STDERR_FILENO, ": applet not found\n");
    fatal_exit();
}

int process_main(int argc, char** argv) {
    (void)argc;
    // Free memory above 8192 bytes at the top of the heap goes back to the kernel, and blocks from
    // 32512 bytes up are mapped separately, so freeing them returns them at once.
    mallopt(M_TRIM_THRESHOLD, 8192);
    mallopt(M_MMAP_THRESHOLD, 32512);
    current_applet = "quorlin";
    static char* empty_vector[] = {const_cast<char*>(""), nullptr};
    if (!argv || !argv[0]) argv = empty_vector;
    const char* name = argv[0];
    // Login shells are started with a dash before their name, so "-sh" must find the applet "sh".
    if (*name == '-') name++;
    current_applet = path_basename(name);
    run_applet_by_name(current_applet, argv);
    write_text(STDERR_FILENO, current_applet);
    write_text(STDERR_FILENO, ": applet not found\n");
    fatal_exit();
}
