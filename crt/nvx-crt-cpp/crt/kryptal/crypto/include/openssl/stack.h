/*
 * A growable array of untyped pointers plus a macro that generates a typed interface over it for
 * one element type. The generated functions only cast and forward to the OPENSSL_sk functions, so
 * storage, order and searching live in a single place. Callbacks travel in pairs, a typed function
 * stored under a generic pointer type and a small shim that casts it back before the call. The
 * comparison function is kept with the stack and serves both sorting and finding. The extra-data
 * record at the end keeps its slots in such a stack.
 */
#ifndef KRYPTAL_HEADER_STACK_H
#define KRYPTAL_HEADER_STACK_H

/* Ordered arrays of element pointers. The stack never owns its elements: freeing them is the
 * caller's choice through a free function. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The generic form in which a typed free function is passed around. Unless the function really
   takes a void pointer, it must be called through a matching shim, since C does not define a call
   through a mismatched function type. */
typedef void (*OPENSSL_sk_free_func)(void *ptr);
/* Calls a typed free function with an untyped element. */
typedef void (*OPENSSL_sk_call_free_func)(OPENSSL_sk_free_func free_func, void *ptr);

/* Compares two elements, given pointers to the element pointers. */
typedef int (*OPENSSL_sk_cmp_func)(const void **a, const void **b);
/* a and b point to slots holding element pointers, not to elements. The generated shim loads both
   elements into typed locals and hands the comparator the addresses of those locals, so a
   comparator must dereference twice to reach the data. */
typedef int (*OPENSSL_sk_call_cmp_func)(OPENSSL_sk_cmp_func cmp, const void *a, const void *b);
/* Produces a new element from an existing one for the deep copy; the result then belongs to the
   new stack's holder. */
typedef void *(*OPENSSL_sk_copy_func)(const void *ptr);
/* Carries the untyped copy function to the generated shim, which restores its real type before
   calling it. */
typedef void *(*OPENSSL_sk_call_copy_func)(OPENSSL_sk_copy_func copy_func, const void *ptr);
/* A predicate over elements: a nonzero result selects obj for removal. data is the caller's own
   pointer, passed through unchanged. */
typedef int (*OPENSSL_sk_delete_if_func)(void *obj, void *data);
typedef int (*OPENSSL_sk_call_delete_if_func)(OPENSSL_sk_delete_if_func func, void *obj,
                                              void *data);

/* Creates an empty stack that remembers comp for later sorting and finding. The result is null if
   memory runs out. */
OPENSSL_EXPORT OPENSSL_STACK *OPENSSL_sk_new(OPENSSL_sk_cmp_func comp);
/* The same without a comparator, for stacks that are used as plain lists. */
OPENSSL_EXPORT OPENSSL_STACK *OPENSSL_sk_new_null(void);
OPENSSL_EXPORT size_t OPENSSL_sk_num(const OPENSSL_STACK *sk);
/* Hands out the stored pointer without giving up the stack's copy of it. An index past the end
   gives null, which looks the same as a stored null. */
OPENSSL_EXPORT void *OPENSSL_sk_value(const OPENSSL_STACK *sk, size_t i);
/* Overwrites a slot that must already exist and does not free the old element, so a caller who
   owns that element has to fetch it first. */
OPENSSL_EXPORT void *OPENSSL_sk_set(OPENSSL_STACK *sk, size_t i, void *p);
/* Shifts the elements from where onwards up by one. The result is the new count, so 0 means
   failure, in which case the caller still owns p. */
OPENSSL_EXPORT size_t OPENSSL_sk_insert(OPENSSL_STACK *sk, void *p, size_t where);
/* Appends, which is an insert at the current count. Check for 0 before letting go of p, or the
   element leaks when growing fails. */
OPENSSL_EXPORT size_t OPENSSL_sk_push(OPENSSL_STACK *sk, void *p);
/* Removes the last element and returns it to the caller, who now has the only pointer the stack
   held. */
OPENSSL_EXPORT void *OPENSSL_sk_pop(OPENSSL_STACK *sk);
/* Closes the gap by moving later elements down. In a forward loop that deletes, the index must not
   advance after a removal: deleting 2 from five elements puts the former 3 at 2. */
OPENSSL_EXPORT void *OPENSSL_sk_delete(OPENSSL_STACK *sk, size_t where);
/* Empties the stack but keeps it usable. The elements are not freed, so their owner needs other
   pointers to them. */
