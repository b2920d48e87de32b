// stat: file and file-system status, long or terse.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <ctime>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/accounts.h"
#include "common/modes.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr char stat_spec[] = "ftLc:";
constexpr uint32_t STAT_F = option_bit(stat_spec, 'f'), STAT_T = option_bit(stat_spec, 't'),
                   STAT_L = option_bit(stat_spec, 'L'), STAT_C = option_bit(stat_spec, 'c');

// The -c format of this run, or null.
const char* format;

struct magic_name {
    uint32_t magic;
    const char* name;
};

// Searched from the top, the first match winning. Several numbers may share a name, as 0x9660,
// 0x4000 and 0x4004 do, but a number listed twice would only show its first name.
constexpr magic_name file_system_names[] = {
    {0xadff, "affs"},
    {0x1cd1, "devpts"},
    {0x137d, "ext"},
    {0xef51, "ext2"},
    {0xef53, "ext2/ext3"},
    {0x3153464a, "jfs"},
    {0x58465342, "xfs"},
    {0xf995e849, "hpfs"},
    {0x9660, "isofs"},
    {0x4000, "isofs"},
    {0x4004, "isofs"},
    {0x137f, "minix"},
    {0x138f, "minix (30 char.)"},
    {0x2468, "minix v2"},
    {0x2478, "minix v2 (30 char.)"},
    {0x4d44, "msdos"},
    {0x4006, "fat"},
    {0x564c, "novell"},
    {0x6969, "nfs"},
    {0x9fa0, "proc"},
    {0x517b, "smb"},
    {0x12ff7b4, "xenix"},
    {0x12ff7b5, "sysv4"},
    {0x12ff7b6, "sysv2"},
    {0x12ff7b7, "coh"},
    {0x11954, "ufs"},
    {0x12fd16d, "xia"},
    {0x5346544e, "ntfs"},
    {0x1021994, "tmpfs"},
    {0x52654973, "reiserfs"},
    {0x28cd3d45, "cramfs"},
    {0x7275, "romfs"},
    {0x858458f6, "romfs"},
    {0x73717368, "squashfs"},
    {0x62656572, "sysfs"},
};

// Compares the low 32 bits only. f_type can be a signed type, and a value with its top bit set,
// such as 0xf995e849, may arrive sign-extended to 64 bits; without the cast it would miss its
// entry. Returns a literal, never null.
const char* file_system_name(unsigned long magic) {
    for (const auto& entry : file_system_names)
        if (entry.magic == static_cast<uint32_t>(magic)) return entry.name;
    return "UNKNOWN";
}

// Names the type from the mode bits; the size matters for a regular file alone. The result is a
// literal, not to be freed.
const char* file_type_text(const struct stat& st) {
    mode_t m = st.st_mode;
    if (S_ISREG(m)) return st.st_size == 0 ? "regular empty file" : "regular file";
    if (S_ISDIR(m)) return "directory";
    if (S_ISBLK(m)) return "block special file";
    if (S_ISCHR(m)) return "character special file";
    if (S_ISFIFO(m)) return "fifo";
    if (S_ISLNK(m)) return "symbolic link";
    if (S_ISSOCK(m)) return "socket";
    return "weird file";
}

