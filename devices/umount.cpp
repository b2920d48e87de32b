// umount: detach filesystems by mount point or device.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mntent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/options.h"
#include "common/paths.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "devices/mount_table.h"

namespace {

// Detaches mounts named by mount point or device, or all mounts of the chosen types. The mount
// table is read once into a linked list, newest first, and the main function picks entries from it
// and passes each to one routine that unmounts, retries with flags or remounts read-only. The done
// mark in each entry keeps one mount from being tried twice. The option bits and retry flags are
// globals that must be set before the first unmount.
struct mounted {
    mounted* next;
    char* source;
    char* target;
    char* options;
    bool done;
};

// The letters d, n, v and i are accepted but have no constant below, so they change nothing here.
constexpr char umount_spec[] = "fldDnravt:i";
constexpr uint32_t OPT_f = option_bit(umount_spec, 'f'), OPT_l = option_bit(umount_spec, 'l'),
                   OPT_D = option_bit(umount_spec, 'D'), OPT_r = option_bit(umount_spec, 'r'),
                   OPT_a = option_bit(umount_spec, 'a'), OPT_t = option_bit(umount_spec, 't');

uint32_t opts;
int retry_flags;

// The mounts of the listed types, the most recent first; null when none or unreadable.
mounted* read_mounts(const char* type_list, bool must_open) {
    FILE* table = setmntent(proc_mounts_path, "r");
    if (!table) {
        // Only -a cannot work without the table; otherwise an empty list is enough and operands
        // are used as given.
        if (must_open) die_errno("can't open '%s'", proc_mounts_path);
        return nullptr;
    }
    mounted* head = nullptr;
    mntent m;
    static char buffer[mount_line_size];
    while (getmntent_r(table, &m, buffer, sizeof buffer)) {
        if (!match_type_list(m.mnt_type, type_list)) continue;
        auto* item = static_cast<mounted*>(checked_zalloc(sizeof(mounted)));
        // The entry's strings point into the static buffer, which the next read overwrites, so
        // each is copied.
        item->source = checked_strdup(m.mnt_fsname);
        item->target = checked_strdup(m.mnt_dir);
        item->options = checked_strdup(m.mnt_opts);
        // Prepending reverses the table: /, /a, /a/b becomes /a/b, /a, /, so nested mounts go
        // before their parents.
        item->next = head;
        head = item;
    }
    endmntent(table);
    return head;
}

// Returns false when the target stays mounted.
bool unmount_target(const char* target, mounted* entry) {
    // Marked before the attempt, so a failed entry is not picked again either.
    if (entry) entry->done = true;
    int rc = umount(target);
    if (rc != 0 && retry_flags) rc = umount2(target, retry_flags);
    if (rc != 0) {
        if ((opts & OPT_r) && errno == EBUSY && entry) {
            // A plain remount resets nosuid, nodev and noexec: give them again.
            uint32_t keep = mount_options_to_flags(entry->options, nullptr) & (MS_NOSUID | MS_NODEV | MS_NOEXEC);
            if (mount(entry->source, entry->target, nullptr, MS_REMOUNT | MS_RDONLY | keep, nullptr) == 0) {
                report_error("%s busy - remounted read-only", entry->source);
                // Counts as success although the target is still mounted, and skips the loop
                // device release.
                return true;
            }
            report_error("can't remount %s read-only", entry->source);
            return false;
        }
        report_error_errno("can't %sumount %s", retry_flags ? "forcibly " : "", target);
        return false;
    }
    if (!(opts & OPT_D) && entry) release_loop_device(entry->source);
    return true;
}

}  // namespace

int umount_main(int, char** argv) {
    char* type_list = nullptr;
    opts = parse_options(argv, umount_spec, &type_list);
    if (opts & OPT_f) retry_flags = MNT_FORCE;
    // Assigned after -f, so -l wins when both are given.
    if (opts & OPT_l) retry_flags = MNT_DETACH;
    char** operands = argv + optind;
    bool all = opts & OPT_a;
    mounted* list = read_mounts(type_list, all);
    bool failed = false;

    if (all) {
        for (mounted* m = list; m; m = m->next)
            if (!unmount_target(m->target, m)) failed = true;
        return failed;
    }
    if (!*operands) {
        if (!(opts & OPT_t)) show_usage_and_exit();
        // -t alone: the most recent mount of that type.
        if (list && !unmount_target(list->target, list)) failed = true;
        return failed;
    }
    for (; *operands; ++operands) {
        const char* operand = *operands;
        char* real = canonical_path_alloc(operand);
        const char* name = real ? real : operand;
        mounted* entry = nullptr;
        // Takes the newest match not yet tried, so naming a stacked mount point twice removes two
        // layers.
        for (mounted* m = list; m && !entry; m = m->next)
            if (!m->done && (strcmp(m->target, name) == 0 || strcmp(m->source, name) == 0)) entry = m;
        const char* target = entry ? entry->target : operand;
        if (!unmount_target(target, entry)) failed = true;
        struct stat st;
        // A device: every other mount of it goes too.
        if (entry && stat(name, &st) == 0 && S_ISBLK(st.st_mode)) {
            // The search above took the first match, so the remaining older mounts follow it.
            for (mounted* m = entry->next; m; m = m->next)
                if (!m->done && strcmp(m->source, entry->source) == 0 && !unmount_target(m->target, m)) failed = true;
        }
        // name may point into real, so it is freed only after the last use.
        free(real);
    }
    return failed;
}
