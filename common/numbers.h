// Strict and tolerant number parsing, size formatting, clocks, dates, signal names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

struct suffix_entry {
    char suffix[4];
    uint32_t multiplier;  // 0 ends a table
};

// Strict forms: the whole text must be a number in [min, max], or the applet dies
// with "invalid number '%s'" or "number %s is not in %llu..%llu range".
uint32_t parse_number(const char* text, int base, uint32_t min, uint32_t max, const suffix_entry* suffixes = nullptr);
int32_t parse_number_signed(const char* text, int base, int32_t min, int32_t max,
                            const suffix_entry* suffixes = nullptr);
inline uint32_t parse_unsigned_decimal(const char* text) { return parse_number(text, 10, 0, UINT32_MAX); }
inline uint32_t parse_unsigned_decimal(const char* text, const suffix_entry* suffixes) {
    return parse_number(text, 10, 0, UINT32_MAX, suffixes);
}
inline uint32_t parse_decimal_range(const char* text, uint32_t min, uint32_t max,
                                    const suffix_entry* suffixes = nullptr) {
    return parse_number(text, 10, min, max, suffixes);
}
inline int32_t parse_signed_decimal_range(const char* text, int32_t min, int32_t max) {
    return parse_number_signed(text, 10, min, max);
}
inline uint32_t parse_nonnegative_int(const char* text) { return parse_number(text, 10, 0, 2147483647); }
inline uint16_t parse_u16(const char* text) { return static_cast<uint16_t>(parse_number(text, 10, 0, 65535)); }

// Tolerant forms, strtoul-like. A text that does not start with a digit or
// letter (after one "-" for the signed forms), or stops at a digit or letter,
// gives -1 (all ones) with errno ERANGE; overflow gives ERANGE; stopping at
// another character gives the value with errno EINVAL; else errno is 0.
// end may be null.
uint32_t scan_unsigned(const char* text, char** end, int base);
int32_t scan_signed(const char* text, char** end, int base);
uint64_t scan_unsigned64(const char* text, char** end, int base);
int64_t scan_signed64(const char* text, char** end, int base);

// Human-readable size in a static buffer (overwritten by the next call).
// block_size > 1 multiplies size into bytes; unit != 0 divides (rounded)
// and prints no letter; block_size 0 prints whole units ("2K").
const char* format_size(uint64_t size, unsigned long block_size, unsigned long unit);
// Exactly five characters into out (no NUL), scaled by 1024 with scale_letters.
void format_scaled5(uint64_t value, char* out, const char* scale_letters);
// Decimal digits without NUL, at most size - 1 of them; returns the end.
char* uint_to_decimal(uint32_t value, char* buf, size_t size);
char* int_to_decimal(int32_t value, char* buf, size_t size);
// Text forms in one shared static buffer.
const char* uint_to_text(uint32_t value);
const char* int_to_text(int32_t value);

uint64_t clock_ms();
uint64_t clock_us();

// Fills tm (holding the current time on entry) from a date text of date(1),
// or dies with "invalid date '%s'".
void parse_date(const char* text, struct tm* tm);
// mktime, dying with "invalid date '%s'" (text) when it fails.
time_t make_time_or_die(struct tm* tm, const char* text);

// A decimal number or a name with or without "SIG", any case; -1 when neither.
int signal_number_from_text(const char* text);
// The table name for 0..31, else the decimal text (shared static buffer).
const char* signal_name(int number);
// "%2u) %s\n" for 1..31 on standard output.
void print_signal_names();
