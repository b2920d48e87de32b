/*
 * Runs applets and shell scripts under unshare by composing one /bin/sh script: a tmpfs on /run,
 * the bind mounts, the setup command, then the body. run_in_namespaces and
 * run_script_in_namespaces differ only in the body and positional parameters they hand to
 * run_inside, which starts it all through run_child. namespaces_available tries the same kinds of
 * namespace once and keeps the answer for the life of the process.
 */
#include "core/testing/namespaces.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/testing/process_io.h"

namespace testkit {

static const char unshare_path[] = "/usr/bin/unshare";

bool namespaces_available(std::string* why) {
    static int known = -1;
    static std::string reason;
    if (known < 0) {
        if (geteuid() != 0) {
            reason = "needs root to make namespaces";
            known = 0;
        } else if (access(unshare_path, X_OK) != 0) {
            reason = "needs unshare (Debian package util-linux)";
            known = 0;
        } else {
            child_spec probe;
            probe.program = unshare_path;
            probe.argv = {"unshare", "--mount", "--pid",         "--fork",  "--mount-proc", "--ipc",
                          "--uts",   "--net",   "--propagation", "private", "/bin/true"};
            // The probe leaves env and cwd empty; any non-zero status, including 127 when execve
            // fails, counts as unavailable.
            run_result r = run_child(probe, "", 30);
            known = r.status == 0;
            if (!known) reason = "unshare failed: " + r.err;
        }
    }
    if (why) *why = reason;
    return known == 1;
}

static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A quote inside the text closes the string, adds an escaped quote and opens it again:
        // it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

static run_result run_inside(const std::string& body, const std::vector<std::string>& positional,
                             const namespace_options& ns, const run_options& options) {
    // With set -e a failed bind or setup ends the script before the body runs, while a failed
    // tmpfs mount is let through by || true.
    std::string script = "set -e\nmount -t tmpfs -o mode=755 none /run 2>/dev/null || true\n";
    for (auto& [fixture, fixed_path] : ns.binds)
        script += "mount --bind " + quoted(fixture) + " " + quoted(fixed_path) + "\n";
    if (!ns.setup.empty()) script += ns.setup + "\n";
    script += "set +e\n" + body;
    child_spec spec;
    spec.program = unshare_path;
    // The last "sh" becomes $0, so the positional words start at $1 and "$@" yields just them.
    // --kill-child takes the shell down too when run_child kills unshare at the deadline.
    spec.argv = {"unshare",       "--mount", "--pid",        "--fork",  "--mount-proc", "--ipc", "--uts", "--net",
                 "--propagation", "private", "--kill-child", "/bin/sh", "-c",           script,  "sh"};
    spec.argv.insert(spec.argv.end(), positional.begin(), positional.end());
    spec.env = build_environment(options);
    std::string scratch;
    if (options.cwd.empty()) {
        char pattern[] = "/tmp/quorlin-ns-XXXXXX";
        if (mkdtemp(pattern)) scratch = pattern;
        spec.cwd = scratch;
    } else {
        spec.cwd = options.cwd;
    }
    spec.stdin_closed = options.stdin_closed;
    run_result result = run_child(spec, options.input, options.deadline_seconds);
    if (!scratch.empty()) remove_tree_for_tests(scratch);
    return result;
}

run_result run_in_namespaces(const std::string& applet, const std::vector<std::string>& args,
                             const namespace_options& ns, const run_options& options) {
    std::vector<std::string> positional = {applet_link_dir() + "/" + applet};
    positional.insert(positional.end(), args.begin(), args.end());
    // As process 1 the applet replaces the shell; otherwise the shell stays
    // process 1 and reaps what the applet leaves behind.
    std::string body = ns.applet_is_pid1 ? "exec \"$@\"\n" : "\"$@\"\n";
    return run_inside(body, positional, ns, options);
}

run_result run_script_in_namespaces(const std::string& script, const namespace_options& ns,
                                    const run_options& options) {
    return run_inside("PATH=" + quoted(applet_link_dir()) + ":$PATH\n" + script, {}, ns, options);
}

}  // namespace testkit
