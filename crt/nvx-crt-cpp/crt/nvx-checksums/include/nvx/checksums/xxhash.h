#ifndef NVX_CHECKSUMS_XXHASH_H
#define NVX_CHECKSUMS_XXHASH_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_xxhash_impl;

enum nvx_xxhash_type {
    NVX_XXHASH_TYPE_XXH64 = 0,
    NVX_XXHASH_TYPE_XXH3_64 = 1,
    NVX_XXHASH_TYPE_XXH3_128 = 2,
};

/* A streaming hasher: any number of updates and finalizes, then nvx_xxhash_destroy. */
struct nvx_xxhash {
    struct nvx_allocator *allocator;
    enum nvx_xxhash_type type;
    struct nvx_xxhash_impl *impl;
};

/*
 * Digests are appended to the output buffer big-endian: 8 bytes for the 64-bit forms, 16 for
 * XXH3-128 (high half first). A buffer without room fails with NVX_ERROR_INVALID_BUFFER_SIZE and
 * is left unchanged. The XXH3 streams, and XXH3 one-shots over 240 bytes, need
 * nvx_checksums_library_init first.
 */
NVX_COMMON_API struct nvx_xxhash *nvx_xxhash64_new(struct nvx_allocator *allocator, uint64_t seed);
NVX_COMMON_API struct nvx_xxhash *nvx_xxhash3_64_new(struct nvx_allocator *allocator, uint64_t seed);
NVX_COMMON_API struct nvx_xxhash *nvx_xxhash3_128_new(struct nvx_allocator *allocator, uint64_t seed);
NVX_COMMON_API int nvx_xxhash_update(struct nvx_xxhash *hash, struct nvx_byte_cursor data);
/* The hasher stays as it was: more data may follow and finalize may be called again. */
NVX_COMMON_API int nvx_xxhash_finalize(struct nvx_xxhash *hash, struct nvx_byte_buf *out);
NVX_COMMON_API void nvx_xxhash_destroy(struct nvx_xxhash *hash);

NVX_COMMON_API int nvx_xxhash64_compute(uint64_t seed, struct nvx_byte_cursor data, struct nvx_byte_buf *out);
NVX_COMMON_API int nvx_xxhash3_64_compute(uint64_t seed, struct nvx_byte_cursor data, struct nvx_byte_buf *out);
NVX_COMMON_API int nvx_xxhash3_128_compute(uint64_t seed, struct nvx_byte_cursor data, struct nvx_byte_buf *out);

/* Called by nvx_checksums_library_init: the allocator for hash states, and the XXH3 kernels. */
NVX_COMMON_API void nvx_checksums_xxhash_init(struct nvx_allocator *allocator);

NVX_EXTERN_C_END

#endif
