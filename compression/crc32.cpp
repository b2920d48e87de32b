// CRC-32 tables and updates.
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "compression/cpu_features.h"
#include "compression/gzip_io.h"
#include "core/wrappers.h"

// Computes CRC-32 over byte buffers, from a plain table loop up to folding with carry-less
// multiplication. The fast entry point builds a shared set of eight tables on first use, then
// picks a path by length and processor. The folding paths shrink the input to a 16-byte remainder,
// which the tables finish together with the tail. The update functions neither invert the value at
// the start nor at the end, so a caller can pass one result into the next call and do the
// inversions itself.
uint32_t* make_crc32_table(uint32_t* table, bool msb_first) {
    // With a null table the caller gets a new 1 KiB block to own; otherwise its 256 entries are
    // filled in place.
    if (!table) table = static_cast<uint32_t*>(checked_malloc(256 * sizeof(uint32_t)));
    for (uint32_t i = 0; i < 256; i++) {
        // The index byte starts at the end where bits are shifted out, so eight steps consume
        // exactly that byte.
        uint32_t c = msb_first ? i << 24 : i;
        for (int k = 0; k < 8; k++) {
            if (msb_first) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            else c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

// Needs a table made with msb_first false, since it shifts right and indexes by the low byte. Zero
// length returns crc unchanged.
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
                // Feeding one more zero byte to the previous slice's entry gives this one, so
                // slices must be filled in rising order from slice 0.
                uint32_t c = slices.slice[k - 1][b];
                slices.slice[k][b] = (c >> 8) ^ slices.slice[0][c & 0xff];
            }
        ready = true;
    }
    return slices;
}

uint32_t crc32_slices(const crc_slices& s, uint32_t crc, const unsigned char* p, size_t length) {
    while (length >= 8) {
        uint32_t lo, hi;
        memcpy(&lo, p, 4);
        memcpy(&hi, p + 4, 4);
        // The lookups below take the first byte in memory from the low bits, hence the swap on
        // big-endian machines.
        if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        lo ^= crc;
        // The first byte has seven bytes after it and so uses slice 7; the last has none and uses
        // slice 0.
        crc = s.slice[7][lo & 0xff] ^ s.slice[6][(lo >> 8) & 0xff] ^ s.slice[5][(lo >> 16) & 0xff] ^
              s.slice[4][lo >> 24] ^ s.slice[3][hi & 0xff] ^ s.slice[2][(hi >> 8) & 0xff] ^
              s.slice[1][(hi >> 16) & 0xff] ^ s.slice[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ s.slice[0][(crc ^ *p++) & 0xff];
    return crc;
}

#if defined(__x86_64__)
#define CRC_FOLDING __attribute__((target("pclmul,sse2")))

CRC_FOLDING inline __m128i load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x times its constants (one per 64-bit half), plus the next 16 bytes.
CRC_FOLDING inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    // The low half holds the earlier eight bytes, so its constant has the larger exponent.
    // Selector 0x00 multiplies the low halves, 0x11 the high ones.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds across one register (e = 128 + 32 and 128 - 32).
#define CRC_ACROSS_ONE _mm_set_epi64x(0x0ccaa009e, 0x1751997d0)

// The remainder's 16 bytes and the bytes after them, by the table.
CRC_FOLDING uint32_t finish_folded(const crc_slices& s, __m128i x, const unsigned char* p, size_t length) {
    const __m128i across_one = CRC_ACROSS_ONE;
    while (length >= 16) {
        x = fold(x, across_one, load(p));
        p += 16;
        length -= 16;
    }
    unsigned char rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    // Starts from 0 because the incoming crc was already mixed into the first register.
    return crc32_slices(s, crc32_slices(s, 0, rest, 16), p, length);
}

// Carry-less multiplication folds 64 bytes at a time into four 128-bit
// remainders, then into one, whose 16 bytes the table finishes. The
// constants are x^e mod P (bit-reflected): e = 512 + 32 and 512 - 32 fold
// across four registers, 128 + 32 and 128 - 32 across one.
CRC_FOLDING uint32_t crc32_folded(const crc_slices& s, uint32_t crc, const unsigned char* p, size_t length) {
    // Needs length of at least 64, or the subtraction below wraps. For 200 bytes, 64 are loaded,
    // two rounds take 128, and 8 go to the table.
    const __m128i across_four = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i across_one = CRC_ACROSS_ONE;
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    length -= 64;
    while (length >= 64) {
        x0 = fold(x0, across_four, load(p));
        x1 = fold(x1, across_four, load(p + 16));
        x2 = fold(x2, across_four, load(p + 32));
        x3 = fold(x3, across_four, load(p + 48));
        p += 64;
        length -= 64;
    }
    // Each fold moves the remainder on by 16 bytes, so the registers must be joined in input
    // order.
    x0 = fold(fold(fold(x0, across_one, x1), across_one, x2), across_one, x3);
    return finish_folded(s, x0, p, length);
}

#define CRC_FOLDING_WIDE __attribute__((target("vpclmulqdq,avx2,pclmul,sse2")))

CRC_FOLDING_WIDE inline __m256i fold_wide(__m256i x, __m256i k, __m256i next) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), next);
}

