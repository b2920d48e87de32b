// wc: line, word, character and byte counts, and the longest line.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

// The letters in the order the counts are printed, so count kind n is bit n.
constexpr char wc_spec[] = "lwmcL";
constexpr uint32_t WC_L = option_bit(wc_spec, 'l'), WC_W = option_bit(wc_spec, 'w'), WC_M = option_bit(wc_spec, 'm'),
                   WC_C = option_bit(wc_spec, 'c'), WC_BIG_L = option_bit(wc_spec, 'L');
// The order matters twice: print_counts walks it to choose the columns, and wc_main sums every
// kind below COUNT_LONGEST, so that one has to stay last before COUNT_KINDS.
enum { COUNT_LINES, COUNT_WORDS, COUNT_CHARS, COUNT_BYTES, COUNT_LONGEST, COUNT_KINDS };
static_assert(WC_L == 1u << COUNT_LINES && WC_W == 1u << COUNT_WORDS && WC_M == 1u << COUNT_CHARS &&
              WC_C == 1u << COUNT_BYTES && WC_BIG_L == 1u << COUNT_LONGEST);

using wc_counts = uint64_t[COUNT_KINDS];

// Byte classes: 0 other, 1 printable word byte, 2 blank (ends a word).
static constexpr auto byte_classes = [] {
    struct table {
        unsigned char kind[256];
    } t{};
    // Bytes outside the three assignments stay 0 and neither start nor end a word: a control byte
    // between two letters leaves them one word, and a run of bytes above 0x7e between blanks
    // counts as none.
    for (int c = 0x21; c <= 0x7e; c++) t.kind[c] = 1;
    t.kind[' '] = t.kind['\t'] = 2;
    for (int c = 10; c <= 13; c++) t.kind[c] = 2;
    return t;
}();

// The one loop worth vectorising. Matches are summed in byte-wide lanes
// and the lanes emptied every 255 rounds; that keeps up with the memory
// where the 32-bit sums of a compiled loop do not. AVX2 takes 64 bytes a
// round where the processor and the system have it, SSE2 32 elsewhere.
#if defined(__x86_64__)
__attribute__((target("avx2"))) static uint64_t count_newlines_avx2(const char*& p, size_t& n) {
    const __m256i newline = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
    uint64_t total = 0;
    while (n >= 64) {
        // A lane gains at most 1 a round, so 255 is the most it can hold; one more match would
        // wrap it to 0. A full 131072-byte buffer is 2048 rounds: eight batches of 255, then one
        // of 8.
        size_t rounds = n / 64 < 255 ? n / 64 : 255;
        __m256i low = zero, high = zero;
        for (size_t r = 0; r < rounds; r++, p += 64) {
            const __m256i* v = reinterpret_cast<const __m256i*>(p);
            // A match compares to 0xFF, which is -1 in a byte lane, so subtracting it adds 1.
            low = _mm256_sub_epi8(low, _mm256_cmpeq_epi8(_mm256_loadu_si256(v), newline));
            high = _mm256_sub_epi8(high, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), newline));
        }
        // The sum of absolute differences against zero adds each group of eight byte lanes into a
        // 64-bit lane, at most 8 * 255 = 2040, so nothing overflows here.
        __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(low, zero), _mm256_sad_epu8(high, zero));
        total += static_cast<uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                       _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
        // Both p and n are references, so the caller carries on with the tail of fewer than 64
        // bytes.
        n -= rounds * 64;
    }
    return total;
}

