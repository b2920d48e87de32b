// dirname: strip the last component from a name.
#include <cstdio>
#include <cstring>
#include <libgen.h>

#include "core/applet_table.h"
#include "core/io.h"

int dirname_main(int argc, char** argv) {
    argv++;
    argc--;
    if (argc > 0 && strcmp(argv[0], "--") == 0) {
        argv++;
        argc--;
    }
    if (argc != 1) show_usage_and_exit();
    puts(dirname(argv[0]));
    flush_stdout_checked_and_exit(0);
}
