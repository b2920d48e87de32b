// What the shell's terminal tests share: the environment of an interactive
// shell on a pty, and one step of a session.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "core/testing/pty.h"
#include "core/testing/runner.h"

namespace shell_tests {

// QSH names our shell, for scripts that start another one.
inline testkit::run_options interactive_options(const std::string& cwd = "") {
    testkit::run_options options;
    options.env = {"PS1=$ ",
                   "PS2=> ",
                   "HOME=/nonexistent",
                   "ENV=",
                   "PATH=/bin:/usr/bin",
                   "QSH=" + testkit::applet_link_dir() + "/sh"};
    options.cwd = cwd;
    return options;
}

// Sends keys and waits for the text they should produce.
inline void step(testkit::pty_session& shell, const std::string& keys, const std::string& expected) {
    shell.send(keys);
    EXPECT_TRUE(shell.expect(expected)) << "after " << keys << ":\n" << shell.transcript();
}

}  // namespace shell_tests
