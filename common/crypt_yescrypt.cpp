// yescrypt, as "$y$" password hashes hold it: scrypt's memory-hard mixing
// (Salsa20 block mixing over a large table read in a data-dependent order),
// widened by the pwxform rounds over S-boxes that are rewritten as they are
// used and by writes back into the table. Classic scrypt (flavor 0) and
// the write-once mode (flavor 1) are accepted too; of the read-write mode,
// the one standard pwxform shape that every yescrypt hash uses.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/crypt_hashes.h"
#include "common/crypt_sha2.h"

namespace {

constexpr uint32_t mode_write_once = 1, mode_read_write = 2;
// Read-write with 6 rounds, gathers of 4, 2 lanes and 12 KiB of S-boxes.
constexpr uint32_t standard_read_write = 0xb6;
constexpr uint32_t flag_prehash = 0x10000000;

constexpr size_t sbox_bytes = 12288, sbox_words = sbox_bytes / 4, sbox_third_words = sbox_words / 3;
constexpr uint32_t sbox_index_mask = 0xff0;  // byte offsets of 16-byte entries in one third
constexpr int pwxform_rounds = 6;

inline uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Blocks are kept with word i of each 16 at position (i * 5) mod 16 (the
// order vector code favours): pwxform and the S-boxes see the words so
// arranged, and the format is defined that way.
inline size_t natural_position(size_t i) { return i * 5 % 16; }

void salsa20(uint32_t block[16], int rounds) {
    // Column then row quarter-rounds, each (a, b, c, d).
    static constexpr unsigned char quarters[8][4] = {{0, 4, 8, 12}, {5, 9, 13, 1}, {10, 14, 2, 6}, {15, 3, 7, 11},
                                                     {0, 1, 2, 3},  {5, 6, 7, 4},  {10, 11, 8, 9}, {15, 12, 13, 14}};
    uint32_t x[16];
    for (size_t i = 0; i < 16; i++) x[natural_position(i)] = block[i];
    for (int round = 0; round < rounds; round += 2) {
        for (auto& q : quarters) {
            x[q[1]] ^= rotate_left(x[q[0]] + x[q[3]], 7);
            x[q[2]] ^= rotate_left(x[q[1]] + x[q[0]], 9);
            x[q[3]] ^= rotate_left(x[q[2]] + x[q[1]], 13);
            x[q[0]] ^= rotate_left(x[q[3]] + x[q[2]], 18);
        }
    }
    for (size_t i = 0; i < 16; i++) block[i] += x[natural_position(i)];
}

void xor_words(uint32_t* to, const uint32_t* from, size_t count) {
    for (size_t i = 0; i < count; i++) to[i] ^= from[i];
}

// The S-boxes of one lane: three thirds that trade places after each use,
// and the write position in the third being rewritten.
struct sboxes {
    uint32_t* s0;
    uint32_t* s1;
    uint32_t* s2;
    size_t write_at;  // in words
};

void pwxform(uint32_t x[16], sboxes& boxes) {
    uint32_t *s0 = boxes.s0, *s1 = boxes.s1, *s2 = boxes.s2;
    size_t w = boxes.write_at;
    for (int round = 0; round < pwxform_rounds; round++) {
        for (int gather = 0; gather < 4; gather++) {
            uint32_t* lanes = x + gather * 4;
            const uint32_t* p0 = s0 + (lanes[0] & sbox_index_mask) / 4;
            const uint32_t* p1 = s1 + (lanes[1] & sbox_index_mask) / 4;
            for (int k = 0; k < 2; k++) {
                uint64_t value = static_cast<uint64_t>(lanes[2 * k + 1]) * lanes[2 * k];
                value += p0[2 * k] | static_cast<uint64_t>(p0[2 * k + 1]) << 32;
                value ^= p1[2 * k] | static_cast<uint64_t>(p1[2 * k + 1]) << 32;
                lanes[2 * k] = static_cast<uint32_t>(value);
                lanes[2 * k + 1] = static_cast<uint32_t>(value >> 32);
                if (round != 0 && round != pwxform_rounds - 1) {
                    s2[w] = lanes[2 * k];
                    s2[w + 1] = lanes[2 * k + 1];
                    w += 2;
                }
            }
        }
    }
    boxes.s0 = s2;
    boxes.s1 = s0;
    boxes.s2 = s1;
    boxes.write_at = w & (sbox_third_words - 1);
}

// B (2r blocks of 16 words) through Salsa20/8 block mixing, as scrypt.
void blockmix_salsa8(uint32_t* b, uint32_t* y, size_t r) {
    uint32_t x[16];
    memcpy(x, b + (2 * r - 1) * 16, sizeof x);
    for (size_t i = 0; i < 2 * r; i++) {
        xor_words(x, b + i * 16, 16);
        salsa20(x, 8);
        memcpy(y + i * 16, x, sizeof x);
    }
    for (size_t i = 0; i < r; i++) {
        memcpy(b + i * 16, y + 2 * i * 16, sizeof x);
        memcpy(b + (r + i) * 16, y + (2 * i + 1) * 16, sizeof x);
    }
}

// B in place through pwxform block mixing, the last block then Salsa20/2.
void blockmix_pwxform(uint32_t* b, size_t r, sboxes& boxes) {
    size_t blocks = 2 * r;
    uint32_t x[16];
    memcpy(x, b + (blocks - 1) * 16, sizeof x);
    for (size_t i = 0; i < blocks; i++) {
        xor_words(x, b + i * 16, 16);
        pwxform(x, boxes);
        memcpy(b + i * 16, x, sizeof x);
    }
    salsa20(b + (blocks - 1) * 16, 2);
}

void blockmix(uint32_t* x, uint32_t* y, size_t r, sboxes* boxes) {
    if (boxes) blockmix_pwxform(x, r, *boxes);
    else blockmix_salsa8(x, y, r);
}

inline uint64_t integerify(const uint32_t* x, size_t r) {
    const uint32_t* last = x + (2 * r - 1) * 16;
    // Words 0 and 1 of the last block; word 1 sits at position 13.
    return static_cast<uint64_t>(last[13]) << 32 | last[0];
}

inline uint64_t power_of_two_floor(uint64_t x) {
    for (uint64_t y; (y = x & (x - 1));) x = y;
    return x;
}

// The work areas of one computation: the table V, B, the mixing scratch
// X and Y, and the S-boxes of every lane.
struct work_area {
    uint32_t* v;
    uint32_t* b;
    uint32_t* xy;
    uint32_t* s;
};

// First pass: fill V[0..n-1] with the successive states; read-write mode
// also mixes in an earlier entry chosen by the state.
void smix1(uint32_t* b, size_t r, uint64_t n, uint32_t flags, uint32_t* v, uint32_t* xy, sboxes* boxes) {
    size_t words = 32 * r;
    uint32_t* x = xy;
    uint32_t* y = xy + words;
    memcpy(x, b, words * 4);
    for (uint64_t i = 0; i < n; i++) {
        memcpy(v + i * words, x, words * 4);
        if ((flags & mode_read_write) && i > 1) {
            uint64_t span = power_of_two_floor(i);
            uint64_t j = (integerify(x, r) & (span - 1)) + (i - span);
            xor_words(x, v + j * words, words);
        }
        blockmix(x, y, r, boxes);
    }
    memcpy(b, x, words * 4);
}

// Second pass: loops times mix in the entry the state chooses among the
// first n; read-write mode writes the mixed state back there.
void smix2(uint32_t* b, size_t r, uint64_t n, uint64_t loops, uint32_t flags, uint32_t* v, uint32_t* xy,
           sboxes* boxes) {
    if (loops == 0) return;
    size_t words = 32 * r;
    uint32_t* x = xy;
    uint32_t* y = xy + words;
    memcpy(x, b, words * 4);
    for (uint64_t i = 0; i < loops; i++) {
        uint64_t j = integerify(x, r) & (n - 1);
        xor_words(x, v + j * words, words);
        if (flags & mode_read_write) memcpy(v + j * words, x, words * 4);
        blockmix(x, y, r, boxes);
    }
    memcpy(b, x, words * 4);
}

void smix(uint32_t* b, size_t r, uint64_t n, uint32_t p, uint32_t t, uint32_t flags, work_area& area,
          unsigned char password[32], sboxes* lanes) {
    size_t words = 32 * r;
    uint64_t chunk = n / p;
    uint64_t loops_all = chunk;
    if (flags & mode_read_write) {
        if (t <= 1) {
            if (t) loops_all *= 2;
            loops_all = (loops_all + 2) / 3;
        } else {
            loops_all *= t - 1;
        }
    } else if (t) {
        if (t == 1) loops_all += (loops_all + 1) / 2;
        loops_all *= t;
    }
    uint64_t loops_rw = (flags & mode_read_write) ? loops_all / p : 0;
    chunk &= ~uint64_t{1};
    loops_all = (loops_all + 1) & ~uint64_t{1};
    loops_rw = (loops_rw + 1) & ~uint64_t{1};

    for (uint32_t i = 0; i < p; i++) {
        uint64_t start = i * chunk;
        uint64_t count = i < p - 1 ? chunk : n - start;
        uint32_t* bi = b + i * words;
        uint32_t* vi = area.v + start * words;
        sboxes* boxes = nullptr;
        if (flags & mode_read_write) {
            uint32_t* si = area.s + i * sbox_words;
            // The S-boxes start as a small classic scrypt table of B.
            smix1(bi, 1, sbox_bytes / 128, 0, si, area.xy, nullptr);
            boxes = &lanes[i];
            *boxes = {si + 2 * sbox_third_words, si + sbox_third_words, si, 0};
            if (i == 0) {
                unsigned char key[64];
                for (size_t k = 0; k < 16; k++) {
                    uint32_t word = bi[words - 16 + k];
                    for (size_t n8 = 0; n8 < 4; n8++)
                        key[4 * natural_position(k) + n8] = static_cast<unsigned char>(word >> (8 * n8));
                }
                hmac_sha256(key, sizeof key, password, 32, password);
                explicit_bzero(key, sizeof key);
            }
        }
        smix1(bi, r, count, flags, vi, area.xy, boxes);
        smix2(bi, r, power_of_two_floor(count), loops_rw, flags, vi, area.xy, boxes);
    }
    for (uint32_t i = 0; i < p; i++)
        smix2(b + i * words, r, n, loops_all - loops_rw, flags & ~mode_read_write, area.v, area.xy,
              (flags & mode_read_write) ? &lanes[i] : nullptr);
}

void load_words(const unsigned char* bytes, size_t count, uint32_t* words) {
    for (size_t i = 0; i < count; i++) {
        const unsigned char* from = bytes + 4 * (i - i % 16 + natural_position(i % 16));
        words[i] = static_cast<uint32_t>(from[0]) | from[1] << 8 | from[2] << 16 | static_cast<uint32_t>(from[3]) << 24;
    }
}

void store_words(const uint32_t* words, size_t count, unsigned char* bytes) {
    for (size_t i = 0; i < count; i++) {
        unsigned char* to = bytes + 4 * (i - i % 16 + natural_position(i % 16));
        for (size_t n = 0; n < 4; n++) to[n] = static_cast<unsigned char>(words[i] >> (8 * n));
    }
}

struct parameters {
    uint32_t flags;
    uint64_t n;
    uint32_t r, p, t;
};

bool sane(const parameters& k) {
    uint32_t mode = k.flags & (mode_write_once | mode_read_write);
    if (mode == 0 && (k.flags || k.t)) return false;
    if (mode == mode_write_once && (k.flags & ~flag_prehash) != mode_write_once) return false;
    if (mode == mode_read_write && (k.flags & ~flag_prehash) != standard_read_write) return false;
    if (mode == (mode_write_once | mode_read_write)) return false;
    if ((k.n & (k.n - 1)) || k.n <= 3 || k.n > UINT32_MAX || k.r < 1 || k.p < 1) return false;
    if (uint64_t{k.r} * k.p >= (1u << 30)) return false;
    if ((k.flags & mode_read_write) && k.n / k.p <= 3) return false;
    return true;
}

// Sizes checked against overflow; the allocation may be large (16 MiB by
// default) and must fail softly, since a failed check is only "no match".
bool compute(const unsigned char* password, size_t password_size, const unsigned char* salt, size_t salt_size,
             const parameters& k, unsigned char out[32]) {
    if (!sane(k)) return false;
    size_t r = k.r;
    if (k.n > SIZE_MAX / 128 / r || r > SIZE_MAX / 256 / k.p) return false;
    size_t block_words = 32 * r;
    work_area area = {};
    bool read_write = k.flags & mode_read_write;
    area.v = static_cast<uint32_t*>(malloc(k.n * block_words * 4));
    area.b = static_cast<uint32_t*>(malloc(block_words * k.p * 4));
    area.xy = static_cast<uint32_t*>(malloc(2 * block_words * 4));
    area.s = read_write ? static_cast<uint32_t*>(calloc(k.p, sbox_bytes)) : nullptr;
    sboxes* lanes = read_write ? static_cast<sboxes*>(calloc(k.p, sizeof(sboxes))) : nullptr;
    unsigned char* b_bytes = static_cast<unsigned char*>(malloc(block_words * k.p * 4));
    bool ok = area.v && area.b && area.xy && b_bytes && (!read_write || (area.s && lanes));
    if (ok) {
        unsigned char sha256[32];
        if (k.flags) {
            hmac_sha256("yescrypt-prehash", (k.flags & flag_prehash) ? 16 : 8, password, password_size, sha256);
            password = sha256;
            password_size = sizeof sha256;
        }
        size_t b_size = block_words * k.p * 4;
        pbkdf2_sha256_once(password, password_size, salt, salt_size, b_bytes, b_size);
        if (k.flags) memcpy(sha256, b_bytes, sizeof sha256);
        load_words(b_bytes, block_words * k.p, area.b);
        if (k.p == 1 || read_write) {
            smix(area.b, r, k.n, k.p, k.t, k.flags, area, sha256, lanes);
        } else {
            for (uint32_t i = 0; i < k.p; i++)
                smix(area.b + i * block_words, r, k.n, 1, k.t, k.flags, area, nullptr, nullptr);
        }
        store_words(area.b, block_words * k.p, b_bytes);
        pbkdf2_sha256_once(password, password_size, b_bytes, b_size, out, 32);
        // Beyond classic scrypt the end is SCRAM's: the stored key is the
        // SHA-256 of the client key, HMAC(result, "Client Key").
        if (k.flags && !(k.flags & flag_prehash)) {
            unsigned char client_key[32];
            hmac_sha256(out, 32, "Client Key", 10, client_key);
            sha256_state s;
            sha256_begin(&s);
            sha256_add(&s, client_key, sizeof client_key);
            sha256_end(&s, out);
            explicit_bzero(client_key, sizeof client_key);
        }
        explicit_bzero(sha256, sizeof sha256);
        explicit_bzero(b_bytes, b_size);
        explicit_bzero(area.xy, 2 * block_words * 4);
    }
    free(area.v);
    free(area.b);
    free(area.xy);
    free(area.s);
    free(lanes);
    free(b_bytes);
    return ok;
}

// Large read-write settings first hash the password with a 64th of the
// memory, so that the full-size pass starts from a strong key.
bool yescrypt_hash(const char* clear, const unsigned char* salt, size_t salt_size, const parameters& k,
                   unsigned char out[32]) {
    const unsigned char* password = reinterpret_cast<const unsigned char*>(clear);
    size_t password_size = strlen(clear);
    unsigned char prehashed[32];
    if ((k.flags & mode_read_write) && k.n / k.p >= 0x100 && k.n / k.p * k.r >= 0x20000) {
        parameters small = k;
        small.flags |= flag_prehash;
        small.n >>= 6;
        small.t = 0;
        if (!compute(password, password_size, salt, salt_size, small, prehashed)) return false;
        password = prehashed;
        password_size = sizeof prehashed;
    }
    bool ok = compute(password, password_size, salt, salt_size, k, out);
    explicit_bzero(prehashed, sizeof prehashed);
    return ok;
}

int alphabet_value(char c) {
    const char* at = c ? strchr(crypt_alphabet, c) : nullptr;
    return at ? static_cast<int>(at - crypt_alphabet) : -1;
}

// A number of the parameter part: the first character says how many follow
// (one alone holds 0..47), at least minimum. Null when it does not parse.
const char* decode_number(const char* text, uint32_t minimum, uint32_t* value) {
    int c = alphabet_value(*text++);
    if (c < 0) return nullptr;
    uint32_t start = 0, end = 47, characters = 1, bits = 0;
    uint64_t v = minimum;
    while (static_cast<uint32_t>(c) > end) {
        v += uint64_t{end + 1 - start} << bits;
        start = end + 1;
        end = start + (62 - end) / 2;
        characters++;
        bits += 6;
    }
    v += uint64_t{c - start} << bits;
    while (--characters) {
        c = alphabet_value(*text++);
        if (c < 0) return nullptr;
        bits -= 6;
        v += uint64_t(c) << bits;
    }
    if (v > UINT32_MAX) return nullptr;
    *value = static_cast<uint32_t>(v);
    return text;
}

// Bytes from groups of up to four characters, low bits first; the bits
// beyond the last whole byte must be zero.
bool decode_bytes(const char* text, size_t length, unsigned char* out, size_t room, size_t* size) {
    size_t n = 0;
    while (length > 0) {
        size_t take = length < 4 ? length : 4;
        if (take == 1) return false;
        uint32_t value = 0;
        for (size_t i = 0; i < take; i++) {
            int c = alphabet_value(text[i]);
            if (c < 0) return false;
            value |= static_cast<uint32_t>(c) << (6 * i);
        }
        for (size_t i = 0; i + 1 < take; i++, value >>= 8) {
            if (n == room) return false;
            out[n++] = static_cast<unsigned char>(value);
        }
        if (value) return false;
        text += take;
        length -= take;
    }
    *size = n;
    return true;
}

char* encode_bytes(char* p, const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; i += 3) {
        size_t take = size - i < 3 ? size - i : 3;
        uint32_t value = 0;
        for (size_t n = 0; n < take; n++) value |= static_cast<uint32_t>(bytes[i + n]) << (8 * n);
        for (size_t n = 0; n <= take; n++, value >>= 6) *p++ = crypt_alphabet[value & 63];
    }
    return p;
}

// Flavor, log2 of N, r, then optionally a mask of which of p, t (and the
// unsupported g and ROM size) follow.
const char* decode_parameters(const char* text, parameters* k) {
    uint32_t flavor, log_n, have = 0;
    if (!(text = decode_number(text, 0, &flavor))) return nullptr;
    if (flavor < mode_read_write) k->flags = flavor;
    else if (flavor <= mode_read_write + (0x3fc >> 2)) k->flags = mode_read_write + ((flavor - mode_read_write) << 2);
    else return nullptr;
    if (!(text = decode_number(text, 1, &log_n)) || log_n > 63) return nullptr;
    k->n = uint64_t{1} << log_n;
    if (!(text = decode_number(text, 1, &k->r))) return nullptr;
    k->p = 1;
    k->t = 0;
    if (*text != '$') {
        if (!(text = decode_number(text, 1, &have)) || (have & ~3u)) return nullptr;
        if ((have & 1) && !(text = decode_number(text, 2, &k->p))) return nullptr;
        if ((have & 2) && !(text = decode_number(text, 1, &k->t))) return nullptr;
    }
    return *text == '$' ? text + 1 : nullptr;
}

}  // namespace

