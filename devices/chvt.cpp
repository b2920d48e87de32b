// chvt: bring another virtual console to the front.
#include <cstring>

#include "common/numbers.h"
#include "core/applet_table.h"
#include "devices/device_tools.h"

int chvt_main(int argc, char** argv) {
    char** operands = argv + 1;
    int count = argc - 1;
    if (count > 0 && strcmp(operands[0], "--") == 0) {
        operands++;
        count--;
    }
    if (count != 1) show_usage_and_exit();
    // Console numbers start at 1, and 63 is the highest Linux supports.
    int number = static_cast<int>(parse_number(operands[0], 10, 1, 63));
    switch_console(open_console_fd(), number);
    return 0;
}
