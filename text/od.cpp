// od: dump input through format lines (address, characters, numbers).
#include <cctype>
#include <cerrno>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

// Tells print_piece how to read and print a piece. The text and address kinds consume no input;
// the others take the piece's byte count from the block.
enum class piece_kind : uint8_t {
    text,
    address,
    end_address,
    char_escape,   // %_c
    printable,     // %_p
    named,         // %_u
    named_ascii,   // %_n: -t a, the low seven bits named ("sp" for space)
    shortest,      // %_f: -t f, the fewest digits that read back the same
    signed_int,    // %d %i
    unsigned_int,  // %o %u %x %X
    floating,      // %e %E %f %g %G
    string,        // %s
    character,     // %c
};

// One conversion with the text before it, or the text left over at the end of a unit. The list is
// in output order, and a format takes at most one printf argument.
struct dump_piece {
    dump_piece* next;
    piece_kind kind;
    uint8_t bytes;
    char* format;  // printf format: leading text and the conversion; plain text for text pieces
};

// Comes from one quoted text of a format line. Its pieces are run through iterations times, each
// time over the next bytes of the block.
struct dump_unit {
    dump_unit* next;
    unsigned iterations;
    unsigned bytes;  // per iteration
    dump_piece* pieces;
};

struct dump_line {
    dump_line* next;
    dump_unit* units;
    // Iterations times bytes, summed over the units: eight iterations of a two-byte unit and a
    // newline unit give 16.
    unsigned bytes;
    bool at_end;  // holds %_A: printed once after the input
};

// Filled by add_format_line before any input is read, then walked again for each block. The order
// of adding is the order of output.
static dump_line* format_lines;
// The largest byte count among the lines and the amount od_main reads at a time, so that no line
// runs past the block.
static unsigned block_size;

// Leading text (with escapes decoded) up to a conversion or the end.
static void append_text(char* out, size_t* n, char c, bool for_printf) {
    // The text becomes part of a printf format, where a single "%" would start a conversion.
    if (c == '%' && for_printf) out[(*n)++] = '%';
    out[(*n)++] = c;
}

// An unknown escape gives the character itself, which is how an escaped quote or backslash comes
// through.
static char decode_format_escape(char c) {
    switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return c;
    }
}

