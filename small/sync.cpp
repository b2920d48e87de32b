// sync: flush file-system buffers.
#include <unistd.h>

int sync_main(int, char**) {
    sync();
    return 0;
}
