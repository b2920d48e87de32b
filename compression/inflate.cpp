// The deflate decoder and the gzip member reader.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "compression/cpu_features.h"
#include "compression/gzip_io.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// Twice the longest distance, so that the bytes just ahead of the write
// position are never referenced and may be overwritten by wide copies.
// Output still leaves in halves of it.
constexpr unsigned window_size = 65536;
constexpr unsigned flush_size = window_size / 2;
constexpr unsigned window_slack = 64;
constexpr unsigned window_mask = window_size - 1;
constexpr size_t input_size = 16384;
// Bytes kept in front of a refill so that consumed bytes can be stepped back.
constexpr size_t head_room = 4;
constexpr unsigned max_match = 258;
// Covers two 8-byte refills in one round of decode_fast: the first moves the pointer by at most 7
// bytes, so the second load ends within 15.
constexpr size_t fast_input = 16;

// The order of the values matters: the single test op > OP_LITERAL catches links and OP_INVALID
// alike. A link is 16 plus its width, and widths stay at 15 or less, so it is at most 31 and
// cannot be mistaken for 99.
enum : uint8_t { OP_END = 15, OP_LITERAL = 16, OP_INVALID = 99 };

// op: 0-13 extra bits after a base, 15 end of block, 16 literal, 17+ link
// to a sub-table of (op - 16) bits, 99 invalid. bits: code bits consumed at
// this level. value: literal, base, or sub-table number.
struct code_entry {
    uint8_t op;
    uint8_t bits;
    uint16_t value;
};

constexpr uint16_t length_base[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                      35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint8_t length_extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint32_t bit_mask[17] = {0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};

// The low `length` bits of code in reverse order (codes are sent from
// their first bit on, which is the most significant one).
constexpr auto byte_reversals = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; b++)
        for (unsigned k = 0; k < 8; k++) table[b] |= static_cast<uint8_t>(((b >> k) & 1) << (7 - k));
    return table;
}();

inline unsigned reverse_bits(unsigned code, unsigned length) {
    return (byte_reversals[code & 0xff] << 8 | byte_reversals[(code >> 8) & 0xff]) >> (16 - length);
}

// One code's tables: the first level at offset 0, sub-tables after it.
struct decode_table {
    // The storage is kept from one build to the next and only grows; the used counts start again
    // from 0 with each code.
    code_entry* entries = nullptr;
    size_t used = 0, capacity = 0;
    uint32_t* starts = nullptr;  // offset of each sub-table
    size_t sub_count = 0, sub_capacity = 0;
    // Width of the first level as built, which can differ from the width requested, so decoders
    // must take it from here.
    unsigned root_bits = 0;

    const code_entry* sub(unsigned number) const { return entries + starts[number]; }
};

void release_table(decode_table& t) {
    free(t.entries);
    free(t.starts);
    t = decode_table{};
}

enum : int { CODE_COMPLETE = 0, CODE_INCOMPLETE = 1, CODE_BAD = 2 };

struct code_word {
    uint16_t symbol;
    uint8_t length;
    uint16_t reversed;  // the code with its bits in reading order
};

// What stays the same through the recursion of fill_level. Symbols below plain are stored as they
// are, the others as base and extra at symbol - plain. It is 257 for the literal code, 0 for
// distances and 19, meaning no bases at all, for the code-length code.
struct table_builder {
    decode_table* table;
    const code_word* codes;
    unsigned plain;
    const uint16_t* base;
    const uint8_t* extra;
    unsigned eob_length;  // 0: no end-of-block limit
};

// Appends a level of 1 << width slots and returns its offset, not a pointer, since growing may
// move the array. Each slot starts out invalid, so a bit pattern that no code claims is caught
// when it is decoded.
size_t new_level(decode_table& t, unsigned width) {
    size_t size = size_t{1} << width;
    if (t.used + size > t.capacity) {
        size_t capacity = t.capacity ? t.capacity : 1024;
        while (capacity < t.used + size) capacity *= 2;
        t.entries = static_cast<code_entry*>(checked_realloc(t.entries, capacity * sizeof(code_entry)));
        t.capacity = capacity;
    }
    size_t offset = t.used;
    for (size_t i = 0; i < size; i++) t.entries[offset + i] = {OP_INVALID, static_cast<uint8_t>(width), 0};
    t.used += size;
    return offset;
}

// Lays codes [begin, end), which share their first `start` bits, into the
// level at `offset` that decodes bits start .. start + width.
void fill_level(table_builder& b, size_t offset, unsigned start, unsigned width, size_t begin, size_t end) {
    decode_table& t = *b.table;
    size_t i = begin;
    for (; i < end && b.codes[i].length <= start + width; i++) {
        const code_word& c = b.codes[i];
        code_entry e;
        // Only the bits looked up at this level count; the levels above have dropped theirs.
        e.bits = static_cast<uint8_t>(c.length - start);
        if (c.symbol < b.plain) {
            e.op = c.symbol == 256 ? OP_END : OP_LITERAL;
            e.value = c.symbol;
        } else {
            e.op = b.extra[c.symbol - b.plain];
            e.value = b.base[c.symbol - b.plain];
        }
        // A code shorter than the level fills each slot whose low bits match it. In a level of 9
        // bits, a 3-bit code recurs every 8 slots and takes 64 of them.
        unsigned step = 1u << e.bits;
        for (unsigned index = c.reversed >> start; index < (1u << width); index += step) t.entries[offset + index] = e;
    }
    unsigned next_start = start + width;
    while (i < end) {
        // Codes under one prefix are contiguous in canonical order.
        unsigned prefix = (b.codes[i].reversed >> start) & bit_mask[width];
        size_t group_end = i;
        unsigned counts[16] = {};
        unsigned longest = 0;
        while (group_end < end && ((b.codes[group_end].reversed >> start) & bit_mask[width]) == prefix) {
            counts[b.codes[group_end].length]++;
            longest = b.codes[group_end].length;
            group_end++;
        }
        // Starts with the shortest remainder and widens while slots stay free for longer codes.
        // After a root of 9, lengths 10, 11, 11 begin with width 1 and 2 slots; the 10-bit code
        // takes one, the other doubles to 2, and width 2 holds all three.
        unsigned sub_width = b.codes[i].length - next_start;
        int left = 1 << sub_width;
        while (next_start + sub_width < longest) {
            left -= static_cast<int>(counts[next_start + sub_width]);
            if (left <= 0) break;
            sub_width++;
            left <<= 1;
        }
        // Codes that still do not fit go one level deeper through the recursion below, which is
        // why the decoders follow links in a loop.
        if (sub_width > t.root_bits) sub_width = t.root_bits;
        // The limit set on the root applies here too: a level that can hold the end code stops at
        // its last bit, so a lookup does not ask for input beyond it.
        if (b.eob_length && next_start < b.eob_length && next_start + sub_width > b.eob_length)
            sub_width = b.eob_length - next_start;
        if (t.sub_count == t.sub_capacity) {
            t.sub_capacity = t.sub_capacity ? t.sub_capacity * 2 : 64;
            t.starts = static_cast<uint32_t*>(checked_realloc(t.starts, t.sub_capacity * sizeof(uint32_t)));
        }
        unsigned number = static_cast<unsigned>(t.sub_count++);
        size_t sub_offset = new_level(t, sub_width);
        t.starts[number] = static_cast<uint32_t>(sub_offset);
        // new_level may have moved the entries.
        t.entries[offset + prefix] = {static_cast<uint8_t>(OP_LITERAL + sub_width), static_cast<uint8_t>(width),
                                      static_cast<uint16_t>(number)};
        fill_level(b, sub_offset, next_start, sub_width, i, group_end);
        i = group_end;
    }
}

