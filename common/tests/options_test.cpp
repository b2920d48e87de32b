// parse_options: masks, outputs, rules and the usage exit.
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/options.h"
#include "core/messages.h"
#include "core/testing/runner.h"

namespace {

struct parse_case {
    const char* spec;
    const char* rules;
    std::vector<const char*> args;  // argv after argv[0]
    // "mask=..., a=... operands=..." printed by the child; when it fails, the
    // whole standard error if given.
    const char* expected;
    int status;
};

std::vector<char*> make_argv(const parse_case& c) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("true"));
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    return argv;
}

// Up to three argument-taking options, then up to two counters.
int parse_and_print(void* context) {
    const parse_case& c = *static_cast<const parse_case*>(context);
    current_applet = "true";
    std::vector<char*> argv = make_argv(c);
    // The outputs are passed as the parser takes them: text pointers for the
    // letters with ":", then the counters.
    char* texts[3] = {};
    int counts[5] = {};
    void* slots[5];
    int text_outputs = 0;
    for (const char* p = c.spec; *p; p++)
        if (p[1] == ':' && *p != ':') text_outputs++;
    for (int i = 0; i < 5; i++) slots[i] = i < text_outputs ? static_cast<void*>(&texts[i]) : &counts[i - text_outputs];
    option_rules = c.rules;
    uint64_t mask = parse_options(argv.data(), c.spec, slots[0], slots[1], slots[2], slots[3], slots[4]);
    printf("mask=%llx", static_cast<unsigned long long>(mask));
    for (int i = 0; i < text_outputs; i++)
        if (texts[i]) printf(" %d=%s", i + 1, texts[i]);
    for (int i = 0; i < 2; i++)
        if (counts[i]) printf(" c%d=%d", i + 1, counts[i]);
    for (int i = optind; argv[i]; i++) printf(" [%s]", argv[i]);
    printf("\n");
    return option_rules == nullptr && option_flags == mask ? 0 : 3;
}

