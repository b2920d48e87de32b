// Decoding of a whole bzip2 stream held in memory.
#pragma once
#include <cstddef>

// Unpacks stream (starting "BZh") into out, which holds *out_size bytes;
// stores the unpacked size there. False when the stream is damaged, does
// not fit, or memory runs out.
bool bzip2_unpack(const unsigned char* stream, size_t size, char* out, size_t* out_size);
