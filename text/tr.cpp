// tr: translate, delete or squeeze bytes.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "common/options.h"
#include "common/strings.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"

constexpr char tr_spec[] = "+Ccds";
constexpr uint32_t TR_BIG_C = option_bit(tr_spec, 'C'), TR_C = option_bit(tr_spec, 'c'),
                   TR_D = option_bit(tr_spec, 'd'), TR_S = option_bit(tr_spec, 's');

static unsigned char decode_escape(const char** cursor) { return static_cast<unsigned char>(parse_escape(cursor)); }

// Character classes, so the common [:lower:] [:upper:] does not turn into
// its letters taken one by one.
static constexpr struct {
    const char* name;
    int (*test)(int);
} character_classes[] = {
    {"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
    {"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
    {"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit},
};

// A "[:name:]" at p: its bytes in ascending order go to out; returns the
// text after it, or null when p holds no class.
static const char* expand_class(const char* p, unsigned char* out, size_t capacity, size_t* n) {
    // A null return leaves *n alone, so expand_set goes on to take the '[' as an ordinary byte; an
    // unknown name such as [:foo:] ends the same way.
    if (p[0] != '[' || p[1] != ':') return nullptr;
    const char* end = strstr(p + 2, ":]");
    if (!end) return nullptr;
    std::string_view name(p + 2, static_cast<size_t>(end - (p + 2)));
    for (const auto& c : character_classes) {
        if (name != c.name) continue;
        for (int v = 0; v < 256 && *n < capacity; v++)
            if (c.test(v)) out[(*n)++] = static_cast<unsigned char>(v);
        return end + 2;
    }
    return nullptr;
}

// One character of a set: an escape or the character itself.
static unsigned char next_char(const char** p) {
    if (**p == '\\' && (*p)[1]) {
        ++*p;
        return decode_escape(p);
    }
    return static_cast<unsigned char>(*(*p)++);
}

// "[c*n]" at p (n octal after a leading 0; none or 0: as often as fills
// SET2 to the length of SET1, done by the caller at *fill_at): returns the
// text after it, or null when p holds none.
struct set_fill {
    size_t at = SIZE_MAX;  // where a "[c*]" stands; SIZE_MAX: none
    unsigned char c = 0;
};

static const char* expand_repeat(const char* p, unsigned char* out, size_t capacity, size_t* n, set_fill* fill) {
    if (p[0] != '[' || !p[1]) return nullptr;
    const char* q = p + 1;
    unsigned char c = next_char(&q);
    if (*q != '*') return nullptr;
    const char* digits = ++q;
    while (*q >= '0' && *q <= '9') q++;
    if (*q != ']') return nullptr;
    unsigned long count = strtoul(digits, nullptr, *digits == '0' ? 8 : 10);
    if (count == 0) *fill = {*n, c};
    for (unsigned long i = 0; i < count && *n < capacity; i++) out[(*n)++] = c;
    return q + 1;
}

// Expands escapes, ranges, classes, "[=c=]" and "[c*n]" into out; returns
// the length. FILL_TO (SET1's length, for SET2) is what a "[c*]" fills up to.
static size_t expand_set(const char* text, unsigned char* out, size_t capacity, size_t fill_to) {
    size_t n = 0;
    set_fill fill;
    const char* p = text;
    while (*p && n < capacity) {
        if (const char* after = expand_class(p, out, capacity, &n)) {
            p = after;
            continue;
        }
        if (const char* after = expand_repeat(p, out, capacity, &n, &fill)) {
            p = after;
            continue;
        }
        // An equivalence class is its one character here.
        if (p[0] == '[' && p[1] == '=' && p[2] && p[3] == '=' && p[4] == ']') {
            out[n++] = static_cast<unsigned char>(p[2]);
            p += 5;
            continue;
        }
        unsigned char c = next_char(&p);
        if (*p == '-' && p[1]) {
            p++;
            unsigned char last = next_char(&p);
            for (unsigned v = c; v <= last && n < capacity; v++) out[n++] = static_cast<unsigned char>(v);
            continue;
        }
        out[n++] = c;
    }
    if (fill.at != SIZE_MAX && fill_to > n) {
        size_t extra = fill_to - n < capacity - n ? fill_to - n : capacity - n;
        memmove(out + fill.at + extra, out + fill.at, n - fill.at);
        memset(out + fill.at, fill.c, extra);
        n += extra;
    }
    return n;
}

int tr_main(int, char** argv) {
    uint32_t opts = parse_options(argv, tr_spec);
    argv += optind;
    if (!argv[0]) show_usage_and_exit();
    static unsigned char set1[65536], set2[65536];
    size_t n1 = expand_set(argv[0], set1, sizeof set1, 0);
    bool in_set1[256] = {};
    bool in_set2[256] = {};
    for (size_t i = 0; i < n1; i++) in_set1[set1[i]] = true;
    if (opts & (TR_C | TR_BIG_C)) {
        n1 = 0;
        for (unsigned v = 0; v < 256; v++) {
            bool was = in_set1[v];
            in_set1[v] = !was;
            if (!was) set1[n1++] = static_cast<unsigned char>(v);
        }
    }
    size_t n2 = 0;
    bool have_set2 = argv[1] != nullptr;
    if (have_set2) n2 = expand_set(argv[1], set2, sizeof set2, n1);
    for (size_t i = 0; i < n2; i++) in_set2[set2[i]] = true;

    unsigned char map[256];
    for (unsigned v = 0; v < 256; v++) map[v] = static_cast<unsigned char>(v);
    bool deleting = opts & TR_D;
    bool squeezing = opts & TR_S;
    if (have_set2 && !deleting) {
        if (n2 == 0) die("STRING2 cannot be empty");
        // SET1 beyond the end of SET2 maps to SET2's last byte.
        for (size_t i = 0; i < n1; i++) map[set1[i]] = set2[i < n2 ? i : n2 - 1];
    }

    static char in[65536], out[65536];
    int last = -1;
    for (;;) {
        ssize_t got = read_retrying(STDIN_FILENO, in, sizeof in);
        if (got == 0) break;
        if (got < 0) die_errno("read error");
        size_t w = 0;
        if (!deleting && !squeezing) {
            // Plain translation: one table look-up per byte.
            for (ssize_t i = 0; i < got; i++) out[i] = static_cast<char>(map[static_cast<unsigned char>(in[i])]);
            w = static_cast<size_t>(got);
        }
        for (ssize_t i = 0; i < got && (deleting || squeezing); i++) {
            unsigned char c = static_cast<unsigned char>(in[i]);
            if (deleting && in_set1[c]) continue;
            unsigned char t = map[c];
            if (squeezing && t == last && (in_set1[c] || (last >= 0 && in_set2[last]))) continue;
            out[w++] = static_cast<char>(t);
            last = t;
        }
        if (w && write_all(STDOUT_FILENO, out, w) != static_cast<ssize_t>(w)) die_errno("write error");
    }
    return 0;
}
