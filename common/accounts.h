// User and group records read straight from /etc/passwd and /etc/group
// (no name-service switch, no shadow file).
#pragma once
#include <cstddef>
#include <sys/types.h>
#include <vector>

struct user_record {
    char* name;
    char* password;
    uid_t uid;
    gid_t gid;
    char* comment;
    char* home;
    char* shell;
};

struct group_record {
    char* name;
    char* password;
    gid_t gid;
    char** members;  // null-terminated
};

// The files read; tests of the library may point these elsewhere.
extern const char* passwd_file_path;
extern const char* group_file_path;

// Line parsers, in place (line without its newline). False when the line
// does not parse. The group member array is built in the given space.
bool parse_passwd_line(char* line, user_record* user);
bool parse_group_line(char* line, group_record* group, char** member_space, size_t member_slots);

// Lookups: each result is one static record per kind, overwritten by the
// next lookup of that kind; null when missing.
const user_record* user_by_name(const char* name);
const user_record* user_by_uid(uid_t uid);
const group_record* group_by_name(const char* name);
const group_record* group_by_gid(gid_t gid);

// The name, or the decimal number as text when missing (static buffer per kind).
const char* user_name_or_number(uid_t uid);
const char* group_name_or_number(gid_t gid);

// Dying forms: "unknown user %s", "unknown group %s", "unknown uid %u", "unknown gid %u".
const user_record* checked_user_by_name(const char* name);
const group_record* checked_group_by_name(const char* name);
const user_record* checked_user_by_uid(uid_t uid);
const group_record* checked_group_by_gid(gid_t gid);
const char* checked_user_name(uid_t uid);
const char* checked_group_name(gid_t gid);
// A decimal number first, else a name that must exist (dying form).
uid_t checked_uid_from_text(const char* text);
gid_t checked_gid_from_text(const char* text);

// Supplementary groups of user: primary first, then every group naming the
// user as a member (primary not repeated).
std::vector<gid_t> user_group_list(const char* user, gid_t primary);
// setgroups with that list; the setgroups result.
int set_user_groups(const char* user, gid_t primary);

// Owner text "USER[:GROUP]": split at the last ":"; USER as a decimal uid
// when numbers_allowed and it parses (its gid then that user's, or the same
// number), else a name; GROUP a decimal gid or a name. Dies with
// "unknown user/group %s" (the whole text).
struct owner_ids {
    uid_t uid;
    gid_t gid;
};
void parse_owner_or_die(const char* text, bool numbers_allowed, owner_ids* ids);

// The shell field of the real user's /etc/passwd entry, or null.
const char* account_shell_of_current_user();
