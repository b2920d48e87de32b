// chown: change owner and group, with -R through the tree.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/accounts.h"
#include "common/file_tree.h"
#include "common/numbers.h"
#include "common/options.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr char chown_spec[] = "Rh";
constexpr uint32_t CHOWN_R = option_bit(chown_spec, 'R'), CHOWN_H = option_bit(chown_spec, 'h');

struct {
    uid_t uid;
    gid_t gid;
    bool links_themselves;
    bool recursive;
} change;

// A decimal id, or a name that must exist.
uid_t user_id_or_die(const char* text) {
    char* end;
    uint32_t value = scan_unsigned(text, &end, 10);
    if (errno == 0 && end != text) return value;
    return checked_user_by_name(text)->uid;
}

gid_t group_id_or_die(const char* text) {
    char* end;
    uint32_t value = scan_unsigned(text, &end, 10);
    if (errno == 0 && end != text) return value;
    return checked_group_by_name(text)->gid;
}

void parse_owner_text(char* text) {
    change.uid = static_cast<uid_t>(-1);
    change.gid = static_cast<gid_t>(-1);
    char* dot = strchr(text, '.');
    if (dot) *dot = ':';
    char* colon = strchr(text, ':');
    if (!colon) {
        change.uid = user_id_or_die(text);
    } else if (colon == text) {
        change.gid = group_id_or_die(text + 1);
    } else if (colon[1] == '\0') {
        *colon = '\0';
        const user_record* user = user_by_name(text);
        if (user) {
            change.uid = user->uid;
            change.gid = user->gid;
        } else {
            change.uid = user_id_or_die(text);
            const user_record* by_id = user_by_uid(change.uid);
            if (!by_id) die("unknown user %s", text);
            change.gid = by_id->gid;
        }
        *colon = ':';
    } else {
        owner_ids ids;
        parse_owner_or_die(text, true, &ids);
        change.uid = ids.uid;
        change.gid = ids.gid;
    }
}

int change_owner(const char* path, const struct stat* st, void*, int depth) {
    // Links met inside the tree are changed themselves, never their targets;
    // a link named on the command line is followed unless -h.
    bool on_link = change.links_themselves || (depth > 0 && S_ISLNK(st->st_mode));
    int result;
    if (on_link) {
        uid_t uid = change.uid == static_cast<uid_t>(-1) ? st->st_uid : change.uid;
        gid_t gid = change.gid == static_cast<gid_t>(-1) ? st->st_gid : change.gid;
        result = lchown(path, uid, gid);
    } else {
        // Unset ids pass through as -1, so a link's own ids never reach its target.
        uid_t uid = change.uid;
        gid_t gid = change.gid;
        if (!S_ISLNK(st->st_mode)) {
            if (uid == static_cast<uid_t>(-1)) uid = st->st_uid;
            if (gid == static_cast<gid_t>(-1)) gid = st->st_gid;
        }
        result = chown(path, uid, gid);
    }
    if (result == 0) return 1;
    if (!(change.recursive && S_ISDIR(st->st_mode))) report_error_text(path);
    return 0;
}

}  // namespace

int chown_main(int, char** argv) {
    option_rules = "-2";
    uint32_t opts = parse_options(argv, chown_spec);
    change.links_themselves = opts & CHOWN_H;
    change.recursive = opts & CHOWN_R;
    char** operands = argv + optind;
    char* owner = checked_strdup(operands[0]);
    parse_owner_text(owner);
    uint32_t flags = walk_depth_first | (change.recursive ? uint32_t{walk_recurse} : 0u);
    int status = 0;
    for (char** file = operands + 1; *file; file++)
        if (!walk_tree(*file, flags, change_owner, change_owner, nullptr, 0)) status = 1;
    free(owner);
    return status;
}
