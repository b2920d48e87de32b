// pgrep, pkill: find or signal processes whose names match a pattern.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/options.h"
#include "common/process_scanner.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/wrappers.h"

namespace {

// Walks the process table once and prints or signals the processes that pass the session, parent
// and pattern tests. pgrep_main serves both commands: the name it was started under sets is_pkill,
// and act_on then chooses between printing and kill. Matches are handled as the scan finds them,
// except with -n, where the latest match is remembered and handled after the loop. text_matches
// and act_on read option_flags, so options must be parsed before either is called.
constexpr char pgrep_spec[] = "vlfxons:P:";
constexpr uint32_t OPT_INVERT = option_bit(pgrep_spec, 'v'), OPT_LIST = option_bit(pgrep_spec, 'l'),
                   OPT_FULL = option_bit(pgrep_spec, 'f'), OPT_EXACT = option_bit(pgrep_spec, 'x'),
                   OPT_OLDEST = option_bit(pgrep_spec, 'o'), OPT_NEWEST = option_bit(pgrep_spec, 'n'),
                   OPT_SID = option_bit(pgrep_spec, 's'), OPT_PPID = option_bit(pgrep_spec, 'P');

bool is_pkill;
int signal_to_send = SIGTERM;

void act_on(unsigned pid, char* text) {
    if (is_pkill) {
        kill(static_cast<pid_t>(pid), signal_to_send);  // errors ignored: the process may be gone
    } else if (option_flags & OPT_LIST) {
        make_printable(text);
        printf("%u %s\n", pid, text);
    } else {
        printf("%u\n", pid);
    }
}

// With -x the match has to span the whole text: the pattern ssh matches bytes 0 to 3 of sshd, but
// the length is 4, so it is refused.
bool text_matches(const regex_t* pattern, const char* text) {
    regmatch_t match[1];
    if (regexec(pattern, text, 1, match, 0) != 0) return false;
    if (!(option_flags & OPT_EXACT)) return true;
    return match[0].rm_so == 0 && static_cast<size_t>(match[0].rm_eo) == strlen(text);
}

}  // namespace

int pgrep_main(int argc, char** argv) {
    (void)argc;
    is_pkill = current_applet[1] == 'k';
    if (is_pkill && argv[1] && argv[1][0] == '-') {
        int number = signal_number_from_text(argv[1] + 1);
        if (number >= 0) {
            signal_to_send = number;
            // The signal argument is dropped by moving the program name over it and starting argv
            // one later. Text that names no signal, such as an option group, stays for
            // parse_options.
            argv[1] = argv[0];
            argv++;
        }
    }
    // The value -1 means no filter; 0 cannot serve, as it is a valid argument to -s.
    unsigned sid = static_cast<unsigned>(-1);
    unsigned ppid = static_cast<unsigned>(-1);
    option_rules = "s+:P+";
    uint32_t flags = parse_options(argv, pgrep_spec, &sid, &ppid);
    if (is_pkill && (flags & OPT_LIST)) {
        print_signal_names();
        return 0;
    }
    char** operands = argv + optind;
    bool filtered = flags & (OPT_SID | OPT_PPID);
    // One pattern is required, unless -s or -P already narrows the search; then it may be left
    // out.
    if (!filtered && (!operands[0] || operands[1])) show_usage_and_exit();
    if (filtered && operands[0] && operands[1]) show_usage_and_exit();
    // Session 0 stands for the caller's own session.
    if ((flags & OPT_SID) && sid == 0) sid = static_cast<unsigned>(getsid(0));

    regex_t pattern;
    bool have_pattern = operands[0] != nullptr;
    if (have_pattern) {
        int error = regcomp(&pattern, operands[0], REG_EXTENDED);
        if (error != 0) {
            char reason[256];
            regerror(error, &pattern, reason, sizeof reason);
            die("bad regex '%s': %s", operands[0], reason);
        }
    }

    uint32_t scan_flags = WANT_COMM | WANT_ARGV0;
    if (flags & OPT_FULL) scan_flags |= WANT_ARGVN;
    if (flags & OPT_SID) scan_flags |= WANT_SID;
    if (flags & OPT_PPID) scan_flags |= WANT_PPID;
    unsigned own_pid = static_cast<unsigned>(getpid());
    unsigned newest_pid = 0;
    char* newest_text = nullptr;
    bool matched = false;
    process_record* record = nullptr;
    while ((record = process_scanner(record, scan_flags)) != nullptr) {
        if (record->pid == own_pid) continue;
        char* text = record->command_name;
        if (record->argument_text) {
            // The arguments are preferred, and the command name serves when a process has none.
            text = record->argument_text;
            if (flags & OPT_FULL) {
                // Separators and the final terminator become blanks.
                for (unsigned i = 0; i < record->argument_length; i++)
                    if (static_cast<unsigned char>(text[i]) < ' ') text[i] = ' ';
            }
        }
        if (ppid != static_cast<unsigned>(-1) && record->ppid != ppid) continue;
        if (sid != static_cast<unsigned>(-1) && record->sid != sid) continue;
        bool match = !have_pattern || text_matches(&pattern, text);
        // -v turns round the pattern result only; the parent and session tests above still hold.
        if (flags & OPT_INVERT) match = !match;
        if (!match) continue;
        matched = true;
        if (flags & OPT_NEWEST) {
            newest_pid = record->pid;
            free(newest_text);
            // The text belongs to the record, which goes back to process_scanner, so a copy is
            // kept. Each later match replaces it.
            newest_text = checked_strdup(text);
            continue;
        }
        act_on(record->pid, text);
        if (flags & OPT_OLDEST) {
            // Leaving the loop early means the record is not handed back to process_scanner, so it
            // is released here.
            free_process_record(record);
            break;
        }
    }
    if (newest_text) {
        act_on(newest_pid, newest_text);
        free(newest_text);
    }
    if (have_pattern) regfree(&pattern);
    return matched ? 0 : 1;
}
