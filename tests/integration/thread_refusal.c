/*
 * Preloaded into a client process, this stands between every caller and the C library's pthread_create
 * and refuses new threads on demand, as a container's thread limit does: the caller gets EAGAIN. The
 * client switches refusal on and off with ombrel_test_refuse_threads (through dlsym or ctypes).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>

/* The build hides symbols by default; these three are what the process must see. */
#define EXPORTED __attribute__((visibility("default")))

typedef int create_fn(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static atomic_int s_refusing;
static atomic_int s_refused;

EXPORTED void ombrel_test_refuse_threads(int refuse) {
    atomic_store(&s_refusing, refuse);
}

/* How many starts were refused so far. */
EXPORTED int ombrel_test_refused_threads(void) {
    return atomic_load(&s_refused);
}

EXPORTED int pthread_create(
    pthread_t *thread,
    const pthread_attr_t *attributes,
    void *(*start)(void *),
    void *argument) {
    if (atomic_load(&s_refusing)) {
        atomic_fetch_add(&s_refused, 1);
        return EAGAIN;
    }
    create_fn *next = (create_fn *)dlsym(RTLD_NEXT, "pthread_create");
    if (next == NULL) {
        return EAGAIN;
    }
    return next(thread, attributes, start, argument);
}
