// Pieces of the module tools that read no global state, shared with the tests.
#pragma once
#include <cstddef>

int module_main(int argc, char** argv);

// The kernel's module loading errors in words; other values: strerror.
const char* module_error_text(int error);
// New text: last path component cut before its last ".ko", '-' made '_'.
char* module_name_alloc(const char* path);
// From a whole module image (NUL after its size bytes): new texts with the
// aliases and exported symbols, and with the dependencies, blank-separated.
void scan_module_image(const char* image, size_t size, char** aliases, char** deps);
