/*
 * Scans, copies, decodes and matches NUL-terminated strings. The blank and nonblank skippers share
 * one test, and their char* forms cast through the const ones. unescape_string drives
 * parse_escape, which moves the shared cursor past what it used. printable_copy keeps state
 * between calls, a static ring of copies, so its results expire; it and grow_array take their
 * memory from the checked wrappers.
 */
#include "common/strings.h"

#include <cstdlib>
#include <cstring>

#include "core/wrappers.h"

static bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

const char* skip_blanks(const char* p) {
    while (is_blank(*p)) p++;
    return p;
}

char* skip_blanks(char* p) { return const_cast<char*>(skip_blanks(const_cast<const char*>(p))); }

const char* skip_nonblanks(const char* p) {
    while (*p && !is_blank(*p)) p++;
    return p;
}

char* skip_nonblanks(char* p) { return const_cast<char*>(skip_nonblanks(const_cast<const char*>(p))); }

char* copy_bounded(char* dst, const char* src, size_t size) {
    if (size == 0) return dst;
    // The bound keeps one byte for the NUL: size 4 and "abcdef" copy "abc".
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

void copy_overlapping(char* dst, const char* src) {
    if (dst == src) return;
    while ((*dst++ = *src++) != '\0') {}
}

const char* last_occurrence(const char* text, const char* sub) {
    size_t sub_len = strlen(sub);
    if (sub_len == 0) return text + strlen(text);
    const char* found = nullptr;
    // Stepping one byte, not sub_len, finds overlapping matches: "aa" in "aaa" gives offset 1.
    for (const char* p = text; (p = strstr(p, sub)) != nullptr; p++) found = p;
    return found;
}

const char* string_list_item(const char* list, int n) {
    while (n-- > 0) list += strlen(list) + 1;
    return list;
}

int string_list_index(const char* list, const char* word) {
    for (int i = 0; *list; i++, list += strlen(list) + 1)
        if (strcmp(list, word) == 0) return i;
    return -1;
}

const char* printable_copy(const char* text, text_widths* widths) {
    static char* ring[4];
    static unsigned next_slot;
    size_t length = strlen(text);
    if (widths) widths->columns = widths->bytes = widths->chars = length;
    const char* p = text;
    while (*p >= 32 && *p <= 126) p++;
    if (*p == '\0') return text;
    char* copy = checked_strdup(text);
    for (char* q = copy; *q; q++)
        if (*q < 32 || *q > 126) *q = '?';
    // The fifth copy frees the first, so callers must not free a result or keep it for long.
    free(ring[next_slot]);
    ring[next_slot] = copy;
    next_slot = (next_slot + 1) % 4;
    return copy;
}

static int digit_value(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

char parse_escape(const char** cursor) {
    const char* p = *cursor;
    unsigned base = 8, max_digits = 3;
    if (*p == 'x') {
        base = 16;
        max_digits = 2;
        p++;
    }
    unsigned value = 0, digits = 0;
    for (; digits < max_digits; digits++, p++) {
        // Octal "400" stops after "40", since 32 * 8 + 0 is 256; the result is 32 and the last "0"
        // stays in the text.
        int d = digit_value(*p, base);
        // A digit that would pass 255 is left for the caller.
        if (d < 0 || value * base + static_cast<unsigned>(d) > 255) break;
        value = value * base + static_cast<unsigned>(d);
    }
    if (digits) {
        *cursor = p;
        return static_cast<char>(value);
    }
    if (base == 16) return '\\';
    static constexpr char letters[] = "abefnrtv\\";
    static constexpr char codes[] = {7, 8, 27, 12, 10, 13, 9, 11, '\\'};
    // strchr would also find the terminating NUL of letters, so a backslash at the end of the text
    // is tested for first.
    const char* found = **cursor ? strchr(letters, **cursor) : nullptr;
    if (!found) return '\\';
    ++*cursor;
    return codes[found - letters];
}

char* unescape_string(char* dst, const char* src) {
    // Each turn reads at least one byte and writes one, so dst may be src itself.
    while (*src) {
        char c = *src++;
        if (c == '\\') c = parse_escape(&src);
        *dst++ = c;
    }
    *dst = '\0';
    return dst;
}

void* grow_array(void* array, size_t count, size_t granularity, size_t element_size) {
    // With granularity 8, calls at counts 0, 8 and 16 reallocate and those between return at once;
    // at 8 there is room for 17 elements, and elements 8 to 16 are zeroed.
    if (count & (granularity - 1)) return array;
    char* grown = static_cast<char*>(checked_realloc(array, (count + granularity + 1) * element_size));
    memset(grown + count * element_size, 0, (granularity + 1) * element_size);
    return grown;
}

static int compare_strings(const void* a, const void* b) {
    return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

void sort_strings(char** array, size_t count) { qsort(array, count, sizeof *array, compare_strings); }

bool name_list_matches(const char* list, const char* word) {
    if (!list) return true;
    bool negated = strncmp(list, "no", 2) == 0;
    if (negated) list += 2;
    size_t word_len = strlen(word);
    bool found = false;
    for (const char* item = list;;) {
        const char* comma = strchrnul(item, ',');
        // Comparing lengths first keeps "ext" from matching the item "ext4".
        if (static_cast<size_t>(comma - item) == word_len && strncmp(item, word, word_len) == 0) {
            found = true;
            break;
        }
        if (!*comma) break;
        item = comma + 1;
    }
    return found != negated;
}
