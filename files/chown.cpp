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
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// The letter 001 is --reference, which has no short form.
constexpr char chown_spec[] = "RhHLP\001:";
constexpr uint32_t CHOWN_R = option_bit(chown_spec, 'R'), CHOWN_H = option_bit(chown_spec, 'h'),
                   CHOWN_FOLLOW_TOP = option_bit(chown_spec, 'H'), CHOWN_FOLLOW = option_bit(chown_spec, 'L'),
                   CHOWN_FOLLOW_NONE = option_bit(chown_spec, 'P'), CHOWN_REFERENCE = option_bit(chown_spec, '\001');

struct {
    uid_t uid;
    gid_t gid;
    bool links_themselves;  // -h, or -R with -P: every link is changed itself
    bool recursive;
} change;

// A decimal id, or a name that must exist.
uid_t user_id_or_die(const char* text) {
    char* end;
    // A number is taken as it is, with no check that an account has it; the name lookup runs only
    // when the scan fails or consumes nothing.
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
    // An id of -1 means "leave unchanged", so ":staff" sets only the group and "bob" only the
    // user.
    change.uid = static_cast<uid_t>(-1);
    change.gid = static_cast<gid_t>(-1);
    char* dot = strchr(text, '.');
    // The first dot is rewritten in place, so "bob.staff" is read as "bob:staff".
    if (dot) *dot = ':';
    char* colon = strchr(text, ':');
    if (!colon) {
        change.uid = user_id_or_die(text);
    } else if (colon == text) {
        change.gid = group_id_or_die(text + 1);
    } else if (colon[1] == '\0') {
        *colon = '\0';
        // A trailing colon, as in "bob:", asks for the user's own login group. If no such name
        // exists, a number like "1000:" works too, but needs an account record to supply the
        // group.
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
        // lchown acts on the entry that st describes, so an unset id can be filled from it without
        // changing anything.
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
    // A directory that fails during a recursive walk is not named here, but the 0 still reaches
    // the exit status.
    if (!(change.recursive && S_ISDIR(st->st_mode))) report_error_text(path);
    return 0;
}

}  // namespace

int chown_main(int, char** argv) {
    char* reference = nullptr;
    // The last of -H (follow links named as operands), -L (follow all) and
    // -P (follow none) wins; they matter only with -R.
    option_rules = "-1:H-LP:L-HP:P-HL";
    option_long_names = "\001reference\0";
    uint32_t opts = parse_options(argv, chown_spec, &reference);
    change.recursive = opts & CHOWN_R;
    change.links_themselves = (opts & CHOWN_H) || (change.recursive && (opts & CHOWN_FOLLOW_NONE));
    char** operands = argv + optind;
    if (opts & CHOWN_REFERENCE) {
        // The owner and group of another file instead of an owner text.
        struct stat st;
        checked_stat(reference, &st);
        change.uid = st.st_uid;
        change.gid = st.st_gid;
    } else {
        if (!operands[1]) show_usage_and_exit();
        parse_owner_text(checked_strdup(*operands++));
    }
    uint32_t flags = walk_depth_first;
    if (change.recursive) {
        flags |= walk_recurse;
        if (opts & CHOWN_FOLLOW) flags |= walk_follow_links;
        if (opts & CHOWN_FOLLOW_TOP) flags |= walk_follow_top;
    }
    int status = 0;
    for (char** file = operands; *file; file++)
        if (!walk_tree(*file, flags, change_owner, change_owner, nullptr, 0)) status = 1;
    return status;
}
