// Test harness: run the built executable as users meet it.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace testkit {

struct run_result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
};

struct run_options {
    std::string input;             // standard input
    std::vector<std::string> env;  // NAME=VALUE added (or replacing)
    bool clear_env = false;        // start from an empty environment
    std::string cwd;               // working directory; a fresh scratch one when empty
    std::string argv0;             // overrides argv[0] (the program is still the link)
    int deadline_seconds = 60;     // a hung applet is killed after this long
    bool stdin_closed = false;     // run with descriptor 0 closed
};

// Directory of links named after every applet, made once per test process.
const std::string& applet_link_dir();
std::string binary_path();

// Runs APPLET through a link named after it.
run_result run_applet(const std::string& applet, const std::vector<std::string>& args, const run_options& options = {});
// Runs the executable itself with the full vector given (argv[0] included).
run_result run_program(const std::string& program, const std::vector<std::string>& argv,
                       const run_options& options = {});

// A temporary directory removed with everything in it when the owner goes.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content, int mode = 0644) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content, int mode = 0644);
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);
void remove_tree_for_tests(const std::string& path);

// Invocations that may touch other people's processes, the clock, the
// console or the machine; run_applet refuses these outside a private
// namespace (see namespaces.h).
bool invocation_is_dangerous(const std::string& applet, const std::vector<std::string>& args);

}  // namespace testkit

namespace testkit {
// Runs BODY in a forked child of the test process (its return value is the
// exit status) and collects what it wrote; for library code that may die.
run_result run_in_child(int (*body)(void*), void* context = nullptr, const std::string& input = "");
}  // namespace testkit
