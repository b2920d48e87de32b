// Hand-made gzip members and deflate streams for the decoder's tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compression/gzip_io.h"

namespace fixtures {

// Bits least significant first, as deflate packs them.
struct bit_writer {
    std::string bytes;
    uint32_t buffer = 0;
    unsigned count = 0;
    void put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; i++) {
            buffer |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                bytes += static_cast<char>(buffer);
                buffer = 0;
                count = 0;
            }
        }
    }
    // A Huffman code is sent most significant bit first.
    void put_code(uint32_t code, unsigned len) {
        for (unsigned i = len; i-- > 0;) put((code >> i) & 1u, 1);
    }
    std::string finish() {
        if (count) put(0, 8 - count);
        return bytes;
    }
};

inline uint32_t crc_of(const std::string& data) { return ~crc32_update_fast(0xFFFFFFFFu, data.data(), data.size()); }

inline std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i));
    return s;
}

inline std::string gzip_header(unsigned flags = 0, uint32_t mtime = 0) {
    std::string h = "\x1f\x8b\x08";
    h += static_cast<char>(flags);
    h += le32(mtime);
    h += std::string("\x00\x03", 2);
    return h;
}

// One member around a deflate stream of data.
inline std::string member(const std::string& deflate, const std::string& data, unsigned flags = 0,
                          const std::string& header_extra = "") {
    return gzip_header(flags) + header_extra + deflate + le32(crc_of(data)) + le32(static_cast<uint32_t>(data.size()));
}

// A final stored block holding data (at most 65535 bytes).
inline std::string stored_block(const std::string& data, bool last = true) {
    std::string s;
    s += static_cast<char>(last ? 1 : 0);
    uint16_t len = static_cast<uint16_t>(data.size());
    s += static_cast<char>(len & 0xff);
    s += static_cast<char>(len >> 8);
    s += static_cast<char>(~len & 0xff);
    s += static_cast<char>((~len >> 8) & 0xff);
    return s + data;
}

// The fixed code of a literal/length symbol.
inline void put_fixed_symbol(bit_writer& w, unsigned symbol) {
    if (symbol < 144) w.put_code(0x30 + symbol, 8);
    else if (symbol < 256) w.put_code(0x190 + symbol - 144, 9);
    else if (symbol < 280) w.put_code(symbol - 256, 7);
    else w.put_code(0xc0 + symbol - 280, 8);
}

}  // namespace fixtures

namespace fixtures {

// Canonical codes for a list of lengths.
inline std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
    unsigned count[16] = {};
    for (uint8_t l : lengths) count[l]++;
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (unsigned bits = 1; bits < 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// A code-length code symbol and the value of its extra bits.
struct length_op {
    unsigned symbol;
    unsigned extra;
};

constexpr unsigned length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct dynamic_block {
    std::vector<uint8_t> literal_lengths;   // HLIT of them
    std::vector<uint8_t> distance_lengths;  // HDIST of them
    std::vector<length_op> ops;             // empty: each length sent as itself
    int hlit_field = -1;                    // raw field values when >= 0
    int hdist_field = -1;
    // Symbols sent before the end code; each length symbol (257 and up,
    // sent without extra bits) takes the next distance symbol.
    std::vector<unsigned> literals;
    std::vector<unsigned> distance_symbols;
    bool end_code = true;

    std::string encode() const {
        bit_writer w;
        w.put(1, 1);
        w.put(2, 2);
        w.put(hlit_field >= 0 ? hlit_field : static_cast<int>(literal_lengths.size()) - 257, 5);
        w.put(hdist_field >= 0 ? hdist_field : static_cast<int>(distance_lengths.size()) - 1, 5);
        w.put(19 - 4, 4);
        // A complete code-length code: 0-12 four bits, 13-18 five bits.
        std::vector<uint8_t> cl(19);
        for (unsigned s = 0; s < 19; s++) cl[s] = s < 13 ? 4 : 5;
        std::vector<uint32_t> cl_codes = canonical_codes(cl);
        for (unsigned i = 0; i < 19; i++) w.put(cl[length_order[i]], 3);
        std::vector<length_op> sent = ops;
        if (sent.empty()) {
            for (uint8_t l : literal_lengths) sent.push_back({l, 0});
            for (uint8_t l : distance_lengths) sent.push_back({l, 0});
        }
        for (const length_op& op : sent) {
            w.put_code(cl_codes[op.symbol], cl[op.symbol]);
            if (op.symbol == 16) w.put(op.extra, 2);
            if (op.symbol == 17) w.put(op.extra, 3);
            if (op.symbol == 18) w.put(op.extra, 7);
        }
        std::vector<uint32_t> lit_codes = canonical_codes(literal_lengths);
        std::vector<uint32_t> dist_codes = canonical_codes(distance_lengths);
        size_t next_distance = 0;
        for (unsigned b : literals) {
            w.put_code(lit_codes[b], literal_lengths[b]);
            if (b >= 257) {
                unsigned d = distance_symbols[next_distance++];
                w.put_code(dist_codes[d], distance_lengths[d]);
            }
        }
        if (end_code && literal_lengths.size() > 256) w.put_code(lit_codes[256], literal_lengths[256]);
        return w.finish();
    }
};

}  // namespace fixtures
