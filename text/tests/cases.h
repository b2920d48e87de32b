// The older names of the applet row type, kept while the search tests still
// use them: new tests use testkit::applet_row and check_rows directly.
#pragma once
#include <string>
#include <vector>

#include "core/testing/rows.h"

namespace texttest {

using applet_case = testkit::applet_row;

// Runs every row in dir (a scratch directory path, or empty for a fresh one).
inline void check_cases(const std::string& applet, const std::vector<applet_case>& cases, const std::string& dir = "") {
    testkit::run_options options;
    options.cwd = dir;
    testkit::check_rows(applet, cases, options);
}

inline std::string usage_of(const std::string& applet, const std::string& usage) {
    return testkit::usage_text(applet, usage);
}

}  // namespace texttest
