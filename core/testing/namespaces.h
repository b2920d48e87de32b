// Runs applets in fresh namespaces (mount, PID, IPC, UTS, network) with
// fixture files bound over fixed system paths, so the host is untouched.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/testing/runner.h"

namespace testkit {

struct namespace_options {
    // (fixture on the host, fixed path inside): bound read-write over the path.
    std::vector<std::pair<std::string, std::string>> binds;
    // Run the applet itself as process 1 (init); else a small reaper is process 1.
    bool applet_is_pid1 = false;
    // A shell command run inside (by /bin/sh -c) before the applet starts.
    std::string setup;
};

// False (with the reason) where this machine cannot make namespaces.
bool namespaces_available(std::string* why = nullptr);

run_result run_in_namespaces(const std::string& applet, const std::vector<std::string>& args,
                             const namespace_options& ns = {}, const run_options& options = {});

// A shell script run by /bin/sh inside the namespaces, with the applet links first on PATH.
run_result run_script_in_namespaces(const std::string& script, const namespace_options& ns = {},
                                    const run_options& options = {});

}  // namespace testkit

// Skips the test where namespaces cannot be made (not root, no unshare).
#define REQUIRE_NAMESPACES()                                                   \
    do {                                                                       \
        std::string why_not;                                                   \
        if (!testkit::namespaces_available(&why_not)) GTEST_SKIP() << why_not; \
    } while (0)
