/*
 * Combines a hash table for lookup by key with a linked list that records order. A node carries
 * the list link together with its key and value, so one entry can be reached from either side.
 * Moving an entry to the back when it is used makes the front the least recently used one, which
 * is the basis of an LRU cache.
 */
#ifndef NVX_COMMON_LINKED_HASH_TABLE_H
#define NVX_COMMON_LINKED_HASH_TABLE_H

#include <nvx/common/hash_table.h>
#include <nvx/common/linked_list.h>

NVX_EXTERN_C_BEGIN

/* A hash table that keeps its entries in insertion (or use) order, oldest first. */
struct nvx_linked_hash_table {
    struct nvx_allocator *allocator;
    struct nvx_linked_list list;
    struct nvx_hash_table table;
    nvx_hash_callback_destroy_fn *on_value_destroy;
    nvx_hash_callback_destroy_fn *on_key_destroy;
};

struct nvx_linked_hash_table_node {
    /* Embedded rather than pointed to, so code walking the list gets from this link back to the
       enclosing node. */
    struct nvx_linked_list_node node;
    /* Points back at the owning table, so a table must stay at the same address while it has
       nodes. */
    struct nvx_linked_hash_table *table;
    const void *key;
    void *value;
};

NVX_COMMON_API int nvx_linked_hash_table_init(
    struct nvx_linked_hash_table *table,
    struct nvx_allocator *allocator,
    nvx_hash_fn *hash_fn,
    nvx_hash_callback_eq_fn *equals_fn,
    nvx_hash_callback_destroy_fn *destroy_key_fn,
    nvx_hash_callback_destroy_fn *destroy_value_fn,
    size_t initial_item_count);
NVX_COMMON_API void nvx_linked_hash_table_clean_up(struct nvx_linked_hash_table *table);
NVX_COMMON_API int nvx_linked_hash_table_find(struct nvx_linked_hash_table *table, const void *key, void **p_value);
/* Unlike the plain find, this changes the order: with a, b, c in the list, finding a leaves b, c,
   a. */
NVX_COMMON_API int nvx_linked_hash_table_find_and_move_to_back(
    struct nvx_linked_hash_table *table,
    const void *key,
    void **p_value);
NVX_COMMON_API void nvx_linked_hash_table_move_node_to_end_of_list(
    struct nvx_linked_hash_table *table,
    struct nvx_linked_hash_table_node *node);
NVX_COMMON_API int nvx_linked_hash_table_put(struct nvx_linked_hash_table *table, const void *key, void *p_value);
NVX_COMMON_API int nvx_linked_hash_table_remove(struct nvx_linked_hash_table *table, const void *key);
NVX_COMMON_API void nvx_linked_hash_table_clear(struct nvx_linked_hash_table *table);
NVX_COMMON_API size_t nvx_linked_hash_table_get_element_count(const struct nvx_linked_hash_table *table);
/* The list of struct nvx_linked_hash_table_node (through their `node` member), oldest first. */
NVX_COMMON_API const struct nvx_linked_list *nvx_linked_hash_table_get_iteration_list(
    const struct nvx_linked_hash_table *table);

NVX_EXTERN_C_END

#endif
