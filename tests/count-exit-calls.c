/* Preloaded into the end-to-end tests that end the program through a lost
 * display: every call of exit() writes one line to standard error before the
 * C library's own exit runs, so a test can count them. A second call (from a
 * handler that exit() itself is running) would be undefined behaviour. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

void exit(int status)
{
    static const char line[] = "[count-exit-calls] exit() entered\n";
    ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    (void)written;
    void (*real_exit)(int) = (void (*)(int))dlsym(RTLD_NEXT, "exit");
    real_exit(status);
    abort();
}
