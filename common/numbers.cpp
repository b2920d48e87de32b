#include "common/numbers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

#include "core/messages.h"

[[noreturn]] static void die_invalid_number(const char* text) { die("invalid number '%s'", text); }

[[noreturn]] static void die_unsigned_range(const char* text, uint32_t min, uint32_t max) {
    die("number %s is not in %llu..%llu range", text, static_cast<unsigned long long>(min),
        static_cast<unsigned long long>(max));
}

uint32_t parse_number(const char* text, int base, uint32_t min, uint32_t max, const suffix_entry* suffixes) {
    unsigned char first = static_cast<unsigned char>(text[0]);
    // strtoul would skip blanks and accept signs; a strict number may not start with them.
    if (first == ' ' || (first >= 9 && first <= 13) || first == '+' || first == '-') die_invalid_number(text);

    // strtoull reports overflow only through errno, so it is cleared first; the caller's value is
    // then put back.
    int saved_errno = errno;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, base);
    bool failed = errno != 0 || end == text || value > UINT32_MAX;
    errno = saved_errno;
    if (failed) die_invalid_number(text);

    if (*end) {
        if (!suffixes) die_invalid_number(text);
        const suffix_entry* entry = suffixes;
        // The table ends at an entry whose multiplier is 0. The rest of the text must equal a
        // suffix in full, so "4kb" does not match an entry "k".
        for (; entry->multiplier; entry++)
            if (strncmp(end, entry->suffix, sizeof entry->suffix) == 0 && strlen(end) < sizeof entry->suffix) break;
        if (!entry->multiplier) die_invalid_number(text);
        // The product is formed in 64 bits and checked before narrowing: 5 times 1073741824 is
        // 5368709120, which is refused and not wrapped.
        value *= entry->multiplier;
        if (value > UINT32_MAX) die_unsigned_range(text, min, max);
    }
    if (value < min || value > max) die_unsigned_range(text, min, max);
    return static_cast<uint32_t>(value);
}

int32_t parse_number_signed(const char* text, int base, int32_t min, int32_t max, const suffix_entry* suffixes) {
    // Only one sign is taken off here; parse_number refuses a second, so "--5" is an error. A
    // suffix scales the magnitude before the sign is applied.
    const char* digits = text;
    bool negative = false;
    if (*digits == '+' || *digits == '-') {
        negative = *digits == '-';
        digits++;
    }
    // 2147483648 is allowed after "-" so that INT32_MIN can be written.
    uint32_t magnitude = parse_number(digits, base, 0, negative ? 2147483648u : 2147483647u, suffixes);
    // Widened before negating, because 2147483648 has no positive int32_t form.
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < min || value > max)
        die("number %s is not in %lld..%lld range", text, static_cast<long long>(min), static_cast<long long>(max));
    return static_cast<int32_t>(value);
}

// The shared tail of the tolerant conversions: value and errno after strto*.
static bool scan_start_ok(const char* text, bool allow_minus) {
    // Blanks and signs, which the strto functions would accept, are refused here, apart from one
    // '-' for the signed scanners. Letters pass, as they may be digits in a higher base; if they
    // are not, the conversion stops on them and scan_stopped_badly rejects them.
    if (allow_minus && *text == '-') text++;
    return isalnum(static_cast<unsigned char>(*text)) != 0;
}

// At the end of the text errno is left alone, so 0 there means that the whole text was a number in
// range. A letter or digit, or an earlier error, gives ERANGE and failure. Other characters give
// EINVAL but keep the value: "12:30" yields 12 with end at ":30", so callers can read on from
// there.
static bool scan_stopped_badly(const char* stop) {
    if (*stop == '\0') return false;
    if (isalnum(static_cast<unsigned char>(*stop)) || errno) {
        errno = ERANGE;
        return true;
    }
    errno = EINVAL;
    return false;
}

uint64_t scan_unsigned64(const char* text, char** end, int base) {
    char* stop = const_cast<char*>(text);
    // Set early so that end is valid even when the text is refused.
    if (end) *end = stop;
    if (!scan_start_ok(text, false)) {
        errno = ERANGE;
        return UINT64_MAX;
    }
    errno = 0;
    unsigned long long value = strtoull(text, &stop, base);
    if (end) *end = stop;
    if (scan_stopped_badly(stop)) return UINT64_MAX;
    return value;
}

int64_t scan_signed64(const char* text, char** end, int base) {
    char* stop = const_cast<char*>(text);
    if (end) *end = stop;
    if (!scan_start_ok(text, true)) {
        errno = ERANGE;
        return -1;
    }
    errno = 0;
    long long value = strtoll(text, &stop, base);
    if (end) *end = stop;
    // -1 is also a proper result, so callers must look at errno to tell it from a failure.
    if (scan_stopped_badly(stop)) return -1;
    return value;
}

