// syslogd: receive log datagrams on /dev/log and store them as lines in a
// rotated log file or, with -C, in the shared log ring that logread reads.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <iterator>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "common/paths.h"
#include "system/pending_signal.h"
#include "common/strings.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "logging/log_ring.h"

namespace {

constexpr char syslogd_spec[] = "m:nO:l:Ss:b:C::D";
constexpr uint32_t SYSLOGD_FOREGROUND = option_bit(syslogd_spec, 'n'), SYSLOGD_FILE = option_bit(syslogd_spec, 'O'),
                   SYSLOGD_LEVEL = option_bit(syslogd_spec, 'l'), SYSLOGD_SHORT = option_bit(syslogd_spec, 'S'),
                   SYSLOGD_SIZE = option_bit(syslogd_spec, 's'), SYSLOGD_ROTATE = option_bit(syslogd_spec, 'b'),
                   SYSLOGD_RING = option_bit(syslogd_spec, 'C'), SYSLOGD_DROP_REPEATS = option_bit(syslogd_spec, 'D');

constexpr char log_socket_path[] = "/dev/log";
constexpr char pid_file_path[] = "/var/run/syslogd.pid";
constexpr int default_priority = 13;  // user.notice
constexpr int self_priority = 46;     // syslog.info
constexpr size_t receive_limit = 255;

struct syslogd_state {
    const char* log_path = "/var/log/messages";
    int log_fd = -1;
    uint32_t file_size = 0;
    bool file_is_regular = false;
    int log_level = 8;
    uint32_t max_file_size = 200 * 1024;
    int rotate_count = 1;
    int shm_id = -1;
    int sem_id = -1;
    int ring_size = 16 * 1024;
    // Our own copies of the ring's size and tail: the segment is shared, so
    // what it holds is never trusted for where we write.
    int32_t ring_data_size = 0;
    int32_t ring_tail = 0;
    sembuf writer_leave[1];
    sembuf writer_enter[3];
    char* ring = nullptr;
    time_t last_write = 0;
    // Lines that could not be written (full disk, size limit), told in the
    // log once writing works again.
    uint32_t dropped = 0;
    char host_name[65];
    char receive[2][receive_limit + 1];
    char parsed[2 * receive_limit + 2];
    char line[640];
};

syslogd_state state_storage;
syslogd_state* const state = &state_storage;

struct code_name {
    char name[9];
    int16_t value;
};

// The C library's facilitynames and prioritynames, in their order.
constexpr code_name facility_names[] = {
    {"auth", 32},    {"authpriv", 80}, {"cron", 72},    {"daemon", 24},  {"ftp", 88},      {"kern", 0},
    {"lpr", 48},     {"mail", 16},     {"mark", 192},   {"news", 56},    {"security", 32}, {"syslog", 40},
    {"user", 8},     {"uucp", 64},     {"local0", 128}, {"local1", 136}, {"local2", 144},  {"local3", 152},
    {"local4", 160}, {"local5", 168},  {"local6", 176}, {"local7", 184},
};
constexpr code_name priority_names[] = {
    {"alert", 1}, {"crit", 2},  {"debug", 7},  {"emerg", 0}, {"err", 3},  {"error", 3},
    {"info", 6},  {"none", 16}, {"notice", 5}, {"panic", 0}, {"warn", 4}, {"warning", 4},
};

const char* find_name(const code_name* table, size_t count, int value) {
    for (size_t i = 0; i < count; i++)
        if (table[i].value == value) return table[i].name;
    return nullptr;
}

void format_facility_priority(int priority, char* out, size_t size) {
    const char* facility = find_name(facility_names, std::size(facility_names), priority & 0x3F8);
    const char* level = find_name(priority_names, std::size(priority_names), priority & 7);
    if (facility && level) snprintf(out, size, "%s.%s", facility, level);
    else snprintf(out, size, "<%d>", priority);
}

void take_host_name() {
    struct utsname names;
    const char* node = uname(&names) == 0 && names.nodename[0] ? names.nodename : "?";
    copy_bounded(state->host_name, node, sizeof state->host_name);
    char* dot = strchr(state->host_name, '.');
    if (dot) *dot = '\0';
    if (!state->host_name[0]) strcpy(state->host_name, "?");
}

// Writes to the console, or to standard error when there is none, so that a
// line is not lost while the log file cannot be opened.
void write_to_console(const char* line, size_t len) {
    int fd = -1;
    for (int attempt = 0; attempt < 5 && fd < 0; attempt++) fd = open("/dev/console", O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) fd = STDERR_FILENO;
    write_all(fd, line, len);
    if (fd != STDERR_FILENO) close(fd);
}

bool open_log_file() {
    state->log_fd = open(state->log_path, O_WRONLY | O_CREAT | O_NOCTTY | O_APPEND | O_NONBLOCK, 0666);
    if (state->log_fd < 0) return false;
    struct stat st;
    if (fstat(state->log_fd, &st) == 0) {
        state->file_is_regular = S_ISREG(st.st_mode);
        // Counted in 32 bits: a larger file must still count as over the limit.
        state->file_size = st.st_size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
    } else {
        state->file_is_regular = false;
        state->file_size = 0;
    }
    return true;
}

void close_log_file() {
    if (state->log_fd >= 0) close(state->log_fd);
    state->log_fd = -1;
}

void rename_numbered(const char* path, int from, int to) {
    char* old_name = checked_asprintf("%s.%d", path, from);
    char* new_name = checked_asprintf("%s.%d", path, to);
    rename(old_name, new_name);
    free(old_name);
    free(new_name);
}

// Returns false when the file is closed and the line must go elsewhere.
bool rotate_if_needed() {
    while (state->max_file_size != 0 && state->file_is_regular && state->file_size > state->max_file_size) {
        if (state->rotate_count == 0) {
            // Counted as empty even if that failed, so we do not retry every line.
            (void)!ftruncate(state->log_fd, 0);
            state->file_size = 0;
            return true;
        }
        for (int i = state->rotate_count - 1; i > 0; i--) rename_numbered(state->log_path, i - 1, i);
        char* first = checked_asprintf("%s.0", state->log_path);
        bool moved = rename(state->log_path, first) == 0;
        free(first);
        // Reopening a file that could not be moved away would find it just as
        // large again: keep writing to it instead of going round for ever.
        if (!moved) return true;
        close_log_file();
        if (!open_log_file()) return false;
    }
    return true;
}

// The log line for a message into out (its length, without the terminator);
// *when is its time, 0 when the message brought its own stamp.
size_t format_line(int priority, const char* message, size_t len, char* out, size_t room, time_t* when) {
    char stamp[16];
    const char* text = message;
    time_t now = 0;
    if (len >= 16 && message[3] == ' ' && message[6] == ' ' && message[9] == ':' && message[12] == ':' &&
        message[15] == ' ') {
        memcpy(stamp, message, 15);
        text = message + 16;
    } else {
        now = time(nullptr);
        const char* formatted = ctime(&now);
        if (formatted) memcpy(stamp, formatted + 4, 15);
        else memset(stamp, '?', 15);
    }
    stamp[15] = '\0';
    if (when) *when = now;
    int n;
    if (option_flags & SYSLOGD_SHORT) {
        n = snprintf(out, room, "%s %s\n", stamp, text);
    } else {
        char names[20];
        format_facility_priority(priority, names, sizeof names);
        n = snprintf(out, room, "%s %.64s %s %s\n", stamp, state->host_name, names, text);
    }
    if (n < 0) return 0;
    size_t line_len = static_cast<size_t>(n);
    if (line_len >= room) {
        // Cut, but still one whole line.
        line_len = room - 1;
        out[line_len - 1] = '\n';
    }
    return line_len;
}

// Whole records only: a write cut short (the disk filled, the size limit
// was reached) is taken back, so the next line does not start inside it.
bool write_record(const char* line, size_t len) {
    off_t start = state->file_is_regular ? lseek(state->log_fd, 0, SEEK_END) : -1;
    ssize_t written = write_all(state->log_fd, line, len);
    if (written == static_cast<ssize_t>(len)) {
        state->file_size += static_cast<uint32_t>(written);
        return true;
    }
    if (written > 0 && start >= 0) (void)!ftruncate(state->log_fd, start);
    return false;
}

void append_to_log_file(time_t when, const char* line, size_t len) {
    if (when == 0) when = time(nullptr);
    if (state->log_fd >= 0 && when != state->last_write) close_log_file();
    state->last_write = when;
    if (state->log_fd < 0 && !open_log_file()) {
        write_to_console(line, len);
        return;
    }
    if (!rotate_if_needed()) {
        write_to_console(line, len);
        return;
    }
    if (state->dropped) {
        char notice[64];
        int n = snprintf(notice, sizeof notice, "%u messages dropped", state->dropped);
        char record[sizeof state->line];
        size_t record_len = format_line(self_priority, notice, static_cast<size_t>(n), record, sizeof record, nullptr);
        if (!write_record(record, record_len)) {
            state->dropped++;
            return;
        }
        state->dropped = 0;
    }
    if (!write_record(line, len)) state->dropped++;
}

// Readers may alter the semaphores (they must, to count themselves), so a
// reader that is stopped inside the ring, or anyone setting the counts by
// hand, could make us wait for ever, and every program that logs with us.
// After a bounded wait the line goes in without the writer's mark; once the
// lock was found stuck we only try it without waiting, until it frees again.
constexpr time_t writer_wait_seconds = 2;

bool enter_ring_as_writer() {
    static bool lock_stuck = false;
    struct timespec limit = {lock_stuck ? 0 : writer_wait_seconds, 0};
    while (semtimedop(state->sem_id, state->writer_enter, 3, &limit) != 0) {
        if (errno == EAGAIN) {
            lock_stuck = true;
            return false;
        }
        if (errno != EINTR) die_errno("SMwdn");
    }
    lock_stuck = false;
    return true;
}

void append_to_ring(const char* line, size_t len) {
    bool marked = enter_ring_as_writer();
    char* data = state->ring + log_ring_data_offset;
    int32_t size = state->ring_data_size;
    int32_t tail = state->ring_tail;
    while (len > 0) {
        size_t room = static_cast<size_t>(size - tail);
        if (len < room) {
            memcpy(data + tail, line, len);
            tail += static_cast<int32_t>(len);
            break;
        }
        memcpy(data + tail, line, room);
        line += room;
        len -= room;
        tail = 0;
    }
    state->ring_tail = tail;
    reinterpret_cast<log_ring_header*>(state->ring)->tail = tail;
    if (marked && semop(state->sem_id, state->writer_leave, 1) != 0) die_errno("SMwup");
}

void stamp_and_log(int priority, const char* message, size_t len) {
    if ((priority & 7) >= state->log_level) return;
    time_t when;
    size_t line_len = format_line(priority, message, len, state->line, sizeof state->line, &when);
    if (line_len == 0) return;
    if (state->ring) append_to_ring(state->line, line_len + 1);
    else append_to_log_file(when, state->line, line_len);
}

void log_self_message(const char* text) { stamp_and_log(self_priority, text, 0); }

// Newlines become blanks and other control characters but the tab are shown
// as ^X, so one message is one printable line.
size_t escape_message(const char* from, char* out, size_t size) {
    size_t n = 0;
    for (; *from && n + 2 < size; from++) {
        unsigned char c = static_cast<unsigned char>(*from);
        if (c == '\n') {
            out[n++] = ' ';
        } else if (c < 0x20 && c != '\t') {
            out[n++] = '^';
            out[n++] = static_cast<char>(c + 64);
        } else {
            out[n++] = static_cast<char>(c);
        }
    }
    out[n] = '\0';
    return n;
}

void split_datagram(const char* text, size_t len) {
    const char* end = text + len;
    const char* p = text;
    while (p < end) {
        int priority = default_priority;
        if (*p == '<') {
            p++;
            char* stop;
            uint32_t value = scan_unsigned(p, &stop, 10);
            if (errno != ERANGE) {
                if (value <= 0x3FF) priority = static_cast<int>(value);
                p = stop;
            }
            if (*p == '>') p++;
        }
        size_t n = escape_message(p, state->parsed, sizeof state->parsed);
        stamp_and_log(priority, state->parsed, n);
        p += strlen(p) + 1;
    }
}

void open_log_socket(int* socket_fd) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    char* resolved = follow_links_alloc(log_socket_path);
    copy_bounded(address.sun_path, resolved ? resolved : log_socket_path, sizeof address.sun_path);
    free(resolved);
    unlink(address.sun_path);
    *socket_fd = checked_socket(AF_UNIX, SOCK_DGRAM, 0);
    checked_bind(*socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    chmod(log_socket_path, 0666);
}

union semaphore_argument {
    int value;
    semid_ds* status;
};

// An object under our key that someone else made could be changed behind
// our back, or hold the lock for ever: only our own is taken over.
bool made_by_us(const ipc_perm& perm) {
    uid_t self = geteuid();
    return perm.cuid == self && perm.uid == self;
}

void create_ring() {
    size_t size = static_cast<size_t>(state->ring_size);
    int existing = shmget(log_ring_key, 0, 0);
    if (existing >= 0) {
        shmid_ds status;
        if (shmctl(existing, IPC_STAT, &status) != 0 || !made_by_us(status.shm_perm) || (status.shm_perm.mode & 0022) ||
            status.shm_segsz < size)
            shmctl(existing, IPC_RMID, nullptr);
    }
    state->shm_id = shmget(log_ring_key, size, IPC_CREAT | 0644);
    if (state->shm_id < 0) die_errno("shmget");
    void* address = shmat(state->shm_id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) die_errno("shmat");
    state->ring = static_cast<char*>(address);
    memset(state->ring, 0, size);
    state->ring_data_size = state->ring_size - static_cast<int>(log_ring_overhead);
    state->ring_tail = 0;
    reinterpret_cast<log_ring_header*>(state->ring)->size = state->ring_data_size;

    state->sem_id = semget(log_ring_key, 2, IPC_CREAT | IPC_EXCL | 01777);
    if (state->sem_id < 0 && errno == EEXIST) {
        state->sem_id = semget(log_ring_key, 2, 0);
        if (state->sem_id >= 0) {
            semid_ds status;
            semaphore_argument argument;
            argument.status = &status;
            if (semctl(state->sem_id, 0, IPC_STAT, argument) != 0 || !made_by_us(status.sem_perm)) {
                semctl(state->sem_id, 0, IPC_RMID);
                state->sem_id = semget(log_ring_key, 2, IPC_CREAT | IPC_EXCL | 01777);
            } else {
                // A writer killed inside the ring left its mark behind.
                argument.value = 0;
                semctl(state->sem_id, 1, SETVAL, argument);
            }
        }
    }
    if (state->sem_id < 0) die_errno("semget");
}

// SIGTERM and SIGINT stay blocked but while waiting in ppoll, so one that
// comes just before the wait cannot be missed until the next datagram.
bool wait_for_datagram(int socket_fd, const sigset_t* waiting_mask) {
    struct pollfd watch = {socket_fd, POLLIN, 0};
    while (!pending_signal) {
        if (ppoll(&watch, 1, nullptr, waiting_mask) > 0) return true;
        if (errno != EINTR) return true;  // the read reports the trouble
    }
    return false;
}

void receive_loop(int socket_fd, const sigset_t* waiting_mask) {
    int current = 0;
    size_t previous_len = 0;
    while (!pending_signal) {
        current ^= 1;
        char* buffer = state->receive[current];
        ssize_t n;
        for (;;) {
            if (!wait_for_datagram(socket_fd, waiting_mask)) return;
            n = read(socket_fd, buffer, receive_limit);
            if (n < 0) break;
            while (n > 0 && (buffer[n - 1] == '\0' || buffer[n - 1] == '\n')) n--;
            if (n > 0) break;
        }
        if (n < 0) {
            if (!pending_signal) report_error_errno("read from /dev/log");
            return;
        }
        size_t len = static_cast<size_t>(n);
        if ((option_flags & SYSLOGD_DROP_REPEATS) && len == previous_len &&
            memcmp(buffer, state->receive[current ^ 1], len) == 0)
            continue;
        previous_len = len;
        buffer[len] = '\0';
        split_datagram(buffer, len);
    }
}

}  // namespace

