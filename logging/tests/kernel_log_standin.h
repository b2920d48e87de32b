// A stand-in for the kernel log, so klogd's handling of kernel text can be
// tested without reading (and so emptying) the real kernel log of the host.
#pragma once
#include <string>
#include <vector>

#include "core/testing/runner.h"

namespace kernel_log_standin {

struct script {
    std::vector<std::string> reads;  // what successive reads return
    int interrupted_reads = 0;       // reads failing with EINTR before the first
    int end_signal = 0;              // when the reads are used up: raise this...
    int end_errno = 5;               // ...or else fail with this error (EIO)
};

// Runs klogd_run over the script in a child with a private mount namespace
// whose /dev/log is a socket read by the child. Standard output: one
// "PRIORITY|TEXT" line per message sent to the system log, then
// "status N"; standard error: the kernel-log calls ("read LENGTH",
// "control ACTION ARGUMENT").
testkit::run_result run_klogd(const script& kernel, bool set_console_level = false, int console_level = 0);

}  // namespace kernel_log_standin
