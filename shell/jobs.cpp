// Jobs, job control, waiting, traps and the shell's signal dispositions.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "common/numbers.h"
#include "core/io.h"
#include "processes/kill.h"
#include "shell/shell.h"

// Tracks child processes as jobs from fork to reaping. A job made by new_job gets its processes
// from fork_for_job or spawn_external, wait_for_children stores their raw statuses, and
// update_state derives the job's state, which await_job, wait and the listings read before they
// release finished jobs. Signal handlers only set flags; check_interrupts and run_pending_traps
// act on them later, outside the handler. With job control, jobs get process groups of their own
// and the terminal is passed between them and the shell. The rendering functions at the end turn
// parsed commands back into text for job records.
int subshell_level;
pid_t shell_pid;
pid_t root_pid;
pid_t last_background_pid;
bool job_control;
// Indexed by signal number, with strings owned by malloc. Null means no trap, an empty string
// means the signal is ignored, anything else is the command to run. Slot 0 belongs to no signal,
// so set_trap stores it without touching any disposition.
char* trap_actions[65];
bool traps_may_be_set;
// One flag for each signal, set in the handler and cleared by the code that acts on it.
// signal_pending beside it holds the latest number, so a single test tells whether the array needs
// scanning.
volatile uint8_t signal_arrived[65];
volatile int signal_pending;
// Set in a child that runs just a bare trap command: the parent's actions are kept as text there
// so they can be listed, although their handlers are gone.
bool keep_traps_in_child;

namespace {

// Must stay plain data, because new_job gets arrays of it zeroed from calloc. The command string
// is owned by the record and released by free_job.
struct process_record {
    pid_t pid;
    int status;  // -1 while running, else the raw wait status
    char* command;
};

// Running is zero, so a freshly zeroed job already counts as running.
enum : uint8_t { JOB_RUNNING = 0, JOB_STOPPED = 1, JOB_DONE = 2 };
// JOB_CHANGED is raised by update_state when the state moves and cleared once the job is printed.
// JOB_WAITED marks a finished job that wait has seen, whose slot new_job may then take over when
// job control is off.
enum : uint8_t { JOB_SIGINT = 1, JOB_CONTROLLED = 2, JOB_WAITED = 4, JOB_USED = 8, JOB_CHANGED = 0x10 };

}  // namespace

// A job must not be copied or moved: for a single process, processes points at the job's own first
// member. The pid of process 0 doubles as the process group id when the job is under job control.
struct job {
    process_record first;
    process_record* processes;
    uint16_t count;  // processes recorded so far
    uint16_t capacity;
    uint8_t state;
    uint8_t flags;
    job* previous;  // next in the current-job list
    int number;
};

// Job number n lives at index n - 1. Freed slots become null instead of being erased, so the
// numbers of the other jobs never shift.
static std::vector<job*> job_table;
// Head of the list ordered by currency: the first entry is %+ and the second is %-.
static job* current_list;
// Counts children forked without a job. They have no record, so a reaped pid that matches no job
// is what lowers this count.
static int jobless_children;
// The shell's own descriptor for the terminal, or -1 while there is no job control. Several
// functions use it as the test for whether the terminal can be handed over.
static int tty_fd = -1;
static pid_t original_pgrp;

// ---- the current-job list ----

static void unlink_current(job* j) {
    // Walks the links rather than the jobs, so removing the head needs no special case. A job that
    // isn't in the list is left with a null link, which lets new jobs pass through here too.
    for (job** link = &current_list; *link; link = &(*link)->previous) {
        if (*link == j) {
            *link = j->previous;
            break;
        }
    }
    j->previous = nullptr;
}

static void insert_front(job* j) {
    unlink_current(j);
    j->previous = current_list;
    current_list = j;
}

// Places a job behind the leading stopped ones, since a stopped job is the likelier target of a
// bare fg. With stopped jobs 3 and 1 ahead of running job 2, a new job 4 gives the order 3, 1, 4,
// 2.
static void insert_after_stopped(job* j) {
    unlink_current(j);
    job** link = &current_list;
    while (*link && (*link)->state == JOB_STOPPED) link = &(*link)->previous;
    j->previous = *link;
    *link = j;
}

// ---- the table ----

void free_job(job* j) {
    if (!j) return;
    // Interrupts are held because unwinding halfway would leave the list or the table pointing at
    // freed memory.
    interrupts_hold();
    unlink_current(j);
    for (int i = 0; i < j->count; i++) free(j->processes[i].command);
    if (j->processes != &j->first) free(j->processes);
    job_table[static_cast<size_t>(j->number - 1)] = nullptr;
    delete j;
    interrupts_resume();
}

void forget_jobs() {
    // free_job nulls the slot but never resizes the table, so this loop may free while it
    // iterates.
    for (job* j : job_table)
        if (j) free_job(j);
    job_table.clear();
    current_list = nullptr;
}

// Takes the lowest usable slot, which also fixes the job's number. If all 4 slots of a table are
// taken, slot is 4, the table grows to 8 and the job becomes number 5. The job is linked as the
// current one at once, before any process exists, so code that walks the table must cope with a
// count of 0.
job* new_job(node*, int process_count) {
    interrupts_hold();
    size_t slot = 0;
    for (; slot < job_table.size(); slot++) {
        job* j = job_table[slot];
        if (!j) break;
        // Without job control a finished job that wait has already marked is of no more use, so
        // its slot is recycled here. free_job leaves the slot null, ready for the new pointer.
        if (!job_control && j->state == JOB_DONE && (j->flags & JOB_WAITED)) {
            free_job(j);
            break;
        }
    }
    if (slot == job_table.size()) job_table.resize(job_table.size() + 4, nullptr);
    job* j = new job{};
    j->number = static_cast<int>(slot) + 1;
    j->flags = JOB_USED | (job_control ? JOB_CONTROLLED : 0);
    j->capacity = static_cast<uint16_t>(process_count > 0 ? process_count : 1);
    // A lone process uses the record inside the job; free_job compares the same pointer to decide
    // whether there is an array to free.
    j->processes =
        j->capacity > 1 ? static_cast<process_record*>(calloc(j->capacity, sizeof(process_record))) : &j->first;
    job_table[slot] = j;
    insert_front(j);
    interrupts_resume();
    return j;
}

bool have_stopped_jobs() {
    for (job* j : job_table)
        if (j && j->state == JOB_STOPPED) return true;
    return false;
}

// ---- signals ----

enum : uint8_t { DISP_UNKNOWN, DISP_DEFAULT, DISP_CAUGHT, DISP_IGNORED, DISP_IGNORED_AT_ENTRY };
static uint8_t dispositions[65];

// Runs asynchronously, so it does nothing but store flags. SIGINT without a trap takes the
// separate interrupt_pending route to check_interrupts; a trapped SIGINT is queued like any other
// signal. The arrival flag is set before signal_pending, so whoever sees the latter finds the
// former.
static void signal_handler(int sig) {
    signal_arrived[sig] = 1;
    if (sig != SIGINT || trap_actions[SIGINT]) {
        signal_pending = sig;
        return;
    }
    interrupt_pending = 1;
}

