/*
 * Prints what a caller sees before logging in: the issue text with its escapes filled in, and the
 * host name prompt. Both functions take the host's names from uname at each call, so a changed
 * host name shows up at the next prompt. Each flushes its output before returning, because the
 * callers go on to wait for input and a prompt without a newline could stay in the buffer.
 */
#include "accounts/login_common.h"

#include <cstdio>
#include <ctime>
#include <sys/utsname.h>

#include "core/io.h"

void print_issue_file(const char* path, const char* terminal) {
    // Read once, so a date and a time in the same file belong to the same moment.
    time_t now = time(nullptr);
    struct utsname names;
    uname(&names);
    puts("\r");
    FILE* file = fopen(path, "re");
    if (file) {
        int c;
        while ((c = getc(file)) != EOF) {
            if (c == '\n') {
                fputs("\n\r", stdout);
                continue;
            }
            if (c != '\\' && c != '%') {
                putchar(c);
                continue;
            }
            int escape = getc(file);
            // A lone escape character at the very end is shown as it is.
            if (escape == EOF) {
                putchar(c);
                break;
            }
            char stamp[64];
            const char* text = nullptr;
            switch (escape) {
            case 's': text = names.sysname; break;
            case 'n':
            case 'h': text = names.nodename; break;
            case 'r': text = names.release; break;
            case 'v': text = names.version; break;
            case 'm': text = names.machine; break;
            case 'D':
            case 'o': text = names.domainname; break;
            case 'd':
            case 't':
                strftime(stamp, sizeof stamp, escape == 'd' ? "%A, %d %B %Y" : "%H:%M:%S", localtime(&now));
                text = stamp;
                break;
            case 'l': text = terminal; break;
            // An unknown escape loses its lead character and keeps the second: "100%% sure" prints
            // as "100% sure".
            default:
                if (escape == '\n') fputs("\n\r", stdout);
                else putchar(escape);
            }
            if (text) fputs(text, stdout);
        }
        fclose(file);
    }
    flush_all_output();
}

void show_login_prompt() {
    struct utsname names;
    // Without a host name the prompt is just " login: ".
    if (uname(&names) != 0) names.nodename[0] = '\0';
    printf("%s login: ", names.nodename);
    flush_all_output();
}
