/*
 * Gives an ECC key pair an atomic reference count: creation starts it at one, acquire adds one,
 * and the release that reaches zero frees the memory.
 */
#include <nvx/auth/ecc_key_pair.h>

#include <nvx/common/allocator.h>

struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_empty(struct nvx_allocator *allocator) {
    struct nvx_ecc_key_pair *key_pair = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_ecc_key_pair));
    key_pair->allocator = allocator;
    __atomic_store_n(&key_pair->ref_count, 1, __ATOMIC_SEQ_CST);
    return key_pair;
}

struct nvx_ecc_key_pair *nvx_ecc_key_pair_acquire(struct nvx_ecc_key_pair *key_pair) {
    if (key_pair != NULL) {
        __atomic_fetch_add(&key_pair->ref_count, 1, __ATOMIC_SEQ_CST);
    }
    return key_pair;
}

/* Returns NULL so that a caller can drop its reference and clear its pointer in one assignment. */
struct nvx_ecc_key_pair *nvx_ecc_key_pair_release(struct nvx_ecc_key_pair *key_pair) {
    if (key_pair != NULL && __atomic_sub_fetch(&key_pair->ref_count, 1, __ATOMIC_SEQ_CST) == 0) {
        nvx_mem_release(key_pair->allocator, key_pair);
    }
    return NULL;
}
