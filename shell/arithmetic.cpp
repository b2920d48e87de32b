// Arithmetic expressions: a two-stack evaluator over 32-bit values that wrap around.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace {

enum : uint8_t {
    TOK_LPAREN = 0x00,
    TOK_COMMA = 0x01,
    TOK_ASSIGN = 0x02,
    TOK_MUL_ASSIGN = 0x03,
    TOK_QUESTION = 0x04,
    TOK_OR_OR = 0x05,
    TOK_AND_AND = 0x06,
    TOK_BIT_OR = 0x07,
    TOK_BIT_XOR = 0x08,
    TOK_BIT_AND = 0x09,
    TOK_EQ = 0x0A,
    TOK_LT = 0x0B,
    TOK_SHL = 0x0C,
    TOK_ADD = 0x0D,
    TOK_MUL = 0x0E,
    TOK_BIT_NOT = 0x10,
    TOK_NEGATE = 0x11,
    TOK_PRE_INC = 0x12,
    TOK_POST_INC = 0x13,
    TOK_OPERAND = 0x14,
    TOK_AND_ASSIGN = 0x22,
    TOK_DIV_ASSIGN = 0x23,
    TOK_COLON = 0x24,
    TOK_NE = 0x2A,
    TOK_GT = 0x2B,
    TOK_SHR = 0x2C,
    TOK_SUB = 0x2D,
    TOK_DIV = 0x2E,
    TOK_POWER = 0x2F,
    TOK_NOT = 0x30,
    TOK_PLUS = 0x31,
    TOK_PRE_DEC = 0x32,
    TOK_POST_DEC = 0x33,
    TOK_RPAREN = 0x34,
    TOK_OR_ASSIGN = 0x42,
    TOK_MOD_ASSIGN = 0x43,
    TOK_GE = 0x4B,
    TOK_MOD = 0x4E,
    TOK_XOR_ASSIGN = 0x62,
    TOK_LE = 0x6B,
    TOK_ADD_ASSIGN = 0x82,
    TOK_SUB_ASSIGN = 0xA2,
    TOK_SHL_ASSIGN = 0xC2,
    TOK_SHR_ASSIGN = 0xE2,
};

struct operator_text {
    const char* text;
    uint8_t token;
};
// Longer operators first so that "<<=" is tried before "<<" and "<".
constexpr operator_text operator_table[] = {
    {"<<=", TOK_SHL_ASSIGN}, {">>=", TOK_SHR_ASSIGN}, {"<<", TOK_SHL},        {">>", TOK_SHR},
    {"||", TOK_OR_OR},       {"&&", TOK_AND_AND},     {"!=", TOK_NE},         {"<=", TOK_LE},
    {">=", TOK_GE},          {"==", TOK_EQ},          {"|=", TOK_OR_ASSIGN},  {"&=", TOK_AND_ASSIGN},
    {"*=", TOK_MUL_ASSIGN},  {"/=", TOK_DIV_ASSIGN},  {"%=", TOK_MOD_ASSIGN}, {"+=", TOK_ADD_ASSIGN},
    {"-=", TOK_SUB_ASSIGN},  {"--", TOK_POST_DEC},    {"^=", TOK_XOR_ASSIGN}, {"++", TOK_POST_INC},
    {"**", TOK_POWER},       {"!", TOK_NOT},          {"<", TOK_LT},          {">", TOK_GT},
    {"=", TOK_ASSIGN},       {"|", TOK_BIT_OR},       {"&", TOK_BIT_AND},     {"*", TOK_MUL},
    {"/", TOK_DIV},          {"%", TOK_MOD},          {"+", TOK_ADD},         {"-", TOK_SUB},
    {"^", TOK_BIT_XOR},      {"~", TOK_BIT_NOT},      {",", TOK_COMMA},       {"?", TOK_QUESTION},
    {":", TOK_COLON},        {")", TOK_RPAREN},       {"(", TOK_LPAREN},
};

// For each first byte the operators that start with it, as a bit set over
// the table in its order (longest first).
struct operator_index {
    uint64_t masks[128];
    constexpr operator_index() : masks() {
        static_assert(std::size(operator_table) <= 64);
        for (size_t i = 0; i < std::size(operator_table); i++)
            masks[static_cast<unsigned char>(operator_table[i].text[0]) & 0x7f] |= uint64_t{1} << i;
    }
};
constexpr operator_index operators_by_first;

