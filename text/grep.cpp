// grep: select lines that match patterns.
#include <cctype>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/file_tree.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"

// --color has no letter of its own: \x01 stands for it.
constexpr char grep_spec[] = "lnqvscFiHhe:f:Lorm:wxaIER\x01::";
constexpr uint32_t GREP_L = option_bit(grep_spec, 'l');
constexpr uint32_t GREP_N = option_bit(grep_spec, 'n');
constexpr uint32_t GREP_Q = option_bit(grep_spec, 'q');
constexpr uint32_t GREP_V = option_bit(grep_spec, 'v');
constexpr uint32_t GREP_S = option_bit(grep_spec, 's');
constexpr uint32_t GREP_C = option_bit(grep_spec, 'c');
constexpr uint32_t GREP_F = option_bit(grep_spec, 'F');
constexpr uint32_t GREP_I = option_bit(grep_spec, 'i');
constexpr uint32_t GREP_H = option_bit(grep_spec, 'H');
constexpr uint32_t GREP_SMALL_H = option_bit(grep_spec, 'h');
constexpr uint32_t GREP_BIG_L = option_bit(grep_spec, 'L');
constexpr uint32_t GREP_O = option_bit(grep_spec, 'o');
constexpr uint32_t GREP_R = option_bit(grep_spec, 'r');
constexpr uint32_t GREP_M = option_bit(grep_spec, 'm');
constexpr uint32_t GREP_W = option_bit(grep_spec, 'w');
constexpr uint32_t GREP_X = option_bit(grep_spec, 'x');
constexpr uint32_t GREP_EXTENDED = option_bit(grep_spec, 'E');
constexpr uint32_t GREP_FOLLOW = option_bit(grep_spec, 'R');
constexpr uint32_t GREP_COLOR = option_bit(grep_spec, '\x01');

struct grep_pattern {
    char* text;
    size_t length;
    bool literal;  // searched as a plain string, without the regex engine
    bool compiled;
    regex_t regex;
    // A string every match contains (the pattern itself when literal), used
    // to find candidate lines fast; empty when none is known.
    char* required;
    size_t required_length;
};

static grep_pattern* patterns;
static size_t pattern_count;
static uint32_t opts;
static int regex_flags;
static bool invert, show_names, open_error;
static unsigned max_count;
static const char* current_name;
static unsigned char fold[256];

static void add_pattern(const char* text, size_t length) {
    patterns = static_cast<grep_pattern*>(checked_realloc(patterns, (pattern_count + 1) * sizeof(grep_pattern)));
    grep_pattern& p = patterns[pattern_count++];
    p = {};
    p.text = checked_strndup(text, length);
    p.length = length;
}

// A pattern may hold several, one per line.
static void add_pattern_lines(const char* text) {
    for (;;) {
        const char* nl = strchrnul(text, '\n');
        add_pattern(text, static_cast<size_t>(nl - text));
        if (!*nl) return;
        text = nl + 1;
    }
}

static bool is_word_byte(unsigned char c) { return isalnum(c) || c == '_'; }

// The stretch of input last folded for -i; cleared whenever the buffer changes.
static struct {
    const char* base;
    const char* end;
} fold_cache;

// The C locale folds only A-Z; sixteen bytes at a time where the machine can.
static void fold_ascii(char* out, const char* in, size_t n) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128i bias = _mm_set1_epi8(static_cast<char>('A' + 128));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i case_bit = _mm_set1_epi8(32);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i upper = _mm_cmplt_epi8(_mm_sub_epi8(v, bias), limit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(v, _mm_and_si128(upper, case_bit)));
    }
#endif
    for (; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        out[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    }
}

