// sleep: wait for the sum of the given durations.
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "common/numbers.h"
#include "core/applet_table.h"

static constexpr suffix_entry sleep_suffixes[] = {
    {"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}, {"", 0},
};

int sleep_main(int argc, char** argv) {
    if (argc < 2) show_usage_and_exit();
    uint32_t total = 0;
    // Each bound leaves room for what came before, so the sum cannot wrap.
    for (int i = 1; i < argc; i++) total += parse_number(argv[i], 10, 0, UINT32_MAX - total, sleep_suffixes);
    struct timespec left = {static_cast<time_t>(total), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    return 0;
}
