// dmesg: print (and optionally clear) the kernel message buffer.
#include <cstdio>
#include <sys/klog.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// Sets the console log level and stops, or copies the kernel log into one buffer and prints it
// with the "<N>" line prefixes taken off. The buffer has no terminator, so the byte count from
// klogctl bounds the loops over it.
constexpr char dmesg_spec[] = "cs:n:";
constexpr uint32_t OPT_CLEAR = option_bit(dmesg_spec, 'c'), OPT_SIZE = option_bit(dmesg_spec, 's'),
                   OPT_LEVEL = option_bit(dmesg_spec, 'n');
enum : int { KLOG_READ_ALL = 3, KLOG_READ_CLEAR = 4, KLOG_CONSOLE_LEVEL = 8, KLOG_BUFFER_SIZE = 10 };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of a "<N>" priority prefix at text, or 0.
int prefix_length(const char* text, int left) {
    // For "<6>" i stops at 2 and the result is 3; "<>" has no digit and gives 0, as does a prefix
    // cut off by the end of the buffer.
    int i = 1;
    while (i < left && is_digit(text[i])) i++;
    return i > 1 && i < left && text[i] == '>' ? i + 1 : 0;
}

}  // namespace

int dmesg_main(int, char** argv) {
    unsigned size = 0;
    unsigned level = 0;
    option_rules = "s+:n+";
    uint32_t options = parse_options(argv, dmesg_spec, &size, &level);

    if (options & OPT_LEVEL) {
        if (klogctl(KLOG_CONSOLE_LEVEL, nullptr, static_cast<int>(level)) != 0) die_errno("klogctl");
        return 0;
    }
    long length = (options & OPT_SIZE) ? static_cast<long>(size) : klogctl(KLOG_BUFFER_SIZE, nullptr, 0);
    // Also catches a failed size query, which gives -1.
    if (length <= 16383) length = 16384;
    if (length > 16777216) length = 16777216;

    char* buffer = static_cast<char*>(checked_malloc(static_cast<size_t>(length)));
    int got = klogctl((options & OPT_CLEAR) ? KLOG_READ_CLEAR : KLOG_READ_ALL, buffer, static_cast<int>(length));
    if (got < 0) die_errno("klogctl");
    if (got == 0) return 0;

    // Starts as a newline so that the first byte counts as the start of a line.
    char last = '\n';
    for (int i = 0; i < got;) {
        if (last == '\n' && buffer[i] == '<') {
            // Kernel lines carry one digit; lines written by programs may carry more.
            int skip = prefix_length(buffer + i, got - i);
            i += skip ? skip : 3;
            // A prefix may end the buffer; buffer[i] would then lie past the bytes read.
            if (i >= got) break;
        }
        last = buffer[i++];
        putchar(last);
    }
    if (last != '\n') putchar('\n');
    flush_stdout_checked_and_exit(0);
}
