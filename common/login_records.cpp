/*
 * Keeps two login files in step: utmp, which holds the current state of each line, and wtmp, to
 * which each written record is also appended. One path builds a fresh record from nothing; the
 * other finds a process's record by its id, changes it in place, and falls back to the first path
 * when there is none. Both go through the C library's utmp cursor, which is shared by the whole
 * process.
 */
#include "common/login_records.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utmp.h>

#include "common/paths.h"

namespace {

// Copies text into a fixed record field, NUL-padded, never overrunning it.
void fill_field(char* field, size_t size, const char* text) {
    // The last byte stays zero, so a text too long for the field is cut and still ends in NUL.
    memset(field, 0, size);
    if (text) strncpy(field, text, size - 1);
}

void stamp_now(struct utmp* record) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    record->ut_tv.tv_sec = static_cast<int32_t>(now.tv_sec);
    record->ut_tv.tv_usec = static_cast<int32_t>(now.tv_usec);
}

// glibc's utmp calls open an existing file but do not create one, so this runs before setutent.
void make_sure_utmp_exists() {
    if (access(_PATH_UTMP, R_OK | W_OK) == 0) return;
    int fd = open(_PATH_UTMP, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0) return;
    // The creation mask must not take the group's write permission away.
    if (fchmod(fd, 0664) != 0) {}
    close(fd);
}

}  // namespace

void login_record_id(const char* line, char id[4]) {
    size_t length = strlen(line);
    // The id is not a C string: "pts/12" gives 'p', '/', '1', '2', filling all four bytes with no
    // NUL.
    const char* from = length > 3 ? line + 3 : line;
    memset(id, 0, 4);
    if (line[0] == 'p') {
        id[0] = 'p';
        strncpy(id + 1, from, 3);
    } else {
        strncpy(id, from, 4);
    }
}

void append_login_record(pid_t pid, int type, const char* line, const char* user, const char* host) {
    struct utmp record;
    memset(&record, 0, sizeof record);
    record.ut_pid = pid;
    record.ut_type = static_cast<short>(type);
    if (line) {
        line = skip_dev_prefix(line);
        fill_field(record.ut_line, sizeof record.ut_line, line);
        char id[4];
        login_record_id(line, id);
        memcpy(record.ut_id, id, sizeof record.ut_id);
    }
    if (user) fill_field(record.ut_user, sizeof record.ut_user, user);
    if (host) fill_field(record.ut_host, sizeof record.ut_host, host);
    stamp_now(&record);
    make_sure_utmp_exists();
    utmpname(_PATH_UTMP);
    // Rewinds first, because pututline looks for a slot with the same id from the cursor onward
    // and adds one at the end if none matches.
    setutent();
    pututline(&record);
    endutent();
    updwtmp(_PATH_WTMP, &record);
}

void update_login_record(pid_t pid, int type, const char* line, const char* user, const char* host) {
    make_sure_utmp_exists();
    utmpname(_PATH_UTMP);
    setutent();
    struct utmp* found = nullptr;
    while (struct utmp* record = getutent()) {
        if (record->ut_pid != pid || record->ut_id[0] == '\0') continue;
        short kind = record->ut_type;
        if (kind == INIT_PROCESS || kind == LOGIN_PROCESS || kind == USER_PROCESS || kind == DEAD_PROCESS) {
            found = record;
            break;
        }
    }
    if (!found) {
        endutent();
        // A logout with no record to close writes nothing to either file.
        if (type != DEAD_PROCESS) append_login_record(pid, type, line, user, host);
        return;
    }
    // getutent returns static storage that later utmp calls may overwrite, so the record is copied
    // out before the rewind below. Its ut_id is kept, which lets pututline find the same slot
    // again.
    struct utmp record = *found;
    // A record already at this stage or later is left over: its host is stale.
    if (record.ut_type >= type) memset(record.ut_host, 0, sizeof record.ut_host);
    record.ut_type = static_cast<short>(type);
    if (line) fill_field(record.ut_line, sizeof record.ut_line, skip_dev_prefix(line));
    if (user) fill_field(record.ut_user, sizeof record.ut_user, user);
    if (host) fill_field(record.ut_host, sizeof record.ut_host, host);
    stamp_now(&record);
    setutent();
    pututline(&record);
    endutent();
    updwtmp(_PATH_WTMP, &record);
}
