// lsof: the open files of every process.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

#include "common/process_scanner.h"
#include "core/io.h"
#include "core/wrappers.h"

// Walks the process scanner's records and, for each process but its own, reads the links in the fd
// directory under /proc and prints pid, executable and link target separated by tabs. The scanner
// takes the previous record back to give the next one, and null ends the loop. Processes whose
// directory cannot be opened are passed over without a message.
int lsof_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    unsigned own_pid = static_cast<unsigned>(getpid());
    process_record* record = nullptr;
    while ((record = process_scanner(record, WANT_PID | WANT_EXE)) != nullptr) {
        if (record->pid == own_pid) continue;
        char directory[40];
        snprintf(directory, sizeof directory, "/proc/%u/fd/", record->pid);
        DIR* stream = opendir(directory);
        if (!stream) continue;
        // File names may hold anything; none reaches the terminal raw.
        char* executable = checked_strdup(record->executable ? record->executable : "");
        make_printable(executable);
        while (struct dirent* entry = readdir(stream)) {
            // Leaves out "." and "..", which are directories; the descriptors themselves are
            // links.
            if (entry->d_type != DT_LNK) continue;
            char* path = checked_asprintf("%s%s", directory, entry->d_name);
            char* target = read_link_alloc(path);
            if (target) {
                make_printable(target);
                printf("%u\t%s\t%s\n", record->pid, executable, target);
                free(target);
            }
            free(path);
        }
        free(executable);
        closedir(stream);
    }
    check_stdout_or_die();
    return 0;
}
