// The reports of free and uptime from given figures, shared with their tests.
#pragma once
#include <ctime>
#include <sys/sysinfo.h>

void print_memory_report(const struct sysinfo& info);
void print_uptime_report(const struct tm& local, const struct sysinfo& info);
