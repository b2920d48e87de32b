// SHA-256 and SHA-512 (FIPS 180-4), HMAC-SHA256 and PBKDF2-SHA256: the
// digests under the "$5$", "$6$" and "$y$" password hashes.
#pragma once
#include <cstddef>
#include <cstdint>

struct sha256_state {
    uint32_t h[8];
    uint64_t length;
    unsigned char pending[64];
    size_t pending_size;
};

struct sha512_state {
    uint64_t h[8];
    uint64_t length;
    unsigned char pending[128];
    size_t pending_size;
};

void sha256_begin(sha256_state* s);
void sha256_add(sha256_state* s, const void* data, size_t n);
// Pads and gives the 32 digest bytes; the state is then spent.
void sha256_end(sha256_state* s, unsigned char digest[32]);

void sha512_begin(sha512_state* s);
void sha512_add(sha512_state* s, const void* data, size_t n);
void sha512_end(sha512_state* s, unsigned char digest[64]);

void hmac_sha256(const void* key, size_t key_size, const void* message, size_t message_size, unsigned char mac[32]);
// One iteration of PBKDF2 (RFC 8018) with HMAC-SHA256, any output size.
void pbkdf2_sha256_once(const void* password, size_t password_size, const void* salt, size_t salt_size,
                        unsigned char* out, size_t out_size);
