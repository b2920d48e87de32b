// Virtual console helpers for chvt, openvt and beep.
#include <cerrno>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/messages.h"
#include "core/wrappers.h"
#include "devices/device_tools.h"

// The request succeeds on console devices and fails on others such as serial lines or pseudo
// terminals; the keyboard type it stores is not used.
static bool is_console(int fd) {
    char type = 0;
    return ioctl(fd, KDGKBTYPE, &type) == 0;
}

// Read-write first; a device we may only read or only write still takes the requests.
static int open_console_device(const char* name) {
    int fd = open(name, O_RDWR);
    if (fd < 0 && errno == EACCES) fd = open(name, O_RDONLY);
    if (fd < 0 && errno == EACCES) fd = open(name, O_WRONLY);
    return fd;
}

// Tries each device name, then one of the inherited descriptors, before moving to the next name.
// The result may therefore be a newly opened descriptor or one of 2, 1 and 0, and a caller that
// closed it could lose a standard stream.
int open_console_fd() {
    static const struct {
        const char* name;
        int paired_fd;
    } candidates[] = {{"/dev/tty", 2}, {"/dev/tty0", 1}, {"/dev/console", 0}};
    for (const auto& candidate : candidates) {
        int fd = open_console_device(candidate.name);
        if (fd >= 0) {
            if (is_console(fd)) return fd;
            close(fd);
        }
        if (is_console(candidate.paired_fd)) return candidate.paired_fd;
    }
    die("can't open console");
}

// VT_ACTIVATE only starts the switch, so the second request blocks until it is done. Both take the
// number itself in place of a pointer.
void switch_console(int fd, int n) {
    checked_ioctl(fd, VT_ACTIVATE, reinterpret_cast<void*>(static_cast<long>(n)), "VT_ACTIVATE");
    checked_ioctl(fd, VT_WAITACTIVE, reinterpret_cast<void*>(static_cast<long>(n)), "VT_WAITACTIVE");
}
