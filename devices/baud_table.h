// Terminal line speeds and their kernel codes, shared by the terminal tools.
#pragma once
#include <cstdint>

struct baud_entry {
    uint16_t code;
    // Rates of 32768 and more are kept divided by 256 with the top bit set.
    uint16_t packed_rate;
};

extern const baud_entry baud_table[21];

// The code for a decimal rate text, -1 when it is no number or no known rate.
int speed_code_for_value(const char* text);
// The rate of a code, 0 when the code is unknown.
unsigned long speed_value_for_code(unsigned code);
