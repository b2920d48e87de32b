// vi: reading and writing files, and the ":" commands.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io.h"
#include "core/wrappers.h"
#include "text/vi.h"

namespace vi {

long insert_file(const char* name, size_t position, bool update_readonly) {
    struct stat st;
    if (stat(name, &st) < 0) {
        set_error_status("\"%s\" %s", name, strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        set_error_status("\"%s\" Not a regular file", name);
        return -1;
    }
    if (position > editor.buffer.length) {
        set_error_status("Trying to insert file outside of memory");
        return -1;
    }
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
        set_error_status("\"%s\" %s", name, strerror(errno));
        return -1;
    }
    size_t size = static_cast<size_t>(st.st_size);
    if (!open_gap(position, size)) {
        close(fd);
        return -1;
    }
    ssize_t got = read_all(fd, editor.buffer.text + position, size);
    if (got < 0) {
        set_error_status("\"%s\" %s", name, strerror(errno));
        if (size) delete_range(position, position + size - 1);
    } else if (static_cast<size_t>(got) < size) {
        set_error_status("can't read all of file \"%s\"", name);
        delete_range(position + static_cast<size_t>(got), position + size - 1);
    } else {
        // Files of /proc say they are empty, and a file may have grown
        // since: what follows is read to the end too.
        char more[65536];
        ssize_t extra;
        while ((extra = read_retrying(fd, more, sizeof more)) > 0 &&
               insert_text_quiet(position + static_cast<size_t>(got), more, static_cast<size_t>(extra)))
            got += extra;
        if (extra < 0) {
            set_error_status("\"%s\" %s", name, strerror(errno));
            if (got) delete_range(position, position + static_cast<size_t>(got) - 1);
            got = -1;
        }
    }
    close(fd);
    if (update_readonly && (access(name, W_OK) < 0 || !(st.st_mode & 0222))) editor.readonly_state |= 1;
    return got;
}

bool load_file(const char* name) {
    struct stat st;
    bool exists = false;
    size_t size = 0;
    if (name && stat(name, &st) == 0) {
        exists = true;
        size = static_cast<size_t>(st.st_size);
    } else if (name && errno != ENOENT) {
        exists = true;  // there, but not to be looked at: insert_file says why
    }
    free(editor.buffer.text);
    editor.buffer.capacity = size + 10240;
    editor.buffer.text = static_cast<char*>(checked_malloc(editor.buffer.capacity));
    editor.buffer.length = 0;
    editor.has_current_file = name != nullptr;
    editor.current_file = name ? name : "";
    editor.readonly_state &= 2;
    bool read = true;
    if (exists && insert_file(name, 0, true) < 0) {
        // What could not be read must not be overwritten by an empty text.
        editor.readonly_state |= 1;
        read = false;
    }
    if (editor.buffer.length == 0) insert_text_quiet(0, "\n", 1);
    editor.modification_count = 0;
    editor.saved_count = 0;
    for (long& mark : editor.marks) mark = -1;
    editor.cursor_pos = 0;
    editor.screen_top = 0;
    forget_line_count();
    invalidate_status();
    return read;
}

// Room first: a full disk or a file size limit then fails before any old
// byte is overwritten. Returns the error, or 0.
static int room_error(int fd, const struct stat& st, size_t n) {
    if (static_cast<off_t>(n) <= st.st_size) return 0;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && n > limit.rlim_cur) return EFBIG;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) == 0) return 0;
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? errno : 0;
}

static long write_failed(int error) {
    editor.write_errno = error ? error : EIO;
    set_error_status("Write error: %s", strerror(editor.write_errno));
    return 0;
}

// What a kill may not see half done: the signals that end the editor wait
// until the new file is in place or gone again, or the old one whole.
struct write_signals_held {
    sigset_t saved;
    write_signals_held() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP}) sigaddset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &saved);
    }
    ~write_signals_held() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
};

