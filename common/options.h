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

extern uint32_t option_flags;
// Complementary rules for the next parse_options call; reset to null by it.
extern const char* option_rules;

// Returns the option mask; shows the usage and ends the applet on a usage
// error. Output pointers: one per option letter that takes an argument, in
// specification order (char** / text_list** / unsigned*), then one int* per
// counting rule ("vv"), in rule order. Operands start at argv[optind].
uint32_t parse_options(char** argv, const char* spec, ...);
