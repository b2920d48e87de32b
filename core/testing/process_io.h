// Internals shared by the runners.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/testing/runner.h"

namespace testkit {

struct child_spec {
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string cwd;
    bool stdin_closed = false;
    std::function<void()> before_exec;  // runs in the child, after the descriptors are set
};

std::vector<std::string> build_environment(const run_options& options);
[[noreturn]] void exec_child(child_spec& spec);
run_result run_child(child_spec& spec, const std::string& input, int deadline_seconds);

}  // namespace testkit
