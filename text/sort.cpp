// sort: order all lines of all inputs.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"

constexpr char sort_spec[] = "ngMucszbrdfimCS:T:o:k:t:";
constexpr uint32_t SORT_N = option_bit(sort_spec, 'n'), SORT_G = option_bit(sort_spec, 'g'),
                   SORT_MONTH = option_bit(sort_spec, 'M'), SORT_U = option_bit(sort_spec, 'u'),
                   SORT_C = option_bit(sort_spec, 'c'), SORT_S = option_bit(sort_spec, 's'),
                   SORT_Z = option_bit(sort_spec, 'z'), SORT_B = option_bit(sort_spec, 'b'),
                   SORT_R = option_bit(sort_spec, 'r'), SORT_D = option_bit(sort_spec, 'd'),
                   SORT_F = option_bit(sort_spec, 'f'), SORT_I = option_bit(sort_spec, 'i'),
                   SORT_QUIET_CHECK = option_bit(sort_spec, 'C'), SORT_O = option_bit(sort_spec, 'o'),
                   SORT_T = option_bit(sort_spec, 't');

// The ordering flags a key may carry (the same bits as the options).
constexpr uint32_t ordering_flags = SORT_N | SORT_B | SORT_R | SORT_D | SORT_F | SORT_I;

struct sort_line {
    // Orders lines before they are compared in full: with -n the integer
    // part of the number, else the next eight bytes, big-endian, of the line
    // or of its first -k key (inverted when reversed). Lines with different
    // keys are in key order.
    uint64_t key;
    const char* text;
    uint32_t length;
    uint32_t index;  // input order, for -s and equal lines
};

// -k F[.C][flags][,F[.C][flags]]; end field 0: to the end of the line.
struct sort_key {
    // Fields and characters count from 1; an end_char of 0 takes the end field whole. Parsing
    // keeps start_char at 1 or more, which key_range needs because it subtracts 1.
    unsigned start_field, start_char, end_field, end_char;
    uint32_t flags;
    bool blanks_at_end;
};

static bool numeric, reverse, stable;
static std::vector<sort_key> keys;

// Where the first -k key of each line lies (by input index): found once, as
// lines with long equal keys are compared many times.
struct key_span {
    uint32_t start, end;
};
static std::vector<key_span> first_keys;
static int separator = -1;  // -t, or blank-separated fields

static int compare_text(const char* a, size_t na, const char* b, size_t nb) {
    size_t n = na < nb ? na : nb;
    int r = n ? memcmp(a, b, n) : 0;
    if (r) return r;
    return na < nb ? -1 : na > nb;
}

// A number as -n reads it: blanks, a sign, digits and a fraction (leading
// zeros of the digits and trailing zeros of the fraction left out).
struct number_text {
    bool negative;
    const char* digits;
    size_t digit_count;
    const char* fraction;
    size_t fraction_count;
};

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Only a minus sign: "+5" is not a number (0), as POSIX has it.
static number_text scan_number(const char* p, const char* end) {
    while (p < end && is_blank(*p)) p++;
    number_text n = {};
    if (p < end && *p == '-') n.negative = *p++ == '-';
    while (p < end && *p == '0') p++;
    n.digits = p;
    while (p < end && is_digit(*p)) p++;
    n.digit_count = static_cast<size_t>(p - n.digits);
    n.fraction = p;
    if (p < end && *p == '.') {
        n.fraction = ++p;
        while (p < end && is_digit(*p)) p++;
        n.fraction_count = static_cast<size_t>(p - n.fraction);
        while (n.fraction_count && n.fraction[n.fraction_count - 1] == '0') n.fraction_count--;
    }
    if (n.digit_count == 0 && n.fraction_count == 0) n.negative = false;  // -0 is 0
    return n;
}

// Exact for numbers of any length: more digits is larger, then digit by digit.
static int compare_numbers(const char* a, const char* ae, const char* b, const char* be) {
    number_text x = scan_number(a, ae), y = scan_number(b, be);
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    int r = 0;
    if (x.digit_count != y.digit_count) r = x.digit_count < y.digit_count ? -1 : 1;
    if (!r) r = memcmp(x.digits, y.digits, x.digit_count);
    if (!r) r = compare_text(x.fraction, x.fraction_count, y.fraction, y.fraction_count);
    return x.negative ? -r : r;
}

