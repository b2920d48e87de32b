// tar: list, extract and create ustar archives.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/options.h"
#include "compression/gzip_io.h"
#include "compression/tar/tar.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

namespace {

enum : uint32_t {
    TAR_LIST = 1 << 0,
    TAR_EXTRACT = 1 << 1,
    TAR_DIRECTORY = 1 << 2,
    TAR_FILE = 1 << 3,
    TAR_TO_STDOUT = 1 << 4,
    TAR_NO_OWNER = 1 << 5,
    TAR_PERMISSIONS = 1 << 6,
    TAR_VERBOSE = 1 << 7,
    TAR_KEEP = 1 << 8,
    TAR_CREATE = 1 << 9,
    TAR_DEREFERENCE = 1 << 10,
    TAR_GZIP = 1 << 11,
};

// Waits for every child: the first blocking, the rest if already ended.
int wait_for_children() {
    int result = 0;
    int status;
    bool block = true;
    for (;;) {
        pid_t pid = waitpid(-1, &status, block ? 0 : WNOHANG);
        if (pid < 0 && errno == EINTR) continue;
        if (pid <= 0) break;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = 1;
        block = false;
    }
    unpack_child_pid = 0;
    return result;
}

// The run's reader: its lists live as long as the applet.
archive_reader reader;

}  // namespace

int tar_main(int, char** argv) {
    reader.flags = EXTRACT_RESTORE_TIME | EXTRACT_MAKE_PARENTS | EXTRACT_REPLACE;
    if (getuid() != 0) reader.flags |= EXTRACT_KEEP_MODE;
    reader.on_data = skip_member_data;
    reader.skip = skip_by_seek;
    char* directory = nullptr;
    char* archive_name = nullptr;
    int verbosity = 0;
    // Every -t and every -v count in one counter.
    option_rules = "--:tt:vv:c:t:x:c--tx:t--cx:x--ct";
    uint32_t opts = parse_options(argv, "txC:f:Oopvkchz", &directory, &archive_name, &verbosity, &verbosity);
    if (verbosity == 1) reader.on_header = list_member_name;
    if (verbosity >= 2) reader.on_header = list_member_long;
    if (opts & TAR_EXTRACT) reader.on_data = extract_member;
    if (opts & TAR_TO_STDOUT) reader.on_data = copy_member_to_stdout;
    if (opts & TAR_KEEP) reader.flags &= ~EXTRACT_REPLACE;
    if (opts & TAR_NO_OWNER) reader.flags |= EXTRACT_KEEP_OWNER;

    char** operands = argv + optind;
    accept_pattern** tail = &reader.accept;
    for (char** op = operands; *op; op++) {
        char* text = checked_strdup(*op);
        size_t length = strlen(text);
        if (length > 1 && text[length - 1] == '/') text[length - 1] = '\0';
        accept_pattern* p = static_cast<accept_pattern*>(checked_zalloc(sizeof(accept_pattern)));
        p->text = text;
        *tail = p;
        tail = &p->next;
    }
    if (reader.accept) reader.filter = name_filter;

    bool create = opts & TAR_CREATE;
    if (create && !*operands) die("empty archive");
    if (!archive_name || strcmp(archive_name, "-") == 0) {
        reader.fd = create ? STDOUT_FILENO : STDIN_FILENO;
        reader.skip = skip_by_read;
    } else if (create) {
        reader.fd = checked_open(archive_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    } else if (opts & TAR_GZIP) {
        reader.fd = checked_open(archive_name, O_RDONLY);
    } else {
        reader.fd = open_maybe_gzipped(archive_name);
        if (reader.fd < 0) die_errno("can't open '%s'", archive_name);
    }
    if (directory) checked_chdir(directory);
    if (create) return create_archive(reader.fd, verbosity, opts & TAR_DEREFERENCE, operands, opts & TAR_GZIP);
    if (opts & TAR_GZIP) {
        start_unpack_child(reader.fd, true, gunzip_stream);
        reader.skip = skip_by_read;
    }
    while (read_member_header(reader) == 0) {}
    for (accept_pattern* p = reader.accept; p; p = p->next)
        if (!p->matched) die("%s: not found in archive", p->text);
    return wait_for_children();
}
