/* Extra-data slots. Registrations are per class; values per object. */

#include <openssl/ex_data.h>

#include <limits.h>
#include <stdlib.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Lets callers attach their own pointers to library objects in numbered slots. Registering appends
   a record to the class's stack and turns its position into an index; set and get then use that
   index on a stack held by the object. Freeing goes through the class's records, hands the
   object's values to the callbacks and drops the object's stack. The class lock covers the
   registrations only, not the values of an object. */
struct crypto_ex_data_func_st {
  long argl;
  void *argp;
  CRYPTO_EX_free *free_func;
};

int CRYPTO_get_ex_new_index(CRYPTO_EX_DATA_CLASS *ex_data_class, int *out_index, long argl,
                            void *argp, CRYPTO_EX_free *free_func) {
  struct crypto_ex_data_func_st *funcs = OPENSSL_malloc(sizeof(struct crypto_ex_data_func_st));
  if (funcs == NULL) {
    return 0;
  }
  funcs->argl = argl;
  funcs->argp = argp;
  funcs->free_func = free_func;

  int ret = 0;
  CRYPTO_STATIC_MUTEX_lock_write(&ex_data_class->lock);
  if (ex_data_class->meth == NULL) {
    ex_data_class->meth = OPENSSL_sk_new_null();
    if (ex_data_class->meth == NULL) {
      goto err;
    }
  }
  /* The index must fit an int after the reserved ones. */
  if (OPENSSL_sk_num(ex_data_class->meth) > (size_t)(INT_MAX - 1 - ex_data_class->num_reserved)) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    goto err;
  }
  if (!OPENSSL_sk_push(ex_data_class->meth, funcs)) {
    goto err;
  }
  /* The stack holds the record now, and clearing the pointer makes the shared exit's free do
     nothing. With one reserved index, the third registration gets 3 - 1 + 1 = 3. */
  funcs = NULL;
  *out_index = (int)OPENSSL_sk_num(ex_data_class->meth) - 1 + ex_data_class->num_reserved;
  ret = 1;

err:
  CRYPTO_STATIC_MUTEX_unlock_write(&ex_data_class->lock);
  OPENSSL_free(funcs);
  return ret;
}

void CRYPTO_new_ex_data(CRYPTO_EX_DATA *ad) { ad->sk = NULL; }

int CRYPTO_set_ex_data(CRYPTO_EX_DATA *ad, int index, void *val) {
  if (index < 0) {
    /* A negative index is a programming error that cannot be reported. */
    abort();
  }
  OPENSSL_STACK *sk = (OPENSSL_STACK *)ad->sk;
  if (sk == NULL) {
    sk = OPENSSL_sk_new_null();
    if (sk == NULL) {
      return 0;
    }
    ad->sk = (STACK_OF(void) *)sk;
  }
  /* Pads with NULL up to the index: setting index 3 on an empty stack pushes four entries, and
     slots 0 to 2 then read as NULL. */
  while (OPENSSL_sk_num(sk) <= (size_t)index) {
    if (!OPENSSL_sk_push(sk, NULL)) {
      return 0;
    }
  }
  OPENSSL_sk_set(sk, (size_t)index, val);
  return 1;
}

void *CRYPTO_get_ex_data(const CRYPTO_EX_DATA *ad, int index) {
  if (ad->sk == NULL || index < 0) {
    return NULL;
  }
  return OPENSSL_sk_value((const OPENSSL_STACK *)ad->sk, (size_t)index);
}

void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS *ex_data_class, void *obj, CRYPTO_EX_DATA *ad) {
  /* An object on which no value was ever set gets no callbacks at all. */
  if (ad->sk == NULL) {
    return;
  }
  /* The callbacks run on a copy, without the lock, so that they may register or free. */
  CRYPTO_STATIC_MUTEX_lock_read(&ex_data_class->lock);
  OPENSSL_STACK *funcs = NULL;
  int ok = 1;
  /* A class without registrations leaves |funcs| NULL with |ok| still 1, which tells it apart from
     a failed copy. */
  if (ex_data_class->meth != NULL && OPENSSL_sk_num(ex_data_class->meth) > 0) {
    funcs = OPENSSL_sk_dup(ex_data_class->meth);
    ok = funcs != NULL;
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&ex_data_class->lock);
  if (!ok) {
    return;
  }
  for (size_t i = 0; i < OPENSSL_sk_num(funcs); i++) {
    struct crypto_ex_data_func_st *f = OPENSSL_sk_value(funcs, i);
    if (f->free_func != NULL) {
      /* Must mirror the index computed at registration, or callbacks would receive another slot's
         value. */
      const int index = (int)i + ex_data_class->num_reserved;
      void *ptr = CRYPTO_get_ex_data(ad, index);
      f->free_func(obj, ptr, ad, index, f->argl, f->argp);
    }
  }
  OPENSSL_sk_free(funcs);
  OPENSSL_sk_free((OPENSSL_STACK *)ad->sk);
  /* Makes a second call on the same object return at once. */
  ad->sk = NULL;
}

void CRYPTO_cleanup_all_ex_data(void) {}
