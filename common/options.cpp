#include "common/options.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "common/numbers.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/wrappers.h"

uint64_t option_flags;
const char* option_rules;
const char* option_long_names;

// Moves head along the addresses of the next fields, so an empty list needs no special case. The
// zeroed node ends the list, and text is stored without a copy.
void text_list_append(text_list** head, char* text) {
    while (*head) head = &(*head)->next;
    *head = static_cast<text_list*>(checked_zalloc(sizeof(text_list)));
    (*head)->text = text;
}

void text_list_push(text_list** head, char* text) {
    text_list* node = static_cast<text_list*>(checked_zalloc(sizeof(text_list)));
    node->next = *head;
    node->text = text;
    *head = node;
}

// The node is freed but its text passes to the caller; an empty list gives null.
char* text_list_pop(text_list** head) {
    text_list* node = *head;
    if (!node) return nullptr;
    char* text = node->text;
    *head = node->next;
    free(node);
    return text;
}

// With free_text null the texts are left alone, which suits lists filled by parse_options, whose
// texts point into argv.
void text_list_free(text_list* head, void (*free_text)(void*)) {
    while (head) {
        text_list* next = head->next;
        if (free_text) free_text(head->text);
        free(head);
        head = next;
    }
}

namespace {

enum class argument_kind : uint8_t { text, list, integer };

struct option_record {
    char letter;
    argument_kind kind;
    uint64_t set_mask;
    uint64_t clear_mask;
    uint64_t conflict_mask;
    uint64_t requires_mask;
    void* output;
    int* counter;
};

struct option_table {
    option_record records[64];
    int count = 0;

    option_record* find(int letter) {
        for (int i = 0; i < count; i++)
            if (records[i].letter == letter) return &records[i];
        return nullptr;
    }
};

// "-N": at least, "?N": at most, "=N": exactly N operands.
struct operand_limits {
    int minimum = 0;
    int maximum = -1;
};

char* with_dash(const char* arg) { return checked_asprintf("-%s", arg); }

}  // namespace

uint64_t parse_options(char** argv, const char* spec, ...) {
    va_list outputs;
    va_start(outputs, spec);
    int argc = 0;
    while (argv[argc]) argc++;

    option_table table;
    const char* p = spec;
    if (*p == '+') p++;
    while (*p && table.count < 64) {
        option_record& record = table.records[table.count];
        record = {};
        record.letter = *p++;
        record.set_mask = uint64_t{1} << table.count;
        if (*p == ':') {
            record.output = va_arg(outputs, void*);
            while (*p == ':') p++;
        }
        table.count++;
    }

    uint64_t at_least_one = 0;
    operand_limits limits;
    bool dash_first = false, dash_all = false;
    const char* rule = option_rules;
    option_rules = nullptr;
    while (rule && *rule) {
        if (*rule == ':') {
            rule++;
            continue;
        }
        const char* end = strchrnul(rule, ':');
        char first = rule[0];
        if (first == '-' || first == '?' || first == '=') {
            // The character after the first decides: a digit is a count,
            // and for "-" a second "-" is the first-argument form.
            bool digit = rule[1] >= '0' && rule[1] <= '9';
            if (first == '-' && digit) limits.minimum = rule[1] - '0';
            else if (first == '?' && digit) limits.maximum = rule[1] - '0';
            else if (first == '=' && digit) limits.minimum = limits.maximum = rule[1] - '0';
            else if (first == '-' && rule[1] == '-') dash_first = true;
            else if (first == '-') dash_all = true;
            rule = end;
            continue;
        }
        option_record* target = table.find(static_cast<unsigned char>(first));
        if (!target) die("NO OPT %c!", first);
        uint64_t own_bit = uint64_t{1} << (target - table.records);
        if (end == rule + 1 && end[0] == ':' && end[1] == ':') {
            target->kind = argument_kind::list;
            rule = end + 2;
            continue;
        }
        if (end == rule + 1) {
            at_least_one |= own_bit;
            rule = end;
            continue;
        }
        const char* g = rule + 1;
        if (*g == '+') {
            target->kind = argument_kind::integer;
            g++;
        } else if (*g == first) {
            target->counter = va_arg(outputs, int*);
            g++;
        }
        uint64_t* mask = &target->set_mask;
        for (; g < end; g++) {
            if (*g == '-') {
                mask = g[-1] == '-' ? &target->conflict_mask : &target->clear_mask;
            } else if (*g == '?') {
                mask = &target->requires_mask;
            } else if (option_record* other = table.find(static_cast<unsigned char>(*g))) {
                *mask |= uint64_t{1} << (other - table.records);
            }
        }
        rule = end;
    }

    if (dash_first && argv[0] && argv[1] && argv[1][0] && argv[1][0] != '-') argv[1] = with_dash(argv[1]);
    if (dash_all)
        for (int i = 1; i < argc; i++)
            if (argv[i][0] && argv[i][0] != '-') argv[i] = with_dash(argv[i]);

    // getopt_long only when asked: plain getopt keeps the classic message
    // for a stray "--word".
    struct option long_options[33];
    int long_count = 0;
    for (const char* entry = option_long_names; entry && *entry && long_count < 32; entry += strlen(entry) + 1) {
        const option_record* record = table.find(static_cast<unsigned char>(entry[0]));
        if (!record) die("NO OPT %c!", entry[0]);
        const char* letter_in_spec = strchr(spec, entry[0]);
        int has_arg = no_argument;
        if (letter_in_spec[1] == ':') has_arg = letter_in_spec[2] == ':' ? optional_argument : required_argument;
        long_options[long_count++] = {entry + 1, has_arg, nullptr, entry[0]};
    }
    long_options[long_count] = {};
    option_long_names = nullptr;

    uint64_t flags = 0;
    optind = 0;
    int c;
    while ((c = long_count ? getopt_long(argc, argv, spec, long_options, nullptr) : getopt(argc, argv, spec)) != -1) {
        option_record* record = c == '?' ? nullptr : table.find(c);
        if (!record || (flags & record->conflict_mask)) show_usage_and_exit();
        if (record->counter) (*record->counter)++;
        if (optarg && record->output) {
            if (record->kind == argument_kind::list) text_list_append(static_cast<text_list**>(record->output), optarg);
            else if (record->kind == argument_kind::integer)
                *static_cast<unsigned*>(record->output) = parse_nonnegative_int(optarg);
            else *static_cast<char**>(record->output) = optarg;
        }
        uint64_t toggled = record->set_mask & record->clear_mask;
        flags ^= toggled;
        flags |= record->set_mask & ~toggled;
        flags &= ~(record->clear_mask & ~toggled);
    }
    va_end(outputs);

    for (int i = 0; i < table.count; i++) {
        const option_record& record = table.records[i];
        if (record.requires_mask && (flags & (uint64_t{1} << i)) && !(flags & record.requires_mask))
            show_usage_and_exit();
    }
    if (at_least_one && !(flags & at_least_one)) show_usage_and_exit();
    int operands = argc - optind;
    if (operands < limits.minimum || (limits.maximum >= 0 && operands > limits.maximum)) show_usage_and_exit();
    option_flags = flags;
    return flags;
}
