/* Reference counts, locks, once-guards and per-thread slots over POSIX threads. */

#include <openssl/thread.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

/* Supplies the locking, counting and per-thread storage primitives on top of pthreads and C11
   atomics. Reference counts stick at CRYPTO_REFCOUNT_MAX instead of wrapping, and lock or once
   failures abort because callers get no status to check. Thread-local values live in one lazily
   allocated pointer array per thread, reached through a single pthread key that is created once.
   The destructor table is shared by all threads and guarded by g_destructors_lock. */
void CRYPTO_refcount_inc(CRYPTO_refcount_t *in_count) {
  _Atomic CRYPTO_refcount_t *count = (_Atomic CRYPTO_refcount_t *)in_count;
  uint32_t expected = atomic_load(count);
  while (expected != CRYPTO_REFCOUNT_MAX) {
    uint32_t new_value = expected + 1;
    if (atomic_compare_exchange_weak(count, &expected, new_value)) {
      break;
    }
  }
}

int CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t *in_count) {
  _Atomic CRYPTO_refcount_t *count = (_Atomic CRYPTO_refcount_t *)in_count;
  uint32_t expected = atomic_load(count);
  for (;;) {
    if (expected == 0) {
      /* A release without a reference is a programming error. */
      abort();
    } else if (expected == CRYPTO_REFCOUNT_MAX) {
      /* A saturated count no longer tells how many references exist, so it is never lowered and
         the object is never reported as free. */
      return 0;
    } else {
      const uint32_t new_value = expected - 1;
      /* A failed exchange, which the weak form may also report spuriously, reloads expected, so
         the zero and saturation checks run again on the fresh value. */
      if (atomic_compare_exchange_weak(count, &expected, new_value)) {
        return new_value == 0;
      }
    }
  }
}

void CRYPTO_MUTEX_init(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_init(lock, NULL) != 0) {
    abort();
  }
}

void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_rdlock(lock) != 0) {
    abort();
  }
}

void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_wrlock(lock) != 0) {
    abort();
  }
}

void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_unlock(lock) != 0) {
    abort();
  }
}

void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX *lock) {
  if (pthread_rwlock_unlock(lock) != 0) {
    abort();
  }
}

void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX *lock) { pthread_rwlock_destroy(lock); }

void CRYPTO_STATIC_MUTEX_lock_read(struct CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_rdlock(&lock->lock) != 0) {
    abort();
  }
}

void CRYPTO_STATIC_MUTEX_lock_write(struct CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_wrlock(&lock->lock) != 0) {
    abort();
  }
}

void CRYPTO_STATIC_MUTEX_unlock_read(struct CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) {
    abort();
  }
}

void CRYPTO_STATIC_MUTEX_unlock_write(struct CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) {
    abort();
  }
}

void CRYPTO_once(CRYPTO_once_t *once, void (*init)(void)) {
  if (pthread_once(once, init) != 0) {
    abort();
  }
}

static pthread_mutex_t g_destructors_lock = PTHREAD_MUTEX_INITIALIZER;
static thread_local_destructor_t g_destructors[NUM_OPENSSL_THREAD_LOCALS];

static CRYPTO_once_t g_thread_local_init_once = CRYPTO_ONCE_INIT;
static pthread_key_t g_thread_local_key;
static _Atomic int g_thread_local_key_created = 0;

/* Runs at thread exit as the key's destructor, and directly from KRYPTAL_thread_local_clear. It
   takes over the thread's array and frees it last. */
static void thread_local_run_destructors(void *arg) {
  if (arg == NULL) {
    return;
  }
  thread_local_destructor_t destructors[NUM_OPENSSL_THREAD_LOCALS];
  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    return;
  }
  /* Working from a copy lets destructors run without the lock held, so one that calls
     CRYPTO_set_thread_local does not deadlock. */
  memcpy(destructors, g_destructors, sizeof(destructors));
  pthread_mutex_unlock(&g_destructors_lock);

  void **pointers = arg;
  for (unsigned i = 0; i < NUM_OPENSSL_THREAD_LOCALS; i++) {
    if (destructors[i] != NULL) {
      /* The table is shared, so this also runs for slots this thread never set; destructors must
         accept NULL. */
      destructors[i](pointers[i]);
    }
  }
  free(pointers);
}

static void thread_local_init(void) {
  g_thread_local_key_created =
      pthread_key_create(&g_thread_local_key, thread_local_run_destructors) == 0;
}

void *CRYPTO_get_thread_local(thread_local_data_t index) {
  CRYPTO_once(&g_thread_local_init_once, thread_local_init);
  if (!g_thread_local_key_created) {
    return NULL;
  }
  void **pointers = pthread_getspecific(g_thread_local_key);
  if (pointers == NULL) {
    return NULL;
  }
  return pointers[index];
}

/* Takes ownership of value: on every failure it is destroyed before 0 is returned, so the caller
   must not use or free it then. An earlier value in the slot is overwritten without being
   destroyed. */
int CRYPTO_set_thread_local(thread_local_data_t index, void *value,
                            thread_local_destructor_t destructor) {
  CRYPTO_once(&g_thread_local_init_once, thread_local_init);
  if (!g_thread_local_key_created) {
    destructor(value);
    return 0;
  }

  void **pointers = pthread_getspecific(g_thread_local_key);
  if (pointers == NULL) {
    /* Zeroed memory makes slots that are not yet set read as NULL. */
    pointers = calloc(NUM_OPENSSL_THREAD_LOCALS, sizeof(void *));
    if (pointers == NULL) {
      destructor(value);
      return 0;
    }
    if (pthread_setspecific(g_thread_local_key, pointers) != 0) {
      free(pointers);
      destructor(value);
      return 0;
    }
  }

  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    destructor(value);
    return 0;
  }
  /* The entry applies to all threads, so each index needs the same destructor everywhere. It is
     registered before the value is stored, so a stored value has one. */
  g_destructors[index] = destructor;
  pthread_mutex_unlock(&g_destructors_lock);

  pointers[index] = value;
  return 1;
}

/* Destroys the calling thread's values early. Resetting the key to NULL afterwards keeps the freed
   array from being used or destroyed again at thread exit. */
int KRYPTAL_thread_local_clear(void) {
  if (!g_thread_local_key_created) {
    return 1;
  }
  void *pointers = pthread_getspecific(g_thread_local_key);
  thread_local_run_destructors(pointers);
  return pthread_setspecific(g_thread_local_key, NULL) == 0;
}

/* pthread_key_delete runs no destructors, so threads must clear or exit first for their values to
   be released. The once-guard does not fire again: afterwards reads give NULL and writes fail. */
int KRYPTAL_thread_local_shutdown(void) {
  if (!g_thread_local_key_created) {
    return 1;
  }
  if (pthread_key_delete(g_thread_local_key) != 0) {
    return 0;
  }
  g_thread_local_key_created = 0;
  return 1;
}
