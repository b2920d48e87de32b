// Running device tools in namespaces without any capability, so that what
// would change the machine (kernel log, clock) is refused by the kernel.
#pragma once
#include <string>
#include <vector>

#include "core/testing/namespaces.h"

namespace device_tests {

inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Status 99 means the capabilities could not be dropped and nothing ran.
inline testkit::run_result run_powerless(const std::string& applet, const std::vector<std::string>& args,
                                         const testkit::namespace_options& ns = {}) {
    std::string command = shell_quoted(testkit::applet_link_dir() + "/" + applet);
    for (const auto& arg : args) command += " " + shell_quoted(arg);
    std::string script =
        "exec /usr/bin/setpriv --bounding-set=-all --inh-caps=-all -- /bin/sh -c "
        "'/usr/bin/grep -q \"^CapEff:[[:space:]]*0*$\" /proc/self/status || "
        "{ echo \"capabilities still held\" >&2; exit 99; }; exec \"$@\"' sh " +
        command + "\n";
    return testkit::run_script_in_namespaces(script, ns);
}

}  // namespace device_tests
