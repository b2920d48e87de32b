// Reading ustar headers one after another, and what is done with members.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fnmatch.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/modes.h"
#include "compression/gzip_io.h"
#include "compression/tar/tar.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// Turns a tar stream, gzipped or not, into one member_header at a time and passes each wanted
// member to the callbacks in archive_reader. read_member_header skips padding, checks a header
// block, gathers pax and GNU long-name members into r.next or r.global, lays those over the plain
// fields, then runs filter, on_header and on_data in that order. r.offset is the position in the
// unpacked stream, and the padding is worked out from it. on_data therefore has to consume exactly
// header.size bytes, as the skip and copy functions at the end do.
constexpr size_t block_size = 512;
constexpr uint64_t largest_extended_header = 1048575;

// Header field offsets and widths.
enum : unsigned {
    NAME = 0,
    MODE = 100,
    UID = 108,
    GID = 116,
    SIZE = 124,
    MTIME = 136,
    CHKSUM = 148,
    TYPEFLAG = 156,
    LINKNAME = 157,
    MAGIC = 257,
    UNAME = 265,
    GNAME = 297,
    DEVMAJOR = 329,
    DEVMINOR = 337,
    PREFIX = 345,
};

// Shared by all callers of drop_unsafe_leading_path: the first name that is cut sets it, and later
// ones are cut silently.
bool dropped_reported;

}  // namespace

// Octal text with leading spaces is tried first: "0000644" and a NUL gives 420, and a blank or
// empty field gives 0. Text that stops at any other byte is taken as base 256 if the top bit of
// the first byte is set; otherwise the run ends.
uint64_t parse_number_field(const unsigned char* field, unsigned width) {
    unsigned i = 0;
    while (i < width && field[i] == ' ') i++;
    uint64_t value = 0;
    while (i < width && field[i] >= '0' && field[i] <= '7') value = value * 8 + (field[i++] - '0');
    if (i == width || field[i] == '\0' || field[i] == ' ') return value;
    if (!(field[0] & 0x80)) die("corrupted octal value in tar header");
    // Bit 6 of the first byte is the sign.
    int64_t number = (field[0] & 0x40) ? -1 : 0;
    // Six value bits come from the first byte and eight from each later one. A negative number is
    // returned as a large unsigned value, which checked_size rejects for sizes and a cast to
    // int64_t restores for mtime.
    number = static_cast<int64_t>((static_cast<uint64_t>(number) << 6) | (field[0] & 0x3f));
    for (i = 1; i < width; i++) number = static_cast<int64_t>((static_cast<uint64_t>(number) << 8) | field[i]);
    return static_cast<uint64_t>(number);
}

namespace {

std::string text_field(const unsigned char* field, size_t width) {
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), width));
}

bool all_read(archive_reader& r, void* buffer, size_t n) {
    return read_all(r.fd, buffer, n) == static_cast<ssize_t>(n);
}

enum : unsigned {
    SET_PATH = 1 << 0,
    SET_LINK_PATH = 1 << 1,
    SET_SIZE = 1 << 2,
    SET_MTIME = 1 << 3,
    SET_ATIME = 1 << 4,
    SET_UID = 1 << 5,
    SET_GID = 1 << 6,
    SET_USER_NAME = 1 << 7,
    SET_GROUP_NAME = 1 << 8,
    SET_SPARSE = 1 << 9,  // GNU's sparse records: the data is a map and pieces, not the file
};