static const char* find_string(const char* needle, size_t length, const char* hay, size_t n) {
    if (length == 0) return hay;
    if (!(opts & GREP_I)) return static_cast<const char*>(memmem(hay, n, needle, length));
    if (n < length) return nullptr;
    if (n >= 4096) {
        // A long stretch is folded once (searches further into the same
        // region reuse it) and searched with memmem.
        static char* folded;
        static size_t folded_capacity;
        static std::string folded_needle;
        if (!fold_cache.base || hay < fold_cache.base || hay + n != fold_cache.end) {
            if (folded_capacity < n) {
                folded_capacity = n + 65536;
                free(folded);
                folded = static_cast<char*>(checked_malloc(folded_capacity));
            }
            fold_ascii(folded, hay, n);
            fold_cache.base = hay;
            fold_cache.end = hay + n;
        }
        folded_needle.assign(needle, length);
        for (char& ch : folded_needle) ch = static_cast<char>(fold[static_cast<unsigned char>(ch)]);
        const char* start = folded + (hay - fold_cache.base);
        const char* hit = static_cast<const char*>(memmem(start, n, folded_needle.data(), length));
        return hit ? hay + (hit - start) : nullptr;
    }
    unsigned char first = fold[static_cast<unsigned char>(needle[0])];
    const char* last = hay + n - length;
    for (const char* h = hay; h <= last; h++) {
        if (fold[static_cast<unsigned char>(*h)] != first) continue;
        size_t i = 1;
        while (i < length && fold[static_cast<unsigned char>(h[i])] == fold[static_cast<unsigned char>(needle[i])]) i++;
        if (i == length) return h;
    }
    return nullptr;
}

static const char* find_literal(const grep_pattern* p, const char* hay, size_t n) {
    return find_string(p->text, p->length, hay, n);
}

