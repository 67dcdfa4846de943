/*
 * Declares a size-limited cache whose replacement policy is chosen by the constructor and reached
 * through a table of functions. Entries live in a linked hash table, which gives lookup by key as
 * well as an order from which to pick the entry to drop. After construction, callers use the same
 * find, put and remove calls for either policy.
 */
#ifndef NVX_COMMON_CACHE_H
#define NVX_COMMON_CACHE_H

#include <nvx/common/linked_hash_table.h>

NVX_EXTERN_C_BEGIN

struct nvx_cache;

/* One table per policy. The shared slot functions below cover everything except put, so each
   policy has to bring its own. */
struct nvx_cache_vtable {
    void (*destroy)(struct nvx_cache *cache);
    int (*find)(struct nvx_cache *cache, const void *key, void **p_value);
    int (*put)(struct nvx_cache *cache, const void *key, void *p_value);
    int (*remove)(struct nvx_cache *cache, const void *key);
    void (*clear)(struct nvx_cache *cache);
    size_t (*get_element_count)(const struct nvx_cache *cache);
};

/* A bounded key-value store with a FIFO or LRU replacement policy. */
struct nvx_cache {
    struct nvx_allocator *allocator;
    const struct nvx_cache_vtable *vtable;
    /* Its order is what the policies act on: insertion order for FIFO, order of use for LRU. */
    struct nvx_linked_hash_table table;
    /* A limit on entries, not on bytes. */
    size_t max_items;
    void *impl;
};

/* Keys that equals_fn calls equal must get the same hash from hash_fn, or lookups miss them. */
NVX_COMMON_API struct nvx_cache *nvx_cache_new_fifo(
    struct nvx_allocator *allocator,
    nvx_hash_fn *hash_fn,
    nvx_hash_callback_eq_fn *equals_fn,
    nvx_hash_callback_destroy_fn *destroy_key_fn,
    nvx_hash_callback_destroy_fn *destroy_value_fn,
    size_t max_items);
/* With max_items 2, putting A and B, finding A, then putting C drops B here, while the FIFO cache
   drops A. */
NVX_COMMON_API struct nvx_cache *nvx_cache_new_lru(
    struct nvx_allocator *allocator,
    nvx_hash_fn *hash_fn,
    nvx_hash_callback_eq_fn *equals_fn,
    nvx_hash_callback_destroy_fn *destroy_key_fn,
    nvx_hash_callback_destroy_fn *destroy_value_fn,
    size_t max_items);

NVX_COMMON_API void nvx_cache_destroy(struct nvx_cache *cache);
NVX_COMMON_API int nvx_cache_find(struct nvx_cache *cache, const void *key, void **p_value);
NVX_COMMON_API int nvx_cache_put(struct nvx_cache *cache, const void *key, void *p_value);
NVX_COMMON_API int nvx_cache_remove(struct nvx_cache *cache, const void *key);
NVX_COMMON_API void nvx_cache_clear(struct nvx_cache *cache);
NVX_COMMON_API size_t nvx_cache_get_element_count(const struct nvx_cache *cache);

/* LRU only: the least recently used value (which becomes the most recent), and the most recent one. */
NVX_COMMON_API void *nvx_lru_cache_use_lru_element(struct nvx_cache *cache);
/* Takes a const cache: looking does not change the order, unlike nvx_lru_cache_use_lru_element. */
NVX_COMMON_API void *nvx_lru_cache_get_mru_element(const struct nvx_cache *cache);

/* Slot implementations shared by both policies. */
NVX_COMMON_API void nvx_cache_base_default_destroy(struct nvx_cache *cache);
NVX_COMMON_API int nvx_cache_base_default_find(struct nvx_cache *cache, const void *key, void **p_value);
NVX_COMMON_API int nvx_cache_base_default_remove(struct nvx_cache *cache, const void *key);
NVX_COMMON_API void nvx_cache_base_default_clear(struct nvx_cache *cache);
NVX_COMMON_API size_t nvx_cache_base_default_get_element_count(const struct nvx_cache *cache);

NVX_EXTERN_C_END

#endif
