// Mode texts: octal and symbolic forms for chmod-like tools, and ls-style text.
#include "common/modes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Each class owns its rwx bits and one special bit, so masking with it sorts out "s": 06000 from
// "u+s" is cut to 04000, and from "g+s" to 02000.
static mode_t class_mask(char letter) {
    switch (letter) {
    case 'a': return 07777;
    case 'u': return 04700;
    case 'g': return 02070;
    // The sticky bit belongs to the others class, so "o+t" means something.
    case 'o': return 01007;
    }
    return 0;
}

// Bits of one class copied to all three: "g=u" takes u's rwx for every class.
static mode_t copied_class_bits(mode_t mode, char letter) {
    // For mode 0640 and 'g' this is 040, which widens to 0444; the caller then trims it to the
    // classes named. Set-id and sticky bits are not copied.
    mode_t bits = mode & 0777 & class_mask(letter);
    mode_t result = 0;
    if (bits & 0444) result |= 0444;
    if (bits & 0222) result |= 0222;
    if (bits & 0111) result |= 0111;
    return result;
}

static mode_t current_umask() {
    // umask can only be read by setting it, so the old value is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

static bool is_operator(char c) { return c == '+' || c == '-' || c == '='; }

bool parse_mode(const char* text, mode_t* mode) {
    if (*text >= '0' && *text <= '7') {
        char* end;
        errno = 0;
        unsigned long value = strtoul(text, &end, 8);
        if (*end || errno || value > 07777) return false;
        *mode = (*mode & S_IFMT) | static_cast<mode_t>(value);
        return true;
    }
    mode_t result = *mode;
    bool umask_known = false;
    mode_t umask_bits = 0;
    const char* p = text;
    while (*p) {
        if (*p == ',') {
            p++;
            continue;
        }
        mode_t who = 0;
        for (; *p && strchr("augo", *p); p++) who |= class_mask(*p);
        if (!is_operator(*p)) return false;
        while (is_operator(*p)) {
            char op = *p++;
            mode_t bits = 0;
            if (*p && strchr("ugo", *p)) {
                bits = copied_class_bits(result, *p++);
            } else {
                for (; *p && strchr("rwxXst", *p); p++) {
                    switch (*p) {
                    case 'r': bits |= 0444; break;
                    case 'w': bits |= 0222; break;
                    case 'x': bits |= 0111; break;
                    case 'X':
                        if ((result & 0111) || S_ISDIR(result)) bits |= 0111;
                        break;
                    case 's': bits |= 06000; break;
                    case 't': bits |= 01000; break;
                    }
                }
            }
            if (op == '=') result &= ~(who ? who : 07777);
            if (who) {
                bits &= who;
            } else {
                if (!umask_known) {
                    umask_bits = current_umask();
                    umask_known = true;
                }
                bits &= ~umask_bits & 07777;
            }
            if (op == '-') result &= ~bits;
            else result |= bits;
        }
        if (*p && *p != ',') return false;
    }
    *mode = result;
    return true;
}

const char* mode_text(mode_t mode) {
    static char text[11];
    // Indexed by the four file type bits: a directory, 040000, gives 4 and so 'd'.
    static constexpr char type_letters[] = "?pc?d?b?-?l?s???";
    static constexpr char rwx[] = "rwx";
    text[0] = type_letters[(mode >> 12) & 0xf];
    for (int i = 0; i < 9; i++) text[1 + i] = (mode & (0400 >> i)) ? rwx[i % 3] : '-';
    // Set-id and sticky bits take the execute place of their class.
    static constexpr struct {
        mode_t bit;
        int position;
        char lower;
    } specials[] = {{S_ISUID, 3, 's'}, {S_ISGID, 6, 's'}, {S_ISVTX, 9, 't'}};
    for (const auto& special : specials) {
        if (!(mode & special.bit)) continue;
        bool executable = text[special.position] == 'x';
        // A capital shows that the execute bit is missing: 04755 gives "-rws" at the front if the
        // file is regular, 04644 gives "-rwS".
        text[special.position] = executable ? special.lower : static_cast<char>(special.lower - 'a' + 'A');
    }
    text[10] = '\0';
    return text;
}
