// A small bzip2 decoder (the published format) for the packed usage text,
// so that the executable needs no compression library at run time. It
// favours size over speed: the text is a few kilobytes, unpacked only when
// a usage message is shown.
#include "core/bzip2_unpack.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compression/gzip_io.h"

namespace {

constexpr unsigned max_groups = 6, max_alphabet = 258, max_code_bits = 20, group_size = 50;
constexpr unsigned max_selectors = 18002;  // (900000 / 50) + 2
constexpr uint64_t block_magic = 0x314159265359, end_magic = 0x177245385090;

struct bit_reader {
    const unsigned char* data;
    size_t size, position;  // position in bits
    bool overrun;

    unsigned take(unsigned n) {
        unsigned value = 0;
        while (n--) {
            size_t byte = position >> 3;
            unsigned bit = 0;
            if (byte < size) bit = (data[byte] >> (7 - (position & 7))) & 1;
            else overrun = true;
            position++;
            value = value << 1 | bit;
        }
        return value;
    }
};

// One Huffman table, decoded bit by bit in canonical order.
struct code_table {
    int limit[max_code_bits + 2];  // the largest code of each length, or -1
    int base[max_code_bits + 2];   // its first symbol's place in `symbols`
    uint16_t symbols[max_alphabet];
    unsigned min_bits, max_bits;
};

void make_table(code_table& t, const uint8_t* lengths, unsigned alphabet) {
    t.min_bits = max_code_bits;
    t.max_bits = 0;
    for (unsigned s = 0; s < alphabet; s++) {
        if (lengths[s] < t.min_bits) t.min_bits = lengths[s];
        if (lengths[s] > t.max_bits) t.max_bits = lengths[s];
    }
    unsigned count = 0;
    int code = 0;
    for (unsigned len = t.min_bits; len <= t.max_bits; len++) {
        t.base[len] = static_cast<int>(count) - code;
        for (unsigned s = 0; s < alphabet; s++)
            if (lengths[s] == len) {
                t.symbols[count++] = static_cast<uint16_t>(s);
                code++;
            }
        t.limit[len] = code - 1;
        code <<= 1;
    }
}

// The next symbol, or -1 for a code that is not in the table.
int decode(const code_table& t, bit_reader& in) {
    int code = static_cast<int>(in.take(t.min_bits));
    for (unsigned len = t.min_bits; len <= t.max_bits; len++) {
        if (code <= t.limit[len]) return t.symbols[t.base[len] + code];
        code = code << 1 | static_cast<int>(in.take(1));
    }
    return -1;
}

struct unpacker {
    bit_reader in;
    const uint32_t* crc_table;
    uint32_t* tt;  // the block's bytes, then the inverse transform's links
    unsigned block_limit;
    char* out;
    size_t out_size, out_length;
    uint32_t block_crc;  // of the last block
    uint8_t selectors[max_selectors];
    uint8_t lengths[max_groups][max_alphabet];
    code_table tables[max_groups];

