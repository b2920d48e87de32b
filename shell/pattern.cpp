// Glob pattern matching for case, ${x#pat}, ${x/pat/} and pathname expansion.
// The shell runs in the C locale, where fnmatch compares bytes; matching here
// gives the same answers without fnmatch's per-call set-up, and hands the
// rare forms ([:class:], [.sym.], [=eq=], unclosed brackets) to fnmatch.
#include <cstring>
#include <fnmatch.h>
#include <string>

#include "shell/shell.h"

namespace {

enum bracket_result { BRACKET_NO, BRACKET_YES, BRACKET_UNSURE };

// Matches c against the bracket expression at p (just after "["); on success
// *after points past its "]".
bracket_result match_bracket(const char* p, unsigned char c, const char** after) {
    bool negate = *p == '!' || *p == '^';
    if (negate) p++;
    bool found = false;
    bool first = true;
    for (;;) {
        unsigned char low = static_cast<unsigned char>(*p);
        if (low == '\0') return BRACKET_UNSURE;
        if (low == ']' && !first) break;
        first = false;
        if (low == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) return BRACKET_UNSURE;
        if (low == '\\') {
            p++;
            low = static_cast<unsigned char>(*p);
            if (low == '\0') return BRACKET_UNSURE;
        }
        p++;
        unsigned char high = low;
        if (*p == '-' && p[1] && p[1] != ']') {
            p++;
            if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) return BRACKET_UNSURE;
            if (*p == '\\') {
                p++;
                if (*p == '\0') return BRACKET_UNSURE;
            }
            high = static_cast<unsigned char>(*p++);
        }
        if (c >= low && c <= high) found = true;
    }
    *after = p + 1;
    return found != negate ? BRACKET_YES : BRACKET_NO;
}

constexpr size_t npos = static_cast<size_t>(-1);

// The number of bytes a pattern without "*" matches, npos when it has a "*"
// or a form left to fnmatch.
size_t fixed_length(const char* p) {
    size_t count = 0;
    while (*p) {
        if (*p == '*') return npos;
        if (*p == '[') {
            const char* after = nullptr;
            if (match_bracket(p + 1, 'a', &after) == BRACKET_UNSURE) return npos;
            p = after;
        } else if (*p == '\\') {
            if (!p[1]) return npos;
            p += 2;
        } else {
            p++;
        }
        count++;
    }
    return count;
}

enum match_result { MATCH_NO, MATCH_YES, MATCH_UNSURE };

// The classic two-cursor walk: every element other than "*" takes one byte,
// so only the last "*" needs a resumption point.
match_result match(const char* pattern, const char* subject, size_t length) {
    const char* p = pattern;
    size_t i = 0;
    const char* star_pattern = nullptr;
    size_t star_subject = 0;
    for (;;) {
        if (*p == '*') {
            while (*p == '*') p++;
            if (!*p) return MATCH_YES;
            // A last "*" followed by a fixed number of elements can only
            // match them against the end of the subject.
            size_t tail = fixed_length(p);
            if (tail != npos) {
                if (length - i < tail) return MATCH_NO;
                i = length - tail;
                star_pattern = nullptr;
                continue;
            }
            star_pattern = p;
            star_subject = i;
            continue;
        }
        if (i < length && *p) {
            unsigned char c = static_cast<unsigned char>(subject[i]);
            const char* next = p + 1;
            bool ok;
            if (*p == '?') {
                ok = true;
            } else if (*p == '[') {
                bracket_result r = match_bracket(p + 1, c, &next);
                if (r == BRACKET_UNSURE) return MATCH_UNSURE;
                ok = r == BRACKET_YES;
            } else if (*p == '\\') {
                if (!p[1]) return MATCH_UNSURE;
                ok = static_cast<unsigned char>(p[1]) == c;
                next = p + 2;
            } else {
                ok = static_cast<unsigned char>(*p) == c;
            }
            if (ok) {
                p = next;
                i++;
                continue;
            }
        } else if (!*p && i == length) {
            return MATCH_YES;
        }
        if (!star_pattern || star_subject >= length) {
            // A pattern element that could not be read to its end decides nothing.
            if (*p == '\\' && !p[1]) return MATCH_UNSURE;
            return MATCH_NO;
        }
        p = star_pattern;
        i = ++star_subject;
    }
}

}  // namespace

bool pattern_match_length(const char* pattern, const char* subject, size_t length) {
    match_result r = match(pattern, subject, length);
    if (r != MATCH_UNSURE) return r == MATCH_YES;
    std::string copy(subject, length);
    return fnmatch(pattern, copy.c_str(), 0) == 0;
}

bool pattern_match(const char* pattern_glob, const char* subject) {
    return pattern_match_length(pattern_glob, subject, strlen(subject));
}
