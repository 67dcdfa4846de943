#ifndef NVX_COMMON_ALLOCATOR_H
#define NVX_COMMON_ALLOCATOR_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

/* The table of allocation functions every runtime library takes. Never copied by value. */
struct nvx_allocator {
    void *(*mem_acquire)(struct nvx_allocator *allocator, size_t size);
    void (*mem_release)(struct nvx_allocator *allocator, void *ptr);
    /* Optional. */
    void *(*mem_realloc)(struct nvx_allocator *allocator, void *oldptr, size_t oldsize, size_t newsize);
    /* Optional. */
    void *(*mem_calloc)(struct nvx_allocator *allocator, size_t num, size_t size);
    void *impl;
};

NVX_COMMON_API struct nvx_allocator *nvx_default_allocator(void);
NVX_COMMON_API struct nvx_allocator *nvx_aligned_allocator(void);

/* Alignment must be a power of two and a multiple of 8; otherwise NVX_ERROR_INVALID_ARGUMENT and null. */
NVX_COMMON_API struct nvx_allocator *nvx_explicit_aligned_allocator_new(size_t customized_alignment);
NVX_COMMON_API void nvx_explicit_aligned_allocator_destroy(struct nvx_allocator *aligned_alloc);

NVX_COMMON_API bool nvx_allocator_is_valid(const struct nvx_allocator *alloc);

/*
 * Out of memory: acquire and calloc return null and realloc returns NVX_OP_ERR (the old block and *ptr unchanged),
 * each with NVX_ERROR_OOM raised. Every caller checks. Misuse (null allocator, zero size) is still fatal.
 */
NVX_COMMON_API void *nvx_mem_acquire(struct nvx_allocator *allocator, size_t size);
NVX_COMMON_API void *nvx_mem_calloc(struct nvx_allocator *allocator, size_t num, size_t size);
NVX_COMMON_API int nvx_mem_realloc(struct nvx_allocator *allocator, void **ptr, size_t oldsize, size_t newsize);
NVX_COMMON_API void nvx_mem_release(struct nvx_allocator *allocator, void *ptr);

/*
 * One block for several sub-blocks: arguments are count pairs of (void **out, size_t size). Each sub-block is 8-byte
 * aligned; one nvx_mem_release of the result frees all. Null when there is nothing to allocate (no error raised) or
 * when memory ran out (NVX_ERROR_OOM; no out pointer written).
 */
NVX_COMMON_API void *nvx_mem_acquire_many(struct nvx_allocator *allocator, size_t count, ...);

/* Zeroes memory in a way the compiler cannot drop as a dead store. */
NVX_COMMON_API void nvx_secure_zero(void *pBuf, size_t bufsize);

#define NVX_ZERO_ARRAY(array) memset((void *)(array), 0, sizeof(array))

NVX_EXTERN_C_END

#endif