const parse_case cases[] = {
    {"abc", nullptr, {"-a", "-c"}, "mask=5\n", 0},
    {"abc", nullptr, {"x", "-b", "y"}, "mask=2 [x] [y]\n", 0},  // operands move behind options
    {"+ab", nullptr, {"-a", "x", "-b"}, "mask=1 [x] [-b]\n", 0},
    {"a:b", nullptr, {"-a", "one", "-b", "-atwo"}, "mask=3 1=two\n", 0},
    {"C::b", nullptr, {"-C16", "-b"}, "mask=3 1=16\n", 0},
    {"C::b", nullptr, {"-C", "x"}, "mask=1 [x]\n", 0},         // optional argument only attached
    {"a:C::", nullptr, {"-a", "x", "-C"}, "mask=3 1=x\n", 0},  // an earlier argument is not taken for -C
    // ls-like: later of -t/-S wins, -l clears -C and -x.
    {"CtSlx", "t-S:S-t:l-xC", {"-t", "-S"}, "mask=4\n", 0},
    {"CtSlx", "t-S:S-t:l-xC", {"-S", "-t"}, "mask=2\n", 0},
    {"CtSlx", "t-S:S-t:l-xC", {"-C", "-x", "-l"}, "mask=8\n", 0},
    {"el", "el", {"-e"}, "mask=3\n", 0},              // implied
    {"ab", "a-b", {"-b", "-a"}, "mask=1\n", 0},       // cleared
    {"ab", "aab", {"-a", "-a"}, "mask=3 c1=2\n", 0},  // counter, then the group goes on
    {"ab", "ab-b", {"-a"}, "mask=3\n", 0},            // in both set and clear: toggled
    {"ab", "ab-b", {"-b", "-a"}, "mask=1\n", 0},
    {"vw", "vv:ww", {"-v", "-w", "-v"}, "mask=3 c1=2 c2=1\n", 0},
    {"txc", "--", {"tvx"}, "", 1},  // -v unknown after the dash is put in front
    {"txvf:", "--:t:x", {"xvf", "F", "name"}, "mask=e 1=F [name]\n", 0},
    {"Tlw", "-", {"l", "w"}, "mask=6\n", 0},
    {"Tlw", "-", {"l", "", "w"}, "mask=6 []\n", 0},  // an empty argument stays an operand
    {"tcx", "--x", {"tc", "x"}, "mask=3 [x]\n", 0},  // "--" then more: still the first argument only
    {"ctx", "c:t:x", {}, "", 1},
    {"ctx", "c:t:x:c--tx:t--cx:x--ct", {"-c", "-t"}, "", 1},
    {"ctx", "c:t:x:c--tx", {"-c", "-t"}, "mask=3\n", 0},  // only the later letter is checked
    {"ctx", "c:t:x:c--tx", {"-t", "-c"}, "", 1},
    {"ab", "a?b", {"-a"}, "", 1},
    {"ab", "a?b", {"-a", "-b"}, "mask=3\n", 0},
    {"a", "-2", {"x"}, "", 1},
    {"a", "-2", {"x", "y"}, "mask=0 [x] [y]\n", 0},
    {"a", "?1", {"x", "y"}, "", 1},
    {"a", "=1", {}, "", 1},
    {"a", "=1", {"-a", "z"}, "mask=1 [z]\n", 0},
    {"a", nullptr, {"-z"}, "", 1},
    {"a:", nullptr, {"-a"}, "", 1},
    {"abcd", "ab-c?d", {"-c", "-d", "-a"}, "mask=b\n", 0},  // one group, three targets
    {"abcd", "ab-c?d", {"-c", "-a"}, "", 1},
    {"ab", "az", {"-a"}, "mask=1\n", 0},  // an unknown letter inside a group is ignored
    {"abcdefghijklmnopqrstuvwxyzABCDEFG", nullptr, {"-F"}, "mask=80000000\n", 0},
    // Past 32 letters: the mask has 64 bits, and rules reach those letters too.
    {"abcdefghijklmnopqrstuvwxyzABCDEFG", nullptr, {"-G"}, "mask=100000000\n", 0},
    {"abcdefghijklmnopqrstuvwxyzABCDEFG", "G-a:aG", {"-a", "-G"}, "mask=100000000\n", 0},
    {"abcdefghijklmnopqrstuvwxyzABCDEFG", "G-a:aG", {"-G", "-a"}, "mask=100000001\n", 0},
    {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%&",
     nullptr,
     {"-%", "-a"},
     "mask=8000000000000001\n",
     0},
    // The 65th letter is not in the table.
    {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%&", nullptr, {"-&"}, "", 1},
    {"ab", "z", {}, "true: NO OPT z!\n", 1},  // a rule naming no option is the applet's own error
    {"ab", "a-b:z-a", {}, "true: NO OPT z!\n", 1},
};

void PrintTo(const parse_case& c, std::ostream* os) { *os << c.spec << " / " << (c.rules ? c.rules : "-"); }

class ParseOptions : public testing::TestWithParam<parse_case> {};

TEST_P(ParseOptions, Case) {
    const parse_case& c = GetParam();
    auto r = testkit::run_in_child(parse_and_print, const_cast<parse_case*>(&c));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 0) {
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
        if (*c.expected) {
            EXPECT_EQ(r.err, c.expected);
        }
    }
}

std::string case_name(const testing::TestParamInfo<parse_case>& info) { return "row" + std::to_string(info.index); }

INSTANTIATE_TEST_SUITE_P(Rows, ParseOptions, testing::ValuesIn(cases), case_name);

int list_and_integer(void*) {
    current_applet = "true";
    char* argv[] = {const_cast<char*>("true"),
                    const_cast<char*>("-eA"),
                    const_cast<char*>("-w"),
                    const_cast<char*>("100"),
                    const_cast<char*>("-e"),
                    const_cast<char*>("B"),
                    nullptr};
    text_list* scripts = nullptr;
    unsigned width = 0;
    option_rules = "e::w+";
    parse_options(argv, "e:w:", &scripts, &width);
    for (text_list* item = scripts; item; item = item->next) printf("%s,", item->text);
    printf("%u\n", width);
    // A second parse in the same process starts afresh.
    char* again[] = {const_cast<char*>("true"), const_cast<char*>("-w"), const_cast<char*>("7"), nullptr};
    char* text = nullptr;
    uint32_t mask = parse_options(again, "e:w:", &scripts, &text);
    printf("%x %s %d\n", mask, text, optind);
    return 0;
}

