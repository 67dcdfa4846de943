/*
 * Declares a streaming digest interface for MD5, SHA-1, SHA-256 and SHA-512. A constructor returns
 * an object whose vtable carries the implementation; the caller feeds it through update, takes the
 * digest with finalize and then destroys it. The compute functions cover that whole sequence for
 * input held in one piece. The constructors can be replaced at run time, so calling code stays the
 * same whichever provider fills in the vtable.
 */
#ifndef NVX_CAL_HASH_H
#define NVX_CAL_HASH_H

#include <nvx/cal/cal.h>
#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

#define NVX_SHA256_LEN 32
#define NVX_SHA1_LEN 20
#define NVX_MD5_LEN 16
#define NVX_SHA512_LEN 64

struct nvx_hash;

/* A replacement provider supplies one of these; each call receives the generic object and reaches
   its own state through impl. */
struct nvx_hash_vtable {
    const char *alg_name;
    const char *provider;
    void (*destroy)(struct nvx_hash *hash);
    int (*update)(struct nvx_hash *hash, const struct nvx_byte_cursor *buf);
    int (*finalize)(struct nvx_hash *hash, struct nvx_byte_buf *out);
};

/* Single use: open until the first successful finalize, then every call fails. */
struct nvx_hash {
    struct nvx_allocator *allocator;
    struct nvx_hash_vtable *vtable;
    /* Full digest length in bytes, the bound that truncate_to is compared with. */
    size_t digest_size;
    bool good;
    void *impl;
};

/* This is a function type, not a pointer type, which is why the setters take a pointer to it. */
typedef struct nvx_hash *(nvx_hash_new_fn)(struct nvx_allocator *allocator);

NVX_COMMON_API struct nvx_hash *nvx_md5_new(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_hash *nvx_sha1_new(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_hash *nvx_sha256_new(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_hash *nvx_sha512_new(struct nvx_allocator *allocator);

/* The built-in constructors, which stay reachable by name after a setter has installed another
   one. */
NVX_COMMON_API struct nvx_hash *nvx_md5_default_new(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_hash *nvx_sha1_default_new(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_hash *nvx_sha256_default_new(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_hash *nvx_sha512_default_new(struct nvx_allocator *allocator);

/* Replace the constructors used from then on; set them before concurrent use. */
NVX_COMMON_API void nvx_set_md5_new_fn(nvx_hash_new_fn *fn);
NVX_COMMON_API void nvx_set_sha1_new_fn(nvx_hash_new_fn *fn);
NVX_COMMON_API void nvx_set_sha256_new_fn(nvx_hash_new_fn *fn);
NVX_COMMON_API void nvx_set_sha512_new_fn(nvx_hash_new_fn *fn);

NVX_COMMON_API void nvx_hash_destroy(struct nvx_hash *hash);
NVX_COMMON_API int nvx_hash_update(struct nvx_hash *hash, const struct nvx_byte_cursor *to_hash);
/* Appends the digest, or its first truncate_to bytes when 0 < truncate_to < digest size. */
NVX_COMMON_API int nvx_hash_finalize(struct nvx_hash *hash, struct nvx_byte_buf *output, size_t truncate_to);

NVX_COMMON_API int nvx_md5_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to);
NVX_COMMON_API int nvx_sha1_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to);
/* With truncate_to 0 all 32 bytes are appended; with 16, only the first 16 of them. */
NVX_COMMON_API int nvx_sha256_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to);
NVX_COMMON_API int nvx_sha512_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to);

NVX_EXTERN_C_END

#endif