// Local time for the long listing, with the fraction printed as fixed zeros because only whole
// seconds are passed in. The text lives in one static buffer that the next call overwrites, so two
// results cannot be used in a single printf. A time that cannot be broken down or formatted is
// shown as its plain count of seconds.
const char* time_text(time_t when) {
    static char text[64];
    struct tm tm;
    if (!localtime_r(&when, &tm) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.000000000", &tm))
        snprintf(text, sizeof text, "%lld", static_cast<long long>(when));
    return text;
}

// "%Y-%m-%d %H:%M:%S.nnnnnnnnn +zzzz", as the classic tool's %x %y %z.
std::string exact_time_text(const struct timespec& when) {
    struct tm tm;
    char text[80];
    // This fallback has no dot, so shaped() finds no decimals in it and fills up with zeros.
    if (!localtime_r(&when.tv_sec, &tm) || !strftime(text, 32, "%Y-%m-%d %H:%M:%S", &tm))
        return std::to_string(static_cast<long long>(when.tv_sec));
    // strftime knows nothing of nanoseconds, so the text is built in three steps: date and time,
    // the dot with nine digits, then the zone. %09ld keeps leading zeros: 5000 ns is .000005000.
    size_t length = strlen(text);
    snprintf(text + length, sizeof text - length, ".%09ld", when.tv_nsec);
    length = strlen(text);
    strftime(text + length, sizeof text - length, " %z", &tm);
    return text;
}

std::string quoted(const char* text) { return std::string("'") + text + "'"; }

// Creation time, where the file system keeps one.
bool birth_time(const char* path, bool follow, struct timespec* when) {
    struct statx sx;
    // statx can succeed and still not have filled in the birth time, so the returned mask is
    // checked as well. On false *when is left untouched.
    if (statx(AT_FDCWD, path, follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return false;
    *when = {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    return true;
}

// One -c directive about a file; an unknown one shows as "?".
std::string file_field(char directive, const char* path, const struct stat& st, bool follow) {
    char buf[64];
    // The parameter widens each value to unsigned long long, which is why the forms say ll
    // whatever the field's own type is. The result is a copy, so buf can be used again.
    auto number = [&](const char* form, unsigned long long value) {
        snprintf(buf, sizeof buf, form, value);
        return std::string(buf);
    };
    struct timespec born;
    switch (directive) {
    // Without the type bits: a mode of 0100644 shows as 644, whereas %f gives the whole mode in
    // hex, 81a4.
    case 'a': return number("%llo", st.st_mode & 07777);
    case 'A': return mode_text(st.st_mode);
    case 'b': return number("%llu", static_cast<unsigned long long>(st.st_blocks));
    // st_blocks counts units of 512 bytes, whatever the file system's own block size.
    case 'B': return "512";
    case 'd': return number("%llu", st.st_dev);
    case 'D': return number("%llx", st.st_dev);
    case 'f': return number("%llx", st.st_mode);
    case 'F': return file_type_text(st);
    case 'g': return number("%llu", st.st_gid);
    case 'G': {
        const group_record* group = group_by_gid(st.st_gid);
        return group ? group->name : "UNKNOWN";
    }
    case 'h': return number("%llu", st.st_nlink);
    case 'i': return number("%llu", st.st_ino);
    case 'n': return path;
    case 'N': {
        std::string text = quoted(path);
        // Null for anything but a link; then the quoted path stands alone, and free accepts the
        // null.
        char* target = S_ISLNK(st.st_mode) ? read_link_alloc(path) : nullptr;
        if (target) text += " -> " + quoted(target);
        free(target);
        return text;
    }
    case 'o': return number("%llu", static_cast<unsigned long long>(st.st_blksize));
    case 's': return number("%llu", static_cast<unsigned long long>(st.st_size));
    case 't': return number("%llx", major(st.st_rdev));
    case 'T': return number("%llx", minor(st.st_rdev));
    case 'u': return number("%llu", st.st_uid);
    case 'U': {
        const user_record* user = user_by_uid(st.st_uid);
        return user ? user->name : "UNKNOWN";
    }
    // Where no birth time is kept the text is "-" here and "0" for %W. shaped() finds no dot in
    // "-", so %.3W gives 0.000.
    case 'w': return birth_time(path, follow, &born) ? exact_time_text(born) : "-";
    case 'W':
        return birth_time(path, follow, &born) ? number("%llu", static_cast<unsigned long long>(born.tv_sec)) : "0";
    case 'x': return exact_time_text(st.st_atim);
    case 'X': return number("%llu", static_cast<unsigned long long>(st.st_atime));
    case 'y': return exact_time_text(st.st_mtim);
    case 'Y': return number("%llu", static_cast<unsigned long long>(st.st_mtime));
    case 'z': return exact_time_text(st.st_ctim);
    case 'Z': return number("%llu", static_cast<unsigned long long>(st.st_ctime));
    default: return "?";
    }
}

// Joins the two ints of f_fsid, the first as the high half. Each goes through uint32_t first, else
// a negative second half would spread ones over the high bits: 1 and -1 give 1ffffffff.
unsigned long long file_system_id(const struct statfs& fs) {
    return (static_cast<unsigned long long>(static_cast<uint32_t>(fs.f_fsid.__val[0])) << 32) |
           static_cast<uint32_t>(fs.f_fsid.__val[1]);
}

// One -c directive about a file system.
std::string file_system_field(char directive, const char* path, const struct statfs& fs) {
    char buf[64];
    auto number = [&](const char* form, unsigned long long value) {
        snprintf(buf, sizeof buf, form, value);
        return std::string(buf);
    };
    switch (directive) {
    // Blocks an ordinary user may still take; %f counts all the free ones, with those kept for
    // root.
    case 'a': return number("%llu", static_cast<unsigned long long>(fs.f_bavail));
    case 'b': return number("%llu", static_cast<unsigned long long>(fs.f_blocks));
    case 'c': return number("%llu", static_cast<unsigned long long>(fs.f_files));
    case 'd': return number("%llu", static_cast<unsigned long long>(fs.f_ffree));
    case 'f': return number("%llu", static_cast<unsigned long long>(fs.f_bfree));
    case 'i': return number("%llx", file_system_id(fs));
    case 'l': return number("%llu", static_cast<unsigned long long>(fs.f_namelen));
    case 'n': return path;
    case 's': return number("%llu", static_cast<unsigned long long>(fs.f_bsize));
    case 'S': return number("%llu", static_cast<unsigned long long>(fs.f_frsize));
    case 't': return number("%llx", static_cast<unsigned long long>(fs.f_type));
    case 'T': return file_system_name(static_cast<unsigned long>(fs.f_type));
    default: return "?";
    }
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A directive's text under printf-style flags, width and precision
// ("%-8U", "%05a", "%.9Y"): the precision gives the seconds of %X %Y %Z %W
// that many decimals (taken from the exact time, EXACT), the least digits of
// another number, or the most characters of a text.
std::string shaped(std::string text, const std::string& exact, bool left, bool zeros, int width, int precision) {
    // Decides between least digits and most characters below: %.5s of 42 gives 00042, while %.2U
    // of root gives ro.
    bool number = all_digits(text);
    if (precision >= 0 && !exact.empty()) {
        size_t dot = exact.find('.');
        // Takes the nine digits after the dot and leaves the zone. resize then cuts or fills: of
        // .123456789, precision 3 keeps 123 without rounding and 12 adds three zeros. Precision 0
        // leaves whole seconds with no dot.
        std::string digits = dot == std::string::npos ? "" : exact.substr(dot + 1, 9);
        digits.resize(static_cast<size_t>(precision), '0');
        if (precision > 0) text += "." + digits;
    } else if (precision >= 0 && number) {
        if (text.size() < static_cast<size_t>(precision)) text.insert(0, precision - text.size(), '0');
    } else if (precision >= 0 && text.size() > static_cast<size_t>(precision)) {
        text.resize(static_cast<size_t>(precision));
    }
    if (text.size() < static_cast<size_t>(width)) {
        // Zeros are used just for a plain number without a precision: %05a of 644 is 00644, but
        // %05U of root gets a space. With the - flag the padding goes on the right and is made of
        // spaces.
        size_t pad = static_cast<size_t>(width) - text.size();
        if (left) text.append(pad, ' ');
        else text.insert(0, pad, zeros && number && precision < 0 ? '0' : ' ');
    }
    return text;
}

// The -c format with each %-directive replaced; "%%" is "%", a "%" at the
// end stays itself. Then a newline. TIMES: the field function knows the
// exact times (%x %y %z %w) of the seconds (%X %Y %Z %W).
template <typename Field>
void print_format(Field field, bool times) {
    std::string out;
    for (const char* p = format; *p; p++) {
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        if (*++p == '%') {
            out += '%';
            continue;
        }
        // Points back at the %, so that a directive cut off by the end of the format can be
        // printed as written.
        const char* start = p - 1;
        bool left = false, zeros = false;
        // The test of *p comes first because strchr also finds the terminating null. The flags #,
        // +, space and ' are accepted but change nothing.
        for (; *p && strchr("-0#+ '", *p); p++) {
            if (*p == '-') left = true;
            if (*p == '0') zeros = true;
        }
        // Precision -1 means none was given, which differs from 0: %.0U leaves an empty text, %U
        // the whole name.
        int width = 0, precision = -1;
        bool bare_dot = false;  // "%.Y": all nine decimals
        for (; *p >= '0' && *p <= '9'; p++) width = width * 10 + (*p - '0');
        if (*p == '.') {
            bare_dot = p[1] < '0' || p[1] > '9';
            for (precision = 0, p++; *p >= '0' && *p <= '9'; p++) precision = precision * 10 + (*p - '0');
        }
        // The format ended inside a directive, as in "%-8". Leaving the loop here matters, as its
        // p++ would step past the terminating null.
        if (!*p) {
            out += start;
            break;
        }
        bool seconds = times && strchr("WXYZ", *p);
        if (seconds && bare_dot) precision = 9;
        // The lower-case directive carries the fraction for its upper-case partner, so X asks the
        // field function for x as well. For other directives exact stays empty, and shaped() takes
        // the precision as digits or characters.
        std::string exact = seconds ? field(static_cast<char>(*p - 'A' + 'a')) : "";
        out += shaped(field(*p), exact, left, zeros, width, precision);
    }
    out += '\n';
    fwrite(out.data(), 1, out.size(), stdout);
}

bool show_file(const char* path, uint32_t opts) {
    struct stat st;
    bool follow = opts & STAT_L;
    // Without -L a link is described itself, not what it leads to. The same choice is handed on to
    // birth_time, so that both speak of one file.
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
        report_error_errno("can't stat '%s'", path);
        return false;
    }
    if (format) {
        print_format([&](char directive) { return file_field(directive, path, st, follow); }, true);
        return true;
    }
    if (opts & STAT_T) {
        printf("%s %llu %llu %lx %lu %lu %llx %llu %lu %lx %lx %lu %lu %lu %lu\n", path,
               static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_blocks),
               static_cast<unsigned long>(st.st_mode), static_cast<unsigned long>(st.st_uid),
               static_cast<unsigned long>(st.st_gid), static_cast<unsigned long long>(st.st_dev),
               static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long>(st.st_nlink),
               static_cast<unsigned long>(major(st.st_rdev)), static_cast<unsigned long>(minor(st.st_rdev)),
               static_cast<unsigned long>(st.st_atime), static_cast<unsigned long>(st.st_mtime),
               static_cast<unsigned long>(st.st_ctime), static_cast<unsigned long>(st.st_blksize));
        return true;
    }
    char* target = S_ISLNK(st.st_mode) ? read_link_alloc(path) : nullptr;
    if (target) printf("  File: '%s' -> '%s'\n", path, target);
    else printf("  File: '%s'\n", path);
    free(target);
    // The device is shown twice, in hex and in decimal: 0x801 gives 801h/2049d.
    printf("  Size: %-10llu\tBlocks: %-10llu IO Block: %-6lu %s\nDevice: %llxh/%llud\tInode: %-10llu  Links: %-5lu",
           static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_blocks),
           static_cast<unsigned long>(st.st_blksize), file_type_text(st), static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
           static_cast<unsigned long>(st.st_nlink));
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
        printf(" Device type: %lx,%lx\n", static_cast<unsigned long>(major(st.st_rdev)),
               static_cast<unsigned long>(minor(st.st_rdev)));
    else putchar('\n');
    const user_record* user = user_by_uid(st.st_uid);
    // The name is copied before the group is looked up, so the line printed below does not depend
    // on the user record outliving that call. A name over 63 characters is cut.
    char user_name[64];
    snprintf(user_name, sizeof user_name, "%s", user ? user->name : "UNKNOWN");
    const group_record* group = group_by_gid(st.st_gid);
    printf("Access: (%04lo/%10.10s)  Uid: (%5lu/%8s)   Gid: (%5lu/%8s)\n",
           static_cast<unsigned long>(st.st_mode & 07777), mode_text(st.st_mode), static_cast<unsigned long>(st.st_uid),
           user_name, static_cast<unsigned long>(st.st_gid), group ? group->name : "UNKNOWN");
    // One printf for each time, because time_text reuses its buffer.
    printf("Access: %s\n", time_text(st.st_atime));
    printf("Modify: %s\n", time_text(st.st_mtime));
    printf("Change: %s\n", time_text(st.st_ctime));
    return true;
}

// Chooses the form as show_file does: -c before -t before the long one. statfs follows symbolic
// links by itself, so -L makes no difference here.
bool show_file_system(const char* path, uint32_t opts) {
    struct statfs fs;
    if (statfs(path, &fs) != 0) {
        report_error_errno("can't read file system information for '%s'", path);
        return false;
    }
    if (format) {
        print_format([&](char directive) { return file_system_field(directive, path, fs); }, false);
        return true;
    }
    unsigned long long id = file_system_id(fs);
    if (opts & STAT_T) {
        printf("%s %llx %lu ", path, id, static_cast<unsigned long>(fs.f_namelen));
        printf("%lx ", static_cast<unsigned long>(fs.f_type));
        printf("%lu %llu %llu %llu %llu %llu\n", static_cast<unsigned long>(fs.f_bsize),
               static_cast<unsigned long long>(fs.f_blocks), static_cast<unsigned long long>(fs.f_bfree),
               static_cast<unsigned long long>(fs.f_bavail), static_cast<unsigned long long>(fs.f_files),
               static_cast<unsigned long long>(fs.f_ffree));
        return true;
    }
    printf("  File: \"%s\"\n    ID: %-8llx Namelen: %-7lu ", path, id, static_cast<unsigned long>(fs.f_namelen));
    printf("Type: %s\n", file_system_name(static_cast<unsigned long>(fs.f_type)));
    printf(
        "Block size: %-10lu\nBlocks: Total: %-10llu Free: %-10llu Available: %llu\nInodes: Total: %-10llu Free: "
        "%llu\n",
        static_cast<unsigned long>(fs.f_bsize), static_cast<unsigned long long>(fs.f_blocks),
        static_cast<unsigned long long>(fs.f_bfree), static_cast<unsigned long long>(fs.f_bavail),
        static_cast<unsigned long long>(fs.f_files), static_cast<unsigned long long>(fs.f_ffree));
    return true;
}

}  // namespace

int stat_main(int, char** argv) {
    option_rules = "-1";
    option_long_names = "cformat\0";
    char* format_arg = nullptr;
    uint32_t opts = parse_options(argv, stat_spec, &format_arg);
    // format stays null without -c, and the show functions go by that when they choose a form.
    if (opts & STAT_C) format = format_arg;
    int status = 0;
    for (argv += optind; *argv; argv++) {
        bool ok = (opts & STAT_F) ? show_file_system(*argv, opts) : show_file(*argv, opts);
        if (!ok) status = 1;
    }
    flush_stdout_checked_and_exit(status);
}
