// Permission modes: symbolic and octal mode texts, and ls-style mode text.
#pragma once
#include <sys/types.h>

// *mode holds the current mode on entry (its type bits decide "X"); true and
// the new mode stored, or false for bad syntax (*mode unchanged).
bool parse_mode(const char* text, mode_t* mode);

// Ten characters ("drwxr-xr-x") in a static buffer, overwritten by the next call.
const char* mode_text(mode_t mode);
