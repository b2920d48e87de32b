// Account records straight from /etc/passwd and /etc/group, one line at a
// time through a small buffer; the first matching entry wins.
#include "common/accounts.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

#include "common/numbers.h"
#include "core/messages.h"
#include "core/wrappers.h"

// Both paths are variables read at each fopen, so a new value takes effect at the next lookup.
const char* passwd_file_path = "/etc/passwd";
const char* group_file_path = "/etc/group";

namespace {

// Leaves room for 254 characters plus newline and terminator. For groups the member pointers must
// fit in what the line leaves over.
constexpr size_t line_buffer_size = 256;

// A decimal number ending at ':' (or at the end when last is set); advances *p.
bool take_id(char** p, bool last, unsigned* id) {
    char* s = *p;
    // Refuses an empty field as well as a sign or a blank.
    if (*s < '0' || *s > '9') return false;
    uint64_t value = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        value = value * 10 + static_cast<unsigned>(*s - '0');
        // Checked after each digit, so the 64-bit value cannot wrap however long the number is.
        // 4294967295 passes and 4294967296 fails.
        if (value > UINT32_MAX) return false;
    }
    if (last ? *s != '\0' : *s != ':') return false;
    *id = static_cast<unsigned>(value);
    *p = last ? s : s + 1;
    return true;
}

// The text up to the next ':', cut there; null when there is none.
char* take_field(char** p) {
    char* start = *p;
    char* colon = strchr(start, ':');
    if (!colon) return nullptr;
    *colon = '\0';
    *p = colon + 1;
    return start;
}

bool is_space_like(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Reads the next usable line into buffer: skips blank-led, comment and
// over-long lines. False at end of file.
bool next_line(FILE* file, char* buffer, size_t size) {
    while (fgets(buffer, static_cast<int>(size), file)) {
        size_t len = strlen(buffer);
        bool complete = len > 0 && buffer[len - 1] == '\n';
        // A missing newline is fine on the last line of the file; anywhere else it means the
        // buffer was too small.
        if (!complete && !feof(file)) {
            // Too long: drop the rest of it too.
            int c;
            // Without this the tail of a long line would be read as a line of its own and could
            // pass for a record.
            while ((c = getc(file)) != EOF && c != '\n') {}
            continue;
        }
        if (complete) buffer[--len] = '\0';
        unsigned char first = static_cast<unsigned char>(buffer[0]);
        if (first == '\0' || first == '#' || is_space_like(first)) continue;
        return true;
    }
    return false;
}

// Static records with their line buffers; the group member array shares
// its buffer with the line.
struct {
    // The record's strings point into line, so the next user lookup overwrites an earlier result.
    // Users and groups have separate slots, and a group lookup leaves a user record intact.
    user_record record;
    char line[line_buffer_size];
} user_slot;

struct {
    group_record record;
    // Aligned because the tail of this buffer is used as an array of pointers.
    alignas(char*) char line[line_buffer_size];
} group_slot;

using user_match = bool (*)(const user_record*, const void*);
using group_match = bool (*)(const group_record*, const void*);

// Returns null both when the file cannot be opened and when nothing matches. Malformed lines are
// passed over. The result lives in user_slot, so it stays valid after fclose.
const user_record* find_user(user_match match, const void* key) {
    FILE* file = fopen(passwd_file_path, "re");
    if (!file) return nullptr;
    const user_record* found = nullptr;
    while (next_line(file, user_slot.line, sizeof user_slot.line)) {
        if (!parse_passwd_line(user_slot.line, &user_slot.record)) continue;
        if (match(&user_slot.record, key)) {
            found = &user_slot.record;
            break;
        }
    }
    fclose(file);
    return found;
}

bool parse_group_in_buffer(char* line, group_record* group) {
    // Rounds the line's length with its terminator up to a pointer boundary. With 8-byte pointers
    // a 20-character line uses 21 bytes, rounded to 24, which leaves (256 - 24) / 8 = 29 slots,
    // enough for 28 members and the closing null.
    size_t used = (strlen(line) + 1 + sizeof(char*) - 1) / sizeof(char*) * sizeof(char*);
    size_t slots = used < line_buffer_size ? (line_buffer_size - used) / sizeof(char*) : 0;
    return parse_group_line(line, group, reinterpret_cast<char**>(line + used), slots);
}

// Each call reads the file from the start; visit returns true to stop.
const group_record* scan_groups(group_match match, const void* key) {
    FILE* file = fopen(group_file_path, "re");
    if (!file) return nullptr;
    const group_record* found = nullptr;
    while (next_line(file, group_slot.line, sizeof group_slot.line)) {
        if (!parse_group_in_buffer(group_slot.line, &group_slot.record)) continue;
        if (match(&group_slot.record, key)) {
            found = &group_slot.record;
            break;
        }
    }
    fclose(file);
    return found;
}

// The key's real type depends on the matcher: the name matchers take the string itself, the number
// matchers a pointer to the id.
bool user_named(const user_record* u, const void* key) { return strcmp(u->name, static_cast<const char*>(key)) == 0; }
bool user_numbered(const user_record* u, const void* key) { return u->uid == *static_cast<const uid_t*>(key); }
bool group_named(const group_record* g, const void* key) { return strcmp(g->name, static_cast<const char*>(key)) == 0; }
bool group_numbered(const group_record* g, const void* key) { return g->gid == *static_cast<const gid_t*>(key); }

// A whole decimal text as an id; false otherwise.
bool id_from_text(const char* text, unsigned* id) {
    char* end;
    uint32_t value = scan_unsigned(text, &end, 10);
    // scan_unsigned reports through errno, so no call that may change errno can come between the
    // scan and this test.
    if (errno != 0 || end == text) return false;
    *id = value;
    return true;
}

}  // namespace

