// MD5 (RFC 1321): streaming digest, shared by md5sum and the MD5 crypt.
#pragma once
#include <cstddef>
#include <cstdint>

struct md5_state {
    uint32_t h[4];
    uint64_t length;
    unsigned char pending[64];
    size_t pending_size;
};

void md5_begin(md5_state* s);
void md5_add(md5_state* s, const void* data, size_t n);
// Pads, closes and gives the 16 digest bytes; the state is then spent.
void md5_end(md5_state* s, unsigned char digest[16]);
