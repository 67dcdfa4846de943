/*
 * Declares keyed digests, HMAC over SHA-256 and SHA-512, with the same streaming shape as the
 * plain hashes. The secret is given once, to the constructor; after that the caller updates,
 * finalizes and destroys the object without passing it again. One-call compute functions and
 * replaceable constructors complete the interface.
 */
#ifndef NVX_CAL_HMAC_H
#define NVX_CAL_HMAC_H

#include <nvx/cal/cal.h>
#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

#define NVX_SHA256_HMAC_LEN 32
#define NVX_SHA512_HMAC_LEN 64

struct nvx_hmac;

/* Has no entry for setting a key: an implementation must take the secret in its constructor. */
struct nvx_hmac_vtable {
    const char *alg_name;
    const char *provider;
    void (*destroy)(struct nvx_hmac *hmac);
    int (*update)(struct nvx_hmac *hmac, const struct nvx_byte_cursor *buf);
    int (*finalize)(struct nvx_hmac *hmac, struct nvx_byte_buf *out);
};

/* Same layout and life cycle as a hash; the keyed state is wiped when the object is destroyed. */
struct nvx_hmac {
    struct nvx_allocator *allocator;
    struct nvx_hmac_vtable *vtable;
    size_t digest_size;
    /* True while the object still accepts data; a successful finalize ends that. */
    bool good;
    void *impl;
};

/* A function type like the hash one, with the secret added, so a hash constructor cannot be
   installed here by mistake. */
typedef struct nvx_hmac *(nvx_hmac_new_fn)(struct nvx_allocator *allocator, const struct nvx_byte_cursor *secret);

NVX_COMMON_API struct nvx_hmac *nvx_sha256_hmac_new(struct nvx_allocator *allocator, const struct nvx_byte_cursor *secret);
NVX_COMMON_API struct nvx_hmac *nvx_sha512_hmac_new(struct nvx_allocator *allocator, const struct nvx_byte_cursor *secret);
NVX_COMMON_API struct nvx_hmac *nvx_sha256_hmac_default_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *secret);
NVX_COMMON_API struct nvx_hmac *nvx_sha512_hmac_default_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *secret);

NVX_COMMON_API void nvx_set_sha256_hmac_new_fn(nvx_hmac_new_fn *fn);
NVX_COMMON_API void nvx_set_sha512_hmac_new_fn(nvx_hmac_new_fn *fn);

NVX_COMMON_API void nvx_hmac_destroy(struct nvx_hmac *hmac);
NVX_COMMON_API int nvx_hmac_update(struct nvx_hmac *hmac, const struct nvx_byte_cursor *to_hmac);
NVX_COMMON_API int nvx_hmac_finalize(struct nvx_hmac *hmac, struct nvx_byte_buf *output, size_t truncate_to);

/* Output is appended after what the buffer already holds; a truncate_to of 0 asks for the full 32
   bytes. */
NVX_COMMON_API int nvx_sha256_hmac_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *secret,
    const struct nvx_byte_cursor *to_hmac,
    struct nvx_byte_buf *output,
    size_t truncate_to);
NVX_COMMON_API int nvx_sha512_hmac_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *secret,
    const struct nvx_byte_cursor *to_hmac,
    struct nvx_byte_buf *output,
    size_t truncate_to);

NVX_EXTERN_C_END

#endif
