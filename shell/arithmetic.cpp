// Arithmetic expressions: C's operators over signed 64-bit values that wrap
// around, read by recursive descent. The operand that &&, || and ?: skip is
// parsed but not evaluated: it assigns nothing and fails on nothing.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace {

enum op : uint8_t {
    OP_NONE,
    OP_SHL_ASSIGN,
    OP_SHR_ASSIGN,
    OP_SHL,
    OP_SHR,
    OP_OR_OR,
    OP_AND_AND,
    OP_NE,
    OP_LE,
    OP_GE,
    OP_EQ,
    OP_OR_ASSIGN,
    OP_AND_ASSIGN,
    OP_MUL_ASSIGN,
    OP_DIV_ASSIGN,
    OP_MOD_ASSIGN,
    OP_ADD_ASSIGN,
    OP_SUB_ASSIGN,
    OP_DEC,
    OP_XOR_ASSIGN,
    OP_INC,
    OP_POWER,
    OP_NOT,
    OP_LT,
    OP_GT,
    OP_ASSIGN,
    OP_BIT_OR,
    OP_BIT_AND,
    OP_MUL,
    OP_DIV,
    OP_MOD,
    OP_ADD,
    OP_SUB,
    OP_BIT_XOR,
    OP_BIT_NOT,
    OP_COMMA,
    OP_QUESTION,
    OP_COLON,
    OP_RPAREN,
    OP_LPAREN,
};

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// An operand: a value, or a variable not yet read (so that it can be assigned).
struct operand {
    int64_t value;
    const char* name;
    size_t name_length;
};

int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }

class evaluator {
public:
    evaluator(const char* text, std::vector<std::string>& evaluating) : p_(text), evaluating_(evaluating) {}

    int64_t whole() {
        skip_blanks();
        if (!*p_) return 0;
        int64_t value = value_of(comma());
        skip_blanks();
        if (*p_) fail("arithmetic syntax error");
        return value;
    }

private:
    const char* p_;
    const char* peeked_at_ = nullptr;
    op peeked_ = OP_NONE;
    size_t peeked_length_ = 0;
    int skipping_ = 0;  // inside an operand that is not evaluated
    std::vector<std::string>& evaluating_;

    [[noreturn]] static void fail(const char* message) { shell_error("%s", message); }

    void skip_blanks() {
        while (*p_ == ' ' || (*p_ >= 9 && *p_ <= 13)) p_++;
    }

    // The operator at the cursor (not taken), and its length; each level of
    // the grammar asks at the same place, so the answer is kept.
    op peek(size_t* length) {
        skip_blanks();
        if (p_ != peeked_at_) {
            peeked_at_ = p_;
            peeked_ = lex_operator(p_, &peeked_length_);
        }
        *length = peeked_length_;
        return peeked_;
    }

    static op lex_operator(const char* p, size_t* length) {
        *length = 0;
        if (!*p) return OP_NONE;
        char next = p[1];
        *length = 1;
        auto two = [&](op o) {
            *length = 2;
            return o;
        };
        switch (*p) {
        case '<':
            if (next == '<') {
                if (p[2] == '=') {
                    *length = 3;
                    return OP_SHL_ASSIGN;
                }
                return two(OP_SHL);
            }
            return next == '=' ? two(OP_LE) : OP_LT;
        case '>':
            if (next == '>') {
                if (p[2] == '=') {
                    *length = 3;
                    return OP_SHR_ASSIGN;
                }
                return two(OP_SHR);
            }
            return next == '=' ? two(OP_GE) : OP_GT;
        case '|': return next == '|' ? two(OP_OR_OR) : next == '=' ? two(OP_OR_ASSIGN) : OP_BIT_OR;
        case '&': return next == '&' ? two(OP_AND_AND) : next == '=' ? two(OP_AND_ASSIGN) : OP_BIT_AND;
        case '!': return next == '=' ? two(OP_NE) : OP_NOT;
        case '=': return next == '=' ? two(OP_EQ) : OP_ASSIGN;
        case '*': return next == '=' ? two(OP_MUL_ASSIGN) : next == '*' ? two(OP_POWER) : OP_MUL;
        case '/': return next == '=' ? two(OP_DIV_ASSIGN) : OP_DIV;
        case '%': return next == '=' ? two(OP_MOD_ASSIGN) : OP_MOD;
        case '+': return next == '=' ? two(OP_ADD_ASSIGN) : next == '+' ? two(OP_INC) : OP_ADD;
        case '-': return next == '=' ? two(OP_SUB_ASSIGN) : next == '-' ? two(OP_DEC) : OP_SUB;
        case '^': return next == '=' ? two(OP_XOR_ASSIGN) : OP_BIT_XOR;
        case '~': return OP_BIT_NOT;
        case ',': return OP_COMMA;
        case '?': return OP_QUESTION;
        case ':': return OP_COLON;
        case ')': return OP_RPAREN;
        case '(': return OP_LPAREN;
        default: *length = 0; return OP_NONE;
        }
    }

