#include <cstdlib>

#include "core/applet_table.h"

// The C++ runtime is linked in statically; its default terminate handler
// drags in the whole symbol demangler. Ours just aborts.
namespace __gnu_cxx {
void __verbose_terminate_handler() { abort(); }
}  // namespace __gnu_cxx

int main(int argc, char** argv) { return process_main(argc, argv); }

#if defined(QUORLIN_STATIC)
#include <netdb.h>
#include <nss.h>
#include <pwd.h>

// A static executable cannot safely load the C library's name-service
// modules (a module built for the shared library crashes in it), so the
// lookups that go through them are kept to the services built in: the
// files, and DNS for host names.
namespace {
void built_in_services_only() {
    static bool done;
    if (done) return;
    __nss_configure_lookup("passwd", "files");
    __nss_configure_lookup("group", "files");
    __nss_configure_lookup("hosts", "files dns");
    done = true;
}
}  // namespace

extern "C" {
passwd* __real_getpwnam(const char* name);
int __real_getlogin_r(char* name, size_t size);
int __real_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found);

passwd* __wrap_getpwnam(const char* name) {
    built_in_services_only();
    return __real_getpwnam(name);
}
int __wrap_getlogin_r(char* name, size_t size) {
    built_in_services_only();
    return __real_getlogin_r(name, size);
}
int __wrap_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) {
    built_in_services_only();
    return __real_getaddrinfo(node, service, hints, found);
}
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Applets leave their memory to process exit, so leak reports are noise.
// Built in, because the sanitizer reads ASAN_OPTIONS from /proc, which
// tests in namespaces may have replaced.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
