// dc: a small reverse-Polish calculator on a stack of doubles.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/readers.h"
#include "core/io.h"
#include "core/messages.h"

// Evaluates words in reverse Polish order. run_token pushes a number, or finds the word in
// operators and calls its function, which works on the shared stack. The stack and output_base
// last for the whole run, so each input line goes on from where the one before it ended.
// Arithmetic is done on doubles; the remainder and the bitwise operators convert through to_u64
// and back.
static double stack[1023];
static unsigned depth;
static unsigned output_base = 10;

static void push(double value) {
    if (depth >= sizeof stack / sizeof stack[0]) die("stack overflow");
    stack[depth++] = value;
}

static double pop() {
    if (depth == 0) die("stack underflow");
    return stack[--depth];
}

static constexpr double two_to_63 = 9223372036854775808.0;

// Truncation to 64 bits, defined for every double: values from 2^63 keep
// their top bit, negative ones wrap as two's complement, and NaN and values
// out of range saturate instead of being undefined.
static uint64_t to_u64(double value) {
    // NaN fails every comparison below and would fall through to the last return, so it is tested
    // first.
    if (std::isnan(value)) return 0;
    if (value >= 2 * two_to_63) return UINT64_MAX;
    if (value >= two_to_63) return static_cast<uint64_t>(value - two_to_63) | (1ull << 63);
    if (value >= 0) return static_cast<uint64_t>(value);
    // Converting a negative double straight to an unsigned type is undefined, so it goes through
    // int64_t: -1 becomes 2^64 - 1.
    if (value > -two_to_63) return static_cast<uint64_t>(static_cast<int64_t>(value));
    return 1ull << 63;
}

static double from_u64(uint64_t value) { return static_cast<double>(value); }

static void print_value(double value) {
    uint64_t integer = to_u64(value);
    switch (output_base) {
    case 16: printf("%llx\n", static_cast<unsigned long long>(integer)); break;
    case 8: printf("%llo\n", static_cast<unsigned long long>(integer)); break;
    case 2: {
        char digits[65];
        int n = 64;
        digits[n] = '\0';
        // Digits are filled in from the right, so 6 gives 110; testing after the first step lets 0
        // print one digit.
        do {
            digits[--n] = static_cast<char>('0' + (integer & 1));
            integer >>= 1;
        } while (integer);
        printf("%s\n", digits + n);
        break;
    }
    default:
        // Whole numbers print in full where %g would turn 10000000 into 1e+07. 2.5 and -3 do not
        // survive the conversion unchanged and so take %g.
        if (from_u64(integer) == value) printf("%llu\n", static_cast<unsigned long long>(integer));
        else printf("%g\n", value);
    }
}

static void op_add() {
    double x = pop();
    push(pop() + x);
}
// The top of the stack is the right-hand operand: 8 2 - gives 6. Popping x in a statement of its
// own fixes this, as C++ does not order the two sides of a minus.
static void op_sub() {
    double x = pop();
    push(pop() - x);
}
static void op_mul() {
    double x = pop();
    push(pop() * x);
}
// A zero divisor would give inf, or a crash for the integer remainder.
static void op_div() {
    double x = pop();
    double y = pop();
    if (x == 0) die("division by zero");
    push(y / x);
}
// Both operands are truncated first, so 7.9 3.2 % gives 1, and a divisor of 0.5 counts as zero.
static void op_mod() {
    uint64_t x = to_u64(pop());
    uint64_t y = to_u64(pop());
    if (x == 0) die("division by zero");
    push(from_u64(y % x));
}
static void op_and() {
    uint64_t x = to_u64(pop());
    push(from_u64(to_u64(pop()) & x));
}
static void op_or() {
    uint64_t x = to_u64(pop());
    push(from_u64(to_u64(pop()) | x));
}
static void op_not() { push(from_u64(~to_u64(pop()))); }
static void op_xor() {
    uint64_t x = to_u64(pop());
    push(from_u64(to_u64(pop()) ^ x));
}
static void op_print() {
    if (depth == 0) die("stack underflow");
    print_value(stack[depth - 1]);
}
static void op_print_all() {
    for (unsigned i = depth; i-- > 0;) print_value(stack[i]);
}
static void op_base() {
    uint64_t base = to_u64(pop());
    output_base = static_cast<unsigned>(base);
    // The test uses all 64 bits, so 4294967312, which narrows to 16, is refused. After a refusal
    // the base is 10 and the run goes on.
    if (base != 2 && base != 8 && base != 10 && base != 16) {
        report_error("error, base %u is not supported", static_cast<unsigned>(base));
        output_base = 10;
    }
}

struct dc_operator {
    const char* word;
    void (*run)();
};

static constexpr dc_operator operators[] = {
    {"+", op_add},   {"add", op_add}, {"-", op_sub},   {"sub", op_sub}, {"*", op_mul},       {"mul", op_mul},
    {"/", op_div},   {"div", op_div}, {"%", op_mod},   {"mod", op_mod}, {"and", op_and},     {"or", op_or},
    {"not", op_not}, {"eor", op_xor}, {"xor", op_xor}, {"p", op_print}, {"f", op_print_all}, {"o", op_base},
};

static void run_token(const char* token) {
    char* end = nullptr;
    double value = strtod(token, &end);
    // The number must use up the whole word: -5 is pushed, while a lone - goes on to the operator
    // table.
    if (end != token && *end == '\0') {
        push(value);
        return;
    }
    for (const auto& op : operators) {
        if (strcmp(op.word, token) == 0) {
            op.run();
            return;
        }
    }
    die("syntax error at '%s'", token);
}

int dc_main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; i++) run_token(argv[i]);
    } else {
        while (char* line = read_line_alloc(stdin)) {
            for (char* token = strtok(line, " \t\n\v\f\r"); token; token = strtok(nullptr, " \t\n\v\f\r"))
                run_token(token);
            // The tokens point into this line, so it is freed only after the last of them has run.
            free(line);
        }
    }
    flush_stdout_checked_and_exit(0);
}