    // Decodes one block into out; false on any fault.
    bool block() {
        uint32_t stored_crc = in.take(32);
        if (in.take(1)) return false;  // randomised blocks are long obsolete
        unsigned origin = in.take(24);
        unsigned char used[256];
        unsigned in_use = 0;
        unsigned ranges = in.take(16);
        for (unsigned r = 0; r < 16; r++)
            if (ranges & (0x8000u >> r)) {
                unsigned bits = in.take(16);
                for (unsigned k = 0; k < 16; k++)
                    if (bits & (0x8000u >> k)) used[in_use++] = static_cast<unsigned char>(r * 16 + k);
            }
        if (in_use == 0) return false;
        unsigned alphabet = in_use + 2;
        unsigned groups = in.take(3);
        unsigned selector_count = in.take(15);
        if (groups < 2 || groups > max_groups || selector_count == 0) return false;
        uint8_t order[max_groups];
        for (unsigned g = 0; g < groups; g++) order[g] = static_cast<uint8_t>(g);
        unsigned kept = 0;
        for (unsigned i = 0; i < selector_count; i++) {
            unsigned j = 0;
            while (in.take(1))
                if (++j >= groups || in.overrun) return false;
            uint8_t chosen = order[j];
            memmove(order + 1, order, j);
            order[0] = chosen;
            // Selectors beyond the most a block can use are read and dropped.
            if (kept < max_selectors) selectors[kept++] = chosen;
        }
        for (unsigned g = 0; g < groups; g++) {
            int len = static_cast<int>(in.take(5));
            for (unsigned s = 0; s < alphabet; s++) {
                for (;;) {
                    if (len < 1 || len > static_cast<int>(max_code_bits) || in.overrun) return false;
                    if (!in.take(1)) break;
                    len += in.take(1) ? -1 : 1;
                }
                lengths[g][s] = static_cast<uint8_t>(len);
            }
            make_table(tables[g], lengths[g], alphabet);
        }
        // Move-to-front indexes, runs of the front byte coded with the
        // symbols 0 and 1 as digits of 1 and 2 (bijective base 2).
        unsigned char front[256];
        memcpy(front, used, in_use);
        unsigned counts[256] = {};
        unsigned length = 0, run = 0, run_weight = 1, group_left = 0, selector = 0;
        const code_table* table = nullptr;
        for (;;) {
            if (group_left == 0) {
                if (selector >= kept) return false;
                table = &tables[selectors[selector++]];
                group_left = group_size;
            }
            group_left--;
            int symbol = decode(*table, in);
            if (symbol < 0 || in.overrun) return false;
            if (symbol <= 1) {
                run += run_weight << symbol;
                run_weight <<= 1;
                if (run > block_limit) return false;
                continue;
            }
            if (run) {
                if (length + run > block_limit) return false;
                counts[front[0]] += run;
                while (run--) tt[length++] = front[0];
                run = 0;
            }
            run_weight = 1;
            if (static_cast<unsigned>(symbol) == alphabet - 1) break;
            if (length >= block_limit) return false;
            unsigned index = static_cast<unsigned>(symbol) - 1;
            unsigned char byte = front[index];
            memmove(front + 1, front, index);
            front[0] = byte;
            counts[byte]++;
            tt[length++] = byte;
        }
        if (origin >= length) return false;
        // The inverse transform: each byte's successor, found through the
        // first place of every byte value in sorted order.
        unsigned starts[256], total = 0;
        for (unsigned b = 0; b < 256; b++) {
            starts[b] = total;
            total += counts[b];
        }
        for (unsigned i = 0; i < length; i++) tt[starts[tt[i] & 0xff]++] |= i << 8;
        // Undo the first run-length stage: four equal bytes and a count.
        uint32_t crc = 0xFFFFFFFFu;
        unsigned position = tt[origin] >> 8, same = 0;
        int previous = -1;
        for (unsigned i = 0; i < length; i++) {
            unsigned char byte = static_cast<unsigned char>(tt[position]);
            position = tt[position] >> 8;
            unsigned repeat = 1;
            if (same == 4) {
                repeat = byte;
                byte = static_cast<unsigned char>(previous);
                same = 0;
            } else {
                same = static_cast<int>(byte) == previous ? same + 1 : 1;
                previous = byte;
            }
            if (out_length + repeat > out_size) return false;
            while (repeat--) {
                out[out_length++] = static_cast<char>(byte);
                crc = (crc << 8) ^ crc_table[(crc >> 24) ^ byte];
            }
        }
        block_crc = ~crc;
        return block_crc == stored_crc;
    }
};

}  // namespace

bool bzip2_unpack(const unsigned char* stream, size_t size, char* out, size_t* out_size) {
    if (size < 4 || memcmp(stream, "BZh", 3) != 0 || stream[3] < '1' || stream[3] > '9') return false;
    unpacker* u = static_cast<unpacker*>(malloc(sizeof(unpacker)));
    uint32_t* crc_table = static_cast<uint32_t*>(malloc(256 * sizeof(uint32_t)));
    unsigned block_limit = (stream[3] - '0') * 100000u;
    uint32_t* tt = static_cast<uint32_t*>(malloc(block_limit * sizeof(uint32_t)));
    bool ok = u && crc_table && tt;
    if (ok) {
        u->in = {stream, size, 32, false};
        u->crc_table = make_crc32_table(crc_table, true);
        u->tt = tt;
        u->block_limit = block_limit;
        u->out = out;
        u->out_size = *out_size;
        u->out_length = 0;
        uint32_t combined = 0;
        for (;;) {
            uint64_t magic = uint64_t{u->in.take(24)} << 24 | u->in.take(24);
            if (magic == end_magic) {
                ok = u->in.take(32) == combined && !u->in.overrun;
                break;
            }
            if (magic != block_magic || !u->block()) {
                ok = false;
                break;
            }
            combined = (combined << 1 | combined >> 31) ^ u->block_crc;
        }
        *out_size = u->out_length;
    }
    free(tt);
    free(crc_table);
    free(u);
    return ok;
}
