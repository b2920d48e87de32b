// env: run a program in a changed environment, or print the environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/options.h"
#include "core/io.h"
#include "core/messages.h"
#include "core/process.h"

// Edits its own environment from the options and the leading words that contain =, then runs the
// remaining words as a command or, if there are none, prints the result.
constexpr char env_spec[] = "+iu:";
constexpr uint32_t ENV_CLEAR = option_bit(env_spec, 'i');

int env_main(int, char** argv) {
    text_list* unset_names = nullptr;
    option_rules = "u::";
    uint32_t opts = parse_options(argv, env_spec, &unset_names);
    argv += optind;
    if (*argv && strcmp(*argv, "-") == 0) {
        opts |= ENV_CLEAR;
        argv++;
    }
    // Removals come before assignments, so a name that is both unset and assigned ends up set.
    if (opts & ENV_CLEAR) clearenv();
    for (text_list* item = unset_names; item; item = item->next) unsetenv(item->text);
    // putenv keeps the pointer, not a copy, which works because argv lasts as long as the process.
    for (; *argv && strchr(*argv, '='); argv++)
        if (putenv(*argv) != 0) die_errno("putenv");
    if (*argv) exec_or_die(argv);
    for (char** entry = environ; entry && *entry; entry++) puts(*entry);
    flush_stdout_checked_and_exit(0);
}
