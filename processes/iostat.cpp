// iostat: CPU and disk statistics from /proc.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// Prints CPU shares and disk transfer figures as differences between successive readings of /proc
// counters. iostat_main parses the options, splits the operands into device names, an interval and
// a count, then loops over two cpu_sample slots used in turn. The slot not being filled holds the
// previous reading, zeros on the first pass, so the first report covers the time since boot. Disk
// counters keep their previous values in the known_devices list instead. cpu_count, clock_ticks,
// device_names and option_flags must be set before the report functions run, because those read
// them as globals.
constexpr char iostat_spec[] = "cdtzkm";
constexpr uint32_t OPT_CPU = option_bit(iostat_spec, 'c'), OPT_DEVICES = option_bit(iostat_spec, 'd'),
                   OPT_TIME = option_bit(iostat_spec, 't'), OPT_NO_IDLE = option_bit(iostat_spec, 'z'),
                   OPT_KB = option_bit(iostat_spec, 'k'), OPT_MB = option_bit(iostat_spec, 'm');

// The order is that of the numbers on the cpu line of /proc/stat, since read_cpu_sample stores
// them by position. CPU_GUEST must stay last: the uptime sum stops just before it.
enum { CPU_USER, CPU_NICE, CPU_SYSTEM, CPU_IDLE, CPU_IOWAIT, CPU_IRQ, CPU_SOFTIRQ, CPU_STEAL, CPU_GUEST, CPU_COUNTERS };

// One reading. global_uptime adds up the ticks of all CPUs, while smp_uptime is elapsed time in
// ticks and stays 0 when there is only one CPU.
struct cpu_sample {
    unsigned long long counters[CPU_COUNTERS];
    unsigned long long global_uptime;
    unsigned long long smp_uptime;
};

struct device_stats {
    device_stats* next;
    char name[64];
    unsigned long long reads, sectors_read, writes, sectors_written;
};

constexpr char proc_stat[] = "/proc/stat";
constexpr char proc_uptime[] = "/proc/uptime";
constexpr char proc_diskstats[] = "/proc/diskstats";

unsigned cpu_count;
long clock_ticks;
bool all_devices;
char** device_names;  // null-terminated; empty without operands
const char* unit_name = "Blk";
// Sectors per shown unit: 1 for blocks, 2 for kB and 2048 for MB, a sector being 512 bytes.
unsigned unit_divisor = 1;
device_stats* known_devices;

// A 32-bit counter that wrapped still gives its difference.
unsigned long long counter_difference(unsigned long long current, unsigned long long previous) {
    // The signed view shows a backward step as negative. With previous 4294967290 and current 4 it
    // is -4294967286, and adding 2^32 gives the true 10. A larger previous value cannot come from
    // a 32-bit counter and gets no correction.
    long long difference = static_cast<long long>(current - previous);
    if (difference < 0 && previous <= 0xFFFFFFFFull) difference += 0x100000000ll;
    return static_cast<unsigned long long>(difference);
}

// The numbered lines tell the CPUs: cpu0 to cpu3 leave highest at 3 and give 4. The total line has
// a blank after cpu and is passed over; with no numbered line highest stays -1 and the result is
// 1.
unsigned count_cpus() {
    FILE* stream = fopen_input_or_die(proc_stat);
    char* line = nullptr;
    size_t capacity = 0;
    int highest = -1;
    bool seen = false;
    while (getline(&line, &capacity, stream) > 0) {
        if (strncmp(line, "cpu", 3) != 0) {
            if (seen) break;
            continue;
        }
        seen = true;
        unsigned number;
        if (line[3] != ' ' && sscanf(line + 3, "%u", &number) == 1 && static_cast<int>(number) > highest)
            highest = static_cast<int>(number);
    }
    free(line);
    fclose(stream);
    unsigned count = static_cast<unsigned>(highest + 1);
    return count ? count : 1;
}

void read_cpu_sample(cpu_sample* sample) {
    // Zeros first, so that counters missing from a shorter cpu line count as 0.
    memset(sample, 0, sizeof *sample);
    FILE* stream = fopen_input_or_die(proc_stat);
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, stream) > 0) {
        if (strncmp(line, "cpu ", 4) != 0) continue;
        unsigned long long* c = sample->counters;
        sscanf(line + 4, "%llu %llu %llu %llu %llu %llu %llu %llu %llu", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5],
               &c[6], &c[7], &c[8]);
        break;
    }
    free(line);
    fclose(stream);
    // Guest time is left out because the kernel already counts it within user time.
    for (int i = 0; i < CPU_GUEST; i++) sample->global_uptime += sample->counters[i];
    if (cpu_count > 1) {
        FILE* uptime = fopen_input_or_die(proc_uptime);
        unsigned long seconds, hundredths;
        int count = fscanf(uptime, "%lu.%lu", &seconds, &hundredths);
        fclose(uptime);
        if (count != 2) die("can't read '%s'", proc_uptime);
        unsigned long long ticks = static_cast<unsigned long long>(clock_ticks);
        // Both parts are turned into ticks: 12.34 seconds at 100 ticks a second is 1200 + 34 =
        // 1234.
        sample->smp_uptime = seconds * ticks + hundredths * ticks / 100;
    }
}

