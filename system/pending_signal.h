// The last signal caught by record_signal, for daemons that act on signals
// in their main loop instead of inside the handler.
#pragma once
#include <csignal>

// 0 means none since it was last cleared.
extern volatile sig_atomic_t pending_signal;
void record_signal(int signal_number);