// Splits one quoted format text into pieces.
static dump_piece* parse_unit_text(const char* text, bool explicit_bytes, unsigned unit_bytes, bool* at_end) {
    // Each round of the outer loop makes one piece: the text up to a conversion, then flags, width
    // and precision copied as they stand, then the letter translated into one that printf knows.
    // "%06o" with two bytes becomes "%06llo" with bytes set to 2. A mistake in the format ends the
    // program.
    dump_piece* head = nullptr;
    dump_piece** tail = &head;
    size_t length = strlen(text);
    int conversions = 0;
    const char* p = text;
    while (*p) {
        // A source byte takes at most two bytes here (a doubled "%"). The other 16 hold the added
        // "ll", a precision such as ".255" and the NUL.
        char* format = static_cast<char*>(checked_malloc(2 * length + 16));
        size_t n = 0;
        // Leading text.
        while (*p) {
            if (*p == '%' && p[1] == '%') {
                append_text(format, &n, '%', true);
                p += 2;
                continue;
            }
            if (*p == '%') break;
            char c = *p++;
            if (c == '\\' && *p) c = decode_format_escape(*p++);
            append_text(format, &n, c, true);
        }
        dump_piece* piece = static_cast<dump_piece*>(checked_zalloc(sizeof(dump_piece)));
        *tail = piece;
        tail = &piece->next;
        if (!*p) {
            // Text only: printed with fputs, so undo the doubled "%".
            size_t w = 0;
            // Every "%" was stored twice, so after one is copied its twin is passed over: "50%%"
            // becomes "50%".
            for (size_t r = 0; r < n; r++) {
                format[w++] = format[r];
                if (format[r] == '%') r++;
            }
            format[w] = '\0';
            piece->kind = piece_kind::text;
            piece->format = format;
            break;
        }
        const char* conversion_start = p;
        format[n++] = *p++;
        bool has_precision = false;
        unsigned precision = 0;
        // "*" is not in this set and so ends as a bad conversion character; printf would want a
        // width argument for it, which print_piece does not pass.
        while (*p && strchr("#-+ 0123456789.", *p)) {
            if (*p == '.') {
                has_precision = true;
                precision = static_cast<unsigned>(atoi(p + 1));
            }
            format[n++] = *p++;
        }
        if (!*p) die("bad conversion character %%%s", conversion_start);
        char conversion = *p++;
        unsigned bytes;
        auto check_bytes = [&](unsigned wanted_default, unsigned mask) {
            // mask: bit n set when n bytes are allowed.
            bytes = explicit_bytes ? unit_bytes : wanted_default;
            // Counts above 31 are refused first, because shifting a 32-bit 1 that far is
            // undefined. For integers the mask is 0x116, so 1, 2, 4 and 8 pass and 3 does not.
            if (bytes > 31 || !(mask & (1u << bytes)))
                die("bad byte count for conversion character %s", conversion_start);
        };
        if (conversion == '_') {
            char what = *p++;
            switch (what) {
            case 'a':
            case 'A': {
                char base = *p++;
                if (base != 'd' && base != 'o' && base != 'x') die("bad conversion character %%%s", conversion_start);
                piece->kind = what == 'a' ? piece_kind::address : piece_kind::end_address;
                if (what == 'A') *at_end = true;
                // The address is passed as unsigned long long, so "%07.7_ao" has to become
                // "%07.7llo".
                format[n++] = 'l';
                format[n++] = 'l';
                format[n++] = base;
                // An address takes no input: it does not move the position and is not counted as a
                // conversion in the check at the end.
                bytes = 0;
                break;
            }
            case 'c':
            case 'p':
            case 'u':
            case 'n':
                piece->kind = what == 'c'   ? piece_kind::char_escape
                              : what == 'p' ? piece_kind::printable
                              : what == 'u' ? piece_kind::named
                                            : piece_kind::named_ascii;
                check_bytes(1, 1u << 1);
                // print_piece builds the text for these kinds itself, so a width in the format
                // applies to the finished name: "%3_c" pads "a" to three columns.
                format[n++] = 's';
                conversions++;
                break;
            case 'f':
                piece->kind = piece_kind::shortest;
                check_bytes(8, 1u << 4 | 1u << 8);
                format[n++] = 's';
                conversions++;
                break;
            default: die("bad conversion character %%%s", conversion_start);
            }
        } else {
            switch (conversion) {
            case 'c':
                piece->kind = piece_kind::character;
                check_bytes(1, 1u << 1);
                format[n++] = 'c';
                break;
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                piece->kind =
                    (conversion == 'd' || conversion == 'i') ? piece_kind::signed_int : piece_kind::unsigned_int;
                check_bytes(4, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8);
                // read_signed and read_unsigned widen each value to 64 bits, so one length
                // modifier serves all four sizes.
                format[n++] = 'l';
                format[n++] = 'l';
                format[n++] = conversion == 'i' ? 'd' : conversion;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G':
                piece->kind = piece_kind::floating;
                check_bytes(8, 1u << 4 | 1u << 8);
                format[n++] = conversion;
                break;
            case 's':
                piece->kind = piece_kind::string;
                if (!has_precision && !explicit_bytes) die("%%s requires a precision or a byte count");
                bytes = explicit_bytes ? unit_bytes : precision;
                // piece->bytes is a uint8_t, and a larger count would be cut off when stored
                // there.
                if (bytes > 255) die("bad byte count for conversion character %s", conversion_start);
                // The data need not contain a NUL, so a precision has to stop printf: a byte count
                // of 5 turns "%s" into "%.5s".
                if (!has_precision) n += static_cast<size_t>(sprintf(format + n, ".%u", bytes));
                format[n++] = 's';
                break;
            default: die("bad conversion character %%%s", conversion_start);
            }
            conversions++;
        }
        format[n] = '\0';
        piece->format = format;
        piece->bytes = static_cast<uint8_t>(bytes);
    }
    // An explicit count applies to the unit text as a whole and does not say how several
    // conversions would divide it.
    if (explicit_bytes && conversions > 1) die("byte count with multiple conversion characters");
    return head;
}

