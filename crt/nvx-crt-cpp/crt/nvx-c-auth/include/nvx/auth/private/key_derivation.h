#ifndef NVX_AUTH_PRIVATE_KEY_DERIVATION_H
#define NVX_AUTH_PRIVATE_KEY_DERIVATION_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_credentials;
struct nvx_ecc_key_pair;

/*
 * The P-256 signing key of asymmetric signing, derived from the access key id and secret (SP 800-108 counter
 * mode over HMAC-SHA256, retried with an outer counter until the scalar is in range). The pair holds only the
 * private scalar. Null on failure; null without an error in the vanishing case that no candidate fits.
 */
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_ecdsa_p256_key_from_nvx_credentials(
    struct nvx_allocator *allocator,
    const struct nvx_credentials *credentials);

/* Compares two unsigned big-endian numbers of equal length in time independent of their values: -1, 0 or 1. */
NVX_COMMON_API int nvx_be_bytes_compare_constant_time(
    const struct nvx_byte_buf *lhs_raw_be_bigint,
    const struct nvx_byte_buf *rhs_raw_be_bigint,
    int *comparison_result);

/* Adds one to an unsigned big-endian number in place, wrapping on overflow, in constant time. */
NVX_COMMON_API void nvx_be_bytes_add_one_constant_time(struct nvx_byte_buf *raw_be_bigint);

NVX_EXTERN_C_END

#endif
