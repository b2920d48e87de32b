// beep: sound the console speaker, one tone per -n group of settings.
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/numbers.h"
#include "core/applet_table.h"
#include "core/wrappers.h"
#include "devices/device_tools.h"

namespace {

constexpr uint32_t timer_hz = 1193180;

struct tone {
    uint32_t divisor = 298;  // 4000 Hz
    uint32_t length_ms = 30;
    uint32_t delay_ms = 0;
    uint32_t count = 1;
};

// Milliseconds as wide as the options allow, without overflowing a microsecond count.
void sleep_ms(uint32_t milliseconds) {
    struct timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void sound(int fd, const tone& t) {
    for (uint32_t i = 0; i < t.count; i++) {
        checked_ioctl(fd, KIOCSOUND, reinterpret_cast<void*>(static_cast<uintptr_t>(t.divisor)), "KIOCSOUND");
        sleep_ms(t.length_ms);
        ioctl(fd, KIOCSOUND, 0);
        if (i + 1 < t.count) sleep_ms(t.delay_ms);
    }
}

}  // namespace

int beep_main(int argc, char** argv) {
    int fd = open_console_fd();
    tone current;
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "f:l:d:r:n")) != -1) {
        switch (c) {
        case 'f':
            // A zero frequency has no divisor; it is refused like any bad number.
            current.divisor = timer_hz / parse_number(optarg, 10, 1, UINT32_MAX);
            break;
        case 'l': current.length_ms = parse_number(optarg, 10, 0, UINT32_MAX); break;
        case 'd': current.delay_ms = parse_number(optarg, 10, 0, UINT32_MAX); break;
        case 'r': current.count = parse_number(optarg, 10, 0, UINT32_MAX); break;
        case 'n':
            sound(fd, current);
            current = tone();
            break;
        default: show_usage_and_exit();
        }
    }
    sound(fd, current);
    return 0;
}
