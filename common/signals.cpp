// Signal names by number (0 is the shell's EXIT pseudo-signal) and back.
#include <cerrno>
#include <cstdio>
#include <strings.h>

#include "common/numbers.h"

// Six letters and the NUL fill the seven bytes of a row, as in STKFLT; a longer name needs a wider
// array.
static constexpr char signal_names[32][7] = {
    "EXIT", "HUP",  "INT",  "QUIT", "ILL",    "TRAP",   "ABRT",  "BUS",  "FPE",  "KILL", "USR1",
    "SEGV", "USR2", "PIPE", "ALRM", "TERM",   "STKFLT", "CHLD",  "CONT", "STOP", "TSTP", "TTIN",
    "TTOU", "URG",  "XCPU", "XFSZ", "VTALRM", "PROF",   "WINCH", "POLL", "PWR",  "SYS",
};

int signal_number_from_text(const char* text) {
    int saved_errno = errno;
    // errno right after the scan decides whether text is a number; the caller's errno is then put
    // back.
    uint32_t number = scan_unsigned(text, nullptr, 10);
    bool numeric = errno == 0;
    errno = saved_errno;
    if (numeric) return static_cast<int>(number);
    // The prefix is optional and case is ignored: "sigterm" and "TERM" both give 15.
    if (strncasecmp(text, "SIG", 3) == 0) text += 3;
    for (int i = 0; i < 32; i++)
        if (strcasecmp(text, signal_names[i]) == 0) return i;
    return -1;
}

const char* signal_name(int number) {
    if (number >= 0 && number < 32) return signal_names[number];
    return int_to_text(number);
}

void print_signal_names() {
    for (unsigned i = 1; i < 32; i++) printf("%2u) %s\n", i, signal_names[i]);
}
