/*
 * Implements an array of fixed-size items stored by value as raw bytes. length counts items while
 * current_size counts bytes, and a null alloc marks a list over the caller's storage, which can
 * neither grow nor shrink. Appending and storing by index go through
 * nvx_array_list_ensure_capacity, which may move the items to a new block. Clean-up frees the
 * storage but not what the items refer to; the deep variant first calls a destroy function on each
 * item.
 */
#include <nvx/common/array_list.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/math.h>

#include <stdlib.h>
#include <string.h>

int nvx_array_list_init_dynamic(
    struct nvx_array_list *list,
    struct nvx_allocator *alloc,
    size_t initial_item_allocation,
    size_t item_size) {
    NVX_FATAL_PRECONDITION(list != NULL);
    NVX_FATAL_PRECONDITION(alloc != NULL);
    NVX_FATAL_PRECONDITION(item_size > 0);
    memset(list, 0, sizeof(*list));
    size_t allocation_size = 0;
    if (nvx_mul_size_checked(initial_item_allocation, item_size, &allocation_size)) {
        return NVX_OP_ERR;
    }
    list->item_size = item_size;
    list->alloc = alloc;
    /* An initial count of zero is allowed and delays the allocation until the first item is
       stored. */
    if (allocation_size > 0) {
        list->data = nvx_mem_acquire(alloc, allocation_size);
        if (!list->data) {
            /* An empty list that clean-up accepts. */
            return NVX_OP_ERR;
        }
        list->current_size = allocation_size;
    }
    return NVX_OP_SUCCESS;
}

void nvx_array_list_init_static(struct nvx_array_list *list, void *raw_array, size_t item_count, size_t item_size) {
    NVX_FATAL_PRECONDITION(list != NULL);
    NVX_FATAL_PRECONDITION(raw_array != NULL);
    NVX_FATAL_PRECONDITION(item_count > 0);
    NVX_FATAL_PRECONDITION(item_size > 0);
    memset(list, 0, sizeof(*list));
    list->alloc = NULL;
    size_t current_size = 0;
    int no_overflow = !nvx_mul_size_checked(item_count, item_size, &current_size);
    NVX_FATAL_ASSERT(no_overflow);
    list->current_size = current_size;
    list->item_size = item_size;
    list->length = 0;
    list->data = raw_array;
}

void nvx_array_list_init_static_from_initialized(
    struct nvx_array_list *list,
    void *raw_array,
    size_t item_count,
    size_t item_size) {
    nvx_array_list_init_static(list, raw_array, item_count, item_size);
    /* The items already in the array count as present, so the list starts full and a push fails
       with NVX_ERROR_LIST_EXCEEDS_MAX_SIZE. */
    list->length = item_count;
}

bool nvx_array_list_is_valid(const struct nvx_array_list *list) {
    if (!list) {
        return false;
    }
    size_t required_size = 0;
    /* A wrapped product would look small and pass the size comparison below. */
    if (__builtin_mul_overflow(list->length, list->item_size, &required_size)) {
        return false;
    }
    bool required_size_is_valid = list->current_size >= required_size;
    bool current_size_is_valid = list->current_size > 0 ? list->data != NULL : true;
    /* data and current_size go together: both empty or both set. */
    bool data_is_valid = (list->current_size == 0 && list->data == NULL) || list->current_size > 0;
    bool item_size_is_valid = list->item_size != 0;
    return required_size_is_valid && current_size_is_valid && data_is_valid && item_size_is_valid;
}

void nvx_array_list_clean_up(struct nvx_array_list *list) {
    NVX_FATAL_PRECONDITION(!list->length || list->data);
    /* Storage given to a static list stays with the caller and is not released. */
    if (list->alloc && list->data) {
        nvx_mem_release(list->alloc, list->data);
    }
    /* A second clean-up then does nothing, but item_size is gone too, so the list needs a new init
       before reuse. */
    memset(list, 0, sizeof(*list));
}

void nvx_array_list_deep_clean_up(struct nvx_array_list *list, void (*destroy_item_fn)(void *item)) {
    for (size_t i = 0; i < list->length; ++i) {
        /* The function receives the address of the slot, so for a list of pointers it gets a
           pointer to the pointer. */
        destroy_item_fn((uint8_t *)list->data + i * list->item_size);
    }
    nvx_array_list_clean_up(list);
}