// Verdict CODE_COMPLETE, CODE_INCOMPLETE or CODE_BAD (no table then).
int build_decode_table(const uint8_t* lengths, unsigned count, unsigned plain, const uint16_t* base,
                       const uint8_t* extra, unsigned requested_bits, decode_table* table) {
    unsigned per_length[16] = {};
    for (unsigned s = 0; s < count; s++) per_length[lengths[s]]++;
    unsigned shortest = 0, longest = 0;
    for (unsigned len = 1; len <= 15; len++)
        if (per_length[len]) {
            if (!shortest) shortest = len;
            longest = len;
        }
    if (!longest) return CODE_BAD;
    int left = 1;
    for (unsigned len = 1; len <= 15; len++) {
        left = (left << 1) - static_cast<int>(per_length[len]);
        if (left < 0) return CODE_BAD;
    }
    unsigned root = requested_bits;
    if (root < shortest) root = shortest;
    if (root > longest) root = longest;
    unsigned eob_length = count > 256 ? lengths[256] : 0;
    // Decoding the end code must never look past its last bit, so that at
    // most one byte after the deflate data has been taken.
    if (eob_length && root > eob_length) root = eob_length;

    unsigned next_code[16];
    unsigned code = 0;
    per_length[0] = 0;
    for (unsigned len = 1; len <= 15; len++) {
        code = (code + per_length[len - 1]) << 1;
        next_code[len] = code;
    }
    // Canonical order: by length, then by symbol.
    code_word codes[320];
    unsigned offsets[16];
    unsigned position = 0;
    for (unsigned len = 1; len <= 15; len++) {
        offsets[len] = position;
        position += per_length[len];
    }
    for (unsigned s = 0; s < count; s++) {
        unsigned len = lengths[s];
        if (!len) continue;
        unsigned c = next_code[len]++;
        unsigned reversed = reverse_bits(c, len);
        codes[offsets[len]++] = {static_cast<uint16_t>(s), static_cast<uint8_t>(len), static_cast<uint16_t>(reversed)};
    }

    table->used = 0;
    table->sub_count = 0;
    table->root_bits = root;
    table_builder b{table, codes, plain, base, extra, eob_length};
    size_t root_offset = new_level(*table, root);
    fill_level(b, root_offset, 0, root, 0, position);
    if (left > 0 && longest != 1) return CODE_INCOMPLETE;
    return CODE_COMPLETE;
}

// The fast loop's tables are wider than the ones above and pack an entry
// into 32 bits, so that most codes take one lookup and the extra bits of a
// length or distance come off with its code:
//   bits 0-7 bits consumed (code and extra bits; a link: the first level)
//   bits 8-11 code bits (a link: the sub-table's width; two literals: the
//   first one's)
//   bits 12-13 literals held (0, 1 or 2)
//   bit 14 link to a sub-table; bit 15 end of block (with bit 14: invalid)
//   bits 16-31 literal bytes (the first low), base, or sub-table offset
// A first-level literal that leaves room holds the next literal too.
constexpr unsigned fast_lit_bits = 10, fast_dist_bits = 8;
// First level plus the most that sub-tables can take: every code of 16
// (literal/length) or 128 (distance) entries under a prefix of its own.
constexpr size_t fast_lit_size = (size_t{1} << fast_lit_bits) + 288 * 32;
constexpr size_t fast_dist_size = (size_t{1} << fast_dist_bits) + 30 * 128;
enum : uint32_t {
    FAST_ONE_LITERAL = 1u << 12,
    FAST_TWO_LITERALS = 2u << 12,
    FAST_LITERALS = 3u << 12,
    FAST_LINK = 1u << 14,
    FAST_END = 1u << 15,
    FAST_INVALID = FAST_LINK | FAST_END,
};

constexpr uint32_t fast_entry(uint32_t value, uint32_t flags, unsigned code_bits, unsigned extra_bits) {
    return value << 16 | flags | code_bits << 8 | (code_bits + extra_bits);
}

// The entry of `symbol` with `code_bits` left at its level.
uint32_t fast_symbol_entry(unsigned symbol, unsigned code_bits, bool literal_code) {
    if (!literal_code) {
        if (symbol >= 30) return FAST_INVALID;
        return fast_entry(distance_base[symbol], 0, code_bits, distance_extra[symbol]);
    }
    if (symbol < 256) return fast_entry(symbol, FAST_ONE_LITERAL, code_bits, 0);
    if (symbol == 256) return fast_entry(0, FAST_END, code_bits, 0);
    if (symbol >= 286) return FAST_INVALID;
    return fast_entry(length_base[symbol - 257], 0, code_bits, length_extra[symbol - 257]);
}