TEST(ParseOptionsOutputs, ListsKeepOrderIntegersConvertAndReentryWorks) {
    auto r = testkit::run_in_child(list_and_integer);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A,B,100\n2 7 3\n");
}

int bad_integer(void*) {
    current_applet = "ls";
    char* argv[] = {const_cast<char*>("ls"), const_cast<char*>("-w"), const_cast<char*>("abc"), nullptr};
    unsigned width = 0;
    option_rules = "w+";
    parse_options(argv, "w:", &width);
    return 0;
}

TEST(ParseOptionsOutputs, BadIntegerDies) {
    auto r = testkit::run_in_child(bad_integer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ls: invalid number 'abc'\n");
}

int usage_on_unknown(void*) {
    current_applet = "yes";
    exit_failure_code = 3;
    char* argv[] = {const_cast<char*>("yes"), const_cast<char*>("-q"), nullptr};
    parse_options(argv, "a");
    return 0;
}

TEST(ParseOptionsOutputs, UsageErrorPrintsGetoptMessageAndUsage) {
    auto r = testkit::run_in_child(usage_on_unknown);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "yes: invalid option -- 'q'\n"
              "Quorlin v1.20.0 (2022-04-20 14:54:07 EDT) multi-call binary.\n\nUsage: yes [STRING]\n\n");
}

int long_names(void*) {
    current_applet = "ls";
    char* argv[] = {const_cast<char*>("ls"),
                    const_cast<char*>("--color=never"),
                    const_cast<char*>("-a"),
                    const_cast<char*>("--width"),
                    const_cast<char*>("7"),
                    const_cast<char*>("--all"),
                    const_cast<char*>("--fast"),
                    const_cast<char*>("x"),
                    nullptr};
    char* color = nullptr;
    char* width = nullptr;
    option_long_names =
        "Ccolor\0wwidth\0aall\0\x01"
        "fast\0";
    uint32_t mask = parse_options(argv, "C::aw:\x01", &color, &width);
    printf("%x %s %s %s %d\n", mask, color, width, argv[optind], option_long_names == nullptr);
    // The names last for one call: the next parse refuses --all.
    char* again[] = {const_cast<char*>("ls"), const_cast<char*>("--all"), nullptr};
    parse_options(again, "a");
    return 0;
}

TEST(ParseOptionsOutputs, LongNamesStandForLettersForOneCall) {
    auto r = testkit::run_in_child(long_names);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "f never 7 x 1\n");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "ls: invalid option -- '-'");
}

TEST(ParseOptionsOutputs, OptionBitFollowsTheSpecificationOrder) {
    static_assert(option_bit("abc", 'a') == 1 && option_bit("abc", 'c') == 4);
    static_assert(option_bit("+x:y::z", 'z') == 4 && option_bit("x:y::z", 'y') == 2);
    static_assert(option_bit("Cadil1gnsxQAkcetuSXrvhT:w:", 'w') == 1u << 23);
    static_assert(option_bit("abcdefghijklmnopqrstuvwxyzABCDEFGH", 'H') == uint64_t{1} << 33);
}

TEST(TextList, AppendPushPopFree) {
    text_list* list = nullptr;
    text_list_append(&list, const_cast<char*>("b"));
    text_list_append(&list, const_cast<char*>("c"));
    text_list_push(&list, const_cast<char*>("a"));
    EXPECT_STREQ(text_list_pop(&list), "a");
    EXPECT_STREQ(text_list_pop(&list), "b");
    EXPECT_STREQ(list->text, "c");
    text_list_free(list, nullptr);
    text_list* empty = nullptr;
    EXPECT_EQ(text_list_pop(&empty), nullptr);
}

}  // namespace