bool yescrypt_crypt(const char* clear, const char* setting, char out[crypt_output_size]) {
    parameters k;
    const char* salt_text = decode_parameters(setting + 3, &k);
    if (!salt_text) return false;
    size_t salt_length = strcspn(salt_text, "$");
    unsigned char salt[64];
    size_t salt_size;
    if (!decode_bytes(salt_text, salt_length, salt, sizeof salt, &salt_size)) return false;
    size_t prefix = static_cast<size_t>(salt_text + salt_length - setting);
    // The prefix, '$' and 43 characters of hash.
    if (prefix + 1 + 43 + 1 > crypt_output_size) return false;
    unsigned char hash[32];
    if (!yescrypt_hash(clear, salt, salt_size, k, hash)) return false;
    memcpy(out, setting, prefix);
    out[prefix] = '$';
    *encode_bytes(out + prefix + 1, hash, sizeof hash) = '\0';
    explicit_bzero(hash, sizeof hash);
    return true;
}

void yescrypt_setting(const unsigned char* random_bytes, size_t count, char* out, size_t out_size) {
    if (out_size < 8 + (count * 4 + 2) / 3) {
        out[0] = '\0';
        return;
    }
    memcpy(out, "$y$j9T$", 7);
    *encode_bytes(out + 7, random_bytes, count) = '\0';
}
