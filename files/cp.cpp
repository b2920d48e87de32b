// cp: copy files and trees through copy_tree.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_tree.h"
#include "common/options.h"
#include "common/paths.h"
#include "core/messages.h"

namespace {

constexpr char cp_spec[] = "pdRfilsLHarPvnu";
constexpr uint32_t CP_p = option_bit(cp_spec, 'p'), CP_d = option_bit(cp_spec, 'd'), CP_R = option_bit(cp_spec, 'R'),
                   CP_f = option_bit(cp_spec, 'f'), CP_i = option_bit(cp_spec, 'i'), CP_l = option_bit(cp_spec, 'l'),
                   CP_s = option_bit(cp_spec, 's'), CP_L = option_bit(cp_spec, 'L'), CP_H = option_bit(cp_spec, 'H'),
                   CP_n = option_bit(cp_spec, 'n'), CP_u = option_bit(cp_spec, 'u');
// The copy engine's flags are these option bits, -d turned into "dereference".
static_assert(CP_p == COPY_PRESERVE && CP_d == COPY_DEREFERENCE && CP_R == COPY_RECURSIVE && CP_f == COPY_FORCE &&
              CP_i == COPY_INTERACTIVE && CP_l == COPY_HARD_LINK && CP_s == COPY_SYMLINK &&
              CP_H == COPY_DEREFERENCE_TOP);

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
    // Past a file size limit a copy must fail and clean up, not die midway.
    signal(SIGXFSZ, SIG_IGN);
    // The last of -i and -n wins, and -n wins over -u.
    option_rules = "-2:l--s:s--l:Pd:rRd:Rd:apdR:n-i:i-n";
    uint32_t opts = parse_options(argv, cp_spec);
    // -d means "keep links"; the engine wants "dereference".
    uint32_t flags = (opts ^ CP_d) & (CP_p | CP_d | CP_R | CP_f | CP_i | CP_l | CP_s | CP_H);
    if (opts & CP_L) flags |= COPY_DEREFERENCE;
    if (opts & CP_n) flags |= COPY_NO_CLOBBER;
    else if (opts & CP_u) flags |= COPY_UPDATE;
    char** operands = argv + optind;
    int count = argc - optind;
    char* dest = operands[count - 1];
    int status = 0;

    if (count == 2) {
        bool follow = flags & (COPY_DEREFERENCE | COPY_DEREFERENCE_TOP);
        dest_kind source = classify(operands[0], follow);
        if (source == dest_kind::error) return 1;
        dest_kind target = classify(dest, true);
        if (target == dest_kind::error) return 1;
        if ((source != dest_kind::directory && target != dest_kind::directory) ||
            ((opts & CP_R) && source == dest_kind::directory && target == dest_kind::missing))
            return copy_tree(operands[0], dest, flags) < 0 ? 1 : 0;
    }
    for (int i = 0; i < count - 1; i++) {
        char* name = join_path(dest, last_path_component_stripped(operands[i]));
        if (copy_tree(operands[i], name, flags) < 0) status = 1;
        free(name);
    }
    return status;
}