// The longest run of plain characters that every match of a regular
// expression must contain. Groups and alternation make everything optional
// as far as this simple scan can tell, so they give none.
static std::string required_literal(const char* s, bool extended) {
    if (extended ? strpbrk(s, "(|") != nullptr : (strstr(s, "\\(") || strstr(s, "\\|"))) return "";
    std::string best, run;
    auto end_run = [&] {
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    // \? and \+ are the GNU forms of the optional and repeated atom in basic ones.
    auto quantified = [extended](const char* next) {
        if (extended) return next[0] == '*' || next[0] == '+' || next[0] == '?' || next[0] == '{';
        return next[0] == '*' || (next[0] == '\\' && (next[1] == '{' || next[1] == '?' || next[1] == '+'));
    };
    for (size_t i = 0; s[i]; i++) {
        char c = s[i];
        if (c == '\\') {
            char n = s[i + 1];
            if (!n) break;
            i++;
            if (n == '{' && !extended) {
                // An interval: its digits are not text to match.
                const char* close = strstr(s + i, "\\}");
                if (!close) return "";
                i = static_cast<size_t>(close - s) + 1;
                end_run();
                continue;
            }
            if (isalnum(static_cast<unsigned char>(n)) || (!extended && strchr("(){}|<>`'?+", n)) ||
                strchr("<>`'", n)) {
                end_run();
                continue;
            }
            c = n;  // an escaped ordinary character stands for itself
        } else if (c == '{' && extended) {
            const char* close = strchr(s + i, '}');
            if (!close) return "";
            i = static_cast<size_t>(close - s);
            end_run();
            continue;
        } else if (c == '[') {
            size_t j = i + 1;
            if (s[j] == '^') j++;
            if (s[j] == ']') j++;
            while (s[j] && s[j] != ']') {
                if (s[j] == '[' && (s[j + 1] == ':' || s[j + 1] == '.' || s[j + 1] == '=')) {
                    const char* close = strstr(s + j + 2, s[j + 1] == ':' ? ":]" : s[j + 1] == '.' ? ".]" : "=]");
                    if (!close) return "";
                    j = static_cast<size_t>(close - s) + 2;
                    continue;
                }
                j++;
            }
            if (!s[j]) return "";
            i = j;
            end_run();
            continue;
        } else if (c == '.' || c == '^' || c == '$' || c == '*' || (extended && (c == '+' || c == '?'))) {
            end_run();
            continue;
        }
        if (quantified(s + i + 1)) {
            end_run();
            continue;
        }
        run += c;
    }
    end_run();
    return best;
}

static void compile_pattern(grep_pattern* p) {
    int error = regcomp(&p->regex, p->text, regex_flags);
    if (error) {
        char message[256];
        regerror(error, &p->regex, message, sizeof message);
        die("bad regex '%s': %s", p->text, message);
    }
    p->compiled = true;
}

// First match of p in the line at or after from, as offsets into the line;
// false when none. The text before from still gives the context that \< and
// \b look at.
static bool search(grep_pattern* p, const char* line, size_t n, size_t from, size_t* start, size_t* end) {
    if (p->literal) {
        const char* hit = find_literal(p, line + from, n - from);
        if (!hit) return false;
        *start = static_cast<size_t>(hit - line);
        *end = *start + p->length;
        return true;
    }
    if (!p->compiled) compile_pattern(p);
    regmatch_t m[1];
    m[0].rm_so = static_cast<regoff_t>(from);
    m[0].rm_eo = static_cast<regoff_t>(n);
    if (regexec(&p->regex, line, 1, m, REG_STARTEND | (from ? REG_NOTBOL : 0)) != 0) return false;
    *start = static_cast<size_t>(m[0].rm_so);
    *end = static_cast<size_t>(m[0].rm_eo);
    return true;
}

// Whether a match at [start, end) counts for -w.
static bool whole_word(const char* line, size_t n, size_t start, size_t end) {
    if (start > 0 && is_word_byte(static_cast<unsigned char>(line[start - 1]))) return false;
    return end >= n || !is_word_byte(static_cast<unsigned char>(line[end]));
}

// -w: a match that is not a whole word may hold a shorter one from the same
// start that is (the GNU rule); *end moves to it.
static bool word_match(grep_pattern* p, const char* line, size_t n, size_t start, size_t* end) {
    if (whole_word(line, n, start, *end)) return true;
    if (p->literal || (start > 0 && is_word_byte(static_cast<unsigned char>(line[start - 1])))) return false;
    size_t limit = *end;
    while (limit > start + 1) {
        regmatch_t m[1];
        m[0].rm_so = static_cast<regoff_t>(start);
        m[0].rm_eo = static_cast<regoff_t>(limit - 1);
        if (regexec(&p->regex, line, 1, m, REG_STARTEND | REG_NOTEOL | (start ? REG_NOTBOL : 0)) != 0 ||
            static_cast<size_t>(m[0].rm_so) != start || m[0].rm_eo == m[0].rm_so)
            return false;
        limit = static_cast<size_t>(m[0].rm_eo);
        if (whole_word(line, n, start, limit)) {
            *end = limit;
            return true;
        }
    }
    return false;
}

// The first match of p at or after from that counts: with -x only the
// whole line, with -w only a whole word (every match is tried, not just the
// first).
static bool search_counted(grep_pattern* p, const char* line, size_t n, size_t from, size_t* start, size_t* end) {
    while (from <= n && search(p, line, n, from, start, end)) {
        // The longest match at the leftmost place: a whole line would be it.
        if (opts & GREP_X) return *start == 0 && *end == n;
        if (!(opts & GREP_W) || word_match(p, line, n, *start, end)) return true;
        from = *start + 1;
    }
    return false;
}

static bool line_matches(grep_pattern* p, const char* line, size_t n) {
    size_t start = 0, end = 0;
    return search_counted(p, line, n, 0, &start, &end);
}

// The counted matches of all patterns in a line, left to right: at each
// place the earliest, and the longest of those starting there. Each
// pattern's next match is kept until the search passes it.
struct match_cursor {
    struct next_hit {
        size_t start = 0, end = 0;
        bool searched, none;
    };
    std::vector<next_hit> hits;
    match_cursor() : hits(pattern_count, next_hit{0, 0, false, false}) {}

    bool next(const char* line, size_t n, size_t from, size_t* start, size_t* end) {
        bool found = false;
        for (size_t i = 0; i < pattern_count; i++) {
            next_hit& h = hits[i];
            if (h.none) continue;
            if (!h.searched || h.start < from) {
                h.searched = true;
                if (!search_counted(&patterns[i], line, n, from, &h.start, &h.end)) {
                    h.none = true;
                    continue;
                }
            }
            if (!found || h.start < *start || (h.start == *start && h.end > *end)) {
                *start = h.start;
                *end = h.end;
                found = true;
            }
        }
        return found;
    }
};

// GNU's default colours: names magenta, line numbers green, separators
// cyan, matches bold red; each coloured piece also clears to the line end.
static bool color;
static constexpr char color_end[] = "\33[m\33[K";

static void print_colored(const char* start, const char* text, size_t n) {
    fputs_unlocked(start, stdout);
    fwrite_unlocked(text, 1, n, stdout);
    fputs_unlocked(color_end, stdout);
}

static void print_separator() {
    if (color) print_colored("\33[36m\33[K", ":", 1);
    else putchar_unlocked(':');
}

static void print_name(const char* terminator) {
    if (color) print_colored("\33[35m\33[K", current_name, strlen(current_name));
    else fputs_unlocked(current_name, stdout);
    fputs_unlocked(terminator, stdout);
}

static void print_prefixes(unsigned long line_number) {
    if (show_names) {
        print_name("");
        print_separator();
    }
    if (opts & GREP_N) {
        char number[24];
        int length = snprintf(number, sizeof number, "%lu", line_number);
        if (color) print_colored("\33[32m\33[K", number, static_cast<size_t>(length));
        else fwrite_unlocked(number, 1, static_cast<size_t>(length), stdout);
        print_separator();
    }
}

static void print_selected(const char* text, size_t n, unsigned long line_number) {
    print_prefixes(line_number);
    fwrite_unlocked(text, 1, n, stdout);
    putchar_unlocked('\n');
}

static constexpr char match_color[] = "\33[01;31m\33[K";

static void print_matches(const char* line, size_t n, unsigned long line_number) {
    match_cursor cursor;
    size_t position = 0;
    size_t start = 0, end = 0;
    while (position <= n && cursor.next(line, n, position, &start, &end)) {
        if (end > start) {
            print_prefixes(line_number);
            if (color) print_colored(match_color, line + start, end - start);
            else fwrite_unlocked(line + start, 1, end - start, stdout);
            putchar_unlocked('\n');
        }
        position = end > start ? end : end + 1;
    }
}

// The whole line with every non-empty match coloured.
static void print_colored_line(const char* line, size_t n, unsigned long line_number) {
    print_prefixes(line_number);
    match_cursor cursor;
    size_t position = 0, printed = 0;
    size_t start = 0, end = 0;
    while (position <= n && cursor.next(line, n, position, &start, &end)) {
        if (end > start) {
            fwrite_unlocked(line + printed, 1, start - printed, stdout);
            print_colored(match_color, line + start, end - start);
            printed = end;
        }
        position = end > start ? end : end + 1;
    }
    fwrite_unlocked(line + printed, 1, n - printed, stdout);
    putchar_unlocked('\n');
}

// listed: -l or -L decided about the input at its first selected line.
enum class line_verdict { go_on, stop_input, listed, stop_all };

struct stream_state {
    unsigned long line_number;
    unsigned long selected;
};

static line_verdict handle_line(stream_state* st, const char* line, size_t n) {
    grep_pattern* matched = nullptr;
    for (size_t i = 0; i < pattern_count; i++) {
        if (line_matches(&patterns[i], line, n)) {
            matched = &patterns[i];
            break;
        }
    }
    if ((matched != nullptr) == invert) return line_verdict::go_on;
    st->selected++;
    if (opts & GREP_Q) return line_verdict::stop_all;
    if (opts & GREP_L) {
        print_name("\n");
        return line_verdict::listed;
    }
    if (opts & GREP_BIG_L) return line_verdict::listed;
    if (!(opts & GREP_C)) {
        // -o -v: a line without matches has none to show.
        if (opts & GREP_O) {
            if (matched) print_matches(line, n, st->line_number);
        } else if (color && matched) {
            print_colored_line(line, n, st->line_number);
        } else {
            print_selected(line, n, st->line_number);
        }
    }
    if ((opts & GREP_M) && st->selected >= max_count) return line_verdict::stop_input;
    return line_verdict::go_on;
}

// One pattern, selecting matches: the input is searched in whole buffers for
// the string every match contains, and only lines holding it are looked at
// one by one.
// For a pattern of alternatives each with a string of its own ("a+x|yz"),
// the strings one of which every match contains.
static std::vector<std::string> required_alternatives;

static bool whole_buffer_search_possible() {
    return pattern_count == 1 && !invert &&
           (patterns[0].literal || patterns[0].required_length > 0 || !required_alternatives.empty());
}

// The alternatives at the top level of a regular expression: "|" in
// extended ones, "\|" in basic ones, outside brackets and groups.
static std::vector<std::string> top_level_alternatives(const char* s, bool extended) {
    std::vector<std::string> parts(1);
    int depth = 0;
    for (const char* p = s; *p; p++) {
        if (*p == '[') {
            const char* q = p + 1;
            if (*q == '^') q++;
            if (*q == ']') q++;
            while (*q && *q != ']') {
                if (*q == '[' && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
                    const char end[] = {q[1], ']', '\0'};
                    const char* close = strstr(q + 2, end);
                    if (!close) return {};
                    q = close + 2;
                    continue;
                }
                q++;
            }
            if (!*q) return {};
            parts.back().append(p, static_cast<size_t>(q + 1 - p));
            p = q;
            continue;
        }
        bool escaped = *p == '\\' && p[1];
        char c = escaped ? p[1] : *p;
        bool special = escaped != extended;  // \( in basic, ( in extended
        if (special && c == '(') depth++;
        if (special && c == ')') depth--;
        if (special && c == '|' && depth == 0) {
            parts.emplace_back();
            if (escaped) p++;
            continue;
        }
        parts.back() += *p;
        if (escaped) parts.back() += *++p;
    }
    return parts;
}

// The first place in [p, end) where one of the alternatives' strings
// starts; each string's next hit is kept, so the region is scanned once per
// string however many lines are looked at.
static const char* first_alternative_hit(const char* p, const char* end, std::vector<const char*>* next_hits) {
    const char* first = nullptr;
    for (size_t i = 0; i < required_alternatives.size(); i++) {
        const char*& hit = (*next_hits)[i];
        if (hit != end && (!hit || hit < p)) {
            const std::string& want = required_alternatives[i];
            hit = find_string(want.data(), want.size(), p, static_cast<size_t>(end - p));
            if (!hit) hit = end;
        }
        if (hit != end && (!first || hit < first)) first = hit;
    }
    return first;
}

static unsigned long count_newlines(const char* p, const char* end) {
    unsigned long n = 0;
    while ((p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p))))) {
        n++;
        p++;
    }
    return n;
}

