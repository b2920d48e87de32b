// Checked wrappers: succeed or end the applet with a fixed message, and the
// *_or_warn forms that report and return the failure value.
#pragma once
#include <cstdio>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

// Each block comes from the heap and is the caller's to free. The checked forms hand back a usable
// block or do not return, so callers use the result without testing it.
void* checked_malloc(size_t n);
void* checked_zalloc(size_t n);
// The old pointer is dead after the call, so the result must replace it, even when the block
// happens to stay in place.
void* checked_realloc(void* p, size_t n);
char* checked_strdup(const char* s);
char* checked_strndup(const char* s, size_t n);
// The attribute makes the compiler check the arguments from the second on against the format in
// the first.
char* checked_asprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void* malloc_or_warn(size_t n);
void checked_setenv(const char* name, const char* value);

int checked_open(const char* path, int flags, mode_t mode = 0666);
int open_or_warn(const char* path, int flags, mode_t mode = 0666);
// "-" and the shared text standard_input_name mean descriptor 0.
extern const char standard_input_name[];
int open_input_or_warn(const char* path);
int open_input_or_die(const char* path);
// The operands, or a list of one "-" (standard input) when there are none.
char** operands_or_standard_input(char** operands);
// Closes an input descriptor unless it is standard input, which stays open
// for a later "-" operand.
void close_input(int fd);
FILE* checked_fopen(const char* path, const char* mode);
FILE* fopen_or_warn(const char* path, const char* mode);
FILE* fopen_input_or_warn(const char* path);
FILE* fopen_input_or_die(const char* path);
FILE* fopen_for_read(const char* path);
FILE* fopen_for_write(const char* path);
FILE* checked_fdopen_read(int fd);
FILE* checked_fdopen_write(int fd);
DIR* checked_opendir(const char* path);
DIR* opendir_or_warn(const char* path);
void checked_close(int fd);
void checked_stat(const char* path, struct stat* st);
void checked_fstat(int fd, struct stat* st, const char* text);
off_t checked_lseek(int fd, off_t offset, int whence);
void checked_dup2(int old_fd, int new_fd);
void move_fd(int from, int to);
void checked_pipe(int fds[2]);
void checked_rename(const char* from, const char* to);
void checked_unlink(const char* path);
int checked_mkstemp(char* template_path);
void checked_chdir(const char* path);
void checked_setuid(uid_t uid);
void checked_setgid(gid_t gid);
pid_t checked_fork();
int checked_ioctl(int fd, unsigned long request, void* arg, const char* name);
int checked_socket(int domain, int type, int protocol);
void checked_bind(int fd, const struct sockaddr* addr, socklen_t len);
void checked_tcsetattr_stdin(const struct termios* t);
int open_device(const char* path, int flags);
void set_close_on_exec(int fd);
void set_nonblocking(int fd);
void clear_nonblocking(int fd);
char* read_link_alloc(const char* path);
char* read_link_or_warn(const char* path);
char* current_dir_alloc();
