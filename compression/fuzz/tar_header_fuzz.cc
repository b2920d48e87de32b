// libFuzzer target: the tar reader's header parsing, listing and name
// filter on arbitrary archives. Built and run by compression/fuzz/run.
// The reader ends the applet on a bad header; exit is wrapped at link time
// (-Wl,--wrap=exit) so that such an end returns to the next input instead.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "compression/tar/tar.h"
#include "core/messages.h"

namespace {
jmp_buf applet_end;
bool in_run;
}  // namespace

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (in_run) longjmp(applet_end, 1);
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int source = memfd_create("tar-input", 0);
    static bool ready = [] {
        message_sinks = 0;
        // Listings go nowhere; libFuzzer reports on standard error.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        return true;
    }();
    (void)ready;
    // A gzip archive would start an unpacking child: not in-process work.
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) return 0;
    if (ftruncate(source, 0) != 0 || pwrite(source, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    lseek(source, 0, SEEK_SET);
    archive_reader reader{};
    reader.fd = source;
    reader.flags = 0;
    reader.filter = (size & 1) ? name_filter : nullptr;
    reader.accept = {{"a*/b", false}};
    reader.on_header = (size & 2) ? list_member_long : list_member_name;
    reader.on_data = skip_member_data;
    reader.skip = (size & 4) ? skip_by_seek : skip_by_read;
    in_run = true;
    if (setjmp(applet_end) == 0) {
        for (int members = 0; members < 1000; members++)
            if (read_member_header(reader) != 0) break;
    }
    in_run = false;
    return 0;
}

void show_usage_and_exit() { fatal_exit(); }