// The zeroed flags leave out SA_RESTART, so a caught signal makes a blocking waitpid fail with
// EINTR, which the wait loops here handle. Changes must go through this function in the shell
// process, because dispositions is the record that later decisions compare against.
static void install(int sig, uint8_t want) {
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = want == DISP_CAUGHT ? signal_handler : want == DISP_IGNORED ? SIG_IGN : SIG_DFL;
    sigaction(sig, &sa, nullptr);
    dispositions[sig] = want;
}

// Computes what a signal's disposition should be from the trap, the options and job control, and
// installs it if it differs. It reads that state afresh, so callers change the state first and
// call this afterwards. An action makes the signal caught, an empty action ignores it, and with no
// trap an interactive top-level shell ignores SIGTERM while a script keeps the default.
void apply_signal_disposition(int sig) {
    if (sig <= 0 || sig > 64 || sig == SIGKILL || sig == SIGSTOP) return;
    // The first look at a signal asks the kernel what was inherited. One that was ignored when the
    // shell started stays that way, even against a later trap; the exception below is for the
    // terminal stop signals when monitoring is on.
    if (dispositions[sig] == DISP_UNKNOWN) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            dispositions[sig] = DISP_IGNORED_AT_ENTRY;
        } else {
            dispositions[sig] = DISP_DEFAULT;
        }
    }
    bool monitor = option_on(OPT_MONITOR) || job_control;
    if (dispositions[sig] == DISP_IGNORED_AT_ENTRY &&
        !(monitor && (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU)))
        return;
    uint8_t want = DISP_DEFAULT;
    if (trap_actions[sig]) {
        want = trap_actions[sig][0] ? DISP_CAUGHT : DISP_IGNORED;
    } else if (subshell_level == 0) {
        bool interactive = option_on(OPT_INTERACTIVE);
        switch (sig) {
        case SIGINT:
            want = (interactive || !option_on(OPT_STDIN) || input_fd() >= 0) ? DISP_CAUGHT : DISP_DEFAULT;
            break;
        case SIGQUIT:
        case SIGTERM: want = interactive ? DISP_IGNORED : DISP_DEFAULT; break;
        case SIGTSTP:
        case SIGTTOU:
        case SIGTTIN: want = job_control ? DISP_IGNORED : DISP_DEFAULT; break;
        default: break;
        }
    }
    if (want != dispositions[sig]) install(sig, want);
}

// Other signals are not examined until a trap or job control asks for them.
void init_signals() {
    apply_signal_disposition(SIGINT);
    apply_signal_disposition(SIGQUIT);
    apply_signal_disposition(SIGTERM);
}

bool have_traps() {
    for (int i = 0; i <= 64; i++)
        if (trap_actions[i]) return true;
    return false;
}

// A null action removes the trap and an empty one makes the signal ignored. The action is copied,
// so the caller keeps its string. Valid numbers are 0 to 64. The disposition comes last because it
// is worked out from the stored action.
void set_trap(int sig, const char* action) {
    interrupts_hold();
    free(trap_actions[sig]);
    trap_actions[sig] = action ? strdup(action) : nullptr;
    if (action) traps_may_be_set = true;
    interrupts_resume();
    if (sig != 0) apply_signal_disposition(sig);
}

void reset_traps_in_child(bool keep_for_printing) {
    for (int sig = 1; sig <= 64; sig++) {
        // Ignored signals stay ignored in subshells.
        if (trap_actions[sig] && !trap_actions[sig][0]) continue;
        // When the child only prints traps, the text survives while the handler below is still put
        // back to the default. Otherwise trap 'echo hi' USR1 loses both its text and its handler.
        if (!keep_for_printing && trap_actions[sig]) {
            free(trap_actions[sig]);
            trap_actions[sig] = nullptr;
        }
        // The shell's own ignores (job control, interactive) are undone by child_setup.
        if (dispositions[sig] == DISP_CAUGHT || (dispositions[sig] == DISP_IGNORED && trap_actions[sig]))
            install(sig, DISP_DEFAULT);
    }
    if (!keep_for_printing) {
        free(trap_actions[0]);
        trap_actions[0] = nullptr;
    }
}

// Takes a pending interrupt unless interrupts are held, in which case the flag stays set for a
// later call. When it does act it doesn't return: it unwinds or ends the process.
void check_interrupts() {
    if (!interrupt_pending || interrupts_off > 0) return;
    interrupt_pending = 0;
    sigset_t all;
    sigfillset(&all);
    // The code that blocked signals may be unwound past without restoring its mask, and the raise
    // below needs SIGINT unblocked to take effect at once.
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    if (!signal_arrived[SIGINT] || trap_actions[SIGINT]) unwind_to_handler(EXC_SIGNAL);
    signal_arrived[SIGINT] = 0;
    // A script or subshell dies of SIGINT itself instead of exiting with a number, so its parent
    // can see that a signal ended it. Output is flushed first because death by signal skips that.
    // The exit with 130, which is 128 + 2, is reached only if the raise did not end the process.
    if (subshell_level > 0 || !option_on(OPT_INTERACTIVE)) {
        flush_stdout_status();
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
        _exit(130);
    }
    unwind_to_handler(EXC_INTERRUPT);
}

void run_pending_traps() {
    // While a break or return travels up, the traps wait for the next safe point.
    if (!signal_pending || skip_state) return;
    // Cleared before the scan, so a signal that lands while it runs sets it again and is picked up
    // by the next call.
    signal_pending = 0;
    for (int sig = 1; sig <= 64; sig++) {
        if (!signal_arrived[sig]) continue;
        signal_arrived[sig] = 0;
        if (sig == SIGINT && !trap_actions[SIGINT]) continue;
        if (!trap_actions[sig] || !trap_actions[sig][0]) continue;
        // A copy, because the action may itself change this trap and free the string while it is
        // being run.
        std::string action = trap_actions[sig];
        int saved = exit_status;
        // A bare exit in the action leaves with the status from before it,
        // and only while it runs: an error unwinding out of it restores that.
        struct trap_status_scope {
            int outer = status_before_trap;
            explicit trap_status_scope(int status) { status_before_trap = status; }
            ~trap_status_scope() { status_before_trap = outer; }
        } scope(saved);
        // break, continue and return in the action act where the signal came;
        // one pending there waits until the action has run.
        int pending_skip = skip_state, pending_count = skip_count;
        skip_state = 0;
        int skip = evaluate_string(action.c_str(), ~0);
        if (!skip) {
            skip_state = pending_skip;
            skip_count = pending_count;
        }
        if (skip & SKIP_EXIT) unwind_to_handler(EXC_EXIT);
        // The action asked for a break, continue or return, so the scan stops here. Signals with
        // higher numbers keep their arrival flags, and signal_pending is set again for them: if
        // the action for 10 returns while 15 has also arrived, 15 is served at the next call.
        if (skip) {
            for (int later = sig + 1; later <= 64; later++)
                if (signal_arrived[later]) signal_pending = later;
            return;
        }
        // A trap that ran to its end leaves no trace in $?.
        exit_status = saved;
    }
}

