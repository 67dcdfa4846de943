#include <nvx/common/linked_hash_table.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>

#include <string.h>

/* Value destroy function of the inner table: destroys the user's value, unlinks and frees the node. */
static void s_element_destroy(void *value) {
    struct nvx_linked_hash_table_node *node = value;
    if (node->table->on_value_destroy) {
        node->table->on_value_destroy(node->value);
    }
    nvx_linked_list_remove(&node->node);
    nvx_mem_release(node->table->allocator, node);
}

int nvx_linked_hash_table_init(
    struct nvx_linked_hash_table *table,
    struct nvx_allocator *allocator,
    nvx_hash_fn *hash_fn,
    nvx_hash_callback_eq_fn *equals_fn,
    nvx_hash_callback_destroy_fn *destroy_key_fn,
    nvx_hash_callback_destroy_fn *destroy_value_fn,
    size_t initial_item_count) {
    NVX_FATAL_PRECONDITION(table != NULL);
    NVX_FATAL_PRECONDITION(allocator != NULL);
    table->allocator = allocator;
    table->on_key_destroy = destroy_key_fn;
    table->on_value_destroy = destroy_value_fn;
    nvx_linked_list_init(&table->list);
    if (nvx_hash_table_init(
            &table->table, allocator, initial_item_count, hash_fn, equals_fn, destroy_key_fn, s_element_destroy)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

void nvx_linked_hash_table_clean_up(struct nvx_linked_hash_table *table) {
    /* Destroys every key and (through the node destroy function) every value. */
    nvx_hash_table_clean_up(&table->table);
    memset(table, 0, sizeof(*table));
}

int nvx_linked_hash_table_find(struct nvx_linked_hash_table *table, const void *key, void **p_value) {
    struct nvx_hash_element *element = NULL;
    int err_val = nvx_hash_table_find(&table->table, key, &element);
    if (err_val || !element) {
        *p_value = NULL;
        return err_val;
    }
    struct nvx_linked_hash_table_node *node = element->value;
    *p_value = node->value;
    return NVX_OP_SUCCESS;
}

int nvx_linked_hash_table_find_and_move_to_back(
    struct nvx_linked_hash_table *table,
    const void *key,
    void **p_value) {
    struct nvx_hash_element *element = NULL;
    int err_val = nvx_hash_table_find(&table->table, key, &element);
    if (err_val || !element) {
        *p_value = NULL;
        return err_val;
    }
    struct nvx_linked_hash_table_node *node = element->value;
    *p_value = node->value;
    nvx_linked_hash_table_move_node_to_end_of_list(table, node);
    return NVX_OP_SUCCESS;
}

void nvx_linked_hash_table_move_node_to_end_of_list(
    struct nvx_linked_hash_table *table,
    struct nvx_linked_hash_table_node *node) {
    nvx_linked_list_remove(&node->node);
    nvx_linked_list_push_back(&table->list, &node->node);
}

int nvx_linked_hash_table_put(struct nvx_linked_hash_table *table, const void *key, void *p_value) {
    struct nvx_linked_hash_table_node *node = nvx_mem_calloc(table->allocator, 1, sizeof(*node));
    if (!node) {
        return NVX_OP_ERR;
    }
    struct nvx_hash_element *element = NULL;
    int was_created = 0;
    if (nvx_hash_table_create(&table->table, key, &element, &was_created)) {
        nvx_mem_release(table->allocator, node);
        return NVX_OP_ERR;
    }
    if (!was_created) {
        struct nvx_linked_hash_table_node *old_node = element->value;
        if (table->on_value_destroy) {
            table->on_value_destroy(old_node->value);
        }
        nvx_linked_list_remove(&old_node->node);
        nvx_mem_release(table->allocator, old_node);
        if (table->on_key_destroy && element->key != key) {
            table->on_key_destroy((void *)element->key);
        }
        element->key = key;
    }
    node->key = key;
    node->value = p_value;
    node->table = table;
    element->value = node;
    nvx_linked_list_push_back(&table->list, &node->node);
    return NVX_OP_SUCCESS;
}

int nvx_linked_hash_table_remove(struct nvx_linked_hash_table *table, const void *key) {
    /* The inner table destroys the key and, through the node destroy function, the value and the node. */
    return nvx_hash_table_remove(&table->table, key, NULL, NULL);
}

void nvx_linked_hash_table_clear(struct nvx_linked_hash_table *table) {
    nvx_hash_table_clear(&table->table);
}

size_t nvx_linked_hash_table_get_element_count(const struct nvx_linked_hash_table *table) {
    return nvx_hash_table_get_entry_count(&table->table);
}

const struct nvx_linked_list *nvx_linked_hash_table_get_iteration_list(const struct nvx_linked_hash_table *table) {
    return &table->list;
}
