// Walking the kernel's process table through /proc, command lines for
// display, and cached user and group names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>

// Request flags: which fields process_scanner fills.
enum : uint32_t {
    WANT_PID = 0x1,
    WANT_PPID = 0x2,
    WANT_PGID = 0x4,
    WANT_SID = 0x8,
    WANT_UIDGID = 0x10,
    WANT_COMM = 0x20,
    WANT_ARGV0 = 0x80,
    WANT_EXE = 0x100,
    WANT_STATE = 0x200,
    WANT_VSZ = 0x400,
    WANT_RSS = 0x800,
    WANT_STIME = 0x1000,
    WANT_UTIME = 0x2000,
    WANT_TTY = 0x4000,
    WANT_SMAPS = 0x8000,
    WANT_ARGVN = 0x10000,
    WANT_START_TIME = 0x40000,
    WANT_CPU = 0x80000,
    WANT_TASKS = 0x400000,
    // Everything that one reading of the stat file gives.
    WANT_STAT = 0xC7E2E,
};

// Sums over the mappings of one process, in KB.
struct memory_totals {
    unsigned long mapped_rw;
    unsigned long mapped_ro;
    unsigned long shared_clean;
    unsigned long shared_dirty;
    unsigned long private_clean;
    unsigned long private_dirty;
    unsigned long stack;
    unsigned long all_mappings;
    // Working fields of the mapping being read.
    unsigned long map_size;
    unsigned long map_start;
    char map_mode[5];
};

struct process_record {
    DIR* proc_dir;
    DIR* task_dir;
    uint8_t page_shift;
    uint8_t page_to_kb_shift;
    // Bytes of the whole argument area when it was read in full, else 0.
    uint16_t argument_length;
    char* argument_text;
    char* executable;
    unsigned main_thread_id;
    // Cleared for every process from here on.
    unsigned long vsz;         // KB
    unsigned long rss;         // KB
    unsigned long stime;       // clock ticks
    unsigned long utime;       // clock ticks
    unsigned long start_time;  // clock ticks after boot
    unsigned pid;
    unsigned ppid;
    unsigned pgid;
    unsigned sid;
    unsigned uid;
    unsigned gid;
    unsigned tty_major;
    unsigned tty_minor;
    memory_totals memory;
    char state[4];
    char command_name[16];
    int last_cpu;
};

// Pass null to start a scan, the previous record to go on; null back means
// the scan is over and the record is freed.
process_record* process_scanner(process_record* record, uint32_t flags);
void free_process_record(process_record* record);

// Returns 1 (totals left at 0) when the smaps file cannot be opened.
int sum_memory_maps(unsigned pid, memory_totals* totals);
// The same over an open smaps stream.
void sum_memory_maps_from(FILE* stream, memory_totals* totals);

// Display form of the command line of pid in buffer (width bytes); name is
// the command name shown for kernel threads and renamed threads, or null.
void read_process_cmdline(char* buffer, int width, unsigned pid, const char* name);

// Replaces control characters of a name by '?', so no name reaches a
// terminal raw.
void make_printable(char* text);

// Names for ids, the decimal form when there is none; valid until
// clear_name_caches.
const char* cached_user_name(unsigned uid);
const char* cached_group_name(unsigned gid);
void clear_name_caches();