// The integer part, saturated, and biased so that unsigned order is numeric
// order; lines whose integer parts are equal are compared in full.
static uint64_t number_key(const char* p, const char* end) {
    number_text n = scan_number(p, end);
    uint64_t value = 0;
    if (n.digit_count > 18) value = 1000000000000000000ull;
    else
        for (size_t i = 0; i < n.digit_count; i++) value = value * 10 + static_cast<unsigned>(n.digits[i] - '0');
    uint64_t twos = n.negative ? ~value + 1 : value;
    return twos ^ (1ull << 63);
}

static uint64_t prefix_key(const char* p, size_t n) {
    uint64_t key = 0;
    for (size_t i = 0; i < 8; i++) key = key << 8 | (i < n ? static_cast<unsigned char>(p[i]) : 0);
    return key;
}

static void key_range(const sort_key& k, const char* text, size_t length, const char** from, const char** to);

static bool ignored(unsigned char c, uint32_t flags);

// The radix key of a line: its first bytes, or its number, or the same of
// its first -k key (the first bytes that -d and -i keep, folded by -f).
static uint64_t line_key(const char* p, uint32_t length, bool by_bytes) {
    uint64_t key = 0;
    if (numeric) {
        key = number_key(p, p + length);
    } else if (by_bytes) {
        key = prefix_key(p, length);
    } else {
        const sort_key& k = keys[0];
        const char *from, *to;
        key_range(k, p, length, &from, &to);
        first_keys.push_back({static_cast<uint32_t>(from - p), static_cast<uint32_t>(to - p)});
        if (k.flags & SORT_N) {
            key = number_key(from, to);
        } else {
            unsigned taken = 0;
            for (; from < to && taken < 8; from++) {
                unsigned char c = static_cast<unsigned char>(*from);
                if (ignored(c, k.flags)) continue;
                key = key << 8 | static_cast<unsigned>((k.flags & SORT_F) ? toupper(c) : c);
                taken++;
            }
            if (taken < 8) key = taken ? key << (8 * (8 - taken)) : 0;
        }
        // A key is reversed by its own r (or the global -r it took over).
        return (k.flags & SORT_R) ? ~key : key;
    }
    return reverse ? ~key : key;
}

// Start of field f (from 1) of the text, or its end.
static const char* field_start(const char* p, const char* end, unsigned f) {
    // With -t each separator ends a field, so "a::b" has an empty field 2. Without it the blanks
    // before a word belong to that word's field: field 2 of "ab cd" is " cd". A field beyond the
    // last one leaves p at end.
    for (unsigned i = 1; i < f && p < end; i++) {
        if (separator >= 0) {
            const char* s = static_cast<const char*>(memchr(p, separator, static_cast<size_t>(end - p)));
            p = s ? s + 1 : end;
        } else {
            while (p < end && is_blank(*p)) p++;
            while (p < end && !is_blank(*p)) p++;
        }
    }
    return p;
}

static const char* field_end(const char* p, const char* end) {
    if (separator >= 0) {
        const char* s = static_cast<const char*>(memchr(p, separator, static_cast<size_t>(end - p)));
        return s ? s : end;
    }
    while (p < end && is_blank(*p)) p++;
    while (p < end && !is_blank(*p)) p++;
    return p;
}

static void key_range(const sort_key& k, const char* text, size_t length, const char** from, const char** to) {
    const char* end = text + length;
    const char* s = field_start(text, end, k.start_field);
    if (k.flags & SORT_B)
        while (s < end && is_blank(*s)) s++;
    s = static_cast<size_t>(end - s) > k.start_char - 1 ? s + (k.start_char - 1) : end;
    const char* e = end;
    if (k.end_field) {
        e = field_start(text, end, k.end_field);
        if (k.end_char == 0) {
            e = field_end(e, end);
        } else {
            if (k.blanks_at_end)
                while (e < end && is_blank(*e)) e++;
            // end_char is inclusive and e lands one past it: 1.2,1.3 on "abcdef" gives offsets 1
            // and 3, the key "bc".
            e = static_cast<size_t>(end - e) > k.end_char ? e + k.end_char : end;
        }
    }
    *from = s;
    *to = e < s ? s : e;
}

// Bytes that -d and -i leave out of the comparison.
// -d keeps blanks that -i would drop, so it wins when both are given.
static bool ignored(unsigned char c, uint32_t flags) {
    if (flags & SORT_D) return !(isalnum(c) || is_blank(static_cast<char>(c)));
    return (flags & SORT_I) && !(c >= 32 && c < 127);
}

