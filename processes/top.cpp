// top: a refreshing screen of processes sorted by CPU share, memory or time,
// or (-m) their memory from smaps.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "common/numbers.h"
#include "common/options.h"
#include "common/process_scanner.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "processes/top.h"

namespace {

// The order of the letters matters: parse_options hands back the values of d and n in this order,
// and INPUT_ENDED relies on m being the last.
constexpr char top_spec[] = "d:n:bm";
constexpr uint32_t OPT_BATCH = option_bit(top_spec, 'b'), OPT_MEMORY = option_bit(top_spec, 'm');
// Set by top itself once standard input has ended: the bit after the last option's.
constexpr uint32_t INPUT_ENDED = OPT_MEMORY << 1;

// The plain scan lacks WANT_TASKS, so a key that assigns this value also ends the thread view.
constexpr uint32_t normal_scan =
    WANT_PID | WANT_PPID | WANT_UIDGID | WANT_COMM | WANT_STATE | WANT_VSZ | WANT_STIME | WANT_UTIME | WANT_CPU;
// WANT_SMAPS doubles as the mark of memory mode: the key handler, the scan and the main loop test
// this bit to tell the two modes apart.
constexpr uint32_t memory_scan = WANT_PID | WANT_COMM | WANT_SMAPS;
// top_main cuts the width to this limit, and the line buffer is two bytes larger, for a leading
// newline and the terminating zero. Raise the limit only together with the buffer.
constexpr unsigned widest_screen = 7923;
constexpr char scale_letters[] = " mgtpezy";

struct top_entry {
    unsigned long vsz;
    // User plus system time since the process started, while pcpu is just the part gained since
    // the previous sample.
    unsigned long ticks;
    unsigned long pcpu;
    unsigned pid;
    unsigned ppid;
    unsigned uid;
    char state[4];
    char command_name[16];
    int last_cpu;
};

// The order is that of the columns on the screen. The title marker is placed by this number and
// 's' steps through it, so a new field needs its title at the same position.
enum memory_field { MEM_VSZ, MEM_VSZRW, MEM_RSS, MEM_RSS_SH, MEM_DIRTY, MEM_DIRTY_SH, MEM_STACK, MEM_FIELDS };

struct topmem_entry {
    unsigned pid;
    char command_name[16];
    unsigned long values[MEM_FIELDS];
};

// What must outlive a screen: the tables are emptied after each one, and these pairs are all that
// remains to compute the next differences from.
struct sample {
    unsigned pid;
    unsigned long ticks;
};

using sort_operation = int (*)(const top_entry* a, const top_entry* b);

struct top_state {
    // One of the two tables is filled, by the mode.
    std::vector<top_entry> entries;
    std::vector<topmem_entry> memory_entries;
    bool inverted;
    // An index into topmem_entry::values, kept below MEM_FIELDS by the modulo in the key handler.
    unsigned memory_sort_field;
    bool per_cpu;
    // Set once the modes have been read, so it is false when standard input is no terminal.
    // saved_terminal must not be used without it.
    bool terminal_saved;
    struct termios saved_terminal;
    // Tried in order until one tells the entries apart; a null pointer ends the list early.
    sort_operation sorts[3];
    std::vector<sample> previous_sample;  // empty before the first sample
    cpu_time_counters current;
    cpu_time_counters previous;
    std::vector<cpu_time_counters> cpus_current;
    std::vector<cpu_time_counters> cpus_previous;
    // Ticks gained by all listed processes together; show_process_list raises it to the machine's
    // busy ticks when it is lower.
    unsigned long total_pcpu;
    char line[widest_screen + 2];
};

// A global because the qsort callbacks and the signal handler have no other way to the state.
// Static storage starts zeroed, which the first CPU sample relies on.
top_state top;

int by_cpu_share(const top_entry* a, const top_entry* b) { return a->pcpu < b->pcpu ? 1 : a->pcpu > b->pcpu ? -1 : 0; }
int by_memory(const top_entry* a, const top_entry* b) { return a->vsz < b->vsz ? 1 : a->vsz > b->vsz ? -1 : 0; }
int by_time(const top_entry* a, const top_entry* b) { return a->ticks < b->ticks ? 1 : a->ticks > b->ticks ? -1 : 0; }
// Higher pids come first, in line with the other sorts, which put the largest value on top. Linux
// pids are small enough for the subtraction to stay within int.
int by_pid(const top_entry* a, const top_entry* b) { return static_cast<int>(b->pid) - static_cast<int>(a->pid); }

void set_sorts(sort_operation first, sort_operation second, sort_operation third) {
    top.sorts[0] = first;
    top.sorts[1] = second;
    top.sorts[2] = third;
}

int compare_entries(const void* left, const void* right) {
    const top_entry* a = static_cast<const top_entry*>(left);
    const top_entry* b = static_cast<const top_entry*>(right);
    int result = 0;
    for (sort_operation sort : top.sorts) {
        if (!sort) break;
        result = sort(a, b);
        if (result != 0) break;
    }
    // The sign is turned after the whole chain, so inverting also reverses the order among entries
    // that tie on the first key.
    return top.inverted ? -result : result;
}

int compare_memory_entries(const void* left, const void* right) {
    const topmem_entry* a = static_cast<const topmem_entry*>(left);
    const topmem_entry* b = static_cast<const topmem_entry*>(right);
    unsigned long x = a->values[top.memory_sort_field], y = b->values[top.memory_sort_field];
    // Equal values in the chosen column are ranked by dirty memory instead.
    if (x == y) {
        x = a->values[MEM_DIRTY];
        y = b->values[MEM_DIRTY];
    }
    int result = x < y ? 1 : x > y ? -1 : 0;
    return top.inverted ? -result : result;
}

void restore_terminal() {
    if (top.terminal_saved) tcsetattr(0, TCSANOW, &top.saved_terminal);
}

// Runs in signal context, so it keeps to tcsetattr and _exit, which POSIX allows there. _exit also
// leaves buffered screen output unwritten.
void leave_on_signal(int) {
    restore_terminal();
    _exit(1);
}

// CPU counters of /proc/stat.

void read_cpu_times() {
    FILE* stream = checked_fopen("stat", "r");
    // Must come before the read below overwrites the current counters. At the first call it copies
    // zeros.
    top.previous = top.current;
    if (read_cpu_line(stream, &top.current, top.line, sizeof top.line) < 4) die("can't read /proc/stat");
    if (top.per_cpu) {
        // An empty table means that the number of CPUs is not known yet: lines are read until one
        // has fewer than five figures, such as the intr line, which gives 0.
        if (top.cpus_current.empty()) {
            for (;;) {
                cpu_time_counters counters = {};
                if (read_cpu_line(stream, &counters, top.line, sizeof top.line) <= 4) break;
                top.cpus_current.push_back(counters);
            }
            // A stat file without per-CPU lines switches the view off again, so that the header
            // falls back to the single line.
            if (top.cpus_current.empty()) top.per_cpu = false;
            // Zeroed partners of the same size let show_header index both tables alike from the
            // first sample on.
            top.cpus_previous = std::vector<cpu_time_counters>(top.cpus_current.size());
            usleep(50000);
        } else {
            // The swap turns the last reading into the previous one without copying, and the older
            // table is then overwritten in place. Index i stays the i-th CPU line of the file.
            top.cpus_current.swap(top.cpus_previous);
            for (cpu_time_counters& counters : top.cpus_current)
                read_cpu_line(stream, &counters, top.line, sizeof top.line);
        }
    }
    fclose(stream);
}

// Turns the total ticks of each entry into ticks since the last sample. It must run on the table
// as scanned, before sorting, because the matching relies on both samples being in /proc order.
void collect_cpu_stats() {
    read_cpu_times();
    top.total_pcpu = 0;
    std::vector<sample> fresh(top.entries.size());
    size_t last_match = 0;
    size_t previous_count = top.previous_sample.size();
    for (size_t i = 0; i < top.entries.size(); i++) {
        top_entry& entry = top.entries[i];
        fresh[i] = {entry.pid, entry.ticks};
        entry.pcpu = 0;
        // The tables are in /proc order, so the search goes on from the last match.
        for (size_t tried = 0; tried < previous_count; tried++) {
            // Say the last sample held pids 1, 2 and 7 and pid 2 has ended. Pid 1 matches at index
            // 0; pid 7 tries 0 and 1 and matches at 2, where the next search starts. With an empty
            // sample the loop body, and so the modulo by zero, is not reached.
            size_t j = (last_match + tried) % previous_count;
            if (top.previous_sample[j].pid == entry.pid) {
                // Fewer ticks than before: the pid was reused by a new process.
                unsigned long before = top.previous_sample[j].ticks;
                // A pid that is not in the last sample at all keeps the 0 set above, so a new
                // process shows its share from the second sample on.
                entry.pcpu = entry.ticks >= before ? entry.ticks - before : 0;
                top.total_pcpu += entry.pcpu;
                last_match = j;
                break;
            }
        }
    }
    // From here on the new pairs are the previous sample, and the old ones are freed with the
    // local vector.
    top.previous_sample.swap(fresh);
}

// The header.

struct memory_figures {
    // All in kB, whichever form of meminfo they came from.
    unsigned long total, used, free, shared, buffers, cached;
};

// Value of a "Label: value kB" line of meminfo; false when there is none.
bool meminfo_value(const char* text, const char* label, unsigned long* value) {
    size_t length = strlen(label);
    for (const char* line = text; *line;) {
        // The comparison is tied to the start of a line, so "Cached:" does not match inside
        // "SwapCached:".
        if (strncmp(line, label, length) == 0) {
            *value = strtoul(line + length, nullptr, 10);
            return true;
        }
        const char* end = strchr(line, '\n');
        if (!end) break;
        line = end + 1;
    }
    return false;
}

memory_figures read_memory_figures() {
    memory_figures figures = {};
    FILE* stream = checked_fopen("meminfo", "r");
    static char text[8192];
    // One byte is kept back for the terminating zero that the string searches need.
    size_t n = fread(text, 1, sizeof text - 1, stream);
    text[n] = '\0';
    fclose(stream);
    // Each label is looked up on its own: newer kernels put MemAvailable and
    // others between the fields.
    if (meminfo_value(text, "MemTotal:", &figures.total)) {
        meminfo_value(text, "MemFree:", &figures.free);
        meminfo_value(text, "MemShared:", &figures.shared);
        meminfo_value(text, "Buffers:", &figures.buffers);
        meminfo_value(text, "Cached:", &figures.cached);
        // Buffers and cache count as used here: 2000000 - 500000 gives 1500000 whatever their
        // size.
        figures.used = figures.total - figures.free;
    } else {
        // The old form: a title line, then "Mem:" with figures in bytes.
        const char* second = strchr(text, '\n');
        // One converted figure is enough; those missing from the line stay 0 from the
        // initialisation.
        if (second && sscanf(second + 1, "Mem: %lu %lu %lu %lu %lu %lu", &figures.total, &figures.used, &figures.free,
                             &figures.shared, &figures.buffers, &figures.cached) >= 1) {
            figures.total /= 1024;
            figures.used /= 1024;
            figures.free /= 1024;
            figures.shared /= 1024;
            figures.buffers /= 1024;
            figures.cached /= 1024;
        }
    }
    return figures;
}

// Reads the global option word rather than a parameter, so the printing functions can ask without
// being told the mode.
bool batch_mode() { return option_flags & OPT_BATCH; }

// The escape codes put the cursor in the top left corner and erase from there to the end of the
// screen.
const char* clear_screen() { return batch_mode() ? "" : "\033[H\033[J"; }

// Prints the memory, CPU and load lines, takes each one off *lines_left, and returns the total
// memory so that the caller can scale the memory column without reading meminfo again.
unsigned long show_header(unsigned width, unsigned* lines_left) {
    memory_figures memory = read_memory_figures();
    int header_width = width > 80 ? 80 : static_cast<int>(width);
    snprintf(top.line, sizeof top.line, "Mem: %luK used, %luK free, %luK shrd, %luK buff, %luK cached", memory.used,
             memory.free, memory.shared, memory.buffers, memory.cached);
    printf("%s%.*s\n", clear_screen(), header_width, top.line);
    (*lines_left)--;

    unsigned cpu_lines = top.per_cpu ? static_cast<unsigned>(top.cpus_current.size()) : 1;
    // On a machine with many CPUs the lines stop when the screen is full. The counter is unsigned,
    // so it must not be lowered past 0.
    for (unsigned i = 0; i<cpu_lines&& * lines_left> 0; i++) {
        const cpu_time_counters* now = top.per_cpu ? &top.cpus_current[i] : &top.current;
        const cpu_time_counters* before = top.per_cpu ? &top.cpus_previous[i] : &top.previous;
        uint64_t total = tick_difference(now->total, before->total);
        // No ticks passed, as with two readings of the same figures. A total of 1 makes
        // percent_text8 show 0.0%; with 0 it would show 100%.
        if (total == 0) total = 1;
        char percents[7][8];
        // The order is that of the printed labels, with sys before nic, unlike the order of the
        // figures in the stat file.
        const uint64_t differences[7] = {
            tick_difference(now->usr, before->usr),        tick_difference(now->sys, before->sys),
            tick_difference(now->nic, before->nic),        tick_difference(now->idle, before->idle),
            tick_difference(now->iowait, before->iowait),  tick_difference(now->irq, before->irq),
            tick_difference(now->softirq, before->softirq)};
        for (int k = 0; k < 7; k++) percent_text8(differences[k], total, percents[k]);
        char number[16] = "";
        if (top.per_cpu) snprintf(number, sizeof number, "%u", i);
        snprintf(top.line, sizeof top.line, "CPU%s:%susr%ssys%snic%sidle%sio%sirq%ssirq", number, percents[0],
                 percents[1], percents[2], percents[3], percents[4], percents[5], percents[6]);
        printf("%.*s\n", header_width, top.line);
        (*lines_left)--;
    }

    char load[80] = "";
    ssize_t n = read_file_all("loadavg", load, sizeof load - 1);
    // A failed read gives a negative count and ends up as an empty text, so the line is still
    // printed.
    load[n > 0 ? n : 0] = '\0';
    load[strcspn(load, "\n")] = '\0';
    if (*lines_left > 0) {
        snprintf(top.line, sizeof top.line, "Load average: %s", load);
        printf("%.*s\n", header_width, top.line);
        (*lines_left)--;
    }
    return memory.total;
}

// Ends without a newline: the rows start with one instead, so a full screen does not scroll when
// its last row is written.
void print_titles(const char* titles, unsigned width) {
    if (batch_mode()) printf("%.*s", static_cast<int>(width), titles);
    else printf("\033[7m%.*s\033[0m", static_cast<int>(width), titles);
}

void show_process_list(unsigned lines, unsigned width) {
    unsigned lines_left = lines;
    unsigned long total_memory = show_header(width, &lines_left);
    print_titles("  PID  PPID USER     STAT   VSZ %VSZ CPU %CPU COMMAND", width);
    if (lines_left > 0) lines_left--;

    uint64_t memory_scale = 0;
    unsigned memory_shift = 0;
    memory_share_scale(total_memory, &memory_scale, &memory_shift);
    uint64_t busy = tick_difference(top.current.busy, top.previous.busy);
    uint64_t total = tick_difference(top.current.total, top.previous.total);
    // Ticks of processes that came or went between samples are missing from the sum, and a sum
    // that is too small would inflate the shares. With busy 100, total 400 and a sum of 50, a
    // process with 25 ticks would get 12.5%; with the sum raised to 100 it gets 6.2%.
    if (top.total_pcpu < busy) top.total_pcpu = busy;
    fixed_scale cpu = cpu_share_scale(busy, total, top.total_pcpu);

    size_t rows = std::min<size_t>(lines_left, top.entries.size());
    // Newline, width characters and the terminating zero; this fits top.line because width is at
    // most widest_screen.
    size_t room = width + 2;
    for (size_t i = 0; i < rows; i++) {
        const top_entry* entry = &top.entries[i];
        char vsz[24];
        // Six digits or more would run into the state column. 200000 kB becomes 195m, in the same
        // seven characters.
        if (entry->vsz >= 100000) snprintf(vsz, sizeof vsz, "%6lum", entry->vsz / 1024);
        else snprintf(vsz, sizeof vsz, "%7lu", entry->vsz);
        // Both shares are in tenths of a percent, so 99 is printed as 99 / 10 = 9 and the digit 99
        // % 10 = 9.
        unsigned memory_share = apply_scale(entry->vsz, memory_scale, memory_shift);
        unsigned cpu_share = apply_fixed_scale(entry->pcpu, cpu);
        int used = snprintf(top.line, room, "\n%5u%6u %-8.8s %s%s%3u.%c %3d%3u.%c ", entry->pid, entry->ppid,
                            cached_user_name(entry->uid), entry->state, vsz, memory_share / 10, '0' + memory_share % 10,
                            entry->last_cpu, cpu_share / 10, '0' + cpu_share % 10);
        // snprintf returns the length it wanted, which can exceed the buffer on a narrow screen.
        // The command is added only when there is space left behind the fixed columns.
        if (used > 0 && static_cast<size_t>(used) + 1 < room)
            read_process_cmdline(top.line + used, static_cast<int>(room - static_cast<size_t>(used)), entry->pid,
                                 entry->command_name);
        fputs(top.line, stdout);
    }
    // On a terminal a newline would scroll a full screen, so the cursor just returns to the start
    // of the last row.
    putchar(batch_mode() ? '\n' : '\r');
    flush_all_output();
}

// The value after a meminfo label, or "?"; the search goes on from *from.
const char* meminfo_text(const char** from, const char* label, char* out, size_t size) {
    // When a label is missing *from stays where it was, so the labels after it can still be found.
    const char* found = strstr(*from, label);
    if (!found) return "?";
    const char* value = found + strlen(label);
    while (*value == ' ') value++;
    size_t length = strcspn(value, " \n");
    // A value too long for the buffer is cut to keep space for the terminating zero.
    if (length >= size) length = size - 1;
    memcpy(out, value, length);
    out[length] = '\0';
    *from = value + length;
    return out;
}

void show_memory_list(unsigned lines, unsigned width) {
    // The labels must stand in the order of the file, since each search goes on behind the last
    // match. That is also why "Cached:" is found at its own line, before the search gets to
    // "SwapCached:".
    static const char* const labels[] = {"MemTotal:", "MemFree:",   "Buffers:",   "Cached:", "SwapTotal:", "SwapFree:",
                                         "Dirty:",    "Writeback:", "AnonPages:", "Mapped:", "Slab:"};
    // Names the positions in the table above; the two must be changed together.
    enum { TOTAL, FREE, BUFFERS, CACHED, SWAP_TOTAL, SWAP_FREE, DIRTY, WRITEBACK, ANON, MAPPED, SLAB, LABELS };
    char text[4096];
    FILE* stream = checked_fopen("meminfo", "r");
    size_t n = fread(text, 1, sizeof text - 1, stream);
    text[n] = '\0';
    fclose(stream);
    char values[LABELS][24];
    const char* shown[LABELS];
    const char* from = text;
    // Where a label is missing the entry points to the constant "?", not into values, so print
    // from shown.
    for (int i = 0; i < LABELS; i++) shown[i] = meminfo_text(&from, labels[i], values[i], sizeof values[i]);

    int cut = static_cast<int>(width);
    snprintf(top.line, sizeof top.line, "Mem total:%s anon:%s map:%s free:%s", shown[TOTAL], shown[ANON], shown[MAPPED],
             shown[FREE]);
    printf("%s%.*s\n", clear_screen(), cut, top.line);
    snprintf(top.line, sizeof top.line, " slab:%s buf:%s cache:%s dirty:%s write:%s", shown[SLAB], shown[BUFFERS],
             shown[CACHED], shown[DIRTY], shown[WRITEBACK]);
    printf("%.*s\n", cut, top.line);
    snprintf(top.line, sizeof top.line, "Swap total:%s free:%s", shown[SWAP_TOTAL], shown[SWAP_FREE]);
    printf("%.*s\n", cut, top.line);

    char titles[] = "  PID   VSZ VSZRW   RSS (SHR) DIRTY (SHR) STACK COMMAND";
    // Column k ends at index 10 + 6 * k, and the blank behind it takes the marker: RSS is field 2,
    // so index 23. The titles are a local array because this character is written.
    titles[11 + 6 * top.memory_sort_field] = top.inverted ? '_' : '^';
    print_titles(titles, width);

    // Three header lines and the titles are already on the screen.
    unsigned lines_left = lines > 4 ? lines - 4 : 0;
    size_t rows = std::min<size_t>(lines_left, top.memory_entries.size());
    for (size_t i = 0; i < rows; i++) {
        const topmem_entry* entry = &top.memory_entries[i];
        // Each cell takes six characters, five for the figure and a blank. The pid and seven
        // values fill 48 columns, which is the 48 taken off the width below.
        char* p = top.line;
        format_scaled5(entry->pid, p, scale_letters);
        p[5] = ' ';
        p += 6;
        for (unsigned long value : entry->values) {
            format_scaled5(value, p, scale_letters);
            p[5] = ' ';
            p += 6;
        }
        *p = '\0';
        if (width > 48) read_process_cmdline(p, static_cast<int>(width - 48), entry->pid, entry->command_name);
        // The figures are written in full even on a narrow screen, and the precision cuts the row
        // to the width only here.
        printf("\n%.*s", cut, top.line);
    }
    putchar(batch_mode() ? '\n' : '\r');
    flush_all_output();
}

// Keys.

int handle_top_keys(uint32_t scan_flags, unsigned interval) {
    for (;;) {
        struct pollfd input = {0, POLLIN, 0};
        // The delay comes from a 16-bit number, so at most 65535 * 1000 milliseconds, which fits
        // in an int.
        int timeout = static_cast<int>(interval * 1000);
        // Zero means that the time is up or no more keys are waiting; either way the next screen
        // is due.
        if (poll_retrying(&input, 1, timeout) <= 0) return static_cast<int>(scan_flags);
        // After the first key only input that is already there is taken, so a burst such as "nh"
        // leads to one redraw.
        interval = 0;
        unsigned char key;
        // At the end of input poll reports readiness at once each time. The flag makes the main
        // loop sleep instead, or it would redraw without pause.
        if (read(0, &key, 1) != 1) {
            option_flags |= INPUT_ENDED;
            return static_cast<int>(scan_flags);
        }
        if (key == 'q' || key == 'Q') return -1;
        // In raw mode Ctrl-C and Ctrl-D are plain bytes, so they are compared with the characters
        // the user had set for interrupt and end of file.
        if (top.terminal_saved && (key == top.saved_terminal.c_cc[VINTR] || key == top.saved_terminal.c_cc[VEOF]))
            return -1;
        switch (tolower(key)) {
        case 'n':
            scan_flags = normal_scan;
            // Pids differ between entries, so no further key is needed to break ties.
            set_sorts(by_pid, nullptr, nullptr);
            break;
        case 'm':
            scan_flags = normal_scan;
            set_sorts(by_memory, by_cpu_share, by_time);
            break;
        case 'p':
            scan_flags = normal_scan;
            set_sorts(by_cpu_share, by_memory, by_time);
            break;
        case 't':
            scan_flags = normal_scan;
            set_sorts(by_time, by_memory, by_cpu_share);
            break;
        case 'h':
            // Returning here leaves the keys behind this one unread until the next call.
            if (scan_flags & WANT_SMAPS) return static_cast<int>(scan_flags);
            scan_flags ^= WANT_TASKS;
            break;
        case 's':
            scan_flags = memory_scan;
            // Ticks from before memory mode would be too old to compare with. The empty sample
            // makes the main loop take a new pair when the process list comes back.
            top.previous_sample.clear();
            // The step is also made when the key enters memory mode, so coming from the process
            // list the first 's' sorts by VSZRW, not VSZ.
            top.memory_sort_field = (top.memory_sort_field + 1) % MEM_FIELDS;
            break;
        case 'r': top.inverted = !top.inverted; break;
        case 'c':
        case '1': top.per_cpu = !top.per_cpu; break;
        // An unknown key ends the reading and brings the next screen at once; keys behind it wait
        // for the next call.
        default: return static_cast<int>(scan_flags);
        }
    }
}

// Must run between two scans, because scan_processes appends to the tables without clearing them.
void empty_table() {
    top.entries.clear();
    top.memory_entries.clear();
    clear_name_caches();
}

void scan_processes(uint32_t scan_flags) {
    bool memory_mode = scan_flags & WANT_SMAPS;
    process_record* record = nullptr;
    // The record goes back to the scanner at each step, also after the continue below, and a null
    // result ends the loop. What is needed later is therefore copied into the entry.
    while ((record = process_scanner(record, scan_flags)) != nullptr) {
        if (memory_mode) {
            const memory_totals& m = record->memory;
            if (m.mapped_rw == 0 && m.mapped_ro == 0) continue;  // kernel threads
            topmem_entry* entry = &top.memory_entries.emplace_back();
            entry->pid = record->pid;
            memcpy(entry->command_name, record->command_name, sizeof entry->command_name);
            unsigned long shared = m.shared_clean + m.shared_dirty;
            entry->values[MEM_VSZ] = m.mapped_rw + m.mapped_ro;
            entry->values[MEM_VSZRW] = m.mapped_rw;
            // RSS is the sum of the four resident parts: 100 + 300 private and 250 shared make
            // 650.
            entry->values[MEM_RSS] = m.private_clean + m.private_dirty + shared;
            entry->values[MEM_RSS_SH] = shared;
            entry->values[MEM_DIRTY] = m.private_dirty + m.shared_dirty;
            entry->values[MEM_DIRTY_SH] = m.shared_dirty;
            entry->values[MEM_STACK] = m.stack;
        } else {
            top_entry* entry = &top.entries.emplace_back();
            entry->vsz = record->vsz;
            entry->ticks = record->stime + record->utime;
            // Filled in by collect_cpu_stats, which needs the whole table first.
            entry->pcpu = 0;
            entry->pid = record->pid;
            entry->ppid = record->ppid;
            entry->uid = record->uid;
            memcpy(entry->state, record->state, sizeof entry->state);
            memcpy(entry->command_name, record->command_name, sizeof entry->command_name);
            entry->last_cpu = record->last_cpu;
        }
    }
}

unsigned count_after_dash(const char* text, bool sixteen_bits) {
    // One leading dash is dropped, so "-5" is read as 5.
    if (*text == '-') text++;
    // The delay is held to 0..65535, which the conversion to milliseconds depends on; the screen
    // count has the wider range.
    return sixteen_bits ? parse_u16(text) : parse_unsigned_decimal(text);
}

}  // namespace

