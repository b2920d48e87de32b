// clear: home the cursor and erase the screen.
#include <unistd.h>

#include "core/io.h"

int clear_main(int, char**) {
    static const char home_and_erase[] = "\033[H\033[J";
    return write_all(STDOUT_FILENO, home_and_erase, 6) < 6 ? 1 : 0;
}
