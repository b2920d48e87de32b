// Small operations shared by the console and clock tools.
#pragma once
#include <ctime>

// A descriptor on which the console requests work, or dies "can't open console".
int open_console_fd();
// Activates virtual console n and waits until it is active.
void switch_console(int fd, int n);

// Opens the clock named in *name, or the first of the usual ones (setting *name).
int open_rtc(const char** name, int flags);
// The clock's time as seconds since the epoch, read as UTC or as local time.
time_t read_rtc_seconds(const char** name, bool utc);
// Whether the adjustment file says the clock keeps UTC.
bool rtc_utc_by_default();
bool rtc_utc_in_file(const char* path);
