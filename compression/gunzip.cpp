// gunzip and zcat, and the options all three gzip applets share.
#include <unistd.h>

#include "common/options.h"
#include "compression/gzip_io.h"
#include "core/messages.h"

const char* parse_gzip_options(char** argv) {
    // Each entry is the short option's letter followed by the long name, so "ttest" makes --test
    // act as -t.
    option_long_names =
        "cstdout\0cto-stdout\0fforce\0vverbose\0ddecompress\0duncompress\0ttest\0qquiet\0qsilent\0llist\0kkeep\0"
        "Ssuffix\0nno-name\0Nname\0"
        "1fast\0"
        "9best\0";
    char* suffix = nullptr;
    option_flags = parse_options(argv, gzip_options, &suffix);
    if (suffix && !*suffix) die("invalid suffix '%s'", suffix);
    return suffix;
}

int gunzip_main(int, char** argv) {
    const char* suffix = parse_gzip_options(argv);
    // Of the applet names only zcat has 'c' second. The bit is set after parsing, which assigns
    // option_flags afresh.
    if (current_applet[0] && current_applet[1] == 'c') option_flags |= CONVERT_TO_STDOUT;
    return convert_files(argv + optind, gunzip_stream, gunzip_output_name, suffix);
}
