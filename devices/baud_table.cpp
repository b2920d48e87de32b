/*
 * Translates between line rates and the codes the terminal interface uses for them, by linear
 * search of one constant table. Rates are squeezed into 16 bits when the table is built and
 * widened again for each comparison, so pack and unpack must stay exact inverses for every rate
 * listed.
 */
#include "devices/baud_table.h"

#include <cerrno>

#include "common/numbers.h"

// A large rate must be a multiple of 256 to survive: 38400 >> 8 is 150, stored as 0x8096, and 150
// << 8 is 38400 again.
static constexpr uint16_t pack(uint32_t rate) {
    return rate < 32768 ? static_cast<uint16_t>(rate) : static_cast<uint16_t>(0x8000 | (rate >> 8));
}

constexpr baud_entry baud_table[21] = {
    {0x0, pack(0)},         {0x1, pack(50)},        {0x2, pack(75)},        {0x3, pack(110)},
    {0x4, pack(134)},       {0x5, pack(150)},       {0x6, pack(200)},       {0x7, pack(300)},
    {0x8, pack(600)},       {0x9, pack(1200)},      {0xA, pack(1800)},      {0xB, pack(2400)},
    {0xC, pack(4800)},      {0xD, pack(9600)},      {0xE, pack(19200)},     {0xF, pack(38400)},
    {0x1001, pack(57600)},  {0x1002, pack(115200)}, {0x1003, pack(230400)}, {0x1004, pack(460800)},
    {0x1007, pack(921600)},
};

static unsigned long unpack(uint16_t packed) {
    return (packed & 0x8000) ? static_cast<unsigned long>(packed & 0x7FFF) << 8 : packed;
}

int speed_code_for_value(const char* text) {
    int saved_errno = errno;
    uint32_t rate = scan_unsigned(text, nullptr, 10);
    bool bad = errno == ERANGE;
    errno = saved_errno;
    if (bad) return -1;
    for (const baud_entry& entry : baud_table)
        if (unpack(entry.packed_rate) == rate) return entry.code;
    return -1;
}

// A result of 0 is ambiguous: code 0 stands for rate 0, and an unknown code gives 0 too.
unsigned long speed_value_for_code(unsigned code) {
    for (const baud_entry& entry : baud_table)
        if (entry.code == code) return unpack(entry.packed_rate);
    return 0;
}
