// Shared expectations for the small utilities' tests.
#pragma once
#include <string>

#include "core/testing/rows.h"
#include "core/testing/runner.h"

namespace small_tests {

// Runs a host program (a classic tool used as a peer) and returns its output.
inline testkit::run_result run_host(const std::string& program, const std::vector<std::string>& args,
                                    const testkit::run_options& options = {}) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run_program(program, argv, options);
}

}  // namespace small_tests
