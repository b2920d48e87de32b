// ps: one line per process (or thread), in the default or long format, the
// full (-f) or user (BSD u) format, or the columns named by -o; all
// processes, or those the selection options name.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vector>

#include "common/accounts.h"
#include "common/numbers.h"
#include "common/options.h"
#include "common/process_scanner.h"
#include "core/applet_table.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"

namespace {

// Selects processes and prints one line for each, in a fixed layout or as a list of columns.
// ps_main first takes the BSD letters out of argv, parses the rest, fills a selection and perhaps
// a vector of shown_column, and derives from both what the scanner must collect. A scanned record
// then passes through selected and goes to print_fixed_line, or cell by cell through column_text
// and pad_into. An extra_fields value travels with the record, so that its additional /proc files
// are read only when wanted and at most once. An empty column list is what picks the fixed
// layouts.
constexpr char ps_spec[] = "TlwAadefxo:p:t:u:U:g:G:n:";
constexpr uint32_t OPT_THREADS = option_bit(ps_spec, 'T'), OPT_LONG = option_bit(ps_spec, 'l'),
                   OPT_EVERY = option_bit(ps_spec, 'A') | option_bit(ps_spec, 'e'),
                   OPT_WITH_TERMINAL = option_bit(ps_spec, 'a'), OPT_NOT_LEADERS = option_bit(ps_spec, 'd'),
                   OPT_FULL = option_bit(ps_spec, 'f'), OPT_DASH_X = option_bit(ps_spec, 'x');

constexpr char scale_letters[] = " mgtpezy";
// Caps the width from output_width and sizes the buffer in print_fixed_line, so the two stay in
// step.
constexpr unsigned widest_line = 2048;

// One w gives 132 columns and two or more give the cap. Without w the result is one less than the
// terminal's width, so 80 gives 79.
unsigned output_width(int w_count) {
    if (w_count == 1) return 132;
    if (w_count > 1) return widest_line;
    unsigned width = 80;
    terminal_size(0, &width, nullptr);
    width -= 1;  // a width of 0 wraps round and is limited too
    return width > widest_line ? widest_line : width;
}

// The long format's terminal text.
void terminal_text(const process_record* record, char* out, size_t size) {
    // Major 4 is shared by consoles and serial lines: minor 1 is tty1, while minor 65 is 65 - 64,
    // ttyS1.
    if (record->tty_major == 136) snprintf(out, size, "pts%u", record->tty_minor);
    else if (record->tty_major == 4 && record->tty_minor >= 64) snprintf(out, size, "ttyS%u", record->tty_minor - 64);
    else if (record->tty_major == 4) snprintf(out, size, "tty%u", record->tty_minor);
    else snprintf(out, size, "%u:%u", record->tty_major, record->tty_minor);
}

// The terminal as the other formats and -t name it: pts/N, ttyN, ttySN, ? for none.
std::string terminal_name(unsigned major, unsigned minor) {
    char text[32];
    if (major == 0 && minor == 0) return "?";
    // Each of these majors covers 256 pseudo-terminals, so major 137 with minor 3 is 256 + 3,
    // pts/259.
    if (major >= 136 && major <= 143) snprintf(text, sizeof text, "pts/%u", (major - 136) * 256 + minor);
    else if (major == 4 && minor >= 64) snprintf(text, sizeof text, "ttyS%u", minor - 64);
    else if (major == 4) snprintf(text, sizeof text, "tty%u", minor);
    else if (major == 5 && minor == 1) snprintf(text, sizeof text, "console");
    else if (major == 5 && minor == 0) snprintf(text, sizeof text, "tty");
    else snprintf(text, sizeof text, "%u:%u", major, minor);
    return text;
}

// ---- The columns of -o, -f and u ----

enum class column : uint8_t {
    pid,
    ppid,
    pgid,
    sid,
    // The plain user and group columns show effective ids, and the forms with a leading r show the
    // real ones.
    uid,
    ruid,
    gid,
    rgid,
    user,
    ruser,
    group,
    rgroup,
    nice,
    // CPU time as a share of the process's whole lifetime, not of a recent moment.
    pcpu,
    pmem,
    vsz,
    rss,
    etime,
    time,
    // The same CPU time as the column before, but written as minutes and seconds without hours or
    // days.
    bsdtime,
    tty,
    comm,
    args,
    stat,
    state,
    // The percentage of pcpu as a whole number, held to two digits.
    cpu_share,
    // The moment the process started; it has nothing to do with the stime counter of the record,
    // which is CPU time.
    stime,
};

// One name that -o accepts, with its default heading and width. Several names may share one column
// value, differing in heading. The arrays hold seven characters and a terminator, so a longer name
// needs a larger array.
struct column_kind {
    char name[8];
    char header[8];
    column what;
    uint8_t width;
    bool left;
};

// The POSIX names first, then the common others.
constexpr column_kind column_kinds[] = {
    {"ruser", "RUSER", column::ruser, 8, true},
    {"user", "USER", column::user, 8, true},
    {"rgroup", "RGROUP", column::rgroup, 8, true},
    {"group", "GROUP", column::group, 8, true},
    {"pid", "PID", column::pid, 5, false},
    {"ppid", "PPID", column::ppid, 5, false},
    {"pgid", "PGID", column::pgid, 5, false},
    {"pgrp", "PGRP", column::pgid, 5, false},
    {"pcpu", "%CPU", column::pcpu, 4, false},
    {"vsz", "VSZ", column::vsz, 6, false},
    {"nice", "NI", column::nice, 3, false},
    {"etime", "ELAPSED", column::etime, 11, false},
    {"time", "TIME", column::time, 8, false},
    {"tty", "TT", column::tty, 8, true},
    {"comm", "COMMAND", column::comm, 15, true},
    {"args", "COMMAND", column::args, 27, true},
    {"sid", "SID", column::sid, 5, false},
    {"uid", "UID", column::uid, 5, false},
    {"ruid", "RUID", column::ruid, 5, false},
    {"gid", "GID", column::gid, 5, false},
    {"rgid", "RGID", column::rgid, 5, false},
    {"ni", "NI", column::nice, 3, false},
    {"%cpu", "%CPU", column::pcpu, 4, false},
    {"%mem", "%MEM", column::pmem, 4, false},
    {"pmem", "%MEM", column::pmem, 4, false},
    {"rss", "RSS", column::rss, 5, false},
    {"tt", "TT", column::tty, 8, true},
    {"tname", "TTY", column::tty, 8, true},
    {"ucmd", "CMD", column::comm, 15, true},
    {"cmd", "CMD", column::args, 27, true},
    {"command", "COMMAND", column::args, 27, true},
    {"stat", "STAT", column::stat, 4, true},
    {"s", "S", column::state, 1, true},
    {"c", "C", column::cpu_share, 2, false},
    {"stime", "STIME", column::stime, 5, true},
    {"start", "START", column::stime, 5, true},
    {"bsdtime", "TIME", column::bsdtime, 6, false},
};

// A column as chosen for this run. The kind points into the constant table and needs no release;
// header and width may differ from the defaults there.
struct shown_column {
    const column_kind* kind;
    std::string header;
    size_t width;
};

// Names are compared exactly, case included; null tells add_column that the name is unknown.
const column_kind* find_column(const std::string& name) {
    for (const column_kind& kind : column_kinds)
        if (name == kind.name) return &kind;
    return nullptr;
}

// Process ids are as wide as the largest the kernel hands out, at least 5.
size_t id_width() {
    // The file is read on the first call only. A limit of 4194304 has seven digits and gives 7; if
    // the file cannot be read, 5 stands.
    static size_t width = 0;
    if (width) return width;
    width = 5;
    if (FILE* file = fopen("/proc/sys/kernel/pid_max", "r")) {
        unsigned long largest = 0;
        if (fscanf(file, "%lu", &largest) == 1) width = std::max(width, std::to_string(largest).size());
        fclose(file);
    }
    return width;
}

// These columns take their width from id_width, not from the table. User and group ids are not
// process ids and keep the table's width.
bool is_id(column what) {
    return what == column::pid || what == column::ppid || what == column::pgid || what == column::sid;
}

// An unknown name ends the program. The column is made at least as wide as its heading: a
// ten-letter heading over a five-wide column gives 10, which keeps heading and values aligned.
void add_column(std::vector<shown_column>* columns, const std::string& name, const std::string* header) {
    const column_kind* kind = find_column(name);
    if (!kind) die("unknown -o field '%s'", name.c_str());
    std::string text = header ? *header : kind->header;
    size_t width = is_id(kind->what) ? id_width() : kind->width;
    columns->push_back({kind, text, std::max(width, text.size())});
}

// One -o argument: names separated by commas or blanks; "name=header" takes
// the rest of the argument as the header, an empty one included.
void add_format(std::vector<shown_column>* columns, const char* format) {
    const char* p = format;
    for (;;) {
        // Runs of separators are skipped together, so doubled or trailing commas add no empty
        // column.
        p += strspn(p, ", \t");
        if (!*p) return;
        size_t length = strcspn(p, ",= \t");
        std::string name(p, length);
        p += length;
        // In "pid,comm=NAME,uid" the heading becomes "NAME,uid" and no uid column is added, so a
        // further column needs its own -o.
        if (*p == '=') {
            std::string header = p + 1;
            add_column(columns, name, &header);
            return;
        }
        add_column(columns, name, nullptr);
    }
}

// The two arrays run in parallel and names ends with a null. A null heading keeps the table's
// default, so headers must have an entry for each name.
void add_named_format(std::vector<shown_column>* columns, const char* const* names, const char* const* headers) {
    for (size_t i = 0; names[i]; i++) {
        std::string header = headers[i] ? headers[i] : "";
        add_column(columns, names[i], headers[i] ? &header : nullptr);
    }
}

// ---- What a process shows beyond its scanner record ----

struct system_figures {
    time_t now;
    long uptime;            // whole seconds passed
    unsigned long memory;   // KB
    long ticks_per_second;  // of the start time and the CPU times
};

// The uptime and memory as sysinfo gives them; the columns take them from
// /proc as the classic tool does (sysinfo rounds the uptime up).
system_figures read_system_figures(bool for_columns) {
    system_figures system = {time(nullptr), 0, 0, sysconf(_SC_CLK_TCK)};
    // The value is a divisor further on, so neither a failed sysconf nor 0 may get through.
    if (system.ticks_per_second <= 0) system.ticks_per_second = 100;
    struct sysinfo info;
    if (sysinfo(&info) == 0) {
        system.uptime = info.uptime;
        // sysinfo counts memory in units of mem_unit bytes; a unit of 0 is taken as 1. The result
        // is in KB, like the resident size it is compared with.
        system.memory = static_cast<unsigned long>(info.totalram) * (info.mem_unit ? info.mem_unit : 1) / 1024;
    }
    if (!for_columns) return system;
    if (FILE* file = fopen("/proc/uptime", "r")) {
        double seconds = 0;
        // Replaces the sysinfo value only when a number was read, so a failure here still leaves a
        // usable uptime. The fraction is dropped.
        if (fscanf(file, "%lf", &seconds) == 1) system.uptime = static_cast<long>(seconds);
        fclose(file);
    }
    if (FILE* file = fopen("/proc/meminfo", "r")) {
        unsigned long total = 0;
        if (fscanf(file, "MemTotal: %lu", &total) == 1) system.memory = total;
        fclose(file);
    }
    return system;
}

// Values fetched from /proc for one process. While read is false the others are not filled in;
// whoever needs them calls read_extra_fields first.
struct extra_fields {
    bool read;
    unsigned ruid, euid, rgid, egid;
    long nice;
};

// The ids from status (the owner of the process's directory turns root when
// it changed its ids; where status cannot be read that owner stands for
// all of them) and the nice value from stat.
extra_fields read_extra_fields(const process_record* record) {
    // Fallbacks go in first, so a process that ends before its files are opened still has ids to
    // show. The read mark is set even then, which prevents a second attempt.
    extra_fields extra = {true, record->uid, record->uid, record->gid, record->gid, 0};
    char path[48];
    snprintf(path, sizeof path, "/proc/%u/status", record->pid);
    if (FILE* status = fopen(path, "r")) {
        char line[256];
        while (fgets(line, sizeof line, status)) {
            unsigned real, effective;
            // The first two numbers on the line are the real and the effective id, in that order.
            if (sscanf(line, "Uid: %u %u", &real, &effective) == 2) {
                extra.ruid = real;
                extra.euid = effective;
            } else if (sscanf(line, "Gid: %u %u", &real, &effective) == 2) {
                extra.rgid = real;
                extra.egid = effective;
            }
        }
        fclose(status);
    }
    snprintf(path, sizeof path, "/proc/%u/stat", record->pid);
    if (FILE* stat = fopen(path, "r")) {
        char line[1024];
        size_t got = fread(line, 1, sizeof line - 1, stat);
        line[got] = '\0';
        // The 17th field after the command name's closing parenthesis.
        if (char* after = strrchr(line, ')')) {
            char* p = after + 1;
            // p starts on the blank before the first field, so 16 moves put it on the blank before
            // the 17th; strtol skips that blank. On a short line p turns null and nice stays 0.
            for (int field = 0; field < 16 && p; field++) p = strchr(p + 1, ' ');
            if (p) extra.nice = strtol(p, nullptr, 10);
        }
        fclose(stat);
    }
    return extra;
}

// Tenths of a percent: lifetime CPU share, and memory share.
unsigned long cpu_tenths(const process_record* record, const system_figures& system) {
    // Both sides are ticks since boot. With 500 ticks of CPU time over 10000 ticks of life the
    // result is 50, shown as 5.0.
    long elapsed_ticks = system.uptime * system.ticks_per_second - static_cast<long>(record->start_time);
    // A process started within the current second can seem to begin after the truncated uptime; it
    // gets 0 rather than a negative divisor.
    if (elapsed_ticks <= 0) return 0;
    return (record->utime + record->stime) * 1000 / static_cast<unsigned long>(elapsed_ticks);
}

std::string decimal(long long value) {
    char text[24];
    snprintf(text, sizeof text, "%lld", value);
    return text;
}

std::string tenths_text(unsigned long tenths) {
    char text[32];
    // Keeps to four characters up to 9999 percent: 999 gives 99.9, and 1000 gives 100 without the
    // decimal.
    if (tenths > 999) snprintf(text, sizeof text, "%lu", tenths / 10);
    else snprintf(text, sizeof text, "%lu.%lu", tenths / 10, tenths % 10);
    return text;
}

// start_time counts ticks from boot: with an uptime of 5000 seconds and a start at tick 450000, at
// 100 a second, the age is 500. A negative age becomes 0.
long age_seconds(const process_record* record, const system_figures& system) {
    long age =
        system.uptime - static_cast<long>(record->start_time / static_cast<unsigned long>(system.ticks_per_second));
    return age < 0 ? 0 : age;
}

// [[dd-]hh:]mm:ss
std::string elapsed_text(long seconds) {
    char text[48];
    // The hours and days appear only when needed: 61 seconds give 01:01, 3661 give 01:01:01 and
    // 90061 give 1-01:01:01.
    long days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60;
    if (days) snprintf(text, sizeof text, "%ld-%02ld:%02ld:%02ld", days, hours, minutes, seconds % 60);
    else if (hours) snprintf(text, sizeof text, "%02ld:%02ld:%02ld", hours, minutes, seconds % 60);
    else snprintf(text, sizeof text, "%02ld:%02ld", minutes, seconds % 60);
    return text;
}

// [dd-]hh:mm:ss
std::string cpu_time_text(unsigned long seconds) {
    char text[48];
    unsigned long days = seconds / 86400;
    // Only the days are optional here, unlike in elapsed_text: 59 seconds give 00:00:59 and 90061
    // give 1-01:01:01.
    if (days) snprintf(text, sizeof text, "%lu-", days);
    else text[0] = '\0';
    size_t used = strlen(text);
    snprintf(text + used, sizeof text - used, "%02lu:%02lu:%02lu", seconds / 3600 % 24, seconds / 60 % 60,
             seconds % 60);
    return text;
}

// Clock time today, month and day this year, else the year.
std::string start_text(const process_record* record, const system_figures& system) {
    long age = age_seconds(record, system);
    time_t started = system.now - age;
    struct tm local;
    localtime_r(&started, &local);
    char text[16];
    // The cuts go by age, not by the calendar. A process started at 23:00 yesterday still shows
    // 23:00 this morning, and the date appears from 86400 seconds on.
    strftime(text, sizeof text, age > 365L * 86400 ? "%Y" : age > 86399 ? "%b%d" : "%H:%M", &local);
    return text;
}

// A name wider than its column ends in '+', as the classic tool shows it.
std::string fitted_name(const char* name, size_t width, bool last) {
    std::string text = name;
    // With width 8 administrator becomes adminis+, exactly filling the column. In the last column
    // nothing follows that could be pushed aside, so the name stays whole.
    if (!last && text.size() > width) text = text.substr(0, width - 1) + "+";
    return text;
}

// Makes the text of one cell, without padding. The last column may outgrow its width: for args,
// room is what remains of the output line. The record must hold the fields that scan_flags_for
// asked for.
std::string column_text(const shown_column& shown, bool last, process_record* record, const system_figures& system,
                        extra_fields* extra, size_t room) {
    // Fills the extra fields on first use. If selected has already read them for this process,
    // they are used again as they are.
    auto extras = [&]() -> const extra_fields& {
        if (!extra->read) *extra = read_extra_fields(record);
        return *extra;
    };
    char text[64];
    unsigned long cpu_seconds = (record->utime + record->stime) / static_cast<unsigned long>(system.ticks_per_second);
    switch (shown.kind->what) {
    case column::pid: return decimal(record->pid);
    case column::ppid: return decimal(record->ppid);
    case column::pgid: return decimal(record->pgid);
    case column::sid: return decimal(record->sid);
    case column::uid: return decimal(extras().euid);
    case column::ruid: return decimal(extras().ruid);
    case column::gid: return decimal(extras().egid);
    case column::rgid: return decimal(extras().rgid);
    case column::user: return fitted_name(cached_user_name(extras().euid), shown.width, last);
    case column::ruser: return fitted_name(cached_user_name(extras().ruid), shown.width, last);
    case column::group: return fitted_name(cached_group_name(extras().egid), shown.width, last);
    case column::rgroup: return fitted_name(cached_group_name(extras().rgid), shown.width, last);
    case column::nice: return decimal(extras().nice);
    case column::pcpu: return tenths_text(cpu_tenths(record, system));
    // Both sizes are in KB, so the factor 1000 gives tenths of a percent. An unknown memory size
    // shows 0.0 instead of dividing by 0.
    case column::pmem: return tenths_text(system.memory ? record->rss * 1000 / system.memory : 0);
    case column::vsz: return decimal(record->vsz);
    case column::rss: return decimal(record->rss);
    case column::etime: return elapsed_text(age_seconds(record, system));
    case column::time: return cpu_time_text(cpu_seconds);
    case column::bsdtime: snprintf(text, sizeof text, "%lu:%02lu", cpu_seconds / 60, cpu_seconds % 60); return text;
    case column::tty: return terminal_name(record->tty_major, record->tty_minor);
    case column::comm: {
        std::string name = record->command_name;
        make_printable(name.data());
        return last ? name : name.substr(0, shown.width);
    }
    case column::args: {
        // One more byte than the visible text, for the terminator. With no room left the buffer
        // still has one byte.
        std::string line(last ? room + 1 : shown.width + 1, '\0');
        read_process_cmdline(line.data(), static_cast<int>(line.size()), record->pid, record->command_name);
        // Drops the unused zero bytes, which would otherwise count as text when pad_into measures
        // the cell.
        line.resize(strlen(line.c_str()));
        return line;
    }
    case column::stat: return record->state;
    case column::state: return std::string(1, record->state[0]);
    case column::cpu_share:
        // A process with several busy threads can pass 100 percent, and the column has two places.
        return decimal(static_cast<long long>(std::min<unsigned long>(cpu_tenths(record, system) / 10, 99)));
    case column::stime: return start_text(record, system);
    }
    // Reached only by a column value without a case above.
    return "";
}

// Text longer than its width is kept and moves the rest of the line to the right. A left-aligned
// last column gets no padding, so lines do not end in blanks.
void pad_into(std::string* line, const std::string& text, size_t width, bool left, bool last) {
    if (!line->empty()) *line += ' ';
    if (!left && text.size() < width) line->append(width - text.size(), ' ');
    *line += text;
    if (left && !last && text.size() < width) line->append(width - text.size(), ' ');
}

// Gathers what the scanner must fill in for these columns. A new column that reads another field
// of the record in column_text needs its flag here. Arguments, nice values and real ids need none,
// as they are read apart from the scan.
uint32_t scan_flags_for(const std::vector<shown_column>& columns) {
    uint32_t flags = WANT_PID | WANT_PPID | WANT_PGID | WANT_SID | WANT_UIDGID | WANT_COMM | WANT_STATE | WANT_TTY;
    for (const shown_column& shown : columns) {
        switch (shown.kind->what) {
        case column::vsz: flags |= WANT_VSZ; break;
        case column::rss:
        case column::pmem: flags |= WANT_RSS; break;
        case column::pcpu:
        case column::cpu_share: flags |= WANT_STIME | WANT_UTIME | WANT_START_TIME; break;
        case column::etime:
        case column::stime: flags |= WANT_START_TIME; break;
        case column::time:
        case column::bsdtime: flags |= WANT_STIME | WANT_UTIME; break;
        default: break;
        }
    }
    return flags;
}

// ---- Selection ----

struct selection {
    bool any;  // without any, every process is shown
    bool every, with_terminal, not_leaders;
    // bsd is set when letters choose the processes; a adds those of other users, x those without a
    // terminal.
    bool bsd, bsd_all_users, bsd_without_terminal;
    std::vector<unsigned> pids, sessions, users, real_users, groups, real_groups;
    std::vector<std::string> terminals;
    // Set when a criterion compares user or group ids, so that selected opens a process's status
    // file only then.
    bool needs_ids;  // from status
};

bool is_number(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

unsigned number_of(const std::string& text) { return parse_nonnegative_int(text.c_str()); }

enum class list_kind { pids, terminals, users, real_users, groups, real_groups };

void add_to_selection(selection* chosen, list_kind kind, const std::string& word) {
    switch (kind) {
    case list_kind::pids: chosen->pids.push_back(number_of(word)); break;
    case list_kind::terminals:
        // Stored without the directory, because terminal_name yields names such as pts/3 and
        // selected compares whole strings.
        chosen->terminals.push_back(word.compare(0, 5, "/dev/") == 0 ? word.substr(5) : word);
        break;
    case list_kind::users: chosen->users.push_back(checked_uid_from_text(word.c_str())); break;
    case list_kind::real_users: chosen->real_users.push_back(checked_uid_from_text(word.c_str())); break;
    // A number names a session, a name the effective group.
    case list_kind::groups:
        // So -g 1234 picks session 1234, while -g with a group name picks the processes whose
        // effective group it is.
        if (is_number(word)) chosen->sessions.push_back(number_of(word));
        else chosen->groups.push_back(checked_group_by_name(word.c_str())->gid);
        break;
    case list_kind::real_groups: chosen->real_groups.push_back(checked_gid_from_text(word.c_str())); break;
    }
}

// Lists are separated by commas or blanks; each option may be given again.
void read_list(selection* chosen, text_list* lists, list_kind kind) {
    for (text_list* item = lists; item; item = item->next) {
        std::string text = item->text;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find_first_of(", \t", at);
            if (end == std::string::npos) end = text.size();
            // Two separators in a row give an empty piece, which is skipped: "1,,2" adds 1 and 2.
            if (end > at) add_to_selection(chosen, kind, text.substr(at, end - at));
            at = end + 1;
        }
    }
}

bool listed(const std::vector<unsigned>& list, unsigned value) {
    for (unsigned item : list)
        if (item == value) return true;
    return false;
}

// Shown when it matches any of the criteria given; without any, every process is.
bool selected(const selection& chosen, process_record* record, extra_fields* extra) {
    if (!chosen.any || chosen.every) return true;
    // The device 0:0 means no terminal, as in terminal_name.
    bool has_terminal = record->tty_major != 0 || record->tty_minor != 0;
    bool leader = record->pid == record->sid;
    // The -a rule leaves out session leaders, such as login shells, even when they have a
    // terminal.
    if (chosen.with_terminal && has_terminal && !leader) return true;
    if (chosen.not_leaders && !leader) return true;
    if (listed(chosen.pids, record->pid) || listed(chosen.sessions, record->sid)) return true;
    if (!chosen.terminals.empty()) {
        std::string name = terminal_name(record->tty_major, record->tty_minor);
        for (const std::string& terminal : chosen.terminals)
            if (terminal == name) return true;
    }
    // No criterion is left that needs the ids, so the process is refused without opening its
    // files.
    if (!chosen.needs_ids) return false;
    if (!extra->read) *extra = read_extra_fields(record);
    // Thus x alone shows the caller's own processes, a alone those of all users that have a
    // terminal, and both together everything.
    if (chosen.bsd && (chosen.bsd_all_users || extra->euid == geteuid()) &&
        (chosen.bsd_without_terminal || has_terminal))
        return true;
    return listed(chosen.users, extra->euid) || listed(chosen.groups, extra->egid) ||
           listed(chosen.real_users, extra->ruid) || listed(chosen.real_groups, extra->rgid);
}

// ---- The Part's two fixed formats ----

void print_fixed_line(process_record* record, bool long_format, const system_figures& system, unsigned width) {
    // Room for the widest line and 128 bytes more for the leading fields. The command text is
    // limited to end within width, so width must not exceed widest_line.
    static char line[widest_line + 128];
    char vsz[6] = {};
    format_scaled5(record->vsz, vsz, scale_letters);
    int used;
    if (long_format) {
        char rss[6] = {};
        format_scaled5(record->rss, rss, scale_letters);
        char tty[24];
        terminal_text(record, tty, sizeof tty);
        unsigned long cpu_seconds = (record->utime + record->stime) / 100;
        long age = system.uptime - static_cast<long>(record->start_time / 100);
        time_t started = system.now - age;
        struct tm local;
        localtime_r(&started, &local);
        // Five characters and a terminator: a clock time such as 14:05, or a month and day such as
        // Jan05.
        char start[6];
        strftime(start, sizeof start, age > 86399 ? "%b%d" : "%H:%M", &local);
        used =
            snprintf(line, sizeof line, "%c %5u %5u %5u %5s %5s %-5s %s %02u:%02u:%02u ", record->state[0], record->uid,
                     record->pid, record->ppid, vsz, rss, tty, start, static_cast<unsigned>(cpu_seconds / 3600),
                     static_cast<unsigned>(cpu_seconds / 60 % 60), static_cast<unsigned>(cpu_seconds % 60));
    } else {
        used = snprintf(line, sizeof line, "%5u %-8.8s %s %s  ", record->pid, cached_user_name(record->uid), vsz,
                        record->state);
    }
    if (used < 0) used = 0;
    // snprintf returns the length it wanted, which may exceed the buffer; without this limit the
    // command text would be written past the end.
    if (static_cast<size_t>(used) >= sizeof line) used = sizeof line - 1;
    int room = static_cast<int>(width) - used;
    // When the leading fields already fill the width, no command text is added and the line is
    // printed as it stands.
    if (room > 0) read_process_cmdline(line + used, room, record->pid, record->command_name);
    printf("%s\n", line);
}

// Arguments without a dash are BSD letters: a (every user's), x (also without
// a terminal), u (the user format), and w, T, l as with a dash.
void read_bsd_letters(const char* letters, selection* chosen, bool* user_format, int* w_count, uint32_t* flags) {
    for (const char* letter = letters; *letter; letter++) {
        switch (*letter) {
        // Setting any matters as well: without it selected would show every process and ignore the
        // letters.
        case 'a': chosen->bsd = chosen->any = chosen->bsd_all_users = true; break;
        case 'x': chosen->bsd = chosen->any = chosen->bsd_without_terminal = true; break;
        case 'u': *user_format = true; break;
        case 'w': (*w_count)++; break;
        case 'T': *flags |= OPT_THREADS; break;
        case 'l': *flags |= OPT_LONG; break;
        default: show_usage_and_exit();
        }
    }
}

// Takes the BSD letter groups out of argv (those that are no option's argument).
void take_bsd_arguments(char** argv, selection* chosen, bool* user_format, int* w_count, uint32_t* bsd_flags) {
    // Kept arguments are written back over argv itself. This pointer cannot pass the reading one,
    // so nothing is overwritten before it has been looked at.
    char** kept = argv + 1;
    bool next_is_argument = false;
    for (char** arg = argv + 1; *arg; arg++) {
        if (next_is_argument || (*arg)[0] == '-') {
            *kept++ = *arg;
            // An option's argument is kept without looking at its letters, or the pid in "-o pid"
            // would be taken for a BSD group.
            if (next_is_argument) {
                next_is_argument = false;
                continue;
            }
            if (strcmp(*arg, "--") == 0) continue;
            // The last letter of a group takes the next argument when it wants one.
            for (const char* letter = *arg + 1; *letter; letter++) {
                const char* in_spec = strchr(ps_spec, *letter);
                if (in_spec && in_spec[1] == ':') {
                    // In "-fo pid" the o ends its group, so the next word is its argument. In
                    // "-opid" the argument is attached and the next word is free. The rest of the
                    // group is not option letters in either case.
                    next_is_argument = letter[1] == '\0';
                    break;
                }
            }
            continue;
        }
        read_bsd_letters(*arg, chosen, user_format, w_count, bsd_flags);
    }
    *kept = nullptr;
}

}  // namespace

