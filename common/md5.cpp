// MD5 (RFC 1321).
#include "common/md5.h"

#include <cstring>

namespace {

// floor(|sin(i + 1)| * 2^32).
constexpr uint32_t md5_constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the steps below use 4 to
// 23.
inline uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Written out step by step: the compiler keeps everything in registers.
void md5_block(uint32_t h[4], const unsigned char* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    const uint32_t* k = md5_constants;
#define MD5_STEP(f, a, b, c, d, xi, ki, s) a = b + rotate_left(a + f(b, c, d) + xi + ki, s)
#define MD5_F(b, c, d) (d ^ (b & (c ^ d)))
#define MD5_G(b, c, d) (c ^ (d & (b ^ c)))
#define MD5_H(b, c, d) (b ^ c ^ d)
#define MD5_I(b, c, d) (c ^ (b | ~d))
#define MD5_ROUND(f, s0, s1, s2, s3, i0, i1, i2, i3, n) \
    MD5_STEP(f, a, b, c, d, x[i0], k[n], s0);           \
    MD5_STEP(f, d, a, b, c, x[i1], k[n + 1], s1);       \
    MD5_STEP(f, c, d, a, b, x[i2], k[n + 2], s2);       \
    MD5_STEP(f, b, c, d, a, x[i3], k[n + 3], s3)
    MD5_ROUND(MD5_F, 7, 12, 17, 22, 0, 1, 2, 3, 0);
    MD5_ROUND(MD5_F, 7, 12, 17, 22, 4, 5, 6, 7, 4);
    MD5_ROUND(MD5_F, 7, 12, 17, 22, 8, 9, 10, 11, 8);
    MD5_ROUND(MD5_F, 7, 12, 17, 22, 12, 13, 14, 15, 12);
    MD5_ROUND(MD5_G, 5, 9, 14, 20, 1, 6, 11, 0, 16);
    MD5_ROUND(MD5_G, 5, 9, 14, 20, 5, 10, 15, 4, 20);
    MD5_ROUND(MD5_G, 5, 9, 14, 20, 9, 14, 3, 8, 24);
    MD5_ROUND(MD5_G, 5, 9, 14, 20, 13, 2, 7, 12, 28);
    MD5_ROUND(MD5_H, 4, 11, 16, 23, 5, 8, 11, 14, 32);
    MD5_ROUND(MD5_H, 4, 11, 16, 23, 1, 4, 7, 10, 36);
    MD5_ROUND(MD5_H, 4, 11, 16, 23, 13, 0, 3, 6, 40);
    MD5_ROUND(MD5_H, 4, 11, 16, 23, 9, 12, 15, 2, 44);
    MD5_ROUND(MD5_I, 6, 10, 15, 21, 0, 7, 14, 5, 48);
    MD5_ROUND(MD5_I, 6, 10, 15, 21, 12, 3, 10, 1, 52);
    MD5_ROUND(MD5_I, 6, 10, 15, 21, 8, 15, 6, 13, 56);
    MD5_ROUND(MD5_I, 6, 10, 15, 21, 4, 11, 2, 9, 60);
#undef MD5_ROUND
#undef MD5_I
#undef MD5_H
#undef MD5_G
#undef MD5_F
#undef MD5_STEP
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}
}  // namespace

void md5_begin(md5_state* s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xefcdab89;
    s->h[2] = 0x98badcfe;
    s->h[3] = 0x10325476;
    s->length = 0;
    s->pending_size = 0;
}

// Between calls pending holds fewer than 64 bytes. With 10 pending and 100 added, 54 complete a
// block, which is hashed, and the other 46 wait.
void md5_add(md5_state* s, const void* bytes, size_t n) {
    auto* data = static_cast<const unsigned char*>(bytes);
    s->length += n;
    if (s->pending_size) {
        size_t take = 64 - s->pending_size < n ? 64 - s->pending_size : n;
        memcpy(s->pending + s->pending_size, data, take);
        s->pending_size += take;
        data += take;
        n -= take;
        // The block is still short, so all the input has been taken.
        if (s->pending_size < 64) return;
        md5_block(s->h, s->pending);
        s->pending_size = 0;
    }
    for (; n >= 64; data += 64, n -= 64) md5_block(s->h, data);
    memcpy(s->pending, data, n);
    s->pending_size = n;
}

void md5_end(md5_state* s, unsigned char digest[16]) {
    // Taken before padding, because md5_add also counts the padding bytes in length.
    uint64_t bits = s->length * 8;
    static const unsigned char padding[64] = {0x80};
    // Pads to 56 modulo 64, leaving 8 bytes for the length. With 10 pending it adds 46; with 60
    // pending the length no longer fits, so it adds 60 and runs into another block. The most is
    // 64, at 56 pending, which is the size of the padding array.
    size_t pad = s->pending_size < 56 ? 56 - s->pending_size : 120 - s->pending_size;
    md5_add(s, padding, pad);
    unsigned char tail[8];
    for (int i = 0; i < 8; i++) tail[i] = static_cast<unsigned char>(bits >> (8 * i));
    // These 8 bytes complete the block exactly, so md5_add hashes it and h is final.
    md5_add(s, tail, 8);
    for (int i = 0; i < 16; i++) digest[i] = static_cast<unsigned char>(s->h[i / 4] >> (8 * (i % 4)));
}
