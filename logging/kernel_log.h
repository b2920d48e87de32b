// Where klogd takes kernel messages from: the kernel's own log through
// klogctl, or a test's stand-in with the same calling form.
#pragma once
#include <cstdint>

struct kernel_log_source {
    // klogctl(2): action, buffer, length; -1 with errno on failure.
    int (*control)(int action, char* buffer, int length);
};

extern const kernel_log_source kernel_log_of_this_system;

// klogd after its start-up: forwards kernel lines to the system log until a
// signal from its set arrives or reading fails. Returns the exit status
// (after a signal it ends the process by that signal instead).
int klogd_run(const kernel_log_source& source, bool set_console_level, int console_level);