static line_verdict handle_region(stream_state* st, const char* p, const char* end) {
    bool skip_ahead = whole_buffer_search_possible();
    fold_cache.base = fold_cache.end = nullptr;
    static std::vector<const char*> next_hits;
    next_hits.assign(required_alternatives.size(), nullptr);
    while (p < end) {
        if (skip_ahead) {
            const grep_pattern& only = patterns[0];
            const char* hit = only.literal || only.required_length
                                  ? find_string(only.required, only.required_length, p, static_cast<size_t>(end - p))
                                  : first_alternative_hit(p, end, &next_hits);
            if (!hit) {
                if (opts & GREP_N) st->line_number += count_newlines(p, end);
                return line_verdict::go_on;
            }
            const char* line_start = static_cast<const char*>(memrchr(p, '\n', static_cast<size_t>(hit - p)));
            line_start = line_start ? line_start + 1 : p;
            if (opts & GREP_N) st->line_number += count_newlines(p, line_start);
            p = line_start;
        }
        const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* line_end = nl ? nl : end;
        st->line_number++;
        line_verdict v = handle_line(st, p, static_cast<size_t>(line_end - p));
        if (v != line_verdict::go_on) return v;
        p = line_end + 1;
    }
    return line_verdict::go_on;
}

// Returns the number of selected lines (1 at the first with -l or -L).
static unsigned long grep_stream(int fd) {
    stream_state st = {0, 0};
    // One buffer for every input: set up once, not per file of a tree. One
    // byte more than the capacity: the text read is always followed by a
    // NUL, so nothing looking for the end of a string runs off the buffer.
    static size_t capacity = 256 * 1024;
    static char* buffer = static_cast<char*>(checked_malloc(capacity + 1));
    size_t used = 0;
    bool at_end = false;
    line_verdict verdict = line_verdict::go_on;
    if ((opts & GREP_M) && max_count == 0) at_end = true;
    while (!at_end) {
        if (capacity - used < 65536) {
            capacity *= 2;
            buffer = static_cast<char*>(checked_realloc(buffer, capacity + 1));
        }
        ssize_t got = read_retrying(fd, buffer + used, capacity - used);
        if (got < 0) {
            if (!(opts & GREP_S)) report_error_errno("%s", current_name);
            open_error = true;
            break;
        }
        if (got == 0) at_end = true;
        used += static_cast<size_t>(got);
        buffer[used] = '\0';
        const char* region_end;
        if (at_end) {
            region_end = buffer + used;
        } else {
            const char* last_nl = static_cast<const char*>(
                memrchr(buffer + used - static_cast<size_t>(got), '\n', static_cast<size_t>(got)));
            if (!last_nl) continue;
            region_end = last_nl + 1;
        }
        // Whole lines only; the unfinished one waits for the next read.
        verdict = handle_region(&st, buffer, region_end);
        if (verdict != line_verdict::go_on) break;
        size_t rest = static_cast<size_t>(buffer + used - region_end);
        memmove(buffer, region_end, rest);
        used = rest;
    }
    if (verdict == line_verdict::stop_all) flush_stdout_checked_and_exit(0);
    if (verdict == line_verdict::listed) return 1;
    // -q writes nothing at all.
    if (opts & GREP_Q) return st.selected;
    if (opts & GREP_C) {
        if (show_names) {
            print_name("");
            print_separator();
        }
        printf("%lu\n", st.selected);
    }
    if ((opts & GREP_BIG_L) && st.selected == 0) print_name("\n");
    return st.selected;
}

