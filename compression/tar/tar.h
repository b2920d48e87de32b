// tar: the archive reader, extraction and creation.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// One member as read from its header; reused for every member. An empty
// text is a field the header left empty.
struct member_header {
    std::string name;
    std::string link_target;
    std::string user_name;
    std::string group_name;
    uint64_t size;
    uid_t uid;
    gid_t gid;
    mode_t mode;  // file type and permission bits
    int64_t mtime;
    long mtime_nsec;  // from a pax header; 0 otherwise
    bool has_atime;   // only pax headers record the access time
    int64_t atime;
    long atime_nsec;
    dev_t device;
};

// What pax records and GNU long-name members say about the next member
// (or, from a global header, about every member after it). `set` has one
// bit per field present.
struct header_override {
    unsigned set;
    std::string path;
    std::string link_path;
    std::string user_name;
    std::string group_name;
    uint64_t size;
    int64_t mtime;
    long mtime_nsec;
    int64_t atime;
    long atime_nsec;
    uint64_t uid;
    uint64_t gid;
};

// Reader flags.
enum : unsigned {
    EXTRACT_RESTORE_TIME = 0x1,
    EXTRACT_MAKE_PARENTS = 0x2,
    EXTRACT_REPLACE = 0x4,
    EXTRACT_KEEP_OWNER = 0x20,  // do not restore the owner
    EXTRACT_KEEP_MODE = 0x40,   // do not chmod to the header's mode
};

struct archive_reader;
using header_action = void(const member_header& header);
using data_action = void(archive_reader& reader);
using skip_operation = void(int fd, uint64_t size);

// An accept pattern, and whether any member matched it.
struct accept_pattern {
    std::string text;
    bool matched;
};

struct archive_reader {
    unsigned flags;
    int fd;
    bool (*filter)(archive_reader& reader);  // true: wanted
    std::vector<accept_pattern> accept;
    member_header header;
    header_action* on_header;
    data_action* on_data;
    skip_operation* skip;
    uint64_t offset;
    bool end_marker;
    bool started;  // the first block was read: gzip is detected there only
    header_override next;
    header_override global;
    bool failed;  // a member was reported and left out: the run fails at its end
};

// 0: a member was handled; 1: end of the archive.
int read_member_header(archive_reader& reader);
bool name_filter(archive_reader& reader);
void list_member_name(const member_header& header);
void list_member_long(const member_header& header);
void skip_member_data(archive_reader& reader);
void copy_member_to_stdout(archive_reader& reader);
void extract_member(archive_reader& reader);
// Sets the times of the extracted directories, once nothing more is
// written into them.
void finish_extraction();
void skip_by_seek(int fd, uint64_t size);
void skip_by_read(int fd, uint64_t size);

// Moves the name past leading "/", "../" and everything up to a "/../"
// (and a final ".."), reporting what was dropped once per run.
void drop_unsafe_leading_path(std::string& name);

// Numeric header fields: octal text in width - 1 digits and a NUL, or base
// 256 (top bit of the first byte set) for what does not fit.
void put_number_field(char* field, unsigned width, uint64_t value);
// Dies with "corrupted octal value in tar header" on anything else.
uint64_t parse_number_field(const unsigned char* field, unsigned width);

// Copies exactly size bytes ("short read" when the source ends early).
void copy_exact_or_die(int source, int destination, uint64_t size);

int create_archive(int fd, int verbosity, bool follow_links, char** operands, bool compress);
