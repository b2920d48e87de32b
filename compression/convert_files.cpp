// The per-file driver of gzip, gunzip and zcat.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/options.h"
#include "compression/gzip_io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// Opens path onto descriptor target; false (reported) on failure.
bool open_onto(const char* path, int flags, mode_t mode, int target) {
    int fd = open(path, flags, mode);
    if (fd < 0) {
        report_error_errno("can't open '%s'", path);
        return false;
    }
    move_fd(fd, target);
    return true;
}

}  // namespace

char* gunzip_output_name(char* name, const char*) {
    char* dot = strrchr(name, '.');
    if (!dot) return nullptr;
    if (strcmp(dot + 1, "gz") == 0) {
        *dot = '\0';
        return name;
    }
    if (strcmp(dot + 1, "tgz") == 0) {
        char* copy = checked_strdup(name);
        strcpy(copy + (dot - name) + 1, "tar");
        return copy;
    }
    return nullptr;
}

int convert_files(char** operands, stream_transform* transform, make_output_name* name_maker, const char* suffix) {
    const uint32_t flags = option_flags;
    int status = 0;
    for (char** operand = operands_or_standard_input(operands); *operand; operand++) {
        char* name = strcmp(*operand, "-") == 0 ? nullptr : *operand;
        struct stat st {};
        if (name) {
            if (stat(name, &st) != 0) {
                report_error_errno("%s", name);
                status = 1;
            }
            if (!open_onto(name, O_RDONLY, 0, 0)) {
                status = 1;
                continue;
            }
        }
        char* output_name = nullptr;
        if (flags & (CONVERT_TO_STDOUT | CONVERT_TEST)) {
            if ((flags & CONVERT_TEST) && !open_onto("/dev/null", O_WRONLY, 0, 1)) {
                status = 1;
                continue;
            }
            // From here on nothing is created, timestamped or removed.
            name = nullptr;
        } else if (name) {
            output_name = name_maker(name, suffix);
            if (!output_name) {
                report_error("%s: unknown suffix - ignored", name);
                status = 1;
                continue;
            }
            if (flags & CONVERT_FORCE) unlink(output_name);
            // Only the permission bits: never set-user-id or set-group-id.
            if (!open_onto(output_name, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777, 1)) {
                if (output_name != name) free(output_name);
                status = 1;
                continue;
            }
        }
        if (!(flags & CONVERT_FORCE) && isatty(0)) die("compressed data not read from terminal, use -f to force it");
        unpack_info info{};
        info.check_magic = true;
        int result = transform(&info, 0, 1);
        if (result < 0) status = 1;
        if (!(flags & CONVERT_TO_STDOUT)) checked_close(1);
        if (name) {
            // The output name may be the input name cut at its last dot.
            bool cut_in_place = output_name == name;
            const char* doomed = output_name;
            if (result == 0) {
                if (info.mtime) {
                    struct timeval times[2] = {{static_cast<time_t>(info.mtime), 0},
                                               {static_cast<time_t>(info.mtime), 0}};
                    utimes(output_name, times);
                }
                if (cut_in_place) name[strlen(name)] = '.';
                doomed = name;
            }
            if (unlink(doomed) != 0) die_errno("can't remove file '%s'", doomed);
            if (!cut_in_place) free(output_name);
        }
    }
    if (flags & CONVERT_TO_STDOUT) checked_close(1);
    return status;
}