static unsigned long total_selected;

static int grep_file_in_tree(const char* path, const struct stat* st, void*, int) {
    // Links and special files met inside a tree are not read: a FIFO would hang.
    if (!S_ISREG(st->st_mode)) return 1;
    int fd = open(path, O_RDONLY | O_NOCTTY);
    if (fd < 0) {
        if (!(opts & GREP_S)) report_error_errno("can't open '%s'", path);
        open_error = true;
        return 0;
    }
    current_name = path;
    total_selected += grep_stream(fd);
    close(fd);
    return 1;
}

// --color: never, always, or auto (the default of a bare --color): only
// when standard output is a terminal that shows colours.
static bool choose_color(const char* when) {
    if (!when || strcmp(when, "auto") == 0 || strcmp(when, "tty") == 0 || strcmp(when, "if-tty") == 0) {
        const char* term = getenv("TERM");
        return isatty(STDOUT_FILENO) && term && strcmp(term, "dumb") != 0;
    }
    if (strcmp(when, "always") == 0 || strcmp(when, "yes") == 0 || strcmp(when, "force") == 0) return true;
    if (strcmp(when, "never") == 0 || strcmp(when, "no") == 0 || strcmp(when, "none") == 0) return false;
    die("invalid argument '%s' for '--color'", when);
}

