/*
 * Declares one untyped table implementation over void pointers, plus a macro that generates typed
 * inline wrappers for an element type. The hash and comparison functions are given once, at
 * creation, with their real types cast away. Retrieve, insert and delete then pass small helpers
 * that cast those functions back before calling them, so a function is called through its own
 * type. Code normally uses the lh_ wrappers, which supply the matching helpers.
 */
#ifndef KRYPTAL_HEADER_LHASH_H
#define KRYPTAL_HEADER_LHASH_H

/* A chained hash table of element pointers that it does not own. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Incomplete here, so users can hold a table only by pointer. */
typedef struct lhash_st _LHASH;

/* Returns zero when the two elements are equal, as strcmp does; no ordering is needed. */
typedef int (*lhash_cmp_func)(const void *a, const void *b);
/* Receives the comparison function given to OPENSSL_lh_new and restores its real parameter types
   before the call. Calling it directly through lhash_cmp_func would be undefined behaviour in C
   when it was defined with other pointer types. */
typedef int (*lhash_cmp_func_helper)(lhash_cmp_func func, const void *a, const void *b);
/* Elements that compare equal must hash to the same value, or a lookup searches the wrong chain
   and misses. Fields that feed the hash must therefore stay unchanged while an element is in the
   table. */
typedef uint32_t (*lhash_hash_func)(const void *a);
typedef uint32_t (*lhash_hash_func_helper)(lhash_hash_func func, const void *a);

OPENSSL_EXPORT _LHASH *OPENSSL_lh_new(lhash_hash_func hash, lhash_cmp_func comp);
/* Elements that need freeing should be released first, for example through OPENSSL_lh_doall_arg,
   while the table can still reach them. */
OPENSSL_EXPORT void OPENSSL_lh_free(_LHASH *lh);
OPENSSL_EXPORT size_t OPENSSL_lh_num_items(const _LHASH *lh);
/* |data| is a sample element: only the fields that the hash and comparison functions read have to
   be filled in. Returns the stored element that matches, or NULL. */
OPENSSL_EXPORT void *OPENSSL_lh_retrieve(const _LHASH *lh, const void *data,
                                         lhash_hash_func_helper call_hash_func,
                                         lhash_cmp_func_helper call_cmp_func);
/* Looks up by a bare key, with no sample element to build. No hash helper is passed, so |key_hash|
   must equal what the table's hash function gives for the wanted element. |cmp_key| gets the key
   first and the stored value second, and returns zero on a match. */
OPENSSL_EXPORT void *OPENSSL_lh_retrieve_key(const _LHASH *lh, const void *key,
                                             uint32_t key_hash,
                                             int (*cmp_key)(const void *key, const void *value));
/* An equal element already present is replaced and handed back through |old_data|, which is
   otherwise set to NULL. Inserting B when an equal A is stored yields A and leaves the item count
   unchanged; the caller must then dispose of A. Returns zero if allocation fails. The typed
   wrapper writes |*old_data| on every call, so it cannot be given a null |old_data|. */
OPENSSL_EXPORT int OPENSSL_lh_insert(_LHASH *lh, void **old_data, void *data,
                                     lhash_hash_func_helper call_hash_func,
                                     lhash_cmp_func_helper call_cmp_func);
/* Returns the element taken out, so that the caller can free it, or NULL if none matched. */
OPENSSL_EXPORT void *OPENSSL_lh_delete(_LHASH *lh, const void *data,
                                       lhash_hash_func_helper call_hash_func,
                                       lhash_cmp_func_helper call_cmp_func);
/* The callback receives the element first and |arg| second. */
OPENSSL_EXPORT void OPENSSL_lh_doall_arg(_LHASH *lh, void (*func)(void *, void *), void *arg);
/* The current bucket count, for tests. */
OPENSSL_EXPORT size_t OPENSSL_lh_num_buckets(const _LHASH *lh);

/* A distinct struct tag for each element type, so the compiler rejects a table of one type where
   another is expected. LHASH_OF(FOO) becomes struct lhash_st_FOO, which is only declared; the
   wrappers cast its pointer to _LHASH. |type| is pasted into names, so it must be a single
   identifier. */
#define LHASH_OF(type) struct lhash_st_##type

/* Typed wrappers for one element type. */
#define DEFINE_LHASH_OF(type)                                                                 \
  LHASH_OF(type);                                                                             \
  typedef int (*lhash_##type##_cmp_func)(const type *, const type *);                         \
  typedef uint32_t (*lhash_##type##_hash_func)(const type *);                                 \
  static inline int lh_##type##_call_cmp_func(lhash_cmp_func func, const void *a,             \
                                              const void *b) {                                \
    return ((lhash_##type##_cmp_func)(void *)func)((const type *)a, (const type *)b);         \
  }                                                                                           \
  static inline uint32_t lh_##type##_call_hash_func(lhash_hash_func func, const void *a) {    \
    return ((lhash_##type##_hash_func)(void *)func)((const type *)a);                         \
  }                                                                                           \
  static inline LHASH_OF(type) *lh_##type##_new(lhash_##type##_hash_func hash,                \
                                                lhash_##type##_cmp_func comp) {               \
    return (LHASH_OF(type) *)OPENSSL_lh_new((lhash_hash_func)(void *)hash,                    \
                                            (lhash_cmp_func)(void *)comp);                    \
  }                                                                                           \
  static inline void lh_##type##_free(LHASH_OF(type) *lh) { OPENSSL_lh_free((_LHASH *)lh); }  \
  static inline size_t lh_##type##_num_items(const LHASH_OF(type) *lh) {                      \
    return OPENSSL_lh_num_items((const _LHASH *)lh);                                          \
  }                                                                                           \
  static inline type *lh_##type##_retrieve(const LHASH_OF(type) *lh, const type *data) {      \
    return (type *)OPENSSL_lh_retrieve((const _LHASH *)lh, data, lh_##type##_call_hash_func,  \
                                       lh_##type##_call_cmp_func);                            \
  }                                                                                           \
  static inline int lh_##type##_insert(LHASH_OF(type) *lh, type **old_data, type *data) {     \
    void *old_data_void = NULL;                                                               \
    int ret = OPENSSL_lh_insert((_LHASH *)lh, &old_data_void, data,                           \
                                lh_##type##_call_hash_func, lh_##type##_call_cmp_func);       \
    *old_data = (type *)old_data_void;                                                        \
    return ret;                                                                               \
  }                                                                                           \
  static inline type *lh_##type##_delete(LHASH_OF(type) *lh, const type *data) {              \
    return (type *)OPENSSL_lh_delete((_LHASH *)lh, data, lh_##type##_call_hash_func,          \
                                     lh_##type##_call_cmp_func);                              \
  }                                                                                           \
  static inline void lh_##type##_doall_arg(LHASH_OF(type) *lh, void (*func)(type *, void *),  \
                                           void *arg) {                                       \
    OPENSSL_lh_doall_arg((_LHASH *)lh, (void (*)(void *, void *))(void *)func, arg);          \
  }

#if defined(__cplusplus)
}
#endif

#endif