// Cuts the line in place and points the fields into it, so line must outlive the record. Fields
// are filled as they are found, so user means something only after true. Empty password, comment,
// home and shell fields are accepted, an empty name is not.
bool parse_passwd_line(char* line, user_record* user) {
    char* p = line;
    unsigned uid, gid;
    if (!(user->name = take_field(&p)) || !*user->name) return false;
    if (!(user->password = take_field(&p))) return false;
    if (!take_id(&p, false, &uid) || !take_id(&p, false, &gid)) return false;
    if (!(user->comment = take_field(&p)) || !(user->home = take_field(&p))) return false;
    // The shell is the last field, so one more colon means too many fields.
    if (strchr(p, ':')) return false;
    user->shell = p;
    user->uid = uid;
    user->gid = gid;
    return true;
}

bool parse_group_line(char* line, group_record* group, char** member_space, size_t member_slots) {
    char* p = line;
    unsigned gid;
    if (!(group->name = take_field(&p)) || !*group->name) return false;
    if (!(group->password = take_field(&p))) return false;
    if (!take_id(&p, false, &gid)) return false;
    if (strchr(p, ':')) return false;
    group->gid = gid;
    size_t count = 0;
    if (*p) {
        for (;;) {
            // Refuses an empty member, as in "a,,b" or "a,", and one that starts with a blank.
            if (*p == '\0' || *p == ',' || is_space_like(static_cast<unsigned char>(*p))) return false;
            // Keeps one slot for the closing null, so 3 slots hold 2 members. One member too many
            // rejects the whole line, and lookups then behave as if the group did not exist.
            if (count + 1 >= member_slots) return false;
            member_space[count++] = p;
            char* comma = strchr(p, ',');
            if (!comma) break;
            *comma = '\0';
            p = comma + 1;
        }
    }
    // Matters when there are no members and no slots: even an empty list needs room for its null.
    if (count >= member_slots) return false;
    member_space[count] = nullptr;
    group->members = member_space;
    return true;
}

const user_record* user_by_name(const char* name) { return find_user(user_named, name); }
const user_record* user_by_uid(uid_t uid) { return find_user(user_numbered, &uid); }
const group_record* group_by_name(const char* name) { return scan_groups(group_named, name); }
const group_record* group_by_gid(gid_t gid) { return scan_groups(group_numbered, &gid); }

// The result is either a name inside user_slot or the static number, so a later call may overwrite
// it; copy it to keep it. Twelve bytes hold the ten digits of the largest 32-bit id and the
// terminator.
const char* user_name_or_number(uid_t uid) {
    static char number[12];
    const user_record* user = user_by_uid(uid);
    if (user) return user->name;
    snprintf(number, sizeof number, "%u", static_cast<unsigned>(uid));
    return number;
}

