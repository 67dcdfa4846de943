/*
 * Computes MD5, SHA1, SHA256 and SHA512 through CommonCrypto, with one macro stamping out the same
 * set of functions for each algorithm. A hash object starts with its good flag set, takes input
 * through update any number of times, and is closed by finalize, which appends the digest to the
 * output and clears the flag so that later updates are refused. The same init, update and finalize
 * code serves two kinds of object: one allocated from the caller's allocator and freed by destroy,
 * and one on the stack for a single-call digest. The dispatcher at the end picks the stack variant
 * by comparing constructor pointers.
 */
#include <nvx/cal/hash.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>

#include <platform/commoncrypto.h>

#include "cal_private.h"

/* One allocation per object: the header, then the platform context. Each algorithm gets its own table. */
#define NVX_CC_HASH(NAME, CTX_T, CC, ALG_NAME, DIGEST_SIZE)                                                            \
    struct cc_##NAME##_hash {                                                                                          \
        struct nvx_hash hash;                                                                                          \
        CTX_T ctx;                                                                                                     \
    };                                                                                                                 \
                                                                                                                       \
    static void s_##NAME##_destroy(struct nvx_hash *hash) {                                                            \
        struct nvx_allocator *allocator = hash->allocator;                                                             \
        void *block = hash->impl;                                                                                      \
        nvx_secure_zero(block, sizeof(struct cc_##NAME##_hash));                                                       \
        nvx_mem_release(allocator, block);                                                                             \
    }                                                                                                                  \
                                                                                                                       \
    static int s_##NAME##_update(struct nvx_hash *hash, const struct nvx_byte_cursor *to_hash) {                       \
        if (!hash->good) {                                                                                             \
            return nvx_raise_error(NVX_ERROR_INVALID_STATE);                                                           \
        }                                                                                                              \
        struct cc_##NAME##_hash *object = hash->impl;                                                                  \
        NVX_CAL_FEED(CC##_Update, &object->ctx, to_hash->ptr, to_hash->len);                                           \
        return NVX_OP_SUCCESS;                                                                                         \
    }                                                                                                                  \
                                                                                                                       \
    static int s_##NAME##_finalize(struct nvx_hash *hash, struct nvx_byte_buf *output) {                               \
        if (nvx_cal_check_finalize(hash->good, hash->digest_size, output)) {                                           \
            return NVX_OP_ERR;                                                                                         \
        }                                                                                                              \
        struct cc_##NAME##_hash *object = hash->impl;                                                                  \
        CC##_Final(output->buffer + output->len, &object->ctx);                                                        \
        hash->good = false;                                                                                            \
        output->len += hash->digest_size;                                                                              \
        return NVX_OP_SUCCESS;                                                                                         \
    }                                                                                                                  \
                                                                                                                       \
    static struct nvx_hash_vtable s_##NAME##_vtable = {                                                                \
        .alg_name = ALG_NAME,                                                                                          \
        .provider = "CommonCrypto",                                                                                    \
        .destroy = s_##NAME##_destroy,                                                                                 \
        .update = s_##NAME##_update,                                                                                   \
        .finalize = s_##NAME##_finalize,                                                                               \
    };                                                                                                                 \
                                                                                                                       \
    static void s_##NAME##_init(struct cc_##NAME##_hash *object, struct nvx_allocator *allocator) {                   \
        object->hash.allocator = allocator;                                                                            \
        object->hash.vtable = &s_##NAME##_vtable;                                                                      \
        object->hash.digest_size = (DIGEST_SIZE);                                                                      \
        object->hash.good = true;                                                                                      \
        object->hash.impl = object;                                                                                    \
        CC##_Init(&object->ctx);                                                                                       \
    }                                                                                                                  \
                                                                                                                       \
    struct nvx_hash *nvx_##NAME##_default_new(struct nvx_allocator *allocator) {                                       \
        struct cc_##NAME##_hash *object = nvx_mem_acquire(allocator, sizeof(struct cc_##NAME##_hash));                 \
        if (!object) {                                                                                                 \
            return NULL;                                                                                               \
        }                                                                                                              \
        s_##NAME##_init(object, allocator);                                                                            \
        return &object->hash;                                                                                          \
    }                                                                                                                  \
                                                                                                                       \
    static int s_##NAME##_compute_in_place(                                                                            \
        const struct nvx_byte_cursor *input, struct nvx_byte_buf *output, size_t truncate_to) {                        \
        struct cc_##NAME##_hash object;                                                                                \
        s_##NAME##_init(&object, NULL);                                                                                \
        int result = nvx_hash_update(&object.hash, input);                                                             \
        if (result == NVX_OP_SUCCESS) {                                                                                \
            result = nvx_hash_finalize(&object.hash, output, truncate_to);                                             \
        }                                                                                                              \
        nvx_secure_zero(&object, sizeof(object));                                                                      \
        return result;                                                                                                 \
    }

/* The third argument is a prefix: CC_MD5 becomes CC_MD5_Init, CC_MD5_Update and CC_MD5_Final, so
   the context type beside it must be the one those calls take. The size must equal what the Final
   call writes, because finalize moves output->len by digest_size without asking the platform: with
   a 16-byte digest and len at 4, bytes 4 to 19 are written and len becomes 20. Destroy copies the
   allocator pointer out before wiping, since the header it is read from lies inside the wiped
   block. These expansions must stay above the dispatcher, which calls their static functions. */
NVX_CC_HASH(md5, CC_MD5_CTX, CC_MD5, "MD5", NVX_MD5_LEN)
NVX_CC_HASH(sha1, CC_SHA1_CTX, CC_SHA1, "SHA1", NVX_SHA1_LEN)
NVX_CC_HASH(sha256, CC_SHA256_CTX, CC_SHA256, "SHA256", NVX_SHA256_LEN)
NVX_CC_HASH(sha512, CC_SHA512_CTX, CC_SHA512, "SHA512", NVX_SHA512_LEN)

bool nvx_cal_hash_compute_in_place(
    nvx_cal_hash_new_fn *new_fn,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to,
    int *result) {
    /* The constructor's address serves as the algorithm's identity; it is compared here and not
       called. Each s_..._compute_in_place builds its object on the stack with a null allocator, so
       that object must not go through destroy, which would hand stack memory to nvx_mem_release.
       Input goes through nvx_hash_update and nvx_hash_finalize, the latter also receiving
       truncate_to, since the finalize functions in the tables write whole digests. If the update
       fails, finalize is skipped and the update's error becomes the result; the object is wiped on
       both paths. */
    if (new_fn == nvx_sha256_default_new) {
        *result = s_sha256_compute_in_place(input, output, truncate_to);
    } else if (new_fn == nvx_sha1_default_new) {
        *result = s_sha1_compute_in_place(input, output, truncate_to);
    } else if (new_fn == nvx_sha512_default_new) {
        *result = s_sha512_compute_in_place(input, output, truncate_to);
    } else if (new_fn == nvx_md5_default_new) {
        *result = s_md5_compute_in_place(input, output, truncate_to);
    } else {
        /* An unknown constructor, such as one installed by the application, ends here before
           anything is hashed. Neither *result nor output has been written, so a caller must not
           read *result after false and still has to produce the digest another way, for example
           through an object made by new_fn. An algorithm added with the macro above also needs its
           own branch in this chain, or its calls will end here too. */
        return false;
    }
    /* True says that the request was handled here, not that it succeeded. A SHA256 call whose
       finalize fails still returns true, with the error code in *result, so callers have to check
       both values. Trying again through new_fn after true would be a mistake, because a successful
       call has already appended its digest to output. */
    return true;
}
