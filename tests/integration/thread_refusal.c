/*
 * Preloaded into a process, this stands between every caller and the C library's pthread_create and
 * refuses new threads on demand, as a container's thread limit does: the caller gets EAGAIN. The
 * process switches refusal on and off with ombrel_test_refuse_threads, or lets a number of threads
 * start first with ombrel_test_refuse_threads_after, or refuses only the k-th start from now with
 * ombrel_test_refuse_thread_at (through dlsym or ctypes).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>

/* The build hides symbols by default; these are what the process must see. */
#define EXPORTED __attribute__((visibility("default")))

typedef int create_fn(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

/* Starts still allowed before refusing; negative: no limit. */
static atomic_int s_allowed = -1;
static atomic_int s_refused;
/* Starts until the one refused alone; zero: none. */
static atomic_int s_single;

EXPORTED void ombrel_test_refuse_threads_after(int allowed) {
    atomic_store(&s_allowed, allowed);
}

EXPORTED void ombrel_test_refuse_threads(int refuse) {
    ombrel_test_refuse_threads_after(refuse ? 0 : -1);
}

EXPORTED void ombrel_test_refuse_thread_at(int k) {
    atomic_store(&s_single, k > 0 ? k : 0);
}

/* How many starts were refused so far. */
EXPORTED int ombrel_test_refused_threads(void) {
    return atomic_load(&s_refused);
}

/* Takes one start from the allowance: false when none is left. */
static int s_may_start(void) {
    int single = atomic_load(&s_single);
    while (single > 0 && !atomic_compare_exchange_weak(&s_single, &single, single - 1)) {
    }
    if (single == 1) {
        return 0;
    }
    int allowed = atomic_load(&s_allowed);
    while (allowed > 0 && !atomic_compare_exchange_weak(&s_allowed, &allowed, allowed - 1)) {
    }
    return allowed != 0;
}

/* The allocation-failure injector, when it is linked beside this: which threads the code under test
   starts. Alone, this library starts every thread as it is. */
__attribute__((weak)) int ombrel_fault_thread_starts(void);
__attribute__((weak)) void ombrel_fault_thread_started(int by_driver);

/* A started thread's routine, kept in a fixed table so that starting one allocates nothing. */
struct start_slot {
    atomic_int used;
    void *(*start)(void *);
    void *argument;
    int by_driver;
};
#define START_SLOTS 256
static struct start_slot s_slots[START_SLOTS];

static void *s_trampoline(void *data) {
    struct start_slot *slot = data;
    void *(*start)(void *) = slot->start;
    void *argument = slot->argument;
    ombrel_fault_thread_started(slot->by_driver);
    atomic_store(&slot->used, 0);
    return start(argument);
}

EXPORTED int pthread_create(
    pthread_t *thread,
    const pthread_attr_t *attributes,
    void *(*start)(void *),
    void *argument) {
    if (!s_may_start()) {
        atomic_fetch_add(&s_refused, 1);
        return EAGAIN;
    }
    create_fn *next = (create_fn *)dlsym(RTLD_NEXT, "pthread_create");
    if (next == NULL) {
        return EAGAIN;
    }
    int by_driver = ombrel_fault_thread_starts != NULL && ombrel_fault_thread_starts();
    if (by_driver) {
        for (int i = 0; i < START_SLOTS; i++) {
            int unused = 0;
            if (atomic_compare_exchange_strong(&s_slots[i].used, &unused, 1)) {
                s_slots[i].start = start;
                s_slots[i].argument = argument;
                s_slots[i].by_driver = 1;
                int rc = next(thread, attributes, s_trampoline, &s_slots[i]);
                if (rc != 0) {
                    atomic_store(&s_slots[i].used, 0);
                }
                return rc;
            }
        }
    }
    return next(thread, attributes, start, argument);
}
