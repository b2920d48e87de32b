// Reading and writing gzip data: the stream transforms, the per-file driver
// shared by gzip, gunzip and zcat, and the services through which other
// applets read compressed input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "common/options.h"

struct unpack_info {
    bool check_magic;  // the transform reads and checks the magic bytes itself
    uint32_t mtime;    // from the member header; 0: not known
    // Set by gunzip_stream, for the listing and for what follows the data:
    uint32_t members;       // members decoded
    uint32_t header_bytes;  // the first member's header, magic included
    uint32_t crc;           // CRC-32 and length of the last member, from its trailer
    uint32_t size;
    unsigned after_members;  // AFTER_* bits for the bytes read beyond the last member
};
enum : unsigned { AFTER_ZEROS = 1, AFTER_GARBAGE = 2 };

// From one descriptor to another; 0 on success, -1 on failure (reported).
using stream_transform = int(unpack_info* info, int source, int destination);

// Returns the output name for an input name, or an empty text when the
// name is unsuitable.
using make_output_name = std::string(const char* name, const char* suffix);

constexpr uint16_t gzip_magic = 0x8b1f;

int gunzip_stream(unpack_info* info, int source, int destination);
// gzip -d and -t run the gunzip entry on their own arguments.
int gunzip_main(int argc, char** argv);
int compress_gz_stream(unpack_info* info, int source, int destination);
int expect_magic(unpack_info* info, int source, uint16_t magic);

// The options of gzip, gunzip and zcat, one set for all three since gzip -d
// and -t hand their arguments to gunzip. -v and -N (but with -l), -d for
// gunzip, -n and the levels change nothing.
constexpr char gzip_options[] = "cfvdtqlkS:nN123456789";
constexpr uint32_t CONVERT_TO_STDOUT = option_bit(gzip_options, 'c');
constexpr uint32_t CONVERT_FORCE = option_bit(gzip_options, 'f');
constexpr uint32_t CONVERT_VERBOSE = option_bit(gzip_options, 'v');
constexpr uint32_t CONVERT_DECOMPRESS = option_bit(gzip_options, 'd');
constexpr uint32_t CONVERT_TEST = option_bit(gzip_options, 't');
constexpr uint32_t CONVERT_QUIET = option_bit(gzip_options, 'q');
constexpr uint32_t CONVERT_LIST = option_bit(gzip_options, 'l');
constexpr uint32_t CONVERT_KEEP = option_bit(gzip_options, 'k');
constexpr uint32_t CONVERT_NAME = option_bit(gzip_options, 'N');
// Parses the options above (long names included) into option_flags; the
// -S suffix, or null.
const char* parse_gzip_options(char** argv);
// Runs TRANSFORM over each operand (standard input without operands) with
// the settings in option_flags; SUFFIX (gzip's, or -S) goes to the name
// maker. Returns the exit status: 1 after an error, else 2 after a
// warning, else 0.
int convert_files(char** operands, stream_transform* transform, make_output_name* name_maker, const char* suffix);
std::string gunzip_output_name(const char* name, const char* suffix);

// A child decodes `fd` into a pipe that then takes the number `fd`.
void start_unpack_child(int fd, bool check_magic, stream_transform* transform);
// The same for input of which the first LENGTH bytes were already read
// into PREFIX: the child decodes them and then the rest of fd.
void start_unpack_child_after(int fd, const void* prefix, size_t length, stream_transform* transform);
// Pid of the last child of start_unpack_child, 0 when none is running.
extern pid_t unpack_child_pid;
// Waits for that child: true when it ended with status 0 (or there was none).
bool unpack_child_succeeded();
// 0: gzip data, now decoded through a child; 1: not gzip, fd rewound.
int setup_gz_input(int fd, bool must_be_gzip);
// Negative result of open on failure (no message).
int open_maybe_gzipped(const char* path);
// Whole file (at most *size_limit bytes; the size read is stored back), or
// null when it cannot be opened, read or decoded.
char* read_maybe_gzipped_file(const char* path, size_t* size_limit);

// CRC-32 tables: reflected 0xEDB88320 (gzip), or most significant bit first.
uint32_t* make_crc32_table(uint32_t* table, bool msb_first);
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t length, const uint32_t* table);
// The reflected CRC-32 eight bytes at a time; same results as crc32_update
// with the reflected table.
uint32_t crc32_update_fast(uint32_t crc, const void* bytes, size_t length);
