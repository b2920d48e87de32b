// kill is also run by the shell in its own process, as a builtin.
#pragma once

// Returns the status; never exits, and keeps no state between calls.
int kill_main(int argc, char** argv);
