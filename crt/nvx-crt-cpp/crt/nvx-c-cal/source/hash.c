#include <nvx/cal/hash.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>

#include <string.h>

#include "cal_private.h"

static nvx_hash_new_fn *s_md5_new_fn = nvx_md5_default_new;
static nvx_hash_new_fn *s_sha1_new_fn = nvx_sha1_default_new;
static nvx_hash_new_fn *s_sha256_new_fn = nvx_sha256_default_new;
static nvx_hash_new_fn *s_sha512_new_fn = nvx_sha512_default_new;

struct nvx_hash *nvx_md5_new(struct nvx_allocator *allocator) {
    return s_md5_new_fn(allocator);
}

struct nvx_hash *nvx_sha1_new(struct nvx_allocator *allocator) {
    return s_sha1_new_fn(allocator);
}

struct nvx_hash *nvx_sha256_new(struct nvx_allocator *allocator) {
    return s_sha256_new_fn(allocator);
}

struct nvx_hash *nvx_sha512_new(struct nvx_allocator *allocator) {
    return s_sha512_new_fn(allocator);
}

void nvx_set_md5_new_fn(nvx_hash_new_fn *fn) {
    s_md5_new_fn = fn;
}

void nvx_set_sha1_new_fn(nvx_hash_new_fn *fn) {
    s_sha1_new_fn = fn;
}

void nvx_set_sha256_new_fn(nvx_hash_new_fn *fn) {
    s_sha256_new_fn = fn;
}

void nvx_set_sha512_new_fn(nvx_hash_new_fn *fn) {
    s_sha512_new_fn = fn;
}

void nvx_hash_destroy(struct nvx_hash *hash) {
    if (hash != NULL) {
        hash->vtable->destroy(hash);
    }
}

int nvx_hash_update(struct nvx_hash *hash, const struct nvx_byte_cursor *to_hash) {
    return hash->vtable->update(hash, to_hash);
}

int nvx_cal_check_finalize(bool good, size_t digest_size, const struct nvx_byte_buf *output) {
    if (!good) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    if (output->capacity - output->len < digest_size) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    return NVX_OP_SUCCESS;
}

int nvx_cal_finalize_truncated(
    void *object,
    nvx_cal_finalize_fn *finalize_fn,
    size_t digest_size,
    struct nvx_byte_buf *output,
    size_t truncate_to) {

    if (truncate_to == 0 || truncate_to >= digest_size) {
        return finalize_fn(object, output);
    }
    if (output->capacity - output->len < truncate_to) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    uint8_t digest[128] = {0};
    struct nvx_byte_buf local = nvx_byte_buf_from_empty_array(digest, sizeof(digest));
    if (finalize_fn(object, &local)) {
        return NVX_OP_ERR;
    }
    memcpy(output->buffer + output->len, digest, truncate_to);
    output->len += truncate_to;
    nvx_secure_zero(digest, sizeof(digest));
    return NVX_OP_SUCCESS;
}

static int s_hash_finalize(void *object, struct nvx_byte_buf *output) {
    struct nvx_hash *hash = object;
    return hash->vtable->finalize(hash, output);
}

int nvx_hash_finalize(struct nvx_hash *hash, struct nvx_byte_buf *output, size_t truncate_to) {
    return nvx_cal_finalize_truncated(hash, s_hash_finalize, hash->digest_size, output, truncate_to);
}

static int s_hash_compute(
    nvx_hash_new_fn *new_fn,
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to) {

    int in_place_result = 0;
    if (nvx_cal_hash_compute_in_place(new_fn, input, output, truncate_to, &in_place_result)) {
        return in_place_result;
    }
    struct nvx_hash *hash = new_fn(allocator);
    if (hash == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    int result = nvx_hash_update(hash, input);
    if (result == NVX_OP_SUCCESS) {
        result = nvx_hash_finalize(hash, output, truncate_to);
    }
    nvx_hash_destroy(hash);
    return result;
}

int nvx_md5_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to) {
    return s_hash_compute(s_md5_new_fn, allocator, input, output, truncate_to);
}

int nvx_sha1_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to) {
    return s_hash_compute(s_sha1_new_fn, allocator, input, output, truncate_to);
}

int nvx_sha256_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to) {
    return s_hash_compute(s_sha256_new_fn, allocator, input, output, truncate_to);
}

int nvx_sha512_compute(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to) {
    return s_hash_compute(s_sha512_new_fn, allocator, input, output, truncate_to);
}