static int compare_key_text(const char* a, const char* ae, const char* b, const char* be, uint32_t flags) {
    int r;
    if (flags & SORT_N) {
        r = compare_numbers(a, ae, b, be);
    } else if (!(flags & (SORT_D | SORT_I | SORT_F))) {
        r = compare_text(a, static_cast<size_t>(ae - a), b, static_cast<size_t>(be - b));
    } else {
        r = 0;
        for (;;) {
            while (a < ae && ignored(static_cast<unsigned char>(*a), flags)) a++;
            while (b < be && ignored(static_cast<unsigned char>(*b), flags)) b++;
            if (a == ae || b == be) {
                r = (a != ae) - (b != be);
                break;
            }
            int x = static_cast<unsigned char>(*a++), y = static_cast<unsigned char>(*b++);
            if (flags & SORT_F) {
                x = toupper(x);
                y = toupper(y);
            }
            if (x != y) {
                r = x - y;
                break;
            }
        }
    }
    return (flags & SORT_R) ? -r : r;
}

// Keys only, without the whole-line fallback (what -u groups by).
static int compare_keys(const sort_line* a, const sort_line* b) {
    if (!keys.empty()) {
        for (const sort_key& k : keys) {
            const char *as, *ae, *bs, *be;
            if (&k == &keys[0]) {
                const key_span &x = first_keys[a->index], &y = first_keys[b->index];
                as = a->text + x.start, ae = a->text + x.end, bs = b->text + y.start, be = b->text + y.end;
            } else {
                key_range(k, a->text, a->length, &as, &ae);
                key_range(k, b->text, b->length, &bs, &be);
            }
            int r = compare_key_text(as, ae, bs, be, k.flags);
            if (r) return r;
        }
        return 0;
    }
    int r = numeric ? compare_numbers(a->text, a->text + a->length, b->text, b->text + b->length)
                    : compare_text(a->text, a->length, b->text, b->length);
    return reverse ? -r : r;
}

static int compare_lines(const sort_line* a, const sort_line* b) {
    int r = compare_keys(a, b);
    // Equal keys: the whole lines decide, reversed by -r only.
    if (r == 0 && (numeric || !keys.empty()) && !stable) {
        r = compare_text(a->text, a->length, b->text, b->length);
        if (reverse) r = -r;
    }
    return r;
}

// ---- sorting ----
// The executable is built for size; the sort itself for speed.
#define SORT_HOT __attribute__((optimize("O2")))

// The whole order: key, then the lines, then input order. The keys of two
// lines are only compared inside one radix bucket, where they were taken at
// the same depth.
SORT_HOT static inline bool sorts_before(const sort_line& a, const sort_line& b) {
    if (a.key != b.key) return a.key < b.key;
    int r = compare_lines(&a, &b);
    return r < 0 || (r == 0 && a.index < b.index);
}

SORT_HOT static void sort_by_comparing(sort_line* lines, size_t n) {
    std::sort(lines, lines + n, [](const sort_line& a, const sort_line& b) { return sorts_before(a, b); });
}

// The next eight bytes from DEPTH on as the key (byte order only).
SORT_HOT static bool take_keys_at(sort_line* lines, size_t n, size_t depth) {
    bool any_left = false;
    for (size_t i = 0; i < n; i++) {
        size_t length = lines[i].length;
        any_left |= length > depth;
        uint64_t key = length > depth ? prefix_key(lines[i].text + depth, length - depth) : 0;
        lines[i].key = reverse ? ~key : key;
    }
    return any_left;
}

struct radix_task {
    size_t start, count;
    size_t depth;   // bytes of the lines the keys start at
    bool by_bytes;  // the keys are bytes of the whole line
};

// Whether the -k keys of all N lines compare equal.
static bool keys_all_equal(const sort_line* lines, size_t n) {
    for (size_t i = 1; i < n; i++)
        if (compare_keys(&lines[0], &lines[i]) != 0) return false;
    return true;
}

