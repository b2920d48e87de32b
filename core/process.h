// Spawning, waiting, exec and daemon start-up; signal and terminal helpers.
#pragma once
#include <csignal>
#include <cstdint>
#include <sys/types.h>

pid_t waitpid_retrying(pid_t pid, int* status, int options);
// Exit status 0..255, 0x180 + n when killed by signal n, -1 on failure.
int wait_child_status(pid_t pid);
pid_t spawn(char** argv);
int run_and_wait(char** argv);
[[noreturn]] void exec_or_die(char** argv);
[[noreturn]] void run_shell(const char* shell, bool login, const char* command, char** extra_args);
const char* shell_to_run();

enum : unsigned {
    DAEMON_CHDIR_ROOT = 1,
    DAEMON_CLOSE_STDIO = 2,
    DAEMON_CLOSE_EXTRA_FDS = 4,
    DAEMON_NO_FORK = 8,
    DAEMON_DOUBLE_FORK = 16,
};
void daemonize(unsigned flags);

void write_pid_file(const char* path);
// Set when write_pid_file wrote a regular file, so the caller may remove it.
extern bool pid_file_written;

void set_signals_handler(uint32_t mask, void (*handler)(int));
void set_signals_handler_norestart(uint32_t mask, void (*handler)(int));
void set_signal_handler_norestart(int signal_number, void (*handler)(int));
void set_signal_handler_restart(int signal_number, void (*handler)(int));
void block_signal(int signal_number);
void unblock_signal(int signal_number);
[[noreturn]] void die_by_signal(int signal_number);

// Returns non-zero when the terminal did not tell its size.
int terminal_size(int fd, unsigned* width, unsigned* height);
