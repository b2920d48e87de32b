#include <cstdlib>

#include "core/applet_table.h"

// The C++ runtime is linked in statically; its default terminate handler
// drags in the whole symbol demangler. Ours just aborts.
namespace __gnu_cxx {
void __verbose_terminate_handler() { abort(); }
}  // namespace __gnu_cxx

int main(int argc, char** argv) { return process_main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Applets leave their memory to process exit, so leak reports are noise.
// Built in, because the sanitizer reads ASAN_OPTIONS from /proc, which
// tests in namespaces may have replaced.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