// Fills `table` (fast_lit_size or fast_dist_size entries) for a code whose
// lengths build_decode_table has accepted.
void build_fast_table(const uint8_t* lengths, unsigned count, bool literal_code, uint32_t* table) {
    const unsigned root = literal_code ? fast_lit_bits : fast_dist_bits;
    const size_t root_size = size_t{1} << root;
    unsigned per_length[16] = {};
    for (unsigned s = 0; s < count; s++) per_length[lengths[s]]++;
    per_length[0] = 0;
    unsigned next_code[16], offsets[16];
    unsigned code = 0, position = 0;
    for (unsigned len = 1; len <= 15; len++) {
        code = (code + per_length[len - 1]) << 1;
        next_code[len] = code;
        offsets[len] = position;
        position += per_length[len];
    }
    code_word codes[320];
    for (unsigned s = 0; s < count; s++) {
        unsigned len = lengths[s];
        if (!len) continue;
        unsigned c = next_code[len]++;
        unsigned reversed = reverse_bits(c, len);
        codes[offsets[len]++] = {static_cast<uint16_t>(s), static_cast<uint8_t>(len), static_cast<uint16_t>(reversed)};
    }
    for (size_t i = 0; i < root_size; i++) table[i] = FAST_INVALID;
    size_t i = 0;
    for (; i < position && codes[i].length <= root; i++) {
        uint32_t e = fast_symbol_entry(codes[i].symbol, codes[i].length, literal_code);
        for (size_t index = codes[i].reversed; index < root_size; index += size_t{1} << codes[i].length)
            table[index] = e;
    }
    // Longer codes: those under one first-level prefix are contiguous in
    // canonical order, the longest last.
    size_t used = root_size;
    while (i < position) {
        unsigned prefix = codes[i].reversed & static_cast<unsigned>(root_size - 1);
        size_t end = i;
        while (end < position && (codes[end].reversed & (root_size - 1)) == prefix) end++;
        unsigned width = codes[end - 1].length - root;
        table[prefix] = fast_entry(static_cast<uint32_t>(used), FAST_LINK, width, root - width);
        for (size_t k = 0; k < (size_t{1} << width); k++) table[used + k] = FAST_INVALID;
        for (; i < end; i++) {
            unsigned bits = codes[i].length - root;
            uint32_t e = fast_symbol_entry(codes[i].symbol, bits, literal_code);
            for (size_t index = codes[i].reversed >> root; index < (size_t{1} << width); index += size_t{1} << bits)
                table[used + index] = e;
        }
        used += size_t{1} << width;
    }
    if (!literal_code) return;
    // Pairs of literals. Going down, the entry for the bits after the first
    // code (a lower index) is still a single one when it is read.
    for (size_t index = root_size; index-- > 0;) {
        uint32_t first = table[index];
        if ((first & (FAST_LITERALS | FAST_LINK | FAST_END)) != FAST_ONE_LITERAL) continue;
        unsigned first_bits = first & 0xff;
        uint32_t second = table[index >> first_bits];
        if ((second & (FAST_LITERALS | FAST_LINK | FAST_END)) != FAST_ONE_LITERAL) continue;
        unsigned second_bits = second & 0xff;
        if (first_bits + second_bits > root) continue;
        table[index] = ((first >> 16) | (second >> 16) << 8) << 16 | FAST_TWO_LITERALS | first_bits << 8 |
                       (first_bits + second_bits);
    }
}

struct inflate_state {
    int source;
    unsigned char* input;  // head_room + input bytes
    size_t in_pos, in_fill;
    uint32_t bits;
    unsigned bit_count;
    unsigned char* window;
    unsigned window_pos;
    unsigned out_start, out_count;  // the pending output
    uint32_t crc;
    uint32_t total;
    bool last_block, need_block, stored;
    unsigned stored_left;
    // Pending back-reference copy.
    bool copying;
    unsigned copy_left, copy_source;
    decode_table literal_table, distance_table;
    const decode_table* lit;
    const decode_table* dist;
    // The wide tables of the fast loop for the current block.
    uint32_t* fast_tables;  // a dynamic block's: literal/length, then distance
    const uint32_t* fast_lit;
    const uint32_t* fast_dist;
    const char* message;
};

// The fixed codes, built once.
decode_table fixed_literal, fixed_distance;
uint32_t fixed_fast_lit[fast_lit_size], fixed_fast_dist[fast_dist_size];

bool refill_input(inflate_state& s) {
    // The bit buffer holds at most 23 bits between steps, so return_whole_bytes steps back over
    // two bytes at most and these four suffice.
    if (s.in_fill >= head_room) memmove(s.input, s.input + s.in_fill - head_room, head_room);
    ssize_t got = read_retrying(s.source, s.input + head_room, input_size - head_room);
    // An end of file is a failure here: callers ask for more only while the deflate data has to go
    // on.
    if (got <= 0) {
        s.message = "unexpected end of file";
        return false;
    }
    s.in_pos = head_room;
    s.in_fill = head_room + static_cast<size_t>(got);
    return true;
}

bool need_bits(inflate_state& s, unsigned n) {
    // Callers ask for at most 16 bits, so a new byte is shifted by 15 at most and the 32-bit
    // buffer cannot overflow.
    while (s.bit_count < n) {
        if (s.in_pos >= s.in_fill && !refill_input(s)) return false;
        s.bits |= static_cast<uint32_t>(s.input[s.in_pos++]) << s.bit_count;
        s.bit_count += 8;
    }
    return true;
}

void drop_bits(inflate_state& s, unsigned n) {
    s.bits >>= n;
    s.bit_count -= n;
}

// Hands whole bytes of the bit buffer back to the input buffer.
void return_whole_bytes(inflate_state& s) {
    // With 19 bits held, two bytes go back and 3 bits stay.
    s.in_pos -= s.bit_count >> 3;
    s.bit_count &= 7;
    s.bits &= bit_mask[s.bit_count];
}

