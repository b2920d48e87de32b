// The deflate encoder behind gzip: hash chains, lazy matching, and blocks
// stored, with the fixed code or with codes of their own.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compression/gzip_io.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr unsigned window_size = 32768;
constexpr unsigned window_mask = window_size - 1;
constexpr unsigned min_match = 3;
constexpr unsigned max_match = 258;
constexpr unsigned min_lookahead = max_match + min_match + 1;
constexpr unsigned max_distance = window_size - min_lookahead;
constexpr unsigned hash_size = 8192;
constexpr unsigned hash_mask = hash_size - 1;
constexpr unsigned max_chain = 4096;
// Finer indexes of the same positions: chains of equal prefixes of 3 to 16
// bytes (up to collisions of their hashes), walked instead of the 13-bit
// chains, which mix strings of one bucket and hold many that cannot win.
// See find_longest_match. A position goes into them once the main loop has
// reached it, when all its prefix bytes have been read.
constexpr unsigned fine_levels = 4;
constexpr unsigned fine_prefix[fine_levels] = {3, 5, 8, 16};
// The first chain holds every candidate; all bytes of a prefix must have
// been read when its position goes in (see deflate_input).
constexpr bool fine_prefixes_valid() {
    for (unsigned level = 1; level < fine_levels; level++)
        if (fine_prefix[level] <= fine_prefix[level - 1]) return false;
    return fine_prefix[0] == min_match && fine_prefix[fine_levels - 1] <= min_lookahead;
}
static_assert(fine_prefixes_valid());
// Wide enough that few prefixes share a bucket: walks pass over few
// entries of other prefixes.
constexpr unsigned fine_hash_bits = 15;
constexpr unsigned fine_hash_size = 1u << fine_hash_bits;
constexpr unsigned good_length = 32;
constexpr unsigned nice_length = 258;
constexpr unsigned max_lazy = 258;
constexpr unsigned too_far = 4096;
constexpr unsigned literal_buffer_size = 8192;
constexpr unsigned distance_buffer_size = 8192;
constexpr unsigned output_size = 8192;
// Zero bytes after the window: match comparisons and hash updates near
// the end of the input read there instead of past the allocation.
constexpr unsigned window_slack = 512;

constexpr unsigned literal_codes = 286;
constexpr unsigned length_codes = 29;
constexpr unsigned distance_codes = 30;
constexpr unsigned length_code_codes = 19;
constexpr unsigned end_of_block = 256;
constexpr unsigned heap_size = 2 * literal_codes + 1;
constexpr unsigned max_bits = 15;
constexpr unsigned max_length_code_bits = 7;

