// Fault injection for the writers' tests: a small or read-only disk in a
// private mount namespace, a file size limit, and a kill at a chosen moment.
// After every fault a file must hold its old content or its new content,
// never a mix, and nothing may sit under a final name unless complete.
#pragma once
#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/testing/runner.h"

namespace testkit {

struct disk_fault {
    unsigned size_kib = 64;     // size of the tmpfs mounted at $DISK
    bool read_only = false;     // remount it read-only after SETUP has filled it
    std::string setup;          // shell commands run on the writable disk first
    off_t file_size_limit = 0;  // RLIMIT_FSIZE of the script in bytes; 0: none
};

// Runs SCRIPT (by /bin/sh, the applet links first on PATH) in fresh
// namespaces where $DISK is a small tmpfs. Needs root: check with
// REQUIRE_NAMESPACES() first.
run_result run_on_faulty_disk(const std::string& script, const disk_fault& fault, const run_options& options = {});

// Runs SCRIPT under a file size limit of LIMIT bytes (no namespaces needed).
run_result run_with_file_size_limit(const std::string& script, off_t limit, const run_options& options = {});

struct kill_result {
    bool killed = false;  // false: the command ended before the moment came
    int status = -1;      // exit status, or 128 + signal number
};

// Starts APPLET with ARGS (standard output and error discarded) in the
// directory CWD and sends SIGNAL as soon as the file WATCHED (relative to
// CWD) holds at least BYTES bytes; BYTES 0 means as soon as it exists. A
// "*" in the last component of WATCHED matches any name there (a
// temporary file of unknown name).
kill_result kill_when_file_grows(const std::string& applet, const std::vector<std::string>& args,
                                 const std::string& cwd, const std::string& watched, off_t bytes, int signal = SIGKILL,
                                 const std::string& input = "");

}  // namespace testkit
