// SHA-256 and SHA-512 share one compression loop over their word type.
#include "common/crypt_sha2.h"

#include <cstring>

namespace {

// The first 64 bits of the fractional parts of the cube roots of the first
// 80 primes; SHA-256 uses the top 32 bits of the first 64.
constexpr uint64_t round_constants[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull, 0x3956c25bf348b538ull,
    0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull, 0xd807aa98a3030242ull, 0x12835b0145706fbeull,
    0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull, 0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull,
    0xc19bf174cf692694ull, 0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull, 0x983e5152ee66dfabull,
    0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull, 0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull,
    0x06ca6351e003826full, 0x142929670a0e6e70ull, 0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull,
    0x53380d139d95b3dfull, 0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull, 0xd192e819d6ef5218ull,
    0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull, 0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull,
    0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull, 0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull,
    0x682e6ff3d6b2b8a3ull, 0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull, 0xca273eceea26619cull,
    0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull, 0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull,
    0x113f9804bef90daeull, 0x1b710b35131c471bull, 0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull,
    0x431d67c49c100d4cull, 0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

// The same from the square roots of the first 8 primes: the initial hash.
constexpr uint64_t initial_hash[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                      0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                      0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

template <typename Word>
inline Word rotate_right(Word x, int n) {
    return (x >> n) | (x << (sizeof(Word) * 8 - n));
}

// Rotation and shift counts of the four mixing functions.
struct sha2_shape {
    int rounds;
    int big0[3], big1[3], small0[3], small1[3];
};
constexpr sha2_shape shape256 = {64, {2, 13, 22}, {6, 11, 25}, {7, 18, 3}, {17, 19, 10}};
constexpr sha2_shape shape512 = {80, {28, 34, 39}, {14, 18, 41}, {1, 8, 7}, {19, 61, 6}};

template <typename Word>
Word constant(int i) {
    return static_cast<Word>(round_constants[i] >> (64 - sizeof(Word) * 8));
}

template <typename Word>
void compress(Word h[8], const unsigned char* block, const sha2_shape& shape) {
    constexpr size_t bytes = sizeof(Word);
    Word w[80];
    for (int i = 0; i < 16; i++) {
        Word x = 0;
        for (size_t b = 0; b < bytes; b++) x = x << 8 | block[i * bytes + b];
        w[i] = x;
    }
    auto small = [](Word x, const int* k) { return rotate_right(x, k[0]) ^ rotate_right(x, k[1]) ^ (x >> k[2]); };
    auto big = [](Word x, const int* k) {
        return rotate_right(x, k[0]) ^ rotate_right(x, k[1]) ^ rotate_right(x, k[2]);
    };
    for (int i = 16; i < shape.rounds; i++)
        w[i] = small(w[i - 2], shape.small1) + w[i - 7] + small(w[i - 15], shape.small0) + w[i - 16];
    Word v[8];
    memcpy(v, h, sizeof v);
    for (int i = 0; i < shape.rounds; i++) {
        Word choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        Word majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        Word t1 = v[7] + big(v[4], shape.big1) + choice + constant<Word>(i) + w[i];
        Word t2 = big(v[0], shape.big0) + majority;
        memmove(v + 1, v, 7 * sizeof(Word));
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; i++) h[i] += v[i];
}

template <typename State>
void begin(State* s) {
    using Word = decltype(+s->h[0]);
    for (int i = 0; i < 8; i++) s->h[i] = static_cast<Word>(initial_hash[i] >> (64 - sizeof(Word) * 8));
    s->length = 0;
    s->pending_size = 0;
}

template <typename State>
void add(State* s, const void* data, size_t n, const sha2_shape& shape) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    s->length += n;
    while (n > 0) {
        size_t take = sizeof s->pending - s->pending_size;
        if (take > n) take = n;
        memcpy(s->pending + s->pending_size, p, take);
        s->pending_size += take;
        p += take;
        n -= take;
        if (s->pending_size == sizeof s->pending) {
            compress(s->h, s->pending, shape);
            s->pending_size = 0;
        }
    }
}

// The length in bits goes big-endian into the last 8 bytes of the block
// (SHA-512's 16-byte length field starts with 8 zero bytes here).
template <typename State>
void end(State* s, unsigned char* digest, const sha2_shape& shape) {
    constexpr size_t block = sizeof s->pending;
    uint64_t bits = s->length * 8;
    static const unsigned char pad[128] = {0x80};
    size_t used = s->pending_size;
    size_t padding = (used < block - block / 8 ? block - block / 8 : 2 * block - block / 8) - used;
    add(s, pad, padding, shape);
    unsigned char length_bytes[16] = {};
    for (int i = 0; i < 8; i++) length_bytes[15 - i] = static_cast<unsigned char>(bits >> (8 * i));
    add(s, length_bytes + 16 - block / 8, block / 8, shape);
    constexpr size_t word = sizeof s->h[0];
    for (size_t i = 0; i < 8 * word; i++)
        digest[i] = static_cast<unsigned char>(s->h[i / word] >> (8 * (word - 1 - i % word)));
    memset(s, 0, sizeof *s);
}

}  // namespace

void sha256_begin(sha256_state* s) { begin(s); }
void sha256_add(sha256_state* s, const void* data, size_t n) { add(s, data, n, shape256); }
void sha256_end(sha256_state* s, unsigned char digest[32]) { end(s, digest, shape256); }
void sha512_begin(sha512_state* s) { begin(s); }
void sha512_add(sha512_state* s, const void* data, size_t n) { add(s, data, n, shape512); }
void sha512_end(sha512_state* s, unsigned char digest[64]) { end(s, digest, shape512); }

namespace {

// HMAC's inner state after the padded key, and the outer pad kept for the end.
struct hmac_state {
    sha256_state inner;
    unsigned char outer_pad[64];
};

void hmac_begin(hmac_state* h, const void* key, size_t key_size) {
    unsigned char block[64] = {};
    if (key_size > sizeof block) {
        sha256_state s;
        sha256_begin(&s);
        sha256_add(&s, key, key_size);
        sha256_end(&s, block);
    } else {
        memcpy(block, key, key_size);
    }
    unsigned char inner_pad[64];
    for (int i = 0; i < 64; i++) {
        inner_pad[i] = block[i] ^ 0x36;
        h->outer_pad[i] = block[i] ^ 0x5c;
    }
    sha256_begin(&h->inner);
    sha256_add(&h->inner, inner_pad, sizeof inner_pad);
    explicit_bzero(block, sizeof block);
    explicit_bzero(inner_pad, sizeof inner_pad);
}

void hmac_end(hmac_state* h, unsigned char mac[32]) {
    unsigned char inner[32];
    sha256_end(&h->inner, inner);
    sha256_state outer;
    sha256_begin(&outer);
    sha256_add(&outer, h->outer_pad, sizeof h->outer_pad);
    sha256_add(&outer, inner, sizeof inner);
    sha256_end(&outer, mac);
    explicit_bzero(h, sizeof *h);
    explicit_bzero(inner, sizeof inner);
}

}  // namespace

void hmac_sha256(const void* key, size_t key_size, const void* message, size_t message_size, unsigned char mac[32]) {
    hmac_state h;
    hmac_begin(&h, key, key_size);
    sha256_add(&h.inner, message, message_size);
    hmac_end(&h, mac);
}

void pbkdf2_sha256_once(const void* password, size_t password_size, const void* salt, size_t salt_size,
                        unsigned char* out, size_t out_size) {
    hmac_state keyed;
    hmac_begin(&keyed, password, password_size);
    for (uint32_t block = 1; out_size > 0; block++) {
        hmac_state h = keyed;
        sha256_add(&h.inner, salt, salt_size);
        unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                  static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        sha256_add(&h.inner, index, sizeof index);
        unsigned char mac[32];
        hmac_end(&h, mac);
        size_t take = out_size < sizeof mac ? out_size : sizeof mac;
        memcpy(out, mac, take);
        explicit_bzero(mac, sizeof mac);
        out += take;
        out_size -= take;
    }
    explicit_bzero(&keyed, sizeof keyed);
}
