// The login records: who is on which line (/var/run/utmp) and the history
// of logins and logouts (/var/log/wtmp), through the C library's interface.
#pragma once
#include <sys/types.h>

// line, user and host may each be null. Failures are not reported.
void append_login_record(pid_t pid, int type, const char* line, const char* user, const char* host);
void update_login_record(pid_t pid, int type, const char* line, const char* user, const char* host);

// The record id for a terminal line: "tty1" gives "1", "pts/3" gives "p/3".
void login_record_id(const char* line, char id[4]);