// Returns the number of figures read, or 0 at the end of the file and for a line that does not
// start with 'c'. With fewer than four figures the counters are left untouched, so callers must
// check the result before using them.
int read_cpu_line(FILE* stream, cpu_time_counters* counters, char* buffer, size_t size) {
    if (!fgets(buffer, static_cast<int>(size), stream) || buffer[0] != 'c') return 0;
    unsigned long long v[8] = {};
    // "cp%*s" skips the label, whether "cpu" or "cpu0". A line such as "ctxt 999" passes the test
    // of the first letter but fails at the 'p', so nothing is converted.
    int count = sscanf(buffer, "cp%*s %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                       &v[5], &v[6], &v[7]);
    if (count >= 4) {
        counters->usr = v[0];
        // The file lists nice before system time.
        counters->nic = v[1];
        counters->sys = v[2];
        counters->idle = v[3];
        counters->iowait = v[4];
        counters->irq = v[5];
        counters->softirq = v[6];
        counters->steal = v[7];
        counters->total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
        // Waiting for I/O counts as idle, stolen time as busy. For 100 20 30 800 50 the total is
        // 1000 and busy is 1000 - 800 - 50 = 150.
        counters->busy = counters->total - counters->idle - counters->iowait;
    }
    return count;
}

// The differences are unsigned, so a counter that steps from 200 to 199 would otherwise wrap to a
// huge number; it gives 0.
uint64_t tick_difference(uint64_t now, uint64_t before) { return now >= before ? now - before : 0; }

void percent_text8(uint64_t value, uint64_t total, char out[8]) {
    // Also catches a total of 0, since no value is below it, so the division further down has a
    // nonzero divisor.
    if (value >= total) {
        memcpy(out, "  100% ", 8);
        return;
    }
    // At most 999 here, as value is below total. 5 of 1000 gives 5, which prints as a blank, '0',
    // the point and '5'.
    unsigned v = static_cast<unsigned>(value * 1000 / total);
    out[0] = ' ';
    out[1] = v >= 100 ? static_cast<char>('0' + v / 100) : ' ';
    out[2] = static_cast<char>('0' + v / 10 % 10);
    out[3] = '.';
    out[4] = static_cast<char>('0' + v % 10);
    out[5] = '%';
    out[6] = ' ';
    out[7] = '\0';
}

void memory_share_scale(unsigned long total_memory, uint64_t* scale, unsigned* shift) {
    // Without a total there is no share to show (and nothing to divide by).
    *scale = total_memory ? 2097152000ull / total_memory : 0;
    *shift = 21;
    // A smaller multiplier keeps later products small at the cost of precision. For 2000000 kB the
    // scale starts at 1048 with shift 21 and ends at 262 with shift 19.
    while (*scale >= 512 && *shift >= 2) {
        *scale /= 4;
        *shift -= 2;
    }
}

unsigned apply_scale(uint64_t value, uint64_t scale, unsigned shift) {
    // A twentieth of one unit, despite the name: it makes up a little for the digits cut from the
    // scale but does not round to the nearest tenth.
    uint64_t half = (1ull << shift) / 20;
    return static_cast<unsigned>((value * scale + half) >> shift);
}

fixed_scale cpu_share_scale(uint64_t busy, uint64_t total, uint64_t total_pcpu) {
    // Tenths of a percent of the whole machine: pcpu * 1000 * busy / (total * total_pcpu),
    // as a multiplier and a shift; 128-bit so that many CPUs and long
    // intervals neither wrap nor lose the precision of small intervals.
    unsigned __int128 scale = static_cast<unsigned __int128>(64000) * busy;
    // A zero would stay zero in the loop below and never end it.
    if (scale == 0) scale = 1;
    unsigned shift = 6;
    // Enlarged before the division, so that the whole-number quotient keeps enough digits.
    while (scale < (1u << 30)) {
        scale *= 4;
        shift += 2;
    }
    unsigned __int128 divisor = static_cast<unsigned __int128>(total) * total_pcpu;
    // Room for the quotient when the divisor is past what 32 bits held.
    while (divisor > 0xFFFFFFFFull && scale < (static_cast<unsigned __int128>(1) << 100) && shift < 100) {
        // The two limits in the loop condition keep the scale inside 128 bits and the shift within
        // what apply_fixed_scale can use.
        scale *= 4;
        shift += 2;
    }
    // The divisor is 0 when no time passed or no process ran; the entries then have no ticks, and
    // any multiplier gives a share of 0.
    if (divisor != 0) scale /= divisor;
    // Brings the multiplier down to at most 1023. With busy, total and total_pcpu of 500 it ends
    // at 512 with shift 8, so 250 ticks give 500 tenths.
    while (scale >= 1024 && shift >= 2) {
        scale /= 4;
        shift -= 2;
    }
    return {static_cast<uint64_t>(scale), shift};
}

unsigned apply_fixed_scale(uint64_t value, fixed_scale scale) {
    unsigned __int128 half = (static_cast<unsigned __int128>(1) << scale.shift) / 20;
    // The product is formed in 128 bits, so a large tick count cannot overflow it before the
    // shift.
    return static_cast<unsigned>((static_cast<unsigned __int128>(value) * scale.multiplier + half) >> scale.shift);
}

int top_main(int argc, char** argv) {
    (void)argc;
    char* delay_text = nullptr;
    char* count_text = nullptr;
    option_rules = "-";
    uint32_t flags = parse_options(argv, top_spec, &delay_text, &count_text);
    // Seconds between screens, 5 unless given. The delay and the count are checked before anything
    // is changed, so a bad number ends the run with the terminal untouched.
    unsigned interval = delay_text ? count_after_dash(delay_text, true) : 5;
    // 0 stands for no limit.
    unsigned screens = count_text ? count_after_dash(count_text, false) : 0;
    uint32_t scan_flags = (flags & OPT_MEMORY) ? memory_scan : normal_scan;

    // The readers open "stat", "meminfo" and "loadavg" by relative name, so this must come before
    // the first scan.
    checked_chdir("/proc");
    set_sorts(by_cpu_share, by_memory, by_time);
    if (tcgetattr(0, &top.saved_terminal) == 0) {
        top.terminal_saved = true;
        // Batch mode leaves the terminal as it is; its saved modes are still used to recognise the
        // interrupt and end-of-file keys.
        if (!batch_mode()) {
            struct termios raw = top.saved_terminal;
            raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL);
            tcsetattr(0, TCSANOW, &raw);
        }
    }
    const int fatal_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2,
                                 SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM};
    // Installed after the modes are saved, so that the handler has something to restore. Without
    // it a signal such as SIGTERM would leave the user's terminal without echo.
    for (int number : fatal_signals) signal(number, leave_on_signal);

    // A wait of 0 takes the keys that are already there, so piped input shapes the first screen.
    int keys = handle_top_keys(scan_flags, 0);
    while (keys >= 0) {
        scan_flags = static_cast<uint32_t>(keys);
        unsigned lines = INT_MAX;
        unsigned width = widest_screen;
        while (!batch_mode()) {
            // The size is asked for again before each screen, starting from these defaults, so a
            // resized window is picked up at the next refresh.
            lines = 24;
            width = 79;
            terminal_size(1, &width, &lines);
            // The header can take the first lines without running the unsigned line count below
            // zero only if the screen has this minimum height.
            if (lines >= 5 && width >= 10) break;
            sleep(interval ? interval : 1);  // the terminal is too small; wait for it to grow
        }
        if (width > widest_screen) width = widest_screen;

        scan_processes(scan_flags);
        if (top.entries.empty() && top.memory_entries.empty()) {
            report_error("no process info in /proc");
            // Leaves through the common end, which restores the terminal and returns 0.
            break;
        }
        if (scan_flags & WANT_SMAPS) {
            qsort(top.memory_entries.data(), top.memory_entries.size(), sizeof(topmem_entry), compare_memory_entries);
            show_memory_list(lines, width);
        } else if (top.previous_sample.empty()) {
            // The first screen needs two samples to tell CPU shares.
            collect_cpu_stats();
            usleep(100000);
            empty_table();
            continue;
        } else {
            // Must stay ahead of the sort: it supplies the pcpu that by_cpu_share compares, and it
            // saves the sample in /proc order.
            collect_cpu_stats();
            qsort(top.entries.data(), top.entries.size(), sizeof(top_entry), compare_entries);
            show_process_list(lines, width);
        }
        empty_table();
        // Tested before the wait, so the last screen is not followed by another interval. With
        // screens at 0 the first half fails and the count is not lowered.
        if (screens != 0 && --screens == 0) break;
        // Once input has ended keys keeps its last value, so the loop goes on with the same scan
        // until the count runs out or a signal comes.
        if (option_flags & INPUT_ENDED) sleep(interval);
        else keys = handle_top_keys(scan_flags, interval);
    }
    // Moves off the last row, where the cursor was left at the start of the line, so that the
    // shell prompt does not overwrite it.
    putchar('\n');
    restore_terminal();
    flush_all_output();
    return 0;
}
