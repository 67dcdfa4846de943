/* Replaceable allocation callbacks and the allocating operations on blobs. */
#ifndef VRIX_MEM_H
#define VRIX_MEM_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Routes memory for blobs and plain records through four callbacks that can be replaced as a set.
   The two malloc and free pairs at the end have the callbacks' exact signatures, so either pair
   can fill those slots. Memory must go back through the free that belongs to the malloc it came
   from. */
typedef int (*vrix_mem_init_callback)(void);
typedef int (*vrix_mem_cleanup_callback)(void);
/* Two sizes are needed because an allocator may round up: allocated reports what was really
   obtained, which can exceed requested. */
typedef int (*vrix_mem_malloc_callback)(void **ptr, uint32_t requested, uint32_t *allocated);
/* The size comes with the pointer because unlocking or wiping a region needs its length, which a
   bare pointer does not carry. */
typedef int (*vrix_mem_free_callback)(void *ptr, uint32_t size);

int vrix_mem_set_callbacks(vrix_mem_init_callback init, vrix_mem_cleanup_callback cleanup,
                           vrix_mem_malloc_callback malloc_cb, vrix_mem_free_callback free_cb);
int vrix_mem_override_callbacks(vrix_mem_init_callback init, vrix_mem_cleanup_callback cleanup,
                                vrix_mem_malloc_callback malloc_cb, vrix_mem_free_callback free_cb);
int vrix_mem_get_callbacks(vrix_mem_init_callback *init, vrix_mem_cleanup_callback *cleanup,
                           vrix_mem_malloc_callback *malloc_cb, vrix_mem_free_callback *free_cb);
int vrix_mem_init(void);
int vrix_mem_cleanup(void);
bool vrix_mem_is_init(void);
uint32_t vrix_mem_get_page_size(void);

int vrix_alloc(struct vrix_blob *b, uint32_t size);
int vrix_realloc(struct vrix_blob *b, uint32_t size);
int vrix_free(struct vrix_blob *b);
int vrix_free_without_wipe(struct vrix_blob *b);
int vrix_free_or_wipe(struct vrix_blob *b);
int vrix_free_object(uint8_t **p_data, uint32_t size);
/* A zeroed record of the given size from the library allocator; vrix_free_object releases it. */
int vrix_alloc_object(uint8_t **p_data, uint32_t size);
int vrix_dup(struct vrix_blob *from, struct vrix_blob *to);

int vrix_mem_init_impl(void);
int vrix_mem_cleanup_impl(void);
/* mlock keeps pages out of swap and works on whole pages, so a small request can occupy a full
   one. */
int vrix_mem_malloc_mlock_impl(void **ptr, uint32_t requested, uint32_t *allocated);
int vrix_mem_free_mlock_impl(void *ptr, uint32_t size);
int vrix_mem_malloc_no_mlock_impl(void **ptr, uint32_t requested, uint32_t *allocated);
int vrix_mem_free_no_mlock_impl(void *ptr, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
