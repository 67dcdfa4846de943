#ifndef NVX_COMMON_MATH_H
#define NVX_COMMON_MATH_H

#include <nvx/common/error.h>

NVX_EXTERN_C_BEGIN

/* Checked size arithmetic: NVX_ERROR_OVERFLOW_DETECTED instead of wrapping. */
static inline int nvx_add_size_checked(size_t a, size_t b, size_t *r) {
    if (__builtin_add_overflow(a, b, r)) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    return NVX_OP_SUCCESS;
}

static inline int nvx_mul_size_checked(size_t a, size_t b, size_t *r) {
    if (__builtin_mul_overflow(a, b, r)) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    return NVX_OP_SUCCESS;
}

static inline int nvx_sub_size_checked(size_t a, size_t b, size_t *r) {
    if (__builtin_sub_overflow(a, b, r)) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    return NVX_OP_SUCCESS;
}

static inline uint64_t nvx_add_u64_saturating(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

static inline uint64_t nvx_mul_u64_saturating(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

static inline uint64_t nvx_sub_u64_saturating(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

static inline size_t nvx_min_size(size_t a, size_t b) {
    return a < b ? a : b;
}

static inline size_t nvx_max_size(size_t a, size_t b) {
    return a > b ? a : b;
}

static inline bool nvx_is_power_of_two(size_t x) {
    return x != 0 && (x & (x - 1)) == 0;
}

/* Smallest power of two >= n (n <= 2^63); NVX_ERROR_OVERFLOW_DETECTED above. */
static inline int nvx_round_up_to_power_of_two(size_t n, size_t *result) {
    if (n == 0) {
        *result = 1;
        return NVX_OP_SUCCESS;
    }
    if (n > ((size_t)1 << 63)) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    size_t r = 1;
    while (r < n) {
        r <<= 1;
    }
    *result = r;
    return NVX_OP_SUCCESS;
}

NVX_EXTERN_C_END

#endif
