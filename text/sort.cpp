// sort: order all lines of all inputs.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"

constexpr char sort_spec[] = "ngMucszbrdfimS:T:o:k:t:";
constexpr uint32_t SORT_N = option_bit(sort_spec, 'n'), SORT_G = option_bit(sort_spec, 'g'),
                   SORT_MONTH = option_bit(sort_spec, 'M'), SORT_U = option_bit(sort_spec, 'u'),
                   SORT_C = option_bit(sort_spec, 'c'), SORT_S = option_bit(sort_spec, 's'),
                   SORT_Z = option_bit(sort_spec, 'z'), SORT_B = option_bit(sort_spec, 'b'),
                   SORT_R = option_bit(sort_spec, 'r'), SORT_D = option_bit(sort_spec, 'd'),
                   SORT_F = option_bit(sort_spec, 'f'), SORT_I = option_bit(sort_spec, 'i'),
                   SORT_O = option_bit(sort_spec, 'o'), SORT_T = option_bit(sort_spec, 't');

// The ordering flags a key may carry (the same bits as the options).
constexpr uint32_t ordering_flags = SORT_N | SORT_B | SORT_R | SORT_D | SORT_F | SORT_I;

struct sort_line {
    const char* text;
    uint64_t key;  // first eight bytes, big-endian, or the number with -n
    uint32_t length;
    uint32_t index;  // input order, for -s
};

// -k F[.C][flags][,F[.C][flags]]; end field 0: to the end of the line.
struct sort_key {
    unsigned start_field, start_char, end_field, end_char;
    uint32_t flags;
    bool blanks_at_end;
};

static bool numeric, reverse, stable;
static sort_key* keys;
static size_t key_count;
static int separator = -1;  // -t, or blank-separated fields

// The leading decimal number as atoi reads it, kept from overflowing.
static int64_t leading_number(const char* p, const char* end) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) p++;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++)
        if (value < (INT64_MAX - 9) / 10) value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

static int compare_text(const char* a, size_t na, const char* b, size_t nb) {
    size_t n = na < nb ? na : nb;
    int r = n ? memcmp(a, b, n) : 0;
    if (r) return r;
    return na < nb ? -1 : na > nb;
}

static int compare_bytes(const sort_line* a, const sort_line* b) {
    if (a->key != b->key) return a->key < b->key ? -1 : 1;
    return compare_text(a->text, a->length, b->text, b->length);
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Start of field f (from 1) of the text, or its end.
static const char* field_start(const char* p, const char* end, unsigned f) {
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
            e = static_cast<size_t>(end - e) > k.end_char ? e + k.end_char : end;
        }
    }
    *from = s;
    *to = e < s ? s : e;
}

// Bytes that -d and -i leave out of the comparison.
static bool ignored(unsigned char c, uint32_t flags) {
    if ((flags & SORT_D) && !(isalnum(c) || is_blank(static_cast<char>(c)))) return true;
    if ((flags & SORT_I) && !(c >= 32 && c < 127)) return true;
    return false;
}

