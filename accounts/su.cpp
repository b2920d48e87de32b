// su: run a shell or a command as another user.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

#include "accounts/login_common.h"
#include "common/options.h"
#include "common/passwords.h"
#include "common/strings.h"
#include "core/messages.h"
#include "core/process.h"
#include "core/wrappers.h"

constexpr char su_spec[] = "mplc:s:";
constexpr uint32_t SU_KEEP_M = option_bit(su_spec, 'm'), SU_KEEP_P = option_bit(su_spec, 'p'),
                   SU_LOGIN = option_bit(su_spec, 'l');

// Whether shell is one of /etc/shells (an empty field means /bin/sh).
static bool shell_is_listed(const char* shell) {
    if (!shell[0]) shell = "/bin/sh";
    bool listed = false;
    setusershell();
    for (const char* entry; !listed && (entry = getusershell());) listed = strcmp(entry, shell) == 0;
    endusershell();
    return listed;
}

int su_main(int, char** argv) {
    uid_t real_uid = getuid();
    char* command = nullptr;
    const char* shell = nullptr;
    uint32_t opts = parse_options(argv, su_spec, &command, &shell);
    argv += optind;
    if (argv[0] && strcmp(argv[0], "-") == 0) {
        opts |= SU_LOGIN;
        argv++;
    }
    const char* target = "root";
    if (argv[0]) target = *argv++;

    char old_user[64];
    if (getlogin_r(old_user, sizeof old_user) != 0) {
        const user_record* me = user_by_uid(real_uid);
        copy_bounded(old_user, me ? me->name : "", sizeof old_user);
    }
    const char* terminal_name = ttyname(STDERR_FILENO);
    char* terminal = checked_strdup(terminal_name ? terminal_name : "none");
    openlog(current_applet, 0, LOG_AUTH);

    const user_record* user = checked_user_by_name(target);
    bool passed = real_uid == 0 || check_password(user);
    if (!passed) {
        syslog(LOG_NOTICE, "%c %s %s:%s", '-', terminal, old_user, target);
        // As login does: guessing should cost time.
        delay_seconds(3);
        die("incorrect password");
    }
    syslog(LOG_NOTICE, "%c %s %s:%s", '+', terminal, old_user, target);

    bool keep = opts & (SU_KEEP_M | SU_KEEP_P);
    // An account with a shell outside /etc/shells is limited to that shell:
    // only root may choose another for it.
    if (real_uid != 0 && !shell_is_listed(user->shell)) shell = nullptr;
    else if (!shell && keep) shell = getenv("SHELL");
    if (!shell) shell = user->shell;
    set_user_identity(user);
    unsigned flags = (opts & SU_LOGIN) ? unsigned{ENV_CLEAR} : 0u;
    if (!keep) flags |= ENV_CHANGE;
    setup_user_environment(shell, flags, user);
    run_shell(shell, opts & SU_LOGIN, command, argv);
}
