#include "common/process_scanner.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/accounts.h"
#include "common/numbers.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr char proc_root[] = "/proc";
// The argument area is kept up to what its 16-bit length can tell.
constexpr size_t argument_area_limit = 65535;

// One read of at most 1023 bytes; the buffer is always terminated.
int read_proc_file(const char* path, char* buffer) {
    // The buffer must hold 1024 bytes. It is emptied first so that a failed open does not leave
    // old contents in it.
    buffer[0] = '\0';
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = read_retrying(fd, buffer, 1023);
    close(fd);
    if (n < 0) return -1;
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Reads a whole small file (up to limit bytes) into new memory; the count
// goes to *size. Null when nothing could be read.
char* read_proc_file_alloc(const char* path, size_t limit, size_t* size) {
    *size = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The size is found by reading, so the buffer grows fourfold: 1024, 4096, 16384, then 65535
    // for the argument area, as 65536 would pass the limit. One byte beyond the capacity is kept
    // for the NUL.
    size_t capacity = 1024;
    char* text = static_cast<char*>(checked_malloc(capacity + 1));
    size_t used = 0;
    for (;;) {
        if (used == capacity) {
            if (capacity >= limit) break;
            capacity = capacity * 4 > limit ? limit : capacity * 4;
            text = static_cast<char*>(checked_realloc(text, capacity + 1));
        }
        ssize_t n = read_retrying(fd, text + used, capacity - used);
        // An error after some bytes ends the loop like end of file, and what was read is kept.
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    if (used == 0) {
        free(text);
        return nullptr;
    }
    text[used] = '\0';
    *size = used;
    return text;
}

// Base-two logarithm of a power of two: 4096 is halved twelve times before it reaches 1, giving
// 12.
unsigned page_shift_of(long page_size) {
    unsigned shift = 0;
    while (page_size > 1) {
        page_size >>= 1;
        shift++;
    }
    return shift;
}

// Single-pass number readers for smaps: digits up to a blank or control byte.
unsigned long scan_decimal_field(const char* p) {
    unsigned long value = 0;
    for (; static_cast<unsigned char>(*p) > ' '; p++) value = value * 10 + static_cast<unsigned>(*p - '0');
    return value;
}

unsigned long scan_hex_field(const char** cursor) {
    const char* p = *cursor;
    unsigned long value = 0;
    for (; static_cast<unsigned char>(*p) > ' '; p++) {
        unsigned c = static_cast<unsigned char>(*p);
        // Setting bit 0x20 folds capitals onto small letters, so "B" and "b" both give 11.
        unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value << 4 | digit;
    }
    *cursor = p;
    return value;
}

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

const char* skip_field(const char* p) {
    while (*p && *p != ' ') p++;
    return skip_blanks(p);
}

// Ties a smaps label to the byte offset of its unsigned long in memory_totals, so one loop can add
// to whichever field matches.
struct counted_label {
    char text[16];
    size_t offset;
};

constexpr counted_label counted_labels[] = {
    {"Private_Dirty:", offsetof(memory_totals, private_dirty)},
    {"Private_Clean:", offsetof(memory_totals, private_clean)},
    {"Shared_Dirty:", offsetof(memory_totals, shared_dirty)},
    {"Shared_Clean:", offsetof(memory_totals, shared_clean)},
};

// The line must contain a dash: the first one parts the two addresses and becomes a space, where
// the hex reader stops. For "00400000-0040b000 r-xp" the size is 0xb000 bytes, or 44 KB.
void read_mapping_header(char* line, memory_totals* totals) {
    *strchr(line, '-') = ' ';
    const char* p = line;
    totals->map_start = scan_hex_field(&p);
    p = skip_blanks(p);
    unsigned long end = scan_hex_field(&p);
    p = skip_blanks(p);
    totals->map_size = (end - totals->map_start) / 1024;
    memset(totals->map_mode, 0, sizeof totals->map_mode);
    for (int i = 0; i < 4 && p[i] && p[i] != ' '; i++) totals->map_mode[i] = p[i];
    for (int field = 0; field < 4; field++) p = skip_field(p);  // mode, offset, device, inode
    // getline leaves the newline on the name, hence the "\n" in the comparisons below.
    const char* name = p;
    // Device mappings other than /dev/zero stay out of mapped_rw and mapped_ro but still count in
    // all_mappings, so the two need not add up to it.
    if (strncmp(name, "/dev/", 5) != 0 || strcmp(name, "/dev/zero\n") == 0) {
        if (totals->map_mode[1] == 'w') totals->mapped_rw += totals->map_size;
        else if (totals->map_mode[1] == '-') totals->mapped_ro += totals->map_size;
    }
    if (strcmp(name, "[stack]\n") == 0) totals->stack += totals->map_size;
    totals->all_mappings += totals->map_size;
}

}  // namespace

void sum_memory_maps_from(FILE* stream, memory_totals* totals) {
    // Whole lines: a long mapping name must not be read again as a header.
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, stream) > 0) {
        bool counted = false;
        for (const counted_label& label : counted_labels) {
            size_t length = strlen(label.text);
            if (strncmp(line, label.text, length) == 0) {
                unsigned long* total = reinterpret_cast<unsigned long*>(reinterpret_cast<char*>(totals) + label.offset);
                *total += scan_decimal_field(skip_blanks(line + length));
                counted = true;
                break;
            }
        }
        if (!counted && strchr(line, '-')) read_mapping_header(line, totals);
    }
    free(line);
}

