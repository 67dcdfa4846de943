/*
 * The driver's static objects are never destroyed, and its exit handlers run after the host's.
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
 *
 * A host's own clean-up also runs at exit, and may still use the driver: a global object's destructor
 * or an atexit handler that the host registered before it first connected runs a last query,
 * disconnects and frees its handles. The C library runs exit handlers in the reverse order of their
 * registration, so a handler the driver registered with atexit() (at its load or its first call)
 * would run before those of the host, and the host's clean-up would find the driver's exit steps done:
 * the log closed, the crypto library's generators wiped and locked for good. The handlers that code in
 * this library asks for by name with atexit() are therefore kept here and run by the library's own
 * finaliser. With -z nodelete that runs once, when the process ends: after every exit handler and
 * every static destructor of the program, once the C library finalises the loaded libraries. They are:
 * the driver's exit steps, which log the environments left and close the log, and the crypto
 * library's wiping of its generators' secrets.
 *
 * The SDK would stop itself from an exit handler too, and refuse every call from then on, so that its
 * threads do not run on while static objects are destroyed. Here none is, and any later call may use
 * all of it (a query needs the runtime's loops, the HTTP layer and the crypto factories): the library's
 * load tells the SDK to stay running through the exit, and the process's end reclaims it.
 */
#include <stddef.h>

extern void *__dso_handle;
void ombrel_keep_sdk_through_exit(void);
int __real___cxa_atexit(void (*function)(void *), void *argument, void *dso);

int __wrap___cxa_atexit(void (*function)(void *), void *argument, void *dso) {
    (void)function;
    (void)argument;
    (void)dso;
    return 0;
}

__attribute__((constructor)) static void keep_sdk_through_exit(void) { ombrel_keep_sdk_through_exit(); }

/* A handful are registered (see above); the table needs no allocation, so a registration made while
 * memory is out still succeeds. One made past its end goes to the C library as before. */
enum { kExitHandlerSlots = 16 };
static void (*s_exit_handlers[kExitHandlerSlots])(void);
static int s_exit_handler_count;
static int s_exit_handlers_lock;

/* Registrations come from the load (one thread) and from first uses under the runtime's one-time
 * initialisation, possibly on several threads at once: a small spin lock orders them. */
static void lock_exit_handlers(void) {
    while (__atomic_exchange_n(&s_exit_handlers_lock, 1, __ATOMIC_ACQUIRE) != 0) {
    }
}

static void unlock_exit_handlers(void) { __atomic_store_n(&s_exit_handlers_lock, 0, __ATOMIC_RELEASE); }

/* Defined here, the library's own atexit() is this one, not the C library's small static helper
 * (which calls __cxa_atexit and so would be kept from it too). */
int atexit(void (*function)(void)) {
    if (function == NULL) {
        return -1;
    }
    lock_exit_handlers();
    const int slot = s_exit_handler_count;
    if (slot < kExitHandlerSlots) {
        s_exit_handlers[slot] = function;
        s_exit_handler_count = slot + 1;
    }
    unlock_exit_handlers();
    if (slot < kExitHandlerSlots) {
        return 0;
    }
    return __real___cxa_atexit((void (*)(void *))(void *)function, NULL, __dso_handle);
}

/* Last registered, first run, as the C library would; a handler that registers another runs it too. */
__attribute__((destructor)) static void run_exit_handlers(void) {
    for (;;) {
        lock_exit_handlers();
        void (*function)(void) = NULL;
        if (s_exit_handler_count > 0) {
            function = s_exit_handlers[--s_exit_handler_count];
        }
        unlock_exit_handlers();
        if (function == NULL) {
            return;
        }
        function();
    }
}
