// A module tree and /etc/modules for one test, seen inside fresh namespaces
// at the fixed paths (through overlays), so nothing on the host changes.
// Every applet that may reach the module system calls runs in a user
// namespace of its own: without CAP_SYS_MODULE the kernel refuses them.
#pragma once
#include <string>
#include <vector>

#include "core/testing/namespaces.h"
#include "core/testing/runner.h"

namespace module_tests {

std::string kernel_release();
// Single-quoted for /bin/sh.
std::string sh_quoted(const std::string& text);

// Bytes of a small module file holding the markers the tools read.
std::string module_bytes(const std::vector<std::string>& aliases, const std::string& depends,
                         const std::vector<std::string>& symbols = {});

struct module_fixture {
    testkit::scratch_dir dir;
    bool bind_tree = true;

    module_fixture();
    std::string tree() const { return dir / "tree"; }
    // Path relative to the tree; parent directories are made. A ".ko" file
    // gets a "name=" marker by which the call supervisor tells it.
    void add(const std::string& path, const std::string& bytes) const;
    void option_file(const std::string& module, const std::string& text) const;
    std::string read(const std::string& path) const;
    bool exists(const std::string& path) const;
    // Script run inside the namespaces; `jail` runs a command in a user namespace.
    testkit::run_result script(const std::string& body, const std::vector<std::string>& env = {}) const;
    // The applet in a user namespace, from the release directory.
    testkit::run_result run(const std::string& applet, const std::vector<std::string>& args) const;
    // The same under the call supervisor (call_supervisor.cpp): *calls gets
    // one line per module system call, answered from replies.
    testkit::run_result supervised(const std::string& applet, const std::vector<std::string>& args,
                                   const std::string& replies, std::string* calls) const;
};

// The error number with which the kernel refuses init_module (or
// delete_module) to a process without CAP_SYS_MODULE; -1 when unknown.
int refusal_errno(bool removal);

}  // namespace module_tests
