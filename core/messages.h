// Process-wide message settings and the one way of reporting and failing.
#pragma once
#include <cstdarg>
#include <cstdint>

extern const char* current_applet;
extern uint8_t exit_failure_code;
// Bit 1: standard error, bit 2: system log.
extern uint8_t message_sinks;
extern const char* message_line_end;
extern unsigned die_delay_seconds;

enum : uint8_t { SINK_STDERR = 1, SINK_SYSLOG = 2 };

void emit_message(const char* fmt, va_list args, const char* errtext);
void report_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report_error_errno(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report_error_text(const char* text);
void report_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_exit();
[[noreturn]] void die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die_errno(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die_errno_text(const char* text);
// Applet name, ": " and the system error text only.
[[noreturn]] void die_errno_only();
[[noreturn]] void die_out_of_memory();

// The name and version shown in usage texts and in the daemons' start lines.
constexpr char version_name[] = "Quorlin v1.20.0";
constexpr char version_banner[] = "Quorlin v1.20.0 (2022-04-20 14:54:07 EDT)";