int syslogd_main(int, char** argv) {
    memcpy(state->writer_leave, ring_writer_leave, sizeof ring_writer_leave);
    memcpy(state->writer_enter, ring_writer_enter, sizeof ring_writer_enter);
    char* mark_arg = nullptr;
    char* file_arg = nullptr;
    char* level_arg = nullptr;
    char* size_arg = nullptr;
    char* count_arg = nullptr;
    char* ring_arg = nullptr;
    option_rules = "=0";
    uint32_t opts =
        parse_options(argv, syslogd_spec, &mark_arg, &file_arg, &level_arg, &size_arg, &count_arg, &ring_arg);
    if (opts & SYSLOGD_FILE) state->log_path = file_arg;
    if (opts & SYSLOGD_LEVEL) state->log_level = static_cast<int>(parse_number(level_arg, 10, 1, 8));
    if (opts & SYSLOGD_SIZE) state->max_file_size = parse_number(size_arg, 10, 0, 2097151) * 1024;
    if (opts & SYSLOGD_ROTATE) state->rotate_count = static_cast<int>(parse_number(count_arg, 10, 0, 99));
    if (ring_arg) state->ring_size = static_cast<int>(parse_number(ring_arg, 10, 4, 2097151) * 1024);

    take_host_name();
    if (!(opts & SYSLOGD_FOREGROUND)) daemonize(DAEMON_CHDIR_ROOT);
    write_pid_file(pid_file_path);
    sigset_t ending, waiting_mask;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, &waiting_mask);
    sigdelset(&waiting_mask, SIGTERM);
    sigdelset(&waiting_mask, SIGINT);
    set_signal_handler_norestart(SIGTERM, record_signal);
    set_signal_handler_norestart(SIGINT, record_signal);
    signal(SIGHUP, SIG_IGN);
    // Past a file size limit a write fails with EFBIG, handled as a full disk.
    signal(SIGXFSZ, SIG_IGN);

    int socket_fd;
    open_log_socket(&socket_fd);
    if (opts & SYSLOGD_RING) create_ring();
    char started[64];
    snprintf(started, sizeof started, "syslogd started: %s", version_name);
    log_self_message(started);

    receive_loop(socket_fd, &waiting_mask);

    log_self_message("syslogd exiting");
    fputs("syslogd exiting\n", stdout);
    fflush(stdout);
    if (state->shm_id >= 0) {
        if (state->ring) shmdt(state->ring);
        shmctl(state->shm_id, IPC_RMID, nullptr);
    }
    if (state->sem_id >= 0) semctl(state->sem_id, 0, IPC_RMID);
    die_by_signal(pending_signal);
}