int sum_memory_maps(unsigned pid, memory_totals* totals) {
    char path[40];
    snprintf(path, sizeof path, "/proc/%u/smaps", pid);
    FILE* stream = fopen(path, "re");
    if (!stream) return 1;
    sum_memory_maps_from(stream, totals);
    fclose(stream);
    return 0;
}

// For a scan that is stopped early. At the end of a scan process_scanner calls this itself, and
// the caller must not free the record again.
void free_process_record(process_record* record) {
    if (!record) return;
    if (record->proc_dir) closedir(record->proc_dir);
    if (record->task_dir) closedir(record->task_dir);
    free(record->argument_text);
    free(record->executable);
    free(record);
}

static bool read_stat_fields(process_record* record, const char* directory) {
    char path[64];
    char text[1024];
    snprintf(path, sizeof path, "%sstat", directory);
    if (read_proc_file(path, text) < 0) return false;
    // The name may itself hold ") ", so the last one ends it.
    char* close_paren = strrchr(text, ')');
    char* open_paren = strchr(text, '(');
    if (!close_paren || !open_paren || open_paren > close_paren) return false;
    *close_paren = '\0';
    snprintf(record->command_name, sizeof record->command_name, "%s", open_paren + 1);
    if (close_paren[1] == '\0') return false;
    char state_letter = 0;
    int tty = 0;
    long nice = 0;
    unsigned long vsize = 0, rss_pages = 0;
    int last_cpu = 0;
    int count = sscanf(close_paren + 2,
                       "%c %u %u %u %d %*s %*s %*s %*s %*s %*s %lu %lu %*s %*s %*s %ld %*s %*s %lu %lu %lu "
                       "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %d",
                       &state_letter, &record->ppid, &record->pgid, &record->sid, &tty, &record->utime, &record->stime,
                       &nice, &record->start_time, &vsize, &rss_pages, &last_cpu);
    if (count < 11) return false;
    record->last_cpu = count == 12 ? last_cpu : 0;
    record->vsz = vsize >> 10;
    record->rss = rss_pages << record->page_to_kb_shift;
    unsigned tty_number = static_cast<unsigned>(tty);
    record->tty_major = (tty_number >> 8) & 0xFFF;
    record->tty_minor = (tty_number & 0xFF) | ((tty_number >> 12) & 0xFFF00);
    record->state[0] = state_letter;
    record->state[1] = record->vsz == 0 && state_letter != 'Z' ? 'W' : ' ';
    record->state[2] = nice < 0 ? '<' : nice > 0 ? 'N' : ' ';
    record->state[3] = '\0';
    return true;
}

