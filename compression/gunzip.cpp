// gunzip and zcat.
#include <unistd.h>

#include "common/options.h"
#include "compression/gzip_io.h"
#include "core/messages.h"

int gunzip_main(int, char** argv) {
    // -v, -d and -n are accepted for compatibility and change nothing.
    uint32_t flags = parse_options(argv, gunzip_spec);
    if (current_applet[0] && current_applet[1] == 'c') flags |= CONVERT_TO_STDOUT;
    option_flags = flags;
    return convert_files(argv + optind, gunzip_stream, gunzip_output_name, nullptr);
}
