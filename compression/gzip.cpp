// gzip: one fixed configuration of the deflate encoder; -1 to -9 are
// accepted and change nothing.
#include <unistd.h>

#include "common/options.h"
#include "compression/gzip_io.h"
#include "core/wrappers.h"

namespace {

enum : uint32_t { GZIP_DECOMPRESS = 1 << 3, GZIP_TEST = 1 << 4, GZIP_KEPT = 7 };

char* gzip_output_name(char* name, const char* suffix) { return checked_asprintf("%s.%s", name, suffix); }

}  // namespace

int gzip_main(int argc, char** argv) {
    uint32_t flags = parse_options(argv, "cfvdtq123456789n");
    if (flags & (GZIP_DECOMPRESS | GZIP_TEST)) return gunzip_main(argc, argv);
    option_flags = flags & GZIP_KEPT;
    return convert_files(argv + optind, compress_gz_stream, gzip_output_name, "gz");
}