int nvx_array_list_calc_necessary_size(struct nvx_array_list *list, size_t index, size_t *necessary_size) {
    /* index + 1 would wrap to zero and report that no space is needed. */
    if (index == SIZE_MAX) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    return nvx_mul_size_checked(index + 1, list->item_size, necessary_size);
}

int nvx_array_list_ensure_capacity(struct nvx_array_list *list, size_t index) {
    NVX_FATAL_PRECONDITION(!list->length || list->data);
    size_t necessary_size = 0;
    if (nvx_array_list_calc_necessary_size(list, index, &necessary_size)) {
        return NVX_OP_ERR;
    }
    if (list->current_size >= necessary_size) {
        return NVX_OP_SUCCESS;
    }
    /* nvx_array_list_push_back recognises this error on a static list and replaces it with its
       own. */
    if (!list->alloc) {
        return nvx_raise_error(NVX_ERROR_INVALID_INDEX);
    }
    size_t next_allocation_size = nvx_mul_u64_saturating(list->current_size, 2);
    /* Doubling keeps repeated pushes cheap, and a far index takes what it needs. With 32 bytes and
       8-byte items, index 4 needs 40 and gets 64, while index 20 needs 168 and gets 168. */
    size_t new_size = necessary_size > next_allocation_size ? necessary_size : next_allocation_size;
    void *temp = nvx_mem_acquire(list->alloc, new_size);
    /* The old storage has not been touched yet, so a failed growth leaves the list as it was. */
    if (!temp) {
        return NVX_OP_ERR;
    }
    if (list->data) {
        /* The whole old storage is copied, not just length items. The bytes beyond it in the new
           block are uninitialised. */
        memcpy(temp, list->data, list->current_size);
        nvx_mem_release(list->alloc, list->data);
    }
    list->data = temp;
    list->current_size = new_size;
    return NVX_OP_SUCCESS;
}

int nvx_array_list_push_back(struct nvx_array_list *list, const void *val) {
    NVX_FATAL_PRECONDITION(!list->length || list->data);
    if (nvx_array_list_ensure_capacity(list, list->length)) {
        if (nvx_last_error() == NVX_ERROR_INVALID_INDEX && !list->alloc) {
            return nvx_raise_error(NVX_ERROR_LIST_EXCEEDS_MAX_SIZE);
        }
        return NVX_OP_ERR;
    }
    /* val must not point into this list, because growth has by now released the old storage. */
    memcpy((uint8_t *)list->data + list->length * list->item_size, val, list->item_size);
    list->length++;
    return NVX_OP_SUCCESS;
}

int nvx_array_list_pop_back(struct nvx_array_list *list) {
    NVX_FATAL_PRECONDITION(!list->length || list->data);
    if (list->length == 0) {
        return nvx_raise_error(NVX_ERROR_LIST_EMPTY);
    }
    size_t last_item_offset = list->item_size * (list->length - 1);
    /* The vacated slot is cleared, so the removed item does not linger in the storage. */
    memset((uint8_t *)list->data + last_item_offset, 0, list->item_size);
    list->length--;
    return NVX_OP_SUCCESS;
}

int nvx_array_list_get_at(const struct nvx_array_list *list, void *val, size_t index) {
    NVX_FATAL_PRECONDITION(!list->length || list->data);
    if (index >= list->length) {
        return nvx_raise_error(NVX_ERROR_INVALID_INDEX);
    }
    memcpy(val, (const uint8_t *)list->data + list->item_size * index, list->item_size);
    return NVX_OP_SUCCESS;
}

/* The pointer refers to the list's own storage and goes stale once the list grows, shrinks or is
   cleaned up. */
int nvx_array_list_get_at_ptr(const struct nvx_array_list *list, void **val, size_t index) {
    NVX_FATAL_PRECONDITION(!list->length || list->data);
    if (index >= list->length) {
        return nvx_raise_error(NVX_ERROR_INVALID_INDEX);
    }
    *val = (uint8_t *)list->data + list->item_size * index;
    return NVX_OP_SUCCESS;
}

int nvx_array_list_set_at(struct nvx_array_list *list, const void *val, size_t index) {
    if (nvx_array_list_ensure_capacity(list, index)) {
        return NVX_OP_ERR;
    }
    memcpy((uint8_t *)list->data + list->item_size * index, val, list->item_size);
    /* Storing past the end stretches the list: index 5 on a list of 2 makes the length 6. Items 2
       to 4 are not initialised here, so the caller must store them before reading them. */
    if (index >= list->length) {
        list->length = index + 1;
    }
    return NVX_OP_SUCCESS;
}

