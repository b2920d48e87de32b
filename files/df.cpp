// df: file-system space from statfs over the mount table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mntent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statfs.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"

namespace {

// Prints one row of block totals per mounted file system, from statfs. Without operands it walks
// the mount table and shows each entry that has blocks; otherwise each operand is first resolved
// to a mount. Options, unit and exit status sit in one shared struct, so the options must be
// parsed before the first row. A failed row or operand sets the status to 1 and the rest still
// run.
constexpr char df_spec[] = "kPhm";
constexpr uint32_t DF_P = option_bit(df_spec, 'P'), DF_H = option_bit(df_spec, 'h'), DF_M = option_bit(df_spec, 'm');

struct {
    uint32_t opts;
    unsigned long unit;
    int status;
} df;

FILE* open_mounts() {
    FILE* table = setmntent("/proc/mounts", "r");
    if (!table) die_errno_text("/proc/mounts");
    return table;
}

struct mount_entry {
    std::string device;
    std::string directory;
};

// The first mount whose directory or device is the text, or whose device
// number is that of the named file (a device node counts as its own).
bool find_mount(const char* text, mount_entry* found) {
    struct stat st;
    // The text has to exist as a path, even when it would match a table entry by name alone.
    if (stat(text, &st) != 0) return false;
    dev_t wanted = (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) ? st.st_rdev : st.st_dev;
    FILE* table = open_mounts();
    bool ok = false;
    while (struct mntent* m = getmntent(table)) {
        struct stat other;
        bool match = strcmp(m->mnt_dir, text) == 0 || strcmp(m->mnt_fsname, text) == 0;
        // A source that is not a device node, such as "proc", can't match by device number here.
        if (!match && stat(m->mnt_fsname, &other) == 0 && (S_ISBLK(other.st_mode) || S_ISCHR(other.st_mode)) &&
            other.st_rdev == wanted)
            match = true;
        if (!match && stat(m->mnt_dir, &other) == 0 && other.st_dev == wanted) match = true;
        if (match) {
            *found = {m->mnt_fsname, m->mnt_dir};
            ok = true;
            break;
        }
    }
    endmntent(table);
    return ok;
}

void show_mount(const char* device, const char* directory, bool skip_empty) {
    struct statfs fs;
    if (statfs(directory, &fs) != 0) {
        report_error_text(directory);
        df.status = 1;
        return;
    }
    // Pseudo file systems report zero blocks; they are left out of the full listing but shown when
    // named.
    if (skip_empty && fs.f_blocks == 0) return;
    uint64_t total = fs.f_blocks, free_blocks = fs.f_bfree, available = fs.f_bavail;
    uint64_t used = total - free_blocks;
    uint64_t d = used + available;
    // The share is of used plus available, not of the total, and rounds to nearest. With total
    // 100, free 10 and available 5, used is 90 and d is 95, giving (9000 + 47) / 95 = 95%. A zero
    // d gives 0 rather than a division by zero.
    unsigned percent = d ? static_cast<unsigned>((used * 100 + d / 2) / d) : 0;
    int printed = printf("%-20s", device);
    // A device name over 20 characters pushes the numbers to a second line, padded to keep the
    // columns; -P keeps one line per file system.
    if (printed > 20 && !(df.opts & DF_P)) printf("\n%-20s", "");
    unsigned long block = static_cast<unsigned long>(fs.f_bsize);
    printf(" %9s ", format_size(total, block, df.unit));
    printf("%9s ", format_size(used, block, df.unit));
    printf("%9s %3u%% %s\n", format_size(available, block, df.unit), percent, directory);
}

}  // namespace

int df_main(int, char** argv) {
    option_rules = "k-m:m-k";
    df.opts = parse_options(argv, df_spec);
    df.unit = getenv("POSIXLY_CORRECT") ? 512 : (df.opts & DF_M) ? 1048576 : 1024;
    const char* title;
    char title_buffer[40];
    if (df.opts & DF_H) {
        title = "     Size";
        df.unit = 0;
    } else {
        snprintf(title_buffer, sizeof title_buffer, "%s-blocks", format_size(df.unit, 0, (df.opts & DF_P) ? 1 : 0));
        title = title_buffer;
    }
    printf("Filesystem           %-15sUsed Available %s Mounted on\n", title, (df.opts & DF_P) ? "Capacity" : "Use%");
    argv += optind;
    if (!*argv) {
        FILE* table = open_mounts();
        while (struct mntent* m = getmntent(table)) show_mount(m->mnt_fsname, m->mnt_dir, true);
        endmntent(table);
    } else {
        for (; *argv; argv++) {
            mount_entry entry;
            if (!find_mount(*argv, &entry)) {
                report_error("%s: can't find mount point", *argv);
                df.status = 1;
                continue;
            }
            show_mount(entry.device.c_str(), entry.directory.c_str(), false);
        }
    }
    flush_stdout_checked_and_exit(df.status);
}