// Nineteen digits at most: 9999999999999999999 still fits in 64 bits, so the loop needs no
// overflow check. Signs, spaces and empty text are refused.
bool parse_decimal(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// "[-]seconds[.fraction]", the fraction kept to the nanosecond.
bool parse_pax_time(std::string_view text, int64_t& seconds, long& nanoseconds) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    size_t dot = text.find('.');
    uint64_t whole;
    // Half the int64_t range leaves room for the negation and the extra decrement below.
    if (!parse_decimal(text.substr(0, dot), whole) || whole > INT64_MAX / 2) return false;
    long fraction = 0;
    if (dot != std::string_view::npos) {
        std::string_view digits = text.substr(dot + 1);
        long scale = 100000000;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            // The first digit is worth 100000000 ns and each later one a tenth of that; after nine
            // digits scale is 0, so further digits are checked but add nothing.
            fraction += (c - '0') * scale;
            scale /= 10;
        }
    }
    seconds = static_cast<int64_t>(whole);
    nanoseconds = fraction;
    // Nanoseconds stay in 0..999999999, so a negative time with a fraction moves down one second:
    // "-1.25" becomes -2 seconds and 750000000 ns.
    if (negative) {
        seconds = -seconds;
        if (nanoseconds) {
            seconds--;
            nanoseconds = 1000000000 - nanoseconds;
        }
    }
    return true;
}

// A name ends at its first NUL, as in a header field.
std::string name_value(std::string_view value) { return std::string(value.substr(0, value.find('\0'))); }

// One "keyword=value" record; an empty value removes the keyword, unknown
// keywords and unreadable numbers are ignored.
void apply_record(header_override& o, std::string_view keyword, std::string_view value) {
    static const struct {
        const char* keyword;
        unsigned bit;
    } keywords[] = {
        {"path", SET_PATH},   {"linkpath", SET_LINK_PATH}, {"size", SET_SIZE},
        {"mtime", SET_MTIME}, {"atime", SET_ATIME},        {"uid", SET_UID},
        {"gid", SET_GID},     {"uname", SET_USER_NAME},    {"gname", SET_GROUP_NAME},
    };
    unsigned bit = 0;
    for (const auto& k : keywords)
        if (keyword == k.keyword) bit = k.bit;
    // These keywords return early, so even an empty value marks the member as sparse; SET_SPARSE
    // makes read_member_header skip it instead of passing it on.
    if (keyword.substr(0, 11) == "GNU.sparse.") {
        // The name the file had; the member's own is made up.
        if (keyword == "GNU.sparse.name") o.path = name_value(value);
        o.set |= keyword == "GNU.sparse.name" ? SET_SPARSE | SET_PATH : SET_SPARSE;
        return;
    }
    if (!bit) return;
    if (value.empty()) {
        o.set &= ~bit;
        return;
    }
    bool ok = true;
    switch (bit) {
    case SET_PATH: o.path = name_value(value); break;
    case SET_LINK_PATH: o.link_path = name_value(value); break;
    case SET_USER_NAME: o.user_name = name_value(value); break;
    case SET_GROUP_NAME: o.group_name = name_value(value); break;
    case SET_SIZE: ok = parse_decimal(value, o.size); break;
    case SET_UID: ok = parse_decimal(value, o.uid); break;
    case SET_GID: ok = parse_decimal(value, o.gid); break;
    case SET_MTIME: ok = parse_pax_time(value, o.mtime, o.mtime_nsec); break;
    case SET_ATIME: ok = parse_pax_time(value, o.atime, o.atime_nsec); break;
    }
    if (ok) o.set |= bit;
}

// Records "LENGTH keyword=value\n"; a header with a malformed record is
// skipped as a whole.
void apply_extended_records(header_override& o, std::string_view data) {
    // The first pass only checks and the second applies, so a malformed record near the end cannot
    // leave the earlier ones applied.
    for (int pass = 0; pass < 2; pass++) {
        size_t at = 0;
        while (at < data.size()) {
            std::string_view rest = data.substr(at);
            size_t space = rest.find(' ');
            uint64_t length;
            // LENGTH counts the whole record, itself and the newline included. In "12 path=a/b\n"
            // space is 2, and the record is the 12 - 2 - 2 = 8 bytes "path=a/b". Requiring length
            // > space + 1 keeps that subtraction from wrapping and makes the loop advance.
            if (space == std::string_view::npos || !parse_decimal(rest.substr(0, space), length) ||
                length <= space + 1 || length > rest.size() || rest[length - 1] != '\n' ||
                rest.substr(0, length).find('=') == std::string_view::npos) {
                report_error("malformed extended header, skipped");
                return;
            }
            std::string_view record = rest.substr(space + 1, length - space - 2);
            size_t equals = record.find('=');
            if (pass == 1) apply_record(o, record.substr(0, equals), record.substr(equals + 1));
            at += length;
        }
    }
}