OPENSSL_EXPORT void OPENSSL_sk_zero(OPENSSL_STACK *sk);
/* Releases the array and the stack itself, leaving the elements alone; use the pop_free form when
   the elements should go as well. */
OPENSSL_EXPORT void OPENSSL_sk_free(OPENSSL_STACK *sk);
/* Inserts at the front, so every existing element moves up one place. */
OPENSSL_EXPORT size_t OPENSSL_sk_unshift(OPENSSL_STACK *sk, void *p);
/* Removes the front element, so a push at the end with a shift here gives first-in, first-out
   order. */
OPENSSL_EXPORT void *OPENSSL_sk_shift(OPENSSL_STACK *sk);
/* Matches by pointer identity, not by the comparator, so an equal but distinct object is not
   removed. */
OPENSSL_EXPORT void *OPENSSL_sk_delete_ptr(OPENSSL_STACK *sk, const void *p);
/* Filters in one pass through the predicate. Removed elements are not freed by the stack, so a
   predicate that selects an owned element has to dispose of it. */
OPENSSL_EXPORT void OPENSSL_sk_delete_if(OPENSSL_STACK *sk,
                                         OPENSSL_sk_call_delete_if_func call_func,
                                         OPENSSL_sk_delete_if_func func, void *data);
/* Searches with the stored comparator, or by pointer identity when there is none. The return value
   tells whether there was a match and out_index receives the position, so index 0 cannot be
   confused with not found. */
OPENSSL_EXPORT int OPENSSL_sk_find(const OPENSSL_STACK *sk, size_t *out_index, const void *p,
                                   OPENSSL_sk_call_cmp_func call_cmp_func);
/* Reorders the slots in place by the stored comparator, which invalidates any index a caller has
   kept. */
OPENSSL_EXPORT void OPENSSL_sk_sort(OPENSSL_STACK *sk, OPENSSL_sk_call_cmp_func call_cmp_func);
OPENSSL_EXPORT int OPENSSL_sk_is_sorted(const OPENSSL_STACK *sk);
/* Returns the comparator that was set before. An order produced under the old comparator says
   nothing about the new one, so the stack must be sorted again before it is relied on as sorted. */
OPENSSL_EXPORT OPENSSL_sk_cmp_func OPENSSL_sk_set_cmp_func(OPENSSL_STACK *sk,
                                                           OPENSSL_sk_cmp_func comp);
/* Copies the array of pointers but not the elements. Both stacks then refer to the same objects,
   so only one of them may be released with a freeing call unless references are added. */
OPENSSL_EXPORT OPENSSL_STACK *OPENSSL_sk_dup(const OPENSSL_STACK *sk);
/* Copies each element through copy_func. free_func is needed so that the copies already made can
   be released if a later one fails. */
OPENSSL_EXPORT OPENSSL_STACK *OPENSSL_sk_deep_copy(const OPENSSL_STACK *sk,
                                                   OPENSSL_sk_call_copy_func call_copy_func,
                                                   OPENSSL_sk_copy_func copy_func,
                                                   OPENSSL_sk_call_free_func call_free_func,
                                                   OPENSSL_sk_free_func free_func);
/* Takes no shim, so free_func must be callable as a function of one void pointer. Typed stacks go
   through the ex form instead, where the generated shim restores the type. */
OPENSSL_EXPORT void sk_pop_free(OPENSSL_STACK *sk, OPENSSL_sk_free_func free_func);
OPENSSL_EXPORT void OPENSSL_sk_pop_free_ex(OPENSSL_STACK *sk,
                                           OPENSSL_sk_call_free_func call_free_func,
                                           OPENSSL_sk_free_func free_func);

