#include <nvx/cal/hmac.h>

#include <nvx/common/error.h>

#include "cal_private.h"

static nvx_hmac_new_fn *s_sha256_hmac_new_fn = nvx_sha256_hmac_default_new;
static nvx_hmac_new_fn *s_sha512_hmac_new_fn = nvx_sha512_hmac_default_new;

struct nvx_hmac *nvx_sha256_hmac_new(struct nvx_allocator *allocator, const struct nvx_byte_cursor *secret) {
    return s_sha256_hmac_new_fn(allocator, secret);
}

struct nvx_hmac *nvx_sha512_hmac_new(struct nvx_allocator *allocator, const struct nvx_byte_cursor *secret) {
    return s_sha512_hmac_new_fn(allocator, secret);
}

void nvx_set_sha256_hmac_new_fn(nvx_hmac_new_fn *fn) {
    s_sha256_hmac_new_fn = fn;
}

void nvx_set_sha512_hmac_new_fn(nvx_hmac_new_fn *fn) {
    s_sha512_hmac_new_fn = fn;
}

void nvx_hmac_destroy(struct nvx_hmac *hmac) {
    if (hmac != NULL) {
        hmac->vtable->destroy(hmac);
    }
}

int nvx_hmac_update(struct nvx_hmac *hmac, const struct nvx_byte_cursor *to_hmac) {
    return hmac->vtable->update(hmac, to_hmac);
}

static int s_hmac_finalize(void *object, struct nvx_byte_buf *output) {
    struct nvx_hmac *hmac = object;
    return hmac->vtable->finalize(hmac, output);
}

int nvx_hmac_finalize(struct nvx_hmac *hmac, struct nvx_byte_buf *output, size_t truncate_to) {
    return nvx_cal_finalize_truncated(hmac, s_hmac_finalize, hmac->digest_size, output, truncate_to);
}

static int s_hmac_compute(
    nvx_hmac_new_fn *new_fn,
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *secret,
    const struct nvx_byte_cursor *to_hmac,
    struct nvx_byte_buf *output,
    size_t truncate_to) {

    int in_place_result = 0;
    if (nvx_cal_hmac_compute_in_place(new_fn, secret, to_hmac, output, truncate_to, &in_place_result)) {
        return in_place_result;
    }
    struct nvx_hmac *hmac = new_fn(allocator, secret);
    if (hmac == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    int result = nvx_hmac_update(hmac, to_hmac);
    if (result == NVX_OP_SUCCESS) {
        result = nvx_hmac_finalize(hmac, output, truncate_to);
    }
    nvx_hmac_destroy(hmac);
    return result;
}

int nvx_sha256_hmac_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *secret,
    const struct nvx_byte_cursor *to_hmac,
    struct nvx_byte_buf *output,
    size_t truncate_to) {
    return s_hmac_compute(s_sha256_hmac_new_fn, allocator, secret, to_hmac, output, truncate_to);
}

int nvx_sha512_hmac_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *secret,
    const struct nvx_byte_cursor *to_hmac,
    struct nvx_byte_buf *output,
    size_t truncate_to) {
    return s_hmac_compute(s_sha512_hmac_new_fn, allocator, secret, to_hmac, output, truncate_to);
}
