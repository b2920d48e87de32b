// base64: encode to or decode from RFC 4648 text.
#include <cstring>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

// Turns one input into base64 text, or with -d turns such text back into bytes, and writes the
// result to standard output. Both directions append to the shared out_buffer at out_used and call
// flush_out once more than 65536 bytes are waiting. A last flush at end of input sends the rest.
static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time with a slot for every byte value, so any input byte can index it directly;
// -1 marks bytes outside the alphabet.
static constexpr auto decode_table = [] {
    struct table {
        signed char value[256];
    } t{};
    for (int i = 0; i < 256; i++) t.value[i] = -1;
    for (int i = 0; i < 64; i++) t.value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
}();

// The extra 128 bytes hold what is added before the size test runs: one encoded line adds up to 77
// bytes, one decoded group up to 3.
static char out_buffer[65536 + 128];
static size_t out_used;

static void flush_out() {
    if (out_used && write_all(STDOUT_FILENO, out_buffer, out_used) != static_cast<ssize_t>(out_used))
        die_errno("write error");
    out_used = 0;
}

static void encode_group(const unsigned char* in, size_t n) {
    char* o = out_buffer + out_used;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // One or two bytes are left over: missing ones count as zero bits and "=" fills their places.
    // The single byte "M" (77) gives indexes 19 and 16, so "TQ==".
    if (i < n) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint32_t>(in[i + 1]) << 8;
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o++ = '\n';
    out_used = static_cast<size_t>(o - out_buffer);
    if (out_used > 65536) flush_out();
}

// Groups of 57 bytes make lines of 76 characters, however the reads come.
static void encode(int fd) {
    static unsigned char in[57 * 1024];
    size_t have = 0;
    for (;;) {
        ssize_t got = read_retrying(fd, in + have, sizeof in - have);
        if (got < 0) die_errno("read error");
        if (got == 0) break;
        have += static_cast<size_t>(got);
        size_t done = 0;
        for (; have - done >= 57; done += 57) encode_group(in + done, 57);
        // Carries the unfinished line, under 57 bytes, to the front for the next read; encoding it
        // now would end a line early.
        memmove(in, in + done, have - done);
        have -= done;
    }
    if (have) encode_group(in, have);
    flush_out();
}

// Characters outside the alphabet (any byte value) are skipped; "=" ends a
// group; an unfinished group at the end is an error.
static void decode(int fd) {
    static unsigned char in[65536];
    unsigned group[4];
    int count = 0;
    for (;;) {
        ssize_t got = read_retrying(fd, in, sizeof in);
        if (got < 0) die_errno("read error");
        if (got == 0) break;
        for (ssize_t i = 0; i < got; i++) {
            unsigned char c = in[i];
            signed char v = decode_table.value[c];
            if (v < 0) {
                if (c != '=') continue;
                // Two symbols carry one byte and three carry two. The second "=" of a pair finds
                // count at 0 and adds nothing.
                if (count >= 2) {
                    out_buffer[out_used++] = static_cast<char>(group[0] << 2 | group[1] >> 4);
                    if (count == 3) out_buffer[out_used++] = static_cast<char>(group[1] << 4 | group[2] >> 2);
                    if (out_used > 65536) flush_out();
                }
                count = 0;
                continue;
            }
            group[count++] = static_cast<unsigned>(v);
            if (count == 4) {
                // The cast keeps the low 8 bits, dropping those already used. "TWFu" is 19, 22, 5,
                // 46, which gives 77, then 353 cut to 97 and 366 cut to 110: "Man".
                out_buffer[out_used++] = static_cast<char>(group[0] << 2 | group[1] >> 4);
                out_buffer[out_used++] = static_cast<char>(group[1] << 4 | group[2] >> 2);
                out_buffer[out_used++] = static_cast<char>(group[2] << 6 | group[3]);
                count = 0;
                if (out_used > 65536) flush_out();
            }
        }
    }
    // Complete groups are written before the check for a truncated end, so that error still leaves
    // the decoded part in the output.
    flush_out();
    if (count) die("truncated base64 input");
}

constexpr char base64_spec[] = "d";
constexpr uint32_t BASE64_D = option_bit(base64_spec, 'd');

int base64_main(int, char** argv) {
    option_rules = "?1";
    uint32_t opts = parse_options(argv, base64_spec);
    int fd = argv[optind] ? open_input_or_die(argv[optind]) : STDIN_FILENO;
    if (opts & BASE64_D) decode(fd);
    else encode(fd);
    return 0;
}