/* Names a struct that is never given a body here and is used only through pointers. The compiler
   can thus tell a stack of one type from another, while the wrappers cast to OPENSSL_STACK for the
   real work. */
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
  } \
  typedef int (*sk_##type##_cmp_func)(const type *const *a, const type *const *b);             \
  typedef type *(*sk_##type##_copy_func)(const type *);                                        \
  static inline int sk_##type##_call_cmp_func(OPENSSL_sk_cmp_func cmp_func, const void *a,     \
                                              const void *b) {                                 \
    /* The platform sort passes pointers to the element pointers. */                           \
    const type *a_ptr = *(const type *const *)a;                                               \
    const type *b_ptr = *(const type *const *)b;                                               \
    return ((sk_##type##_cmp_func)(void *)cmp_func)(&a_ptr, &b_ptr);                           \
  }                                                                                            \
  static inline void *sk_##type##_call_copy_func(OPENSSL_sk_copy_func copy_func,               \
                                                 const void *ptr) {                            \
    return (void *)((sk_##type##_copy_func)(void *)copy_func)((const type *)ptr);              \
  }                                                                                            \
  static inline STACK_OF(type) *sk_##type##_new(sk_##type##_cmp_func comp) {                   \
    return (STACK_OF(type) *)OPENSSL_sk_new((OPENSSL_sk_cmp_func)(void *)comp);                \
  }                                                                                            \
  static inline type *sk_##type##_set(STACK_OF(type) *sk, size_t i, type *p) {                 \
    return (type *)OPENSSL_sk_set((OPENSSL_STACK *)sk, i, p);                                  \
  }                                                                                            \
  static inline size_t sk_##type##_insert(STACK_OF(type) *sk, type *p, size_t where) {         \
    return OPENSSL_sk_insert((OPENSSL_STACK *)sk, p, where);                                   \
  }                                                                                            \
  static inline type *sk_##type##_shift(STACK_OF(type) *sk) {                                  \
    return (type *)OPENSSL_sk_shift((OPENSSL_STACK *)sk);                                      \
  }                                                                                            \
  static inline type *sk_##type##_delete_ptr(STACK_OF(type) *sk, const type *p) {              \
    return (type *)OPENSSL_sk_delete_ptr((OPENSSL_STACK *)sk, p);                              \
  }                                                                                            \
  static inline int sk_##type##_find(const STACK_OF(type) *sk, size_t *out_index,              \
                                     const type *p) {                                          \
    return OPENSSL_sk_find((const OPENSSL_STACK *)sk, out_index, p,                            \
                           sk_##type##_call_cmp_func);                                         \
  }                                                                                            \
  static inline void sk_##type##_sort(STACK_OF(type) *sk) {                                    \
    OPENSSL_sk_sort((OPENSSL_STACK *)sk, sk_##type##_call_cmp_func);                           \
  }                                                                                            \
  static inline int sk_##type##_is_sorted(const STACK_OF(type) *sk) {                          \
    return OPENSSL_sk_is_sorted((const OPENSSL_STACK *)sk);                                    \
  }                                                                                            \
  static inline STACK_OF(type) *sk_##type##_dup(const STACK_OF(type) *sk) {                    \
    return (STACK_OF(type) *)OPENSSL_sk_dup((const OPENSSL_STACK *)sk);                        \
  }                                                                                            \
  static inline STACK_OF(type) *sk_##type##_deep_copy(                                         \
      const STACK_OF(type) *sk, sk_##type##_copy_func copy_func, sk_##type##_free_func free_func) { \
    return (STACK_OF(type) *)OPENSSL_sk_deep_copy(                                             \
        (const OPENSSL_STACK *)sk, sk_##type##_call_copy_func,                                 \
        (OPENSSL_sk_copy_func)(void *)copy_func, sk_##type##_call_free_func,                   \
        (OPENSSL_sk_free_func)(void *)free_func);                                              \
  }

/* Stacks of text. */
DEFINE_STACK_OF(char)

/* The per-object extra data slots of a library object. */
typedef struct crypto_ex_data_st CRYPTO_EX_DATA;
/* Embedded in a library object to hold application pointers, looked up by the index that a
   registration call such as X509_get_ex_new_index gives out. */
struct crypto_ex_data_st {
  /* No typed wrappers are generated here for void, so this member is handled through casts to
     OPENSSL_STACK. */
  STACK_OF(void) *sk;
};
/* Cleanup callback for one slot. argl and argp are the values given at registration, and index
   tells which slot ptr came from, so one function can serve several slots. */
typedef void CRYPTO_EX_free(void *parent, void *ptr, CRYPTO_EX_DATA *ad, int index,
                            long argl, void *argp);
/* Placeholder types for arguments kept in the registration signature. Being plain integers, their
   pointers accept a null constant. */
typedef int CRYPTO_EX_unused;
typedef int CRYPTO_EX_dup;

#if defined(__cplusplus)
}
#endif

#endif