// One format line: units of [iterations][/bytes] "text".
static void add_format_line(const char* format_text) {
    // Reads units until the text ends; a missing quote or an iteration count of zero ends the
    // program. An empty text still adds a line, but one without units, which prints nothing and
    // leaves block_size alone. od_main can pass such a text under -A n.
    dump_line* line = static_cast<dump_line*>(checked_zalloc(sizeof(dump_line)));
    dump_unit** tail = &line->units;
    const char* p = format_text;
    for (;;) {
        while (isspace(static_cast<unsigned char>(*p))) p++;
        if (!*p) break;
        dump_unit* unit = static_cast<dump_unit*>(checked_zalloc(sizeof(dump_unit)));
        unit->iterations = 1;
        const char* unit_start = p;
        if (isdigit(static_cast<unsigned char>(*p))) {
            unit->iterations = static_cast<unsigned>(strtoul(p, const_cast<char**>(&p), 10));
            if (unit->iterations == 0) die("bad format {%s}", unit_start);
        }
        bool explicit_bytes = false;
        unsigned bytes = 0;
        while (isspace(static_cast<unsigned char>(*p))) p++;
        if (*p == '/') {
            p++;
            while (isspace(static_cast<unsigned char>(*p))) p++;
            if (!isdigit(static_cast<unsigned char>(*p))) die("bad format {%s}", unit_start);
            bytes = static_cast<unsigned>(strtoul(p, const_cast<char**>(&p), 10));
            explicit_bytes = true;
        }
        while (isspace(static_cast<unsigned char>(*p))) p++;
        if (*p != '"') die("bad format {%s}", unit_start);
        const char* text_start = ++p;
        while (*p && *p != '"') {
            // An escaped quote does not end the text. The backslash stays in it and is decoded
            // later by parse_unit_text.
            if (*p == '\\' && p[1]) p++;
            p++;
        }
        if (*p != '"') die("bad format {%s}", unit_start);
        char* text = checked_strndup(text_start, static_cast<size_t>(p - text_start));
        p++;
        unit->pieces = parse_unit_text(text, explicit_bytes, bytes, &line->at_end);
        free(text);
        // Text pieces add 0, so " %06o " with a count of 2 comes to 2 bytes although it has two
        // pieces.
        for (dump_piece* piece = unit->pieces; piece; piece = piece->next) unit->bytes += piece->bytes;
        line->bytes += unit->iterations * unit->bytes;
        *tail = unit;
        tail = &unit->next;
    }
    dump_line** end = &format_lines;
    while (*end) end = &(*end)->next;
    *end = line;
    if (line->bytes > block_size) block_size = line->bytes;
}

// The index is the character code. For -t a print_piece replaces entry 10, "lf", by "nl".
static constexpr const char* character_names[32] = {
    "nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs",  "ht", "lf",  "vt",  "ff", "cr", "so", "si",
    "dle", "dc1", "dc2", "dc3", "dc4", "nak", "syn", "etb", "can", "em", "sub", "esc", "fs", "gs", "rs", "us",
};