// Over the file itself, so that its links, owner and mode stay: what is
// left when a new file cannot take its place.
static long write_in_place(const char* name, size_t first, size_t end) {
    int fd = open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        editor.write_errno = errno;
        set_error_status("\"%s\" %s", name, strerror(errno));
        return -1;
    }
    size_t n = end - first;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (int error = regular ? room_error(fd, st, n) : 0) {
        close(fd);
        return write_failed(error);
    }
    // A kill waits until the file is whole again (a device or pipe may
    // block, and must stay interruptible).
    std::optional<write_signals_held> held;
    if (regular) held.emplace();
    ssize_t written = write_all(fd, editor.buffer.text + first, n);
    bool complete = written == static_cast<ssize_t>(n);
    // Only a complete write may drop the old tail.
    if (complete && regular && ftruncate(fd, static_cast<off_t>(n)) != 0) complete = false;
    int saved_errno = errno;
    if (close(fd) != 0 && complete) {
        complete = false;
        saved_errno = errno;
    }
    if (!complete) return write_failed(saved_errno);
    return static_cast<long>(n);
}

// The file NAME finally designates: a symbolic link is written through,
// so the new file must take the place of its target.
static std::string final_target(const char* name) {
    std::string path = name;
    for (int links = 0; links < 40; links++) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) break;
        target[n] = '\0';
        size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    return path;
}

enum : long { owner_not_kept = -3, cannot_replace = -4 };

// The text goes to a new file beside PATH, reaches the disk, takes the old
// one's mode, owner and group, and is renamed over it: a crash, a kill or a
// full disk leaves the old file or the new one, never a mix, and no file is
// made under the name unless it is complete. OLD is the file now there, or
// null. Returns the bytes written, 0 or -1 after a message, or (nothing
// written) owner_not_kept when the owner or group cannot be kept and
// cannot_replace when the name may not be renamed over (a file mounted there).
static long write_by_rename(const char* name, const std::string& path, const struct stat* old, size_t first,
                            size_t end) {
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = directory + "/." + (base.size() < 200 ? base : "vi") + ".XXXXXX";
    write_signals_held held;
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        editor.write_errno = errno;
        set_error_status("\"%s\" %s", name, strerror(errno));
        return -1;
    }
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = old ? old->st_mode & 07777 : 0666 & ~mask;
    bool other_owner = old && (old->st_uid != geteuid() || old->st_gid != getegid());
    if (other_owner && fchown(fd, old->st_uid, old->st_gid) != 0) {
        close(fd);
        unlink(temporary.c_str());
        return owner_not_kept;
    }
    size_t n = end - first;
    int error = 0;
    if (write_all(fd, editor.buffer.text + first, n) != static_cast<ssize_t>(n) || fsync(fd) != 0 ||
        fchmod(fd, mode) != 0)
        error = errno ? errno : EIO;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        unlink(temporary.c_str());
        if (old && (error == EBUSY || error == EXDEV)) return cannot_replace;
        return write_failed(error);
    }
    // The rename itself reaches the disk with the directory.
    int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return static_cast<long>(n);
}

long write_text(const char* name, size_t first, size_t end) {
    if (!name) {
        set_error_status("No current filename");
        return -2;
    }
    editor.write_note = nullptr;
    std::string path = final_target(name);
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    // Devices, pipes and directories are opened as they are (and a
    // directory refuses); a file the user may not write stays refused.
    if (exists && (!S_ISREG(st.st_mode) || access(path.c_str(), W_OK) != 0)) return write_in_place(name, first, end);
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const char* note = nullptr;
    if (exists && st.st_nlink > 1) note = "the file has other links";
    else if (exists && access(directory.c_str(), W_OK) != 0) note = "the directory is not writable";
    if (!note) {
        long written = write_by_rename(name, path, exists ? &st : nullptr, first, end);
        if (written != owner_not_kept && written != cannot_replace) return written;
        note = written == owner_not_kept ? "its owner or group could not be kept" : "a file is mounted there";
    }
    long written = write_in_place(name, first, end);
    if (written == static_cast<long>(end - first)) editor.write_note = note;
    return written;
}

bool find_tag(const char* tag, std::string& file, std::string& address) {
    FILE* tags = fopen("tags", "r");
    if (!tags) return false;
    char* line = nullptr;
    size_t capacity = 0;
    bool found = false;
    size_t tag_length = strlen(tag);
    while (!found && getline(&line, &capacity, tags) > 0) {
        if (strncmp(line, tag, tag_length) != 0 || line[tag_length] != '\t') continue;
        char* name = line + tag_length + 1;
        char* tab = strchr(name, '\t');
        if (!tab) continue;
        *tab = '\0';
        std::string rest = tab + 1;
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
        // Fields that later tag programs add after ';"'.
        size_t extension = rest.find(";\"");
        if (extension != std::string::npos) rest.erase(extension);
        file = name;
        address = rest;
        found = true;
    }
    free(line);
    fclose(tags);
    return found;
}

