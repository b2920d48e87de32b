// mv: rename, or copy then remove across file systems.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_tree.h"
#include "common/options.h"
#include "common/paths.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr char mv_spec[] = "finv";
constexpr uint32_t MV_F = option_bit(mv_spec, 'f'), MV_I = option_bit(mv_spec, 'i'), MV_N = option_bit(mv_spec, 'n'),
                   MV_V = option_bit(mv_spec, 'v');

bool verbose;

enum class target_kind { missing, exists, directory, error };

target_kind classify(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        // A link that leads nowhere (or in a loop) is there all the same: -n
        // and -i must not let it be replaced unasked.
        int saved = errno;
        if (lstat(path, &st) == 0) return target_kind::exists;
        if (saved == ENOENT) return target_kind::missing;
        errno = saved;
        report_error_errno("can't stat '%s'", path);
        return target_kind::error;
    }
    return S_ISDIR(st.st_mode) ? target_kind::directory : target_kind::exists;
}

// Whether source is a symbolic link to target itself: the rename would put
// the link in place of the only name of what it leads to.
bool link_to_target(const char* source, const char* target) {
    struct stat link, led_to, dest;
    return lstat(source, &link) == 0 && S_ISLNK(link.st_mode) && stat(source, &led_to) == 0 &&
           lstat(target, &dest) == 0 && !S_ISLNK(dest.st_mode) && led_to.st_dev == dest.st_dev &&
           led_to.st_ino == dest.st_ino;
}

// A free name beside path for a copy that is renamed over path when complete.
char* temporary_beside(const char* path) {
    char* copy = checked_strdup(path);
    char* slash = strrchr(copy, '/');
    if (slash) slash[1] = '\0';
    else copy[0] = '\0';
    char* name = nullptr;
    struct stat st;
    for (unsigned attempt = 0;; attempt++) {
        free(name);
        name = checked_asprintf("%s.mv%u.%u", copy, static_cast<unsigned>(getpid()), attempt);
        if (lstat(name, &st) != 0 && errno == ENOENT) break;
    }
    free(copy);
    return name;
}

// Rename failed with EXDEV: copy the tree over and remove the original.
int move_across(const char* source, const char* target, bool target_existed, int rename_errno) {
    struct stat src;
    if (lstat(source, &src) != 0) {
        errno = rename_errno;
        report_error_errno("can't rename '%s'", source);
        return 1;
    }
    if (target_existed) {
        struct stat dst;
        if (lstat(target, &dst) == 0) {
            bool src_dir = S_ISDIR(src.st_mode), dst_dir = S_ISDIR(dst.st_mode);
            if (src_dir != dst_dir) {
                report_error("can't overwrite %sdirectory with %sdirectory", src_dir ? "non-" : "",
                             src_dir ? "" : "non-");
                return 1;
            }
        }
        // An empty directory goes as rename would take it; one with
        // contents stays, and so does the source.
        if (S_ISDIR(src.st_mode)) {
            if (rmdir(target) != 0) {
                report_error_errno("can't remove '%s'", target);
                return 1;
            }
            target_existed = false;
        }
    }
    // What the target held stays until the copy is complete: the copy is
    // made under another name and renamed over it.
    char* copy_name = target_existed ? temporary_beside(target) : nullptr;
    const char* made = copy_name ? copy_name : target;
    bool copied = copy_tree(source, made, COPY_PRESERVE | COPY_RECURSIVE) == 0;
    if (copied && copy_name && rename(copy_name, target) != 0) {
        report_error_errno("can't rename '%s'", source);
        copied = false;
    }
    if (!copied) {
        // The source is whole; a partial copy beside it would only mislead.
        remove_tree(made, REMOVE_RECURSIVE | REMOVE_FORCE);
        free(copy_name);
        return 1;
    }
    free(copy_name);
    if (verbose) printf("copied '%s' -> '%s'\n", source, target);
    if (remove_tree(source, REMOVE_RECURSIVE | REMOVE_FORCE) < 0) return 1;
    if (verbose) printf("removed '%s'\n", source);
    return 0;
}

int move_one(const char* source, const char* target, target_kind kind, uint32_t opts) {
    if (kind == target_kind::error) return 1;
    if (kind != target_kind::missing) {
        if (opts & MV_N) return 0;
        if (link_to_target(source, target)) {
            report_error("'%s' and '%s' are the same file", source, target);
            return 1;
        }
        if (!(opts & MV_F) && ((opts & MV_I) || (access(target, W_OK) != 0 && isatty(STDIN_FILENO)))) {
            // The question names mv whatever the link was called.
            if (fprintf(stderr, "mv: overwrite '%s'? ", target) < 0) return 1;
            if (!ask_yes_no()) return 0;
        }
    }
    if (rename(source, target) == 0) {
        if (verbose) printf("renamed '%s' -> '%s'\n", source, target);
        return 0;
    }
    if (errno == EXDEV) return move_across(source, target, kind != target_kind::missing, errno);
    report_error_errno("can't rename '%s'", source);
    return 1;
}

}  // namespace

int mv_main(int argc, char** argv) {
    // Past a file size limit a copy must fail and clean up, not die midway.
    signal(SIGXFSZ, SIG_IGN);
    option_rules = "-2:f-in:i-fn:n-fi";
    option_long_names = "nno-clobber\0vverbose\0";
    uint32_t opts = parse_options(argv, mv_spec);
    verbose = opts & MV_V;
    char** operands = argv + optind;
    int count = argc - optind;
    char* dest = operands[count - 1];
    if (count == 2) {
        target_kind kind = classify(dest);
        if (kind == target_kind::error) return 1;
        if (kind != target_kind::directory) flush_stdout_checked_and_exit(move_one(operands[0], dest, kind, opts));
    }
    int status = 0;
    for (int i = 0; i < count - 1; i++) {
        char* target = join_path(dest, last_path_component_stripped(operands[i]));
        if (move_one(operands[i], target, classify(target), opts)) status = 1;
        free(target);
    }
    flush_stdout_checked_and_exit(status);
}
