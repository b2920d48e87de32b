#include "common/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/wrappers.h"

char* join_path(const char* dir, const char* name) {
    // A null or empty dir still gets the separator, so joining it with "a" gives "/a".
    if (!dir) dir = "";
    while (*name == '/') name++;
    const char* separator = ends_with_char(dir, '/') ? "" : "/";
    return checked_asprintf("%s%s%s", dir, separator, name);
}

char* join_subpath(const char* dir, const char* name) {
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return nullptr;
    return join_path(dir, name);
}

// A path ending in a slash gives an empty text: "a/b/" has nothing after its last slash.
const char* path_basename(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char* path_basename(char* path) { return const_cast<char*>(path_basename(const_cast<const char*>(path))); }

const char* last_path_component(const char* path) {
    if (strcmp(path, "/") == 0) return path;
    return path_basename(path);
}

char* last_path_component(char* path) { return const_cast<char*>(last_path_component(const_cast<const char*>(path))); }

// Changes the caller's text: "usr/lib//" is cut to "usr/lib" and gives "lib", while "//" becomes
// "/" and is returned whole.
char* last_path_component_stripped(char* path) {
    size_t len = strlen(path);
    while (len > 1 && path[len - 1] == '/') path[--len] = '\0';
    return last_path_component(path);
}

const char* ends_with_char(const char* text, char c) {
    if (!text || !*text) return nullptr;
    const char* last = text + strlen(text) - 1;
    return *last == c ? last : nullptr;
}

char* follow_links_alloc(const char* path) {
    char* current = checked_strdup(path);
    for (int followed = 0;; followed++) {
        char* target = read_link_alloc(current);
        if (!target) {
            // Not being a link, or not existing, ends the chain normally, so a file yet to be
            // created can be named too.
            if (errno == EINVAL || errno == ENOENT) return current;
            free(current);
            return nullptr;
        }
        if (followed == 20) {
            free(target);
            free(current);
            // Set after the frees, so that they cannot disturb the errno the caller sees.
            errno = ELOOP;
            return nullptr;
        }
        if (target[0] == '/') {
            free(current);
            current = target;
            continue;
        }
        *last_path_component_stripped(current) = '\0';
        // A relative target counts from the link's own directory: "/etc/a" has just been cut to
        // "/etc/", so a target "b" gives "/etc/b".
        char* next = checked_asprintf("%s%s", current, target);
        free(current);
        free(target);
        current = next;
    }
}

char* canonical_path_alloc(const char* path) { return realpath(path, nullptr); }

// The write position never passes the read position, which makes the in-place work possible.
// "/a/./b/../c/" becomes "/a/c", and a relative "a/.." becomes an empty text.
void normalize_path(char* path) {
    bool absolute = path[0] == '/';
    char* base = absolute ? path + 1 : path;
    char* out = base;
    const char* in = base;
    while (*in) {
        while (*in == '/') in++;
        if (!*in) break;
        const char* start = in;
        while (*in && *in != '/') in++;
        size_t length = static_cast<size_t>(in - start);
        if (length == 1 && start[0] == '.') continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            while (out > base && out[-1] != '/') out--;
            // Also drops the slash before the removed component: "a/b" was cut back to "a/" and
            // now becomes "a".
            if (out > base) out--;
            continue;
        }
        if (out > base) *out++ = '/';
        memmove(out, start, length);
        out += length;
    }
    *out = '\0';
}

char* normalize_path_absolute_alloc(const char* path) {
    char* absolute;
    if (path[0] == '/') {
        absolute = checked_strdup(path);
    } else {
        char* cwd = current_dir_alloc();
        if (!cwd) return nullptr;
        absolute = join_path(cwd, path);
        free(cwd);
    }
    normalize_path(absolute);
    return absolute;
}

const char* skip_dev_prefix(const char* path) { return strncmp(path, "/dev/", 5) == 0 ? path + 5 : path; }
