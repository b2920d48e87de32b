// time: run a command and report the time and resources it used.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "core/messages.h"

// Runs a command as a child process, then prints what it cost in a layout picked by -v or -p, or
// in a default one. Each layout is a string of percent letters that one loop expands from the
// child's wait status, resource usage and elapsed time, gathered in a single record. The page size
// has to be read before the report is printed, since the memory figures are scaled by it. The
// command's exit code, or the number of the signal that ended it, becomes the result.
constexpr char time_spec[] = "+vp";
constexpr uint32_t TIME_VERBOSE = option_bit(time_spec, 'v'), TIME_PORTABLE = option_bit(time_spec, 'p');

// Case matters in these strings: %E, %u and %T print minutes or hours, while %e, %U and %S print
// plain seconds. No layout ends in a newline, because print_report adds the last one.
static constexpr char default_format[] = "real\t%E\nuser\t%u\nsys\t%T";
static constexpr char portable_format[] = "real %e\nuser %U\nsys %S";
static constexpr char verbose_format[] =
    "\tCommand being timed: \"%C\"\n"
    "\tUser time (seconds): %U\n"
    "\tSystem time (seconds): %S\n"
    "\tPercent of CPU this job got: %P\n"
    "\tElapsed (wall clock) time (h:mm:ss or m:ss): %E\n"
    "\tAverage shared text size (kbytes): %X\n"
    "\tAverage unshared data size (kbytes): %D\n"
    "\tAverage stack size (kbytes): %p\n"
    "\tAverage total size (kbytes): %K\n"
    "\tMaximum resident set size (kbytes): %M\n"
    "\tAverage resident set size (kbytes): %t\n"
    "\tMajor (requiring I/O) page faults: %F\n"
    "\tMinor (reclaiming a frame) page faults: %R\n"
    "\tVoluntary context switches: %w\n"
    "\tInvoluntary context switches: %c\n"
    "\tSwaps: %W\n"
    "\tFile system inputs: %I\n"
    "\tFile system outputs: %O\n"
    "\tSocket messages sent: %s\n"
    "\tSocket messages received: %r\n"
    "\tSignals delivered: %k\n"
    "\tPage size (bytes): %Z\n"
    "\tExit status: %x";

struct run_record {
    // A raw wait status, to be read through macros such as WIFSIGNALED and WEXITSTATUS.
    int status;
    struct rusage usage;
    uint64_t elapsed_ms;
};

// Written by the vfork child only, to report a failed exec.
static volatile int exec_errno;

static void run_command(char** command, run_record* run) {
    uint64_t start = clock_ms();
    pid_t pid = vfork();
    if (pid < 0) die_errno("vfork");
    if (pid == 0) {
        execvp(command[0], command);
        exec_errno = errno;
        // _exit, not exit: the child shares the parent's memory, so it must not flush the parent's
        // stdio buffers. 127 means the command was not found, 126 that it could not be run.
        _exit(errno == ENOENT ? 127 : 126);
    }
    // vfork holds the parent until the child has executed the command or exited, so a failure is
    // already visible here. The child is still waited for below, and its 126 or 127 appears in the
    // report.
    if (exec_errno) {
        errno = exec_errno;
        report_error_errno("can't execute '%s'", command[0]);
    }
    // Ignored only once the command is running, because ignored signals stay ignored across exec.
    // Ctrl-C can then end the command while the parent lives on to report.
    void (*old_int)(int) = signal(SIGINT, SIG_IGN);
    void (*old_quit)(int) = signal(SIGQUIT, SIG_IGN);
    while (wait4(pid, &run->status, 0, &run->usage) < 0) {
        if (errno != EINTR) {
            report_error_errno("wait");
            break;
        }
    }
    run->elapsed_ms = clock_ms() - start;
    signal(SIGINT, old_int);
    signal(SIGQUIT, old_quit);
}

static unsigned long page_size;

static unsigned long pages_to_kb(unsigned long pages) {
    // Widened to 64 bits before multiplying, so a 32-bit long cannot overflow: 3 pages of 4096
    // bytes give 12.
    return static_cast<unsigned long>(static_cast<uint64_t>(pages) * page_size / 1024);
}