// ---- job control ----

void switch_job_control(bool on) {
    // Subshells never gain or give up the terminal here, and asking for the present state does
    // nothing.
    if (subshell_level > 0 || on == job_control) return;
    if (on) {
        int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            for (int candidate : {2, 1, 0}) {
                if (isatty(candidate)) {
                    // Moved to descriptor 10 or above, so the low numbers stay free for
                    // redirections in scripts.
                    fd = fcntl(candidate, F_DUPFD_CLOEXEC, 10);
                    break;
                }
            }
        } else {
            int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            close(fd);
            fd = high;
        }
        bool ok = fd >= 0;
        // Stop until brought to the foreground, even when started with
        // SIGTTIN ignored. An orphaned group is never stopped, so give up
        // after a while instead of spinning.
        struct sigaction stop = {}, kept;
        sigemptyset(&stop.sa_mask);
        stop.sa_handler = SIG_DFL;
        sigaction(SIGTTIN, &stop, &kept);
        for (int tries = 0; ok; tries++) {
            pid_t pgrp = tcgetpgrp(fd);
            if (pgrp < 0 || tries == 100) {
                ok = false;
                break;
            }
            if (pgrp == getpgrp()) {
                original_pgrp = pgrp;
                break;
            }
            // Signals the shell's whole group, which stops it. After it is continued the loop asks
            // again who owns the terminal.
            killpg(0, SIGTTIN);
        }
        sigaction(SIGTTIN, &kept, nullptr);
        if (ok) {
            // Set before the three calls below, which read it to decide that the stop signals are
            // ignored. That must be in force before setpgid puts the shell into a new background
            // group, or tcsetpgrp would stop the shell with SIGTTOU.
            job_control = true;
            tty_fd = fd;
            apply_signal_disposition(SIGTSTP);
            apply_signal_disposition(SIGTTOU);
            apply_signal_disposition(SIGTTIN);
            setpgid(0, getpid());
            if (tcsetpgrp(fd, getpid()) != 0) ok = false;
        }
        if (!ok) {
            job_control = false;
            if (fd >= 0) close(fd);
            tty_fd = -1;
            shell_warning("can't access tty; job control turned off");
            shell_options[OPT_MONITOR] = 0;
        }
        return;
    }
    if (tty_fd >= 0) {
        // The terminal goes back while SIGTTOU is still ignored, and only then does the shell
        // rejoin the group it started in. The default dispositions are restored at the very end.
        if (original_pgrp > 0) {
            tcsetpgrp(tty_fd, original_pgrp);
            setpgid(0, original_pgrp);
        }
        close(tty_fd);
    }
    tty_fd = -1;
    job_control = false;
    apply_signal_disposition(SIGTSTP);
    apply_signal_disposition(SIGTTOU);
    apply_signal_disposition(SIGTTIN);
}

// ---- forking ----

// An assignment before the command (x=1 trap) changes nothing of that.
static bool is_lone_command(node* n, const char* name, bool with_arguments = false) {
    return n && n->kind == NODE_SIMPLE && n->b && (with_arguments || !n->b->next) && strcmp(n->b->text, name) == 0;
}

// Turns a fresh fork into a subshell. Traps are reset first, while the inherited records still
// tell which handlers are the shell's own; then come group, terminal and signals, and the job
// table goes last. After that j has been freed and must not be used.
static void child_setup(job* j, node* n, int mode) {
    subshell_level++;
    bool controlled = job_control && j && mode != FORK_NO_JOB;
    bool interactive_root = option_on(OPT_INTERACTIVE) && subshell_level == 1;
    keep_traps_in_child = is_lone_command(n, "trap");
    reset_traps_in_child(keep_traps_in_child);
    if (controlled) {
        // The first process leads the group and later ones join it. For a | b, the first child
        // sees a count of 0 and uses its own pid; the second sees 1 and uses the pid the parent
        // recorded for a.
        pid_t pgrp = j->count == 0 ? getpid() : j->processes[0].pid;
        setpgid(0, pgrp);
        if (mode == FORK_FOREGROUND && tcsetpgrp(tty_fd, pgrp) != 0)
            shell_warning("can't set tty process group (%s)", strerror(errno));
        // Only now may these signals act normally: the tcsetpgrp above is called from a background
        // group and would stop the child if SIGTTOU were at its default.
        for (int sig : {SIGTSTP, SIGTTOU, SIGTTIN})
            if (dispositions[sig] != DISP_IGNORED_AT_ENTRY) install(sig, DISP_DEFAULT);
    } else if (mode == FORK_BACKGROUND) {
        install(SIGINT, DISP_IGNORED);
        install(SIGQUIT, DISP_IGNORED);
        // Only the first process of the job would read the shell's own input; the later ones are
        // fed by the pipe. With descriptor 0 closed, open returns 0 as the lowest free number.
        if (j && j->count == 0) {
            close(0);
            if (open("/dev/null", O_RDONLY) != 0) shell_error("can't open '%s'", "/dev/null");
        }
    } else if (interactive_root) {
        for (int sig : {SIGINT, SIGQUIT})
            if (dispositions[sig] != DISP_IGNORED_AT_ENTRY && !trap_actions[sig]) install(sig, DISP_DEFAULT);
    }
    // Only a disposition the shell itself set is undone (no call when there is none).
    if ((dispositions[SIGTERM] == DISP_CAUGHT || dispositions[SIGTERM] == DISP_IGNORED) && !trap_actions[SIGTERM])
        install(SIGTERM, DISP_DEFAULT);
    if (tty_fd >= 0) {
        close(tty_fd);
        tty_fd = -1;
    }
    job_control = false;
    // "jobs -p | wc -l" lists the parent's jobs, options or not.
    if (!is_lone_command(n, "jobs", true)) forget_jobs();
    else if (j) free_job(j);  // the job being made is not one of the listed ones
    // An interrupt pending in the parent at the fork is the parent's to handle.
    interrupt_pending = 0;
}

// Returns 0 in the child and the pid in the parent, and raises a shell error if the fork fails.
// The job may be null, in which case the child is merely counted and has to be collected by pid.
// The flush comes before the fork so that buffered output isn't written by both processes.
pid_t fork_for_job(job* j, node* n, int mode) {
    flush_stdout_status();
    if (!j) {
        // Reap finished jobless children first.
        while (jobless_children > 0 && wait_for_children(false, nullptr) > 0) {}
    }
    pid_t pid = fork();
    if (pid < 0) shell_error("can't fork");
    if (pid == 0) {
        child_setup(j, n, mode);
        return 0;
    }
    if (!j) {
        jobless_children++;
        return pid;
    }
    if (job_control && mode != FORK_NO_JOB) {
        pid_t pgrp = j->count == 0 ? pid : j->processes[0].pid;
        // The child makes the same call in child_setup. Doing it on both sides means the group
        // exists whichever process runs first.
        setpgid(pid, pgrp);
    }
    if (mode == FORK_BACKGROUND) {
        last_background_pid = pid;
        insert_after_stopped(j);
    }
    if (j->count < j->capacity) {
        process_record& p = j->processes[j->count++];
        p.pid = pid;
        p.status = -1;
        std::string text;
        // The text is rendered only where a listing may show it. Otherwise an empty string is
        // stored rather than null, so code that reads the command needs no check.
        if ((job_control || mode == FORK_BACKGROUND) && n) render_command_text(n, text);
        p.command = strdup(text.c_str());
    }
    return pid;
}

