/* The TLS library's byte range: a view on caller memory or memory the library owns. */
#ifndef VRIX_BLOB_H
#define VRIX_BLOB_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_blob {
    uint8_t *data;
    uint32_t size;
    uint32_t allocated;
    unsigned growable : 1;
};

int vrix_blob_validate(const struct vrix_blob *b);
int vrix_blob_init(struct vrix_blob *b, uint8_t *data, uint32_t size);
int vrix_blob_slice(const struct vrix_blob *b, struct vrix_blob *slice, uint32_t offset, uint32_t size);
int vrix_blob_zero(struct vrix_blob *b);
int vrix_blob_char_to_lower(struct vrix_blob *b);
bool vrix_blob_is_growable(const struct vrix_blob *b);

#ifdef __cplusplus
}
#endif

#endif