// Most significant byte first: lines are spread into 256 buckets by one
// byte of their keys, and each bucket is spread again by the next byte, so
// most lines are never compared at all. A bucket whose keys are exhausted
// takes the next eight bytes of its lines (byte order); one whose -k keys
// are all equal is ordered by the whole lines (or already is, with -s);
// others are compared in full. Small buckets are compared directly. The tasks wait
// in a list, not on the stack, so the depth of the input cannot overflow it.
SORT_HOT static void radix_sort(sort_line* lines, size_t count, bool by_bytes) {
    constexpr size_t small = 32;
    // Not value-initialised: every record is written before it is read.
    std::unique_ptr<sort_line[]> scratch(new sort_line[count > small ? count : 0]);
    std::vector<radix_task> tasks = {{0, count, 0, by_bytes}};
    while (!tasks.empty()) {
        radix_task task = tasks.back();
        tasks.pop_back();
        sort_line* a = lines + task.start;
        size_t n = task.count;
        for (;;) {
            if (n <= small) {
                sort_by_comparing(a, n);
                break;
            }
            // The highest byte in which the keys differ.
            uint64_t first = a[0].key, differ = 0;
            for (size_t i = 1; i < n; i++) differ |= a[i].key ^ first;
            if (differ == 0) {
                if (!task.by_bytes && keys_all_equal(a, n)) {
                    if (stable) break;  // the buckets keep input order
                    task.by_bytes = true;
                    task.depth = 0;
                    if (take_keys_at(a, n, 0)) continue;
                } else if (task.by_bytes && take_keys_at(a, n, task.depth += 8)) {
                    continue;
                }
                sort_by_comparing(a, n);
                break;
            }
            unsigned shift = (63 - static_cast<unsigned>(__builtin_clzll(differ))) & ~7u;
            size_t counts[256] = {};
            for (size_t i = 0; i < n; i++) counts[(a[i].key >> shift) & 255]++;
            size_t offsets[256], total = 0;
            for (unsigned b = 0; b < 256; b++) {
                offsets[b] = total;
                total += counts[b];
            }
            // Only the bytes below this one still order a bucket: the others
            // are cleared so that the next round looks below them.
            uint64_t below = shift ? (1ull << shift) - 1 : 0;
            for (size_t i = 0; i < n; i++) {
                sort_line line = a[i];
                size_t& slot = offsets[(line.key >> shift) & 255];
                line.key &= below;
                scratch[slot++] = line;
            }
            memcpy(a, scratch.get(), n * sizeof(sort_line));
            size_t start = 0;
            for (unsigned b = 0; b < 256; b++) {
                if (counts[b] > 1) tasks.push_back({task.start + start, counts[b], task.depth, task.by_bytes});
                start += counts[b];
            }
            break;
        }
    }
}

// ---- options ----

static uint32_t key_flag(char c) {
    switch (c) {
    case 'b': return SORT_B;
    case 'd': return SORT_D;
    case 'f': return SORT_F;
    case 'i': return SORT_I;
    case 'n': return SORT_N;
    case 'r': return SORT_R;
    default: return 0;
    }
}

// One position: field, optional ".char", then ordering letters.
static const char* parse_position(const char* p, const char* whole, unsigned* field, unsigned* character,
                                  uint32_t* flags, bool is_start) {
    char* end;
    unsigned long f = strtoul(p, &end, 10);
    // The upper bound also catches overflow, for which strtoul returns ULONG_MAX.
    if (end == p || f == 0 || f > 0xffffff) die("invalid key '%s'", whole);
    *field = static_cast<unsigned>(f);
    p = end;
    *character = is_start ? 1 : 0;
    if (*p == '.') {
        unsigned long c = strtoul(p + 1, &end, 10);
        if (end == p + 1 || (is_start && c == 0) || c > 0xffffff) die("invalid key '%s'", whole);
        *character = static_cast<unsigned>(c);
        p = end;
    }
    for (; *p && *p != ','; p++) {
        uint32_t flag = key_flag(*p);
        if (!flag) die("invalid key '%s'", whole);
        *flags |= flag;
    }
    return p;
}

static void add_key(const char* text, uint32_t global_flags) {
    sort_key k = {};
    uint32_t own = 0, end_own = 0;
    const char* p = parse_position(text, text, &k.start_field, &k.start_char, &own, true);
    if (*p == ',') {
        p = parse_position(p + 1, text, &k.end_field, &k.end_char, &end_own, false);
        k.blanks_at_end = end_own & SORT_B;
    }
    own |= end_own & ~SORT_B;
    // A key without ordering letters of its own takes the global ones.
    k.flags = (own | (end_own & SORT_B)) ? own : global_flags;
    if (!(own | end_own)) k.blanks_at_end = global_flags & SORT_B;
    keys.push_back(k);
}

// ---- output ----

static char output_block[65536];
static size_t output_used;

static void flush_output() {
    fwrite_unlocked(output_block, 1, output_used, stdout);
    output_used = 0;
}

SORT_HOT static void put_line(const sort_line& line, char delimiter) {
    if (output_used + line.length + 1 > sizeof output_block) {
        flush_output();
        if (line.length + 1 > sizeof output_block) {
            fwrite_unlocked(line.text, 1, line.length, stdout);
            putchar_unlocked(delimiter);
            return;
        }
    }
    memcpy(output_block + output_used, line.text, line.length);
    output_used += line.length;
    output_block[output_used++] = delimiter;
}