void go_to_tag_address(const std::string& address) {
    if (!address.empty() && address.find_first_not_of("0123456789") == std::string::npos) {
        editor.cursor_pos = first_nonblank(find_line(static_cast<unsigned>(atoi(address.c_str()))));
        return;
    }
    if (address.size() < 2 || (address[0] != '/' && address[0] != '?')) {
        set_error_status("bad tag address %s", address.c_str());
        return;
    }
    // A literal line: "^" and "$" anchor it, "\\" escapes the next character.
    std::string pattern;
    size_t end = address.size() - (address.back() == address[0] ? 1 : 0);
    bool at_start = address[1] == '^', at_end = false;
    for (size_t i = at_start ? 2 : 1; i < end; i++) {
        if (address[i] == '\\' && i + 1 < end) pattern += address[++i];
        else if (address[i] == '$' && i + 1 == end) at_end = true;
        else pattern += address[i];
    }
    std::string_view text(editor.buffer.text, editor.buffer.length);
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
        if (at_start && at != line_begin(at)) continue;
        if (at_end && at + pattern.size() != line_end(at)) continue;
        editor.cursor_pos = first_nonblank(line_begin(at));
        return;
    }
    set_error_status("Tag pattern not found");
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char* skip_blanks(const char* p) {
    while (is_blank(*p)) p++;
    return p;
}

// One address as a line number: 1 found, 0 none, -1 bad (already reported).
int parse_address(const char*& p, long& line) {
    if (*p == '.') {
        p++;
        line = line_number(editor.cursor_pos);
        return 1;
    }
    if (*p == '$') {
        p++;
        line = total_lines();
        return 1;
    }
    if (*p == '\'') {
        int c = static_cast<unsigned char>(p[1]);
        if (!isalpha(c) || editor.marks[tolower(c) - 'a'] < 0) {
            signal_error();
            return -1;
        }
        p += 2;
        size_t mark = static_cast<size_t>(editor.marks[tolower(c) - 'a']);
        line = line_number(mark < editor.buffer.length ? mark : editor.buffer.length - 1);
        return 1;
    }
    if (*p == '/') {
        const char* start = ++p;
        while (*p && *p != '/') p++;
        std::string text(start, static_cast<size_t>(p - start));
        if (*p == '/') p++;
        long found = plain_search(editor.cursor_pos, text, true, editor.buffer.length);
        if (found < 0) found = plain_search(0, text, true, editor.buffer.length);
        if (found < 0) {
            set_error_status("Pattern not found");
            return -1;
        }
        line = line_number(static_cast<size_t>(found));
        return 1;
    }
    if (isdigit(static_cast<unsigned char>(*p))) {
        line = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            if (line < 100000000) line = line * 10 + (*p - '0');
            p++;
        }
        return 1;
    }
    return 0;
}

// Start of line FIRST to one past the end (newline included) of line LAST.
void line_range(long first, long last, size_t& begin, size_t& end) {
    begin = find_line(static_cast<unsigned>(first < 1 ? 1 : first));
    size_t e = line_end(find_line(static_cast<unsigned>(last < 1 ? 1 : last)));
    end = e < editor.buffer.length ? e + 1 : e;
}

void no_write_since_change(const std::string& word) {
    set_error_status("No write since last change (:%s! overrides)", word.c_str());
}

void print_and_wait(const std::string& text) {
    clear_last_row();
    std::string shown;
    for (char c : text) {
        // The explicit carriage return brings the next line to the left edge without relying on
        // the terminal to add it.
        if (c == '\n') shown += "\r\n";
        else shown.push_back(c);
    }
    put_text(shown.data(), shown.size());
    hit_return_to_continue();
}

void list_lines(size_t begin, size_t end) {
    std::string text;
    for (size_t p = begin; p < end; p++) {
        unsigned char c = static_cast<unsigned char>(editor.buffer.text[p]);
        if (c == '\n') text += "$\n";
        else if (c < ' ' || c == 127) text += printable_key(c);
        else text.push_back(static_cast<char>(c));
    }
    if (end && editor.buffer.text[end - 1] != '\n') text += "$\n";
    print_and_wait(text);
}

