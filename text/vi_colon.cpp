// vi: reading and writing files, and the ":" commands.
#include <cctype>
#include <cerrno>
#include <cstring>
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
    if (position > buffer.length) {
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
    ssize_t got = read_all(fd, buffer.text + position, size);
    if (got < 0) {
        set_error_status("\"%s\" %s", name, strerror(errno));
        if (size) delete_range(position, position + size - 1);
    } else if (static_cast<size_t>(got) < size) {
        set_error_status("can't read all of file \"%s\"", name);
        delete_range(position + static_cast<size_t>(got), position + size - 1);
    }
    close(fd);
    if (update_readonly && (access(name, W_OK) < 0 || !(st.st_mode & 0222))) readonly_state |= 1;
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
    free(buffer.text);
    buffer.capacity = size + 10240;
    buffer.text = static_cast<char*>(checked_malloc(buffer.capacity));
    buffer.length = 0;
    has_current_file = name != nullptr;
    current_file = name ? name : "";
    readonly_state &= 2;
    bool read = true;
    if (exists && insert_file(name, 0, true) < 0) {
        // What could not be read must not be overwritten by an empty text.
        readonly_state |= 1;
        read = false;
    }
    if (buffer.length == 0) insert_text_quiet(0, "\n", 1);
    modification_count = 0;
    saved_count = 0;
    for (long& mark : marks) mark = -1;
    cursor_pos = 0;
    screen_top = 0;
    forget_line_count();
    invalidate_status();
    return read;
}

int write_errno;

// Room first: a full disk or a file size limit then fails before any old
// byte is overwritten. Returns the error, or 0.
static int room_error(int fd, const struct stat& st, size_t n) {
    if (static_cast<off_t>(n) <= st.st_size) return 0;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && n > limit.rlim_cur) return EFBIG;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) == 0) return 0;
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? errno : 0;
}

long write_text(const char* name, size_t first, size_t end) {
    if (!name) {
        set_error_status("No current filename");
        return -2;
    }
    // In place, so links, owner and mode stay as they are.
    int fd = open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        write_errno = errno;
        set_error_status("\"%s\" %s", name, strerror(errno));
        return -1;
    }
    size_t n = end - first;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (int error = regular ? room_error(fd, st, n) : 0) {
        write_errno = error;
        set_error_status("Write error: %s", strerror(error));
        close(fd);
        return 0;
    }
    ssize_t written = write_all(fd, buffer.text + first, n);
    bool complete = written == static_cast<ssize_t>(n);
    // Only a complete write may drop the old tail.
    if (complete && regular && ftruncate(fd, static_cast<off_t>(n)) != 0) complete = false;
    int saved_errno = errno;
    if (close(fd) != 0 && complete) {
        complete = false;
        saved_errno = errno;
    }
    if (!complete) {
        write_errno = saved_errno ? saved_errno : EIO;
        set_error_status("Write error: %s", strerror(saved_errno ? saved_errno : EIO));
        return 0;
    }
    return static_cast<long>(n);
}

