// basename: strip the directory and an optional suffix from a name.
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/paths.h"
#include "core/applet_table.h"
#include "core/io.h"

int basename_main(int argc, char** argv) {
    argv++;
    argc--;
    if (argc > 0 && strcmp(argv[0], "--") == 0) {
        argv++;
        argc--;
    }
    if (argc < 1 || argc > 2) show_usage_and_exit();
    char* name = last_path_component_stripped(argv[0]);
    size_t length = strlen(name);
    if (argc == 2) {
        size_t suffix_length = strlen(argv[1]);
        if (suffix_length < length && strcmp(name + length - suffix_length, argv[1]) == 0) length -= suffix_length;
    }
    // One write, so that a short write shows in the status.
    std::string line(name, length);
    line += '\n';
    return write_all(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
