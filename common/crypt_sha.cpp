// The "$5$" and "$6$" crypt (SHA-256 and SHA-512 based, with a round count
// that may be given as "rounds=N$"), by their published description.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/crypt_hashes.h"
#include "common/crypt_sha2.h"

namespace {

constexpr unsigned long default_rounds = 5000, fewest_rounds = 1000, most_rounds = 999999999;
constexpr size_t longest_salt = 16;

// Either digest behind one face, so that the recipe is written once.
struct sha_context {
    bool wide;  // SHA-512
    union {
        sha256_state narrow_state;
        sha512_state wide_state;
    };
    size_t size() const { return wide ? 64 : 32; }
    void begin() { wide ? sha512_begin(&wide_state) : sha256_begin(&narrow_state); }
    void add(const void* data, size_t n) {
        wide ? sha512_add(&wide_state, data, n) : sha256_add(&narrow_state, data, n);
    }
    void end(unsigned char* digest) { wide ? sha512_end(&wide_state, digest) : sha256_end(&narrow_state, digest); }
    // Whole copies of block and then its start, length bytes in all.
    void add_repeated(const unsigned char* block, size_t length) {
        for (; length > size(); length -= size()) add(block, size());
        add(block, length);
    }
};

// Digest bytes as the format writes them: groups of three, each group
// written low 6 bits first, in this byte order.
constexpr unsigned char sha256_order[32] = {0,  10, 20, 21, 1,  11, 12, 22, 2,  3,  13, 23, 24, 4,  14, 15,
                                            25, 5,  6,  16, 26, 27, 7,  17, 18, 28, 8,  9,  19, 29, 31, 30};
constexpr unsigned char sha512_order[64] = {0,  21, 42, 22, 43, 1,  44, 2,  23, 3,  24, 45, 25, 46, 4,  47,
                                            5,  26, 6,  27, 48, 28, 49, 7,  50, 8,  29, 9,  30, 51, 31, 52,
                                            10, 53, 11, 32, 12, 33, 54, 34, 55, 13, 56, 14, 35, 15, 36, 57,
                                            37, 58, 16, 59, 17, 38, 18, 39, 60, 40, 61, 19, 62, 20, 41, 63};

char* encode_digest(char* p, const unsigned char* digest, const unsigned char* order, size_t size) {
    for (size_t i = 0; i < size; i += 3) {
        size_t left = size - i < 3 ? size - i : 3;
        unsigned value = 0;
        for (size_t n = 0; n < left; n++) value = value << 8 | digest[order[i + n]];
        // A short last group gives as many characters as its bits need.
        for (size_t n = 0; n <= left; n++, value >>= 6) *p++ = crypt_alphabet[value & 63];
    }
    return p;
}

}  // namespace

bool sha_crypt(const char* clear, const char* setting, char out[crypt_output_size]) {
    sha_context c;
    c.wide = setting[1] == '6';
    const char* salt = setting + 3;
    unsigned long rounds = default_rounds;
    bool rounds_given = false;
    if (strncmp(salt, "rounds=", 7) == 0 && salt[7] >= '0' && salt[7] <= '9') {
        char* end;
        unsigned long asked = strtoul(salt + 7, &end, 10);
        if (*end == '$') {
            rounds = asked < fewest_rounds ? fewest_rounds : asked > most_rounds ? most_rounds : asked;
            rounds_given = true;
            salt = end + 1;
        }
    }
    size_t salt_length = strcspn(salt, "$");
    if (salt_length > longest_salt) salt_length = longest_salt;
    size_t clear_length = strlen(clear);
    size_t size = c.size();
    unsigned char a[64], b[64], dp[64], ds[64];

    c.begin();
    c.add(clear, clear_length);
    c.add(salt, salt_length);
    c.add(clear, clear_length);
    c.end(b);

    c.begin();
    c.add(clear, clear_length);
    c.add(salt, salt_length);
    c.add_repeated(b, clear_length);
    for (size_t bits = clear_length; bits; bits >>= 1) bits & 1 ? c.add(b, size) : c.add(clear, clear_length);
    c.end(a);

    // The password and salt sequences are digests repeated to their lengths.
    c.begin();
    for (size_t n = 0; n < clear_length; n++) c.add(clear, clear_length);
    c.end(dp);
    c.begin();
    for (size_t n = 0; n < 16u + a[0]; n++) c.add(salt, salt_length);
    c.end(ds);

    for (unsigned long round = 0; round < rounds; round++) {
        c.begin();
        round & 1 ? c.add_repeated(dp, clear_length) : c.add(a, size);
        if (round % 3) c.add(ds, salt_length);
        if (round % 7) c.add_repeated(dp, clear_length);
        round & 1 ? c.add(a, size) : c.add_repeated(dp, clear_length);
        c.end(a);
    }

    int length = rounds_given
                     ? snprintf(out, crypt_output_size, "$%c$rounds=%lu$%.*s$", setting[1], rounds,
                                static_cast<int>(salt_length), salt)
                     : snprintf(out, crypt_output_size, "$%c$%.*s$", setting[1], static_cast<int>(salt_length), salt);
    char* end = encode_digest(out + length, a, c.wide ? sha512_order : sha256_order, size);
    *end = '\0';
    explicit_bzero(a, sizeof a);
    explicit_bzero(b, sizeof b);
    explicit_bzero(dp, sizeof dp);
    explicit_bzero(ds, sizeof ds);
    explicit_bzero(&c, sizeof c);
    return true;
}