// Returns the entry of the next symbol of the code, or null on an error.
const code_entry* decode_symbol(inflate_state& s, const decode_table& t) {
    // A full root's worth of bits is fetched even when the code turns out shorter; only e->bits
    // are dropped, and the others stay for the next symbol.
    if (!need_bits(s, t.root_bits)) return nullptr;
    const code_entry* e = &t.entries[s.bits & bit_mask[t.root_bits]];
    while (e->op > OP_LITERAL) {
        if (e->op == OP_INVALID) return nullptr;
        unsigned width = e->op - OP_LITERAL;
        drop_bits(s, e->bits);
        if (!need_bits(s, width)) return nullptr;
        e = &t.sub(e->value)[s.bits & bit_mask[width]];
    }
    drop_bits(s, e->bits);
    return e;
}

// 1: a half of the window is full; 0: the copy is done.
int continue_copy(inflate_state& s) {
    unsigned char* w = s.window;
    unsigned wp = s.window_pos;
    unsigned limit = s.out_start + flush_size;
    while (s.copy_left) {
        // A chunk ends at the end of the window, of the current half or of the match, whichever
        // comes first. The source may have passed the window's end since the last chunk, hence the
        // mask.
        unsigned src = s.copy_source & window_mask;
        unsigned further = src > wp ? src : wp;
        unsigned chunk = window_size - further;
        if (chunk > limit - wp) chunk = limit - wp;
        if (chunk > s.copy_left) chunk = s.copy_left;
        // memmove is right only when the whole source existed before this chunk. With distance 3
        // and length 10, the source from its fourth byte on is output of this very copy.
        if (src > wp || wp - src >= chunk) {
            memmove(w + wp, w + src, chunk);
        } else {
            // Overlapping: each byte may be one written by this copy.
            for (unsigned k = 0; k < chunk; k++) w[wp + k] = w[src + k];
        }
        wp += chunk;
        s.copy_source = src + chunk;
        s.copy_left -= chunk;
        if (wp == limit) {
            s.out_count = flush_size;
            // After the second half the position wraps to 0. copy_source and copy_left describe
            // the rest of the match, which the next call continues.
            s.window_pos = wp & window_mask;
            s.copying = s.copy_left != 0;
            return 1;
        }
    }
    s.window_pos = wp;
    s.copying = false;
    return 0;
}

// Copies a back-reference that stays clear of the window's end. It may
// write up to 15 bytes past the copy: the window keeps slack at its end, and
// the bytes just ahead of the write position are too old to be referenced.
template <unsigned width>
[[gnu::always_inline]] inline void copy_match(unsigned char* w, unsigned wp, unsigned distance, unsigned length) {
    unsigned char* d = w + wp;
    unsigned char* end = d + length;
    if (distance > wp) {
        // The source lies at the end of the window, half a window or more
        // away from the copy.
        unsigned src = wp + window_size - distance;
        unsigned first = window_size - src;
        if (first >= length) {
            // No overlap; the window's slack holds what the wide copy reads
            // past its end.
            const unsigned char* from = w + src;
            unsigned char chunk[width];
            for (unsigned k = 0; k < 64; k += width) {
                memcpy(chunk, from + k, width);
                memcpy(d + k, chunk, width);
            }
            for (d += 64, from += 64; d < end; d += width, from += width) {
                memcpy(chunk, from, width);
                memcpy(d, chunk, width);
            }
            return;
        }
        // It runs over the end: that part first, then the start.
        memcpy(d, w + src, first);
        for (unsigned k = 0; k < length - first; k++) d[first + k] = w[k];
        return;
    }
    const unsigned char* from = d - distance;
    // Each wide load reads only bytes written before it, so overlapping
    // copies repeat the pattern as byte copies would.
    if (width == 32 && distance >= 32) {
        unsigned char chunk[width];
        memcpy(chunk, from, width);
        memcpy(d, chunk, width);
        memcpy(chunk, from + 32, width);
        memcpy(d + 32, chunk, width);
        while (d + 64 < end) {
            d += 32;
            from += 32;
            memcpy(chunk, from + 32, width);
            memcpy(d + 32, chunk, width);
        }
    } else if (distance >= 16) {
        unsigned char chunk[16];
        memcpy(chunk, from, 16);
        memcpy(d, chunk, 16);
        memcpy(chunk, from + 16, 16);
        memcpy(d + 16, chunk, 16);
        memcpy(chunk, from + 32, 16);
        memcpy(d + 32, chunk, 16);
        memcpy(chunk, from + 48, 16);
        memcpy(d + 48, chunk, 16);
        while (d + 64 < end) {
            d += 16;
            from += 16;
            memcpy(chunk, from + 48, 16);
            memcpy(d + 48, chunk, 16);
        }
    } else if (distance >= 8) {
        do {
            uint64_t chunk;
            memcpy(&chunk, from, 8);
            memcpy(d, &chunk, 8);
            d += 8;
            from += 8;
        } while (d < end);
    } else if (distance == 1) {
        uint64_t run = *from * uint64_t{0x0101010101010101};
        do {
            memcpy(d, &run, 8);
            d += 8;
        } while (d < end);
    } else {
        for (unsigned k = 0; k < length; k++) d[k] = from[k];
    }
}

inline uint64_t low_bits(uint64_t v, unsigned n) { return v & ((uint64_t{1} << n) - 1); }

// The extra bits of a length or distance entry, from the bit buffer as it
// was before the entry's bits were dropped.
inline unsigned entry_extra(uint64_t before, uint32_t e) {
    return static_cast<unsigned>(low_bits(before, e & 0xff) >> ((e >> 8) & 15));
}