// The data of a pax header or GNU long-name member; false when it is too
// large to hold (it is skipped then).
bool read_member_text(archive_reader& r, char type, uint64_t size, std::string& text) {
    // Data fills whole blocks, so 700 bytes take up 1024. Counting the rounded size in r.offset
    // keeps it block-aligned, and the next header follows with no padding to skip.
    uint64_t rounded = (size + block_size - 1) / block_size * block_size;
    r.offset += rounded;
    if (size > largest_extended_header) {
        report_error("warning: skipping header '%c'", type);
        r.skip(r.fd, rounded);
        return false;
    }
    text.assign(rounded, '\0');
    if (!all_read(r, text.data(), rounded)) die("short read");
    text.resize(size);
    return true;
}

// Handles a member that only describes the next ones; false for any
// other type.
bool read_describing_member(archive_reader& r, char type, uint64_t size) {
    if (type != 'x' && type != 'g' && type != 'L' && type != 'K') return false;
    std::string text;
    if (!read_member_text(r, type, size, text)) return true;
    if (type == 'x' || type == 'g') {
        // 'x' and the long names go to r.next, which lasts for one member; 'g' goes to r.global,
        // which is not reset between members and accumulates.
        apply_extended_records(type == 'x' ? r.next : r.global, text);
    } else if (type == 'L') {
        r.next.path = name_value(text);
        r.next.set |= SET_PATH;
    } else {
        r.next.link_path = name_value(text);
        r.next.set |= SET_LINK_PATH;
    }
    return true;
}

// Copies just the fields whose bit is set, so applying r.global first and r.next second lets the
// per-member value win.
void apply_override(member_header& h, const header_override& o) {
    if (o.set & SET_PATH) h.name = o.path;
    if (o.set & SET_LINK_PATH) h.link_target = o.link_path;
    if (o.set & SET_USER_NAME) h.user_name = o.user_name;
    if (o.set & SET_GROUP_NAME) h.group_name = o.group_name;
    if (o.set & SET_SIZE) h.size = o.size;
    if (o.set & SET_UID) h.uid = static_cast<uid_t>(o.uid);
    if (o.set & SET_GID) h.gid = static_cast<gid_t>(o.gid);
    if (o.set & SET_MTIME) {
        h.mtime = o.mtime;
        h.mtime_nsec = o.mtime_nsec;
    }
    if (o.set & SET_ATIME) {
        h.has_atime = true;
        h.atime = o.atime;
        h.atime_nsec = o.atime_nsec;
    }
}

void clear_header(member_header& h) { h = member_header{}; }

[[noreturn]] void end_at_short_read(const archive_reader& r) {
    // A decoder that failed upstream makes the clean end a failure, and so
    // does a member whose data was skipped past the end of the file.
    struct stat st;
    // On a pipe lseek fails and cut_short stays false. On a regular file a seek past the end
    // succeeds: if a 1000-byte file claims data that takes the position to 1536, that exceeds
    // st_size and the exit code is 1.
    off_t at = lseek(r.fd, 0, SEEK_CUR);
    bool cut_short = at >= 0 && fstat(r.fd, &st) == 0 && S_ISREG(st.st_mode) && at > st.st_size;
    if (fflush(stdout) != 0) die_errno("standard output");
    exit_failure_code = unpack_child_succeeded() && !cut_short ? 0 : 1;
    die("short read");
}

