/*
 * Thin concurrency layer over POSIX threads: atomic reference counts, read-write locks, one-time
 * initialisation and per-thread slots. Locks come in a form initialised at run time and a form
 * initialised statically for globals, and a lock must be released with the unlock that matches the
 * way it was taken.
 */
#ifndef KRYPTAL_HEADER_THREAD_H
#define KRYPTAL_HEADER_THREAD_H

#include <pthread.h>

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef uint32_t CRYPTO_refcount_t;
/* The largest value the 32-bit count can hold. */
#define CRYPTO_REFCOUNT_MAX 0xffffffff

/* A read-write lock; failures of the platform lock end the process. */
typedef pthread_rwlock_t CRYPTO_MUTEX;
/* Needs no init call when set from the initialiser below, so it can guard globals before any code
   has run. */
struct CRYPTO_STATIC_MUTEX {
  pthread_rwlock_t lock;
};
#define CRYPTO_STATIC_MUTEX_INIT {PTHREAD_RWLOCK_INITIALIZER}

typedef pthread_once_t CRYPTO_once_t;
#define CRYPTO_ONCE_INIT PTHREAD_ONCE_INIT

OPENSSL_EXPORT void CRYPTO_refcount_inc(CRYPTO_refcount_t *count);
/* True for the one caller that drops the last reference; that caller then destroys the object. */
OPENSSL_EXPORT int CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t *count);

OPENSSL_EXPORT void CRYPTO_MUTEX_init(CRYPTO_MUTEX *lock);
OPENSSL_EXPORT void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX *lock);
OPENSSL_EXPORT void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX *lock);
OPENSSL_EXPORT void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX *lock);
OPENSSL_EXPORT void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX *lock);
/* The lock must not be held or used again after this. */
OPENSSL_EXPORT void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX *lock);

OPENSSL_EXPORT void CRYPTO_STATIC_MUTEX_lock_read(struct CRYPTO_STATIC_MUTEX *lock);
OPENSSL_EXPORT void CRYPTO_STATIC_MUTEX_lock_write(struct CRYPTO_STATIC_MUTEX *lock);
OPENSSL_EXPORT void CRYPTO_STATIC_MUTEX_unlock_read(struct CRYPTO_STATIC_MUTEX *lock);
OPENSSL_EXPORT void CRYPTO_STATIC_MUTEX_unlock_write(struct CRYPTO_STATIC_MUTEX *lock);

/* Concurrent callers wait until init has finished, so data it set up is ready on return. */
OPENSSL_EXPORT void CRYPTO_once(CRYPTO_once_t *once, void (*init)(void));

/* Per-thread slots. */
typedef enum {
  OPENSSL_THREAD_LOCAL_ERR = 0,
  KRYPTAL_THREAD_LOCAL_FREE_1 = 1,
  KRYPTAL_THREAD_LOCAL_FREE_2 = 2,
  KRYPTAL_THREAD_LOCAL_FREE_3 = 3,
  KRYPTAL_THREAD_LOCAL_FREE_4 = 4,
  KRYPTAL_THREAD_LOCAL_PRIVATE_RAND = 5,
  KRYPTAL_THREAD_LOCAL_PUBLIC_RAND = 6,
  KRYPTAL_THREAD_LOCAL_FREE_7 = 7,
  /* One past the last slot, so 8, for sizing a per-thread array. */
  NUM_OPENSSL_THREAD_LOCALS
} thread_local_data_t;

typedef void (*thread_local_destructor_t)(void *);

OPENSSL_EXPORT void *CRYPTO_get_thread_local(thread_local_data_t value);
/* The destructor is kept with the slot to release value when the thread ends. */
OPENSSL_EXPORT int CRYPTO_set_thread_local(thread_local_data_t index, void *value,
                                           thread_local_destructor_t destructor);
OPENSSL_EXPORT int KRYPTAL_thread_local_clear(void);
OPENSSL_EXPORT int KRYPTAL_thread_local_shutdown(void);

#if defined(__cplusplus)
}
#endif

#endif
