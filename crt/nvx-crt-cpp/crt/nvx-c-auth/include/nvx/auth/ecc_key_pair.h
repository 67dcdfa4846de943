#ifndef NVX_AUTH_ECC_KEY_PAIR_H
#define NVX_AUTH_ECC_KEY_PAIR_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

/*
 * The elliptic-curve key pair that elliptic-curve credentials hold. For now only its reference count exists: the
 * key material and its operations arrive with the platform's elliptic-curve keys.
 */
struct nvx_ecc_key_pair {
    struct nvx_allocator *allocator;
    uint64_t ref_count; /* atomic */
    void *impl;
};

/* A key pair without key material, one reference. */
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_empty(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_pair_acquire(struct nvx_ecc_key_pair *key_pair);
/* Frees the pair on the last release; accepts null; returns null. */
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_pair_release(struct nvx_ecc_key_pair *key_pair);

NVX_EXTERN_C_END

#endif
