/*
 * Turns each message into a single line of applet name, formatted text and optional system error
 * text, and hands it to the sinks set in message_sinks. The report functions come back to their
 * caller, while the die functions end in fatal_exit, which may wait before it exits with
 * exit_failure_code. Settings live in globals, so a change applies to the messages that follow it.
 */
#include "core/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

#include "core/io.h"

const char* current_applet = "quorlin";
uint8_t exit_failure_code = 1;
uint8_t message_sinks = SINK_STDERR;
const char* message_line_end = "\n";
unsigned die_delay_seconds = 0;

void emit_message(const char* fmt, va_list args, const char* errtext) {
    if (message_sinks == 0) return;
    if (!fmt) fmt = "";
    char* text = nullptr;
    if (vasprintf(&text, fmt, args) < 0) return;

    const char* applet = current_applet ? current_applet : "";
    size_t applet_len = strlen(applet);
    size_t text_len = strlen(text);
    // An empty format drops the separator, so die_errno_only prints "applet: error text" without a
    // stray colon.
    const char* separator = (errtext && *fmt) ? ": " : "";
    // For applet "cat", text "a" and the 25 characters of "No such file or directory", this is 3 +
    // 2 + 1 + 2 + 25 + 1 + 1 = 35 bytes, the last for the NUL.
    size_t total =
        applet_len + 2 + text_len + strlen(separator) + (errtext ? strlen(errtext) : 0) + strlen(message_line_end) + 1;
    char* line = static_cast<char*>(malloc(total));
    size_t line_len;
    size_t prefix_len = applet_len + 2;
    if (line) {
        line_len = static_cast<size_t>(
            snprintf(line, total, "%s: %s%s%s%s", applet, text, separator, errtext ? errtext : "", message_line_end));
    } else {
        // Without memory for the whole line, the bare text still goes out.
        line = text;
        // The buffer now belongs to line; clearing text keeps the two frees below from releasing
        // it twice.
        text = nullptr;
        line_len = text_len;
        line[line_len] = '\0';
        prefix_len = 0;
    }
    if (message_sinks & SINK_STDERR) {
        // write_all bypasses stdio, so buffered output must go out first to stay ahead of the
        // message.
        fflush(nullptr);
        write_all(STDERR_FILENO, line, line_len);
        if (prefix_len == 0) write_all(STDERR_FILENO, "\n", 1);
    }
    // The text is passed as an argument, so a percent sign in it is not read as a format.
    if (message_sinks & SINK_SYSLOG) syslog(LOG_ERR, "%s", line + prefix_len);
    free(line);
    free(text);
}

void report_error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emit_message(fmt, args, nullptr);
    va_end(args);
}

void report_error_errno(const char* fmt, ...) {
    // Formatting and writing may change errno, so it is taken first and put back for the caller.
    // Zero means no error text is added.
    int saved = errno;
    va_list args;
    va_start(args, fmt);
    emit_message(fmt, args, saved ? strerror(saved) : nullptr);
    va_end(args);
    errno = saved;
}

void report_error_text(const char* text) { report_error_errno("%s", text); }

void report_info(const char* fmt, ...) {
    if (message_sinks == 0) return;
    va_list args;
    va_start(args, fmt);
    char* text = nullptr;
    int len = vasprintf(&text, fmt ? fmt : "", args);
    va_end(args);
    if (len < 0) return;
    if (message_sinks & SINK_SYSLOG) syslog(LOG_INFO, "%s", text);
    if (message_sinks & SINK_STDERR) {
        fflush(nullptr);
        write_all(STDOUT_FILENO, text, static_cast<size_t>(len));
        write_all(STDOUT_FILENO, "\n", 1);
    }
    free(text);
}

void fatal_exit() {
    if (die_delay_seconds) sleep(die_delay_seconds);
    exit(exit_failure_code);
}

void die(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emit_message(fmt, args, nullptr);
    va_end(args);
    fatal_exit();
}

void die_errno(const char* fmt, ...) {
    int saved = errno;
    va_list args;
    va_start(args, fmt);
    emit_message(fmt, args, saved ? strerror(saved) : nullptr);
    va_end(args);
    fatal_exit();
}

void die_errno_text(const char* text) { die_errno("%s", text); }

// Builds the va_list that emit_message needs when the error text is already chosen.
static void emit_unchecked(const char* errtext, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emit_message(fmt, args, errtext);
    va_end(args);
}

void die_errno_only() {
    int saved = errno;
    emit_unchecked(saved ? strerror(saved) : nullptr, "");
    fatal_exit();
}

void die_out_of_memory() { die("out of memory"); }
