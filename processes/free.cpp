// free: memory totals in KB.
#include <cstdio>
#include <sys/sysinfo.h>

#include "core/io.h"
#include "core/messages.h"
#include "processes/status.h"

// Used is total minus free, so buffers count as used in the Mem row; the second row moves them to
// the free side, and both rows still add up to the total.
void print_memory_report(const struct sysinfo& info) {
    // The sysinfo figures are multiples of mem_unit bytes; zero is taken as one byte.
    unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
    // Multiplying first keeps small units exact: 3 units of 512 bytes give 1536 / 1024 = 1, while
    // dividing first would give 0.
    auto kb = [unit](unsigned long long figure) { return figure * unit / 1024; };
    printf("     %13s%13s%13s%13s%13s\n", "total", "used", "free", "shared", "buffers");
    printf("Mem: %13llu%13llu%13llu%13llu%13llu\n", kb(info.totalram), kb(info.totalram - info.freeram),
           kb(info.freeram), kb(info.sharedram), kb(info.bufferram));
    printf("-/+ buffers:      %13llu%13llu\n", kb(info.totalram - info.freeram - info.bufferram),
           kb(info.freeram + info.bufferram));
    printf("Swap:%13llu%13llu%13llu\n", kb(info.totalswap), kb(info.totalswap - info.freeswap), kb(info.freeswap));
}

int free_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    struct sysinfo info;
    if (sysinfo(&info) != 0) die_errno("sysinfo");
    print_memory_report(info);
    check_stdout_or_die();
    return 0;
}
