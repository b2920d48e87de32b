// gzip: one fixed configuration of the deflate encoder; -1 to -9 are
// accepted and change nothing.
#include <unistd.h>

#include "common/options.h"
#include "compression/gzip_io.h"
#include "core/wrappers.h"

namespace {

constexpr char gzip_spec[] = "cfvdtq123456789n";
constexpr uint32_t GZIP_DECOMPRESS = option_bit(gzip_spec, 'd');
constexpr uint32_t GZIP_TEST = option_bit(gzip_spec, 't');
constexpr uint32_t GZIP_KEPT = option_bit(gzip_spec, 'c') | option_bit(gzip_spec, 'f') | option_bit(gzip_spec, 'v');
static_assert(option_bit(gzip_spec, 'c') == CONVERT_TO_STDOUT && option_bit(gzip_spec, 'f') == CONVERT_FORCE);

char* gzip_output_name(char* name, const char* suffix) { return checked_asprintf("%s.%s", name, suffix); }

}  // namespace

int gzip_main(int argc, char** argv) {
    uint32_t flags = parse_options(argv, gzip_spec);
    if (flags & (GZIP_DECOMPRESS | GZIP_TEST)) return gunzip_main(argc, argv);
    option_flags = flags & GZIP_KEPT;
    return convert_files(argv + optind, compress_gz_stream, gzip_output_name, "gz");
}
