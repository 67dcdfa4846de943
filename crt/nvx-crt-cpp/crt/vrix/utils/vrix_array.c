/*
 * Keeps fixed-size elements back to back in one growable memory blob and hands out pointers into
 * it. Calls that work on elements go through vrix_array_validate before they turn an index into a
 * byte offset. Insertion grows the storage through array_enlarge and vrix_realloc, which may move
 * it, so element pointers obtained earlier can be stale after an insert. Storage bytes past the
 * last element are kept zero, so an appended slot starts out cleared.
 */
#include "vrix/vrix_array.h"

#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"

#define ARRAY_INITIAL_CAPACITY 16

/* The element bytes in use must fit in mem.size, and non-empty storage must be growable, so a blob
   that only borrows its memory is refused. An array without storage passes as long as it holds no
   elements. */
int vrix_array_validate(const struct vrix_array *array)
{
    VRIX_ENSURE_REF(array);
    VRIX_ENSURE(array->element_size != 0, VRIX_ERR_SAFETY);
    uint32_t used = 0;
    VRIX_GUARD(vrix_mul_overflow(array->num_elements, array->element_size, &used));
    VRIX_ENSURE(array->mem.size >= used, VRIX_ERR_SAFETY);
    VRIX_ENSURE(array->mem.size == 0 || array->mem.growable, VRIX_ERR_SAFETY);
    return 0;
}

static int array_enlarge(struct vrix_array *array, uint32_t capacity)
{
    uint32_t bytes = 0;
    VRIX_GUARD(vrix_mul_overflow(capacity, array->element_size, &bytes));
    VRIX_GUARD(vrix_realloc(&array->mem, bytes));
    /* Cannot wrap: callers pass a capacity above num_elements, and the byte count for that
       capacity was checked above. */
    uint32_t used = array->num_elements * array->element_size;
    if (array->mem.size > used) {
        /* vrix_realloc leaves added bytes unset, so the spare room is cleared here. */
        memset(array->mem.data + used, 0, array->mem.size - used);
    }
    return 0;
}

int vrix_array_init_with_capacity(struct vrix_array *array, uint32_t element_size, uint32_t capacity)
{
    VRIX_ENSURE_REF(array);
    *array = (struct vrix_array) { .element_size = element_size };
    /* With capacity 0 nothing is allocated yet; the first insert does that. */
    if (capacity > 0) {
        VRIX_GUARD(vrix_array_validate(array));
        VRIX_GUARD(array_enlarge(array, capacity));
    }
    return 0;
}

int vrix_array_init(struct vrix_array *array, uint32_t element_size)
{
    return vrix_array_init_with_capacity(array, element_size, 0);
}

struct vrix_array *vrix_array_new_with_capacity(uint32_t element_size, uint32_t capacity)
{
    struct vrix_blob mem = { 0 };
    VRIX_GUARD_PTR(vrix_alloc(&mem, sizeof(struct vrix_array)));
    struct vrix_array *array = (struct vrix_array *) (void *) mem.data;
    /* Init assigns the whole record, so the uncleared memory from vrix_alloc is never read. */
    if (vrix_array_init_with_capacity(array, element_size, capacity) < 0) {
        vrix_free(&mem);
        return NULL;
    }
    return array;
}

struct vrix_array *vrix_array_new(uint32_t element_size)
{
    return vrix_array_new_with_capacity(element_size, ARRAY_INITIAL_CAPACITY);
}

/* Counts from mem.size, not from what the allocator rounded up to: 10 elements of 24 bytes give
   240 / 24 = 10 even if a whole page backs them. */
int vrix_array_capacity(struct vrix_array *array, uint32_t *capacity)
{
    VRIX_GUARD(vrix_array_validate(array));
    VRIX_ENSURE_REF(capacity);
    *capacity = array->mem.size / array->element_size;
    return 0;
}