    bool take(op wanted) {
        size_t n;
        if (peek(&n) != wanted) return false;
        p_ += n;
        return true;
    }

    int64_t value_of(const operand& o) {
        if (!o.name || skipping_) return o.value;
        std::string name(o.name, o.name_length);
        const char* text = lookup_variable(name.c_str());
        if (!text || !*text) return 0;
        // Most values are plain decimal numbers: no need to parse an expression.
        const char* digits = text + (*text == '-');
        if (*digits >= '1' && *digits <= '9') {
            int64_t n = 0;
            const char* d = digits;
            while (*d >= '0' && *d <= '9' && d - digits < 18) n = n * 10 + (*d++ - '0');
            if (!*d) return *text == '-' ? -n : n;
        }
        for (const auto& busy : evaluating_)
            if (busy == name) fail("expression recursion loop detected");
        evaluating_.push_back(name);
        std::string copy = text;
        int64_t value = evaluator(copy.c_str(), evaluating_).whole();
        evaluating_.pop_back();
        return value;
    }

    void store(const operand& target, int64_t value) {
        if (skipping_) return;
        char text[24];
        decimal_text(value, text);
        std::string name(target.name, target.name_length);
        set_variable(name.c_str(), text, 0);
    }

    operand number() {
        const char* start = p_;
        // Plain decimal numbers of up to 18 digits are read here; others by strtoull.
        if (*start != '0') {
            int64_t n = 0;
            const char* d = start;
            while (*d >= '0' && *d <= '9' && d - start < 18) n = n * 10 + (*d++ - '0');
            if (!is_name_char(*d)) {
                p_ = d;
                return {n, nullptr, 0};
            }
        }
        errno = 0;
        char* end;
        unsigned long long n = strtoull(start, &end, 0);
        if (end == start) fail("arithmetic syntax error");
        // A leading 0 means octal: 08 is no number.
        if (is_name_char(*end)) fail("arithmetic syntax error");
        p_ = end;
        // 2**63 is let through so that the least value, as printed, reads back.
        if (errno == ERANGE || n > static_cast<unsigned long long>(INT64_MAX) + 1) n = 0;
        return {wrap(n), nullptr, 0};
    }

    operand primary() {
        skip_blanks();
        if (*p_ >= '0' && *p_ <= '9') return number();
        if (is_name_start(*p_)) {
            const char* start = p_;
            while (is_name_char(*p_)) p_++;
            return {0, start, static_cast<size_t>(p_ - start)};
        }
        if (take(OP_LPAREN)) {
            check_stack_depth();
            operand inner{value_of(comma()), nullptr, 0};
            if (!take(OP_RPAREN)) fail("arithmetic syntax error");
            return inner;
        }
        fail("arithmetic syntax error");
    }

    static bool operand_at(const char* p) {
        while (*p == ' ' || (*p >= 9 && *p <= 13)) p++;
        return is_name_char(*p) || *p == '(';
    }

