// Shared pieces of the logging tests: a private /dev and /var/log inside
// fresh namespaces, shell helpers to send datagrams and wait for lines.
#pragma once
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/testing/namespaces.h"
#include "core/testing/runner.h"

namespace logging_tests {

// /dev becomes a fresh tmpfs (so /dev/log is ours alone) with a null device
// and a plain file standing in for the console; /var/log is the scratch
// directory's "log" folder, so the test reads the files afterwards.
inline testkit::namespace_options private_log_paths(const testkit::scratch_dir& dir) {
    ::mkdir((dir / "log").c_str(), 0755);
    testkit::namespace_options ns;
    ns.binds = {{dir / "log", "/var/log"}};
    ns.setup =
        "mount -t tmpfs -o mode=755 none /dev\n"
        "mknod -m 666 /dev/null c 1 3\n"
        ": > /dev/console\n"
        "/usr/bin/hostname testhost.example.org\n";
    return ns;
}

// Shell functions for the scripts: send DATAGRAM... (\xHH escapes allowed),
// wait_for FILE TEXT (until the text shows up, or a deadline), and
// ring_header (size and tail of the shared log ring).
inline const char script_helpers[] = R"SH(
send() {
    /usr/bin/perl -MSocket -e '
        socket(my $s, AF_UNIX, SOCK_DGRAM, 0) or die "socket: $!";
        my $to = pack_sockaddr_un("/dev/log");
        for my $m (@ARGV) {
            $m =~ s/\\x([0-9a-fA-F]{2})/chr(hex($1))/ge;
            send($s, $m, 0, $to) or die "send: $!";
        }' -- "$@"
}
wait_for() {
    n=0
    while ! /usr/bin/grep -q -F -- "$2" "$1" 2>/dev/null; do
        n=$((n + 1))
        if [ $n -gt 600 ]; then echo "gave up waiting for '$2' in $1" >&2; return 1; fi
        /usr/bin/sleep 0.05
    done
}
wait_gone() {
    n=0
    while [ -d /proc/$1 ] && ! /usr/bin/grep -q '^State:.*Z' /proc/$1/status 2>/dev/null; do
        n=$((n + 1))
        if [ $n -gt 600 ]; then echo "process $1 did not end" >&2; return 1; fi
        /usr/bin/sleep 0.05
    done
}
ring_header() {
    /usr/bin/perl -e '
        my $id = shmget(0x414E4547, 0, 0); defined $id or die "no ring: $!";
        shmread($id, my $v, 0, 8) or die "shmread: $!";
        print join(" ", unpack("l l", $v)), "\n";'
}
)SH";

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A log line without its 15-character time stamp and the blank after it.
inline std::string without_stamp(const std::string& line) { return line.size() > 16 ? line.substr(16) : line; }

}  // namespace logging_tests
