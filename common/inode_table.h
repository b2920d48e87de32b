// Table of seen (device, inode) pairs, each with a name; lives for the process.
#pragma once
#include <sys/stat.h>

// Name recorded for the stat's device and inode, or null.
const char* inode_table_find(const struct stat* st);
// Records the pair with a copy of name (null is taken as empty).
void inode_table_add(const struct stat* st, const char* name);
void inode_table_reset();
