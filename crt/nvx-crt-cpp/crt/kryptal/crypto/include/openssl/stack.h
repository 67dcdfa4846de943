#ifndef KRYPTAL_HEADER_STACK_H
#define KRYPTAL_HEADER_STACK_H

/* Ordered arrays of element pointers. The stack never owns its elements: freeing them is the
 * caller's choice through a free function. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef void (*OPENSSL_sk_free_func)(void *ptr);
/* Calls a typed free function with an untyped element. */
typedef void (*OPENSSL_sk_call_free_func)(OPENSSL_sk_free_func free_func, void *ptr);

OPENSSL_EXPORT OPENSSL_STACK *OPENSSL_sk_new_null(void);
OPENSSL_EXPORT size_t OPENSSL_sk_num(const OPENSSL_STACK *sk);
OPENSSL_EXPORT void *OPENSSL_sk_value(const OPENSSL_STACK *sk, size_t i);
OPENSSL_EXPORT void *OPENSSL_sk_set(OPENSSL_STACK *sk, size_t i, void *p);
OPENSSL_EXPORT size_t OPENSSL_sk_insert(OPENSSL_STACK *sk, void *p, size_t where);
OPENSSL_EXPORT size_t OPENSSL_sk_push(OPENSSL_STACK *sk, void *p);
OPENSSL_EXPORT void *OPENSSL_sk_pop(OPENSSL_STACK *sk);
OPENSSL_EXPORT void *OPENSSL_sk_delete(OPENSSL_STACK *sk, size_t where);
OPENSSL_EXPORT void OPENSSL_sk_zero(OPENSSL_STACK *sk);
OPENSSL_EXPORT void OPENSSL_sk_free(OPENSSL_STACK *sk);
OPENSSL_EXPORT void OPENSSL_sk_pop_free_ex(OPENSSL_STACK *sk,
                                           OPENSSL_sk_call_free_func call_free_func,
                                           OPENSSL_sk_free_func free_func);

#define STACK_OF(type) struct stack_st_##type

/* Typed wrappers over the untyped stack for one element type. */
#define DEFINE_STACK_OF(type)                                                                  \
  STACK_OF(type);                                                                              \
  typedef void (*sk_##type##_free_func)(type *);                                               \
  static inline void sk_##type##_call_free_func(OPENSSL_sk_free_func free_func, void *ptr) {   \
    ((sk_##type##_free_func)(void *)free_func)((type *)ptr);                                   \
  }                                                                                            \
  static inline STACK_OF(type) *sk_##type##_new_null(void) {                                   \
    return (STACK_OF(type) *)OPENSSL_sk_new_null();                                            \
  }                                                                                            \
  static inline size_t sk_##type##_num(const STACK_OF(type) *sk) {                             \
    return OPENSSL_sk_num((const OPENSSL_STACK *)sk);                                          \
  }                                                                                            \
  static inline type *sk_##type##_value(const STACK_OF(type) *sk, size_t i) {                  \
    return (type *)OPENSSL_sk_value((const OPENSSL_STACK *)sk, i);                             \
  }                                                                                            \
  static inline size_t sk_##type##_push(STACK_OF(type) *sk, type *p) {                         \
    return OPENSSL_sk_push((OPENSSL_STACK *)sk, p);                                            \
  }                                                                                            \
  static inline type *sk_##type##_pop(STACK_OF(type) *sk) {                                    \
    return (type *)OPENSSL_sk_pop((OPENSSL_STACK *)sk);                                        \
  }                                                                                            \
  static inline type *sk_##type##_delete(STACK_OF(type) *sk, size_t where) {                   \
    return (type *)OPENSSL_sk_delete((OPENSSL_STACK *)sk, where);                              \
  }                                                                                            \
  static inline void sk_##type##_free(STACK_OF(type) *sk) {                                    \
    OPENSSL_sk_free((OPENSSL_STACK *)sk);                                                      \
  }                                                                                            \
  static inline void sk_##type##_pop_free(STACK_OF(type) *sk, sk_##type##_free_func f) {       \
    OPENSSL_sk_pop_free_ex((OPENSSL_STACK *)sk, sk_##type##_call_free_func,                    \
                           (OPENSSL_sk_free_func)(void *)f);                                   \
  }

#if defined(__cplusplus)
}
#endif

#endif
