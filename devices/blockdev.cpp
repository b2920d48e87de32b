// blockdev: query and set block device parameters.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "common/numbers.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// Maps one "--name" argument through a table to a block device ioctl, runs it on the named device
// and prints the answer in the form the table's flags give. One 64-bit variable carries the
// argument into the ioctl and the answer out of it.
enum : uint8_t {
    PRINT_SIGNED32 = 0x1,
    PRINT_UNSIGNED32 = 0x2,
    PRINT_UNSIGNED64 = 0x3,
    // The kinds are values of a two-bit field, not separate flags: 3 is a kind of its own, so a
    // test has to mask first and then compare.
    PRINT_KIND = 0x3,
    TAKES_NUMBER = 0x4,
    ACTION = 0x8,
    BYTES_AS_SECTORS = 0x10,
};

struct blockdev_entry {
    // Holds nine letters and the terminator, just enough for "getsize64" and "flushbufs".
    char name[10];
    unsigned long request;
    uint8_t flags;
    int8_t fixed_argument;
};

// The request numbers come from the kernel's header: those that carry a
// size_t are wider on 64-bit machines than their 32-bit spelling.
constexpr blockdev_entry blockdev_table[] = {
    {"setro", BLKROSET, ACTION | PRINT_SIGNED32, 1},
    {"setrw", BLKROSET, ACTION | PRINT_SIGNED32, 0},
    {"getro", BLKROGET, PRINT_SIGNED32, -1},
    {"getss", BLKSSZGET, PRINT_SIGNED32, -1},
    {"getbsz", BLKBSZGET, PRINT_SIGNED32, -1},
    {"setbsz", BLKBSZSET, ACTION | TAKES_NUMBER | PRINT_SIGNED32, 0},
    {"getsz", BLKGETSIZE64, BYTES_AS_SECTORS | PRINT_UNSIGNED64, -1},
    {"getsize", BLKGETSIZE, PRINT_UNSIGNED32, -1},
    {"getsize64", BLKGETSIZE64, PRINT_UNSIGNED64, -1},
    {"flushbufs", BLKFLSBUF, ACTION, 0},
    {"rereadpt", BLKRRPART, ACTION, 0},
};

}  // namespace

int blockdev_main(int argc, char** argv) {
    if (argc < 3 || strncmp(argv[1], "--", 2) != 0) show_usage_and_exit();
    const blockdev_entry* entry = nullptr;
    for (const blockdev_entry& candidate : blockdev_table)
        if (strcmp(candidate.name, argv[1] + 2) == 0) entry = &candidate;
    if (!entry) show_usage_and_exit();

    // With a number the device comes after it: "--setbsz 4096 DEVICE" makes argc 4 and the index
    // 3.
    int device_index = (entry->flags & TAKES_NUMBER) ? 3 : 2;
    if (argc != device_index + 1) show_usage_and_exit();
    const char* device = argv[device_index];
    int64_t value = entry->fixed_argument;
    if (entry->flags & TAKES_NUMBER) value = parse_number(argv[2], 10, 0, 2147483647);

    int fd = checked_open(device, O_RDONLY);
    if (ioctl(fd, entry->request, &value) == -1) die_errno("%s", device);

    uint64_t result = static_cast<uint64_t>(value);
    // Bytes to 512-byte sectors: 1048576 >> 9 is 2048.
    if (entry->flags & BYTES_AS_SECTORS) result >>= 9;
    // Actions print nothing, whatever their result's kind.
    switch (entry->flags & (PRINT_KIND | ACTION)) {
    // A 32-bit request fills four of the eight bytes of value; the cast drops the rest, which may
    // still hold bits of the starting -1.
    case PRINT_SIGNED32: printf("%lld\n", static_cast<long long>(static_cast<int32_t>(result))); break;
    case PRINT_UNSIGNED32: printf("%llu\n", static_cast<unsigned long long>(static_cast<uint32_t>(result))); break;
    case PRINT_UNSIGNED64: printf("%llu\n", static_cast<unsigned long long>(result)); break;
    default: break;
    }
    flush_stdout_checked_and_exit(0);
}