// Decodes while the input holds fast_input readable bytes and two literals
// and a match fit into the window. 0: end of block; 1: near a limit; -1:
// invalid code.
template <unsigned width>
[[gnu::always_inline]] inline int decode_fast_body(inflate_state& s) {
    return_whole_bytes(s);
    const unsigned char* in = s.input + s.in_pos;
    // Room for two refills of 8 bytes in one round.
    const unsigned char* in_last = s.input + s.in_fill - fast_input;
    uint64_t bb = s.bits;
    unsigned cnt = s.bit_count;
    unsigned char* w = s.window;
    unsigned wp = s.window_pos;
    const uint32_t* lt = s.fast_lit;
    const uint32_t* dt = s.fast_dist;
    constexpr uint64_t lit_mask = (uint64_t{1} << fast_lit_bits) - 1;
    constexpr uint64_t dist_mask = (uint64_t{1} << fast_dist_bits) - 1;
    int result = 1;
    // Tops the bit buffer up to at least 56 bits; the bits above the count
    // are already the input's, so OR-ing them in again changes nothing.
#define REFILL()                                                                                 \
    do {                                                                                         \
        uint64_t word;                                                                           \
        memcpy(&word, in, 8);                                                                    \
        if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) word = __builtin_bswap64(word); \
        bb |= word << cnt;                                                                       \
        in += (63 - cnt) >> 3;                                                                   \
        cnt |= 56;                                                                               \
    } while (0)
#define DROP(e)          \
    do {                 \
        bb >>= (e)&0xff; \
        cnt -= (e)&0xff; \
    } while (0)
    // Two literal bytes are stored either way; a lone one's partner is
    // overwritten next.
#define PUT_LITERALS(e)                                   \
    do {                                                  \
        uint16_t pair = static_cast<uint16_t>((e) >> 16); \
        memcpy(w + wp, &pair, 2);                         \
        wp += ((e) >> 12) & 3;                            \
    } while (0)
    // Two literal entries and a match (up to 4 + 258 bytes and 48 of
    // overshoot) fit below the half's end.
    const unsigned wp_last = s.out_start + flush_size - max_match - 4 - 48;
    // At the top of each round the buffer holds at least 56 bits and e is
    // the entry for its first ones. Each entry is looked up before the
    // refill that follows it, which only adds bits above those it uses.
    REFILL();
    uint32_t e = lt[bb & lit_mask];
    while (in <= in_last && wp <= wp_last) {
        if (e & FAST_LITERALS) {
            // A first-level entry takes at most fast_lit_bits: 46 are left.
            PUT_LITERALS(e);
            DROP(e);
            e = lt[bb & lit_mask];
            if (e & FAST_LITERALS) {
                PUT_LITERALS(e);
                DROP(e);
                e = lt[bb & lit_mask];
                REFILL();
                continue;
            }
            REFILL();
        }
        // At least 56 bits: a length code of 15 and 5 extra bits, and a
        // distance code of 15 and 13 extra bits.
        if (e & (FAST_LINK | FAST_END)) {
            if ((e & FAST_INVALID) != FAST_LINK) {
                if ((e & FAST_INVALID) == FAST_INVALID) {
                    result = -1;
                    break;
                }
                DROP(e);
                result = 0;
                break;
            }
            DROP(e);
            e = lt[(e >> 16) + low_bits(bb, (e >> 8) & 15)];
            if (e & FAST_LITERALS) {
                w[wp++] = static_cast<unsigned char>(e >> 16);
                DROP(e);
                e = lt[bb & lit_mask];
                REFILL();
                continue;
            }
            if (e & FAST_END) {
                if ((e & FAST_INVALID) == FAST_INVALID) {
                    result = -1;
                    break;
                }
                DROP(e);
                result = 0;
                break;
            }
        }
        uint64_t before = bb;
        DROP(e);
        unsigned length = (e >> 16) + entry_extra(before, e);
        uint32_t d = dt[bb & dist_mask];
        if (d & (FAST_LINK | FAST_END)) {
            if ((d & FAST_INVALID) != FAST_LINK) {
                result = -1;
                break;
            }
            DROP(d);
            d = dt[(d >> 16) + low_bits(bb, (d >> 8) & 15)];
            if (d & FAST_END) {
                result = -1;
                break;
            }
        }
        before = bb;
        DROP(d);
        unsigned distance = (d >> 16) + entry_extra(before, d);
        // At least 8 bits are left, fewer than an entry may need.
        REFILL();
        e = lt[bb & lit_mask];
        copy_match<width>(w, wp, distance, length);
        wp += length;
    }
    s.in_pos = static_cast<size_t>(in - s.input);
    s.bits = static_cast<uint32_t>(bb & bit_mask[cnt & 7]);
    s.in_pos -= cnt >> 3;
    s.bit_count = cnt & 7;
    s.window_pos = wp;
    return result;
}

#if defined(__x86_64__)
// With BMI2 the variable shifts and masks of the loop are single
// instructions that leave the flags alone; with AVX2 copies take 32 bytes.
__attribute__((target("bmi2"))) int decode_fast_bmi2(inflate_state& s) { return decode_fast_body<16>(s); }
__attribute__((target("avx2,bmi2"))) int decode_fast_avx2(inflate_state& s) { return decode_fast_body<32>(s); }
#endif

int decode_fast(inflate_state& s) {
#if defined(__x86_64__)
    static const bool bmi2 = cpu_has_bmi2();
    static const bool avx2 = bmi2 && cpu_has_avx2();
    if (avx2) return decode_fast_avx2(s);
    if (bmi2) return decode_fast_bmi2(s);
#endif
    return decode_fast_body<16>(s);
}

