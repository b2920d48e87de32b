// chmod: change permission bits, with -R through the tree.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_tree.h"
#include "common/modes.h"
#include "common/options.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// The letter 001 is --reference, which has no short form.
constexpr char chmod_spec[] = "R\001:";
constexpr uint32_t CHMOD_R = option_bit(chmod_spec, 'R'), CHMOD_REFERENCE = option_bit(chmod_spec, '\001');

bool recursive;
// --reference: the permission bits of another file, instead of a mode text.
bool mode_from_reference;
mode_t reference_mode;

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
    if (mode_from_reference) mode = reference_mode;
    else if (!parse_mode(text, &mode)) die("invalid mode '%s'", text);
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
    char* reference = nullptr;
    option_rules = "-1";
    option_long_names = "\001reference\0";
    uint32_t opts = parse_options(argv, chmod_spec, &reference);
    if (hidden) hidden[0] = '-';
    recursive = opts & CHMOD_R;
    char** operands = argv + optind;
    char* text = nullptr;
    if (opts & CHMOD_REFERENCE) {
        struct stat st;
        checked_stat(reference, &st);
        mode_from_reference = true;
        reference_mode = st.st_mode & 07777;
    } else {
        if (!operands[1]) show_usage_and_exit();
        text = *operands++;
    }
    int status = 0;
    for (char** file = operands; *file; file++)
        if (!walk_tree(*file, recursive ? uint32_t{walk_recurse} : 0u, change_mode, change_mode, text, 0)) status = 1;
    return status;
}