struct value_entry {
    int32_t value;
    bool ternary_mark;
    int32_t false_value;
    const char* name;  // the variable the value came from, or none
    size_t name_length;
};

struct arith_state {
    const char* error;
    std::vector<std::string>* evaluating;
};

int precedence(uint8_t token) {
    int p = token & 0x1f;
    return p == 3 ? 2 : p;
}

bool right_associative(int p) { return p == 2 || p == 4 || p == 15; }

bool is_unary(uint8_t t) {
    return t == TOK_NEGATE || t == TOK_PLUS || t == TOK_NOT || t == TOK_BIT_NOT || t == TOK_PRE_INC || t == TOK_PRE_DEC;
}

int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }

int32_t evaluate(arith_state& state, const char* text);

bool resolve(arith_state& state, value_entry& v) {
    if (!v.name) return true;
    std::string name(v.name, v.name_length);
    v.name = nullptr;
    const char* value = lookup_variable(name.c_str());
    if (!value || !*value) {
        v.value = 0;
        return true;
    }
    // Most values are plain decimal numbers: no need to parse an expression.
    const char* digits = value + (*value == '-');
    if (*digits >= '1' && *digits <= '9') {
        int32_t n = 0;
        const char* d = digits;
        while (*d >= '0' && *d <= '9' && d - digits < 9) n = n * 10 + (*d++ - '0');
        if (!*d) {
            v.value = *value == '-' ? -n : n;
            return true;
        }
    }
    for (const auto& n : *state.evaluating) {
        if (n == name) {
            state.error = "expression recursion loop detected";
            return false;
        }
    }
    state.evaluating->push_back(name);
    std::string copy = value;
    v.value = evaluate(state, copy.c_str());
    state.evaluating->pop_back();
    return state.error == nullptr;
}

void store(const value_entry& target, int32_t value) {
    char text[24];
    decimal_text(value, text);
    std::string name(target.name, target.name_length);
    set_variable(name.c_str(), text, 0);
}

int32_t power(int32_t base, int32_t exponent) {
    uint32_t result = 1, b = static_cast<uint32_t>(base);
    for (uint32_t e = static_cast<uint32_t>(exponent); e; e >>= 1) {
        if (e & 1) result *= b;
        b *= b;
    }
    return wrap(result);
}

// Applies a binary operation; false with state.error on failure.
bool binary(arith_state& state, uint8_t op, int32_t a, int32_t b, int32_t* out) {
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (op) {
    case TOK_COMMA: *out = b; break;
    case TOK_OR_OR: *out = a || b; break;
    case TOK_AND_AND: *out = a && b; break;
    case TOK_BIT_OR:
    case TOK_OR_ASSIGN: *out = wrap(ua | ub); break;
    case TOK_BIT_XOR:
    case TOK_XOR_ASSIGN: *out = wrap(ua ^ ub); break;
    case TOK_BIT_AND:
    case TOK_AND_ASSIGN: *out = wrap(ua & ub); break;
    case TOK_EQ: *out = a == b; break;
    case TOK_NE: *out = a != b; break;
    case TOK_LT: *out = a < b; break;
    case TOK_GT: *out = a > b; break;
    case TOK_LE: *out = a <= b; break;
    case TOK_GE: *out = a >= b; break;
    case TOK_SHL:
    case TOK_SHL_ASSIGN: *out = wrap(ua << (ub & 31)); break;
    case TOK_SHR:
    case TOK_SHR_ASSIGN: *out = a >> (ub & 31); break;
    case TOK_ADD:
    case TOK_ADD_ASSIGN: *out = wrap(ua + ub); break;
    case TOK_SUB:
    case TOK_SUB_ASSIGN: *out = wrap(ua - ub); break;
    case TOK_MUL:
    case TOK_MUL_ASSIGN: *out = wrap(ua * ub); break;
    case TOK_DIV:
    case TOK_DIV_ASSIGN:
    case TOK_MOD:
    case TOK_MOD_ASSIGN: {
        if (b == 0) {
            state.error = "divide by zero";
            return false;
        }
        bool divide = op == TOK_DIV || op == TOK_DIV_ASSIGN;
        // The one quotient that does not fit wraps; its remainder is 0.
        if (a == INT32_MIN && b == -1) *out = divide ? INT32_MIN : 0;
        else *out = divide ? a / b : a % b;
        break;
    }
    case TOK_POWER:
        if (b < 0) {
            state.error = "exponent less than 0";
            return false;
        }
        *out = power(a, b);
        break;
    case TOK_ASSIGN: *out = b; break;
    default: state.error = "arithmetic syntax error"; return false;
    }
    return true;
}