// An interactive shell names each job it sends to the background: "[1] 1234".
void announce_background_job(job* j) {
    // The pid printed is the latest background one, so this must be called before another
    // background process is started.
    if (!j || !option_on(OPT_INTERACTIVE) || subshell_level > 0) return;
    char text[48];
    int length = snprintf(text, sizeof text, "[%d] %d\n", j->number, static_cast<int>(last_background_pid));
    write_all(STDERR_FILENO, text, static_cast<size_t>(length));
}

// The exec error of a vfork child: the one variable such a child writes.
static volatile int spawn_error;

// Everything the vfork child needs, prepared beforehand because the child borrows the parent's
// memory and must not allocate. The pointers refer to locals of spawn_external, which stay alive
// since the parent is suspended until the child execs or exits. A pgrp of 0 means the child leads
// a new group.
struct spawn_plan {
    bool controlled;
    pid_t pgrp;
    int terminal;
    sigset_t saved;
    sigset_t unused;
    const bool* reset;
    char** argv;
    char** env;
    const std::vector<const char*>* paths;
};

// Runs on the suspended parent's memory, so it sticks to system calls and reports only through
// spawn_error. Not being inlined keeps its locals out of the caller's frame.
[[noreturn]] __attribute__((noinline)) static void vfork_child(const spawn_plan* plan) {
    if (plan->controlled) {
        pid_t group = plan->pgrp ? plan->pgrp : getpid();
        // All signals are still blocked here, so taking the terminal from a background group
        // doesn't stop the child with SIGTTOU.
        setpgid(0, group);
        tcsetpgrp(plan->terminal, group);
    }
    // Calls sigaction directly instead of install, which would overwrite the parent's dispositions
    // array. The handlers have to go before the mask is restored: a signal delivered in between
    // would run the shell's handler and set its flags in the shared memory.
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    for (int sig = 1; sig <= 64; sig++)
        if (plan->reset[sig]) sigaction(sig, &sa, nullptr);
    sigprocmask(SIG_SETMASK, &plan->saved, nullptr);
    int error = ENOENT;
    for (const char* candidate : *plan->paths) {
        execve(candidate, plan->argv, plan->env);
        if (errno == ENOEXEC) {
            // A script for a new shell: the caller forks and runs it.
            spawn_error = -1;
            _exit(127);
        }
        // A missing file lets the search go on quietly, while any other failure is remembered. If
        // the first candidate gives EACCES and the second ENOENT, the error stays EACCES and the
        // exit status is 126 instead of 127.
        if (errno != ENOENT && errno != ENOTDIR) error = errno;
    }
    spawn_error = error;
    _exit(error == ENOENT || error == ENOTDIR ? 127 : error == EACCES ? 126 : 2);
}

// The parent's half, entered once the child has execed or exited, so spawn_error is final. The
// mask is restored before anything that may unwind, since otherwise the shell would go on with
// every signal blocked.
__attribute__((noinline)) static pid_t finish_spawn(pid_t pid, spawn_plan* plan, job* j, node* n) {
    int error = spawn_error;
    sigprocmask(SIG_SETMASK, &plan->saved, nullptr);
    if (pid < 0) shell_error("can't fork");
    if (error == -1) {
        int raw;
        // The file needs a shell to interpret it. The child is reaped here and never recorded, so
        // the job is unchanged when the caller sees -1 and starts the command another way.
        while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
        return -1;
    }
    if (plan->controlled) setpgid(pid, plan->pgrp ? plan->pgrp : pid);
    process_record& p = j->processes[j->count++];
    p.pid = pid;
    p.status = -1;
    std::string text;
    if (job_control) render_command_text(n, text);
    p.command = strdup(text.c_str());
    // A child whose exec failed is still recorded, so its exit status reaches the job through the
    // ordinary wait.
    if (error) report_exec_failure(plan->argv[0], error);
    return pid;
}

// Starts an external command without copying the shell. Returns the pid, or -1 when the file must
// be run by a shell. The job must exist and have room for one more process. Every string and array
// is built before the vfork, and none may be resized after its pointers are taken.
pid_t spawn_external(job* j, node* n, char** argv, const std::vector<std::string>& assignments, const char* path,
                     int index) {
    std::vector<std::string> candidates = exec_candidates(argv[0], path, index);
    // The environment with this command's assignments exported.
    std::vector<char*> env = exported_environment();
    // Drops the terminating null pointer so that entries can be added; it is put back after the
    // loop.
    env.pop_back();
    for (const auto& a : assignments) {
        // The length includes the equals sign, so only the same name matches. For x=1 it is 2: an
        // old x=5 is erased while xy=2 stays.
        size_t name_length = a.find('=') + 1;
        for (auto it = env.begin(); it != env.end();) {
            if (strncmp(*it, a.c_str(), name_length) == 0) it = env.erase(it);
            else ++it;
        }
        env.push_back(const_cast<char*>(a.c_str()));
    }
    env.push_back(nullptr);
    std::vector<const char*> paths;
    for (const auto& c : candidates) paths.push_back(c.c_str());
    // Which signals the child puts back to their default.
    bool reset[65] = {};
    // Tests level 0 where child_setup tests level 1, because no fork has raised the level yet.
    bool interactive_root = option_on(OPT_INTERACTIVE) && subshell_level == 0;
    for (int sig = 1; sig <= 64; sig++) {
        uint8_t d = dispositions[sig];
        if (d == DISP_CAUGHT) reset[sig] = true;
        // Signals ignored by an empty trap or since startup stay ignored in the command. Those
        // ignored for the shell's own sake go back to the default below.
        if (d != DISP_IGNORED || (trap_actions[sig] && !trap_actions[sig][0])) continue;
        if (((sig == SIGINT || sig == SIGQUIT) && interactive_root) || sig == SIGTERM ||
            (job_control && (sig == SIGTSTP || sig == SIGTTOU || sig == SIGTTIN)))
            reset[sig] = true;
    }
    spawn_plan plan = {job_control, j->count == 0 ? 0 : j->processes[0].pid, tty_fd, {}, {}, reset, argv, env.data(),
                       &paths};
    sigset_t all;
    sigfillset(&all);
    // Blocks everything across the vfork, so no handler can run in the child while it shares the
    // parent's memory.
    sigprocmask(SIG_SETMASK, &all, &plan.saved);
    // Puts the shell's earlier output ahead of whatever the command writes.
    flush_stdout_status();
    spawn_error = 0;
    pid_t pid = vfork();
    if (pid == 0) vfork_child(&plan);
    return finish_spawn(pid, &plan, j, n);
}

// ---- waiting ----

static int status_of(int raw) {
    // Maps a raw status to the shell's number: exit 3 gives 3, and a child killed by SIGINT gives
    // 128 + 2 = 130.
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSTOPPED(raw)) return 128 + WSTOPSIG(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return 0;
}

