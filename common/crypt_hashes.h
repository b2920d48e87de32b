// The password hashes: traditional DES crypt, the "$1$" MD5 crypt, the
// "$5$"/"$6$" SHA crypt, bcrypt ("$2b$" and its kin) and yescrypt ("$y$").
#pragma once
#include <cstddef>

// Value 0..63 to character, in the order crypt has always used.
extern const char crypt_alphabet[65];

constexpr size_t des_crypt_size = 14;  // 13 characters and the terminator
constexpr size_t md5_crypt_size = 35;  // at most 34 characters and the terminator
// Enough for every hash below with the longest setting each accepts.
constexpr size_t crypt_output_size = 256;

// The first 8 bytes of clear, salted by the two characters salt[0] and
// salt[1] (one outside the alphabet counts as '.'): the two salt characters
// and 11 of hash.
void des_crypt(const char* clear, const char* salt, char out[des_crypt_size]);

// salt is the text after "$1$", used up to '$' and at most 8 characters;
// false (out untouched) when those characters are not all in the alphabet.
bool md5_crypt(const char* clear, const char* salt, char out[md5_crypt_size]);

// Each takes the whole setting (a stored hash or a new salt, starting with
// its "$id$") and gives false when the setting cannot be used.
// "$5$" or "$6$", optional "rounds=N$", at most 16 salt characters.
bool sha_crypt(const char* clear, const char* setting, char out[crypt_output_size]);
// "$2a$", "$2b$", "$2x$" or "$2y$", a two-digit cost 04..31, "$", 22 salt characters.
bool bcrypt_crypt(const char* clear, const char* setting, char out[crypt_output_size]);
// "$y$", the encoded parameters, "$", the encoded salt.
bool yescrypt_crypt(const char* clear, const char* setting, char out[crypt_output_size]);
// The salt part of a "$y$" setting for these random bytes, with the
// parameters this system writes (N 4096, r 32: 16 MiB, as Debian's default).
void yescrypt_setting(const unsigned char* random_bytes, size_t count, char* out, size_t out_size);
