// Entry functions that serve both as applets and as shell builtins.
//
// Both return the exit status instead of exiting and keep no state between
// calls, so the shell may call them any number of times in its own process.
// Messages go through report_error with current_applet as their prefix.
#pragma once

// test, [ and [[: which one runs is decided by current_applet ("[" wants a
// final "]", "[[" a final "]]"), so the shell sets current_applet to the
// name it runs the builtin under. Status 0 true, 1 false, 2 error.
int test_main(int argc, char** argv);

// printf FORMAT [ARGUMENT...]: writes through stdout (stdio) and flushes it
// before returning. Status 0, 1 after a bad number or a write error, 2 for a
// missing format when run as a builtin.
int printf_main(int argc, char** argv);

// Set by the shell while it runs printf as a builtin: a missing format then
// prints "usage: printf FORMAT [ARGUMENT...]" and gives 2 instead of the
// applet's usage text.
extern bool printf_is_builtin;
