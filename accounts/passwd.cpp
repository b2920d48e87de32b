// passwd: change, lock, unlock or delete an account's password.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "accounts/login_common.h"
#include "common/options.h"
#include "common/passwords.h"
#include "core/applet_table.h"
#include "core/messages.h"
#include "core/wrappers.h"

constexpr char passwd_spec[] = "a:lud";
constexpr uint32_t PASSWD_LOCK = option_bit(passwd_spec, 'l'), PASSWD_UNLOCK = option_bit(passwd_spec, 'u'),
                   PASSWD_DELETE = option_bit(passwd_spec, 'd');

// The new hash typed twice, or null after saying why not.
static char* ask_new_hash(bool is_root, const char* target, const char* stored, int algorithm) {
    if (!is_root && stored[0]) {
        char* old = ask_password(STDIN_FILENO, 0, "Old password: ");
        if (!old) return nullptr;
        bool matches = password_matches(old, stored, target);
        wipe_text(old);
        if (!matches) {
            syslog(LOG_WARNING, "incorrect password for %s", target);
            delay_seconds(3);
            puts("Incorrect password");
            return nullptr;
        }
    }
    char* typed = ask_password(STDIN_FILENO, 0, "New password: ");
    if (!typed) return nullptr;
    char* first = checked_strdup(typed);
    wipe_text(typed);
    char* hash = nullptr;
    char* again = ask_password(STDIN_FILENO, 0, "Retype password: ");
    if (again && strcmp(first, again) != 0) {
        puts("Passwords don't match");
    } else if (again) {
        char salt[salt_buffer_size];
        make_salt(salt, algorithm);
        hash = hash_password(first, salt, true);
        explicit_bzero(salt, sizeof salt);
    }
    wipe_text(again);
    wipe_text(first);
    free(first);
    return hash;
}

int passwd_main(int, char** argv) {
    message_sinks = SINK_STDERR | SINK_SYSLOG;
    openlog(current_applet, 0, LOG_AUTH);
    // SHA-512 crypt by default, as current systems write.
    const char* algorithm_name = "sha512";
    option_rules = "?1";
    uint32_t opts = parse_options(argv, passwd_spec, &algorithm_name);
    argv += optind;
    int algorithm = password_algorithm_by_name(algorithm_name);
    if (algorithm < 0) die("unknown algorithm '%s'", algorithm_name);
    uid_t real_uid = getuid();
    bool is_root = real_uid == 0;
    if ((opts & (PASSWD_LOCK | PASSWD_UNLOCK | PASSWD_DELETE)) && (!is_root || !argv[0])) show_usage_and_exit();

    char* caller = checked_strdup(checked_user_name(real_uid));
    const char* target = argv[0] ? argv[0] : caller;
    const user_record* user = checked_user_by_name(target);
    if (!is_root && user->uid != real_uid) die("%s can't change password for %s", caller, target);

    // A shadowed account keeps its hash in the shadow file, and so does the new one.
    const char* stored = account_password_hash(user);
    const char* file = stored != user->password ? shadow_file_path : passwd_file_path;
    char* stored_copy = checked_strdup(stored);

    char* new_field;
    if (opts & PASSWD_LOCK) {
        if (stored_copy[0] == '!') die("password for %s is already %slocked", target, "");
        new_field = checked_asprintf("!%s", stored_copy);
    } else if (opts & PASSWD_UNLOCK) {
        if (stored_copy[0] != '!') die("password for %s is already %slocked", target, "un");
        new_field = checked_strdup(stored_copy + 1);
    } else if (opts & PASSWD_DELETE) {
        new_field = checked_strdup("");
    } else {
        if (!is_root && stored_copy[0] == '!') die("can't change locked password for %s", target);
        printf("Changing password for %s\n", target);
        new_field = ask_new_hash(is_root, target, stored_copy, algorithm);
        if (!new_field) {
            message_sinks = SINK_STDERR;
            die("password for %s is unchanged", target);
        }
    }
    wipe_text(stored_copy);

    struct rlimit limit = {15360000, 15360000};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    umask(077);
    checked_setuid(0);
    if (update_passwd_file(file, target, new_field) < 0) die("can't update password file %s", file);
    report_info("Password for %s changed by %s", target, caller);
    return 0;
}
