// Copying whole inputs to standard output, for cat and the pagers.
#pragma once

// Copies each named input ("-" is standard input; none at all means standard
// input) to standard output; 1 if one could not be opened or copied.
int concatenate_files(char** names);
