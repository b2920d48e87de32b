// A private world for the account tools: fresh namespaces on a real
// pseudo-terminal, with scratch account files, login records, system log
// socket, console and /dev/ttyS0 (the test terminal) in place of the host's.
#pragma once
#include <memory>
#include <string>
#include <utmp.h>
#include <vector>

#include "core/testing/pty.h"
#include "core/testing/runner.h"

namespace accounts_test {

// Passwords of the fixture: ann "annpass" (MD5), bob "bobpass" (DES),
// root "rootpw", eve empty, lou locked, sam shadowed ("sampass").
extern const char fixture_passwd[];

class account_world {
public:
    account_world();
    ~account_world();
    // Starts the shell command line inside; "Q" names the directory of
    // set-uid links (/run/q), "P" one of plain links, "S" the scratch directory, "$TTY" the terminal.
    std::unique_ptr<testkit::pty_session> start(const std::string& command_line,
                                                const std::vector<std::string>& env = {});
    const testkit::scratch_dir& dir() const { return dir_; }
    std::string etc(const std::string& name) const { return dir_.read("etc/" + name); }
    void set_etc(const std::string& name, const std::string& content) const { dir_.write("etc/" + name, content); }
    // System log lines received so far (text after the "ident[pid]: " part kept whole).
    std::vector<std::string> log_lines();
    std::vector<struct utmp> records(const std::string& name) const;
    std::string passwd_field(const std::string& user, int index = 1) const;

private:
    testkit::scratch_dir dir_;
    int log_socket_ = -1;
};

// Runs command_line to its end: the transcript and the exit status.
struct world_result {
    std::string screen;
    int status;
};
world_result run_with_keys(account_world& world, const std::string& command_line,
                           const std::vector<std::pair<std::string, std::string>>& prompts_and_keys,
                           const std::vector<std::string>& env = {});

// Accounts whose hashes the system's tools made, one per form this system
// verifies (yescrypt, SHA-512 with and without rounds, SHA-256, bcrypt $2b$
// and $2y$, MD5, DES), each with the password "pw-" and its name, plus "odd"
// whose hash is of no known form. Added to the world's /etc/passwd; empty
// when mkpasswd (Debian package whois) is missing.
struct format_account {
    std::string name;
    std::string hash;
    unsigned uid;
};
std::vector<format_account> add_accounts_in_every_format(account_world& world);

bool contains(const std::vector<std::string>& lines, const std::string& text);
// How many times part stands in text, without overlaps.
size_t count_of(const std::string& text, const std::string& part);

}  // namespace accounts_test