// CPUID says AVX2, and the system saves the AVX registers (XCR0).
static bool have_avx2() {
    unsigned a, b, c, d;
    // The OSXSAVE test has to come before xgetbv, which is an invalid instruction when the system
    // has not enabled it.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    // Bits 1 and 2 stand for the XMM and YMM state; both must be set, or the upper register halves
    // would not survive a task switch.
    if ((xcr0_low & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif

// Each stage takes what the wider one left. With AVX2, 100 bytes go as 64, then 32 in the SSE2
// loop, then 4 one at a time.
static uint64_t count_newlines(const char* p, size_t n) {
    uint64_t total = 0;
#if defined(__x86_64__)
    // Being static, the processor is probed on the first call only.
    static const bool avx2 = have_avx2();
    if (avx2) total += count_newlines_avx2(p, n);
#endif
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (n >= 32) {
        size_t rounds = n / 32 < 255 ? n / 32 : 255;
        __m128i low = zero, high = zero;
        for (size_t r = 0; r < rounds; r++, p += 32) {
            const __m128i* v = reinterpret_cast<const __m128i*>(p);
            low = _mm_sub_epi8(low, _mm_cmpeq_epi8(_mm_loadu_si128(v), newline));
            high = _mm_sub_epi8(high, _mm_cmpeq_epi8(_mm_loadu_si128(v + 1), newline));
        }
        __m128i sums = _mm_add_epi64(_mm_sad_epu8(low, zero), _mm_sad_epu8(high, zero));
        // The scalar move reads just the low 64 bits, so the high half is shuffled down for the
        // second term.
        total += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        n -= rounds * 32;
    }
#endif
    for (size_t i = 0; i < n; i++) total += p[i] == '\n';
    return total;
}

// Counts from the descriptor's current offset to the end of input. On a read error it returns
// false with counts still all zero, since they are stored only after the loop.
static bool count_input(int fd, uint32_t wanted, wc_counts counts) {
    memset(counts, 0, sizeof(wc_counts));
    struct stat st;
    // Bytes alone: a regular file is sized, not read. Files of /proc and
    // /sys claim 0 or a whole page whatever they hold, so a size that is a
    // multiple of the page is only trusted up to the last page, whose bytes
    // are read and counted.
    off_t counted_before = 0;
    if ((wanted & ~(WC_C | WC_M)) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t here = lseek(fd, 0, SEEK_CUR);
        if (here >= 0 && st.st_size >= here && st.st_size % 4096 != 0) {
            counts[COUNT_CHARS] = counts[COUNT_BYTES] = static_cast<uint64_t>(st.st_size - here);
            return true;
        }
        // A size of 8192 from offset 0 skips to 4096, credits 4096 bytes and reads the rest. For 0
        // or 4096 the last page does not lie past the offset, so everything is read.
        off_t last_page = st.st_size - 4096;
        if (here >= 0 && last_page > here && lseek(fd, last_page, SEEK_SET) == last_page)
            counted_before = last_page - here;
    }
    static char buffer[128 * 1024];
    bool need_words = wanted & WC_W;
    bool need_longest = wanted & WC_BIG_L;
    // Word and column state live outside the read loop, so a word or line split between two reads
    // is counted once.
    bool in_word = false;
    uint64_t column = 0, longest = 0;
    uint64_t lines = 0, words = 0, bytes = static_cast<uint64_t>(counted_before);
    for (;;) {
        ssize_t got = read_retrying(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) return false;
        size_t n = static_cast<size_t>(got);
        bytes += n;
        if (!need_words && !need_longest) {
            lines += count_newlines(buffer, n);
            continue;
        }
        for (size_t i = 0; i < n; i++) {
            unsigned char c = static_cast<unsigned char>(buffer[i]);
            unsigned char kind = byte_classes.kind[c];
            if (kind == 1) {
                words += !in_word;
                in_word = true;
            } else if (kind == 2) {
                in_word = false;
                if (c == '\n') lines++;
            }
            if (need_longest) {
                if (c >= 0x20 && c <= 0x7e) {
                    column++;
                } else if (c == '\t') {
                    // Moves to the next multiple of 8: columns 0 and 7 both go to 8, and 8 goes to
                    // 16.
                    column = (column | 7) + 1;
                } else if (c == '\n' || c == '\f' || c == '\r') {
                    if (column > longest) longest = column;
                    column = 0;
                }
            }
        }
    }
    // The last line may lack a newline, so its length is compared here.
    if (column > longest) longest = column;
    counts[COUNT_LINES] = lines;
    counts[COUNT_WORDS] = words;
    counts[COUNT_CHARS] = counts[COUNT_BYTES] = bytes;
    counts[COUNT_LONGEST] = longest;
    return true;
}

static void print_counts(const wc_counts counts, uint32_t wanted, const char* name, bool bare) {
    const char* format = bare ? "%llu" : "%9llu";
    for (int kind = 0; kind < COUNT_KINDS; kind++) {
        if (!(wanted & (1u << kind))) continue;
        printf(format, static_cast<unsigned long long>(counts[kind]));
        // Only the first column goes without a leading space; the later ones need it to stay apart
        // when a number fills all nine places.
        format = " %9llu";
    }
    if (name) printf(" %s\n", name);
    else putchar('\n');
}

int wc_main(int, char** argv) {
    uint32_t wanted = parse_options(argv, wc_spec);
    if (!wanted) wanted = WC_L | WC_W | WC_C;
    argv += optind;
    int operands = 0;
    while (argv[operands]) operands++;
    // Clearing the lowest set bit leaves zero only if it was the sole one: 4 & 3 is 0, but 7 & 6
    // is 6.
    bool one_count = (wanted & (wanted - 1)) == 0;
    bool bare = one_count && operands <= 1;
    char** names = operands_or_standard_input(argv);
    wc_counts total = {};
    int status = 0;
    for (; *names; names++) {
        bool standard_input = strcmp(*names, "-") == 0;
        int fd = open_input_or_warn(*names);
        if (fd < 0) {
            status = 1;
            continue;
        }
        wc_counts counts;
        if (!count_input(fd, wanted, counts)) {
            report_error_errno("%s", *names);
            // No continue here: the row of zeros is still printed and adds nothing to the total.
            status = 1;
        }
        close_input(fd);
        print_counts(counts, wanted, standard_input ? nullptr : *names, bare);
        // The longest line is a maximum, not a sum: files with 10 and 7 give 10.
        for (int kind = 0; kind < COUNT_LONGEST; kind++) total[kind] += counts[kind];
        if (counts[COUNT_LONGEST] > total[COUNT_LONGEST]) total[COUNT_LONGEST] = counts[COUNT_LONGEST];
    }
    // Depends on the operands given, not on those opened, so the total appears even if some
    // failed.
    if (operands > 1) print_counts(total, wanted, "total", false);
    flush_stdout_checked_and_exit(status);
}