// A stack kept inside the frame for the usual short expressions.
template <typename T>
class small_stack {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    T& back() { return data()[count_ - 1]; }
    void pop_back() { count_--; }
    void push_back(const T& item) {
        if (count_ == inline_size && heap_.empty()) heap_.assign(inline_, inline_ + inline_size);
        if (count_ >= inline_size) {
            if (heap_.size() <= count_) heap_.resize(count_ * 2);
        }
        data()[count_++] = item;
    }

private:
    static constexpr size_t inline_size = 16;
    T* data() { return heap_.empty() ? inline_ : heap_.data(); }
    T inline_[inline_size];
    std::vector<T> heap_;
    size_t count_ = 0;
};

bool is_assignment_op(uint8_t op) { return (op & 0x1f) == 2 || (op & 0x1f) == 3; }

bool reduce(arith_state& state, small_stack<uint8_t>& ops, small_stack<value_entry>& values) {
    uint8_t op = ops.back();
    ops.pop_back();
    if (values.empty()) {
        state.error = "arithmetic syntax error";
        return false;
    }
    if (is_unary(op)) {
        value_entry& v = values.back();
        if (op == TOK_PRE_INC || op == TOK_PRE_DEC) {
            if (!v.name) {
                state.error = "arithmetic syntax error";
                return false;
            }
            value_entry target = v;
            if (!resolve(state, v)) return false;
            v.value = wrap(static_cast<uint32_t>(v.value) + (op == TOK_PRE_INC ? 1u : ~0u));
            store(target, v.value);
            return true;
        }
        if (!resolve(state, v)) return false;
        uint32_t u = static_cast<uint32_t>(v.value);
        if (op == TOK_NEGATE) v.value = wrap(0u - u);
        if (op == TOK_NOT) v.value = !v.value;
        if (op == TOK_BIT_NOT) v.value = wrap(~u);
        v.ternary_mark = false;
        return true;
    }
    if (values.size() < 2) {
        state.error = "arithmetic syntax error";
        return false;
    }
    value_entry upper = values.back();
    values.pop_back();
    value_entry& lower = values.back();
    if (op == TOK_COLON) {
        if (lower.ternary_mark) {
            state.error = "malformed ?: operator";
            return false;
        }
        if (!resolve(state, upper) || !resolve(state, lower)) return false;
        if (upper.ternary_mark) {
            state.error = "malformed ?: operator";
            return false;
        }
        lower.ternary_mark = true;
        lower.false_value = upper.value;
        return true;
    }
    if (op == TOK_QUESTION) {
        if (!upper.ternary_mark) {
            state.error = "malformed ?: operator";
            return false;
        }
        if (!resolve(state, lower)) return false;
        lower.value = lower.value ? upper.value : upper.false_value;
        lower.ternary_mark = false;
        return true;
    }
    if (upper.ternary_mark || lower.ternary_mark) {
        state.error = "malformed ?: operator";
        return false;
    }
    if (!resolve(state, upper)) return false;
    if (is_assignment_op(op)) {
        if (!lower.name) {
            state.error = "arithmetic syntax error";
            return false;
        }
        value_entry target = lower;
        if (op != TOK_ASSIGN && !resolve(state, lower)) return false;
        int32_t result;
        if (!binary(state, op, lower.value, upper.value, &result)) return false;
        store(target, result);
        lower.name = nullptr;
        lower.value = result;
        return true;
    }
    if (!resolve(state, lower)) return false;
    int32_t result;
    if (!binary(state, op, lower.value, upper.value, &result)) return false;
    lower.value = result;
    return true;
}