constexpr uint8_t extra_length_bits[length_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t extra_distance_bits[distance_codes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t extra_length_code_bits[length_code_codes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t length_code_order[length_code_codes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
enum : unsigned { REPEAT_3_6 = 16, ZEROS_3_10 = 17, ZEROS_11_138 = 18 };

// A code under construction: frequencies in, lengths and codes out.
struct huffman_code {
    uint16_t freq[heap_size];
    uint16_t len[heap_size];
    uint16_t code[heap_size];
    unsigned elements;
    unsigned max_length;
    const uint8_t* extra;
    unsigned extra_base;
    const huffman_code* fixed;  // for the size of the block in the fixed code
    unsigned max_code;
};

struct deflate_state {
    unsigned char* window;
    // The heads of the 13-bit chains; the chains themselves are known only
    // by the step counts below, since the walk follows the finer ones.
    uint16_t* head;
    uint16_t* fine_head[fine_levels];
    uint16_t* fine_prev[fine_levels];
    // Insertions into each 13-bit bucket, and the count when each position
    // went in: the difference of two counts of one bucket is the distance
    // between them along its chain. Positions in reach are fewer than
    // 65536 insertions apart, so 16-bit counts that wrap are enough.
    uint16_t* bucket_count;
    uint16_t* chain_step;
    unsigned fine_next;  // the first position not yet in the finer chains
    unsigned strstart, lookahead;
    long block_start;
    bool end_of_input;
    int read_errno;
    unsigned hash;
    unsigned match_start, prev_match, match_length, prev_length;
    bool match_available;

    unsigned char* literals;
    uint16_t* distances;
    uint8_t* flag_bytes;
    unsigned last_literal, last_distance, last_flag;
    uint8_t flags, flag_bit;

    huffman_code literal, distance, lengths_code;
    unsigned long optimal_bits, fixed_bits;

    uint64_t bit_buffer;
    unsigned bit_count;
    unsigned char* output;
    unsigned out_count;
    int destination;
    int source;

    uint32_t crc;
    uint32_t bytes_in;

    // Work arrays of the tree builder.
    int heap[heap_size];
    unsigned heap_len, heap_max;
    uint8_t depth[heap_size];
    uint16_t parent[heap_size];
    uint16_t length_count[max_bits + 1];
};

// Tables filled once.
uint8_t length_code[256];
uint8_t distance_code[512];
uint8_t base_length[length_codes];
uint16_t base_distance[distance_codes];
huffman_code fixed_literal, fixed_distance;

deflate_state* state;

unsigned reverse_bits(unsigned code, unsigned len) {
    unsigned result = 0;
    while (len--) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return result;
}

void assign_codes(huffman_code& c, unsigned max_code, const uint16_t* count) {
    uint16_t next[max_bits + 1];
    unsigned code = 0;
    for (unsigned bits = 1; bits <= max_bits; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = static_cast<uint16_t>(code);
    }
    for (unsigned n = 0; n <= max_code; n++) {
        unsigned len = c.len[n];
        if (len) c.code[n] = static_cast<uint16_t>(reverse_bits(next[len]++, len));
    }
}

void build_static_tables() {
    if (fixed_literal.elements) return;
    unsigned length = 0;
    for (unsigned code = 0; code < length_codes - 1; code++) {
        base_length[code] = static_cast<uint8_t>(length);
        for (unsigned n = 0; n < (1u << extra_length_bits[code]); n++)
            length_code[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 has a code of its own rather than the last one of 227-258.
    length_code[length - 1] = length_codes - 1;
    base_length[length_codes - 1] = 255;
    unsigned dist = 0;
    for (unsigned code = 0; code < 16; code++) {
        base_distance[code] = static_cast<uint16_t>(dist);
        for (unsigned n = 0; n < (1u << extra_distance_bits[code]); n++)
            distance_code[dist++] = static_cast<uint8_t>(code);
    }
    dist >>= 7;
    for (unsigned code = 16; code < distance_codes; code++) {
        base_distance[code] = static_cast<uint16_t>(dist << 7);
        for (unsigned n = 0; n < (1u << (extra_distance_bits[code] - 7)); n++)
            distance_code[256 + dist++] = static_cast<uint8_t>(code);
    }
    uint16_t count[max_bits + 1] = {};
    for (unsigned n = 0; n < 288; n++) {
        unsigned len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        fixed_literal.len[n] = static_cast<uint16_t>(len);
        count[len]++;
    }
    assign_codes(fixed_literal, 287, count);
    fixed_literal.elements = 288;
    for (unsigned n = 0; n < distance_codes; n++) {
        fixed_distance.len[n] = 5;
        fixed_distance.code[n] = static_cast<uint16_t>(reverse_bits(n, 5));
    }
    fixed_distance.elements = distance_codes;
}

unsigned distance_code_of(unsigned dist) { return dist < 256 ? distance_code[dist] : distance_code[256 + (dist >> 7)]; }

// --- output ---

void flush_output(deflate_state& s) {
    if (s.out_count) write_exact(s.destination, s.output, s.out_count);
    s.out_count = 0;
}

inline void put_byte(deflate_state& s, unsigned char byte) {
    s.output[s.out_count++] = byte;
    if (s.out_count == output_size) flush_output(s);
}

// Least significant bit first, as deflate packs them.
inline void put_bits(deflate_state& s, unsigned value, unsigned n) {
    s.bit_buffer |= static_cast<uint64_t>(value) << s.bit_count;
    s.bit_count += n;
    while (s.bit_count >= 16) {
        put_byte(s, static_cast<unsigned char>(s.bit_buffer));
        put_byte(s, static_cast<unsigned char>(s.bit_buffer >> 8));
        s.bit_buffer >>= 16;
        s.bit_count -= 16;
    }
}

// Writes out the remaining bits up to a byte boundary.
void align_bits(deflate_state& s) {
    while (s.bit_count > 0) {
        put_byte(s, static_cast<unsigned char>(s.bit_buffer));
        s.bit_buffer >>= 8;
        s.bit_count = s.bit_count > 8 ? s.bit_count - 8 : 0;
    }
    s.bit_buffer = 0;
}

// --- code construction ---

bool smaller(const deflate_state& s, const uint16_t* freq, int n, int m) {
    return freq[n] < freq[m] || (freq[n] == freq[m] && s.depth[n] <= s.depth[m]);
}

void sift_down(deflate_state& s, const uint16_t* freq, unsigned k) {
    int v = s.heap[k];
    unsigned j = k << 1;
    while (j <= s.heap_len) {
        if (j < s.heap_len && smaller(s, freq, s.heap[j + 1], s.heap[j])) j++;
        if (smaller(s, freq, v, s.heap[j])) break;
        s.heap[k] = s.heap[j];
        k = j;
        j <<= 1;
    }
    s.heap[k] = v;
}

// Lengths from the tree in the heap, limited to max_length by moving
// leaves of the overflowing levels down.
void limit_lengths(deflate_state& s, huffman_code& c) {
    for (unsigned bits = 0; bits <= max_bits; bits++) s.length_count[bits] = 0;
    c.len[s.heap[s.heap_max]] = 0;
    int overflow = 0;
    unsigned h;
    for (h = s.heap_max + 1; h < heap_size; h++) {
        int n = s.heap[h];
        unsigned bits = c.len[s.parent[n]] + 1;
        if (bits > c.max_length) {
            bits = c.max_length;
            overflow++;
        }
        c.len[n] = static_cast<uint16_t>(bits);
        if (static_cast<unsigned>(n) > c.max_code) continue;
        s.length_count[bits]++;
        unsigned extra = static_cast<unsigned>(n) >= c.extra_base && c.extra ? c.extra[n - c.extra_base] : 0;
        unsigned long f = c.freq[n];
        s.optimal_bits += f * (bits + extra);
        if (c.fixed) s.fixed_bits += f * (c.fixed->len[n] + extra);
    }
    if (overflow == 0) return;
    do {
        unsigned bits = c.max_length - 1;
        while (s.length_count[bits] == 0) bits--;
        s.length_count[bits]--;
        s.length_count[bits + 1] += 2;
        s.length_count[c.max_length]--;
        overflow -= 2;
    } while (overflow > 0);
    h = heap_size;
    for (unsigned bits = c.max_length; bits != 0; bits--) {
        unsigned n = s.length_count[bits];
        while (n != 0) {
            int m = s.heap[--h];
            if (static_cast<unsigned>(m) > c.max_code) continue;
            if (c.len[m] != bits) {
                s.optimal_bits += (static_cast<long>(bits) - c.len[m]) * static_cast<long>(c.freq[m]);
                c.len[m] = static_cast<uint16_t>(bits);
            }
            n--;
        }
    }
}

void build_code(deflate_state& s, huffman_code& c) {
    uint16_t* freq = c.freq;
    int max_code = -1;
    s.heap_len = 0;
    s.heap_max = heap_size;
    for (unsigned n = 0; n < c.elements; n++) {
        if (freq[n]) {
            s.heap[++s.heap_len] = max_code = static_cast<int>(n);
            s.depth[n] = 0;
        } else {
            c.len[n] = 0;
        }
    }
    // At least two codes, so that a code is never of length 0.
    while (s.heap_len < 2) {
        int node = s.heap[++s.heap_len] = max_code < 2 ? ++max_code : 0;
        freq[node] = 1;
        s.depth[node] = 0;
        s.optimal_bits--;
        if (c.fixed) s.fixed_bits -= c.fixed->len[node];
    }
    c.max_code = static_cast<unsigned>(max_code);
    for (unsigned n = s.heap_len / 2; n >= 1; n--) sift_down(s, freq, n);
    int node = static_cast<int>(c.elements);
    do {
        int n = s.heap[1];
        s.heap[1] = s.heap[s.heap_len--];
        sift_down(s, freq, 1);
        int m = s.heap[1];
        s.heap[--s.heap_max] = n;
        s.heap[--s.heap_max] = m;
        freq[node] = static_cast<uint16_t>(freq[n] + freq[m]);
        s.depth[node] = static_cast<uint8_t>((s.depth[n] >= s.depth[m] ? s.depth[n] : s.depth[m]) + 1);
        s.parent[n] = s.parent[m] = static_cast<uint16_t>(node);
        s.heap[1] = node++;
        sift_down(s, freq, 1);
    } while (s.heap_len >= 2);
    s.heap[--s.heap_max] = s.heap[1];
    limit_lengths(s, c);
    uint16_t count[max_bits + 1];
    for (unsigned b = 0; b <= max_bits; b++) count[b] = s.length_count[b];
    assign_codes(c, c.max_code, count);
}

// Walks the run-length form of a length list: emit(symbol, repeat count).
template <typename Emit>
void run_lengths(const uint16_t* lens, unsigned max_code, Emit emit) {
    int previous = -1;
    unsigned next = lens[0];
    unsigned count = 0, max_count = 7, min_count = 4;
    if (next == 0) max_count = 138, min_count = 3;
    for (unsigned n = 0; n <= max_code; n++) {
        unsigned current = next;
        next = n + 1 <= max_code ? lens[n + 1] : 0xffff;
        if (++count < max_count && current == next) continue;
        if (count < min_count) {
            while (count--) emit(current, 0u);
        } else if (current != 0) {
            if (static_cast<int>(current) != previous) {
                emit(current, 0u);
                count--;
            }
            emit(static_cast<unsigned>(REPEAT_3_6), count);
        } else if (count <= 10) {
            emit(static_cast<unsigned>(ZEROS_3_10), count);
        } else {
            emit(static_cast<unsigned>(ZEROS_11_138), count);
        }
        count = 0;
        previous = static_cast<int>(current);
        if (next == 0) {
            max_count = 138, min_count = 3;
        } else if (current == next) {
            max_count = 6, min_count = 3;
        } else {
            max_count = 7, min_count = 4;
        }
    }
}

// The code-length code; returns the index of the last length code sent.
unsigned build_length_code(deflate_state& s) {
    huffman_code& bl = s.lengths_code;
    memset(bl.freq, 0, sizeof bl.freq);
    auto count = [&](unsigned symbol, unsigned) { bl.freq[symbol]++; };
    run_lengths(s.literal.len, s.literal.max_code, count);
    run_lengths(s.distance.len, s.distance.max_code, count);
    build_code(s, bl);
    unsigned last;
    for (last = length_code_codes - 1; last >= 3; last--)
        if (bl.len[length_code_order[last]] != 0) break;
    s.optimal_bits += 3 * (last + 1) + 5 + 5 + 4;
    return last;
}

void send_code_lengths(deflate_state& s, const uint16_t* lens, unsigned max_code) {
    const huffman_code& bl = s.lengths_code;
    run_lengths(lens, max_code, [&](unsigned symbol, unsigned repeat) {
        put_bits(s, bl.code[symbol], bl.len[symbol]);
        if (symbol == REPEAT_3_6) put_bits(s, repeat - 3, 2);
        else if (symbol == ZEROS_3_10) put_bits(s, repeat - 3, 3);
        else if (symbol == ZEROS_11_138) put_bits(s, repeat - 11, 7);
    });
}

// The block's symbols, with a bit buffer of its own that leaves four bytes
// at a time (the same bytes, and the output still leaves in whole buffers);
// a code and its extra bits go in together.
void send_symbols(deflate_state& s, const huffman_code& lit, const huffman_code& dist) {
    uint64_t bits = s.bit_buffer;
    unsigned count = s.bit_count;
    auto put = [&](unsigned value, unsigned n) {
        bits |= static_cast<uint64_t>(value) << count;
        count += n;
        if (count < 32) return;
        if (s.out_count + 4 <= output_size) {
            unsigned char word[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                     static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
            memcpy(s.output + s.out_count, word, 4);
            s.out_count += 4;
            if (s.out_count == output_size) flush_output(s);
        } else {
            for (unsigned k = 0; k < 4; k++) put_byte(s, static_cast<unsigned char>(bits >> (8 * k)));
        }
        bits >>= 32;
        count -= 32;
    };
    unsigned dx = 0, fx = 0;
    unsigned flags = 0;
    for (unsigned i = 0; i < s.last_literal; i++) {
        if ((i & 7) == 0) flags = s.flag_bytes[fx++];
        unsigned lc = s.literals[i];
        if ((flags & 1) == 0) {
            put(lit.code[lc], lit.len[lc]);
        } else {
            unsigned code = length_code[lc];
            put(lit.code[code + 257] | (lc - base_length[code]) << lit.len[code + 257],
                lit.len[code + 257] + extra_length_bits[code]);
            unsigned d = s.distances[dx++];
            code = distance_code_of(d);
            put(dist.code[code] | (d - base_distance[code]) << dist.len[code],
                dist.len[code] + extra_distance_bits[code]);
        }
        flags >>= 1;
    }
    put(lit.code[end_of_block], lit.len[end_of_block]);
    s.bit_buffer = bits;
    s.bit_count = count;
    // Back to fewer than 16 bits, as put_bits keeps them.
    while (s.bit_count >= 16) {
        put_byte(s, static_cast<unsigned char>(s.bit_buffer));
        put_byte(s, static_cast<unsigned char>(s.bit_buffer >> 8));
        s.bit_buffer >>= 16;
        s.bit_count -= 16;
    }
}

void reset_block(deflate_state& s) {
    memset(s.literal.freq, 0, sizeof s.literal.freq);
    memset(s.distance.freq, 0, sizeof s.distance.freq);
    memset(s.lengths_code.freq, 0, sizeof s.lengths_code.freq);
    s.literal.freq[end_of_block] = 1;
    s.optimal_bits = s.fixed_bits = 0;
    s.last_literal = s.last_distance = s.last_flag = 0;
    s.flags = 0;
    s.flag_bit = 1;
}

void emit_block(deflate_state& s, bool last) {
    s.flag_bytes[s.last_flag] = s.flags;
    const unsigned char* stored = s.block_start >= 0 ? s.window + s.block_start : nullptr;
    unsigned long stored_len = static_cast<unsigned long>(static_cast<long>(s.strstart) - s.block_start);
    build_code(s, s.literal);
    build_code(s, s.distance);
    unsigned last_length_code = build_length_code(s);
    unsigned long dynamic_size = (s.optimal_bits + 3 + 7) >> 3;
    unsigned long fixed_size = (s.fixed_bits + 3 + 7) >> 3;
    if (fixed_size <= dynamic_size) dynamic_size = fixed_size;
    if (stored && stored_len + 4 <= dynamic_size && stored_len <= 0xffff) {
        put_bits(s, last ? 1 : 0, 3);
        align_bits(s);
        put_byte(s, static_cast<unsigned char>(stored_len));
        put_byte(s, static_cast<unsigned char>(stored_len >> 8));
        put_byte(s, static_cast<unsigned char>(~stored_len));
        put_byte(s, static_cast<unsigned char>(~stored_len >> 8));
        for (unsigned long i = 0; i < stored_len; i++) put_byte(s, stored[i]);
    } else if (fixed_size == dynamic_size) {
        put_bits(s, (1 << 1) + (last ? 1 : 0), 3);
        send_symbols(s, fixed_literal, fixed_distance);
    } else {
        put_bits(s, (2 << 1) + (last ? 1 : 0), 3);
        put_bits(s, s.literal.max_code + 1 - 257, 5);
        put_bits(s, s.distance.max_code + 1 - 1, 5);
        put_bits(s, last_length_code + 1 - 4, 4);
        for (unsigned i = 0; i <= last_length_code; i++) put_bits(s, s.lengths_code.len[length_code_order[i]], 3);
        send_code_lengths(s, s.literal.len, s.literal.max_code);
        send_code_lengths(s, s.distance.len, s.distance.max_code);
        send_symbols(s, s.literal, s.distance);
    }
    reset_block(s);
    if (last) align_bits(s);
}

// Records a literal (distance 0) or a match; true asks for a block end.
bool record_symbol(deflate_state& s, unsigned distance, unsigned lc) {
    s.literals[s.last_literal++] = static_cast<unsigned char>(lc);
    if (distance == 0) {
        s.literal.freq[lc]++;
    } else {
        distance--;
        s.literal.freq[length_code[lc] + 257]++;
        s.distance.freq[distance_code_of(distance)]++;
        s.distances[s.last_distance++] = static_cast<uint16_t>(distance);
        s.flags |= s.flag_bit;
    }
    s.flag_bit = static_cast<uint8_t>(s.flag_bit << 1);
    if ((s.last_literal & 7) == 0) {
        s.flag_bytes[s.last_flag++] = s.flags;
        s.flags = 0;
        s.flag_bit = 1;
    }
    if ((s.last_literal & 0xfff) == 0) {
        // A block that codes poorly so far is better ended early.
        unsigned long out_length = static_cast<unsigned long>(s.last_literal) * 8;
        unsigned long in_length = static_cast<unsigned long>(static_cast<long>(s.strstart) - s.block_start);
        for (unsigned code = 0; code < distance_codes; code++)
            out_length += s.distance.freq[code] * (5ul + extra_distance_bits[code]);
        out_length >>= 3;
        if (s.last_distance < s.last_literal / 2 && out_length < in_length / 2) return true;
    }
    return s.last_literal == literal_buffer_size - 1 || s.last_distance == distance_buffer_size;
}

// --- matching ---

// After the window slid by its lower half: positions in it move down by
// that much, and those that were in it are dropped (0 ends a chain).
void rebase_positions(uint16_t* table, size_t count) {
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi16(static_cast<short>(window_size));
    for (size_t n = 0; n + 8 <= count; n += 8) {
        __m128i* at = reinterpret_cast<__m128i*>(table + n);
        _mm_storeu_si128(at, _mm_subs_epu16(_mm_loadu_si128(at), half));
    }
    static_assert(hash_size % 8 == 0 && fine_hash_size % 8 == 0 && window_size % 8 == 0);
#else
    for (size_t n = 0; n < count; n++) table[n] = table[n] >= window_size ? table[n] - window_size : 0;
#endif
}

void refill_window(deflate_state& s) {
    unsigned room = 2 * window_size - s.lookahead - s.strstart;
    if (s.strstart >= window_size + max_distance) {
        memcpy(s.window, s.window + window_size, window_size);
        s.match_start -= window_size;
        s.strstart -= window_size;
        s.block_start -= window_size;
        s.fine_next -= window_size;
        rebase_positions(s.head, hash_size);
        for (unsigned level = 0; level < fine_levels; level++) {
            rebase_positions(s.fine_head[level], fine_hash_size);
            rebase_positions(s.fine_prev[level], window_size);
        }
        room += window_size;
    }
    ssize_t got = read_retrying(s.source, s.window + s.strstart + s.lookahead, room);
    if (got <= 0) {
        s.end_of_input = true;
        if (got < 0) s.read_errno = errno;
        return;
    }
    s.crc = crc32_update_fast(s.crc, s.window + s.strstart + s.lookahead, static_cast<size_t>(got));
    s.bytes_in += static_cast<uint32_t>(got);
    s.lookahead += static_cast<unsigned>(got);
}

inline unsigned update_hash(unsigned h, unsigned char c) { return ((h << 5) ^ c) & hash_mask; }

inline uint64_t load64(const unsigned char* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) v = __builtin_bswap64(v);
    return v;
}

// The words that hold the longest prefix; the window has slack for them.
constexpr unsigned prefix_words = (fine_prefix[fine_levels - 1] + 7) / 8;

// The bits of the last word that a prefix of n bytes holds.
constexpr uint64_t last_word_mask(unsigned n) { return n % 8 ? (uint64_t{1} << (8 * (n % 8))) - 1 : ~uint64_t{0}; }

// The first fine_prefix[level] bytes, given as their words, folded into a
// hash.
template <unsigned level>
inline unsigned fine_hash(const uint64_t* words) {
    constexpr unsigned n = fine_prefix[level], count = (n + 7) / 8;
    uint64_t key = count == 1 ? words[0] & last_word_mask(n) : words[0];
    for (unsigned at = 1; at < count; at++)
        key =
            (key ^ (key >> 29)) * 0xBF58476D1CE4E5B9ull ^ (at + 1 == count ? words[at] & last_word_mask(n) : words[at]);
    return static_cast<unsigned>((key * 0x9E3779B97F4A7C15ull) >> (64 - fine_hash_bits));
}

// Whether a and b share the prefix of that level, without a branch.
template <unsigned level>
inline bool same_prefix(const unsigned char* a, const unsigned char* b) {
    constexpr unsigned n = fine_prefix[level], count = (n + 7) / 8;
    uint64_t differ = (load64(a + 8 * (count - 1)) ^ load64(b + 8 * (count - 1))) & last_word_mask(n);
    for (unsigned at = 0; at + 1 < count; at++) differ |= load64(a + 8 * at) ^ load64(b + 8 * at);
    return differ == 0;
}

// The finest level whose prefix is at most `length` bytes.
inline unsigned level_for(unsigned length) {
    unsigned level = 0;
    while (level + 1 < fine_levels && fine_prefix[level + 1] <= length) level++;
    return level;
}

// Puts the positions from fine_next up to p into the finer chains. The
// hashes of a position come first, from words read once, then its stores;
// the levels are unrolled.
template <unsigned... levels>
inline void insert_fine_levels(deflate_state& s, unsigned p, std::integer_sequence<unsigned, levels...>) {
    const unsigned char* window = s.window;
    uint16_t* const heads[] = {s.fine_head[levels]...};
    uint16_t* const prevs[] = {s.fine_prev[levels]...};
    unsigned at = s.fine_next;
    for (; at <= p; at++) {
        uint64_t words[prefix_words];
        for (unsigned k = 0; k < prefix_words; k++) words[k] = load64(window + at + 8 * k);
        const unsigned hashes[] = {fine_hash<levels>(words)...};
        ((prevs[levels][at & window_mask] = heads[levels][hashes[levels]]), ...);
        ((heads[levels][hashes[levels]] = static_cast<uint16_t>(at)), ...);
    }
    s.fine_next = at;
}

inline void insert_fine(deflate_state& s, unsigned p) {
    insert_fine_levels(s, p, std::make_integer_sequence<unsigned, fine_levels>());
}

// Puts the string at position p into its chains; returns the 13-bit
// chain's old head.
inline unsigned insert_string(deflate_state& s, unsigned p) {
    s.hash = update_hash(s.hash, s.window[p + min_match - 1]);
    unsigned head = s.head[s.hash];
    s.head[s.hash] = static_cast<uint16_t>(p);
    s.chain_step[p & window_mask] = ++s.bucket_count[s.hash];
    return head;
}

// Number of equal bytes of a and b, at most n (a multiple of 8).
inline unsigned common_length(const unsigned char* a, const unsigned char* b, unsigned n) {
    unsigned len = 0;
    while (len < n) {
        uint64_t x, y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
        uint64_t diff = x ^ y;
        if (diff) {
            if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
                return len + static_cast<unsigned>(__builtin_ctzll(diff) >> 3);
            else return len + static_cast<unsigned>(__builtin_clzll(diff) >> 3);
        }
        len += 8;
    }
    return n;
}

inline uint16_t load16(const unsigned char* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// The match is searched along the 13-bit chain from its head: at most
// `chain` entries, none further back than `limit` (but the head), and an
// entry is taken when it is longer than the best so far. So only entries
// that share best + 1 bytes with the string matter, and they are exactly
// those of the finest chain of such a prefix that really hold it; their
// step counts tell which of them lie within the first `chain` entries.
// That chain is walked instead, in the same order, skipping what cannot
// win, and the chosen match is the same.
struct match_search {
    const unsigned char* window;
    const unsigned char* scan;
    const uint16_t* chain_step;
    unsigned position, chain_head, limit, chain;
    uint16_t step;
    unsigned best, match_start;
    unsigned cur_match;  // the next entry to look at
};

// Walks the chain of one level from m.cur_match; returns the level to go
// on with, or fine_levels when the search is over.
template <unsigned level>
unsigned walk_level(deflate_state& s, match_search& m) {
    const uint16_t* fine_prev = s.fine_prev[level];
    const unsigned char* window = m.window;
    const unsigned char* scan = m.scan;
    const uint16_t* chain_step = m.chain_step;
    const unsigned limit = m.limit, chain = m.chain;
    const uint16_t step = m.step;
    unsigned best = m.best;
    // The two bytes that end the best match so far.
    uint16_t scan_end = load16(scan + best - 1);
    for (unsigned cur_match = m.cur_match; cur_match != 0; cur_match = fine_prev[cur_match & window_mask]) {
        if (cur_match <= limit) break;
        const unsigned char* match = window + cur_match;
        // Most entries are passed over; the tests are combined so that
        // this takes one well-predicted branch. An entry with the prefix
        // has the same first three bytes, so the same 13-bit bucket.
        bool prefix = same_prefix<level>(match, scan);
        bool beyond_chain = static_cast<uint16_t>(step - chain_step[cur_match & window_mask]) > chain;
        bool ends_alike = load16(match + best - 1) == scan_end;
        if (!((prefix & beyond_chain) | (prefix & ends_alike))) continue;
        if (beyond_chain) break;
        unsigned len = 2 + common_length(scan + 2, match + 2, max_match - 2);
        if (len > best) {
            m.match_start = cur_match;
            best = len;
            if (len >= nice_length) break;
            scan_end = load16(scan + best - 1);
            // This entry shares `best` bytes, so it is on the finer chain.
            unsigned finer = level_for(len);
            if (finer > level) {
                m.best = best;
                m.cur_match = s.fine_prev[finer][cur_match & window_mask];
                return finer;
            }
        }
    }
    m.best = best;
    return fine_levels;
}

template <unsigned... levels>
constexpr auto level_walks(std::integer_sequence<unsigned, levels...>) {
    return std::array<unsigned (*)(deflate_state&, match_search&), fine_levels>{walk_level<levels>...};
}

// The match is searched along the 13-bit chain from its head: at most
// `chain` entries, none further back than `limit` (but the head), and an
// entry is taken when it is longer than the best so far. So only entries
// that share best + 1 bytes with the string matter, and they are exactly
// those of the finest chain of such a prefix that really hold it; their
// step counts tell which of them lie within the first `chain` entries.
// That chain is walked instead, in the same order, skipping what cannot
// win, and the chosen match is the same.
unsigned find_longest_match(deflate_state& s, unsigned chain_head) {
    static constexpr auto walks = level_walks(std::make_integer_sequence<unsigned, fine_levels>());
    match_search m;
    m.window = s.window;
    m.scan = s.window + s.strstart;
    m.chain_step = s.chain_step;
    m.position = s.strstart;
    m.chain_head = chain_head;
    // Entries at the limit or before it end the walk, but for the head of
    // the 13-bit chain, which is always looked at (it is never before it).
    m.limit = s.strstart > max_distance ? s.strstart - max_distance : 0;
    if (m.limit && m.limit == chain_head) m.limit--;
    m.chain = s.prev_length >= good_length ? max_chain >> 2 : max_chain;
    m.step = s.chain_step[s.strstart & window_mask];
    m.best = s.prev_length;
    m.match_start = s.match_start;
    unsigned level = level_for(m.best + 1);
    m.cur_match = s.fine_prev[level][s.strstart & window_mask];
    while (level < fine_levels) level = walks[level](s, m);
    s.match_start = m.match_start;
    return m.best;
}

void allocate_state() {
    if (state) return;
    state = static_cast<deflate_state*>(checked_zalloc(sizeof(deflate_state)));
    deflate_state& s = *state;
    s.window = static_cast<unsigned char*>(checked_zalloc(2 * window_size + window_slack));
    s.head = static_cast<uint16_t*>(checked_malloc(hash_size * sizeof(uint16_t)));
    for (unsigned level = 0; level < fine_levels; level++) {
        s.fine_head[level] = static_cast<uint16_t*>(checked_malloc(fine_hash_size * sizeof(uint16_t)));
        s.fine_prev[level] = static_cast<uint16_t*>(checked_malloc(window_size * sizeof(uint16_t)));
    }
    s.bucket_count = static_cast<uint16_t*>(checked_malloc(hash_size * sizeof(uint16_t)));
    s.chain_step = static_cast<uint16_t*>(checked_malloc(window_size * sizeof(uint16_t)));
    s.literals = static_cast<unsigned char*>(checked_malloc(literal_buffer_size));
    s.distances = static_cast<uint16_t*>(checked_malloc(distance_buffer_size * sizeof(uint16_t)));
    s.flag_bytes = static_cast<uint8_t*>(checked_malloc(literal_buffer_size / 8));
    s.output = static_cast<unsigned char*>(checked_malloc(output_size));
}

void reset_state(deflate_state& s) {
    s.strstart = s.lookahead = 0;
    s.block_start = 0;
    s.end_of_input = false;
    s.read_errno = 0;
    s.hash = 0;
    s.match_start = s.prev_match = 0;
    s.match_length = s.prev_length = min_match - 1;
    s.match_available = false;
    s.fine_next = 0;
    s.bit_buffer = 0;
    s.bit_count = 0;
    s.out_count = 0;
    s.crc = 0xFFFFFFFFu;
    s.bytes_in = 0;
    s.literal.elements = literal_codes;
    s.literal.max_length = max_bits;
    s.literal.extra = extra_length_bits;
    s.literal.extra_base = 257;
    s.literal.fixed = &fixed_literal;
    s.distance.elements = distance_codes;
    s.distance.max_length = max_bits;
    s.distance.extra = extra_distance_bits;
    s.distance.extra_base = 0;
    s.distance.fixed = &fixed_distance;
    s.lengths_code.elements = length_code_codes;
    s.lengths_code.max_length = max_length_code_bits;
    s.lengths_code.extra = extra_length_code_bits;
    s.lengths_code.extra_base = 0;
    s.lengths_code.fixed = nullptr;
    reset_block(s);
    memset(s.head, 0, hash_size * sizeof(uint16_t));
    for (unsigned level = 0; level < fine_levels; level++) {
        memset(s.fine_head[level], 0, fine_hash_size * sizeof(uint16_t));
        memset(s.fine_prev[level], 0, window_size * sizeof(uint16_t));
    }
    memset(s.bucket_count, 0, hash_size * sizeof(uint16_t));
    memset(s.chain_step, 0, window_size * sizeof(uint16_t));
    // Stale bytes could only make matches that are cut to the look-ahead,
    // but zero keeps runs of the same input giving the same output.
    memset(s.window, 0, 2 * window_size + window_slack);
}

void deflate_input(deflate_state& s) {
    refill_window(s);
    while (s.lookahead < min_lookahead && !s.end_of_input) refill_window(s);
    s.hash = update_hash(update_hash(0, s.window[0]), s.window[1]);
    while (s.lookahead != 0) {
        unsigned chain_head = insert_string(s, s.strstart);
        // All bytes of these prefixes are in: the look-ahead is at least
        // min_lookahead here, or the input has ended.
        insert_fine(s, s.strstart);
        s.prev_length = s.match_length;
        s.prev_match = s.match_start;
        s.match_length = min_match - 1;
        if (chain_head != 0 && s.prev_length < max_lazy && s.strstart - chain_head <= max_distance) {
            s.match_length = find_longest_match(s, chain_head);
            if (s.match_length > s.lookahead) s.match_length = s.lookahead;
            if (s.match_length == min_match && s.strstart - s.match_start > too_far) s.match_length--;
        }
        if (s.prev_length >= min_match && s.match_length <= s.prev_length) {
            bool flush = record_symbol(s, s.strstart - 1 - s.prev_match, s.prev_length - min_match);
            // The match began at the previous position; its strings but
            // the first two are still to be put into the chains.
            s.lookahead -= s.prev_length - 1;
            s.prev_length -= 2;
            do {
                s.strstart++;
                insert_string(s, s.strstart);
            } while (--s.prev_length != 0);
            s.match_available = false;
            s.match_length = min_match - 1;
            s.strstart++;
            if (flush) {
                emit_block(s, false);
                s.block_start = s.strstart;
            }
        } else if (s.match_available) {
            if (record_symbol(s, 0, s.window[s.strstart - 1])) {
                emit_block(s, false);
                s.block_start = s.strstart;
            }
            s.strstart++;
            s.lookahead--;
        } else {
            s.match_available = true;
            s.strstart++;
            s.lookahead--;
        }
        while (s.lookahead < min_lookahead && !s.end_of_input) refill_window(s);
    }
    if (s.match_available) record_symbol(s, 0, s.window[s.strstart - 1]);
    emit_block(s, true);
}

void put_le32(deflate_state& s, uint32_t v) {
    for (int i = 0; i < 4; i++) put_byte(s, static_cast<unsigned char>(v >> (8 * i)));
}

}  // namespace

int compress_gz_stream(unpack_info*, int source, int destination) {
    build_static_tables();
    allocate_state();
    deflate_state& s = *state;
    reset_state(s);
    s.source = source;
    s.destination = destination;
    struct stat st;
    uint32_t mtime = 0;
    if (fstat(source, &st) == 0) mtime = static_cast<uint32_t>(st.st_mtime);
    static constexpr unsigned char head[4] = {0x1f, 0x8b, 8, 0};
    for (unsigned char c : head) put_byte(s, c);
    put_le32(s, mtime);
    put_byte(s, 2);
    put_byte(s, 3);
    deflate_input(s);
    put_le32(s, ~s.crc);
    put_le32(s, s.bytes_in);
    flush_output(s);
    if (s.read_errno) {
        // Data was lost: the caller must not take this for the whole input.
        errno = s.read_errno;
        report_error_errno("read error");
        return -1;
    }
    return 0;
}
