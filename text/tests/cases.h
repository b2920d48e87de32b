// Table-driven checks of applets through the runner.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/rows.h"
#include "core/testing/runner.h"

namespace texttest {

struct applet_case {
    std::string label;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status = 0;
    std::string err = "";
};

// Runs every row in dir (a scratch directory path, or empty for a fresh one).
inline void check_cases(const std::string& applet, const std::vector<applet_case>& cases, const std::string& dir = "") {
    for (const applet_case& c : cases) {
        SCOPED_TRACE(applet + ": " + c.label);
        testkit::run_options options;
        options.input = c.input;
        options.cwd = dir;
        testkit::run_result r = testkit::run_applet(applet, c.args, options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// The usage text an applet prints on a usage error.
inline std::string usage_of(const std::string& applet, const std::string& usage) {
    return testkit::usage_text(applet, usage);
}

}  // namespace texttest
