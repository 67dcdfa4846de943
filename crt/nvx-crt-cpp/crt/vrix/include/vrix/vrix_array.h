/* A growable vector of fixed-size elements held in one owned blob. */
#ifndef VRIX_ARRAY_H
#define VRIX_ARRAY_H

#include <stdint.h>

#include "vrix/vrix_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Element i starts at byte i * element_size of mem, so pointers to elements must not be kept
   across growth, which may move the block. */
struct vrix_array {
    struct vrix_blob mem;
    /* Counts elements, whereas mem.size counts bytes: 3 elements of 16 bytes occupy 48. Both are
       32-bit, so the product must fit too; 65536 elements of 65536 bytes would wrap to 0. */
    uint32_t num_elements;
    uint32_t element_size;
};

struct vrix_array *vrix_array_new(uint32_t element_size);
struct vrix_array *vrix_array_new_with_capacity(uint32_t element_size, uint32_t capacity);
int vrix_array_init(struct vrix_array *array, uint32_t element_size);
int vrix_array_init_with_capacity(struct vrix_array *array, uint32_t element_size, uint32_t capacity);
int vrix_array_validate(const struct vrix_array *array);
int vrix_array_pushback(struct vrix_array *array, void **element);
int vrix_array_insert(struct vrix_array *array, uint32_t index, void **element);
int vrix_array_insert_and_copy(struct vrix_array *array, uint32_t index, const void *element);
int vrix_array_get(struct vrix_array *array, uint32_t index, void **element);
int vrix_array_remove(struct vrix_array *array, uint32_t index);
int vrix_array_num_elements(struct vrix_array *array, uint32_t *len);
int vrix_array_capacity(struct vrix_array *array, uint32_t *capacity);
int vrix_array_free(struct vrix_array *array);
int vrix_array_free_p(struct vrix_array **parray);

#ifdef __cplusplus
}
#endif

#endif
