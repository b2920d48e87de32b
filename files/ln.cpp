// ln: hard and symbolic links, with optional backups.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/options.h"
#include "common/paths.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr char ln_spec[] = "sfnbS:vTLP";
constexpr uint32_t LN_S = option_bit(ln_spec, 's'), LN_F = option_bit(ln_spec, 'f'), LN_N = option_bit(ln_spec, 'n'),
                   LN_B = option_bit(ln_spec, 'b'), LN_V = option_bit(ln_spec, 'v'), LN_T = option_bit(ln_spec, 'T'),
                   LN_L = option_bit(ln_spec, 'L');

// Whether a and b name one directory entry (the same file under the same
// name in the same directory): removing b to make room would lose a.
bool same_entry(const char* a, const char* b) {
    struct stat sa, sb;
    if (lstat(a, &sa) != 0 || lstat(b, &sb) != 0 || sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
    char* copy_a = checked_strdup(a);
    char* copy_b = checked_strdup(b);
    // Two hard links share an inode but may be separate entries, so the names must match as well,
    // and then the parent directories.
    bool same = strcmp(last_path_component_stripped(copy_a), last_path_component_stripped(copy_b)) == 0;
    if (same) {
        // The copies may have been altered by the stripping above, and dirname may alter its
        // argument too, so both are refilled. "x" and "./x" then both yield "." and compare equal.
        strcpy(copy_a, a);
        strcpy(copy_b, b);
        struct stat pa, pb;
        same = stat(dirname(copy_a), &pa) == 0 && stat(dirname(copy_b), &pb) == 0 && pa.st_dev == pb.st_dev &&
               pa.st_ino == pb.st_ino;
    }
    free(copy_a);
    free(copy_b);
    return same;
}

// Makes the link under a free temporary name beside link_name, then renames
// it over link_name: a link that cannot be made (across file systems, to a
// directory) leaves the old file in place. errno describes a failure.
int replace_with_link(const char* source, const char* link_name, bool symbolic, int link_flags) {
    char* directory_copy = checked_strdup(link_name);
    const char* directory = dirname(directory_copy);
    int made = -1;
    char* temporary = nullptr;
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        free(temporary);
        temporary = checked_asprintf("%s/.ln%u.%u", directory, static_cast<unsigned>(getpid()), attempt);
        made = symbolic ? symlink(source, temporary) : linkat(AT_FDCWD, source, AT_FDCWD, temporary, link_flags);
        if (made == 0 || errno != EEXIST) break;
    }
    free(directory_copy);
    if (made == 0) {
        made = rename(temporary, link_name);
        int saved = errno;
        // A rename between two names of one file does nothing: the name made
        // here is then still there.
        struct stat st;
        if (made != 0 || lstat(temporary, &st) == 0) unlink(temporary);
        errno = saved;
    }
    free(temporary);
    return made;
}

}  // namespace

int ln_main(int argc, char** argv) {
    // The last of -L (link what a link leads to) and -P (the link itself) wins.
    option_rules = "-1:L-P:P-L";
    const char* suffix = "~";
    char* suffix_arg = nullptr;
    uint32_t opts = parse_options(argv, ln_spec, &suffix_arg);
    if (suffix_arg) suffix = suffix_arg;
    char** operands = argv + optind;
    int count = argc - optind;
    char* target = operands[count - 1];
    int sources = count - 1;
    char* own_name = nullptr;
    // -T: the last operand is the link's own name, even when it is a directory.
    if ((opts & LN_T) && count != 2) show_usage_and_exit();
    if (count == 1) {
        // One operand: link it into the current directory under its own name.
        own_name = checked_strdup(operands[0]);
        target = last_path_component_stripped(own_name);
        sources = 1;
    }
    // Several sources go into a directory, never one after another onto one name.
    struct stat target_st;
    if (sources > 1 && (stat(target, &target_st) != 0 || !S_ISDIR(target_st.st_mode))) {
        report_error("target '%s' is not a directory", target);
        return 1;
    }
    int status = 0;
    for (int i = 0; i < sources; i++) {
        char* source = operands[i];
        struct stat st;
        char* link_name = target;
        bool is_dir =
            !(opts & LN_T) && ((opts & LN_N) ? lstat(target, &st) : stat(target, &st)) == 0 && S_ISDIR(st.st_mode);
        if (is_dir) {
            char* copy = checked_strdup(source);
            link_name = join_path(target, last_path_component_stripped(copy));
            free(copy);
        }
        if (!(opts & LN_S) && stat(source, &st) != 0 && !(lstat(source, &st) == 0 && S_ISLNK(st.st_mode))) {
            report_error_text(source);
            status = 1;
        } else {
            bool ok = true;
            bool replace = false;    // -f over an existing name
            char* backup = nullptr;  // the name the old link name went to
            if ((opts & (LN_B | LN_F)) && same_entry(source, link_name)) {
                report_error("'%s' and '%s' are the same file", source, link_name);
                ok = false;
            } else if (opts & LN_B) {
                backup = checked_asprintf("%s%s", link_name, suffix);
                if (rename(link_name, backup) != 0) {
                    if (errno != ENOENT) {
                        report_error_text(link_name);
                        ok = false;
                    }
                    free(backup);
                    backup = nullptr;
                }
                if (ok) unlink(link_name);
            } else if (opts & LN_F) {
                replace = lstat(link_name, &st) == 0;
            }
            int flags = (opts & LN_L) ? AT_SYMLINK_FOLLOW : 0;
            bool symbolic = opts & LN_S;
            if (ok && (replace    ? replace_with_link(source, link_name, symbolic, flags)
                       : symbolic ? symlink(source, link_name)
                                  : linkat(AT_FDCWD, source, AT_FDCWD, link_name, flags)) != 0) {
                report_error_text(link_name);
                ok = false;
            }
            if (ok && (opts & LN_V)) {
                if (backup) printf("'%s' ~ ", backup);
                printf("'%s' %s '%s'\n", link_name, (opts & LN_S) ? "->" : "=>", source);
            }
            free(backup);
            if (!ok) status = 1;
        }
        if (link_name != target) free(link_name);
    }
    free(own_name);
    flush_stdout_checked_and_exit(status);
}
