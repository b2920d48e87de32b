// libFuzzer target: gunzip_stream on arbitrary bytes, as a file would feed
// it (magic check included). Built and run by compression/fuzz/run.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "compression/gzip_io.h"
#include "core/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int source = memfd_create("inflate-input", 0);
    static int sink = memfd_create("inflate-output", 0);
    static bool quiet = (message_sinks = 0, true);
    (void)quiet;
    if (ftruncate(source, 0) != 0 || pwrite(source, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    lseek(source, 0, SEEK_SET);
    // The output is dropped, but it is really written, as a pipe would take it.
    ftruncate(sink, 0);
    lseek(sink, 0, SEEK_SET);
    unpack_info info{.check_magic = true, .mtime = 0};
    gunzip_stream(&info, source, sink);
    return 0;
}

// The applet table is not linked into the fuzz target.
void show_usage_and_exit() { fatal_exit(); }
