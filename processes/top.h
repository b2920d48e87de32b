// The arithmetic of top's screens, shared with its tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Counters of one "cpu" line of /proc/stat, in clock ticks.
struct cpu_time_counters {
    uint64_t usr, nic, sys, idle, iowait, irq, softirq, steal;
    uint64_t total;  // the sum of the eight
    uint64_t busy;   // total - idle - iowait
};

// Reads one line into buffer; 0 when there is none or it is not a cpu line,
// else the number of counters scanned (total and busy set from 4 on).
int read_cpu_line(FILE* stream, cpu_time_counters* counters, char* buffer, size_t size);

// Ticks between two readings of a counter; the kernel's idle and iowait
// counters may step back a little, which counts as none instead of wrapping.
uint64_t tick_difference(uint64_t now, uint64_t before);

// " 12.5% " (seven characters and a NUL) for value out of total (not 0).
void percent_text8(uint64_t value, uint64_t total, char out[8]);

// Tenths of a percent of the total memory, without a division per process.
void memory_share_scale(unsigned long total_memory, uint64_t* scale, unsigned* shift);
unsigned apply_scale(uint64_t value, uint64_t scale, unsigned shift);

// Tenths of a percent of the machine for a process's tick count, from the
// busy and total tick differences and the sum of all processes' ticks.
struct fixed_scale {
    uint64_t multiplier;
    unsigned shift;
};
fixed_scale cpu_share_scale(uint64_t busy, uint64_t total, uint64_t total_pcpu);
unsigned apply_fixed_scale(uint64_t value, fixed_scale scale);