    operand postfix() {
        operand o = primary();
        size_t n;
        op next = peek(&n);
        // After a value that is no variable, or before an operand, ++ and --
        // are two signs: 2--1 is 2-(-1), and so is n--1 (n -$x with x=-1).
        if ((next == OP_INC || next == OP_DEC) && o.name && !operand_at(p_ + n)) {
            p_ += n;
            int64_t old = value_of(o);
            store(o, wrap(static_cast<uint64_t>(old) + (next == OP_INC ? 1u : ~uint64_t{0})));
            return {old, nullptr, 0};
        }
        return o;
    }

    operand unary() {
        size_t n;
        op o = peek(&n);
        if (o != OP_NOT && o != OP_BIT_NOT && o != OP_ADD && o != OP_SUB && o != OP_INC && o != OP_DEC)
            return postfix();
        if (o == OP_INC || o == OP_DEC) {
            const char* after = p_ + n;
            while (*after == ' ' || (*after >= 9 && *after <= 13)) after++;
            // Not before a variable: two signs, --1 is -(-1).
            if (!is_name_start(*after)) {
                o = o == OP_INC ? OP_ADD : OP_SUB;
                n = 1;
            }
        }
        p_ += n;
        check_stack_depth();
        operand inner = unary();
        if (o == OP_INC || o == OP_DEC) {
            if (!inner.name) fail("arithmetic syntax error");
            int64_t value = wrap(static_cast<uint64_t>(value_of(inner)) + (o == OP_INC ? 1u : ~uint64_t{0}));
            store(inner, value);
            return {value, nullptr, 0};
        }
        uint64_t u = static_cast<uint64_t>(value_of(inner));
        int64_t value = o == OP_NOT ? u == 0 : o == OP_BIT_NOT ? wrap(~u) : o == OP_SUB ? wrap(0 - u) : wrap(u);
        return {value, nullptr, 0};
    }

    // a ** b binds tighter than * and to the right.
    operand power() {
        operand base = unary();
        if (!take(OP_POWER)) return base;
        int64_t b = value_of(base);
        int64_t e = value_of(power());
        return {raise_to(b, e), nullptr, 0};
    }

    int64_t raise_to(int64_t base, int64_t exponent) {
        if (exponent < 0) {
            if (skipping_) return 0;
            fail("exponent less than 0");
        }
        uint64_t result = 1, b = static_cast<uint64_t>(base);
        for (uint64_t e = static_cast<uint64_t>(exponent); e; e >>= 1) {
            if (e & 1) result *= b;
            b *= b;
        }
        return wrap(result);
    }

    // The operators of one level of binary precedence, lowest level first.
    static int level_of(op o) {
        switch (o) {
        case OP_BIT_OR: return 0;
        case OP_BIT_XOR: return 1;
        case OP_BIT_AND: return 2;
        case OP_EQ:
        case OP_NE: return 3;
        case OP_LT:
        case OP_GT:
        case OP_LE:
        case OP_GE: return 4;
        case OP_SHL:
        case OP_SHR: return 5;
        case OP_ADD:
        case OP_SUB: return 6;
        case OP_MUL:
        case OP_DIV:
        case OP_MOD: return 7;
        default: return -1;
        }
    }

    int64_t apply(op o, int64_t a, int64_t b) {
        uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
        switch (o) {
        case OP_BIT_OR: return wrap(ua | ub);
        case OP_BIT_XOR: return wrap(ua ^ ub);
        case OP_BIT_AND: return wrap(ua & ub);
        case OP_EQ: return a == b;
        case OP_NE: return a != b;
        case OP_LT: return a < b;
        case OP_GT: return a > b;
        case OP_LE: return a <= b;
        case OP_GE: return a >= b;
        case OP_SHL: return wrap(ua << (ub & 63));
        case OP_SHR: return a >> (ub & 63);
        case OP_ADD: return wrap(ua + ub);
        case OP_SUB: return wrap(ua - ub);
        case OP_MUL: return wrap(ua * ub);
        case OP_DIV:
        case OP_MOD:
            if (b == 0) {
                if (skipping_) return 0;
                fail("divide by zero");
            }
            // The one quotient that does not fit wraps; its remainder is 0.
            if (a == INT64_MIN && b == -1) return o == OP_DIV ? INT64_MIN : 0;
            return o == OP_DIV ? a / b : a % b;
        default: fail("arithmetic syntax error");
        }
    }

