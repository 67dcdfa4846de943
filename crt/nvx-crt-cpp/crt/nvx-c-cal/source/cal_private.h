#ifndef NVX_CAL_PRIVATE_H
#define NVX_CAL_PRIVATE_H

#include <nvx/common/byte_buf.h>

#include <stdint.h>

/* The platform calls take 32-bit lengths: longer inputs are fed in block-aligned pieces below 2^32. */
#define NVX_CAL_MAX_PIECE ((size_t)0xFFFFFF80u)

#define NVX_CAL_FEED(UPDATE, CTX, PTR, LEN)                                                                            \
    do {                                                                                                               \
        const uint8_t *nvx_p_ = (const uint8_t *)(PTR);                                                                \
        size_t nvx_left_ = (LEN);                                                                                      \
        while (nvx_left_ > 0) {                                                                                        \
            size_t nvx_n_ = nvx_left_ > NVX_CAL_MAX_PIECE ? NVX_CAL_MAX_PIECE : nvx_left_;                             \
            UPDATE((CTX), nvx_p_, (uint32_t)nvx_n_);                                                                   \
            nvx_p_ += nvx_n_;                                                                                          \
            nvx_left_ -= nvx_n_;                                                                                       \
        }                                                                                                              \
    } while (0)

/* Finalisation of a hash or HMAC object, full or truncated; finalize_fn is the object's own finalize. */
typedef int(nvx_cal_finalize_fn)(void *object, struct nvx_byte_buf *output);
int nvx_cal_finalize_truncated(
    void *object,
    nvx_cal_finalize_fn *finalize_fn,
    size_t digest_size,
    struct nvx_byte_buf *output,
    size_t truncate_to);

/* The checks every platform finalize makes before writing a digest. */
int nvx_cal_check_finalize(bool good, size_t digest_size, const struct nvx_byte_buf *output);

/*
 * One-shot digests with the default constructors run on an object on the stack (no heap block, the
 * same operations, wiped after). Return false when new_fn is not a default constructor.
 */
struct nvx_hash;
struct nvx_hmac;
typedef struct nvx_hash *(nvx_cal_hash_new_fn)(struct nvx_allocator *allocator);
typedef struct nvx_hmac *(nvx_cal_hmac_new_fn)(struct nvx_allocator *allocator, const struct nvx_byte_cursor *secret);
bool nvx_cal_hash_compute_in_place(
    nvx_cal_hash_new_fn *new_fn,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to,
    int *result);
bool nvx_cal_hmac_compute_in_place(
    nvx_cal_hmac_new_fn *new_fn,
    const struct nvx_byte_cursor *secret,
    const struct nvx_byte_cursor *input,
    struct nvx_byte_buf *output,
    size_t truncate_to,
    int *result);

/* Copies the given key and IV (lengths already checked) or generates the missing ones; fails when the
 * random source cannot be read. */
struct nvx_symmetric_cipher;
int nvx_cal_cipher_take_material(
    struct nvx_symmetric_cipher *cipher,
    const struct nvx_byte_cursor *key,
    const struct nvx_byte_cursor *iv,
    size_t iv_length,
    bool counter_mode);

#endif
