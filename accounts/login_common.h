// What getty and login share on the terminal: the issue file and the prompt.
#pragma once
#include <csignal>

// Copies the issue file to standard output, expanding its \x and %x escapes
// and sending each newline as "\n\r"; nothing when it cannot be opened.
void print_issue_file(const char* path, const char* terminal);
// "HOSTNAME login: ", flushed.
void show_login_prompt();

// While a password is asked with echo off, ^\ and ^Z must not end or stop
// us and leave the terminal silent: SIGQUIT and SIGTSTP are ignored for the
// owner's lifetime.
struct keyboard_stops_ignored {
    struct sigaction old_quit, old_stop;
    keyboard_stops_ignored();
    ~keyboard_stops_ignored();
    keyboard_stops_ignored(const keyboard_stops_ignored&) = delete;
    keyboard_stops_ignored& operator=(const keyboard_stops_ignored&) = delete;
};
