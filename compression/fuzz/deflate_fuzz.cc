// libFuzzer target: compress_gz_stream on arbitrary input must give a
// member that gunzip_stream turns back into the same bytes. Built and run
// by compression/fuzz/run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "compression/gzip_io.h"
#include "core/messages.h"

namespace {

void rewind_empty(int fd) {
    if (ftruncate(fd, 0) != 0) abort();
    lseek(fd, 0, SEEK_SET);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int plain = memfd_create("deflate-plain", 0);
    static int packed = memfd_create("deflate-packed", 0);
    static int back = memfd_create("deflate-back", 0);
    static bool quiet = (message_sinks = 0, true);
    (void)quiet;
    // Short inputs are stretched by repetition so that matches reach far.
    std::vector<uint8_t> input(data, data + size);
    if (size > 0 && size < 64) {
        unsigned copies = data[0] * 32u;
        for (unsigned i = 0; i < copies; i++) input.insert(input.end(), data, data + size);
    }
    rewind_empty(plain);
    if (!input.empty() && pwrite(plain, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size())) abort();
    rewind_empty(packed);
    rewind_empty(back);
    if (compress_gz_stream(nullptr, plain, packed) != 0) abort();
    lseek(packed, 0, SEEK_SET);
    unpack_info info{.check_magic = true, .mtime = 0};
    if (gunzip_stream(&info, packed, back) != 0) abort();
    off_t length = lseek(back, 0, SEEK_END);
    if (length != static_cast<off_t>(input.size())) abort();
    std::vector<uint8_t> result(input.size());
    if (!result.empty() && pread(back, result.data(), result.size(), 0) != length) abort();
    if (result != input) abort();
    return 0;
}

void show_usage_and_exit() { fatal_exit(); }
