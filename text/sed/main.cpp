// sed: the entry, option handling and in-place editing.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/options.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/wrappers.h"
#include "text/line_reader.h"
#include "text/sed/sed.h"

constexpr char sed_spec[] = "i::rne:f:Es";
constexpr uint32_t SED_IN_PLACE = option_bit(sed_spec, 'i');
constexpr uint32_t SED_R = option_bit(sed_spec, 'r');
constexpr uint32_t SED_EXTENDED = option_bit(sed_spec, 'E');
constexpr uint32_t SED_SEPARATE = option_bit(sed_spec, 's');

// The in-place copy being written: removed on exit and on the signals that
// end a run, so no stray copy is left beside the file.
static char* volatile temp_name;
static constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

static void remove_temp_file() {
    if (temp_name) unlink(temp_name);
}

static void remove_temp_file_and_die(int signal_number) {
    remove_temp_file();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

static void catch_cleanup_signals() {
    for (int s : cleanup_signals) {
        struct sigaction old;
        sigaction(s, nullptr, &old);
        // A signal ignored by whoever started sed stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = remove_temp_file_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
}

// Holds the cleanup signals back while the temporary's name changes hands.
struct blocked_signals {
    sigset_t old;
    blocked_signals() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : cleanup_signals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~blocked_signals() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

static void read_script_file(const char* name) {
    int fd = strcmp(name, "-") == 0 ? STDIN_FILENO : open(name, O_RDONLY);
    if (fd < 0) die_errno("can't open '%s'", name);
    line_reader reader;
    line_reader_open(&reader, fd);
    std::string_view line;
    while (line_reader_next(&reader, '\n', &line, nullptr)) parse_script_line(std::string(line).c_str());
    if (reader.failed) die_errno("can't open '%s'", name);
    line_reader_close(&reader);
    close_input(fd);
}

// -iSUFFIX: the name plus the suffix; a suffix with "*" in it is a pattern
// in which each "*" stands for the file's own name, in the file's directory.
static std::string backup_name(const char* name, const char* suffix) {
    if (!strchr(suffix, '*')) return std::string(name) + suffix;
    const char* slash = strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    std::string backup = slash ? std::string(name, static_cast<size_t>(base - name)) : "";
    for (const char* p = suffix; *p; p++) {
        if (*p == '*') backup += base;
        else backup += *p;
    }
    return backup;
}

// The backup keeps the original under its new name by a second link, so
// the file's own name never stands empty; where links cannot be made it is
// renamed, and the edited copy takes the name right after.
static void make_backup(const char* name, const std::string& backup) {
    if (unlink(backup.c_str()) != 0 && errno != ENOENT) die_errno("can't create backup '%s'", backup.c_str());
    if (link(name, backup.c_str()) == 0) return;
    if (rename(name, backup.c_str()) != 0) die_errno("can't create backup '%s'", backup.c_str());
}

// Runs the script over one file on its own: its own line numbers and "$".
static void process_alone(int input_fd, const char* name) {
    sed.line_number = 0;
    queue_input(input_fd, name);
    process_input();
    restore_begin_lines();
}

// Writes the edited copy beside the file and renames it over the file only
// once it is completely written.
static void edit_in_place(const char* name, int input_fd, const char* suffix) {
    struct stat st;
    checked_fstat(input_fd, &st, name);
    char* temp = checked_asprintf("%sXXXXXX", name);
    int fd;
    {
        blocked_signals held;
        fd = mkstemp(temp);
        if (fd >= 0) temp_name = temp;
    }
    if (fd < 0) {
        // The template as asked for, not what mkstemp left in it.
        int saved = errno;
        snprintf(temp + strlen(name), 7, "XXXXXX");
        errno = saved;
        die_errno("can't create temp file '%s'", temp);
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
    sed.out = &output;
    process_alone(input_fd, name);
    // A copy made from an input that could not be read whole must not replace it.
    if (sed.input_failed) fatal_exit();
    bool failed = fflush(out) != 0 || ferror(out);
    failed |= fsync(fd) != 0 && errno != EINVAL && errno != EROFS;
    failed |= fclose(out) != 0;
    if (failed) die_write_error();
    if (suffix && *suffix) make_backup(name, backup_name(name, suffix));
    {
        blocked_signals held;
        if (rename(temp, name) != 0) die_errno("can't move '%s' to '%s'", temp, name);
        temp_name = nullptr;
    }
    free(temp);
    sed.out = &sed_stdout;
}

int sed_main(int, char** argv) {
    if (argv[1] && strcmp(argv[1], "--version") == 0) {
        puts("This is not GNU sed version 4.0");
        flush_stdout_checked_and_exit(0);
    }
    text_list* scripts = nullptr;
    text_list* script_files = nullptr;
    char* suffix = nullptr;
    int quiet_count = 0;
    option_rules = "e::f::nn";
    option_long_names = "iin-place\0rregexp-extended\0nquiet\0nsilent\0eexpression\0ffile\0sseparate\0";
    uint32_t opts = parse_options(argv, sed_spec, &suffix, &scripts, &script_files, &quiet_count);
    sed.quiet = quiet_count;
    if (opts & (SED_R | SED_EXTENDED)) sed.regex_flags |= REG_EXTENDED;
    bool in_place = opts & SED_IN_PLACE;
    bool separate = in_place || (opts & SED_SEPARATE);
    if (in_place) {
        atexit(remove_temp_file);
        catch_cleanup_signals();
    }

    argv += optind;
    for (text_list* s = scripts; s; s = s->next) parse_script_text(s->text);
    for (text_list* f = script_files; f; f = f->next) read_script_file(f->text);
    if (!scripts && !script_files) {
        if (!*argv) show_usage_and_exit();
        parse_script_text(*argv++);
    }
    finish_script();

    sed.out = &sed_stdout;
    int status = 0;
    if (!*argv) {
        if (in_place) die("%s requires an argument", "-i");
        queue_input(STDIN_FILENO, "stdin");
    }
    for (; *argv && !sed.quit; argv++) {
        if (!in_place && strcmp(*argv, "-") == 0) {
            // Standard input is one more file of the stream: "$" is still
            // the last line of the last one.
            if (separate) process_alone(STDIN_FILENO, "stdin");
            else queue_input(STDIN_FILENO, "stdin");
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
        if (in_place) edit_in_place(*argv, fd, suffix);
        else if (separate) process_alone(fd, *argv);
        else queue_input(fd, *argv);
    }
    process_input();
    flush_write_files();
    if (fflush(stdout) != 0 || ferror(stdout)) die_write_error();
    return sed.input_failed ? 1 : status;
}