size_t nvx_array_list_length(const struct nvx_array_list *list) {
    NVX_FATAL_PRECONDITION(!list->length || list->data);
    return list->length;
}

size_t nvx_array_list_capacity(const struct nvx_array_list *list) {
    NVX_FATAL_PRECONDITION(list->item_size);
    /* current_size need not be a multiple of the item size, so a partial slot at the end is
       dropped by the division. */
    return list->current_size / list->item_size;
}

void nvx_array_list_clear(struct nvx_array_list *list) {
    /* The storage and its bytes stay, and no destroy function runs, so release whatever the items
       own beforehand. */
    list->length = 0;
}

int nvx_array_list_shrink_to_fit(struct nvx_array_list *list) {
    if (!list->alloc) {
        return nvx_raise_error(NVX_ERROR_LIST_STATIC_MODE_CANT_SHRINK);
    }
    size_t ideal_size = 0;
    if (nvx_mul_size_checked(list->length, list->item_size, &ideal_size)) {
        return NVX_OP_ERR;
    }
    if (ideal_size < list->current_size) {
        void *raw_data = NULL;
        /* An empty list gives up its storage completely, because nvx_mem_acquire does not accept a
           size of zero. data becomes null and current_size zero, which is still a valid list. */
        if (ideal_size > 0) {
            raw_data = nvx_mem_acquire(list->alloc, ideal_size);
            if (!raw_data) {
                return NVX_OP_ERR;
            }
            memcpy(raw_data, list->data, ideal_size);
        }
        nvx_mem_release(list->alloc, list->data);
        list->data = raw_data;
        list->current_size = ideal_size;
    }
    return NVX_OP_SUCCESS;
}

int nvx_array_list_copy(const struct nvx_array_list *from, struct nvx_array_list *to) {
    NVX_FATAL_PRECONDITION(from->item_size == to->item_size);
    /* A source that has never allocated storage has null data and stops here, even though it is
       merely empty. */
    NVX_FATAL_PRECONDITION(from->data);
    size_t copy_size = 0;
    if (nvx_mul_size_checked(from->length, from->item_size, &copy_size)) {
        return NVX_OP_ERR;
    }
    /* Large enough storage is reused and keeps its current_size. This is also the one way a static
       destination can succeed. */
    if (to->current_size >= copy_size) {
        if (copy_size > 0) {
            memcpy(to->data, from->data, copy_size);
        }
        to->length = from->length;
        return NVX_OP_SUCCESS;
    }
    if (!to->alloc) {
        return nvx_raise_error(NVX_ERROR_DEST_COPY_TOO_SMALL);
    }
    /* copy_size exceeds current_size here, so it cannot be zero. The new block is filled before
       the old one is released, which leaves the destination unchanged on failure. */
    void *copy = nvx_mem_acquire(to->alloc, copy_size);
    if (!copy) {
        return NVX_OP_ERR;
    }
    memcpy(copy, from->data, copy_size);
    if (to->data) {
        nvx_mem_release(to->alloc, to->data);
    }
    to->data = copy;
    to->current_size = copy_size;
    to->length = from->length;
    return NVX_OP_SUCCESS;
}

void nvx_array_list_swap(struct nvx_array_list *list, size_t a, size_t b) {
    NVX_FATAL_PRECONDITION(a < list->length);
    NVX_FATAL_PRECONDITION(b < list->length);
    if (a == b) {
        return;
    }
    uint8_t *item1 = (uint8_t *)list->data + a * list->item_size;
    uint8_t *item2 = (uint8_t *)list->data + b * list->item_size;
    uint8_t temp[128];
    size_t remaining = list->item_size;
    while (remaining > 0) {
        /* Items of any size are exchanged through the fixed buffer without allocating: 300 bytes
           go in chunks of 128, 128 and 44. */
        size_t chunk = remaining < sizeof(temp) ? remaining : sizeof(temp);
        memcpy(temp, item1, chunk);
        memmove(item1, item2, chunk);
        memcpy(item2, temp, chunk);
        item1 += chunk;
        item2 += chunk;
        remaining -= chunk;
    }
}

void nvx_array_list_sort(struct nvx_array_list *list, nvx_array_list_comparator_fn *compare_fn) {
    /* A list without storage has nothing to sort, and qsort should not be handed null. The
       comparator gets pointers to the items, and the order of equal items is unspecified. */
    if (list->data) {
        qsort(list->data, list->length, list->item_size, compare_fn);
    }
}
