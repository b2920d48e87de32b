// gzip: one fixed configuration of the deflate encoder; -1 to -9 are
// accepted and change nothing.
#include <string>
#include <unistd.h>

#include "common/options.h"
#include "compression/gzip_io.h"

namespace {

std::string gzip_output_name(const char* name, const char* suffix) { return std::string(name) + suffix; }

}  // namespace

int gzip_main(int argc, char** argv) {
    const char* suffix = parse_gzip_options(argv);
    if (option_flags & (CONVERT_DECOMPRESS | CONVERT_TEST | CONVERT_LIST)) return gunzip_main(argc, argv);
    return convert_files(argv + optind, compress_gz_stream, gzip_output_name, suffix ? suffix : ".gz");
}