// "%um %u.%02us" below an hour, else "%uh %um %02us".
static void print_clock(unsigned long seconds, unsigned long hundredths) {
    // 75 seconds and 4 hundredths print as "1m 15.04s"; 3725 seconds print as "1h 2m 05s", without
    // the hundredths.
    if (seconds < 3600) printf("%lum %lu.%02lus", seconds / 60, seconds % 60, hundredths);
    else printf("%luh %lum %02lus", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

static void print_report(const char* format, char** command, const run_record& run) {
    const struct rusage& ru = run.usage;
    // The microseconds are added before dividing, so their sum may carry past a second: 0.9 s user
    // and 0.8 s system give 1700 ms.
    unsigned long cpu_ms = static_cast<unsigned long>((ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
                                                      (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000);
    // Hundredths of a second of CPU time, the divisor for the average sizes; at least 1, so a very
    // short command does not divide by zero.
    unsigned long ticks = cpu_ms / 10 ? cpu_ms / 10 : 1;
    unsigned long elapsed_s = run.elapsed_ms / 1000, elapsed_cs = run.elapsed_ms % 1000 / 10;
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            putchar(*p);
            continue;
        }
        // A lone % at the end stops the loop before p can step past the terminating NUL.
        if (!*++p) break;
        switch (*p) {
        case 'C':
            for (char** word = command; *word; word++) printf(word == command ? "%s" : " %s", *word);
            break;
        case 'E': print_clock(elapsed_s, elapsed_cs); break;
        case 'e': printf("%lu.%02lu", elapsed_s, elapsed_cs); break;
        case 'U':
            printf("%lu.%02lu", (unsigned long)ru.ru_utime.tv_sec, (unsigned long)ru.ru_utime.tv_usec / 10000);
            break;
        case 'S':
            printf("%lu.%02lu", (unsigned long)ru.ru_stime.tv_sec, (unsigned long)ru.ru_stime.tv_usec / 10000);
            break;
        case 'u': print_clock(ru.ru_utime.tv_sec, ru.ru_utime.tv_usec / 10000); break;
        case 'T': print_clock(ru.ru_stime.tv_sec, ru.ru_stime.tv_usec / 10000); break;
        case 'P':
            // 1700 ms of CPU in 2000 ms elapsed gives 85%; several threads can push it over 100%.
            // With no measurable elapsed time there is nothing to divide by.
            if (run.elapsed_ms) printf("%lu%%", static_cast<unsigned long>(cpu_ms * 100 / run.elapsed_ms));
            else printf("?%%");
            break;
        case 'X': printf("%lu", pages_to_kb(ru.ru_ixrss) / ticks); break;
        case 'D': printf("%lu", pages_to_kb(ru.ru_idrss + ru.ru_isrss) / ticks); break;
        case 'p': printf("%lu", pages_to_kb(ru.ru_isrss) / ticks); break;
        case 't': printf("%lu", pages_to_kb(ru.ru_idrss) / ticks); break;
        case 'K': printf("%lu", pages_to_kb(ru.ru_ixrss + ru.ru_idrss + ru.ru_isrss) / ticks); break;
        // Linux reports the maximum resident size in kilobytes already.
        case 'M': printf("%lu", (unsigned long)ru.ru_maxrss); break;
        case 'F': printf("%lu", (unsigned long)ru.ru_majflt); break;
        case 'R': printf("%lu", (unsigned long)ru.ru_minflt); break;
        case 'W': printf("%lu", (unsigned long)ru.ru_nswap); break;
        case 'I': printf("%lu", (unsigned long)ru.ru_inblock); break;
        case 'O': printf("%lu", (unsigned long)ru.ru_oublock); break;
        case 's': printf("%lu", (unsigned long)ru.ru_msgsnd); break;
        case 'r': printf("%lu", (unsigned long)ru.ru_msgrcv); break;
        case 'k': printf("%lu", (unsigned long)ru.ru_nsignals); break;
        case 'w': printf("%lu", (unsigned long)ru.ru_nvcsw); break;
        case 'c': printf("%lu", (unsigned long)ru.ru_nivcsw); break;
        case 'Z': printf("%lu", page_size); break;
        case 'x': printf("%u", static_cast<unsigned>(WEXITSTATUS(run.status))); break;
        default: break;
        }
    }
    putchar('\n');
}

int time_main(int, char** argv) {
    option_rules = "-1";
    uint32_t opts = parse_options(argv, time_spec);
    char** command = argv + optind;
    page_size = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    run_record run = {};
    run_command(command, &run);

    // The report goes to standard error, out of the way of the command's output.
    fflush(stdout);
    // The flush had to come first, or text still buffered for the old standard output would end up
    // on standard error.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (WIFSIGNALED(run.status))
        printf("Command terminated by signal %u\n", static_cast<unsigned>(WTERMSIG(run.status)));
    else if (WEXITSTATUS(run.status))
        printf("Command exited with non-zero status %u\n", static_cast<unsigned>(WEXITSTATUS(run.status)));
    const char* format = (opts & TIME_VERBOSE)    ? verbose_format
                         : (opts & TIME_PORTABLE) ? portable_format
                                                  : default_format;
    print_report(format, command, run);
    fflush(stdout);
    // The bare signal number is returned, so a command killed by SIGKILL gives 9, not the shell's
    // 137.
    return WIFSIGNALED(run.status) ? WTERMSIG(run.status) : WEXITSTATUS(run.status);
}
