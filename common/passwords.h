// Password hashing, the password prompt and check, rewriting one account's
// password field, and the change to a user's identity and environment.
// Builds on the account records of common/accounts.h.
#pragma once
#include <cstddef>

#include "common/accounts.h"

// The shadow file, consulted for accounts whose password field is "x".
extern const char* shadow_file_path;

// New text: MD5 crypt for a salt starting with "$1$", else DES crypt.
// No tables outlive a call, so release_tables asks for nothing more; the
// work area is wiped each time.
char* hash_password(const char* clear, const char* salt, bool release_tables);

// Fills buffer (at least 12 bytes for MD5, 3 for DES) with a new salt: DES
// when algorithm starts with 'd', else "$1$" and 8 characters. Returns where
// the random characters start.
char* make_salt(char* buffer, const char* algorithm);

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