static void read_arguments(process_record* record, const char* directory, uint32_t flags) {
    // These members lie before the part of the record that is wiped for each process, so the
    // previous values must be dropped here.
    free(record->argument_text);
    record->argument_text = nullptr;
    record->argument_length = 0;
    char path[64];
    snprintf(path, sizeof path, "%scmdline", directory);
    size_t size;
    char* text = read_proc_file_alloc(path, argument_area_limit, &size);
    if (!text) return;
    if (flags & WANT_ARGVN) {
        record->argument_text = text;
        record->argument_length = static_cast<uint16_t>(size);
    } else {
        // The copy ends at the first NUL, which leaves just argv[0].
        record->argument_text = checked_strdup(text);
        free(text);
    }
}

// Next numeric entry of a directory stream; false when it is exhausted.
static bool next_numeric_entry(DIR* directory, unsigned* number) {
    while (struct dirent* entry = readdir(directory)) {
        // Names such as "self" or ".." are passed over; errno is taken as the verdict of
        // scan_unsigned, zero meaning a number.
        unsigned value = scan_unsigned(entry->d_name, nullptr, 10);
        if (errno == 0) {
            *number = value;
            return true;
        }
    }
    return false;
}

// The strings in the record are replaced as the scan goes on, so a caller must copy what it wants
// to keep past the next call.
process_record* process_scanner(process_record* record, uint32_t flags) {
    if (!record) {
        record = static_cast<process_record*>(checked_zalloc(sizeof *record));
        record->proc_dir = opendir(proc_root);
        if (!record->proc_dir) {
            free(record);
            die_errno("can't open '%s'", proc_root);
        }
        unsigned shift = page_shift_of(sysconf(_SC_PAGESIZE));
        record->page_shift = static_cast<uint8_t>(shift);
        record->page_to_kb_shift = static_cast<uint8_t>(shift - 10);
    }
    for (;;) {
        unsigned pid;
        if (record->task_dir) {
            if (!next_numeric_entry(record->task_dir, &pid)) {
                // The threads of this process are used up; going round again moves on to the next
                // process.
                closedir(record->task_dir);
                record->task_dir = nullptr;
                continue;
            }
        } else {
            if (!next_numeric_entry(record->proc_dir, &pid)) {
                free_process_record(record);
                return nullptr;
            }
            if (flags & WANT_TASKS) {
                char path[40];
                snprintf(path, sizeof path, "/proc/%u/task", pid);
                record->task_dir = opendir(path);
                record->main_thread_id = pid;
                // The process itself is not returned here, since its main thread turns up in the
                // task directory. If that directory cannot be opened, task_dir is null and the
                // next round takes another process.
                continue;
            }
        }
        // Everything from vsz on is wiped so that no number of the last process shows through,
        // while the streams, shifts and owned strings before it survive. A member moved across vsz
        // changes sides.
        memset(&record->vsz, 0, sizeof *record - offsetof(process_record, vsz));
        record->pid = pid;
        if ((flags & ~WANT_PID) == 0) return record;

        char directory[48];
        if (record->task_dir) snprintf(directory, sizeof directory, "/proc/%u/task/%u/", record->main_thread_id, pid);
        else snprintf(directory, sizeof directory, "/proc/%u/", pid);

        if (flags & WANT_UIDGID) {
            struct stat st;
            // A process may exit after its directory entry was read, so a failure skips it and
            // does not end the scan.
            if (stat(directory, &st) != 0) continue;
            record->uid = st.st_uid;
            record->gid = st.st_gid;
        }
        if ((flags & WANT_STAT) && !read_stat_fields(record, directory)) continue;
        // The result can be ignored: when smaps cannot be opened, the totals keep the zeroes set
        // above.
        if (flags & WANT_SMAPS) sum_memory_maps(pid, &record->memory);
        if (flags & WANT_EXE) {
            free(record->executable);
            char path[64];
            snprintf(path, sizeof path, "%sexe", directory);
            record->executable = read_link_alloc(path);
        }
        if (flags & (WANT_ARGV0 | WANT_ARGVN)) read_arguments(record, directory, flags);
        return record;
    }
}

// Bytes from 0x80 up stay as they are, which keeps UTF-8 names whole. They must be compared as
// unsigned, since a negative char would count as a control character.
void make_printable(char* text) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; p++)
        if (*p < ' ' || *p == 0x7F) *p = '?';
}

