// CRC-32 tables and updates.
#include <cstring>

#include "compression/gzip_io.h"
#include "core/wrappers.h"

uint32_t* make_crc32_table(uint32_t* table, bool msb_first) {
    if (!table) table = static_cast<uint32_t*>(checked_malloc(256 * sizeof(uint32_t)));
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = msb_first ? i << 24 : i;
        for (int k = 0; k < 8; k++) {
            if (msb_first) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            else c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

uint32_t crc32_update(uint32_t crc, const void* bytes, size_t length, const uint32_t* table) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (length--) crc = (crc >> 8) ^ table[(crc ^ *p++) & 0xff];
    return crc;
}

namespace {

// slices[k][b]: the CRC of byte b followed by k zero bytes.
struct crc_slices {
    uint32_t slice[8][256];
};

const crc_slices& reflected_slices() {
    static crc_slices slices;
    static bool ready;
    if (!ready) {
        make_crc32_table(slices.slice[0], false);
        for (int k = 1; k < 8; k++)
            for (int b = 0; b < 256; b++) {
                uint32_t c = slices.slice[k - 1][b];
                slices.slice[k][b] = (c >> 8) ^ slices.slice[0][c & 0xff];
            }
        ready = true;
    }
    return slices;
}

}  // namespace

uint32_t crc32_update_fast(uint32_t crc, const void* bytes, size_t length) {
    const crc_slices& s = reflected_slices();
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (length >= 8) {
        uint32_t lo, hi;
        memcpy(&lo, p, 4);
        memcpy(&hi, p + 4, 4);
        if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        lo ^= crc;
        crc = s.slice[7][lo & 0xff] ^ s.slice[6][(lo >> 8) & 0xff] ^ s.slice[5][(lo >> 16) & 0xff] ^
              s.slice[4][lo >> 24] ^ s.slice[3][hi & 0xff] ^ s.slice[2][(hi >> 8) & 0xff] ^
              s.slice[1][(hi >> 16) & 0xff] ^ s.slice[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ s.slice[0][(crc ^ *p++) & 0xff];
    return crc;
}