static int compare_key_text(const char* a, const char* ae, const char* b, const char* be, uint32_t flags) {
    int r;
    if (flags & SORT_N) {
        int64_t x = leading_number(a, ae), y = leading_number(b, be);
        r = x < y ? -1 : x > y;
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
    if (key_count) {
        for (size_t i = 0; i < key_count; i++) {
            const char *as, *ae, *bs, *be;
            key_range(keys[i], a->text, a->length, &as, &ae);
            key_range(keys[i], b->text, b->length, &bs, &be);
            int r = compare_key_text(as, ae, bs, be, keys[i].flags);
            if (r) return r;
        }
        return 0;
    }
    if (numeric) {
        int64_t x = static_cast<int64_t>(a->key), y = static_cast<int64_t>(b->key);
        return x < y ? -1 : x > y;
    }
    return compare_bytes(a, b);
}

static int compare_lines(const sort_line* a, const sort_line* b) {
    int r = compare_keys(a, b);
    // Equal keys: the whole lines decide.
    if (r == 0 && (numeric || key_count) && !stable) r = compare_text(a->text, a->length, b->text, b->length);
    if (reverse) r = -r;
    return r;
}

static int compare_for_qsort(const void* pa, const void* pb) {
    const sort_line* a = static_cast<const sort_line*>(pa);
    const sort_line* b = static_cast<const sort_line*>(pb);
    int r = compare_lines(a, b);
    // The C library's qsort need not be stable; input order breaks ties.
    if (r == 0) r = a->index < b->index ? -1 : a->index > b->index;
    return r;
}

static uint64_t prefix_key(const char* p, uint32_t n) {
    uint64_t key = 0;
    for (uint32_t i = 0; i < 8; i++) key = key << 8 | (i < n ? static_cast<unsigned char>(p[i]) : 0);
    return key;
}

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
    keys = static_cast<sort_key*>(checked_realloc(keys, (key_count + 1) * sizeof(sort_key)));
    keys[key_count++] = k;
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
    for (text_list* k = key_texts; k; k = k->next) add_key(k->text, global_flags & ~SORT_R);
    // Ordering letters without -k apply to the whole line as one key.
    if (!key_count && (global_flags & (SORT_B | SORT_D | SORT_F | SORT_I))) add_key("1", global_flags & ~SORT_R);
    numeric = (opts & SORT_N) && !key_count;
    reverse = opts & SORT_R;
    char delimiter = (opts & SORT_Z) ? '\0' : '\n';

    argv += optind;
    argv = operands_or_standard_input(argv);
    sort_line* lines = nullptr;
    size_t count = 0, capacity = 0;
    sort_input* inputs = nullptr;
    size_t input_count = 0;
    for (; *argv; argv++) {
        int fd = open_input_or_die(*argv);
        size_t size;
        char* data = read_whole_fd_alloc(fd, &size);
        if (!data) die_errno("%s", *argv);
        close_input(fd);
        inputs = static_cast<sort_input*>(checked_realloc(inputs, (input_count + 1) * sizeof(sort_input)));
        inputs[input_count++] = {*argv, count};
        const char* p = data;
        const char* end = data + size;
        // Room for exactly this file's lines: the records weigh more than the text.
        size_t more = 1;
        for (const char* q = p; (q = static_cast<const char*>(memchr(q, delimiter, static_cast<size_t>(end - q)))); q++)
            more++;
        if (count + more > capacity) {
            capacity = count + more;
            lines = static_cast<sort_line*>(checked_realloc(lines, capacity * sizeof(sort_line)));
        }
        while (p < end) {
            const char* stop = static_cast<const char*>(memchr(p, delimiter, static_cast<size_t>(end - p)));
            if (!stop) stop = end;
            sort_line& line = lines[count];
            line.text = p;
            line.length = static_cast<uint32_t>(stop - p);
            line.index = static_cast<uint32_t>(count);
            line.key = numeric ? static_cast<uint64_t>(leading_number(p, stop)) : prefix_key(p, line.length);
            count++;
            p = stop + 1;
        }
    }

    if (opts & SORT_C) {
        // Checking only: the first line out of order is reported.
        for (size_t i = 1; i < count; i++) {
            int r = compare_lines(&lines[i - 1], &lines[i]);
            if (r > 0 || (r == 0 && (opts & SORT_U) && compare_keys(&lines[i - 1], &lines[i]) == 0)) {
                size_t in = input_count - 1;
                while (in > 0 && inputs[in].first_line > i) in--;
                report_error("%s:%zu: disorder: %.*s", inputs[in].name, i - inputs[in].first_line + 1,
                             static_cast<int>(lines[i].length), lines[i].text);
                return 1;
            }
        }
        return 0;
    }

    qsort(lines, count, sizeof(sort_line), compare_for_qsort);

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
        fwrite_unlocked(lines[i].text, 1, lines[i].length, stdout);
        putchar_unlocked(delimiter);
    }
    flush_stdout_checked_and_exit(0);
}
