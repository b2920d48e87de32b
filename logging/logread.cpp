// logread: print the lines that syslogd -C keeps in the shared log ring,
// once, or with -f as they arrive.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/shm.h>
#include <unistd.h>

#include "common/options.h"
#include "system/pending_signal.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"
#include "logging/log_ring.h"

namespace {

constexpr char logread_spec[] = "f";
constexpr uint32_t LOGREAD_FOLLOW = option_bit(logread_spec, 'f');

const char* ring;
// Stays 0 when the size cannot be learned, and read_header then rejects whatever the header says.
size_t segment_size;
int sem_id;
// semop takes a non-const pointer, so the constant lists from the header are copied here first.
sembuf reader_enter[2];
sembuf reader_leave[1];

void detach_ring() {
    if (ring) shmdt(ring);
    ring = nullptr;
}

[[noreturn]] void end_on_interrupt() {
    signal(SIGINT, SIG_IGN);
    detach_ring();
    exit(0);
}

// The header lives in memory that others may have made: where we read is
// bounded by the segment's real size, never by what the header claims.
void read_header(int32_t* size, int32_t* tail) {
    auto header = reinterpret_cast<const volatile log_ring_header*>(ring);
    *size = header->size;
    *tail = header->tail;
    if (*size <= 0 || static_cast<size_t>(*size) + log_ring_overhead > segment_size || *tail < 0 || *tail >= *size) {
        detach_ring();
        die("syslogd buffer is corrupt");
    }
}

// Waits until the writer's mark is gone and counts this reader in the same step. A successful call
// must be paired with leave_ring, or the writer finds the ring occupied.
void enter_ring() {
    while (semop(sem_id, reader_enter, 2) != 0) {
        if (errno == EINTR && pending_signal) end_on_interrupt();
        if (errno != EINTR) {
            detach_ring();
            die_errno("semop[SMrdn]");
        }
    }
}

void leave_ring() {
    if (semop(sem_id, reader_leave, 1) != 0) {
        detach_ring();
        die_errno("semop[SMrup]");
    }
}

}  // namespace

int logread_main(int, char** argv) {
    uint32_t opts = parse_options(argv, logread_spec);
    memcpy(reader_enter, ring_reader_enter, sizeof reader_enter);
    memcpy(reader_leave, ring_reader_leave, sizeof reader_leave);

    int shm_id = shmget(log_ring_key, 0, 0);
    if (shm_id < 0) die_errno("can't find syslogd buffer");
    void* address = shmat(shm_id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1)) die_errno("can't access syslogd buffer");
    ring = static_cast<const char*>(address);
    shmid_ds status;
    segment_size = shmctl(shm_id, IPC_STAT, &status) == 0 ? status.shm_segsz : 0;
    sem_id = semget(log_ring_key, 0, 0);
    if (sem_id < 0) {
        detach_ring();
        die_errno("can't get access to semaphores for syslogd buffer");
    }
    // The handler only records: leaving from inside it could stop in the
    // middle of stdio.
    set_signal_handler_norestart(SIGINT, record_signal);

    int32_t size, tail;
    // Head and tail are one snapshot, taken inside: a tail read outside may
    // have moved on by the time we are in, and the oldest line is then
    // looked for in the wrong place.
    enter_ring();
    read_header(&size, &tail);
    leave_ring();
    int32_t cur = tail;
    const char* data = ring + log_ring_data_offset;
    do {
        enter_ring();
        read_header(&size, &tail);
        if (!(opts & LOGREAD_FOLLOW)) cur = tail;
        if (cur >= size) cur = 0;
        if (!(opts & LOGREAD_FOLLOW)) {
            // Skip the oldest line: the writer may have overwritten its start.
            cur += static_cast<int32_t>(strnlen(data + cur, static_cast<size_t>(size - cur)));
            if (cur >= size) {
                cur = static_cast<int32_t>(strnlen(data, static_cast<size_t>(tail)));
                if (cur == tail) {
                    leave_ring();
                    break;
                }
            }
            if (++cur >= size) cur = 0;
        } else if (cur == tail) {
            leave_ring();
            flush_all_output();
            if (pending_signal) end_on_interrupt();
            sleep(1);
            if (pending_signal) end_on_interrupt();
            continue;
        }
        size_t first = static_cast<size_t>(tail < cur ? size - cur : tail - cur);
        size_t second = static_cast<size_t>(tail < cur ? tail : 0);
        // By hand: without memory the ring must still be left before dying.
        char* copy = static_cast<char*>(malloc(first + second + 1));
        if (!copy) {
            leave_ring();
            detach_ring();
            die_out_of_memory();
        }
        memcpy(copy, data + cur, first);
        memcpy(copy + first, data, second);
        copy[first + second] = '\0';
        cur = tail;
        leave_ring();
        for (const char* p = copy; p < copy + first + second; p += strlen(p) + 1) fputs(p, stdout);
        free(copy);
        if (pending_signal) end_on_interrupt();
    } while (opts & LOGREAD_FOLLOW);
    detach_ring();
    flush_stdout_checked_and_exit(0);
}