int32_t evaluate(arith_state& state, const char* text) {
    small_stack<uint8_t> ops;
    small_stack<value_entry> values;
    bool after_operand = false;
    const char* p = text;
    auto fail = [&](const char* message) {
        if (!state.error) state.error = message;
        return -1;
    };
    for (;;) {
        while (*p == ' ' || (*p >= 9 && *p <= 13)) p++;
        if (!*p) break;
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_') {
            const char* start = p;
            while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' || (*p >= '0' && *p <= '9')) p++;
            values.push_back({0, false, 0, start, static_cast<size_t>(p - start)});
            after_operand = true;
            continue;
        }
        if (*p >= '0' && *p <= '9') {
            long long n = 0;
            const char* digits = p;
            // Plain decimal numbers are read here; octal, hex and long ones by strtoll.
            while (*p >= '0' && *p <= '9' && p - digits < 12) n = n * 10 + (*p++ - '0');
            if (*digits == '0' || (*p >= '0' && *p <= '9')) {
                char* end;
                errno = 0;
                n = strtoll(digits, &end, 0);
                p = end;
                if (errno == ERANGE) n = 0;
            }
            if (n > INT32_MAX || n < INT32_MIN) n = 0;
            values.push_back({static_cast<int32_t>(n), false, 0, nullptr, 0});
            after_operand = true;
            continue;
        }
        uint8_t token = 0xff;
        unsigned char first = static_cast<unsigned char>(*p);
        for (uint64_t left = first < 128 ? operators_by_first.masks[first] : 0; left; left &= left - 1) {
            const operator_text& o = operator_table[__builtin_ctzll(left)];
            if (o.text[1] && o.text[1] != p[1]) continue;
            size_t n = 1;
            while (o.text[n] && o.text[n] == p[n]) n++;
            if (o.text[n]) continue;
            token = o.token;
            p += n;
            break;
        }
        if (token == 0xff) return fail("arithmetic syntax error");
        if (!after_operand) {
            if (token == TOK_ADD) token = TOK_PLUS;
            else if (token == TOK_SUB) token = TOK_NEGATE;
            else if (token == TOK_POST_INC) token = TOK_PRE_INC;
            else if (token == TOK_POST_DEC) token = TOK_PRE_DEC;
        }
        if (token == TOK_LPAREN || is_unary(token)) {
            if (after_operand) return fail("arithmetic syntax error");
            ops.push_back(token);
            continue;
        }
        if (!after_operand) return fail("arithmetic syntax error");
        if (token == TOK_POST_INC || token == TOK_POST_DEC) {
            value_entry& v = values.back();
            if (!v.name) return fail("arithmetic syntax error");
            value_entry target = v;
            if (!resolve(state, v)) return -1;
            store(target, wrap(static_cast<uint32_t>(v.value) + (token == TOK_POST_INC ? 1u : ~0u)));
            continue;
        }
        if (token == TOK_RPAREN) {
            while (!ops.empty() && ops.back() != TOK_LPAREN)
                if (!reduce(state, ops, values)) return -1;
            if (ops.empty()) return fail("arithmetic syntax error");
            ops.pop_back();
            continue;
        }
        int p_new = precedence(token);
        while (!ops.empty() && ops.back() != TOK_LPAREN) {
            uint8_t top = ops.back();
            if (token == TOK_COLON) {
                if (top == TOK_QUESTION) {
                    if (values.empty() || !values.back().ternary_mark) break;
                }
                if (!reduce(state, ops, values)) return -1;
                continue;
            }
            int p_top = precedence(top);
            if (p_top > p_new || (p_top == p_new && !right_associative(p_new))) {
                if (!reduce(state, ops, values)) return -1;
                continue;
            }
            break;
        }
        ops.push_back(token);
        after_operand = false;
    }
    if (values.empty() && ops.empty()) return 0;
    if (!after_operand) return fail("arithmetic syntax error");
    while (!ops.empty()) {
        if (ops.back() == TOK_LPAREN) return fail("arithmetic syntax error");
        if (!reduce(state, ops, values)) return -1;
    }
    if (values.size() != 1) return fail("arithmetic syntax error");
    if (values.back().ternary_mark) return fail("malformed ?: operator");
    if (!resolve(state, values.back())) return -1;
    return values.back().value;
}

}  // namespace

int32_t arith_evaluate_shell(const char* text) {
    std::vector<std::string> evaluating;
    arith_state state{nullptr, &evaluating};
    int32_t value = evaluate(state, text);
    if (state.error) shell_error("%s", state.error);
    return value;
}