// A size that would seek backwards (a negative base-256 field, a pax size
// beyond the file offsets) could make the reader go round for ever.
uint64_t checked_size(uint64_t size) {
    if (size > static_cast<uint64_t>(INT64_MAX) / 2) die("corrupted octal value in tar header");
    return size;
}

}  // namespace

// Moves a pointer through text and erases once at the end. The loop starts again after each cut
// because one cut can expose another: "/a/../b/c" loses "/", then "a/../", and leaves "b/c".
void drop_unsafe_leading_path(std::string& text) {
    char* name = text.data();
    char* p = name;
    for (;;) {
        if (*p == '/') {
            p++;
        } else if (strncmp(p, "../", 3) == 0) {
            p += 3;
        } else if (char* up = strstr(p, "/../")) {
            p = up + 4;
        } else {
            break;
        }
    }
    // A name that ends in ".." would climb out of the target too.
    size_t rest = strlen(p);
    // Such a name is dropped entirely: "a/.." becomes the empty string.
    if (strcmp(p, "..") == 0 || (rest >= 3 && strcmp(p + rest - 3, "/..") == 0)) p += rest;
    if (p == name) return;
    if (!dropped_reported) {
        dropped_reported = true;
        report_error("removing leading '%.*s' from member names", static_cast<int>(p - name), name);
    }
    // The erase comes after the report, which still prints the dropped part from the same buffer.
    text.erase(0, static_cast<size_t>(p - name));
}

