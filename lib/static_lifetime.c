/*
 * The driver's static objects are never destroyed.
 *
 * A host may call exit(), or return from main, while other threads are inside the driver (a statement
 * fetching, a peer that does not answer, a watchdog's cancel). exit() runs the destructors of static
 * objects on the exiting thread while those threads still run, and every object a call reads (the
 * constant tables, the result-route registry, the SDK's memory system and HTTP factory, the Arrow
 * reader's type singletons, the caches) would be freed under it. The library is linked with
 * -z nodelete, so it is never unmapped either: a static object built once lives as long as the
 * process, and the process's end returns its memory.
 *
 * The library is therefore linked with --wrap=__cxa_atexit: the registrations the compiler makes for
 * static objects (at load, or at the first use of a function-local static) come here and are kept
 * from the C library, so no static destructor of the driver, its SDK or its runtime runs at exit.
 * The handlers that code asks for by name with atexit() are registered as before: the driver's exit
 * steps, which refuse new calls and close the log, the SDK's teardown, which stops the runtime once no
 * call uses it, and the crypto library's wiping of its generators' secrets.
 */
#include <stddef.h>

extern void *__dso_handle;
int __real___cxa_atexit(void (*function)(void *), void *argument, void *dso);

int __wrap___cxa_atexit(void (*function)(void *), void *argument, void *dso) {
    (void)function;
    (void)argument;
    (void)dso;
    return 0;
}

/* Defined here, the library's own atexit() is this one, not the C library's small static helper
 * (which calls __cxa_atexit and so would be kept from it too). */
int atexit(void (*function)(void)) {
    return __real___cxa_atexit((void (*)(void *))(void *)function, NULL, __dso_handle);
}
