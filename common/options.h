// Option parsing: one specification string per applet, over getopt.
#pragma once
#include <cstdint>

// Repeatable option arguments ("X::" rule), in command-line order.
struct text_list {
    text_list* next;
    char* text;
};

void text_list_append(text_list** head, char* text);
void text_list_push(text_list** head, char* text);
char* text_list_pop(text_list** head);
void text_list_free(text_list* head, void (*free_text)(void*));

// 64 bits: one per option letter, so an applet may have up to 64 letters;
// callers that keep the mask in 32 bits still get their first 32 letters.
extern uint64_t option_flags;
// Complementary rules for the next parse_options call; reset to null by it.
extern const char* option_rules;
// Long names for the next parse_options call; reset to null by it. A
// NUL-separated list ended by an empty string, each entry the option letter
// and then its long name: "Ccolor\0" makes --color the same as -C, with the
// letter's argument rule (":" needs --name=VALUE or --name VALUE, "::" takes
// only --name=VALUE). A letter may be a control character that no short
// option uses, for long options without a short form.
extern const char* option_long_names;

// Never defined: reaching it in a constant expression is a compile error.
uint64_t option_letter_not_in_specification();

// The mask bit parse_options sets for LETTER of SPEC: letters count in
// order, argument markers do not. Meant for constants, so that an unknown
// letter fails to compile:
//   constexpr char ls_spec[] = "Cadil1";  constexpr uint32_t LS_L = option_bit(ls_spec, 'l');
constexpr uint64_t option_bit(const char* spec, char letter) {
    const char* p = spec;
    if (*p == '+') p++;
    for (uint64_t bit = 0; *p; bit++) {
        if (*p == letter) return uint64_t{1} << bit;
        p++;
        while (*p == ':') p++;
    }
    return option_letter_not_in_specification();
}

// Returns the option mask; shows the usage and ends the applet on a usage
// error. Output pointers: one per option letter that takes an argument, in
// specification order (char** / text_list** / unsigned*), then one int* per
// counting rule ("vv"), in rule order. Operands start at argv[optind].
uint64_t parse_options(char** argv, const char* spec, ...);
