// libFuzzer target: the shell's reader and grammar on arbitrary input.
// Built and run by shell/fuzz/run (not part of the CMake build).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/messages.h"
#include "shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        message_sinks = 0;
        init_fixed_variables();
        set_alias("ll", "echo listed ");
        set_alias("loop", "loop");
        return true;
    }();
    (void)ready;
    std::string text(reinterpret_cast<const char*>(data), size);
    stack_snapshot mark = take_stack_snapshot();
    push_input_string(text.c_str(), true);
    try {
        for (int i = 0; i < 10000; i++) {
            node* tree = parse_command_line(false);
            if (tree == end_of_input_marker) break;
            std::string rendered;
            render_command_text(tree, rendered);
        }
    } catch (shell_unwind&) {}
    pop_all_inputs();
    reset_parser_state();
    restore_stack_snapshot(mark);
    return 0;
}

// The applet table is not linked into the fuzz target.
void show_usage_and_exit() { fatal_exit(); }
