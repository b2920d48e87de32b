// The two password hashes: traditional DES crypt and the "$1$" MD5 crypt.
#pragma once
#include <cstddef>

// Value 0..63 to character, in the order crypt has always used.
extern const char crypt_alphabet[65];

constexpr size_t des_crypt_size = 14;  // 13 characters and the terminator
constexpr size_t md5_crypt_size = 35;  // at most 34 characters and the terminator

// The first 8 bytes of clear, salted by the two characters salt[0] and
// salt[1] (one outside the alphabet counts as '.'): the two salt characters
// and 11 of hash.
void des_crypt(const char* clear, const char* salt, char out[des_crypt_size]);

// salt is the text after "$1$", used up to '$' and at most 8 characters;
// false (out untouched) when those characters are not all in the alphabet.
bool md5_crypt(const char* clear, const char* salt, char out[md5_crypt_size]);
