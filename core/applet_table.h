// The applet table, generated at build time from core/applets.list.
#pragma once
#include <cstdint>

using applet_entry_function = int(int argc, char** argv);

extern const unsigned applet_count;
extern const char applet_name_text[];
extern const uint16_t applet_name_offsets[];
extern applet_entry_function* const applet_entries[];
// Two 4-bit indexes into install_dir_strings per byte, even applet low.
extern const uint8_t applet_install_dirs[];
extern const char* const install_dir_strings[3];
// bzip2 stream without its leading "BZ".
extern const unsigned char packed_usage_text[];
extern const unsigned packed_usage_size;
extern const unsigned unpacked_usage_size;

int lookup_applet(const char* name);
const char* applet_name(int index);
unsigned applet_install_dir(int index);
void run_applet_by_name(const char* name, char** argv);
[[noreturn]] void run_applet_by_index(int index, char** argv);
void multi_call_main(char** argv);
[[noreturn]] void show_usage_and_exit();
// Fills buffer (unpacked_usage_size + 1 bytes); false when out of memory.
bool unpack_usage_text(char* buffer);
int process_main(int argc, char** argv);