int read_member_header(archive_reader& r) {
    member_header& h = r.header;
    unsigned char block[block_size];
    for (;;) {
        // The padding after a member's data is skipped here, on the next call, since on_data
        // consumes the data alone: at offset 1300 the remainder is 276, so 236 bytes bring it to
        // 1536.
        uint64_t pad = (block_size - r.offset % block_size) % block_size;
        if (pad) {
            r.skip(r.fd, pad);
            r.offset += pad;
        }
        ssize_t got = read_all(r.fd, block, block_size);
        if (got <= 0) end_at_short_read(r);
        bool first_block = !r.started;
        // Set before the retry below, so the unpacked data is not itself tested for gzip.
        r.started = true;
        if (first_block && got >= 2 && (block[0] | (block[1] << 8)) == gzip_magic) {
            // Unpacked from here on, whatever the input is: a pipe gets the
            // bytes already read back in front of the rest.
            if (lseek(r.fd, -got, SEEK_CUR) == 0) setup_gz_input(r.fd, true);
            else start_unpack_child_after(r.fd, block, static_cast<size_t>(got), gunzip_stream);
            r.offset = 0;
            continue;
        }
        // Stays false for a partial block, so trailing bytes short of 512 end in "invalid tar
        // magic".
        bool has_magic = false;
        if (got == static_cast<ssize_t>(block_size)) {
            r.offset += block_size;
            // An empty name and prefix mark an end block; its other bytes are not examined. The
            // first one returns 0, so the caller has to call again, and only a second in a row
            // returns 1. Any other full block in between clears end_marker.
            if (block[NAME] == 0 && block[PREFIX] == 0) {
                if (r.end_marker) {
                    // Read to the end so that a writer on a pipe is not left blocked.
                    while (read_all(r.fd, block, block_size) == static_cast<ssize_t>(block_size)) {}
                    return 1;
                }
                r.end_marker = true;
                return 0;
            }
            r.end_marker = false;
            has_magic = memcmp(block + MAGIC, "ustar", 5) == 0;
        }
        if (!has_magic) die("invalid tar magic");
        // The checksum counts its own eight bytes as spaces, 8 * 32 = 256, and the loop leaves the
        // stored ones out.
        unsigned sum = 8 * ' ';
        for (unsigned i = 0; i < block_size; i++)
            if (i < CHKSUM || i >= CHKSUM + 8) sum += block[i];
        {
            unsigned i = CHKSUM, end = CHKSUM + 8;
            while (i < end && block[i] == ' ') i++;
            unsigned stored = 0;
            bool digits = false;
            while (i < end && block[i] >= '0' && block[i] <= '7') {
                stored = stored * 8 + (block[i++] - '0');
                digits = true;
            }
            // At least one digit is required, so a blank field fails here, whereas
            // parse_number_field would read it as 0.
            if (!digits || (i < end && block[i] != '\0' && block[i] != ' ') || stored != sum)
                die("invalid tar header checksum");
        }
        char type = block[TYPEFLAG] ? static_cast<char>(block[TYPEFLAG]) : '0';
        bool plain_type = type >= '0' && type <= '7';
        clear_header(h);
        if (block[DEVMAJOR]) {
            unsigned minor_number = static_cast<unsigned>(parse_number_field(block + DEVMINOR, 8));
            unsigned major_number = static_cast<unsigned>(parse_number_field(block + DEVMAJOR, 8));
            h.device = makedev(major_number, minor_number);
        }
        if (plain_type) h.link_target = text_field(block + LINKNAME, 100);
        h.user_name = text_field(block + UNAME, 32);
        h.group_name = text_field(block + GNAME, 32);
        h.mtime = static_cast<int64_t>(parse_number_field(block + MTIME, 12));
        h.size = checked_size(parse_number_field(block + SIZE, 12));
        h.gid = static_cast<gid_t>(parse_number_field(block + GID, 8));
        h.uid = static_cast<uid_t>(parse_number_field(block + UID, 8));
        h.mode = static_cast<mode_t>(parse_number_field(block + MODE, 8) & 07777);
        if (read_describing_member(r, type, h.size)) continue;
        if (plain_type) {
            h.name = text_field(block + NAME, 100);
            if (block[PREFIX]) h.name = text_field(block + PREFIX, 155) + "/" + h.name;
            apply_override(h, r.global);
            apply_override(h, r.next);
            checked_size(h.size);
        }
        // Must be computed before r.next is reset on the following line. That reset keeps one
        // member's overrides from reaching the member after it.
        bool sparse = plain_type && ((r.next.set | r.global.set) & SET_SPARSE);
        r.next = header_override{};
        if (sparse) {
            // Written out as it stands it would be a file of the wrong size
            // and content under a made-up name.
            drop_unsafe_leading_path(h.name);
            report_error("%s: sparse file not supported, skipped", h.name.c_str());
            r.failed = true;
            skip_member_data(r);
            r.offset += h.size;
            clear_header(h);
            return 0;
        }
        switch (type) {
        case '0':
        case '7': h.mode |= S_IFREG; break;
        case '1': h.mode |= S_IFREG; break;
        case '2': h.mode |= S_IFLNK; break;
        case '3': h.mode |= S_IFCHR; break;
        case '4': h.mode |= S_IFBLK; break;
        case '5': h.mode |= S_IFDIR; break;
        case '6': h.mode |= S_IFIFO; break;
        default: die("unknown typeflag: 0x%x", static_cast<unsigned>(static_cast<unsigned char>(type)));
        }
        // Links, devices, directories and FIFOs are taken to carry no data, whatever the size
        // field says, so the next block is read as a header.
        if (type >= '1' && type <= '6') h.size = 0;
        // Only a hard link makes a regular member a link.
        if (type != '1' && S_ISREG(h.mode)) h.link_target.clear();
        drop_unsafe_leading_path(h.name);
        bool trailing_slash = h.name.size() > 1 && h.name.back() == '/';
        // filter and on_header see a directory name with its trailing slash, on_data sees it
        // without. With no filter every member is wanted.
        if (!r.filter || r.filter(r)) {
            if (r.on_header) r.on_header(h);
            if (trailing_slash) h.name.pop_back();
            r.on_data(r);
        } else {
            skip_member_data(r);
        }
        r.offset += h.size;
        clear_header(h);
        return 0;
    }
}