// The same with two 128-bit remainders to a register: 128 bytes a round
// (e = 1024 + 32 and 1024 - 32), the eight remainders then folded one by
// one. For at least 128 bytes.
CRC_FOLDING_WIDE uint32_t crc32_folded_wide(const crc_slices& s, uint32_t crc, const unsigned char* p, size_t length) {
    // The pair appears twice because each 128-bit lane multiplies separately.
    const __m256i across_eight = _mm256_set_epi64x(0x14a7fe880, 0x1e88ef372, 0x14a7fe880, 0x1e88ef372);
    const __m128i across_one = CRC_ACROSS_ONE;
#define LOAD_WIDE(at) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
    __m256i x0 = _mm256_xor_si256(LOAD_WIDE(p), _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m256i x1 = LOAD_WIDE(p + 32), x2 = LOAD_WIDE(p + 64), x3 = LOAD_WIDE(p + 96);
    p += 128;
    length -= 128;
    while (length >= 128) {
        x0 = fold_wide(x0, across_eight, LOAD_WIDE(p));
        x1 = fold_wide(x1, across_eight, LOAD_WIDE(p + 32));
        x2 = fold_wide(x2, across_eight, LOAD_WIDE(p + 64));
        x3 = fold_wide(x3, across_eight, LOAD_WIDE(p + 96));
        p += 128;
        length -= 128;
    }
#undef LOAD_WIDE
    // The low lane holds the earlier 16 bytes and must be folded before the high one.
    __m128i x = _mm256_castsi256_si128(x0);
    x = fold(x, across_one, _mm256_extracti128_si256(x0, 1));
    const __m256i rest[3] = {x1, x2, x3};
    for (const __m256i& next : rest) {
        x = fold(x, across_one, _mm256_castsi256_si128(next));
        x = fold(x, across_one, _mm256_extracti128_si256(next, 1));
    }
    return finish_folded(s, x, p, length);
}
#endif

}  // namespace

uint32_t crc32_update_fast(uint32_t crc, const void* bytes, size_t length) {
    const crc_slices& s = reflected_slices();
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
#if defined(__x86_64__)
    static const bool folding = cpu_has_pclmul();
    // The wide path also needs the 128-bit instructions, for joining its lanes and for
    // finish_folded.
    static const bool wide = folding && cpu_has_wide_pclmul();
    // The longer threshold is tested first, since such lengths would also pass the next test.
    if (length >= 128 && wide) return crc32_folded_wide(s, crc, p, length);
    if (length >= 64 && folding) return crc32_folded(s, crc, p, length);
#endif
    return crc32_slices(s, crc, p, length);
}
