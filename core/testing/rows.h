// The one row type of applet tests and its runner: a table of cases, each
// the arguments, standard input and what the applet must write and return.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "core/testing/runner.h"

namespace testkit {

struct applet_row {
    std::string label;  // names the row when it fails
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status = 0;
    std::string err = "";
};

// A label that names a row by its arguments.
inline std::string args_label(const std::vector<std::string>& args) {
    std::string label;
    for (const std::string& arg : args) label += (label.empty() ? "" : " ") + arg;
    return label.empty() ? "no operands" : label;
}

// Compares what a run gave with what ROW expects.
inline void expect_row(const applet_row& row, const run_result& r) {
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
}

// Runs every row through APPLET with OPTIONS (input replaced by the row's).
inline void check_rows(const std::string& applet, const std::vector<applet_row>& rows,
                       const run_options& options = {}) {
    for (const applet_row& row : rows) {
        SCOPED_TRACE(applet + ": " + row.label);
        run_options with_input = options;
        with_input.input = row.input;
        expect_row(row, run_applet(applet, row.args, with_input));
    }
}

// Runs every row through RUN, the test's own way of starting the applet (in
// fresh namespaces, in a fixture...), which gets the row and returns its result.
template <typename Run>
void check_rows(const std::vector<applet_row>& rows, Run run) {
    for (const applet_row& row : rows) {
        SCOPED_TRACE(row.label);
        expect_row(row, run(row));
    }
}

// A shell script as a row: the arguments of "sh -c SCRIPT".
inline applet_row script_row(const std::string& script, const std::string& out, int status = 0,
                             const std::string& err = "", const std::string& input = "") {
    return {script, {"-c", script}, input, out, status, err};
}

// What an applet writes to standard error on a usage error.
inline std::string usage_text(const std::string& applet, const std::string& usage) {
    return std::string(version_banner) + " multi-call binary.\n\nUsage: " + applet + " " + usage + "\n\n";
}

}  // namespace testkit
