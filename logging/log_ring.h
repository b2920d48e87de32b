// The shared log ring: a System V segment written by syslogd -C and read by
// logread, guarded by a set of two semaphores under the same key.
#pragma once
#include <cstdint>
#include <sys/sem.h>

constexpr int log_ring_key = 0x414E4547;

// Segment layout: size and tail, then size + 1 data bytes (the last stays 0).
struct log_ring_header {
    int32_t size;
    int32_t tail;
};
constexpr unsigned log_ring_data_offset = 8;
constexpr unsigned log_ring_overhead = 9;

// Semaphore 0 counts readers inside, semaphore 1 is the writer's mark.
// Each list is applied whole with one semop.
inline constexpr sembuf ring_writer_enter[3] = {{0, 0, 0}, {1, 0, 0}, {1, +1, 0}};
inline constexpr sembuf ring_writer_leave[1] = {{1, -1, IPC_NOWAIT}};
inline constexpr sembuf ring_reader_enter[2] = {{1, 0, 0}, {0, +1, SEM_UNDO}};
inline constexpr sembuf ring_reader_leave[1] = {{0, -1, IPC_NOWAIT | SEM_UNDO}};
