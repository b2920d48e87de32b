// chmod: change permission bits, with -R through the tree.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_tree.h"
#include "common/modes.h"
#include "common/options.h"
#include "core/messages.h"

namespace {

constexpr char chmod_spec[] = "R";
constexpr uint32_t CHMOD_R = option_bit(chmod_spec, 'R');

bool recursive;

int change_mode(const char* path, const struct stat* walked, void* user_data, int depth) {
    const char* text = static_cast<const char*>(user_data);
    struct stat st = *walked;
    if (depth == 0) {
        // A symbolic link named on the command line is followed.
        if (stat(path, &st) != 0) {
            report_error_text(path);
            return 0;
        }
    } else if (S_ISLNK(st.st_mode)) {
        return 1;
    }
    mode_t mode = st.st_mode;
    if (!parse_mode(text, &mode)) die("invalid mode '%s'", text);
    if (chmod(path, mode & 07777) == 0) return 1;
    // The walk names a failing directory itself when it recurses.
    if (!(recursive && S_ISDIR(walked->st_mode))) report_error_text(path);
    return 0;
}

}  // namespace

int chmod_main(int argc, char** argv) {
    // A mode such as "-x" would read as an option: hide its dash meanwhile.
    char* hidden = nullptr;
    for (int i = 1; i < argc; i++) {
        char* arg = argv[i];
        if (arg[0] != '-') break;
        if (arg[1] == '\0' || arg[1] == '-' || arg[1] == 'R') continue;
        hidden = arg;
        arg[0] = 'a';
        break;
    }
    option_rules = "-2";
    uint32_t opts = parse_options(argv, chmod_spec);
    if (hidden) hidden[0] = '-';
    recursive = opts & CHMOD_R;
    char** operands = argv + optind;
    char* text = operands[0];
    int status = 0;
    for (char** file = operands + 1; *file; file++)
        if (!walk_tree(*file, recursive ? uint32_t{walk_recurse} : 0u, change_mode, change_mode, text, 0)) status = 1;
    return status;
}
