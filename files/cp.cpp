// cp: copy files and trees through copy_tree.
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_tree.h"
#include "common/options.h"
#include "common/paths.h"
#include "core/messages.h"

namespace {

// Decides whether two operands mean a copy onto the exact destination name or a copy into a
// directory, then leaves the copying to copy_tree. The option bits double as copy_tree's flags
// after a small adjustment. With more than two operands nothing is classified here, and each
// source goes under the last operand by its own final name.
enum : uint32_t {
    CP_P = 0x1,
    CP_D = 0x2,
    CP_R = 0x4,
    CP_L_FOLLOW = 0x80,
    CP_H = 0x100,
};

// Missing, existing, or existing directory; -1 after a reported error.
enum class dest_kind { missing, exists, directory, error };

dest_kind classify(const char* path, bool follow) {
    struct stat st;
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
        if (errno == ENOENT) return dest_kind::missing;
        report_error_errno("can't stat '%s'", path);
        return dest_kind::error;
    }
    return S_ISDIR(st.st_mode) ? dest_kind::directory : dest_kind::exists;
}

}  // namespace

int cp_main(int argc, char** argv) {
    option_rules = "-2:l--s:s--l:Pd:rRd:Rd:apdR";
    uint32_t opts = parse_options(argv, "pdRfilsLHarPv");
    // -d means "keep links"; the engine wants "dereference".
    uint32_t flags = (opts ^ CP_D) & 0x17f;
    // The mask 0x17f drops bit 0x80, so CP_L_FOLLOW reaches the engine only through this flag.
    if (opts & CP_L_FOLLOW) flags |= COPY_DEREFERENCE;
    char** operands = argv + optind;
    int count = argc - optind;
    char* dest = operands[count - 1];
    int status = 0;

    if (count == 2) {
        bool follow = flags & (COPY_DEREFERENCE | COPY_DEREFERENCE_TOP);
        dest_kind source = classify(operands[0], follow);
        if (source == dest_kind::error) return 1;
        // The destination is followed, so a link to a directory counts as a directory and the copy
        // goes inside it.
        dest_kind target = classify(dest, true);
        if (target == dest_kind::error) return 1;
        if ((source != dest_kind::directory && target != dest_kind::directory) ||
            ((opts & CP_R) && source == dest_kind::directory && target == dest_kind::missing))
            return copy_tree(operands[0], dest, flags) < 0 ? 1 : 0;
    }
    for (int i = 0; i < count - 1; i++) {
        char* name = join_path(dest, last_path_component_stripped(operands[i]));
        // A failed operand sets the status, but the remaining ones are still tried.
        if (copy_tree(operands[i], name, flags) < 0) status = 1;
        free(name);
    }
    return status;
}
