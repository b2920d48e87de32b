// whoami: the user name of the effective user ID, from /etc/passwd.
#include <cstdio>
#include <unistd.h>

#include "common/accounts.h"
#include "core/applet_table.h"
#include "core/io.h"

int whoami_main(int argc, char**) {
    if (argc > 1) show_usage_and_exit();
    puts(checked_user_name(geteuid()));
    flush_stdout_checked_and_exit(0);
}