const char* group_name_or_number(gid_t gid) {
    static char number[12];
    const group_record* group = group_by_gid(gid);
    if (group) return group->name;
    snprintf(number, sizeof number, "%u", static_cast<unsigned>(gid));
    return number;
}

// Callers use the result without a null check, which relies on die not returning.
const user_record* checked_user_by_name(const char* name) {
    const user_record* user = user_by_name(name);
    if (!user) die("unknown user %s", name);
    return user;
}

const group_record* checked_group_by_name(const char* name) {
    const group_record* group = group_by_name(name);
    if (!group) die("unknown group %s", name);
    return group;
}

const user_record* checked_user_by_uid(uid_t uid) {
    const user_record* user = user_by_uid(uid);
    if (!user) die("unknown uid %u", static_cast<unsigned>(uid));
    return user;
}

const group_record* checked_group_by_gid(gid_t gid) {
    const group_record* group = group_by_gid(gid);
    if (!group) die("unknown gid %u", static_cast<unsigned>(gid));
    return group;
}

const char* checked_user_name(uid_t uid) { return checked_user_by_uid(uid)->name; }
const char* checked_group_name(gid_t gid) { return checked_group_by_gid(gid)->name; }

// A number is tried first and is not looked up, so it need not belong to an account, and an
// account whose name is all digits cannot be reached by name here.
uid_t checked_uid_from_text(const char* text) {
    unsigned id;
    if (id_from_text(text, &id)) return id;
    return checked_user_by_name(text)->uid;
}

gid_t checked_gid_from_text(const char* text) {
    unsigned id;
    if (id_from_text(text, &id)) return id;
    return checked_group_by_name(text)->gid;
}

// Puts the primary group first, then each other group that names the user, in file order. The
// tests' bob, with primary 1001, gets 1001 10 50. If the file cannot be opened, the list is just
// the primary. The scan reuses group_slot, so an earlier group record is lost.
std::vector<gid_t> user_group_list(const char* user, gid_t primary) {
    std::vector<gid_t> list = {primary};
    FILE* file = fopen(group_file_path, "re");
    if (file) {
        while (next_line(file, group_slot.line, sizeof group_slot.line)) {
            if (!parse_group_in_buffer(group_slot.line, &group_slot.record)) continue;
            const group_record* group = &group_slot.record;
            // The primary is already in the list and would otherwise appear twice when the user is
            // also named as its member.
            if (group->gid == primary) continue;
            for (char** member = group->members; *member; member++) {
                if (strcmp(*member, user) != 0) continue;
                list.push_back(group->gid);
                // A user named twice in one group still adds its gid once.
                break;
            }
        }
        fclose(file);
    }
    return list;
}

// setgroups replaces the process's whole supplementary list and needs privilege, so call this
// before giving up root and check the result for -1.
int set_user_groups(const char* user, gid_t primary) {
    std::vector<gid_t> list = user_group_list(user, primary);
    return setgroups(list.size(), list.data());
}

void parse_owner_or_die(const char* text, bool numbers_allowed, owner_ids* ids) {
    char* copy = checked_strdup(text);
    // Splits at the last colon. With the tests' ids, "bob" gives 1001 and his primary group 1001,
    // while "bob:50" gives 1001 and 50.
    char* group_part = strrchr(copy, ':');
    if (group_part) *group_part++ = '\0';
    unsigned id;
    if (numbers_allowed && id_from_text(copy, &id)) {
        ids->uid = id;
        const user_record* user = user_by_uid(id);
        // A number with no account serves as its own group, so "1234" gives uid 1234 and gid 1234.
        ids->gid = user ? user->gid : id;
    } else {
        const user_record* user = user_by_name(copy);
        if (!user) die("unknown user/group %s", text);
        ids->uid = user->uid;
        ids->gid = user->gid;
    }
    if (group_part) {
        // numbers_allowed governs only the user part; a numeric group is accepted either way and
        // replaces the gid chosen above.
        if (id_from_text(group_part, &id)) {
            ids->gid = id;
        } else {
            const group_record* group = group_by_name(group_part);
            if (!group) die("unknown user/group %s", text);
            ids->gid = group->gid;
        }
    }
    free(copy);
}

// Uses the real uid, which in a set-user-ID program is still the caller's. Null means no account,
// and the string lasts only until the next user lookup.
const char* account_shell_of_current_user() {
    const user_record* user = user_by_uid(getuid());
    return user ? user->shell : nullptr;
}
