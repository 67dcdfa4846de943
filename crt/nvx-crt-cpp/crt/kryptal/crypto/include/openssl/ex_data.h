#ifndef KRYPTAL_HEADER_EX_DATA_H
#define KRYPTAL_HEADER_EX_DATA_H

/* Per-object extra-data slots in which applications keep their own pointers. */

#include <openssl/base.h>
#include <openssl/stack.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* One class per object kind: its registrations and the indexes it keeps for itself. */
typedef struct crypto_ex_data_class_st {
  struct CRYPTO_STATIC_MUTEX lock;
  OPENSSL_STACK *meth;
  uint8_t num_reserved;
} CRYPTO_EX_DATA_CLASS;

#define CRYPTO_EX_DATA_CLASS_INIT {CRYPTO_STATIC_MUTEX_INIT, NULL, 0}
#define CRYPTO_EX_DATA_CLASS_INIT_WITH_APP_DATA {CRYPTO_STATIC_MUTEX_INIT, NULL, 1}

OPENSSL_EXPORT int CRYPTO_get_ex_new_index(CRYPTO_EX_DATA_CLASS *ex_data_class,
                                           int *out_index, long argl, void *argp,
                                           CRYPTO_EX_free *free_func);
OPENSSL_EXPORT void CRYPTO_new_ex_data(CRYPTO_EX_DATA *ad);
OPENSSL_EXPORT int CRYPTO_set_ex_data(CRYPTO_EX_DATA *ad, int index, void *val);
OPENSSL_EXPORT void *CRYPTO_get_ex_data(const CRYPTO_EX_DATA *ad, int index);
OPENSSL_EXPORT void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS *ex_data_class, void *obj,
                                        CRYPTO_EX_DATA *ad);
OPENSSL_EXPORT void CRYPTO_cleanup_all_ex_data(void);

#if defined(__cplusplus)
}
#endif

#endif