// Near the end of a half of the window, while the input lasts: one symbol
// at a time with the wide tables, stopping exactly at the half's end (a
// copy that runs over it is left to continue_copy). 1: the half is full;
// 0: end of block; -1: invalid code; 2: the input runs low.
int decode_tail(inflate_state& s) {
    return_whole_bytes(s);
    const unsigned char* in = s.input + s.in_pos;
    const unsigned char* in_last = s.input + s.in_fill - fast_input;
    uint64_t bb = s.bits;
    unsigned cnt = s.bit_count;
    unsigned char* w = s.window;
    unsigned wp = s.window_pos;
    const uint32_t* lt = s.fast_lit;
    const uint32_t* dt = s.fast_dist;
    constexpr uint64_t lit_mask = (uint64_t{1} << fast_lit_bits) - 1;
    constexpr uint64_t dist_mask = (uint64_t{1} << fast_dist_bits) - 1;
    const unsigned limit = s.out_start + flush_size;
    int result = 2;
    while (in <= in_last) {
        if (wp == limit) {
            result = 1;
            break;
        }
        REFILL();
        uint32_t e = lt[bb & lit_mask];
        if (e & FAST_LINK) {
            if ((e & FAST_INVALID) == FAST_INVALID) {
                result = -1;
                break;
            }
            DROP(e);
            e = lt[(e >> 16) + low_bits(bb, (e >> 8) & 15)];
        }
        if (e & FAST_END) {
            if ((e & FAST_INVALID) == FAST_INVALID) {
                result = -1;
            } else {
                DROP(e);
                result = 0;
            }
            break;
        }
        if (e & FAST_LITERALS) {
            if ((e & FAST_LITERALS) == FAST_TWO_LITERALS && wp + 1 == limit) {
                // Room for the first only.
                w[wp++] = static_cast<unsigned char>(e >> 16);
                unsigned first_bits = (e >> 8) & 15;
                bb >>= first_bits;
                cnt -= first_bits;
                continue;
            }
            // A lone literal's partner byte lands at most on the half's end.
            PUT_LITERALS(e);
            DROP(e);
            continue;
        }
        uint64_t before = bb;
        DROP(e);
        unsigned length = (e >> 16) + entry_extra(before, e);
        uint32_t d = dt[bb & dist_mask];
        if (d & (FAST_LINK | FAST_END)) {
            if ((d & FAST_INVALID) != FAST_LINK) {
                result = -1;
                break;
            }
            DROP(d);
            d = dt[(d >> 16) + low_bits(bb, (d >> 8) & 15)];
            if (d & FAST_END) {
                result = -1;
                break;
            }
        }
        before = bb;
        DROP(d);
        unsigned distance = (d >> 16) + entry_extra(before, d);
        if (wp + length <= limit) {
            copy_match<16>(w, wp, distance, length);
            wp += length;
            continue;
        }
        s.copy_left = length;
        s.copy_source = wp + window_size - distance;
        s.copying = true;
        result = 3;
        break;
    }
    s.in_pos = static_cast<size_t>(in - s.input);
    s.bits = static_cast<uint32_t>(bb & bit_mask[cnt & 7]);
    s.in_pos -= cnt >> 3;
    s.bit_count = cnt & 7;
    s.window_pos = wp;
    // The last symbol may have filled the half just as the input ran low.
    if (result == 2 && wp == limit) result = 1;
    if (result == 3) {
        continue_copy(s);
        return 1;
    }
    if (result == 1) {
        s.out_count = flush_size;
        s.window_pos &= window_mask;
    }
    return result;
}
#undef REFILL
#undef DROP
#undef PUT_LITERALS

// 1: a half of the window full; 0: block ended; -1: error.
int decode_huffman_block(inflate_state& s) {
    if (s.copying && continue_copy(s)) return 1;
    for (;;) {
        if (s.in_fill - s.in_pos >= fast_input && s.window_pos <= s.out_start + flush_size - max_match - 4 - 48) {
            int r = decode_fast(s);
            if (r < 0) return -1;
            if (r == 0) {
                s.out_count = s.window_pos - s.out_start;
                return 0;
            }
        }
        if (s.in_fill - s.in_pos >= fast_input) {
            int r = decode_tail(s);
            if (r < 0) return -1;
            if (r == 1) return 1;
            if (r == 0) {
                s.out_count = s.window_pos - s.out_start;
                return 0;
            }
        }
        const code_entry* e = decode_symbol(s, *s.lit);
        if (!e) return -1;
        if (e->op == OP_LITERAL) {
            s.window[s.window_pos++] = static_cast<unsigned char>(e->value);
            if (s.window_pos == s.out_start + flush_size) {
                s.out_count = flush_size;
                s.window_pos &= window_mask;
                return 1;
            }
            continue;
        }
        if (e->op == OP_END) {
            s.out_count = s.window_pos - s.out_start;
            return 0;
        }
        if (!need_bits(s, e->op)) return -1;
        unsigned length = e->value + (s.bits & bit_mask[e->op]);
        drop_bits(s, e->op);
        e = decode_symbol(s, *s.dist);
        if (!e || e->op == OP_INVALID) return -1;
        if (!need_bits(s, e->op)) return -1;
        unsigned distance = e->value + (s.bits & bit_mask[e->op]);
        drop_bits(s, e->op);
        s.copy_left = length;
        s.copy_source = s.window_pos + window_size - distance;
        s.copying = true;
        if (continue_copy(s)) return 1;
    }
}

// 1: a half of the window full; 0: block ended; -1: error.
int copy_stored_block(inflate_state& s) {
    unsigned limit = s.out_start + flush_size;
    while (s.stored_left) {
        // Whole bytes in the bit buffer precede those in the input buffer and must go first.
        // start_block has aligned the stream to a byte, so no odd bits are left over when the
        // direct copy begins.
        if (s.bit_count >= 8) {
            s.window[s.window_pos++] = static_cast<unsigned char>(s.bits);
            drop_bits(s, 8);
            s.stored_left--;
        } else {
            if (s.in_pos >= s.in_fill && !refill_input(s)) return -1;
            // The direct copy takes the least of what the input holds, what the block has left and
            // what still fits into the half.
            size_t n = s.in_fill - s.in_pos;
            if (n > s.stored_left) n = s.stored_left;
            if (n > limit - s.window_pos) n = limit - s.window_pos;
            memcpy(s.window + s.window_pos, s.input + s.in_pos, n);
            s.in_pos += n;
            s.window_pos += static_cast<unsigned>(n);
            s.stored_left -= static_cast<unsigned>(n);
        }
        // A block that ends exactly here still returns 1. The next call finds nothing left and
        // returns 0 with an out_count of 0.
        if (s.window_pos == limit) {
            s.out_count = flush_size;
            s.window_pos &= window_mask;
            return 1;
        }
    }
    s.out_count = s.window_pos - s.out_start;
    return 0;
}

