// watch: run a command again and again under a header line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/process.h"
#include "core/wrappers.h"

namespace {
constexpr char watch_spec[] = "+dtn:";
constexpr uint32_t WATCH_NO_HEADER = option_bit(watch_spec, 't');
}  // namespace

int watch_main(int argc, char** argv) {
    (void)argc;
    unsigned period = 2;
    option_rules = "-1:n+";
    uint32_t flags = parse_options(argv, watch_spec, &period);
    bool header_wanted = !(flags & WATCH_NO_HEADER);
    size_t length = 0;
    for (char** arg = argv + optind; *arg; arg++) length += strlen(*arg) + 1;
    char* command = static_cast<char*>(checked_malloc(length));
    char* end = command;
    for (char** arg = argv + optind; *arg; arg++) {
        if (end != command) *end++ = ' ';
        end = stpcpy(end, *arg);
    }

    char* header = nullptr;
    unsigned header_width = 0;
    for (;;) {
        printf("\033[H\033[J");
        if (header_wanted) {
            unsigned width = 80;
            terminal_size(2, &width, nullptr);
            if (!header || width != header_width) {
                free(header);
                header_width = width;
                header = checked_asprintf("Every %us: %-*s", period, static_cast<int>(width), command);
            }
            if (width > 20) {
                time_t now = time(nullptr);
                struct tm local;
                localtime_r(&now, &local);
                strftime(header + width - 20, 20, "%Y-%m-%d %H:%M:%S", &local);
            }
            printf("%s\n\n", header);
        }
        flush_all_output();
        system(command);
        sleep(period);
    }
}