// The interval must be the tick difference over all CPUs, the same base as the counters, and not
// 0. Interrupt and soft interrupt time are shown as part of system time.
void print_cpu_report(const cpu_sample* now, const cpu_sample* before, unsigned long long interval) {
    auto percent = [&](int i) {
        return static_cast<double>(counter_difference(now->counters[i], before->counters[i])) /
               static_cast<double>(interval) * 100;
    };
    double system = percent(CPU_SYSTEM) + percent(CPU_IRQ) + percent(CPU_SOFTIRQ);
    printf("avg-cpu:  %%user   %%nice %%system %%iowait  %%steal   %%idle\n");
    printf("        %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f\n", percent(CPU_USER), percent(CPU_NICE), system,
           percent(CPU_IOWAIT), percent(CPU_STEAL), percent(CPU_IDLE));
}

bool is_listed(const char* name) {
    for (char** listed = device_names; *listed; listed++)
        if (strcmp(*listed, name) == 0) return true;
    return false;
}

device_stats* stats_of(const char* name) {
    for (device_stats* d = known_devices; d; d = d->next)
        if (strcmp(d->name, name) == 0) return d;
    // An unknown device gets a zeroed entry at the head of the list, which makes its first
    // difference the full total since boot. Entries are kept until the program ends, as later
    // reports compare against them.
    device_stats* d = static_cast<device_stats*>(checked_zalloc(sizeof(device_stats)));
    snprintf(d->name, sizeof d->name, "%s", name);
    d->next = known_devices;
    known_devices = d;
    return d;
}

void print_device_report(unsigned long long interval) {
    printf("Device:%15s%6s%s/s%6s%s/s%6s%s%6s%s\n", "tps", unit_name, "_read", unit_name, "_wrtn", unit_name, "_read",
           unit_name, "_wrtn");
    FILE* stream = fopen_input_or_die(proc_diskstats);
    // Whole lines: newer kernels write far more fields than a small buffer holds.
    char* line = nullptr;
    size_t capacity = 0;
    double seconds = static_cast<double>(interval) / 100;
    while (getline(&line, &capacity, stream) > 0) {
        char name[64];
        if (sscanf(line, "%*s %*s %63s", name) != 1) continue;
        if (!device_names[0]) {
            if (strlen(name) == 4 && strncmp(name, "sda", 3) == 0 && isdigit(static_cast<unsigned char>(name[3])))
                continue;
        } else if (!is_listed(name)) {
            continue;
        }
        unsigned long long v[6] = {};
        unsigned long reads = 0, writes = 0;
        // In the full form v[2] and v[5] are the sectors, and v[1] and v[3] only step over merged
        // requests and time. Fewer than six values mean the short form, where the same slots have
        // other meanings.
        int count =
            sscanf(line, "%*s %*s %*s %lu %llu %llu %llu %lu %*s %llu", &reads, &v[1], &v[2], &v[3], &writes, &v[5]);
        unsigned long long sectors_read, sectors_written, write_operations;
        if (count == 6) {
            sectors_read = v[2];
            write_operations = writes;
            sectors_written = v[5];
        } else {
            // The short form of partitions: reads, sectors read, writes, sectors written.
            sectors_read = v[1];
            write_operations = v[2];
            sectors_written = v[3];
        }
        device_stats* previous = stats_of(name);
        unsigned long long read_difference = counter_difference(reads, previous->reads);
        unsigned long long write_difference = counter_difference(write_operations, previous->writes);
        bool shown = device_names[0] || all_devices || reads != 0 || write_operations != 0;
        // With -z a device without transfers in this interval is hidden, even one named as an
        // operand.
        if ((option_flags & OPT_NO_IDLE) && read_difference + write_difference == 0) shown = false;
        if (shown) {
            unsigned long long read_sectors = counter_difference(sectors_read, previous->sectors_read);
            unsigned long long written_sectors = counter_difference(sectors_written, previous->sectors_written);
            // Rates are divided by the seconds, totals are not: with -k, 1000 sectors read in 2.5
            // seconds show as 200.00 per second and 500 in total.
            printf("%-13s %8.2f %12.2f %12.2f %10llu %10llu\n", name,
                   static_cast<double>(read_difference + write_difference) / seconds,
                   static_cast<double>(read_sectors) / seconds / unit_divisor,
                   static_cast<double>(written_sectors) / seconds / unit_divisor, read_sectors / unit_divisor,
                   written_sectors / unit_divisor);
        }
        // Stored even for a device that was not shown, so that its next difference covers one
        // interval and not several.
        previous->reads = reads;
        previous->sectors_read = sectors_read;
        previous->writes = write_operations;
        previous->sectors_written = sectors_written;
    }
    free(line);
    fclose(stream);
}