void build_fixed_tables() {
    if (fixed_literal.entries) return;
    uint8_t lengths[288];
    for (unsigned i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build_decode_table(lengths, 288, 257, length_base, length_extra, 7, &fixed_literal);
    for (unsigned i = 0; i < 30; i++) lengths[i] = 5;
    build_decode_table(lengths, 30, 0, distance_base, distance_extra, 5, &fixed_distance);
    build_fast_table(lengths, 30, false, fixed_fast_dist);
    for (unsigned i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build_fast_table(lengths, 288, true, fixed_fast_lit);
}

bool read_dynamic_codes(inflate_state& s) {
    if (!need_bits(s, 14)) return false;
    unsigned literal_count = (s.bits & 31) + 257;
    unsigned distance_count = ((s.bits >> 5) & 31) + 1;
    unsigned length_code_count = ((s.bits >> 10) & 15) + 4;
    drop_bits(s, 14);
    if (literal_count > 286 || distance_count > 30) return false;
    uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < length_code_count; i++) {
        if (!need_bits(s, 3)) return false;
        lengths[code_length_order[i]] = s.bits & 7;
        drop_bits(s, 3);
    }
    decode_table& lt = s.literal_table;
    if (build_decode_table(lengths, 19, 19, nullptr, nullptr, 7, &lt) != CODE_COMPLETE) return false;
    unsigned total = literal_count + distance_count;
    uint8_t code_lengths[286 + 30] = {};
    unsigned previous = 0;
    for (unsigned i = 0; i < total;) {
        const code_entry* e = decode_symbol(s, lt);
        if (!e) return false;
        unsigned symbol = e->value;
        if (symbol < 16) {
            code_lengths[i++] = static_cast<uint8_t>(symbol);
            previous = symbol;
            continue;
        }
        unsigned repeat, value = 0;
        if (symbol == 16) {
            if (!need_bits(s, 2)) return false;
            repeat = 3 + (s.bits & 3);
            drop_bits(s, 2);
            value = previous;
        } else if (symbol == 17) {
            if (!need_bits(s, 3)) return false;
            repeat = 3 + (s.bits & 7);
            drop_bits(s, 3);
            previous = 0;
        } else {
            if (!need_bits(s, 7)) return false;
            repeat = 11 + (s.bits & 127);
            drop_bits(s, 7);
            previous = 0;
        }
        if (i + repeat > total) return false;
        while (repeat--) code_lengths[i++] = static_cast<uint8_t>(value);
    }
    if (build_decode_table(code_lengths, literal_count, 257, length_base, length_extra, 9, &s.literal_table) !=
        CODE_COMPLETE)
        return false;
    if (build_decode_table(code_lengths + literal_count, distance_count, 0, distance_base, distance_extra, 6,
                           &s.distance_table) != CODE_COMPLETE)
        return false;
    s.lit = &s.literal_table;
    s.dist = &s.distance_table;
    build_fast_table(code_lengths, literal_count, true, s.fast_tables);
    build_fast_table(code_lengths + literal_count, distance_count, false, s.fast_tables + fast_lit_size);
    s.fast_lit = s.fast_tables;
    s.fast_dist = s.fast_tables + fast_lit_size;
    return true;
}

bool start_block(inflate_state& s) {
    if (!need_bits(s, 3)) return false;
    s.last_block = s.bits & 1;
    unsigned type = (s.bits >> 1) & 3;
    drop_bits(s, 3);
    s.copying = false;
    switch (type) {
    case 0: {
        drop_bits(s, s.bit_count & 7);
        if (!need_bits(s, 16)) return false;
        unsigned length = s.bits & 0xffff;
        drop_bits(s, 16);
        if (!need_bits(s, 16)) return false;
        unsigned complement = s.bits & 0xffff;
        drop_bits(s, 16);
        if (length + complement != 0xffff) return false;
        s.stored = true;
        s.stored_left = length;
        return true;
    }
    case 1:
        build_fixed_tables();
        s.lit = &fixed_literal;
        s.dist = &fixed_distance;
        s.fast_lit = fixed_fast_lit;
        s.fast_dist = fixed_fast_dist;
        s.stored = false;
        return true;
    case 2: s.stored = false; return read_dynamic_codes(s);
    default: return false;
    }
}

int inflate_stream(inflate_state& s, int destination) {
    s.window = static_cast<unsigned char*>(checked_zalloc(window_size + window_slack));
    s.window_pos = 0;
    s.out_start = 0;
    s.out_count = 0;
    s.total = 0;
    s.bits = 0;
    s.bit_count = 0;
    // Kept without the final inversion, which gunzip_stream applies when it compares.
    s.crc = 0xFFFFFFFFu;
    s.need_block = true;
    s.last_block = false;
    s.copying = false;
    // The text for a failure that sets none of its own; refill_input replaces it when the input
    // runs out.
    s.message = "corrupted data";
    int result = 0;
    for (;;) {
        bool more = true;
        if (s.need_block) {
            // The end is noticed one pass after the last block, so that the output still pending
            // takes the common way through the checksum and the write below.
            if (s.last_block) {
                more = false;
            } else {
                if (!start_block(s)) {
                    result = -1;
                    break;
                }
                s.need_block = false;
            }
        }
        if (more) {
            int r = s.stored ? copy_stored_block(s) : decode_huffman_block(s);
            if (r < 0) {
                result = -1;
                break;
            }
            if (r == 0) {
                // A block end writes nothing: the next block goes on filling the same half, and
                // out_start stays where it is.
                s.need_block = true;
                continue;
            }
        }
        const unsigned char* pending = s.window + s.out_start;
        s.crc = crc32_update_fast(s.crc, pending, s.out_count);
        // Wraps modulo 2^32, as the length in the trailer does.
        s.total += s.out_count;
        if (s.out_count && write_all(destination, pending, s.out_count) != static_cast<ssize_t>(s.out_count)) {
            free(s.window);
            report_error_errno("write");
            return -1;
        }
        if (!more) break;
        // Only a full half gets this far, so this switches between 0 and 32768.
        s.out_start = (s.out_start + s.out_count) & window_mask;
        s.out_count = 0;
    }
    free(s.window);
    s.window = nullptr;
    // Output still pending in the window is not written after a decoding error, but the halves
    // before it already have been.
    if (result < 0) {
        report_error("%s", s.message);
        return -1;
    }
    // The trailer starts at the first byte after the deflate data.
    return_whole_bytes(s);
    return 0;
}

// At least n unread bytes in the input buffer, reading when needed.
bool ensure_input(inflate_state& s, size_t n, bool* read_failed) {
    if (s.in_fill - s.in_pos >= n) return true;
    // Unread bytes move to the front to make room, which also moves anything a caller's pointer
    // refers to. Pointers into the buffer must be used up before the next call.
    memmove(s.input, s.input + s.in_pos, s.in_fill - s.in_pos);
    s.in_fill -= s.in_pos;
    s.in_pos = 0;
    // Fills the whole buffer, not just n bytes, to keep reads few. An end of file is no error by
    // itself; what counts is whether n bytes are there.
    while (s.in_fill < input_size) {
        ssize_t got = read_retrying(s.source, s.input + s.in_fill, input_size - s.in_fill);
        if (got < 0) {
            // Already reported here, so the flag keeps gunzip_stream from adding a second message
            // about corrupted data.
            report_error("read error");
            *read_failed = true;
            return false;
        }
        if (got == 0) break;
        s.in_fill += static_cast<size_t>(got);
    }
    return s.in_fill - s.in_pos >= n;
}

uint32_t take32(const unsigned char* p) {
    // Lowest byte first: 78 56 34 12 gives 0x12345678. The cast keeps a top byte of 0x80 or more
    // from being shifted into the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

enum : unsigned { FLAG_HCRC = 0x02, FLAG_EXTRA = 0x04, FLAG_NAME = 0x08, FLAG_COMMENT = 0x10 };

// Reads a member header up to the deflate data; false on any shortage.
bool read_member_header(inflate_state& s, unpack_info* info, bool* read_failed) {
    memmove(s.input, s.input + s.in_pos, s.in_fill - s.in_pos);
    s.in_fill -= s.in_pos;
    s.in_pos = 0;
    // The magic has been taken before each call, so the method byte comes first. The last two of
    // these eight bytes are skipped.
    if (!ensure_input(s, 8, read_failed)) return false;
    const unsigned char* h = s.input + s.in_pos;
    unsigned method = h[0], flags = h[1];
    // Read out now, because a later ensure_input may move the bytes that h points to.
    uint32_t mtime = take32(h + 2);
    s.in_pos += 8;
    if (method != 8) return false;
    if (flags & FLAG_EXTRA) {
        if (!ensure_input(s, 2, read_failed)) return false;
        size_t length = s.input[s.in_pos] | (s.input[s.in_pos + 1] << 8);
        s.in_pos += 2;
        // The field may be longer than the buffer: skip it piece by piece.
        while (length) {
            if (!ensure_input(s, 1, read_failed)) return false;
            size_t n = s.in_fill - s.in_pos;
            if (n > length) n = length;
            s.in_pos += n;
            length -= n;
        }
    }
    // Name and comment both end in a zero byte and neither is used, so it is enough to count them
    // and run past that many zeros.
    unsigned strings = ((flags & FLAG_NAME) ? 1 : 0) + ((flags & FLAG_COMMENT) ? 1 : 0);
    while (strings--) {
        for (;;) {
            if (!ensure_input(s, 1, read_failed)) return false;
            if (s.input[s.in_pos++] == 0) break;
        }
    }
    // With several members in one input, the time of the last header read remains.
    if (info) info->mtime = mtime;
    if (flags & FLAG_HCRC) {
        if (!ensure_input(s, 2, read_failed)) return false;
        s.in_pos += 2;
    }
    return true;
}

}  // namespace

int expect_magic(unpack_info* info, int source, uint16_t magic) {
    // Without a check nothing is read, so a caller that clears check_magic must have taken the two
    // bytes itself.
    if (!info || !info->check_magic) return 0;
    unsigned char bytes[2];
    // Read straight from the descriptor before any buffering, so the first buffered byte is the
    // one after the magic.
    if (read_all(source, bytes, 2) == 2 && (bytes[0] | (bytes[1] << 8)) == magic) return 0;
    report_error("invalid magic");
    return -1;
}

int gunzip_stream(unpack_info* info, int source, int destination) {
    if (expect_magic(info, source, gzip_magic) < 0) return -1;
    inflate_state s{};
    s.source = source;
    s.input = static_cast<unsigned char*>(checked_malloc(input_size));
    s.fast_tables = static_cast<uint32_t*>(checked_malloc((fast_lit_size + fast_dist_size) * sizeof(uint32_t)));
    int result = 0;
    for (;;) {
        bool read_failed = false;
        if (!read_member_header(s, info, &read_failed)) {
            if (!read_failed) report_error("corrupted data");
            result = -1;
            break;
        }
        if (info && info->members == 0) info->header_bytes = static_cast<uint32_t>(s.in_pos + 2);
        if (inflate_stream(s, destination) < 0) {
            result = -1;
            break;
        }
        if (!ensure_input(s, 8, &read_failed)) {
            if (!read_failed) report_error("corrupted data");
            result = -1;
            break;
        }
        const unsigned char* trailer = s.input + s.in_pos;
        s.in_pos += 8;
        if (take32(trailer) != ~s.crc) {
            report_error("crc error");
            result = -1;
            break;
        }
        if (take32(trailer + 4) != s.total) {
            report_error("incorrect length");
            result = -1;
        }
        if (info) {
            info->members++;
            info->crc = take32(trailer);
            info->size = take32(trailer + 4);
        }
        if (!ensure_input(s, 2, &read_failed) || s.input[s.in_pos] != 0x1f || s.input[s.in_pos + 1] != 0x8b) {
            // What was read beyond the last member, for the caller to judge.
            for (size_t i = s.in_pos; info && i < s.in_fill; i++)
                info->after_members |= s.input[i] ? AFTER_GARBAGE : AFTER_ZEROS;
            break;
        }
        s.in_pos += 2;
    }
    release_table(s.literal_table);
    release_table(s.distance_table);
    free(s.fast_tables);
    free(s.input);
    return result;
}
