// What getty and login share on the terminal: the issue file and the prompt.
#pragma once

// Copies the issue file to standard output, expanding its \x and %x escapes
// and sending each newline as "\n\r"; nothing when it cannot be opened.
void print_issue_file(const char* path, const char* terminal);
// "HOSTNAME login: ", flushed.
void show_login_prompt();
