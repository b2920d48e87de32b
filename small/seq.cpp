// seq: print a sequence of numbers.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/wrappers.h"

constexpr char seq_spec[] = "+ws:";
constexpr uint32_t SEQ_EQUAL_WIDTH = option_bit(seq_spec, 'w');

static double parse_operand(const char* text) {
    char* end = nullptr;
    errno = 0;
    double value = strtod(text, &end);
    if (errno || end == text || *end) show_usage_and_exit();
    return value;
}

static bool is_negative_number(const char* text) {
    if (text[0] != '-' || !(text[1] == '.' || (text[1] >= '0' && text[1] <= '9'))) return false;
    char* end = nullptr;
    strtod(text, &end);
    return *end == '\0';
}

// Options end before the first negative number that is not the argument
// of -s, so that "seq -3 3" counts up from -3 instead of failing on "-3".
static int options_end(char** argv) {
    for (int i = 1; argv[i]; i++) {
        if (!is_negative_number(argv[i])) continue;
        const char* previous = argv[i - 1];
        bool separator_argument = i > 1 && previous[0] == '-' && previous[1] && previous[1] != '-' &&
                                  previous[strlen(previous) - 1] == 's' && !strchr(previous + 1, 's')[1];
        if (!separator_argument) return i;
    }
    return -1;
}

int seq_main(int, char** argv) {
    const char* separator = "\n";
    uint32_t opts;
    int end = options_end(argv);
    if (end < 0) {
        opts = parse_options(argv, seq_spec, &separator);
    } else {
        char** head = static_cast<char**>(checked_malloc((static_cast<size_t>(end) + 1) * sizeof(char*)));
        memcpy(head, argv, static_cast<size_t>(end) * sizeof(char*));
        head[end] = nullptr;
        opts = parse_options(head, seq_spec, &separator);
        free(head);
    }
    char** operands = argv + optind;
    int count = 0;
    while (operands[count]) count++;
    if (count < 1 || count > 3) show_usage_and_exit();

    double first = 1, increment = 1;
    double last = parse_operand(operands[count - 1]);
    if (count >= 2) first = parse_operand(operands[0]);
    if (count == 3) increment = parse_operand(operands[1]);
    // A zero step would print FIRST forever.
    if (increment == 0) show_usage_and_exit();

    int width = 0, precision = 0;
    for (int i = 0; i < count; i++) {
        const char* dot = strchrnul(operands[i], '.');
        int before = static_cast<int>(dot - operands[i]);
        if (before > width) width = before;
        int after = static_cast<int>(strlen(dot));
        if (i < count - 1 && after > precision) precision = after;
    }
    if (precision > 1) width += precision;
    int decimals = precision ? precision - 1 : 0;
    if (!(opts & SEQ_EQUAL_WIDTH)) width = 0;

    double slack = fabs(increment) * 1e-10;
    bool printed = false;
    // Each value from its index, so that rounding errors do not add up.
    for (uint64_t i = 0;; i++) {
        double value = first + static_cast<double>(i) * increment;
        // Rounding may carry the value that should equal LAST just past it
        // (0 + 3 x 0.1 is above 0.3), so overshoots far below the step still count.
        if (increment > 0 ? !(value <= last + slack) : !(value >= last - slack)) break;
        printf("%s%0*.*f", printed ? separator : "", width, decimals, value);
        printed = true;
    }
    if (printed) putchar('\n');
    flush_stdout_checked_and_exit(0);
}
