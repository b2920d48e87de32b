// The "$1$" crypt: MD5 of password, salt and password mixed by the long
// established recipe, then 1000 further rounds to slow down guessing.
#include <cstring>

#include "common/crypt_hashes.h"
#include "common/md5.h"

namespace {

struct md5_work {
    md5_state state;
    unsigned char digest[16];
};

}  // namespace

bool md5_crypt(const char* clear, const char* salt, char out[md5_crypt_size]) {
    size_t salt_length = 0;
    while (salt_length < 8 && salt[salt_length] && salt[salt_length] != '$') {
        if (!strchr(crypt_alphabet, salt[salt_length])) return false;
        salt_length++;
    }
    size_t clear_length = strlen(clear);
    md5_work work;
    md5_state* s = &work.state;
    unsigned char* digest = work.digest;

    md5_begin(s);
    md5_add(s, clear, clear_length);
    md5_add(s, salt, salt_length);
    md5_add(s, clear, clear_length);
    md5_end(s, digest);

    md5_begin(s);
    md5_add(s, clear, clear_length);
    md5_add(s, "$1$", 3);
    md5_add(s, salt, salt_length);
    for (size_t left = clear_length; left > 0; left -= left > 16 ? 16 : left) md5_add(s, digest, left > 16 ? 16 : left);
    // The recipe's quirk: a zero byte or the first password byte per bit
    // of the length.
    static const unsigned char zero = 0;
    for (size_t bits = clear_length; bits; bits >>= 1)
        md5_add(s, bits & 1 ? static_cast<const void*>(&zero) : clear, 1);
    md5_end(s, digest);

    for (int round = 0; round < 1000; round++) {
        md5_begin(s);
        if (round & 1) md5_add(s, clear, clear_length);
        else md5_add(s, digest, 16);
        if (round % 3) md5_add(s, salt, salt_length);
        if (round % 7) md5_add(s, clear, clear_length);
        if (round & 1) md5_add(s, digest, 16);
        else md5_add(s, clear, clear_length);
        md5_end(s, digest);
    }

    char* p = out;
    memcpy(p, "$1$", 3);
    p += 3;
    memcpy(p, salt, salt_length);
    p += salt_length;
    *p++ = '$';
    // Five groups of three digest bytes, then the last byte alone, each
    // written low 6 bits first.
    static constexpr unsigned char groups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
    for (auto& group : groups) {
        unsigned value = static_cast<unsigned>(digest[group[0]]) << 16 | digest[group[1]] << 8 | digest[group[2]];
        for (int n = 0; n < 4; n++, value >>= 6) *p++ = crypt_alphabet[value & 63];
    }
    unsigned value = digest[11];
    for (int n = 0; n < 2; n++, value >>= 6) *p++ = crypt_alphabet[value & 63];
    *p = '\0';
    explicit_bzero(&work, sizeof work);
    return true;
}
