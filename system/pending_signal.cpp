/*
 * Keeps one number: each new signal overwrites an uncleared earlier one.
 */
#include "system/pending_signal.h"

volatile sig_atomic_t pending_signal;

void record_signal(int signal_number) { pending_signal = signal_number; }