void read_process_cmdline(char* buffer, int width, unsigned pid, const char* name) {
    if (width <= 0) return;
    size_t room = static_cast<size_t>(width);
    char shown_name[32];
    snprintf(shown_name, sizeof shown_name, "%s", name ? name : "");
    make_printable(shown_name);

    char path[40];
    snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
    ssize_t count = -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        count = read_all(fd, buffer, room - 1);
        close(fd);
    }
    // A kernel thread has an empty command line and a vanished process cannot be opened; both show
    // the bracketed name.
    if (count <= 0) {
        snprintf(buffer, room, "[%s]", shown_name);
        return;
    }
    buffer[count] = '\0';
    while (count > 0 && buffer[count - 1] == '\0') count--;
    // The program's own name, before the separators become blanks.
    size_t base = 0;
    // The arguments are still parted by NULs, so only argv[0] is searched: "/usr/bin/python3"
    // gives base 9.
    for (size_t i = 0; buffer[i]; i++)
        if (buffer[i] == '/') base = i + 1;
    for (ssize_t i = 0; i < count; i++) {
        unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (c < ' ') buffer[i] = ' ';
        else if (c == 0x7F) buffer[i] = '?';
    }
    if (buffer[base] == '-') base++;  // a login shell
    if (!name) return;
    size_t name_length = strlen(shown_name);
    // A prefix is enough, because the kernel cuts command names to 15 bytes. An empty name also
    // matches and adds nothing.
    if (strncmp(buffer + base, shown_name, name_length) == 0) return;
    // A thread renamed by its program: "{name} command line".
    size_t shift = name_length + 3;
    // The text moves before the braces overwrite its start. For "worker" the shift is 9:
    // "{worker}" takes eight bytes, and a blank replaces the NUL that snprintf puts at index 8.
    if (room > shift) memmove(buffer + shift, buffer, room - shift);
    snprintf(buffer, room, "{%s}", shown_name);
    if (room > shift) {
        buffer[shift - 1] = ' ';
        buffer[room - 1] = '\0';
    }
}

// Name caches and the account files behind them.

namespace {

struct cached_name {
    uint32_t id;
    char name[28];
};

// Grown four entries at a time in blocks that never move, so a returned
// name stays valid until the caches are cleared.
struct name_block {
    name_block* next;
    unsigned used;
    cached_name entries[4];
};

struct name_cache {
    name_block* first;
    name_block* last;
};

name_cache user_cache;
name_cache group_cache;

// lookup gives the account name, or null when there is none.
const char* cached_name_of(name_cache* cache, unsigned id, const char* (*lookup)(unsigned id)) {
    for (name_block* block = cache->first; block; block = block->next)
        for (unsigned i = 0; i < block->used; i++)
            if (block->entries[i].id == id) return block->entries[i].name;
    // The fifth id finds the last block full and starts a second one; zeroed memory gives it a
    // null next and no used entries.
    if (!cache->last || cache->last->used == 4) {
        name_block* block = static_cast<name_block*>(checked_zalloc(sizeof(name_block)));
        if (cache->last) cache->last->next = block;
        else cache->first = block;
        cache->last = block;
    }
    cached_name* entry = &cache->last->entries[cache->last->used++];
    entry->id = id;
    const char* name = lookup(id);
    // The name is copied, cut to 27 bytes. An id without an account is stored as its number, so it
    // is not looked up again.
    if (name) snprintf(entry->name, sizeof entry->name, "%s", name);
    else snprintf(entry->name, sizeof entry->name, "%u", id);
    return entry->name;
}

void free_name_cache(name_cache* cache) {
    while (name_block* block = cache->first) {
        cache->first = block->next;
        free(block);
    }
    // Without this the next new id would be written into a freed block.
    cache->last = nullptr;
}

const char* user_name_of(unsigned uid) {
    const user_record* user = user_by_uid(uid);
    return user ? user->name : nullptr;
}

const char* group_name_of(unsigned gid) {
    const group_record* group = group_by_gid(gid);
    return group ? group->name : nullptr;
}

}  // namespace

const char* cached_user_name(unsigned uid) { return cached_name_of(&user_cache, uid, user_name_of); }

const char* cached_group_name(unsigned gid) { return cached_name_of(&group_cache, gid, group_name_of); }

void clear_name_caches() {
    free_name_cache(&user_cache);
    free_name_cache(&group_cache);
}
