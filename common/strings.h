// Small string utilities: blanks, bounded copies, NUL-separated lists,
// backslash escapes, printable copies and name lists.
#pragma once
#include <cstddef>

// Blanks here are ' ' and the characters 9-13.
const char* skip_blanks(const char* p);
char* skip_blanks(char* p);
const char* skip_nonblanks(const char* p);
char* skip_nonblanks(char* p);

// At most size - 1 bytes, always NUL-terminated (nothing for size 0).
char* copy_bounded(char* dst, const char* src, size_t size);
// Front-to-back copy with the NUL; dst may lie inside src, before it.
void copy_overlapping(char* dst, const char* src);
// Last occurrence of sub; the end of text for an empty sub; null when absent.
const char* last_occurrence(const char* text, const char* sub);

// NUL-separated lists: strings back to back, ended by an empty string.
const char* string_list_item(const char* list, int n);
int string_list_index(const char* list, const char* word);

struct text_widths {
    size_t columns;
    size_t bytes;
    size_t chars;
};
// text itself when every byte is 32..126, else a copy with "?" for the
// others; copies live in a ring of four, so four results can be used at once.
const char* printable_copy(const char* text, text_widths* widths = nullptr);

// *cursor points just after a backslash; returns the byte and moves the cursor
// past what was used ("\q" gives a backslash and leaves the "q").
char parse_escape(const char** cursor);
// Copies src to dst decoding every escape; returns the end (the NUL) of dst.
char* unescape_string(char* dst, const char* src);

// When count is a multiple of granularity (a power of two), room for
// count + granularity + 1 elements, the new ones zeroed.
void* grow_array(void* array, size_t count, size_t granularity, size_t element_size);
void sort_strings(char** array, size_t count);

// Comma-separated list; a leading "no" negates the whole list; null matches all.
bool name_list_matches(const char* list, const char* word);