namespace {

constexpr const char* command_names[] = {
    "delete", "edit", "file",    "features", "list", "quit", "next", "prev", "read",
    "rewind", "set",  "version", "write",    "wq",   "wn",   "x",    "yank",
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char* skip_blanks(const char* p) {
    while (is_blank(*p)) p++;
    return p;
}

// One address as a line number: 1 found, 0 none, -1 bad (already reported).
int parse_address(const char*& p, long& line) {
    if (*p == '.') {
        p++;
        line = line_number(cursor_pos);
        return 1;
    }
    if (*p == '$') {
        p++;
        line = total_lines();
        return 1;
    }
    if (*p == '\'') {
        int c = static_cast<unsigned char>(p[1]);
        if (!isalpha(c) || marks[tolower(c) - 'a'] < 0) {
            signal_error();
            return -1;
        }
        p += 2;
        size_t mark = static_cast<size_t>(marks[tolower(c) - 'a']);
        line = line_number(mark < buffer.length ? mark : buffer.length - 1);
        return 1;
    }
    if (*p == '/') {
        const char* start = ++p;
        while (*p && *p != '/') p++;
        std::string text(start, static_cast<size_t>(p - start));
        if (*p == '/') p++;
        long found = plain_search(cursor_pos, text, true, buffer.length);
        if (found < 0) found = plain_search(0, text, true, buffer.length);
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
    end = e < buffer.length ? e + 1 : e;
}

void no_write_since_change(const std::string& word) {
    set_error_status("No write since last change (:%s! overrides)", word.c_str());
}

void print_and_wait(const std::string& text) {
    clear_last_row();
    std::string shown;
    for (char c : text) {
        if (c == '\n') shown += "\r\n";
        else shown.push_back(c);
    }
    put_text(shown.data(), shown.size());
    hit_return_to_continue();
}

void list_lines(size_t begin, size_t end) {
    std::string text;
    for (size_t p = begin; p < end; p++) {
        unsigned char c = static_cast<unsigned char>(buffer.text[p]);
        if (c == '\n') text += "$\n";
        else if (c < ' ' || c == 127) text += printable_key(c);
        else text.push_back(static_cast<char>(c));
    }
    if (end && buffer.text[end - 1] != '\n') text += "$\n";
    print_and_wait(text);
}

void set_options(const std::string& argument) {
    if (argument.empty() || argument == "all") {
        set_status("%sautoindent %sflash %signorecase %sshowmatch tabstop=%u", opt_autoindent ? "" : "no",
                   opt_flash ? "" : "no", opt_ignorecase ? "" : "no", opt_showmatch ? "" : "no", opt_tabstop);
        return;
    }
    struct option_name {
        const char* long_name;
        const char* short_name;
        bool* value;
    };
    const option_name table[] = {
        {"autoindent", "ai", &opt_autoindent},
        {"flash", "fl", &opt_flash},
        {"ignorecase", "ic", &opt_ignorecase},
        {"showmatch", "sm", &opt_showmatch},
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
            else opt_tabstop = static_cast<unsigned>(value);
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
    full_redraw_wanted = true;  // the tab stop changes what lines show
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
        if (last_search.size() < 2) {
            signal_error();
            return;
        }
        old_text = last_search.substr(1);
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
            cursor_pos = first_nonblank(at);
            from = at + new_text.size();  // never inside what was put in
            if (!global) break;
        }
    }
}

}  // namespace

void colon_command(const std::string& input) {
    const char* p = input.c_str();
    if (*p == ':') p++;
    p = skip_blanks(p);
    long first = 0, last = 0;
    int addresses = 0;
    if (*p == '%') {
        p++;
        first = 1;
        last = total_lines();
        addresses = 2;
    } else {
        int got = parse_address(p, first);
        if (got < 0) return;
        if (got) {
            addresses = 1;
            last = first;
            p = skip_blanks(p);
            if (*p == ',') {
                p = skip_blanks(p + 1);
                got = parse_address(p, last);
                if (got < 0) return;
                if (got) addresses = 2;
            }
        }
    }
    long lines = total_lines();
    if (first > lines) first = lines;
    if (last > lines) last = lines;
    if (first > last) std::swap(first, last);
    p = skip_blanks(p);
    std::string rest = p;
    const char* word_start = p;
    while (*p && !is_blank(*p)) p++;
    std::string word(word_start, static_cast<size_t>(p - word_start));
    std::string argument = skip_blanks(p);
    while (!argument.empty() && is_blank(argument.back())) argument.pop_back();
    bool forced = false;
    if (!word.empty() && word.back() == '!') {
        forced = true;
        word.pop_back();
    }
    long range_first = addresses ? first : line_number(cursor_pos);
    long range_last = addresses ? last : range_first;
    size_t begin, end;
    line_range(range_first, range_last, begin, end);

    if (word.empty()) {
        if (addresses) cursor_pos = first_nonblank(find_line(static_cast<unsigned>(last < 1 ? 1 : last)));
        return;
    }
    if (word == "=") {
        set_status("%ld", addresses ? first : static_cast<long>(line_number(cursor_pos)));
        return;
    }
    const char* name = nullptr;
    for (const char* candidate : command_names) {
        if (strncmp(candidate, word.c_str(), word.size()) == 0) {
            name = candidate;
            break;
        }
    }
    if (!name && word[0] == 's') {
        substitute(rest, range_first, range_last);
        clamp_cursor();
        return;
    }
    if (!name) {
        set_error_status("'%s' is not implemented", word.c_str());
        return;
    }
    std::string command = name;
    if (command == "delete") {
        cut_or_copy_range(begin, end - 1, true, true);
        clamp_cursor();
        cursor_pos = first_nonblank(begin < buffer.length ? begin : buffer.length - 1);
    } else if (command == "edit") {
        if (is_modified() && !forced) {
            no_write_since_change(word);
            return;
        }
        std::string target = !argument.empty() ? argument : current_file;
        if (target.empty() || (argument.empty() && !has_current_file)) {
            set_error_status("No current filename");
            return;
        }
        bool is_new = access(target.c_str(), F_OK) != 0 && errno == ENOENT;
        bool read = load_file(target.c_str());
        registers[register_default].clear();
        registers[register_line].clear();
        full_redraw_wanted = true;
        if (!read) return;  // its message stays
        unsigned shown_lines = is_new ? 0 : total_lines();
        size_t chars = is_new ? 0 : buffer.length;
        full_redraw_wanted = true;
        set_status("\"%s\"%s%s %uL, %zuC", target.c_str(), is_new ? " [New file]" : "",
                   readonly_state ? " [Readonly]" : "", shown_lines, chars);
    } else if (command == "file") {
        if (addresses) {
            set_error_status("No address allowed on this command");
            return;
        }
        if (!argument.empty()) {
            current_file = argument;
            has_current_file = true;
        }
        invalidate_status();
    } else if (command == "features") {
        print_and_wait(features_text);
    } else if (command == "list") {
        list_lines(begin, end);
    } else if (command == "quit" || command == "next" || command == "prev") {
        // "!" only overrides the pending changes: a next or previous file
        // that is not there must not end the editor and drop them.
        bool no_next = command == "next" && file_index + 1 >= file_count;
        bool no_prev = command == "prev" && file_index <= 0;
        if (forced && !no_next && !no_prev) {
            if (command == "quit") file_index = file_count;
            if (command == "prev") file_index -= 2;
            leave_file = true;
        } else if (is_modified() && !forced) {
            no_write_since_change(word);
        } else if (command == "quit" && file_count - file_index - 1 > 0) {
            set_error_status("%d more file(s) to edit", file_count - file_index - 1);
        } else if (no_next) {
            set_error_status("No more files to edit");
        } else if (no_prev) {
            set_error_status("No previous files to edit");
        } else {
            if (command == "prev") file_index -= 2;
            leave_file = true;
        }
    } else if (command == "read") {
        if (argument.empty()) {
            set_error_status("No filename given");
            return;
        }
        size_t at = 0;
        if (!(addresses && first == 0)) {
            size_t line_end_at = line_end(find_line(static_cast<unsigned>(range_last < 1 ? 1 : range_last)));
            if (line_end_at >= buffer.length) insert_text_quiet(buffer.length, "\n", 1);
            at = line_end_at + 1;
        }
        long got = insert_file(argument.c_str(), at, false);
        if (got < 0) return;
        size_t n = static_cast<size_t>(got);
        unsigned newlines = count_newlines(at, at + n);
        // A last line without its newline would run into the next one.
        if (n && buffer.text[at + n - 1] != '\n') insert_text_quiet(at + n, "\n", 1);
        cursor_pos = first_nonblank(at);
        set_status("\"%s\"%s %uL, %zuC", argument.c_str(), readonly_state ? " [Readonly]" : "", newlines, n);
    } else if (command == "rewind") {
        if (is_modified() && !forced) {
            no_write_since_change(word);
            return;
        }
        file_index = -1;
        leave_file = true;
    } else if (command == "set") {
        set_options(argument);
    } else if (command == "version") {
        set_status("1.20.0 2022-04-20 14:54:07 EDT");
    } else if (command == "write" || command == "wq" || command == "wn" || command == "x") {
        std::string target = !argument.empty() ? argument : (has_current_file ? current_file : std::string());
        if (target.empty()) {
            set_error_status("No current filename");
            return;
        }
        if (readonly_state && !forced) {
            set_error_status("\"%s\" File is read only", target.c_str());
            return;
        }
        if (!addresses) {
            begin = 0;
            end = buffer.length;
        }
        long written = write_text(target.c_str(), begin, end);
        if (written < 0 || static_cast<size_t>(written) != end - begin) return;
        set_status("\"%s\" %uL, %zuC", target.c_str(), count_newlines(begin, end), end - begin);
        if (begin == 0 && end == buffer.length) {
            saved_count = modification_count;
            if (command != "write") leave_file = true;
        }
    } else if (command == "yank") {
        cut_or_copy_range(begin, end - 1, true, false);
        const std::string& text = registers[current_register];
        unsigned newlines = 0;
        for (char c : text) newlines += c == '\n';
        set_status("Yank %u lines (%zu chars) into [%c]", newlines, text.size(), register_name(current_register));
    }
    clamp_cursor();
}

}  // namespace vi
