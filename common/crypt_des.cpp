// Traditional crypt(3): DES (FIPS 46) keyed by the password, with the salt
// swapping bits of the expansion, encrypting a zero block 25 times.
#include <cstdint>
#include <cstring>

#include "common/crypt_hashes.h"

// Turns a password and two salt characters into the 13-character DES crypt text. des_crypt packs
// the password into a key, derives sixteen subkeys from it, and bends a copy of the expansion
// table by the salt. It then runs feistel sixteen times in each of 25 passes, with the two halves
// carried from pass to pass. The final block is permuted once and written with this alphabet,
// which also serves in reverse to read the salt.
const char crypt_alphabet[65] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

namespace {

// Bit positions count from 1 at the most significant end, as in the standard.
// clang-format off
constexpr unsigned char final_permutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22,
    62, 30, 37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11,
    51, 19, 59, 27, 34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9, 49, 17, 57, 25,
};
// clang-format on

// clang-format off
constexpr unsigned char expansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};
// clang-format on

// clang-format off
constexpr unsigned char p_permutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6, 22, 11, 4, 25,
};
// clang-format on

// clang-format off
constexpr unsigned char key_choice_1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};
// clang-format on

// clang-format off
constexpr unsigned char key_choice_2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
// clang-format on

constexpr unsigned char key_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Row-major: 4 rows of 16 per box.
// clang-format off
constexpr unsigned char s_boxes[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6,  12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0,  15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};
// clang-format on

// Picks bits of an in_width-bit value by table into a new value.
uint64_t permute(uint64_t in, unsigned in_width, const unsigned char* table, unsigned out_width) {
    uint64_t out = 0;
    // Position 1 is the top bit, so an entry t is fetched by shifting right by in_width - t: for
    // 32 bits, entry 1 shifts by 31 and entry 32 by 0. The first table entry ends up as the top
    // bit of the result.
    for (unsigned i = 0; i < out_width; i++) out = out << 1 | ((in >> (in_width - table[i])) & 1);
    return out;
}

unsigned salt_value(char c) {
    // The terminator is tested apart because strchr would find it at index 64, outside the six-bit
    // range. '.' gives 0, 'A' 12 and 'a' 38.
    const char* at = c ? strchr(crypt_alphabet, c) : nullptr;
    return at ? static_cast<unsigned>(at - crypt_alphabet) : 0;
}

// Everything derived from the password, in one place to wipe.
struct des_work {
    uint64_t key, halves, block;
    uint32_t c, d, l, r;
    uint64_t subkeys[16];
    unsigned char salted_expansion[48];
};

uint32_t feistel(uint32_t r, uint64_t subkey, const unsigned char* salted_expansion) {
    uint64_t x = permute(r, 32, salted_expansion, 48) ^ subkey;
    uint32_t s = 0;
    for (int box = 0; box < 8; box++) {
        // Box 0 takes the top six bits (shift 42), box 7 the lowest (shift 0).
        unsigned six = static_cast<unsigned>(x >> (42 - 6 * box)) & 63;
        // The outer two bits form the row and the middle four the column. For 37, binary 100101,
        // that is row 3 and column 2, so box 0 is read at index 50 and gives 8.
        unsigned row = (six >> 4 & 2) | (six & 1), column = six >> 1 & 15;
        s = s << 4 | s_boxes[box][row * 16 + column];
    }
    return static_cast<uint32_t>(permute(s, 32, p_permutation, 32));
}

}  // namespace

void des_crypt(const char* clear, const char* salt, char out[des_crypt_size]) {
    des_work work;
    // Seven bits of each of the first 8 bytes, the parity bit left clear.
    uint64_t& key = work.key;
    // References into work and not separate variables, so the wipe at the end covers them too.
    uint32_t &c = work.c, &d = work.d, &l = work.l, &r = work.r;
    key = 0;
    for (int i = 0; i < 8; i++) {
        // Once the terminator is reached clear stops advancing, so a short password is filled up
        // with zero bytes.
        unsigned char byte = *clear ? static_cast<unsigned char>(*clear++) : 0;
        // The cast drops the top bit of the password byte: 0xC1 and 0x41 both become 0x82.
        key = key << 8 | static_cast<unsigned char>(byte << 1);
    }
    work.halves = permute(key, 64, key_choice_1, 56);
    c = static_cast<uint32_t>(work.halves >> 28);
    d = static_cast<uint32_t>(work.halves & 0xfffffff);
    for (int round = 0; round < 16; round++) {
        for (int n = 0; n < key_shifts[round]; n++) {
            // Rotates within 28 bits: the bit leaving at the top returns at the bottom and the
            // mask removes its shifted copy, so 0x8000001 becomes 3.
            c = ((c << 1) | (c >> 27)) & 0xfffffff;
            d = ((d << 1) | (d >> 27)) & 0xfffffff;
        }
        work.subkeys[round] = permute(static_cast<uint64_t>(c) << 28 | d, 56, key_choice_2, 48);
    }
    // Each salt bit set swaps an expansion output with the one 24 further.
    memcpy(work.salted_expansion, expansion, sizeof expansion);
    // The first character supplies bits 0 to 5, the second bits 6 to 11. The salt "./" gives 0 | 1
    // << 6, so only outputs 6 and 30 trade places.
    unsigned salt_bits = salt_value(salt[0]) | salt_value(salt[1]) << 6;
    for (int i = 0; i < 12; i++) {
        if (salt_bits >> i & 1) {
            unsigned char t = work.salted_expansion[i];
            work.salted_expansion[i] = work.salted_expansion[i + 24];
            work.salted_expansion[i + 24] = t;
        }
    }
    // The initial permutation of a zero block is zero, and each pass's final
    // permutation is undone by the next one's initial: only the halves swap.
    l = r = 0;
    for (int pass = 0; pass < 25; pass++) {
        for (int round = 0; round < 16; round++) {
            // next must be computed before l is overwritten, since it needs the old l as well as
            // r.
            uint32_t next = l ^ feistel(r, work.subkeys[round], work.salted_expansion);
            l = r;
            r = next;
        }
        // Undoes the exchange made by the last round, as DES requires at the end of an encryption.
        // The next pass and the final permutation both expect the halves in this order.
        uint32_t t = l;
        l = r;
        r = t;
    }
    uint64_t& block = work.block;
    block = permute(static_cast<uint64_t>(l) << 32 | r, 64, final_permutation, 64);
    // The salt characters are copied as given, even one that counted as '.' above.
    out[0] = salt[0];
    out[1] = salt[1];
    // 64 bits as 11 characters of 6, the last padded with two zero bits.
    for (int i = 0; i < 10; i++) out[2 + i] = crypt_alphabet[(block >> (58 - 6 * i)) & 63];
    // The ten characters before used 60 bits, so four remain: 1011 becomes 44 and is written as
    // 'g'.
    out[12] = crypt_alphabet[(block & 15) << 2];
    out[13] = '\0';
    // Unlike a plain memset before return, this call is not optimized away, so the key and subkeys
    // do not linger on the stack.
    explicit_bzero(&work, sizeof work);
}
