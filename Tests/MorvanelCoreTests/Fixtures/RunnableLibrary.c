/* A library that can also be run, as libc.so.6 can: it asks for the system's interpreter (PT_INTERP) and has an
   entry point, but it is linked as a library and loads as one. */

#include <unistd.h>

#if defined(__x86_64__)
#define INTERPRETER "/lib64/ld-linux-x86-64.so.2"
#elif defined(__aarch64__)
#define INTERPRETER "/lib/ld-linux-aarch64.so.1"
#elif defined(__i386__)
#define INTERPRETER "/lib/ld-linux.so.2"
#else
#error "the interpreter of this machine is not known"
#endif

__attribute__((section(".interp"), used)) const char interpreter[] = INTERPRETER;

int fixtureValue(void) {
    return 42;
}

/* The entry point when it runs as a program: there is no caller to return to. */
__attribute__((noreturn)) void fixtureStart(void) {
    _exit(fixtureValue() == 42 ? 0 : 1);
}
