// dd: copy blocks between files, with skip, seek, record counts,
// reblocking and the classic conversions.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/strings.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// Copies standard input to standard output block by block, converting the data on the way. dd_main
// turns the key=value operands into the shared dd state, puts the named files on descriptors 0 and
// 1, then loops: read_block fills the input buffer, convert_in_place alters it, and the block goes
// straight to write_record or, when reblocking, through swab, block or unblock into emit, which
// gathers output-size records. State carried between input blocks (held swab byte, record column,
// output fill) is flushed after the loop in that same order. The record counters stand apart from
// dd because the SIGUSR1 handler prints them in mid-copy.
constexpr suffix_entry dd_suffixes[] = {
    {"c", 1},           {"w", 2},           {"b", 512},        {"kB", 1000},    {"kD", 1000},
    {"k", 1024},        {"K", 1024},        {"MB", 1000000},   {"MD", 1000000}, {"M", 1048576},
    {"GB", 1000000000}, {"GD", 1000000000}, {"G", 1073741824}, {"", 0},
};

// The character sets of the classic conversions.
// conv=ebcdic
constexpr unsigned char ascii_to_ebcdic[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2d, 0x2e, 0x2f, 0x16, 0x05, 0x25, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12,
    0x13, 0x3c, 0x3d, 0x32, 0x26, 0x18, 0x19, 0x3f, 0x27, 0x1c, 0x1d, 0x1e, 0x1f, 0x40, 0x5a, 0x7f, 0x7b, 0x5b, 0x6c,
    0x50, 0x7d, 0x4d, 0x5d, 0x5c, 0x4e, 0x6b, 0x60, 0x4b, 0x61, 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0x7a, 0x5e, 0x4c, 0x7e, 0x6e, 0x6f, 0x7c, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xd1, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xad, 0xe0, 0xbd, 0x9a,
    0x6d, 0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98,
    0x99, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xc0, 0x4f, 0xd0, 0x5f, 0x07, 0x20, 0x21, 0x22, 0x23, 0x24,
    0x15, 0x06, 0x17, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x09, 0x0a, 0x1b, 0x30, 0x31, 0x1a, 0x33, 0x34, 0x35, 0x36, 0x08,
    0x38, 0x39, 0x3a, 0x3b, 0x04, 0x14, 0x3e, 0xe1, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x51, 0x52,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x72, 0x73,
    0x74, 0x75, 0x76, 0x77, 0x78, 0x80, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f, 0x90, 0x6a, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f,
    0xa0, 0xaa, 0xab, 0xac, 0x4a, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb,
    0xbc, 0xa1, 0xbe, 0xbf, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf, 0xea, 0xeb, 0xec,
    0xed, 0xee, 0xef, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

// conv=ibm
constexpr unsigned char ascii_to_ibm[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2d, 0x2e, 0x2f, 0x16, 0x05, 0x25, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12,
    0x13, 0x3c, 0x3d, 0x32, 0x26, 0x18, 0x19, 0x3f, 0x27, 0x1c, 0x1d, 0x1e, 0x1f, 0x40, 0x5a, 0x7f, 0x7b, 0x5b, 0x6c,
    0x50, 0x7d, 0x4d, 0x5d, 0x5c, 0x4e, 0x6b, 0x60, 0x4b, 0x61, 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0x7a, 0x5e, 0x4c, 0x7e, 0x6e, 0x6f, 0x7c, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xd1, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xad, 0xe0, 0xbd, 0x5f,
    0x6d, 0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98,
    0x99, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xc0, 0x4f, 0xd0, 0xa1, 0x07, 0x20, 0x21, 0x22, 0x23, 0x24,
    0x15, 0x06, 0x17, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x09, 0x0a, 0x1b, 0x30, 0x31, 0x1a, 0x33, 0x34, 0x35, 0x36, 0x08,
    0x38, 0x39, 0x3a, 0x3b, 0x04, 0x14, 0x3e, 0xe1, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x51, 0x52,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x72, 0x73,
    0x74, 0x75, 0x76, 0x77, 0x78, 0x80, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f, 0x90, 0x9a, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f,
    0xa0, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb,
    0xbc, 0xbd, 0xbe, 0xbf, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf, 0xea, 0xeb, 0xec,
    0xed, 0xee, 0xef, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

// conv=ascii
constexpr unsigned char ebcdic_to_ascii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9c, 0x09, 0x86, 0x7f, 0x97, 0x8d, 0x8e, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12,
    0x13, 0x9d, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8f, 0x1c, 0x1d, 0x1e, 0x1f, 0x80, 0x81, 0x82, 0x83, 0x84, 0x0a,
    0x17, 0x1b, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x05, 0x06, 0x07, 0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98,
    0x99, 0x9a, 0x9b, 0x14, 0x15, 0x9e, 0x1a, 0x20, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xd5, 0x2e,
    0x3c, 0x28, 0x2b, 0x7c, 0x26, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0x21, 0x24, 0x2a, 0x29, 0x3b,
    0x7e, 0x2d, 0x2f, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xcb, 0x2c, 0x25, 0x5f, 0x3e, 0x3f, 0xba, 0xbb,
    0xbc, 0xbd, 0xbe, 0xbf, 0xc0, 0xc1, 0xc2, 0x60, 0x3a, 0x23, 0x40, 0x27, 0x3d, 0x22, 0xc3, 0x61, 0x62, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70,
    0x71, 0x72, 0x5e, 0xcc, 0xcd, 0xce, 0xcf, 0xd0, 0xd1, 0xe5, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0xd2,
    0xd3, 0xd4, 0x5b, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf, 0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0x5d,
    0xe6, 0xe7, 0x7b, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0x7d,
    0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f, 0x50, 0x51, 0x52, 0xee, 0xef, 0xf0, 0xf1, 0xf2, 0xf3, 0x5c, 0x9f, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36,
    0x37, 0x38, 0x39, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

// conv= words, one bit each in this order.
constexpr char conversion_words[] =
    "ascii\0ebcdic\0ibm\0block\0unblock\0lcase\0ucase\0swab\0sync\0noerror\0notrunc\0fsync\0fdatasync\0excl\0"
    "nocreat\0";
// Each bit's position is the word's index in conversion_words, since word_bits shifts 1 by that
// index. A new word has to take the same place in both lists, or the words after it select the
// wrong conversions.
enum : uint32_t {
    CONV_ASCII = 1u << 0,
    CONV_EBCDIC = 1u << 1,
    CONV_IBM = 1u << 2,
    CONV_BLOCK = 1u << 3,
    CONV_UNBLOCK = 1u << 4,
    CONV_LCASE = 1u << 5,
    CONV_UCASE = 1u << 6,
    CONV_SWAB = 1u << 7,
    CONV_SYNC = 1u << 8,
    CONV_NOERROR = 1u << 9,
    CONV_NOTRUNC = 1u << 10,
    CONV_FSYNC = 1u << 11,
    CONV_FDATASYNC = 1u << 12,
    CONV_EXCL = 1u << 13,
    CONV_NOCREAT = 1u << 14,
};

// iflag= and oflag= words; fullblock is for input only.
constexpr char flag_words[] = "fullblock\0direct\0sync\0dsync\0";
// Indexed like flag_words. The first entry is 0 because fullblock only changes how read_block
// reads and has no open flag.
constexpr int flag_open_bits[] = {0, O_DIRECT, O_SYNC, O_DSYNC};
enum : uint32_t { FLAG_FULLBLOCK = 1u << 0 };

// Counters read by the signal handler too.
volatile unsigned long full_in, partial_in, full_out, partial_out, truncated;

// Digits come out lowest first and are then copied back in reverse: 305 is stored as 5, 0, 3 and
// written as "305". The do loop runs at least once, so zero gives "0". A 64-bit value has at most
// 20 digits, which fits in digits. No terminator is written; the return value is the next free
// position.
char* put_number(char* p, unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) *p++ = digits[--n];
    return p;
}

// Copies without the terminating zero, so that calls can be chained on the returned pointer.
char* put_text(char* p, const char* text) {
    size_t length = strlen(text);
    memcpy(p, text, length);
    return p + length;
}

// Async-signal-safe: formatted by hand, one write.
void print_statistics() {
    // With 64-bit counters the longest text is five numbers of 20 digits plus 46 fixed characters,
    // 146 bytes in all. Extra fields must be counted against this size, as nothing checks it while
    // writing.
    char text[192];
    char* p = text;
    p = put_number(p, full_in);
    *p++ = '+';
    p = put_number(p, partial_in);
    p = put_text(p, " records in\n");
    p = put_number(p, full_out);
    *p++ = '+';
    p = put_number(p, partial_out);
    p = put_text(p, " records out\n");
    // The truncation line appears only when conv=block has cut at least one line.
    if (truncated) {
        p = put_number(p, truncated);
        p = put_text(p, truncated == 1 ? " truncated record\n" : " truncated records\n");
    }
    // The handler can run between a failed call and the code that reads errno, so the write here
    // must leave errno as it was.
    int saved = errno;
    write_all(STDERR_FILENO, text, static_cast<size_t>(p - text));
    errno = saved;
}

void on_usr1(int) { print_statistics(); }

// Has static storage, so whatever dd_main does not set starts as zero, false or null. The
// conversion helpers take their settings and running positions from here instead of from
// parameters.
struct {
    uint32_t conversions;
    uint32_t input_flags;
    // The first two are set to 512 before the operands are read. conversion_block stays 0 unless
    // cbs= is given, and dd_main then drops block and unblock, so the record code can rely on a
    // nonzero size.
    size_t input_block, output_block, conversion_block;
    bool reblock;  // gather output into output-size blocks
    bool quiet;    // status=none
    bool progress;
    unsigned long long bytes_out;
    uint64_t started_ms;
    uint64_t progress_shown_ms;  // when the last progress line was written
    const char* input_name;
    const char* output_name;
    // Allocated only when reblock is set; otherwise records are written directly from the input
    // buffer.
    char* output_buffer;
    // Bytes waiting in output_buffer. Between calls of emit it is always below output_block,
    // because a full buffer is written at once.
    size_t output_used;
    size_t column;  // block/unblock: position in the current record
    bool line_cut;  // block: the current line was truncated already
} dd;

// Comma-separated words of LIST as bits; an unknown word ends the applet.
uint32_t word_bits(const char* list, const char* value, const char* what) {
    // Each word sets the bit of its index in the list: "lcase,sync" has indexes 5 and 8 and gives
    // 32 + 256 = 288. Repeated words do no harm, and the caller ORs the result in, so conv= may be
    // given more than once.
    uint32_t bits = 0;
    // strtok writes zeros over the commas, so it works on a copy and leaves the operand intact.
    char* copy = checked_strdup(value);
    for (char* word = strtok(copy, ","); word; word = strtok(nullptr, ",")) {
        int index = string_list_index(list, word);
        if (index < 0) {
            report_error("invalid %s: '%s'", what, word);
            show_usage_and_exit();
        }
        bits |= 1u << index;
    }
    free(copy);
    return bits;
}

// Turns the flag word bits into open flags by position; the loop bound is the length of
// flag_open_bits and has to grow with it.
int open_bits(uint32_t flags) {
    int bits = 0;
    for (int i = 0; i < 4; i++)
        if (flags & (1u << i)) bits |= flag_open_bits[i];
    return bits;
}

// Reports errno first, then shows how far the copy got unless status=none, and ends with status 1.
[[noreturn]] void write_failed() {
    report_error_errno("writing '%s'", dd.output_name);
    if (!dd.quiet) print_statistics();
    exit(1);
}

// Output-side character sets: after blocking, record by record.
void convert_output(char* data, size_t length) {
    // write_record calls this only with ebcdic or ibm set, and dd_main refuses both together, so
    // "not ebcdic" means ibm. Translating this late means the padding from emit_spaces is
    // translated along with the data.
    const unsigned char* table = (dd.conversions & CONV_EBCDIC) ? ascii_to_ebcdic : ascii_to_ibm;
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    for (size_t i = 0; i < length; i++) bytes[i] = table[bytes[i]];
}

// Writes one output record, dropping direct I/O for a last short one the
// device cannot take that way.
void write_record(char* data, size_t length) {
    // The translation overwrites the buffer, so it must happen once per record. The retry below
    // sends the bytes already translated.
    if (dd.conversions & (CONV_EBCDIC | CONV_IBM)) convert_output(data, length);
    ssize_t put = write_all(STDOUT_FILENO, data, length);
    if (put < 0 && errno == EINVAL) {
        // The flag is cleared on the open descriptor, so it stays off for any later record too.
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if (flags >= 0 && (flags & O_DIRECT) && fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_DIRECT) == 0)
            put = write_all(STDOUT_FILENO, data, length);
    }
    if (put < 0 || static_cast<size_t>(put) != length) write_failed();
    // Without reblocking the input and output sizes are equal, so a short input block is counted
    // here as a partial output record.
    if (length == dd.output_block) full_out = full_out + 1;
    else partial_out = partial_out + 1;
    dd.bytes_out += length;
}

