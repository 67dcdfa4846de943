/*
 * Implements bounded key-value caches on top of a linked hash table whose iteration list doubles
 * as the eviction order, with the front entry going first. The public functions at the end
 * dispatch through the vtable chosen by the constructor. FIFO and LRU caches share the same put,
 * which evicts from the front, and differ in find: an LRU hit moves the entry to the back, while a
 * FIFO hit leaves the order alone. An LRU cache also carries a second table in impl for two
 * operations that FIFO caches lack.
 */
#include <nvx/common/cache.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>

#include <string.h>

struct nvx_lru_cache_vtable {
    void *(*use_lru_element)(struct nvx_cache *cache);
    void *(*get_mru_element)(const struct nvx_cache *cache);
};

/* The table is embedded in the cache struct, so it has to be cleaned up before the struct is
   released. For an LRU cache the same release covers impl, which is allocated together with the
   cache. */
void nvx_cache_base_default_destroy(struct nvx_cache *cache) {
    nvx_linked_hash_table_clean_up(&cache->table);
    nvx_mem_release(cache->allocator, cache);
}

int nvx_cache_base_default_find(struct nvx_cache *cache, const void *key, void **p_value) {
    return nvx_linked_hash_table_find(&cache->table, key, p_value);
}

int nvx_cache_base_default_remove(struct nvx_cache *cache, const void *key) {
    return nvx_linked_hash_table_remove(&cache->table, key);
}

void nvx_cache_base_default_clear(struct nvx_cache *cache) {
    nvx_linked_hash_table_clear(&cache->table);
}

size_t nvx_cache_base_default_get_element_count(const struct nvx_cache *cache) {
    return nvx_linked_hash_table_get_element_count(&cache->table);
}

/* Insert or replace, then evict the oldest entry while over the bound. */
static int s_cache_put(struct nvx_cache *cache, const void *key, void *p_value) {
    if (nvx_linked_hash_table_put(&cache->table, key, p_value)) {
        return NVX_OP_ERR;
    }
    /* One removal is enough, because a put adds at most one entry. With max_items 2 and A, B
       stored, putting C raises the count to 3 and A is removed. With max_items 0 the new entry
       itself is evicted at once. */
    if (nvx_linked_hash_table_get_element_count(&cache->table) > cache->max_items) {
        const struct nvx_linked_list *list = nvx_linked_hash_table_get_iteration_list(&cache->table);
        struct nvx_linked_list_node *oldest = nvx_linked_list_front(list);
        /* The list links nodes embedded in the table's own entries, so the enclosing entry must be
           recovered to reach the key. The list cannot be empty here, since the count exceeds
           max_items. */
        struct nvx_linked_hash_table_node *table_node =
            NVX_CONTAINER_OF(oldest, struct nvx_linked_hash_table_node, node);
        return nvx_linked_hash_table_remove(&cache->table, table_node->key);
    }
    return NVX_OP_SUCCESS;
}

/* A lookup counts as a use. With max_items 2 and A, B stored, finding A gives the order B, A, so
   putting C then evicts B instead of A. */
static int s_lru_find(struct nvx_cache *cache, const void *key, void **p_value) {
    return nvx_linked_hash_table_find_and_move_to_back(&cache->table, key, p_value);
}

static struct nvx_cache_vtable s_fifo_cache_vtable = {
    .destroy = nvx_cache_base_default_destroy,
    .find = nvx_cache_base_default_find,
    .put = s_cache_put,
    .remove = nvx_cache_base_default_remove,
    .clear = nvx_cache_base_default_clear,
    .get_element_count = nvx_cache_base_default_get_element_count,
};

static struct nvx_cache_vtable s_lru_cache_vtable = {
    .destroy = nvx_cache_base_default_destroy,
    .find = s_lru_find,
    .put = s_cache_put,
    .remove = nvx_cache_base_default_remove,
    .clear = nvx_cache_base_default_clear,
    .get_element_count = nvx_cache_base_default_get_element_count,
};

/* Returns the value at the front and makes it the most recent. From A, B, C it returns A and
   leaves B, C, A, so repeated calls rotate through the entries. NULL means an empty cache or a
   stored null value. */
static void *s_lru_use_lru_element(struct nvx_cache *cache) {
    const struct nvx_linked_list *list = nvx_linked_hash_table_get_iteration_list(&cache->table);
    if (nvx_linked_list_empty(list)) {
        return NULL;
    }
    struct nvx_linked_hash_table_node *lru_node =
        NVX_CONTAINER_OF(nvx_linked_list_front(list), struct nvx_linked_hash_table_node, node);
    nvx_linked_hash_table_move_node_to_end_of_list(&cache->table, lru_node);
    return lru_node->value;
}

