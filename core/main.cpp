#include <cstdlib>

#include "core/applet_table.h"

// The C++ runtime is linked in statically; its default terminate handler
// drags in the whole symbol demangler. Ours just aborts.
namespace __gnu_cxx {
void __verbose_terminate_handler() { abort(); }
}  // namespace __gnu_cxx

int main(int argc, char** argv) { return process_main(argc, argv); }