void set_options(const std::string& argument) {
    if (argument.empty() || argument == "all") {
        set_status("%sautoindent %sflash %signorecase %sshowmatch tabstop=%u", editor.opt_autoindent ? "" : "no",
                   editor.opt_flash ? "" : "no", editor.opt_ignorecase ? "" : "no", editor.opt_showmatch ? "" : "no",
                   editor.opt_tabstop);
        return;
    }
    struct option_name {
        const char* long_name;
        const char* short_name;
        bool* value;
    };
    const option_name table[] = {
        {"autoindent", "ai", &editor.opt_autoindent},
        {"flash", "fl", &editor.opt_flash},
        {"ignorecase", "ic", &editor.opt_ignorecase},
        {"showmatch", "sm", &editor.opt_showmatch},
    };
    const char* p = argument.c_str();
    while (*(p = skip_blanks(p))) {
        const char* start = p;
        while (*p && !is_blank(*p)) p++;
        std::string word(start, static_cast<size_t>(p - start));
        if (strncasecmp(word.c_str(), "tabstop=", 8) == 0) {
            char* after;
            long value = strtol(word.c_str() + 8, &after, 10);
            if (*after || value < 1 || value > 32) signal_error();
            else editor.opt_tabstop = static_cast<unsigned>(value);
            continue;
        }
        bool on = true;
        if (strncasecmp(word.c_str(), "no", 2) == 0) {
            on = false;
            word.erase(0, 2);
        }
        bool known = false;
        for (const option_name& option : table) {
            if (strcasecmp(word.c_str(), option.long_name) == 0 || strcasecmp(word.c_str(), option.short_name) == 0) {
                *option.value = on;
                known = true;
            }
        }
        if (!known) signal_error();
    }
    editor.full_redraw_wanted = true;  // the tab stop changes what lines show
}

void substitute(const std::string& text, long first, long last) {
    // text: "s" DELIM old DELIM new DELIM ["g"]
    size_t old_end = text.size() > 1 ? text.find(text[1], 2) : std::string::npos;
    size_t new_end = old_end == std::string::npos ? old_end : text.find(text[1], old_end + 1);
    if (new_end == std::string::npos) {
        set_error_status(":s expression missing delimiters");
        return;
    }
    std::string old_text = text.substr(2, old_end - 2);
    std::string new_text = text.substr(old_end + 1, new_end - old_end - 1);
    bool global = text.compare(new_end + 1, std::string::npos, "g") == 0;
    if (old_text.empty()) {
        // Nothing to look for: an empty pattern would match without end.
        if (editor.last_search.size() < 2) {
            signal_error();
            return;
        }
        old_text = editor.last_search.substr(1);
    }
    for (long line = first; line <= last; line++) {
        size_t p = find_line(static_cast<unsigned>(line));
        if (line > 1 && p == 0) break;
        size_t from = p;
        for (;;) {
            size_t end = line_end(p);
            if (from + old_text.size() > end) break;
            long found = plain_search(from, old_text, true, end - old_text.size() + 1);
            if (found < 0) break;
            size_t at = static_cast<size_t>(found);
            delete_range(at, at + old_text.size() - 1);
            insert_string(at, new_text);
            editor.cursor_pos = first_nonblank(at);
            from = at + new_text.size();  // never inside what was put in
            if (!global) break;
        }
    }
}

// A ":" line taken apart: the addresses, the command word and its argument.
struct colon_line {
    long first = 0, last = 0;
    int addresses = 0;
    std::string word;              // without the "!"
    const char* name = "";         // the command the word names
    bool forced = false;           // the word ended in "!"
    std::string argument;          // after the word, blanks trimmed
    std::string rest;              // the word and all after it (":s" parses its own)
    long range_first, range_last;  // the addressed lines, or the current one
    size_t begin, end;             // those lines in the text, newlines included
};

