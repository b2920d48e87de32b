// du: disk usage of trees, in 512-byte units unless told otherwise.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/inode_table.h"
#include "common/numbers.h"
#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

constexpr char du_spec[] = "aHkLsxd:lchm";
constexpr uint32_t DU_A = option_bit(du_spec, 'a'), DU_BIG_H = option_bit(du_spec, 'H'),
                   DU_K = option_bit(du_spec, 'k'), DU_L = option_bit(du_spec, 'L'), DU_S = option_bit(du_spec, 's'),
                   DU_X = option_bit(du_spec, 'x'), DU_D = option_bit(du_spec, 'd'),
                   DU_LINKS = option_bit(du_spec, 'l'), DU_C = option_bit(du_spec, 'c'),
                   DU_H = option_bit(du_spec, 'h'), DU_M = option_bit(du_spec, 'm');

struct directory_id {
    dev_t device;
    ino_t inode;
};

struct {
    uint32_t opts;
    unsigned long unit;
    int max_print_depth;
    int follow_depth;  // links are followed below this depth
    dev_t top_device;
    int status;
    // The directories being measured, outermost first: a followed link back
    // to one of them would be measured forever.
    std::vector<directory_id> ancestors;
} du;

bool seen_above(const struct stat& st) {
    for (const directory_id& above : du.ancestors)
        if (above.device == st.st_dev && above.inode == st.st_ino) return true;
    return false;
}

void print_size(uint64_t blocks, const char* path) { printf("%s\t%s\n", format_size(blocks, 512, du.unit), path); }

// Size of name within parent_fd, in 512-byte blocks; path is its full name,
// grown and cut back in place as the walk goes down and up. Entries are
// examined relative to their directory so long paths cost nothing extra.
uint64_t measure(int parent_fd, const char* name, std::string& path, int depth) {
    struct stat st;
    if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        report_error_text(path.c_str());
        du.status = 1;
        return 0;
    }
    if (du.opts & DU_X) {
        if (depth == 0) du.top_device = st.st_dev;
        else if (st.st_dev != du.top_device) return 0;
    }
    bool followed = false;
    if (S_ISLNK(st.st_mode) && depth < du.follow_depth) {
        if (fstatat(parent_fd, name, &st, 0) != 0) {
            report_error_text(path.c_str());
            du.status = 1;
            return 0;
        }
        // -H (depth 1) follows the command-line link only, never the links
        // met inside the tree it leads to.
        followed = true;
    }
    if (S_ISDIR(st.st_mode) && seen_above(st)) {
        report_error("file system loop detected at '%s'", path.c_str());
        du.status = 1;
        return 0;
    }
    if (!(du.opts & DU_LINKS) && st.st_nlink > 1) {
        if (inode_table_find(&st)) return 0;
        inode_table_add(&st, nullptr);
    }
    uint64_t size = static_cast<uint64_t>(st.st_blocks);
    if (S_ISDIR(st.st_mode)) {
        int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followed ? 0 : O_NOFOLLOW));
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!dir) {
            report_error_errno("can't open '%s'", path.c_str());
            if (fd >= 0) close(fd);
            du.status = 1;
            return size;
        }
        size_t length = path.size();
        du.ancestors.push_back({st.st_dev, st.st_ino});
        while (struct dirent* entry = readdir(dir)) {
            const char* n = entry->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            if (path.empty() || path.back() != '/') path += '/';
            path += n;
            size += measure(dirfd(dir), n, path, depth + 1);
            path.resize(length);
        }
        du.ancestors.pop_back();
        closedir(dir);
    } else if (depth > 0 && !(du.opts & DU_A)) {
        return size;
    }
    if (depth <= du.max_print_depth) print_size(size, path.c_str());
    return size;
}

}  // namespace

int du_main(int, char** argv) {
    unsigned depth_arg = 0;
    option_rules = "h-km:k-hm:m-hk:H-L:L-H:s-d:d-s:d+";
    du.opts = parse_options(argv, du_spec, &depth_arg);
    du.unit = 512;
    if (du.opts & DU_H) du.unit = 0;
    if (du.opts & DU_M) du.unit = 1048576;
    if (du.opts & DU_K) du.unit = 1024;
    du.max_print_depth = INT_MAX;
    if (du.opts & DU_D) du.max_print_depth = static_cast<int>(depth_arg > INT_MAX ? INT_MAX : depth_arg);
    if (du.opts & DU_S) du.max_print_depth = 0;
    int follow = 0;
    if (du.opts & DU_BIG_H) follow = 1;
    if (du.opts & DU_L) follow = INT_MAX;
    argv += optind;
    static char dot[] = ".";
    static char* default_operands[] = {dot, nullptr};
    if (!*argv) {
        argv = default_operands;
        if (follow == 1) follow = 0;
    }
    uint64_t total = 0;
    for (; *argv; argv++) {
        du.follow_depth = follow;
        std::string path = *argv;
        total += measure(AT_FDCWD, *argv, path, 0);
        inode_table_reset();
    }
    if (du.opts & DU_C) print_size(total, "total");
    flush_stdout_checked_and_exit(du.status);
}