struct sort_input {
    const char* name;
    size_t first_line;
};

int sort_main(int, char** argv) {
    exit_failure_code = 2;
    char *buffer_size = nullptr, *temp_dir = nullptr, *output_name = nullptr, *separator_text = nullptr;
    text_list* key_texts = nullptr;
    option_rules = "o--o:t--t:k::";
    uint32_t opts = parse_options(argv, sort_spec, &buffer_size, &temp_dir, &output_name, &key_texts, &separator_text);
    if (opts & (SORT_G | SORT_MONTH)) die("unknown sort type");
    stable = opts & SORT_S;
    if (opts & SORT_T) {
        if (strlen(separator_text) != 1) die("bad field separator '%s'", separator_text);
        separator = static_cast<unsigned char>(separator_text[0]);
    }
    uint32_t global_flags = opts & ordering_flags;
    for (text_list* k = key_texts; k; k = k->next) add_key(k->text, global_flags);
    // Ordering letters without -k apply to the whole line as one key.
    if (keys.empty() && (global_flags & (SORT_B | SORT_D | SORT_F | SORT_I))) add_key("1", global_flags);
    numeric = (opts & SORT_N) && keys.empty();
    reverse = opts & SORT_R;
    bool by_bytes = !numeric && keys.empty();
    char delimiter = (opts & SORT_Z) ? '\0' : '\n';

    std::vector<sort_line> lines;
    std::vector<sort_input> inputs;
    for (argv = operands_or_standard_input(argv + optind); *argv; argv++) {
        int fd = open_input_or_die(*argv);
        size_t size;
        char* data = read_whole_fd_alloc(fd, &size);
        if (!data) die_errno("%s", *argv);
        close_input(fd);
        inputs.push_back({*argv, lines.size()});
        const char* p = data;
        const char* end = data + size;
        // Room for exactly this file's lines: the records weigh more than the text.
        size_t more = 1;
        for (const char* q = p; (q = static_cast<const char*>(memchr(q, delimiter, static_cast<size_t>(end - q)))); q++)
            more++;
        lines.reserve(lines.size() + more);
        if (!keys.empty()) first_keys.reserve(lines.size() + more);
        while (p < end) {
            const char* stop = static_cast<const char*>(memchr(p, delimiter, static_cast<size_t>(end - p)));
            if (!stop) stop = end;
            uint32_t length = static_cast<uint32_t>(stop - p);
            lines.push_back({line_key(p, length, by_bytes), p, length, static_cast<uint32_t>(lines.size())});
            p = stop + 1;
        }
    }
    size_t count = lines.size();

    if (opts & (SORT_C | SORT_QUIET_CHECK)) {
        // Checking only: the first line out of order is reported (not with -C).
        for (size_t i = 1; i < count; i++) {
            // With -u, equal keys are out of order even where the lines differ.
            int r = compare_lines(&lines[i - 1], &lines[i]);
            if (r > 0 || ((opts & SORT_U) && compare_keys(&lines[i - 1], &lines[i]) == 0)) {
                if (opts & SORT_QUIET_CHECK) return 1;
                size_t in = inputs.size() - 1;
                while (in > 0 && inputs[in].first_line > i) in--;
                report_error("%s:%zu: disorder: %.*s", inputs[in].name, i - inputs[in].first_line + 1,
                             static_cast<int>(lines[i].length), lines[i].text);
                return 1;
            }
        }
        return 0;
    }

    radix_sort(lines.data(), count, by_bytes);

    // -o is applied only now, so the output may be one of the inputs.
    if (opts & SORT_O) {
        int fd = checked_open(output_name, O_WRONLY | O_CREAT | O_TRUNC);
        checked_dup2(fd, STDOUT_FILENO);
        if (fd != STDOUT_FILENO) close(fd);
    }
    for (size_t i = 0; i < count; i++) {
        if ((opts & SORT_U) && i > 0 && compare_keys(&lines[i - 1], &lines[i]) == 0) {
            lines[i] = lines[i - 1];  // the run keeps its first line for later comparisons
            continue;
        }
        // The lines are all over the input by now: fetch ahead.
        if (i + 8 < count) __builtin_prefetch(lines[i + 8].text);
        put_line(lines[i], delimiter);
    }
    flush_output();
    flush_stdout_checked_and_exit(0);
}