// One running process makes the whole job running; failing that, one stopped process makes it
// stopped; otherwise it is done. Only a real change raises JOB_CHANGED, so a state is reported
// once.
static void update_state(job* j) {
    bool running = false, stopped = false;
    for (int i = 0; i < j->count; i++) {
        if (j->processes[i].status == -1) running = true;
        else if (WIFSTOPPED(j->processes[i].status)) stopped = true;
    }
    uint8_t state = running ? JOB_RUNNING : stopped ? JOB_STOPPED : JOB_DONE;
    // A pipeline still being started is never finished. If a in a | b exits before b is forked,
    // the count is 1 of 2 and the job stays running.
    if (j->count < j->capacity) state = JOB_RUNNING;
    if (state != j->state) {
        j->state = state;
        j->flags |= JOB_CHANGED;
        if (state == JOB_STOPPED) insert_front(j);
    }
}

// Collects one child's change and files it under its job. Returns the pid, 0 if nothing is ready,
// -1 if a signal broke the wait, or -2 if waitpid failed otherwise, as when no children are left.
// Any child may be the one reported, not just one of the job the caller cares about, so callers
// loop and look at their job's state.
int wait_for_children(bool block, job*) {
    int raw;
    int options = (block ? 0 : WNOHANG) | (job_control ? WUNTRACED : 0);
    pid_t pid = waitpid(-1, &raw, options);
    if (pid <= 0) return pid < 0 && errno == EINTR ? -1 : pid < 0 ? -2 : 0;
    for (job* j : job_table) {
        if (!j) continue;
        for (int i = 0; i < j->count; i++) {
            if (j->processes[i].pid == pid) {
                j->processes[i].status = raw;
                if (WIFCONTINUED(raw)) j->processes[i].status = -1;
                update_state(j);
                return pid;
            }
        }
    }
    // No job owns this pid, so it was a jobless child. One that has merely stopped still exists
    // and stays counted.
    if (!WIFSTOPPED(raw) && jobless_children > 0) jobless_children--;
    return pid;
}

