// tar: list, extract and create ustar archives.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

#include "common/options.h"
#include "compression/gzip_io.h"
#include "compression/tar/tar.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

namespace {

// Parses the options, sets up one archive_reader from them and either hands over to create_archive
// or calls read_member_header until the archive ends. Options act mostly by choosing callbacks:
// on_header for listing, on_data for the contents, filter for operands and skip for passing over
// bytes. Sparse members left out and failed children affect the exit status only after the last
// member.
constexpr char tar_spec[] = "txC:f:Oopvkchz";
constexpr uint32_t TAR_EXTRACT = option_bit(tar_spec, 'x');
constexpr uint32_t TAR_TO_STDOUT = option_bit(tar_spec, 'O');
constexpr uint32_t TAR_NO_OWNER = option_bit(tar_spec, 'o');
constexpr uint32_t TAR_KEEP = option_bit(tar_spec, 'k');
constexpr uint32_t TAR_CREATE = option_bit(tar_spec, 'c');
constexpr uint32_t TAR_DEREFERENCE = option_bit(tar_spec, 'h');
constexpr uint32_t TAR_GZIP = option_bit(tar_spec, 'z');

// Waits for every child: the first blocking, the rest if already ended.
int wait_for_children() {
    int result = 0;
    int status;
    bool block = true;
    for (;;) {
        // Once one child has been reaped the wait no longer blocks, so a child still running gives
        // 0 and ends the loop. With no children waitpid fails and the result stays 0.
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
    // reader has static storage, so what is not set here starts as zero or null: no filter, no
    // on_header, offset 0.
    reader.flags = EXTRACT_RESTORE_TIME | EXTRACT_MAKE_PARENTS | EXTRACT_REPLACE;
    if (getuid() != 0) reader.flags |= EXTRACT_KEEP_MODE;
    reader.on_data = skip_member_data;
    reader.skip = skip_by_seek;
    char* directory = nullptr;
    char* archive_name = nullptr;
    int verbosity = 0;
    // Every -t and every -v count in one counter.
    option_rules = "--:tt:vv:c:t:x:c--tx:t--cx:x--ct";
    // -t and -v raise the same counter: -t or -xv gives 1 and prints names, -tv gives 2 and prints
    // the long form.
    uint32_t opts = parse_options(argv, tar_spec, &directory, &archive_name, &verbosity, &verbosity);
    if (verbosity == 1) reader.on_header = list_member_name;
    if (verbosity >= 2) reader.on_header = list_member_long;
    if (opts & TAR_EXTRACT) reader.on_data = extract_member;
    // Tested after -x so that -O replaces extraction when both are given.
    if (opts & TAR_TO_STDOUT) reader.on_data = copy_member_to_stdout;
    if (opts & TAR_KEEP) reader.flags &= ~EXTRACT_REPLACE;
    if (opts & TAR_NO_OWNER) reader.flags |= EXTRACT_KEEP_OWNER;

    char** operands = argv + optind;
    for (char** op = operands; *op; op++) {
        std::string text = *op;
        // name_filter counts slashes: "dir/" would match the directory's own entry but not
        // "dir/a", which "dir" does.
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        reader.accept.push_back({std::move(text), false});
    }
    if (!reader.accept.empty()) reader.filter = name_filter;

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
    // Comes after the open, so a relative archive name is resolved from the starting directory.
    if (directory) checked_chdir(directory);
    if (create) return create_archive(reader.fd, verbosity, opts & TAR_DEREFERENCE, operands, opts & TAR_GZIP);
    if (opts & TAR_GZIP) {
        start_unpack_child(reader.fd, true, gunzip_stream);
        reader.skip = skip_by_read;
    }
    while (read_member_header(reader) == 0) {}
    // Must follow the loop, as creating entries in a directory changes its modification time.
    finish_extraction();
    for (const accept_pattern& p : reader.accept)
        if (!p.matched) die("%s: not found in archive", p.text.c_str());
    int status = wait_for_children();
    if (reader.failed) {
        report_error("error exit delayed from previous errors");
        status = 1;
    }
    // A listing that could not be written is no success.
    if (fflush(stdout) != 0) die_errno("standard output");
    return status;
}