uint32_t scan_unsigned(const char* text, char** end, int base) {
    char* stop = const_cast<char*>(text);
    if (end) *end = stop;
    if (!scan_start_ok(text, false)) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    errno = 0;
    unsigned long long value = strtoull(text, &stop, base);
    if (end) *end = stop;
    // Must come before scan_stopped_badly, which looks at errno: 4294967296 followed by ':' then
    // fails with ERANGE and does not pass as EINVAL.
    if (value > UINT32_MAX) {
        value = UINT32_MAX;
        errno = ERANGE;
    }
    if (scan_stopped_badly(stop)) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

int32_t scan_signed(const char* text, char** end, int base) {
    char* stop = const_cast<char*>(text);
    if (end) *end = stop;
    if (!scan_start_ok(text, true)) {
        errno = ERANGE;
        return -1;
    }
    errno = 0;
    long long value = strtoll(text, &stop, base);
    if (end) *end = stop;
    // At the end of the text an overflow returns the nearest limit with ERANGE; with more text
    // after it the result is -1.
    if (value > INT32_MAX || value < INT32_MIN) {
        value = value > 0 ? INT32_MAX : INT32_MIN;
        errno = ERANGE;
    }
    if (scan_stopped_badly(stop)) return -1;
    return static_cast<int32_t>(value);
}

// A nonzero unit gives a plain count of units, rounded to nearest: 1536 in units of 1024 gives 2.
// With unit 0 a scale letter is chosen, with one decimal, or none when block_size is 0.
const char* format_size(uint64_t size, unsigned long block_size, unsigned long unit) {
    static char buffer[29];
    if (size == 0) return "0";
    if (block_size > 1) size *= block_size;
    if (unit) {
        snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>((size + unit / 2) / unit));
        return buffer;
    }
    static constexpr char unit_letters[] = "KMGTPEZY";
    int letter = -1;
    unsigned tenth = 0;
    // Each pass replaces tenth, so only the last division counts. 1536 leaves 512, giving (5120 +
    // 512) / 1024 = 5 and "1.5K". 1048525 leaves 973, which rounds to 10 tenths; the carry makes
    // size 1024, and another pass gives "1.0M".
    while (size >= 1024) {
        tenth = static_cast<unsigned>(((size % 1024) * 10 + 512) / 1024);
        size /= 1024;
        letter++;
        // 1023.95K reads better as 1.0M than as 1024.0K.
        if (tenth == 10) {
            size++;
            tenth = 0;
        }
    }
    unsigned long long value = size;
    if (letter < 0) {
        snprintf(buffer, sizeof buffer, "%llu", value);
    } else if (block_size == 0) {
        // 1536 prints as "2K" here, since 5 tenths round up.
        if (tenth >= 5) value++;
        snprintf(buffer, sizeof buffer, "%llu%*c", value, 1, unit_letters[letter]);
    } else {
        snprintf(buffer, sizeof buffer, "%llu.%u%c", value, tenth, unit_letters[letter]);
    }
    return buffer;
}

void format_scaled5(uint64_t value, char* out, const char* scale_letters) {
    char text[24];
    if (value <= 99999) {
        snprintf(text, sizeof text, "%5llu", static_cast<unsigned long long>(value));
        memcpy(out, text, 5);
        return;
    }
    unsigned divisions = 0;
    // Tenths; a value too big to multiply by 10 is divided once first.
    if (value > UINT64_MAX / 10) {
        value /= 1024;
        divisions++;
    }
    value *= 10;
    while (value > 99999) {
        value /= 1024;
        divisions++;
    }
    unsigned long long whole = value / 10;
    char letter = scale_letters[divisions];
    if (whole >= 100) snprintf(text, sizeof text, "%4llu%c", whole, letter);
    else snprintf(text, sizeof text, "%2llu.%u%c", whole, static_cast<unsigned>(value % 10), letter);
    memcpy(out, text, 5);
}

// Writes no NUL and returns the place for it, keeping one byte of size free: 12345 with size 3
// writes "12". The do loop makes 0 print one digit.
char* uint_to_decimal(uint32_t value, char* buf, size_t size) {
    if (size == 0) return buf;
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    // Most significant digits first; a short buffer keeps the leading ones.
    while (count && size > 1) {
        *buf++ = digits[--count];
        size--;
    }
    return buf;
}

char* int_to_decimal(int32_t value, char* buf, size_t size) {
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        if (size <= 1) return buf;
        *buf++ = '-';
        size--;
        // Unsigned negation is defined for INT32_MIN as well, giving 2147483648.
        magnitude = 0u - magnitude;
    }
    return uint_to_decimal(magnitude, buf, size);
}

// Room for '-', ten digits and the NUL.
static char decimal_text[12];

const char* uint_to_text(uint32_t value) {
    *uint_to_decimal(value, decimal_text, sizeof decimal_text) = '\0';
    return decimal_text;
}

const char* int_to_text(int32_t value) {
    *int_to_decimal(value, decimal_text, sizeof decimal_text) = '\0';
    return decimal_text;
}

// This is wall clock time, so a change to the system clock can make it jump, even backwards.
uint64_t clock_ms() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

uint64_t clock_us() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_usec);
}