// Waits for one child that has no job. It retries after a signal, so the child is reaped and the
// count is right before an interrupt may unwind. Returns 0 if the pid can't be waited for.
int wait_for_pid(pid_t pid) {
    int raw;
    for (;;) {
        pid_t r = waitpid(pid, &raw, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return 0;
    }
    if (jobless_children > 0) jobless_children--;
    // An interrupt during $(...) stops the command it is part of.
    check_interrupts();
    return status_of(raw);
}

// The last process decides. With pipefail the last failing one does: statuses 2, 3, 0 give 3, and
// 0 without the option.
static int job_status(job* j) {
    int raw = 0;
    int chosen = j->count > 0 ? j->processes[j->count - 1].status : 0;
    if (option_on(OPT_PIPEFAIL)) {
        for (int i = 0; i < j->count; i++)
            if (status_of(j->processes[i].status) != 0) chosen = j->processes[i].status;
    }
    raw = chosen;
    return status_of(raw);
}

// For finished or stopped processes only; callers rule out the running value of -1 first. Exit 0
// gives Done and exit 3 gives Done(3), while signals use the system's description.
static std::string status_text(int raw) {
    if (WIFEXITED(raw)) {
        if (WEXITSTATUS(raw) == 0) return "Done";
        char text[24];
        snprintf(text, sizeof text, "Done(%d)", WEXITSTATUS(raw));
        return text;
    }
    int sig = WIFSTOPPED(raw) ? WSTOPSIG(raw) : WTERMSIG(raw);
    std::string text = strsignal(sig);
    if (WIFSIGNALED(raw) && WCOREDUMP(raw)) text += " (core dumped)";
    return text;
}

// Waits in the foreground until the job is done or stopped, and returns its status. A finished job
// is freed, so j is dead afterwards; a stopped one stays in the table for fg or bg. With a null
// job the current exit status is passed through.
int await_job(job* j) {
    if (!j) return exit_status;
    interrupts_hold();
    while (j->state == JOB_RUNNING) {
        int r = wait_for_children(true, j);
        // No children are left to report, so the state can't change any more. A wait broken off by
        // a signal, -1, just goes round again.
        if (r == -2) break;
    }
    interrupts_resume();
    int status = job_status(j);
    bool controlled = j->flags & JOB_CONTROLLED;
    // Takes the terminal back whether the job ended or stopped, or the shell's next read would
    // come from a background group.
    if (controlled && tty_fd >= 0) tcsetpgrp(tty_fd, getpgrp());
    int last = j->count > 0 ? j->processes[j->count - 1].status : 0;
    if (j->state == JOB_DONE) {
        // Death by SIGINT or SIGPIPE is routine and goes unreported; other signals are named on
        // standard error.
        if (last != -1 && WIFSIGNALED(last) && WTERMSIG(last) != SIGINT && WTERMSIG(last) != SIGPIPE) {
            std::string text = status_text(last) + "\n";
            write_all(STDERR_FILENO, text.data(), text.size());
        }
        bool by_sigint = last != -1 && WIFSIGNALED(last) && WTERMSIG(last) == SIGINT;
        free_job(j);
        // A job in its own group took the Ctrl-C alone. Sending SIGINT to the shell makes it react
        // as if it had been in the same group. Without job control the shell got the signal from
        // the terminal itself.
        if (by_sigint && controlled) kill(getpid(), SIGINT);
    }
    // Taken here, not at the next command: after the last command of a
    // script there is none, and the shell must still die of SIGINT.
    check_interrupts();
    return status;
}

// ---- reporting ----

static std::string job_commands(const job* j, const char* separator) {
    std::string out;
    for (int i = 0; i < j->count; i++) {
        if (i) out += separator;
        out += j->processes[i].command;
    }
    return out;
}

// Printing counts as reporting: the changed flag is cleared and a finished job is freed. Callers
// must not touch j afterwards, and those that loop go over a copy of the table. The job needs at
// least one process.
static void print_job_status(job* j, int mode, int fd) {
    // mode: 0 normal, 1 with pids, 2 pids only
    std::string line;
    char text[64];
    if (mode == 2) {
        snprintf(text, sizeof text, "%d\n", static_cast<int>(j->processes[0].pid));
        line = text;
    } else {
        snprintf(text, sizeof text, "[%d]", j->number);
        line = text;
        size_t width = line.size();
        char mark = j == current_list ? '+' : (current_list && j == current_list->previous) ? '-' : ' ';
        line += mark;
        line += "  ";
        if (mode == 1) {
            snprintf(text, sizeof text, "%d ", static_cast<int>(j->processes[0].pid));
            line += text;
        }
        std::string status = j->state == JOB_RUNNING ? "Running" : status_text(j->processes[j->count - 1].status);
        line += status;
        for (int i = 0; i < j->count; i++) {
            if (i && mode == 1) {
                line += '\n';
                // Lines up further pids under the first: "[1]" is 3 wide, and the mark and two
                // spaces make 6.
                line += std::string(width + 3, ' ');
                snprintf(text, sizeof text, "%d ", static_cast<int>(j->processes[i].pid));
                line += text;
            }
            if (i == 0 || mode == 1) {
                // Measures from the last line break, so every row pads its command to column 33.
                // "[1]+  Running" is 13 long and gets 20 spaces; longer text gets a single one.
                size_t column = line.size() - (line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
                line += std::string(column < 33 ? 33 - column : 1, ' ');
            }
            if (i) line += mode == 1 ? "| " : " | ";
            line += j->processes[i].command;
        }
        line += '\n';
    }
    write_all(fd, line.data(), line.size());
    j->flags &= ~JOB_CHANGED;
    if (j->state == JOB_DONE) free_job(j);
}

void show_changed_jobs() {
    // Collects everything that has ended so far without blocking, so the states are current before
    // they are examined.
    while (wait_for_children(false, nullptr) > 0) {}
    for (job* j : std::vector<job*>(job_table))
        if (j && (j->flags & JOB_CHANGED) && (j->flags & JOB_CONTROLLED)) print_job_status(j, 0, STDERR_FILENO);
}

// Uses the same test as show_changed_jobs but leaves the flags set, so the news can still be
// printed afterwards.
bool have_job_news() {
    while (wait_for_children(false, nullptr) > 0) {}
    for (job* j : job_table)
        if (j && (j->flags & JOB_CHANGED) && (j->flags & JOB_CONTROLLED)) return true;
    return false;
}

// With notify on, a child's end interrupts the wait for a key at the
// prompt, so its report comes at once. Only while the prompt waits: a
// caught SIGCHLD elsewhere would break blocking calls with EINTR.
static void note_child_change(int) {}

void watch_children_at_prompt(bool on) {
    // A trap on SIGCHLD already has the shell's handler installed, which must not be replaced.
    // Without one, this goes around the dispositions record, so a call with true has to be
    // followed by one with false.
    if (trap_actions[SIGCHLD]) return;
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on ? note_child_change : SIG_DFL;
    sigaction(SIGCHLD, &sa, nullptr);
}

// Resolves %%, %+ and a null spec to the current job, %- to the one before it, %2 to a number,
// %?text to a command containing text, and %text to one beginning with it. It relies on
// shell_error not returning, so callers always get a job.
static job* find_job(const char* spec, bool require_control) {
    job* found = nullptr;
    if (!spec || strcmp(spec, "%") == 0 || strcmp(spec, "%%") == 0 || strcmp(spec, "%+") == 0) {
        found = current_list;
        if (!found) shell_error("No current job");
    } else if (strcmp(spec, "%-") == 0) {
        found = current_list ? current_list->previous : nullptr;
        if (!found) shell_error("No previous job");
    } else if (spec[0] != '%') {
        shell_error("%s: no such job", spec);
    } else if (spec[1] >= '0' && spec[1] <= '9') {
        char* end;
        long n = strtol(spec + 1, &end, 10);
        // Trailing characters count as an error, so %2x doesn't select job 2.
        if (*end || n < 1 || static_cast<size_t>(n) > job_table.size() || !job_table[static_cast<size_t>(n - 1)])
            shell_error("%s: no such job", spec);
        found = job_table[static_cast<size_t>(n - 1)];
    } else {
        bool contains = spec[1] == '?';
        const char* text = spec + (contains ? 2 : 1);
        for (job* j : job_table) {
            if (!j || j->count == 0) continue;
            const char* command = j->processes[0].command;
            bool match = contains ? strstr(command, text) != nullptr : strncmp(command, text, strlen(text)) == 0;
            if (!match) continue;
            // A second match is refused instead of guessing which job was meant.
            if (found) shell_error("%s: ambiguous", spec);
            found = j;
        }
        if (!found) shell_error("%s: no such job", spec);
    }
    if (require_control && !(found->flags & JOB_CONTROLLED)) {
        // Without an operand the job is named by its number.
        std::string name = spec ? spec : "%" + std::to_string(found->number);
        shell_error("job %s not created under job control", name.c_str());
    }
    return found;
}

// ---- builtins ----

int jobs_builtin(int, char** argv) {
    start_options(argv);
    int mode = 0;
    int c;
    while ((c = next_option("lp")) != 0) mode = c == 'l' ? 1 : 2;
    while (wait_for_children(false, nullptr) > 0) {}
    if (!*builtin_args) {
        for (job* j : std::vector<job*>(job_table))
            if (j) print_job_status(j, mode, STDOUT_FILENO);
        return 0;
    }
    // Each operand is looked up just before it is printed, since printing frees a finished job.
    // Naming the same finished job twice therefore fails the second time.
    for (char** a = builtin_args; *a; a++) print_job_status(find_job(*a, false), mode, STDOUT_FILENO);
    return 0;
}

static void continue_job(job* j, bool foreground) {
    if (j->state == JOB_DONE) return;
    j->state = JOB_RUNNING;
    pid_t pgrp = j->processes[0].pid;
    // The terminal is handed over before SIGCONT; a job that woke up first could read from it in
    // the background and be stopped again.
    if (foreground && tty_fd >= 0) tcsetpgrp(tty_fd, pgrp);
    killpg(pgrp, SIGCONT);
    // Marks the stopped processes as running by hand, because wait_for_children doesn't ask to be
    // told of continued children. With the old statuses update_state would go on calling the job
    // stopped.
    for (int i = 0; i < j->count; i++)
        if (j->processes[i].status != -1 && WIFSTOPPED(j->processes[i].status)) j->processes[i].status = -1;
    // A job sent to the background ranks behind the stopped ones, as a new one does.
    if (foreground) insert_front(j);
    else insert_after_stopped(j);
}

int fg_builtin(int, char** argv) {
    // Serves both fg and its background counterpart, told apart by the name it was called with.
    // Only fg waits, and its result is the status of the last job named.
    bool foreground = strcmp(argv[0], "fg") == 0;
    start_options(argv);
    while (next_option("") != 0) {}
    // Stands in for an empty operand list: its null entry makes find_job choose the current job,
    // and the loop condition then ends after one pass.
    char* none[] = {nullptr, nullptr};
    char** specs = *builtin_args ? builtin_args : none;
    int status = 0;
    do {
        job* j = find_job(*specs, true);
        std::string line;
        if (!foreground) {
            char text[24];
            snprintf(text, sizeof text, "[%d] ", j->number);
            line = text;
        }
        line += job_commands(j, " | ");
        line += '\n';
        write_all(STDOUT_FILENO, line.data(), line.size());
        continue_job(j, foreground);
        if (foreground) status = await_job(j);
    } while (*specs && *++specs);
    return status;
}

// One child's change, or -1 when a trapped signal or an interrupt came
// first, or -2 when there are no children. Signals stay blocked from the
// check until the sleep, so one that comes in between still wakes it.
static int wait_or_signal() {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    struct sigaction wake = {}, saved;
    sigemptyset(&wake.sa_mask);
    wake.sa_handler = note_child_change;
    // An untrapped SIGCHLD would be discarded without ending sigsuspend, so a handler that does
    // nothing is put in for the duration. With a trap the shell's own handler does the waking.
    bool own_handler = !trap_actions[SIGCHLD];
    if (own_handler) sigaction(SIGCHLD, &wake, &saved);
    sigset_t open = old;
    sigdelset(&open, SIGCHLD);
    int r;
    for (;;) {
        r = wait_for_children(false, nullptr);
        if (r != 0) break;
        if (signal_pending || interrupt_pending) {
            r = -1;
            break;
        }
        // Swaps the mask and sleeps in one step. Any wake-up leads back to the checks above, so an
        // unrelated one does no harm.
        sigsuspend(&open);
    }
    // The old handler returns before the mask is lifted, so a SIGCHLD still pending is delivered
    // to that one.
    if (own_handler) sigaction(SIGCHLD, &saved, nullptr);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return r;
}

// The status of a wait that a signal broke off; an interrupt is taken here.
static int interrupted_wait() {
    check_interrupts();
    // A trapped SIGTERM gives 128 + 15 = 143. signal_pending is left set, so run_pending_traps can
    // still run the action.
    return 128 + signal_pending;
}

// Without operands it waits until no job is running and returns 0; with operands the result is
// that of the last one. A stopped job ends the wait like a finished one, but isn't freed.
int wait_builtin(int, char** argv) {
    start_options(argv);
    while (next_option("") != 0) {}
    auto wait_one = [](job* j) -> int {
        while (j->state == JOB_RUNNING) {
            int r = wait_or_signal();
            if (r == -1) return interrupted_wait();
            if (r == -2) break;
        }
        int status = job_status(j);
        if (j->state == JOB_DONE) free_job(j);
        return status;
    };
    if (!*builtin_args) {
        for (;;) {
            bool running = false;
            for (job* j : std::vector<job*>(job_table)) {
                if (!j) continue;
                // Finished jobs are only marked in this loop, so a wait broken off by a signal
                // leaves them in the table.
                if (j->state == JOB_RUNNING) running = true;
                else if (j->state == JOB_DONE) j->flags |= JOB_WAITED;
            }
            if (!running) break;
            int r = wait_or_signal();
            if (r == -1) return interrupted_wait();
            if (r == -2) break;
        }
        // Under job control finished jobs are kept, so their end can still be reported.
        for (job* j : std::vector<job*>(job_table))
            if (j && j->state == JOB_DONE && !job_control) free_job(j);
        return 0;
    }
    int status = 127;
    for (char** a = builtin_args; *a; a++) {
        if (**a == '%') {
            status = wait_one(find_job(*a, false));
            continue;
        }
        int pid = parse_strict_number(*a);
        job* target = nullptr;
        // Matches on the last process of a job, the one whose pid last_background_pid held once
        // the whole job was started. An unknown pid gives 127.
        for (job* j : job_table)
            if (j && j->count > 0 && j->processes[j->count - 1].pid == pid) target = j;
        status = target ? wait_one(target) : 127;
    }
    return status;
}

static int signal_from_text(const char* text) {
    // Limits the result to 0 to 64, since callers use it as an index into the arrays of 65.
    int sig = signal_number_from_text(text);
    return sig >= 0 && sig <= 64 ? sig : -1;
}

// Job operands become process ids for the kill applet: " -PGID" for a job
// under job control, else " PID PID..." for its live processes.
int kill_builtin(int argc, char** argv) {
    std::vector<std::string> texts;
    std::vector<job*> stopped;
    bool failed = false;
    int operands = 0;
    int sig = SIGTERM;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // Only the first argument can be an option: -s NAME, a signal such as -9, or --. The
        // signal is worked out here as well as by the applet, because stopped jobs need it further
        // down.
        if (options && i == 1 && arg[0] == '-') {
            if (strcmp(arg, "-l") == 0) {
                options = false;
                texts.assign(argv + 1, argv + argc);
                break;
            }
            if (strcmp(arg, "-s") == 0 && i + 1 < argc) {
                texts.push_back(arg);
                arg = argv[++i];
                sig = signal_from_text(arg);
            } else if (strcmp(arg, "--") != 0) {
                sig = signal_from_text(arg + 1);
            }
            texts.push_back(arg);
            continue;
        }
        operands++;
        if (arg[0] != '%') {
            texts.push_back(arg);
            continue;
        }
        job* j = find_job(arg, false);
        std::string text;
        char number[24];
        bool live = false;
        for (int k = 0; k < j->count; k++)
            if (j->processes[k].status == -1 || WIFSTOPPED(j->processes[k].status)) live = true;
        if (!live) {
            // Its pids are reaped and may belong to others by now.
            shell_warning("%s: no such job", arg);
            failed = true;
            // Takes the failed operand out of the count, so the applet is skipped if no other
            // operand is left. A kill with no operands at all still reaches it.
            operands--;
            continue;
        }
        if (j->flags & JOB_CONTROLLED) {
            snprintf(number, sizeof number, " -%d", static_cast<int>(j->processes[0].pid));
            text = number;
            if (j->state == JOB_STOPPED) stopped.push_back(j);
        } else {
            for (int k = 0; k < j->count; k++) {
                if (j->processes[k].status != -1 && !WIFSTOPPED(j->processes[k].status)) continue;
                snprintf(number, sizeof number, " %d", static_cast<int>(j->processes[k].pid));
                text += number;
            }
        }
        texts.push_back(text);
    }
    std::vector<char*> args;
    args.push_back(argv[0]);
    // Points into the strings in texts, which must not grow from here on.
    for (auto& t : texts) args.push_back(t.data());
    args.push_back(nullptr);
    int status = 0;
    if (!failed || operands > 0) status = kill_main(static_cast<int>(args.size()) - 1, args.data());
    if (failed) status = 1;
    flush_stdout_status();
    // A stopped job would hold the signal until it is continued; one sent
    // SIGCONT runs again. Stop signals leave it stopped.
    bool stops = sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
    if (sig > 0 && sig != SIGKILL && !stops) {
        for (job* j : stopped) {
            // Wakes the job so the signal just sent can act on it.
            if (sig != SIGCONT) killpg(j->processes[0].pid, SIGCONT);
            for (int k = 0; k < j->count; k++)
                if (j->processes[k].status != -1 && WIFSTOPPED(j->processes[k].status)) j->processes[k].status = -1;
            j->state = JOB_RUNNING;
        }
    }
    return status;
}

int trap_builtin(int, char** argv) {
    start_options(argv);
    while (next_option("") != 0) {}
    char** args = builtin_args;
    // Prints each trap as a command with its action quoted, so the output can be fed back to the
    // shell to restore the traps.
    if (!args[0]) {
        std::string out;
        for (int sig = 0; sig <= 64; sig++) {
            if (!trap_actions[sig]) continue;
            out += "trap -- ";
            out += single_quote(trap_actions[sig]);
            out += ' ';
            out += signal_name(sig);
            out += '\n';
        }
        write_all(STDOUT_FILENO, out.data(), out.size());
        return 0;
    }
    const char* action = args[0];
    char** signals = args + 1;
    // A lone operand, or a first operand that is a number, names signals to reset.
    bool numeric = action[0] && strspn(action, "0123456789") == strlen(action);
    // So trap INT and trap 2 15 both reset what they name, as does trap - INT. An empty first
    // operand isn't numeric, so trap '' INT ignores the signal.
    if (!args[1] || numeric) {
        action = nullptr;
        signals = args;
    } else if (strcmp(action, "-") == 0) {
        action = nullptr;
    }
    int status = 0;
    for (char** s = signals; *s; s++) {
        int sig = signal_from_text(*s);
        // The kernel lets no process catch or ignore these two. A bad name is reported and the
        // remaining ones are still handled.
        if (sig < 0 || sig == SIGKILL || sig == SIGSTOP) {
            shell_warning("%s: invalid signal specification", *s);
            status = 1;
            continue;
        }
        set_trap(sig, action);
    }
    return status;
}

// ---- command text for job listings ----

static void render_word(const char* text, std::string& out) {
    // Tracks whether the text is inside double quotes, where a few characters need a backslash to
    // read back as themselves.
    bool quoted = false;
    std::vector<int> var_kinds;
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case MARK_ESCAPE:
            if (p[1]) {
                p++;
                if (quoted && strchr("\"$'\\", *p)) out += '\\';
                out += *p;
            }
            break;
        case MARK_QUOTE:
            quoted = !quoted;
            out += '"';
            break;
        case MARK_VAR: {
            // The byte after the mark holds the operator in its low four bits plus flags, and the
            // name follows up to an equals sign. Name x with the minus operator, the colon flag
            // and the word y comes out as ${x:-y}; its closing brace is written at MARK_END_VAR.
            int subtype = static_cast<unsigned char>(*++p);
            int base = subtype & 0xf;
            out += base == SUB_LENGTH ? "${#" : "${";
            p++;
            while (*p && *p != '=') out += *p++;
            static const char* const operators[] = {"",  "",   "-", "+", "?", "=", "%", "%%",
                                                    "#", "##", "",  "",  ":", "/", "//"};
            if (subtype & SUB_FLAG_COLON) out += ':';
            // Indexed by the operator number, so the table's order must follow the SUB_ constants.
            // It has 15 entries, 0 to 14, while four bits can also give 15.
            if (base < 15) out += operators[base];
            // A plain variable has no word after its name, so its brace is closed here.
            if (base == SUB_PLAIN) out += '}';
            break;
        }
        case MARK_END_VAR: out += '}'; break;
        // The inner command isn't rendered, only a placeholder for it.
        case MARK_CMDSUB: out += "$(...)"; break;
        case MARK_CMDSUB_QUOTED: out += "\"$(...)\""; break;
        case MARK_ARITH:
            out += "$((";
            if (p[1]) p++;
            break;
        case MARK_END_ARITH: out += "))"; break;
        default:
            if (quoted && strchr("\"$'\\", static_cast<char>(c))) out += '\\';
            out += static_cast<char>(c);
        }
    }
}