// Takes the bytes in the machine's own order: 01 02 gives 0x0201 on a little-endian one. memcpy
// puts no demand on the alignment of p. Any count but 1, 2 and 4 reads eight bytes;
// parse_unit_text lets no other integer size than 8 get that far.
static uint64_t read_unsigned(const unsigned char* p, unsigned bytes) {
    switch (bytes) {
    case 1: return *p;
    case 2: {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    default: {
        uint64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    }
}

// The narrow signed types extend the sign: the byte 0xff comes out as -1, where read_unsigned
// gives 255.
static int64_t read_signed(const unsigned char* p, unsigned bytes) {
    switch (bytes) {
    case 1: return static_cast<int8_t>(*p);
    case 2: {
        int16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    default: {
        int64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    }
}

static void print_piece(const dump_piece* piece, const unsigned char* data, unsigned long long address) {
    char small[8];
    // This reads a byte for every kind, even text, so data must point at a readable one. The
    // newline piece after 16 dumped bytes looks at block[16], which lies in the 8 bytes od_main
    // allocates beyond the block.
    unsigned char c = *data;
    switch (piece->kind) {
    case piece_kind::text: fputs(piece->format, stdout); break;
    case piece_kind::address:
    case piece_kind::end_address: printf(piece->format, address); break;
    case piece_kind::char_escape: {
        static constexpr char escaped[] = "\0\a\b\f\n\r\t\v";
        static constexpr char letters[] = "0abfnrtv";
        // A character has the same position in both tables: newline is at 4 in escaped, and
        // letters[4] is 'n'. The search needs a length because the first entry is itself a NUL.
        const char* hit = static_cast<const char*>(memchr(escaped, c, 8));
        if (hit) snprintf(small, sizeof small, "\\%c", letters[hit - escaped]);
        else if (c >= 32 && c < 127) snprintf(small, sizeof small, "%c", c);
        else snprintf(small, sizeof small, "%03o", c);
        printf(piece->format, small);
        break;
    }
    case piece_kind::printable:
        snprintf(small, sizeof small, "%c", (c >= 32 && c < 127) ? c : '.');
        printf(piece->format, small);
        break;
    case piece_kind::named:
        // Bytes above 127 have no name and come out in hexadecimal, 0x80 as "80".
        if (c < 32) snprintf(small, sizeof small, "%s", character_names[c]);
        else if (c == 127) snprintf(small, sizeof small, "del");
        else if (c > 127) snprintf(small, sizeof small, "%x", c);
        else snprintf(small, sizeof small, "%c", c);
        printf(piece->format, small);
        break;
    case piece_kind::named_ascii: {
        unsigned char low = c & 127;
        // The top bit is dropped before naming, so 0x8a and 0x0a both show as "nl".
        const char* name = low == '\n'  ? "nl"
                           : low < 32   ? character_names[low]
                           : low == ' ' ? "sp"
                           : low == 127 ? "del"
                                        : nullptr;
        if (name) snprintf(small, sizeof small, "%s", name);
        else snprintf(small, sizeof small, "%c", low);
        printf(piece->format, small);
        break;
    }
    case piece_kind::shortest: {
        char number[40];
        if (piece->bytes == 4) {
            float f;
            memcpy(&f, data, 4);
            // From the digits the type always keeps (tiny numbers from one),
            // so that 356120 is not written 3.5612e+05.
            for (int digits = fabsf(f) < FLT_MIN ? 1 : FLT_DIG; digits <= 9; digits++) {
                // The loop stops at the first length that reads back equal: 16777216 fails with 6
                // and 7 digits and is written in full with 8. Nine digits are enough for any
                // float. A NaN never equals itself, so f != f has to end the loop for it.
                snprintf(number, sizeof number, "%.*g", digits, static_cast<double>(f));
                if (strtof(number, nullptr) == f || f != f) break;
            }
        } else {
            double d;
            memcpy(&d, data, 8);
            for (int digits = fabs(d) < DBL_MIN ? 1 : DBL_DIG; digits <= 17; digits++) {
                // The same search for a double, normally from 15 digits up to 17: 0.1 is done at
                // once, while the sum of 0.1 and 0.2 needs all 17.
                snprintf(number, sizeof number, "%.*g", digits, d);
                if (strtod(number, nullptr) == d || d != d) break;
            }
        }
        printf(piece->format, number);
        break;
    }
    case piece_kind::signed_int: printf(piece->format, static_cast<long long>(read_signed(data, piece->bytes))); break;
    case piece_kind::unsigned_int:
        printf(piece->format, static_cast<unsigned long long>(read_unsigned(data, piece->bytes)));
        break;
    case piece_kind::floating:
        if (piece->bytes == 4) {
            float f;
            memcpy(&f, data, 4);
            printf(piece->format, static_cast<double>(f));
        } else {
            double d;
            memcpy(&d, data, 8);
            printf(piece->format, d);
        }
        break;
    case piece_kind::string: printf(piece->format, reinterpret_cast<const char*>(data)); break;
    case piece_kind::character: printf(piece->format, c); break;
    }
}

// present: bytes of the block that came from the input (the rest is zeros).
static void print_block(const unsigned char* block, unsigned present, unsigned long long address) {
    for (dump_line* line = format_lines; line; line = line->next) {
        // These lines show the address after the last byte, which is known only when the input has
        // ended; print_end handles them.
        if (line->at_end) continue;
        // Each line starts again at the front of the block, so several lines show the same bytes
        // in different forms.
        unsigned position = 0;
        for (dump_unit* unit = line->units; unit; unit = unit->next) {
            for (unsigned i = 0; i < unit->iterations; i++) {
                // Past the end of a short last block only byte-free text goes out.
                if (unit->bytes > 0 && position >= present) {
                    // With 5 bytes present and two-byte units, those at 0, 2 and 4 are printed,
                    // the last with a zero as its second byte, and those from 6 on are skipped. A
                    // newline unit has no bytes and still ends the line.
                    position += unit->bytes;
                    continue;
                }
                for (dump_piece* piece = unit->pieces; piece; piece = piece->next) {
                    print_piece(piece, block + position, address + position);
                    position += piece->bytes;
                }
            }
        }
    }
}

static void print_end(unsigned long long address) {
    // print_piece looks at the first data byte even for text and addresses, so it needs something
    // to point at.
    static const unsigned char zero[8] = {};
    for (dump_line* line = format_lines; line; line = line->next) {
        if (!line->at_end) continue;
        for (dump_unit* unit = line->units; unit; unit = unit->next)
            for (dump_piece* piece = unit->pieces; piece; piece = piece->next)
                if (piece->kind == piece_kind::text || piece->kind == piece_kind::end_address)
                    print_piece(piece, zero, address);
    }
}

// The operands as one stream.
struct od_input {
    // Ends with a null pointer. open_next moves past a name before opening it, so a name that
    // fails is not tried again.
    char** names;
    // -1 means no file is open, which tells skip_input and read_block to open the next one.
    int fd = -1;
    // Becomes the exit status: 1 once an operand could not be opened or read, though the remaining
    // ones are still dumped.
    int status = 0;
};

static bool open_next(od_input* in) {
    while (*in->names) {
        const char* name = *in->names++;
        in->fd = open_input_or_warn(name);
        if (in->fd >= 0) return true;
        in->status = 1;
    }
    return false;
}

static void close_current(od_input* in) {
    if (in->fd >= 0) close_input(in->fd);
    in->fd = -1;
}

// Skips the offset: regular files by their size, anything else by reading.
// Returns how much could not be skipped because the input ended first.
static unsigned long long skip_input(od_input* in, unsigned long long skip) {
    // Skipping 10000 bytes over regular files of 6000 and 9000 bytes, with a block size of 4096,
    // takes off the first by its size and seeks 4000 bytes into the second, which stays open for
    // read_block.
    while (skip > 0) {
        if (in->fd < 0 && !open_next(in)) return skip;
        struct stat st;
        off_t here;
        // From where the input stands; files of /proc and /sys, which say 0
        // or one block whatever they hold, are read.
        if (fstat(in->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > st.st_blksize &&
            (here = lseek(in->fd, 0, SEEK_CUR)) >= 0 && here <= st.st_size) {
            unsigned long long left = static_cast<unsigned long long>(st.st_size - here);
            if (left <= skip) {
                skip -= left;
                close_current(in);
                continue;
            }
            // A seek that fails is not reported; the bytes are then read and dropped below.
            if (lseek(in->fd, static_cast<off_t>(skip), SEEK_CUR) >= 0) return 0;
        }
        char buffer[8192];
        while (skip > 0) {
            // The request never exceeds what is left to skip, or bytes that belong in the dump
            // would be lost.
            ssize_t got = read_retrying(in->fd, buffer, skip < sizeof buffer ? skip : sizeof buffer);
            if (got <= 0) {
                if (got < 0) {
                    report_error_errno("read error");
                    in->status = 1;
                }
                break;
            }
            skip -= static_cast<unsigned long long>(got);
        }
        // This file ended or failed before the skip was used up, so the next operand continues
        // with the rest.
        if (skip > 0) close_current(in);
    }
    return 0;
}

// Fills the block across file borders: a 10-byte file followed by a longer one gives a first block
// of 16 with 6 bytes from the second. Fewer than size bytes come back only when no operand is left
// to open.
static size_t read_block(od_input* in, unsigned char* block, size_t size) {
    size_t have = 0;
    while (have < size) {
        if (in->fd < 0 && !open_next(in)) break;
        ssize_t got = read_retrying(in->fd, block + have, size - have);
        if (got > 0) {
            have += static_cast<size_t>(got);
            continue;
        }
        // An error ends this file just as its end would; bytes already read from it stay in the
        // block.
        if (got < 0) {
            report_error_errno("read error");
            in->status = 1;
        }
        close_current(in);
    }
    return have;
}

// "+N", or "N" / "xN" with a file operand too: octal, hex after "x" or "0x",
// decimal before "."; "b" and "B" multiply by 512 and 1024.
static bool parse_offset(const char* text, int operands, unsigned long long* offset, char* address_base) {
    // Sets *offset and *address_base only when the whole text fits the form; otherwise od_main
    // keeps the operand as a file name. "+10" is 8, "+10." is 10, "+x10" is 16 and "+10b" is 4096.
    // The notation also chooses the base in which addresses are shown.
    const char* p = text;
    bool plus = *p == '+';
    if (plus) p++;
    else if (operands < 2 || !(isdigit(static_cast<unsigned char>(p[0])) ||
                               (p[0] == 'x' && isxdigit(static_cast<unsigned char>(p[1])))))
        return false;
    int base = 8;
    if (*p == 'x') {
        base = 16;
        p++;
    } else if (p[0] == '0' && p[1] == 'x') {
        base = 16;
        p += 2;
    }
    char* end;
    // strtoull would also accept blanks or a sign here, so the first character must be a digit of
    // the base.
    if (!(base == 16 ? isxdigit(static_cast<unsigned char>(*p)) : isdigit(static_cast<unsigned char>(*p))))
        return false;
    unsigned long long value;
    if (base == 8) {
        // Decimal when the digits are followed by ".".
        const char* digits_end = p;
        while (isdigit(static_cast<unsigned char>(*digits_end))) digits_end++;
        if (*digits_end == '.') {
            value = strtoull(p, &end, 10);
            base = 10;
            // strtoull stopped at the point; stepping over it lets a suffix follow, so that "+2.b"
            // is 1024.
            end++;
        } else {
            value = strtoull(p, &end, 8);
            // An 8 or 9 stops the octal conversion early, so "+18" is not an offset.
            if (end != digits_end) return false;
        }
    } else {
        value = strtoull(p, &end, 16);
    }
    // In hexadecimal "b" and "B" are digits and already consumed, so "x1b" is 27 and is not
    // multiplied.
    if (*end == 'b') {
        value *= 512;
        end++;
    } else if (*end == 'B') {
        value *= 1024;
        end++;
    }
    if (*end) return false;
    *offset = value;
    *address_base = base == 16 ? 'x' : base == 10 ? 'd' : 'o';
    return true;
}

// A letter's position here is its index into od_formats, so the two must be changed together.
static constexpr char od_letters[] = "aBbcDdeFfHhIiLlOoXx";
constexpr char od_spec[] = "aBbcDdeFfHhIiLlOoXxvsA:j:N:t:";
constexpr uint32_t OD_V = option_bit(od_spec, 'v'), OD_A = option_bit(od_spec, 'A'), OD_J = option_bit(od_spec, 'j'),
                   OD_N = option_bit(od_spec, 'N'), OD_T = option_bit(od_spec, 't');
// Count and size multiply to 16 bytes in each entry, so the lines for several letters cover the
// same block in full.
static constexpr const char* od_formats[] = {
    "16/1 \"%3_u \" \"\\n\"",              // a
    "8/2 \" %06o \" \"\\n\"",              // B
    "16/1 \"%03o \" \"\\n\"",              // b
    "16/1 \"%3_c \" \"\\n\"",              // c
    "4/4 \"     %010u \" \"\\n\"",         // D
    "8/2 \"  %05u \" \"\\n\"",             // d
    "2/8 \"          %21.14e \" \"\\n\"",  // e
    "2/8 \"          %21.14e \" \"\\n\"",  // F
    "4/4 \" %14.7e \" \"\\n\"",            // f
    "4/4 \"       %08x \" \"\\n\"",        // H
    "8/2 \"   %04x \" \"\\n\"",            // h
    "4/4 \"    %11d \" \"\\n\"",           // I
    "8/2 \" %6d \" \"\\n\"",               // i
    "4/4 \"    %11d \" \"\\n\"",           // L
    "4/4 \"    %11d \" \"\\n\"",           // l
    "4/4 \"    %011o \" \"\\n\"",          // O
    "8/2 \" %06o \" \"\\n\"",              // o
    "4/4 \"       %08x \" \"\\n\"",        // X
    "8/2 \"   %04x \" \"\\n\"",            // x
};

// -t types: letter, size in bytes and the width of one field (its leading
// space included), as the classic od lays them out.
struct od_type {
    char kind;  // a c d f o u x
    unsigned size;
    unsigned width;
};

// Integer widths are the longest value plus one blank: a two-byte signed number needs 6 characters
// for "-32768", hence 7, and an eight-byte octal one has 22 digits, hence 23. The index takes any
// size but 1, 2 and 4 for 8, which holds because parse_type_string refuses the rest.
static unsigned natural_width(char kind, unsigned size) {
    unsigned index = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
    switch (kind) {
    case 'd': return (const unsigned[]){5, 7, 12, 21}[index];
    case 'u': return (const unsigned[]){4, 6, 11, 21}[index];
    case 'o': return (const unsigned[]){4, 7, 12, 23}[index];
    case 'x': return (const unsigned[]){3, 5, 9, 17}[index];
    case 'f': return size == 4 ? 16 : 25;
    default: return 4;  // a, c
    }
}

// A format asked for on the command line: an option letter of the table
// below, or a -t type (letter 0).
struct od_item {
    // When this is not 0, type is all zero, its size included, and must not be used as a divisor.
    char letter;
    od_type type;
};

// One -t argument: types such as "x1", "d", "fD", "cu2" one after another.
static void parse_type_string(const char* text, std::vector<od_item>* items) {
    const char* p = text;
    while (*p) {
        char kind = *p++;
        unsigned size = 1;
        // Moves p past the digits as well as setting size.
        auto size_digits = [&] { size = static_cast<unsigned>(strtoul(p, const_cast<char**>(&p), 10)); };
        if (kind == 'a' || kind == 'c') {
            size = 1;
        } else if (strchr("doux", kind)) {
            size = 4;
            if (*p && strchr("CSIL", *p)) size = *p == 'C' ? 1 : *p == 'S' ? 2 : *p == 'I' ? 4 : 8, p++;
            else if (isdigit(static_cast<unsigned char>(*p))) size_digits();
            if (size != 1 && size != 2 && size != 4 && size != 8) die("invalid type string '%s'", text);
        } else if (kind == 'f') {
            size = 8;
            if (*p == 'F' || *p == 'D') size = *p++ == 'F' ? 4 : 8;
            else if (isdigit(static_cast<unsigned char>(*p))) size_digits();
            if (size != 4 && size != 8) die("invalid type string '%s'", text);
        } else {
            die("invalid type string '%s'", text);
        }
        items->push_back({0, {kind, size, natural_width(kind, size)}});
    }
}

// The formats in command-line order (getopt has moved the operands behind
// the options, each option argument stays with its option).
static std::vector<od_item> formats_in_order(char** argv, int first_operand) {
    // The option bits do not tell in which order or how often formats were given, so argv is
    // walked again: "-t x1 -c" must show the x1 line first.
    std::vector<od_item> items;
    for (int i = 1; i < first_operand; i++) {
        const char* word = argv[i];
        if (strcmp(word, "--") == 0) break;
        if (word[0] != '-') continue;
        for (const char* p = word + 1; *p; p++) {
            if (strchr("AjNt", *p)) {
                // The argument is the rest of the word, as in "-tx1", or the next word, as in "-t
                // x1"; ++i then keeps that word from being read as options.
                const char* argument = p[1] ? p + 1 : argv[++i];
                if (*p == 't') parse_type_string(argument, &items);
                break;
            }
            if (*p == 's') items.push_back({0, {'d', 2, natural_width('d', 2)}});  // the XSI -s: -t d2
            else if (strchr(od_letters, *p)) items.push_back({*p, {}});
        }
    }
    return items;
}

// The format line of one -t type. All -t lines share the width of a group
// of GROUP bytes (the largest size), so their columns line up; a narrower
// type spreads the spare blanks over its fields, the earlier ones first.
static void add_type_line(const od_type& type, unsigned group, unsigned group_width) {
    std::string line;
    unsigned fields = group / type.size;
    // Cannot go below zero, since group_width is the largest width that any -t type needs for a
    // group.
    unsigned spare = group_width - type.width * fields;
    for (unsigned start = 0; start < 16; start += group) {
        for (unsigned k = 0; k < fields; k++) {
            // The rounded shares add up to spare exactly. For d4 beside f8, two fields of 12 stand
            // against a width of 25, so spare is 1: the first field gets 12 + 1 - 0 = 13 and the
            // second 12 + 0 - 0 = 12.
            unsigned width = type.width + spare * (fields - k) / fields - spare * (fields - k - 1) / fields;
            char unit[48];
            switch (type.kind) {
            case 'o':
            case 'x': {
                // These numbers are padded with zeros, so the blanks must stand as text before the
                // conversion: x1 in a field of 4 becomes two blanks and "%02x".
                unsigned digits = type.width - 1;
                snprintf(unit, sizeof unit, " 1/%u \"%*s%%0%u%c\"", type.size, width - digits, "", digits, type.kind);
                break;
            }
            case 'd':
            case 'u': snprintf(unit, sizeof unit, " 1/%u \"%%%u%c\"", type.size, width, type.kind); break;
            case 'f': snprintf(unit, sizeof unit, " 1/%u \"%%%u_f\"", type.size, width); break;
            default: snprintf(unit, sizeof unit, " 1/1 \"%%%u_%c\"", width, type.kind == 'a' ? 'n' : 'c'); break;
            }
            line += unit;
        }
    }
    line += " \"\\n\"";
    add_format_line(line.c_str());
}

// -j and -N: decimal, octal after "0", hexadecimal after "0x"; then "b"
// (512), "k" (1024) or "m" (1048576).
static unsigned long long parse_byte_count(const char* text) {
    char* end;
    errno = 0;
    // After "0x" a "b" counts as a digit, so "0x1b" is 27 while "1b" is 512.
    unsigned long long value = strtoull(text, &end, 0);
    // errno was cleared before the call because strtoull sets it on overflow but leaves it alone
    // on success. strtoull also accepts a minus sign and wraps the value round, so a leading one
    // is refused here.
    if (end == text || errno || *text == '-') die("invalid number '%s'", text);
    unsigned long long unit = *end == 'b' ? 512 : *end == 'k' ? 1024 : *end == 'm' ? 1048576 : 1;
    if (unit > 1) end++;
    // Division tests the range before multiplying, because an unsigned product would wrap without
    // notice.
    if (*end || value > ULLONG_MAX / unit) die("invalid number '%s'", text);
    return value * unit;
}

int od_main(int, char** argv) {
    char *radix_text = nullptr, *skip_text = nullptr, *limit_text = nullptr, *type_text = nullptr;
    uint32_t opts = parse_options(argv, od_spec, &radix_text, &skip_text, &limit_text, &type_text);
    bool verbose = opts & OD_V;
    // The POSIX options take every operand as a file; without them a
    // first operand may be the historic offset.
    bool posix_form = opts & (OD_A | OD_J | OD_N | OD_T);
    int first_operand = optind;
    char** operands = argv + first_operand;
    int operand_count = 0;
    while (operands[operand_count]) operand_count++;

    unsigned long long offset = 0;
    char address_base = 'o';
    unsigned address_digits = 7;
    if (!posix_form && operand_count > 0 && parse_offset(operands[0], operand_count, &offset, &address_base)) {
        // The offset is taken off the operands, or it would be opened as a file later.
        operands++;
        operand_count--;
    }
    if (radix_text) {
        if (!radix_text[0] || radix_text[1] || !strchr("doxn", radix_text[0]))
            die("invalid address radix '%s': it must be one of d, o, x, n", radix_text);
        address_base = radix_text[0];
        address_digits = address_base == 'x' ? 6 : 7;
    }
    if (skip_text) offset = parse_byte_count(skip_text);
    bool limited = limit_text != nullptr;
    unsigned long long limit = limited ? parse_byte_count(limit_text) : 0;

    bool no_address = address_base == 'n';
    char first_address_line[32], address_line[32], type_address[32];
    // snprintf fills in digits and base and turns "%%" into "%": 7 and 'o' give "%07.7_Ao\n"
    // inside quotes, which add_format_line then parses.
    snprintf(first_address_line, sizeof first_address_line, "\"%%0%u.%u_A%c\\n\"", address_digits, address_digits,
             address_base);
    // Two blanks separate the address from the letter formats; type_address has none, because the
    // -t fields bring their own leading blank.
    snprintf(address_line, sizeof address_line, "\"%%0%u.%u_a%c  \"", address_digits, address_digits, address_base);
    snprintf(type_address, sizeof type_address, "\"%%0%u.%u_a%c\"", address_digits, address_digits, address_base);
    // With radix n the texts end in a base that parse_unit_text refuses, so they are emptied, and
    // the end line is not added at all.
    if (no_address) address_line[0] = type_address[0] = '\0';
    if (!no_address) add_format_line(first_address_line);

    std::vector<od_item> items = formats_in_order(argv, first_operand);
    // All -t lines share the width of a group of GROUP bytes (the largest size).
    unsigned group = 1, group_width = 0;
    for (const od_item& item : items)
        if (!item.letter && item.type.size > group) group = item.type.size;
    for (const od_item& item : items) {
        // The divisor is 1 for a letter item because its size is 0; the result is then ignored.
        // For x1 with f8 the widths are 3 * 8 = 24 and 25 * 1 = 25, so group_width becomes 25.
        unsigned width = item.type.width * (group / (item.letter ? 1 : item.type.size));
        if (!item.letter && width > group_width) group_width = width;
    }
    // The first format line carries the address, the others blanks as wide.
    std::string blanks = "\"";
    // Matches the address of the first line: 7 digits, plus the two blanks of address_line if the
    // first item is a letter. Under radix n the quotes stay empty, which makes a unit without
    // pieces.
    if (!no_address && !items.empty()) blanks.append(address_digits + (items[0].letter ? 2 : 0), ' ');
    blanks += '"';
    for (size_t i = 0; i < items.size(); i++) {
        const od_item& item = items[i];
        add_format_line(i > 0 ? blanks.c_str() : item.letter ? address_line : type_address);
        if (item.letter) add_format_line(od_formats[strchr(od_letters, item.letter) - od_letters]);
        else add_type_line(item.type, group, group_width);
    }
    if (items.empty()) {
        char line[64];
        // Without a format option the dump shows two-byte octal numbers, eight to a line.
        snprintf(line, sizeof line, "%s 8/2 \"%%06o \" \"\\n\"", address_line);
        add_format_line(line);
    }

    od_input in;
    in.names = operands_or_standard_input(operands);
    // Only -j makes this fatal. With an offset operand past the end no block is read, and just the
    // end address is printed.
    if (skip_input(&in, offset) > 0 && skip_text) die("cannot skip past end of combined input");

    unsigned char* block = static_cast<unsigned char*>(checked_zalloc(block_size + 8));
    unsigned char* previous = static_cast<unsigned char*>(checked_zalloc(block_size + 8));
    bool have_previous = false, starred = false;
    // Addresses count from the start of the combined input, skipped bytes included.
    unsigned long long address = offset;
    for (;;) {
        size_t want = block_size;
        // With -N 20 the reads ask for 16 and then 4 bytes, and the second is printed as a short
        // block.
        if (limited && limit < want) want = static_cast<size_t>(limit);
        size_t got = want ? read_block(&in, block, want) : 0;
        if (got == 0) break;
        if (limited) limit -= got;
        // A full block equal to the last printed one is left out, and a run of them gives a single
        // "*". 48 zero bytes show one data line, the "*" and the end address 0000060, which is 48
        // in octal.
        if (got == block_size && !verbose && have_previous && memcmp(block, previous, block_size) == 0) {
            if (!starred) puts("*");
            starred = true;
            address += got;
            continue;
        }
        starred = false;
        // Past got the block still holds bytes of the block before, and a unit that straddles the
        // end of the input would print them.
        if (got < block_size) memset(block + got, 0, block_size - got);
        memcpy(previous, block, block_size);
        have_previous = got == block_size;
        print_block(block, static_cast<unsigned>(got), address);
        address += got;
    }
    print_end(address);
    flush_stdout_checked_and_exit(in.status);
}