int ps_main(int argc, char** argv) {
    (void)argc;
    selection chosen = {};
    bool user_format = false;
    int w_count = 0;
    uint32_t bsd_flags = 0;
    // Has to come before parse_options, which then sees an argv without the BSD groups.
    take_bsd_arguments(argv, &chosen, &user_format, &w_count, &bsd_flags);
    text_list *formats = nullptr, *pids = nullptr, *terminals = nullptr, *users = nullptr, *real_users = nullptr,
              *groups = nullptr, *real_groups = nullptr;
    // The argument of -n is accepted but not used afterwards.
    char* ignored_namelist = nullptr;
    option_rules = "=0:ww:o::p::t::u::U::g::G::";
    int dash_w_count = 0;
    // The pointers follow the order of the letters with arguments in ps_spec, with the count of w
    // at the end. A new option with an argument must keep the two in step.
    uint32_t flags = parse_options(argv, ps_spec, &formats, &pids, &terminals, &users, &real_users, &groups,
                                   &real_groups, &ignored_namelist, &dash_w_count) |
                     bsd_flags;
    // Both spellings add up, so "-w" together with "w" counts as two and gives the widest line.
    unsigned width = output_width(w_count + dash_w_count);

    chosen.every = flags & OPT_EVERY;
    chosen.with_terminal = flags & OPT_WITH_TERMINAL;
    // -x (and -ax) is taken for the BSD letters, as scripts write them.
    if (flags & OPT_DASH_X) {
        chosen.bsd = chosen.any = chosen.bsd_without_terminal = true;
        // -a given with -x means every user's processes, as the letter a does. Its own rule, which
        // leaves out session leaders, is then switched off.
        chosen.bsd_all_users = chosen.bsd_all_users || chosen.with_terminal;
        chosen.with_terminal = false;
    }
    chosen.not_leaders = flags & OPT_NOT_LEADERS;
    const std::pair<text_list*, list_kind> lists[] = {
        {pids, list_kind::pids},     {terminals, list_kind::terminals},
        {users, list_kind::users},   {real_users, list_kind::real_users},
        {groups, list_kind::groups}, {real_groups, list_kind::real_groups},
    };
    for (const auto& [list, kind] : lists) read_list(&chosen, list, kind);
    // Worked out only after -x and the lists have been taken in, since both can bring in id
    // comparisons.
    chosen.needs_ids = chosen.bsd || !chosen.users.empty() || !chosen.groups.empty() || !chosen.real_users.empty() ||
                       !chosen.real_groups.empty();
    // The list pointers are tested, not the parsed vectors: a list holding nothing but separators
    // still counts as a criterion and selects no process, instead of showing all.
    chosen.any = chosen.any || chosen.every || chosen.with_terminal || chosen.not_leaders || pids || terminals ||
                 users || real_users || groups || real_groups;

    std::vector<shown_column> columns;
    for (text_list* item = formats; item; item = item->next) add_format(&columns, item->text);
    // Columns given by -o win over the ready-made formats, and without them -l wins over u and -f
    // by leaving the list empty.
    if (columns.empty() && !(flags & OPT_LONG)) {
        static constexpr const char* full_names[] = {"user",  "pid",  "ppid", "c",    "stime",
                                                     "tname", "time", "args", nullptr};
        static constexpr const char* full_headers[] = {"UID",   nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, "CMD",   nullptr};
        static constexpr const char* user_names[] = {"user",  "pid",  "%cpu",  "%mem",    "vsz",  "rss",
                                                     "tname", "stat", "start", "bsdtime", "args", nullptr};
        // Twelve nulls, one for each entry of user_names, so the table's headings are used
        // throughout.
        static constexpr const char* user_headers[12] = {};
        if (user_format) add_named_format(&columns, user_names, user_headers);
        else if (flags & OPT_FULL) add_named_format(&columns, full_names, full_headers);
    }

    system_figures system = read_system_figures(!columns.empty());
    bool long_format = columns.empty() && (flags & OPT_LONG);
    uint32_t scan_flags;
    if (!columns.empty()) {
        std::string header;
        bool any_header = false;
        for (size_t i = 0; i < columns.size(); i++) {
            pad_into(&header, columns[i].header, columns[i].width, columns[i].kind->left, i + 1 == columns.size());
            // The heading line is left out when all headings are empty, as with "-o pid= -o
            // comm=".
            any_header = any_header || !columns[i].header.empty();
        }
        if (any_header) printf("%.*s\n", static_cast<int>(width), header.c_str());
        scan_flags = scan_flags_for(columns);
    } else if (long_format) {
        printf("S   UID   PID  PPID   VSZ   RSS TTY   STIME TIME     CMD\n");
        scan_flags = WANT_PID | WANT_PPID | WANT_UIDGID | WANT_COMM | WANT_STATE | WANT_VSZ | WANT_RSS | WANT_STIME |
                     WANT_UTIME | WANT_TTY | WANT_START_TIME;
    } else {
        printf("  PID USER       VSZ STAT COMMAND\n");
        scan_flags = WANT_PID | WANT_UIDGID | WANT_COMM | WANT_STATE | WANT_VSZ;
    }
    // selected compares sessions, terminals and owners, which the chosen format alone may not have
    // asked for.
    if (chosen.any) scan_flags |= WANT_SID | WANT_TTY | WANT_UIDGID;
    if (flags & OPT_THREADS) scan_flags |= WANT_TASKS;

    process_record* record = nullptr;
    while ((record = process_scanner(record, scan_flags)) != nullptr) {
        // Fresh for each record, so that ids read for one process cannot be shown for the next.
        extra_fields extra = {};
        if (!selected(chosen, record, &extra)) continue;
        if (columns.empty()) {
            print_fixed_line(record, long_format, system, width);
            continue;
        }
        std::string line;
        for (size_t i = 0; i < columns.size(); i++) {
            bool last = i + 1 == columns.size();
            // Counts the blank that pad_into will put before the cell. With a width of 79 and 40
            // characters so far, used is 41 and 38 remain.
            size_t used = line.size() + (line.empty() ? 0 : 1);
            size_t room = width > used ? width - used : 0;
            std::string text = column_text(columns[i], last, record, system, &extra, room);
            pad_into(&line, text, columns[i].width, columns[i].kind->left, last);
        }
        // Cells may overrun their widths, so the finished line is cut once more to the output
        // width.
        if (line.size() > width) line.resize(width);
        printf("%s\n", line.c_str());
    }
    check_stdout_or_die();
    return 0;
}
