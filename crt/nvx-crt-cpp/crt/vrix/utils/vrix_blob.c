/*
 * Sets up, slices, wipes and lowercases byte ranges whose size, allocated and growable fields tell
 * borrowed memory from memory the blob owns.
 */
#include "vrix/vrix_blob.h"

#include <ctype.h>
#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_safety.h"

int vrix_blob_validate(const struct vrix_blob *b)
{
    VRIX_ENSURE_REF(b);
    return 0;
}

/* The result borrows data: with growable 0, vrix_realloc refuses to resize it unless it is wholly
   empty. */
int vrix_blob_init(struct vrix_blob *b, uint8_t *data, uint32_t size)
{
    VRIX_ENSURE_REF(b);
    VRIX_ENSURE(data != NULL || size == 0, VRIX_ERR_SAFETY);
    *b = (struct vrix_blob) { .data = data, .size = size, .allocated = 0, .growable = 0 };
    return 0;
}

int vrix_blob_slice(const struct vrix_blob *b, struct vrix_blob *slice, uint32_t offset, uint32_t size)
{
    VRIX_ENSURE_REF(b);
    VRIX_ENSURE_REF(slice);
    uint32_t end = 0;
    /* A sum that wraps must fail here, or it could pass the bounds check below. Offset 4 with size
       8 ends at 12 and is refused for a 10-byte blob. */
    VRIX_GUARD(vrix_add_overflow(offset, size, &end));
    VRIX_ENSURE(end <= b->size, VRIX_ERR_SIZE_MISMATCH);
    *slice = (struct vrix_blob) { .data = b->data ? b->data + offset : NULL, .size = size };
    return 0;
}

int vrix_blob_zero(struct vrix_blob *b)
{
    VRIX_ENSURE_REF(b);
    /* Covers spare room too: size 10 with 4096 allocated wipes 4096 bytes. */
    uint32_t n = b->size > b->allocated ? b->size : b->allocated;
    if (n == 0) {
        return 0;
    }
    VRIX_ENSURE_REF(b->data);
    vrix_secure_memset(b->data, 0, n);
    return 0;
}

int vrix_blob_char_to_lower(struct vrix_blob *b)
{
    VRIX_ENSURE_REF(b);
    for (uint32_t i = 0; i < b->size; i++) {
        b->data[i] = (uint8_t) tolower(b->data[i]);
    }
    return 0;
}

/* An all-empty blob counts as growable so that vrix_realloc can give it its first allocation. */
bool vrix_blob_is_growable(const struct vrix_blob *b)
{
    return b != NULL && (b->growable || (b->data == NULL && b->size == 0 && b->allocated == 0));
}
