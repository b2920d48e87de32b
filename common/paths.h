// Path-name helpers.
#pragma once

// New text: dir, "/" unless dir ends in one, name without its leading slashes.
char* join_path(const char* dir, const char* name);
// Null for "." and "..", else join_path.
char* join_subpath(const char* dir, const char* name);
const char* path_basename(const char* path);
char* path_basename(char* path);
// Like path_basename, but "/" is returned whole.
const char* last_path_component(const char* path);
char* last_path_component(char* path);
// Strips trailing slashes in place (never the first character) first.
char* last_path_component_stripped(char* path);
const char* ends_with_char(const char* text, char c);

// New text naming what path finally designates after at most 20 links;
// null on a loop or a failure other than "not a link" or "no such file".
char* follow_links_alloc(const char* path);
// realpath into new memory.
char* canonical_path_alloc(const char* path);
// Drops "." and empty components and resolves ".." textually (never above
// the start), in place; keeps a leading "/", leaves no trailing one.
void normalize_path(char* path);
// The same after making a relative path absolute; null when the current
// directory cannot be found (already reported).
char* normalize_path_absolute_alloc(const char* path);
// Past a leading "/dev/", else the text itself.
const char* skip_dev_prefix(const char* path);