    // The binary operators from | up to *, by precedence climbing: operators
    // of MIN_LEVEL and above are taken here, tighter ones by the operand.
    operand binary(int min_level) {
        operand left = power();
        for (;;) {
            size_t n;
            op o = peek(&n);
            if (o == OP_INC || o == OP_DEC) {
                o = o == OP_INC ? OP_ADD : OP_SUB;
                n = 1;
            }
            int level = level_of(o);
            if (level < min_level) return left;
            p_ += n;
            int64_t a = value_of(left);
            int64_t b = value_of(binary(level + 1));
            left = {apply(o, a, b), nullptr, 0};
        }
    }

    // Evaluates the next operand only when RUN says so.
    int64_t maybe(bool run, operand (evaluator::*part)()) {
        if (!run) skipping_++;
        int64_t value = value_of((this->*part)());
        if (!run) skipping_--;
        return value;
    }

    operand logical_and() {
        operand left = binary(0);
        while (take(OP_AND_AND)) {
            bool a = value_of(left) != 0;
            bool b = maybe(a, &evaluator::binary_lowest) != 0;
            left = {a && b, nullptr, 0};
        }
        return left;
    }

    operand binary_lowest() { return binary(0); }

    operand logical_or() {
        operand left = logical_and();
        while (take(OP_OR_OR)) {
            bool a = value_of(left) != 0;
            bool b = maybe(!a, &evaluator::logical_and) != 0;
            left = {a || b, nullptr, 0};
        }
        return left;
    }

    // c ? expression : conditional, as in C.
    operand conditional() {
        operand condition = logical_or();
        if (!take(OP_QUESTION)) return condition;
        bool which = value_of(condition) != 0;
        int64_t yes = maybe(which, &evaluator::comma);
        if (!take(OP_COLON)) fail("malformed ?: operator");
        int64_t no = maybe(!which, &evaluator::conditional);
        return {which ? yes : no, nullptr, 0};
    }

    static op operation_of(op assignment) {
        switch (assignment) {
        case OP_SHL_ASSIGN: return OP_SHL;
        case OP_SHR_ASSIGN: return OP_SHR;
        case OP_OR_ASSIGN: return OP_BIT_OR;
        case OP_AND_ASSIGN: return OP_BIT_AND;
        case OP_XOR_ASSIGN: return OP_BIT_XOR;
        case OP_MUL_ASSIGN: return OP_MUL;
        case OP_DIV_ASSIGN: return OP_DIV;
        case OP_MOD_ASSIGN: return OP_MOD;
        case OP_ADD_ASSIGN: return OP_ADD;
        case OP_SUB_ASSIGN: return OP_SUB;
        default: return OP_NONE;
        }
    }

    operand assignment() {
        operand target = conditional();
        size_t n;
        op o = peek(&n);
        if (o != OP_ASSIGN && operation_of(o) == OP_NONE) return target;
        if (!target.name) fail("arithmetic syntax error");
        p_ += n;
        check_stack_depth();
        int64_t right = value_of(assignment());
        int64_t value = o == OP_ASSIGN ? right : apply(operation_of(o), value_of(target), right);
        store(target, value);
        return {value, nullptr, 0};
    }

    operand comma() {
        operand value = assignment();
        while (take(OP_COMMA)) {
            value_of(value);
            value = assignment();
        }
        return value;
    }
};

}  // namespace

int64_t arith_evaluate_shell(const char* text) {
    std::vector<std::string> evaluating;
    return evaluator(text, evaluating).whole();
}
