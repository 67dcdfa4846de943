/*
 * Declares a vector that handles its items through void pointers, so only the caller knows the
 * element type and item_size carries its width. One of the init calls comes first and settles
 * whose memory backs the list. The element, sort and copy calls then work on that list until a
 * clean-up call ends its use.
 */
#ifndef NVX_COMMON_ARRAY_LIST_H
#define NVX_COMMON_ARRAY_LIST_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

/* A vector of fixed-size items: dynamic (owns and grows its memory) or static (caller memory, never grows). */
struct nvx_array_list {
    struct nvx_allocator *alloc;
    size_t current_size;
    size_t length;
    size_t item_size;
    void *data;
};

/* Takes pointers to the two items, as the C library's qsort does, so for a list of char * the
   arguments are really char **. */
typedef int(nvx_array_list_comparator_fn)(const void *a, const void *b);

/* Room is counted in items and item_size in bytes: 8 items of 16 bytes ask for 128 bytes. */
NVX_COMMON_API int nvx_array_list_init_dynamic(
    struct nvx_array_list *list,
    struct nvx_allocator *alloc,
    size_t initial_item_allocation,
    size_t item_size);
/* raw_array stays the caller's, must outlive the list and must hold item_count * item_size bytes. */
NVX_COMMON_API void nvx_array_list_init_static(
    struct nvx_array_list *list,
    void *raw_array,
    size_t item_count,
    size_t item_size);
NVX_COMMON_API void nvx_array_list_init_static_from_initialized(
    struct nvx_array_list *list,
    void *raw_array,
    size_t item_count,
    size_t item_size);
NVX_COMMON_API bool nvx_array_list_is_valid(const struct nvx_array_list *list);
NVX_COMMON_API void nvx_array_list_clean_up(struct nvx_array_list *list);
/* The callback releases what the items themselves own, which the plain clean-up cannot do because
   it takes none. */
NVX_COMMON_API void nvx_array_list_deep_clean_up(struct nvx_array_list *list, void (*destroy_item_fn)(void *item));

NVX_COMMON_API int nvx_array_list_push_back(struct nvx_array_list *list, const void *val);
NVX_COMMON_API int nvx_array_list_pop_back(struct nvx_array_list *list);
NVX_COMMON_API int nvx_array_list_get_at(const struct nvx_array_list *list, void *val, size_t index);
/* Yields an address instead of a copy, so growing or shrinking a dynamic list may leave it
   dangling. */
NVX_COMMON_API int nvx_array_list_get_at_ptr(const struct nvx_array_list *list, void **val, size_t index);
NVX_COMMON_API int nvx_array_list_set_at(struct nvx_array_list *list, const void *val, size_t index);
NVX_COMMON_API size_t nvx_array_list_length(const struct nvx_array_list *list);
NVX_COMMON_API size_t nvx_array_list_capacity(const struct nvx_array_list *list);
NVX_COMMON_API void nvx_array_list_clear(struct nvx_array_list *list);
NVX_COMMON_API int nvx_array_list_ensure_capacity(struct nvx_array_list *list, size_t index);
NVX_COMMON_API int nvx_array_list_calc_necessary_size(struct nvx_array_list *list, size_t index, size_t *necessary_size);
NVX_COMMON_API int nvx_array_list_shrink_to_fit(struct nvx_array_list *list);
NVX_COMMON_API int nvx_array_list_copy(const struct nvx_array_list *from, struct nvx_array_list *to);
NVX_COMMON_API void nvx_array_list_swap(struct nvx_array_list *list, size_t a, size_t b);
NVX_COMMON_API void nvx_array_list_sort(struct nvx_array_list *list, nvx_array_list_comparator_fn *compare_fn);

NVX_EXTERN_C_END

#endif
