#ifndef NVX_COMMON_PRIORITY_QUEUE_H
#define NVX_COMMON_PRIORITY_QUEUE_H

#include <nvx/common/array_list.h>

NVX_EXTERN_C_BEGIN

/* A positive result means a must lie below b; with the sign of (a - b) the top is the smallest item. */
typedef int(nvx_priority_queue_compare_fn)(const void *a, const void *b);

struct nvx_priority_queue {
    nvx_priority_queue_compare_fn *pred;
    struct nvx_array_list container;
    struct nvx_array_list backpointers;
};

/* Lets an item be removed from the middle of the queue. */
struct nvx_priority_queue_node {
    size_t current_index;
};

NVX_COMMON_API int nvx_priority_queue_init_dynamic(
    struct nvx_priority_queue *queue,
    struct nvx_allocator *alloc,
    size_t default_size,
    size_t item_size,
    nvx_priority_queue_compare_fn *pred);
NVX_COMMON_API void nvx_priority_queue_init_static(
    struct nvx_priority_queue *queue,
    void *heap,
    size_t item_count,
    size_t item_size,
    nvx_priority_queue_compare_fn *pred);
NVX_COMMON_API bool nvx_priority_queue_is_valid(const struct nvx_priority_queue *queue);
NVX_COMMON_API bool nvx_priority_queue_backpointers_valid(const struct nvx_priority_queue *queue);
NVX_COMMON_API bool nvx_priority_queue_backpointer_index_valid(const struct nvx_priority_queue *queue, size_t index);
NVX_COMMON_API void nvx_priority_queue_clean_up(struct nvx_priority_queue *queue);
NVX_COMMON_API int nvx_priority_queue_push(struct nvx_priority_queue *queue, void *item);
NVX_COMMON_API int nvx_priority_queue_push_ref(
    struct nvx_priority_queue *queue,
    void *item,
    struct nvx_priority_queue_node *backpointer);
NVX_COMMON_API int nvx_priority_queue_pop(struct nvx_priority_queue *queue, void *item);
NVX_COMMON_API int nvx_priority_queue_remove(
    struct nvx_priority_queue *queue,
    void *item,
    const struct nvx_priority_queue_node *node);
NVX_COMMON_API int nvx_priority_queue_top(const struct nvx_priority_queue *queue, void **item);
NVX_COMMON_API void nvx_priority_queue_clear(struct nvx_priority_queue *queue);
NVX_COMMON_API size_t nvx_priority_queue_size(const struct nvx_priority_queue *queue);
NVX_COMMON_API size_t nvx_priority_queue_capacity(const struct nvx_priority_queue *queue);
NVX_COMMON_API void nvx_priority_queue_node_init(struct nvx_priority_queue_node *node);
NVX_COMMON_API bool nvx_priority_queue_node_is_in_queue(const struct nvx_priority_queue_node *node);

NVX_EXTERN_C_END

#endif
