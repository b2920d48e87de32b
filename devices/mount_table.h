// Pieces shared by mount and umount: option words, type lists, loop devices.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

inline constexpr char proc_mounts_path[] = "/proc/mounts";
inline constexpr char fstab_path[] = "/etc/fstab";
// Room for one table line: a source and a target of a full path each,
// escaped, and the options; a cut line would lose words or name the wrong place.
inline constexpr size_t mount_line_size = 65536;

// Only steer mount -a; never handed to the kernel.
inline constexpr uint32_t noauto_bit = 0x20000000;
inline constexpr uint32_t swap_bit = 0x40000000;

// Flags of the comma-separated words, starting from MS_SILENT; words not in
// the table are appended to *collected (when given), comma-separated.
uint32_t mount_options_to_flags(const char* text, char** collected);
// Appends to *text each word of more that it does not hold yet.
void add_mount_option_text(char** text, const char* more);
// No list matches all; a leading "no" negates the list.
bool match_type_list(const char* type, const char* list);

// *device: the device to use, or null to take the first free one (then set
// to new memory). Returns 0 when the file was attached, 1 when a device
// already held it at that offset, -1 with errno set on failure.
int setup_loop_device(char** device, const char* file, unsigned long long offset);
void release_loop_device(const char* device);