// Reblocking: bytes gather into output-size records.
void emit(const char* data, size_t length) {
    // Fills the buffer and writes it each time it becomes full. With obs 512 and 500 bytes
    // waiting, 30 new bytes are split: 12 complete the record, which is written, and 18 start the
    // next one.
    while (length) {
        size_t room = dd.output_block - dd.output_used;
        size_t n = length < room ? length : room;
        memcpy(dd.output_buffer + dd.output_used, data, n);
        dd.output_used += n;
        data += n;
        length -= n;
        if (dd.output_used == dd.output_block) {
            write_record(dd.output_buffer, dd.output_used);
            dd.output_used = 0;
        }
    }
}

void emit_spaces(size_t count) {
    static const char spaces[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (count) {
        // Longer runs go out in pieces of at most 64 spaces. A count of zero emits nothing, as for
        // a line that exactly fills its record.
        size_t n = count < sizeof spaces ? count : sizeof spaces;
        emit(spaces, n);
        count -= n;
    }
}

// block: each line becomes a record of exactly cbs bytes, padded with
// spaces or cut (and counted).
void emit_blocked(const char* data, size_t length) {
    // column and line_cut live in dd because a line may run over several input blocks. With cbs=5,
    // "ab\nabcdefg\n" becomes "ab   abcde": the first line gets three spaces, the second loses
    // "fg" and adds one to truncated.
    for (size_t i = 0; i < length; i++) {
        if (data[i] == '\n') {
            emit_spaces(dd.conversion_block - dd.column);
            dd.column = 0;
            dd.line_cut = false;
        } else if (dd.column < dd.conversion_block) {
            emit(data + i, 1);
            dd.column++;
        } else if (!dd.line_cut) {
            // Marks the line at its first surplus byte, so a line counts once however many bytes
            // it loses. The newline clears the mark.
            dd.line_cut = true;
            truncated = truncated + 1;
        }
    }
}

// unblock: each record of cbs bytes becomes a line without its trailing spaces.
char* unblock_record;

void emit_record_line() {
    // Strips from the end only, so spaces inside the record survive. "ab   " becomes "ab" and a
    // newline; a record of nothing but spaces becomes an empty line.
    size_t kept = dd.column;
    while (kept && unblock_record[kept - 1] == ' ') kept--;
    emit(unblock_record, kept);
    emit("\n", 1);
    dd.column = 0;
}

void emit_unblocked(const char* data, size_t length) {
    // Allocated at first use, when cbs is known, and kept for the whole run, since a record can
    // begin in one input block and end in another.
    if (!unblock_record) unblock_record = static_cast<char*>(checked_malloc(dd.conversion_block));
    for (size_t i = 0; i < length; i++) {
        unblock_record[dd.column++] = data[i];
        // Emitting as soon as the record is full resets column to 0, which keeps the next store
        // inside the buffer.
        if (dd.column == dd.conversion_block) emit_record_line();
    }
}

// The last record at the end of the input.
void finish_records() {
    // Column 0 means the input ended on a record boundary, or was empty, so no extra record or
    // line is added. Otherwise block pads the open record to cbs, and unblock emits the shorter
    // one as a last line.
    if (!dd.column) return;
    if (dd.conversions & CONV_BLOCK) emit_spaces(dd.conversion_block - dd.column);
    else if (dd.conversions & CONV_UNBLOCK) emit_record_line();
}

// swab: pairs of bytes of the whole input swapped, across block ends too;
// an odd byte waits for the next block (or the end). Returns the bytes to
// pass on, in a buffer of its own.
char* swab_buffer;
// True while swab_held carries the odd last byte of the data seen so far; dd_main passes that byte
// on at the end of the input.
bool swab_pending;
char swab_held;

size_t swab_stream(const char* data, size_t length, const char** out) {
    // One byte more than an input block, for the byte held from the call before. Callers must not
    // pass more than input_block bytes.
    if (!swab_buffer) swab_buffer = static_cast<char*>(checked_malloc(dd.input_block + 1));
    size_t total = 0;
    if (swab_pending) swab_buffer[total++] = swab_held;
    memcpy(swab_buffer + total, data, length);
    total += length;
    // The parity is taken after the held byte is joined in. Blocks "abc" and "def" give "ba" with
    // c held, then "cdef" becomes "dcfe" with nothing held.
    swab_pending = total % 2 != 0;
    if (swab_pending) swab_held = swab_buffer[--total];
    for (size_t i = 0; i + 1 < total; i += 2) {
        char t = swab_buffer[i];
        swab_buffer[i] = swab_buffer[i + 1];
        swab_buffer[i + 1] = t;
    }
    *out = swab_buffer;
    return total;
}

// The conversions that keep the length and the order, in place.
void convert_in_place(char* data, size_t length) {
    uint32_t c = dd.conversions;
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    // The ASCII table goes first because the case conversions below test for ASCII letters. For
    // ebcdic and ibm the translation waits until write_record, so case is again changed while the
    // data is still ASCII.
    if (c & CONV_ASCII)
        for (size_t i = 0; i < length; i++) bytes[i] = ebcdic_to_ascii[bytes[i]];
    if (c & CONV_LCASE)
        for (size_t i = 0; i < length; i++)
            if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<unsigned char>(bytes[i] + 32);
    if (c & CONV_UCASE)
        for (size_t i = 0; i < length; i++)
            if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = static_cast<unsigned char>(bytes[i] - 32);
}

// Reblocking: the bytes of a converted input block on to the output records.
void pass_on_converted(const char* data, size_t length) {
    // Only the data conversions that change lengths are chosen here. dd_main also calls this
    // directly for the last held swab byte, which has no partner to be swapped with.
    if (dd.conversions & CONV_BLOCK) emit_blocked(data, length);
    else if (dd.conversions & CONV_UNBLOCK) emit_unblocked(data, length);
    else emit(data, length);
}

void pass_on(const char* data, size_t length) {
    // swab_stream points data at its own buffer and may return one byte fewer or one more than it
    // was given, so the new length must be used from here on.
    if (dd.conversions & CONV_SWAB) length = swab_stream(data, length, &data);
    pass_on_converted(data, length);
}

// One input block; with iflag=fullblock short reads are joined until the
// block is full or the input ends.
ssize_t read_block(char* buffer) {
    // A plain read may return fewer bytes than asked, as pipes often do, and the short block is
    // then handled and counted as partial.
    if (!(dd.input_flags & FLAG_FULLBLOCK)) return read_retrying(STDIN_FILENO, buffer, dd.input_block);
    size_t got = 0;
    while (got < dd.input_block) {
        ssize_t n = read_retrying(STDIN_FILENO, buffer + got, dd.input_block - got);
        // Bytes already gathered are returned before an error is, so they are not lost; -1 comes
        // back only when nothing was read.
        if (n < 0) return got ? static_cast<ssize_t>(got) : -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // 0 means the input ended before any byte was read; a final short block returns its real
    // length.
    return static_cast<ssize_t>(got);
}

// A count of bytes for people: 1023 B, 1.5 KiB, 2.0 GiB.
void human_bytes(char* out, size_t size, unsigned long long bytes) {
    if (bytes < 1024) snprintf(out, size, "%llu B", bytes);
    else snprintf(out, size, "%s%s", format_size(bytes, 1, 0), "iB");
}

// status=progress: a line rewritten about once a second.
void show_progress(bool final) {
    uint64_t now = clock_ms();
    // progress_shown_ms starts equal to started_ms, so the first line appears after a full second.
    // The final call skips this test so that the closing totals are shown.
    if (!final && now - dd.progress_shown_ms < 1000) return;
    dd.progress_shown_ms = now;
    unsigned long long seconds = (now - dd.started_ms) / 1000;
    char size[40], rate[40];
    human_bytes(size, sizeof size, dd.bytes_out);
    // In the first second there is no whole second to divide by, so the byte count itself stands
    // as the rate. After 10 s, 5000 bytes give 500 per second.
    human_bytes(rate, sizeof rate, seconds ? dd.bytes_out / seconds : dd.bytes_out);
    fprintf(stderr, "\r%llu bytes (%s) copied, %llu s, %s/s", dd.bytes_out, size, seconds, rate);
}

}  // namespace

int dd_main(int, char** argv) {
    // The position of each key is its case number in the switch below, so the two must be changed
    // together.
    static constexpr char keys[] = "bs\0count\0seek\0skip\0if\0of\0ibs\0obs\0cbs\0conv\0iflag\0oflag\0status\0";
    size_t block_size = 0;
    dd.input_block = dd.output_block = 512;
    uint64_t count = UINT64_MAX, seek = 0, skip = 0;
    const char* input_path = nullptr;
    const char* output_path = nullptr;
    uint32_t output_flags = 0;
    bool separate_sizes = false;
    for (char** arg = argv + 1; *arg; arg++) {
        char* eq = strchr(*arg, '=');
        if (!eq) show_usage_and_exit();
        *eq = '\0';
        // The '=' is cut out just for the lookup, so that the key ends there, and put back at
        // once. An unknown key gives an index without a case and ends in the usage message.
        int key = string_list_index(keys, *arg);
        *eq = '=';
        const char* value = eq + 1;
        switch (key) {
        case 0: block_size = parse_number(value, 10, 1, 2147483647, dd_suffixes); break;
        case 1: count = parse_number(value, 10, 0, UINT32_MAX, dd_suffixes); break;
        case 2: seek = parse_number(value, 10, 0, UINT32_MAX, dd_suffixes); break;
        case 3: skip = parse_number(value, 10, 0, UINT32_MAX, dd_suffixes); break;
        case 4: input_path = value; break;
        case 5: output_path = value; break;
        case 6:
            dd.input_block = parse_number(value, 10, 1, 2147483647, dd_suffixes);
            // Remembers that ibs or obs was given, which turns on reblocking unless bs= is
            // present, even if the two sizes are equal.
            separate_sizes = true;
            break;
        case 7:
            dd.output_block = parse_number(value, 10, 1, 2147483647, dd_suffixes);
            separate_sizes = true;
            break;
        case 8: dd.conversion_block = parse_number(value, 10, 1, 2147483647, dd_suffixes); break;
        case 9: dd.conversions |= word_bits(conversion_words, value, "conversion"); break;
        case 10: dd.input_flags |= word_bits(flag_words, value, "input flag"); break;
        case 11:
            output_flags |= word_bits(flag_words, value, "output flag");
            // Input and output share one word list, so fullblock is accepted by word_bits and has
            // to be refused here.
            if (output_flags & FLAG_FULLBLOCK) {
                report_error("invalid output flag: 'fullblock'");
                show_usage_and_exit();
            }
            break;
        case 12: {
            int status = string_list_index("none\0noxfer\0progress\0", value);
            if (status < 0) {
                report_error("invalid status level: '%s'", value);
                show_usage_and_exit();
            }
            // noxfer, index 1, sets neither field. Both are assigned each time, so the last
            // status= operand wins.
            dd.quiet = status == 0;
            dd.progress = status == 2;
            break;
        }
        default: show_usage_and_exit();
        }
    }
    uint32_t c = dd.conversions;
    auto both = [c](uint32_t a, uint32_t b) { return (c & a) && (c & b); };
    // Checked on the words as given, before the cbs rules below add or drop any, so a clash is
    // refused even when no cbs is set.
    if (both(CONV_LCASE, CONV_UCASE) || both(CONV_BLOCK, CONV_UNBLOCK) || both(CONV_EXCL, CONV_NOCREAT) ||
        ((c & CONV_ASCII) && (c & (CONV_EBCDIC | CONV_IBM))) || both(CONV_EBCDIC, CONV_IBM))
        die("can't combine the conversions given");
    // Without cbs the record conversions have no records to work on.
    if (!dd.conversion_block) dd.conversions &= ~(CONV_BLOCK | CONV_UNBLOCK);
    else if (c & CONV_ASCII) dd.conversions |= CONV_UNBLOCK;
    else if (c & (CONV_EBCDIC | CONV_IBM)) dd.conversions |= CONV_BLOCK;
    // Taken again because the cbs rules have just changed the set; the choice of reblocking, the
    // padding and the main loop depend on the final one.
    c = dd.conversions;
    // Done after all operands are read, so bs overrides ibs and obs wherever it stands on the
    // command line.
    if (block_size) dd.input_block = dd.output_block = block_size;
    // bs copies each input block as one output block; ibs and obs, and the
    // conversions of the data, gather the output into obs-size blocks.
    dd.reblock =
        (separate_sizes && !block_size) ||
        (c & ~(CONV_SYNC | CONV_NOERROR | CONV_NOTRUNC | CONV_FSYNC | CONV_FDATASYNC | CONV_EXCL | CONV_NOCREAT));

    // Page-aligned: the kernel copies to and from it noticeably faster, and
    // direct I/O needs it.
    void* aligned = nullptr;
    if (posix_memalign(&aligned, 4096, dd.input_block) != 0) die_out_of_memory();
    // Saved before aligned is reused for the output buffer.
    char* buffer = static_cast<char*>(aligned);
    if (dd.reblock) {
        if (posix_memalign(&aligned, 4096, dd.output_block) != 0) die_out_of_memory();
        dd.output_buffer = static_cast<char*>(aligned);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_usr1;
    // A read or write that was blocked when SIGUSR1 arrives is resumed, so asking for statistics
    // does not break off the copy.
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);

    dd.input_name = "standard input";
    dd.output_name = "standard output";
    if (input_path) {
        // From here on the code reads descriptor 0 and writes descriptor 1, whether files were
        // named or not; the names in dd serve only for messages.
        move_fd(checked_open(input_path, O_RDONLY | open_bits(dd.input_flags)), STDIN_FILENO);
        dd.input_name = input_path;
    } else if (dd.input_flags & ~FLAG_FULLBLOCK) {
        // Of the flags only direct I/O can be set on a descriptor already open.
        int flags = fcntl(STDIN_FILENO, F_GETFL);
        if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags | (open_bits(dd.input_flags) & O_DIRECT));
    }
    // Both factors are range-checked while parsing: at most 2^32-1 blocks of 2^31-1 bytes, a
    // product below 2^63, which fits a 64-bit off_t. The skip offset is bounded the same way.
    off_t seek_bytes = static_cast<off_t>(seek * dd.output_block);
    bool truncate_output = !(c & CONV_NOTRUNC);
    if (output_path) {
        int flags = O_WRONLY | open_bits(output_flags);
        if (!(c & CONV_NOCREAT)) flags |= O_CREAT;
        if (c & CONV_EXCL) flags |= O_EXCL;
        // With seek the file must keep its first seek_bytes bytes, so it is not emptied on opening
        // but cut to that length by ftruncate below. With conv=notrunc neither happens.
        if (truncate_output && !seek) flags |= O_TRUNC;
        move_fd(checked_open(output_path, flags), STDOUT_FILENO);
        dd.output_name = output_path;
        if (truncate_output && seek && ftruncate(STDOUT_FILENO, seek_bytes) != 0) {
            struct stat st;
            // Devices and pipes cannot be cut; only a file that should be is an error.
            if (fstat(STDOUT_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                die_errno_text(output_path);
        }
    } else if (output_flags) {
        // As for the input: only direct I/O can be set on standard output.
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if (flags >= 0) fcntl(STDOUT_FILENO, F_SETFL, flags | (open_bits(output_flags) & O_DIRECT));
    }
    if (skip) {
        // Input that cannot seek, such as a pipe, is read and thrown away instead. If it ends
        // early, the loop stops and the copy below finds the end of the input.
        if (lseek(STDIN_FILENO, static_cast<off_t>(skip * dd.input_block), SEEK_CUR) < 0) {
            for (uint64_t i = 0; i < skip; i++) {
                ssize_t got = read_block(buffer);
                if (got < 0) die_errno_text(dd.input_name);
                if (got == 0) break;
            }
        }
    }
    // The offset is relative to the present position, so an inherited standard output continues
    // from where it stands. Output that cannot seek is an error, as there is nothing to read past
    // on that side.
    if (seek && lseek(STDOUT_FILENO, seek_bytes, SEEK_CUR) < 0) die_errno_text(dd.output_name);

    // Fill byte for conv=sync: a space when the data is handled as text records, a zero byte
    // otherwise.
    char padding = (c & (CONV_BLOCK | CONV_UNBLOCK)) ? ' ' : '\0';
    dd.started_ms = dd.progress_shown_ms = clock_ms();
    // Without count= the limit is UINT64_MAX, in effect none. With count=0 nothing is read, but
    // the output file has already been created or cut.
    for (uint64_t blocks = 0; blocks < count; blocks++) {
        if (dd.progress) show_progress(false);
        ssize_t got = read_block(buffer);
        if (got == 0) break;
        if (got < 0) {
            if (!(c & CONV_NOERROR)) die_errno_text(dd.input_name);
            // Go on past the bad block, which sync makes a block of zeros.
            report_error_errno("error reading '%s'", dd.input_name);
            if (!dd.quiet) print_statistics();
            lseek(STDIN_FILENO, static_cast<off_t>(dd.input_block), SEEK_CUR);
            // Without sync the bad block adds nothing to the output or the record counters, though
            // it still uses up one of count. With sync it goes on as an empty read and is filled
            // up below.
            if (!(c & CONV_SYNC)) continue;
            got = 0;
        }
        size_t length = static_cast<size_t>(got);
        // Counted before padding, so a short block filled up by sync still shows as a partial
        // input record.
        if (length == dd.input_block) full_in = full_in + 1;
        else partial_in = partial_in + 1;
        if ((c & CONV_SYNC) && length < dd.input_block) {
            memset(buffer + length, padding, dd.input_block - length);
            length = dd.input_block;
        }
        convert_in_place(buffer, length);
        if (dd.reblock) pass_on(buffer, length);
        else write_record(buffer, length);
    }
    if (dd.reblock) {
        // The order matters: the held byte belongs to the last record, finish_records completes
        // that record, and only then is the rest of the output buffer written as a last, possibly
        // short, block.
        if (swab_pending) pass_on_converted(&swab_held, 1);
        finish_records();
        if (dd.output_used) write_record(dd.output_buffer, dd.output_used);
    }
    // EINVAL means the output is of a kind that cannot be synced, such as a pipe, and is not
    // treated as a failure.
    if ((c & CONV_FSYNC) && fsync(STDOUT_FILENO) != 0 && errno != EINVAL)
        die_errno("fsync failed for '%s'", dd.output_name);
    if ((c & CONV_FDATASYNC) && fdatasync(STDOUT_FILENO) != 0 && errno != EINVAL)
        die_errno("fdatasync failed for '%s'", dd.output_name);
    if (close(STDIN_FILENO) != 0) die_errno_text(dd.input_name);
    // Some file systems report a failed write only on close, so the result decides whether the
    // copy succeeded.
    if (close(STDOUT_FILENO) != 0) die_errno_text(dd.output_name);
    if (dd.progress) {
        // Shown once more after the last write, so the line holds the final totals; the newline
        // then keeps the statistics from running on behind it.
        show_progress(true);
        fputc('\n', stderr);
    }
    if (!dd.quiet) print_statistics();
    free(buffer);
    return 0;
}