// False when an address was bad (already reported).
bool parse_colon_line(const std::string& input, colon_line& line) {
    const char* p = input.c_str();
    if (*p == ':') p++;
    p = skip_blanks(p);
    if (*p == '%') {
        p++;
        line.first = 1;
        line.last = total_lines();
        line.addresses = 2;
    } else {
        int got = parse_address(p, line.first);
        if (got < 0) return false;
        if (got) {
            line.addresses = 1;
            line.last = line.first;
            p = skip_blanks(p);
            if (*p == ',') {
                p = skip_blanks(p + 1);
                got = parse_address(p, line.last);
                if (got < 0) return false;
                if (got) line.addresses = 2;
            }
        }
    }
    long lines = total_lines();
    if (line.first > lines) line.first = lines;
    if (line.last > lines) line.last = lines;
    if (line.first > line.last) std::swap(line.first, line.last);
    p = skip_blanks(p);
    line.rest = p;
    const char* word_start = p;
    while (*p && !is_blank(*p)) p++;
    line.word.assign(word_start, static_cast<size_t>(p - word_start));
    line.argument = skip_blanks(p);
    while (!line.argument.empty() && is_blank(line.argument.back())) line.argument.pop_back();
    if (!line.word.empty() && line.word.back() == '!') {
        line.forced = true;
        line.word.pop_back();
    }
    line.range_first = line.addresses ? line.first : line_number(editor.cursor_pos);
    line.range_last = line.addresses ? line.last : line.range_first;
    line_range(line.range_first, line.range_last, line.begin, line.end);
    return true;
}

void delete_lines(const colon_line& line) {
    cut_or_copy_range(line.begin, line.end - 1, true, true);
    clamp_cursor();
    editor.cursor_pos = first_nonblank(line.begin < editor.buffer.length ? line.begin : editor.buffer.length - 1);
}

void edit_file(const colon_line& line) {
    if (is_modified() && !line.forced) {
        no_write_since_change(line.word);
        return;
    }
    std::string target = !line.argument.empty() ? line.argument : editor.current_file;
    if (target.empty() || (line.argument.empty() && !editor.has_current_file)) {
        set_error_status("No current filename");
        return;
    }
    bool is_new = access(target.c_str(), F_OK) != 0 && errno == ENOENT;
    bool read = load_file(target.c_str());
    editor.registers[register_default].clear();
    editor.registers[register_line].clear();
    editor.full_redraw_wanted = true;
    if (!read) return;  // its message stays
    unsigned shown_lines = is_new ? 0 : total_lines();
    size_t chars = is_new ? 0 : editor.buffer.length;
    set_status("\"%s\"%s%s %uL, %zuC", target.c_str(), is_new ? " [New file]" : "",
               editor.readonly_state ? " [Readonly]" : "", shown_lines, chars);
}

void name_file(const colon_line& line) {
    if (line.addresses) {
        set_error_status("No address allowed on this command");
        return;
    }
    if (!line.argument.empty()) {
        editor.current_file = line.argument;
        editor.has_current_file = true;
    }
    invalidate_status();
}

void show_features(const colon_line&) { print_and_wait(features_text); }

void list_range(const colon_line& line) { list_lines(line.begin, line.end); }

void leave_towards(const colon_line& line) {
    char which = line.name[0];  // quit, next or prev
    // "!" only overrides the pending changes: a next or previous file
    // that is not there must not end the editor and drop them.
    bool no_next = which == 'n' && editor.file_index + 1 >= editor.file_count;
    bool no_prev = which == 'p' && editor.file_index <= 0;
    if (line.forced && !no_next && !no_prev) {
        if (which == 'q') editor.file_index = editor.file_count;
        if (which == 'p') editor.file_index -= 2;
        editor.leave_file = true;
    } else if (is_modified() && !line.forced) {
        no_write_since_change(line.word);
    } else if (which == 'q' && editor.file_count - editor.file_index - 1 > 0) {
        set_error_status("%d more file(s) to edit", editor.file_count - editor.file_index - 1);
    } else if (no_next) {
        set_error_status("No more files to edit");
    } else if (no_prev) {
        set_error_status("No previous files to edit");
    } else {
        if (which == 'p') editor.file_index -= 2;
        editor.leave_file = true;
    }
}