void print_banner() {
    struct utsname names;
    uname(&names);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char date[64];
    strftime(date, sizeof date, "%x", &local);
    printf("%s %s (%s) \t%s \t_%s_\t(%u CPU)\n\n", names.sysname, names.release, names.nodename, date, names.machine,
           cpu_count);
}

}  // namespace

int iostat_main(int argc, char** argv) {
    clock_ticks = sysconf(_SC_CLK_TCK);
    cpu_count = count_cpus();
    option_rules = "k--m:m--k";
    uint32_t flags = parse_options(argv, iostat_spec);
    if (!(flags & (OPT_CPU | OPT_DEVICES))) flags |= OPT_CPU | OPT_DEVICES;
    option_flags = flags;

    char** operand = argv + optind;
    // At most argc - 1 names go in, so the zeroed array keeps a null after the last one. is_listed
    // depends on that while the loop below is still adding names.
    device_names = static_cast<char**>(checked_zalloc((static_cast<size_t>(argc) + 1) * sizeof(char*)));
    unsigned listed = 0;
    for (; *operand && !isdigit(static_cast<unsigned char>(**operand)); operand++) {
        if (strcmp(*operand, "ALL") == 0) {
            all_devices = true;
            continue;
        }
        char* name = *operand;
        if (strncmp(name, "/dev/", 5) == 0) name += 5;
        if (!is_listed(name)) device_names[listed++] = name;
    }
    bool have_interval = *operand != nullptr;
    unsigned interval = have_interval ? parse_nonnegative_int(*operand++) : 0;
    bool have_count = *operand != nullptr;
    unsigned reports = have_count ? parse_nonnegative_int(*operand++) : 1;
    if (*operand) show_usage_and_exit();
    // The loop tests --reports after printing, so an unsigned 0 would wrap round and run on
    // instead of stopping.
    if (have_count && reports == 0) reports = 1;
    // Only a nonzero interval without a count repeats without end; an interval of 0 alone prints
    // one report.
    bool endless = have_interval && !have_count && interval != 0;

    if (flags & OPT_KB) {
        unit_name = " kB";
        unit_divisor = 2;
    } else if (flags & OPT_MB) {
        unit_name = " MB";
        unit_divisor = 2048;
    }

    print_banner();
    cpu_sample samples[2] = {};
    int slot = 0;
    for (;;) {
        cpu_sample* now = &samples[slot];
        const cpu_sample* before = &samples[slot ^ 1];
        read_cpu_sample(now);
        unsigned long long global_interval = counter_difference(now->global_uptime, before->global_uptime);
        // Two readings within the same tick would otherwise divide by 0.
        if (global_interval == 0) global_interval = 1;
        if (flags & OPT_TIME) {
            time_t current = time(nullptr);
            struct tm local;
            localtime_r(&current, &local);
            char text[80];
            strftime(text, sizeof text, "%x %X", &local);
            printf("%s\n", text);
        }
        if (flags & OPT_CPU) {
            print_cpu_report(now, before, global_interval);
            if (flags & OPT_DEVICES) putchar('\n');
        }
        if (flags & OPT_DEVICES) {
            unsigned long long device_interval = global_interval;
            // Ticks add up over the CPUs: at 100 ticks a second, one second on 4 CPUs is 400 in
            // global_interval. Device rates need the 100 of elapsed time, which smp_uptime gives.
            if (cpu_count > 1) {
                device_interval = counter_difference(now->smp_uptime, before->smp_uptime);
                if (device_interval == 0) device_interval = 1;
            }
            print_device_report(device_interval);
        }
        putchar('\n');
        // Flushed before the sleep, so that a report does not wait in a buffer for the next one.
        flush_all_output();
        if (!endless && --reports == 0) break;
        slot ^= 1;
        sleep(interval);
    }
    check_stdout_or_die();
    return 0;
}