bool name_filter(archive_reader& r) {
    const char* name = r.header.name.c_str();
    bool accepted = false;
    char cut[4096];
    for (accept_pattern& p : r.accept) {
        unsigned slashes = 0;
        // The name is cut before the first slash beyond the pattern's own count, so a pattern also
        // takes in everything below what it matches: "a/b" has one slash, "a/b/c/d" is cut to
        // "a/b" and accepted, while "a" is not.
        for (char c : p.text) slashes += c == '/';
        size_t n = 0;
        unsigned seen = 0;
        while (name[n] && n < sizeof cut - 1) {
            if (name[n] == '/' && seen++ == slashes) break;
            cut[n] = name[n];
            n++;
        }
        cut[n] = '\0';
        if (fnmatch(p.text.c_str(), cut, 0) == 0) {
            // Every pattern that matches is marked, for "not found" later.
            p.matched = true;
            accepted = true;
        }
    }
    return accepted;
}

void list_member_name(const member_header& h) {
    fputs(h.name.c_str(), stdout);
    putchar('\n');
}

// Numeric ids stand in for empty names, and the time is shown in the local zone. Hard links get
// the arrow as well as symbolic ones, since both keep link_target.
void list_member_long(const member_header& h) {
    char user[16], group[16];
    const char* user_text = h.user_name.c_str();
    const char* group_text = h.group_name.c_str();
    if (!*user_text) {
        snprintf(user, sizeof user, "%u", static_cast<unsigned>(h.uid));
        user_text = user;
    }
    if (!*group_text) {
        snprintf(group, sizeof group, "%u", static_cast<unsigned>(h.gid));
        group_text = group;
    }
    time_t when = static_cast<time_t>(h.mtime);
    struct tm tm {};
    localtime_r(&when, &tm);
    printf("%s %s/%s %9llu %4u-%02u-%02u %02u:%02u:%02u %s", mode_text(h.mode), user_text, group_text,
           static_cast<unsigned long long>(h.size), static_cast<unsigned>(tm.tm_year + 1900),
           static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
           static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec), h.name.c_str());
    if (!h.link_target.empty()) printf(" -> %s", h.link_target.c_str());
    putchar('\n');
}

// Leaves r.offset alone; read_member_header adds the size itself.
void skip_member_data(archive_reader& r) { r.skip(r.fd, r.header.size); }

void skip_by_seek(int fd, uint64_t size) {
    if (!size) return;
    // Seeking past the end of a regular file succeeds, so a truncated archive goes unnoticed here
    // and shows at the next header read. Only ESPIPE, as on a pipe, falls back to reading.
    if (lseek(fd, static_cast<off_t>(size), SEEK_CUR) != static_cast<off_t>(-1)) return;
    if (errno != ESPIPE) die("seek failure");
    skip_by_read(fd, size);
}

// Destination -1 makes the copy discard what it reads, so a source that ends early is fatal at
// once, unlike with a seek.
void skip_by_read(int fd, uint64_t size) { copy_exact_or_die(fd, -1, size); }

void copy_exact_or_die(int source, int destination, uint64_t size) {
    // One static buffer serves every call, so the function is not reentrant. Partial reads are
    // fine because size drops by what actually arrived.
    static char buffer[65536];
    while (size) {
        size_t chunk = size < sizeof buffer ? static_cast<size_t>(size) : sizeof buffer;
        ssize_t got = read_retrying(source, buffer, chunk);
        if (got < 0) die_errno("read error");
        if (got == 0) die("short read");
        if (destination >= 0 && write_all(destination, buffer, static_cast<size_t>(got)) != got)
            die_errno("write error");
        size -= static_cast<uint64_t>(got);
    }
}

void copy_member_to_stdout(archive_reader& r) {
    // The listing goes through stdio and the data straight to the descriptor; without the flush a
    // member's name could appear after its contents.
    fflush(stdout);
    copy_exact_or_die(r.fd, STDOUT_FILENO, r.header.size);
}
