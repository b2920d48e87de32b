// The memory stack: one region for the parse tree and texts of a command line.
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"

struct stack_block {
    stack_block* prev;
    size_t size;
    alignas(8) char data[8];
};

static constexpr size_t minimum_block = 504;

// Most command lines fit in the first block and never reach malloc.
struct first_stack_block {
    stack_block header;
    char room[16384 - sizeof(stack_block)];
};
static first_stack_block first_storage = {{nullptr, 16384 - offsetof(stack_block, data), {}}, {}};
static stack_block& first_block = first_storage.header;
static stack_block* current_block = &first_block;
static char* next_free = first_block.data;
static size_t bytes_left = first_block.size;
// One freed block of the minimum size kept for the next line.
static stack_block* spare_block;

void* stack_alloc(size_t n) {
    if (n > SIZE_MAX - 64) shell_error("out of memory");
    size_t rounded = (n + 7) & ~size_t{7};
    if (rounded == 0) rounded = 8;
    if (rounded > bytes_left) {
        size_t size = rounded > minimum_block ? rounded : minimum_block;
        interrupts_hold();
        stack_block* block;
        if (size == minimum_block && spare_block) {
            block = spare_block;
            spare_block = nullptr;
        } else {
            block = static_cast<stack_block*>(malloc(offsetof(stack_block, data) + size));
        }
        if (!block) {
            interrupts_resume();
            shell_error("out of memory");
        }
        block->prev = current_block;
        block->size = size;
        current_block = block;
        next_free = block->data;
        bytes_left = size;
        interrupts_resume();
    }
    void* result = next_free;
    next_free += rounded;
    bytes_left -= rounded;
    return result;
}

char* stack_strdup(const char* text, size_t length) {
    char* copy = static_cast<char*>(stack_alloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* stack_strdup(const char* text) { return stack_strdup(text, strlen(text)); }

stack_snapshot take_stack_snapshot() { return {current_block, next_free, bytes_left}; }

void restore_stack_snapshot(const stack_snapshot& mark) {
    interrupts_hold();
    while (current_block != mark.block && current_block != &first_block) {
        stack_block* prev = current_block->prev;
        if (current_block->size == minimum_block && !spare_block) spare_block = current_block;
        else free(current_block);
        current_block = prev;
    }
    next_free = mark.next;
    bytes_left = mark.left;
    interrupts_resume();
}

node* new_node(node_kind kind) {
    node* n = static_cast<node*>(stack_alloc(sizeof(node)));
    // Field by field: a string instruction (what a whole-record store becomes
    // when optimising for size) is slow for records this small.
    n->kind = kind;
    n->background = false;
    n->quoted = false;
    n->fd = 0;
    n->target_fd = 0;
    n->next = n->a = n->b = n->c = nullptr;
    n->text = nullptr;
    n->commands = nullptr;
    return n;
}

bool is_redirection(const node* n) { return n->kind >= NODE_REDIR_OUT && n->kind <= NODE_HEREDOC; }