void read_into(const colon_line& line) {
    if (line.argument.empty()) {
        set_error_status("No filename given");
        return;
    }
    size_t at = 0;
    if (!(line.addresses && line.first == 0)) {
        size_t line_end_at = line_end(find_line(static_cast<unsigned>(line.range_last < 1 ? 1 : line.range_last)));
        if (line_end_at >= editor.buffer.length) insert_text_quiet(editor.buffer.length, "\n", 1);
        at = line_end_at + 1;
    }
    long got = insert_file(line.argument.c_str(), at, false);
    if (got < 0) return;
    size_t n = static_cast<size_t>(got);
    unsigned newlines = count_newlines(at, at + n);
    // A last line without its newline would run into the next one.
    if (n && editor.buffer.text[at + n - 1] != '\n') insert_text_quiet(at + n, "\n", 1);
    editor.cursor_pos = first_nonblank(at);
    set_status("\"%s\"%s %uL, %zuC", line.argument.c_str(), editor.readonly_state ? " [Readonly]" : "", newlines, n);
}

void rewind_files(const colon_line& line) {
    if (is_modified() && !line.forced) {
        no_write_since_change(line.word);
        return;
    }
    editor.file_index = -1;
    editor.leave_file = true;
}

void set_from(const colon_line& line) { set_options(line.argument); }

void show_version(const colon_line&) { set_status("1.20.0 2022-04-20 14:54:07 EDT"); }

// write, wq, wn and x: all but write leave the file once it is all saved.
void write_out(const colon_line& line) {
    std::string target = !line.argument.empty() ? line.argument : (editor.has_current_file ? editor.current_file : "");
    if (target.empty()) {
        set_error_status("No current filename");
        return;
    }
    if (editor.readonly_state && !line.forced) {
        set_error_status("\"%s\" File is read only", target.c_str());
        return;
    }
    size_t begin = line.addresses ? line.begin : 0;
    size_t end = line.addresses ? line.end : editor.buffer.length;
    long written = write_text(target.c_str(), begin, end);
    if (written < 0 || static_cast<size_t>(written) != end - begin) return;
    if (editor.write_note)
        set_status("\"%s\" %uL, %zuC (written in place: %s)", target.c_str(), count_newlines(begin, end), end - begin,
                   editor.write_note);
    else set_status("\"%s\" %uL, %zuC", target.c_str(), count_newlines(begin, end), end - begin);
    if (begin == 0 && end == editor.buffer.length) {
        editor.saved_count = editor.modification_count;
        if (strcmp(line.name, "write") != 0) editor.leave_file = true;
    }
}

void yank_lines(const colon_line& line) {
    cut_or_copy_range(line.begin, line.end - 1, true, false);
    const std::string& text = editor.registers[editor.current_register];
    unsigned newlines = 0;
    for (char c : text) newlines += c == '\n';
    set_status("Yank %u lines (%zu chars) into [%c]", newlines, text.size(), register_name(editor.current_register));
}

// The command words: a typed word names the first entry it begins.
struct colon_entry {
    const char* name;
    void (*run)(const colon_line&);
};
constexpr colon_entry colon_commands[] = {
    {"delete", delete_lines}, {"edit", edit_file},      {"file", name_file},     {"features", show_features},
    {"list", list_range},     {"quit", leave_towards},  {"next", leave_towards}, {"prev", leave_towards},
    {"read", read_into},      {"rewind", rewind_files}, {"set", set_from},       {"version", show_version},
    {"write", write_out},     {"wq", write_out},        {"wn", write_out},       {"x", write_out},
    {"yank", yank_lines},
};

}  // namespace

void colon_command(const std::string& input) {
    colon_line line;
    if (!parse_colon_line(input, line)) return;
    if (line.word.empty()) {
        if (line.addresses)
            editor.cursor_pos = first_nonblank(find_line(static_cast<unsigned>(line.last < 1 ? 1 : line.last)));
        return;
    }
    if (line.word == "=") {
        set_status("%ld", line.addresses ? line.first : static_cast<long>(line_number(editor.cursor_pos)));
        return;
    }
    const colon_entry* command = nullptr;
    for (const colon_entry& entry : colon_commands) {
        if (strncmp(entry.name, line.word.c_str(), line.word.size()) == 0) {
            command = &entry;
            break;
        }
    }
    if (command) {
        line.name = command->name;
        command->run(line);
    } else if (line.word[0] == 's') substitute(line.rest, line.range_first, line.range_last);
    else set_error_status("'%s' is not implemented", line.word.c_str());
    clamp_cursor();
}

}  // namespace vi
