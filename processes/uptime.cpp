// uptime: time of day, time since boot and load averages.
#include <cstdio>
#include <ctime>
#include <sys/sysinfo.h>

#include "core/io.h"
#include "core/messages.h"
#include "processes/status.h"

// Prints one line with the time of day, the time since boot and three load averages. uptime_main
// gathers the local time and the kernel's sysinfo, passes both to print_uptime_report and checks
// stdout once the line is written.
void print_uptime_report(const struct tm& local, const struct sysinfo& info) {
    unsigned long up = static_cast<unsigned long>(info.uptime);
    printf(" %02u:%02u:%02u up ", static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
           static_cast<unsigned>(local.tm_sec));
    unsigned long days = up / 86400;
    if (days != 0) printf("%lu day%s, ", days, days == 1 ? "" : "s");
    // 93784 seconds are 1 day, then 26 % 24 = 2 hours and 1563 % 60 = 3 minutes.
    unsigned hours = static_cast<unsigned>(up / 3600 % 24);
    unsigned minutes = static_cast<unsigned>(up / 60 % 60);
    if (hours != 0) printf("%2u:%02u", hours, minutes);
    else printf("%u min", minutes);
    // Loads are fixed-point with 16 fraction bits: 98304 is 1.5, so whole gives 1 and hundredths
    // gives 32768 * 100 >> 16 = 50.
    auto whole = [](unsigned long load) { return static_cast<unsigned>(load >> 16); };
    auto hundredths = [](unsigned long load) { return static_cast<unsigned>((load & 0xFFFF) * 100 >> 16); };
    printf(",  load average: %u.%02u, %u.%02u, %u.%02u\n", whole(info.loads[0]), hundredths(info.loads[0]),
           whole(info.loads[1]), hundredths(info.loads[1]), whole(info.loads[2]), hundredths(info.loads[2]));
}

int uptime_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    struct sysinfo info;
    if (sysinfo(&info) != 0) die_errno("sysinfo");
    print_uptime_report(local, info);
    check_stdout_or_die();
    return 0;
}
