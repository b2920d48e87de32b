// Password hashing, the password prompt and check, rewriting one account's
// password field, and the change to a user's identity and environment.
// Builds on the account records of common/accounts.h.
#pragma once
#include <cstddef>

#include "common/accounts.h"

// The shadow file, consulted for accounts whose password field is "x".
extern const char* shadow_file_path;

// New text with the hash of clear, in the form the salt (a stored hash or
// a salt from make_salt) names: "$1$" MD5, "$5$" and "$6$" SHA crypt,
// "$2a$", "$2b$", "$2x$", "$2y$" bcrypt, "$y$" yescrypt, another "$" form
// none, anything else DES. Null when the salt cannot be used. No tables
// outlive a call, so release_tables asks for nothing more; the work areas
// are wiped each time.
char* hash_password(const char* clear, const char* salt, bool release_tables);

enum password_algorithm : int { ALGORITHM_DES, ALGORITHM_MD5, ALGORITHM_SHA256, ALGORITHM_SHA512, ALGORITHM_YESCRYPT };
// des, md5, sha256, sha512 or yescrypt, in any case; -1 for another name.
int password_algorithm_by_name(const char* name);

constexpr size_t salt_buffer_size = 32;
// Fills buffer with a new salt for the algorithm, its random characters
// from the kernel's generator. Returns where they start.
char* make_salt(char buffer[salt_buffer_size], int algorithm);

enum stored_hash_kind { HASH_EMPTY, HASH_LOCKED, HASH_KNOWN, HASH_UNKNOWN };
// Empty, locked ('!' or '*' first), a form hash_password knows, or not.
stored_hash_kind classify_stored_hash(const char* stored);

// Whether clear hashes to stored (compared in constant time). A stored hash
// of no known form never matches, and is logged for the administrator as
// "unknown password hash format" with the account name when one is given.
bool password_matches(const char* clear, const char* stored, const char* account);

// The typed text (static 128-byte buffer, reused) or null on an interrupt
// or time-out; echo is off while typing.
char* ask_password(int fd, unsigned timeout_seconds, const char* prompt);

// The hash to check against: the shadow entry's for "x", else the field.
// Static buffer, overwritten by the next call.
const char* account_password_hash(const user_record* user);

// 1 when the typed password matches (or the stored hash is empty), else 0.
// Without an account it asks all the same and fails.
int check_password(const user_record* user);

// Rewrites path with user's password field replaced: the number of lines
// changed, or -1 after reporting (the file is then untouched).
int update_passwd_file(const char* path, const char* user, const char* new_hash);

// Running set-uid: cleans the environment and returns 1; else 0.
int drop_unsafe_environment();

void set_user_identity(const user_record* user);

enum : unsigned { ENV_CHANGE = 1, ENV_CLEAR = 2, ENV_TMP_FALLBACK = 4 };
void setup_user_environment(const char* shell, unsigned flags, const user_record* user);

// Sleeps until at least n seconds have passed.
void delay_seconds(unsigned n);

// Overwrites a secret text with zero bytes.
void wipe_text(char* text);