int vrix_array_num_elements(struct vrix_array *array, uint32_t *len)
{
    VRIX_GUARD(vrix_array_validate(array));
    VRIX_ENSURE_REF(len);
    *len = array->num_elements;
    return 0;
}

/* Opens a gap at index and returns its address; the caller fills it. An index equal to
   num_elements appends. A slot opened in the middle still holds the bytes of the element that
   moved up. */
int vrix_array_insert(struct vrix_array *array, uint32_t index, void **element)
{
    VRIX_GUARD(vrix_array_validate(array));
    VRIX_ENSURE_REF(element);
    VRIX_ENSURE(index <= array->num_elements, VRIX_ERR_ARRAY_INDEX_OOB);
    uint32_t capacity = array->mem.size / array->element_size;
    if (array->num_elements >= capacity) {
        uint32_t doubled = 0;
        VRIX_GUARD(vrix_mul_overflow(capacity, 2, &doubled));
        /* Capacity 0 or 5 grows to 16, capacity 16 to 32. */
        VRIX_GUARD(array_enlarge(array, doubled < ARRAY_INITIAL_CAPACITY ? ARRAY_INITIAL_CAPACITY : doubled));
    }
    uint8_t *slot = array->mem.data + (size_t) index * array->element_size;
    if (index < array->num_elements) {
        uint32_t move = 0;
        VRIX_GUARD(vrix_mul_overflow(array->num_elements - index, array->element_size, &move));
        memmove(slot + array->element_size, slot, move);
    }
    array->num_elements++;
    *element = slot;
    return 0;
}

int vrix_array_pushback(struct vrix_array *array, void **element)
{
    VRIX_GUARD(vrix_array_validate(array));
    return vrix_array_insert(array, array->num_elements, element);
}

/* The element must not lie inside this array, since growing or shifting may change or release its
   bytes before the copy. */
int vrix_array_insert_and_copy(struct vrix_array *array, uint32_t index, const void *element)
{
    VRIX_ENSURE_REF(element);
    void *slot = NULL;
    VRIX_GUARD(vrix_array_insert(array, index, &slot));
    memcpy(slot, element, array->element_size);
    return 0;
}

int vrix_array_get(struct vrix_array *array, uint32_t index, void **element)
{
    VRIX_GUARD(vrix_array_validate(array));
    VRIX_ENSURE_REF(element);
    VRIX_ENSURE(index < array->num_elements, VRIX_ERR_ARRAY_INDEX_OOB);
    *element = array->mem.data + (size_t) index * array->element_size;
    return 0;
}

int vrix_array_remove(struct vrix_array *array, uint32_t index)
{
    VRIX_GUARD(vrix_array_validate(array));
    VRIX_ENSURE(index < array->num_elements, VRIX_ERR_ARRAY_INDEX_OOB);
    uint8_t *slot = array->mem.data + (size_t) index * array->element_size;
    /* Removing index 1 of 5 four-byte elements moves (5 - 1 - 1) * 4 = 12 bytes down, then clears
       the four bytes at offset 16. */
    size_t after = (size_t) (array->num_elements - index - 1) * array->element_size;
    memmove(slot, slot + array->element_size, after);
    array->num_elements--;
    memset(array->mem.data + (size_t) array->num_elements * array->element_size, 0, array->element_size);
    return 0;
}

/* Releases the record as well as the elements, so it suits only arrays from the vrix_array_new
   functions, not a record the caller holds by value. */
int vrix_array_free(struct vrix_array *array)
{
    VRIX_ENSURE_REF(array);
    VRIX_GUARD(vrix_free(&array->mem));
    uint8_t *record = (uint8_t *) array;
    return vrix_free_object(&record, sizeof(struct vrix_array));
}

int vrix_array_free_p(struct vrix_array **parray)
{
    VRIX_ENSURE_REF(parray);
    if (*parray == NULL) {
        return 0;
    }
    VRIX_GUARD(vrix_array_free(*parray));
    *parray = NULL;
    return 0;
}