int grep_main(int, char** argv) {
    exit_failure_code = 2;
    text_list* expressions = nullptr;
    text_list* pattern_files = nullptr;
    char* color_when = nullptr;
    option_rules = "H-h:c-n:q-n:l-n:e::f::m+:E-F:F-E";
    option_long_names =
        "\x01"
        "color\0"
        "\x01"
        "colour\0";
    opts = parse_options(argv, grep_spec, &expressions, &pattern_files, &max_count, &color_when);
    invert = opts & GREP_V;
    color = (opts & GREP_COLOR) && choose_color(color_when);
    for (int c = 0; c < 256; c++) fold[c] = static_cast<unsigned char>(tolower(c));

    for (text_list* e = expressions; e; e = e->next) add_pattern_lines(e->text);
    for (text_list* f = pattern_files; f; f = f->next) {
        int fd = strcmp(f->text, "-") == 0 ? STDIN_FILENO : checked_open(f->text, O_RDONLY);
        line_reader reader;
        line_reader_open(&reader, fd);
        std::string_view line;
        while (line_reader_next(&reader, '\n', &line, nullptr)) add_pattern(line.data(), line.size());
        if (reader.failed) die_errno("%s", f->text);
        line_reader_close(&reader);
        close_input(fd);
    }
    argv += optind;
    if (pattern_files && pattern_count == 0) {
        // No patterns at all: nothing matches.
        add_pattern("", 0);
        invert = !invert;
    }
    if (pattern_count == 0) {
        if (!*argv) show_usage_and_exit();
        add_pattern_lines(*argv++);
    }

    // -x needs the offsets of the match as much as -o and -w do, and so does
    // colouring the matches.
    bool extended = opts & GREP_EXTENDED;
    regex_flags = REG_NEWLINE | (extended ? REG_EXTENDED : 0);
    if (!(opts & (GREP_O | GREP_W | GREP_X)) && !color) regex_flags |= REG_NOSUB;
    if (opts & GREP_I) regex_flags |= REG_ICASE;
    const char* special = extended ? "\\.[]*^$+?(){}|" : "\\.[]*^$";
    for (size_t i = 0; i < pattern_count; i++) {
        grep_pattern& p = patterns[i];
        p.literal = (opts & GREP_F) || strpbrk(p.text, special) == nullptr;
        std::string required = p.literal ? std::string(p.text, p.length) : required_literal(p.text, extended);
        p.required = checked_strndup(required.data(), required.size());
        p.required_length = required.size();
        if (!p.literal) compile_pattern(&p);
    }
    if (pattern_count == 1 && !patterns[0].literal && patterns[0].required_length == 0) {
        std::vector<std::string> parts = top_level_alternatives(patterns[0].text, extended);
        for (const std::string& part : parts) {
            std::string required = part.empty() ? "" : required_literal(part.c_str(), extended);
            if (required.empty()) {
                required_alternatives.clear();
                break;
            }
            required_alternatives.push_back(required);
        }
        if (parts.size() < 2) required_alternatives.clear();
    }

    int operands = 0;
    while (argv[operands]) operands++;
    show_names = (operands >= 2 || (opts & GREP_H)) && !(opts & GREP_SMALL_H);
    for (char** names = operands_or_standard_input(argv); *names; names++) {
        const char* name = *names;
        if (strcmp(name, "-") == 0) {
            current_name = "(standard input)";
            total_selected += grep_stream(STDIN_FILENO);
            continue;
        }
        if (opts & (GREP_R | GREP_FOLLOW)) {
            struct stat st;
            if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
                if (!(opts & GREP_SMALL_H)) show_names = true;
                // A link named as the operand leads to the tree it names;
                // links inside are followed only with -R. Only the types of
                // the entries are needed, which most directories tell.
                uint32_t walk_flags = walk_recurse | walk_depth_first | walk_follow_top | walk_type_only;
                if (opts & GREP_FOLLOW) walk_flags |= walk_follow_links;
                if (opts & GREP_S) walk_flags |= walk_quiet;
                if (!walk_tree(name, walk_flags, grep_file_in_tree, nullptr, nullptr, 0)) open_error = true;
                continue;
            }
        }
        int fd = open(name, O_RDONLY);
        if (fd < 0) {
            if (!(opts & GREP_S)) report_error_errno("can't open '%s'", name);
            open_error = true;
            continue;
        }
        current_name = name;
        total_selected += grep_stream(fd);
        close(fd);
    }
    int status = open_error ? 2 : total_selected == 0 ? 1 : 0;
    if (fflush(stdout) != 0) die_errno("standard output");
    return status;
}
