// test, [ and [[: evaluate a conditional expression by recursive descent.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/messages.h"
#include "shell/standalone_builtins.h"

namespace {

// Tokens that classify hands to the parser and that unary_test and binary_test switch on. Words
// with the same meaning share one token: "-h" and "-L", "=" and "==". The numeric order carries no
// meaning, since the grammar role is kept apart in op_class.
enum : uint8_t {
    TEST_OPERAND = 0,
    FILE_READABLE = 1,
    FILE_WRITABLE,
    FILE_EXECUTABLE,
    FILE_EXISTS,
    FILE_REGULAR,
    FILE_DIRECTORY,
    FILE_CHAR_DEVICE,
    FILE_BLOCK_DEVICE,
    FILE_FIFO,
    FILE_SOCKET,
    FILE_SYMLINK,
    FILE_NOT_EMPTY,
    FD_TERMINAL,
    FILE_SETUID,
    FILE_SETGID,
    FILE_STICKY,
    FILE_NEWER,
    FILE_OLDER,
    FILE_SAME,
    FILE_OWNED,
    FILE_GROUP_OWNED,
    STRING_EMPTY,
    STRING_NOT_EMPTY,
    STRING_EQUAL,
    STRING_NOT_EQUAL,
    STRING_LESS,
    STRING_GREATER,
    INT_EQ,
    INT_NE,
    INT_GE,
    INT_GT,
    INT_LE,
    INT_LT,
    TEST_NOT,
    TEST_AND,
    TEST_OR,
    TEST_LPAREN,
    TEST_RPAREN,
};

// The role of a word in the grammar. It tells primary how many words a test takes (two for unary,
// three for binary), and junction marks a word that may follow a finished operand.
enum class op_class : uint8_t { unary, binary, negation, junction, paren, operand };

struct test_operator {
    const char* word;
    uint8_t token;
    op_class kind;
};

// The row index is stored in an int8_t by operator_keys, so the table can hold at most 128 rows. A
// word longer than three bytes would not be found, because classify turns such words away before
// it searches.
constexpr test_operator operators[] = {
    {"-r", FILE_READABLE, op_class::unary},    {"-w", FILE_WRITABLE, op_class::unary},
    {"-x", FILE_EXECUTABLE, op_class::unary},  {"-e", FILE_EXISTS, op_class::unary},
    {"-f", FILE_REGULAR, op_class::unary},     {"-d", FILE_DIRECTORY, op_class::unary},
    {"-c", FILE_CHAR_DEVICE, op_class::unary}, {"-b", FILE_BLOCK_DEVICE, op_class::unary},
    {"-p", FILE_FIFO, op_class::unary},        {"-u", FILE_SETUID, op_class::unary},
    {"-g", FILE_SETGID, op_class::unary},      {"-k", FILE_STICKY, op_class::unary},
    {"-s", FILE_NOT_EMPTY, op_class::unary},   {"-t", FD_TERMINAL, op_class::unary},
    {"-z", STRING_EMPTY, op_class::unary},     {"-n", STRING_NOT_EMPTY, op_class::unary},
    {"-h", FILE_SYMLINK, op_class::unary},     {"-O", FILE_OWNED, op_class::unary},
    {"-G", FILE_GROUP_OWNED, op_class::unary}, {"-L", FILE_SYMLINK, op_class::unary},
    {"-S", FILE_SOCKET, op_class::unary},      {"=", STRING_EQUAL, op_class::binary},
    {"==", STRING_EQUAL, op_class::binary},    {"!=", STRING_NOT_EQUAL, op_class::binary},
    {"<", STRING_LESS, op_class::binary},      {">", STRING_GREATER, op_class::binary},
    {"-eq", INT_EQ, op_class::binary},         {"-ne", INT_NE, op_class::binary},
    {"-ge", INT_GE, op_class::binary},         {"-gt", INT_GT, op_class::binary},
    {"-le", INT_LE, op_class::binary},         {"-lt", INT_LT, op_class::binary},
    {"-nt", FILE_NEWER, op_class::binary},     {"-ot", FILE_OLDER, op_class::binary},
    {"-ef", FILE_SAME, op_class::binary},      {"!", TEST_NOT, op_class::negation},
    {"-a", TEST_AND, op_class::junction},      {"-o", TEST_OR, op_class::junction},
    {"(", TEST_LPAREN, op_class::paren},       {")", TEST_RPAREN, op_class::paren},
};

// What classify returns for a word that is no operator, so callers always get a valid reference
// and need no null check.
constexpr test_operator operand_word = {"", TEST_OPERAND, op_class::operand};

// The evaluation of one call; reset at every entry so the shell can call
// test again and again in its own process.
struct test_run {
    char** words;  // remaining words, up to end
    char** end;
    // Once set it stays set until the next entry: later errors are not printed, the -a and -o
    // loops stop, and the result is discarded.
    bool failed;  // an error was reported: status 2
    int depth;    // open parentheses
    // Set even when the user has no supplementary groups, so an empty list is not asked for again.
    bool groups_read;
    std::vector<gid_t> groups;  // supplementary groups, read once
};

// The parser functions share this record instead of passing a position around: each one advances
// run.words past what it has used.
test_run run;

constexpr int max_paren_depth = 1000;

// Operators are at most three bytes, so a word packed into one integer is
// compared against the table without any string comparison.
constexpr uint32_t packed(const char* word) {
    // The first byte lands in the lowest bits: "-eq" (0x2d, 0x65, 0x71) becomes 0x0071652d. The
    // cast through unsigned char keeps a byte above 0x7f from being sign-extended over the other
    // positions.
    uint32_t key = 0;
    for (int i = 0; i < 4 && word[i]; i++) key |= static_cast<uint32_t>(static_cast<unsigned char>(word[i])) << (8 * i);
    return key;
}

// Lookup data for operators[], filled in by the constexpr constructor: keys runs parallel to the
// table, and dash_letter goes straight from the letter to the row.
struct operator_keys {
    uint32_t keys[std::size(operators)];
    int8_t dash_letter[128];  // "-X" operators by X, -1 for none
    constexpr operator_keys() : keys(), dash_letter() {
        // Zero cannot mark a free slot, because row 0 is a real operator, "-r".
        for (int8_t& d : dash_letter) d = -1;
        for (size_t i = 0; i < std::size(operators); i++) {
            keys[i] = packed(operators[i].word);
            const char* w = operators[i].word;
            // Takes in only words of exactly two bytes: "-e" is entered under 'e', while "-eq" is
            // left to the key search.
            if (w[0] == '-' && w[1] && !w[2])
                dash_letter[static_cast<unsigned char>(w[1]) & 0x7f] = static_cast<int8_t>(i);
        }
    }
};
constexpr operator_keys keys_of_operators;

// Accepts null and empty words as operands, so the result of ahead() can be passed without a
// check. "-f" is found by its letter in row 4; "-eq" and "!" go through the packed keys.
const test_operator& classify(const char* word) {
    if (!word || !word[0]) return operand_word;
    unsigned char first = static_cast<unsigned char>(word[0]);
    if (first == '-' && word[1] && !word[2]) {
        unsigned char letter = static_cast<unsigned char>(word[1]);
        // A byte of 128 or more lies outside dash_letter, so it must be sorted out before
        // indexing.
        int i = letter < 128 ? keys_of_operators.dash_letter[letter] : -1;
        return i >= 0 ? operators[i] : operand_word;
    }
    // Four non-zero bytes cannot match a table word. The && chain stops at the terminator, so a
    // short word is not read past its end.
    if (word[1] && word[2] && word[3]) return operand_word;
    // Every word in the table starts with one of these bytes, so ordinary text skips the search.
    // An operator with a new first byte must be added here as well.
    if (first != '-' && first != '=' && first != '!' && first != '<' && first != '>' && first != '(' && first != ')')
        return operand_word;
    uint32_t key = packed(word);
    for (size_t i = 0; i < std::size(operators); i++)
        if (keys_of_operators.keys[i] == key) return operators[i];
    return operand_word;
}

// The word i places ahead, null past the end.
char* ahead(int i) { return run.words + i < run.end ? run.words[i] : nullptr; }

bool is_binary(const char* word) { return word && classify(word).kind == op_class::binary; }

// Prints only the first error of a run. It does not unwind, so the caller has to return or look at
// run.failed.
void syntax_error(const char* message) {
    if (!run.failed) report_error("%s", message);
    run.failed = true;
}

// Whole decimal number with optional blanks around it and a sign.
int64_t integer_argument(const char* text) {
    char* end;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this number's.
    errno = 0;
    long long value = strtoll(text, &end, 10);
    // No digits were found, as in "" or "abc".
    if (end == text) {
        if (!run.failed) report_error("%s: %s", text, "bad number");
        run.failed = true;
        return 0;
    }
    while (*end == ' ' || *end == '\t') end++;
    if (*end) {
        if (!run.failed) report_error("%s: %s", text, "bad number");
        run.failed = true;
        return 0;
    }
    // Looked at after the trailing text, so a huge number followed by letters is reported as a bad
    // number, not as out of range.
    if (errno == ERANGE) {
        if (!run.failed) report_error("%s: %s", text, "out of range");
        run.failed = true;
        return 0;
    }
    return value;
}

bool in_my_groups(gid_t gid) {
    if (gid == getegid() || gid == getgid()) return true;
    if (!run.groups_read) {
        // As many as the user has: a fixed array would drop them all past its size.
        int count = getgroups(0, nullptr);
        if (count > 0) {
            run.groups.resize(count);
            count = getgroups(count, run.groups.data());
            // The second call can fail or return fewer groups than the first announced. Without
            // the cut, the zeros left by resize would count as membership of group 0.
            run.groups.resize(count > 0 ? count : 0);
        }
        run.groups_read = true;
    }
    return std::find(run.groups.begin(), run.groups.end(), gid) != run.groups.end();
}

// Permission by the file's mode bits for the effective user; the superuser
// may read and write anything and execute what has any execute bit.
bool has_access(const struct stat& st, mode_t owner_bit) {
    // owner_bit is the owner's read, write or execute bit; the group and other bits lie three and
    // six places lower, so 0400 becomes 040 and 04.
    if (geteuid() == 0) {
        if (owner_bit == S_IXUSR) return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
        return true;
    }
    // Just one class of bits decides. The owner of a file with mode 0077 is refused, although the
    // group and others have access.
    if (st.st_uid == geteuid()) return (st.st_mode & owner_bit) != 0;
    if (in_my_groups(st.st_gid)) return (st.st_mode & (owner_bit >> 3)) != 0;
    return (st.st_mode & (owner_bit >> 6)) != 0;
}

bool unary_test(uint8_t token, const char* arg) {
    switch (token) {
    case STRING_EMPTY: return *arg == '\0';
    case STRING_NOT_EMPTY: return *arg != '\0';
    case FD_TERMINAL: {
        // The range check comes before the cast to int: 4294967296 would otherwise be narrowed to
        // descriptor 0.
        int64_t fd = integer_argument(arg);
        return !run.failed && fd >= 0 && fd <= INT32_MAX && isatty(static_cast<int>(fd));
    }
    case FILE_SYMLINK: {
        struct stat st;
        // lstat looks at the link itself; stat would follow it and report on the target.
        return lstat(arg, &st) == 0 && S_ISLNK(st.st_mode);
    }
    default: break;
    }
    struct stat st;
    // A file that cannot be examined makes the test false, not an error: the status is 1, and "-e"
    // on a dangling link is false too.
    if (stat(arg, &st) != 0) return false;
    switch (token) {
    case FILE_EXISTS: return true;
    case FILE_REGULAR: return S_ISREG(st.st_mode);
    case FILE_DIRECTORY: return S_ISDIR(st.st_mode);
    case FILE_CHAR_DEVICE: return S_ISCHR(st.st_mode);
    case FILE_BLOCK_DEVICE: return S_ISBLK(st.st_mode);
    case FILE_FIFO: return S_ISFIFO(st.st_mode);
    case FILE_SOCKET: return S_ISSOCK(st.st_mode);
    case FILE_NOT_EMPTY: return st.st_size > 0;
    case FILE_SETUID: return (st.st_mode & S_ISUID) != 0;
    case FILE_SETGID: return (st.st_mode & S_ISGID) != 0;
    case FILE_STICKY: return (st.st_mode & S_ISVTX) != 0;
    case FILE_OWNED: return st.st_uid == geteuid();
    case FILE_GROUP_OWNED: return st.st_gid == getegid();
    case FILE_READABLE: return has_access(st, S_IRUSR);
    case FILE_WRITABLE: return has_access(st, S_IWUSR);
    case FILE_EXECUTABLE: return has_access(st, S_IXUSR);
    default: return false;
    }
}

// Strict, so two files with equal times are neither newer nor older than each other.
bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool binary_test(const char* left, uint8_t token, const char* right) {
    switch (token) {
    case STRING_EQUAL: return strcmp(left, right) == 0;
    case STRING_NOT_EQUAL: return strcmp(left, right) != 0;
    // Strings compare by bytes: "10" < "9" is true here, while 10 -lt 9 is false.
    case STRING_LESS: return strcmp(left, right) < 0;
    case STRING_GREATER: return strcmp(left, right) > 0;
    case FILE_NEWER:
    case FILE_OLDER:
    case FILE_SAME: {
        struct stat a, b;
        if (stat(left, &a) != 0 || stat(right, &b) != 0) return false;
        if (token == FILE_NEWER) return newer(a.st_mtim, b.st_mtim);
        if (token == FILE_OLDER) return newer(b.st_mtim, a.st_mtim);
        // Inode numbers are unique only within one device, so both must match.
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    default: break;
    }
    int64_t a = integer_argument(left);
    int64_t b = integer_argument(right);
    if (run.failed) return false;
    switch (token) {
    case INT_EQ: return a == b;
    case INT_NE: return a != b;
    case INT_GE: return a >= b;
    case INT_GT: return a > b;
    case INT_LE: return a <= b;
    default: return a < b;
    }
}

// Declared early because primary calls it for a parenthesised group, which closes the recursion.
bool or_expression();

// A binary test wins over "!" and "(" in front of it, so that
// [ "$x" = y ] compares strings whatever $x holds.
bool binary_ahead() { return ahead(0) && is_binary(ahead(1)) && ahead(2); }

bool primary() {
    char* word = ahead(0);
    if (!word) {
        syntax_error("argument expected");
        return false;
    }
    if (binary_ahead()) {
        // The position moves first, so the operator is now at -2 and the right operand at -1.
        run.words += 3;
        return binary_test(word, classify(run.words[-2]).token, run.words[-1]);
    }
    const test_operator& op = classify(word);
    // A "(" with nothing after it is a non-empty string, as in [ "$x" ].
    if (op.token == TEST_LPAREN && ahead(1)) {
        // Each level costs stack; a bounded depth keeps a hostile argument list from crashing.
        if (++run.depth > max_paren_depth) {
            syntax_error("expression too deeply nested");
            return false;
        }
        run.words++;
        bool result = or_expression();
        run.depth--;
        if (run.failed) return false;
        // At the end of the words ahead(0) is null, which classifies as an operand, so a missing
        // ")" is reported here too.
        if (classify(ahead(0)).token != TEST_RPAREN) {
            syntax_error("closing paren expected");
            return false;
        }
        run.words++;
        return result;
    }
    // Inside parentheses "( -n )" tests the word "-n": the ")" closes the group.
    bool closes_group =
        run.depth > 0 && ahead(1) && classify(ahead(1)).token == TEST_RPAREN &&
        (!ahead(2) || classify(ahead(2)).kind == op_class::junction || classify(ahead(2)).token == TEST_RPAREN);
    // An operator with nothing after it is plain text: [ -f ] is true because "-f" is not empty.
    if (op.kind == op_class::unary && ahead(1) && !closes_group) {
        run.words += 2;
        return unary_test(op.token, run.words[-1]);
    }
    run.words++;
    return *word != '\0';
}

bool not_expression() {
    // Taken in a loop: a long chain must not exhaust the stack.
    bool negate = false;
    // The binary_ahead check keeps [ ! = y ] a comparison of "!" with "y". In [ ! ! ] the first
    // "!" flips negate and the last one, a true string, comes back as false.
    while (ahead(0) && classify(ahead(0)).token == TEST_NOT && !binary_ahead()) {
        run.words++;
        // A lone "!" at the end is a non-empty string.
        if (!ahead(0)) return !negate;
        negate = !negate;
    }
    bool result = primary();
    return negate ? !result : result;
}

bool and_expression() {
    bool result = not_expression();
    while (!run.failed && ahead(0) && classify(ahead(0)).token == TEST_AND) {
        run.words++;
        // The right side is parsed even when the left has settled the result, because its words
        // must be consumed. Folding the call into the && below would leave them behind as unknown
        // operands.
        bool next = not_expression();
        result = result && next;
    }
    return result;
}

bool or_expression() {
    // Taking whole -a chains as operands makes -a bind tighter: [ a -o "" -a "" ] is true.
    bool result = and_expression();
    while (!run.failed && ahead(0) && classify(ahead(0)).token == TEST_OR) {
        run.words++;
        bool next = and_expression();
        result = result || next;
    }
    return result;
}

}  // namespace

// Returns 0 for true, 1 for false and 2 for an error. The applet name decides whether a closing
// "]" or "]]" is required.
int test_main(int argc, char** argv) {
    // Field by field: a whole-record reset becomes a slow string instruction.
    run.words = run.end = nullptr;
    run.failed = false;
    run.depth = 0;
    run.groups_read = false;
    run.groups.clear();
    std::string_view name = current_applet ? current_applet : "test";
    const char* closing = name == "[" ? "]" : name == "[[" ? "]]" : nullptr;
    if (closing) {
        if (argc < 2 || strcmp(argv[argc - 1], closing) != 0) {
            report_error("missing %s", closing);
            return 2;
        }
        // Drops the closing word so that the parser does not see it.
        argc--;
    }
    // No expression at all is false without a message, for [ ] as well as for test.
    if (argc < 2) return 1;
    run.words = argv + 1;
    run.end = argv + argc;
    bool result = or_expression();
    // Words left after a complete expression are an error: [ a b ] takes "a" and reports "b".
    if (!run.failed && ahead(0)) {
        report_error("%s: unknown operand", ahead(0));
        run.failed = true;
    }
    if (run.failed) return 2;
    return result ? 0 : 1;
}
