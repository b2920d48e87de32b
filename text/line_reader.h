// Buffered reading of delimited lines from a descriptor, shared by the filters.
// The buffer is managed by hand: it slides (begin/end) instead of shifting on
// every line, and a line of any length only doubles it.
#pragma once
#include <cstddef>
#include <string_view>

struct line_reader {
    int fd = -1;
    char* data = nullptr;
    size_t capacity = 0;
    size_t begin = 0;
    size_t end = 0;
    bool at_eof = false;
    bool failed = false;  // a read error ended the input; errno tells why
};

void line_reader_open(line_reader* reader, int fd);
void line_reader_close(line_reader* reader);
// The next line without its delimiter; false at the end of input. The text
// stays valid until the next call. *terminated tells whether the delimiter
// was there (a last line may lack it).
bool line_reader_next(line_reader* reader, char delimiter, std::string_view* line, bool* terminated);
// Reads more input behind what is buffered; false at end of input or error.
bool line_reader_fill(line_reader* reader);

// Whole input of a descriptor in new memory (NUL added, not counted); null
// after a read error.
char* read_whole_fd_alloc(int fd, size_t* size);
