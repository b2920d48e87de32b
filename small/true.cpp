// true, false and yes.
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/io.h"
#include "core/messages.h"

int true_main(int, char**) { return 0; }

int false_main(int, char**) { return 1; }

int yes_main(int argc, char** argv) {
    std::string line;
    if (argc < 2) {
        line = "y";
    } else {
        for (int i = 1; i < argc; i++) {
            if (i > 1) line += ' ';
            line += argv[i];
        }
    }
    line += '\n';
    // A closed pipe ends yes through SIGPIPE, silently, as users of "yes | head"
    // expect; any other failed write ends it with the system error text.
    // Whole lines batched into one write keep yes fast through a pipe.
    std::string batch;
    while (batch.size() < 8192) batch += line;
    for (;;) {
        if (write_all(STDOUT_FILENO, batch.data(), batch.size()) != static_cast<ssize_t>(batch.size()))
            die_errno_only();
    }
}
