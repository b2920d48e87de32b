// sed: the entry, option handling and in-place editing.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"
#include "text/sed/sed.h"

enum : uint32_t { SED_I = 1, SED_R = 2, SED_N = 4, SED_E = 8, SED_F = 16 };

static char* temp_name;  // the in-place copy being written, removed on exit

static void remove_temp_file() {
    if (temp_name) unlink(temp_name);
}

static void read_script_file(const char* name) {
    int fd = strcmp(name, "-") == 0 ? STDIN_FILENO : open(name, O_RDONLY);
    if (fd < 0) die_errno("can't open '%s'", name);
    line_reader reader;
    line_reader_open(&reader, fd);
    std::string_view line;
    while (line_reader_next(&reader, '\n', &line, nullptr)) parse_script_line(std::string(line).c_str());
    if (reader.failed) die_errno("can't open '%s'", name);
    line_reader_close(&reader);
    if (fd != STDIN_FILENO) close(fd);
}

// Writes the edited copy beside the file and renames it over the file only
// once it is completely written.
static void edit_in_place(const char* name, int input_fd) {
    struct stat st;
    checked_fstat(input_fd, &st, name);
    temp_name = checked_asprintf("%sXXXXXX", name);
    int fd = mkstemp(temp_name);
    if (fd < 0) {
        char* failed = temp_name;
        temp_name = nullptr;
        die_errno("can't create temp file '%s'", failed);
    }
    fchmod(fd, st.st_mode & 07777);
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Without the right to give the file away, keep at least the group.
        if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) errno = 0;
        fchmod(fd, st.st_mode & 0777);
    }
    FILE* out = fdopen(fd, "w");
    if (!out) die_out_of_memory();
    sed_output output = {out, '\n', nullptr, nullptr};
    sed_out = &output;
    reset_line_number();
    queue_input(input_fd);
    process_input();
    // A copy made from an input that could not be read whole must not replace it.
    if (sed_input_failed) fatal_exit();
    bool failed = fflush(out) != 0 || ferror(out);
    failed |= fsync(fd) != 0 && errno != EINVAL && errno != EROFS;
    failed |= fclose(out) != 0;
    if (failed) die_write_error();
    if (rename(temp_name, name) != 0) die_errno("can't move '%s' to '%s'", temp_name, name);
    free(temp_name);
    temp_name = nullptr;
    restore_begin_lines();
}

int sed_main(int, char** argv) {
    if (argv[1] && strcmp(argv[1], "--version") == 0) {
        puts("This is not GNU sed version 4.0");
        flush_stdout_checked_and_exit(0);
    }
    text_list* scripts = nullptr;
    text_list* script_files = nullptr;
    int quiet_count = 0;
    option_rules = "e::f::nn";
    uint32_t opts = parse_options(argv, "irne:f:", &scripts, &script_files, &quiet_count);
    sed_quiet = quiet_count;
    if (opts & SED_R) sed_regex_flags |= REG_EXTENDED;
    bool in_place = opts & SED_I;
    if (in_place) atexit(remove_temp_file);

    argv += optind;
    for (text_list* s = scripts; s; s = s->next) parse_script_text(s->text);
    for (text_list* f = script_files; f; f = f->next) read_script_file(f->text);
    if (!scripts && !script_files) {
        if (!*argv) show_usage_and_exit();
        parse_script_text(*argv++);
    }
    finish_script();

    sed_out = &sed_stdout;
    int status = 0;
    if (!*argv) {
        if (in_place) die("%s requires an argument", "-i");
        queue_input(STDIN_FILENO);
    }
    for (; *argv && !sed_quit; argv++) {
        if (!in_place && strcmp(*argv, "-") == 0) {
            queue_input(STDIN_FILENO);
            process_input();
            continue;
        }
        // Only a regular file can be replaced by its edited copy: renaming
        // one over a device or a FIFO would destroy it.
        struct stat st;
        if (in_place && stat(*argv, &st) == 0 && !S_ISREG(st.st_mode)) {
            report_error("couldn't edit %s: not a regular file", *argv);
            status = 1;
            continue;
        }
        int fd = open(*argv, O_RDONLY);
        if (fd < 0) {
            report_error_errno("%s", *argv);
            status = 1;
            continue;
        }
        if (in_place) edit_in_place(*argv, fd);
        else queue_input(fd);
    }
    sed_out = &sed_stdout;
    process_input();
    flush_write_files();
    if (fflush(stdout) != 0 || ferror(stdout)) die_write_error();
    return sed_input_failed ? 1 : status;
}