static void render_redirections(const node* r, std::string& out) {
    // Indexed by node kind counted from NODE_REDIR_OUT, so it must keep the order of those
    // constants.
    static const char* const operators[] = {">", ">&", ">|", "<", "<>", ">>", ">&", "<&", "<<", "<<"};
    for (; r; r = r->next) {
        if (!out.empty() && out.back() != ' ') out += ' ';
        out += std::to_string(r->fd);
        out += operators[r->kind - NODE_REDIR_OUT];
        if (r->kind == NODE_HEREDOC || r->kind == NODE_HEREDOC_LITERAL) {
            // The body of a here-document is left out to keep the listing to one line.
            out += "...";
        } else if ((r->kind == NODE_REDIR_DUP_OUT || r->kind == NODE_REDIR_DUP_IN) && r->target_fd != -2) {
            // A target of -2 means the descriptor comes from a word, which is rendered below
            // instead. Any other negative value closes: fd 2 with target 1 gives 2>&1, and with -1
            // it gives 2>&-.
            out += r->target_fd < 0 ? "-" : std::to_string(r->target_fd);
        } else if (r->a) {
            render_word(r->a->text, out);
        }
    }
}

// Rebuilds a command by walking its tree recursively and appending to out, so the caller may put
// text in front. The result is meant for reading: substitutions and here-documents are shortened,
// and a null node adds nothing.
void render_command_text(const node* n, std::string& out) {
    if (!n) return;
    switch (n->kind) {
    case NODE_SIMPLE: {
        bool first = true;
        // Assignments come first and the words after them, with one space between any two
        // whichever list they come from.
        for (const node* lists[] = {n->a, n->b}; const node* list : lists) {
            for (const node* w = list; w; w = w->next) {
                if (!first) out += ' ';
                render_word(w->text, out);
                first = false;
            }
        }
        render_redirections(n->c, out);
        break;
    }
    case NODE_PIPELINE:
        for (const node* c = n->a; c; c = c->next) {
            render_command_text(c->a, out);
            if (c->next) out += " | ";
        }
        break;
    case NODE_REDIRECTED:
    case NODE_BACKGROUND:
        render_command_text(n->a, out);
        render_redirections(n->c, out);
        break;
    case NODE_SUBSHELL:
        out += '(';
        render_command_text(n->a, out);
        out += ')';
        render_redirections(n->c, out);
        break;
    case NODE_AND:
    case NODE_OR:
    case NODE_SEQUENCE:
        render_command_text(n->a, out);
        out += n->kind == NODE_AND ? " && " : n->kind == NODE_OR ? " || " : "; ";
        render_command_text(n->b, out);
        break;
    case NODE_IF:
        out += "if ";
        render_command_text(n->a, out);
        out += "; then ";
        render_command_text(n->b, out);
        if (n->c) {
            out += "; else ";
            render_command_text(n->c, out);
        }
        out += "; fi";
        break;
    case NODE_WHILE:
    case NODE_UNTIL:
        out += n->kind == NODE_WHILE ? "while " : "until ";
        render_command_text(n->a, out);
        out += "; do ";
        render_command_text(n->b, out);
        out += "; done";
        break;
    case NODE_FOR:
        out += "for ";
        out += n->text;
        out += " in";
        for (const node* w = n->a; w; w = w->next) {
            out += ' ';
            render_word(w->text, out);
        }
        out += "; do ";
        render_command_text(n->b, out);
        out += "; done";
        break;
    case NODE_CASE:
        out += "case ";
        render_word(n->a->text, out);
        out += " in ";
        for (const node* item = n->b; item; item = item->next) {
            // In a case item, b holds the patterns and a the commands.
            for (const node* p = item->b; p; p = p->next) {
                render_word(p->text, out);
                if (p->next) out += " | ";
            }
            out += ") ";
            render_command_text(item->a, out);
            out += ";; ";
        }
        out += "esac";
        break;
    case NODE_FUNCTION_DEF:
        out += n->text;
        out += "() { ";
        render_command_text(n->a, out);
        out += " }";
        break;
    case NODE_NOT:
        out += "! ";
        render_command_text(n->a, out);
        break;
    // Other node kinds add no text.
    default: break;
    }
}
