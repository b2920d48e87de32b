// pwd: print the working directory.
#include <cstdio>
#include <cstdlib>

#include "core/io.h"
#include "core/wrappers.h"

int pwd_main(int, char**) {
    // current_dir_alloc grows its buffer past ERANGE and reports "getcwd" otherwise.
    char* dir = current_dir_alloc();
    if (!dir) return 1;
    printf("%s\n", dir);
    free(dir);
    flush_stdout_checked_and_exit(0);
}