/* Only peeks at the back of the list, so the eviction order is unchanged. */
static void *s_lru_get_mru_element(const struct nvx_cache *cache) {
    const struct nvx_linked_list *list = nvx_linked_hash_table_get_iteration_list(&cache->table);
    if (nvx_linked_list_empty(list)) {
        return NULL;
    }
    struct nvx_linked_hash_table_node *mru_node =
        NVX_CONTAINER_OF(nvx_linked_list_back(list), struct nvx_linked_hash_table_node, node);
    return mru_node->value;
}

static struct nvx_lru_cache_vtable s_lru_impl_vtable = {
    .use_lru_element = s_lru_use_lru_element,
    .get_mru_element = s_lru_get_mru_element,
};

struct nvx_cache *nvx_cache_new_fifo(
    struct nvx_allocator *allocator,
    nvx_hash_fn *hash_fn,
    nvx_hash_callback_eq_fn *equals_fn,
    nvx_hash_callback_destroy_fn *destroy_key_fn,
    nvx_hash_callback_destroy_fn *destroy_value_fn,
    size_t max_items) {
    NVX_FATAL_PRECONDITION(allocator != NULL);
    /* Zeroed memory leaves impl null, which is how the LRU-only functions can tell this cache
       apart. */
    struct nvx_cache *cache = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_cache));
    if (!cache) {
        return NULL;
    }
    cache->allocator = allocator;
    cache->max_items = max_items;
    cache->vtable = &s_fifo_cache_vtable;
    if (nvx_linked_hash_table_init(
            &cache->table, allocator, hash_fn, equals_fn, destroy_key_fn, destroy_value_fn, max_items)) {
        /* The table failed to initialize, so only the struct is released, without going through
           destroy. */
        nvx_mem_release(allocator, cache);
        return NULL;
    }
    return cache;
}

struct nvx_cache *nvx_cache_new_lru(
    struct nvx_allocator *allocator,
    nvx_hash_fn *hash_fn,
    nvx_hash_callback_eq_fn *equals_fn,
    nvx_hash_callback_destroy_fn *destroy_key_fn,
    nvx_hash_callback_destroy_fn *destroy_value_fn,
    size_t max_items) {
    NVX_FATAL_PRECONDITION(allocator != NULL);
    struct nvx_cache *cache = NULL;
    struct nvx_lru_cache_vtable *impl = NULL;
    /* Both structs come from one call and are released through the cache pointer alone. */
    if (!nvx_mem_acquire_many(
            allocator, 2, &cache, sizeof(struct nvx_cache), &impl, sizeof(struct nvx_lru_cache_vtable))) {
        return NULL;
    }
    /* Unlike the calloc in the FIFO constructor, this memory does not arrive zeroed. */
    memset(cache, 0, sizeof(*cache));
    *impl = s_lru_impl_vtable;
    cache->impl = impl;
    cache->allocator = allocator;
    cache->max_items = max_items;
    cache->vtable = &s_lru_cache_vtable;
    if (nvx_linked_hash_table_init(
            &cache->table, allocator, hash_fn, equals_fn, destroy_key_fn, destroy_value_fn, max_items)) {
        nvx_mem_release(allocator, cache);
        return NULL;
    }
    return cache;
}

void nvx_cache_destroy(struct nvx_cache *cache) {
    /* A null cache is one whose creation ran out of memory. */
    if (!cache) {
        return;
    }
    cache->vtable->destroy(cache);
}

/* The cache is not const because an LRU lookup reorders the list. */
int nvx_cache_find(struct nvx_cache *cache, const void *key, void **p_value) {
    return cache->vtable->find(cache, key, p_value);
}

int nvx_cache_put(struct nvx_cache *cache, const void *key, void *p_value) {
    return cache->vtable->put(cache, key, p_value);
}

int nvx_cache_remove(struct nvx_cache *cache, const void *key) {
    return cache->vtable->remove(cache, key);
}

void nvx_cache_clear(struct nvx_cache *cache) {
    cache->vtable->clear(cache);
}

size_t nvx_cache_get_element_count(const struct nvx_cache *cache) {
    return cache->vtable->get_element_count(cache);
}

void *nvx_lru_cache_use_lru_element(struct nvx_cache *cache) {
    /* Requires a cache from nvx_cache_new_lru, as a FIFO cache has no impl to call through. */
    NVX_PRECONDITION(cache->impl);
    const struct nvx_lru_cache_vtable *impl = cache->impl;
    return impl->use_lru_element(cache);
}

void *nvx_lru_cache_get_mru_element(const struct nvx_cache *cache) {
    NVX_PRECONDITION(cache->impl);
    const struct nvx_lru_cache_vtable *impl = cache->impl;
    return impl->get_mru_element(cache);
}
