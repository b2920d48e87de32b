// printf FORMAT [ARGUMENT...]: formatted output, the format reused while
// arguments remain.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/numbers.h"
#include "common/strings.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "shell/standalone_builtins.h"

bool printf_is_builtin = false;

namespace {

// One call's state; reset at every entry.
struct printf_run {
    char** args;  // next argument, up to end
    char** end;
    int status;
    bool stop;       // "\c" seen or an invalid directive: print nothing more
    int lost_errno;  // a conversion the C library could not print (0: none)
};

printf_run run;

const char* next_argument() {
    if (run.args < run.end) return *run.args++;
    return nullptr;
}

void invalid_number(const char* text) {
    report_error("invalid number '%s'", text);
    run.status = 1;
}

// Tolerant 64-bit reading in base 0; a quote means the next character's code.
int64_t integer_argument(const char* text, bool is_unsigned) {
    if (!text) return 0;
    if (*text == '\'' || *text == '"') return static_cast<unsigned char>(text[1]);
    // Only a missing or empty argument is a silent zero; blanks alone are bad.
    if (*text == '\0') return 0;
    const char* p = text;
    // Numbers taken from command output often carry leading blanks.
    while (*p == ' ' || *p == '\t' || *p == '\n') p++;
    // "+5" is 5, as in every printf; the scanners below take only "-".
    if (*p == '+' && isalnum(static_cast<unsigned char>(p[1]))) p++;
    int64_t value;
    if (is_unsigned) {
        value = static_cast<int64_t>(scan_unsigned64(p, nullptr, 0));
        if (errno == 0) return value;
    }
    value = scan_signed64(p, nullptr, 0);
    if (errno == 0) return value;
    invalid_number(text);
    return 0;
}

double float_argument(const char* text) {
    if (!text) return 0;
    if (*text == '\'' || *text == '"') return static_cast<unsigned char>(text[1]);
    if (*text == '\0') return 0;
    char* end;
    errno = 0;
    double value = strtod(text, &end);
    if (end == text || *end) {
        invalid_number(text);
        return 0;
    }
    if (errno) invalid_number(text);
    return value;
}

// The argument of %b with its escapes decoded; "\c" and other unknown
// escapes stay as they stand.
std::string decode_b_argument(const char* text) {
    std::string out;
    for (const char* p = text; *p;) {
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        p++;
        if (*p == '0') {
            // \0NNN: a zero, then up to three octal digits.
            int value = 0, digits = 0;
            p++;
            while (digits < 3 && *p >= '0' && *p <= '7' && value * 8 + (*p - '0') <= 255) {
                value = value * 8 + (*p++ - '0');
                digits++;
            }
            out += static_cast<char>(value);
            continue;
        }
        out += parse_escape(&p);
    }
    return out;
}

// Pads bytes that may hold NUL to width, honouring "-" and the precision.
void print_padded(const std::string& bytes, bool left, int width, int precision) {
    size_t length = bytes.size();
    if (precision >= 0 && static_cast<size_t>(precision) < length) length = precision;
    size_t pad = width > 0 && static_cast<size_t>(width) > length ? width - length : 0;
    if (!left)
        for (size_t i = 0; i < pad; i++) putchar(' ');
    fwrite(bytes.data(), 1, length, stdout);
    if (left)
        for (size_t i = 0; i < pad; i++) putchar(' ');
}

int star_argument() {
    int64_t value = integer_argument(next_argument(), false);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

// One directive starting at the "%" at *cursor; moves the cursor past it.
void print_directive(const char** cursor) {
    const char* start = *cursor;
    const char* p = start + 1;
    if (*p == '%') {
        putchar('%');
        *cursor = p + 1;
        return;
    }
    std::string spec = "%";
    while (*p && strchr("-+ #0", *p)) spec += *p++;
    bool left = spec.find('-') != std::string::npos;
    int width = 0, precision = -1;
    bool have_width = false, have_precision = false;
    if (*p == '*') {
        p++;
        width = star_argument();
        have_width = true;
    } else {
        while (*p >= '0' && *p <= '9') {
            if (width < 100000000) width = width * 10 + (*p - '0');
            spec += *p++;
        }
    }
    // For the strings printed by hand: a negative "*" width left-justifies.
    int field = width;
    if (field < 0) {
        left = true;
        field = field == INT32_MIN ? INT32_MAX : -field;
    }
    if (*p == '.') {
        p++;
        have_precision = true;
        if (*p == '*') {
            p++;
            precision = star_argument();
        } else {
            precision = 0;
            while (*p >= '0' && *p <= '9') {
                if (precision < 100000000) precision = precision * 10 + (*p - '0');
                p++;
            }
        }
    }
    while (*p && strchr("lLhz", *p)) p++;
    char conversion = *p;
    if (!conversion || !strchr("diouxXfeEgGcsb", conversion)) {
        report_error("%s: invalid format", start);
        run.status = 1;
        run.stop = true;
        return;
    }
    *cursor = p + 1;
    if (have_width) spec += '*';
    if (have_precision) spec += ".*";
    // Width and precision go in as "*" arguments; pick the call by which are present.
    // A field too wide for the C library fails without marking the stream.
    auto emit = [&](auto value) {
        int n;
        if (have_width && have_precision) n = printf(spec.c_str(), width, precision, value);
        else if (have_width) n = printf(spec.c_str(), width, value);
        else if (have_precision) n = printf(spec.c_str(), precision, value);
        else n = printf(spec.c_str(), value);
        if (n < 0 && !run.lost_errno) run.lost_errno = errno ? errno : EOVERFLOW;
    };
    const char* arg = next_argument();
    switch (conversion) {
    case 'd':
    case 'i':
        spec += "ll";
        spec += conversion;
        emit(static_cast<long long>(integer_argument(arg, false)));
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        spec += "ll";
        spec += conversion;
        emit(static_cast<unsigned long long>(integer_argument(arg, true)));
        break;
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        spec += conversion;
        emit(float_argument(arg));
        break;
    case 'c':
        // The first byte, so an empty or missing argument gives a NUL as in every printf.
        print_padded(std::string(1, arg ? *arg : '\0'), left, field, -1);
        break;
    case 's': print_padded(arg ? arg : "", left, field, have_precision ? precision : -1); break;
    case 'b': print_padded(decode_b_argument(arg ? arg : ""), left, field, have_precision ? precision : -1); break;
    }
}

// One pass over the format.
void print_format(const char* format) {
    for (const char* p = format; *p && !run.stop;) {
        if (*p == '%') {
            print_directive(&p);
        } else if (*p == '\\') {
            p++;
            if (*p == 'c') {
                run.stop = true;
                return;
            }
            if (*p == '"') {
                putchar(*p++);
                continue;
            }
            putchar(parse_escape(&p));
        } else {
            putchar(*p++);
        }
    }
}

}  // namespace

int printf_main(int argc, char** argv) {
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) return 1;
    run = printf_run{argv + 1, argv + argc, 0, false, 0};
    if (run.args < run.end && strcmp(*run.args, "--") == 0) run.args++;
    if (run.args >= run.end) {
        if (!printf_is_builtin) show_usage_and_exit();
        report_error("usage: printf FORMAT [ARGUMENT...]");
        return 2;
    }
    const char* format = *run.args++;
    for (;;) {
        char** before = run.args;
        print_format(format);
        if (run.stop || run.args >= run.end || run.args == before) break;
    }
    if (fflush(stdout) != 0 || ferror(stdout) || run.lost_errno) {
        if (!ferror(stdout) && run.lost_errno) errno = run.lost_errno;
        report_error_errno("write error");
        clearerr(stdout);
        return 1;
    }
    return run.status;
}
