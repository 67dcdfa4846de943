/*
 * Computes HMAC with SHA256 or SHA512 through CommonCrypto. Both algorithms share the same update,
 * finalize and destroy functions, and differ in the table, digest size and algorithm constant
 * handed to the common init. Keying happens once at init; data then flows through update until
 * finalize appends the MAC and clears the good flag, after which the object takes no more input.
 * The one-call path runs the same steps on a stack object instead of an allocated one.
 */
#include <nvx/cal/hmac.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>

#include <platform/commoncrypto.h>

#include "cal_private.h"

struct cc_hmac {
    struct nvx_hmac hmac;
    CCHmacContext ctx;
};

/* The keyed state is a secret: wipe it before the memory goes back. */
static void s_destroy(struct nvx_hmac *hmac) {
    /* Read the allocator and block first: hmac lies inside the block, so the wipe clears these
       fields too. */
    struct nvx_allocator *allocator = hmac->allocator;
    void *block = hmac->impl;
    nvx_secure_zero(block, sizeof(struct cc_hmac));
    nvx_mem_release(allocator, block);
}

static int s_update(struct nvx_hmac *hmac, const struct nvx_byte_cursor *to_hmac) {
    if (!hmac->good) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    struct cc_hmac *object = hmac->impl;
    NVX_CAL_FEED(CCHmacUpdate, &object->ctx, to_hmac->ptr, to_hmac->len);
    return NVX_OP_SUCCESS;
}

static int s_finalize(struct nvx_hmac *hmac, struct nvx_byte_buf *output) {
    if (nvx_cal_check_finalize(hmac->good, hmac->digest_size, output)) {
        return NVX_OP_ERR;
    }
    /* A failed check returns before the context is touched, so good keeps its value. */
    struct cc_hmac *object = hmac->impl;
    CCHmacFinal(&object->ctx, output->buffer + output->len);
    hmac->good = false;
    output->len += hmac->digest_size;
    return NVX_OP_SUCCESS;
}

static struct nvx_hmac_vtable s_sha256_hmac_vtable = {
    .alg_name = "SHA256 HMAC",
    .provider = "CommonCrypto",
    .destroy = s_destroy,
    .update = s_update,
    .finalize = s_finalize,
};

static struct nvx_hmac_vtable s_sha512_hmac_vtable = {
    .alg_name = "SHA512 HMAC",
    .provider = "CommonCrypto",
    .destroy = s_destroy,
    .update = s_update,
    .finalize = s_finalize,
};

/*
 * A key too long for one 32-bit call is replaced by its digest under the HMAC's own hash, which is
 * what HMAC does with any key longer than a block, so the MAC is the same as with the whole key.
 */
static void s_init_key(CCHmacContext *ctx, CCHmacAlgorithm algorithm, const struct nvx_byte_cursor *secret) {
    if (secret->len <= UINT32_MAX) {
        CCHmacInit(ctx, algorithm, secret->ptr, (CC_LONG)secret->len);
        return;
    }
    /* Sized for the larger of the two digests; SHA256 fills the first 32 of its 64 bytes. */
    uint8_t digest[CC_SHA512_DIGEST_LENGTH];
    CC_LONG digest_len = 0;
    if (algorithm == kCCHmacAlgSHA256) {
        CC_SHA256_CTX key_ctx;
        CC_SHA256_Init(&key_ctx);
        NVX_CAL_FEED(CC_SHA256_Update, &key_ctx, secret->ptr, secret->len);
        CC_SHA256_Final(digest, &key_ctx);
        /* This context has absorbed the key, so it is wiped like the key itself. */
        nvx_secure_zero(&key_ctx, sizeof(key_ctx));
        digest_len = CC_SHA256_DIGEST_LENGTH;
    } else {
        CC_SHA512_CTX key_ctx;
        CC_SHA512_Init(&key_ctx);
        NVX_CAL_FEED(CC_SHA512_Update, &key_ctx, secret->ptr, secret->len);
        CC_SHA512_Final(digest, &key_ctx);
        nvx_secure_zero(&key_ctx, sizeof(key_ctx));
        digest_len = CC_SHA512_DIGEST_LENGTH;
    }
    CCHmacInit(ctx, algorithm, digest, digest_len);
    /* The digest now acts as the HMAC key and is as secret as the original. */
    nvx_secure_zero(digest, sizeof(digest));
}

static void s_hmac_init(
    struct cc_hmac *object,
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *secret,
    CCHmacAlgorithm algorithm,
    struct nvx_hmac_vtable *vtable,
    size_t digest_size) {
    /* The algorithm, table and digest_size must belong together: CCHmacFinal writes as many bytes
       as the algorithm dictates, while s_finalize advances len by digest_size. */
    object->hmac.allocator = allocator;
    object->hmac.vtable = vtable;
    object->hmac.digest_size = digest_size;
    object->hmac.good = true;
    object->hmac.impl = object;
    s_init_key(&object->ctx, algorithm, secret);
}

static struct nvx_hmac *s_hmac_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *secret,
    CCHmacAlgorithm algorithm,
    struct nvx_hmac_vtable *vtable,
    size_t digest_size) {
    struct cc_hmac *object = nvx_mem_acquire(allocator, sizeof(struct cc_hmac));
    if (!object) {
        return NULL;
    }
    s_hmac_init(object, allocator, secret, algorithm, vtable, digest_size);
    return &object->hmac;
}

struct nvx_hmac *nvx_sha256_hmac_default_new(struct nvx_allocator *allocator, const struct nvx_byte_cursor *secret) {
    return s_hmac_new(allocator, secret, kCCHmacAlgSHA256, &s_sha256_hmac_vtable, NVX_SHA256_HMAC_LEN);
}

struct nvx_hmac *nvx_sha512_hmac_default_new(struct nvx_allocator *allocator, const struct nvx_byte_cursor *secret) {
    return s_hmac_new(allocator, secret, kCCHmacAlgSHA512, &s_sha512_hmac_vtable, NVX_SHA512_HMAC_LEN);
}

bool nvx_cal_hmac_compute_in_place(
    nvx_cal_hmac_new_fn *new_fn,
    const struct nvx_byte_cursor *secret,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to,
    int *result) {
    /* Lives on the stack with a null allocator, so it is wiped below and must not reach s_destroy,
       which would release it. */
    struct cc_hmac object;
    if (new_fn == nvx_sha256_hmac_default_new) {
        s_hmac_init(&object, NULL, secret, kCCHmacAlgSHA256, &s_sha256_hmac_vtable, NVX_SHA256_HMAC_LEN);
    } else if (new_fn == nvx_sha512_hmac_default_new) {
        s_hmac_init(&object, NULL, secret, kCCHmacAlgSHA512, &s_sha512_hmac_vtable, NVX_SHA512_HMAC_LEN);
    } else {
        /* Nothing has been keyed yet, so there is nothing to wipe, and *result stays unwritten. */
        return false;
    }
    *result = nvx_hmac_update(&object.hmac, input);
    /* A failed update skips finalize but still reaches the wipe; true then only means the
       algorithm was known. */
    if (*result == NVX_OP_SUCCESS) {
        *result = nvx_hmac_finalize(&object.hmac, output, truncate_to);
    }
    nvx_secure_zero(&object, sizeof(object));
    return true;
}
